// BoardStationSession: the session of a station that takes the I/O board out of
// service (the relay and the board trigger input station): a StationSession,
// the lease on the board the station holds under its name, and the evidence
// of each session.
//
// The lease has a lock of its own (leaseMutex()), so a station task that
// talks to the board under it never holds the station's lock, which an
// unload keeps while it waits for that task. Lock order: mutex(), then
// leaseMutex(). holdsBoard() reads neither. Safe for concurrent use.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "board/board.h"
#include "platform/mutex.h"
#include "stations/station_evidence.h"
#include "stations/station_session.h"

namespace act {

class BoardStationSession : public StationSession {
 public:
  // holder: the name the station holds the board under (Board::heldBy).
  BoardStationSession(Board& board, const char* holder, SessionExpiry words, AbandonedSession abandoned,
                      std::function<void()> onExpire)
      : StationSession(words, std::move(abandoned), std::move(onExpire)), board_(board), holder_(holder) {}
  // Ends the lease's task first: an expiry uses the members below.
  ~BoardStationSession() { shutdown(); }

  Mutex& leaseMutex() ACT_RETURN_CAPABILITY(leaseMutex_) { return leaseMutex_; }

  // StationSession::begin, with fresh evidence; returns it.
  std::shared_ptr<StationEvidence> begin() ACT_REQUIRES(mutex()) {
    StationSession::begin();
    return evidence_.begin();
  }

  // Takes the board unless the station holds it already; returns whether it
  // took it now. Either way the station holds it until giveBack().
  bool hold() ACT_REQUIRES(leaseMutex_) {
    holding_ = true;
    if (lease_) return false;
    lease_.emplace(board_.take(holder_));
    return true;
  }
  // The lease while the station holds the board.
  BoardLease& lease() ACT_REQUIRES(leaseMutex_) { return *lease_; }
  // Gives the board back, when the station holds it.
  void giveBack() ACT_EXCLUDES(leaseMutex_) {
    MutexLock lock(leaseMutex_);
    holding_ = false;
    lease_.reset();
  }
  // The station has taken the board out of service and must give it back.
  bool holdsBoard() const { return holding_.load(); }

  // What the service observed in the present or last session (empty before the first).
  std::shared_ptr<StationEvidence> evidence() const { return evidence_.current(); }

 private:
  Board& board_;
  const char* const holder_;
  SessionEvidence evidence_;
  Mutex leaseMutex_ ACT_ACQUIRED_AFTER(mutex());
  std::optional<BoardLease> lease_ ACT_GUARDED_BY(leaseMutex_);
  std::atomic<bool> holding_{false};
};

}  // namespace act
