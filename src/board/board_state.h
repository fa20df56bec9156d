// How the board's service stands and how a scan found the board, with the
// words the operator sees for each. Plain values, safe from any thread.
#pragma once

namespace act {

// How a lease found the board when it scanned for it, or how a station that
// uses the board last found it. Shown to the operator as boardReachText().
enum class BoardReach { unknown, connecting, ready, noAnswer, missing };
// "", "connecting", "ready", "no answer", "missing".
const char* boardReachText(BoardReach reach);

// How the board's service stands.
enum class BoardState { outOfService, none, connecting, inService, reconnecting };
// "I/O board out of service", "no I/O board in this product", "I/O board
// connecting", "I/O board in service", "I/O board lost, reconnecting".
const char* boardStateText(BoardState state);

}  // namespace act
