// One-shot board queries: open the board's device, ask "get NAME" once, take
// one reply, then take the board out of service and close the port. Serve the
// firmware version read when the board is put in service and the product
// check's board values. Also the plain single-line read of the trigger test.
//
// Safe to call from any task; a query uses the shared board state of
// board_state.h and, like every caller that takes the port for itself, expects
// the board task to be stopped first. Each query joins its tasks (reply reader,
// stop task) before it returns.
#pragma once

#include <chrono>
#include <string>

#include "board/line_reader.h"

namespace act {

// The answer of a query that found no board.
inline constexpr char kCannotConnect[] = "cannot connect to DRUV6";
// How long a query that waits for the connection keeps scanning.
inline constexpr std::chrono::milliseconds kConnectWaitLimit{20000};
// Delay of the query's stop task; it bounds the wait for the reply.
inline constexpr std::chrono::milliseconds kQueryStopDelay{1100};
// Wait after the reply, so the stop task has finished.
inline constexpr std::chrono::milliseconds kQueryEndPause{1300};

// Scans for the board (once; or, when wait is set, again and again for up to
// kConnectWaitLimit, ending early when the board's run is stopped), asks for
// name and takes a reply headed name or matching pattern. Returns the reply's
// text; an empty text when no matching reply came within kQueryStopDelay;
// kCannotConnect when no device answered the scan. The board ends out of
// service with the query's port closed.
std::string writeAndReadDruv6Result(const std::string& name, bool waitForConnection, const std::string& pattern);

// The firmware version ("version"), part number ("pn") and second part number
// ("tarn-pn") through writeAndReadDruv6Result; results as there.
std::string getDruv6Firmware(bool waitForConnection);
std::string getDruv6PartNumber();
std::string getDruv6TarnPartNumber();

// Reads one line. Returns it with its line feed; an empty text on a read
// failure (logged).
std::string readDruv6Result(LineReader& reader);

}  // namespace act
