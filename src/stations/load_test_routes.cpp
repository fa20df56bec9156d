#include "stations/load_test_routes.h"

#include <string>

#include "service/default_headers.h"
#include "stations/load_test_zones.h"
#include "stations/verdict_update.h"

namespace act {

void onJetsonLoad(StationContext& context, const Request&, Response& response) {
  const LoadTest record = context.records.loadTest();
  TemplateData page = stationPageData(context, Station::LoadTest);
  page.set("MaxTemp", temperatureText(record.MaxTemp));
  page.set("TimeLength", timeToString(record.TimeLength));
  setDefaultHeaders(response);
  context.shell.render("jetsonloadtest.html", std::move(page), response);
}

void onLoadTest(LoadTestStation& station, const Request& request, Response& response) {
  setDefaultHeaders(response);
  // Stops the run instead when one is going.
  const Status s = station.startTest(&request);
  if (s.ok()) return;
  if (s.code() != StatusCode::kInvalidInput) return replyNotRecorded(s, response);
  replyPlainText(response, 409, s.message());
}

void onLoadPollStatus(LoadTestStation& station, StationContext& context, const Request& request,
                      Response& response) {
  station.watched();
  std::string status;
  const bool samples = request.param("samples") == "1";
  std::string reply = station.pollReply(&status, samples);
  if (reply.empty()) return;
  // A result the product info did not take is not shown as recorded: the
  // reply says why and the menu keeps what the file holds; each poll tries again.
  Status saved;
  if (status != "started") saved = context.saver.saveOrLog();
  if (saved.ok()) {
    context.verdicts.markMenu(Station::LoadTest, status);
  } else {
    reply = station.pollReply(&status, samples, saved.message());
  }
  setDefaultHeaders(response);
  response.write(reply);
}

}  // namespace act
