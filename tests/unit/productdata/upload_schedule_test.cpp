#include "productdata/upload_schedule.h"

#include <gtest/gtest.h>

#include "productdata/upload_words.h"

namespace act {
namespace {

using namespace std::chrono_literals;
using Time = UploadSchedule::Time;

const Time t0 = Time(std::chrono::hours(24 * 365 * 50));
const Status k500 = Status::Unavailable("Error 500");

TEST(UploadRetryDelay, GrowsToAMinute) {
  const std::chrono::milliseconds expected[] = {5s, 10s, 20s, 40s, 60s, 60s, 60s};
  for (int failures = 1; failures <= 7; ++failures) EXPECT_EQ(uploadRetryDelay(failures), expected[failures - 1]) << failures;
  EXPECT_EQ(uploadRetryDelay(1000), 60s);
}

// A failing server: each try comes when its pause has passed, never before.
TEST(UploadSchedule, RetriesWithGrowingPauses) {
  UploadSchedule schedule;
  schedule.offer("A", t0);
  Time now = t0;
  for (auto pause : {5s, 10s, 20s, 40s, 60s, 60s}) {
    auto attempt = schedule.begin(now);
    ASSERT_TRUE(attempt);
    EXPECT_EQ(attempt->text, "A");
    EXPECT_FALSE(schedule.begin(now));  // one try at a time
    schedule.end(*attempt, k500, now);
    ASSERT_EQ(schedule.nextTry(), now + pause);
    EXPECT_FALSE(schedule.begin(now + pause - 1ms));
    now += pause;
  }
  EXPECT_EQ(schedule.state().tries, 6);
  EXPECT_EQ(uploadStateWords(schedule.state(), now).substr(0, 43), "waiting for the manufacturing server since ");
  auto attempt = schedule.begin(now);
  schedule.end(*attempt, Status::OK(), now);
  EXPECT_FALSE(schedule.state().pending);
  EXPECT_FALSE(schedule.nextTry());
  EXPECT_EQ(schedule.accepted(), "A");
}

// Latest wins: a save during a try is sent next, at once, and an older text
// is never sent after it, whatever the server answered.
TEST(UploadSchedule, LatestWins) {
  for (const Status& firstAnswer : {Status::OK(), k500}) {
    UploadSchedule schedule;
    const uint64_t a = schedule.offer("A", t0);
    auto first = schedule.begin(t0);
    const uint64_t b = schedule.offer("B", t0 + 1s);
    schedule.end(*first, firstAnswer, t0 + 2s);
    EXPECT_EQ(schedule.firstTry(a)->ok(), firstAnswer.ok());
    EXPECT_FALSE(schedule.firstTry(b));  // B's own try has not ended
    auto second = schedule.begin(t0 + 2s);  // at once, not after a pause
    ASSERT_TRUE(second);
    EXPECT_EQ(second->text, "B");
    schedule.end(*second, k500, t0 + 3s);
    EXPECT_EQ(schedule.firstTry(b)->message(), "Error 500");
    auto third = schedule.begin(t0 + 3s + uploadRetryDelay(schedule.state().tries));
    ASSERT_TRUE(third);
    EXPECT_EQ(third->text, "B");
    schedule.end(*third, Status::OK(), t0 + 9s);
    EXPECT_TRUE(schedule.firstTry(a)->ok());
    EXPECT_FALSE(schedule.state().pending);
  }
}

// Back to the text the server held while another was on its way: the server
// may accept that one, so the older text is sent once more after it.
TEST(UploadSchedule, RevertDuringATryIsSentAgain) {
  UploadSchedule schedule("A");
  EXPECT_FALSE(schedule.state().pending);
  schedule.offer("B", t0);
  auto b = schedule.begin(t0);
  const uint64_t back = schedule.offer("A", t0);
  schedule.end(*b, Status::OK(), t0 + 1s);
  auto again = schedule.begin(t0 + 1s);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->text, "A");
  schedule.end(*again, Status::OK(), t0 + 2s);
  EXPECT_TRUE(schedule.firstTry(back)->ok());
  // Unchanged and accepted: nothing to send.
  const uint64_t same = schedule.offer("A", t0 + 3s);
  EXPECT_TRUE(schedule.firstTry(same)->ok());
  EXPECT_FALSE(schedule.begin(t0 + 3s));
}

TEST(UploadWords, Reasons) {
  EXPECT_EQ(uploadRefusal(Status::Unavailable("Error 500"), 500).message(), "HTTP 500");
  EXPECT_EQ(uploadRefusal(Status::Unavailable("Error uploading"), 0).message(), "Error uploading");
  EXPECT_TRUE(uploadRefusal(Status::OK(), 0).ok());
  EXPECT_EQ(uploadReason(Status::Unavailable("")), "refused without a reason");
  EXPECT_EQ(uploadPendingNote(Status::OK()), "");
  EXPECT_EQ(uploadPendingNote(Status::Unavailable("Timeout was reached")), "upload pending: Timeout was reached; retrying");
  UploadState state;
  EXPECT_EQ(uploadStateWords(state, t0), "");
  state.acceptedAt = t0;
  const std::string at = "uploaded to the manufacturing server at ";
  EXPECT_EQ(uploadStateWords(state, t0).substr(0, at.size()), at);
  EXPECT_EQ(uploadStateWords(state, t0).size(), at.size() + 5);  // HH:MM on the same day
  EXPECT_EQ(uploadStateWords(state, t0 + 72h).size(), at.size() + 16);  // with the date on another
  state.pending = true;
  state.pendingSince = t0;
  state.tries = 1;
  state.lastError = "HTTP 503";
  const std::string words = uploadStateWords(state, t0);
  EXPECT_EQ(words.substr(words.size() - 18), " (1 try): HTTP 503");
}

}  // namespace
}  // namespace act
