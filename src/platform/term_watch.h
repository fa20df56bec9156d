// TermWatch: lets the service say something before SIGTERM ends it.
//
// SIGTERM is blocked in the thread that builds the watch (so in every thread
// it starts afterwards; build it before any other) and read from a signalfd
// by the watch's own thread, which calls beforeExit and then ends the process
// by SIGTERM at its default action, as if nothing had watched. Commands the
// service starts get an empty signal mask (command_runner). Not copyable; the
// destructor stops watching.
#pragma once

#include <functional>
#include <thread>

namespace act {

class TermWatch {
 public:
  explicit TermWatch(std::function<void()> beforeExit);
  ~TermWatch();
  TermWatch(const TermWatch&) = delete;
  TermWatch& operator=(const TermWatch&) = delete;

 private:
  void run();

  std::function<void()> beforeExit_;
  int signalFd_ = -1;
  int stopFd_ = -1;  // an eventfd written by the destructor
  std::thread thread_;
};

}  // namespace act
