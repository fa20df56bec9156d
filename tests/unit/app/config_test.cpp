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

TEST(Config, MqttBroker) {
  Config none;
  ASSERT_TRUE(parseConfig(R"({"server": "http://s/"})", &none).ok());
  EXPECT_FALSE(none.Mqtt.has_value());

  const struct {
    const char* url;
    const char* host;
    int port;
    bool tls;
  } urls[] = {{"mqtt://broker.plant", "broker.plant", 1883, false},
              {"mqtts://broker.plant", "broker.plant", 8883, true},
              {"mqtt://10.1.2.3:2883", "10.1.2.3", 2883, false},
              {"mqtts://[fd00::5]:9883/", "fd00::5", 9883, true}};
  for (const auto& u : urls) {
    Config c;
    ASSERT_TRUE(parseConfig(std::string(R"({"mqtt": {"url": ")") + u.url + R"("}})", &c).ok()) << u.url;
    ASSERT_TRUE(c.Mqtt.has_value());
    EXPECT_EQ(c.Mqtt->host, u.host);
    EXPECT_EQ(c.Mqtt->port, u.port);
    EXPECT_EQ(c.Mqtt->tls, u.tls);
    EXPECT_EQ(c.Mqtt->topicPrefix, "activation-service");
  }

  // Each key of the wrong type is named; a bad url is quoted.
  const struct {
    const char* text;
    const char* names;
  } bad[] = {{R"({"mqtt": "mqtt://b"})", "\"mqtt\""},
             {R"({"mqtt": {"url": 1883}})", "\"url\""},
             {R"({"mqtt": {"url": "mqtt://b", "topic_prefix": 1}})", "\"topic_prefix\""},
             {R"({"mqtt": {"url": "mqtt://b", "client_id": []}})", "\"client_id\""},
             {R"({"mqtt": {"url": "mqtt://b", "username": true}})", "\"username\""},
             {R"({"mqtt": {"url": "mqtt://b", "password_file": {}}})", "\"password_file\""},
             {R"({"mqtt": {"url": "http://b"}})", "\"url\""},
             {R"({"mqtt": {"url": "mqtt://b:99999"}})", "\"url\""},
             {R"({"mqtt": {}})", "\"url\""}};
  for (const auto& b : bad) {
    Config c;
    Status s = parseConfig(b.text, &c);
    EXPECT_FALSE(s.ok()) << b.text;
    EXPECT_NE(s.message().find(b.names), std::string::npos) << s.message();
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
