// Saved appointments written into one VCALENDAR file with one zone list, as a user runs it: bench/programs/zelto_ics
// (a program linking libzelto.so and its installed headers: the database opened once, each note opened and its
// "Body" connected, GenerateICSForRTItem to one file, the zone list from BuildIcsTimeZone), against the store floor
// (the `sqlite3` shell reading the same notes' item rows with the store's page cache, a whole
// process too), taking turns, at 1,000 and 10,000 notes; growth time(10,000) / time(1,000) of our side. Each figure
// is the median of its turns. Before the turns our file is read by python3-icalendar: one VTIMEZONE, one VEVENT per
// note, no component errors. Beside the row, python3-icalendar writing the same events from memory (no store, no
// rich text) as a whole process, and what our store alone costs these notes (zelto_ics --open: each note opened
// and closed, a whole process: notes_opened_s, notes_opened_cpu_s), the least any export through it pays. On a
// loaded machine the processes' user and system time is steadier than the wall clock: ours_cpu_s, tool_cpu_s,
// cpu_ratio, cpu_growth, open_cpu_ratio.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/records/types.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "platform/time/timedate.h"
#include "process_timer.h"
#include "testkit/cdbuilder.h"
#include "testkit/scratchdir.h"

namespace {

constexpr int kSmall = 1000;
constexpr int kLarge = 10000;
constexpr int kRounds = 5;

struct DataDir : testkit::ScratchDir {
  DataDir() : testkit::ScratchDir("exportics") {
    ::setenv("ZELTO_INI", (dir + "/notes.ini").c_str(), 1);
    std::ofstream(dir + "/notes.ini", std::ios::app) << "StoreDurability=normal\n";
  }
};

// A database of `count` appointments; their note ids into idsPath, one a line.
bool StoreAppointments(const std::string& database, int count, const std::string& idsPath) {
  if (PlatformCreateDatabase(database.c_str(), "bench", nullptr) != 0) return false;
  DBHANDLE db = NULLHANDLE;
  if (NotesOpenDatabase(database.c_str(), &db) != 0) return false;
  std::ofstream ids(idsPath);
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    NOTEHANDLE note = NULLHANDLE;
    if (NotesCreateNote(db, &note) != 0) return false;
    const std::string subject = "Meeting " + std::to_string(i) + ": plans, budget; review";
    NotesSetItemText(note, "Form", "Appointment", 0xFFFF);
    NotesSetItemText(note, "Subject", subject.c_str(), 0xFFFF);
    NotesSetItemText(note, "Location", "Room 4", 0xFFFF);
    NotesSetItemText(note, "StartTimeZone", "Z=5$DO=1$DL=3 2 1 11 1 1$ZN=Eastern", 0xFFFF);
    const TIMEDATE start = zelto_platform::timedate::FromUnix(1736087400 + i * 3600LL, 0, -300, false);
    const TIMEDATE end = zelto_platform::timedate::FromUnix(1736091000 + i * 3600LL, 0, -300, false);
    for (const auto& [name, t] : {std::pair<const char*, TIMEDATE>{"StartDateTime", start}, {"EndDateTime", end}})
      NotesAppendItem(note, 0, name, TYPE_TIME, &t, sizeof t);
    testkit::CdBuilder body;
    body.Text("Agenda for meeting " + std::to_string(i) + ": the plans and the budget.");
    const std::vector<uint8_t> records = body.Records();
    NotesAppendItem(note, 0, "Body", TYPE_COMPOSITE, records.data(), static_cast<DWORD>(records.size()));
    NOTEID id = 0;
    ok = NotesUpdateNote(note, 0) == 0 && NotesGetNoteHeader(note, kNoteFieldId, &id) == 0;
    ids << id << "\n";
    NotesCloseNote(note);
  }
  NotesCloseDatabase(db);
  return ok;
}

// Reads the object with python3-icalendar: "timezones events errors".
const char kReader[] = R"PY(
import sys, icalendar
cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())
errors = sum(len(getattr(c, 'errors', [])) for c in cal.walk())
print(len(cal.walk('VTIMEZONE')), len(cal.walk('VEVENT')), errors)
)PY";

const char kPeer[] = R"PY(
import sys, datetime, icalendar
n = int(sys.argv[1])
cal = icalendar.Calendar()
cal.add('prodid', '-//bench//EN'); cal.add('version', '2.0'); cal.add('method', 'REQUEST')
base = datetime.datetime(2025, 1, 5, 14, 30, tzinfo=datetime.timezone.utc)
for i in range(n):
    e = icalendar.Event()
    e.add('dtstart', base + datetime.timedelta(hours=i)); e.add('dtend', base + datetime.timedelta(hours=i + 1))
    e.add('summary', 'Meeting %d: plans, budget; review' % i); e.add('location', 'Room 4')
    e.add('description', 'Agenda for meeting %d: the plans and the budget.' % i)
    e.add('uid', '%032X-Duderu_Notes_Generated' % i)
    cal.add_component(e)
sys.stdout.buffer.write(cal.to_ical())
)PY";

std::string g_ours;  // bench/zelto_ics of this build

// Wall-clock and processor-time (user and system) runs of one side; a failed run spoils the side.
struct Runs {
  std::vector<double> wall, cpu;
  bool failed = false;
  void Add(const benchkit::ProcessRun& r, bool answered = true) {
    if (r.seconds < 0 || !answered) {
      failed = true;
      return;
    }
    wall.push_back(r.seconds);
    cpu.push_back(r.cpu_seconds);
  }
  static double Median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  double Wall() const { return failed ? -1 : Median(wall); }
  double Cpu() const { return failed ? -1 : Median(cpu); }
};

