/*
 * Checks sunriseSunset against reference times, refused input and days without a sunrise or
 * sunset. The calculator takes a local date, a position and a UTC offset in hours, and gives the
 * sunrise and sunset that fall within that local day, along with the kind of day. Sunset can
 * therefore come before sunrise. On failure it returns a message and leaves the caller's result
 * untouched.
 */
#include "lighting/sun_calculator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

namespace act::lighting {
namespace {

// Seconds since midnight let a tolerance work across minute and hour changes: 06:59:50 and
// 07:00:10 are 20 apart. They do not wrap at midnight, so 23:59:59 and 00:00:00 count as 86399
// apart.
int secondsOfDay(const ClockTime& time) { return time.Hour * 3600 + time.Minute * 60 + time.Second; }

int secondsOfDay(const char* hhmmss) {
  int hour = 0, minute = 0, second = 0;
  EXPECT_EQ(std::sscanf(hhmmss, "%d:%d:%d", &hour, &minute, &second), 3) << hhmmss;
  return hour * 3600 + minute * 60 + second;
}

struct SunCase {
  const char* place;
  CalendarDate date;
  double latitude;
  double longitude;
  // Hours east of UTC, with fractions allowed and summer time included. It decides which events
  // fall in the day: the Tromso setting at 23:23:18 with offset 1 would be 00:23:18 on the next
  // day with offset 2.
  double utcOffset;
  const char* sunrise;  // local clock, worked out separately from the same equations
  const char* sunset;
};

// The reference times come from an independent calculation: each solar arc's
// sunrise and sunset by iterating the hour-angle equation with the sun's
// position taken at the event, then the events that fall within the local day.
const SunCase kSunCases[] = {
    {"equator near Quito, equinox", {2024, 3, 20}, 0.0, -78.5, -5, "06:17:58", "18:24:29"},
    {"London, June solstice", {2024, 6, 21}, 51.5074, -0.1278, 1, "04:43:11", "21:21:40"},
    {"New York, December solstice", {2024, 12, 21}, 40.7128, -74.006, -5, "07:16:50", "16:32:04"},
    {"Sydney, June solstice", {2024, 6, 21}, -33.8688, 151.2093, 10, "07:00:04", "16:53:56"},
    {"Buenos Aires, January", {2024, 1, 15}, -34.6037, -58.3816, -3, "05:56:09", "20:09:07"},
    {"Mumbai, half-hour offset", {2024, 9, 10}, 19.076, 72.8777, 5.5, "06:25:16", "18:45:15"},
    {"Suva, west of the date line", {2024, 10, 1}, -18.1416, 178.4419, 12, "05:48:17", "18:03:48"},
    {"Apia, east of the date line at +13", {2024, 10, 1}, -13.8333, -171.7667, 13, "06:10:15", "18:23:27"},
    {"Kiritimati at +14", {2024, 4, 15}, 1.8721, -157.4278, 14, "06:25:09", "18:34:23"},
    {"Baker Island at -12", {2024, 7, 4}, 0.1936, -176.4769, -12, "05:46:33", "17:54:31"},
    {"Honolulu", {2024, 4, 15}, 21.3069, -157.8583, -10, "06:11:43", "18:51:04"},
    {"meridian 180 east", {2024, 7, 4}, -16.8, 180, 12, "06:29:52", "17:39:06"},
    {"meridian 180 west", {2024, 7, 4}, -16.8, -180, 12, "06:29:52", "17:39:06"},
    {"Paris, first day", {1900, 1, 1}, 48.8566, 2.3522, 1, "08:44:25", "17:04:15"},
    {"Paris, last day", {2200, 1, 1}, 48.8566, 2.3522, 1, "08:43:29", "17:03:58"},
    // Sunset after local midnight: the setting within the day ends the previous
    // day's light, so it comes before sunrise.
    {"Reykjavik, June solstice", {2024, 6, 21}, 64.1466, -21.9426, 0, "02:55:14", "00:03:58"},
    {"Fairbanks, June solstice", {2024, 6, 21}, 64.8378, -147.7164, -8, "02:57:44", "00:47:49"},
    // One crossing only: the missing one is the day's edge.
    {"Tromso, midnight sun begins", {2024, 5, 16}, 69.6492, 18.9553, 2, "01:25:16", "23:59:59"},
    {"Tromso, midnight sun ended", {2024, 7, 25}, 69.6492, 18.9553, 1, "00:00:00", "23:23:18"},
};

TEST(SunCalculatorTest, AgreesWithReferenceWithinAMinute) {
  for (const SunCase& c : kSunCases) {
    SCOPED_TRACE(c.place);
    SunTimes times;
    const Status status = sunriseSunset(c.date, c.latitude, c.longitude, c.utcOffset, &times);
    // Stops at the first failure, since the times would mean nothing without a result.
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_NEAR(secondsOfDay(times.Sunrise), secondsOfDay(c.sunrise), 60);
    EXPECT_NEAR(secondsOfDay(times.Sunset), secondsOfDay(c.sunset), 60);
  }
}

struct ErrorCase {
  CalendarDate date;
  double latitude;
  double longitude;
  double utcOffset;
  // The whole message is compared, including the number format and the zero-padded month and day.
  const char* message;
};

// Each row has a single bad input, so no row depends on the order of the checks. NaN is a case of
// its own: it is neither below -90 nor above 90, so a test for those two alone would let it
// through. The year 2147483647 is the largest 32-bit int, where even adding one overflows. 1900
// has no 29 February because it divides by 100 but not by 400.
const ErrorCase kErrorCases[] = {
    {{2024, 6, 1}, 95, 0, 0, "latitude 95 is out of range -90..90"},
    {{2024, 6, 1}, -90.5, 0, 0, "latitude -90.5 is out of range -90..90"},
    {{2024, 6, 1}, std::numeric_limits<double>::quiet_NaN(), 0, 0, "latitude nan is out of range -90..90"},
    {{2024, 6, 1}, 0, 180.25, 0, "longitude 180.25 is out of range -180..180"},
    {{2024, 6, 1}, 0, -181, 0, "longitude -181 is out of range -180..180"},
    {{2024, 6, 1}, 0, 0, 14.5, "UTC offset 14.5 is out of range -12..14"},
    {{2024, 6, 1}, 0, 0, -12.25, "UTC offset -12.25 is out of range -12..14"},
    {{1899, 12, 31}, 0, 0, 0, "date 1899-12-31 is out of range 1900-01-01..2200-01-01"},
    {{2200, 1, 2}, 0, 0, 0, "date 2200-01-02 is out of range 1900-01-01..2200-01-01"},
    {{2147483647, 12, 31}, 0, 0, 0, "date 2147483647-12-31 is out of range 1900-01-01..2200-01-01"},
    {{2023, 2, 29}, 0, 0, 0, "date 2023-02-29 is not a calendar date"},
    {{1900, 2, 29}, 0, 0, 0, "date 1900-02-29 is not a calendar date"},
    {{2024, 13, 1}, 0, 0, 0, "date 2024-13-01 is not a calendar date"},
    {{2024, 4, 31}, 0, 0, 0, "date 2024-04-31 is not a calendar date"},
};

TEST(SunCalculatorTest, RejectsInputOutOfRange) {
  for (const ErrorCase& c : kErrorCases) {
    SCOPED_TRACE(c.message);
    // Filled with known times so that a write to the result before the input is refused would
    // show.
    SunTimes times{{1, 2, 3}, {4, 5, 6}};
    const Status status = sunriseSunset(c.date, c.latitude, c.longitude, c.utcOffset, &times);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.message(), c.message);
    EXPECT_EQ(secondsOfDay(times.Sunrise), secondsOfDay("01:02:03"));
    EXPECT_EQ(secondsOfDay(times.Sunset), secondsOfDay("04:05:06"));
  }
}

// 2000 is the counterpart to the refused 1900: it divides by 400 and so is a leap year.
TEST(SunCalculatorTest, LeapDayIsADate) {
  SunTimes times;
  EXPECT_TRUE(sunriseSunset({2024, 2, 29}, 51.5, 0, 0, &times).ok());
  EXPECT_TRUE(sunriseSunset({2000, 2, 29}, 51.5, 0, 0, &times).ok());
}

// A day without any crossing is a result the lighting can act on, not an error.
TEST(SunCalculatorTest, PolarDayAndNightAreResults) {
  const struct {
    const char* name;
    CalendarDate date;
    // The poles themselves are included because the usual hour-angle formula divides by the cosine
    // of the latitude, which vanishes there.
    double latitude;
    double longitude;
    double utcOffset;
    // Needed beside the times: polar night gives 00:00:00 twice, which on its own would read as a
    // day lasting a single moment at midnight.
    DayKind kind;
    const char* sunrise;
    const char* sunset;
  } cases[] = {
      {"Tromso, midnight sun", {2024, 6, 21}, 69.6492, 18.9553, 2, DayKind::kPolarDay, "00:00:00", "23:59:59"},
      {"Tromso, polar night", {2024, 12, 21}, 69.6492, 18.9553, 1, DayKind::kPolarNight, "00:00:00", "00:00:00"},
      {"north pole in June", {2024, 6, 21}, 90, 0, 0, DayKind::kPolarDay, "00:00:00", "23:59:59"},
      {"south pole in June", {2024, 6, 21}, -90, 0, 0, DayKind::kPolarNight, "00:00:00", "00:00:00"},
      {"London, an ordinary day", {2024, 6, 21}, 51.5074, -0.1278, 1, DayKind::kRiseAndSet, "04:43:11", "21:21:40"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SunTimes times;
    // Starts from a kind other than the expected one, so a calculator that never sets Kind fails,
    // the ordinary London day included.
    times.Kind = c.kind == DayKind::kRiseAndSet ? DayKind::kPolarDay : DayKind::kRiseAndSet;
    const Status status = sunriseSunset(c.date, c.latitude, c.longitude, c.utcOffset, &times);
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(times.Kind, c.kind);
    EXPECT_NEAR(secondsOfDay(times.Sunrise), secondsOfDay(c.sunrise), 60);
    EXPECT_NEAR(secondsOfDay(times.Sunset), secondsOfDay(c.sunset), 60);
  }
}

}  // namespace
}  // namespace act::lighting
