#include <gtest/gtest.h>

#include <sstream>

#include "platform/log.h"
#include "platform/log_repeats.h"

namespace act {
namespace {

using std::chrono::seconds;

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
  const L zone{LogLevel::warning, "zone 3 unreadable"};
  const L scan{LogLevel::info, "No board found"};

  EXPECT_EQ(f.add(zone.level, zone.text, t0), std::vector<L>{zone});
  for (int i = 1; i < 60; ++i) EXPECT_TRUE(f.add(zone.level, zone.text, t0 + seconds(i)).empty()) << i;
  // The minute is up: the 60th repeat writes the count.
  EXPECT_EQ(f.add(zone.level, zone.text, t0 + seconds(60)),
            (std::vector<L>{{LogLevel::warning, "last message repeated 60 times"}}));
  EXPECT_TRUE(f.add(zone.level, zone.text, t0 + seconds(61)).empty());
  EXPECT_TRUE(f.add(zone.level, zone.text, t0 + seconds(62)).empty());
  // A different line writes the pending count first, then itself.
  EXPECT_EQ(f.add(scan.level, scan.text, t0 + seconds(63)),
            (std::vector<L>{{LogLevel::warning, "last message repeated 2 times"}, scan}));
  // Back to the first line: written at once, nothing pending.
  EXPECT_EQ(f.add(zone.level, zone.text, t0 + seconds(64)), std::vector<L>{zone});
  // Same text at another level is another line.
  EXPECT_EQ(f.add(LogLevel::error, zone.text, t0 + seconds(65)), (std::vector<L>{{LogLevel::error, zone.text}}));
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
