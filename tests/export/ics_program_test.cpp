// bench/programs/zelto_ics as a user runs it (libzelto.so and its installed headers only): saved appointments
// written into one VCALENDAR file through one zone list built with BuildIcsTimeZone and freed with
// FreeIcsTimeZone, the file read by python3-icalendar.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/time/timedate.h"
#include "testkit/cdbuilder.h"
#include "testkit/fixture.h"
#include "testkit/storebuilder.h"
#include "testkit/shell.h"

namespace ics_program_test {
namespace {

namespace td = zelto_platform::timedate;

// Prints the zones and, per component, its kind, summary and start and end instants (UTC), one a line.
const char kReader[] = R"PY(
import sys, datetime, icalendar
data = open(sys.argv[1], 'rb').read()
lines = data.split(b'\r\n')
assert lines[-1] == b'' and all(len(l) <= 75 and b'\n' not in l for l in lines), 'lines'
cal = icalendar.Calendar.from_ical(data)
assert not [e for c in cal.walk() for e in getattr(c, 'errors', [])], 'errors'
for z in cal.walk('VTIMEZONE'):
    print('zone', z['TZID'], ' '.join(s.name for s in z.subcomponents))
utc = datetime.timezone.utc
for c in cal.subcomponents:
    if c.name != 'VTIMEZONE':
        print(c.name, c['SUMMARY'], c['DTSTART'].dt.astimezone(utc).isoformat(),
              c['DTEND'].dt.astimezone(utc).isoformat())
)PY";

class IcsProgramTest : public testkit::ZeltoTest {
 protected:
  static std::string Program() {
    const char* dir = std::getenv("ZELTO_TEST_BINARY_DIR");
    return std::string(dir != nullptr ? dir : ".") + "/bench/zelto_ics";
  }
  // Standard output of the command; *status gets its exit status.
  static std::string Run(const std::string& command, int* status) {
    FILE* p = testkit::Popen(command.c_str(), "r");
    EXPECT_NE(p, nullptr) << command;
    std::string out;
    char buf[4096];
    size_t n;
    while (p != nullptr && (n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int raw = p != nullptr ? ::pclose(p) : -1;
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
  }
  NOTEID Appointment(testkit::TestDb& db, const char* subject, int64_t unixStart) {
    testkit::CdBuilder body;
    body.Text(std::string("Agenda of ") + subject);
    const auto& records = body.Records();
    return db.Note()
        .Text("Form", "Appointment")
        .Text("Subject", subject)
        .Text("StartTimeZone", "Z=5$DO=1$DL=3 2 1 11 1 1$ZN=Eastern")
        .Time("StartDateTime", td::FromUnix(unixStart, 0, -300, false))
        .Time("EndDateTime", td::FromUnix(unixStart + 3600, 0, -300, false))
        .RichText("Body", std::string_view(reinterpret_cast<const char*>(records.data()), records.size()))
        .Save();
  }
};

TEST_F(IcsProgramTest, TwoAppointmentsOfOneZoneThroughOneZoneListGiveOneTimezoneBlock) {
  testkit::TestDb db("calendar.nsf");
  const NOTEID a = Appointment(db, "Plans", 1736087400);  // 2025-01-05 14:30 UTC, 09:30 in Eastern
  const NOTEID b = Appointment(db, "Budget", 1738765800);  // 2025-02-05 14:30 UTC
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  const std::string ids = WriteFile("ids", std::to_string(a) + "\n" + std::to_string(b) + "\n");
  const std::string output = PathIn("out.ics"), reader = WriteFile("reader.py", kReader);
  int status = -1;
  Run("'" + Program() + "' calendar.nsf '" + ids + "' '" + output + "'", &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(Run("/usr/bin/python3 '" + reader + "' '" + output + "' 2>&1", &status),
            "zone Eastern STANDARD DAYLIGHT\n"
            "VEVENT Plans 2025-01-05T14:30:00+00:00 2025-01-05T15:30:00+00:00\n"
            "VEVENT Budget 2025-02-05T14:30:00+00:00 2025-02-05T15:30:00+00:00\n");
  EXPECT_EQ(status, 0);

  // Only the work done is a success: a missing database or note, or an unreadable id list, gives 1.
  const std::string bad = WriteFile("bad", "twelve\n"), missing = WriteFile("missing", "0x7FFFF0\n");
  const std::string cases[] = {"missing.nsf '" + ids + "'", "calendar.nsf '" + missing + "'",
                               "calendar.nsf '" + bad + "'", "calendar.nsf '" + PathIn("none") + "'"};
  for (const std::string& args : cases) {
    Run("'" + Program() + "' " + args + " '" + output + "' 2>/dev/null", &status);
    EXPECT_EQ(status, 1) << args;
    Run("'" + Program() + "' --open " + args + " 2>/dev/null", &status);
    EXPECT_EQ(status, 1) << args;
  }
  Run("'" + Program() + "' --open calendar.nsf '" + ids + "'", &status);
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace ics_program_test
