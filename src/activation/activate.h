// Activation and deactivation: applying the operator's choice to the device,
// and taking it back.
//
// Activations and deactivations run one at a time under the product info's
// activationMutex() (taken before its save lock, which the save and the menu
// rebuild take), so their changes to the record never interleave, and each
// moves the activation epoch on, so a product check begun before stores
// nothing. The other handlers of the record may still run meanwhile.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "activation/activation_context.h"
#include "board/board.h"
#include "json/value.h"
#include "productdata/catalog.h"
#include "service/http.h"

namespace act {

// A component as a plain mapping: its keys with their values, without order.
using ComponentMap = std::map<std::string, json::Value>;

// "/product/activate": copies the chosen product's components into the record
// (none when the catalog lacks the pair), gives the compute module its "mac",
// saves, on a good save sets the host name and device id, and puts the board
// back in service when the product has one (the step is done once the board
// is initialised, within kVersionReadBound and kInitialiseBound). A failed
// step leaves the device not activated for the stations
// (ProductInfoStore::setActivationFailed). Records the run with its steps,
// then renders "components" with each step's outcome ("Steps" and
// "Activated", see activation_outcome.h; a run that could not be recorded
// adds the failed step "Recorded in the history"), which the product page
// shows too until the next activation or deactivation; nothing at all when
// the catalog cannot be read. A record without a serial number changes
// nothing: the reply is 409 with the reason in plain text, also logged.
void onActivate(Board& board, ActivationContext& context, const Request& request, Response& response);
// "/product/activate-status": {"activated": "passed"} or "failed", tab-indented,
// with no header set.
void onActivateStatus(ActivationContext& context, const Request& request, Response& response);
// "/product/deactivate": clears everything but the serial number, clears the
// QC statuses, the last activation's outcome and the check's measured
// values, saves, takes the board out of service and rebuilds the menu, then
// records the run (the history itself is kept). Empty reply; 507 with why
// when the run could not be recorded or the cleared record not saved (the
// record, the QC statuses and the measured values then stay as the file
// holds them).
void onDeactivate(Board& board, ActivationContext& context, const Request& request, Response& response);

ComponentMap toComponentsMap(const OrderedObject& component);
// One mapping per component, in order; none for no list.
std::vector<ComponentMap> toComponentsMaps(const std::optional<std::vector<OrderedObject>>& components);

}  // namespace act
