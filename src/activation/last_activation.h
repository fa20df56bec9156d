// The last activation as the history recorded it, read back at start-up, so
// that a restart shows what happened (a failed activation with "Activate
// again") and keeps a device whose last activation failed from
// counting as activated for the stations.
#pragma once

#include <optional>

#include "activation/activation_outcome.h"
#include "history/history.h"
#include "history/run.h"
#include "productdata/product_info.h"

namespace act {

// The outcome an activation run stands for: its steps with their texts.
// Nothing for a run that changed nothing (refused for want of a serial
// number, or a catalog that could not be read).
std::optional<ActivationOutcome> outcomeOfRun(const Run& run);

// Reads the newest activation that changed the device, unless a
// deactivation came after it, into state's last outcome and info's
// activation flag. An unavailable or unreadable history is logged and
// changes nothing.
void restoreLastActivation(const History& history, ProductInfoStore& info, ActivationState& state);

}  // namespace act
