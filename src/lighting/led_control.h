// Day/night control of LED 2 and the illuminators, and LED 1's fixed settings.
//
// runLedTicker makes a decision at once and keeps a 60 s ticker task running
// for the life of the process; each decision runs setLedMode in a task of its
// own with its own copy of the configuration. Safe to call from any task.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "board/serial_port.h"
#include "lighting/pipeline_config.h"

namespace act {

// True at night (also at start); set by each "auto" decision, read by the
// illuminator status task.
extern std::atomic<bool> isNight;

// Applies the lighting now and makes sure the 60 s ticker task runs.
void runLedTicker();

}  // namespace act
