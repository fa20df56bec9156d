// The service's whole set of figures for /metrics, registered in the order
// they are written: build, process, HTTP, board (events and lighting with
// it), stations, activations, connects and checks. Called once by main
// before serving.
#pragma once

#include "activation/activation_outcome.h"
#include "app/station_verdicts.h"
#include "board/board.h"
#include "metrics/outcome_counters.h"
#include "metrics/registry.h"
#include "service/http_metrics.h"

namespace act {

// Whose figures a scrape shows.
struct ServiceFigures {
  const HttpMetrics& http;
  const Board& board;
  const StationVerdicts& verdicts;         // the stations' verdicts
  const ActivationState& activations;     // the activations and connects, by outcome
  const metrics::OutcomeCounters& checks;  // the product checks, by outcome
};

void addServiceMetrics(metrics::Registry& registry, const ServiceFigures& figures);

}  // namespace act
