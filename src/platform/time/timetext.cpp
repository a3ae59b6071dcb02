// Text forms of times and numbers, independent of the process locale.
#include "platform/time/timetext.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/time/timedate.h"

namespace zelto_platform::timetext {
namespace {

// Text is built in two stages: settings and format are first merged into one TimeStyle, then the
// value is written piece by piece into a std::string. Numbers skip the merge, and NumberValueText
// reads the settings and format directly. The exported C functions substitute defaults for a null
// intl or format, call these helpers, and hand the string to Deliver, which copies it into the
// caller's buffer. The only shared state is the table of open formatters, guarded by its mutex:
// NotesTzFormatBegin stores an entry, NotesTzFormatTime looks it up and NotesTzFormatEnd erases
// it.
INTLFORMAT DefaultIntl() {
  INTLFORMAT f;
  // Zeroing first gives the reserved bytes and the tails of the text fields a known value, since
  // NotesGetIntlSettings hands the whole struct to callers.
  std::memset(&f, 0, sizeof(f));
  f.Flags = kIntlLeadingZero;
  f.CurrencyDigits = 2;
  f.Length = sizeof(INTLFORMAT);
  std::strcpy(f.AMString, "AM");
  std::strcpy(f.PMString, "PM");
  std::strcpy(f.CurrencyString, "$");
  std::strcpy(f.ThousandString, ",");
  std::strcpy(f.DecimalString, ".");
  std::strcpy(f.DateString, "/");
  std::strcpy(f.TimeString, ":");
  std::strcpy(f.YesterdayString, "Yesterday");
  std::strcpy(f.TodayString, "Today");
  std::strcpy(f.TomorrowString, "Tomorrow");
  return f;
}

// A text field of the settings, never read past its own size.
std::string Field(const char* p, size_t size) { return std::string(p, strnlen(p, size)); }

// Writes the last two decimal digits with a leading zero: 7 gives "07". The value must not be
// negative, because a negative remainder would yield characters below '0'.
void Two(std::string& out, int v) {
  out.push_back(static_cast<char>('0' + (v / 10) % 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

// 24 bytes hold the longest 64-bit value with its sign (20 characters), so the conversion result
// needs no error check.
void Number(std::string& out, long long v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof(buf), v);
  out.append(buf, r.ptr);
}

// Requires size > 0: with 0, size - 1 would become a huge size_t and the copy would no longer be
// bounded, so callers reject it first. One byte is kept for the terminator: "12/14/2026" into 5
// bytes stores "12/1", sets the length to 4 and returns ERR_BUFFER_SMALL.
NotesStatus Deliver(const std::string& text, char* buffer, uint16_t size, uint16_t* length) {
  size_t n = text.size() < static_cast<size_t>(size - 1) ? text.size() : static_cast<size_t>(size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  if (length) *length = static_cast<uint16_t>(n);
  return n < text.size() ? ERR_BUFFER_SMALL : NOERROR;
}

// Everything a time text depends on, from the settings and a time format or an extended format.
struct TimeStyle {
  enum Order { MDY, DMY, YMD } order = MDY;
  uint8_t date = kTfmtDateFull;
  uint8_t time = kTfmtTimeFull;
  uint8_t zone = kTfmtZoneNever;
  uint8_t structure = kTfmtShowDateTime;
  bool clock24 = false;
  bool twoDigitYear = false;
  std::string dateSep[3];  // after the first and second date parts, and after the last (usually empty)
  std::string timeSep = ":";
  std::string am = "AM", pm = "PM";
};

TimeStyle StyleOf(const INTLFORMAT& intl, const TFMT& fmt) {
  TimeStyle st;
  // Year-first wins when both order bits are set.
  st.order = (intl.Flags & kIntlDateYMD) ? TimeStyle::YMD : (intl.Flags & kIntlDateDMY) ? TimeStyle::DMY : TimeStyle::MDY;
  st.date = fmt.Date;
  st.time = fmt.Time;
  st.zone = fmt.Zone;
  st.structure = fmt.Structure;
  st.clock24 = (intl.Flags & kIntlClock24Hour) != 0;
  st.twoDigitYear = (intl.Flags & kIntlTwoDigitYear) != 0 && fmt.Date != kTfmtDateFourDigitYear;
  // Only the two inner separators come from the settings; the trailing one stays empty unless an
  // extended format sets it.
  st.dateSep[0] = st.dateSep[1] = Field(intl.DateString, sizeof(intl.DateString));
  st.timeSep = Field(intl.TimeString, sizeof(intl.TimeString));
  st.am = Field(intl.AMString, sizeof(intl.AMString));
  st.pm = Field(intl.PMString, sizeof(intl.PMString));
  return st;
}

// currentYear matters only for kTfmtDateCurrentYear; the caller passes 0 when it has not read the
// clock.
std::string DateText(const TimeStyle& st, const NotesTimeFields& f, int currentYear) {
  bool showYear = st.date != kTfmtDateMonthDay && !(st.date == kTfmtDateCurrentYear && f.year == currentYear);
  bool showDay = st.date != kTfmtDateMonthYear;
  std::string year;
  if (st.twoDigitYear) Two(year, f.year % 100);
  else Number(year, f.year);
  std::string month, day;
  Two(month, f.month);
  Two(day, f.day);
  std::string parts[3];
  int n = 0;
  if (st.order == TimeStyle::YMD) {
    if (showYear) parts[n++] = year;
    parts[n++] = month;
    if (showDay) parts[n++] = day;
  } else if (st.order == TimeStyle::DMY) {
    if (showDay) parts[n++] = day;
    parts[n++] = month;
    if (showYear) parts[n++] = year;
  } else {
    parts[n++] = month;
    if (showDay) parts[n++] = day;
    if (showYear) parts[n++] = year;
  }
  std::string out;
  for (int i = 0; i < n; ++i) {
    // Separators go by position among the parts actually written, not by which part they follow:
    // month and year alone are joined by the first one, even though the day is missing.
    if (i) out += st.dateSep[i - 1];
    out += parts[i];
  }
  return out + st.dateSep[2];
}

std::string ClockText(const TimeStyle& st, const NotesTimeFields& f) {
  int hour = f.hour;
  // Hours 0 and 12 both show as 12, and 13 shows as 1; the AM/PM choice below therefore uses
  // f.hour, not this value.
  if (!st.clock24) hour = hour % 12 == 0 ? 12 : hour % 12;
  std::string out;
  Two(out, hour);
  if (st.time != kTfmtTimeHour) {
    out += st.timeSep;
    Two(out, f.minute);
  }
  if (st.time == kTfmtTimeFull) {
    out += st.timeSep;
    Two(out, f.second);
  }
  if (!st.clock24) {
    const std::string& mark = f.hour < 12 ? st.am : st.pm;
    // An empty mark drops its blank as well, so no trailing space is left.
    if (!mark.empty()) out += " " + mark;
  }
  return out;
}

std::string ZoneText(int32_t totalMinutes) {
  std::string out = " UTC";
  if (totalMinutes == 0) return out;
  // The sign is written separately and the digits come from the absolute value, as Two needs: -210
  // gives " UTC-03:30".
  out.push_back(totalMinutes > 0 ? '+' : '-');
  int32_t m = totalMinutes < 0 ? -totalMinutes : totalMinutes;
  Two(out, m / 60);
  out.push_back(':');
  Two(out, m % 60);
  return out;
}

// Text of one time; false when the value cannot be shown (a date before the year 1).
bool TimeValueText(const TimeStyle& st, const TIMEDATE& t, std::string* out) {
  out->clear();
  // Either half of the value may be absent, marked by its own sentinel; with both absent the text
  // is empty and the call still succeeds.
  bool hasTime = t.Innards[0] != timedate::kNoTime;
  bool hasDate = t.Innards[1] != timedate::kNoDate;
  if (!hasTime && !hasDate) return true;
  int32_t zone = timedate::ZoneMinutes(t);
  bool dst = timedate::Dst(t);
  NotesTimeFields f;
  timedate::BreakDownInOwnZone(t, &f);
  // The year is checked only when there is a date, so a value with just a time is not rejected for
  // it.
  if (hasDate && f.year < 1) return false;

  bool showDate = hasDate && st.structure != kTfmtShowTime;
  bool showTime = hasTime && st.structure != kTfmtShowDate;
  // A value with only one half shows that half even if the structure asks for the other, so a
  // date-only value under kTfmtShowTime still gives its date.
  if (!hasTime) showDate = hasDate;
  if (!hasDate) showTime = hasTime;
  int currentYear = 0;
  if (showDate && (st.structure == kTfmtShowDateTimeToday || st.date == kTfmtDateCurrentYear)) {
    NotesTimeFields now;
    // The present moment is broken down with the value's own zone and daylight flag, so that
    // "today" and "this year" are judged on the same calendar as the fields in f.
    timedate::BreakDown(timedate::Now(), zone, dst, &now);
    currentYear = now.year;
    // The date is dropped only if a time will be shown; otherwise a date-only value for today
    // would give an empty text.
    if (st.structure == kTfmtShowDateTimeToday && showTime && now.year == f.year && now.month == f.month &&
        now.day == f.day) {
      showDate = false;
    }
  }
  if (showDate) *out += DateText(st, f, currentYear);
  if (showTime) {
    if (!out->empty()) out->push_back(' ');
    *out += ClockText(st, f);
    bool showZone = st.zone == kTfmtZoneAlways;
    if (st.zone == kTfmtZoneOther) {
      int32_t procZone = 0;
      BOOL procDst = 0;
      NotesCurrentTimeZone(&procZone, &procDst);
      // Compares the zones alone, ignoring the daylight flag, while the text written below uses
      // the value's own offset.
      showZone = procZone != zone;
    }
    if (showZone && hasDate) *out += ZoneText(timedate::OwnOffsetMinutes(t));
  }
  return true;
}

bool TimeValueText(const INTLFORMAT& intl, const TFMT& fmt, const TIMEDATE& t, std::string* out) {
  return TimeValueText(StyleOf(intl, fmt), t, out);
}

// Open formatters of NotesTzFormatBegin.
struct Formatters {
  std::mutex mutex;
  std::map<NotesTzFormatHandle, NotesExtTimeFormat> open;
  NotesTzFormatHandle next = 1;
};

// The function-local static is built on first use, and the language makes that initialization
// thread-safe. Callers must hold its mutex before touching the map or the counter.
Formatters& TheFormatters() {
  static Formatters f;
  return f;
}

TimeStyle StyleOf(const INTLFORMAT& intl, const NotesExtTimeFormat& ext) {
  TFMT fmt{ext.DateShow, ext.TimeShow, ext.ZoneShow, ext.Structure};
  // Starts from the settings for clock, year digits and AM/PM texts, then overrides. Order and
  // separators are always replaced, even by empty texts; clock and year digits only when a flag
  // asks.
  TimeStyle st = StyleOf(intl, fmt);
  st.order = ext.Order == kExtOrderDMY ? TimeStyle::DMY : ext.Order == kExtOrderYMD ? TimeStyle::YMD : TimeStyle::MDY;
  if (ext.Flags & kExtClock24Hour) st.clock24 = true;
  // Applied after the 24-hour bit, so the 12-hour clock wins if both are set.
  if (ext.Flags & kExtClock12Hour) st.clock24 = false;
  if (ext.Flags & kExtTwoDigitYear) st.twoDigitYear = true;
  if (ext.Flags & kExtFourDigitYear) st.twoDigitYear = false;
  st.dateSep[0] = Field(ext.DateSep1, sizeof(ext.DateSep1));
  st.dateSep[1] = Field(ext.DateSep2, sizeof(ext.DateSep2));
  st.dateSep[2] = Field(ext.DateSep3, sizeof(ext.DateSep3));
  st.timeSep = Field(ext.TimeSep, sizeof(ext.TimeSep));
  return st;
}

// Digits of the integer part of a plain decimal text, grouped by thousands.
std::string Group(const std::string& digits, const std::string& sep) {
  std::string out;
  size_t n = digits.size();
  for (size_t i = 0; i < n; ++i) {
    // A separator goes where the count of digits left is a multiple of three: "1234567" gets one
    // before the 2 and the 5, giving "1,234,567". The i > 0 test keeps "123" from starting with
    // one.
    if (i > 0 && (n - i) % 3 == 0) out += sep;
    out.push_back(digits[i]);
  }
  return out;
}

// Formats the absolute value and adds the sign last, so grouping and the currency symbol work on
// bare digits.
std::string NumberValueText(const INTLFORMAT& intl, const NFMT& fmt, double number) {
  if (std::isnan(number)) return "NaN";
  // Negative zero counts as positive, so it is written without a minus.
  bool negative = std::signbit(number) && number != 0.0;
  double v = std::fabs(number);
  // Scaling comes before the infinity test because it can overflow: 1e307 becomes infinite here
  // and is then caught.
  if (fmt.Attributes & kNfmtAttrPercent) v *= 100.0;
  if (std::isinf(v)) return negative ? "-Infinity" : "Infinity";
  // The longest fixed text is 309 integer digits, a point and 15 decimals, 325 characters, so the
  // conversions below fit.
  char buf[400];
  std::to_chars_result r;
  int digits = fmt.Digits > 15 ? 15 : fmt.Digits;
  switch (fmt.Format) {
    case kNfmtFixed: r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::fixed, digits); break;
    case kNfmtScientific: r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::scientific, digits); break;
    case kNfmtCurrency: r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::fixed, digits); break;
    default:
      // Shortest text that reads back as the same double: plain decimals from 1e-15 up to 1e15, exponent
      // notation ("1E+20", "1E-16") only beyond.
      if (v == 0.0 || (v >= 1e-15 && v < 1e15)) {
        r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::fixed);
      } else {
        r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::scientific);
        for (char* c = buf; c != r.ptr; ++c) {
          if (*c == 'e') *c = 'E';
        }
      }
      break;
  }
  std::string plain(buf, r.ptr);
  // Split into integer part, fraction and exponent, then apply the settings' marks.
  size_t ePos = plain.find_first_of("eE");
  std::string exponent = ePos == std::string::npos ? "" : plain.substr(ePos);
  // Without an exponent ePos is npos and substr takes the whole text; the split at the dot relies
  // on the same behaviour.
  std::string mantissa = plain.substr(0, ePos);
  size_t dot = mantissa.find('.');
  std::string intPart = mantissa.substr(0, dot);
  std::string fraction = dot == std::string::npos ? "" : mantissa.substr(dot + 1);
  std::string decimal = Field(intl.DecimalString, sizeof(intl.DecimalString));
  // Texts with an exponent are left ungrouped.
  if ((fmt.Attributes & kNfmtAttrPunctuated) && exponent.empty()) {
    intPart = Group(intPart, Field(intl.ThousandString, sizeof(intl.ThousandString)));
  }
  // The zero goes only if a fraction follows: "0.5" becomes ".5", but a plain "0" stays.
  if (intPart == "0" && !fraction.empty() && !(intl.Flags & kIntlLeadingZero)) intPart.clear();
  std::string text = intPart;
  if (!fraction.empty()) text += decimal + fraction;
  text += exponent;
  if (fmt.Format == kNfmtCurrency) {
    std::string symbol = Field(intl.CurrencyString, sizeof(intl.CurrencyString));
    std::string gap = (intl.Flags & kIntlCurrencySpace) ? " " : "";
    text = (intl.Flags & kIntlCurrencySuffix) ? text + gap + symbol : symbol + gap + text;
  }
  if (fmt.Attributes & kNfmtAttrPercent) text += "%";
  // Last, so that the sign or parentheses enclose symbol and percent mark: -1234.5 as punctuated
  // currency with two digits gives "($1,234.50)" with parentheses and "-$1,234.50" without.
  if (negative) text = (fmt.Attributes & kNfmtAttrParens) ? "(" + text + ")" : "-" + text;
  return text;
}

}  // namespace

