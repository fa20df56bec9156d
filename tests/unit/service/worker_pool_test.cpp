/*
 * Checks how many threads a WorkerPool uses, when it reuses one and when idle ones end. Gate keeps
 * tasks blocked inside the pool, so a test can look at a known number of busy workers: wait with
 * waitInside(), check, then open().
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "service/worker_pool.h"

namespace act {
namespace {

using namespace std::chrono_literals;

// Holds tasks until released, counting how many run at once.
class Gate {
 public:
  void pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    peak_ = std::max(peak_, ++inside_);
    // Waiting tasks and waitInside() share one condition variable, so notify_all is needed to
    // reach the right waiter.
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    --inside_;
    ++done_;
  }
  void waitInside(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return inside_ == n; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Read without the lock, so call it once the pool has shut down.
  int peak() const { return peak_; }
  int done() const { return done_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int inside_ = 0, peak_ = 0, done_ = 0;
  bool open_ = false;
};

TEST(WorkerPool, RunsEveryTaskWithAtMostTheMaximumAtOnce) {
  Gate gate;
  WorkerPool pool(3, 10s);
  for (int i = 0; i < 10; ++i) pool.enqueue([&] { gate.pass(); });
  gate.waitInside(3);
  EXPECT_EQ(pool.workers(), 3u) << "the other tasks wait in the queue";
  gate.open();
  pool.shutdown();
  EXPECT_EQ(gate.done(), 10);
  EXPECT_EQ(gate.peak(), 3);
  EXPECT_EQ(pool.workers(), 0u);
}

TEST(WorkerPool, AnIdleWorkerTakesTheNextTask) {
  WorkerPool pool(8, 10s);
  for (int i = 0; i < 20; ++i) {
    std::promise<void> ran;
    pool.enqueue([&] { ran.set_value(); });
    // The task has run, but its worker may not be idle yet; the loop below waits for that, or the
    // next enqueue could start a second worker.
    ran.get_future().wait();
    while (pool.idleWorkers() == 0) std::this_thread::yield();
  }
  EXPECT_EQ(pool.workers(), 1u);
}

TEST(WorkerPool, IdleWorkersEndAndTheLastOneRunsTheHook) {
  std::promise<void> lastEnded;
  std::atomic<int> hooks{0};
  WorkerPool pool(4, 1ms, [&] {
    // The later task can empty the pool again, and a second set_value would throw.
    if (hooks++ == 0) lastEnded.set_value();
  });
  Gate gate;
  for (int i = 0; i < 4; ++i) pool.enqueue([&] { gate.pass(); });
  gate.waitInside(4);
  gate.open();
  ASSERT_EQ(lastEnded.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(pool.workers(), 0u);
  std::promise<void> ran;
  pool.enqueue([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready) << "a new worker starts after all ended";
}

}  // namespace
}  // namespace act
