/*
 * Tracks the newest offered text until the server accepts it. offer makes a text due, begin hands
 * out a copy of it and blocks further tries, and end either settles everything or sets the next
 * due time. Each begin that returns a try needs its end.
 */
#include "productdata/upload_schedule.h"

#include <algorithm>

namespace act {

std::chrono::milliseconds uploadRetryDelay(int failures) {
  std::chrono::milliseconds delay = kFirstRetryDelay;
  // Four failures double 5 s three times to 40 s; a fifth gives 80 s, cut to 60 s. Stopping at the
  // limit keeps large counts from overflowing.
  for (int i = 1; i < failures && delay < kLongestRetryDelay; ++i) delay *= 2;
  return std::min<std::chrono::milliseconds>(delay, kLongestRetryDelay);
}

UploadSchedule::UploadSchedule(std::string accepted, std::optional<Time> acceptedAt) : accepted_(std::move(accepted)) {
  state_.acceptedAt = acceptedAt;
}

void UploadSchedule::settle() {
  settled_ = latest_;
  newest_.clear();
  due_.reset();
  state_.pending = false;
  state_.tries = 0;
  state_.pendingSince.reset();
  state_.lastError.clear();
}

uint64_t UploadSchedule::offer(std::string text, Time now) {
  ++latest_;
  if (text == accepted_ && !state_.trying) {
    settle();
    return latest_;
  }
  newest_ = std::move(text);
  // A newer text keeps the time since which the server has been behind.
  if (!state_.pending) state_.pendingSince = now;
  state_.pending = true;
  due_ = now;  // a save is tried at once (after a try under way)
  return latest_;
}

std::optional<UploadSchedule::Try> UploadSchedule::begin(Time now) {
  if (!state_.pending || state_.trying || !due_ || now < *due_) return std::nullopt;
  state_.trying = true;
  return Try{latest_, newest_};
}

std::optional<UploadSchedule::Time> UploadSchedule::nextTry() const {
  if (!state_.pending || state_.trying) return std::nullopt;
  return due_;
}

void UploadSchedule::end(const Try& t, const Status& result, Time now, std::string_view shown) {
  state_.trying = false;
  lastTried_ = t.save;
  lastResult_ = result;
  if (result.ok()) {
    ++state_.accepted;
    accepted_ = t.text;
    state_.acceptedAt = now;
    // If saves 4 and 5 arrive during try 3 and 5 repeats its text, nothing is left to send.
    if (t.save == latest_ || newest_ == accepted_) {
      settle();
    } else {
      due_ = now;  // a newer save came during the try
    }
    return;
  }
  ++state_.failed;
  ++state_.tries;
  state_.lastError = shown.empty() ? result.message() : std::string(shown);
  // The pause applies only to the text that failed; a newer one goes at once.
  due_ = t.save == latest_ ? now + uploadRetryDelay(state_.tries) : now;
}

std::optional<Status> UploadSchedule::firstTry(uint64_t save) const {
  // Checked first, so a settled save reports OK even if its own try failed.
  if (save <= settled_) return Status::OK();
  if (lastTried_ >= save) return lastResult_;
  return std::nullopt;
}

}  // namespace act
