#include "platform/command_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/command_limits.h"
#include "platform/log.h"
#include "platform/system_error.h"

extern char** environ;

namespace act {
namespace {

using SteadyClock = std::chrono::steady_clock;

// How long a wait for a program sleeps at most before it looks at its bound and
// the stop again.
constexpr std::chrono::milliseconds kPollSlice{50};

// "30 s", "10 min", or "250 ms" for a bound of no whole second.
std::string limitText(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  if (ms >= 60000 && ms % 60000 == 0) return std::to_string(ms / 60000) + " min";
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

std::string commandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
  return line;
}

// When a wait for a program gives up: at its deadline, or at the runner's stop
// deadline when that comes first.
class WaitEnd {
 public:
  WaitEnd(SteadyClock::time_point deadline, const std::atomic<SteadyClock::rep>* stopAt)
      : deadline_(deadline), stopAt_(stopAt) {}
  SteadyClock::time_point deadline() const {
    if (stopAt_ == nullptr) return deadline_;
    return std::min(deadline_, SteadyClock::time_point(SteadyClock::duration(stopAt_->load())));
  }
  bool due() const { return SteadyClock::now() >= deadline(); }
  // The next poll's time-out in milliseconds.
  int slice() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline() - SteadyClock::now());
    return static_cast<int>(std::clamp(left, std::chrono::milliseconds(0), kPollSlice).count());
  }

 private:
  const SteadyClock::time_point deadline_;
  const std::atomic<SteadyClock::rep>* const stopAt_;
};

// Whether pid has ended, without reaping it (so its id and its process
// group's stay taken).
bool hasEnded(pid_t pid) {
  siginfo_t info{};
  int r;
  while ((r = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT)) < 0 && errno == EINTR) {
  }
  return r < 0 || info.si_pid == pid;  // an error: nothing left to wait for
}

// Reads both pipes (into output, or nowhere when it is null), so neither side
// can block the child, until they close, which is at the child's end (the
// prompt way to learn of it), or until the wait is due. A child that ended
// while a process it left holds the pipes is noticed within kPollSlice.
// Closes both. Returns false when the wait was due first.
bool drain(int outFd, int errFd, pid_t pid, CommandOutput* output, const WaitEnd& end) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {output != nullptr ? &output->out : nullptr, output != nullptr ? &output->err : nullptr};
  int open = 2;
  bool due = false;
  char buf[4096];
  while (open > 0 && !(due = end.due())) {
    const int ready = poll(fds, 2, end.slice());
    if (ready < 0 && errno != EINTR) break;
    if (ready == 0 && hasEnded(pid)) break;
    if (ready <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        if (sinks[i] != nullptr) sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
  return !due;
}

// Waits until pid has ended (see hasEnded), or until the wait is due. Returns
// whether it ended.
bool awaitEnd(pid_t pid, const WaitEnd& end) {
  std::chrono::milliseconds pause{1};
  while (!hasEnded(pid)) {
    if (end.due()) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, kPollSlice);
  }
  return true;
}

WaitEnd after(std::chrono::milliseconds d) { return WaitEnd(SteadyClock::now() + d, nullptr); }

// The outcome of an ended child; reaps it.
Status reapResult(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return systemError("wait", errno);
  }
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    return code == 0 ? Status::OK() : Status::Unavailable("exit status " + std::to_string(code));
  }
  if (WIFSIGNALED(status)) return Status::Unavailable(std::string("signal: ") + strsignal(WTERMSIG(status)));
  return Status::Unavailable("process ended abnormally");
}

std::vector<char*> argvPointers(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  return args;
}

// Starts args in a process group of its own, so a hung program is ended with
// all it started. The child starts with SIGPIPE at its default action (the
// service ignores it) and no signal blocked (the service may block SIGTERM to
// watch for it). Takes and destroys `actions`; returns posix_spawnp's result.
int spawnInOwnGroup(pid_t* pid, std::vector<char*>& args, posix_spawn_file_actions_t* actions) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP));
  posix_spawnattr_setpgroup(&attr, 0);
  const int rc = posix_spawnp(pid, args[0], actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(actions);
  posix_spawnattr_destroy(&attr);
  return rc;
}

Status spawnError(const std::string& program, int err) {
  return systemError("exec: \"" + program + "\"", err);
}

// A started child: its id stays valid until ended_ is set, because the reaper
// reaps only after setting it, under mutex_.
class SpawnedProcess : public StartedProcess {
 public:
  explicit SpawnedProcess(pid_t pid) : pid_(pid) {}

  Status kill() override {
    MutexLock lock(mutex_);
    if (ended_) return Status::NotFound("process already finished");
    if (::kill(-pid_, SIGKILL) != 0 && ::kill(pid_, SIGKILL) != 0) return systemError("kill", errno);
    return Status::OK();
  }

