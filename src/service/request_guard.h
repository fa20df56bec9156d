// RequestGuard: who may reach which route of a device that stays on a
// customer's network. A request is refused before any handler runs when
//   - the host it names (its Host, or the authority of an absolute target) is
//     malformed (400: user information, text after a bracketed address other
//     than ":port", a port that is not digits), or names neither an IP
//     address, "localhost", the device's host name nor a name of config.json's
//     "hosts" (421: a DNS-rebinding page would read the replies otherwise);
//   - it repeats Origin, Sec-Fetch-Site or Sec-Fetch-Mode (400: two could be
//     read two ways);
//   - its sender is outside the networks allowed for the route's class
//     ("allow" for the board routes, "allow_pages" for the others; loopback
//     always passes, and an absent list lets everyone through);
//   - a browser sent it for another web site (Fetch Metadata "cross-site"),
//     unless it is a top-level navigation to a page (403);
//   - it is not for a page and its Origin is not the request's own scheme,
//     host and port, "null" included (403);
//   - it changes something (an action or a board route), comes from another
//     host than the device itself, and carries neither the device's page
//     cookie nor a configured bearer token (403). Browsers send no Fetch
//     Metadata to a device reached over plain HTTP and no Origin with an
//     image, so only the cookie, which is SameSite=Strict, tells the device's
//     own pages from another site's; senders on the device itself (the camera
//     application, the device's tools) need neither.
// Clients that send no browser headers meet the first three rules and, from
// another host, the last. Each refusal is one log line.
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
  std::string pageSecret;               // the value of the page cookie; empty: no cookie is set or taken
  std::vector<std::string> tokens;      // bearer tokens of "tokens_file"
};

// A host as a request names it: the name or address (an IPv6 address
// without its brackets) and the port, empty when none is given.
struct Authority {
  std::string_view host;
  std::string_view port;
};

// The name of the cookie the device's pages carry.
inline constexpr char kPageCookie[] = "act_page";
// Why an action from another host without the cookie or a token is refused.
inline constexpr char kNeedsProof[] = "this action needs the device's own page or a token: open the page first";

class RequestGuard {
 public:
  explicit RequestGuard(GuardSettings settings);

  // Returns false when request may reach its route, of class routeClass.
  // Otherwise logs why, fills response with 400, 421 or 403 and returns true.
  bool refuse(const Request& request, RouteClass routeClass, Response& response) const;
  // Whether address is loopback or inside one of the lists (an absent list
  // takes everyone): a sender some route accepts.
  bool knownSender(const std::string& address) const;
  // Gives the reply to a page request that lacks the page cookie the cookie.
  void offerPageCookie(const Request& request, Response& response) const;

 private:
  // Why request is refused, or "" when it is not; *status is set to 400 or
  // 421 when the refusal is not a 403.
  std::string refusal(const Request& request, RouteClass routeClass, int* status) const;
  // Whether name (a host without its port) is an address or one of the device's names.
  bool knownHost(std::string_view name) const;
  // Whether request carries the page cookie (and, when it names one, a
  // Referer of the device's own origin, target) or a configured token.
  bool provesOrigin(const Request& request, const Authority& target) const;
  bool hasPageCookie(const Request& request) const;

  GuardSettings settings_;
  std::string cookieOffer_;  // the Set-Cookie value, made once
};

}  // namespace act
