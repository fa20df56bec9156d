// RepeatFolder: keeps a line that repeats from flooding the log.
//
// The first of a run of equal lines is written; the repeats are counted and
// written as one "last message repeated N times" line at most once a minute, and
// at once when a different line comes. Not thread-safe: the log calls it under
// its own lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/log_level.h"

namespace act {

class RepeatFolder {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::minutes kSummaryInterval{1};

  struct Line {
    LogLevel level;
    std::string text;
    bool operator==(const Line&) const = default;
  };

  // Returns the lines to write, in order, for a message logged at now: none
  // while it repeats the previous one, a count line once a minute of repeats, and
  // a pending count line before a different message.
  std::vector<Line> add(LogLevel level, std::string text, TimePoint now);

 private:
  static Line summary(LogLevel level, int64_t repeats);

  Line last_{LogLevel::info, ""};
  bool any_ = false;
  int64_t repeats_ = 0;  // equal lines since last_ or the last count line was written
  TimePoint since_{};
};

}  // namespace act
