/*
 * Checks the routine that picks one reply out of the lines of a port. The test writes lines to the
 * far end, a LineReader splits them, and the routine hands the first fitting text to a ReplySlot.
 * The shared flag druv6ReadRoutineEnabled must be set before the routine starts. The routine
 * clears it when it finishes, and an outside stop clears it to end the routine early.
 */
#include "board/reply_reader.h"

#include <chrono>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "board/board_state.h"
#include "board/commands.h"
#include "board_test_env.h"

namespace act {
namespace {

using testing::BoardTest;
using testing::PortPair;

// An upper bound that turns a hang into a failure, not an expected duration.
constexpr auto kHangLimit = std::chrono::seconds(10);

class ReplyReaderTest : public BoardTest {};

// A line with the exact head yields the text after its first colon, trimmed: "version:  1:2 "
// gives "1:2". A line without the head must fit the pattern. "Version: 1.18.5" and a bare "2" do
// neither and are skipped. A pattern that does not compile matches nothing, but the head still
// works.
TEST_F(ReplyReaderTest, HandsOverTheFirstLineWithTheHeadOrThePattern) {
  struct Case {
    const char* name;
    const char* script;
    const char* pattern;
    const char* head;
    const char* want;
  } cases[] = {
      {"head", "version: 1.18.5\r\n", druv6::kVersionPattern, "version", "1.18.5"},
      {"head value trimmed, later colons kept", "version:  1:2 \n", druv6::kVersionPattern, "version", "1:2"},
      {"head accepts what the pattern would not", "version: 2\n", druv6::kVersionPattern, "version", "2"},
      {"bare line, CR LF stripped", "\t1.18.5\r\n", druv6::kVersionPattern, "version", "1.18.5"},
      {"head with capital V and bare 2 skipped", "Version: 1.18.5\n2\nversion: 1.19\n", druv6::kVersionPattern,
       "version", "1.19"},
      {"other replies skipped", "set led1 1: ok\nled1: 1\n1.18.4\n", druv6::kVersionPattern, "version", "1.18.4"},
      {"empty value", "version:\r\n", druv6::kVersionPattern, "version", ""},
      {"head must match exactly", " pn: x\npn : y\npn: DRUV6\n", druv6::kPartNumberPattern, "pn", "DRUV6"},
      {"part number bare", "drUV666\n", druv6::kPartNumberPattern, "pn", "drUV666"},
      {"second part number bare", "TARN-01 rev B\n", druv6::kTarnPartNumberPattern, "tarn-pn", "TARN-01 rev B"},
      {"pattern that does not compile", "1.18.5\nversion: 1\n", "(", "version", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortPair pair;
    LineReader reader(pair.port);
    ReplySlot slot;
    // The socket buffers the whole script, so the routine can run on this same thread afterwards.
    pair.send(c.script);
    // Set again for each row, because the routine leaves it false.
    druv6ReadRoutineEnabled = true;
    readDruv6ResultRoutine(reader, slot, c.pattern, c.head);
    std::string got;
    ASSERT_TRUE(slot.get(&got));
    EXPECT_EQ(got, c.want);
    EXPECT_FALSE(druv6ReadRoutineEnabled);
  }
}

TEST_F(ReplyReaderTest, StoppedFromOutsideHandsOverAnEmptyText) {
  PortPair pair;
  pair.send("unknown: line\n");
  ReplySlot slot;
  druv6ReadRoutineEnabled = true;
  // The unknown line is no reply, so the routine would go on waiting for input. It needs its own
  // thread while the test performs the stop.
  auto done = std::async(std::launch::async, [&] {
    LineReader reader(pair.port);
    readDruv6ResultRoutine(reader, slot, druv6::kVersionPattern, "version");
  });
  // What a stop does: the flag cleared, then the port closed.
  druv6ReadRoutineEnabled = false;
  pair.port->close();
  ASSERT_EQ(done.wait_for(kHangLimit), std::future_status::ready);
  // The preset text tells an empty result that was handed over from a slot that was not written.
  std::string got = "unset";
  ASSERT_TRUE(slot.get(&got));
  EXPECT_EQ(got, "");
}

}  // namespace
}  // namespace act
