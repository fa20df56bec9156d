// Guarded<T>: a value read and written by several threads, behind its own
// lock. Readers get a copy, so nothing they hold changes under them; with()
// reads or changes it in place, as one step. Safe for concurrent use without
// external synchronization.
#pragma once

#include <mutex>
#include <utility>

namespace act {

template <class T>
class Guarded {
 public:
  T get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard<std::mutex> lock(mutex_);
    value_ = std::move(value);
  }
  // Runs f on the value under the lock; returns what f returns. f must not
  // use this Guarded again.
  template <class F>
  auto with(F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::forward<F>(f)(value_);
  }
  template <class F>
  auto with(F&& f) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::forward<F>(f)(std::as_const(value_));
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace act
