#include "stations/druv6_trigger_input_test.h"

#include <cstdlib>
#include <string>
#include <thread>

#include "board/board_commands.h"
#include "board/board_query.h"
#include "board/board_state.h"
#include "board/board_task.h"
#include "board/commands.h"
#include "board/line_reader.h"
#include "board/serial_link.h"
#include "platform/env.h"
#include "platform/log.h"
#include "service/default_headers.h"
#include "service/menu.h"
#include "service/pages.h"
#include "stations/poll_reply.h"
#include "stations/verdict_update.h"

namespace act {

struct Druv6TriggerInputStation::Run {
  std::mutex mutex;                  // guards port and orders stop against the run's first steps
  std::shared_ptr<SerialPort> port;  // the test connection; none until connected
  StopSignal stop;                   // the run is over: connect nothing more, read no more
  std::thread thread;                // joined by the next run or by the unload
};

Druv6TriggerInputStation::~Druv6TriggerInputStation() { shutdown(); }

std::shared_ptr<SerialPort> Druv6TriggerInputStation::endRun(Run& run) {
  std::lock_guard<std::mutex> lock(run.mutex);
  run.stop.fire();
  druvTestEnabled = false;
  return run.port;
}

std::shared_ptr<Druv6TriggerInputStation::Run> Druv6TriggerInputStation::takeRunLocked() {
  return std::exchange(run_, nullptr);
}

void Druv6TriggerInputStation::startLoad() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<Run> previous = takeRunLocked();
  if (previous) {
    if (auto port = endRun(*previous)) port->close();
  }
  auto run = std::make_shared<Run>();
  run->thread = std::thread([this, run, previous] {
    // The earlier run lets go of the device before this one scans for it.
    if (previous) previous->thread.join();
    triggerInputTestLoadDruv6(*run);
  });
  run_ = std::move(run);
}

void Druv6TriggerInputStation::triggerInputTestLoadDruv6(Run& run) {
  {
    std::lock_guard<std::mutex> lock(run.mutex);
    if (run.stop.fired()) return;
    druv6TriggerInputTestStatus_ = false;
    triggerTestRunning_ = true;
  }
  stopDruv6(druv6Serial.get(), std::chrono::milliseconds(0));
  std::shared_ptr<SerialPort> port = connectToSerial();
  {
    std::lock_guard<std::mutex> lock(run.mutex);
    if (run.stop.fired()) {
      if (port) port->close();
      return;
    }
    run.port = port;
    if (port) druvTestEnabled = true;
  }
  if (!port) {
    logln(LogLevel::error, "Failed to connect to DRUV6");
    return;  // the station still holds the board: the unload gives it back
  }

  setTriggerMode(druv6::kTriggerModeRising, port);
  LineReader reader(port);
  while (druvTestEnabled && !run.stop.fired()) {
    const std::string line = readDruv6Result(reader);
    logln(LogLevel::debug, "Trigger input test: " + line);
    if (line.rfind(druv6::kEventTriggerPrefix, 0) == 0) {
      logln("Trigger input test: successfull");
      druv6TriggerInputTestStatus_ = true;
      druvTestEnabled = false;
    } else if (line.empty()) {
      env().clock->sleepFor(kFailedReadPause, &run.stop);
    }
  }
}

void Druv6TriggerInputStation::triggerInputTestUnloadDruv6() {
  logln(LogLevel::debug, "triggerInputTestUnloadDruv6 started");
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<Run> run = takeRunLocked();
  std::shared_ptr<SerialPort> port = run ? endRun(*run) : nullptr;
  // Once the run is ended it cannot take the board any more, so this answer holds.
  const bool holding = triggerTestRunning_.exchange(false);
  if (holding) {
    druvTestEnabled = false;
    stopDruv6(port, std::chrono::milliseconds(0));  // a read waiting on the port ends with an error
  }
  if (run) run->thread.join();
  if (holding) enableDruv6();
}

void Druv6TriggerInputStation::shutdown() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<Run> run = takeRunLocked();
  if (!run) return;
  if (auto port = endRun(*run)) port->close();
  run->thread.join();
}

Druv6TriggerInputStation& druv6TriggerInputStation() {
  // Never destroyed, since a request may still use it; exit() ends the run
  // before the statics made earlier are destroyed.
  static Druv6TriggerInputStation* station = [] {
    auto* s = new Druv6TriggerInputStation;
    std::atexit([] { druv6TriggerInputStation().shutdown(); });
    return s;
  }();
  return *station;
}

void onDruv6TriggerInput(const Request&, Response& response) {
  TemplateData page;
  page.set("MenuItems", toData(menuItems()));
  setDefaultHeaders(response);
  renderPage("triggerinputtestdruv6.html", std::move(page), response);
}

void onDruv6TriggerInputLoad(const Request&, Response&) { druv6TriggerInputStation().startLoad(); }

void onDruv6TriggerInputUnload(const Request&, Response&) {
  druv6TriggerInputStation().triggerInputTestUnloadDruv6();
}

void onDruv6TriggerInputPoll(const Request&, Response& response) {
  writePollResult(druv6TriggerInputStation().status(), response);
}

void onDruv6TriggerInputUpdate(const Request& request, Response& response) {
  logln(LogLevel::debug, "onDruv6TriggerInputUpdate called");
  updateStation(Station::Druv6TriggerInput, request, response);
}

}  // namespace act
