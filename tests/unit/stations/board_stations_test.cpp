// The two stations that take the I/O board: the board trigger input station
// and the relay station, against a board played by the test on a
// pseudo-terminal linked where the device scan looks: their steps, the
// evidence their sessions keep, and the lease that ends a session whose page
// stopped polling.
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "board/board.h"
#include "platform/env.h"
#include "stations/druv6_trigger_input_station.h"
#include "stations/relay_station.h"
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
  // Pauses move the time at once and wait a little for real, so a loop that
  // pauses cannot race ahead of the test; the lease of a page's polls never
  // runs out. With UntilAdvanced the lease runs out when the test moves the
  // time (the stations' other pauses cannot be stopped, and pass at once).
  explicit BoardStationsTest(FakeClock::StoppablePause pauses = FakeClock::StoppablePause::WaitsBriefly)
      : clock(pauses, std::chrono::system_clock::now()) {
    if (pauses != FakeClock::StoppablePause::UntilAdvanced) clock.hold(kStationLeaseTimeout);
  }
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

  FakeClock clock;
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
  EXPECT_EQ(board->heldBy(), Druv6TriggerInputStation::kHolder);

  // Neither a line starting with a blank nor the words in reverse order is an event.
  pty.send("set trigger1_mode rising: ok\r\n event trigger\r\ntrigger event\r\n");
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(station.status());
  EXPECT_NE(station.missingEvidence(), "");
  pty.send("event trigger 1 rising\r\n");
  ASSERT_TRUE(eventually([&] { return station.status(); }));
  EXPECT_EQ(station.missingEvidence(), "");
  ASSERT_EQ(station.evidence()->facts().size(), 1u);
  EXPECT_EQ(station.evidence()->facts()[0].what, kFactTriggerEvent);
  EXPECT_TRUE(station.holdsBoard());  // until the unload
  EXPECT_EQ(givenBack(), 0);

  station.unload();
  EXPECT_FALSE(station.holdsBoard());
  EXPECT_EQ(board->heldBy(), "");
  EXPECT_EQ(givenBack(), 1);
  EXPECT_TRUE(station.status());  // kept until the next load
  EXPECT_EQ(station.missingEvidence(), "");

  // A new session starts with no evidence: the event of the last one does not count.
  station.startLoad();
  EXPECT_NE(station.missingEvidence(), "");
  answerTriggerConnect(pty);
  station.unload();
  EXPECT_FALSE(station.expired());
}

TEST_F(BoardStationsTest, TriggerStationWithoutBoardHoldsItUntilTheUnload) {
  Druv6TriggerInputStation station(*board);
  station.unload();  // nothing to give back
  EXPECT_EQ(givenBack(), 0);

  station.startLoad();
  ASSERT_TRUE(eventually([&] { return runner.lines().size() == 2u * kSerialDeviceCount; }));
  station.unload();  // waits for the run's scan to end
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
  station.unload();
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
  station.unload();
  EXPECT_FALSE(station.status());
  EXPECT_FALSE(station.holdsBoard());
}

TEST_F(BoardStationsTest, RelayStepsEachConnectAfreshAndUnloadLeavesTheRelayOff) {
  PtyBoard pty(device());
  RelayStation station(*board);
  station.unload();  // nothing held: nothing happens
  EXPECT_EQ(givenBack(), 0);

  // The board confirms each switch; only both confirmations make the evidence.
  std::thread open([&] { EXPECT_EQ(station.switchOn(), BoardReach::ready); });
  pty.answerVersion();
  EXPECT_EQ(pty.nextLine(), "set relay1 on");
  pty.send("set relay1 on: ok\r\n");
  open.join();
  EXPECT_TRUE(station.holdsBoard());
  EXPECT_EQ(board->heldBy(), RelayStation::kHolder);
  EXPECT_NE(station.missingEvidence().find("relay 1 off"), std::string::npos) << station.missingEvidence();

  std::thread close([&] { EXPECT_EQ(station.switchOff(), BoardReach::noAnswer); });
  pty.answerVersion();
  EXPECT_EQ(pty.nextLine(), "set relay1 off");
  close.join();  // unconfirmed: no evidence
  EXPECT_NE(station.missingEvidence(), "");
  std::thread again([&] { EXPECT_EQ(station.switchOff(), BoardReach::ready); });
  pty.answerVersion();
  EXPECT_EQ(pty.nextLine(), "set relay1 off");
  pty.send("set relay1 off: ok\r\n");
  again.join();
  EXPECT_EQ(station.missingEvidence(), "");
  EXPECT_EQ(givenBack(), 0);

  std::thread unload([&] { station.unload(); });
  pty.answerVersion();
  EXPECT_EQ(pty.nextLine(), "set relay1 off");
  unload.join();
  EXPECT_FALSE(station.holdsBoard());
  EXPECT_EQ(givenBack(), 1);
}

// A page that stops polling: each station unloads itself once the lease runs
// out, as its unload route would, and says so.
class BoardStationsLeaseTest : public BoardStationsTest {
 protected:
  BoardStationsLeaseTest() : BoardStationsTest(FakeClock::StoppablePause::UntilAdvanced) {}
};

TEST_F(BoardStationsLeaseTest, StationWhosePageStopsPollingGivesTheBoardBack) {
  Druv6TriggerInputStation trigger(*board);
  RelayStation relay(*board);
  trigger.startLoad();
  ASSERT_TRUE(eventually([&] { return trigger.holdsBoard(); }));
  EXPECT_EQ(relay.switchOn(), BoardReach::missing);
  clock.advance(kStationLeaseTimeout - 1ms);
  relay.renew();  // a poll of the relay page
  EXPECT_EQ(board->heldBy(), std::string(Druv6TriggerInputStation::kHolder) + " and " + RelayStation::kHolder);

  clock.advance(1ms);
  ASSERT_TRUE(eventually([&] { return trigger.expired() && !trigger.holdsBoard(); }));
  EXPECT_TRUE(relay.holdsBoard());
  EXPECT_FALSE(relay.expired());
  EXPECT_EQ(givenBack(), 0);  // the relay station still holds it

  clock.advance(kStationLeaseTimeout);
  ASSERT_TRUE(eventually([&] { return relay.expired() && !relay.holdsBoard(); }));
  EXPECT_EQ(givenBack(), 1);
  EXPECT_EQ(board->heldBy(), "");
}

TEST_F(BoardStationsTest, RelayStepsNeverOverlap) {
  // No board: each step scans every device path once, chmod and stty each.
  RelayStation station(*board);
  std::vector<std::thread> steps;
  for (int i = 0; i < 4; ++i) {
    steps.emplace_back([&] { station.switchOn(); });
    steps.emplace_back([&] { station.switchOff(); });
  }
  for (auto& t : steps) t.join();
  station.unload();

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
