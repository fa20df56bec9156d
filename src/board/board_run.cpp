// Board: the run loop (read the version, connect, initialise, wait for a
// lost board) and the reset between failed scans.
#include "board/board.h"

#include "board/board_session.h"
#include "board/commands.h"
#include "platform/command_limits.h"
#include "platform/env.h"
#include "platform/log.h"
#include "platform/workdir_files.h"

namespace act {

// The log keeps the names its readers know: "runDruv6", "initDruv6",
// "ConnectSerialLoop" and "ResetDruv6" for the steps below.
void Board::runBoard(BoardSession& session) {
  logln(LogLevel::debug, "runDruv6 called");
  BoardAnswer version = query(druv6::kVersionName, true, druv6::kVersionPattern, &session.stop());
  {
    MutexLock lock(firmwareMutex_);
    firmware_ = std::move(version);
    ++versionReads_;
    versionPending_ = false;
  }
  firmwareRead_.notifyAll();
  if (session.stop().fired()) return;
  inService_ = true;
  bool lost = false;
  while (initialise(session)) {
    if (lost) metrics_.reconnects.inc();
    setState(BoardState::inService);
    {
      MutexLock initialised(firmwareMutex_);
      ++initialisations_;
    }
    firmwareRead_.notifyAll();
    if (runJwd_) startWatchdog();
    MutexLock lock(session.mutex);
    session.changed.wait(session.mutex, [&]() ACT_REQUIRES(session.mutex) { return session.readFailed || session.stop().fired(); });
    if (session.stop().fired()) break;
    logf(LogLevel::error, "runDruv6 failed read: %v", session.failure);
    logf(LogLevel::error, "Failed to read from serial port: %v", session.failure);
    lock.unlock();
    lost = true;
    setState(BoardState::reconnecting);
    link_.close();
  }
  logln(LogLevel::debug, "Stop reading from serial");
}

bool Board::initialise(BoardSession& session) {
  logln(LogLevel::debug, "initDruv6 called");
  bool reset = false;
  if (!connectLoop(session, &reset)) return false;
  {
    MutexLock lock(session.mutex);
    session.readFailed = false;
  }
  logln(LogLevel::debug, "after runConnectSerialLoop");
  restoreRelay("the I/O board was out of service during its pulse");
  // A board that answered a lease moment ago has not restarted: it needs no
  // time to settle, and a station's board is back in service sooner.
  const bool settled = std::exchange(session.settled, false) && !reset;
  Clock& clock = *env().clock;
  if (!settled && !clock.sleepFor(kInitSettlePause, &session.stop())) return false;
  hooks_.setTriggerMode(*this);
  if (!clock.sleepFor(kInitStepPause, &session.stop())) return false;
  hooks_.startLighting(*this);
  if (!clock.sleepFor(kInitStepPause, &session.stop())) return false;
  hooks_.startIlmStatus(*this);
  if (session.stop().fired()) return false;
  logln("DRUV6 board initialised");
  return true;
}

bool Board::connectLoop(BoardSession& session, bool* reset) {
  logln(LogLevel::debug, "run ConnectSerialLoop");
  for (;;) {
    const bool connected = connectToSerial(&session.stop());
    logln(LogLevel::debug, "after connectToSerial");
    if (session.stop().fired()) return false;
    if (connected) return true;
    *reset = true;
    resetBoard(session);
    if (!env().clock->sleepFor(kConnectRetryPause, &session.stop())) return false;
  }
}

void Board::resetBoard(BoardSession& session) {
  logln(LogLevel::debug, "ResetDruv6 called");
  logln(LogLevel::debug, "stopDruv6 called");
  stopWatchdog();
  inService_ = false;
  runJwd_ = false;
  link_.close();
  env().commands->runShell(std::string("sudo chmod +x ") + kResetScript, command_limits::kFileMode);
  CommandOutput output;
  Status s = env().commands->runShell(std::string("sudo ") + kResetScript, command_limits::kBoardReset, &output);
  std::string out = output.out, err = output.err;
  if (!s.ok()) {
    logln(LogLevel::error, "Error, when run reset druv script:", s);
    out.clear();
    // "/n", not a line feed: the log line has always joined the two so.
    err = output.err + "/n" + s.message();
  }
  // As a fresh enable: read the version again and be in service.
  logln(LogLevel::debug, "enableDruv6 called");
  BoardAnswer version = query(druv6::kVersionName, true, druv6::kVersionPattern, &session.stop());
  {
    MutexLock lock(firmwareMutex_);
    firmware_ = std::move(version);
  }
  if (!session.stop().fired()) inService_ = true;
  logln("out:", out, "err:", err);
}

}  // namespace act
