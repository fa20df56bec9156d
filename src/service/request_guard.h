// RequestGuard: who may reach which route of a device that stays on a
// customer's network. A request is refused before any handler runs when
//   - its Host names neither an IP address, "localhost", the device's host
//     name nor a name of config.json's "hosts" (421: a DNS-rebinding page
//     would read the replies otherwise);
//   - its sender is outside the networks allowed for the route's class
//     ("allow" for the board routes, "allow_pages" for the others; loopback
//     always passes, and an absent list lets everyone through);
//   - a browser sent it for another web site (Fetch Metadata "cross-site"),
//     unless it is a top-level navigation to a page (403);
//   - it is not for a page and its Origin is not the request's own host,
//     "null" included (403).
// Clients that send no browser headers (the camera application, scripts) meet
// only the first two rules. Each refusal is one log line.
//
// Built once during start-up, read-only afterwards: safe for concurrent use.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/allow_list.h"
#include "service/http.h"

namespace act {

// What a route does, which decides who may use it.
enum class RouteClass {
  page,    // shows something and changes nothing: another site may link to it
  action,  // changes the device, the board or a record, or answers a page's script
  board,   // a board control route, for the camera application and "allow"
};

// Who may reach the device (config.json's keys).
struct GuardSettings {
  std::optional<AllowList> allow;       // "allow": the board routes' senders; absent: everyone
  std::optional<AllowList> allowPages;  // "allow_pages": every other route's senders; absent: everyone
  std::vector<std::string> hosts;       // "hosts": names of the device besides its host name
};

class RequestGuard {
 public:
  explicit RequestGuard(GuardSettings settings) : settings_(std::move(settings)) {}

  // Returns false when request may reach its route, of class routeClass.
  // Otherwise logs why, fills response with 421 or 403 and returns true.
  bool refuse(const Request& request, RouteClass routeClass, Response& response) const;

 private:
  // Why request is refused, or "" when it is not; *status is set to 421 for a Host refused.
  std::string refusal(const Request& request, RouteClass routeClass, int* status) const;
  // Whether name (a Host without its port) is an address or one of the device's names.
  bool knownHost(std::string_view name) const;

  GuardSettings settings_;
};

}  // namespace act
