/*
 * Feeds fixed /proc text to the process parsers, so the results do not depend on the machine. The
 * tick rate and the page size are passed in, and text that is cut short or malformed gives an
 * empty result.
 */
#include "metrics/process_metrics.h"

#include <gtest/gtest.h>

namespace act::metrics {
namespace {

TEST(ProcessStat, FieldsCountFromTheLastParenthesis) {
  // A command name with blanks and a ")" must not shift the fields.
  const std::string stat =
      "4242 (act) x (y) S 1 4242 4242 0 -1 4194560 2000 0 0 0 250 150 0 0 20 0 9 0 12345 104857600 3000 "
      "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 17 1 0 0 0 0 0\n";
  auto s = parseProcessStat(stat, 100);
  ASSERT_TRUE(s);
  // 250 user and 150 system ticks at 100 a second make 4.0; start tick 12345 makes 123.45.
  EXPECT_DOUBLE_EQ(s->cpuSeconds, 4.0);
  EXPECT_DOUBLE_EQ(s->startSeconds, 123.45);

  EXPECT_FALSE(parseProcessStat("4242 (act) S 1 2 3", 100));
  EXPECT_FALSE(parseProcessStat("no parenthesis at all", 100));
}

TEST(ProcessFiles, MemoryAndBootTime) {
  auto m = parseProcessMemory("25600 3000 2400 10 0 900 0\n", 4096);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->virtualBytes, 25600u * 4096);
  EXPECT_EQ(m->residentBytes, 3000u * 4096);
  EXPECT_EQ(m->privateBytes, 600u * 4096);  // resident less the file-backed and shared
  EXPECT_FALSE(parseProcessMemory("25600 x 2400\n", 4096));
  EXPECT_EQ(parseBootTime("cpu  1 2 3\nbtime 1700000000\nprocesses 9\n"), 1700000000.0);
  EXPECT_FALSE(parseBootTime("cpu 1 2 3\n"));
}

}  // namespace
}  // namespace act::metrics
