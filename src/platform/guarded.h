// Guarded<T>: a value read and written by several threads, behind its own
// lock. Readers get a copy, so nothing they hold changes under them; with()
// reads or changes it in place, as one step. Safe for concurrent use without
// external synchronization.
#pragma once

#include <utility>

#include "platform/mutex.h"

namespace act {

template <class T>
class Guarded {
 public:
  T get() const {
    MutexLock lock(mutex_);
    return value_;
  }
  void set(T value) {
    MutexLock lock(mutex_);
    value_ = std::move(value);
  }
  // Runs f on the value under the lock; returns what f returns. f must not
  // use this Guarded again.
  template <class F>
  auto with(F&& f) {
    MutexLock lock(mutex_);
    return std::forward<F>(f)(value_);
  }
  template <class F>
  auto with(F&& f) const {
    MutexLock lock(mutex_);
    return std::forward<F>(f)(std::as_const(value_));
  }

 private:
  mutable Mutex mutex_;
  T value_ ACT_GUARDED_BY(mutex_){};
};

}  // namespace act
