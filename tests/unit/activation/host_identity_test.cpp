#include "activation/host_identity.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fixture.h"

namespace act {
namespace {

namespace fs = std::filesystem;
using testing::readText;

class HostIdentityTest : public testing::ActivationTest {
 protected:
  fs::path home(const std::string& name) { return dir_ / "home" / name; }
  // Creates the folder but not the file, so a later existence check tells whether updateDeviceID
  // chose this home.
  fs::path discovery(const std::string& name) {
    fs::create_directories(home(name) / "morvo" / "discovery");
    return home(name) / "morvo" / "discovery" / "device-id.cfg";
  }
};

TEST_F(HostIdentityTest, DeviceIdGoesToTheFirstHomeWithDiscoveryFolder) {
  fs::create_directories(home("alice"));                  // first in name order, no morvo/discovery
  fs::path hidden = discovery(".cache");                  // dot-names are never tried
  fs::path bob = discovery("bob");
  fs::path carol = discovery("carol");
  testing::writeText(home("alice") / "notes", "x");
  ASSERT_TRUE(updateDeviceID("VEL-SN 1").ok());
  EXPECT_EQ(readText(bob), "VEL-SN 1\n");
  EXPECT_FALSE(fs::exists(carol));
  EXPECT_FALSE(fs::exists(hidden));
  EXPECT_FALSE(fs::exists(home("alice") / "morvo"));

  testing::writeText(bob, "a much longer earlier content\n");
  ASSERT_TRUE(updateDeviceID("VEL-").ok());
  EXPECT_EQ(readText(bob), "VEL-\n");  // truncated
}

TEST_F(HostIdentityTest, DeviceIdWithoutAnyDiscoveryFolder) {
  EXPECT_EQ(updateDeviceID("VEL-1").message(), "Path not found");  // empty home root
  fs::create_directories(home("alice") / "morvo");
  testing::writeText(home("bob"), "a file, not a folder");
  discovery(".hidden");
  // None of the three entries qualifies: alice has morvo without discovery, bob is a plain file,
  // and .hidden has the whole path but a dot-name.
  EXPECT_EQ(updateDeviceID("VEL-1").message(), "Path not found");

  // Without the home root the listing itself fails, which must stay distinct from finding no
  // folder.
  fs::remove_all(dir_ / "home");
  Status s = updateDeviceID("VEL-1");
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.message(), "Path not found");  // the listing error
}

TEST_F(HostIdentityTest, HostNameIsOneArgumentNeverAShellLine) {
  const std::string name = deviceName("SN 1 \"q\" 'x'; rm -rf / $(reboot) `id`");
  EXPECT_EQ(name, "VEL-SN 1 \"q\" 'x'; rm -rf / $(reboot) `id`");
  commands.result = Status::Unavailable("exit status 1");
  commands.err = "Could not set static hostname:\n  Access denied\n";
  EXPECT_EQ(setHostName(name).message(), "exit status 1: Could not set static hostname: Access denied");
  const std::vector<std::vector<std::string>> expected = {
      {"sudo", "hostnamectl", "set-hostname", name},
      {"bash", "-c", "sudo systemctl restart hostcontrol-rv1.service"},
      {"bash", "-c", "sudo systemctl restart hostcontrol-rv2.service"},
  };
  EXPECT_EQ(commands.calls, expected);  // the restarts run whatever hostnamectl gave
}

}  // namespace
}  // namespace act
