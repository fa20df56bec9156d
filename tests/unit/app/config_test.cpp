#include <gtest/gtest.h>

#include "app/config.h"
#include "service/allow_list.h"

namespace act {
namespace {

TEST(Config, LogLevelAndAllowKeys) {
  Config c;
  ASSERT_TRUE(parseConfig(R"({"server": "http://s/", "LOG_LEVEL": "debug", "allow": ["10.0.0.0/8"]})", &c).ok());
  EXPECT_EQ(c.LogLevelName, "debug");
  ASSERT_TRUE(c.Allow.has_value());
  EXPECT_TRUE(c.Allow->allows("10.2.3.4"));

  Config open;
  ASSERT_TRUE(parseConfig(R"({"server": "http://s/"})", &open).ok());
  EXPECT_FALSE(open.Allow.has_value());

  for (const char* bad : {R"({"allow": "10.0.0.0/8"})", R"({"allow": [10]})", R"({"allow": ["10.0.0.0/33"]})",
                          R"({"allow": ["example.com"]})", R"({"allow": ["10.0.0.0/"]})", R"({"allow": ["::/129"]})",
                          R"({"allow": ["10.0.0.0/8x"]})"}) {
    Config b;
    EXPECT_FALSE(parseConfig(bad, &b).ok()) << bad;
  }
}

TEST(AllowList, NetworksAndLoopback) {
  AllowList list;
  ASSERT_TRUE(AllowList::parse({"192.168.10.0/24", "10.1.2.3", "fd00::/8", "172.16.0.0/12"}, &list).ok());
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1", true},         {"127.8.9.10", true},        {"::1", true},
      {"::ffff:127.0.0.1", true},  {"192.168.10.77", true},     {"::ffff:192.168.10.77", true},
      {"192.168.11.1", false},     {"10.1.2.3", true},          {"10.1.2.4", false},
      {"fd12:3456::1", true},      {"fe80::1", false},          {"172.31.255.255", true},
      {"172.32.0.1", false},       {"", false},                 {"not-an-address", false},
  };
  for (const auto& [address, allowed] : cases) EXPECT_EQ(list.allows(address), allowed) << address;

  AllowList loopbackOnly;
  ASSERT_TRUE(AllowList::parse({}, &loopbackOnly).ok());
  EXPECT_TRUE(loopbackOnly.allows("127.0.0.1"));
  EXPECT_FALSE(loopbackOnly.allows("192.168.10.77"));

  AllowList everyone;
  ASSERT_TRUE(AllowList::parse({"0.0.0.0/0", "::/0"}, &everyone).ok());
  EXPECT_TRUE(everyone.allows("8.8.8.8"));
  EXPECT_TRUE(everyone.allows("2001:db8::1"));
}

}  // namespace
}  // namespace act
