// FakeClock: a Clock for unit tests whose time moves only when a test or a
// pause moves it. Safe for use from several threads.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/stop_signal.h"

namespace act::testing {

class FakeClock : public Clock {
 public:
  // What a pause that a stop signal can end does: pass at once (moving the
  // clock on, unless the signal has fired), or last until the signal fires, so
  // that a background task takes one step and then waits for the test.
  enum class StoppablePause { PassAtOnce, LastsUntilStop };

  explicit FakeClock(StoppablePause stoppable = StoppablePause::PassAtOnce) : stoppable_(stoppable) {}

  std::chrono::system_clock::time_point now() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
  }

  // Runs onSleep first (e.g. to fire a stop), records the pause, then behaves
  // as described above; returns false when the stop signal ended the pause.
  bool sleepFor(std::chrono::milliseconds d, StopSignal* stop = nullptr) override {
    if (onSleep) onSleep(d);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sleeps_.push_back(d);
      if (stop == nullptr) pauses_.push_back(d);
      if (stop != nullptr && stoppable_ == StoppablePause::PassAtOnce && stop->fired()) return false;
      now_ += d;
    }
    if (stop == nullptr || stoppable_ == StoppablePause::PassAtOnce) return true;
    while (!stop->waitFor(std::chrono::seconds(1))) {
    }
    return false;
  }

  void advance(std::chrono::milliseconds d) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ += d;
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
  // The pauses taken that no stop signal could end.
  std::vector<std::chrono::milliseconds> pauses() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pauses_;
  }

  // Set before the code under test starts.
  std::function<void(std::chrono::milliseconds)> onSleep;

 private:
  const StoppablePause stoppable_;
  std::mutex mutex_;
  const std::chrono::system_clock::time_point start_{std::chrono::hours(24 * 365 * 50)};
  std::chrono::system_clock::time_point now_ = start_;
  std::vector<std::chrono::milliseconds> sleeps_;
  std::vector<std::chrono::milliseconds> pauses_;
};

}  // namespace act::testing
