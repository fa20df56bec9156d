// Sun calculator: the local clock times of sunrise and sunset at a place on a
// date, from the NOAA solar calculator equations, so the lights can follow day
// and night. A pure function of its inputs: safe to call from any thread.
//
// Sunrise and sunset are the moments the centre of the sun passes a zenith of
// 90.833 degrees (the horizon lowered by refraction and the sun's radius), found
// to the second within the local day of the date at the given UTC offset, from
// 00:00:00 to 23:59:59 on the local clock:
//  - The first rising and the first setting within that day are returned. When
//    the sun sets after local midnight (a place far west of its zone's meridian,
//    or a short summer night), the setting found within the day is the one just
//    after its midnight, so sunset comes before sunrise: the daylight then runs
//    from sunrise across midnight to sunset.
//  - A day with only one crossing (high latitudes, as polar day begins or ends)
//    gets the day's edge for the missing one: sunrise 00:00:00 when the sun is
//    already up at midnight, sunset 23:59:59 when it is still up at the day's end.
//  - A day with no crossing at all is a result, not an error: Kind tells a
//    polar day (the sun stays up; Sunrise 00:00:00, Sunset 23:59:59, the whole
//    day lit) from a polar night (the sun stays down; both 00:00:00). Months of
//    either are normal far north or south, and a caller must still be able to
//    tell day from night then.
#pragma once

#include "platform/status.h"

namespace act::lighting {

// A date of the Gregorian calendar.
struct CalendarDate {
  int Year = 0;
  int Month = 0;  // 1..12
  int Day = 0;    // 1..31
};

// A time on the local clock, 00:00:00 to 23:59:59.
struct ClockTime {
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
};

// Whether the sun crosses the horizon on the day at all.
enum class DayKind {
  kRiseAndSet,  // at least one crossing: Sunrise and Sunset hold them
  kPolarDay,    // above the horizon all day
  kPolarNight,  // below the horizon all day
};

struct SunTimes {
  ClockTime Sunrise;
  ClockTime Sunset;
  DayKind Kind = DayKind::kRiseAndSet;
};

// Works out sunrise and sunset on date at latitude (degrees, north positive,
// -90..90) and longitude (degrees, east positive, -180..180), as clock times at
// utcOffsetHours (-12..14, fractions allowed, e.g. 5.5). Returns OK and fills
// *out, polar days and nights included (see Kind). Returns an error and leaves
// *out alone for an impossible date, a date before 1900-01-01 or after
// 2200-01-01, or an input out of its range (e.g. "latitude 95 is out of range
// -90..90").
Status sunriseSunset(CalendarDate date, double latitude, double longitude, double utcOffsetHours,
                     SunTimes* out);

}  // namespace act::lighting
