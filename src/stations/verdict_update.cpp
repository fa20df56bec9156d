#include "stations/verdict_update.h"

#include "platform/log.h"

namespace act {

std::optional<std::string> verdictParam(const Request& request) {
  std::optional<std::string> status = request.param("status");
  if (status && status->empty()) return std::nullopt;
  return status;
}

void storeVerdict(StationContext& context, Station station, const std::string& status, const Request& request,
                  Response& response, std::vector<RunEvidence> evidence) {
  Run run = context.history.start(RunKind::Station, &request, station);
  run.outcome = status;
  run.evidence = std::move(evidence);
  if (Status s = context.history.record(&run); !s.ok()) return replyNotRecorded(s, response);
  stations().setStatus(station, status);
  context.verdicts.saveRecord();
  context.verdicts.markMenu(station, status);
  TemplateData page;
  page.set("MenuItems", context.shell.menuItems());
  if (Status s = context.shell.render("menu.html", std::move(page), response); !s.ok()) logln(s.message());
}

void updateStation(StationContext& context, Station station, const Request& request, Response& response,
                   std::vector<RunEvidence> evidence) {
  if (std::optional<std::string> status = verdictParam(request))
    storeVerdict(context, station, *status, request, response, std::move(evidence));
}

}  // namespace act
