// eventually: waits for a condition that another thread or process brings
// about, for tests that cannot step the code under test themselves.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace act::testing {

// Polls condition every 10 ms for up to 10 s. Returns its last value.
inline bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 1000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return condition();
}

}  // namespace act::testing
