/*
 * Reads port lines on one thread until one answers a query, then hands the text to a waiting
 * thread through a ReplySlot. The shared flag druv6ReadRoutineEnabled keeps the loop going, so it
 * must be set before the routine starts.
 */
#include "board/reply_reader.h"

#include <re2/re2.h>

#include "board/board_state.h"
#include "board/commands.h"
#include "board/line_text.h"
#include "platform/env.h"
#include "platform/log.h"

namespace act {
namespace {

// After a failed read of a port that is still open (an unplugged device fails
// every read at once), so the retries do not flood the log.
constexpr std::chrono::milliseconds kReadRetryPause{100};

}  // namespace

void ReplySlot::put(std::string text) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (handed_) return;
    text_ = std::move(text);
    handed_ = true;
  }
  // Fired once the text is stored and the lock released, so the woken waiter finds it ready.
  ready_.fire();
}

bool ReplySlot::waitFor(std::chrono::milliseconds d, std::string* text) {
  env().clock->sleepFor(d, &ready_);
  // Asks the slot, not the sleep's result, so a text put just as the time ran out still counts.
  return get(text);
}

bool ReplySlot::get(std::string* text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (handed_) *text = text_;
  return handed_;
}

void readDruv6ResultRoutine(LineReader& reader, ReplySlot& slot, const std::string& pattern,
                            const std::string& head) {
  const RE2 re(pattern, RE2::Quiet);
  std::string answer;
  bool answered = false;
  // The flag is looked at between reads only; a readLine blocked on a silent port ends when the
  // port is closed.
  while (!answered && druv6ReadRoutineEnabled.load()) {
    std::string raw;
    Status s = reader.readLine(&raw);
    if (!s.ok()) {
      logf("Failed to read from serial port: %v", s);
      if (reader.port()->closed()) break;  // nothing can come any more
      env().clock->sleepFor(kReadRetryPause);
      continue;
    }
    const std::string line(stripControlEnds(raw));
    logln("Received from serial port: " + line);
    const size_t colon = line.find(druv6::kReplySeparator);
    if (colon != std::string::npos && std::string_view(line).substr(0, colon) == head) {
      logln("header checked successfully");
      answer = trimSpaces(std::string_view(line).substr(colon + 1));
      // A separate flag, because an empty value is a valid answer too.
      answered = true;
      continue;
    }
    logln("Match " + line + " with " + pattern);
    if (!re.ok()) {
      logf("'%s' check failed\n", line);
      continue;
    }
    if (!RE2::PartialMatch(line, re)) continue;
    logln("String matched: " + line + " with " + pattern);
    answer = line;
    answered = true;
  }
  // Cleared before the put, so a woken waiter that sets the flag for its next query cannot have it
  // wiped from here.
  if (answered) druv6ReadRoutineEnabled = false;
  slot.put(std::move(answer));
}

}  // namespace act
