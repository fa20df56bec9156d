// What the day/night control keeps between its runs: the last day/night
// decision and which of LED 1's settings the board has confirmed.
//
// One per board, kept by the board (BoardControl::lighting) so it lives as
// long as the lighting tasks that use it. Written by the lighting's decision
// and run tasks, read by the illuminator status task; each value is read and
// written whole (atomics), no common lock.
#pragma once

#include <atomic>

namespace act {

struct LightingState {
  // True at night (also at start); set by each "auto" decision, left alone by
  // the other modes and by a failed calculation.
  std::atomic<bool> isNight{true};
  // First-run flags of LED 1's outputs, true at start. While one is set, its
  // setting is sent on every run without asking the board first; it is
  // cleared, for the board's life, when the board confirms the setting with
  // "ok".
  std::atomic<bool> led1FirstRun{true};
  std::atomic<bool> led1AfFirstRun{true};
  std::atomic<bool> led1MiFirstRun{true};
  std::atomic<bool> led1IntFirstRun{true};
};

}  // namespace act
