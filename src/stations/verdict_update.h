// The steps every station's update route shares: take the verdict from the
// query string, store it in the station record, save the product info, colour
// the menu entry and answer with the menu fragment.
//
// Stateless; safe from many request threads (the records and the context
// guard themselves). Must not be called while holding
// productInfoMutex().
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "productdata/station_records.h"
#include "service/http.h"
#include "stations/station_context.h"

namespace act {

// The first value of "status" in the query string (a form body is not read),
// or nothing when it is absent or empty.
std::optional<std::string> verdictParam(const Request& request);

// Records the station's run in the history (outcome status, the operator
// request names, evidence: what the station observed in the session the
// verdict closes), then stores status (any text) in the station's record,
// saves the product info (its outcome is not looked at), colours the
// station's menu entry and renders "menu.html" with the current menu into
// response; a rendering error is logged as a line holding the error alone.
// A run that cannot be recorded stores nothing: the reply is 507 with why.
void storeVerdict(StationContext& context, Station station, const std::string& status, const Request& request,
                  Response& response, std::vector<RunEvidence> evidence = {});

// The whole update route of a station: verdictParam, then storeVerdict with
// the evidence of the session the verdict closes (a station that observes
// something passes it here); an absent or empty status leaves everything as
// it was and answers empty.
void updateStation(StationContext& context, Station station, const Request& request, Response& response,
                   std::vector<RunEvidence> evidence = {});

}  // namespace act
