// The two stations that take the I/O board: the board trigger input station
// and the relay station, against a board played by the test on a
// pseudo-terminal linked where the device scan looks.
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "board/board.h"
#include "platform/env.h"
#include "stations/druv6_trigger_input_test.h"
#include "stations/relay_test.h"
#include "testing/fake_clock.h"
#include "testing/fake_commands.h"
#include "testing/eventually.h"
#include "testing/pty_board.h"
#include "testing/quiet_board.h"
#include "testing/temp_workdir.h"

namespace act {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::FakeClock;
using testing::FakeCommands;
using testing::PtyBoard;

class BoardStationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = env();
    env_.clock = &clock;
    runner.delay = 1ms;
    env_.commands = &runner;
    env_.paths.serialDevicePrefix = dir_ + "/ttyACM";
    setEnv(&env_);
  }
  void TearDown() override {
    board.reset();
    setEnv(nullptr);
  }
  std::string device() const { return dir_ + "/ttyACM0"; }
  // Answers a trigger input run's connect: the version, then its trigger mode.
  static void answerTriggerConnect(PtyBoard& pty) {
    pty.answerVersion();
    EXPECT_EQ(pty.nextLine(), "set trigger1_mode rising");
    pty.send("set trigger1_mode rising: ok\r\n");
  }
  // Times the board was given back (its product is asked whether it has one).
  int givenBack() const { return givenBack_.load(); }

  // Pauses move the time at once and wait a little for real, so a loop that
  // pauses cannot race ahead of the test.
  FakeClock clock{FakeClock::StoppablePause::WaitsBriefly, std::chrono::system_clock::now()};
  // Each shell line (chmod, stty) takes a moment, so two scans running at once
  // would interleave their lines.
  FakeCommands runner;
  // Gives the board back by asking the product, which has none: nothing scans.
  std::unique_ptr<Board> board = std::make_unique<Board>(testing::quietBoardHooks([this] { return ++givenBack_, false; }));

 private:
  testing::TempDir tmp_;
  const std::string& dir_ = tmp_.path();
  Env env_;
  std::atomic<int> givenBack_{0};
};

TEST_F(BoardStationsTest, TriggerStationWaitsForAnEventAndGivesTheBoardBack) {
  PtyBoard pty(device());
  Druv6TriggerInputStation station(*board);
  station.startLoad();
  pty.answerVersion();
  EXPECT_EQ(pty.nextLine(), "set trigger1_mode rising");
  EXPECT_TRUE(station.holdsBoard());

  // Neither a line starting with a blank nor the words in reverse order is an event.
  pty.send("set trigger1_mode rising: ok\r\n event trigger\r\ntrigger event\r\n");
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(station.status());
  pty.send("event trigger 1 rising\r\n");
  ASSERT_TRUE(eventually([&] { return station.status(); }));
  EXPECT_TRUE(station.holdsBoard());  // until the unload
  EXPECT_EQ(givenBack(), 0);

  station.triggerInputTestUnloadDruv6();
  EXPECT_FALSE(station.holdsBoard());
  EXPECT_EQ(givenBack(), 1);
  EXPECT_TRUE(station.status());  // kept until the next load
}

TEST_F(BoardStationsTest, TriggerStationWithoutBoardHoldsItUntilTheUnload) {
  Druv6TriggerInputStation station(*board);
  station.triggerInputTestUnloadDruv6();  // nothing to give back
  EXPECT_EQ(givenBack(), 0);

  station.startLoad();
  ASSERT_TRUE(eventually([&] { return runner.lines().size() == 2u * kSerialDeviceCount; }));
  station.triggerInputTestUnloadDruv6();  // waits for the run's scan to end
  EXPECT_FALSE(station.holdsBoard());
  EXPECT_FALSE(station.status());
  EXPECT_EQ(givenBack(), 1);
}

TEST_F(BoardStationsTest, SecondLoadEndsTheFirstRunBeforeItConnects) {
  PtyBoard pty(device());
  Druv6TriggerInputStation station(*board);
  station.startLoad();
  answerTriggerConnect(pty);

  station.startLoad();
  answerTriggerConnect(pty);
  pty.send("event trigger\r\n");
  ASSERT_TRUE(eventually([&] { return station.status(); }));
  station.triggerInputTestUnloadDruv6();
  EXPECT_FALSE(station.holdsBoard());
  EXPECT_EQ(givenBack(), 1);  // one lease for both runs
}

TEST_F(BoardStationsTest, UnpluggedBoardLeavesTheStationWaitingUntilTheUnload) {
  PtyBoard pty(device());
  Druv6TriggerInputStation station(*board);
  station.startLoad();
  answerTriggerConnect(pty);

  pty.unplug();
  std::this_thread::sleep_for(50ms);
  station.triggerInputTestUnloadDruv6();
  EXPECT_FALSE(station.status());
  EXPECT_FALSE(station.holdsBoard());
}

TEST_F(BoardStationsTest, RelayStepsEachConnectAfreshAndUnloadLeavesTheRelayOff) {
  PtyBoard pty(device());
  RelayStation station(*board);
  station.relayTestUnloadDruv6();  // nothing held: nothing happens
  EXPECT_EQ(givenBack(), 0);

  std::thread open([&] { station.relayTestOpenDruv6(); });
  pty.answerVersion();
  EXPECT_EQ(pty.nextLine(), "set relay1 on");
  open.join();
  EXPECT_TRUE(station.holdsBoard());

  std::thread close([&] { station.relayTestCloseDruv6(); });
  pty.answerVersion();
  EXPECT_EQ(pty.nextLine(), "set relay1 off");
  close.join();
  EXPECT_EQ(givenBack(), 0);

  std::thread unload([&] { station.relayTestUnloadDruv6(); });
  pty.answerVersion();
  EXPECT_EQ(pty.nextLine(), "set relay1 off");
  unload.join();
  EXPECT_FALSE(station.holdsBoard());
  EXPECT_EQ(givenBack(), 1);
}

TEST_F(BoardStationsTest, RelayStepsNeverOverlap) {
  // No board: each step scans every device path once, chmod and stty each.
  RelayStation station(*board);
  std::vector<std::thread> steps;
  for (int i = 0; i < 4; ++i) {
    steps.emplace_back([&] { station.relayTestOpenDruv6(); });
    steps.emplace_back([&] { station.relayTestCloseDruv6(); });
  }
  for (auto& t : steps) t.join();
  station.relayTestUnloadDruv6();

  const std::vector<std::string> lines = runner.lines();
  const size_t scan = 2 * kSerialDeviceCount;
  ASSERT_EQ(lines.size(), 9 * scan);
  // Each step's scan is one unbroken run of its lines, device after device.
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string path = device().substr(0, device().size() - 1) + std::to_string(i % scan / 2);
    EXPECT_EQ(lines[i], i % 2 == 0 ? "sudo chmod o+rw " + path
                                   : "stty -F " + path + " " + kSerialLineSettings) << "line " << i;
  }
  EXPECT_FALSE(station.holdsBoard());
}

}  // namespace
}  // namespace act
