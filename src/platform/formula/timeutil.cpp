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
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int dim = kDays[month - 1];
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && leap) dim = 29;
  return day <= dim;
}

TimeWords MakeTime(const CivilTime& c) {
  int64_t days = timedate::DaysFromCivil(c.year, static_cast<unsigned>(c.month), static_cast<unsigned>(c.day));
  TimeWords t;
  t.w[1] = static_cast<uint32_t>(days + timedate::kUnixEpochJulianDay) & kDayMask;
  t.w[0] = static_cast<uint32_t>(((c.hour * 60 + c.minute) * 60 + c.second) * 100 + c.hundredths);
  return t;
}

CivilTime SplitTime(const TimeWords& t) {
  TimeWords v = t;
  if (v.w[0] == timedate::kNoTime) v.w[0] = 0;
  if (v.w[1] == timedate::kNoDate) v.w[1] = timedate::kUnixEpochJulianDay;
  if (v.w[0] >= timedate::kTicksPerDay) v.w[0] %= timedate::kTicksPerDay;
  TIMEDATE td = ToTd(v);
  NotesTimeFields f{};
  CivilTime c;
  if (!timedate::BreakDown(td, timedate::ZoneMinutes(td), timedate::Dst(td), &f)) return c;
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

double TimeToSeconds(const TimeWords& t) {
  uint32_t ticks = t.w[0] == timedate::kNoTime ? 0 : t.w[0] % timedate::kTicksPerDay;
  int64_t jd = t.w[1] == timedate::kNoDate ? timedate::kUnixEpochJulianDay : (t.w[1] & kDayMask);
  int64_t days = jd - static_cast<int64_t>(timedate::kUnixEpochJulianDay);
  return static_cast<double>(days) * 86400.0 + static_cast<double>(ticks) / 100.0;
}

TimeWords SecondsToTime(double seconds, const TimeWords* zone_of) {
  TimeWords t;
  if (!std::isfinite(seconds)) return t;
  double cs_total = std::floor(seconds * 100.0 + 0.5);
  double days = std::floor(cs_total / 8640000.0);
  double jd = days + static_cast<double>(timedate::kUnixEpochJulianDay);
  if (jd < 0) jd = 0;
  if (jd > static_cast<double>(kDayMask)) jd = static_cast<double>(kDayMask);
  t.w[1] = static_cast<uint32_t>(jd);
  t.w[0] = static_cast<uint32_t>(cs_total - days * 8640000.0);
  if (t.w[0] >= timedate::kTicksPerDay) t.w[0] = timedate::kTicksPerDay - 1;
  if (zone_of && zone_of->w[1] != timedate::kNoDate) t.w[1] |= zone_of->w[1] & ~kDayMask;
  return t;
}

TimeWords CurrentTime() { return FromTd(timedate::Now()); }

double ZoneSeconds(const TimeWords& t) {
  if (t.w[1] == timedate::kNoDate) return 0;
  TIMEDATE td = ToTd(t);
  return (static_cast<double>(timedate::ZoneMinutes(td)) + (timedate::Dst(td) ? 60.0 : 0.0)) * 60.0;
}

std::string TimeText(const TimeWords& t) { return timetext::TimeText(ToTd(t)); }

std::string NumberText(double d) { return timetext::NumberText(d); }

namespace {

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

bool ParseTimeConstant(std::string_view text, TimeWords* out) {
  size_t i = 0;
  SkipSpace(text, &i);
  CivilTime c;
  size_t save = i;
  int a = 0;
  if (!ReadInt(text, &i, 4, &a)) return false;
  if (i < text.size() && text[i] == ':') {
    i = save;
    if (!ReadClock(text, &i, &c)) return false;
    SkipSpace(text, &i);
    if (i != text.size()) return false;
    out->w[1] = 0;
    out->w[0] = static_cast<uint32_t>(((c.hour * 60 + c.minute) * 60 + c.second) * 100);
    return true;
  }
  if (i < text.size() && text[i] == '-') {  // ISO year-month-day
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
  if (!ValidDate(c.year, c.month, c.day)) return false;
  if (i < text.size() && (text[i] == ' ' || text[i] == 'T')) {
    ++i;
    SkipSpace(text, &i);
    if (i < text.size() && !ReadClock(text, &i, &c)) return false;
  }
  SkipSpace(text, &i);
  if (i != text.size()) return false;
  *out = MakeTime(c);
  return true;
}

std::string FormatTime(const TimeWords& t) {
  TimeWords utc = t;
  if (utc.w[1] != timedate::kNoDate) utc.w[1] &= kDayMask;
  CivilTime c = SplitTime(utc);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute,
                c.second);
  return buf;
}

}  // namespace zelto::formula
