// TIMEDATE encoding, current time and zone, calendar conversions.
#include "platform/time/timedate.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>

namespace zelto_platform::timedate {
namespace {

constexpr uint32_t kDayMask = 0x00FFFFFFu;
constexpr uint32_t kDstBit = 0x80000000u;
constexpr uint32_t kEastBit = 0x40000000u;
constexpr int64_t kMinDays = -static_cast<int64_t>(kUnixEpochJulianDay);  // Julian day 0
constexpr int64_t kMaxDays = static_cast<int64_t>(kDayMask) - kUnixEpochJulianDay;

uint32_t ZoneBits(int32_t zoneMinutes, bool dst) {
  int32_t quarters = (zoneMinutes >= 0 ? zoneMinutes + 7 : zoneMinutes - 7) / 15;  // nearest quarter hour
  bool east = quarters > 0;
  int32_t q = quarters < 0 ? -quarters : quarters;
  if (q > 15 * 4 + 3) q = 15 * 4 + 3;
  uint32_t bits = (static_cast<uint32_t>(q / 4) << 24) | (static_cast<uint32_t>(q % 4) << 28);
  if (east) bits |= kEastBit;
  if (dst) bits |= kDstBit;
  return bits;
}

// What the C library's rules of the process's zone say of a moment: the offset in force and their saving flag.
struct RuleOffset {
  bool known = false;
  int64_t offset = 0;  // seconds east of UTC
  bool saving = false;
};

RuleOffset RulesAt(int64_t unixSeconds) {
  RuleOffset r;
  const time_t t = static_cast<time_t>(unixSeconds);
  struct tm tmv;
  if (localtime_r(&t, &tmv) == nullptr) return r;
  r.known = true;
  r.offset = tmv.tm_gmtoff;
  r.saving = tmv.tm_isdst > 0;
  return r;
}

bool SameRule(const RuleOffset& a, const RuleOffset& b) {
  return a.known && b.known && a.offset == b.offset && a.saving == b.saving;
}

// The process's zone at a moment as a value's zone fields: the zone's own offset, whether daylight saving is in
// force, and the offset in force.
struct ZoneAt {
  int32_t zone = 0;    // minutes east of UTC
  bool dst = false;
  int64_t offset = 0;  // seconds east of UTC
};

constexpr int64_t kDay = 86400;
// A stretch of the zone's rules (one offset, one saving flag) longer than this is no season of the year: a
// standard time kept for good, or a saving kept all year round.
constexpr int64_t kSeason = 400 * kDay;
// Two offsets further apart than this are no saving of one another (the zone moved its standard time).
constexpr int64_t kNearSaving = 2 * 3600;
// How far past the moment a long stretch is checked, so that the next moments (the clock going on) are answered
// from the cache.
constexpr int64_t kAhead = 60 * kDay;

// The first moment after `from` (within `limit` seconds) at which the rules differ from `rule`: looked for day by
// day, then to the second.
bool ChangeAfter(int64_t from, const RuleOffset& rule, int64_t limit, int64_t* at) {
  int64_t same = from;
  for (int64_t step = kDay;; step += kDay) {
    const int64_t probe = from + std::min(step, limit);
    if (!SameRule(RulesAt(probe), rule)) {
      int64_t other = probe;
      while (other - same > 1) {
        const int64_t mid = same + (other - same) / 2;
        (SameRule(RulesAt(mid), rule) ? same : other) = mid;
      }
      *at = other;
      return true;
    }
    same = probe;
    if (step >= limit) return false;
  }
}

// The first moment of the stretch of `rule` that holds `from` (looked for within `limit` seconds before it).
bool StretchStart(int64_t from, const RuleOffset& rule, int64_t limit, int64_t* at) {
  int64_t same = from;
  for (int64_t step = kDay;; step += kDay) {
    const int64_t probe = from - std::min(step, limit);
    if (!SameRule(RulesAt(probe), rule)) {
      int64_t other = probe;
      while (same - other > 1) {
        const int64_t mid = other + (same - other) / 2;
        (SameRule(RulesAt(mid), rule) ? same : other) = mid;
      }
      *at = same;
      return true;
    }
    same = probe;
    if (step >= limit) return false;
  }
}

// The zone fields of one stretch of the zone's rules, from the stretch and the stretches on either side of it, so
// that every moment of a stretch reads the same. The zone's own offset is its standard one, and daylight saving
// one offset above it, whatever the size of the saving (Australia/Lord_Howe's is 30 minutes, Antarctica/Troll's
// two hours): a saving's own offset is that of the standard time next to it (the one before, else the one after).
// Where the rules count a season below the standard time as a saving (Europe/Dublin's winter, Africa/Casablanca's
// Ramadan), the lower offset is the zone's own, and the standard time above it counts as daylight saving: Dublin
// is +0 all year with daylight saving in summer, like London, and Casablanca +0 with daylight saving whenever its
// clocks are at +1. A saving next to a saving (the double summer time of the 1940s) stands on that one, whose own
// offset is an hour below it. A stretch longer than a season (a zone that keeps one time, or changed its standard time for
// good) is its own offset, and a saving kept that long is taken as one hour.
ZoneAt ReadStretch(int64_t t, const RuleOffset& now, int64_t* from, int64_t* to) {
  ZoneAt z;
  z.offset = now.offset;
  int64_t start = 0, end = 0;
  const bool hasStart = StretchStart(t, now, kSeason, &start);
  if (!hasStart || !ChangeAfter(t, now, kSeason - (t - start), &end)) {
    z.zone = static_cast<int32_t>((now.saving ? now.offset - 3600 : now.offset) / 60);
    z.dst = now.saving;
    // Every moment of a stretch longer than a season reads the same: the part of it checked is cached.
    int64_t change = 0;
    if (hasStart) {
      *from = start;
      *to = start + kSeason;
    } else {
      *from = t - kSeason;
      *to = ChangeAfter(t, now, kAhead, &change) ? change - 1 : t + kAhead;
    }
    return z;
  }
  *from = start;
  *to = end - 1;
  const RuleOffset before = RulesAt(start - 1), after = RulesAt(end);
  auto below = [&](const RuleOffset& n, bool saving) {
    return n.known && n.saving == saving && n.offset < now.offset && now.offset - n.offset <= kNearSaving;
  };
  auto above = [&](const RuleOffset& n) {
    return n.known && !n.saving && n.offset > now.offset && n.offset - now.offset <= kNearSaving;
  };
  int64_t own = now.offset;
  if (now.saving) {
    if (below(before, false)) {
      own = before.offset, z.dst = true;
    } else if (below(after, false)) {
      own = after.offset, z.dst = true;
    } else if (above(before) || above(after)) {
      z.dst = false;  // a saving below the standard time: the zone's own offset
    } else if (below(before, true)) {
      own = before.offset - 3600, z.dst = true;  // a saving on top of a saving (double summer time)
    } else if (below(after, true)) {
      own = after.offset - 3600, z.dst = true;
    } else {
      own = now.offset - 3600, z.dst = true;  // no standard time next to it: taken as one hour
    }
  } else if (below(before, true)) {
    own = before.offset, z.dst = true;  // standard time above a saving below it
  } else if (below(after, true)) {
    own = after.offset, z.dst = true;
  }
  z.zone = static_cast<int32_t>(own / 60);
  return z;
}

// Stretches read lately, by zone (the TZ variable): a stretch is read once, not at every moment of it.
struct CachedStretch {
  bool used = false;
  std::string zoneName;
  int64_t from = 0, to = 0;
  RuleOffset rule;
  ZoneAt fields;
};
std::mutex g_stretch_mutex;
CachedStretch g_stretches[8];
unsigned g_next_stretch = 0;

// The zone the C library reads its rules from: the TZ variable and what its last reading of the zone set (names
// and offset), so that a TZ changed but not read yet, or read since, never finds another zone's stretches.
std::string ZoneName() {
  const char* tz = std::getenv("TZ");
  std::string name = tz != nullptr ? std::string("TZ=") + tz : std::string();
  name += '\n';
  name += tzname[0] != nullptr ? tzname[0] : "";
  name += '\n';
  name += tzname[1] != nullptr ? tzname[1] : "";
  name += '\n';
  name += std::to_string(timezone);
  return name;
}

ZoneAt ProcessZoneAt(int64_t unixSeconds) {
  const RuleOffset now = RulesAt(unixSeconds);
  if (!now.known) return ZoneAt{};
  const std::string name = ZoneName();
  {
    int64_t from = 0, to = 0;
    ZoneAt fields;
    bool found = false;
    {
      std::lock_guard<std::mutex> lock(g_stretch_mutex);
      for (const CachedStretch& c : g_stretches) {
        if (c.used && c.from <= unixSeconds && unixSeconds <= c.to && SameRule(c.rule, now) && c.zoneName == name) {
          from = c.from, to = c.to, fields = c.fields, found = true;
          break;
        }
      }
    }
    // The rules still hold the stretch from end to end (the C library may have read the zone again since).
    if (found && SameRule(RulesAt(from), now) && SameRule(RulesAt(to), now)) return fields;
  }
  int64_t from = unixSeconds, to = unixSeconds;
  const ZoneAt z = ReadStretch(unixSeconds, now, &from, &to);
  std::lock_guard<std::mutex> lock(g_stretch_mutex);
  CachedStretch& c = g_stretches[g_next_stretch++ % (sizeof g_stretches / sizeof g_stretches[0])];
  c.used = true;
  c.zoneName = name;
  c.from = from;
  c.to = to;
  c.rule = now;
  c.fields = z;
  return z;
}

// The offset a value's zone fields stand for, in seconds: the zone plus one hour with daylight saving; for a value
// taken in the process's zone, the offset its rules give (the same but where the saving is not one hour).
int64_t OwnOffsetSeconds(const TIMEDATE& t) {
  const int32_t zone = ZoneMinutes(t);
  const bool dst = Dst(t);
  const int64_t nominal = static_cast<int64_t>(zone) * 60 + (dst ? 3600 : 0);
  int64_t seconds = 0;
  if (!ToUnix(t, &seconds, nullptr)) return nominal;
  const RuleOffset now = RulesAt(seconds);
  if (!now.known || now.offset == nominal) return nominal;
  const ZoneAt z = ProcessZoneAt(seconds);
  const TIMEDATE own = FromUnix(seconds, 0, z.zone, z.dst);
  return ZoneMinutes(own) == zone && z.dst == dst ? z.offset : nominal;
}

}  // namespace

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

TIMEDATE FromUnix(int64_t seconds, uint32_t hundredths, int32_t zoneMinutes, bool dst) {
  seconds += hundredths / 100;
  hundredths %= 100;
  int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  int64_t secOfDay = seconds - days * 86400;
  if (days < kMinDays) days = kMinDays, secOfDay = 0, hundredths = 0;
  if (days > kMaxDays) days = kMaxDays, secOfDay = 86399, hundredths = 99;
  TIMEDATE t;
  t.Innards[0] = static_cast<uint32_t>(secOfDay * 100 + hundredths);
  t.Innards[1] = static_cast<uint32_t>(days + kUnixEpochJulianDay) | ZoneBits(zoneMinutes, dst);
  return t;
}

bool ToUnix(const TIMEDATE& t, int64_t* seconds, uint32_t* hundredths) {
  if (t.Innards[0] == kNoTime || t.Innards[1] == kNoDate) return false;
  uint32_t ticks = t.Innards[0] % kTicksPerDay;
  int64_t days = static_cast<int64_t>(t.Innards[1] & kDayMask) - kUnixEpochJulianDay;
  if (seconds) *seconds = days * 86400 + ticks / 100;
  if (hundredths) *hundredths = ticks % 100;
  return true;
}

int32_t ZoneMinutes(const TIMEDATE& t) {
  if (t.Innards[1] == kNoDate) return 0;
  uint32_t w = t.Innards[1];
  int32_t minutes = static_cast<int32_t>((w >> 24) & 0x0F) * 60 + static_cast<int32_t>((w >> 28) & 0x03) * 15;
  return (w & kEastBit) ? minutes : -minutes;
}

bool Dst(const TIMEDATE& t) { return t.Innards[1] != kNoDate && (t.Innards[1] & kDstBit) != 0; }

namespace {

// The fields of a value at a total offset (seconds), labelled with the zone and daylight saving given.
bool BreakDownAt(const TIMEDATE& t, int64_t offset, int32_t zoneMinutes, bool dst, NotesTimeFields* f) {
  *f = NotesTimeFields{};
  f->zone = zoneMinutes;
  f->dst = dst ? 1 : 0;
  bool hasTime = t.Innards[0] != kNoTime;
  bool hasDate = t.Innards[1] != kNoDate;
  int64_t ticks = hasTime ? t.Innards[0] % kTicksPerDay : 0;
  int64_t days = hasDate ? static_cast<int64_t>(t.Innards[1] & kDayMask) - kUnixEpochJulianDay : 0;
  int64_t local = days * 86400 + ticks / 100 + ((hasTime && hasDate) ? offset : 0);
  int64_t localDays = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  int64_t sec = local - localDays * 86400;
  if (hasTime) {
    f->hour = static_cast<int32_t>(sec / 3600);
    f->minute = static_cast<int32_t>(sec / 60 % 60);
    f->second = static_cast<int32_t>(sec % 60);
    f->hundredth = static_cast<int32_t>(ticks % 100);
  }
  if (hasDate) {
    int64_t y;
    unsigned m, d;
    CivilFromDays(localDays, &y, &m, &d);
    if (y < 1) return false;
    f->year = static_cast<int32_t>(y);
    f->month = static_cast<int32_t>(m);
    f->day = static_cast<int32_t>(d);
    int64_t wd = (localDays + 4) % 7;  // 1970-01-01 was a Thursday
    if (wd < 0) wd += 7;
    f->weekday = static_cast<int32_t>(wd) + 1;
  }
  return hasTime && hasDate;
}

}  // namespace

bool BreakDown(const TIMEDATE& t, int32_t zoneMinutes, bool dst, NotesTimeFields* f) {
  return BreakDownAt(t, static_cast<int64_t>(zoneMinutes) * 60 + (dst ? 3600 : 0), zoneMinutes, dst, f);
}

bool BreakDownInOwnZone(const TIMEDATE& t, NotesTimeFields* f) {
  return BreakDownAt(t, OwnOffsetSeconds(t), ZoneMinutes(t), Dst(t), f);
}

int32_t OwnOffsetMinutes(const TIMEDATE& t) {
  if (t.Innards[1] == kNoDate) return 0;
  return static_cast<int32_t>(OwnOffsetSeconds(t) / 60);
}

bool FromFields(const NotesTimeFields& f, TIMEDATE* t) {
  if (f.year < 1 || f.year > 40000 || f.month < 1 || f.month > 12 || f.day < 1 || f.day > 31 || f.hour < 0 ||
      f.hour > 23 || f.minute < 0 || f.minute > 59 || f.second < 0 || f.second > 60 || f.hundredth < 0 ||
      f.hundredth > 99 || f.zone < -16 * 60 || f.zone > 16 * 60) {
    return false;
  }
  int64_t days = DaysFromCivil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day));
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, &y, &m, &d);
  if (static_cast<int32_t>(d) != f.day) return false;  // 31 April and the like
  int64_t local = days * 86400 + f.hour * 3600 + f.minute * 60 + f.second;
  const int64_t nominal = static_cast<int64_t>(f.zone) * 60 + (f.dst ? 3600 : 0);
  int64_t utc = local - nominal;
  // Fields of the process's own zone where its saving is not one hour were broken down at the offset its rules
  // give (BreakDownInOwnZone): the moment is the one whose own zone fields are these and whose clock, at the
  // offset in force then, shows this local time. The offsets in force within three hours are tried.
  const int32_t zone = ZoneMinutes(FromUnix(0, 0, f.zone, false));
  auto ownFields = [&](int64_t u, int64_t offset) {
    const RuleOffset r = RulesAt(u);
    if (!r.known || r.offset != offset) return false;
    const ZoneAt z = ProcessZoneAt(u);
    return ZoneMinutes(FromUnix(u, 0, z.zone, z.dst)) == zone && z.dst == (f.dst != 0);
  };
  if (!ownFields(utc, nominal)) {
    int64_t tried[8];
    int count = 0;
    for (int64_t d = -3 * 3600; d <= 3 * 3600; d += 900) {
      const RuleOffset r = RulesAt(utc + d);
      if (!r.known || r.offset == nominal || std::find(tried, tried + count, r.offset) != tried + count) continue;
      if (count < 8) tried[count++] = r.offset;
      if (ownFields(local - r.offset, r.offset)) {
        utc = local - r.offset;
        break;
      }
    }
  }
  *t = FromUnix(utc, static_cast<uint32_t>(f.hundredth), f.zone, f.dst != 0);
  return true;
}