std::string NumberText(double number) {
  INTLFORMAT intl = DefaultIntl();
  // All zero means kNfmtGeneral with no attributes.
  NFMT fmt{};
  return NumberValueText(intl, fmt, number);
}

std::string TimeText(const TIMEDATE& time) {
  INTLFORMAT intl = DefaultIntl();
  TFMT fmt{kTfmtDateFull, kTfmtTimeFull, kTfmtZoneNever, kTfmtShowDateTime};
  std::string text;
  // The result can be ignored because a failing call leaves text empty, which is what a date
  // before the year 1 returns.
  TimeValueText(intl, fmt, time, &text);
  return text;
}

}  // namespace zelto_platform::timetext

using namespace zelto_platform;

extern "C" {

NotesStatus NotesGetIntlSettings(INTLFORMAT* settings) {
  if (!settings) return ERR_BAD_ARGUMENT;
  *settings = timetext::DefaultIntl();
  int32_t zone = 0;
  BOOL dst = 0;
  NotesCurrentTimeZone(&zone, &dst);
  settings->TimeZone = zone;
  if (dst) settings->Flags |= kIntlDaylightSaving;
  return NOERROR;
}

NotesStatus NotesTimeToText(const INTLFORMAT* intl, const TFMT* format, const TIMEDATE* time, char* buffer,
                            uint16_t size, uint16_t* length) {
  // Length and buffer are reset before the remaining checks, so an error return leaves an empty
  // terminated text whenever there is room for one.
  if (length) *length = 0;
  if (!buffer || size == 0) return ERR_BAD_ARGUMENT;
  buffer[0] = '\0';
  if (!time) return ERR_BAD_ARGUMENT;
  INTLFORMAT settings = intl ? *intl : timetext::DefaultIntl();
  TFMT fmt = format ? *format : TFMT{kTfmtDateFull, kTfmtTimeFull, kTfmtZoneNever, kTfmtShowDateTime};
  std::string text;
  if (!timetext::TimeValueText(settings, fmt, *time, &text)) return ERR_BAD_ARGUMENT;
  return timetext::Deliver(text, buffer, size, length);
}

NotesStatus NotesTimePairToText(const INTLFORMAT* intl, const TFMT* format, const TIMEDATE_PAIR* pair, char* buffer,
                                uint16_t size, uint16_t* length) {
  if (length) *length = 0;
  if (!buffer || size == 0) return ERR_BAD_ARGUMENT;
  buffer[0] = '\0';
  if (!pair) return ERR_BAD_ARGUMENT;
  INTLFORMAT settings = intl ? *intl : timetext::DefaultIntl();
  TFMT fmt = format ? *format : TFMT{kTfmtDateFull, kTfmtTimeFull, kTfmtZoneNever, kTfmtShowDateTime};
  std::string lower, upper;
  // Members of a packed struct may sit at unaligned addresses; the local copies can be passed by
  // reference regardless.
  TIMEDATE lo = pair->Lower, hi = pair->Upper;
  if (!timetext::TimeValueText(settings, fmt, lo, &lower) || !timetext::TimeValueText(settings, fmt, hi, &upper)) {
    return ERR_BAD_ARGUMENT;
  }
  // An end without date and time contributes nothing, but the " - " is still written.
  return timetext::Deliver(lower + " - " + upper, buffer, size, length);
}

NotesStatus NotesNumberToText(const INTLFORMAT* intl, const NFMT* format, double number, char* buffer, uint16_t size,
                              uint16_t* length) {
  if (length) *length = 0;
  if (!buffer || size == 0) return ERR_BAD_ARGUMENT;
  buffer[0] = '\0';
  INTLFORMAT settings = intl ? *intl : timetext::DefaultIntl();
  NFMT fmt = format ? *format : NFMT{};
  return timetext::Deliver(timetext::NumberValueText(settings, fmt, number), buffer, size, length);
}

NotesStatus NotesTzFormatBegin(const NotesExtTimeFormat* format, NotesTzFormatHandle* handle) {
  if (handle) *handle = 0;
  if (!format || !handle) return ERR_BAD_ARGUMENT;
  // The stored format is range-checked once here, so NotesTzFormatTime uses it without checking
  // again.
  if (format->Order > kExtOrderYMD || format->DateShow > kTfmtDateFourDigitYear || format->TimeShow > kTfmtTimeHour ||
      format->ZoneShow > kTfmtZoneAlways || format->Structure > kTfmtShowDateTimeToday) {
    return ERR_BAD_ARGUMENT;
  }
  timetext::Formatters& f = timetext::TheFormatters();
  std::lock_guard<std::mutex> lock(f.mutex);
  // The counter starts at 1 and reaches 0 only by wrapping after the last 32-bit number. From then
  // on each call fails, which keeps handles unique and 0 free to mean "none".
  if (f.next == 0) return ERR_HANDLES_EXHAUSTED;
  *handle = f.next++;
  // Stores a copy, so the caller's format need not outlive this call.
  f.open.emplace(*handle, *format);
  return NOERROR;
}

NotesStatus NotesTzFormatTime(NotesTzFormatHandle handle, const INTLFORMAT* intl, const TIMEDATE* time, char* buffer,
                              uint16_t size, uint16_t* length) {
  if (length) *length = 0;
  if (!buffer || size == 0) return ERR_BAD_ARGUMENT;
  buffer[0] = '\0';
  if (!time) return ERR_BAD_ARGUMENT;
  NotesExtTimeFormat ext;
  {
    timetext::Formatters& f = timetext::TheFormatters();
    // The lock covers only the lookup and the copy; formatting then works on the copy, so a
    // concurrent NotesTzFormatEnd cannot disturb it.
    std::lock_guard<std::mutex> lock(f.mutex);
    auto it = f.open.find(handle);
    if (it == f.open.end()) return ERR_INVALID_HANDLE;
    ext = it->second;
  }
  INTLFORMAT settings = intl ? *intl : timetext::DefaultIntl();
  std::string text;
  if (!timetext::TimeValueText(timetext::StyleOf(settings, ext), *time, &text)) return ERR_BAD_ARGUMENT;
  return timetext::Deliver(text, buffer, size, length);
}

NotesStatus NotesTzFormatEnd(NotesTzFormatHandle handle) {
  timetext::Formatters& f = timetext::TheFormatters();
  std::lock_guard<std::mutex> lock(f.mutex);
  // erase returns the number of entries removed, so ending a handle twice gives ERR_INVALID_HANDLE
  // the second time.
  return f.open.erase(handle) ? NOERROR : ERR_INVALID_HANDLE;
}

}  // extern "C"
