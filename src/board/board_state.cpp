/*
 * Maps the board's reach and service state to fixed operator texts, string literals that callers
 * may keep but must not free.
 */
#include "board/board_state.h"

namespace act {

const char* boardReachText(BoardReach reach) {
  switch (reach) {
    case BoardReach::unknown: return "";
    case BoardReach::connecting: return "connecting";
    case BoardReach::ready: return "ready";
    case BoardReach::noAnswer: return "no answer";
    case BoardReach::missing: return "missing";
  }
  // Reached only by a value outside the enumeration; without a default, compilers can warn about
  // an unhandled enumerator.
  return "";
}

const char* boardStateText(BoardState state) {
  switch (state) {
    case BoardState::outOfService: return "I/O board out of service";
    case BoardState::none: return "no I/O board in this product";
    case BoardState::connecting: return "I/O board connecting";
    case BoardState::inService: return "I/O board in service";
    case BoardState::reconnecting: return "I/O board lost, reconnecting";
  }
  return "";
}

}  // namespace act
