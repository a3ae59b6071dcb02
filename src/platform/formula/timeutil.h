// TIMEDATE conversions used by the formula engine, over the platform's TIMEDATE encoding (time/timedate.h):
// word 0 hundredths of a second since midnight UTC, word 1 the Julian day in the low 24 bits and the zone above.
// A date alone (word 0 "no time") is a calendar date and a clock time alone (word 1 "no date") a clock time, of no
// zone; both stay so through splitting, arithmetic and text. Differences and comparisons of full times use the UTC
// moment (a date alone counts from its local midnight); calendar fields (@Year, @Hour, ...) are those of the
// value's own zone; values the engine makes from calendar fields ([..] constants, @Date with a time) are local
// times of the process's zone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/formula/value.h"

namespace zelto::formula {

struct CivilTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, hundredths = 0;
  int weekday = 0;  // 1 Sunday .. 7 Saturday (SplitTime only)
};

constexpr uint32_t kDayMask = 0x00FFFFFF;
constexpr uint32_t kNoTimeOfDay = 0xFFFFFFFFu;  // word 0 of a date without a time of day

// True when the year (1-9999), month and day name a real calendar day.
bool ValidDate(int year, int month, int day);

// A UTC time of calendar fields (already checked with ValidDate).
TimeWords MakeTime(const CivilTime& c);
// A local time of the process's zone from calendar fields; false when they name no time.
bool LocalTime(const CivilTime& c, TimeWords* out);
// A date without a time of day, and a clock time without a date.
TimeWords DateOnly(int year, int month, int day);
TimeWords TimeOnly(uint32_t hundredths_of_day);
inline bool HasTime(const TimeWords& t) { return t.w[0] != kNoTimeOfDay; }
inline bool HasDate(const TimeWords& t) { return t.w[1] != 0xFFFFFFFFu; }
// Calendar fields of a value in its own zone (fields of a missing date or time are 0).
CivilTime SplitTime(const TimeWords& t);

// Seconds since the Unix epoch (with hundredths as a fraction); a date alone counts from its local midnight, a
// clock time alone as seconds since midnight.
double TimeToSeconds(const TimeWords& t);
// later - earlier in seconds; two dates alone differ by whole days.
double SecondsBetween(const TimeWords& later, const TimeWords& earlier);
// The value at `seconds`, in the zone of `zone_of` (UTC when null); a value of the process's zone gets the
// daylight saving of the new moment.
TimeWords SecondsToTime(double seconds, const TimeWords* zone_of = nullptr);
// t moved by `seconds`: a date alone by whole days, a clock time alone around the clock.
TimeWords AddSeconds(const TimeWords& t, double seconds);
// True when the value was taken in the process's zone (its standard offset is the process's).
bool InProcessZone(const TimeWords& t);

TimeWords CurrentTime();
// Today's local calendar date, without a time of day.
TimeWords Today();

// Offset of the value's own zone from UTC in seconds (daylight saving included); 0 for a value without a date.
double ZoneSeconds(const TimeWords& t);

// "[12/31/2024]", "[12/31/2024 13:45]", "[2024-12-31]", "[2024-12-31 13:45:10]", "[13:45]": a date alone, a
// local date and time, or a clock time alone, as typed. False when the text is none of these or names an
// impossible date.
bool ParseTimeConstant(std::string_view text, TimeWords* out);

// "YYYY-MM-DD HH:MM:SS" in the value's own zone; "YYYY-MM-DD" for a date alone, "HH:MM:SS" for a clock time
// alone (tests and messages).
std::string FormatTime(const TimeWords& t);
// The platform's default text of a time and of a number (as NotesItemToText writes them), for @Text.
std::string TimeText(const TimeWords& t);
std::string NumberText(double d);

}  // namespace zelto::formula
