// The board trigger input station: takes the DRUV6 board (a lease), opens a
// test connection of its own, sets trigger input 1 to rising edges and waits
// for the board to report a trigger event; the unload gives the board back.
// The operator's verdict is recorded through the update route. The board's
// reader reads the test connection, so events are still forwarded meanwhile.
//
// Each load runs in a task of its own that watches for a trigger event (a
// TriggerWatch). A watch reports how it finds the board (board()); it shows
// ready only once the board confirmed the trigger mode, and scans again every
// 2 s while the board is missing, does not answer or was unplugged, so a
// re-plugged board is taken up by itself. A load while an earlier watch is
// waiting ends that watch and the new one waits for it to finish before it
// connects. The unload ends the watch, waits for its task and gives the board
// back; when the watch is still scanning for the board, that wait lasts until
// the scan ends.
//
// A load starts a session: the page's polls keep it (PollLease); after
// kStationLeaseTimeout without one the station unloads itself as the unload
// route does. The session's evidence holds the trigger event once the board
// reported one; "passed" needs it.
//
// Thread-safety: the flags are atomic; the present watch is guarded by the
// session's lock, which also serialises load requests against unloads and
// expiries; the board's lease by its own lock (a watch holds only that one).
// Safe for concurrent use.
#pragma once

#include <atomic>
#include <memory>

#include "board/board.h"
#include "service/http.h"
#include "stations/board_station_session.h"
#include "stations/station_context.h"
#include "stations/station_evidence.h"

namespace act {

class Druv6TriggerInputStation {
 public:
  // The name the station holds the board under (Board::heldBy).
  static constexpr char kHolder[] = "the trigger input test (I/O board)";

  // The words an abandoned session is recorded with.
  static constexpr char kAbandoned[] =
      "abandoned: the page stopped polling; the I/O board given back by the service";

  explicit Druv6TriggerInputStation(Board& board, AbandonedSession abandoned = nullptr);
  // shutdown().
  ~Druv6TriggerInputStation();
  Druv6TriggerInputStation(const Druv6TriggerInputStation&) = delete;
  Druv6TriggerInputStation& operator=(const Druv6TriggerInputStation&) = delete;

  // Starts a watch, load() in a task of its own, and returns at once; an
  // earlier watch is ended first (see above).
  void startLoad();
  // Logs its line (as "triggerInputTestUnloadDruv6 started", the name the
  // logs have always used); ends the present watch and waits for it; when the
  // station holds the board, gives it back.
  // Otherwise nothing else happens.
  void unload();
  // Ends the session's lease and the present watch and waits for them,
  // without giving the board back.
  void shutdown();
  // A poll of the page: the session goes on for kStationLeaseTimeout more.
  void renew() { session_.renew(); }

  // The board reported a trigger event since the last load.
  bool status() const { return druv6TriggerInputTestStatus_.load(); }
  // The station has taken the board out of service and must give it back.
  bool holdsBoard() const { return session_.holdsBoard(); }
  // How the present or last watch found the board: connecting, missing, no
  // answer, or ready (the board confirmed the trigger mode); unknown before
  // the first load.
  BoardReach board() const { return board_state_.load(); }
  // The last session ended because its page stopped polling.
  bool expired() const { return session_.expired(); }
  // What the service observed in the present or last session (empty before
  // the first load).
  std::shared_ptr<const StationEvidence> evidence() const { return session_.evidence(); }
  // Why "passed" cannot be taken now, in words; empty when the board
  // reported a trigger event in the present or last session.
  std::string missingEvidence() const;

 private:
  struct TriggerWatch;
  // The load steps of one watch: take the board, connect, set the trigger mode
  // and wait for an event or the end of the watch; scans again while the board
  // is missing, does not answer or goes away.
  void load(const std::shared_ptr<TriggerWatch>& watch);
  // One attempt: scan, then set the trigger mode and wait for its
  // confirmation. The station holds the board.
  BoardReach armLocked(const std::shared_ptr<TriggerWatch>& watch) ACT_REQUIRES(session_.leaseMutex());
  // Marks the watch ended and wakes it.
  static void endWatch(TriggerWatch& watch);
  // Takes the present watch out of watch_ (nullptr when none).
  std::shared_ptr<TriggerWatch> takeWatchLocked() ACT_REQUIRES(session_.mutex());
  // The unload's steps after its log line; the session's lock is held through them.
  void unloadLocked() ACT_REQUIRES(session_.mutex());

  std::atomic<bool> druv6TriggerInputTestStatus_{false};
  std::atomic<BoardReach> board_state_{BoardReach::unknown};
  BoardStationSession session_;
  std::shared_ptr<TriggerWatch> watch_ ACT_GUARDED_BY(session_.mutex());
};

// /druv6_trigger_input: the station page, with the default no-cache headers.
void onDruv6TriggerInput(StationContext& context, const Request& request, Response& response);
// /druv6-trigger-input-test/load: starts the load; empty reply at once.
void onDruv6TriggerInputLoad(Druv6TriggerInputStation& station, const Request& request, Response& response);
// /druv6-trigger-input-test/unload: unloads, then answers empty.
void onDruv6TriggerInputUnload(Druv6TriggerInputStation& station, const Request& request, Response& response);
// /druv6-trigger-input-test/poll-status: renews the session; {"result":
// true|false}, tab-indented, plus "board" (see board()) once a load has been
// made, and "expired": true once the last session ended without its page.
void onDruv6TriggerInputPoll(Druv6TriggerInputStation& station, const Request& request, Response& response);
// /druv6-trigger-input-test/update: records the verdict, key
// "druv6_trigger_input", with the station's session as its proof.
void onDruv6TriggerInputUpdate(const Druv6TriggerInputStation& station, StationContext& context,
                               const Request& request, Response& response);

}  // namespace act
