#include "service/request_guard.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

#include "platform/ascii_case.h"
#include "platform/env.h"
#include "platform/log.h"

namespace act {
namespace {

bool allDigits(std::string_view s) {
  return s.size() <= 5 && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

bool isAddress(std::string_view name) {
  const std::string s(name);
  unsigned char bytes[16];
  return inet_pton(AF_INET, s.c_str(), bytes) == 1 || inet_pton(AF_INET6, s.c_str(), bytes) == 1;
}

// Splits a Host value or a target's authority ("name:8095", "[::1]:8095");
// nothing when it is malformed: user information ("a@b"), text after a
// bracketed address other than ":port", an unbracketed IPv6 address or a port
// that is not digits.
std::optional<Authority> parseAuthority(std::string_view text) {
  if (text.find('@') != std::string_view::npos) return std::nullopt;
  Authority a;
  std::string_view rest;
  if (text.starts_with('[')) {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    a.host = text.substr(1, close - 1);
    if (a.host.find(':') == std::string_view::npos || !isAddress(a.host)) return std::nullopt;
    rest = text.substr(close + 1);
  } else {
    const size_t colon = text.find(':');
    a.host = text.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
  }
  if (!rest.empty()) {
    if (rest[0] != ':' || !allDigits(rest.substr(1))) return std::nullopt;
    a.port = rest.substr(1);
  }
  return a;
}

// The port a host names, the scheme's own when it names none.
std::string_view portOr80(std::string_view port) { return port.empty() ? std::string_view("80") : port; }

// A navigation of the whole window: what following a link from another site
// is. Frames and scripts are not.
bool topLevelNavigation(const Request& request) {
  const std::string dest = request.header("Sec-Fetch-Dest");
  return (request.method == "GET" || request.method == "HEAD") &&
         equalsIgnoringCase(request.header("Sec-Fetch-Mode"), "navigate") &&
         (dest.empty() || equalsIgnoringCase(dest, "document"));
}

// Whether origin ("http://10.1.2.3:8095") is the device's own origin as
// target (the host the request names) gives it: the plain HTTP the device
// serves, the same host and the same port.
bool sameOrigin(std::string_view origin, const Authority& target) {
  static constexpr std::string_view kScheme = "http://";
  if (origin.size() < kScheme.size() || !equalsIgnoringCase(origin.substr(0, kScheme.size()), kScheme)) return false;
  auto own = parseAuthority(origin.substr(kScheme.size()));
  return own && !target.host.empty() && equalsIgnoringCase(own->host, target.host) &&
         portOr80(own->port) == portOr80(target.port);
}

// The origin part of a URL ("http://host:8095/x?y": "http://host:8095").
std::string_view originOf(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return url;
  return url.substr(0, url.find_first_of("/?#", scheme + 3));
}

// The name of a header given more than once among names, or nothing.
std::optional<std::string_view> repeated(const Request& request, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    int seen = 0;
    for (const auto& [k, v] : request.headers) seen += equalsIgnoringCase(k, name) ? 1 : 0;
    if (seen > 1) return name;
  }
  return std::nullopt;
}

// Compares without stopping at the first difference, so the time taken tells
// nothing of how much of a guess was right.
bool equalSecrets(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

RequestGuard::RequestGuard(GuardSettings settings)
    : settings_(std::move(settings)),
      cookieOffer_(std::string(kPageCookie) + "=" + settings_.pageSecret + "; HttpOnly; SameSite=Strict; Path=/") {}

bool RequestGuard::knownHost(std::string_view name) const {
  if (name.ends_with('.')) name.remove_suffix(1);  // the absolute form of a name
  if (isAddress(name) || equalsIgnoringCase(name, "localhost")) return true;
  if (equalsIgnoringCase(name, env().network->hostName())) return true;
  return std::any_of(settings_.hosts.begin(), settings_.hosts.end(),
                     [name](const std::string& h) { return equalsIgnoringCase(name, h); });
}

bool RequestGuard::hasPageCookie(const Request& request) const {
  if (settings_.pageSecret.empty()) return false;
  bool found = false;
  for (const auto& [name, value] : request.headers) {
    if (!equalsIgnoringCase(name, "Cookie")) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      const size_t semi = rest.find(';');
      const std::string_view pair = trimmed(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      const size_t eq = pair.find('=');
      if (eq != std::string_view::npos && pair.substr(0, eq) == kPageCookie)
        found = equalSecrets(pair.substr(eq + 1), settings_.pageSecret) || found;
    }
  }
  return found;
}

bool RequestGuard::provesOrigin(const Request& request, const Authority& target) const {
  // A browser sends the cookie with the requests of every page of the same
  // site, and a site is only a host: a page of another port (or of a sibling
  // name of "hosts") is no page of the device, and says so in its Referer.
  const std::string referer = request.header("Referer");
  if (hasPageCookie(request) && (referer.empty() || sameOrigin(originOf(referer), target))) return true;
  const std::string authorization = request.header("Authorization");
  static constexpr std::string_view kBearer = "Bearer ";
  if (authorization.size() <= kBearer.size() ||
      !equalsIgnoringCase(std::string_view(authorization).substr(0, kBearer.size()), kBearer))
    return false;
  const std::string_view token = trimmed(std::string_view(authorization).substr(kBearer.size()));
  bool match = false;
  for (const std::string& t : settings_.tokens) match = equalSecrets(token, t) || match;
  return match;
}

std::string RequestGuard::refusal(const Request& request, RouteClass routeClass, int* status) const {
  // RFC 9112: an absolute target's authority stands for Host.
  const std::string named = request.authority.empty() ? request.header("Host") : request.authority;
  const auto target = parseAuthority(named);
  if (!target) {
    *status = 400;
    return "the host " + named + " is not a host name or address with an optional port";
  }
  if (!named.empty() && !knownHost(target->host)) {
    *status = 421;
    return "Host " + named + " is not a name of this device (see \"hosts\" of config.json)";
  }
  if (auto twice = repeated(request, {"Origin", "Sec-Fetch-Site", "Sec-Fetch-Mode"})) {
    *status = 400;
    return std::string(*twice) + " is given more than once";
  }
  const bool board = routeClass == RouteClass::board;
  const std::optional<AllowList>& senders = board ? settings_.allow : settings_.allowPages;
  if (senders && !senders->allows(request.remoteAddress))
    return std::string("not in \"") + (board ? "allow" : "allow_pages") + "\" of config.json";
  if (equalsIgnoringCase(request.header("Sec-Fetch-Site"), "cross-site") &&
      !(routeClass == RouteClass::page && topLevelNavigation(request)))
    return "sent by a page of another site (Sec-Fetch-Site: cross-site)";
  if (routeClass == RouteClass::page) return "";
  const std::string origin = request.header("Origin");
  if (!origin.empty() && !sameOrigin(origin, *target)) return "sent by a page of another site (Origin: " + origin + ")";
  if (!isLoopbackAddress(request.remoteAddress) && !provesOrigin(request, *target)) return kNeedsProof;
  return "";
}

bool RequestGuard::refuse(const Request& request, RouteClass routeClass, Response& response) const {
  int status = 403;
  const std::string why = refusal(request, routeClass, &status);
  if (why.empty()) return false;
  logln(LogLevel::warning, "Refused", request.path, "from", request.remoteAddress + ":", why);
  const bool inWords = status == 400 || why == kNeedsProof;
  replyPlainText(response, status, status == 421 ? "Misdirected Request\n" : inWords ? why + "\n" : "Forbidden\n");
  return true;
}

bool RequestGuard::knownSender(const std::string& address) const {
  return !settings_.allow || !settings_.allowPages || settings_.allow->allows(address) ||
         settings_.allowPages->allows(address);
}

void RequestGuard::offerPageCookie(const Request& request, Response& response) const {
  if (settings_.pageSecret.empty() || hasPageCookie(request)) return;
  response.setHeader("Set-Cookie", cookieOffer_);
}

}  // namespace act
