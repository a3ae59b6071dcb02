// Text forms of times and numbers: international settings, time and number formats, and their roles.
//
// Texts are made by this module itself (no strftime, no printf of doubles), so they are the same whatever the
// process locale is. Times are written in the zone stored in the value (see timedate.h).
//
// Defaults (a null intl or format): month/day/year with "/" and a four-digit year, a 12-hour clock with "AM" and
// "PM", ":" between hours, minutes and seconds, no zone, e.g. "12/14/2026 05:13:07 AM"; numbers in their shortest
// form that reads back as the same value, with "." as the decimal mark, e.g. "0.1", "1234.5"; below 1E-15 and
// from 1E+15 on in exponent notation with a capital E, e.g. "1E+21", "2.5E-16".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/api.h"

#pragma pack(push, 1)

// International settings (139 bytes; the layout is this platform's own).
struct INTLFORMAT {
  uint16_t Flags;              // 0  kIntl* bits
  uint8_t CurrencyDigits;      // 2
  uint8_t Length;              // 3  sizeof(INTLFORMAT)
  int32_t TimeZone;            // 4  standard offset of the process's zone, minutes east of UTC
  char AMString[8];            // 8  NUL-terminated texts
  char PMString[8];            // 16
  char CurrencyString[8];      // 24
  char ThousandString[4];      // 32
  char DecimalString[4];       // 36
  char DateString[4];          // 40 date separator
  char TimeString[4];          // 44 time separator
  char YesterdayString[16];    // 48
  char TodayString[16];        // 64
  char TomorrowString[16];     // 80
  uint8_t Reserved[43];        // 96
};
static_assert(sizeof(INTLFORMAT) == 139);
static_assert(offsetof(INTLFORMAT, AMString) == 8 && offsetof(INTLFORMAT, TomorrowString) == 80);

constexpr uint16_t kIntlCurrencySuffix = 0x0001;   // currency symbol after the number
constexpr uint16_t kIntlCurrencySpace = 0x0002;    // a blank between symbol and number
constexpr uint16_t kIntlLeadingZero = 0x0004;      // "0.5" rather than ".5"
constexpr uint16_t kIntlClock24Hour = 0x0008;      // 24-hour clock, no AM/PM
constexpr uint16_t kIntlDaylightSaving = 0x0010;   // the process's zone observes daylight saving now
constexpr uint16_t kIntlDateDMY = 0x0020;          // day/month/year
constexpr uint16_t kIntlDateYMD = 0x0040;          // year/month/day (neither bit: month/day/year)
constexpr uint16_t kIntlTwoDigitYear = 0x0200;     // years in two digits in full dates

// Time format (4 bytes, as a field record stores it).
struct TFMT {
  uint8_t Date;       // kTfmtDate*
  uint8_t Time;       // kTfmtTime*
  uint8_t Zone;       // kTfmtZone*
  uint8_t Structure;  // kTfmtShow*
};
static_assert(sizeof(TFMT) == 4);

constexpr uint8_t kTfmtDateFull = 0;          // month, day and year
constexpr uint8_t kTfmtDateCurrentYear = 1;   // year left out when it is the current year
constexpr uint8_t kTfmtDateMonthDay = 2;      // month and day only
constexpr uint8_t kTfmtDateMonthYear = 3;     // month and year only
constexpr uint8_t kTfmtDateFourDigitYear = 4; // full, four-digit year whatever the settings say
constexpr uint8_t kTfmtTimeFull = 0;          // hours, minutes, seconds
constexpr uint8_t kTfmtTimeHourMinute = 1;    // hours and minutes
constexpr uint8_t kTfmtTimeHour = 2;          // hours only
constexpr uint8_t kTfmtZoneNever = 0;
constexpr uint8_t kTfmtZoneOther = 1;         // only when the value's zone is not the process's current zone
constexpr uint8_t kTfmtZoneAlways = 2;        // " UTC" or " UTC+hh:mm" / " UTC-hh:mm" (offset with daylight saving)
constexpr uint8_t kTfmtShowDate = 0;
constexpr uint8_t kTfmtShowTime = 1;
constexpr uint8_t kTfmtShowDateTime = 2;
constexpr uint8_t kTfmtShowDateTimeToday = 3; // date left out when it is today (in the value's zone)

// Number format (4 bytes, as a field record stores it).
struct NFMT {
  uint8_t Digits;      // digits after the decimal mark (fixed, scientific, currency)
  uint8_t Format;      // kNfmt*
  uint8_t Attributes;  // kNfmtAttr* bits
  uint8_t Unused;
};
static_assert(sizeof(NFMT) == 4);

