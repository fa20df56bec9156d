// StopSignal: a one-shot signal that ends interruptible waits.
//
// Every fixed pause of a background task waits on one of these, so a stop takes
// effect at once instead of after the pause. Safe for concurrent use.
#pragma once

#include <chrono>

#include "platform/mutex.h"

namespace act {

class StopSignal {
 public:
  // Fires the signal; every waiter returns at once. Firing twice is harmless.
  void fire() {
    {
      MutexLock lock(mutex_);
      fired_ = true;
    }
    cv_.notifyAll();
  }
  bool fired() const {
    MutexLock lock(mutex_);
    return fired_;
  }
  // Waits up to d; returns true when the signal fired (before or during the wait).
  template <class Rep, class Period>
  bool waitFor(std::chrono::duration<Rep, Period> d) const {
    MutexLock lock(mutex_);
    return cv_.waitFor(mutex_, d, [this]() ACT_REQUIRES(mutex_) { return fired_; });
  }

 private:
  mutable Mutex mutex_;
  mutable CondVar cv_;
  bool fired_ ACT_GUARDED_BY(mutex_) = false;
};

}  // namespace act
