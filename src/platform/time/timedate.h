// TIMEDATE encoding and the platform's basic time roles.
//
// TIMEDATE (api.h) is two 32-bit words:
//   Innards[0]  hundredths of a second since midnight UTC (0 .. 8,639,999)
//   Innards[1]  bits 0-23   Julian day number of the UTC date (2,440,588 is 1970-01-01)
//               bits 24-27  whole hours of the zone's standard offset from UTC (0 .. 15)
//               bits 28-29  quarter hours of that offset (0 .. 3)
//               bit  30     the zone lies east of UTC (the offset is added to UTC)
//               bit  31     daylight-saving time is in effect at that moment (one more hour)
// The zone bits only say where the time was taken; comparisons and differences use the UTC parts. A
// value's local time is UTC + offset (+ 1 hour with bit 31). The offset is the zone's own (standard) one all year,
// whatever its saving, and the same for every moment at the same offset: Europe/Dublin is +0 with bit 31 in
// summer, like London (its rules count winter as a saving of minus one hour; so Africa/Casablanca, +0 with bit 31
// outside Ramadan); Australia/Lord_Howe +10:30, with bit 31 in its summer, when its clocks go on by half an hour: a
// value taken in the process's zone breaks down with the offset that zone's rules give (BreakDownInOwnZone), and
// NotesLocalToGmt turns those fields back into the same moment, so its local time is right there too.
// Special values: the minimum (NotesTimeConstant 0) is all zero; the maximum (1) is the last hundredth of day
// 0xFFFFFF. A word 0 of 0xFFFFFFFF means "no time of day" (a date only), a word 1 of 0xFFFFFFFF "no date" (a
// time of day only); both together are the wildcard.
#pragma once

#include <cstdint>

#include "platform/api.h"

// A time broken down into calendar fields of one zone.
struct NotesTimeFields {
  int32_t year;       // e.g. 2026
  int32_t month;      // 1 .. 12
  int32_t day;        // 1 .. 31
  int32_t weekday;    // 1 Sunday .. 7 Saturday (output only)
  int32_t hour;       // 0 .. 23
  int32_t minute;     // 0 .. 59
  int32_t second;     // 0 .. 59
  int32_t hundredth;  // 0 .. 99
  int32_t zone;       // standard offset from UTC in minutes, east positive
  BOOL dst;           // daylight-saving time in effect (one hour more than zone)
};

namespace zelto_platform::timedate {

constexpr uint32_t kTicksPerDay = 8640000;
constexpr uint32_t kUnixEpochJulianDay = 2440588;
constexpr uint32_t kNoTime = 0xFFFFFFFFu;  // word 0: a date without a time of day
constexpr uint32_t kNoDate = 0xFFFFFFFFu;  // word 1: a time of day without a date

// Builds a TIMEDATE of a UTC moment (seconds since 1970 plus hundredths) taken in a zone (standard offset in
// minutes, east positive, rounded to quarter hours; dst adds one hour to the local time).
PLATFORM_API TIMEDATE FromUnix(int64_t seconds, uint32_t hundredths, int32_t zoneMinutes, bool dst);

// UTC moment of a value; false for the wildcard forms (no date or no time).
PLATFORM_API bool ToUnix(const TIMEDATE& t, int64_t* seconds, uint32_t* hundredths);

// Zone of a value: standard offset in minutes (east positive) and daylight-saving flag.
PLATFORM_API int32_t ZoneMinutes(const TIMEDATE& t);
PLATFORM_API bool Dst(const TIMEDATE& t);

// Calendar fields of a value at a given total offset from UTC (zone + dst). False when the value has no date or
// no time (the fields of the missing part are 0), or when its day lies before the year 1.
PLATFORM_API bool BreakDown(const TIMEDATE& t, int32_t zoneMinutes, bool dst, NotesTimeFields* fields);

// Calendar fields of a value in its own zone: at the offset of its zone fields (one hour more with daylight
// saving), or, for a value whose zone fields are those the process's zone has at that moment, at the offset the
// zone's rules give (they differ only where the saving is not one hour). Otherwise as BreakDown.
PLATFORM_API bool BreakDownInOwnZone(const TIMEDATE& t, NotesTimeFields* fields);
// The offset from UTC in minutes that BreakDownInOwnZone breaks the value down at; 0 without a date.
PLATFORM_API int32_t OwnOffsetMinutes(const TIMEDATE& t);

// Value from local calendar fields (fields->zone and fields->dst give the zone, the inverse of
// BreakDownInOwnZone); false for fields out of range.
PLATFORM_API bool FromFields(const NotesTimeFields& fields, TIMEDATE* t);

// Current moment with the process's zone (the TZ environment variable, else the system zone).
PLATFORM_API TIMEDATE Now();

// The value of a UTC moment taken in the process's zone (its own offset and daylight saving at that moment).
PLATFORM_API TIMEDATE AtLocalMoment(int64_t seconds, uint32_t hundredths);

// The value of a local calendar date and clock time in the process's zone, with the daylight saving of that day
// (a clock time skipped by a change forward counts as after the change). False for fields out of range.
PLATFORM_API bool FromLocalFields(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                                  int32_t second, int32_t hundredth, TIMEDATE* t);

// A date without a time of day (word 0 "no time") and a time of day without a date (word 1 "no date"), exactly
// as given: they are calendar dates and clock times of no zone.
PLATFORM_API TIMEDATE DateOnly(int64_t year, unsigned month, unsigned day);
PLATFORM_API TIMEDATE TimeOnly(uint32_t hundredthsOfDay);

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
PLATFORM_API int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d);
PLATFORM_API void CivilFromDays(int64_t days, int64_t* y, unsigned* m, unsigned* d);

}  // namespace zelto_platform::timedate

extern "C" {

// The current time, with the process's zone.
PLATFORM_API void NotesCurrentTime(TIMEDATE* result);

// Hundredths of a second of the time-of-day part (UTC); 0 for a null value or a value without a time of day.
PLATFORM_API uint32_t NotesTimeTicks(const TIMEDATE* time);

// Seconds from earlier to later (negative when later is earlier), clamped to 32 bits; 0 when either is null or
// has no date or no time.
PLATFORM_API int32_t NotesTimeDifference(const TIMEDATE* later, const TIMEDATE* earlier);

// Calendar fields of a value in its own zone.
PLATFORM_API NotesStatus NotesGmtToLocal(const TIMEDATE* time, NotesTimeFields* fields);
// Calendar fields of a value in the given zone (minutes east of UTC) and daylight-saving setting; zone 0 without
// daylight saving gives UTC.
PLATFORM_API NotesStatus NotesGmtToZone(const TIMEDATE* time, int32_t zoneMinutes, BOOL dst, NotesTimeFields* fields);
// Value of local calendar fields (their zone and dst); weekday is ignored.
PLATFORM_API NotesStatus NotesLocalToGmt(const NotesTimeFields* fields, TIMEDATE* time);
// The process's current zone (standard offset in minutes east of UTC) and whether daylight saving is in effect.
PLATFORM_API void NotesCurrentTimeZone(int32_t* zoneMinutes, BOOL* dst);

// Test hook: from now on the platform's clock (NotesCurrentTime, NotesCurrentTimeZone) stands at this UTC moment,
// in seconds since 1970, taken in the process's zone; a negative value puts the system clock back.
PLATFORM_API void HostSetCurrentTime(int64_t seconds);

}  // extern "C"
