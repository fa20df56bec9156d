/*
 * Reports the service's state to its manager. boardChanged() and listening() update fields under
 * mutex_ and send the status line before releasing it, so lines go out in the order of the
 * changes. listening() also starts the keep-alive task, which stopping() ends.
 */
#include "app/service_status.h"

#include "platform/log.h"

namespace act {

void ServiceStatus::boardChanged(BoardState state) {
  MutexLock lock(mutex_);
  board_ = state;
  sendStatusLocked();
}

void ServiceStatus::listening(std::shared_ptr<IoProbe> io) {
  {
    MutexLock lock(mutex_);
    serving_ = true;
    notifier_.notify("READY=1");
    sendStatusLocked();
  }
  const auto interval = notifier_.watchdogInterval();
  if (interval.count() <= 0 || keepAlive_.started()) return;
  // Added before the task starts, because keepAlive() reads checks_ without a lock; the lambda's
  // shared pointer keeps io alive.
  checks_.push_back({"an HTTP I/O thread", [io] { return io->answered(); }});
  keepAlive_.start("keep-alive", [this, interval](const StopSignal& stop) { keepAlive(interval / 3, stop); });
}

void ServiceStatus::stopping() {
  notifier_.notify("STOPPING=1");
  keepAlive_.stop();
}

void ServiceStatus::sendStatusLocked() {
  notifier_.notify(std::string("STATUS=") + (serving_ ? "serving; " : "starting; ") + boardStateText(board_));
}

void ServiceStatus::keepAlive(std::chrono::microseconds period, const StopSignal& stop) {
  std::vector<bool> failing(checks_.size(), false);
  do {
    bool all = true;
    for (size_t i = 0; i < checks_.size(); ++i) {
      const bool alive = checks_[i].alive();
      // Equal values mean a change: alive while marked failing, or dead while not. Steady states
      // log nothing.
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
  } while (!stop.waitFor(period));
}

}  // namespace act

