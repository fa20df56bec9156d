// Where a stored verdict shows in the application: the station's menu entry
// and the verdict figures. The stations' verdict sink, built once by main.
// Safe for concurrent use (the menu and the figures guard themselves).
#pragma once

#include <string>

#include "app/menu.h"
#include "app/verdict_metrics.h"
#include "stations/station_context.h"

namespace act {

class StationVerdicts : public VerdictSink {
 public:
  // menu (the shell's) must outlive the sink.
  explicit StationVerdicts(Menu& menu) : menu_(menu) {}

  void markMenu(Station station, const std::string& status) override;
  void countVerdict(Station station, const std::string& status) override { metrics_.record(station, status); }

  const VerdictMetrics& metrics() const { return metrics_; }

 private:
  Menu& menu_;
  VerdictMetrics metrics_;
};

}  // namespace act
