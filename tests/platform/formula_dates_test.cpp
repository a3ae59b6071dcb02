// Dates and times of notes saved to the store and of formula constants, under several zones: local date-times,
// dates alone and clock times alone give the local calendar answers through @Date, @Day, @Hour, @Adjust, @Text,
// arithmetic and @Today, also across daylight-saving changes.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "platform/formula_helpers.h"
#include "platform/time/timedate.h"
#include "platform/zone_scope.h"
#include "testkit/fixture.h"
#include "testkit/storebuilder.h"

namespace {

namespace td = zelto_platform::timedate;
using formula_test::Evaluate;
using platform_test::ZoneScope;

class FormulaDates : public testkit::ZeltoTest {};

constexpr const char* kZones[] = {"UTC", "America/New_York", "Australia/Sydney", "Asia/Kolkata", "Pacific/Chatham"};

// The UTC second of a local clock time in the current zone, worked out with the C library.
time_t LocalSecond(int y, int mo, int d, int h, int mi) {
  struct tm t {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_isdst = -1;
  return mktime(&t);
}

// A stored time as a program of the current zone stores it: the moment with the zone's offset and daylight saving.
TIMEDATE Stored(time_t utc) {
  struct tm local {};
  localtime_r(&utc, &local);
  const int32_t standard = static_cast<int32_t>(local.tm_gmtoff / 60) - (local.tm_isdst > 0 ? 60 : 0);
  return td::FromUnix(utc, 0, standard, local.tm_isdst > 0);
}

std::string LocalText(time_t utc, const char* format) {
  struct tm local {};
  localtime_r(&utc, &local);
  char buf[64];
  strftime(buf, sizeof buf, format, &local);
  return buf;
}

std::string Text(const std::string& formula, NOTEHANDLE note) {
  formula_test::Outcome o = Evaluate(formula, note);
  EXPECT_EQ(o.status, NOERROR) << formula;
  EXPECT_EQ(o.type, 0x0500) << formula;
  return o.values.empty() ? std::string("(none)") : o.values[0];
}

TEST_F(FormulaDates, LocalCalendarAnswersUnderEveryZone) {
  int index = 0;
  for (const char* zone : kZones) {
    SCOPED_TRACE(zone);
    ZoneScope scope(zone);
    testkit::TestDb db("dates/" + std::to_string(index++) + ".nsf");
    // 00:30 and 23:30 local on the 4th of July fall on the 3rd or the 5th in UTC in most zones.
    const time_t early = LocalSecond(2024, 7, 4, 0, 30), late = LocalSecond(2024, 7, 4, 23, 30);
    const time_t beforeSpring = LocalSecond(2024, 3, 9, 12, 0), beforeAutumn = LocalSecond(2024, 4, 6, 12, 0);
    auto b = db.Note();
    b.Time("Early", Stored(early))
        .Time("Late", Stored(late))
        .Time("Spring", Stored(beforeSpring))
        .Time("Autumn", Stored(beforeAutumn))
        .Time("Christmas", td::DateOnly(2024, 12, 25))
        .Time("Teatime", td::TimeOnly(((13 * 60 + 45) * 60) * 100));
    NOTEID id = b.Save();
    ASSERT_NE(id, 0u);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NotesOpenNote(db.handle(), id, 0, &note), NOERROR);

    const struct {
      const char* formula;
      std::string text;
    } cases[] = {
        // stored local date-times
        {"@Text(@Day(Early)) + \" \" + @Text(@Hour(Early)) + \":\" + @Text(@Minute(Early))", "4 0:30"},
        {"@Text(@Day(Late)) + \" \" + @Text(@Hour(Late))", "4 23"},
        {"@Text(@Day(@Date(Early)) * 100 + @Day(@Date(Late)))", "404"},
        {"@Text(@Date(Late))", "07/04/2024"},
        {"@Text(Early)", "07/04/2024 12:30:00 AM"},
        {"@Text(Late)", "07/04/2024 11:30:00 PM"},
        {"@Text(@Date(Late) = @Date(Early))", "1"},
        {"@Text(@Date(2024; 7; 4; 23; 30; 0) = Late)", "1"},
        // a date alone stays a date alone through arithmetic and text
        {"@Text(Christmas)", "12/25/2024"},
        {"@Text(@Day(Christmas)) + \"/\" + @Text(@Hour(Christmas))", "25/0"},
        {"@Text(Christmas + 86400)", "12/26/2024"},
        {"@Text(Christmas - 7 * 86400)", "12/18/2024"},
        {"@Text(@Adjust(Christmas; 0; 2; 7; 0; 0; 0))", "03/04/2025"},
        {"@Text(Christmas - [12/24/2024])", "86400"},
        {"@Text(Christmas = [12/25/2024])", "1"},
        {"@Text(@Date(Christmas))", "12/25/2024"},
        {"@Text(Late < Christmas & Christmas < [12/25/2024 00:01])", "1"},
        // a clock time alone stays a clock time alone
        {"@Text(Teatime)", "01:45:00 PM"},
        {"@Text(@Hour(Teatime)) + \":\" + @Text(@Minute(Teatime))", "13:45"},
        {"@Text(Teatime + 11 * 3600)", "12:45:00 AM"},
        // constants are as typed, local when they carry both
        {"@Text(@Hour([13:45]))", "13"},
        {"@Text([13:45])", "01:45:00 PM"},
        {"@Text([12/25/2024])", "12/25/2024"},
        {"@Text([2024-12-25 13:45])", "12/25/2024 01:45:00 PM"},
        {"@Text(@Hour([12/25/2024 13:45]))", "13"},
        // a day later on the calendar keeps the clock time across daylight-saving changes
        {"@Text(@Adjust(Spring; 0; 0; 1; 0; 0; 0))", "03/10/2024 12:00:00 PM"},
        {"@Text(@Adjust(Autumn; 0; 0; 1; 0; 0; 0))", "04/07/2024 12:00:00 PM"},
        {"@Text(@Adjust([03/09/2024 12:00]; 0; 0; 1; 3; 0; 0))", "03/10/2024 03:00:00 PM"},
        {"@Text(@Adjust([01/31/2024 08:00]; 0; 1; 0; 0; 0; 0))", "02/29/2024 08:00:00 AM"},
        // 24 hours later is the same moment everywhere: the clock shows what the zone shows then
        {"@Text(Spring + 86400)", LocalText(beforeSpring + 86400, "%m/%d/%Y %I:%M:%S %p")},
        {"@Text(Autumn + 86400)", LocalText(beforeAutumn + 86400, "%m/%d/%Y %I:%M:%S %p")},
        // today is the local calendar date, without a time of day
        {"@Text(@Today = @Date(@Now))", "1"},
        {"@Text(@Tomorrow - @Today) + \" \" + @Text(@Today - @Yesterday)", "86400 86400"},
        {"@Text(@Hour(@Today))", "0"},
        {"@Text(@Contains(@Text(@Today); \":\"))", "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(Text(c.formula, note), c.text) << c.formula;

    // @Today against the C library's local date (read again if midnight passed in between).
    for (int attempt = 0; attempt < 2; ++attempt) {
      const std::string before = LocalText(time(nullptr), "%m/%d/%Y");
      const std::string today = Text("@Text(@Today)", note);
      if (before != LocalText(time(nullptr), "%m/%d/%Y")) continue;
      EXPECT_EQ(today, before);
      break;
    }
    NotesCloseNote(note);
  }
}


// Hours, minutes and seconds added by @Adjust are elapsed time from the moment, in both passes of the hour that a
// change back repeats (also where the saving is two hours or half an hour): adjusting by nothing keeps the moment,
// one second on is one second later, an hour on and back is the moment again.
TEST_F(FormulaDates, AdjustByTheClockIsElapsedTimeInBothPassesOfARepeatedHour) {
  const struct {
    const char* zone;
    int64_t second;   // the second pass of the repeated hour, 10 minutes in
    int64_t saving;   // seconds the clocks went back
  } moments[] = {
      {"Europe/Dublin", 1729991400, 3600},       // 2024-10-27 01:10 GMT
      {"Europe/London", 1729991400, 3600},
      {"America/New_York", 1730614200, 3600},    // 2024-11-03 01:10 EST
      {"Antarctica/Troll", 1729991400, 7200},    // 2024-10-27 01:10 +00
      {"Australia/Lord_Howe", 1712416200, 1800}, // 2024-04-07 01:40 +10:30
      {"UTC", 1729991400, 0},
  };
  const struct {
    const char* formula;
    const char* text;
  } cases[] = {
      {"@Text(@Now - @Adjust(@Now; 0; 0; 0; 0; 0; 0))", "0"},
      {"@Text(@Adjust(@Now; 0; 0; 0; 0; 0; 1) - @Now)", "1"},
      {"@Text(@Adjust(@Now; 0; 0; 0; 1; 0; 0) - @Now)", "3600"},
      {"@Text(@Adjust(@Adjust(@Now; 0; 0; 0; 1; 0; 0); 0; 0; 0; -1; 0; 0) - @Now)", "0"},
      {"@Text(@Adjust(@Now; 0; 0; 0; 0; -30; 0) - @Now)", "-1800"},
  };
  testkit::TestDb db("adjust.nsf");
  const NOTEID id = db.Note().Text("Form", "Memo").Save();
  ASSERT_NE(id, 0u);
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db.handle(), id, 0, &note), NOERROR);
  for (const auto& m : moments) {
    ZoneScope scope(m.zone);
    for (const int64_t at : {m.second - m.saving, m.second, m.second + 86400 * 30}) {
      SCOPED_TRACE(std::string(m.zone) + " at " + std::to_string(at));
      HostSetCurrentTime(at);
      for (const auto& c : cases) EXPECT_EQ(Text(c.formula, note), c.text) << c.formula;
    }
  }
  HostSetCurrentTime(-1);
  NotesCloseNote(note);
}

}  // namespace
