// The board's watchdog task: sets the watchdog's time-out through the command
// exchange, arms it and feeds it every kWatchdogTick with lines written straight
// to the board's port, and disarms it when its stop signal (druvWdQuit) fires.
//
// Safe to call from any task; the task itself shares only the board state of
// board_state.h, which guards itself.
#pragma once

#include <chrono>

namespace act {

inline constexpr std::chrono::milliseconds kWatchdogTick{3000};

// Starts the watchdog task with a fresh stop signal in druvWdQuit (a task
// still running from before is told to end). stopDruv6 fires the signal; the
// task then writes "set jwd_enable 0" and ends at once.
void runDruvWdTicker();

}  // namespace act
