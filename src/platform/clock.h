// Clock: the service's view of time, a seam so tests run without real pauses.
//
// Implementations are safe for concurrent use.
#pragma once

#include <chrono>

#include "platform/stop_signal.h"

namespace act {

class Clock {
 public:
  virtual ~Clock() = default;
  // The current wall-clock time.
  virtual std::chrono::system_clock::time_point now() = 0;
  // Pauses for d, or less when stop (optional) fires. Returns false when it was stopped.
  virtual bool sleepFor(std::chrono::milliseconds d, const StopSignal* stop = nullptr) = 0;
};

// The real clock.
class SystemClock : public Clock {
 public:
  std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
  bool sleepFor(std::chrono::milliseconds d, const StopSignal* stop = nullptr) override;
};

}  // namespace act
