#include "board/board_lines.h"

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/device_info.h"
#include "board/event_forwarding.h"
#include "board/output_mirrors.h"
#include "board_test_env.h"
#include "testing/temp_workdir.h"

namespace act {
namespace {

// Records the URLs of the GETs; every request succeeds.
class RecordingHttp : public HttpClient {
 public:
  Status get(const std::string& url, std::chrono::milliseconds timeout, HttpReply*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    urls_.push_back(url);
    timeouts_.push_back(timeout);
    return Status::OK();
  }
  Status post(const std::string&, const std::string&, const std::string&, std::chrono::milliseconds,
              HttpReply*) override {
    return Status::Error("unexpected POST");
  }
  Status download(const std::string&, std::chrono::milliseconds, const std::function<bool(std::string_view)>&,
                  long*) override {
    return Status::Error("unexpected download");
  }
  std::vector<std::string> urls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return urls_;
  }
  std::vector<std::chrono::milliseconds> timeouts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeouts_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> urls_;
  std::vector<std::chrono::milliseconds> timeouts_;
};

class BoardLinesTest : public testing::BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    testEnv_ = env();
    testEnv_.http = &http;
    setEnv(&testEnv_);
    for (auto* flag : {&gledsOn, &gled1On, &gled1Mi, &gled1Af, &gilm2On, &gilm1On}) *flag = false;
    for (auto* value : {&gilm2Intensity, &gilm1Intensity, &gledsIntensity, &gled1Intensity}) *value = 7;
    lastDeviceInfo.set("");
    deviceInfoFirstCheck = true;
    ilmStatus = false;
  }

  void handle(const std::string& line) { handleDruv6Line(line, readTime); }
  std::string stamp() const { return escapeQueryComponent(eventTime(readTime)); }

  testing::TempWorkdir workdir;
  RecordingHttp http;
  const std::chrono::system_clock::time_point readTime = clock.now();

 private:
  Env testEnv_;
};

TEST_F(BoardLinesTest, EventsAndTagsAreForwarded) {
  handle("event trigger\r\n");
  handle("event trigger 2 extra\n");
  handle("trigger event\n");
  handle(" event trigger\n");
  handle("rs485: #0012345#\r\n");
  handle("rs485: #  12 34 #\n");
  const std::string trigger = "http://localhost/api/v2/trigger?trigger_timestamp=" + stamp() + "&trigger_source=DRUV6";
  const std::string tag = "http://localhost/api/v2/tag?trigger_timestamp=" + stamp() + "&trigger_source=DRUV6Tag&tag=";
  EXPECT_EQ(http.urls(), (std::vector<std::string>{trigger, trigger, tag + "0012345", tag + "++12+34+"}));
  for (auto t : http.timeouts()) EXPECT_EQ(t, kForwardTimeout);
  // The lines that are not events were recorded for the command exchange.
  EXPECT_EQ(getLastCommand(), "");
}

TEST_F(BoardLinesTest, DeviceInfoIsStoredInMemoryAndFile) {
  clock.sleepFor(std::chrono::minutes(3));
  handle("rs485: DeviceInfo=ILM1 SN0001 FW1.0\r\n");
  EXPECT_EQ(lastDeviceInfo.get(), "ILM1 SN0001 FW1.0");
  EXPECT_EQ(testing::readText(kDeviceInfoFile), "ILM1 SN0001 FW1.0");
  EXPECT_EQ(lastDeviceInfoTime.load(), clock.now());
  EXPECT_FALSE(deviceInfoFirstCheck);
  EXPECT_TRUE(ilmStatus);

  // A second "DeviceInfo=" cuts the info (what stands before it is kept as
  // is); a line without "=" changes nothing.
  handle("rs485: DeviceInfo=A DeviceInfo=B\n");
  EXPECT_EQ(lastDeviceInfo.get(), "A ");
  handle("rs485: DeviceInfo\n");
  EXPECT_EQ(lastDeviceInfo.get(), "A ");
  EXPECT_TRUE(http.urls().empty());
}

TEST_F(BoardLinesTest, StatusLinesUpdateMirrorsAndAreRecorded) {
  struct Case {
    std::string line;
    std::string head, value;
  };
  const Case cases[] = {
      {"led2: 1\r\n", "led2", "1"},         {"led1: 1\r\n", "led1", "1"},
      {"led1_mi: on\r\n", "led1_mi", "on"}, {"led1_af: 1\r\n", "led1_af", "1"},
      {"ilm2: 1\r\n", "ilm2", "1"},         {"ilm1: 1\r\n", "ilm1", "1"},
      {"ilm2_int: 40\r\n", "ilm2_int", "40"}, {"ilm1_int: 41\r\n", "ilm1_int", "41"},
      {"led2_int: 42\r\n", "led2_int", "42"}, {"led1_int: 43\r\n", "led1_int", "43"},
  };
  for (const Case& c : cases) {
    handle(c.line);
    EXPECT_EQ(getLastCommand(), c.head) << c.line;
    EXPECT_EQ(getLastValue(), c.value) << c.line;
  }
  EXPECT_TRUE(gledsOn && gled1On && gled1Mi && gled1Af && gilm2On && gilm1On);
  EXPECT_EQ(gilm2Intensity, 40);
  EXPECT_EQ(gilm1Intensity, 41);
  EXPECT_EQ(gledsIntensity, 42);
  EXPECT_EQ(gled1Intensity, 43);

  handle("led1_mi: 1\n");  // led1_mi reports "on", not "1"
  EXPECT_FALSE(gled1Mi);
  handle("led1: on\n");  // the other switches report "1"
  EXPECT_FALSE(gled1On);

  handle("led1_int: abc\n");
  EXPECT_EQ(gled1Intensity, 43);
  EXPECT_EQ(getLastCommand(), "led1_int");
  EXPECT_EQ(getLastValue(), "abc");
}

TEST_F(BoardLinesTest, OtherLinesAreRecordedAndALineWithoutColonClearsThePair) {
  handle("set relay1 on: ok\r\n");
  EXPECT_EQ(getLastCommand(), "set relay1 on");
  EXPECT_EQ(getLastValue(), "ok");
  handle("1.18.5\r\n");
  EXPECT_EQ(getLastCommand(), "");
  EXPECT_EQ(getLastValue(), "");
}

TEST(BoardLineParts, HeadAndValue) {
  std::string text;
  EXPECT_TRUE(getCommandFromDruv(" set\tled1 1 : ok:x\r\n", ':', &text));
  EXPECT_EQ(text, "setled1 1");  // control characters go before the split
  EXPECT_TRUE(prepareStringFromDruv(" set\tled1 1 : ok:x\r\n", ':', &text));
  EXPECT_EQ(text, "ok:x");
  EXPECT_FALSE(prepareStringFromDruv("no separator\n", ':', &text));
  EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace act
