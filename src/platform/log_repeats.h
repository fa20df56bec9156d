// RepeatFolder: keeps lines that repeat from flooding the log.
//
// A line that repeats, or a short cycle of lines that repeats (three thermal
// zones that cannot be read, each once a second), is written until it has shown
// itself once more; further repeats are counted and written as "last message
// repeated N times" (for a cycle of K lines "last K messages repeated N times")
// at most once a minute, and at once when a different line breaks the run. A
// cycle broken halfway also writes the lines of the unfinished cycle, so no
// line that differs from the one shown before it is ever hidden.
//
// Not thread-safe: the log calls it under its own lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/log_level.h"

namespace act {

class RepeatFolder {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::minutes kSummaryInterval{1};
  static constexpr size_t kLongestCycle = 4;

  struct Line {
    LogLevel level;
    std::string text;
    bool operator==(const Line&) const = default;
  };

  // Returns the lines to write, in order, for a message logged at now.
  std::vector<Line> add(LogLevel level, std::string text, TimePoint now);

 private:
  // The count line for the whole cycles folded so far.
  Line summary() const;
  // Whether line, after the lines of history_, completes a cycle of period lines shown twice.
  bool completesTwice(const Line& line, size_t period) const;

  std::deque<Line> history_;  // the last lines logged, written or folded
  size_t period_ = 0;         // length of the cycle being folded; 0 while none is
  int64_t folded_ = 0;        // lines folded since the last count line
  TimePoint since_{};         // when the fold started or the last count line was written
};

}  // namespace act
