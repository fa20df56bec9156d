#include "service/worker_pool.h"

#include <pthread.h>

#include <iterator>
#include <system_error>

namespace act {

WorkerPool::WorkerPool(size_t maxWorkers, std::chrono::milliseconds idleExit, std::function<void()> afterLastWorker,
                       std::string name)
    : maxWorkers_(maxWorkers),
      idleExit_(idleExit),
      afterLastWorker_(std::move(afterLastWorker)),
      name_(std::move(name)) {}

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::enqueue(std::function<void()> task) {
  std::vector<std::thread> ended;
  {
    MutexLock lock(mutex_);
    tasks_.push_back(std::move(task));
    // Each idle worker takes one queued task; only tasks beyond them need a new worker.
    if (tasks_.size() > idle_ && running_.size() < maxWorkers_) {
      running_.emplace_back();
      Slot slot = std::prev(running_.end());
      try {
        // The worker starts by taking mutex_, so the slot is filled before it looks.
        *slot = std::thread([this, slot]() ACT_EXCLUDES(mutex_) { work(slot); });
      } catch (const std::system_error&) {
        running_.erase(slot);
      }
    } else {
      wake_.notifyOne();
    }
    ended.swap(ended_);
  }
  join(ended);
}

void WorkerPool::shutdown() {
  std::vector<std::thread> ended;
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    wake_.notifyAll();
    noWorkers_.wait(mutex_, [this]() ACT_REQUIRES(mutex_) { return running_.empty(); });
    ended.swap(ended_);
  }
  join(ended);
}

size_t WorkerPool::workers() const {
  MutexLock lock(mutex_);
  return running_.size();
}

size_t WorkerPool::idleWorkers() const {
  MutexLock lock(mutex_);
  return idle_;
}

void WorkerPool::work(Slot self) {
  if (!name_.empty()) pthread_setname_np(pthread_self(), name_.c_str());
  MutexLock lock(mutex_);
  while (true) {
    if (!tasks_.empty()) {
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // what the task holds goes with it, outside the lock
      lock.lock();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    const bool woken =
        wake_.waitFor(mutex_, idleExit_, [this]() ACT_REQUIRES(mutex_) { return !tasks_.empty() || stopping_; });
    --idle_;
    if (!woken) break;
  }
  // The workers that ended before are joined here, so their stacks go back
  // now; this one is joined by the next to end, the next enqueue or shutdown.
  std::vector<std::thread> ended;
  ended.swap(ended_);
  ended_.push_back(std::move(*self));
  running_.erase(self);
  const bool last = running_.empty();
  if (last) noWorkers_.notifyAll();
  const bool runHook = last && !stopping_ && afterLastWorker_;
  lock.unlock();
  join(ended);
  // shutdown() joins this thread before the pool goes, so the pool outlives the call.
  if (runHook) afterLastWorker_();
}

void WorkerPool::join(std::vector<std::thread>& ended) {
  for (auto& t : ended) t.join();
  ended.clear();
}

}  // namespace act
