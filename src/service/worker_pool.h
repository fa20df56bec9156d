// WorkerPool: runs the server's tasks (one per connection) on threads that
// start when work arrives and end after a spell without it, at most a fixed
// number at once.
//
// A task waits in the queue only while the maximum number of workers is busy.
// Nothing runs while the service is idle, and the memory a burst of
// connections took (the workers' stacks) goes back once the burst is over:
// when the last worker has ended, afterLastWorker runs on it.
//
// Safe for concurrent use. shutdown() (also run by the destructor) lets the
// queued tasks finish and waits for every worker to end.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "platform/mutex.h"

namespace act {

class WorkerPool {
 public:
  // name, when given, names the workers' threads (15 bytes at most, as top
  // and /proc/<pid>/task/*/comm show them); unnamed, they inherit the name of
  // the thread that started them.
  WorkerPool(size_t maxWorkers, std::chrono::milliseconds idleExit, std::function<void()> afterLastWorker = {},
             std::string name = "");
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues task and wakes an idle worker, or starts one when none is idle and
  // fewer than the maximum run. A worker that cannot be started leaves the
  // task to the next worker that is free.
  void enqueue(std::function<void()> task);
  // Lets the queued tasks finish, then waits for every worker to end.
  void shutdown();
  // The number of workers running now, and of those waiting for a task.
  size_t workers() const;
  size_t idleWorkers() const;

 private:
  using Slot = std::list<std::thread>::iterator;
  void work(Slot self) ACT_EXCLUDES(mutex_);
  // Joins the threads of the workers that have ended.
  void join(std::vector<std::thread>& ended) ACT_EXCLUDES(mutex_);

  const size_t maxWorkers_;
  const std::chrono::milliseconds idleExit_;
  const std::function<void()> afterLastWorker_;
  const std::string name_;

  mutable Mutex mutex_;
  CondVar wake_;       // a task was queued, or shutdown began
  CondVar noWorkers_;  // the last worker ended
  std::deque<std::function<void()>> tasks_ ACT_GUARDED_BY(mutex_);
  std::list<std::thread> running_ ACT_GUARDED_BY(mutex_);  // one per worker; a worker moves its own to ended_
  std::vector<std::thread> ended_ ACT_GUARDED_BY(mutex_);  // workers that have ended, still to be joined
  size_t idle_ ACT_GUARDED_BY(mutex_) = 0;                 // workers waiting for a task
  bool stopping_ ACT_GUARDED_BY(mutex_) = false;
};

}  // namespace act
