#include "board/board_task.h"

#include "board/board_state.h"

namespace act {

void enableDruv6() { druvEnabled = true; }

}  // namespace act
