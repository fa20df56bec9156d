// The relay station: switches relay 1 of the DRUV6 board on and off on the
// operator's request, each time over a fresh test connection while the station
// holds the board (a lease taken by the first step); the unload leaves the
// relay off and gives the board back. The operator's verdict is recorded
// through the update route.
//
// Thread-safety: the station's lock is held through each step and the unload,
// so they never overlap on the serial device; testRunning is atomic. Safe for
// concurrent use.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>

#include "board/board.h"
#include "service/http.h"
#include "stations/station_context.h"

namespace act {

class RelayStation {
 public:
  explicit RelayStation(Board& board) : board_(board) {}

  // Takes the board (when the station does not hold it yet), connects, writes
  // "set relay1 on" (or "off") and waits for the board to confirm it; the
  // board stays taken. Returns ready only when the board confirmed; a failed
  // connection or write is logged; the station holds the board either way.
  BoardReach relayTestOpenDruv6();
  BoardReach relayTestCloseDruv6();
  // Logs its line; when the station holds the board, switches the relay off
  // and gives the board back. Otherwise nothing else happens.
  void relayTestUnloadDruv6();

  // The station has taken the board out of service and must give it back.
  bool holdsBoard() const { return testRunning_.load(); }

 private:
  struct Step;
  BoardReach runStepLocked(const Step& step);  // the caller holds mutex_

  Board& board_;
  std::mutex mutex_;                 // one step or unload at a time; guards lease_
  std::optional<BoardLease> lease_;  // while the station holds the board
  std::atomic<bool> testRunning_{false};
};

// /druv6_relay_test: the station page; no default headers.
void onRelayTest(StationContext& context, const Request& request, Response& response);
// /relay-test/open, /relay-test/close: log their line, run the step and answer
// once it has finished with {"board": "ready" | "no answer" | "missing"}.
// /relay-test/unload: logs its line, unloads, answers empty.
void onRelayTestOpen(RelayStation& station, const Request& request, Response& response);
void onRelayTestClose(RelayStation& station, const Request& request, Response& response);
void onRelayTestUnload(RelayStation& station, const Request& request, Response& response);
// /relay-test/update: records the verdict, key "druv6_relay_test".
void onRelayUpdate(StationContext& context, const Request& request, Response& response);

}  // namespace act
