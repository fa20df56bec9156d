/*
 * Tallies how each forwarding request ended and publishes the counts, with one metric family per
 * outcome and the event kind as its label. The counter arrays are indexed by Kind.
 */
#include "board/event_metrics.h"

#include <algorithm>

namespace act {

void EventMetrics::forwarded(Kind kind, const Status& sent, std::chrono::system_clock::time_point readTime) {
  // A failure leaves the latency histogram alone, so it describes answered requests only.
  if (!sent.ok()) {
    failed_[kind].inc();
    return;
  }
  forwarded_[kind].inc();
  // A wall clock set back meanwhile would give a negative time.
  const std::chrono::duration<double> took = std::chrono::system_clock::now() - readTime;
  latency_.observe(std::max(0.0, took.count()));
}

void EventMetrics::addTo(metrics::Registry& registry) const {
  // The order must follow Kind: index 0 is trigger, 1 is tag. A kind added before kinds needs its
  // name here, or its entry would be a null pointer.
  const char* kindNames[kinds] = {"trigger", "tag"};
  for (int k = 0; k < kinds; ++k) {
    const metrics::Labels kind{{"kind", kindNames[k]}};
    registry.add("activation_service_board_events_read_total", "Trigger and tag lines read from the I/O board.",
                 read_[k], kind);
    registry.add("activation_service_board_events_forwarded_total",
                 "Trigger and tag events the camera application answered.", forwarded_[k], kind);
    registry.add("activation_service_board_events_forward_failures_total",
                 "Trigger and tag events whose request to the camera application failed (the event is dropped).",
                 failed_[k], kind);
  }
  registry.add("activation_service_board_event_forward_latency_seconds",
               "Time from reading an event's line to the camera application's reply, in seconds.", latency_);
}

}  // namespace act
