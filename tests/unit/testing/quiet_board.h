// The hooks of a Board under test that starts nothing beside itself: no
// trigger mode, lighting or illuminator status task.
#pragma once

#include <functional>

#include "board/board.h"

namespace act::testing {

// productHasBoard answers the board's question whether the product has one
// (a test may count the questions: each enable and each lease's end asks).
inline Board::Hooks quietBoardHooks(std::function<bool()> productHasBoard) {
  return {.productHasBoard = std::move(productHasBoard),
          .setTriggerMode = [](Board&) {},
          .startLighting = [](Board&) {},
          .startIlmStatus = [](Board&) {}};
}

}  // namespace act::testing
