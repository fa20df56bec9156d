/*
 * Gathers the service's figures by handing one registry to each source in turn; the order of the
 * calls is the order of the output.
 */
#include "app/service_metrics.h"

#include "metrics/process_metrics.h"

namespace act {

void addServiceMetrics(metrics::Registry& registry, const HttpMetrics& http, const Board& board,
                       const AppShell& shell) {
  // The value is a constant 1; the version is in the label.
  registry.addRead("activation_service_build_info", "The running build: its version.", metrics::Type::gauge,
                   [] { return std::vector<metrics::Sample>{{{{"version", ACT_VERSION}}, 1}}; });
  metrics::addProcessMetrics(registry);
  http.addTo(registry);
  board.addMetricsTo(registry);
  shell.verdictMetrics().addTo(registry);
}

}  // namespace act
