// FakeClock: the Clock of every unit test. Its time moves only when a test or
// a pause moves it, and every pause is recorded. Safe for use from several
// threads.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "platform/stop_signal.h"

namespace act::testing {

class FakeClock : public Clock {
 public:
  // What a pause that a stop signal can end does:
  // - PassAtOnce: passes at once, moving the clock on (false at once when the
  //   signal has fired);
  // - LastsUntilStop: lasts until the signal fires, so that a background task
  //   takes one step and then waits for the test;
  // - WaitsBriefly: moves the clock on and waits for real up to 20 ms, so a
  //   loop that pauses cannot race ahead of the test and a fired signal ends
  //   the pause early;
  // - UntilAdvanced: lasts until the test has moved the clock to the pause's
  //   end (advance, set) or the signal fires, as a real pause would.
  enum class StoppablePause { PassAtOnce, LastsUntilStop, WaitsBriefly, UntilAdvanced };

  explicit FakeClock(StoppablePause stoppable = StoppablePause::PassAtOnce,
                     std::chrono::system_clock::time_point start = kDefaultStart)
      : stoppable_(stoppable), start_(start), now_(start) {}

  std::chrono::system_clock::time_point now() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
  }

  // Runs onSleep first (e.g. to fire a stop), records the pause, then behaves
  // as described above (or as a held pause, see hold); returns false when the
  // stop signal ended the pause.
  bool sleepFor(std::chrono::milliseconds d, const StopSignal* stop = nullptr) override {
    if (onSleep) onSleep(d);
    std::unique_lock<std::mutex> lock(mutex_);
    sleeps_.push_back(d);
    if (stop == nullptr) {
      pauses_.push_back(d);
      now_ += d;
      return true;
    }
    if (held_ == d) return waitForRelease(lock, *stop);
    switch (stoppable_) {
      case StoppablePause::PassAtOnce:
        if (stop->fired()) return false;
        now_ += d;
        return true;
      case StoppablePause::LastsUntilStop:
        now_ += d;
        lock.unlock();
        while (!stop->waitFor(std::chrono::seconds(1))) {
        }
        return false;
      case StoppablePause::WaitsBriefly:
        now_ += d;
        lock.unlock();
        return !stop->waitFor(std::min<std::chrono::milliseconds>(d, std::chrono::milliseconds(20)));
      case StoppablePause::UntilAdvanced: {
        const auto end = now_ + d;
        ++untilAdvanced_;
        changed_.notify_all();
        // The stop signal has no hook of its own: it is looked at every 5 ms.
        while (now_ < end && !stop->fired()) changed_.wait_for(lock, std::chrono::milliseconds(5));
        --untilAdvanced_;
        return now_ >= end;
      }
    }
    return true;
  }

  void advance(std::chrono::milliseconds d) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ += d;
    changed_.notify_all();
  }
  void set(std::chrono::system_clock::time_point t) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ = t;
    changed_.notify_all();
  }
  // How many UntilAdvanced pauses are waiting now.
  int waitingUntilAdvanced() {
    std::lock_guard<std::mutex> lock(mutex_);
    return untilAdvanced_;
  }
  // Time moved on since the clock was made.
  std::chrono::milliseconds elapsed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_);
  }
  // Every pause taken, in order.
  std::vector<std::chrono::milliseconds> sleeps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
  }
  // How many pauses of d were taken.
  size_t count(std::chrono::milliseconds d) {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(std::count(sleeps_.begin(), sleeps_.end(), d));
  }
  // The pauses taken that no stop signal could end.
  std::vector<std::chrono::milliseconds> pauses() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pauses_;
  }

  // From now on a stoppable pause of exactly d (a ticker's period, one step
  // the test wants to catch) lasts until the test releases it or its stop
  // signal fires. Call before the code under test starts.
  void hold(std::chrono::milliseconds d) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = d;
  }
  // Whether a held pause is waiting now.
  bool holding() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
  }
  // Returns once a held pause is waiting.
  void awaitHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return waiting_; });
  }
  // Lets one held pause pass and returns once the code under test has taken
  // it, acted, and waits in the next one.
  void release() {
    std::unique_lock<std::mutex> lock(mutex_);
    const int target = ++released_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return consumed_ == target && waiting_; });
  }

  // Set before the code under test starts.
  std::function<void(std::chrono::milliseconds)> onSleep;

 private:
  static constexpr std::chrono::system_clock::time_point kDefaultStart{std::chrono::hours(24 * 365 * 50)};

  // A held pause: waits (polling the stop signal, which has no hook of its
  // own) until released or stopped. Returns false when stopped.
  bool waitForRelease(std::unique_lock<std::mutex>& lock, const StopSignal& stop) {
    waiting_ = true;
    changed_.notify_all();
    while (consumed_ == released_ && !stop.fired()) changed_.wait_for(lock, std::chrono::milliseconds(5));
    waiting_ = false;
    if (consumed_ == released_) return false;
    ++consumed_;
    now_ += *held_;
    return true;
  }

  const StoppablePause stoppable_;
  std::mutex mutex_;
  std::condition_variable changed_;
  const std::chrono::system_clock::time_point start_;
  std::chrono::system_clock::time_point now_;
  std::vector<std::chrono::milliseconds> sleeps_;
  std::vector<std::chrono::milliseconds> pauses_;
  std::optional<std::chrono::milliseconds> held_;
  int released_ = 0;  // held pauses the test let pass
  int consumed_ = 0;  // held pauses that passed
  bool waiting_ = false;
  int untilAdvanced_ = 0;  // UntilAdvanced pauses waiting
};

}  // namespace act::testing
