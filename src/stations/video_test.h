// The two video stations (LPR and overview camera): a page that shows the
// camera module's own page, and the update route that records the verdict.
// Stateless besides the station records; safe from many request threads.
#pragma once

#include <string_view>

#include "productdata/station_records.h"
#include "service/http.h"
#include "stations/station_context.h"

namespace act {

// True when address is a plain host or host:port (a name, an IPv4 address or
// a bracketed IPv6 address, optionally ":" and a port), so that "http://" and
// the address make a link to that host and nothing else. Other texts are shown
// as text only.
bool isPlainAddress(std::string_view address);

// The station a video update is for: LprVideo for a type of exactly "lpr",
// OvVideo for any other text, the empty one included.
Station videoStationOfType(std::string_view type);

// /lpr_video_test and /ov_video_test: the page with the camera's address
// (no default headers).
void onLprVideoTest(StationContext& context, const Request& request, Response& response);
void onOvVideoTest(StationContext& context, const Request& request, Response& response);
// /video_test/update: records "status" for the station chosen by "type"; an
// absent or empty status, or an absent type, changes nothing and answers empty.
void onVideoUpdate(StationContext& context, const Request& request, Response& response);

}  // namespace act
