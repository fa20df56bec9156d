// FakeNetwork: the Network of every unit test: a set list of interfaces (one
// up Ethernet interface with a globally administered address unless a test
// sets another) or a set failure. Set before the code under test runs.
#pragma once

#include <vector>

#include "platform/network.h"

namespace act::testing {

class FakeNetwork : public Network {
 public:
  Status interfaces(std::vector<NetInterface>* out) override {
    *out = list;
    return failure;
  }
  std::string hostName() override { return host; }
  std::vector<NetInterface> list{{1, "eth0", true, false, {0x3c, 0x22, 0xfb, 0x00, 0x00, 0x01}}};
  Status failure;
  std::string host = "device";
};

}  // namespace act::testing
