// The service's whole set of figures for /metrics, registered in the order
// they are written: build, process, HTTP, board (events and lighting with
// it), stations. Called once by main before serving.
#pragma once

#include "app/app_shell.h"
#include "board/board.h"
#include "metrics/registry.h"
#include "service/http_metrics.h"

namespace act {

void addServiceMetrics(metrics::Registry& registry, const HttpMetrics& http, const Board& board,
                       const AppShell& shell);

}  // namespace act
