/*
 * Hands each group of the service's figures to one registry, in the order a scrape shows them.
 * Activations and connects come from the same ActivationState but are registered under separate
 * names.
 */
#include "app/service_metrics.h"

#include "metrics/process_metrics.h"

namespace act {

void addServiceMetrics(metrics::Registry& registry, const ServiceFigures& figures) {
  // The value is fixed at 1 and the version travels as a label, since a sample's value can only be
  // a number.
  registry.addRead("activation_service_build_info", "The running build: its version.", metrics::Type::gauge,
                   [] { return std::vector<metrics::Sample>{{{{"version", ACT_VERSION}}, 1}}; });
  metrics::addProcessMetrics(registry);
  figures.http.addTo(registry);
  figures.board.addMetricsTo(registry);
  figures.verdicts.metrics().addTo(registry);
  figures.activations.activations().addTo(registry, "activation_service_activations_total",
                                          "Activations recorded, by outcome.");
  figures.activations.connects().addTo(registry, "activation_service_connects_total",
                                       "Connects to the manufacturing server recorded, by outcome.");
  figures.checks.addTo(registry, "activation_service_checks_total",
                       "Product checks recorded, by outcome (stopped: overtaken by a deactivation).");
}

}  // namespace act
