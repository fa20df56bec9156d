// How the board's service meets the rest of the device: the product info
// decides whether there is a board, and the initialisation sets the trigger
// mode and starts the lighting and the illuminator status task.
// Stateless; safe to call from any thread.
#pragma once

#include "board/board.h"

namespace act {

// True when a component of the product info has the type "druv6_card" (any
// case); a type that is not a text is passed over.
bool productHasDruv6();

// The hooks of the service's board.
Board::Hooks deviceBoardHooks();

}  // namespace act
