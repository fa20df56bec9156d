/*
 * Answers the board service's questions about the rest of the device through four small closures.
 * They hold references to the ticker and the stores, so product info and configuration are looked
 * up when a hook runs, not when the hooks are built.
 */
#include "board/board_hooks.h"

#include <algorithm>
#include <string>

#include "board/board_commands.h"
#include "productdata/components.h"

namespace act {
bool productHasDruv6(const ProductInfo& info) {
  // Components can be absent altogether; that counts as no board and must be tested before the
  // dereference below.
  if (!info.Components) return false;
  return std::any_of(info.Components->begin(), info.Components->end(), [](const OrderedObject& c) {
    const json::Value* type = c.get("type");
    if (type == nullptr || !type->isString()) return false;
    return isBoardComponentType(type->asString());
  });
}

Board::Hooks deviceBoardHooks(IlmStatusTicker& ilmStatus, const ProductInfoStore& info, PipelineConfigStore& config) {
  return {
      .productHasBoard = [&info] { return productHasDruv6(*info.current()); },
      .setTriggerMode = [&config](Board& board) { setTriggerModeFromConfig(board, config); },
      .startLighting = [&config](Board& board) { setLedModeFromConfig(board, config); },
      .startIlmStatus = [&ilmStatus](Board& board) { ilmStatus.run(board); },
  };
}

}  // namespace act
