#include "metrics/process_metrics.h"

#include <gtest/gtest.h>

namespace act::metrics {
namespace {

TEST(ProcessStat, FieldsCountFromTheLastParenthesis) {
  // A command name with blanks and a ")" must not shift the fields.
  const std::string stat =
      "4242 (act) x (y) S 1 4242 4242 0 -1 4194560 2000 0 0 0 250 150 0 0 20 0 9 0 12345 104857600 3000 "
      "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 17 1 0 0 0 0 0\n";
  auto s = parseProcessStat(stat, 100, 4096);
  ASSERT_TRUE(s);
  EXPECT_DOUBLE_EQ(s->cpuSeconds, 4.0);
  EXPECT_DOUBLE_EQ(s->startSeconds, 123.45);
  EXPECT_EQ(s->virtualBytes, 104857600u);
  EXPECT_EQ(s->residentBytes, 3000u * 4096);

  EXPECT_FALSE(parseProcessStat("4242 (act) S 1 2 3", 100, 4096));
  EXPECT_FALSE(parseProcessStat("no parenthesis at all", 100, 4096));
}

TEST(ProcessFiles, PrivateMemoryAndBootTime) {
  EXPECT_EQ(parsePrivateBytes("Rss:  14000 kB\nPrivate_Clean:   100 kB\nPrivate_Dirty:  2400 kB\n"),
            uint64_t{2500} * 1024);
  EXPECT_FALSE(parsePrivateBytes("Rss: 14000 kB\n"));
  EXPECT_EQ(parseBootTime("cpu  1 2 3\nbtime 1700000000\nprocesses 9\n"), 1700000000.0);
  EXPECT_FALSE(parseBootTime("cpu 1 2 3\n"));
}

}  // namespace
}  // namespace act::metrics
