#include "app/route_families.h"

#include <algorithm>

#include "app/qc_registry.h"

namespace act {
namespace {

enum Family : size_t { kIndex, kMenu, kProduct, kDruv6, kStations, kCss, kMetrics, kHistory };

// The first segment of a path: "relay-test" of "/relay-test/open".
std::string_view firstSegment(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  return path.substr(0, path.find('/'));
}

// A station's page and update route come from the registry; the load test's
// own routes are the one more.
bool isStationSegment(std::string_view segment) {
  if (segment == "jetson-load-test") return true;
  return std::any_of(kQcRegistry.begin(), kQcRegistry.end(), [segment](const QcStation& row) {
    return segment == row.testKey || (!row.updateRoute.empty() && segment == firstSegment(row.updateRoute));
  });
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
