// The load test station's routes: its page, the start (or stop) of a run and
// the poll of the live values. Stateless; the station and the context guard
// themselves.
#pragma once

#include "service/http.h"
#include "stations/load_test_station.h"
#include "stations/station_context.h"

namespace act {

// /jetson_load: the station page.
void onJetsonLoad(StationContext& context, const Request& request, Response& response);
// /jetson-load-test/load-test: starts a run, or stops the one going; empty
// reply. While the device is not activated no run starts: 409 with the reason
// in plain text; 507 when the run cannot be recorded.
void onLoadTest(LoadTestStation& station, const Request& request, Response& response);
// /jetson-load-test/poll-status: the live values as JSON (with "samples" when
// the query has samples=1); while no run is going it also saves the product
// info and colours the menu entry.
void onLoadPollStatus(LoadTestStation& station, StationContext& context, const Request& request,
                      Response& response);

}  // namespace act
