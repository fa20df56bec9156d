/*
 * Serves the pages, the camera check and the verdict route of the two video stations. Handlers
 * read the camera's URL from the station's record at each request, so a changed address counts
 * from the next one. A probe's outcome is kept in VideoProbes under its station; the verdict route
 * reads it back, as evidence for the run and as the reason to refuse "passed". The context may
 * have no probe store: the check then still answers the page, but leaves no evidence and refuses
 * nothing.
 */
#include "stations/video_station.h"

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
  if (link) page.set("Href", httpUrl(url, "/"));
  // An address that is still empty is not reported as a bad one.
  page.set("BadAddress", !link && !url.empty());
  context.shell.render("videotest.html", std::move(page), response);
}

}  // namespace

Status probeCamera(const std::string& address) {
  long status = 0;
  // A camera's page may be a stream: the first bytes are answer enough.
  Status s = env().http->download(httpUrl(address, "/"), kCameraProbeTimeout,
                                  [](std::string_view) { return false; }, &status);
  // status stays 0 until an HTTP status arrives. A 404, or a transfer the callback ended at its
  // first bytes, is thus an answer, whatever s says.
  return status > 0 ? Status::OK() : s;
}

void VideoProbes::record(Station station, Probe probe) {
  MutexLock lock(mutex_);
  probes_[station] = std::move(probe);
}

// Returns a copy made under the lock, so a caller can go on using it while another request
// replaces the entry.
std::optional<VideoProbes::Probe> VideoProbes::last(Station station) const {
  MutexLock lock(mutex_);
  auto it = probes_.find(station);
  if (it == probes_.end()) return std::nullopt;
  return it->second;
}

std::string VideoProbes::missingEvidence(Station station, const std::string& address) const {
  const std::optional<Probe> probe = last(station);
  if (!probe || probe->result.ok() || probe->address != address) return "";
  return "the service's last probe of the camera at " + address + " failed (" + probe->result.message() +
         "): reload the page once the camera answers";
}

Station videoStationOfType(std::string_view type) { return type == "lpr" ? Station::LprVideo : Station::OvVideo; }

void onLprVideoTest(StationContext& context, const Request&, Response& response) {
  renderVideoPage(context, Station::LprVideo, response);
}

void onOvVideoTest(StationContext& context, const Request&, Response& response) {
  renderVideoPage(context, Station::OvVideo, response);
}

void onVideoProbe(StationContext& context, const Request& request, Response& response) {
  const Station station = videoStationOfType(request.param("type").value_or(""));
  const std::string address = context.records.video(station).URL;
  const Status plain = checkCameraAddress(address);
  const Status s = plain.ok() ? probeCamera(address) : plain;
  // Recorded before the reply is chosen, so a refused address is kept as a failed probe too and
  // holds back "passed" while it stays in the record.
  if (context.probes) context.probes->record(station, {address, s, env().clock->now()});
  if (!plain.ok())
    return replyPlainText(response, 400, s.message() + "; run the product check with the camera's address");
  json::Writer w(json::Writer::Layout::Indented);
  w.beginObject().key("reachable").boolean(s.ok()).key("error").string(s.ok() ? "" : s.message()).endObject();
  if (w.status().ok()) response.write(w.text());
}

void onVideoUpdate(StationContext& context, const Request& request, Response& response) {
  const std::optional<std::string> status = verdictParam(request);
  if (!status) return;
  const std::optional<std::string> type = request.param("type");
  if (!type) return;
  const Station station = videoStationOfType(*type);
  const std::string address = context.records.video(station).URL;
  std::vector<RunEvidence> evidence = {{unixMs(env().clock->now()), "camera address", address}};
  // The last probe may be of an earlier address, so its evidence names the address it asked.
  if (const auto probe = context.probes ? context.probes->last(station) : std::nullopt) {
    evidence.push_back({unixMs(probe->at), "camera probe",
                        probe->result.ok() ? "answered at " + probe->address
                                           : "failed at " + probe->address + ": " + probe->result.message()});
  }
  const std::string missing = context.probes ? context.probes->missingEvidence(station, address) : "";
  storeVerdict(context, station, *status, request, response, {missing, nullptr}, std::move(evidence));
}

}  // namespace act
