/*
 * Exercises the reading of a camera module's parameters through a fake HTTP client. The reply text
 * is split into name=value pieces, and the values asked for land in a map. Each test sets the
 * fake's reply or transport error, and the calls it recorded show the URL and time limit used.
 */
#include "check/camera_probe.h"

#include <gtest/gtest.h>

#include "productdata/fixture.h"

namespace act {
namespace {

using testing::FakeHttp;

struct ReplyCase {
  const char* what;
  const char* body;
  CameraValues want;
};

class CameraProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.http = &http;
    setEnv(&env_);
  }
  // The installed environment points at this fixture's members, so it is withdrawn before they are
  // destroyed.
  void TearDown() override { setEnv(nullptr); }

  FakeHttp http;

 private:
  // Starts as a copy of what env() gives, so SetUp replaces the HTTP client alone.
  Env env_ = env();
};

TEST_F(CameraProbeTest, ParsesTheModulesReplyForm) {
  const std::vector<std::string> wanted{"SYF_STR0", "SYF_STR6"};
  // Blanks go even inside quotes, so "A B" gives AB. A piece with a second = is dropped, and so is
  // a bare empty value, while a quoted empty one is kept as an empty string. Quotes are stripped
  // from both ends however many there are: ""a"b"" gives a"b.
  const ReplyCase cases[] = {
      {"module form", "SYF_STR0=\"LPC-2812\"; \n\rSYF_STR1=\"B\"; \n\rSYF_STR6=\"3c:22:fb:12:34:56\"; \n\r",
       {{"SYF_STR0", "LPC-2812"}, {"SYF_STR6", "3c:22:fb:12:34:56"}}},
      {"CR LF and blanks between pieces", "SYF_STR0 = \"A B\" ;\r\n\r\nSYF_STR6=x;",
       {{"SYF_STR0", "AB"}, {"SYF_STR6", "x"}}},
      {"two = in a piece", "SYF_STR0=a=b;SYF_STR6=m", {{"SYF_STR6", "m"}}},
      {"empty value", "SYF_STR0=;SYF_STR6=m", {{"SYF_STR6", "m"}}},
      {"quoted empty value", "SYF_STR0=\"\";", {{"SYF_STR0", ""}}},
      {"inner quotes stay", "SYF_STR0=\"\"a\"b\"\"", {{"SYF_STR0", "a\"b"}}},
      {"later piece wins", "SYF_STR0=first;SYF_STR0=second", {{"SYF_STR0", "second"}}},
      {"names not asked for", "SYS_VER=1;SYF_STR1=2", {}},
      {"no pieces", "", {}},
      {"garbage", "<html>Error 500</html>", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseCameraReply(c.body, wanted), c.want) << c.what;
}

TEST_F(CameraProbeTest, AsksWithTheConfiguredLimitAndGivesTheClientError) {
  // 204 is taken as success, so the accepted status isn't 200 alone.
  http.reply = {204, "SYS_VER=\"3.4.12\";"};
  CameraValues values;
  ASSERT_TRUE(getParams("http://10.0.0.5/asp-get/fwsvrget.asp", {"SYS_VER"}, cameraQueryTimeout(7), &values).ok());
  EXPECT_EQ(values, (CameraValues{{"SYS_VER", "3.4.12"}}));
  ASSERT_EQ(http.calls.size(), 1u);
  EXPECT_EQ(http.calls[0].url, "http://10.0.0.5/asp-get/fwsvrget.asp");
  EXPECT_EQ(http.calls[0].timeout, std::chrono::seconds(7));

  http.transport = Status::Unavailable("Timeout was reached");
  // values still holds 3.4.12 from the first call; the failed one must empty it.
  Status s = getParams("http://10.0.0.5/asp-get/fwsvrget.asp", {"SYS_VER"}, cameraQueryTimeout(7), &values);
  EXPECT_EQ(s.message(), "Timeout was reached");
  EXPECT_TRUE(values.empty());
}

TEST_F(CameraProbeTest, AnErrorPageIsNeverTakenForValues) {
  // The error quotes only the first line of the body, so "more" is left out, and with an empty
  // body the colon goes too. A redirect counts as an error.
  const struct {
    HttpReply reply;
    std::string error;
  } cases[] = {
      {{500, "SYS_VER=\"3.4.12\";\r\nmore"},
       "the camera module answered HTTP 500 to GET \"http://10.0.0.5/x\": SYS_VER=\"3.4.12\";"},
      {{404, ""}, "the camera module answered HTTP 404 to GET \"http://10.0.0.5/x\""},
      {{302, "SYS_VER=1"}, "the camera module answered HTTP 302 to GET \"http://10.0.0.5/x\": SYS_VER=1"},
  };
  for (const auto& c : cases) {
    http.reply = c.reply;
    // Filled beforehand, so an empty map afterwards proves that getParams cleared it.
    CameraValues values{{"stale", "x"}};
    EXPECT_EQ(getParams("http://10.0.0.5/x", {"SYS_VER"}, cameraQueryTimeout(7), &values).message(), c.error);
    EXPECT_TRUE(values.empty());
  }
}

TEST_F(CameraProbeTest, NoConfiguredLimitStillHasABound) {
  CameraValues values;
  getParams("http://10.0.0.5/x", {"SYS_VER"}, cameraQueryTimeout(0), &values);
  ASSERT_EQ(http.calls.size(), 1u);
  EXPECT_EQ(http.calls[0].timeout, kCameraQueryBound);
  // A negative limit falls back to the same bound as 0.
  EXPECT_EQ(cameraQueryTimeout(-1), kCameraQueryBound);
}

}  // namespace
}  // namespace act
