// Putting the DRUV6 board in service.
//
// Safe to call from any task.
#pragma once

namespace act {

// Marks the board in service (druvEnabled).
void enableDruv6();

}  // namespace act
