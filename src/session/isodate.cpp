// ISO 8601 and RFC 822 date texts.
#include "session/isodate.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/time/timedate.h"

namespace {

constexpr uint32_t kNoTimeOfDay = 0xFFFFFFFFu;
constexpr uint32_t kNoDate = 0xFFFFFFFFu;

// Fields of a value: in UTC, or in the value's own zone, and the zone's distance from UTC in minutes, daylight
// saving included. A date without a time of day gives its date (the time fields 0) and sets *dateOnly.
bool BreakDown(const TIMEDATE& time, bool utc, NotesTimeFields* fields, bool* dateOnly, int* offset) {
  *dateOnly = false;
  *offset = 0;
  if (time.Innards[1] == kNoDate) return false;
  if (time.Innards[0] == kNoTimeOfDay) {
    TIMEDATE midnight = time;
    midnight.Innards[0] = 0;
    NotesTimeFields zone{};
    if (NotesGmtToLocal(&midnight, &zone) != 0) return false;  // only the value's zone is taken from this
    midnight.Innards[1] &= 0x00FFFFFFu;                         // the stored day as it stands, without a zone
    if (NotesGmtToZone(&midnight, 0, 0, fields) != 0) return false;
    fields->zone = zone.zone;
    fields->dst = zone.dst;
    *offset = zone.zone + (zone.dst ? 60 : 0);
    *dateOnly = true;
    return true;
  }
  if ((utc ? NotesGmtToZone(&time, 0, 0, fields) : NotesGmtToLocal(&time, fields)) != 0) return false;
  // the offset the fields were broken down at (the zone's rules where its saving is not one hour)
  if (!utc) *offset = zelto_platform::timedate::OwnOffsetMinutes(time);
  return true;
}

// The zone's distance from UTC in minutes as sign, hours and minutes.
void Offset(int total, char* sign, int* hours, int* minutes) {
  *sign = total < 0 ? '-' : '+';
  *hours = std::abs(total) / 60;
  *minutes = std::abs(total) % 60;
}

int Rfc822Text(const NotesTimeFields& in, bool dateOnly, int offset, char* buffer) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  NotesTimeFields f = in;
  if (dateOnly) {
    f.hour = 12;
    f.minute = 0;
    f.second = 0;
  }
  char sign;
  int hours, minutes;
  Offset(offset, &sign, &hours, &minutes);
  const char* day = f.weekday >= 1 && f.weekday <= 7 ? kDays[f.weekday - 1] : "???";
  const char* month = f.month >= 1 && f.month <= 12 ? kMonths[f.month - 1] : "???";
  return std::snprintf(buffer, kIsoDateBufferSize, "%s, %2d %s %04d %02d:%02d:%02d %c%02d%02d", day,
                       static_cast<int>(f.day), month, static_cast<int>(f.year), static_cast<int>(f.hour),
                       static_cast<int>(f.minute), static_cast<int>(f.second), sign, hours, minutes);
}

// Breaks the value down in its own zone and lets `write` fill `output` (at most kIsoDateBufferSize bytes); on any
// failure the output is left empty and 0 answered.
template <typename Write>
int FormatInValueZone(const TIMEDATE* time, char* output, Write write) {
  if (time == nullptr || output == nullptr) return 0;
  NotesTimeFields f{};
  bool dateOnly = false;
  int offset = 0;
  if (!BreakDown(*time, false, &f, &dateOnly, &offset)) {
    output[0] = '\0';
    return 0;
  }
  const int n = write(f, dateOnly, offset, output);
  if (n <= 0 || n >= static_cast<int>(kIsoDateBufferSize)) {
    output[0] = '\0';
    return 0;
  }
  return 1;
}

}  // namespace

int FormatIsoDateTime(const TIMEDATE* time, char* buffer, uint16_t* length, int style) {
  if (!time || !buffer || !length) return 0;
  if (!((style >= 0 && style <= 7) || style == 99)) return 0;
  const bool utc = style == 4 || style == 5 || style == 7;
  NotesTimeFields f{};
  bool dateOnly = false;
  int offset = 0;
  if (!BreakDown(*time, utc, &f, &dateOnly, &offset)) return 0;
  // A date alone has no time of day to write except in the date styles and the RFC 822 form.
  if (dateOnly && style != 2 && style != 3 && style != 99) return 0;

  const int y = f.year, mo = f.month, d = f.day, h = f.hour, mi = f.minute, s = f.second, c = f.hundredth;
  char sign;
  int oh, om;
  Offset(offset, &sign, &oh, &om);
  int n = 0;
  switch (style) {
    case 0:
      n = std::snprintf(buffer, kIsoDateBufferSize, "%04d-%02d-%02dT%02d:%02d:%02d.%02d%c%02d:%02d", y, mo, d, h, mi,
                        s, c, sign, oh, om);
      break;
    case 1:
      n = std::snprintf(buffer, kIsoDateBufferSize, "%04d%02d%02dT%02d%02d%02d%c%02d%02d", y, mo, d, h, mi, s, sign,
                        oh, om);
      break;
    case 2: n = std::snprintf(buffer, kIsoDateBufferSize, "%04d-%02d-%02d", y, mo, d); break;
    case 3: n = std::snprintf(buffer, kIsoDateBufferSize, "%04d%02d%02d", y, mo, d); break;
    case 4:
      n = std::snprintf(buffer, kIsoDateBufferSize, "%04d-%02d-%02dT%02d:%02d:%02d.%02dZ", y, mo, d, h, mi, s, c);
      break;
    case 5: n = std::snprintf(buffer, kIsoDateBufferSize, "%04d%02d%02dT%02d%02d%02dZ", y, mo, d, h, mi, s); break;
    case 6: n = std::snprintf(buffer, kIsoDateBufferSize, "%04d%02d%02dT%02d%02d%02d", y, mo, d, h, mi, s); break;
    case 7: n = std::snprintf(buffer, kIsoDateBufferSize, "%04d-%02d-%02dT%02d:%02d:%02dZ", y, mo, d, h, mi, s); break;
    case 99:
      if (!FormatRfc822Date(time, buffer)) return 0;
      n = static_cast<int>(std::strlen(buffer));
      break;
  }
  if (n <= 0 || n >= static_cast<int>(kIsoDateBufferSize)) {
    buffer[0] = '\0';
    return 0;
  }
  *length = static_cast<uint16_t>(n);
  return 1;
}

int FormatRfc822Date(const TIMEDATE* time, char* output) {
  return FormatInValueZone(time, output, [](const NotesTimeFields& f, bool dateOnly, int offset, char* out) {
    return Rfc822Text(f, dateOnly, offset, out);
  });
}

int FormatYearTimeStamp(const TIMEDATE* time, char* output) {
  return FormatInValueZone(time, output, [](NotesTimeFields f, bool dateOnly, int, char* out) {
    if (dateOnly) {
      f.hour = 12;
      f.minute = 0;
      f.second = 0;
      f.hundredth = 0;
    }
    return std::snprintf(out, kIsoDateBufferSize, "%4d %02d:%02d:%02d.%02d", static_cast<int>(f.year),
                         static_cast<int>(f.hour), static_cast<int>(f.minute), static_cast<int>(f.second),
                         static_cast<int>(f.hundredth));
  });
}
