// Guarded<T>: a value read and written whole by several threads, behind its
// own lock. Readers get a copy, so nothing they hold changes under them.
// Safe for concurrent use without external synchronization.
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

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace act
