// TermWatch: lets the service say something before SIGTERM (systemctl stop)
// or SIGINT (a terminal) ends it.
//
// Both signals are blocked in the thread that builds the watch (so in every thread
// it starts afterwards; build it before any other) and read from a signalfd
// by the watch's own thread, which calls beforeExit with the signal's name ("SIGTERM")
// and then ends the process by that signal at its default action, as if nothing had watched. Commands the
// service starts get an empty signal mask (command_runner). Not copyable; the
// destructor stops watching.
#pragma once

#include <functional>
#include <thread>

namespace act {

class TermWatch {
 public:
  explicit TermWatch(std::function<void(const char* signal)> beforeExit);
  ~TermWatch();
  TermWatch(const TermWatch&) = delete;
  TermWatch& operator=(const TermWatch&) = delete;

 private:
  void run();

  std::function<void(const char* signal)> beforeExit_;
  int signalFd_ = -1;
  int stopFd_ = -1;  // an eventfd written by the destructor
  std::thread thread_;
};

}  // namespace act
