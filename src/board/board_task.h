// The board task: puts the DRUV6 board in service when the product has one,
// connects and initialises it, and reads every line it sends.
//
// At most one board task exists. enableDruv6 called from outside the task ends
// a task from before (also one still in its connect loop) before its version
// query opens the device; calls from outside are serialised, so an enable
// waits for one already running. Called from inside the task (the board reset
// of the connect loop), it reads the version again and the task carries on.
// Every pause of the task is interruptible by the board's run stop signal
// (board_state.h), so stopDruv6 ends the task promptly.
#pragma once

#include <chrono>
#include <memory>

#include "board/line_reader.h"

namespace act {

// Pauses of the initialisation: after connecting, and after the trigger mode
// and the lighting have been set.
inline constexpr std::chrono::milliseconds kInitSettlePause{10000};
inline constexpr std::chrono::milliseconds kInitStepPause{2000};
// Pause of the firmware update and of the ending of a task from before, so the
// watchdog task can disarm the board's watchdog before the port closes.
inline constexpr std::chrono::milliseconds kBoardHandOverDelay{100};
// Pause of the stop when the product has no board.
inline constexpr std::chrono::milliseconds kNoBoardStopDelay{500};

// Puts the board in service when a component of the product info has the type
// "druv6_card" (any case): reads the firmware version into druv6Firmware
// (waiting up to 20 s for a device to answer), marks the board in service and
// starts the board task. Without such a component takes the board out of
// service. Returns when the task has been started (or the board stopped).
void enableDruv6();

// The board task's body: initialises the board, starts the watchdog when the
// firmware supports it, then reads and handles board lines while the board is
// in service, reconnecting after a read failure. Returns when the board is
// out of service.
void runDruv6();

// Connects (the connect loop), pauses, sets the trigger mode and the lighting
// from the configuration and starts the ILM status task. Returns a reader of
// the connected port; nullptr when the board's run was stopped meanwhile.
std::unique_ptr<LineReader> initDruv6();

// Apply the configured trigger mode ("disabled" when empty) and lighting mode
// ("off" when empty); the defaults are stored in the configuration in memory.
void setTriggerModeFromConfig();
void setLedModeFromConfig();

}  // namespace act
