/*
 * Renders the video stations' pages, checks on request whether a camera answers, and takes the
 * operator's verdict. Handlers settle the station first and then read the camera's URL from its
 * record, so a changed address counts from the next request. The URL must pass checkCameraAddress
 * before it becomes a link or is asked, and a probe's result goes into the reply alone.
 */
#include "stations/video_test.h"

#include "json/writer.h"
#include "platform/env.h"
#include "platform/host_port.h"
#include "stations/verdict_update.h"

namespace act {
namespace {

void renderVideoPage(const StationContext& context, Station which, Response& response) {
  const std::string url = context.records.video(which).URL;
  TemplateData page = stationPageData(context, which);
  page.set("URL", url);
  page.set("LPR", which == Station::LprVideo);
  const bool link = checkCameraAddress(url).ok();
  page.set("Link", link);
  // Href exists only for an accepted address; other texts reach the page as URL alone.
  if (link) page.set("Href", httpUrl(url, "/"));
  page.set("BadAddress", !link && !url.empty());
  context.shell.render("videotest.html", std::move(page), response);
}

}  // namespace

Status probeCamera(const std::string& address) {
  long status = 0;
  // A camera's page may be a stream: the first bytes are answer enough.
  Status s = env().http->download(httpUrl(address, "/"), kCameraProbeTimeout,
                                  [](std::string_view) { return false; }, &status);
  // Any HTTP status, say 404 or 500, means the camera answered, even when s is an error because
  // the callback ended the transfer.
  return status > 0 ? Status::OK() : s;
}

Station videoStationOfType(std::string_view type) { return type == "lpr" ? Station::LprVideo : Station::OvVideo; }

void onLprVideoTest(StationContext& context, const Request&, Response& response) {
  renderVideoPage(context, Station::LprVideo, response);
}

void onOvVideoTest(StationContext& context, const Request&, Response& response) {
  renderVideoPage(context, Station::OvVideo, response);
}

void onVideoProbe(StationContext& context, const Request& request, Response& response) {
  // Without a type the text is empty, which chooses the overview camera.
  const std::string address = context.records.video(videoStationOfType(request.param("type").value_or(""))).URL;
  // Returns before any request is sent, so a refused address costs no wait for
  // kCameraProbeTimeout.
  if (Status s = checkCameraAddress(address); !s.ok()) {
    response.status = 400;
    response.contentType = "text/plain; charset=utf-8";
    response.write(s.message() + "; run the product check with the camera's address");
    return;
  }
  Status s = probeCamera(address);
  json::Writer w(json::Writer::Layout::Indented);
  // Both keys are written in either case; error is the empty text when the camera answered.
  w.beginObject().key("reachable").boolean(s.ok()).key("error").string(s.ok() ? "" : s.message()).endObject();
  if (w.status().ok()) response.write(w.text());
}

void onVideoUpdate(StationContext& context, const Request& request, Response& response) {
  const std::optional<std::string> status = verdictParam(request);
  if (!status) return;
  const std::optional<std::string> type = request.param("type");
  if (!type) return;
  const Station station = videoStationOfType(*type);
  storeVerdict(context, station, *status, request, response,
               {{unixMs(env().clock->now()), "camera address", context.records.video(station).URL}});
}

}  // namespace act