void BM_ExportICS(benchmark::State& state) {
  DataDir data;
  Runs ours[2], floor[2], open[2], peer;
  const std::string peerScript = data.dir + "/peer.py", reader = data.dir + "/reader.py";
  std::ofstream(peerScript) << kPeer;
  std::ofstream(reader) << kReader;
  for (auto _ : state) {
    for (int scale = 0; scale < 2; ++scale) {
      const int n = scale == 0 ? kSmall : kLarge;
      const std::string db = "ics" + std::to_string(n) + ".nsf", ids = data.dir + "/ids" + std::to_string(n);
      if (!StoreAppointments(db, n, ids)) {
        state.SkipWithError("the appointments could not be stored");
        return;
      }
      // The floor reads what opening these notes reads: every column of their item rows, with the store's page
      // cache. The rows' count and sizes show the reading.
      std::string list;
      std::ifstream idLines(ids);
      for (std::string id; std::getline(idLines, id);) list += (list.empty() ? "" : ",") + id;
      const std::string sql = "PRAGMA cache_size=-65536; "
                              "SELECT count(*), sum(length(name)), sum(flags), sum(type), sum(length(value)) "
                              "FROM items WHERE note_id IN (" + list + ");";
      const std::string out = data.dir + "/out.ics", answer = data.dir + "/answer.txt";
      if (!benchkit::HaveProgram("sqlite3") || benchkit::RunProcess({"sqlite3", data.dir + "/" + db, sql}, answer)
                                                       .seconds < 0) {
        state.SkipWithError("the sqlite3 shell did not run");
        return;
      }
      const std::string expected = benchkit::ReadFile(answer);
      if (expected.rfind(std::to_string(n * 7) + "|", 0) != 0) {
        state.SkipWithError(("the floor read other rows: " + expected).c_str());
        return;
      }
      // Our object, read by python3-icalendar before any turn: one zone block, one event a note, no errors.
      const std::string verdict = data.dir + "/verdict.txt";
      if (benchkit::RunProcess({g_ours, db, ids, out}).seconds < 0 ||
          benchkit::RunProcess({"/usr/bin/python3", reader, out}, verdict).seconds < 0 ||
          benchkit::ReadFile(verdict) != "1 " + std::to_string(n) + " 0\n") {
        state.SkipWithError(("python3-icalendar did not read our object as written: " +
                             benchkit::ReadFile(verdict)).c_str());
        return;
      }
      for (int i = 0; i < kRounds; ++i) {
        ours[scale].Add(benchkit::RunProcess({g_ours, db, ids, out}));
        const benchkit::ProcessRun f = benchkit::RunProcess({"sqlite3", data.dir + "/" + db, sql}, answer);
        floor[scale].Add(f, benchkit::ReadFile(answer) == expected);
        open[scale].Add(benchkit::RunProcess({g_ours, "--open", db, ids}));
      }
      if (scale == 1) {
        state.counters["object_bytes"] = static_cast<double>(benchkit::ReadFile(out).size());
        for (int i = 0; i < 3; ++i)
          peer.Add(benchkit::RunProcess({"/usr/bin/python3", peerScript, std::to_string(n)}));
      }
    }
    state.SetIterationTime(ours[1].Wall() > 0 ? ours[1].Wall() : 0);
  }
  const double growth = ours[0].Wall() > 0 && ours[1].Wall() > 0 ? ours[1].Wall() / ours[0].Wall() : 0;
  benchkit::ReportRow(state, "10,000 saved appointments into one VCALENDAR stream vs the store floor",
                      ours[1].Wall(), floor[1].Wall(), growth);
  if (ours[0].Wall() > 0) state.counters["ours_1000_s"] = ours[0].Wall();
  if (floor[0].Wall() > 0) state.counters["floor_1000_s"] = floor[0].Wall();
  if (peer.Wall() > 0) {
    state.counters["python_icalendar_s"] = peer.Wall();
    state.counters["python_icalendar_cpu_s"] = peer.Cpu();
  }
  // By processor time: ours, the sqlite3 shell, their ratio and our growth; and what our store alone costs the
  // same notes (each opened and closed, a whole process too), and our export against it.
  if (ours[1].Cpu() > 0 && floor[1].Cpu() > 0) {
    state.counters["ours_cpu_s"] = ours[1].Cpu();
    state.counters["tool_cpu_s"] = floor[1].Cpu();
    state.counters["cpu_ratio"] = ours[1].Cpu() / floor[1].Cpu();
  }
  state.counters["tool_is_floor"] = 1;
  if (ours[0].Cpu() > 0 && ours[1].Cpu() > 0) state.counters["cpu_growth"] = ours[1].Cpu() / ours[0].Cpu();
  if (ours[0].Cpu() > 0) state.counters["ours_1000_cpu_s"] = ours[0].Cpu();
  if (floor[0].Cpu() > 0) state.counters["floor_1000_cpu_s"] = floor[0].Cpu();
  if (open[1].Wall() > 0) {
    state.counters["notes_opened_s"] = open[1].Wall();
    state.counters["notes_opened_cpu_s"] = open[1].Cpu();
    if (ours[1].Cpu() > 0) state.counters["open_cpu_ratio"] = ours[1].Cpu() / open[1].Cpu();
  }
}
BENCHMARK(BM_ExportICS)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--store") == 0)
    return StoreAppointments(argv[2], std::atoi(argv[3]), argv[4]) ? 0 : 1;
  const std::string self = benchkit::SelfPath();
  g_ours = (self.empty() ? std::string(".") : self.substr(0, self.rfind('/'))) + "/zelto_ics";
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
