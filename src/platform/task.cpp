/*
 * Runs a body once on an owned thread, and ends it by signal and join.
 */
#include "platform/task.h"

#include <pthread.h>

#include <utility>

namespace act {

bool Task::start(std::string name, Body body) {
  if (used_) return false;
  used_ = true;
  thread_ = std::thread([this, name = std::move(name), body = std::move(body)] {
    // Linux keeps 15 bytes of a thread's name.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    body(stop_);
  });
  return true;
}

void Task::stop() {
  // Also set when nothing ever started, so a later start() is refused.
  used_ = true;
  stop_.fire();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace act
