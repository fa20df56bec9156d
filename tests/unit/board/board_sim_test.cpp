// The scan and the one-shot queries against the board simulator
// (tools/board_sim.py), which links a pseudo-terminal at a temporary path.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/board.h"
#include "board/commands.h"
#include "board_test_env.h"
#include "testing/quiet_board.h"
#include "testing/temp_workdir.h"

// Passed to posix_spawn so that the simulator inherits this process's environment.
extern char** environ;

namespace act {
namespace {

namespace fs = std::filesystem;
using testing::BoardTest;

// A full path is needed because posix_spawn, unlike posix_spawnp, does not search PATH.
constexpr char kPython[] = "/usr/bin/python3";

// Found from this source file's own path, three directories up and then into tools, so it does not
// depend on where the test binary lies.
const fs::path& simulatorScript() {
  static const fs::path script = fs::path(__FILE__).parent_path() / ".." / ".." / ".." / "tools" / "board_sim.py";
  return script;
}

// One running simulator, ended (SIGTERM) when this goes.
class BoardSim {
 public:
  // Starts the simulator with both its output streams on one pipe and returns once it reports
  // ready, or has failed to; callers must check ready().
  BoardSim(const std::string& link, const std::string& controlSocket, const std::vector<std::string>& options) {
    std::vector<std::string> args = {kPython, simulatorScript().string(), link, "--control", controlSocket,
                                     "--quiet"};
    args.insert(args.end(), options.begin(), options.end());
    // These pointers lead into the strings of args, which must not change from here until the
    // spawn.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child; the copies made as 1 and 2
    // lack that flag and stay open.
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    // Errors come back as the return value, and pid_ is then unspecified; -1 keeps the destructor
    // from signalling some other process.
    if (posix_spawn(&pid_, kPython, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // While this end stayed open, a simulator that died early would never show up as end of file
    // in the read below.
    close(out[1]);
    output_ = out[0];
    if (pid_ > 0) waitUntilReady();
  }
  ~BoardSim() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Waiting matters beyond reaping: the next simulator may use the same device path and
      // control socket.
      waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) close(output_);
  }
  bool ready() const { return ready_; }
  const std::string& output() const { return text_; }

 private:
  void waitUntilReady() {
    char buf[512];
    pollfd p{output_, POLLIN, 0};
    // The word may arrive in pieces, so the whole text is searched each time. The ten seconds
    // apply to each wait for output, not to the start as a whole.
    while (text_.find("ready ") == std::string::npos && poll(&p, 1, 10000) == 1) {
      ssize_t n = read(output_, buf, sizeof buf);
      if (n <= 0) return;
      text_.append(buf, static_cast<size_t>(n));
    }
    ready_ = text_.find("ready ") != std::string::npos;
  }

  pid_t pid_ = -1;
  int output_ = -1;
  std::string text_;
  bool ready_ = false;
};

class BoardSimTest : public BoardTest {
 protected:
  void SetUp() override {
    if (access(kPython, X_OK) != 0) GTEST_SKIP() << kPython << " is missing";
    BoardTest::SetUp();
    setSerialDevicePrefix(dir_ + "/ttyACM");
    // The simulator is a separate process that answers in real time, so the test clock will not do
    // here.
    useClock(&realClock_);
  }

  std::string devicePath(int n) const { return dir_ + "/ttyACM" + std::to_string(n); }
  // EXPECT is used because ASSERT cannot return from a function with a result; the simulator's
  // output explains a failure.
  std::unique_ptr<BoardSim> startSim(int n, const std::vector<std::string>& options = {}) {
    auto sim = std::make_unique<BoardSim>(devicePath(n), dir_ + "/control.sock", options);
    EXPECT_TRUE(sim->ready()) << sim->output();
    return sim;
  }

  testing::TempDir tmp_;
  // Initialised from tmp_, so it must stay declared after it.
  const std::string dir_ = tmp_.path();
  // The product has no board: a lease's end only stops it.
  Board board{testing::quietBoardHooks([] { return false; })};

 private:
  SystemClock realClock_;
};

// Numbers 0 and 2 do not exist, 1 is silent and 3 is the simulator.
TEST_F(BoardSimTest, ScanSkipsAbsentAndSilentDevicesAndFindsTheBoard) {
  // A FIFO stands in for a device that opens but never answers.
  ASSERT_EQ(mkfifo(devicePath(1).c_str(), 0600), 0);
  auto sim = startSim(3);
  runner.runForReal = true;  // stty really sets the pseudo-terminal's line

  BoardLease lease = board.take();
  ASSERT_EQ(lease.connect(), BoardReach::ready);
  EXPECT_TRUE(board.watchdogSupported());
  const auto lines = runner.lines();
  ASSERT_EQ(lines.size(), 8u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(lines[2 * i], "sudo chmod o+rw " + devicePath(i));
    EXPECT_EQ(lines[2 * i + 1], "stty -F " + devicePath(i) + " " + kSerialLineSettings);
  }
}

TEST_F(BoardSimTest, ScanTellsAMissingBoardFromASilentOne) {
  BoardLease lease = board.take();
  EXPECT_EQ(lease.connect(), BoardReach::missing);
  ASSERT_EQ(mkfifo(devicePath(0).c_str(), 0600), 0);  // opens, never answers
  EXPECT_EQ(lease.connect(), BoardReach::noAnswer);
}

// The watchdog is there at 1.18.5 and not at 1.18.4; the two-part 1.19 counts as newer than both.
TEST_F(BoardSimTest, VersionDecidesTheWatchdog) {
  struct Case {
    std::vector<std::string> options;
    bool runJwd;
  } cases[] = {
      {{"--version", "1.18.5"}, true},
      {{"--version", "1.18.4"}, false},
      {{"--version", "1.19", "--bare-version"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[1]);
    auto sim = startSim(0, c.options);
    // Declared after the simulator, so in each round the lease ends before the simulator stops.
    BoardLease lease = board.take();
    ASSERT_EQ(lease.connect(), BoardReach::ready);
    EXPECT_EQ(board.watchdogSupported(), c.runJwd);
  }
}

TEST_F(BoardSimTest, OneShotQueriesReadThePartNumbers) {
  auto sim = startSim(0, {"--tarn-pn", "TARN-7"});
  // No connect() comes first: a query on a fresh lease reaches the board by itself.
  BoardLease lease = board.take();
  EXPECT_EQ(lease.query(druv6::kPartNumberName, druv6::kPartNumberPattern).value, "DRUV6");
  EXPECT_EQ(lease.query(druv6::kTarnPartNumberName, druv6::kTarnPartNumberPattern).value, "TARN-7");
  EXPECT_FALSE(board.inService());
}

}  // namespace
}  // namespace act
