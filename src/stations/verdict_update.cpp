#include "stations/verdict_update.h"

#include <mutex>

#include "platform/log.h"

namespace act {

TemplateData stationPageData(const StationContext& context, Station station) {
  TemplateData page;
  page.set("MenuItems", context.shell.menuItems());
  if (std::string name = context.records.displayName(station); !name.empty()) page.set("DisplayName", name);
  if (std::string verdict = context.records.status(station); !verdict.empty()) {
    page.set("Verdict", verdict);
    page.set("VerdictPassed", verdict == "passed");
    page.set("VerdictFailed", verdict == "failed");
  }
  return page;
}

std::optional<std::string> verdictParam(const Request& request) {
  std::optional<std::string> status = request.param("status");
  if (status && status->empty()) return std::nullopt;
  return status;
}

namespace {

void refuse(const StationContext& context, Station station, const std::string& status, const std::string& reason,
            Response& response) {
  logln(LogLevel::warning, "Verdict \"" + status + "\" for " + context.records.displayName(station) + " refused: " + reason);
  response.status = 409;
  response.contentType = "text/plain; charset=utf-8";
  response.write(reason);
}

}  // namespace

void storeVerdict(StationContext& context, Station station, const std::string& status, const Request& request,
                  Response& response, std::vector<RunEvidence> evidence) {
  {
    // A deactivation waits for the verdict, or comes first and is seen here.
    const std::lock_guard<std::mutex> one(context.info.activationMutex());
    std::string reason = !context.info.activated() ? kNotActivated : "";
    if (reason.empty() && status == "passed") reason = context.gate.missingEvidence(station);
    if (!reason.empty()) return refuse(context, station, status, reason, response);
    Run run = context.history.start(RunKind::Station, &request, station);
    run.outcome = status;
    for (const ObservedFact& fact : context.gate.observed(station)) {
      run.evidence.push_back({unixMs(fact.at), fact.what, ""});
    }
    for (RunEvidence& e : evidence) run.evidence.push_back(std::move(e));
    if (Status s = context.history.record(&run); !s.ok()) return replyNotRecorded(s, response);
    context.records.setStatus(station, status);
    context.verdicts.saveRecord();
  }
  context.verdicts.countVerdict(station, status);
  context.verdicts.markMenu(station, status);
  TemplateData page;
  page.set("MenuItems", context.shell.menuItems());
  if (Status s = context.shell.render("menu.html", std::move(page), response); !s.ok()) logln(s.message());
}

void updateStation(StationContext& context, Station station, const Request& request, Response& response) {
  if (std::optional<std::string> status = verdictParam(request)) storeVerdict(context, station, *status, request, response);
}

}  // namespace act
