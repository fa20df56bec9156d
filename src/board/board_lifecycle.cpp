// Board: switching the service on and off, and how it stands.
#include "board/board.h"

#include "board/board_session.h"
#include "platform/log.h"

namespace act {

void Board::shutdown() {
  {
    MutexLock lock(serviceMutex_);
    if (std::exchange(shutDown_, true)) return;
    stopLocked();
    link_.close();
  }
  leds_.stop();
}

BoardState Board::state() const {
  MutexLock lock(stateMutex_);
  return state_;
}

void Board::setState(BoardState state) {
  MutexLock lock(stateMutex_);
  if (state == state_) return;
  state_ = state;
  metrics_.inService.set(state == BoardState::inService ? 1 : 0);
  if (hooks_.stateChanged) hooks_.stateChanged(state);
}

// The log keeps the names the service's log readers know ("enableDruv6",
// "stopDruv6") for enable() and stop().
void Board::enable() {
  logln(LogLevel::debug, "enableDruv6 called");
  MutexLock lock(serviceMutex_);
  if (leases_ > 0) return;  // the last lease gives the board back
  stopLocked();
  if (!hooks_.productHasBoard()) {
    setState(BoardState::none);
    link_.close();
    return;
  }
  setState(BoardState::connecting);
  auto session = std::make_shared<BoardSession>();
  session->settled = answeredLease_.exchange(false);
  {
    MutexLock failures(runMutex_);
    failureTarget_ = session;
  }
  {
    MutexLock firmware(firmwareMutex_);
    versionPending_ = true;
  }
  // The session outlives its task: session_ keeps it until stopLocked() has joined it.
  session->task.start("board-run", [this, raw = session.get()](const StopSignal&) { runBoard(*raw); });
  session_ = std::move(session);
}

std::optional<BoardAnswer> Board::enableAndAwaitVersion(std::chrono::milliseconds bound) {
  uint64_t before;
  {
    MutexLock lock(firmwareMutex_);
    before = versionReads_;
  }
  enable();
  MutexLock lock(firmwareMutex_);
  if (!firmwareRead_.waitFor(firmwareMutex_, bound,
                             [&]() ACT_REQUIRES(firmwareMutex_) { return versionReads_ > before; })) {
    return std::nullopt;
  }
  return firmware_;
}

Board::ServiceOutcome Board::enableAndAwaitService() {
  uint64_t initialisedBefore;
  {
    MutexLock lock(firmwareMutex_);
    initialisedBefore = initialisations_;
  }
  ServiceOutcome outcome;
  outcome.version = enableAndAwaitVersion(kVersionReadBound);
  if (!outcome.version || !outcome.version->status.ok() || outcome.version->value.empty()) return outcome;
  MutexLock lock(firmwareMutex_);
  outcome.initialised = firmwareRead_.waitFor(
      firmwareMutex_, kInitialiseBound,
      [&]() ACT_REQUIRES(firmwareMutex_) { return initialisations_ > initialisedBefore; });
  return outcome;
}

Status Board::commandsReachBoard() const {
  if (const std::string holder = heldBy(); !holder.empty()) {
    return Status::Unavailable("the I/O board is held by " + holder);
  }
  switch (state()) {
    case BoardState::inService: return Status::OK();
    case BoardState::none: return Status::Unavailable("this product has no I/O board");
    case BoardState::connecting: return Status::Unavailable("the I/O board is being scanned for and initialised");
    case BoardState::reconnecting:
      return Status::Unavailable("the I/O board was lost and is being connected again");
    case BoardState::outOfService: break;
  }
  return Status::Unavailable("the I/O board is out of service");
}

void Board::stop() {
  MutexLock lock(serviceMutex_);
  stopLocked();
}

void Board::stopLocked() {
  logln(LogLevel::debug, "stopDruv6 called");
  if (inService_) restoreRelay("the I/O board was taken out of service");
  stopWatchdog();  // disarms the board's watchdog while the port is still open
  inService_ = false;
  runJwd_ = false;
  std::shared_ptr<BoardSession> session = std::exchange(session_, nullptr);
  if (session) {
    session->task.requestStop();
    { MutexLock wake(session->mutex); }
    session->changed.notifyAll();
    link_.cancelPending();  // a reply the run waits for
    session->task.stop();
    setState(BoardState::outOfService);
  }
  stopWatchdog();  // one the run started as it was stopped
  // The port stays open and read: whoever takes the board next replaces it by
  // its own scan, so no line waits unread meanwhile.
  MutexLock failures(runMutex_);
  failureTarget_.reset();
}

}  // namespace act
