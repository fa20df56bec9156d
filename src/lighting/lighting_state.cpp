/*
 * Publishes the last day/night decision and the count of mode changes as metrics; the night gauge
 * reads through `this`, so the state must outlive its registration.
 */
#include "lighting/lighting_state.h"

namespace act {

void LightingState::addTo(metrics::Registry& registry) const {
  registry.addRead("activation_service_lighting_night", "1 at night (the last day/night decision), 0 by day.",
                   metrics::Type::gauge, [this] { return std::vector<metrics::Sample>{{{}, isNight ? 1.0 : 0.0}}; });
  registry.add("activation_service_lighting_led_mode_changes_total",
               "Decisions that switched LED 2 and the illuminators between off and on.", modeChanges_);
}

}  // namespace act
