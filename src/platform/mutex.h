// Mutex, MutexLock and CondVar: the service's locks, annotated so clang checks
// every ACT_GUARDED_BY / ACT_REQUIRES contract (libstdc++'s own are not).
//
// Thin wrappers over std::mutex and std::condition_variable, no cost beyond
// them. Waits take the Mutex the caller holds; write the loop around them
// (`while (!done_) cv_.wait(mutex_);`) or hand a predicate that says
// ACT_REQUIRES(mutex_).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "platform/thread_annotations.h"

namespace act {

class ACT_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACT_ACQUIRE() { mutex_.lock(); }
  void unlock() ACT_RELEASE() { mutex_.unlock(); }
  bool tryLock() ACT_TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  // Tells the analysis the caller holds it where it cannot see so (a callback
  // run under the lock). Checks nothing at run time.
  void assertHeld() const ACT_ASSERT_CAPABILITY(this) {}

 private:
  friend class CondVar;
  std::mutex mutex_;
};

// Holds a Mutex for its scope. unlock() / lock() let a scope step out (to
// call a peer or a callback) and come back.
class ACT_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACT_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() ACT_RELEASE() {
    if (held_) mutex_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void unlock() ACT_RELEASE() {
    mutex_.unlock();
    held_ = false;
  }
  void lock() ACT_ACQUIRE() {
    mutex_.lock();
    held_ = true;
  }

 private:
  Mutex& mutex_;
  bool held_ = true;
};

class CondVar {
 public:
  void notifyOne() { cv_.notify_one(); }
  void notifyAll() { cv_.notify_all(); }

  void wait(Mutex& mutex) ACT_REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    cv_.wait(lock);
    lock.release();
  }
  // The predicate runs under `mutex`; the analysis cannot tie its
  // ACT_REQUIRES(member) to this parameter, so these bodies go unchecked while
  // callers and predicates are checked.
  template <class Predicate>
  void wait(Mutex& mutex, Predicate done) ACT_REQUIRES(mutex) ACT_NO_THREAD_SAFETY_ANALYSIS {
    while (!done()) wait(mutex);
  }
  // Returns false when the deadline passed first.
  template <class Clock, class Duration>
  bool waitUntil(Mutex& mutex, std::chrono::time_point<Clock, Duration> deadline) ACT_REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    const bool woken = cv_.wait_until(lock, deadline) == std::cv_status::no_timeout;
    lock.release();
    return woken;
  }
  // Returns done() as it stands when the wait ends: false means the deadline passed.
  template <class Clock, class Duration, class Predicate>
  bool waitUntil(Mutex& mutex, std::chrono::time_point<Clock, Duration> deadline, Predicate done)
      ACT_REQUIRES(mutex) ACT_NO_THREAD_SAFETY_ANALYSIS {
    while (!done()) {
      if (!waitUntil(mutex, deadline)) return done();
    }
    return true;
  }
  template <class Rep, class Period, class Predicate>
  bool waitFor(Mutex& mutex, std::chrono::duration<Rep, Period> timeout, Predicate done) ACT_REQUIRES(mutex)
      ACT_NO_THREAD_SAFETY_ANALYSIS {
    return waitUntil(mutex, std::chrono::steady_clock::now() + timeout, std::move(done));
  }

 private:
  std::condition_variable cv_;
};

}  // namespace act
