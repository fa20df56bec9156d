#include "app/routes.h"

#include "activation/activate.h"
#include "activation/product_pages.h"
#include "app/qc_registry.h"
#include "board/board_endpoints.h"
#include "check/report.h"
#include "history/history_pages.h"
#include "service/allow_list.h"

namespace act {
namespace {

// A route handler that is handed the object it works on.
template <class T, class F>
Handler on(T& object, F handler) {
  return [&object, handler](const Request& request, Response& response) { handler(object, request, response); };
}

void addProductRoutes(Router& r, RouteTargets& t) {
  r.handle("/product", on(t.activation, onProduct));
  r.handle("/product/connect", on(t.activation, onConnect));
  r.handle("/product/load-part-numbers", on(t.activation, onLoadPartNumbers));
  r.handle("/product/load-revisions", on(t.activation, onLoadRevisions));
  r.handle("/product/load-name", on(t.activation, onLoadName));
  Board& board = t.board;
  ActivationContext& activation = t.activation;
  r.handle("/product/activate", [&board, &activation](const Request& request, Response& response) {
    onActivate(board, activation, request, response);
  });
  r.handle("/product/activate-status", onActivateStatus);
  r.handle("/product/deactivate", [&board, &activation](const Request& request, Response& response) {
    onDeactivate(board, activation, request, response);
  });
  r.handle("/product/check", on(t.check, onProductCheck));
  r.handle("/product/report", on(t.shell, onProductReport));
}

// The board control routes answer only senders that config.json's "allow" names.
void addBoardRoutes(Router& r, RouteTargets& t) {
  auto allowed = [&t](Handler handler) { return allowedSendersOnly(t.config.Allow, std::move(handler)); };
  r.handle("/druv6/set-config", allowed(on(t.board, OnDruv6SetConfig)));
  r.handle("/druv6/update-firmware", allowed(on(t.board, OnDruv6UpdateFirmware)));
  r.handle("/druv6/open-relay", allowed(on(t.board, OnDruv6OpenRelay)));
  r.handle("/druv6/send-wiegand", allowed(on(t.board, OnDruv6SendWiegand)));
  r.handle("/druv6/get-firmware", allowed(on(t.board, OnDruv6GetFirmware)));
  r.handle("/druv6/get-ilm-status", allowed(on(t.board, OnDruv6GetIlmStatus)));
}

// Each station's page and verdict route from the registry, then the routes of
// the stations that are objects of their own.
void addStationRoutes(Router& r, RouteTargets& t) {
  for (const QcStation& row : kQcRegistry) {
    r.handle("/" + std::string(row.testKey), on(t.stations, row.page));
    if (row.update != nullptr) r.handle(std::string(row.updateRoute), on(t.stations, row.update));
  }
  StationSet& s = t.stationSet;
  StationContext& context = t.stations;
  r.handle("/jetson-load-test/load-test", on(s.loadTest, onLoadTest));
  r.handle("/jetson-load-test/poll-status", [&s, &context](const Request& request, Response& response) {
    onLoadPollStatus(s.loadTest, context, request, response);
  });
  r.handle("/druv6-trigger-input-test/load", on(s.druv6TriggerInput, onDruv6TriggerInputLoad));
  r.handle("/druv6-trigger-input-test/unload", on(s.druv6TriggerInput, onDruv6TriggerInputUnload));
  r.handle("/druv6-trigger-input-test/poll-status", on(s.druv6TriggerInput, onDruv6TriggerInputPoll));
  r.handle("/trigger-input-test/load", on(s.triggerInput, onTriggerInputLoad));
  r.handle("/trigger-input-test/unload", on(s.triggerInput, onTriggerInputUnload));
  r.handle("/trigger-input-test/poll-status", on(s.triggerInput, onTriggerInputPoll));
  r.handle("/relay-test/open", on(s.relay, onRelayTestOpen));
  r.handle("/relay-test/close", on(s.relay, onRelayTestClose));
  r.handle("/relay-test/unload", on(s.relay, onRelayTestUnload));
}

// The history's pages and exports.
void addHistoryRoutes(Router& r, RouteTargets& t) {
  const History& history = t.history;
  const PageShell& shell = t.shell;
  r.handle("/history", [&history, &shell](const Request& request, Response& response) {
    onHistory(history, shell, request, response);
  });
  r.handle("/history/run", [&history, &shell](const Request& request, Response& response) {
    onHistoryRun(history, shell, request, response);
  });
  r.handle("/history/recent", [&history, &shell](const Request& request, Response& response) {
    onHistoryRecent(history, shell, request, response);
  });
  r.handle("/history.jsonl", on(history, onHistoryJsonl));
  r.handle("/history.csv", on(history, onHistoryCsv));
}

}  // namespace

Router routes(RouteTargets& t) {
  Router r;
  MenuPages& pages = t.menuPages;
  r.handle("/", [&pages](const Request& request, Response& response) { pages.onIndex(request, response); });
  r.handle("/menu", [&pages](const Request& request, Response& response) { pages.onMenu(request, response); });
  r.handleQuick("/menu",
                [&pages](const Request& request, Response& response) { return pages.onMenuKept(request, response); });
  addProductRoutes(r, t);
  addBoardRoutes(r, t);
  addStationRoutes(r, t);
  addHistoryRoutes(r, t);
  r.serveFolder("/css/", t.css);
  return r;
}

}  // namespace act
