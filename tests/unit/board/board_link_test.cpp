// The board link: one reader per open port, replies matched among other
// lines, deadlines, and the end of a port.
#include "board/board_link.h"

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "board_test_env.h"
#include "testing/eventually.h"

namespace act {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::PortPair;

// The callbacks of the link fill this fixture while the test body reads it, so the line record is
// guarded by a mutex and the failure count is atomic.
class BoardLinkTest : public testing::BoardTest {
 protected:
  struct Seen {
    std::string line;
    BoardLink::TimePoint readTime;
  };
  // Returns a copy made under the lock, so a test can index it while the link goes on appending.
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

  // Waits until the link has written text, and nothing else, since the last call.
  bool writes(const std::string& text) {
    // written() drains the socket, so the pieces are gathered across polls. Surplus text makes the
    // comparison fail until eventually() gives up.
    std::string got;
    return eventually([&] { return (got += pair.written()) == text; });
  }

  PortPair pair;
  std::atomic<int> failures{0};
  BoardLink link{[this](const std::string& raw, BoardLink::TimePoint t) {
                   std::lock_guard<std::mutex> lock(mutex_);
                   seen_.push_back({raw, t});
                 },
                 [this](const Status&) { ++failures; }};

 private:
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

// The colon belongs to the match: "led1" accepts "led1: 1" but neither "led2: 1" nor "led10: 1".
BoardLink::ReplyMatcher headIs(const std::string& head) {
  return [head](const std::string& raw) { return raw.starts_with(head + ":"); };
}

TEST_F(BoardLinkTest, ReplyIsMatchedWhileOtherLinesArriveInBetweenAndEachKeepsItsReadTime) {
  link.attach(pair.port);
  std::optional<std::string> reply;
  Status s;
  // request() blocks until its reply, so it runs on its own thread while the test plays the board.
  // Its results are read after the join.
  std::thread asking([&] { s = link.request("get led1\n", headIs("led1"), 10s, &reply); });
  ASSERT_TRUE(writes("get led1\n"));

  const auto start = clock.now();
  const char* lines[] = {"event trigger\r\n", "led2: 1\r\n", "rs485: #12#\r\n", "led1: 1\r\n"};
  for (size_t i = 0; i < std::size(lines); ++i) {
    pair.send(lines[i]);
    // The clock moves on after the line has been seen, which ties line i to start + i seconds:
    // "led1: 1" is read at start + 3 s. The count reaches 4, so the reply goes to the line
    // callback as well as to the request.
    ASSERT_TRUE(eventually([&] { return seen().size() == i + 1; }));
    clock.advance(1s);
  }
  asking.join();
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(reply, "led1: 1\r\n");
  const auto all = seen();
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].line, lines[i]);
    EXPECT_EQ(all[i].readTime, start + std::chrono::seconds(i));  // when read, not when handled later
  }
}

TEST_F(BoardLinkTest, DeadlineWithoutReplyThenTheNextRequestRunsAtOnce) {
  link.attach(pair.port);
  std::optional<std::string> reply;
  const auto began = std::chrono::steady_clock::now();
  // Running out of time is no error: the status is ok and the reply stays empty.
  ASSERT_TRUE(link.request("get pn\n", headIs("pn"), 100ms, &reply).ok());
  EXPECT_GE(std::chrono::steady_clock::now() - began, 100ms);
  ASSERT_TRUE(writes("get pn\n"));
  EXPECT_FALSE(reply);

  // A late reply to the first request answers nothing.
  pair.send("pn: DRUV6\r\n");
  // Waiting here makes sure the late line has been read before the second request exists.
  ASSERT_TRUE(eventually([&] { return seen().size() == 1; }));
  std::thread answering([&] {
    writes("get version\n");
    pair.send("version: 1.18.5\r\n");
  });
  ASSERT_TRUE(link.request("get version\n", headIs("version"), 10s, &reply).ok());
  answering.join();
  EXPECT_EQ(reply, "version: 1.18.5\r\n");
}

TEST_F(BoardLinkTest, CloseEndsAPendingRequestAndNothingIsWrittenAfterwards) {
  link.attach(pair.port);
  // The preset text shows that a request ended by close() clears the reply.
  std::optional<std::string> reply{"stale"};
  std::thread asking([&] { link.request("get led1\n", headIs("led1"), 60s, &reply); });
  ASSERT_TRUE(writes("get led1\n"));
  link.close();
  asking.join();
  EXPECT_FALSE(reply);
  EXPECT_FALSE(link.isOpen());
  EXPECT_FALSE(link.write("clear jwd\n").ok());
  EXPECT_FALSE(link.request("get led1\n", headIs("led1"), 10s, &reply).ok());
  EXPECT_EQ(failures, 0);  // a close is no read failure
}

TEST_F(BoardLinkTest, PeerGoneIsReportedOnceAsAReadFailure) {
  link.attach(pair.port);
  pair.send("led1: 0\n");
  // The line sent before the shutdown is still delivered, then the reader meets the end of the
  // stream.
  shutdown(pair.peer, SHUT_RDWR);
  ASSERT_TRUE(eventually([&] { return failures == 1; }));
  EXPECT_EQ(seen().size(), 1u);
  link.close();
  EXPECT_EQ(failures, 1);
}

// The service's keep-alive asks whether the reader is stuck in a line's
// handler (a forwarding that hangs, say): it is while one runs past the bound,
// and not once it returns or while the reader only waits.
TEST_F(BoardLinkTest, AReaderStuckInAHandlerIsNotResponsive) {
  std::mutex gate;
  std::unique_lock<std::mutex> held(gate);
  std::atomic<bool> handling{false};
  BoardLink stuck([&](const std::string&, BoardLink::TimePoint) {
                    handling = true;
                    std::lock_guard<std::mutex> wait(gate);
                  },
                  [](const Status&) {});
  stuck.attach(pair.port);
  EXPECT_TRUE(stuck.responsive(1ms));  // waiting for a line
  pair.send("event trigger\r\n");
  ASSERT_TRUE(eventually([&] { return handling.load(); }));
  EXPECT_TRUE(eventually([&] { return !stuck.responsive(1ms); }));
  EXPECT_TRUE(stuck.responsive(1h));  // not past a longer bound
  held.unlock();
  EXPECT_TRUE(eventually([&] { return stuck.responsive(1ms); }));
  stuck.close();
}

}  // namespace
}  // namespace act
