// What the board's events come to: trigger and tag lines read, requests the
// camera application answered or not, and how long an event took from its
// line's read time to the camera application's reply.
//
// Owned by the event forwarder; every member is an atomic or a lock-free
// histogram, so counting costs a relaxed increment on the trigger path. Safe
// from any thread.
#pragma once

#include <chrono>

#include "metrics/registry.h"
#include "platform/status.h"

namespace act {

struct EventMetrics {
  enum Kind { trigger, tag, kinds };

  // The line of an event of kind was read.
  void read(Kind kind) { read_[kind].inc(); }
  // The request of an event of kind, read at readTime, ended with sent:
  // forwarded (and its latency observed) when OK, failed otherwise.
  void forwarded(Kind kind, const Status& sent, std::chrono::system_clock::time_point readTime);

  // Registers the families above.
  void addTo(metrics::Registry& registry) const;

  metrics::Counter read_[kinds];
  metrics::Counter forwarded_[kinds];
  metrics::Counter failed_[kinds];
  // Seconds; a loopback exchange takes about a millisecond, kForwardTimeout
  // (2 s) bounds a slow one.
  metrics::Histogram latency_{{0.0005, 0.001, 0.002, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5}};
};

}  // namespace act
