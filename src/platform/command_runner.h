// CommandRunner: the one way the service runs programs, a seam for tests.
//
// Commands built from outside input are run as an argument vector, never through
// a shell; fixed command lines go through runShell ("bash -c"). Programs are
// either run and waited for (run) or started and left running (start).
// Implementations are safe for concurrent use.
//
// A started program's exit is always collected, so none is left as a zombie:
// ProcessRunner gives every started child a small reaper thread that waits for
// it. The thread first waits without reaping (waitid with WNOWAIT), then marks
// the handle ended and reaps under the handle's lock; a kill checks that mark
// under the same lock, so it can never reach a process that reused the id.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/status.h"

namespace act {

struct CommandOutput {
  std::string out;  // standard output
  std::string err;  // standard error
};

// A program started without waiting for it. Safe for concurrent use.
class StartedProcess {
 public:
  virtual ~StartedProcess() = default;
  // Sends SIGKILL to the program and to the processes it started in its own
  // process group. Returns OK, or an error when it has already ended or
  // cannot be signalled.
  virtual Status kill() = 0;
  // True until the program has ended.
  virtual bool running() = 0;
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
  // Starts argv (argv[0] is looked up on PATH unless it holds a "/") in
  // workdir (empty: the service's own) with its input and output on
  // /dev/null, in a process group of its own, and returns at once. On success
  // *process is the running program; otherwise an error saying why it could
  // not be started ("exec: \"x\": No such file or directory") and *process is
  // reset. A runner that cannot start programs says so as an error.
  virtual Status start(const std::vector<std::string>& argv, const std::string& workdir,
                       std::shared_ptr<StartedProcess>* process);
  // Starts one command line with "bash -c" and leaves it running; an error
  // only when it could not be started. The exit is collected all the same.
  Status startShell(const std::string& line) {
    std::shared_ptr<StartedProcess> ignored;
    return start({"bash", "-c", line}, "", &ignored);
  }
};

// Runs real processes.
class ProcessRunner : public CommandRunner {
 public:
  Status run(const std::vector<std::string>& argv, CommandOutput* output = nullptr) override;
  Status start(const std::vector<std::string>& argv, const std::string& workdir,
               std::shared_ptr<StartedProcess>* process) override;
};

}  // namespace act
