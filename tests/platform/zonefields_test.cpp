// The zone fields of times taken in the process's zone: the zone's own offset all year, whatever its saving
// (Europe/Dublin, whose rules count winter time as a saving of minus one hour; Australia/Lord_Howe, whose saving is
// half an hour; Antarctica/Troll, whose saving is two hours), with the daylight-saving flag in its summer; the
// local time of the value is the one on the zone's clocks, its text shows it with the offset in force, and the
// fields turn back into the same moment. Stored in a note and read back, the value keeps its fields.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/time/timedate.h"
#include "platform/time/timetext.h"
#include "platform/zone_scope.h"
#include "testkit/fixture.h"
#include "testkit/shell.h"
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
    // Double summer time: two hours on, between two seasons of summer time.
    {"Europe/London", -902059200, 0, true, "14:00", " UTC+02:00"},   // 1941-06-01 12:00 UTC
    {"Europe/Berlin", -774619200, 60, true, "15:00", " UTC+03:00"},  // 1945-06-15 12:00 UTC
    {"Europe/Lisbon", -806155200, 0, true, "14:00", " UTC+02:00"},   // 1944-06-15 12:00 UTC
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
    // Taken as a moment, and as the current time (the host's clock is set to moments since 1970 only).
    const TIMEDATE moment = td::AtLocalMoment(c.moment, 0);
    EXPECT_EQ(td::ZoneMinutes(moment), c.zone);
    EXPECT_EQ(td::Dst(moment), c.dst);
    TIMEDATE now = moment;
    if (c.moment >= 0) {
      HostSetCurrentTime(c.moment);
      NotesCurrentTime(&now);
      EXPECT_EQ(now.Innards[1], moment.Innards[1]);
      int32_t zone = 0;
      BOOL dst = 0;
      NotesCurrentTimeZone(&zone, &dst);
      EXPECT_EQ(zone, c.zone);
      EXPECT_EQ(dst != 0, c.dst);
    }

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


// The oracle: Python's zoneinfo, which reads the system's zone files on its own. For each zone, a moment every five
// days (an hour later each time) in 2022-2026, and the moments around every change of its clocks or of its rules'
// saving from 1970 to 2037 (one second, half an hour, one and two hours on either side): the zone, the moment,
// the offset in force (seconds) and the zone's clock.
constexpr const char* kOracle = R"(import sys
from datetime import datetime, timezone
from zoneinfo import ZoneInfo
DAY = 86400
def at(y, m, d): return int(datetime(y, m, d, tzinfo=timezone.utc).timestamp())
for name in sys.argv[1:]:
    tz = ZoneInfo(name)
    def state(s):
        d = datetime.fromtimestamp(s, tz)
        return (d.utcoffset(), d.dst())
    moments = set(range(at(2022, 1, 1) + 7 * 3600, at(2027, 1, 1), 5 * DAY + 3600))
    s, prev, end = at(1970, 1, 2), state(at(1970, 1, 2)), at(2037, 12, 1)
    while s < end:
        n = s + DAY
        if state(n) != prev:
            lo, hi = s, n
            while hi - lo > 1:
                mid = (lo + hi) // 2
                if state(mid) == prev: lo = mid
                else: hi = mid
            for d in (-7201, -3601, -1801, -1, 0, 1, 1799, 3600, 7200): moments.add(hi + d)
            prev = state(n)
        s = n
    for m in sorted(moments):
        d = datetime.fromtimestamp(m, tz)
        print(name, m, int(d.utcoffset().total_seconds()), d.strftime('%Y-%m-%d %H:%M:%S'))
)";

constexpr int64_t kWindowStart = 1640995200;  // 2022-01-01 00:00 UTC
constexpr int64_t kWindowEnd = 1798761600;    // 2027-01-01 00:00 UTC

// The zone fields each offset in force reads as in 2022-2026, from the moment given on: one own offset per zone,
// whatever the saving and whichever season the zone's rules count as the saving.
struct OwnFields {
  const char* tz;
  int64_t from;
  int32_t offset;  // minutes in force
  int32_t zone;
  bool dst;
};

