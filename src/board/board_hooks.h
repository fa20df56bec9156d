// How the board's service meets the rest of the device: the product info
// decides whether there is a board, and the initialisation sets the trigger
// mode and starts the lighting and the illuminator status task.
// Stateless but for the ticker and the configuration it is handed; safe to
// call from any thread.
#pragma once

#include "board/board.h"
#include "board/ilm_status.h"

namespace act {

// True when a component of the product info has the board's type
// (isBoardComponentType); a type that is not a text is passed over.
bool productHasDruv6();

// The hooks of the service's board, whose initialisation applies config;
// ilmStatus and config outlive the board's service.
Board::Hooks deviceBoardHooks(IlmStatusTicker& ilmStatus, PipelineConfigStore& config);

}  // namespace act
