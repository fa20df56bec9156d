// The steps every station's update route shares: take the verdict from the
// query string, check that the service may take it, record its run in the
// history, store it in the station record, save the product info, colour the menu entry and answer with the
// menu fragment.
//
// Stateless; safe from many request threads (the records and the context
// guard themselves). Must not be called while holding the product info's
// save lock.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "productdata/station_records.h"
#include "service/http.h"
#include "stations/station_context.h"
#include "stations/station_evidence.h"

namespace act {

// Why no verdict is taken while the device is not activated.
inline constexpr char kNotActivated[] = "the device is not activated";

// What a station hands its verdict from its own session: why a "passed"
// cannot be taken now, in words (empty when the service observed enough, and
// always for the stations whose evidence is the operator's eyes), and the
// present or last session's evidence (null for the stations without sessions).
struct VerdictProof {
  std::string missing;
  std::shared_ptr<const StationEvidence> session;
};

// The data every station page starts from: the current menu ("MenuItems"),
// the station's menu text ("DisplayName", the page's heading, so that menu
// and page name the station alike) and the verdict recorded for it
// ("Verdict", with "VerdictPassed" or "VerdictFailed" for the two verdicts),
// so a reload shows what the service recorded. DisplayName and Verdict are
// absent while empty.
TemplateData stationPageData(const StationContext& context, Station station);

// The first value of "status" in the query string (a form body is not read),
// or nothing when it is absent or empty.
std::optional<std::string> verdictParam(const Request& request);

// Refused, with nothing stored or recorded, when the device is not activated
// (kNotActivated) and for a "passed" whose proof names what is missing: the
// reply is then 409 with the reason in plain text, also logged. Else opens
// the station's run in the history (begun with the proof's session, outcome
// status, the operator request names, evidence: the facts the session
// observed, then evidence given here), stores status (any text) in the station's
// record and saves the product info, checked and stored under the product
// info's activationMutex(), so a deactivation never leaves a verdict stored
// after it. Saved, the run is closed with its verdict, the verdict logged and
// counted, the station's menu entry coloured and "menu.html" rendered with
// the current menu into response (a rendering error is logged as a line
// holding the error alone). Not saved, the record keeps its earlier status,
// the run is closed "failed" with the save's error and the reply is 507 with
// why (replyNotSaved). A run that cannot be opened stores nothing: the reply
// is 507 with why (replyNotRecorded).
void storeVerdict(StationContext& context, Station station, const std::string& status, const Request& request,
                  Response& response, const VerdictProof& proof = {}, std::vector<RunEvidence> evidence = {});

// The whole update route of a station: verdictParam, then storeVerdict with
// the station's proof; an absent or empty status leaves everything as it was
// and answers empty.
void updateStation(StationContext& context, Station station, const Request& request, Response& response,
                   const VerdictProof& proof = {});

}  // namespace act
