/*
 * Drives RequestGuard with made-up requests and checks which ones it refuses, with which status
 * and log line. Three checks are covered in turn: the Host header must name this device (421), the
 * request must not come from another site's page (403), and the sender must be on the list for the
 * route's class (403). A last test puts the guard into a Router and counts the handlers that run.
 */
#include "service/request_guard.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/env.h"
#include "platform/log.h"
#include "service/router.h"
#include "testing/fake_network.h"

namespace act {
namespace {

// Swaps in an environment with a fake network and collects the log in log_. setEnv and redirectLog
// are given objects that the fixture owns, so TearDown points both elsewhere before the members
// are destroyed.
class RequestGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.network = &network_;
    setEnv(&env_);
    redirectLog(log_, false);
  }
  void TearDown() override {
    redirectLog(std::cerr, false);
    setEnv(nullptr);
  }

  // The status the guard answers request for a route of class c with (0: let through).
  static int status(const RequestGuard& guard, const Request& request, RouteClass c) {
    Response response;
    return guard.refuse(request, c, response) ? response.status : 0;
  }

  testing::FakeNetwork network_;
  Env env_ = env();
  std::ostringstream log_;
};

Request request(std::string method, std::vector<std::pair<std::string, std::string>> headers,
                std::string from = "192.168.1.20") {
  Request r;
  r.method = std::move(method);
  r.path = "/x";
  r.remoteAddress = std::move(from);
  r.headers = std::move(headers);
  return r;
}

TEST_F(RequestGuardTest, HostMustNameThisDevice) {
  GuardSettings settings;
  settings.hosts = {"cam.example.com"};
  RequestGuard guard(settings);
  // Set after the guard was built, and in capitals: the name is expected to be looked up per
  // request and compared without regard to case.
  network_.host = "VEL-123";
  // Full IP addresses pass with or without a port. Names have to match as a whole, so
  // vel-123.evil.com fails although it begins with the device's name; the short form 127.1 and the
  // unclosed [::1 count as neither.
  const std::pair<const char*, int> cases[] = {
      {"192.168.1.5:8095", 0}, {"192.168.1.5", 0},    {"[::1]:8095", 0},        {"[fe80::1]", 0},
      {"localhost:8095", 0},   {"LOCALHOST", 0},      {"localhost.", 0},        {"vel-123:8095", 0},
      {"cam.example.com", 0},  {"Cam.Example.Com:80", 0},
      {"evil.example.com", 421}, {"x", 421},          {"vel-123.evil.com", 421}, {"localhost.evil.com", 421},
      {"127.1", 421},          {"[::1", 421},         {"example.com:8095", 421},
  };
  for (const auto& [host, expected] : cases) {
    for (RouteClass c : {RouteClass::page, RouteClass::action, RouteClass::board})
      EXPECT_EQ(status(guard, request("GET", {{"Host", host}}), c), expected) << host;
  }
  EXPECT_EQ(status(guard, request("GET", {}), RouteClass::action), 0);  // HTTP/1.0 without Host
  EXPECT_NE(log_.str().find("Refused /x from 192.168.1.20: Host evil.example.com is not a name of this device"),
            std::string::npos)
      << log_.str();
}

