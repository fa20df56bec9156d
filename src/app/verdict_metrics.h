// The stations' verdicts as figures: "passed" and "failed" by station (its QC
// test key), and the time of the last verdict.
//
// Kept by the application's verdict sink; atomics only, safe from any thread.
#pragma once

#include <string>

#include "metrics/registry.h"
#include "productdata/station_records.h"

namespace act {

class VerdictMetrics {
 public:
  // A station recorded status; only "passed" and "failed" are verdicts.
  void record(Station station, const std::string& status);
  void addTo(metrics::Registry& registry) const;

 private:
  static constexpr int kStations = static_cast<int>(Station::StrobeOutput) + 1;
  metrics::Counter passed_[kStations];
  metrics::Counter failed_[kStations];
  metrics::Gauge lastTime_;
};

}  // namespace act
