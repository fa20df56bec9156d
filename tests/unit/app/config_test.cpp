#include <gtest/gtest.h>

#include "app/config.h"
#include "service/allow_list.h"

namespace act {
namespace {

TEST(Config, LogLevelAndAccessKeys) {
  Config c;
  ASSERT_TRUE(parseConfig(R"({"server": "http://s/", "LOG_LEVEL": "debug", "allow": ["10.0.0.0/8"],
                              "Allow_Pages": ["fd00::/8"], "hosts": ["cam.example.com"]})",
                          &c)
                  .ok());
  EXPECT_EQ(c.LogLevelName, "debug");
  ASSERT_TRUE(c.Access.allow.has_value() && c.Access.allowPages.has_value());
  EXPECT_TRUE(c.Access.allow->allows("10.2.3.4"));
  EXPECT_FALSE(c.Access.allowPages->allows("10.2.3.4"));
  EXPECT_TRUE(c.Access.allowPages->allows("fd00::1"));
  EXPECT_EQ(c.Access.hosts, std::vector<std::string>{"cam.example.com"});

  Config open;
  ASSERT_TRUE(parseConfig(R"({"server": "http://s/"})", &open).ok());
  EXPECT_FALSE(open.Access.allow.has_value() || open.Access.allowPages.has_value());
  EXPECT_TRUE(open.Access.hosts.empty());

  for (const char* bad : {R"({"allow": "10.0.0.0/8"})", R"({"allow": [10]})", R"({"allow": ["10.0.0.0/33"]})",
                          R"({"allow": ["example.com"]})", R"({"allow": ["10.0.0.0/"]})", R"({"allow": ["::/129"]})",
                          R"({"allow": ["10.0.0.0/8x"]})", R"({"allow_pages": ["10.0.0.0/8x"]})",
                          R"({"allow_pages": "10.0.0.0/8"})", R"({"hosts": "cam"})", R"({"hosts": [1]})",
                          R"({"tokens_file": 1})", R"({"tokens_file": ["t"]})"}) {
    Config b;
    EXPECT_FALSE(parseConfig(bad, &b).ok()) << bad;
  }
  // A null would otherwise read as an absent key: everyone let in.
  for (const char* key : {"allow", "allow_pages", "hosts", "tokens_file"}) {
    Config b;
    const Status s = parseConfig("{\"" + std::string(key) + "\": null}", &b);
    EXPECT_NE(s.message().find("\"" + std::string(key) + "\""), std::string::npos) << key << ": " << s.message();
  }
  Config b;
  EXPECT_EQ(parseConfig(R"({"allow_pages": ["intranet"]})", &b).message(),
            "\"allow_pages\": \"intranet\" is not a network such as 192.168.1.0/24 or fd00::/8");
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
