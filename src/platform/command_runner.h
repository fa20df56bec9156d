// CommandRunner: the one way the service runs programs, a seam for tests.
//
// Commands built from outside input are run as an argument vector, never through
// a shell; fixed command lines go through runShell ("bash -c"). Programs are
// either run and waited for (run) or started and left running (start).
// Implementations are safe for concurrent use.
//
// Every wait is bounded: run takes the caller's limit (platform/command_limits.h
// holds them all), and at the limit the program's process group is ended.
//
// A started program's exit is always collected, so none is left as a zombie:
// ProcessRunner gives every started child a small reaper task that waits for
// it, owned by the runner and joined. The thread first waits without reaping
// (waitid with WNOWAIT), then marks the handle ended and reaps under the
// handle's lock; a kill checks that mark under the same lock, so it can never
// reach a process that reused the id.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "platform/mutex.h"
#include "platform/status.h"
#include "platform/task.h"

namespace act {

struct CommandOutput {
  std::string out;  // standard output
  std::string err;  // standard error
};

// A failed run's error with the program's own words beside it (its standard
// error, its lines trimmed and joined by blanks): "exit status 1: Could not
// set static hostname: Access denied". OK, and an error without words, stay
// as they are.
Status withProgramWords(const Status& s, std::string_view err);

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
  // Runs argv (argv[0] is looked up on PATH) in a process group of its own and
  // waits for it, at most limit. When output is given, standard output and
  // error are captured into it, else discarded. Returns OK when the program
  // exited with status 0; otherwise an error such as "exit status 1",
  // "signal: killed" or the reason it could not be started. A program still
  // running at limit is hung: its process group gets SIGTERM, then SIGKILL
  // (command_limits::kTermGrace later), a warning naming it is logged, and the
  // error is "did not finish within 30 s". After stop() a run has
  // command_limits::kStopGrace left at most (enough for a quick program, so a
  // task's last reads still read); one still running then is ended the same
  // way, with "stopped: the service is stopping".
  virtual Status run(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                     CommandOutput* output = nullptr) = 0;
  // Runs one command line with "bash -c"; same result as run.
  Status runShell(const std::string& line, std::chrono::milliseconds limit, CommandOutput* output = nullptr) {
    return run({"bash", "-c", line}, limit, output);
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
  // The service is stopping: ends the programs that run or were started (as
  // at a hang) and refuses new ones ("stopped: the service is stopping"). Returns at
  // once; the runs end within command_limits::kTermGrace and a little.
  virtual void stop() {}
};

// Runs real processes. Destroying it stops it and joins the reaper threads.
class ProcessRunner : public CommandRunner {
 public:
  ProcessRunner() = default;
  ~ProcessRunner() override;
  ProcessRunner(const ProcessRunner&) = delete;
  ProcessRunner& operator=(const ProcessRunner&) = delete;

  Status run(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
             CommandOutput* output = nullptr) override;
  Status start(const std::vector<std::string>& argv, const std::string& workdir,
               std::shared_ptr<StartedProcess>* process) override;
  void stop() override;

 private:
  struct Reaper {
    Reaper(std::shared_ptr<StartedProcess> p, Task::Body body)
        : process(std::move(p)), task("reaper", std::move(body)) {}
    std::shared_ptr<StartedProcess> process;
    Task task;
  };
  // Joins the reapers whose program has ended.
  void joinEndedLocked() ACT_REQUIRES(mutex_);
  // Gives the child pid a reaper; *process (optional) gets its handle.
  void adoptLocked(pid_t pid, std::shared_ptr<StartedProcess>* process) ACT_REQUIRES(mutex_);
  // Ends a hung child's process group: SIGTERM, SIGKILL after the grace; reaps it.
  void endGroup(pid_t pid);

  Mutex mutex_;
  bool stopping_ ACT_GUARDED_BY(mutex_) = false;
  // When the runs still going are cut short: a steady clock reading, the
  // clock's end until stop().
  std::atomic<std::chrono::steady_clock::rep> stopAt_{std::chrono::steady_clock::duration::max().count()};
  std::list<Reaper> reapers_ ACT_GUARDED_BY(mutex_);
};

}  // namespace act
