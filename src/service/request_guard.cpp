#include "service/request_guard.h"

#include <arpa/inet.h>

#include <algorithm>

#include "platform/ascii_case.h"
#include "platform/env.h"
#include "platform/log.h"

namespace act {
namespace {

// The name or address of a Host value: without its port, an IPv6 address
// without its brackets.
std::string_view hostWithoutPort(std::string_view host) {
  if (host.starts_with('[')) {
    const size_t close = host.find(']');
    return close == std::string_view::npos ? host : host.substr(1, close - 1);
  }
  return host.substr(0, host.find(':'));
}

bool isAddress(std::string_view name) {
  const std::string s(name);
  unsigned char bytes[16];
  return inet_pton(AF_INET, s.c_str(), bytes) == 1 || inet_pton(AF_INET6, s.c_str(), bytes) == 1;
}

// A navigation of the whole window: what following a link from another site
// is. Frames and scripts are not.
bool topLevelNavigation(const Request& request) {
  const std::string dest = request.header("Sec-Fetch-Dest");
  return (request.method == "GET" || request.method == "HEAD") &&
         equalsIgnoringCase(request.header("Sec-Fetch-Mode"), "navigate") &&
         (dest.empty() || equalsIgnoringCase(dest, "document"));
}

// Whether origin ("http://10.1.2.3:8095") names host (the Host value), as a
// browser writes both for a page of this device.
bool sameOrigin(std::string_view origin, std::string_view host) {
  const size_t scheme = origin.find("://");
  return scheme != std::string_view::npos && !host.empty() && equalsIgnoringCase(origin.substr(scheme + 3), host);
}

}  // namespace

bool RequestGuard::knownHost(std::string_view name) const {
  if (name.ends_with('.')) name.remove_suffix(1);  // the absolute form of a name
  if (isAddress(name) || equalsIgnoringCase(name, "localhost")) return true;
  if (equalsIgnoringCase(name, env().network->hostName())) return true;
  return std::any_of(settings_.hosts.begin(), settings_.hosts.end(),
                     [name](const std::string& h) { return equalsIgnoringCase(name, h); });
}

std::string RequestGuard::refusal(const Request& request, RouteClass routeClass, int* status) const {
  const std::string host = request.header("Host");
  if (!host.empty() && !knownHost(hostWithoutPort(host))) {
    *status = 421;
    return "Host " + host + " is not a name of this device (see \"hosts\" of config.json)";
  }
  const bool board = routeClass == RouteClass::board;
  const std::optional<AllowList>& senders = board ? settings_.allow : settings_.allowPages;
  if (senders && !senders->allows(request.remoteAddress))
    return std::string("not in \"") + (board ? "allow" : "allow_pages") + "\" of config.json";
  if (equalsIgnoringCase(request.header("Sec-Fetch-Site"), "cross-site") &&
      !(routeClass == RouteClass::page && topLevelNavigation(request)))
    return "sent by a page of another site (Sec-Fetch-Site: cross-site)";
  const std::string origin = request.header("Origin");
  if (routeClass != RouteClass::page && !origin.empty() && !sameOrigin(origin, host))
    return "sent by a page of another site (Origin: " + origin + ")";
  return "";
}

bool RequestGuard::refuse(const Request& request, RouteClass routeClass, Response& response) const {
  int status = 403;
  const std::string why = refusal(request, routeClass, &status);
  if (why.empty()) return false;
  logln(LogLevel::warning, "Refused", request.path, "from", request.remoteAddress + ":", why);
  response.status = status;
  response.write(status == 421 ? "Misdirected Request\n" : "Forbidden\n");
  return true;
}

}  // namespace act
