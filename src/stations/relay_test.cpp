#include "stations/relay_test.h"

#include <chrono>
#include <string>

#include "board/board_state.h"
#include "board/board_task.h"
#include "board/commands.h"
#include "board/serial_link.h"
#include "platform/log.h"
#include "service/menu.h"
#include "service/pages.h"
#include "stations/verdict_update.h"

namespace act {

struct RelayStation::Step {
  const char* name;   // the operation, as its log lines show it
  const char* value;  // relay 1 "on" or "off"
};

namespace {

constexpr std::chrono::milliseconds kStopBeforeConnect{100};
constexpr std::chrono::milliseconds kStopAfterWrite{0};

}  // namespace

void RelayStation::runStepLocked(const Step& step) {
  logln(LogLevel::debug, std::string(step.name) + " started");
  stopDruv6(druv6Serial.get(), kStopBeforeConnect);
  sRelayTest_ = connectToSerial();
  if (!sRelayTest_) {
    logln(LogLevel::error, "Failed to connect to DRUV6");
  } else {
    logln(LogLevel::debug, std::string(step.name) + " - connected");
    const std::string line = std::string(druv6::kRelayCommand) + " " + step.value + druv6::kLineEnd;
    if (Status s = sRelayTest_->write(line); !s.ok()) logf(LogLevel::error, "Failed to open relay: %v", s);
  }
  stopDruv6(sRelayTest_, kStopAfterWrite);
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

void RelayStation::relayTestUnloadDruv6() {
  logln(LogLevel::debug, "relayTestUnloadDruv6 started");
  std::lock_guard<std::mutex> lock(mutex_);
  if (!testRunning_) return;
  runStepLocked({"relayTestCloseDruv6", druv6::kRelayOff});  // leave the relay off
  testRunning_ = false;
  enableDruv6();
}

RelayStation& relayStation() {
  // Never destroyed, since a request may still use it at exit.
  static RelayStation* station = new RelayStation;
  return *station;
}

void onRelayTest(const Request&, Response& response) {
  TemplateData page;
  page.set("MenuItems", toData(menuItems()));
  renderPage("relaytest.html", std::move(page), response);
}

void onRelayTestOpen(const Request&, Response&) {
  logln(LogLevel::debug, "onRelayTestOpen started");
  relayStation().relayTestOpenDruv6();
}

void onRelayTestClose(const Request&, Response&) {
  logln(LogLevel::debug, "onRelayTestClose started");
  relayStation().relayTestCloseDruv6();
}

void onRelayTestUnload(const Request&, Response&) {
  logln(LogLevel::debug, "onRelayTestUnload started");
  relayStation().relayTestUnloadDruv6();
}

void onRelayUpdate(const Request& request, Response& response) { updateStation(Station::RelayTest, request, response); }

}  // namespace act
