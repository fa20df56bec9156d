// The board as one object against a board played by the test on a
// pseudo-terminal: the run's initialisation, leases and event forwarding.
#include "board/board.h"

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "board/board_endpoints.h"
#include "board/commands.h"
#include "board/event_forwarding.h"
#include "board_test_env.h"
#include "testing/fake_commands.h"
#include "testing/fake_http.h"
#include "testing/eventually.h"
#include "testing/pty_board.h"
#include "testing/temp_workdir.h"

namespace act {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::FakeClock;
using testing::PtyBoard;
using testing::FakeHttp;

class BoardObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = env();
    env_.clock = &clock;
    env_.commands = &runner;
    env_.http = &http;
    env_.paths.serialDevicePrefix = dir_ + "/ttyACM";
    setEnv(&env_);
    pty = std::make_unique<PtyBoard>(dir_ + "/ttyACM0");
  }
  void TearDown() override {
    board.reset();
    pty.reset();
    setEnv(nullptr);
  }

  // Answers the version query (its scan, then its own "get version") and the
  // connect loop's scan. Returns the lines read before the first.
  std::vector<std::string> answerConnect() {
    std::vector<std::string> before = pty->answerVersion("1.18.4");
    pty->answerVersion("1.18.4");
    pty->answerVersion("1.18.4");
    return before;
  }
  // Puts the board in service up to the trigger mode of the initialisation
  // (answered). A firmware without the watchdog keeps the lines to these.
  void bringIntoService() {
    board->enable();
    answerConnect();
    ASSERT_EQ(pty->nextLine(), "set trigger1_mode disabled");
    pty->send("set trigger1_mode disabled: ok\r\n");
  }

  FakeClock clock;
  testing::FakeCommands runner;
  FakeHttp http;
  std::unique_ptr<PtyBoard> pty;
  std::atomic<int> initialised{0};
  std::unique_ptr<Board> board = std::make_unique<Board>(Board::Hooks{
      .productHasBoard = [] { return true; },
      .setTriggerMode = [](Board& b) { b.command(druv6::kTriggerModeCommand, druv6::kTriggerModeDisabled); },
      .startLighting = [](Board&) {},
      .startIlmStatus = [this](Board&) { ++initialised; }});

 private:
  testing::TempDir tmp_;
  const std::string& dir_ = tmp_.path();
  Env env_;
};

TEST_F(BoardObjectTest, LeaseKeepsCommandsOffTheBoardAndGivesItBackOnAnException) {
  bringIntoService();
  ASSERT_TRUE(eventually([&] { return initialised == 1; }));
  EXPECT_TRUE(board->inService());
  EXPECT_EQ(board->firmware().value, "1.18.4");

  try {
    BoardLease lease = board->take();
    EXPECT_FALSE(board->inService());
    EXPECT_FALSE(board->command(druv6::kRelayCommand, druv6::kRelayOn).ok());
    throw std::runtime_error("the holder fails");
  } catch (const std::runtime_error&) {
  }
  // Given back: read the version and connect again; nothing else was written.
  EXPECT_EQ(answerConnect(), std::vector<std::string>{});
  EXPECT_EQ(pty->nextLine(), "set trigger1_mode disabled");
  EXPECT_TRUE(board->inService());
}

// The firmware route never answers "not yet": while the run's first version
// read is under way it waits for it.
TEST_F(BoardObjectTest, GetFirmwareWaitsForTheVersionReadOfARun) {
  Response before;
  OnDruv6GetFirmware(*board, Request{}, before);  // no run: at once
  EXPECT_EQ(before.body, "{\n\t\"druv6firmware\": \"\",\n\t\"in_service\": \"false\"\n}");

  board->enable();
  Response reply;
  std::thread asking([&] { OnDruv6GetFirmware(*board, Request{}, reply); });
  answerConnect();
  asking.join();
  EXPECT_EQ(reply.body, "{\n\t\"druv6firmware\": \"1.18.4\",\n\t\"in_service\": \"false\"\n}");  // not initialised yet
}

TEST_F(BoardObjectTest, QueryOfALeaseEndsAtItsReplyAndForwardsTheEventsBefore) {
  BoardLease lease = board->take();
  std::string partNumber;
  std::thread asking([&] { partNumber = lease.query(druv6::kPartNumberName, druv6::kPartNumberPattern).value; });
  pty->answerVersion();
  ASSERT_EQ(pty->nextLine(), "get pn");
  pty->send("event trigger\r\nrs485: #7#\r\npn: DRUV6\r\n");
  asking.join();
  EXPECT_EQ(partNumber, "DRUV6");
  ASSERT_TRUE(eventually([&] { return http.urls().size() == 2; }));
  EXPECT_TRUE(http.urls()[0].starts_with(kTriggerUrl));
  EXPECT_TRUE(http.urls()[1].starts_with(kTagUrl));
}

// No device to open: the query says Unavailable, and shows the words pages
// and replies have always shown for it.
TEST_F(BoardObjectTest, QueryOfALeaseThatFindsNoBoardIsUnavailable) {
  pty.reset();
  BoardLease lease = board->take();
  const BoardAnswer answer = lease.query(druv6::kPartNumberName, druv6::kPartNumberPattern);
  EXPECT_EQ(answer.status.code(), StatusCode::kUnavailable);
  EXPECT_EQ(answer.shown(), kCannotConnect);
}

TEST_F(BoardObjectTest, EventsReadDuringTheInitialisationPauseGoOutInOrderWithTheirReadTimes) {
  clock.hold(kInitSettlePause);
  board->enable();
  answerConnect();
  ASSERT_TRUE(eventually([&] { return clock.holding(); }));

  const auto first = clock.now();
  pty->send("event trigger\r\n");
  ASSERT_TRUE(eventually([&] { return http.urls().size() == 1; }));
  clock.advance(1500ms);
  pty->send("rs485: #42#\r\nevent trigger\r\n");
  ASSERT_TRUE(eventually([&] { return http.urls().size() == 3; }));
  const auto urls = http.urls();
  const auto second = first + 1500ms;
  EXPECT_EQ(urls[0], triggerRequest(eventTime(first)));
  EXPECT_EQ(urls[1], tagRequest("42", eventTime(second)));
  EXPECT_EQ(urls[2], triggerRequest(eventTime(second)));
  EXPECT_EQ(initialised, 0);
  board->stop();
  EXPECT_FALSE(board->inService());
}

}  // namespace
}  // namespace act
