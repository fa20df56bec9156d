// UploadSchedule: which text of the product info goes to the manufacturing
// server next, and when. Every save offers the text it wrote; the newest one
// is tried at once and, until the server accepts it, again after a pause that
// grows with each failed try. Latest wins: a try always sends the newest text
// offered, so the server never receives an older text after a newer one, and
// a text that is no longer the newest is never tried again.
//
// Pure bookkeeping, with the time passed in: no thread, no clock, no I/O.
// Not thread-safe: ProductInfoUploader guards it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace act {

inline constexpr std::chrono::seconds kFirstRetryDelay{5};
inline constexpr std::chrono::seconds kLongestRetryDelay{60};

// The pause before the next try after `failures` (1 or more) failed tries in
// a row: 5 s, 10 s, 20 s, 40 s, then 60 s from then on.
std::chrono::milliseconds uploadRetryDelay(int failures);

// Where the upload stands, for the pages and the figures.
struct UploadState {
  using Time = std::chrono::system_clock::time_point;
  bool pending = false;             // a text waits for the server's acceptance
  bool trying = false;              // a try is under way
  int tries = 0;                    // failed tries since the server last accepted one
  std::optional<Time> pendingSince; // when the text waiting was first offered
  std::optional<Time> acceptedAt;   // when the server last accepted a text
  std::string lastError;            // the last failed try's error, in the operator's words
  uint64_t accepted = 0;            // tries the server accepted (counted)
  uint64_t failed = 0;              // tries that failed (counted)
};

class UploadSchedule {
 public:
  using Time = std::chrono::system_clock::time_point;

  // One try: the save it sends and the text.
  struct Try {
    uint64_t save = 0;
    std::string text;
  };

  // accepted: the text the server holds ("" for none known); acceptedAt:
  // when it accepted it, when known.
  explicit UploadSchedule(std::string accepted = "", std::optional<Time> acceptedAt = std::nullopt);

  // A save wrote text at now. Returns the save's number (1, 2, ...). A text
  // the server holds leaves nothing pending, unless a try of another text is
  // under way (the server may accept that one): the text is then tried after it.
  uint64_t offer(std::string text, Time now);
  // The try due at now: the newest text, when one is pending, no try is under
  // way and its time has come. The try is then under way until end().
  std::optional<Try> begin(Time now);
  // When the next try is due; none while nothing is pending or a try is under way.
  std::optional<Time> nextTry() const;
  // The try t ended with result (OK: accepted) at now. shown, when given, is
  // a failure in the operator's words, kept for the pages in place of
  // result's text (which the first try's outcome keeps).
  void end(const Try& t, const Status& result, Time now, std::string_view shown = {});

  // The outcome of save's first try, once it is known: OK when the server
  // holds that save's text or a newer one, the error of a failed try of it
  // (or of a newer save); none while its first try has not ended.
  std::optional<Status> firstTry(uint64_t save) const;

  const UploadState& state() const { return state_; }
  // The text the server last accepted.
  const std::string& accepted() const { return accepted_; }

 private:
  void settle();  // the newest save is what the server holds

  std::string accepted_;
  std::string newest_;         // the newest text offered, while pending
  uint64_t latest_ = 0;        // the newest save's number
  uint64_t settled_ = 0;       // saves up to this one need no more tries
  uint64_t lastTried_ = 0;     // the save of the last try that ended
  Status lastResult_;          // and its result
  std::optional<Time> due_;    // when the next try is due, while pending
  UploadState state_;
};

}  // namespace act
