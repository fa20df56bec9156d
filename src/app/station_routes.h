// The QC stations' route table: each station's page (at "/" + its QC test
// key), its verdict route and the routes of its session, with the class and
// options the router registers them under. routes() registers every row;
// the request figures count every row as a station route. Constant data.
#pragma once

#include <string>
#include <vector>

#include "app/station_set.h"
#include "service/http.h"
#include "service/router.h"
#include "stations/station_context.h"

namespace act {

// Handlers that wait on a peer or a program (the manufacturing server, a
// camera module, a host command, the flashing script): they run apart from
// the board routes and the pages, which never wait behind them.
inline constexpr RouteOptions kWaitsOnPeers{Waits::onPeers};

// What a station route works on: the stations with state of their own and
// the context every station page and verdict is handed.
struct StationTargets {
  StationSet& stations;
  StationContext& context;
};

struct StationRoute {
  std::string path;
  RouteClass routeClass;
  RouteOptions options;
  void (*handle)(StationTargets& targets, const Request& request, Response& response);
};

// Every station route, built on the first call.
const std::vector<StationRoute>& stationRoutes();

}  // namespace act