  bool running() override {
    MutexLock lock(mutex_);
    return !ended_;
  }

  // Waits for the child to end, then reaps it. Runs on the reaper thread.
  void reap() {
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    MutexLock lock(mutex_);
    ended_ = true;
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }

 private:
  const pid_t pid_;
  Mutex mutex_;
  bool ended_ ACT_GUARDED_BY(mutex_) = false;
};

}  // namespace

Status CommandRunner::start(const std::vector<std::string>&, const std::string&,
                            std::shared_ptr<StartedProcess>* process) {
  process->reset();
  return Status::Unavailable("this command runner cannot start programs");
}

ProcessRunner::~ProcessRunner() {
  stop();
  MutexLock lock(mutex_);
  reapers_.clear();  // each joins its task
}

void ProcessRunner::stop() {
  MutexLock lock(mutex_);
  stopping_ = true;
  const auto stopAt = (SteadyClock::now() + command_limits::kStopGrace).time_since_epoch().count();
  if (stopAt < stopAt_) stopAt_ = stopAt;
  for (Reaper& r : reapers_) r.process->kill();
}

void ProcessRunner::joinEndedLocked() {
  for (auto it = reapers_.begin(); it != reapers_.end();) {
    if (it->process->running()) {
      ++it;
      continue;
    }
    it = reapers_.erase(it);  // joins its task
  }
}

void ProcessRunner::adoptLocked(pid_t pid, std::shared_ptr<StartedProcess>* process) {
  auto child = std::make_shared<SpawnedProcess>(pid);
  reapers_.emplace_back(child, [child](const StopSignal&) { child->reap(); });
  if (process != nullptr) *process = child;
}

Status ProcessRunner::start(const std::vector<std::string>& argv, const std::string& workdir,
                            std::shared_ptr<StartedProcess>* process) {
  process->reset();
  if (argv.empty()) return Status::InvalidInput("no command given");
  MutexLock lock(mutex_);
  joinEndedLocked();
  if (stopping_) return Status::Stopping();
  std::vector<char*> args = argvPointers(argv);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!workdir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workdir.c_str());
  pid_t pid = -1;
  const int rc = spawnInOwnGroup(&pid, args, &actions);
  if (rc != 0) return spawnError(argv[0], rc);

  adoptLocked(pid, process);
  return Status::OK();
}

void ProcessRunner::endGroup(pid_t pid) {
  ::kill(-pid, SIGTERM);
  awaitEnd(pid, after(command_limits::kTermGrace));
  ::kill(-pid, SIGKILL);
  if (awaitEnd(pid, after(command_limits::kTermGrace))) {
    reapResult(pid);
    return;
  }
  // Not even SIGKILL ended it (a read stuck in a driver): a reaper collects it
  // whenever it ends, and the caller goes on.
  MutexLock lock(mutex_);
  adoptLocked(pid, nullptr);
}

Status ProcessRunner::run(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                          CommandOutput* output) {
  if (argv.empty()) return Status::InvalidInput("no command given");
  const SteadyClock::time_point start = SteadyClock::now();
  const SteadyClock::time_point deadline = start + limit;
  // A run that starts after the stop has the grace from its own start.
  const bool late = stopAt_.load() != SteadyClock::duration::max().count();
  const WaitEnd end = late ? WaitEnd(std::min(deadline, start + command_limits::kStopGrace), nullptr)
                           : WaitEnd(deadline, &stopAt_);
  std::vector<char*> args = argvPointers(argv);

  // The output goes to pipes even when it is not wanted: their closing tells
  // of the program's end at once.
  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    int err = errno;
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
      if (fd >= 0) close(fd);
    return systemError("pipe", err);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  pid_t pid = -1;
  const int rc = spawnInOwnGroup(&pid, args, &actions);
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
  }
  if (rc != 0) return spawnError(argv[0], rc);

  if (drain(outPipe[0], errPipe[0], pid, output, end) && awaitEnd(pid, end)) return reapResult(pid);

  const bool hung = SteadyClock::now() >= deadline;
  endGroup(pid);
  if (!hung) return Status::Stopping();
  const std::string text = "did not finish within " + limitText(limit);
  logln(LogLevel::warning, "Command hung:", commandLine(argv), text + "; ended with its process group");
  return Status::Unavailable(text);
}

Status withProgramWords(const Status& s, std::string_view err) {
  if (s.ok()) return s;
  std::string words;
  size_t start = 0;
  while (start <= err.size()) {
    size_t end = err.find('\n', start);
    if (end == std::string_view::npos) end = err.size();
    std::string_view line = err.substr(start, end - start);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    if (!line.empty()) words += (words.empty() ? "" : " ") + std::string(line);
    start = end + 1;
  }
  return words.empty() ? s : s.withSuffix(": " + words);
}

}  // namespace act
