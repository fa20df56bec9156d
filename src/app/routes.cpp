/*
 * Builds the router: routes() starts it with the access guard, then each helper adds one group of
 * paths, binding every handler to the target it works on. The bindings refer to the targets and do
 * not own them, so those must live as long as the router. A route's class and options are given
 * beside its path. "/menu" and "/metrics" are registered twice, once as a quick handler and once
 * as an ordinary page.
 */
#include "app/routes.h"

#include "activation/activate.h"
#include "activation/product_pages.h"
#include "app/debug_routes.h"
#include "app/station_routes.h"
#include "app/upload_state.h"
#include "board/board_endpoints.h"
#include "check/report.h"
#include "history/history_pages.h"

namespace act {
namespace {

// A route handler that is handed the object it works on.
template <class T, class F>
Handler on(T& object, F handler) {
  // The object is captured by reference and the handler by value, so the result depends on the
  // object's lifetime but not on this call's parameters.
  return [&object, handler](const Request& request, Response& response) { handler(object, request, response); };
}

// Connect, activate, deactivate and check carry kWaitsOnPeers; the load, status, report and
// upload-state routes do not.
void addProductRoutes(Router& r, RouteTargets& t) {
  r.handle("/product", RouteClass::page, on(t.activation, onProduct));
  r.handle("/product/connect", RouteClass::action, on(t.activation, onConnect), kWaitsOnPeers);
  r.handle("/product/load-part-numbers", RouteClass::action, on(t.activation, onLoadPartNumbers));
  r.handle("/product/load-revisions", RouteClass::action, on(t.activation, onLoadRevisions));
  r.handle("/product/load-name", RouteClass::action, on(t.activation, onLoadName));
  Board& board = t.board;
  ActivationContext& activation = t.activation;
  // onActivate() takes two targets, which on() cannot bind, hence the lambda; onDeactivate() below
  // is bound the same way.
  r.handle("/product/activate", RouteClass::action, [&board, &activation](const Request& request, Response& response) {
    onActivate(board, activation, request, response);
  }, kWaitsOnPeers);
  r.handle("/product/activate-status", RouteClass::action, on(t.activation, onActivateStatus));
  r.handle("/product/deactivate", RouteClass::action, [&board, &activation](const Request& request, Response& response) {
    onDeactivate(board, activation, request, response);
  }, kWaitsOnPeers);
  r.handle("/product/check", RouteClass::action, on(t.check, onProductCheck), kWaitsOnPeers);
  r.handle("/product/report", RouteClass::page, on(t.report, onProductReport));
  r.handle("/product/upload-state", RouteClass::page, on(t.uploader, onUploadState));
}

// The board control routes: config.json's "allow" names who may use them.
void addBoardRoutes(Router& r, RouteTargets& t) {
  Board& board = t.board;
  PipelineConfigStore& pipeline = t.pipeline;
  r.handle("/druv6/set-config", RouteClass::board, [&board, &pipeline](const Request& request, Response& response) {
    OnDruv6SetConfig(board, pipeline, request, response);
  }, RouteOptions{.body = Body::kept});
  // Three options are needed at once here, so they are spelled out instead of passing
  // kWaitsOnPeers.
  r.handle("/druv6/update-firmware", RouteClass::board, on(t.board, OnDruv6UpdateFirmware),
           RouteOptions{.waits = Waits::onPeers, .body = Body::upload, .uploadField = kFirmwareField});
  r.handle("/druv6/open-relay", RouteClass::board, on(t.board, OnDruv6OpenRelay));
  r.handle("/druv6/send-wiegand", RouteClass::board, on(t.board, OnDruv6SendWiegand));
  r.handle("/druv6/get-firmware", RouteClass::board, on(t.board, OnDruv6GetFirmware));
  r.handle("/druv6/get-ilm-status", RouteClass::board, on(t.board, OnDruv6GetIlmStatus));
}

// Every row of the stations' route table.
void addStationRoutes(Router& r, RouteTargets& t) {
  for (const StationRoute& route : stationRoutes()) {
    StationTargets& targets = t.stations;
    // Copied out so that each lambda holds its own handler and does not refer to the loop's route.
    const auto handle = route.handle;
    r.handle(route.path, route.routeClass,
             [&targets, handle](const Request& request, Response& response) { handle(targets, request, response); },
             route.options);
  }
}

// The figures for a Prometheus scrape, served like a page (config.json's
// "allow_pages"); read without waiting, so on the I/O thread.
void addMetricsRoute(Router& r, RouteTargets& t) {
  const metrics::Registry& registry = t.metrics;
  // One lambda serves both registrations below. It always fills the response and returns true; the
  // page handler drops that result. It is copied into the page handler because this local ends
  // with the function, while the registry it refers to lives on.
  auto scrape = [&registry](const Request&, Response& response) {
    response.contentType = metrics::kContentType;
    response.body = registry.scrape();
    return true;
  };
  r.handleQuick("/metrics", scrape);
  r.handle("/metrics", RouteClass::page,
           [scrape](const Request& request, Response& response) { scrape(request, response); });
}

// The history's pages and exports, served like pages (config.json's
// "allow_pages").
void addHistoryRoutes(Router& r, RouteTargets& t) {
  const History& history = t.history;
  const PageShell& shell = t.shell;
  r.handle("/history", RouteClass::page, [&history, &shell](const Request& request, Response& response) {
    onHistory(history, shell, request, response);
  });
  r.handle("/history/run", RouteClass::page, [&history, &shell](const Request& request, Response& response) {
    onHistoryRun(history, shell, request, response);
  });
  r.handle("/history/recent", RouteClass::page, [&history, &shell](const Request& request, Response& response) {
    onHistoryRecent(history, shell, request, response);
  });
  // history is a const reference, so on() deduces T as const History and these handlers, like the
  // page handlers above, cannot change it.
  r.handle("/history.jsonl", RouteClass::page, on(history, onHistoryJsonl));
  r.handle("/history.csv", RouteClass::page, on(history, onHistoryCsv));
}

}  // namespace

Router routes(RouteTargets& t) {
  // The guard is made from the configuration's Access part and handed over before any route is
  // added.
  Router r{RequestGuard(t.config.Access)};
  MenuPages& pages = t.menuPages;
  r.handle("/", RouteClass::page,
           [&pages](const Request& request, Response& response) { pages.onIndex(request, response); });
  r.handle("/menu", RouteClass::page,
           [&pages](const Request& request, Response& response) { pages.onMenu(request, response); });
  // onMenuKept() returns false and writes nothing when the kept page is stale, which leaves the
  // request to onMenu() above, where the page can be rendered again.
  r.handleQuick("/menu",
                [&pages](const Request& request, Response& response) { return pages.onMenuKept(request, response); });
  addProductRoutes(r, t);
  addBoardRoutes(r, t);
  addStationRoutes(r, t);
  addMetricsRoute(r, t);
  addHistoryRoutes(r, t);
  addDebugRoutes(r);
  // Registered as a folder under a prefix, unlike the exact paths above, so single style sheets
  // need no row here.
  r.serveFolder("/css/", t.css);
  return r;
}

}  // namespace act
