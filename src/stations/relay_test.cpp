/*
 * Switches relay 1 by writing a command line to the board through a lease that the first step
 * takes and the unload drops. The station's public steps lock mutex_ and share runStepLocked(),
 * while testRunning_ tells the unload whether there is anything to undo. The open, close and
 * unload routes log a line and call the station.
 */
#include "stations/relay_test.h"

#include <string>

#include "board/commands.h"
#include "platform/log.h"
#include "service/menu.h"
#include "service/pages.h"
#include "stations/verdict_update.h"

namespace act {

struct RelayStation::Step {
  const char* name;   // the operation, as its log lines show it
  const char* value;  // relay 1 "on" or "off"
};

// Fills lease_ only when it is empty, so later steps connect through the same lease. A failed
// connection or write is just logged, and testRunning_ becomes true regardless: the lease is held
// even then, and the unload must drop it.
void RelayStation::runStepLocked(const Step& step) {
  logln(LogLevel::debug, std::string(step.name) + " started");
  if (!lease_) lease_.emplace(board_.take());
  if (!lease_->connect()) {
    logln(LogLevel::error, "Failed to connect to DRUV6");
  } else {
    logln(LogLevel::debug, std::string(step.name) + " - connected");
    const std::string line = std::string(druv6::kRelayCommand) + " " + step.value + druv6::kLineEnd;
    if (Status s = lease_->write(line); !s.ok()) logf(LogLevel::error, "Failed to open relay: %v", s);
  }
  testRunning_ = true;
}

void RelayStation::relayTestOpenDruv6() {
  std::lock_guard<std::mutex> lock(mutex_);
  runStepLocked({"relayTestOpenDruv6", druv6::kRelayOn});
}

void RelayStation::relayTestCloseDruv6() {
  std::lock_guard<std::mutex> lock(mutex_);
  runStepLocked({"relayTestCloseDruv6", druv6::kRelayOff});
}

// The order matters: the switch-off step sets testRunning_ again, so the flag is cleared after it,
// and the step needs lease_, so that goes last. A second unload returns at the check.
void RelayStation::relayTestUnloadDruv6() {
  logln(LogLevel::debug, "relayTestUnloadDruv6 started");
  std::lock_guard<std::mutex> lock(mutex_);
  if (!testRunning_) return;
  runStepLocked({"relayTestCloseDruv6", druv6::kRelayOff});  // leave the relay off
  testRunning_ = false;
  lease_.reset();  // gives the board back
}

void onRelayTest(const Request&, Response& response) {
  TemplateData page;
  page.set("MenuItems", toData(menuItems()));
  renderPage("relaytest.html", std::move(page), response);
}

void onRelayTestOpen(RelayStation& station, const Request&, Response&) {
  logln(LogLevel::debug, "onRelayTestOpen started");
  station.relayTestOpenDruv6();
}

void onRelayTestClose(RelayStation& station, const Request&, Response&) {
  logln(LogLevel::debug, "onRelayTestClose started");
  station.relayTestCloseDruv6();
}

void onRelayTestUnload(RelayStation& station, const Request&, Response&) {
  logln(LogLevel::debug, "onRelayTestUnload started");
  station.relayTestUnloadDruv6();
}

void onRelayUpdate(const Request& request, Response& response) { updateStation(Station::RelayTest, request, response); }

}  // namespace act