constexpr uint8_t kNfmtGeneral = 0;     // shortest form that reads back as the same value
constexpr uint8_t kNfmtFixed = 1;
constexpr uint8_t kNfmtScientific = 2;  // d.ddde+xx
constexpr uint8_t kNfmtCurrency = 3;
constexpr uint8_t kNfmtAttrPunctuated = 0x01;   // thousands separators
constexpr uint8_t kNfmtAttrParens = 0x02;       // negative numbers in parentheses
constexpr uint8_t kNfmtAttrPercent = 0x04;      // times 100, with "%"

// Extended date/time format (33 bytes; the layout is this platform's own): what a field's date/time display
// settings say, for NotesTzFormatBegin. Separators are texts of at most 6 bytes (NUL-padded; 6 bytes without a
// NUL use all 6); an empty separator writes nothing.
struct NotesExtTimeFormat {
  uint8_t Order;        // 0 kExtOrder*
  uint8_t DateShow;     // 1 kTfmtDate*
  uint8_t TimeShow;     // 2 kTfmtTime*
  uint8_t ZoneShow;     // 3 kTfmtZone*
  uint8_t Structure;    // 4 kTfmtShow*
  uint8_t Flags;        // 5 kExt* bits
  uint8_t Reserved[3];  // 6
  char DateSep1[6];     // 9  between the first and second date parts
  char DateSep2[6];     // 15 between the second and third
  char DateSep3[6];     // 21 after the last
  char TimeSep[6];      // 27 between hours, minutes and seconds
};
static_assert(sizeof(NotesExtTimeFormat) == 33);
static_assert(offsetof(NotesExtTimeFormat, DateSep1) == 9 && offsetof(NotesExtTimeFormat, TimeSep) == 27);

constexpr uint8_t kExtOrderMDY = 0;
constexpr uint8_t kExtOrderDMY = 1;
constexpr uint8_t kExtOrderYMD = 2;
constexpr uint8_t kExtClock24Hour = 0x01;   // neither clock bit: the international settings decide
constexpr uint8_t kExtClock12Hour = 0x02;
constexpr uint8_t kExtTwoDigitYear = 0x04;
constexpr uint8_t kExtFourDigitYear = 0x08;

using NotesTzFormatHandle = uint32_t;

// A time range as a time-range value stores it.
struct TIMEDATE_PAIR {
  TIMEDATE Lower;
  TIMEDATE Upper;
};
static_assert(sizeof(TIMEDATE_PAIR) == 16);

#pragma pack(pop)

extern "C" {

// The platform's international settings (the defaults above, with the process's current zone).
PLATFORM_API NotesStatus NotesGetIntlSettings(INTLFORMAT* settings);

// Writes the text of a time into buffer (size bytes, always terminated when size > 0) and its length into
// *length (may be null). A value without a date shows its time only, without a time its date only; the wildcard
// gives an empty text. ERR_BUFFER_SMALL when the text was cut to fit; ERR_BAD_ARGUMENT for null arguments, a
// size of 0 or a date before the year 1.
PLATFORM_API NotesStatus NotesTimeToText(const INTLFORMAT* intl, const TFMT* format, const TIMEDATE* time, char* buffer,
                                         uint16_t size, uint16_t* length);

// "lower - upper", each as NotesTimeToText writes it.
PLATFORM_API NotesStatus NotesTimePairToText(const INTLFORMAT* intl, const TFMT* format, const TIMEDATE_PAIR* pair,
                                             char* buffer, uint16_t size, uint16_t* length);

// Writes the text of a number as NotesTimeToText writes a time.
PLATFORM_API NotesStatus NotesNumberToText(const INTLFORMAT* intl, const NFMT* format, double number, char* buffer,
                                           uint16_t size, uint16_t* length);

// Starts a formatter for an extended format; the handle stays valid until NotesTzFormatEnd (numbers are never
// reused). ERR_BAD_ARGUMENT for null arguments or values out of range.
PLATFORM_API NotesStatus NotesTzFormatBegin(const NotesExtTimeFormat* format, NotesTzFormatHandle* handle);
// Writes a time in the formatter's format (AM/PM texts from intl, or the defaults when intl is null), as
// NotesTimeToText does. ERR_INVALID_HANDLE for a handle that is not open.
PLATFORM_API NotesStatus NotesTzFormatTime(NotesTzFormatHandle handle, const INTLFORMAT* intl, const TIMEDATE* time,
                                           char* buffer, uint16_t size, uint16_t* length);
PLATFORM_API NotesStatus NotesTzFormatEnd(NotesTzFormatHandle handle);

}  // extern "C"

namespace zelto_platform::timetext {

// Default text forms (null intl and format), for platform modules that turn item values into text.
PLATFORM_API std::string NumberText(double number);
PLATFORM_API std::string TimeText(const TIMEDATE& time);

}  // namespace zelto_platform::timetext
