/*
 * Runs command exchanges over a socketpair and checks their result, the bytes written and the time
 * spent waiting. A reply does not come back through the call that writes: it passes through a
 * shared record, filled by setLastCommand and emptied by the exchange. Most tests fill that record
 * beforehand on their own thread, while one has a second thread play the board and the reader
 * loop. The wrapper test depends on two more shared flags, druvEnabled and druvTestEnabled, which
 * must be set before a call.
 */
#include "board/command_exchange.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <semaphore>
#include <string>
#include <thread>
#include <utility>

#include <unistd.h>

#include <gtest/gtest.h>

#include "board/board_commands.h"
#include "board/board_state.h"
#include "board/line_reader.h"
#include "board_test_env.h"

namespace act {
namespace {

using std::chrono::milliseconds;
using testing::BoardTest;
using testing::PortPair;

// The fake clock moves only while an exchange waits: an exchange answered at
// its first look leaves it at zero; one that ran to its deadline moves it past
// three seconds.
class CommandExchangeTest : public BoardTest {};

// A recorded head answers when it starts with check, or with command if check is empty: "set
// relay1 on" answers "set relay1", but "set relay" does not. Being answered and returning true are
// separate: "OK" ends the wait at once, yet fails the exact comparison with "ok".
TEST_F(CommandExchangeTest, ReplyRecordedBeforehandAnswersByHeadPrefix) {
  struct Case {
    const char* name;
    const char* recordedHead;
    const char* recordedValue;
    const char* command;
    const char* value;
    const char* check;
    const char* compareCommand;
    const char* compareValue;
    bool want;
    bool answered;
  } cases[] = {
      {"head shorter than the key", "set relay", "ok", "set relay1", "on", "", "", "", false, false},
      {"status line answers a get", "led1", "1", "get led1", "", "led1", "", "", false, true},
      {"compared set", "set led1 1", "ok", "set led1", "1", "", "set led1 1", "ok", true, true},
      {"value compared exactly", "set led1 1", "OK", "set led1", "1", "", "set led1 1", "ok", false, true},
      {"head compared exactly", "set led1 1 ", "ok", "set led1", "1", "", "set led1 1", "ok", false, true},
      {"prefix of the command", "set relay1 on", "ok", "set relay1", "on", "", "", "", false, true},
      {"other head", "led2", "1", "get led1", "", "led1", "", "", false, false},
      {"nothing recorded", "", "", "get led1", "", "led1", "", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortPair pair;
    // The clock is shared by all rows, so the time of one row is a difference.
    const auto before = clock.elapsed();
    setLastCommand(c.recordedHead, c.recordedValue);
    EXPECT_EQ(sendCommandAndCompareResponse(pair.port, c.command, c.value, c.check, c.compareCommand,
                                            c.compareValue),
              c.want);
    const auto waited = clock.elapsed() - before;
    if (c.answered) {
      EXPECT_EQ(waited, milliseconds(0));
    } else {
      EXPECT_GT(waited, kCommandDeadline);
    }
    // The command is written even when its answer is already recorded. A value follows after one
    // space, and an empty one adds nothing: "set relay1 on\n", but "get led1\n".
    EXPECT_EQ(pair.written(), std::string(c.command) + (*c.value ? std::string(" ") + c.value : "") + "\n");
    // The record is emptied whether or not it matched, so a leftover cannot answer the next
    // command.
    EXPECT_EQ(getLastCommand(), "");
    EXPECT_EQ(getLastValue(), "");
    EXPECT_TRUE(canSendCommand);
  }
}

// Real time, but the test learns whether a wait ended by a wake-up or ran out,
// and when the exchange has gone to sleep.
class WakeProbeClock : public Clock {
 public:
  std::chrono::system_clock::time_point now() override { return real_.now(); }
  bool sleepFor(std::chrono::milliseconds d, StopSignal* stop = nullptr) override {
    // Signalled before the real sleep, because this thread is blocked once that begins.
    asleep.release();
    bool ranOut = real_.sleepFor(d, stop);
    if (!ranOut) ++wakeUps;
    return ranOut;
  }
  // Counts permits, so a sleep announced before the recorder gets to acquire() is not lost.
  std::counting_semaphore<> asleep{0};
  std::atomic<int> wakeUps{0};

 private:
  SystemClock real_;
};

// Two exchanges in a row show that the wake-up works again after the first use.
TEST_F(CommandExchangeTest, ReplyFromTheReaderLoopWakesTheWaitingExchange) {
  WakeProbeClock probe;
  useClock(&probe);
  PortPair pair;
  std::shared_ptr<SerialPort> boardEnd;
  // The duplicate gives boardEnd a descriptor of its own to close, as PortPair closes peer itself.
  ASSERT_TRUE(SerialPort::adopt(dup(pair.peer), "board", &boardEnd).ok());
  // The board and the reader loop: each line is answered once the exchange waits.
  std::thread recorder([boardEnd, &probe] {
    LineReader lines(boardEnd);
    std::string line;
    while (lines.readLine(&line).ok()) {
      // Drops the line feed: "set led1 1\n" becomes the head "set led1 1" that the exchange
      // compares.
      line.pop_back();
      probe.asleep.acquire();
      setLastCommand(line, "ok");
    }
  });
  EXPECT_TRUE(sendCommandAndCompareResponse(pair.port, "set led1", "1", "", "set led1 1", "ok"));
  EXPECT_TRUE(sendCommandAndCompareResponse(pair.port, "set led1_int", "40", "", "set led1_int 40", "ok"));
  // Ends the recorder's readLine(), without which the join would wait forever.
  boardEnd->close();
  recorder.join();
  // One early wake-up for each exchange. A wait that ran its full time would not be counted.
  EXPECT_EQ(probe.wakeUps, 2);
}

// A line feed inside a value would end the line early and start another command, so the text is
// refused as a whole, whether the character stands in the command or in the value.
TEST_F(CommandExchangeTest, ControlCharacterWritesNothing) {
  const std::pair<const char*, const char*> cases[] = {
      {"send wiegand", "0b01\n"}, {"set trigger1_mode", "rising\r"}, {"set led1\n", "1"}, {"set led1", "1\t"}};
  for (const auto& [command, value] : cases) {
    SCOPED_TRACE(command + std::string(" / ") + value);
    PortPair pair;
    // With a fitting reply on record, the false result must come from the refusal and not from a
    // missing answer.
    setLastCommand(command, "ok");
    EXPECT_FALSE(sendCommandAndCompareResponse(pair.port, command, value, "", command, "ok"));
    EXPECT_EQ(pair.written(), "");
    EXPECT_EQ(clock.elapsed(), milliseconds(0));
  }
}

TEST_F(CommandExchangeTest, WriteFailureEndsTheExchangeAndFreesTheNext) {
  PortPair closed;
  closed.port->close();
  // This reply would satisfy the comparison, so both failures below stem from the port: one
  // closed, one null.
  setLastCommand("set led1 1", "ok");
  EXPECT_FALSE(sendCommandAndCompareResponse(closed.port, "set led1", "1", "", "set led1 1", "ok"));
  EXPECT_FALSE(sendCommandAndCompareResponse(nullptr, "set led1", "1", "", "set led1 1", "ok"));
  EXPECT_EQ(getLastCommand(), "");
  EXPECT_TRUE(canSendCommand);

  // A working port afterwards shows that the failed exchanges did not keep the sending right.
  PortPair open;
  setLastCommand("set led1 1", "ok");
  EXPECT_TRUE(sendCommandAndCompareResponse(open.port, "set led1", "1", "", "set led1 1", "ok"));
}

// The rows out of service for wiegand and relay have a test running, which does not let them
// write. An empty trigger mode does write during a test, as "off". No row records a reply, yet the
// relay pulse still sends its second command.
TEST_F(CommandExchangeTest, WrappersWriteOnlyWhileTheBoardIsInService) {
  struct Case {
    const char* name;
    bool inService;
    bool testRunning;
    std::function<void(const std::shared_ptr<SerialPort>&)> call;
    const char* want;
  } cases[] = {
      {"wiegand", true, false, [](auto& p) { sendWiegand(p, "0101"); }, "send wiegand 0b0101\n"},
      {"wiegand out of service", false, true, [](auto& p) { sendWiegand(p, "0101"); }, ""},
      {"wiegand with a line feed", true, false, [](auto& p) { sendWiegand(p, "01\nset relay1 on"); }, ""},
      {"trigger mode", true, false, [](auto& p) { setTriggerMode("rising", p); }, "set trigger1_mode rising\n"},
      {"trigger mode empty, test running", false, true, [](auto& p) { setTriggerMode("", p); },
       "set trigger1_mode off\n"},
      {"trigger mode out of service", false, false, [](auto& p) { setTriggerMode("rising", p); }, ""},
      {"relay pulse", true, false, [](auto& p) { openRelay(p); }, "set relay1 on\nset relay1 off\n"},
      {"relay out of service", false, true, [](auto& p) { openRelay(p); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortPair pair;
    // Both flags are set for each row, so no row depends on the one before.
    druvEnabled = c.inService;
    druvTestEnabled = c.testRunning;
    c.call(pair.port);
    EXPECT_EQ(pair.written(), c.want);
  }
}

}  // namespace
}  // namespace act
