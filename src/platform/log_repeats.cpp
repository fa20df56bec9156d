#include "platform/log_repeats.h"

namespace act {

RepeatFolder::Line RepeatFolder::summary(LogLevel level, int64_t repeats) {
  return {level, "last message repeated " + std::to_string(repeats) + " times"};
}

std::vector<RepeatFolder::Line> RepeatFolder::add(LogLevel level, std::string text, TimePoint now) {
  std::vector<Line> out;
  if (any_ && level == last_.level && text == last_.text) {
    ++repeats_;
    if (now - since_ >= kSummaryInterval) {
      out.push_back(summary(level, repeats_));
      repeats_ = 0;
      since_ = now;
    }
    return out;
  }
  if (repeats_ > 0) out.push_back(summary(last_.level, repeats_));
  last_ = {level, std::move(text)};
  any_ = true;
  repeats_ = 0;
  since_ = now;
  out.push_back(last_);
  return out;
}

}  // namespace act