const OwnFields kOwnFields[] = {
    {"Europe/Dublin", kWindowStart, 0, 0, false},  // its rules: winter is a saving of minus one hour
    {"Europe/Dublin", kWindowStart, 60, 0, true},
    {"Europe/London", kWindowStart, 0, 0, false},
    {"Europe/London", kWindowStart, 60, 0, true},
    {"Australia/Lord_Howe", kWindowStart, 630, 630, false},
    {"Australia/Lord_Howe", kWindowStart, 660, 630, true},  // half an hour on
    {"Antarctica/Troll", kWindowStart, 0, 0, false},
    {"Antarctica/Troll", kWindowStart, 120, 0, true},  // two hours on
    {"Africa/Casablanca", kWindowStart, 0, 0, false},   // its rules: Ramadan is a saving of minus one hour
    {"Africa/Casablanca", kWindowStart, 60, 0, true},
    {"America/Asuncion", kWindowStart, -240, -240, false},
    {"America/Asuncion", kWindowStart, -180, -240, true},
    {"America/Asuncion", 1728961200, -180, -180, false},  // 2024-10-15: -03:00 its standard time for good
    {"Asia/Kathmandu", kWindowStart, 345, 345, false},
    {"Pacific/Chatham", kWindowStart, 765, 765, false},
    {"Pacific/Chatham", kWindowStart, 825, 765, true},
    {"America/New_York", kWindowStart, -300, -300, false},
    {"America/New_York", kWindowStart, -240, -300, true},
    {"Australia/Sydney", kWindowStart, 600, 600, false},
    {"Australia/Sydney", kWindowStart, 660, 600, true},
    {"Pacific/Rarotonga", kWindowStart, -600, -600, false},  // half-hour summers in 1978-1991
    {"UTC", kWindowStart, 0, 0, false},
};

std::string OffsetText(int32_t minutes) {
  if (minutes == 0) return " UTC";
  char b[16];
  std::snprintf(b, sizeof b, " UTC%c%02d:%02d", minutes < 0 ? '-' : '+', std::abs(minutes) / 60, std::abs(minutes) % 60);
  return b;
}

std::string Fields(const NotesTimeFields& f) {
  char b[64];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", static_cast<int>(f.year), static_cast<int>(f.month),
                static_cast<int>(f.day), static_cast<int>(f.hour), static_cast<int>(f.minute),
                static_cast<int>(f.second));
  return b;
}