TEST_F(RequestGuardTest, RequestsOfAnotherSite) {
  RequestGuard guard({});
  const std::vector<std::pair<std::string, std::string>> crossNavigation = {
      {"Host", "10.0.0.2:8095"}, {"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "navigate"},
      {"Sec-Fetch-Dest", "document"}};
  // Results differ by class: a foreign Origin stops actions and boards but not pages, and a
  // cross-site GET or HEAD that navigates to a document reaches pages only. Sent as POST, or
  // loaded as an image or iframe, the cross-site request is refused for pages too. Origin is
  // compared with Host including the port, so 8096 against 8095 is foreign, and without Host there
  // is nothing to match.
  const struct {
    const char* what;
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    int page, action, board;
  } cases[] = {
      {"no browser headers", "POST", {{"Host", "10.0.0.2:8095"}}, 0, 0, 0},
      {"link from another site", "GET", crossNavigation, 0, 403, 403},
      {"the same, as HEAD", "HEAD", crossNavigation, 0, 403, 403},
      {"form posted by another site", "POST", crossNavigation, 403, 403, 403},
      {"image of another site",
       "GET",
       {{"Host", "10.0.0.2:8095"}, {"Sec-Fetch-Site", "Cross-Site"}, {"Sec-Fetch-Mode", "no-cors"},
        {"Sec-Fetch-Dest", "image"}},
       403, 403, 403},
      {"frame of another site",
       "GET",
       {{"Host", "10.0.0.2:8095"}, {"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "navigate"},
        {"Sec-Fetch-Dest", "iframe"}},
       403, 403, 403},
      {"same-origin script",
       "POST",
       {{"Host", "10.0.0.2:8095"}, {"Sec-Fetch-Site", "same-origin"}, {"Origin", "http://10.0.0.2:8095"}},
       0, 0, 0},
      {"typed into the address bar", "GET", {{"Host", "10.0.0.2:8095"}, {"Sec-Fetch-Site", "none"}}, 0, 0, 0},
      {"foreign Origin", "POST", {{"Host", "10.0.0.2:8095"}, {"Origin", "http://evil.example.com"}}, 0, 403, 403},
      {"Origin null", "POST", {{"Host", "10.0.0.2:8095"}, {"Origin", "null"}}, 0, 403, 403},
      {"Origin of another port", "GET", {{"Host", "10.0.0.2:8095"}, {"Origin", "http://10.0.0.2:8096"}}, 0, 403, 403},
      {"Origin without Host", "POST", {{"Origin", "http://10.0.0.2:8095"}}, 0, 403, 403},
  };
  for (const auto& c : cases) {
    const Request r = request(c.method, c.headers);
    EXPECT_EQ(status(guard, r, RouteClass::page), c.page) << c.what;
    EXPECT_EQ(status(guard, r, RouteClass::action), c.action) << c.what;
    EXPECT_EQ(status(guard, r, RouteClass::board), c.board) << c.what;
  }
  EXPECT_NE(log_.str().find("Refused /x from 192.168.1.20: sent by a page of another site (Origin: null)"),
            std::string::npos)
      << log_.str();
}

TEST_F(RequestGuardTest, SendersByTheListOfTheirRouteClass) {
  GuardSettings settings;
  // emplace creates the optional list that parse then fills; a list left unset restricts nobody,
  // as the open guard at the end shows for boards.
  ASSERT_TRUE(AllowList::parse({"10.1.0.0/16"}, &settings.allow.emplace()).ok());
  ASSERT_TRUE(AllowList::parse({"10.2.0.0/16", "fd00::/8"}, &settings.allowPages.emplace()).ok());
  RequestGuard guard(settings);
  const struct {
    const char* from;
    int page, action, board;
  } cases[] = {
      {"127.0.0.1", 0, 0, 0}, {"::1", 0, 0, 0},        {"10.1.2.3", 403, 403, 0},
      {"10.2.3.4", 0, 0, 403}, {"fd00::5", 0, 0, 403}, {"192.168.1.1", 403, 403, 403},
  };
  for (const auto& c : cases) {
    const Request r = request("GET", {{"Host", "localhost"}}, c.from);
    EXPECT_EQ(status(guard, r, RouteClass::page), c.page) << c.from;
    EXPECT_EQ(status(guard, r, RouteClass::action), c.action) << c.from;
    EXPECT_EQ(status(guard, r, RouteClass::board), c.board) << c.from;
  }
  EXPECT_NE(log_.str().find("Refused /x from 10.1.2.3: not in \"allow_pages\" of config.json"), std::string::npos);
  EXPECT_NE(log_.str().find("Refused /x from 10.2.3.4: not in \"allow\" of config.json"), std::string::npos);

  RequestGuard open({});
  EXPECT_EQ(status(open, request("GET", {{"Host", "localhost"}}, "192.168.1.1"), RouteClass::board), 0);
}

// The router asks the guard with each route's class, for quick answers too;
// a refused request reaches no handler.
TEST_F(RequestGuardTest, RouterRefusesBeforeAnyHandler) {
  Router router{RequestGuard({})};
  int ran = 0;
  router.handle("/", RouteClass::page, [&](const Request&, Response&) { ++ran; });
  router.handle("/change", RouteClass::action, [&](const Request&, Response&) { ++ran; });
  router.handleQuick("/change", [&](const Request&, Response&) { return ++ran > 0; });
  Request r = request("GET", {{"Host", "localhost"}, {"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "navigate"}});
  for (const char* path : {"/change", "/anything"}) {
    r.path = path;
    Response quick, full;
    // A refusal counts as an answer, so dispatchQuick must return true for /change; for /anything
    // either result is accepted.
    EXPECT_TRUE(router.dispatchQuick(r, quick) || path != std::string("/change"));
    router.dispatch(r, full);
    EXPECT_EQ(full.status, path == std::string("/change") ? 403 : 200) << path;
  }
  EXPECT_EQ(ran, 1);  // the catch-all page, navigated to
}

}  // namespace
}  // namespace act
