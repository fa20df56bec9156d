#include "platform/command_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/system_error.h"

extern char** environ;

namespace act {
namespace {

// Reads both pipes until they close, so neither side can block the child.
void drain(int outFd, int errFd, CommandOutput* output) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&output->out, &output->err};
  int open = 2;
  char buf[4096];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

std::vector<char*> argvPointers(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  return args;
}

// The child starts with SIGPIPE at its default action (the service ignores it)
// and no signal blocked (the service may block SIGTERM to watch for it);
// extraFlags adds to that.
void initSpawnAttr(posix_spawnattr_t* attr, short extraFlags) {
  posix_spawnattr_init(attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(attr, &none);
  posix_spawnattr_setflags(attr, static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | extraFlags));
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
    std::lock_guard<std::mutex> lock(mutex_);
    if (ended_) return Status::Error("process already finished");
    if (::kill(-pid_, SIGKILL) != 0 && ::kill(pid_, SIGKILL) != 0) return systemError("kill", errno);
    return Status::OK();
  }

  bool running() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return !ended_;
  }

  // Waits for the child to end, then reaps it. Runs on the reaper thread.
  void reap() {
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }

 private:
  const pid_t pid_;
  std::mutex mutex_;
  bool ended_ = false;
};

}  // namespace

Status CommandRunner::start(const std::vector<std::string>&, const std::string&,
                            std::shared_ptr<StartedProcess>* process) {
  process->reset();
  return Status::Error("this command runner cannot start programs");
}

Status ProcessRunner::start(const std::vector<std::string>& argv, const std::string& workdir,
                            std::shared_ptr<StartedProcess>* process) {
  process->reset();
  if (argv.empty()) return Status::Error("no command given");
  std::vector<char*> args = argvPointers(argv);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!workdir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workdir.c_str());
  posix_spawnattr_t attr;
  initSpawnAttr(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return spawnError(argv[0], rc);

  auto child = std::make_shared<SpawnedProcess>(pid);
  std::thread([child] { child->reap(); }).detach();
  *process = child;
  return Status::OK();
}

Status ProcessRunner::run(const std::vector<std::string>& argv, CommandOutput* output) {
  if (argv.empty()) return Status::Error("no command given");
  std::vector<char*> args = argvPointers(argv);

  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (output != nullptr) {
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
      int err = errno;
      for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
        if (fd >= 0) close(fd);
      posix_spawn_file_actions_destroy(&actions);
      return systemError("pipe", err);
    }
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawnattr_t attr;
  initSpawnAttr(&attr, 0);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (output != nullptr) {
    close(outPipe[1]);
    close(errPipe[1]);
    if (rc != 0) {
      close(outPipe[0]);
      close(errPipe[0]);
    }
  }
  if (rc != 0) return spawnError(argv[0], rc);
  if (output != nullptr) drain(outPipe[0], errPipe[0], output);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return systemError("wait", errno);
  }
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    return code == 0 ? Status::OK() : Status::Error("exit status " + std::to_string(code));
  }
  if (WIFSIGNALED(status)) return Status::Error(std::string("signal: ") + strsignal(WTERMSIG(status)));
  return Status::Error("process ended abnormally");
}

}  // namespace act
