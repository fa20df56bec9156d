// The strobe output station: a page of instructions and the update route that
// records the operator's verdict. Stateless besides its record; safe from
// many request threads.
#pragma once

#include "service/http.h"
#include "stations/station_context.h"

namespace act {

// /strobe_output: the page, with the default no-cache headers.
void onStrobeOutputTest(StationContext& context, const Request& request, Response& response);
// /strobe_output_test/update: records "status"; an absent or empty status
// changes nothing and answers empty.
void onStrobeOutputUpdate(StationContext& context, const Request& request, Response& response);

}  // namespace act
