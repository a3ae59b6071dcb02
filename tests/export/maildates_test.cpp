// Dates of the mail-shaped exports: the ISO 8601 styles, the RFC 822 date and the log stamp.
#include <gtest/gtest.h>

#include <string>

#include "platform/time/timedate.h"
#include "session/isodate.h"

namespace {

namespace td = zelto_platform::timedate;

// A style or date that cannot be formatted comes back as "(none)", so the tables can expect a
// refusal like any other text. The reported length has to match the text without its terminator.
std::string Iso(const TIMEDATE& t, int style) {
  char buffer[kIsoDateBufferSize];
  uint16_t length = 0;
  if (!FormatIsoDateTime(&t, buffer, &length, style)) return "(none)";
  EXPECT_EQ(length, std::string(buffer).size());
  return buffer;
}
std::string Rfc822(const TIMEDATE& t) {
  char buffer[kIsoDateBufferSize];
  return FormatRfc822Date(&t, buffer) ? buffer : "(none)";
}
std::string Stamp(const TIMEDATE& t) {
  char buffer[kIsoDateBufferSize];
  return FormatYearTimeStamp(&t, buffer) ? buffer : "(none)";
}

TEST(MailDates, StylesOffsetsAndTheRfc822Form) {
  // 2025-06-30 22:45:09.50 UTC, a Monday.
  const int64_t moment = 1751323509;
  // The third argument is minutes east of UTC: 22:45:09 plus 330 minutes is 04:15:09 on 1 July, so
  // the local date moves on as well.
  const TIMEDATE east = td::FromUnix(moment, 50, 330, false);      // +05:30
  const TIMEDATE west = td::FromUnix(moment, 50, -210, false);     // -03:30
  // The flag adds an hour to the 720 minutes: 780 minutes after 22:45:09 is 11:45:09 on 1 July.
  const TIMEDATE farEast = td::FromUnix(moment, 50, 720, true);    // +12 with daylight saving: +13:00
  struct Case {
    const TIMEDATE* time;
    int style;
    const char* text;
  } cases[] = {
      {&east, 0, "2025-07-01T04:15:09.50+05:30"},
      {&east, 1, "20250701T041509+0530"},
      {&east, 2, "2025-07-01"},
      {&east, 3, "20250701"},
      {&east, 4, "2025-06-30T22:45:09.50Z"},
      {&east, 5, "20250630T224509Z"},
      {&east, 6, "20250701T041509"},
      {&east, 7, "2025-06-30T22:45:09Z"},
      {&east, 99, "Tue,  1 Jul 2025 04:15:09 +0530"},
      {&west, 0, "2025-06-30T19:15:09.50-03:30"},
      {&west, 1, "20250630T191509-0330"},
      {&west, 6, "20250630T191509"},
      {&west, 7, "2025-06-30T22:45:09Z"},
      {&west, 99, "Mon, 30 Jun 2025 19:15:09 -0330"},
      {&farEast, 0, "2025-07-01T11:45:09.50+13:00"},
      {&farEast, 1, "20250701T114509+1300"},
      {&farEast, 5, "20250630T224509Z"},
      {&farEast, 99, "Tue,  1 Jul 2025 11:45:09 +1300"},
      {&east, 8, "(none)"},
      {&east, 98, "(none)"},
  };
  // Styles 4, 5 and 7 convert to UTC, so style 7 gives one text for east and west; the other
  // accepted styles print the local date or clock. 8 and 98 are refused.
  for (const Case& c : cases) EXPECT_EQ(Iso(*c.time, c.style), c.text) << "style " << c.style;

  // Style 99 is FormatRfc822Date itself.
  for (const TIMEDATE* t : {&east, &west, &farEast}) EXPECT_EQ(Iso(*t, 99), Rfc822(*t));
  EXPECT_EQ(Stamp(east), "2025 04:15:09.50");
  EXPECT_EQ(Stamp(farEast), "2025 11:45:09.50");

  // A date without a time of day: noon in the RFC 822 form and the stamp.
  const TIMEDATE day = td::DateOnly(2025, 1, 5);
  EXPECT_EQ(Rfc822(day), "Sun,  5 Jan 2025 12:00:00 +0000");
  EXPECT_EQ(Stamp(day), "2025 12:00:00.00");
  // Unlike the two forms above, style 5 does not fall back to noon when the time of day is absent.
  EXPECT_EQ(Iso(day, 5), "(none)");

  // Nothing to break down.
  TIMEDATE noDate = east;
  // Only the date part is replaced; the time of day from east stays, and that alone is not enough
  // to format.
  noDate.Innards[1] = td::kNoDate;
  // The buffer starts non-empty to show that a refused date still clears it.
  char buffer[kIsoDateBufferSize] = "x";
  EXPECT_EQ(FormatRfc822Date(&noDate, buffer), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(FormatYearTimeStamp(&noDate, buffer), 0);
  EXPECT_EQ(FormatRfc822Date(nullptr, buffer), 0);
  EXPECT_EQ(FormatYearTimeStamp(&east, nullptr), 0);
}

}  // namespace
