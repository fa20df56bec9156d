// The device's MAC addresses, from env().network. Stateless; safe for
// concurrent use.
#pragma once

#include <string>
#include <vector>

#include "platform/status.h"

namespace act {

// Fills *out with the hardware addresses of the interfaces that are up, are not
// loopback and carry a globally administered address (not empty, not all zero,
// first byte without the 0x02 bit), in interface index order, as lower-case hex
// pairs joined by ":".
// Returns OK (the list may be empty), or the error of listing the interfaces
// (*out is then empty).
Status getMacAddr(std::vector<std::string>* out);

}  // namespace act
