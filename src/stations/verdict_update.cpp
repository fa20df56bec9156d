#include "stations/verdict_update.h"

#include <chrono>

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
  replyPlainText(response, 409, reason);
}

}  // namespace

void storeVerdict(StationContext& context, Station station, const std::string& status, const Request& request,
                  Response& response, const VerdictProof& proof, std::vector<RunEvidence> evidence) {
  {
    // A deactivation waits for the verdict, or comes first and is seen here.
    MutexLock one(context.info.activationMutex());
    std::string reason = !context.info.activated() ? kNotActivated : "";
    if (reason.empty() && status == "passed") reason = proof.missing;
    if (!reason.empty()) return refuse(context, station, status, reason, response);
    Run run = context.history.start(RunKind::Station, &request, station);
    if (proof.session) {
      // The run began with the session whose evidence it carries.
      if (auto began = proof.session->started()) run.startedMs = unixMs(*began);
      for (const ObservedFact& fact : proof.session->facts()) run.evidence.push_back({unixMs(fact.at), fact.what, ""});
    }
    for (RunEvidence& e : evidence) run.evidence.push_back(std::move(e));
    // The run is open in the history before anything is stored, so a verdict
    // the history cannot take is not stored, and one the file cannot take is
    // recorded as not saved.
    if (Status s = context.history.begin(&run); !s.ok()) return replyNotRecorded(s, response);
    run.outcome = status;
    const std::string before = context.records.status(station);
    context.records.setStatus(station, status);
    const Status saved = context.saver.saveOrLog();
    run.steps = {runStep("Saved in the product info", saved)};
    if (!saved.ok()) {
      // Memory keeps what the file holds: the page and the report show that.
      context.records.setStatus(station, before);
      run.outcome = kFailed;
      run.evidence.push_back({unixMs(std::chrono::system_clock::now()), "verdict not saved", status});
    }
    if (Status s = context.history.finish(&run); !s.ok()) logln(LogLevel::error, "Run not recorded:", s);
    if (!saved.ok()) return replyNotSaved(saved, response);
    logln("Verdict \"" + status + "\" stored for " + context.records.displayName(station));
  }
  context.verdicts.countVerdict(station, status);
  context.verdicts.markMenu(station, status);
  TemplateData page;
  page.set("MenuItems", context.shell.menuItems());
  if (Status s = context.shell.render("menu.html", std::move(page), response); !s.ok()) logln(s.message());
}

void updateStation(StationContext& context, Station station, const Request& request, Response& response,
                   const VerdictProof& proof) {
  if (std::optional<std::string> status = verdictParam(request))
    storeVerdict(context, station, *status, request, response, proof);
}

}  // namespace act
