// The two stations that take the I/O board: the board trigger input station
// and the relay station, against a board played by the test on a
// pseudo-terminal linked where the device scan looks.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "board/board_state.h"
#include "board/serial_link.h"
#include "platform/env.h"
#include "stations/druv6_trigger_input_test.h"
#include "stations/relay_test.h"

namespace act {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Fake time that moves by each pause at once; a pause that a stop signal can
// end also waits a little for real (at most 20 ms), so a loop that pauses
// cannot race ahead of the test and a fired signal ends the pause early.
class StepClock : public Clock {
 public:
  std::chrono::system_clock::time_point now() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
  }
  bool sleepFor(std::chrono::milliseconds d, StopSignal* stop = nullptr) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      now_ += d;
      pauses_.push_back(d);
    }
    return stop == nullptr || !stop->waitFor(std::min<std::chrono::milliseconds>(d, 20ms));
  }
  size_t count(std::chrono::milliseconds d) {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(std::count(pauses_.begin(), pauses_.end(), d));
  }

 private:
  std::mutex mutex_;
  std::chrono::system_clock::time_point now_ = std::chrono::system_clock::now();
  std::vector<std::chrono::milliseconds> pauses_;
};

// Records the shell lines (chmod, stty) instead of running them; each takes a
// moment, so two scans running at once would interleave their lines.
class LineRecorder : public CommandRunner {
 public:
  Status run(const std::vector<std::string>& argv, CommandOutput* = nullptr) override {
    std::this_thread::sleep_for(1ms);
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(argv.back());
    return Status::OK();
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The board: a raw pseudo-terminal linked at a path. The test reads what the
// service writes and answers through the master end; the slave end stays open
// here so the terminal outlives the service's closes, until unplug().
class PtyBoard {
 public:
  explicit PtyBoard(const std::string& link) : link_(link) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master_, 0);
    EXPECT_EQ(grantpt(master_), 0);
    EXPECT_EQ(unlockpt(master_), 0);
    const std::string slave = ptsname(master_);
    slave_ = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    tcgetattr(slave_, &t);
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
    fs::create_symlink(slave, link_);
  }
  ~PtyBoard() { unplug(); }

  // The next line the service wrote, without its line feed; "" after 10 s.
  std::string nextLine() {
    for (;;) {
      if (size_t end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      pollfd p{master_, POLLIN, 0};
      char buf[256];
      if (poll(&p, 1, 10000) != 1) return "";
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return "";
      pending_.append(buf, static_cast<size_t>(n));
    }
  }
  // Reads until the service asks for the version, answers it and returns the
  // lines read before.
  std::vector<std::string> answerVersion() {
    std::vector<std::string> before;
    for (std::string line = nextLine(); line != "get version"; line = nextLine()) {
      if (line.empty()) {
        ADD_FAILURE() << "no version query";
        break;
      }
      before.push_back(line);
    }
    send("version: 1.18.5\r\n");
    return before;
  }
  void send(const std::string& text) { EXPECT_EQ(write(master_, text.data(), text.size()), ssize_t(text.size())); }
  // As a pulled cable: the link goes and reads of the service's port fail.
  void unplug() {
    if (master_ < 0) return;
    fs::remove(link_);
    close(slave_);
    close(master_);
    master_ = slave_ = -1;
  }

 private:
  std::string link_;
  int master_ = -1;
  int slave_ = -1;
  std::string pending_;
};

class BoardStationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/board-stations-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    resetBoardState();
    env_ = env();
    env_.clock = &clock;
    env_.commands = &runner;
    env_.paths.serialDevicePrefix = dir_ + "/ttyACM";
    setEnv(&env_);
  }
  void TearDown() override {
    setEnv(nullptr);
    resetBoardState();
    fs::remove_all(dir_);
  }
  static void resetBoardState() {
    druvEnabled = false;
    druv6ReadRoutineEnabled = false;
    runJwd = false;
    druvTestEnabled = false;
    druv6Serial.set(nullptr);
    boardRunStop.set(std::make_shared<StopSignal>());
  }
  std::string device() const { return dir_ + "/ttyACM0"; }

  StepClock clock;
  LineRecorder runner;

 private:
  std::string dir_;
  Env env_;
};

bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 1000 && !condition(); ++i) std::this_thread::sleep_for(10ms);
  return condition();
}