TIMEDATE AtLocalMoment(int64_t seconds, uint32_t hundredths) {
  const ZoneAt z = ProcessZoneAt(seconds);
  return FromUnix(seconds, hundredths, z.zone, z.dst);
}

bool FromLocalFields(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second,
                     int32_t hundredth, TIMEDATE* t) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 59 || hundredth < 0 || hundredth > 99) {
    return false;
  }
  int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, &y, &m, &d);
  if (static_cast<int32_t>(d) != day) return false;  // 31 April and the like
  const int64_t local = days * 86400 + hour * 3600 + minute * 60 + second;
  // The offset in force at that clock time: the one of two days before, else the one of two days after (zones
  // change their offset at most twice a year). A clock time skipped by a change forward is read with the offset
  // before the change, so it lands after the change; a repeated one is its first occurrence.
  auto total = [](int64_t utc) { return RulesAt(utc).offset; };
  const int64_t before = total(local - 2 * 86400), after = total(local + 2 * 86400);
  int64_t utc = local - before;
  if (total(utc) != before) {
    utc = local - after;
    if (total(utc) != after) utc = local - before;
  }
  *t = AtLocalMoment(utc, static_cast<uint32_t>(hundredth));
  return true;
}

TIMEDATE DateOnly(int64_t year, unsigned month, unsigned day) {
  TIMEDATE t;
  t.Innards[0] = kNoTime;
  t.Innards[1] = static_cast<uint32_t>(DaysFromCivil(year, month, day) + kUnixEpochJulianDay) & kDayMask;
  return t;
}

