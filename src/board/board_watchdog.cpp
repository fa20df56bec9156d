// Board: the board's own watchdog, set, armed and fed while it is in service.
#include "board/board.h"

#include "board/commands.h"
#include "platform/env.h"
#include "platform/log.h"

namespace act {

void Board::startWatchdog() {
  MutexLock lock(watchdogMutex_);
  if (watchdog_) return;  // still feeding after a plain reconnect
  watchdog_ = std::make_unique<Task>("board-watchdog", [this](const StopSignal& quit) { watchdogLoop(quit); });
}

// Call this before closing the link, as resetBoard does: the loop's last act is to write the
// disable line, which needs an open port.
void Board::stopWatchdog() {
  MutexLock lock(watchdogMutex_);
  if (!watchdog_) return;
  watchdog_->stop();
  watchdog_.reset();
}

bool Board::writeWatchdogLine(const char* line) {
  // After a read failure runBoard closes the link but leaves the loop running, so a closed port is
  // expected here.
  if (!link_.isOpen()) {
    logln(LogLevel::debug, std::string("No port open, not written: ") + line);
    return false;
  }
  Status s = link_.write(std::string(line) + druv6::kLineEnd);
  if (!s.ok()) logf(LogLevel::error, std::string("Failed to write to serial port (") + line + "): %v", s);
  return s.ok();
}

// Feeding every 3000 ms against a time-out of 30000 ms leaves room for several missed feeds.
void Board::watchdogLoop(const StopSignal& quit) {
  Clock& clock = *env().clock;
  exchange(druv6::kJwdTimerCommand, druv6::kJwdTimeoutMs, "", "", "");
  if (clock.sleepFor(kWatchdogTick, &quit)) {
    if (writeWatchdogLine(druv6::kJwdEnable)) metrics_.watchdogArmed.set(1);
    while (clock.sleepFor(kWatchdogTick, &quit)) {
      if (writeWatchdogLine(druv6::kJwdClear)) metrics_.watchdogFeeds.inc();
    }
  }
  // Also reached when the stop comes before arming; the disable line is written then too.
  writeWatchdogLine(druv6::kJwdDisable);
  metrics_.watchdogArmed.set(0);
}

}  // namespace act
