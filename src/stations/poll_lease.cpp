/*
 * Runs one task that sleeps until the active session's last renewal is timeout_ old and then calls
 * onExpire_ with that session's number. begin opens a session, renew moves its end, end and
 * shutdown close it; they share their state under mutex_.
 */
#include "stations/poll_lease.h"

#include "platform/env.h"

namespace act {

PollLease::PollLease(std::chrono::milliseconds timeout, std::function<void(uint64_t)> onExpire)
    : timeout_(timeout), onExpire_(std::move(onExpire)), task_("poll-lease", [this](const StopSignal&) { watch(); }) {}

PollLease::~PollLease() { shutdown(); }

uint64_t PollLease::begin() {
  MutexLock lock(mutex_);
  if (wake_) wake_->fire();
  if (quit_) return session_;
  wake_ = std::make_shared<StopSignal>();
  active_ = true;
  renewed_ = env().clock->now();
  changed_.notifyAll();
  return ++session_;
}

void PollLease::renew() {
  const auto now = env().clock->now();
  MutexLock lock(mutex_);
  if (active_) renewed_ = now;  // the thread sees the later end when it wakes
}

void PollLease::end() {
  MutexLock lock(mutex_);
  active_ = false;
  if (wake_) wake_->fire();
}

void PollLease::shutdown() {
  {
    MutexLock lock(mutex_);
    quit_ = true;
    active_ = false;
    if (wake_) wake_->fire();
    changed_.notifyAll();
  }
  task_.stop();
}

void PollLease::watch() {
  MutexLock lock(mutex_);
  while (!quit_) {
    if (!active_) {
      changed_.wait(mutex_, [this]() ACT_REQUIRES(mutex_) { return active_ || quit_; });
      continue;
    }
    const auto now = env().clock->now();
    const auto ends = renewed_ + timeout_;
    if (now >= ends) {
      active_ = false;
      const uint64_t session = session_;
      // Released so that onExpire_ can call begin or end; the copied number stays that of the
      // expired session.
      lock.unlock();
      onExpire_(session);
      lock.lock();
      continue;
    }
    // The copy keeps the signal alive during the sleep when begin replaces wake_.
    const std::shared_ptr<StopSignal> wake = wake_;
    lock.unlock();
    // Rounded up: 0.4 ms left sleeps 1 ms, where 0 would spin.
    env().clock->sleepFor(std::chrono::ceil<std::chrono::milliseconds>(ends - now), wake.get());
    lock.lock();
  }
}

}  // namespace act
