/*
 * Lists the interfaces through env().network, filters them and formats each remaining address as
 * text, keeping the order received.
 */
#include "platform/mac_address.h"

#include <algorithm>

#include "platform/env.h"

namespace act {

Status getMacAddr(std::vector<std::string>* out) {
  out->clear();
  std::vector<NetInterface> interfaces;
  Status s = env().network->interfaces(&interfaces);
  if (!s.ok()) return s;
  static constexpr char kHex[] = "0123456789abcdef";
  for (const auto& iface : interfaces) {
    const auto& hw = iface.hardwareAddress;
    // Linux reports six zero bytes for interfaces without an address (loopback).
    const bool none = std::all_of(hw.begin(), hw.end(), [](unsigned char b) { return b == 0; });
    // An empty address also counts as none, since all_of is true for no bytes; testing it first
    // keeps hw.front() valid.
    if (!iface.up || iface.loopback || none || (hw.front() & 0x02) != 0) continue;
    std::string text;
    for (unsigned char byte : hw) {
      if (!text.empty()) text += ':';
      text += kHex[byte >> 4];
      text += kHex[byte & 0x0f];
    }
    out->push_back(std::move(text));
  }
  return Status::OK();
}

}  // namespace act
