/*
 * Starts two timed programs as a pair, killing the first when the second cannot start, and keeps
 * their handles for kill().
 */
#include "stations/stress_programs.h"

#include <initializer_list>
#include <string>

#include "platform/env.h"

namespace act {

Status StressPrograms::start(int64_t seconds) {
  const std::string time = std::to_string(seconds);
  // The 0 asks stress-ng for one matrix worker per processor.
  if (Status s = env().commands->start({"stress-ng", "--matrix", "0", "-t", time}, "", &cpu_); !s.ok()) return s;
  if (Status s = env().commands->start({"./gputest", time}, "./gputest", &gpu_); !s.ok()) {
    cpu_->kill();
    return s;
  }
  return Status::OK();
}

void StressPrograms::kill() {
  // A handle is null until its program was started.
  for (const auto& process : {cpu_, gpu_}) {
    if (process && process->running()) process->kill();
  }
}

}  // namespace act
