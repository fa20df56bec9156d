/*
 * Defines the shared board state; boardRunStop starts filled, so a query before the first run has
 * a signal to test.
 */
#include "board/board_state.h"

namespace act {

SharedHandle<SerialPort> druv6Serial;
std::atomic<bool> druvEnabled{false};
std::atomic<bool> druv6ReadRoutineEnabled{false};
std::atomic<bool> runJwd{false};
std::atomic<bool> druvTestEnabled{false};
GuardedText druv6Firmware;
SharedHandle<StopSignal> druvWdQuit;
SharedHandle<StopSignal> boardRunStop{std::make_shared<StopSignal>()};

}  // namespace act
