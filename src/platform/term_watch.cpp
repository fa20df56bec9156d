/*
 * Turns SIGTERM and SIGINT into something a thread can wait for: both are blocked and then read
 * from a descriptor that is polled beside an eventfd. The first signal runs the callback and then
 * ends the process by that same signal. A write from the destructor ends the thread instead, which
 * must happen before the descriptors are closed.
 */
#include "platform/term_watch.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdint>

namespace act {
namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

TermWatch::TermWatch(std::function<void(const char* signal)> beforeExit) : beforeExit_(std::move(beforeExit)) {
  const sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signalFd_ = signalfd(-1, &set, SFD_CLOEXEC);
  stopFd_ = eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { run(); });
}

TermWatch::~TermWatch() {
  const uint64_t one = 1;
  if (write(stopFd_, &one, sizeof one) < 0) {
    // Nothing else can wake the thread; it ends with the process.
    thread_.detach();
  } else {
    thread_.join();
  }
  close(signalFd_);
  close(stopFd_);
  const sigset_t set = stopSignals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void TermWatch::run() {
  pollfd fds[2] = {{signalFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) continue;  // EINTR
    // Looked at before the signal, so a watch being destroyed ends without the callback even when
    // both descriptors are ready.
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    signalfd_siginfo info;
    if (read(signalFd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
    const int sig = static_cast<int>(info.ssi_signo);
    beforeExit_(sig == SIGTERM ? "SIGTERM" : "SIGINT");
    signal(sig, SIG_DFL);
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    return;
  }
}

}  // namespace act
