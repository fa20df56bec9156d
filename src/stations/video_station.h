// The two video stations (LPR and overview camera): a page that shows the
// camera module's own page, and the update route that records the verdict.
// Stateless besides the station records of the context; safe from many
// request threads.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/mutex.h"
#include "platform/status.h"
#include "productdata/station_records.h"
#include "service/http.h"
#include "stations/station_context.h"

namespace act {

// How long the video page's check of the camera's address waits for an answer.
inline constexpr std::chrono::milliseconds kCameraProbeTimeout{3000};

// Whether a camera module answers at address (one that checkCameraAddress of
// platform/host_port.h accepts; the pages link, frame and ask no other): an HTTP
// answer of any status within kCameraProbeTimeout, of which no more than the
// first bytes are read. Returns OK, or the transport's error.
Status probeCamera(const std::string& address);

// The last probe of each video station's camera, as the service made it.
// Safe for concurrent use.
class VideoProbes {
 public:
  struct Probe {
    std::string address;
    Status result;
    std::chrono::system_clock::time_point at;
  };
  void record(Station station, Probe probe);
  std::optional<Probe> last(Station station) const;
  // Why "passed" cannot be taken for station now: the last probe of the
  // camera at its present address failed. Empty otherwise, also before any
  // probe.
  std::string missingEvidence(Station station, const std::string& address) const;

 private:
  mutable Mutex mutex_;
  std::map<Station, Probe> probes_ ACT_GUARDED_BY(mutex_);
};

// The station a video update is for: LprVideo for a type of exactly "lpr",
// OvVideo for any other text, the empty one included.
Station videoStationOfType(std::string_view type);

// /lpr_video_test and /ov_video_test: the page with the camera's address
// (no default headers); Href is the camera's page when the address is one.
void onLprVideoTest(StationContext& context, const Request& request, Response& response);
void onOvVideoTest(StationContext& context, const Request& request, Response& response);
// /video_test/probe: {"reachable": true|false, "error": text}, tab-indented:
// whether the camera module of the station chosen by "type" (as the update
// route chooses) answers at its address, and the transport's error when not.
// An address that checkCameraAddress refuses is not asked: 400 with the
// reason in plain text. Either way the outcome is kept as the station's last
// probe.
void onVideoProbe(StationContext& context, const Request& request, Response& response);
// /video_test/update: records "status" for the station chosen by "type"; an
// absent or empty status, or an absent type, changes nothing and answers empty.
// "passed" is refused (409 and why) while the last probe of the camera at
// its address failed; the run's evidence holds the address and the last
// probe ("camera probe": "answered" or "failed: " and the error).
void onVideoUpdate(StationContext& context, const Request& request, Response& response);

}  // namespace act
