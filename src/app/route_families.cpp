/*
 * Sorts a request path into a family by its first segment: fixed names are compared first, then
 * the stations' route table is searched, and what matches neither counts as the index.
 */
#include "app/route_families.h"

#include <algorithm>

#include "app/station_routes.h"

namespace act {
namespace {

// The values index the list routeFamilies() returns, so both must keep one order: kStations is 4
// and "stations" the fifth name.
enum Family : size_t { kIndex, kMenu, kProduct, kDruv6, kStations, kCss, kMetrics, kHistory };

// The first segment of a path: "relay-test" of "/relay-test/open".
std::string_view firstSegment(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  // Without a further slash the whole rest is the segment; "/" leaves it empty, which ends as
  // kIndex.
  return path.substr(0, path.find('/'));
}

// Every route of the stations' table counts as a station's.
bool isStationSegment(std::string_view segment) {
  const std::vector<StationRoute>& routes = stationRoutes();
  return std::any_of(routes.begin(), routes.end(),
                     [segment](const StationRoute& route) { return segment == firstSegment(route.path); });
}

}  // namespace

std::vector<std::string> routeFamilies() { return {"index", "menu", "product", "druv6", "stations", "css", "metrics", "history"}; }

size_t routeFamily(std::string_view path) {
  const std::string_view segment = firstSegment(path);
  if (segment == "menu") return kMenu;
  if (segment == "product") return kProduct;
  if (segment == "druv6") return kDruv6;
  if (segment == "css") return kCss;
  if (segment == "metrics") return kMetrics;
  if (segment == "history" || segment == "history.jsonl" || segment == "history.csv") return kHistory;
  if (isStationSegment(segment)) return kStations;
  return kIndex;
}

}  // namespace act
