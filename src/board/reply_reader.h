// The reply reader of the board's handshake and one-shot queries: reads lines
// from a port until one carries the expected head or matches a pattern, and
// hands exactly one text to the task waiting for it through a ReplySlot.
//
// ReplySlot is safe for concurrent use: one reader puts, one waiter waits.
// readDruv6ResultRoutine runs as a task of its own over its own LineReader.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

#include "board/line_reader.h"
#include "platform/stop_signal.h"

namespace act {

// A one-time hand-over of one text.
class ReplySlot {
 public:
  // Stores text and wakes the waiter; a second put is ignored.
  void put(std::string text);
  // Waits up to d on the Env clock for the text. Returns true with *text set
  // when it was handed over; false when d ran out first.
  bool waitFor(std::chrono::milliseconds d, std::string* text);
  // Returns true with *text set when the text has been handed over, else false.
  bool get(std::string* text) const;

 private:
  StopSignal ready_;  // fired by put
  mutable std::mutex mutex_;
  std::string text_;
  bool handed_ = false;
};

// While druv6ReadRoutineEnabled is set, reads lines and strips control
// characters from their ends. A line "HEAD: VALUE" whose part before the first
// ":" equals head exactly gives VALUE with blanks trimmed (possibly empty); a
// whole line matching pattern gives the line. Lines that give nothing are
// logged and skipped. On an answer, clears druv6ReadRoutineEnabled and puts the
// answer into slot; when the flag was cleared by someone else, or the port was
// closed, puts an empty text. Either way exactly one text is put. Read failures
// on a port still open are logged and retried after a short pause.
void readDruv6ResultRoutine(LineReader& reader, ReplySlot& slot, const std::string& pattern,
                            const std::string& head);

}  // namespace act
