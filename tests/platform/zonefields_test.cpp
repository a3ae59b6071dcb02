// The zone fields of times taken in the process's zone: the zone's own offset all year, whatever its saving
// (Europe/Dublin, whose rules count winter time as a saving of minus one hour; Australia/Lord_Howe, whose saving is
// half an hour; Antarctica/Troll, whose saving is two hours), with the daylight-saving flag in its summer; the
// local time of the value is the one on the zone's clocks, its text shows it with the offset in force, and the
// fields turn back into the same moment. Stored in a note and read back, the value keeps its fields.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/time/timedate.h"
#include "platform/time/timetext.h"
#include "platform/zone_scope.h"
#include "testkit/fixture.h"
#include "testkit/storebuilder.h"

namespace zonefields_test {
namespace {

namespace td = zelto_platform::timedate;
using platform_test::ZoneScope;

constexpr int64_t kWinterNorth = 1736942400;  // 2025-01-15 12:00 UTC
constexpr int64_t kSummerNorth = 1752580800;  // 2025-07-15 12:00 UTC

struct Case {
  const char* tz;
  int64_t moment;
  int32_t zone;       // the zone field
  bool dst;           // the daylight-saving flag
  const char* clock;  // the zone's clocks at the moment, "HH:MM"
  const char* shown;  // the offset in force as the time text shows it
};

const Case kCases[] = {
    {"Europe/London", kWinterNorth, 0, false, "12:00", " UTC"},
    {"Europe/London", kSummerNorth, 0, true, "13:00", " UTC+01:00"},
    {"Europe/Dublin", kWinterNorth, 0, false, "12:00", " UTC"},
    {"Europe/Dublin", kSummerNorth, 0, true, "13:00", " UTC+01:00"},
    {"Australia/Lord_Howe", kWinterNorth, 630, true, "23:00", " UTC+11:00"},   // its summer: half an hour on
    {"Australia/Lord_Howe", kSummerNorth, 630, false, "22:30", " UTC+10:30"},  // its winter
    {"Antarctica/Troll", kWinterNorth, 0, false, "12:00", " UTC"},
    {"Antarctica/Troll", kSummerNorth, 0, true, "14:00", " UTC+02:00"},  // two hours on
    {"America/New_York", kWinterNorth, -300, false, "07:00", " UTC-05:00"},
    {"America/New_York", kSummerNorth, -300, true, "08:00", " UTC-04:00"},
    {"America/St_Johns", kWinterNorth, -210, false, "08:30", " UTC-03:30"},
    {"America/St_Johns", kSummerNorth, -210, true, "09:30", " UTC-02:30"},
    {"Australia/Adelaide", kWinterNorth, 570, true, "22:30", " UTC+10:30"},
    {"Australia/Adelaide", kSummerNorth, 570, false, "21:30", " UTC+09:30"},
    {"Pacific/Chatham", kWinterNorth, 765, true, "01:45", " UTC+13:45"},
    {"Pacific/Chatham", kSummerNorth, 765, false, "00:45", " UTC+12:45"},
    {"America/Santiago", kWinterNorth, -240, true, "09:00", " UTC-03:00"},
    {"America/Santiago", kSummerNorth, -240, false, "08:00", " UTC-04:00"},
    {"Asia/Kathmandu", kWinterNorth, 345, false, "17:45", " UTC+05:45"},
    {"Asia/Kolkata", kSummerNorth, 330, false, "17:30", " UTC+05:30"},
    {"Pacific/Kiritimati", kWinterNorth, 840, false, "02:00", " UTC+14:00"},
    {"Pacific/Pago_Pago", kSummerNorth, -660, false, "01:00", " UTC-11:00"},
    {"America/Sao_Paulo", kWinterNorth, -180, false, "09:00", " UTC-03:00"},
    {"UTC", kSummerNorth, 0, false, "12:00", " UTC"},
};

// The time item of a stored note, read from the store.
TIMEDATE ReadTime(DBHANDLE db, NOTEID id, const char* name) {
  TIMEDATE t{};
  NOTEHANDLE note = NULLHANDLE;
  EXPECT_EQ(NotesOpenNote(db, id, 0, &note), NOERROR);
  if (note == NULLHANDLE) return t;
  const std::vector<std::vector<uint8_t>> values = testkit::ReadItemValues(note, name);
  NotesCloseNote(note);
  EXPECT_EQ(values.size(), 1u);
  if (values.size() == 1 && values[0].size() == 2 + sizeof t) std::memcpy(&t, values[0].data() + 2, sizeof t);
  return t;
}

std::string Clock(const NotesTimeFields& f) {
  char b[16];
  std::snprintf(b, sizeof b, "%02d:%02d", static_cast<int>(f.hour), static_cast<int>(f.minute));
  return b;
}

class ZoneFields : public testkit::ZeltoTest {
 protected:
  void TearDown() override {
    HostSetCurrentTime(-1);
    ZeltoTest::TearDown();
  }
};

TEST_F(ZoneFields, TheZonesOwnOffsetAllYearWhateverItsSaving) {
  testkit::TestDb db("zones.nsf");
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.tz) + " at " + std::to_string(c.moment));
    ZoneScope scope(c.tz);
    // Taken as the current time, and as a moment.
    HostSetCurrentTime(c.moment);
    TIMEDATE now{};
    NotesCurrentTime(&now);
    const TIMEDATE moment = td::AtLocalMoment(c.moment, 0);
    EXPECT_EQ(now.Innards[1], moment.Innards[1]);
    int32_t zone = 0;
    BOOL dst = 0;
    NotesCurrentTimeZone(&zone, &dst);
    EXPECT_EQ(zone, c.zone);
    EXPECT_EQ(dst != 0, c.dst);

