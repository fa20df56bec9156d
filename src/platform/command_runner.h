// CommandRunner: the one way the service runs programs, a seam for tests.
//
// Commands built from outside input are run as an argument vector, never through
// a shell; fixed command lines go through runShell ("bash -c"). Implementations
// are safe for concurrent use.
#pragma once

#include <string>
#include <vector>

#include "platform/status.h"

namespace act {

struct CommandOutput {
  std::string out;  // standard output
  std::string err;  // standard error
};

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Runs argv (argv[0] is looked up on PATH) and waits for it. When output is
  // given, standard output and error are captured into it, else discarded.
  // Returns OK when the program exited with status 0; otherwise an error such as
  // "exit status 1", "signal: killed" or the reason it could not be started.
  virtual Status run(const std::vector<std::string>& argv, CommandOutput* output = nullptr) = 0;
  // Runs one command line with "bash -c"; same result as run.
  Status runShell(const std::string& line, CommandOutput* output = nullptr) {
    return run({"bash", "-c", line}, output);
  }
};

// Runs real processes.
class ProcessRunner : public CommandRunner {
 public:
  Status run(const std::vector<std::string>& argv, CommandOutput* output = nullptr) override;
};

}  // namespace act
