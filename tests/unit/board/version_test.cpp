/*
 * Checks the ordering of dotted version strings from a table, comparing each pair in both
 * directions.
 */
#include "board/version.h"

#include <gtest/gtest.h>

namespace act {
namespace {

TEST(CompareVersionsTest, ComparesPartByPart) {
  // Parts compare as numbers, so 10 beats 9. A missing or non-numeric part counts as 0: "1.18.5x"
  // equals "1.18.0".
  struct Case {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"1.18.5", "1.18.5", 0},  {"1.18.4", "1.18.5", -1}, {"1.18", "1.18.5", -1}, {"1.18", "1.18.0", 0},
      {"1.19", "1.18.5", 1},    {"2", "1.18.5", 1},       {"1.x.5", "1.18.5", -1}, {"1.18.10", "1.18.9", 1},
      {"", "0", 0},             {"1.18.5x", "1.18.0", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(CompareVersions(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace act
