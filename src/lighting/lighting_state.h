// What the day/night control keeps between its runs: the last day/night
// decision, the LED mode last applied and which of LED 1's settings the board
// has confirmed.
//
// One per board, kept by the board (BoardControl::lighting) so it lives as
// long as the lighting tasks that use it. Written by the lighting's decision
// and run tasks, read by the illuminator status task; each value is read and
// written whole (atomics), no common lock.
#pragma once

#include <atomic>
#include <string>

#include "metrics/registry.h"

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

  // A decision brings LED 2 and the illuminators to mode ("off" or empty:
  // off; any other text: on). Counts it as a change when it differs from
  // the one before (the first one counts).
  void modeDecided(const std::string& mode) {
    const int now = mode.empty() || mode == "off" ? kOff : kOn;
    if (lastMode_.exchange(now) != now) modeChanges_.inc();
  }

  // Registers the night flag and the mode changes.
  void addTo(metrics::Registry& registry) const;

 private:
  static constexpr int kNone = 0, kOff = 1, kOn = 2;
  std::atomic<int> lastMode_{kNone};
  metrics::Counter modeChanges_;
};

}  // namespace act