TIMEDATE TimeOnly(uint32_t hundredthsOfDay) {
  TIMEDATE t;
  t.Innards[0] = hundredthsOfDay % kTicksPerDay;
  t.Innards[1] = kNoDate;
  return t;
}

namespace {

// The host's fixed moment (HostSetCurrentTime), or -1 for the system clock.
std::atomic<int64_t> g_fixed_seconds{-1};

}  // namespace

TIMEDATE Now() {
  struct timespec ts;
  const int64_t fixed = g_fixed_seconds.load(std::memory_order_relaxed);
  if (fixed >= 0) {
    ts.tv_sec = static_cast<time_t>(fixed);
    ts.tv_nsec = 0;
  } else {
    clock_gettime(CLOCK_REALTIME, &ts);
  }
  return AtLocalMoment(ts.tv_sec, static_cast<uint32_t>(ts.tv_nsec / 10000000));
}

}  // namespace zelto_platform::timedate

using namespace zelto_platform;

extern "C" {

void NotesCurrentTime(TIMEDATE* result) {
  if (result) *result = timedate::Now();
}

void HostSetCurrentTime(int64_t seconds) {
  timedate::g_fixed_seconds.store(seconds < 0 ? -1 : seconds, std::memory_order_relaxed);
}

uint32_t NotesTimeTicks(const TIMEDATE* time) {
  if (!time || time->Innards[0] == timedate::kNoTime) return 0;
  return time->Innards[0] % timedate::kTicksPerDay;
}

int32_t NotesTimeDifference(const TIMEDATE* later, const TIMEDATE* earlier) {
  int64_t s1, s2;
  uint32_t h1, h2;
  if (!later || !earlier || !timedate::ToUnix(*later, &s1, &h1) || !timedate::ToUnix(*earlier, &s2, &h2)) return 0;
  int64_t hundredths = (s1 - s2) * 100 + static_cast<int64_t>(h1) - static_cast<int64_t>(h2);
  int64_t seconds = hundredths / 100;  // towards zero
  if (seconds > INT32_MAX) return INT32_MAX;
  if (seconds < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(seconds);
}

NotesStatus NotesGmtToLocal(const TIMEDATE* time, NotesTimeFields* fields) {
  if (!time || !fields) return ERR_BAD_ARGUMENT;
  return timedate::BreakDownInOwnZone(*time, fields) ? NOERROR : ERR_BAD_ARGUMENT;
}

NotesStatus NotesGmtToZone(const TIMEDATE* time, int32_t zoneMinutes, BOOL dst, NotesTimeFields* fields) {
  if (!time || !fields) return ERR_BAD_ARGUMENT;
  return timedate::BreakDown(*time, zoneMinutes, dst != 0, fields) ? NOERROR : ERR_BAD_ARGUMENT;
}

NotesStatus NotesLocalToGmt(const NotesTimeFields* fields, TIMEDATE* time) {
  if (!fields || !time) return ERR_BAD_ARGUMENT;
  return timedate::FromFields(*fields, time) ? NOERROR : ERR_BAD_ARGUMENT;
}

void NotesCurrentTimeZone(int32_t* zoneMinutes, BOOL* dst) {
  TIMEDATE now = timedate::Now();
  if (zoneMinutes) *zoneMinutes = timedate::ZoneMinutes(now);
  if (dst) *dst = timedate::Dst(now) ? 1 : 0;
}

}  // extern "C"
