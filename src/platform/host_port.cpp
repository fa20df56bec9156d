#include "platform/host_port.h"

#include <arpa/inet.h>

#include <algorithm>

namespace act {
namespace {

constexpr size_t kMaxName = 253;
constexpr size_t kMaxLabel = 63;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool allDigits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), isDigit); }

// The pieces of text between the separators (empty ones included).
template <class Each>
bool everyPiece(std::string_view text, char separator, Each each) {
  for (;;) {
    const size_t at = text.find(separator);
    if (!each(text.substr(0, at))) return false;
    if (at == std::string_view::npos) return true;
    text.remove_prefix(at + 1);
  }
}

// Dotted decimal only: the resolver would read "127.1", "0x7f.1" or "010.0.0.1"
// (octal) as other addresses than they seem to name.
bool isIpv4(std::string_view text) {
  int parts = 0;
  const bool numbers = everyPiece(text, '.', [&](std::string_view part) {
    ++parts;
    if (!allDigits(part) || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    return std::stoi(std::string(part)) <= 255;
  });
  return numbers && parts == 4;
}

bool isIpv6(std::string_view text) {
  if (text.size() < 2 || text.size() >= INET6_ADDRSTRLEN) return false;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return isHex(c) || c == ':' || c == '.'; })) return false;
  in6_addr address;
  return inet_pton(AF_INET6, std::string(text).c_str(), &address) == 1;
}

bool isDnsName(std::string_view text) {
  if (text.empty() || text.size() > kMaxName) return false;
  std::string_view last;
  const bool labels = everyPiece(text, '.', [&](std::string_view label) {
    last = label;
    return !label.empty() && label.size() <= kMaxLabel && label.front() != '-' && label.back() != '-' &&
           std::all_of(label.begin(), label.end(), [](char c) { return isAlnum(c) || c == '-'; });
  });
  if (!labels || allDigits(last)) return false;
  in_addr number;  // "0x7f000001" and the like: a number to the resolver, not a name
  return inet_aton(std::string(text).c_str(), &number) == 0;
}

bool isPort(std::string_view text) {
  if (!allDigits(text) || text.size() > 5) return false;
  const int port = std::stoi(std::string(text));
  return port >= 1 && port <= 65535;
}

bool isHostPort(std::string_view text) {
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos || !isIpv6(text.substr(1, close - 1))) return false;
    const std::string_view rest = text.substr(close + 1);
    return rest.empty() || (rest.front() == ':' && isPort(rest.substr(1)));
  }
  if (std::count(text.begin(), text.end(), ':') > 1) return isIpv6(text);  // bare: no port can follow
  const size_t colon = text.find(':');
  const std::string_view host = text.substr(0, colon);
  if (colon != std::string_view::npos && !isPort(text.substr(colon + 1))) return false;
  return isIpv4(host) || isDnsName(host);
}

// text as an error quotes it: printable ASCII as it stands, every other byte
// as \xNN (so a look-alike or invisible character shows), cut after
// kHostPortShown bytes.
std::string shown(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : text.substr(0, kHostPortShown)) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7f) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xf];
    }
  }
  return text.size() > kHostPortShown ? out + "..." : out;
}

}  // namespace

Status checkHostPort(std::string_view text, std::string_view what) {
  if (isHostPort(text)) return Status::OK();
  return Status::InvalidInput("\"" + shown(text) + "\" is not " + std::string(what) +
                              " (a host name or IP address with an optional port)");
}

std::string httpUrl(std::string_view hostPort, std::string_view path) {
  const bool bareIpv6 = hostPort.find(':') != hostPort.rfind(':') && hostPort.front() != '[';
  std::string url = "http://";
  url += bareIpv6 ? "[" + std::string(hostPort) + "]" : std::string(hostPort);
  url += path;
  return url;
}

}  // namespace act
