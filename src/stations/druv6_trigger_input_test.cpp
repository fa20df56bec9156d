/*
 * Runs each load on a thread of its own that takes the board, connects, asks for rising edges and
 * sleeps until a trigger event or the end of the run wakes it. Load, unload and shutdown take the
 * present run out under mutex_ and end it, while leaseMutex_ covers the steps that use the board.
 * The request handlers pass on to these methods, and a poll reports the status the run has set.
 */
#include "stations/druv6_trigger_input_test.h"

#include <chrono>
#include <string>
#include <thread>

#include "board/commands.h"
#include "platform/log.h"
#include "service/default_headers.h"
#include "service/menu.h"
#include "service/pages.h"
#include "stations/poll_reply.h"
#include "stations/verdict_update.h"

namespace act {

struct Druv6TriggerInputStation::Run {
  // Fired by the first trigger event after the connect, or by the end of the run.
  std::shared_ptr<StopSignal> wake = std::make_shared<StopSignal>();
  std::atomic<bool> ended{false};  // the run is over: connect nothing more
  std::thread thread;              // joined by the next run or by the unload
};

Druv6TriggerInputStation::~Druv6TriggerInputStation() { shutdown(); }

void Druv6TriggerInputStation::endRun(Run& run) {
  // Set before the signal fires, so a run woken by it already sees that it is over.
  run.ended = true;
  run.wake->fire();
}

std::shared_ptr<Druv6TriggerInputStation::Run> Druv6TriggerInputStation::takeRunLocked() {
  return std::exchange(run_, nullptr);
}

void Druv6TriggerInputStation::startLoad() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<Run> previous = takeRunLocked();
  if (previous) endRun(*previous);
  auto run = std::make_shared<Run>();
  run->thread = std::thread([this, run, previous] {
    // Waiting here rather than in startLoad() lets the request return without it, and keeps the
    // earlier run from setting the status after this one clears it.
    if (previous) previous->thread.join();
    triggerInputTestLoadDruv6(*run);
  });
  run_ = std::move(run);
}

void Druv6TriggerInputStation::triggerInputTestLoadDruv6(Run& run) {
  {
    std::lock_guard<std::mutex> lock(leaseMutex_);
    if (run.ended) return;
    druv6TriggerInputTestStatus_ = false;
    triggerTestRunning_ = true;
    // After a load without an unload in between, the lease is still there and is used again.
    if (!lease_) lease_.emplace(board_.take());
    if (!lease_->connect()) {
      logln(LogLevel::error, "Failed to connect to DRUV6");
      return;  // the station still holds the board: the unload gives it back
    }
    if (run.ended) return;
    // Registered before the mode is sent, so an event that follows at once still wakes the run.
    lease_->notifyOnTrigger(run.wake);
    logln(std::string("setTriggerMode called: ") + druv6::kTriggerModeRising);
    lease_->command(druv6::kTriggerModeCommand, druv6::kTriggerModeRising);
  }
  while (!run.wake->waitFor(std::chrono::hours(1))) {
  }
  // Both causes fire the same signal; if a trigger and the end coincide, the end wins and the
  // status stays false.
  if (run.ended) return;
  logln("Trigger input test: successfull");
  druv6TriggerInputTestStatus_ = true;
}

void Druv6TriggerInputStation::triggerInputTestUnloadDruv6() {
  logln(LogLevel::debug, "triggerInputTestUnloadDruv6 started");
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<Run> run = takeRunLocked();
  if (run) endRun(*run);
  // Once the run is ended it cannot take the board any more, so this answer holds.
  const bool holding = triggerTestRunning_.exchange(false);
  if (run) run->thread.join();
  if (!holding) return;
  // Locked only after the join: the run takes this lock too, and holding it while joining could
  // deadlock.
  std::lock_guard<std::mutex> leaseLock(leaseMutex_);
  lease_.reset();  // gives the board back
}

void Druv6TriggerInputStation::shutdown() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<Run> run = takeRunLocked();
  if (!run) return;
  endRun(*run);
  // This covers earlier runs as well, since each thread joins its predecessor before it loads.
  run->thread.join();
}

void onDruv6TriggerInput(const Request&, Response& response) {
  TemplateData page;
  page.set("MenuItems", toData(menuItems()));
  setDefaultHeaders(response);
  renderPage("triggerinputtestdruv6.html", std::move(page), response);
}

void onDruv6TriggerInputLoad(Druv6TriggerInputStation& station, const Request&, Response&) { station.startLoad(); }

void onDruv6TriggerInputUnload(Druv6TriggerInputStation& station, const Request&, Response&) {
  station.triggerInputTestUnloadDruv6();
}

void onDruv6TriggerInputPoll(const Druv6TriggerInputStation& station, const Request&, Response& response) {
  writePollResult(station.status(), response);
}

void onDruv6TriggerInputUpdate(const Request& request, Response& response) {
  logln(LogLevel::debug, "onDruv6TriggerInputUpdate called");
  updateStation(Station::Druv6TriggerInput, request, response);
}

}  // namespace act
