/*
 * Checks that getMacAddr turns the network seam's interface list into lower-case, colon-separated
 * strings in list order, leaving out the loopback and interfaces that are down, have no address or
 * carry a locally administered one. The fixture installs its own environment around a fake
 * network, which each test fills before the call.
 */
#include "platform/mac_address.h"

#include <gtest/gtest.h>

#include "platform/env.h"
#include "testing/fake_network.h"

namespace act {
namespace {

class MacAddressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.network = &network_;
    setEnv(&env_);
  }
  // The global environment points into this fixture, so it is detached before env_ is destroyed.
  void TearDown() override { setEnv(nullptr); }

  testing::FakeNetwork network_;
  Env env_ = env();  // production seams; the fakes replace some at SetUp
};

TEST_F(MacAddressTest, KeepsUpInterfacesWithGlobalAddressesInOrder) {
  network_.list = {
      {1, "lo", true, true, {0, 0, 0, 0, 0, 0}},
      {2, "tun0", true, false, {}},                                  // no address
      {3, "docker0", true, false, {0x02, 0x42, 0xac, 0x11, 0, 1}},   // locally administered
      {4, "eth0", false, false, {0x00, 0x04, 0x4b, 0xaa, 0xbb, 0xcc}},  // down
      {5, "eth1", true, false, {0x3C, 0x22, 0xFB, 0x0A, 0x00, 0x01}},
      {6, "wlan0", true, false, {0x01, 0x1f, 0xff, 0x00, 0x10, 0xee}},  // multicast bit does not matter
  };
  // The stale entry shows that the call replaces the vector's contents instead of appending.
  std::vector<std::string> macs{"stale"};
  ASSERT_TRUE(getMacAddr(&macs).ok());
  EXPECT_EQ(macs, (std::vector<std::string>{"3c:22:fb:0a:00:01", "01:1f:ff:00:10:ee"}));
}

TEST_F(MacAddressTest, EmptyListAndErrors) {
  // The first byte 0x06 has the 0x02 bit set, which marks a locally administered address; dropping
  // the only interface still counts as success.
  network_.list = {{1, "veth0", true, false, {0x06, 0, 0, 0, 0, 1}}};
  std::vector<std::string> macs;
  ASSERT_TRUE(getMacAddr(&macs).ok());
  EXPECT_TRUE(macs.empty());

  network_.failure = Status::IoError("route ip+net: permission denied");
  Status s = getMacAddr(&macs);
  EXPECT_EQ(s.message(), "route ip+net: permission denied");
  EXPECT_TRUE(macs.empty());
}

}  // namespace
}  // namespace act
