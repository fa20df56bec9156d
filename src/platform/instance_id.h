// A number no other object of the process was given, for thread_local copies
// that must tell which object they were taken from (an address can be reused
// once an object is gone). Safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace act {

inline uint64_t newInstanceId() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace act
