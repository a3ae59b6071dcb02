// TIMEDATE conversions used by the formula engine, over the platform's TIMEDATE encoding (time/timedate.h):
// word 0 hundredths of a second since midnight UTC, word 1 the Julian day in the low 24 bits and the zone above.
// Differences and comparisons use the UTC moment; calendar fields (@Year, @Hour, ...) are those of the value's own
// zone; values the engine makes itself (@Date, [..] constants, arithmetic) keep UTC or the zone they came from.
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
// Calendar fields of a value in its own zone (a value without a date gives day 0 fields, without a time 00:00).
CivilTime SplitTime(const TimeWords& t);

// Seconds since the Unix epoch (with hundredths as a fraction); a value without a time of day counts as midnight,
// one without a date as 1970-01-01.
double TimeToSeconds(const TimeWords& t);
// The value at `seconds`, in the zone of `zone_of` (UTC when null).
TimeWords SecondsToTime(double seconds, const TimeWords* zone_of = nullptr);

TimeWords CurrentTime();

// Offset of the value's own zone from UTC in seconds (daylight saving included); 0 for a value without a date.
double ZoneSeconds(const TimeWords& t);

// "[12/31/2024]", "[12/31/2024 13:45]", "[2024-12-31]", "[2024-12-31 13:45:10]", "[13:45]" (today's date is not
// used: a time alone is on day 0). False when the text is none of these or names an impossible date.
bool ParseTimeConstant(std::string_view text, TimeWords* out);

// "YYYY-MM-DD HH:MM:SS" of the UTC moment (tests and messages).
std::string FormatTime(const TimeWords& t);
// The platform's default text of a time and of a number (as NotesItemToText writes them), for @Text.
std::string TimeText(const TimeWords& t);
std::string NumberText(double d);

}  // namespace zelto::formula