    // Stored in a note and read back.
    const NOTEID id = db.Note().Text("Form", "Memo").Time("When", now).Save();
    ASSERT_NE(id, 0u);
    const TIMEDATE stored = ReadTime(db.handle(), id, "When");
    EXPECT_EQ(td::ZoneMinutes(stored), c.zone);
    EXPECT_EQ(td::Dst(stored), c.dst);
    int64_t seconds = 0;
    ASSERT_TRUE(td::ToUnix(stored, &seconds, nullptr));
    EXPECT_EQ(seconds, c.moment);

    // Its local time is the zone's clock, and its fields turn back into the same moment and zone.
    NotesTimeFields f{};
    ASSERT_EQ(NotesGmtToLocal(&stored, &f), NOERROR);
    EXPECT_EQ(Clock(f), c.clock);
    EXPECT_EQ(f.zone, c.zone);
    EXPECT_EQ(f.dst != 0, c.dst);
    TIMEDATE back{};
    ASSERT_EQ(NotesLocalToGmt(&f, &back), NOERROR);
    EXPECT_EQ(back.Innards[0], stored.Innards[0]);
    EXPECT_EQ(back.Innards[1], stored.Innards[1]);

    // The text shows the clock and the offset in force.
    const TFMT withZone{kTfmtDateFull, kTfmtTimeHourMinute, kTfmtZoneAlways, kTfmtShowDateTime};
    INTLFORMAT intl{};
    ASSERT_EQ(NotesGetIntlSettings(&intl), NOERROR);
    intl.Flags |= kIntlClock24Hour;
    char text[81];
    uint16_t length = 0;
    ASSERT_EQ(NotesTimeToText(&intl, &withZone, &stored, text, sizeof text, &length), NOERROR);
    const std::string shown(text, length);
    EXPECT_NE(shown.find(std::string(c.clock) + c.shown), std::string::npos) << shown;

    // A clock time of the zone's own calendar is that moment.
    TIMEDATE fromClock{};
    ASSERT_TRUE(td::FromLocalFields(f.year, f.month, f.day, f.hour, f.minute, f.second, 0, &fromClock));
    EXPECT_EQ(fromClock.Innards[0], stored.Innards[0]);
    EXPECT_EQ(fromClock.Innards[1], stored.Innards[1]);
  }
}

}  // namespace
}  // namespace zonefields_test
