#include "app/verdict_metrics.h"

#include <chrono>

#include "productdata/qc_table.h"
#include "platform/env.h"

namespace act {

void VerdictMetrics::record(Station station, const std::string& status) {
  // A status other than these two leaves the counters and the last time as they were.
  metrics::Counter* counters = status == "passed" ? passed_ : status == "failed" ? failed_ : nullptr;
  if (counters == nullptr) return;
  counters[static_cast<int>(station)].inc();
  lastTime_.set(std::chrono::duration<double>(env().clock->now().time_since_epoch()).count());
}

void VerdictMetrics::addTo(metrics::Registry& registry) const {
  static constexpr char kHelp[] = "Verdicts the QC stations recorded, by station and verdict.";
  for (const QcTest& row : kQcTable) {
    const int i = static_cast<int>(row.station);
    registry.add("activation_service_station_verdicts_total", kHelp, passed_[i],
                 {{"station", std::string(row.testKey)}, {"verdict", "passed"}});
    registry.add("activation_service_station_verdicts_total", kHelp, failed_[i],
                 {{"station", std::string(row.testKey)}, {"verdict", "failed"}});
  }
  registry.add("activation_service_station_last_verdict_timestamp_seconds",
               "When the last verdict was recorded, in seconds since the epoch; 0 before the first.", lastTime_);
}

}  // namespace act
