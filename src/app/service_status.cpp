/*
 * Turns state changes into notifier messages and runs the keep-alive loop. boardChanged() and
 * listening() change the state and send the line under one hold of mutex_, so status lines leave
 * in the order of the changes.
 */
#include "app/service_status.h"

#include "platform/log.h"

namespace act {

ServiceStatus::~ServiceStatus() {
  stop_.fire();
  if (thread_.joinable()) thread_.join();
}

void ServiceStatus::boardChanged(BoardState state) {
  std::lock_guard<std::mutex> lock(mutex_);
  board_ = state;
  sendStatusLocked();
}

void ServiceStatus::listening(std::shared_ptr<IoProbe> io) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    serving_ = true;
    notifier_.notify("READY=1");
    sendStatusLocked();
  }
  const auto interval = notifier_.watchdogInterval();
  if (interval.count() <= 0 || thread_.joinable()) return;
  // Added before the thread starts, because keepAlive() reads checks_ without a lock. The lambda
  // shares ownership of io.
  checks_.push_back({"an HTTP I/O thread", [io] { return io->answered(); }});
  // An interval of 30 s gives a round of checks every 10 s.
  thread_ = std::thread([this, interval] { keepAlive(interval / 3); });
}

void ServiceStatus::stopping() {
  notifier_.notify("STOPPING=1");
  stop_.fire();
  if (thread_.joinable()) thread_.join();
}

void ServiceStatus::sendStatusLocked() {
  notifier_.notify(std::string("STATUS=") + (serving_ ? "serving; " : "starting; ") + boardStateText(board_));
}

void ServiceStatus::keepAlive(std::chrono::microseconds period) {
  std::vector<bool> failing(checks_.size(), false);
  do {
    bool all = true;
    for (size_t i = 0; i < checks_.size(); ++i) {
      const bool alive = checks_[i].alive();
      // Equal values mean the check has just changed: alive after failing, or dead after passing.
      if (alive == failing[i]) {
        if (alive) {
          logln("Service watchdog:", checks_[i].what, "answers again; keep-alive resumed");
        } else {
          logln(LogLevel::error, "Service watchdog:", checks_[i].what, "does not answer; keep-alive withheld");
        }
        failing[i] = !alive;
      }
      all = all && alive;
    }
    if (all) notifier_.notify("WATCHDOG=1");
  } while (!stop_.waitFor(period));
}

}  // namespace act

