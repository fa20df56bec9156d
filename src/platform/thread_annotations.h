// Lock contracts the compiler checks: clang's thread-safety analysis
// (-Wthread-safety, on in every clang build) reads these; gcc ignores them.
//
//   Mutex mutex_;
//   int count_ ACT_GUARDED_BY(mutex_) = 0;
//   void bumpLocked() ACT_REQUIRES(mutex_);
//
// Lambdas that run under a lock (wait predicates) say so too:
//   [this]() ACT_REQUIRES(mutex_) { return done_; }
#pragma once

#if defined(__clang__)
#define ACT_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ACT_THREAD_ANNOTATION(x)
#endif

#define ACT_CAPABILITY(x) ACT_THREAD_ANNOTATION(capability(x))
#define ACT_SCOPED_CAPABILITY ACT_THREAD_ANNOTATION(scoped_lockable)
#define ACT_GUARDED_BY(x) ACT_THREAD_ANNOTATION(guarded_by(x))
#define ACT_PT_GUARDED_BY(x) ACT_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACT_ACQUIRED_BEFORE(...) ACT_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACT_ACQUIRED_AFTER(...) ACT_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define ACT_REQUIRES(...) ACT_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACT_EXCLUDES(...) ACT_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACT_ACQUIRE(...) ACT_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACT_RELEASE(...) ACT_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ACT_TRY_ACQUIRE(...) ACT_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define ACT_ASSERT_CAPABILITY(x) ACT_THREAD_ANNOTATION(assert_capability(x))
#define ACT_RETURN_CAPABILITY(x) ACT_THREAD_ANNOTATION(lock_returned(x))
#define ACT_NO_THREAD_SAFETY_ANALYSIS ACT_THREAD_ANNOTATION(no_thread_safety_analysis)