TEST_F(BoardStationsTest, TriggerStationWaitsForAnEventAndGivesTheBoardBack) {
  PtyBoard board(device());
  Druv6TriggerInputStation station;
  station.startLoad();
  board.answerVersion();
  EXPECT_EQ(board.nextLine(), "set trigger1_mode rising");
  EXPECT_TRUE(eventually([] { return druvTestEnabled.load(); }));
  EXPECT_TRUE(station.holdsBoard());

  // Neither a line starting with a blank nor the words in reverse order is an event.
  board.send("set trigger1_mode rising: ok\r\n event trigger\r\ntrigger event\r\n");
  board.send("event trigger 1 rising\r\n");
  ASSERT_TRUE(eventually([&] { return station.status(); }));
  EXPECT_FALSE(druvTestEnabled);
  EXPECT_TRUE(station.holdsBoard());  // until the unload

  station.triggerInputTestUnloadDruv6();
  EXPECT_FALSE(station.holdsBoard());
  EXPECT_TRUE(station.status());  // kept until the next load
}

TEST_F(BoardStationsTest, TriggerStationWithoutBoardHoldsItUntilTheUnload) {
  Druv6TriggerInputStation station;
  druvEnabled = true;
  station.triggerInputTestUnloadDruv6();  // nothing to give back
  EXPECT_TRUE(druvEnabled);

  station.startLoad();
  ASSERT_TRUE(eventually([&] { return runner.lines().size() == 2u * kSerialDeviceCount; }));
  station.triggerInputTestUnloadDruv6();  // waits for the run's scan to end
  EXPECT_FALSE(station.holdsBoard());
  EXPECT_FALSE(station.status());
  EXPECT_FALSE(druvTestEnabled);
}

TEST_F(BoardStationsTest, SecondLoadEndsTheFirstRunBeforeItConnects) {
  PtyBoard board(device());
  Druv6TriggerInputStation station;
  station.startLoad();
  board.answerVersion();
  EXPECT_EQ(board.nextLine(), "set trigger1_mode rising");

  station.startLoad();
  board.answerVersion();
  EXPECT_EQ(board.nextLine(), "set trigger1_mode rising");
  board.send("event trigger\r\n");
  ASSERT_TRUE(eventually([&] { return station.status(); }));
  station.triggerInputTestUnloadDruv6();
  EXPECT_FALSE(station.holdsBoard());
}

TEST_F(BoardStationsTest, FailingReadsPauseUntilTheUnload) {
  PtyBoard board(device());
  Druv6TriggerInputStation station;
  station.startLoad();
  board.answerVersion();
  EXPECT_EQ(board.nextLine(), "set trigger1_mode rising");
  ASSERT_TRUE(eventually([] { return druvTestEnabled.load(); }));

  board.unplug();
  ASSERT_TRUE(eventually([&] { return clock.count(kFailedReadPause) >= 3; }));
  station.triggerInputTestUnloadDruv6();
  EXPECT_FALSE(station.status());
  EXPECT_FALSE(station.holdsBoard());
}

TEST_F(BoardStationsTest, RelayStepsEachConnectAfreshAndUnloadLeavesTheRelayOff) {
  PtyBoard board(device());
  RelayStation station;
  druvEnabled = true;
  station.relayTestUnloadDruv6();  // nothing held: nothing happens
  EXPECT_TRUE(druvEnabled);

  std::thread open([&] { station.relayTestOpenDruv6(); });
  board.answerVersion();
  EXPECT_EQ(board.nextLine(), "set relay1 on");
  open.join();
  EXPECT_TRUE(station.holdsBoard());
  EXPECT_FALSE(druvEnabled);

  std::thread close([&] { station.relayTestCloseDruv6(); });
  board.answerVersion();
  EXPECT_EQ(board.nextLine(), "set relay1 off");
  close.join();

  std::thread unload([&] { station.relayTestUnloadDruv6(); });
  board.answerVersion();
  EXPECT_EQ(board.nextLine(), "set relay1 off");
  unload.join();
  EXPECT_FALSE(station.holdsBoard());
}

TEST_F(BoardStationsTest, RelayStepsNeverOverlap) {
  // No board: each step scans every device path once, chmod and stty each.
  RelayStation station;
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
