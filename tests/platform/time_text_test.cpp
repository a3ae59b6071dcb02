// TIMEDATE encoding, current time and zone, time and number texts.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/time/timedate.h"
#include "platform/time/timetext.h"
#include "platform/zone_scope.h"

namespace {

namespace td = zelto_platform::timedate;

using platform_test::ZoneScope;

// Builds a stored time from local wall-clock fields. zone is in minutes east of UTC, so 60 is
// UTC+1 and -210 is UTC-3:30, and NotesLocalToGmt does the conversion. The check is an EXPECT
// because a gtest ASSERT cannot be used in a function that returns a value.
TIMEDATE Make(int y, int mo, int d, int h, int mi, int s, int hh, int zone, bool dst) {
  NotesTimeFields f{};
  f.year = y, f.month = mo, f.day = d, f.hour = h, f.minute = mi, f.second = s, f.hundredth = hh;
  f.zone = zone, f.dst = dst;
  TIMEDATE t{};
  EXPECT_EQ(NotesLocalToGmt(&f, &t), NOERROR);
  return t;
}

// Formats t and checks on each call that the reported length equals strlen, so it leaves out the
// terminating NUL. Null intl and fmt select the defaults. A failed format call is reported here
// and not by the caller's comparison alone.
std::string Text(const TIMEDATE& t, const INTLFORMAT* intl = nullptr, const TFMT* fmt = nullptr) {
  char buf[81];
  uint16_t len = 0;
  EXPECT_EQ(NotesTimeToText(intl, fmt, &t, buf, sizeof(buf), &len), NOERROR);
  EXPECT_EQ(len, strlen(buf));
  return buf;
}

TEST(TimeDate, EncodingOfDayTicksAndZone) {
  // The second word holds the Julian day number in its low bits: 2440588 is 1 January 1970 and
  // 2451545 is 1 January 2000. With zone 0 and no daylight saving the zone byte is zero, so the
  // whole word can be compared.
  TIMEDATE epoch = Make(1970, 1, 1, 0, 0, 0, 0, 0, false);
  EXPECT_EQ(epoch.Innards[0], 0u);
  EXPECT_EQ(epoch.Innards[1], 2440588u);
  EXPECT_EQ(Make(2000, 1, 1, 12, 0, 0, 0, 0, false).Innards[1], 2451545u);

  // 05:13:07.42 at UTC+1 is 04:13:07.42 UTC; zone bits: east, one hour.
  TIMEDATE t = Make(2026, 12, 14, 5, 13, 7, 42, 60, false);
  // Ticks are hundredths of a second since midnight UTC: 04:13:07.42 is 15187 seconds, so 1518742
  // ticks. The remainder by 100 gives the hundredths back.
  EXPECT_EQ(t.Innards[0], (4u * 3600 + 13 * 60 + 7) * 100 + 42);
  EXPECT_EQ(t.Innards[1] >> 24, 0x41u);
  EXPECT_EQ(NotesTimeTicks(&t), t.Innards[0]);
  EXPECT_EQ(NotesTimeTicks(&t) % 100, 42u);

  // West with quarter hours and daylight saving: UTC-3:30, DST.
  TIMEDATE w = Make(2026, 7, 1, 23, 0, 0, 0, -210, true);
  // 0x80 marks daylight saving, 0x20 stands for two quarter hours and 0x03 for three hours. The
  // 0x40 bit, set in the eastern case above, is clear for west.
  EXPECT_EQ(w.Innards[1] >> 24, 0x80u | 0x20u | 0x03u);
  NotesTimeFields f{};
  ASSERT_EQ(NotesGmtToLocal(&w, &f), NOERROR);
  EXPECT_EQ(f.year, 2026);
  EXPECT_EQ(f.month, 7);
  EXPECT_EQ(f.day, 1);
  EXPECT_EQ(f.hour, 23);
  EXPECT_EQ(f.zone, -210);
  EXPECT_TRUE(f.dst);
  // Weekdays count from Sunday as 1, which makes Wednesday 4.
  EXPECT_EQ(f.weekday, 4);  // a Wednesday
  ASSERT_EQ(NotesGmtToZone(&w, 0, 0, &f), NOERROR);  // UTC: 23:00 + 3:30 - 1:00 = next day 01:30
  EXPECT_EQ(f.day, 2);
  EXPECT_EQ(f.hour, 1);
  EXPECT_EQ(f.minute, 30);

  // 30 February has a valid month and a day below 32, so it is refused only if the day is checked
  // against the length of its month.
  NotesTimeFields bad{};
  bad.year = 2026, bad.month = 2, bad.day = 30;
  TIMEDATE out{};
  EXPECT_EQ(NotesLocalToGmt(&bad, &out), ERR_BAD_ARGUMENT);
  EXPECT_EQ(NotesGmtToLocal(nullptr, &f), ERR_BAD_ARGUMENT);
}

TEST(TimeDate, DifferenceAcrossMidnightAndTicks) {
  // The result is the first argument minus the second in whole seconds: 5:00 up to midnight plus
  // 11:40 after it is 16:40, or 1000. Both times carry the same 50 hundredths, so no rounding
  // enters.
  TIMEDATE before = Make(2026, 3, 31, 23, 55, 0, 50, 0, false);
  TIMEDATE after = Make(2026, 4, 1, 0, 11, 40, 50, 0, false);
  EXPECT_EQ(NotesTimeDifference(&after, &before), 1000);
  EXPECT_EQ(NotesTimeDifference(&before, &after), -1000);
  // Zones do not change the moment: 01:11:40.50 at UTC+1 is the same instant as after.
  TIMEDATE sameInstant = Make(2026, 4, 1, 1, 11, 40, 50, 60, false);
  EXPECT_EQ(NotesTimeDifference(&sameInstant, &after), 0);
  // A value without time and date names no moment, and its difference is 0, as it is for a null
  // pointer. A caller therefore cannot tell these cases from two equal times by the result.
  TIMEDATE wildcard{{td::kNoTime, td::kNoDate}};
  EXPECT_EQ(NotesTimeDifference(&wildcard, &before), 0);
  EXPECT_EQ(NotesTimeDifference(nullptr, &before), 0);
  EXPECT_EQ(NotesTimeTicks(nullptr), 0u);
}

TEST(TimeDate, CurrentTimeCarriesTheProcessZone) {
  const struct {
    const char* tz;
    // Expected minutes east of UTC. POSIX TZ strings count the other way, so "XST-5:30" is 330 and
    // "YST3" is -180.
    int32_t zone;
  } zones[] = {{"UTC0", 0}, {"XST-5:30", 330}, {"YST3", -180}};
  for (const auto& z : zones) {
    // Declared inside the loop body so that one zone's scope ends before the next one begins.
    ZoneScope scope(z.tz);
    TIMEDATE now{};
    NotesCurrentTime(&now);
    int64_t seconds = 0;
    ASSERT_TRUE(td::ToUnix(now, &seconds, nullptr));
    // The clock is read twice, once in NotesCurrentTime and once here, so a second may turn over
    // in between. The tolerance of 2 absorbs that.
    EXPECT_NEAR(static_cast<double>(seconds), static_cast<double>(time(nullptr)), 2.0) << z.tz;
    EXPECT_EQ(td::ZoneMinutes(now), z.zone) << z.tz;
    EXPECT_FALSE(td::Dst(now));
    // The start values 99 and 1 differ from every expected result, so a call that left its outputs
    // unwritten would fail the checks.
    int32_t zone = 99;
    BOOL dst = 1;
    NotesCurrentTimeZone(&zone, &dst);
    EXPECT_EQ(zone, z.zone);
    EXPECT_FALSE(dst);
  }
  // A zone with daylight saving all year round (POSIX rule from day 0 to the end of day 365).
  ZoneScope scope("AST4ADT,0/0,365/25");
  // The zone stays at the standard offset of four hours west, -240, while daylight saving is in
  // force; the extra hour is carried by the flag alone. Adding it to the zone as well would count
  // it twice.
  TIMEDATE now{};
  NotesCurrentTime(&now);
  EXPECT_EQ(td::ZoneMinutes(now), -240);
  EXPECT_TRUE(td::Dst(now));
}

TEST(TimeText, FormatsAsTheSettingsAndFormatSay) {
  TIMEDATE t = Make(2026, 12, 14, 17, 3, 9, 42, 60, false);
  INTLFORMAT intl{};
  ASSERT_EQ(NotesGetIntlSettings(&intl), NOERROR);
  EXPECT_EQ(intl.Length, sizeof(INTLFORMAT));
  // Each variant starts from the fetched settings and changes just what it names. dmy thus keeps
  // the 12-hour clock, while ymd is copied from h24 and has the 24-hour one.
  INTLFORMAT h24 = intl;
  h24.Flags |= kIntlClock24Hour;
  INTLFORMAT dmy = intl;
  dmy.Flags |= kIntlDateDMY;
  INTLFORMAT ymd = h24;
  ymd.Flags |= kIntlDateYMD;
  std::strcpy(ymd.DateString, "-");
  // The last field decides which parts appear at all: dateOnly asks for a full time format, yet
  // shows no time because its structure is kTfmtShowDate.
  const TFMT timeOnly{kTfmtDateFull, kTfmtTimeFull, kTfmtZoneNever, kTfmtShowTime};
  const TFMT withZone{kTfmtDateFull, kTfmtTimeHourMinute, kTfmtZoneAlways, kTfmtShowDateTime};
  const TFMT dateOnly{kTfmtDateMonthDay, kTfmtTimeFull, kTfmtZoneNever, kTfmtShowDate};
  // Every text shows the time in the value's own zone: t is stored as 16:03:09.42 UTC and printed
  // as 17:03 or 05:03 PM. The hundredths are dropped.
  const struct {
    const INTLFORMAT* intl;
    const TFMT* fmt;
    const char* text;
  } cases[] = {
      {nullptr, nullptr, "12/14/2026 05:03:09 PM"},
      {&h24, &timeOnly, "17:03:09"},
      {&intl, &withZone, "12/14/2026 05:03 PM UTC+01:00"},
      {&dmy, nullptr, "14/12/2026 05:03:09 PM"},
      {&ymd, nullptr, "2026-12-14 17:03:09"},
      {&intl, &dateOnly, "12/14"},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(t, c.intl, c.fmt), c.text);

  // Hour 0 is written as 12 AM on the 12-hour clock.
  EXPECT_EQ(Text(Make(2026, 1, 2, 0, 5, 0, 0, 0, false)), "01/02/2026 12:05:00 AM");
  TIMEDATE dateOnlyValue = t;
  // Replacing just the ticks leaves the day in place, so the date is printed alone. With both
  // parts missing the text is empty, and the call still succeeds.
  dateOnlyValue.Innards[0] = td::kNoTime;
  EXPECT_EQ(Text(dateOnlyValue), "12/14/2026");
  TIMEDATE wildcard{{td::kNoTime, td::kNoDate}};
  EXPECT_EQ(Text(wildcard), "");
  EXPECT_EQ(zelto_platform::timetext::TimeText(t), "12/14/2026 05:03:09 PM");

  // Both ends go through the same settings and are joined by " - ".
  TIMEDATE_PAIR pair{t, Make(2026, 12, 15, 9, 0, 0, 0, 60, false)};
  char buf[164];
  uint16_t len = 0;
  ASSERT_EQ(NotesTimePairToText(&h24, nullptr, &pair, buf, sizeof(buf), &len), NOERROR);
  EXPECT_STREQ(buf, "12/14/2026 17:03:09 - 12/15/2026 09:00:00");
  EXPECT_EQ(len, strlen(buf));
}

TEST(TimeText, ExtendedFormatWithItsOwnOrderAndSeparators) {
  TIMEDATE t = Make(2026, 3, 4, 17, 3, 9, 0, 60, false);
  // Fields left at zero count as well: TimeShow is unset here and the seconds are still printed.
  NotesExtTimeFormat ymd{};
  ymd.Order = kExtOrderYMD;
  ymd.Flags = kExtClock24Hour;
  ymd.Structure = kTfmtShowDateTime;
  // DateSep1 and DateSep2 stand between the date parts and DateSep3 follows the last one, before
  // the space. memcpy writes no terminator; the zeroed struct supplies the end of a short
  // separator.
  std::memcpy(ymd.DateSep1, "\xC4\x94", 2);  // separators are taken as they are, LMBCS or not
  std::memcpy(ymd.DateSep2, ".", 1);
  std::memcpy(ymd.DateSep3, "!", 1);
  std::memcpy(ymd.TimeSep, "h", 1);
  NotesExtTimeFormat dmyShort{};
  dmyShort.Order = kExtOrderDMY;
  dmyShort.Flags = kExtTwoDigitYear;
  dmyShort.TimeShow = kTfmtTimeHourMinute;
  dmyShort.Structure = kTfmtShowDateTime;
  std::memcpy(dmyShort.DateSep1, "-", 1);
  std::memcpy(dmyShort.DateSep2, "-", 1);
  std::memcpy(dmyShort.TimeSep, "::::::", 6);  // six bytes without a NUL use all six
  // The first expected text is split into two literals because a hex escape takes every hex digit
  // after it; joined, the "03" would become part of \x94.
  const struct {
    const NotesExtTimeFormat* fmt;
    const char* text;
  } cases[] = {{&ymd, "2026\xC4\x94" "03.04! 17h03h09"}, {&dmyShort, "04-03-26 05::::::03 PM"}};
  for (const auto& c : cases) {
    NotesTzFormatHandle h = 0;
    ASSERT_EQ(NotesTzFormatBegin(c.fmt, &h), NOERROR);
    char buf[81];
    uint16_t len = 0;
    ASSERT_EQ(NotesTzFormatTime(h, nullptr, &t, buf, sizeof(buf), &len), NOERROR);
    EXPECT_STREQ(buf, c.text);
    EXPECT_EQ(len, strlen(c.text));
    EXPECT_EQ(NotesTzFormatEnd(h), NOERROR);
    // Ending the format makes its handle invalid, both for formatting and for a second end.
    EXPECT_EQ(NotesTzFormatTime(h, nullptr, &t, buf, sizeof(buf), &len), ERR_INVALID_HANDLE);
    EXPECT_EQ(NotesTzFormatEnd(h), ERR_INVALID_HANDLE);
  }
  NotesExtTimeFormat bad{};
  // An unknown order is refused, and the handle is set to 0 instead of keeping the 99 it held.
  bad.Order = 7;
  NotesTzFormatHandle h = 99;
  EXPECT_EQ(NotesTzFormatBegin(&bad, &h), ERR_BAD_ARGUMENT);
  EXPECT_EQ(h, 0u);
}

TEST(TimeText, ShortBuffersAndBadArguments) {
  TIMEDATE t = Make(2026, 12, 14, 5, 13, 7, 0, 0, false);
  // Five bytes hold four characters and the NUL, so "12/14/2026..." is cut to "12/1". The length
  // reports what was written, not what would have been needed.
  char buf[5];
  uint16_t len = 0;
  EXPECT_EQ(NotesTimeToText(nullptr, nullptr, &t, buf, sizeof(buf), &len), ERR_BUFFER_SMALL);
  EXPECT_STREQ(buf, "12/1");
  EXPECT_EQ(len, 4);
  // With size 0 there is no room even for the NUL, which counts as a bad argument and not as a
  // small buffer.
  EXPECT_EQ(NotesTimeToText(nullptr, nullptr, &t, buf, 0, &len), ERR_BAD_ARGUMENT);
  EXPECT_EQ(NotesTimeToText(nullptr, nullptr, nullptr, buf, sizeof(buf), &len), ERR_BAD_ARGUMENT);
  EXPECT_STREQ(buf, "");
  // The smallest time constant can be obtained but has no text.
  TIMEDATE minimum{};
  ASSERT_EQ(NotesTimeConstant(TIMEDATE_MINIMUM, &minimum), NOERROR);
  EXPECT_EQ(NotesTimeToText(nullptr, nullptr, &minimum, buf, sizeof(buf), &len), ERR_BAD_ARGUMENT);
  EXPECT_EQ(NotesNumberToText(nullptr, nullptr, 123456.0, buf, sizeof(buf), &len), ERR_BUFFER_SMALL);
  EXPECT_STREQ(buf, "1234");
}

TEST(NumberText, FormatsAsTheFormatSays) {
  INTLFORMAT intl{};
  ASSERT_EQ(NotesGetIntlSettings(&intl), NOERROR);
  // General format writes 123456789012345 in full but 1e15 with an exponent, and 1e-15 in full but
  // 1e-16 with one. Percent multiplies by 100 before rounding, so 0.256 with one digit gives
  // 25.6%.
  const struct {
    double value;
    NFMT fmt;
    const char* text;
  } cases[] = {
      {0.1, {0, kNfmtGeneral, 0, 0}, "0.1"},
      {1234.5, {0, kNfmtGeneral, 0, 0}, "1234.5"},
      {-2, {0, kNfmtGeneral, 0, 0}, "-2"},
      {1e21, {0, kNfmtGeneral, 0, 0}, "1E+21"},
      {100000, {0, kNfmtGeneral, 0, 0}, "100000"},
      {-2500000, {0, kNfmtGeneral, 0, 0}, "-2500000"},
      {123456789012345, {0, kNfmtGeneral, 0, 0}, "123456789012345"},
      {1e15, {0, kNfmtGeneral, 0, 0}, "1E+15"},
      {1.5e20, {0, kNfmtGeneral, 0, 0}, "1.5E+20"},
      {0.00012, {0, kNfmtGeneral, 0, 0}, "0.00012"},
      {1e-15, {0, kNfmtGeneral, 0, 0}, "0.000000000000001"},
      {1e-16, {0, kNfmtGeneral, 0, 0}, "1E-16"},
      {0, {0, kNfmtGeneral, 0, 0}, "0"},
      {1234567.891, {2, kNfmtFixed, kNfmtAttrPunctuated, 0}, "1,234,567.89"},
      {0.256, {1, kNfmtFixed, kNfmtAttrPercent, 0}, "25.6%"},
      {-3, {0, kNfmtFixed, kNfmtAttrParens, 0}, "(3)"},
      {12345, {2, kNfmtScientific, 0, 0}, "1.23e+04"},
      {5, {2, kNfmtCurrency, 0, 0}, "$5.00"},
  };
  for (const auto& c : cases) {
    char buf[64];
    uint16_t len = 0;
    ASSERT_EQ(NotesNumberToText(&intl, &c.fmt, c.value, buf, sizeof(buf), &len), NOERROR);
    EXPECT_STREQ(buf, c.text);
    EXPECT_EQ(len, strlen(c.text));
  }
  // This value needs 17 significant digits; with 15 it would print as 0.3 and read back as a
  // different double.
  EXPECT_EQ(zelto_platform::timetext::NumberText(0.30000000000000004), "0.30000000000000004");
  // Every text reads back as the very same double.
  for (double v : {1.0 / 3, 2.0 / 3 * 1e14, 1e-15 / 3, 1e15 / 7, 1e300 / 7, 5e-324, 1.7976931348623157e308}) {
    const std::string text = zelto_platform::timetext::NumberText(v);
    // Exact equality is intended. The list includes the smallest subnormal and the largest finite
    // double, where a lost digit or a wrong exponent would show.
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
  }
}

// Builds a de_DE.UTF-8 locale (decimal comma) in a fresh directory with localedef and points LOCPATH at it, so
// the test does not depend on which locales the machine has installed. Puts LOCPATH back and removes the
// directory when done.
class BuiltLocale {
 public:
  // Leaves one of three states: missing_ when localedef could not be run, built_ when the locale
  // is on disk and LOCPATH points at it, or neither when another step failed. The environment is
  // changed only in the second.
  BuiltLocale() {
    char tmpl[] = "/tmp/zelto-locale-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    const std::string out = dir_ + "/de_DE.UTF-8";
    pid_t pid = fork();
    // execlp returns only when it fails, and 127 then reports that to the parent. _exit ends the
    // child without running exit handlers or flushing stdio buffers copied from the test process.
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, 1), dup2(null, 2);
      execlp("localedef", "localedef", "-i", "de_DE", "-f", "UTF-8", out.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return;
    // localedef may warn (exit 1) and still write the locale; the files decide.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
      missing_ = true;
      return;
    }
    struct stat st;
    built_ = stat((out + "/LC_NUMERIC").c_str(), &st) == 0;
    if (!built_) return;
    // The old value is copied into a string before setenv, which may invalidate the pointer from
    // getenv. had_ keeps an unset variable apart from an empty one.
    const char* old = getenv("LOCPATH");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("LOCPATH", dir_.c_str(), 1);
  }
  // Runs after a failed ASSERT or a skip too, since both return from the test body. The process
  // goes back to the "C" locale before the files of the built one are deleted.
  ~BuiltLocale() {
    setlocale(LC_ALL, "C");
    if (built_) {
      if (had_) setenv("LOCPATH", old_.c_str(), 1);
      else unsetenv("LOCPATH");
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  bool missing() const { return missing_; }
  bool built() const { return built_; }

 private:
  std::string dir_;
  bool missing_ = false;
  bool built_ = false;
  bool had_ = false;
  std::string old_;
};

// The texts do not follow the process locale.
TEST(NumberText, IgnoresTheProcessLocale) {
  BuiltLocale locale;
  // A machine without the tool skips the test, while a tool that ran and produced no locale fails
  // it.
  if (locale.missing()) GTEST_SKIP() << "localedef is not installed";
  ASSERT_TRUE(locale.built()) << "localedef could not build de_DE.UTF-8";
  ASSERT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  // The locale really has a decimal comma, so a locale-following text would differ.
  ASSERT_STREQ(localeconv()->decimal_point, ",");
  EXPECT_EQ(zelto_platform::timetext::NumberText(1234.5), "1234.5");
  EXPECT_EQ(zelto_platform::timetext::TimeText(Make(2026, 12, 14, 5, 13, 7, 0, 0, false)), "12/14/2026 05:13:07 AM");
  setlocale(LC_ALL, "C");
}

}  // namespace
