/*
 * Pins the exact text sent for trigger and tag events. One fixed instant is formatted with
 * different UTC offsets, that text is percent-encoded as a query value, and the URLs of the
 * request builders are compared whole, down to the bytes wireRequest makes of them.
 */
#include "board/event_forwarding.h"
#include "service/http.h"

#include <chrono>

#include <gtest/gtest.h>

namespace act {
namespace {

using namespace std::chrono;

// 2024-05-29 15:06:40.123 UTC.
const system_clock::time_point kInstant = system_clock::time_point(seconds(1716995200)) + milliseconds(123);

TEST(EventTime, LocalReadingWithNumericOffset) {
  EXPECT_EQ(formatEventTime(kInstant, 3600), "2024-05-29T16:06:40.123+01:00");
  // The offset is in seconds: -(3 * 3600 + 30 * 60) is -12600, so 15:06 UTC reads 11:36 with the
  // suffix -03:30.
  EXPECT_EQ(formatEventTime(kInstant, -(3 * 3600 + 30 * 60)), "2024-05-29T11:36:40.123-03:30");
  EXPECT_EQ(formatEventTime(kInstant, 0), "2024-05-29T15:06:40.123+00:00");
  // Milliseconds are truncated, and a day boundary follows the offset.
  EXPECT_EQ(formatEventTime(kInstant + microseconds(999), 9 * 3600), "2024-05-30T00:06:40.123+09:00");
  // 1999 microseconds give .001, not .002, and 16 hours before 15:06 is 23:06 of the previous day.
  EXPECT_EQ(formatEventTime(system_clock::time_point(seconds(1716995200)) + microseconds(1999), -16 * 3600),
            "2024-05-28T23:06:40.001-16:00");
}

TEST(EventTime, EscapedForTheQuery) {
  // The + of the offset has to become %2B, since a bare + in a query stands for a blank.
  EXPECT_EQ(percentEncode(formatEventTime(kInstant, 3600), true), "2024-05-29T16%3A06%3A40.123%2B01%3A00");
  EXPECT_EQ(percentEncode(formatEventTime(kInstant, -3600), true), "2024-05-29T14%3A06%3A40.123-01%3A00");
  EXPECT_EQ(percentEncode(formatEventTime(kInstant, 0), true), "2024-05-29T15%3A06%3A40.123%2B00%3A00");
  // The two UTF-8 bytes of the last character are escaped one by one, as %C3%A9.
  EXPECT_EQ(percentEncode("aZ09-_.~ /&=#%\xc3\xa9", true), "aZ09-_.~+%2F%26%3D%23%25%C3%A9");
}

TEST(EventRequests, ParametersInOrder) {
  EXPECT_EQ(triggerRequest("t+1"), "http://localhost/api/v2/trigger?trigger_timestamp=t%2B1&trigger_source=DRUV6");
  EXPECT_EQ(tagRequest("00 12", "t"),
            "http://localhost/api/v2/tag?trigger_timestamp=t&trigger_source=DRUV6Tag&tag=00+12");
}

// The camera application gets the bytes it always got: request line, Host
// without the default port, Accept, nothing more.
TEST(EventRequests, BytesOnTheWire) {
  EXPECT_EQ(wireRequest(triggerRequest("t+1")),
            "GET /api/v2/trigger?trigger_timestamp=t%2B1&trigger_source=DRUV6 HTTP/1.1\r\n"
            "Host: localhost\r\nAccept: */*\r\n\r\n");
}

}  // namespace
}  // namespace act
