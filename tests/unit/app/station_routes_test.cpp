#include "app/station_routes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "app/route_families.h"
#include "productdata/qc_table.h"

namespace act {
namespace {

// Every QC test's page is a row, each path is registered once, and the
// request figures count every row as a station's.
TEST(StationRoutes, EveryQcTestHasItsPageAndEveryRowIsAStationsOnce) {
  std::set<std::string> paths;
  for (const StationRoute& route : stationRoutes()) {
    EXPECT_TRUE(paths.insert(route.path).second) << route.path;
    EXPECT_EQ(routeFamilies()[routeFamily(route.path)], "stations") << route.path;
  }
  for (const QcTest& test : kQcTable) {
    const std::string page = "/" + std::string(test.testKey);
    const auto& routes = stationRoutes();
    EXPECT_TRUE(std::any_of(routes.begin(), routes.end(), [&](const StationRoute& route) {
      return route.path == page && route.routeClass == RouteClass::page;
    })) << page;
  }
}

}  // namespace
}  // namespace act
