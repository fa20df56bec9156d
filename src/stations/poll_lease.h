// PollLease: ends a station session when its page stops polling, so a page
// that dies (a closed tab, a crashed browser, a lost network) never leaves the
// I/O board out of service.
//
// begin() starts a session; every renew() (a poll of the page, a step the
// operator takes) moves its end `timeout` later; once the end passes without a
// renewal the lease's own thread calls the expiry action with the session's
// number, once. end() ends a session without the action. The thread is a
// Task: started by the constructor, ended and joined by shutdown() or the
// destructor. Between sessions it waits on a condition without a time limit;
// during one it sleeps through the clock seam until the session's end, and
// begin(), end() and shutdown() wake it at once. It never polls.
//
// The action runs with no lock of the lease held, so it may call end() or
// begin(); it must check that the session it is given is still the one going
// (a new one may have begun meanwhile). shutdown() waits for an action under
// way: never call it while holding a lock that the action takes.
//
// Safe for concurrent use without external synchronization.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/mutex.h"
#include "platform/stop_signal.h"
#include "platform/task.h"

namespace act {

class PollLease {
 public:
  PollLease(std::chrono::milliseconds timeout, std::function<void(uint64_t session)> onExpire);
  // shutdown().
  ~PollLease();
  PollLease(const PollLease&) = delete;
  PollLease& operator=(const PollLease&) = delete;

  // Starts a new session (ending the one going without its action) that ends
  // timeout from now. Returns its number: 1, 2, ...
  uint64_t begin();
  // Moves the end of the session going to timeout from now; nothing when none is going.
  void renew();
  // Ends the session going without its action; nothing when none is going.
  void end();
  // Ends the thread and waits for it (and an action under way). Calling it
  // again does nothing; begin() does nothing afterwards.
  void shutdown();

 private:
  void watch() ACT_EXCLUDES(mutex_);  // the task's loop

  const std::chrono::milliseconds timeout_;
  const std::function<void(uint64_t)> onExpire_;
  Mutex mutex_;
  CondVar changed_;  // a session began, or the lease is shutting down
  bool quit_ ACT_GUARDED_BY(mutex_) = false;
  bool active_ ACT_GUARDED_BY(mutex_) = false;  // a session is going
  uint64_t session_ ACT_GUARDED_BY(mutex_) = 0;  // the number of the last session begun
  std::chrono::system_clock::time_point renewed_ ACT_GUARDED_BY(mutex_);
  std::shared_ptr<StopSignal> wake_ ACT_GUARDED_BY(mutex_);  // ends the task's sleep in the session going
  Task task_;  // last: its body uses the members above
};

}  // namespace act
