#include "service/allow_list.h"
#include "platform/number_text.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>


namespace act {
namespace {

constexpr std::array<uint8_t, 12> kMappedV4Head = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// The address as 16 bytes (IPv4 mapped into IPv6) and its own width in bits.
// A link-local sender's zone ("fe80::1%eth0") names the interface, not the
// address: it is left out.
std::optional<std::pair<std::array<uint8_t, 16>, int>> parseAddress(std::string_view text) {
  const std::string s(text.substr(0, text.find('%')));
  std::array<uint8_t, 16> bytes{};
  in_addr v4{};
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    std::copy(kMappedV4Head.begin(), kMappedV4Head.end(), bytes.begin());
    std::memcpy(bytes.data() + 12, &v4, 4);
    return std::make_pair(bytes, 32);
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    std::memcpy(bytes.data(), &v6, 16);
    return std::make_pair(bytes, 128);
  }
  return std::nullopt;
}

bool isMappedV4(const std::array<uint8_t, 16>& a) {
  return std::equal(kMappedV4Head.begin(), kMappedV4Head.end(), a.begin());
}

bool isLoopback(const std::array<uint8_t, 16>& a) {
  if (isMappedV4(a)) return a[12] == 127;
  static constexpr std::array<uint8_t, 16> kV6Loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return a == kV6Loopback;
}

bool samePrefix(const std::array<uint8_t, 16>& a, const std::array<uint8_t, 16>& b, int bits) {
  int i = 0;
  for (; bits >= 8; bits -= 8, ++i) {
    if (a[i] != b[i]) return false;
  }
  // Must come before the last comparison: after a 128-bit prefix i is 16, past the end of both
  // arrays.
  if (bits == 0) return true;
  // An IPv4 /20 arrives as 116 bits: 14 whole bytes match first, then 4 bits are left and the mask
  // is 0xf0.
  const auto mask = static_cast<uint8_t>(0xff << (8 - bits));
  return (a[i] & mask) == (b[i] & mask);
}

}  // namespace

Status AllowList::parse(const std::vector<std::string>& networks, AllowList* out) {
  AllowList list;
  for (const std::string& entry : networks) {
    const size_t slash = entry.find('/');
    const std::string_view network = std::string_view(entry).substr(0, slash);
    auto address = network.find('%') == std::string_view::npos ? parseAddress(network) : std::nullopt;
    int width = address ? address->second : 0;
    int bits = width;
    if (address && slash != std::string::npos) {
      if (!parseWhole(std::string_view(entry).substr(slash + 1), &bits) || bits < 0 || bits > width) address.reset();
    }
    if (!address) return Status::InvalidInput("\"" + entry + "\" is not a network such as 192.168.1.0/24 or fd00::/8");
    // IPv4 prefixes count within the mapped address's last 32 bits.
    list.networks_.push_back({address->first, width == 32 ? bits + 96 : bits});
  }
  *out = std::move(list);
  return Status::OK();
}

bool isLoopbackAddress(std::string_view address) {
  auto parsed = parseAddress(address);
  return parsed && isLoopback(parsed->first);
}

bool AllowList::allows(std::string_view address) const {
  auto parsed = parseAddress(address);
  if (!parsed) return false;
  if (isLoopback(parsed->first)) return true;
  for (const Network& n : networks_) {
    if (samePrefix(parsed->first, n.bytes, n.prefixBits)) return true;
  }
  return false;
}

}  // namespace act
