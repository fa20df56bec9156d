/*
 * Drives RequestGuard with hand-made requests and compares the status it answers for the route
 * classes page, action and board. A fixture installs a fake network and catches the log, so tests
 * can set the device's name and read why a request was refused. The tests take the checks one at a
 * time: host, browser headers, sender lists, then cookie or token. The last one puts the guard
 * inside a Router and counts handler calls. Log text adds up over a whole test, which is why it is
 * searched after the loops.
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

// The global environment and the log refer to members of this fixture while a test runs, so
// TearDown must detach both before the members are destroyed.
class RequestGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // env_ starts as a copy of the current environment and only its network is replaced; the
    // pointer must be set before code under test asks for it.
    env_.network = &network_;
    setEnv(&env_);
    redirectLog(log_, false);
  }
  void TearDown() override {
    // log_ goes away with the fixture, so the log returns to std::cerr first.
    redirectLog(std::cerr, false);
    setEnv(nullptr);
  }

  // The status the guard answers request for a route of class c with (0: let through).
  static int status(const RequestGuard& guard, const Request& request, RouteClass c) {
    // A fresh Response for each call keeps the status of an earlier refusal out of the next
    // result.
    Response response;
    return guard.refuse(request, c, response) ? response.status : 0;
  }

  testing::FakeNetwork network_;
  Env env_ = env();
  std::ostringstream log_;
};

// A request from the device itself unless from names another sender.
Request request(std::string method, std::vector<std::pair<std::string, std::string>> headers,
                std::string from = "127.0.0.1") {
  // The fixed path /x is what the log assertions look for; the sender defaults to loopback, which
  // passes the sender and origin checks, so tests of other checks need no cookie or token.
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
  // Set after the guard is built, so vel-123 can pass only if the guard asks for the name when a
  // request comes. The upper case here also shows that case is ignored on the device's side.
  network_.host = "VEL-123";
  const std::pair<const char*, int> cases[] = {
      {"192.168.1.5:8095", 0}, {"192.168.1.5", 0},    {"[::1]:8095", 0},        {"[fe80::1]", 0},
      {"localhost:8095", 0},   {"LOCALHOST", 0},      {"localhost.", 0},        {"vel-123:8095", 0},
      {"cam.example.com", 0},  {"Cam.Example.Com:80", 0},
      {"evil.example.com", 421}, {"x", 421},          {"vel-123.evil.com", 421}, {"localhost.evil.com", 421},
      {"127.1", 421},          {"example.com:8095", 421},
      // Malformed: user information, text after a bracketed address, a port
      // that is not digits, an IPv6 address without brackets.
      {"127.0.0.1:8095@evil.example", 400}, {"user@localhost", 400}, {"[::1]evil.example", 400},
      {"[::1]:80x", 400},      {"localhost:http", 400}, {"[::1", 400},        {"::1", 400},
      {"[evil.example]", 400}, {"localhost:123456", 400},
  };
  for (const auto& [host, expected] : cases) {
    // The host rule does not depend on the route class, so one expected status serves all three.
    for (RouteClass c : {RouteClass::page, RouteClass::action, RouteClass::board})
      EXPECT_EQ(status(guard, request("GET", {{"Host", host}}), c), expected) << host;
  }
  EXPECT_EQ(status(guard, request("GET", {}), RouteClass::action), 0);  // HTTP/1.0 without Host
  EXPECT_NE(log_.str().find("Refused /x from 127.0.0.1: Host evil.example.com is not a name of this device"),
            std::string::npos)
      << log_.str();
}

// The sender is loopback throughout, so the browser's headers alone decide. A page may be opened
// by a link from elsewhere, that is by a cross-site GET or HEAD navigation to a document, but an
// action or board route may not. Origin must match Host in scheme, name and port, with 80 as the
// default for http. A header given twice is answered 400 for each class, even if its first value
// would pass.
TEST_F(RequestGuardTest, RequestsOfAnotherSite) {
  RequestGuard guard({});
  // Shared by three rows so that only the method differs: GET and HEAD reach a page, POST gets
  // 403.
  const std::vector<std::pair<std::string, std::string>> crossNavigation = {
      {"Host", "10.0.0.2:8095"}, {"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "navigate"},
      {"Sec-Fetch-Dest", "document"}};
  const struct {
    const char* what;
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    // Expected status for each route class, 0 meaning let through.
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
      {"Origin of another scheme", "POST", {{"Host", "localhost"}, {"Origin", "https://localhost"}}, 0, 403, 403},
      {"Origin of the default port", "POST", {{"Host", "localhost:80"}, {"Origin", "http://localhost"}}, 0, 0, 0},
      {"Origin with user information", "POST", {{"Host", "localhost"}, {"Origin", "http://x@localhost"}}, 0, 403, 403},
      {"Origin twice", "POST",
       {{"Host", "10.0.0.2:8095"}, {"Origin", "http://10.0.0.2:8095"}, {"Origin", "http://evil.example.com"}},
       400, 400, 400},
      {"Sec-Fetch-Site twice", "POST",
       {{"Host", "10.0.0.2:8095"}, {"Sec-Fetch-Site", "same-origin"}, {"sec-fetch-site", "cross-site"}},
       400, 400, 400},
      {"Sec-Fetch-Mode twice", "GET",
       {{"Host", "10.0.0.2:8095"}, {"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Mode", "no-cors"}}, 400, 400, 400},
  };
  for (const auto& c : cases) {
    const Request r = request(c.method, c.headers);
    EXPECT_EQ(status(guard, r, RouteClass::page), c.page) << c.what;
    EXPECT_EQ(status(guard, r, RouteClass::action), c.action) << c.what;
    EXPECT_EQ(status(guard, r, RouteClass::board), c.board) << c.what;
  }
  // The log line quotes the header that led to the refusal, here from the row with Origin null.
  EXPECT_NE(log_.str().find("Refused /x from 127.0.0.1: sent by a page of another site (Origin: null)"),
            std::string::npos)
      << log_.str();
}

TEST_F(RequestGuardTest, SendersByTheListOfTheirRouteClass) {
  GuardSettings settings;
  // Each list is optional: emplace() creates it and parse fills it. A list that was never created
  // restricts nobody, as the guard named open shows below.
  ASSERT_TRUE(AllowList::parse({"10.1.0.0/16"}, &settings.allow.emplace()).ok());
  ASSERT_TRUE(AllowList::parse({"10.2.0.0/16", "fd00::/8", "fe80::/10"}, &settings.allowPages.emplace()).ok());
  // With this secret and the matching cookie each request proves its origin, so a 403 in the table
  // comes from the lists and not from the check on actions.
  settings.pageSecret = "cookie";
  RequestGuard guard(settings);
  const struct {
    const char* from;
    int page, action, board;
  } cases[] = {
      {"127.0.0.1", 0, 0, 0},  {"::1", 0, 0, 0},        {"10.1.2.3", 403, 403, 0},
      {"10.2.3.4", 0, 0, 403}, {"fd00::5", 0, 0, 403}, {"192.168.1.1", 403, 403, 403},
      {"fe80::1%v0", 0, 0, 403},  // a link-local sender's zone names only its interface
  };
  for (const auto& c : cases) {
    const Request r = request("GET", {{"Host", "localhost"}, {"Cookie", "act_page=cookie"}}, c.from);
    EXPECT_EQ(status(guard, r, RouteClass::page), c.page) << c.from;
    EXPECT_EQ(status(guard, r, RouteClass::action), c.action) << c.from;
    EXPECT_EQ(status(guard, r, RouteClass::board), c.board) << c.from;
  }
  EXPECT_NE(log_.str().find("Refused /x from 10.1.2.3: not in \"allow_pages\" of config.json"), std::string::npos);
  EXPECT_NE(log_.str().find("Refused /x from 10.2.3.4: not in \"allow\" of config.json"), std::string::npos);

  // No lists at all: a sender that the guard above refused for a page is now let through.
  RequestGuard open({});
  EXPECT_EQ(status(open, request("GET", {{"Host", "localhost"}}, "192.168.1.1"), RouteClass::page), 0);
}

// From another host a browser sends no Fetch Metadata over plain HTTP and an
// image no Origin: only the SameSite cookie of the device's pages, or a
// script's token, lets an action or a board route through.
TEST_F(RequestGuardTest, ActionsFromAnotherHostProveTheirOrigin) {
  GuardSettings settings;
  // The wrong cookies below differ from this value in the last character only or lack it, so a
  // comparison of a mere prefix would fail the test.
  settings.pageSecret = "0123456789abcdef";
  settings.tokens = {"tok-one", "tok-two"};
  RequestGuard guard(settings);
  const struct {
    const char* what;
    const char* from;
    std::vector<std::pair<std::string, std::string>> headers;
    // There is no board column because board routes are expected to answer as actions do; the loop
    // compares them with action.
    int page, action;
  } cases[] = {
      {"nothing", "10.0.0.9", {}, 0, 403},
      {"the page cookie", "10.0.0.9", {{"Cookie", "a=b; act_page=0123456789abcdef; c=d"}}, 0, 0},
      {"the cookie in a second Cookie header", "10.0.0.9", {{"Cookie", "a=b"}, {"Cookie", "act_page=0123456789abcdef"}}, 0, 0},
      {"a wrong cookie", "10.0.0.9", {{"Cookie", "act_page=0123456789abcdeX"}}, 0, 403},
      {"a cookie cut short", "10.0.0.9", {{"Cookie", "act_page=0123456789abcde"}}, 0, 403},
      {"an empty cookie", "10.0.0.9", {{"Cookie", "act_page="}}, 0, 403},
      {"the value under another name", "10.0.0.9", {{"Cookie", "xact_page=0123456789abcdef"}}, 0, 403},
      {"the cookie from a page of the device", "10.0.0.9",
       {{"Cookie", "act_page=0123456789abcdef"}, {"Referer", "http://10.0.0.2:8095/product"}}, 0, 0},
      // A site is only a host: another port's page gets the cookie sent too.
      {"the cookie from a page of another port", "10.0.0.9",
       {{"Cookie", "act_page=0123456789abcdef"}, {"Referer", "http://10.0.0.2:8080/attack.html"}}, 0, 403},
      {"the cookie from a page of a sibling name", "10.0.0.9",
       {{"Cookie", "act_page=0123456789abcdef"}, {"Referer", "http://wiki.example.com/"}}, 0, 403},
      {"a token", "10.0.0.9", {{"Authorization", "Bearer tok-two"}}, 0, 0},
      {"a token, scheme in other case", "10.0.0.9", {{"Authorization", "bearer tok-one"}}, 0, 0},
      {"a wrong token", "10.0.0.9", {{"Authorization", "Bearer tok-three"}}, 0, 403},
      {"a token as Basic", "10.0.0.9", {{"Authorization", "Basic tok-one"}}, 0, 403},
      {"an empty token", "10.0.0.9", {{"Authorization", "Bearer "}}, 0, 403},
      {"the device itself", "127.0.0.1", {}, 0, 0},
      {"the device itself over IPv6", "::1", {}, 0, 0},
  };
  for (const auto& c : cases) {
    // The table is const, so Host is added to a copy. Its value is also what the Referer rows are
    // measured against: port 8095 passes and 8080 on the same address does not.
    auto headers = c.headers;
    headers.emplace_back("Host", "10.0.0.2:8095");
    const Request r = request("GET", headers, c.from);
    EXPECT_EQ(status(guard, r, RouteClass::page), c.page) << c.what;
    EXPECT_EQ(status(guard, r, RouteClass::action), c.action) << c.what;
    EXPECT_EQ(status(guard, r, RouteClass::board), c.action) << c.what;
  }
  // The refusal body tells the user how to proceed, so its exact text is checked, with no cookie
  // or token sent.
  Response refused;
  ASSERT_TRUE(guard.refuse(request("GET", {{"Host", "10.0.0.2"}}, "10.0.0.9"), RouteClass::action, refused));
  EXPECT_EQ(refused.body, "this action needs the device's own page or a token: open the page first\n");
  // The search is for the common prefix, so it covers the accepted tokens as well as the wrong
  // tok-three.
  EXPECT_EQ(log_.str().find("tok-"), std::string::npos) << "no token is logged";
  EXPECT_EQ(log_.str().find("0123456789abcdef"), std::string::npos) << "nor the cookie";

  // A page's reply carries the cookie unless the browser sent it already.
  Response page;
  // The cookie is offered to a sender that has none yet; this is how a browser gets what its later
  // actions must show.
  guard.offerPageCookie(request("GET", {}, "10.0.0.9"), page);
  ASSERT_EQ(page.headers.size(), 1u);
  // SameSite=Strict keeps browsers from sending the cookie with requests that other sites start,
  // which is what lets it prove origin. HttpOnly hides it from page scripts, and Path=/ makes it
  // go with each path of the device.
  EXPECT_EQ(page.headers[0], std::make_pair(std::string("Set-Cookie"),
                                            std::string("act_page=0123456789abcdef; HttpOnly; SameSite=Strict; Path=/")));
  Response again;
  guard.offerPageCookie(request("GET", {{"Cookie", "act_page=0123456789abcdef"}}, "10.0.0.9"), again);
  EXPECT_TRUE(again.headers.empty());
}

// RFC 9112: an absolute target's authority, not Host, is the host checked.
TEST_F(RequestGuardTest, AnAbsoluteTargetNamesTheHost) {
  RequestGuard guard({});
  Request r = request("GET", {{"Host", "localhost"}});
  // Host still says localhost and would pass alone, so the 421 can only come from the authority.
  r.authority = "evil.example";
  EXPECT_EQ(status(guard, r, RouteClass::page), 421);
  r.authority = "localhost:8095";
  EXPECT_EQ(status(guard, r, RouteClass::page), 0);
}

// The router asks the guard with each route's class; a refused request
// reaches no handler.
TEST_F(RequestGuardTest, RouterRefusesBeforeAnyHandler) {
  // The root page also serves paths without a route of their own, which is how /anything reaches a
  // handler below.
  Router router{RequestGuard({})};
  int ran = 0;
  router.handle("/", RouteClass::page, [&](const Request&, Response&) { ++ran; });
  router.handle("/change", RouteClass::action, [&](const Request&, Response&) { ++ran; });
  // The quick handler shares the path and the counter with the full one, so a refused request
  // reaching either would show in ran.
  router.handleQuick("/change", [&](const Request&, Response&) { return ++ran > 0; });
  // A navigation from another site: fine for the page class, refused for the action class.
  Request r = request("GET", {{"Host", "localhost"}, {"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "navigate"}});
  for (const char* path : {"/change", "/anything"}) {
    r.path = path;
    Response refusal, full;
    // admit must come before dispatch and fills the refusal itself; the full response is used only
    // after admission.
    const bool admitted = router.admit(r, refusal);
    EXPECT_EQ(admitted, path != std::string("/change")) << path;
    if (admitted) router.dispatch(r, full);
    EXPECT_EQ(admitted ? full.status : refusal.status, admitted ? 200 : 403) << path;
  }
  EXPECT_EQ(ran, 1);  // the catch-all page, navigated to
}

}  // namespace
}  // namespace act
