// AllowList: the networks from which the board control routes are accepted
// (the "allow" key of config.json). Loopback is always accepted, since the
// camera application calls these routes locally.
//
// Built once during start-up, read-only afterwards: safe for concurrent use.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"
#include "service/http.h"

namespace act {

class AllowList {
 public:
  // Parses networks such as "192.168.10.0/24", "10.1.2.3" (one address) or
  // "fd00::/8". Returns an error naming the first entry that is not one.
  static Status parse(const std::vector<std::string>& networks, AllowList* out);

  // Whether address ("10.1.2.3", "::1", "::ffff:10.1.2.3") is loopback or inside
  // one of the networks. An address that does not parse is refused.
  bool allows(std::string_view address) const;

 private:
  struct Network {
    std::array<uint8_t, 16> bytes{};  // IPv4 as IPv4-mapped IPv6
    int prefixBits = 0;
  };
  std::vector<Network> networks_;
};

// handler behind allow (config.json's "allow" list): a sender outside it gets
// 403 and a log line; without a list every sender passes.
Handler allowedSendersOnly(std::optional<AllowList> allow, Handler handler);

}  // namespace act
