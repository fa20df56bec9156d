// The process-wide state of the DRUV6 board link: one board per service.
//
// Every member guards itself: the flags are atomic, the port and the stop
// signals sit in SharedHandles, the firmware text behind its own lock. Safe for
// concurrent use without external synchronization.
//
// boardRunStop is the stop signal of the board's present run. stopDruv6 fires
// it, which ends at once every wait of the board link that watches it: the
// connect loop's pause and the retries of a one-shot query that waits for the
// connection. A task captures the signal when it starts, so a later
// replacement does not un-fire it for that task. Whoever puts the board back in
// service after a stop starts a new run by setting a fresh signal before its
// version query; until then waits that watch the fired signal end at once.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "board/serial_port.h"
#include "board/shared_handle.h"
#include "platform/stop_signal.h"

namespace act {

// A text read and written whole by several tasks.
class GuardedText {
 public:
  std::string get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }
  void set(std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    text_ = std::move(text);
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

// The open port of the board; none at start. Replaced by the connect loop.
extern SharedHandle<SerialPort> druv6Serial;
// The board is in service: the reader loop runs and commands are written.
extern std::atomic<bool> druvEnabled;
// A reply reader may keep reading; one flag for all reply readers.
extern std::atomic<bool> druv6ReadRoutineEnabled;
// The firmware is recent enough for the board's watchdog.
extern std::atomic<bool> runJwd;
// The board trigger input test runs (its trigger mode commands go out then too).
extern std::atomic<bool> druvTestEnabled;
// The firmware version last read, or "cannot connect to DRUV6".
extern GuardedText druv6Firmware;
// Stop signal of the running watchdog task; none while none runs.
extern SharedHandle<StopSignal> druvWdQuit;
// Stop signal of the board's present run (see above); a fresh one at start.
extern SharedHandle<StopSignal> boardRunStop;

}  // namespace act
