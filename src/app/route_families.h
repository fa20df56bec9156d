// The route families the HTTP figures are counted by: the index (and every
// path no other route names), the menu, the product and activation routes,
// the board control routes, the QC stations, the style sheets, the metrics
// and the run history's pages and exports. Constant data and a pure function, safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace act {

// The families' names, in the order routeFamily numbers them.
std::vector<std::string> routeFamilies();

// The family of a request path, as an index into routeFamilies().
size_t routeFamily(std::string_view path);

}  // namespace act
