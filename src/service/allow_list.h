// AllowList: networks from which routes are accepted (the "allow" and
// "allow_pages" keys of config.json). Loopback is always accepted, since the
// camera application and the device's own tools call locally.
//
// Built once during start-up, read-only afterwards: safe for concurrent use.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace act {

// Whether address ("127.0.0.5", "::1", "::ffff:127.0.0.1") is a loopback address.
bool isLoopbackAddress(std::string_view address);

class AllowList {
 public:
  // Parses networks such as "192.168.10.0/24", "10.1.2.3" (one address) or
  // "fd00::/8". Returns an error naming the first entry that is not one.
  static Status parse(const std::vector<std::string>& networks, AllowList* out);

  // Whether address ("10.1.2.3", "::1", "::ffff:10.1.2.3", "fe80::1%eth0") is
  // loopback or inside one of the networks. An address that does not parse is
  // refused.
  bool allows(std::string_view address) const;

 private:
  struct Network {
    std::array<uint8_t, 16> bytes{};  // IPv4 as IPv4-mapped IPv6
    int prefixBits = 0;
  };
  std::vector<Network> networks_;
};

}  // namespace act
