// The relay station: switches relay 1 of the DRUV6 board on and off on the
// operator's request, each time over a fresh test connection while the station
// holds the board (a lease taken by the first step); the unload leaves the
// relay off and gives the board back. The operator's verdict is recorded
// through the update route.
//
// Taking the board starts a session: the page's polls and steps keep it
// (PollLease); after kStationLeaseTimeout without one the station unloads
// itself as the unload route does. The session's evidence holds each relay
// state the board confirmed; "passed" needs both.
//
// Thread-safety: the session's lock is held through each step, the unload
// and an expiry, so they never overlap on the serial device. Safe for
// concurrent use.
#pragma once

#include <memory>
#include <string>

#include "board/board.h"
#include "service/http.h"
#include "stations/board_station_session.h"
#include "stations/station_context.h"
#include "stations/station_evidence.h"

namespace act {

class RelayStation {
 public:
  // The name the station holds the board under (Board::heldBy).
  static constexpr char kHolder[] = "the relay test";

  // The words an abandoned session is recorded with.
  static constexpr char kAbandoned[] = "abandoned: the page stopped polling; relay switched off by the service";

  explicit RelayStation(Board& board, AbandonedSession abandoned = nullptr);
  // shutdown().
  ~RelayStation();
  RelayStation(const RelayStation&) = delete;
  RelayStation& operator=(const RelayStation&) = delete;

  // Takes the board (when the station does not hold it yet), connects, writes
  // "set relay1 on" (or "off") and waits for the board to confirm it; the
  // board stays taken. Returns ready only when the board confirmed; a failed
  // connection or write is logged; the station holds the board either way.
  // The log names the steps "relayTestOpenDruv6" and "relayTestCloseDruv6",
  // as the logs have always done.
  BoardReach switchOn();
  BoardReach switchOff();
  // Logs its line; when the station holds the board, switches the relay off
  // and gives the board back. Otherwise nothing else happens.
  void unload();

  // Ends the session's lease, without giving the board back.
  void shutdown() { session_.shutdown(); }
  // A poll of the page: the session goes on for kStationLeaseTimeout more.
  void renew() { session_.renew(); }

  // The station has taken the board out of service and must give it back.
  bool holdsBoard() const { return session_.holdsBoard(); }
  // The last session ended because its page stopped polling.
  bool expired() const { return session_.expired(); }
  // What the service observed in the present or last session (empty before
  // the first step).
  std::shared_ptr<const StationEvidence> evidence() const { return session_.evidence(); }
  // Why "passed" cannot be taken now, in words; empty when the board
  // confirmed relay 1 both on and off in the present or last session.
  std::string missingEvidence() const;

 private:
  struct Step;
  BoardReach runStepLocked(const Step& step) ACT_REQUIRES(session_.mutex());
  void unloadLocked() ACT_REQUIRES(session_.mutex());

  BoardStationSession session_;
};

// /druv6_relay_test: the station page; no default headers.
void onRelayTest(StationContext& context, const Request& request, Response& response);
// /relay-test/open, /relay-test/close: log their line, run the step and answer
// once it has finished with {"board": "ready" | "no answer" | "missing"}.
// /relay-test/unload: logs its line, unloads, answers empty.
// /relay-test/poll-status: renews the session; {"holding": true|false,
// "expired": true|false}, tab-indented: whether the station holds the board,
// and whether its last session ended because the page stopped polling.
void onRelayTestOpen(RelayStation& station, const Request& request, Response& response);
void onRelayTestClose(RelayStation& station, const Request& request, Response& response);
void onRelayTestUnload(RelayStation& station, const Request& request, Response& response);
void onRelayTestPoll(RelayStation& station, const Request& request, Response& response);
// /relay-test/update: records the verdict, key "druv6_relay_test", with the
// station's session as its proof.
void onRelayUpdate(const RelayStation& station, StationContext& context, const Request& request, Response& response);

}  // namespace act
