// Date texts of the exports (FormatIsoDateTime), which the formula-result text uses for times.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "session/isodate.h"
#include "platform/time/timedate.h"

namespace {

namespace td = zelto_platform::timedate;

// Checks the date text of each export style against literal strings, for times with a fixed zone,
// times taken in the process's own zone, and times lacking their date or clock half. Format turns
// a refusal into "(none)", so refused styles can sit in the same tables as the others. It also
// compares the reported length with the text, starting from 999 so that a length left unset is
// noticed. The process-zone test changes TZ for the whole process and has to put it back.
std::string Format(const TIMEDATE& t, int style) {
  char buffer[kIsoDateBufferSize];
  uint16_t length = 999;
  if (!FormatIsoDateTime(&t, buffer, &length, style)) return "(none)";
  EXPECT_EQ(length, std::string(buffer).size());
  return buffer;
}

TEST(IsoDate, StylesOfOneMomentInSeveralZones) {
  // 2026-12-14 05:11:07.25 UTC (a Monday).
  const int64_t moment = 1797225067;
  // The arguments are Unix seconds, hundredths, minutes east of UTC and the daylight-saving flag.
  const TIMEDATE east = td::FromUnix(moment, 25, 330, false);  // +05:30
  const TIMEDATE west = td::FromUnix(moment, 25, -210, false);  // -03:30
  const TIMEDATE summer = td::FromUnix(moment, 25, -300, true);  // -05:00 with daylight saving: -04:00
  struct Case {
    const TIMEDATE* time;
    int style;
    const char* text;
  };
  // Styles 4, 5 and 7 write UTC, while 0, 1, 6 and 99 write the clock of the time's own zone; 6
  // does so without naming the offset. Style 99 is known although 8 and 42 are refused, so the
  // valid numbers are not one continuous range.
  const Case cases[] = {
      {&east, 0, "2026-12-14T10:41:07.25+05:30"},
      {&east, 1, "20261214T104107+0530"},
      {&east, 2, "2026-12-14"},
      {&east, 3, "20261214"},
      {&east, 4, "2026-12-14T05:11:07.25Z"},
      {&east, 5, "20261214T051107Z"},
      {&east, 6, "20261214T104107"},
      {&east, 7, "2026-12-14T05:11:07Z"},
      {&east, 99, "Mon, 14 Dec 2026 10:41:07 +0530"},
      {&west, 0, "2026-12-14T01:41:07.25-03:30"},
      {&west, 1, "20261214T014107-0330"},
      {&west, 7, "2026-12-14T05:11:07Z"},
      {&summer, 0, "2026-12-14T01:11:07.25-04:00"},
      {&summer, 99, "Mon, 14 Dec 2026 01:11:07 -0400"},
      {&east, 8, "(none)"},
      {&east, 42, "(none)"},
      {&east, -1, "(none)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    EXPECT_EQ(Format(*c.time, c.style), c.text);
  }
}

// Times taken in the process's zone write the offset in force and the clock of that zone, whatever its saving:
// Dublin's winter is +00:00 and its summer +01:00; Lord Howe's summer, half an hour on, +11:00.
TEST(IsoDate, TimesOfTheProcesssZoneWriteTheOffsetInForce) {
  struct Case {
    const char* tz;
    int64_t moment;
    const char* iso;
    const char* rfc;
  } cases[] = {
      {"Europe/Dublin", 1736942400, "2025-01-15T12:00:00.00+00:00", "Wed, 15 Jan 2025 12:00:00 +0000"},
      {"Europe/Dublin", 1752580800, "2025-07-15T13:00:00.00+01:00", "Tue, 15 Jul 2025 13:00:00 +0100"},
      {"Australia/Lord_Howe", 1736942400, "2025-01-15T23:00:00.00+11:00", "Wed, 15 Jan 2025 23:00:00 +1100"},
      {"Australia/Lord_Howe", 1752580800, "2025-07-15T22:30:00.00+10:30", "Tue, 15 Jul 2025 22:30:00 +1030"},
      {"Antarctica/Troll", 1752580800, "2025-07-15T14:00:00.00+02:00", "Tue, 15 Jul 2025 14:00:00 +0200"},
  };
  const char* old = std::getenv("TZ");
  // Copied because setenv may invalidate the text getenv returned. Afterwards the old pointer
  // serves only to tell whether TZ was set.
  const std::string saved = old != nullptr ? old : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + std::to_string(c.moment));
    setenv("TZ", c.tz, 1);
    // Makes the C library take up the new TZ; it must come before AtLocalMoment, which reads the
    // process's zone.
    tzset();
    const TIMEDATE t = td::AtLocalMoment(c.moment, 0);
    // EXPECT rather than ASSERT, so that a mismatch still reaches the restoring of TZ below.
    EXPECT_EQ(Format(t, 0), c.iso);
    EXPECT_EQ(Format(t, 99), c.rfc);
  }
  if (old != nullptr) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST(IsoDate, DateWithoutTimeAndBadArguments) {
  TIMEDATE dateOnly = td::FromUnix(1796083200, 0, 60, false);  // 2026-12-01, zone +01:00
  // Innards[0] holds the clock half and Innards[1] the date half; each is blanked in turn.
  dateOnly.Innards[0] = td::kNoTime;
  EXPECT_EQ(Format(dateOnly, 2), "2026-12-01");
  EXPECT_EQ(Format(dateOnly, 3), "20261201");
  // Without a clock, style 99 writes noon, keeps the zone and pads the day with a blank. Style 0
  // refuses the same value.
  EXPECT_EQ(Format(dateOnly, 99), "Tue,  1 Dec 2026 12:00:00 +0100");
  EXPECT_EQ(Format(dateOnly, 0), "(none)");

  TIMEDATE timeOnly = td::FromUnix(1797225067, 0, 0, false);
  timeOnly.Innards[1] = td::kNoDate;
  EXPECT_EQ(Format(timeOnly, 0), "(none)");

  char buffer[kIsoDateBufferSize];
  uint16_t length = 0;
  EXPECT_EQ(FormatIsoDateTime(nullptr, buffer, &length, 0), 0);
  // Style 2 accepts this date above, so the null argument alone causes the refusal.
  EXPECT_EQ(FormatIsoDateTime(&dateOnly, buffer, nullptr, 2), 0);
  EXPECT_EQ(FormatIsoDateTime(&dateOnly, nullptr, &length, 2), 0);
}

}  // namespace
