/*
 * Turns each relay switch into a take-or-keep of the board, a connection, a request and a check of
 * the reply, and reports the outcome as a BoardReach that the open and close routes answer as
 * JSON. The public switching methods take the session's lock and hand over to the Locked methods;
 * an expiry enters unloadLocked() with that lock already held. A confirmed switch leaves a fact in
 * the session's evidence, which the update route later hands over with the verdict.
 */
#include "stations/relay_station.h"

#include <string>

#include "board/commands.h"
#include "json/writer.h"
#include "platform/log.h"
#include "stations/verdict_update.h"

namespace act {

struct RelayStation::Step {
  const char* name;   // the operation, as its log lines show it
  const char* value;  // relay 1 "on" or "off"
};

// The expiry callback calls unloadLocked() and not unload(), which would try to take the lock that
// the expiry already holds.
RelayStation::RelayStation(Board& board, AbandonedSession abandoned)
    : session_(board, kHolder,
               {"Relay test", "unloading, relay 1 off and the I/O board back to normal service", kAbandoned},
               std::move(abandoned), [this] {
                 session_.mutex().assertHeld();  // an expiry holds it
                 unloadLocked();
               }) {}

// Stops the session's lease while the station is still whole, because the expiry callback uses
// this object.
RelayStation::~RelayStation() { shutdown(); }

// Names just the half that is absent: with only "on" confirmed, missing is "off" and the text asks
// the operator to switch the relay off. An empty string means both facts are there.
std::string RelayStation::missingEvidence() const {
  const std::shared_ptr<const StationEvidence> seen = evidence();
  const bool on = seen->has(kFactRelayOn), off = seen->has(kFactRelayOff);
  if (on && off) return "";
  const char* missing = on ? "off" : off ? "on" : "on and off";
  return std::string("the I/O board has not confirmed relay 1 ") + missing +
         " since this test took the board: switch the relay " + missing + " with the buttons first";
}

// The caller holds the session's lock, and the lease's lock is taken after it; keep that order. A
// true from hold() begins a new session, otherwise the step counts as a renewal of the one going.
BoardReach RelayStation::runStepLocked(const Step& step) {
  logln(LogLevel::debug, std::string(step.name) + " started");
  MutexLock leaseLock(session_.leaseMutex());
  if (session_.hold()) {
    session_.begin();
  } else {
    session_.renew();
  }
  BoardLease& lease = session_.lease();
  const BoardReach reach = lease.connect();
  if (reach != BoardReach::ready) {
    logln(LogLevel::error, "Failed to connect to DRUV6");
    return reach;
  }
  logln(LogLevel::debug, std::string(step.name) + " - connected");
  std::optional<std::string> reply;
  if (Status s = lease.request(druv6::kRelayCommand, step.value, &reply); !s.ok()) {
    logf(LogLevel::error, "Failed to open relay: %v", s);
    return BoardReach::missing;  // the port went away under the write
  }
  // Silence and a reply other than kOk both give noAnswer; only the log tells them apart.
  if (!reply) {
    logln(LogLevel::error, std::string(step.name) + ": the board did not confirm the relay");
    return BoardReach::noAnswer;
  }
  if (*reply != druv6::kOk) {
    logln(LogLevel::error, std::string(step.name) + ": the board refused the relay: " + *reply);
    return BoardReach::noAnswer;
  }
  // Reached only after kOk, so a fact stands for a confirmed state and not for a mere write. The
  // std::string makes the comparison one of text; two const char pointers would be compared by
  // address.
  session_.evidence()->note(step.value == std::string(druv6::kRelayOn) ? kFactRelayOn : kFactRelayOff);
  return BoardReach::ready;
}

BoardReach RelayStation::switchOn() {
  MutexLock lock(session_.mutex());
  return runStepLocked({"relayTestOpenDruv6", druv6::kRelayOn});
}

BoardReach RelayStation::switchOff() {
  MutexLock lock(session_.mutex());
  return runStepLocked({"relayTestCloseDruv6", druv6::kRelayOff});
}

void RelayStation::unload() {
  logln(LogLevel::debug, "relayTestUnloadDruv6 started");
  MutexLock lock(session_.mutex());
  unloadLocked();
}

// Without the holdsBoard() check, the switch-off step would take the board just to give it back.
// That step's result is ignored, so the board is returned even when the relay could not be
// confirmed off.
void RelayStation::unloadLocked() {
  session_.end();
  if (!session_.holdsBoard()) return;
  runStepLocked({"relayTestCloseDruv6", druv6::kRelayOff});  // leave the relay off
  session_.giveBack();
}

void onRelayTest(StationContext& context, const Request&, Response& response) {
  TemplateData page = stationPageData(context, Station::RelayTest);
  context.shell.render("relaytest.html", std::move(page), response);
}

namespace {

// {"board": "ready" | "no answer" | "missing"}, tab-indented.
void writeBoardReach(BoardReach reach, Response& response) {
  json::Writer w(json::Writer::Layout::Indented);
  w.beginObject().key("board").string(boardReachText(reach)).endObject();
  if (w.status().ok()) response.write(w.text());
}

}  // namespace

void onRelayTestOpen(RelayStation& station, const Request&, Response& response) {
  logln(LogLevel::debug, "onRelayTestOpen started");
  writeBoardReach(station.switchOn(), response);
}

void onRelayTestClose(RelayStation& station, const Request&, Response& response) {
  logln(LogLevel::debug, "onRelayTestClose started");
  writeBoardReach(station.switchOff(), response);
}

void onRelayTestUnload(RelayStation& station, const Request&, Response&) {
  logln(LogLevel::debug, "onRelayTestUnload started");
  station.unload();
}

// Both flags are written even when false, unlike writePollResult(), which leaves "expired" out
// unless it is true.
void onRelayTestPoll(RelayStation& station, const Request&, Response& response) {
  station.renew();
  json::Writer w(json::Writer::Layout::Indented);
  w.beginObject().key("holding").boolean(station.holdsBoard()).key("expired").boolean(station.expired()).endObject();
  if (w.status().ok()) response.write(w.text());
}

void onRelayUpdate(const RelayStation& station, StationContext& context, const Request& request, Response& response) {
  updateStation(context, Station::RelayTest, request, response, {station.missingEvidence(), station.evidence()});
}

}  // namespace act
