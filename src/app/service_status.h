// What the service tells its service manager (systemd, through the notifier):
// READY=1 once the port listens, a one-line STATUS= at start and at each
// change of the board's state ("serving; I/O board in service"), WATCHDOG=1
// while every watched thread is alive, STOPPING=1 when it is stopped.
//
// The keep-alive runs as a task of its own, only when the manager asks for
// one (WatchdogSec=): three times per interval it asks every check, and sends
// WATCHDOG=1 only when all pass, so a hung I/O thread or board reader stops
// the pings and the manager restarts the service. A check that fails is
// logged once, and again when it passes.
//
// Built by main before the board; safe from any thread. stopping() and the
// destructor end the keep-alive task.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "platform/mutex.h"
#include "platform/service_notify.h"
#include "platform/stop_signal.h"
#include "platform/task.h"
#include "service/server.h"

namespace act {

struct LivenessCheck {
  std::string what;  // "the board's reader", for the log
  std::function<bool()> alive;
};

class ServiceStatus {
 public:
  explicit ServiceStatus(ServiceNotifier& notifier) : notifier_(notifier) {}
  ServiceStatus(const ServiceStatus&) = delete;
  ServiceStatus& operator=(const ServiceStatus&) = delete;

  // Adds a check of the keep-alive; only before listening().
  void watch(LivenessCheck check) { checks_.push_back(std::move(check)); }
  // The board changed its state: a new status line.
  void boardChanged(BoardState state);
  // The port listens: READY=1 and the status line; the keep-alive starts,
  // checking io beside the checks given.
  void listening(std::shared_ptr<IoProbe> io);
  // The service is being stopped: STOPPING=1, and the keep-alive ends (its
  // checks ask the board and the I/O threads, which go next).
  void stopping();

 private:
  // The status line as it stands.
  void sendStatusLocked() ACT_REQUIRES(mutex_);
  void keepAlive(std::chrono::microseconds period, const StopSignal& stop);

  ServiceNotifier& notifier_;
  std::vector<LivenessCheck> checks_;  // fixed once listening() started the keep-alive
  Mutex mutex_;
  bool serving_ ACT_GUARDED_BY(mutex_) = false;
  BoardState board_ ACT_GUARDED_BY(mutex_) = BoardState::outOfService;
  Task keepAlive_;  // last: its body uses the members above
};

}  // namespace act
