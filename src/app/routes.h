// The route table: every path the service answers and the object its handler
// works on. Built once by main before serving.
#pragma once

#include "activation/activation_context.h"
#include "app/config.h"
#include "app/index_pages.h"
#include "app/station_routes.h"
#include "board/board.h"
#include "check/product_check.h"
#include "check/report.h"
#include "history/history.h"
#include "metrics/registry.h"
#include "service/page_shell.h"
#include "service/router.h"
#include "service/static_files.h"

namespace act {

// The objects the handlers work on; they outlive the router.
struct RouteTargets {
  Board& board;
  PipelineConfigStore& pipeline;
  MenuPages& menuPages;
  ActivationContext& activation;
  CheckContext& check;
  ReportContext& report;
  StationTargets& stations;
  const PageShell& shell;
  const Config& config;
  StaticFolder& css;
  History& history;
  const metrics::Registry& metrics;
  const ProductInfoUploader& uploader;
};

Router routes(RouteTargets& t);

}  // namespace act
