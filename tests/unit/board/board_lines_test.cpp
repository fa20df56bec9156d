/*
 * Hands raw lines, as the board would send them, to handleDruv6Line and checks what becomes of
 * each: a request for an event or tag, stored device info, or an updated output mirror. A fake
 * HTTP client records the requests, and every line carries the same read time, so whole URLs can
 * be compared. Sending may go on after a line has been handled, so tests flush the forwarder or
 * wait before they look at the results. The last test takes the two text-splitting helpers by
 * themselves.
 */
#include "board/board_lines.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/device_info.h"
#include "board/event_forwarding.h"
#include "service/http.h"
#include "board_test_env.h"
#include "lighting/output_mirrors.h"
#include "platform/workdir_files.h"
#include "testing/eventually.h"
#include "testing/fake_http.h"
#include "testing/temp_workdir.h"

namespace act {
namespace {

using testing::FakeHttp;

class BoardLinesTest : public testing::BoardTest {
 protected:
  // The base class goes first, because its environment is copied and only the HTTP client is
  // exchanged. The copy is a member since the environment is set by pointer and must last as long
  // as the test.
  void SetUp() override {
    BoardTest::SetUp();
    testEnv_ = env();
    testEnv_.http = &http;
    setEnv(&testEnv_);
    // Seven is a value that no line in these tests reports, so a mirror left alone cannot pass for
    // an updated one.
    for (auto* value : {&mirrors.ilm2Intensity, &mirrors.ilm1Intensity, &mirrors.led2Intensity,
                        &mirrors.led1Intensity}) {
      *value = 7;
    }
  }

  // The forwarder goes first: ending it waits for its queued events, and those still need the
  // environment set up above.
  void TearDown() override {
    forwarder.reset();
    BoardTest::TearDown();
  }
  LineKind handle(const std::string& line) { return handleDruv6Line(line, readTime, mirrors, deviceInfo, *forwarder); }
  // Waits until every queued event has been sent.
  void flush() { forwarder = std::make_unique<EventForwarder>(); }
  std::string stamp() const { return percentEncode(eventTime(readTime), true); }

  testing::TempWorkdir workdir;
  FakeHttp http;
  OutputMirrors mirrors;
  DeviceInfoState deviceInfo;
  std::unique_ptr<EventForwarder> forwarder = std::make_unique<EventForwarder>();
  // Taken once, when the fixture is built, so moving the clock later does not change the stamp
  // expected in the URLs.
  const std::chrono::system_clock::time_point readTime = clock.now();

