/*
 * Carries a stop signal out of its handler through a pipe: the handler writes the signal number as
 * one byte, and a detached thread waiting in read logs it. That thread then kills the process with
 * the same signal.
 */
#include "platform/termination.h"

#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/log.h"

namespace act {
namespace {

int stopPipe[2] = {-1, -1};

void onStopSignal(int sig) {
  const unsigned char byte = static_cast<unsigned char>(sig);
  [[maybe_unused]] ssize_t n = write(stopPipe[1], &byte, 1);
}

}  // namespace

void logStopOnSignal(std::string_view what) {
  if (pipe(stopPipe) != 0) return;  // then the signals end the process unlogged, as they did
  std::thread([name = std::string(what)] {
    unsigned char byte = 0;
    while (read(stopPipe[0], &byte, 1) != 1) {
    }
    const int sig = byte;
    logln(name + " stopped: " + (sig == SIGTERM ? "SIGTERM" : "SIGINT") + " received");
    // Without this reset the kill would run onStopSignal again and the process would go on.
    signal(sig, SIG_DFL);
    kill(getpid(), sig);
  }).detach();
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

}  // namespace act
