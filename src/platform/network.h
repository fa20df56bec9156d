// Network: the host's network interfaces, a seam so MAC-address rules can be
// tested with any interface list. Implementations are safe for concurrent use.
#pragma once

#include <string>
#include <vector>

#include "platform/status.h"

namespace act {

struct NetInterface {
  int index = 0;
  std::string name;
  bool up = false;
  bool loopback = false;
  std::vector<unsigned char> hardwareAddress;  // empty when the interface has none
};

class Network {
 public:
  virtual ~Network() = default;
  // Lists the interfaces in ascending index order. Returns an error when the
  // system cannot list them.
  virtual Status interfaces(std::vector<NetInterface>* out) = 0;
  // The host's name as it is now (activation changes it); "" when unknown.
  virtual std::string hostName() = 0;
};

// Reads the real interfaces of the host.
class SystemNetwork : public Network {
 public:
  Status interfaces(std::vector<NetInterface>* out) override;
  std::string hostName() override;
};

}  // namespace act
