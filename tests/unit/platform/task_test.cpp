/*
 * Checks how a Task runs its body on a thread and ends it through the StopSignal. stop() and the
 * destructor fire the signal and wait for the body to finish, while requestStop() only fires it,
 * so the body may call it on its own task.
 */
#include "platform/task.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>

namespace act {
namespace {

TEST(TaskTest, StopEndsTheBodyOnceAndAgainIsHarmless) {
  std::atomic<int> runs{0};
  std::atomic<bool> sawStop{false};
  Task task("task-test", [&](const StopSignal& stop) {
    ++runs;
    sawStop = stop.waitFor(std::chrono::minutes(5));
  });
  EXPECT_TRUE(task.started());
  task.stop();
  task.stop();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(sawStop);
  // A stopped task cannot be started again: start returns false and the new body does not run.
  EXPECT_FALSE(task.start("again", [&](const StopSignal&) { ++runs; }));
  EXPECT_EQ(runs, 1);
}

TEST(TaskTest, TheDestructorStopsAndTheThreadCarriesItsName) {
  std::atomic<bool> ended{false};
  char name[32] = {};
  {
    Task task("a-very-long-task-name", [&](const StopSignal& stop) {
      pthread_getname_np(pthread_self(), name, sizeof name);
      stop.waitFor(std::chrono::minutes(5));
      ended = true;
    });
  }
  EXPECT_TRUE(ended);
  // Linux keeps 15 characters of a thread name plus the terminator, so the 21-character name is
  // cut.
  EXPECT_STREQ(name, "a-very-long-tas");
}

TEST(TaskTest, AStopFromTheBodyItselfDoesNotJoinItself) {
  std::atomic<bool> ended{false};
  Task task;
  task.start("self-stop", [&](const StopSignal& stop) {
    task.requestStop();
    EXPECT_TRUE(stop.fired());
    ended = true;
  });
  task.stop();
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace act
