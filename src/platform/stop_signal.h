// StopSignal: a one-shot signal that ends interruptible waits.
//
// Every fixed pause of a background task waits on one of these, so a stop takes
// effect at once instead of after the pause. Safe for concurrent use.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace act {

class StopSignal {
 public:
  // Fires the signal; every waiter returns at once. Firing twice is harmless.
  void fire() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      fired_ = true;
    }
    cv_.notify_all();
  }
  bool fired() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fired_;
  }
  // Waits up to d; returns true when the signal fired (before or during the wait).
  template <class Rep, class Period>
  bool waitFor(std::chrono::duration<Rep, Period> d) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, d, [this] { return fired_; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool fired_ = false;
};

}  // namespace act
