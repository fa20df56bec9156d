// SharedHandle<T>: a replaceable std::shared_ptr shared by several tasks.
//
// Holds the board's port (druv6Serial) and its stop signals. Readers take their
// own copy of the pointer, so a replacement never pulls an object from under a
// task still using it. Safe for concurrent use without external synchronization.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace act {

template <class T>
class SharedHandle {
 public:
  SharedHandle() = default;
  explicit SharedHandle(std::shared_ptr<T> initial) : value_(std::move(initial)) {}

  // Returns the object held now, or nullptr when none.
  std::shared_ptr<T> get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }
  // Holds value from now on (nullptr: none).
  void set(std::shared_ptr<T> value) {
    std::lock_guard<std::mutex> lock(mutex_);
    value_.swap(value);
  }
  // Returns the object held and holds none from now on.
  std::shared_ptr<T> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(value_, nullptr);
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<T> value_;
};

}  // namespace act
