/*
 * Decides whether a logged line is written or only counted. add() seeks a cycle shown twice in
 * history_ through completesTwice(); while one is folded, matching lines raise folded_, which
 * summary() turns into whole cycles. A line that breaks the cycle settles that count before it is
 * written or starts another fold.
 */
#include "platform/log_repeats.h"

namespace act {

RepeatFolder::Line RepeatFolder::summary() const {
  const int64_t n = folded_ / static_cast<int64_t>(period_);
  const std::string cycles = n == 1 ? "once" : std::to_string(n) + " times";
  const LogLevel level = history_.back().level;
  if (period_ == 1) return {level, "last message repeated " + cycles};
  return {level, "last " + std::to_string(period_) + " messages repeated " + cycles};
}

bool RepeatFolder::completesTwice(const Line& line, size_t period) const {
  // Period 2 needs three earlier lines: after A B A, line B matches history_[1], and A at [2]
  // matches [0].
  if (history_.size() < 2 * period - 1) return false;
  const size_t n = history_.size();
  if (!(line == history_[n - period])) return false;
  for (size_t j = 1; j < period; ++j) {
    if (!(history_[n - j] == history_[n - j - period])) return false;
  }
  return true;
}

std::vector<RepeatFolder::Line> RepeatFolder::add(LogLevel level, std::string text, TimePoint now) {
  std::vector<Line> out;
  Line line{level, std::move(text)};
  // A fold starts with at least 2 * period_ lines in history_ and keeps that size, so the index is
  // valid.
  if (period_ > 0 && line == history_[history_.size() - period_]) {
    ++folded_;
    history_.push_back(std::move(line));
    history_.pop_front();
    // Counted in whole cycles, as the reader sees them after the lines written.
    if (now - since_ >= kSummaryInterval && folded_ % static_cast<int64_t>(period_) == 0) {
      out.push_back(summary());
      folded_ = 0;
      since_ = now;
    }
    return out;
  }
  if (period_ > 0) {
    // The run is broken: its count, then the folded lines of an unfinished cycle.
    if (folded_ >= static_cast<int64_t>(period_)) out.push_back(summary());
    // With period 3 and 7 folded, the summary says 2 times and the last 7 % 3 = 1 line is written
    // out.
    const auto partial = static_cast<size_t>(folded_ % static_cast<int64_t>(period_));
    out.insert(out.end(), history_.end() - static_cast<std::ptrdiff_t>(partial), history_.end());
    period_ = 0;
    folded_ = 0;
  }
  for (size_t p = 1; p <= kLongestCycle && out.empty(); ++p) {
    if (completesTwice(line, p)) {
      period_ = p;
      folded_ = 1;
      since_ = now;
    }
  }
  if (period_ == 0) out.push_back(line);
  history_.push_back(std::move(line));
  if (history_.size() > 2 * kLongestCycle) history_.pop_front();
  return out;
}

}  // namespace act