 private:
  Env testEnv_;
};

// A line is matched from its first character: extra words after the event are accepted, a leading
// space or swapped words are not. The tag is everything between the # signs, spaces included, so "
// 12 34 " becomes "++12+34+".
TEST_F(BoardLinesTest, EventsAndTagsAreForwarded) {
  EXPECT_EQ(handle("event trigger\r\n"), LineKind::trigger);
  EXPECT_EQ(handle("event trigger 2 extra\n"), LineKind::trigger);
  EXPECT_EQ(handle("trigger event\n"), LineKind::other);
  EXPECT_EQ(handle(" event trigger\n"), LineKind::other);
  EXPECT_EQ(handle("rs485: #0012345#\r\n"), LineKind::tag);
  EXPECT_EQ(handle("rs485: #  12 34 #\n"), LineKind::tag);
  flush();
  const std::string trigger = "http://localhost/api/v2/trigger?trigger_timestamp=" + stamp() + "&trigger_source=DRUV6";
  const std::string tag = "http://localhost/api/v2/tag?trigger_timestamp=" + stamp() + "&trigger_source=DRUV6Tag&tag=";
  EXPECT_EQ(http.urls(), (std::vector<std::string>{trigger, trigger, tag + "0012345", tag + "++12+34+"}));
  std::lock_guard<std::mutex> lock(http.mutex);
  for (const auto& call : http.calls) EXPECT_EQ(call.body, wireRequest(call.url));
  for (const auto& call : http.calls) EXPECT_LE(call.timeout, kForwardTimeout);
}

// With nothing ahead of it, the reader's own push writes the request, before
// it returns: no other thread stands between the line and the socket.
TEST_F(BoardLinesTest, FirstEventIsWrittenByTheReaderItself) {
  handle("event trigger\r\n");
  EXPECT_EQ(http.urls().size(), 1u);
}

TEST_F(BoardLinesTest, EventsAreCountedAsReadAnsweredOrFailed) {
  // This reference belongs to the current forwarder; calling flush() in this test would replace
  // that object and leave it dangling.
  const EventMetrics& m = forwarder->metrics();
  handle("event trigger\n");
  handle("rs485: #1#\n");
  // A status line is no event and must not show up in any of the counts.
  handle("led1: 1\n");
  // The tag has to be answered before the transport is broken below, or it could be counted as
  // failed.
  ASSERT_TRUE(testing::eventually([&] { return m.forwarded_[EventMetrics::tag].value() == 1; }));
  {
    std::lock_guard<std::mutex> lock(http.mutex);
    http.transport = Status::Unavailable("connection refused");
  }
  handle("event trigger\n");
  ASSERT_TRUE(testing::eventually([&] { return m.failed_[EventMetrics::trigger].value() == 1; }));
  // Three events were read: the first trigger and the tag were answered, the second trigger
  // failed.
  EXPECT_EQ(m.read_[EventMetrics::trigger].value(), 2u);
  EXPECT_EQ(m.read_[EventMetrics::tag].value(), 1u);
  EXPECT_EQ(m.forwarded_[EventMetrics::trigger].value(), 1u);
  EXPECT_EQ(m.failed_[EventMetrics::tag].value(), 0u);
  const auto buckets = m.latency_.bucketCounts();
  EXPECT_EQ(std::accumulate(buckets.begin(), buckets.end(), uint64_t{0}), 2u);  // the answered ones only
}

TEST_F(BoardLinesTest, DeviceInfoIsStoredInMemoryAndFile) {
  deviceInfo.ilmStatus = false;  // as after a long silence
  clock.sleepFor(std::chrono::minutes(3));
  EXPECT_EQ(handle("rs485: DeviceInfo=ILM1 SN0001 FW1.0\r\n"), LineKind::deviceInfo);
  flush();
  EXPECT_EQ(deviceInfo.lastDeviceInfo.get(), "ILM1 SN0001 FW1.0");
  EXPECT_EQ(testing::readText(kDeviceInfoFile), "ILM1 SN0001 FW1.0");
  // This is the clock's time when the line is handled, three minutes after the readTime passed in
  // with it.
  EXPECT_EQ(deviceInfo.lastDeviceInfoTime.load(), clock.now());
  EXPECT_FALSE(deviceInfo.deviceInfoFirstCheck);
  EXPECT_TRUE(deviceInfo.ilmStatus);

  // A second "DeviceInfo=" cuts the info (what stands before it is kept as
  // is); a line without "=" changes nothing.
  handle("rs485: DeviceInfo=A DeviceInfo=B\n");
  EXPECT_EQ(deviceInfo.lastDeviceInfo.get(), "A ");
  handle("rs485: DeviceInfo\n");
  EXPECT_EQ(deviceInfo.lastDeviceInfo.get(), "A ");
  flush();
  // Device info stays local: none of the three lines led to a request.
  EXPECT_TRUE(http.urls().empty());
}

TEST_F(BoardLinesTest, StatusLinesUpdateTheirMirrors) {
  for (const char* line : {"led2: 1\r\n", "led1: 1\r\n", "led1_mi: on\r\n", "led1_af: 1\r\n", "ilm2: 1\r\n",
                           "ilm1: 1\r\n", "ilm2_int: 40\r\n", "ilm1_int: 41\r\n", "led2_int: 42\r\n",
                           "led1_int: 43\r\n"}) {
    EXPECT_EQ(handle(line), LineKind::status) << line;
  }
  EXPECT_TRUE(mirrors.led2On && mirrors.led1On && mirrors.led1Mi && mirrors.led1Af && mirrors.ilm2On &&
              mirrors.ilm1On);
  EXPECT_EQ(mirrors.ilm2Intensity, 40);
  EXPECT_EQ(mirrors.ilm1Intensity, 41);
  EXPECT_EQ(mirrors.led2Intensity, 42);
  EXPECT_EQ(mirrors.led1Intensity, 43);

  // Both switches were on after the loop, so false here shows that a wrong word switches a mirror
  // off and is not merely ignored.
  handle("led1_mi: 1\n");  // led1_mi reports "on", not "1"
  EXPECT_FALSE(mirrors.led1Mi);
  handle("led1: on\n");  // the other switches report "1"
  EXPECT_FALSE(mirrors.led1On);

  // A value that is no number still makes a status line, but the mirror keeps its last good value,
  // 43.
  EXPECT_EQ(handle("led1_int: abc\n"), LineKind::status);
  EXPECT_EQ(mirrors.led1Intensity, 43);
  EXPECT_EQ(handle("set relay1 on: ok\r\n"), LineKind::other);
  EXPECT_EQ(handle("1.18.5\r\n"), LineKind::other);
}

// Both helpers drop control characters, split at the first separator and trim the spaces. "
// set\tled1 1 : ok:x" gives "setled1 1" before the colon and "ok:x" after it, where the second
// colon remains.
TEST(BoardLineParts, HeadAndValue) {
  std::string text;
  EXPECT_TRUE(getCommandFromDruv(" set\tled1 1 : ok:x\r\n", ':', &text));
  EXPECT_EQ(text, "setled1 1");  // control characters go before the split
  EXPECT_TRUE(prepareStringFromDruv(" set\tled1 1 : ok:x\r\n", ':', &text));
  EXPECT_EQ(text, "ok:x");
  // Without a separator the result is also emptied, so "ok:x" from the call before does not
  // linger.
  EXPECT_FALSE(prepareStringFromDruv("no separator\n", ':', &text));
  EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace act
