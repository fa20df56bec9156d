/*
 * Exercises the search for a serial device and the shutdown of a running board, with no hardware
 * attached. The fixture points the device prefix at paths that do not exist, so a scan leaves
 * nothing but its shell commands in the fixture's runner, where the tests compare them in exact
 * order. Pauses are observed through the fixture's clock. The shutdown test works on a port pair
 * instead and sets the global flags and stop signals itself before each call.
 */
#include "board/serial_link.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/board_query.h"
#include "board/board_state.h"
#include "board_test_env.h"

namespace act {
namespace {

using std::chrono::milliseconds;
using testing::BoardTest;
using testing::PortPair;

// No device exists under this prefix.
class SerialLinkTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    setSerialDevicePrefix("/nonexistent-board-test/ttyACM");
  }

  // The commands of one scan of all twelve paths.
  static std::vector<std::string> scanCommands() {
    // Gives 24 lines, a chmod and then a stty for each path from 0 up to 11. The order matters
    // because the tests compare whole lists.
    std::vector<std::string> lines;
    for (int i = 0; i < 12; ++i) {
      const std::string path = "/nonexistent-board-test/ttyACM" + std::to_string(i);
      lines.push_back("sudo chmod o+rw " + path);
      lines.push_back("stty -F " + path +
                      " cs8 115200 ignbrk -brkint -icrnl -imaxbel -opost -onlcr -isig -icanon -iexten -echo "
                      "-echoe -echok -echoctl -echoke noflsh -ixon -crtscts");
    }
    return lines;
  }
};

// The product info holds no board, so the reset's enableDruv6 stops the board,
// which ends the loop at its pause.
TEST_F(SerialLinkTest, ConnectLoopResetsAndEndsWhenTheResetFindsNoBoard) {
  int pauses = 0;
  clock.onSleep = [&](milliseconds d) {
    // Counts sleeps of exactly this length, so other waits inside the loop do not disturb the
    // count.
    if (d == kConnectRetryPause) ++pauses;
  };
  EXPECT_FALSE(runConnectSerialLoop());

  // One scan and the two reset commands make 26 lines; a second scan would add more and fail the
  // comparison.
  std::vector<std::string> want = scanCommands();
  want.push_back("sudo chmod +x druv6_firmware/reset-druv.sh");
  want.push_back("sudo druv6_firmware/reset-druv.sh");
  EXPECT_EQ(runner.lines(), want);
  EXPECT_EQ(pauses, 1);
  EXPECT_EQ(druv6Serial.get(), nullptr);
  EXPECT_FALSE(druvEnabled);
}

TEST_F(SerialLinkTest, QueryWithoutBoardCannotConnectAfterOneScan) {
  EXPECT_EQ(getDruv6PartNumber(), "cannot connect to DRUV6");
  EXPECT_EQ(runner.lines(), scanCommands());

  // Waiting for the connection ends at once when the board's run was stopped.
  boardRunStop.get()->fire();
  EXPECT_EQ(getDruv6Firmware(true), "cannot connect to DRUV6");
  // The fired signal cuts short the waiting, not the scan: the second query adds its own 24
  // commands, 48 in all.
  EXPECT_EQ(runner.lines().size(), 2 * scanCommands().size());
}

TEST_F(SerialLinkTest, StopTakesTheBoardOutOfServiceAndEndsItsRunUnlessInternal) {
  for (bool internal : {false, true}) {
    SCOPED_TRACE(internal ? "internal" : "stopDruv6");
    PortPair pair;
    // The test keeps its own pointers to both signals, so it can still ask whether they fired
    // after druvWdQuit has been emptied.
    auto watchdog = std::make_shared<StopSignal>();
    auto run = std::make_shared<StopSignal>();
    druvWdQuit.set(watchdog);
    boardRunStop.set(run);
    druvEnabled = druv6ReadRoutineEnabled = runJwd = true;

    if (internal) {
      takeDruv6OutOfService(pair.port, milliseconds(100));
    } else {
      stopDruv6(pair.port, milliseconds(100));
    }
    EXPECT_TRUE(watchdog->fired());
    EXPECT_EQ(druvWdQuit.get(), nullptr);
    // This is the one difference between the two calls: stopDruv6 fires the run's signal,
    // takeDruv6OutOfService leaves it alone.
    EXPECT_EQ(run->fired(), !internal);
    EXPECT_FALSE(druvEnabled || druv6ReadRoutineEnabled || runJwd);
    EXPECT_TRUE(pair.port->closed());
    EXPECT_EQ(clock.sleeps().back(), milliseconds(100));
  }
}

}  // namespace
}  // namespace act
