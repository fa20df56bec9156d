// Task: one thread the service owns, with its own stop signal.
//
// The body runs once on its own thread and should return soon after the
// signal fires (every pause waits on it). stop() fires the signal and joins;
// it is idempotent and the destructor calls it, so an owner that holds its
// Task as its last member stops it before anything the body uses goes away.
// A body that also waits on its owner's condition variable is woken by the
// owner (set its flag, notify) before stop().
//
// start(), stop() and the destructor are for the owner's thread; the body may
// call requestStop() on its own task but never stop().
#pragma once

#include <functional>
#include <string>
#include <thread>

#include "platform/stop_signal.h"

namespace act {

class Task {
 public:
  using Body = std::function<void(const StopSignal& stop)>;

  Task() = default;
  // Starts at once; `name` is the thread's name in /proc (15 bytes kept).
  Task(std::string name, Body body) { start(std::move(name), std::move(body)); }
  ~Task() { stop(); }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  // Starts the body on a new thread. A Task runs one body in its life: a
  // start after a stop is refused (returns false), as is a second start.
  bool start(std::string name, Body body);
  // Fires the signal without waiting for the body.
  void requestStop() { stop_.fire(); }
  // Fires the signal and waits for the body to return.
  void stop();
  bool started() const { return thread_.joinable(); }
  const StopSignal& stopSignal() const { return stop_; }

 private:
  StopSignal stop_;
  std::thread thread_;
  bool used_ = false;
};

}  // namespace act
