/*
 * Converts between the two-word time value, calendar fields, seconds and text, and does the
 * formula engine's time arithmetic. The first word holds hundredths of a second within the day;
 * the second holds a Julian day under kDayMask with zone bits above it. Either half may be absent,
 * so most calculations first branch on HasDate and HasTime. Arithmetic on full moments goes
 * through TimeToSeconds and back through SecondsToTime, which restores the zone bits, while values
 * with only a date or only a time are handled directly in AddSeconds.
 */
#include "platform/formula/timeutil.h"

#include <cmath>
#include <cstdio>

#include "platform/time/timedate.h"
#include "platform/time/timetext.h"

namespace zelto::formula {

namespace timedate = zelto_platform::timedate;
namespace timetext = zelto_platform::timetext;

namespace {

TIMEDATE ToTd(const TimeWords& t) {
  TIMEDATE td;
  td.Innards[0] = t.w[0];
  td.Innards[1] = t.w[1];
  return td;
}

TimeWords FromTd(const TIMEDATE& td) {
  TimeWords t;
  t.w[0] = td.Innards[0];
  t.w[1] = td.Innards[1];
  return t;
}

}  // namespace

bool ValidDate(int year, int month, int day) {
  // The month must be checked before it is used as an index into the table below.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int dim = kDays[month - 1];
  // 2000 is a leap year and 1900 is not, so February 29 is accepted only in the first.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && leap) dim = 29;
  return day <= dim;
}

// Packs the fields as they stand, without checking ranges or applying a zone; the mask leaves the
// zone bits at 0. For example, 01:00:00.00 becomes 360000 hundredths.
TimeWords MakeTime(const CivilTime& c) {
  int64_t days = timedate::DaysFromCivil(c.year, static_cast<unsigned>(c.month), static_cast<unsigned>(c.day));
  TimeWords t;
  t.w[1] = static_cast<uint32_t>(days + timedate::kUnixEpochJulianDay) & kDayMask;
  t.w[0] = static_cast<uint32_t>(((c.hour * 60 + c.minute) * 60 + c.second) * 100 + c.hundredths);
  return t;
}

// Reads the fields as local time. When they cannot be converted it returns false and leaves out
// untouched.
bool LocalTime(const CivilTime& c, TimeWords* out) {
  TIMEDATE td;
  if (!timedate::FromLocalFields(c.year, c.month, c.day, c.hour, c.minute, c.second, c.hundredths, &td)) return false;
  *out = FromTd(td);
  return true;
}

TimeWords DateOnly(int year, int month, int day) {
  return FromTd(timedate::DateOnly(year, static_cast<unsigned>(month), static_cast<unsigned>(day)));
}

TimeWords TimeOnly(uint32_t hundredths_of_day) { return FromTd(timedate::TimeOnly(hundredths_of_day)); }

// Breaks the value down in the zone it carries, not the zone of the process.
CivilTime SplitTime(const TimeWords& t) {
  TIMEDATE td = ToTd(t);
  NotesTimeFields f{};
  timedate::BreakDownInOwnZone(td, &f);
  CivilTime c;
  // A dated value whose year comes out below 1 gives a default CivilTime, without its time of day.
  // A value with only a time is let through, since it has no year to check.
  if (HasDate(t) && f.year < 1) return c;
  c.year = f.year;
  c.month = f.month;
  c.day = f.day;
  c.weekday = f.weekday;
  c.hour = f.hour;
  c.minute = f.minute;
  c.second = f.second;
  c.hundredths = f.hundredth;
  return c;
}

// A moment gives seconds from the Unix epoch, and a time alone gives seconds from midnight. With
// day 1 after the epoch and 360000 hundredths the result is 86400 + 3600 = 90000.
double TimeToSeconds(const TimeWords& t) {
  const uint32_t ticks = HasTime(t) ? t.w[0] % timedate::kTicksPerDay : 0;
  if (!HasDate(t)) return static_cast<double>(ticks) / 100.0;
  const int64_t days = static_cast<int64_t>(t.w[1] & kDayMask) - static_cast<int64_t>(timedate::kUnixEpochJulianDay);
  // A date alone stands for local midnight, so it can be compared with full moments. If the year
  // is outside 1 to 9999 or a conversion fails, the plain day count below is used.
  if (!HasTime(t)) {
    int64_t y;
    unsigned m, d;
    timedate::CivilFromDays(days, &y, &m, &d);
    TIMEDATE midnight;
    int64_t seconds = 0;
    if (y >= 1 && y <= 9999 &&
        timedate::FromLocalFields(static_cast<int32_t>(y), static_cast<int32_t>(m), static_cast<int32_t>(d), 0, 0,
                                  0, 0, &midnight) &&
        timedate::ToUnix(midnight, &seconds, nullptr)) {
      return static_cast<double>(seconds);
    }
  }
  return static_cast<double>(days) * 86400.0 + static_cast<double>(ticks) / 100.0;
}

double SecondsBetween(const TimeWords& later, const TimeWords& earlier) {
  // Two plain dates are subtracted as day numbers, so each day counts as exactly 86400 seconds.
  // Their local midnights can be 23 or 25 hours apart when daylight saving changes.
  if (HasDate(later) && HasDate(earlier) && !HasTime(later) && !HasTime(earlier)) {
    return (static_cast<double>(later.w[1] & kDayMask) - static_cast<double>(earlier.w[1] & kDayMask)) * 86400.0;
  }
  return TimeToSeconds(later) - TimeToSeconds(earlier);
}

// True when the offset stored in the value equals the one the local zone has at that same moment.
// Values without both a date and a time are never in the process zone.
bool InProcessZone(const TimeWords& t) {
  if (!HasDate(t) || !HasTime(t)) return false;
  int64_t seconds = 0;
  uint32_t hundredths = 0;
  TIMEDATE td = ToTd(t);
  if (!timedate::ToUnix(td, &seconds, &hundredths)) return false;
  return timedate::ZoneMinutes(timedate::AtLocalMoment(seconds, hundredths)) == timedate::ZoneMinutes(td);
}

// Inverse of TimeToSeconds for full moments. Non-finite input gives a default TimeWords; without
// zone_of the zone bits stay 0.
TimeWords SecondsToTime(double seconds, const TimeWords* zone_of) {
  TimeWords t;
  if (!std::isfinite(seconds)) return t;
  // Rounds to the nearest hundredth before splitting off the day. 90061.5 seconds become 9006150
  // hundredths: day 1 and a rest of 366150, or 01:01:01.50. Taking the floor makes -1 second fall
  // at 23:59:59 on the day before the epoch.
  double cs_total = std::floor(seconds * 100.0 + 0.5);
  double days = std::floor(cs_total / 8640000.0);
  double jd = days + static_cast<double>(timedate::kUnixEpochJulianDay);
  // The day is held to the range of kDayMask. A larger number would spill into the zone bits.
  if (jd < 0) jd = 0;
  if (jd > static_cast<double>(kDayMask)) jd = static_cast<double>(kDayMask);
  t.w[1] = static_cast<uint32_t>(jd);
  // An infinite product of a huge count of seconds leaves no number here, and the rounding of a large one a
  // remainder a little below 0: both are held to the day.
  const double rest = cs_total - days * 8640000.0;
  t.w[0] = rest > 0 ? (rest < 8640000.0 ? static_cast<uint32_t>(rest) : timedate::kTicksPerDay - 1) : 0;
  if (t.w[0] >= timedate::kTicksPerDay) t.w[0] = timedate::kTicksPerDay - 1;
  if (zone_of && HasDate(*zone_of)) {
    // For a value in the process zone the offset is looked up again for the new moment, so a sum
    // that crosses a daylight saving change gets the offset valid there. Other values keep the
    // zone bits they came with.
    if (InProcessZone(*zone_of)) {
      int64_t s = 0;
      uint32_t h = 0;
      if (timedate::ToUnix(ToTd(t), &s, &h)) t.w[1] = (t.w[1] & kDayMask) | (timedate::AtLocalMoment(s, h).Innards[1] & ~kDayMask);
    } else {
      t.w[1] |= zone_of->w[1] & ~kDayMask;
    }
  }
  return t;
}

// The result keeps the kind of t: a time stays a time, a date stays a date. Non-finite seconds, or
// a value with neither half, return t unchanged.
TimeWords AddSeconds(const TimeWords& t, double seconds) {
  if (!std::isfinite(seconds)) return t;
  if (!HasDate(t)) {
    if (!HasTime(t)) return t;
    // A time alone wraps round midnight: 23:00 plus 7200 seconds is 9000000 hundredths, which
    // leaves 360000, or 01:00.
    double ticks = std::fmod(static_cast<double>(t.w[0] % timedate::kTicksPerDay) + std::floor(seconds * 100.0 + 0.5),
                             static_cast<double>(timedate::kTicksPerDay));
    // fmod keeps the sign of its first argument. 01:00 minus 7200 seconds gives -360000, and
    // adding a day makes it 8280000, or 23:00.
    if (ticks < 0) ticks += timedate::kTicksPerDay;
    if (!(ticks >= 0 && ticks < timedate::kTicksPerDay)) ticks = 0;  // not a number when seconds * 100 overflowed
    return TimeOnly(static_cast<uint32_t>(ticks));
  }
  if (!HasTime(t)) {
    // A date moves by whole days, rounded down: 90000 seconds add one day, and -1 second goes back
    // one.
    double jd = static_cast<double>(t.w[1] & kDayMask) + std::floor(seconds / 86400.0);
    if (jd < 0) jd = 0;
    if (jd > static_cast<double>(kDayMask)) jd = static_cast<double>(kDayMask);
    TimeWords r = t;
    r.w[1] = static_cast<uint32_t>(jd);
    return r;
  }
  return SecondsToTime(TimeToSeconds(t) + seconds, &t);
}

TimeWords CurrentTime() { return FromTd(timedate::Now()); }

// The date is taken from the fields of the current time in the zone that value carries, and the
// time of day is dropped.
TimeWords Today() {
  CivilTime c = SplitTime(CurrentTime());
  return DateOnly(c.year, c.month, c.day);
}

double ZoneSeconds(const TimeWords& t) {
  if (t.w[1] == timedate::kNoDate) return 0;
  TIMEDATE td = ToTd(t);
  return static_cast<double>(timedate::OwnOffsetMinutes(td)) * 60.0;
}

std::string TimeText(const TimeWords& t) { return timetext::TimeText(ToTd(t)); }

std::string NumberText(double d) { return timetext::NumberText(d); }

namespace {

// Reads at most maxDigits digits and moves the index past them; with a limit of 4, "12345" gives
// 1234 and leaves the 5. With no digit it returns false and changes neither the index nor out.
bool ReadInt(std::string_view s, size_t* i, int maxDigits, int* out) {
  size_t start = *i;
  int v = 0;
  while (*i < s.size() && s[*i] >= '0' && s[*i] <= '9' && static_cast<int>(*i - start) < maxDigits) {
    v = v * 10 + (s[*i] - '0');
    ++*i;
  }
  if (*i == start) return false;
  *out = v;
  return true;
}

void SkipSpace(std::string_view s, size_t* i) {
  while (*i < s.size() && (s[*i] == ' ' || s[*i] == '\t')) ++*i;
}

// Reads hour:minute with optional seconds. On failure the index may already have moved, so callers
// must give up or restore it.
bool ReadClock(std::string_view s, size_t* i, CivilTime* c) {
  if (!ReadInt(s, i, 2, &c->hour)) return false;
  if (*i >= s.size() || s[*i] != ':') return false;
  ++*i;
  if (!ReadInt(s, i, 2, &c->minute)) return false;
  if (*i < s.size() && s[*i] == ':') {
    ++*i;
    if (!ReadInt(s, i, 2, &c->second)) return false;
  }
  return c->hour < 24 && c->minute < 60 && c->second < 60;
}

}  // namespace

// Accepts a clock time, or a date with an optional clock time. The character after the first
// number decides the form, and anything left over at the end fails the whole text. out is written
// only for an accepted constant.
bool ParseTimeConstant(std::string_view text, TimeWords* out) {
  size_t i = 0;
  SkipSpace(text, &i);
  CivilTime c;
  size_t save = i;
  int a = 0;
  if (!ReadInt(text, &i, 4, &a)) return false;
  if (i < text.size() && text[i] == ':') {
    // The hour is read again from the start under the two-digit limit, so "123:00" is refused.
    i = save;
    if (!ReadClock(text, &i, &c)) return false;
    SkipSpace(text, &i);
    if (i != text.size()) return false;
    *out = TimeOnly(static_cast<uint32_t>(((c.hour * 60 + c.minute) * 60 + c.second) * 100));
    return true;
  }
  if (i < text.size() && text[i] == '-') {  // ISO year-month-day
    // The year is used as written, with no century added: "24-01-05" is in the year 24.
    c.year = a;
    ++i;
    if (!ReadInt(text, &i, 2, &c.month) || i >= text.size() || text[i] != '-') return false;
    ++i;
    if (!ReadInt(text, &i, 2, &c.day)) return false;
  } else if (i < text.size() && text[i] == '/') {  // month/day/year
    c.month = a;
    ++i;
    if (!ReadInt(text, &i, 2, &c.day) || i >= text.size() || text[i] != '/') return false;
    ++i;
    if (!ReadInt(text, &i, 4, &c.year)) return false;
  } else {
    return false;
  }
  // Also catches numbers in the wrong place: "2024/01/05" reads 2024 as the month and fails here.
  if (!ValidDate(c.year, c.month, c.day)) return false;
  bool clock = false;
  if (i < text.size() && (text[i] == ' ' || text[i] == 'T')) {
    ++i;
    SkipSpace(text, &i);
    // A date followed only by a separator, such as "2024-01-05T", is still a plain date.
    if (i < text.size()) {
      if (!ReadClock(text, &i, &c)) return false;
      clock = true;
    }
  }
  SkipSpace(text, &i);
  if (i != text.size()) return false;
  if (!clock) {
    *out = DateOnly(c.year, c.month, c.day);
    return true;
  }
  // With a clock time the fields are a local moment, and the conversion itself can still refuse
  // them.
  return LocalTime(c, out);
}

// Writes only the halves that are present, with one space between them, as in "2024-01-05
// 08:30:00". Hundredths are left out, and a value with neither half gives an empty text.
std::string FormatTime(const TimeWords& t) {
  CivilTime c = SplitTime(t);
  char buf[48];
  std::string out;
  if (HasDate(t)) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", c.year, c.month, c.day);
    out = buf;
  }
  if (HasTime(t)) {
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", c.hour, c.minute, c.second);
    if (!out.empty()) out += ' ';
    out += buf;
  }
  return out;
}

}  // namespace zelto::formula
