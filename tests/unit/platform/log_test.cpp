#include <gtest/gtest.h>

#include <sstream>

#include "platform/log.h"
#include "platform/log_repeats.h"

namespace act {
namespace {

using std::chrono::seconds;

}  // namespace

void PrintTo(const RepeatFolder::Line& l, std::ostream* os) { *os << static_cast<int>(l.level) << ":" << l.text; }

namespace {

TEST(Log, ControlBytesEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text", "plain text"},
      {"fake\n2026/01/01 00:00:00 line", "fake\\n2026/01/01 00:00:00 line"},
      {"reply\r\n", "reply\\r\\n"},
      {std::string("nul\0bell\x07" "del\x7f", 13), "nul\\x00bell\\x07del\\x7f"},
      {"tab\tkept, utf-8 kept: \xc3\xa4", "tab\tkept, utf-8 kept: \xc3\xa4"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(escapeControlBytes(in), out) << out;
}

TEST(Log, LevelNames) {
  EXPECT_EQ(parseLogLevel("debug"), LogLevel::debug);
  EXPECT_EQ(parseLogLevel("INFO"), LogLevel::info);
  EXPECT_EQ(parseLogLevel("warning"), LogLevel::warning);
  EXPECT_EQ(parseLogLevel("error"), LogLevel::error);
  EXPECT_FALSE(parseLogLevel("verbose").has_value());
  EXPECT_FALSE(parseLogLevel("").has_value());
}

// Lines of out without their time stamps ("<6>" prefixes stay).
std::vector<std::string> bodies(const std::ostringstream& out) {
  std::vector<std::string> lines;
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) {
    const size_t stamp = line.starts_with("<") ? 3 : 0;
    EXPECT_EQ(line.substr(stamp + 4, 1), "/") << line;
    lines.push_back(line.substr(0, stamp) + line.substr(stamp + 20));
  }
  return lines;
}

TEST(Log, OneLinePerMessageWithJournalPrefixesAndLevels) {
  std::ostringstream out;
  redirectLog(out, true);
  logln(LogLevel::error, "Error reading board:", "bad\r\nline");
  logf(LogLevel::warning, "peer said %s", "no\n");
  logln("started");
  logln(LogLevel::debug, "hidden while at info");
  setLogLevel(LogLevel::debug);
  logln(LogLevel::debug, "shown at debug");
  setLogLevel(LogLevel::info);
  EXPECT_EQ(bodies(out), (std::vector<std::string>{"<3>Error reading board: bad\\r\\nline", "<4>peer said no",
                                                   "<6>started", "<7>shown at debug"}));

  std::ostringstream terminal;
  redirectLog(terminal, false);
  logln("on a terminal");
  EXPECT_EQ(bodies(terminal), std::vector<std::string>{"on a terminal"});
}

TEST(Log, RepeatsFoldedOncePerMinuteAndResumedOnChange) {
  RepeatFolder f;
  const auto t0 = RepeatFolder::TimePoint{} + seconds(1000);
  using L = RepeatFolder::Line;
  using Lines = std::vector<L>;
  const L zone{LogLevel::warning, "zone 3 unreadable"};
  const L scan{LogLevel::info, "No board found"};

  EXPECT_EQ(f.add(zone.level, zone.text, t0), Lines{zone});
  for (int i = 1; i <= 60; ++i) EXPECT_TRUE(f.add(zone.level, zone.text, t0 + seconds(i)).empty()) << i;
  // A minute after the first repeat: the count.
  EXPECT_EQ(f.add(zone.level, zone.text, t0 + seconds(61)), (Lines{{LogLevel::warning, "last message repeated 61 times"}}));
  EXPECT_TRUE(f.add(zone.level, zone.text, t0 + seconds(62)).empty());
  EXPECT_TRUE(f.add(zone.level, zone.text, t0 + seconds(63)).empty());
  // A different line writes the pending count first, then itself.
  EXPECT_EQ(f.add(scan.level, scan.text, t0 + seconds(64)),
            (Lines{{LogLevel::warning, "last message repeated 2 times"}, scan}));
  // Back to the first line: written at once.
  EXPECT_EQ(f.add(zone.level, zone.text, t0 + seconds(65)), Lines{zone});
  // Same text at another level is another line.
  EXPECT_EQ(f.add(LogLevel::error, zone.text, t0 + seconds(66)), (Lines{{LogLevel::error, zone.text}}));
}

TEST(Log, RepeatingCyclesFoldedAndUnfinishedCycleWritten) {
  RepeatFolder f;
  const auto t0 = RepeatFolder::TimePoint{} + seconds(1000);
  using L = RepeatFolder::Line;
  using Lines = std::vector<L>;
  Lines written;
  auto add = [&](const L& l, int s) {
    for (const L& w : f.add(l.level, l.text, t0 + seconds(s))) written.push_back(w);
  };
  // Three unreadable zones a second for 70 s: the cycle shown twice, then a
  // count a minute later; a new line ends the run with the count since.
  const L z[] = {{LogLevel::error, "zone0"}, {LogLevel::error, "zone1"}, {LogLevel::error, "zone2"}};
  for (int s = 0; s < 70; ++s) {
    for (const L& l : z) add(l, s);
  }
  const L readable{LogLevel::info, "zone2 readable"};
  add(readable, 70);
  EXPECT_EQ(written, (Lines{z[0], z[1], z[2], z[0], z[1], {LogLevel::error, "last 3 messages repeated 60 times"},
                            {LogLevel::error, "last 3 messages repeated 8 times"}, z[2], readable}));

  // A board that flaps: the run broken halfway through a cycle writes the
  // unfinished part, so the last state shown is the true one.
  written.clear();
  const L lost{LogLevel::warning, "lost"}, found{LogLevel::info, "found"}, other{LogLevel::info, "other"};
  for (const L& l : {lost, found, lost, found, lost, found}) add(l, 80);
  add(other, 81);
  EXPECT_EQ(written, (Lines{lost, found, lost, {LogLevel::info, "last 2 messages repeated once"}, found, other}));
}

TEST(Log, RepeatedMessagesFoldedInTheLog) {
  std::ostringstream out;
  redirectLog(out, false);
  for (int i = 0; i < 5; ++i) logln("connectToSerial: no board");
  logln("Board found");
  EXPECT_EQ(bodies(out), (std::vector<std::string>{"connectToSerial: no board", "last message repeated 4 times",
                                                   "Board found"}));
}

}  // namespace
}  // namespace act
