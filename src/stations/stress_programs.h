// The load test's two stress programs: stress-ng on the CPU and ./gputest on
// the GPU, each for the run's time. Not thread-safe: the load test station's
// lock guards it.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/command_runner.h"
#include "platform/status.h"

namespace act {

class StressPrograms {
 public:
  // Starts both for seconds. When one cannot be started, returns why and
  // none runs (a started stress-ng is killed again).
  Status start(int64_t seconds);
  // Kills those still running.
  void kill();

 private:
  std::shared_ptr<StartedProcess> cpu_, gpu_;
};

}  // namespace act
