#include "board/board_hooks.h"

#include <algorithm>
#include <string>

#include "board/board_commands.h"
#include "productdata/components.h"
#include "productdata/product_info.h"

namespace act {
bool productHasDruv6() {
  auto info = productInfo();
  if (!info->Components) return false;
  return std::any_of(info->Components->begin(), info->Components->end(), [](const OrderedObject& c) {
    const json::Value* type = c.get("type");
    if (type == nullptr || !type->isString()) return false;
    return isBoardComponentType(type->asString());
  });
}

Board::Hooks deviceBoardHooks(IlmStatusTicker& ilmStatus, PipelineConfigStore& config) {
  return {
      .productHasBoard = productHasDruv6,
      .setTriggerMode = [&config](Board& board) { setTriggerModeFromConfig(board, config); },
      .startLighting = [&config](Board& board) { setLedModeFromConfig(board, config); },
      .startIlmStatus = [&ilmStatus](Board& board) { ilmStatus.run(board); },
  };
}

}  // namespace act
