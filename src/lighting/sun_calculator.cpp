/*
 * Finds sunrise and sunset by sampling the sun through the day instead of solving for the
 * crossings directly. sunriseSunset checks its inputs, builds one SunAboveHorizon for the day and
 * asks it once a minute whether the sun is up. Where two neighbouring answers differ,
 * bisectToSecond narrows the minute down to the second. Every question goes through solarPosition
 * again, so the sun's slow drift during the day is part of the answer. Inputs must pass the checks
 * before any of the astronomy runs.
 */
#include "lighting/sun_calculator.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <optional>
#include <string>
#include <tuple>

namespace act::lighting {
namespace {

// Second 86400 would already be the next day's midnight, so the scan and the edge value for a
// missing sunset both stop here.
constexpr int kLastSecondOfDay = 86399;
// Coarse steps of the search for crossings; each found crossing is then bisected
// to the second. A sun that grazes the horizon for less than a step may be missed.
constexpr int kScanStepSeconds = 60;
// Refraction at the horizon and the sun's radius put sunrise at this zenith.
constexpr double kSunriseZenithDegrees = 90.833;
// Noon on 1 January 2000, the instant from which the polynomials in solarPosition count their
// time.
constexpr double kJulianDayJ2000 = 2451545.0;
constexpr double kDaysPerJulianCentury = 36525.0;

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }
double degrees(double radians) { return radians * 180.0 / std::numbers::pi; }

// to_chars writes no terminating zero, so the string is built from the range it returns. It gives
// the shortest exact form: 95.0 becomes "95".
std::string formatNumber(double value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string formatDate(CalendarDate date) {
  // checkDate also formats impossible dates, so the fields can be any int: three of 11 characters,
  // two dashes and the final zero make 36 bytes.
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.Year, date.Month, date.Day);
  return text;
}

// NaN fails both comparisons and so counts as out of range.
Status checkRange(const char* name, double value, double low, double high) {
  if (value >= low && value <= high) return Status::OK();
  return Status::InvalidInput(std::string(name) + " " + formatNumber(value) + " is out of range " +
                              formatNumber(low) + ".." + formatNumber(high));
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool isCalendarDate(CalendarDate date) {
  static constexpr int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be checked before it is used as an index into the table below.
  if (date.Month < 1 || date.Month > 12 || date.Day < 1) return false;
  const int days = kDaysInMonth[date.Month - 1] + (date.Month == 2 && isLeapYear(date.Year) ? 1 : 0);
  return date.Day <= days;
}

Status checkDate(CalendarDate date) {
  if (!isCalendarDate(date)) return Status::InvalidInput("date " + formatDate(date) + " is not a calendar date");
  // Tuples compare year first, then month, then day, so this is calendar order. Both limits are
  // themselves accepted: 2200-01-01 passes and 2200-01-02 does not.
  const auto key = [](CalendarDate d) { return std::tuple(d.Year, d.Month, d.Day); };
  if (key(date) < key({1900, 1, 1}) || key(date) > key({2200, 1, 1})) {
    return Status::InvalidInput("date " + formatDate(date) + " is out of range 1900-01-01..2200-01-01");
  }
  return Status::OK();
}

// Julian day at 0h UTC of a Gregorian date (Meeus).
double julianDay(CalendarDate date) {
  int year = date.Year;
  int month = date.Month;
  // January and February count as months 13 and 14 of the year before, which puts the leap day at
  // the end of the counted year, where it shifts no later month.
  if (month <= 2) {
    year -= 1;
    month += 12;
  }
  const int century = year / 100;
  const int gregorianCorrection = 2 - century + century / 4;
  // For 2000-01-01 the year is 1999, the month 13 and the correction 2 - 19 + 4 = -13: 2452653 +
  // 428 + 1 - 13 - 1524.5 = 2451544.5, half a day before kJulianDayJ2000. The half is there
  // because Julian days begin at noon.
  return std::floor(365.25 * (year + 4716)) + std::floor(30.6001 * (month + 1)) + date.Day +
         gregorianCorrection - 1524.5;
}

struct SolarPosition {
  double declination;            // radians
  double equationOfTimeMinutes;  // apparent minus mean solar time
};

SolarPosition solarPosition(double julianDay) {
  // Centuries since J2000, negative for dates before it; the accepted dates keep it between about
  // -1 and 2.
  const double t = (julianDay - kJulianDayJ2000) / kDaysPerJulianCentury;
  // The angles grow far past a full turn and are not reduced, since they end up only in sines and
  // cosines.
  const double meanLongitude = radians(280.46646 + t * (36000.76983 + t * 0.0003032));
  const double meanAnomaly = radians(357.52911 + t * (35999.05029 - 0.0001537 * t));
  const double eccentricity = 0.016708634 - t * (0.000042037 + 0.0000001267 * t);
  // These coefficients yield degrees, not radians, which is why the mean longitude is turned back
  // into degrees before the sum below.
  const double equationOfCentre = std::sin(meanAnomaly) * (1.914602 - t * (0.004817 + 0.000014 * t)) +
                                  std::sin(2 * meanAnomaly) * (0.019993 - 0.000101 * t) +
                                  std::sin(3 * meanAnomaly) * 0.000289;
  const double trueLongitude = degrees(meanLongitude) + equationOfCentre;
  const double nutationNode = radians(125.04 - 1934.136 * t);
  const double apparentLongitude = radians(trueLongitude - 0.00569 - 0.00478 * std::sin(nutationNode));
  const double meanObliquity =
      23.0 + (26.0 + (21.448 - t * (46.815 + t * (0.00059 - t * 0.001813))) / 60.0) / 60.0;
  const double obliquity = radians(meanObliquity + 0.00256 * std::cos(nutationNode));

  const double declination = std::asin(std::sin(obliquity) * std::sin(apparentLongitude));
  const double y = std::pow(std::tan(obliquity / 2), 2);
  const double e = eccentricity;
  const double l0 = meanLongitude;
  const double m = meanAnomaly;
  // The bracket is an angle in radians. The earth turns one degree in 4 minutes (1440 / 360),
  // hence the factor 4 after the conversion to degrees.
  const double equationOfTime =
      4 * degrees(y * std::sin(2 * l0) - 2 * e * std::sin(m) + 4 * e * y * std::sin(m) * std::cos(2 * l0) -
                  0.5 * y * y * std::sin(4 * l0) - 1.25 * e * e * std::sin(2 * m));
  return {declination, equationOfTime};
}

// Whether the sun is above the sunrise zenith at each second of one local day.
class SunAboveHorizon {
 public:
  // Local midnight comes before UTC midnight when the offset is positive: at +2 hours it is 2/24
  // of a day earlier. The sines and cosines that depend on latitude alone are worked out once
  // here, because at() runs over a thousand times per day searched.
  SunAboveHorizon(CalendarDate date, double latitude, double longitude, double utcOffsetHours)
      : midnightJulianDay_(julianDay(date) - utcOffsetHours / 24),
        utcOffsetMinutes_(utcOffsetHours * 60),
        longitude_(longitude),
        sinLatitude_(std::sin(radians(latitude))),
        cosLatitude_(std::cos(radians(latitude))),
        cosSunriseZenith_(std::cos(radians(kSunriseZenithDegrees))) {}

  bool at(int second) const {
    const SolarPosition sun = solarPosition(midnightJulianDay_ + second / 86400.0);
    // Minutes from the UTC midnight of the date; the hour angle is periodic, so
    // a time before or after that UTC day needs no wrapping.
    const double utcMinutes = second / 60.0 - utcOffsetMinutes_;
    // Each degree east puts the sun 4 minutes ahead. At longitude 15 and offset +1, local noon is
    // 720 - 60 = 660 UTC minutes, plus 60 for the longitude makes 720, and the hour angle is 720 /
    // 4 - 180 = 0 when the equation of time is zero.
    const double trueSolarMinutes = utcMinutes + sun.equationOfTimeMinutes + 4 * longitude_;
    const double hourAngle = radians(trueSolarMinutes / 4 - 180);
    const double cosZenith = sinLatitude_ * std::sin(sun.declination) +
                             cosLatitude_ * std::cos(sun.declination) * std::cos(hourAngle);
    // The cosine falls as the zenith angle grows from 0 to 180 degrees, so a larger cosine means a
    // higher sun, and no arccosine is needed.
    return cosZenith > cosSunriseZenith_;
  }

 private:
  double midnightJulianDay_;
  double utcOffsetMinutes_;
  double longitude_;
  double sinLatitude_;
  double cosLatitude_;
  double cosSunriseZenith_;
};

// The first second of (before, after] at which sun.at() is `state`, given that
// it is not at `before` and is at `after`.
int bisectToSecond(const SunAboveHorizon& sun, int before, int after, bool state) {
  // Each round keeps the answer at `before` different from `state` and the answer at `after` equal
  // to it, so when they are one second apart, `after` is the crossing. A 60 second step takes at
  // most six rounds.
  while (after - before > 1) {
    const int middle = before + (after - before) / 2;
    (sun.at(middle) == state ? after : before) = middle;
  }
  return after;
}

ClockTime clockTime(int secondOfDay) {
  // 86399 gives 23, then 1439 % 60 = 59, then 59.
  return {secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60};
}

}  // namespace

Status sunriseSunset(CalendarDate date, double latitude, double longitude, double utcOffsetHours,
                     SunTimes* out) {
  // With several bad inputs the first in this order is the one reported.
  for (const Status& check : {checkDate(date), checkRange("latitude", latitude, -90, 90),
                              checkRange("longitude", longitude, -180, 180),
                              checkRange("UTC offset", utcOffsetHours, -12, 14)}) {
    if (!check.ok()) return check;
  }

  const SunAboveHorizon sun(date, latitude, longitude, utcOffsetHours);
  const bool upAtMidnight = sun.at(0);
  std::optional<int> sunrise;
  std::optional<int> sunset;
  bool upBefore = upAtMidnight;
  for (int start = 0; start < kLastSecondOfDay; start += kScanStepSeconds) {
    // The last step is cut to 59 seconds, from 86340 to 86399, to stay within the day.
    const int end = std::min(start + kScanStepSeconds, kLastSecondOfDay);
    const bool upAfter = sun.at(end);
    if (upAfter != upBefore) {
      // A change to "up" is a rising, a change to "down" a setting. Only the first of each kind is
      // kept; later ones leave the optional as it is.
      std::optional<int>& crossing = upAfter ? sunrise : sunset;
      if (!crossing) crossing = bisectToSecond(sun, start, end, upAfter);
    }
    upBefore = upAfter;
  }

  // With no change seen, the answer at midnight holds for the whole day and decides between the
  // two polar kinds.
  if (!sunrise && !sunset) {
    *out = upAtMidnight ? SunTimes{clockTime(0), clockTime(kLastSecondOfDay), DayKind::kPolarDay}
                        : SunTimes{clockTime(0), clockTime(0), DayKind::kPolarNight};
    return Status::OK();
  }
  out->Sunrise = clockTime(sunrise.value_or(0));
  out->Sunset = clockTime(sunset.value_or(kLastSecondOfDay));
  out->Kind = DayKind::kRiseAndSet;
  return Status::OK();
}

}  // namespace act::lighting
