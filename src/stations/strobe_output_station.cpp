/*
 * Serves a station that observes nothing by itself: its verdict goes to updateStation() without
 * evidence, whereas the relay and trigger input stations pass theirs along.
 */
#include "stations/strobe_output_station.h"

#include "service/default_headers.h"
#include "stations/verdict_update.h"

namespace act {

void onStrobeOutputTest(StationContext& context, const Request&, Response& response) {
  setDefaultHeaders(response);
  TemplateData page = stationPageData(context, Station::StrobeOutput);
  context.shell.render("strobeoutputtest.html", std::move(page), response);
}

void onStrobeOutputUpdate(StationContext& context, const Request& request, Response& response) {
  updateStation(context, Station::StrobeOutput, request, response);
}

}  // namespace act
