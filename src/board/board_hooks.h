// How the board's service meets the rest of the device: the product info
// decides whether there is a board, and the initialisation sets the trigger
// mode and starts the lighting and the illuminator status task.
// Stateless but for the ticker, the record and the configuration it is
// handed; safe to call from any thread.
#pragma once

#include "board/board.h"
#include "board/ilm_status.h"
#include "productdata/product_info.h"

namespace act {

// True when a component of info has the board's type (isBoardComponentType);
// a type that is not a text is passed over.
bool productHasDruv6(const ProductInfo& info);

// The hooks of the service's board, which asks info whether the product has
// one and whose initialisation applies config; ilmStatus, info and config
// outlive the board's service.
Board::Hooks deviceBoardHooks(IlmStatusTicker& ilmStatus, const ProductInfoStore& info, PipelineConfigStore& config);

}  // namespace act
