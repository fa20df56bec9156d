// The lease that ends a station session when its page stops polling, on a
// clock whose pauses last until the test moves the time.
#include "stations/poll_lease.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/env.h"
#include "platform/mutex.h"
#include "testing/eventually.h"
#include "testing/fake_clock.h"

namespace act {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::FakeClock;

class PollLeaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = env();
    env_.clock = &clock;
    setEnv(&env_);
  }
  void TearDown() override {
    lease.shutdown();
    setEnv(nullptr);
  }
  std::vector<uint64_t> expired() {
    MutexLock lock(mutex_);
    return expired_;
  }
  // The lease's thread sleeps towards the session's end.
  bool sleeping() {
    return eventually([&] { return clock.waitingUntilAdvanced() == 1; });
  }

  FakeClock clock{FakeClock::StoppablePause::UntilAdvanced};
  PollLease lease{15s, [this](uint64_t session) {
                    MutexLock lock(mutex_);
                    expired_.push_back(session);
                  }};

 private:
  Env env_;
  Mutex mutex_;
  std::vector<uint64_t> expired_ ACT_GUARDED_BY(mutex_);
};

TEST_F(PollLeaseTest, SessionEndsOnceNoRenewalCameForTheTimeout) {
  EXPECT_EQ(lease.begin(), 1u);
  ASSERT_TRUE(sleeping());
  clock.advance(10s);
  lease.renew();  // the end moves to 25 s
  clock.advance(6s);
  // Woken at the old end, the thread sleeps again for the rest: 9 s.
  ASSERT_TRUE(eventually([&] { return clock.count(9s) == 1 && clock.waitingUntilAdvanced() == 1; }));
  EXPECT_TRUE(expired().empty());

  clock.advance(9s);
  ASSERT_TRUE(eventually([&] { return expired().size() == 1; }));
  EXPECT_EQ(expired(), (std::vector<uint64_t>{1}));
  lease.renew();  // nothing going: nothing to renew
  EXPECT_EQ(clock.waitingUntilAdvanced(), 0);
}

TEST_F(PollLeaseTest, EndedOrReplacedSessionNeverExpires) {
  lease.begin();
  ASSERT_TRUE(sleeping());
  lease.end();
  ASSERT_TRUE(eventually([&] { return clock.waitingUntilAdvanced() == 0; }));
  clock.advance(60s);

  // A new session replaces the one going; only the last one can expire.
  EXPECT_EQ(lease.begin(), 2u);
  ASSERT_TRUE(sleeping());
  EXPECT_EQ(lease.begin(), 3u);
  clock.advance(15s);
  ASSERT_TRUE(eventually([&] { return !expired().empty(); }));
  EXPECT_EQ(expired(), (std::vector<uint64_t>{3}));
}

TEST_F(PollLeaseTest, ShutdownEndsTheThreadAsleepOrIdle) {
  lease.begin();
  ASSERT_TRUE(sleeping());
  lease.shutdown();  // returns without the time moving on
  EXPECT_EQ(clock.waitingUntilAdvanced(), 0);
  EXPECT_TRUE(expired().empty());
  lease.begin();  // nothing starts after a shutdown
  EXPECT_EQ(clock.waitingUntilAdvanced(), 0);

  PollLease idle(15s, [](uint64_t) {});
  idle.shutdown();
}

}  // namespace
}  // namespace act
