// What the board's service counts: reconnects after a lost board, scans that
// found none, the watchdog armed and fed, and whether the board is in service.
//
// Owned by the Board; atomics only, safe from any thread.
#pragma once

#include "metrics/registry.h"

namespace act {

struct BoardMetrics {
  metrics::Gauge inService;      // 1 once initialised, 0 from a read failure, stop or lease on
  metrics::Counter reconnects;   // the board connected again after a read failure
  metrics::Counter scans;              // scans of the device paths, one per scan however many paths it tried
  metrics::Counter scansWithoutBoard;  // scans of every device path that no board answered
  metrics::Gauge watchdogArmed;  // 1 from "set jwd_enable 1" to "set jwd_enable 0"
  metrics::Counter watchdogFeeds;  // "clear jwd" lines written
};

}  // namespace act