// Every moment of every zone: taken as the current time, its zone fields are the zone's own ones (the same for
// every moment of the same offset in force), its clock and text are the zone's, its fields turn back into the very
// moment (savings of half an hour and two hours included), and stored in a note it reads back the same.
TEST_F(ZoneFields, EveryMomentAroundEveryChangeReadsOneOwnOffsetAndComesBack) {
  const std::string script = WriteFile("oracle.py", kOracle);
  std::string zones;
  std::map<std::string, int> moments;
  for (const OwnFields& o : kOwnFields) {
    if (moments.emplace(o.tz, 0).second) zones += std::string(" ") + o.tz;
  }
  const std::string oracle = testkit::Shell("python3 " + script + zones);
  testkit::TestDb db("moments.nsf");
  INTLFORMAT intl{};
  ASSERT_EQ(NotesGetIntlSettings(&intl), NOERROR);
  intl.Flags |= kIntlClock24Hour | kIntlDateYMD;
  std::strcpy(intl.DateString, "-");
  const TFMT format{kTfmtDateFull, kTfmtTimeFull, kTfmtZoneAlways, kTfmtShowDateTime};

  std::vector<std::string> faults;  // the first few of each zone
  std::map<std::string, int> faultCount;
  auto fault = [&](const std::string& tz, int64_t s, const std::string& what) {
    if (++faultCount[tz] <= 4) faults.push_back(tz + " at " + std::to_string(s) + ": " + what);
  };
  std::istringstream lines(oracle);
  std::string tz, date, clock, current;
  int64_t s = 0, offsetSeconds = 0;
  std::unique_ptr<ZoneScope> scope;
  std::vector<std::pair<int64_t, TIMEDATE>> kept;  // the moments at the changes in 2022-2026, stored at the end
  auto storeKept = [&] {
    if (kept.empty()) return;
    testkit::NoteBuilder note = db.Note();
    note.Text("Form", "Moments");
    for (size_t i = 0; i < kept.size(); ++i) note.Time("T" + std::to_string(i), kept[i].second);
    const NOTEID id = note.Save();
    NOTEHANDLE h = NULLHANDLE;
    if (id == 0 || NotesOpenNote(db.handle(), id, 0, &h) != NOERROR) {
      fault(current, 0, "the moments could not be stored");
      kept.clear();
      return;
    }
    for (size_t i = 0; i < kept.size(); ++i) {
      const std::vector<std::vector<uint8_t>> values = testkit::ReadItemValues(h, ("T" + std::to_string(i)).c_str());
      TIMEDATE back{};
      if (values.size() == 1 && values[0].size() == 2 + sizeof back) std::memcpy(&back, values[0].data() + 2, sizeof back);
      if (std::memcmp(&back, &kept[i].second, sizeof back) != 0) fault(current, kept[i].first, "stored differently");
    }
    NotesCloseNote(h);
    kept.clear();
  };
  while (lines >> tz >> s >> offsetSeconds >> date >> clock) {
    if (tz != current) {
      storeKept();
      scope.reset();
      scope = std::make_unique<ZoneScope>(tz.c_str());
      current = tz;
    }
    ++moments[tz];
    const int32_t offset = static_cast<int32_t>(offsetSeconds / 60);
    const std::string wall = date + " " + clock;
    HostSetCurrentTime(s);
    TIMEDATE now{};
    NotesCurrentTime(&now);
    int32_t zone = 0;
    BOOL dst = 0;
    NotesCurrentTimeZone(&zone, &dst);
    int64_t seconds = 0;
    if (!td::ToUnix(now, &seconds, nullptr) || seconds != s) fault(tz, s, "not the moment");
    if (zone != td::ZoneMinutes(now) || (dst != 0) != td::Dst(now)) fault(tz, s, "the current zone differs");
    if (s >= kWindowStart && s < kWindowEnd) {
      const OwnFields* want = nullptr;
      for (const OwnFields& o : kOwnFields) {
        if (tz == o.tz && o.offset == offset && o.from <= s) want = &o;
      }
      if (want == nullptr) fault(tz, s, "offset " + std::to_string(offset) + " not in the table");
      else if (td::ZoneMinutes(now) != want->zone || td::Dst(now) != want->dst)
        fault(tz, s, "offset " + std::to_string(offset) + " read as zone " + std::to_string(td::ZoneMinutes(now)) +
                         (td::Dst(now) ? " with" : " without") + " daylight saving");
    }
    NotesTimeFields f{};
    if (NotesGmtToLocal(&now, &f) != NOERROR || Fields(f) != wall)
      fault(tz, s, "clock " + Fields(f) + ", the zone's " + wall);
    if (td::OwnOffsetMinutes(now) != offset) fault(tz, s, "offset " + std::to_string(td::OwnOffsetMinutes(now)));
    TIMEDATE back{};
    if (NotesLocalToGmt(&f, &back) != NOERROR || std::memcmp(&back, &now, sizeof back) != 0) {
      int64_t b = 0;
      td::ToUnix(back, &b, nullptr);
      fault(tz, s, "the fields of " + wall + " come back " + std::to_string(b - s) + " s away");
    }
    char text[81];
    uint16_t length = 0;
    if (NotesTimeToText(&intl, &format, &now, text, sizeof text, &length) != NOERROR ||
        std::string(text, length) != wall + OffsetText(offset))
      fault(tz, s, "text \"" + std::string(text, length) + "\", the zone's " + wall + OffsetText(offset));
    if (s >= kWindowStart && s < kWindowEnd) kept.emplace_back(s, now);
  }
  storeKept();
  for (const auto& [name, count] : moments) EXPECT_GT(count, 300) << name << ": the oracle gave too few moments";
  EXPECT_TRUE(faults.empty()) << [&] {
    std::string all;
    for (const auto& [name, count] : faultCount) all += name + ": " + std::to_string(count) + " faults\n";
    for (const std::string& line : faults) all += line + "\n";
    return all;
  }();
}


// A zone is never answered from the one before it: TZ set to another zone and read again later (tzset) gives that
// zone's own fields, though the two have the same offset and saving flag at the moment. Lagos is +01 all year;
// Casablanca's +01 is read as +00 with daylight saving.
TEST_F(ZoneFields, AZoneReadAgainIsNotAnsweredFromTheZoneBefore) {
  constexpr int64_t kMoment = 1731672000;  // 2024-11-15 12:00 UTC: no Ramadan within 400 days before or 60 after
  ZoneScope lagos("Africa/Lagos");
  EXPECT_EQ(td::ZoneMinutes(td::AtLocalMoment(kMoment, 0)), 60);
  setenv("TZ", "Africa/Casablanca", 1);  // not read yet: the C library still has Lagos's rules
  const TIMEDATE before = td::AtLocalMoment(kMoment, 0);
  EXPECT_EQ(td::ZoneMinutes(before), 60);
  EXPECT_FALSE(td::Dst(before));
  tzset();
  const TIMEDATE after = td::AtLocalMoment(kMoment, 0);
  EXPECT_EQ(td::ZoneMinutes(after), 0);
  EXPECT_TRUE(td::Dst(after));
}

}  // namespace
}  // namespace zonefields_test
