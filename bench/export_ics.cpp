// Saved appointments written into one VCALENDAR stream with one zone list, as a user runs it (this program started
// again with "--ics": a session, the database opened once, each note opened and its "Body" connected,
// GenerateICSForRTItem to one file),
// against the store floor (the `sqlite3` shell reading the same notes' item rows, a whole process too), taking
// turns, best of three each, at 1,000 and 10,000 notes; growth time(10,000) / time(1,000) of our side. Beside it,
// python3-icalendar writing the same events from memory (no store, no rich text) as a whole process. The object
// is checked: one VTIMEZONE, one VEVENT per note. Counters beside the row give the same by processor time (user
// and system of each process: cpu_ratio, cpu_growth) and what our store alone costs for these notes (each opened
// and closed by a whole process: notes_opened_s, notes_opened_cpu_s), the least any export through it pays.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "export/icalendar.h"
#include "platform/records/types.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "platform/time/timedate.h"
#include "process_timer.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"
#include "testkit/cdbuilder.h"
#include "testkit/scratchdir.h"

namespace {

constexpr int kSmall = 1000;
constexpr int kLarge = 10000;
constexpr int kRuns = 3;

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

// The user's program: every note's item from the store into one calendar stream.
int Export(const char* database, const char* idsPath, const char* out) {
  LSXLsiSession session;
  std::ifstream ids(idsPath);
  std::FILE* f = std::fopen(out, "wb");
  if (f == nullptr) return 2;
  std::vector<NOTEID> list;
  for (NOTEID id; ids >> id;) list.push_back(id);
  timezone_ics_info* zones = nullptr;
  int header = 1;
  int rc = 0;
  DBHANDLE db = NULLHANDLE;
  if (NotesOpenDatabase(database, &db) != 0) rc = 3;
  for (size_t i = 0; i < list.size() && rc == 0; ++i) {
    NOTEHANDLE note = NULLHANDLE;
    if (NotesOpenNote(db, list[i], 0, &note) != 0) {
      rc = 3;
      break;
    }
    auto* item = new ZeltoRTItem(&session);
    if (item->ConnectBackend(note, "Body", 0) != 0) rc = 3;
    if (rc == 0 && zones == nullptr) zones = BuildIcsTimeZone(&session, db, note);
    if (rc == 0 && item->GenerateICSForRTItem(nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr, f, &header, zones,
                                              i + 1 == list.size()) != 0)
      rc = 4;
    delete item;
    NotesCloseNote(note);
  }
  FreeIcsTimeZone(&session, zones);
  if (db != NULLHANDLE) NotesCloseDatabase(db);
  if (std::fclose(f) != 0 && rc == 0) rc = 5;
  return rc;
}

// What any export of these notes pays our store: each note opened (its item rows read) and closed, nothing else.
int OpenOnly(const char* database, const char* idsPath) {
  std::ifstream ids(idsPath);
  DBHANDLE db = NULLHANDLE;
  if (NotesOpenDatabase(database, &db) != 0) return 3;
  int rc = 0;
  for (NOTEID id; rc == 0 && ids >> id;) {
    NOTEHANDLE note = NULLHANDLE;
    if (NotesOpenNote(db, id, 0, &note) != 0) rc = 3;
    else NotesCloseNote(note);
  }
  NotesCloseDatabase(db);
  return rc;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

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

std::string g_self;

// The fastest of the runs by wall clock and, apart, by processor time (user and system); both negative when a run
// fails (or, with `expected`, prints anything else).
struct Best {
  double wall = -1, cpu = -1;
  bool Add(const benchkit::ProcessRun& r) {
    if (r.seconds < 0) return false;
    if (wall < 0 || r.seconds < wall) wall = r.seconds;
    if (cpu < 0 || r.cpu_seconds < cpu) cpu = r.cpu_seconds;
    return true;
  }
  void Fail() { wall = cpu = -1; }
};

void BM_ExportICS(benchmark::State& state) {
  DataDir data;
  double ours[2] = {-1, -1}, floor[2] = {-1, -1}, peer = -1;
  Best oursCpu[2], floorCpu[2], open[2];
  bool failed[3][2] = {};
  const std::string peerScript = data.dir + "/peer.py";
  std::ofstream(peerScript) << kPeer;
  for (auto _ : state) {
    for (int scale = 0; scale < 2; ++scale) {
      const int n = scale == 0 ? kSmall : kLarge;
      const std::string db = "ics" + std::to_string(n) + ".nsf", ids = data.dir + "/ids" + std::to_string(n);
      if (!StoreAppointments(db, n, ids)) {
        state.SkipWithError("the appointments could not be stored");
        return;
      }
      const std::string out = data.dir + "/out.ics", answer = data.dir + "/answer.txt";
      const std::string sql = "SELECT count(*), sum(length(value)) FROM items;";
      benchkit::RunProcess(benchkit::StoreShell(data.dir + "/" + db, sql), answer);
      const std::string expected = benchkit::ReadFile(answer);
      const bool shell = benchkit::HaveProgram("sqlite3");
      for (int i = 0; i < kRuns; ++i) {
        const benchkit::ProcessRun o = benchkit::RunProcess({g_self, "--ics", db, ids, out});
        if (o.seconds > 0 && (ours[scale] < 0 || o.seconds < ours[scale])) ours[scale] = o.seconds;
        if (!oursCpu[scale].Add(o)) failed[0][scale] = true;
        const benchkit::ProcessRun f = shell ? benchkit::RunProcess(benchkit::StoreShell(data.dir + "/" + db, sql), answer)
                                             : benchkit::ProcessRun{};
        const bool answered = f.seconds > 0 && benchkit::ReadFile(answer) == expected;
        if (answered && (floor[scale] < 0 || f.seconds < floor[scale])) floor[scale] = f.seconds;
        if (!answered || !floorCpu[scale].Add(f)) failed[1][scale] = true;
        if (!open[scale].Add(benchkit::RunProcess({g_self, "--open", db, ids}))) failed[2][scale] = true;
      }
      for (int side = 0; side < 3; ++side)
        if (failed[side][scale]) (side == 0 ? oursCpu : side == 1 ? floorCpu : open)[scale].Fail();
      const std::string object = benchkit::ReadFile(out);
      if (Count(object, "BEGIN:VTIMEZONE") != 1 || Count(object, "BEGIN:VEVENT") != static_cast<size_t>(n) ||
          Count(object, "END:VCALENDAR") != 1)
        ours[scale] = -1;
      if (scale == 1) {
        state.counters["object_bytes"] = static_cast<double>(object.size());
        peer = benchkit::BestOf(kRuns, {"/usr/bin/python3", peerScript, std::to_string(n)});
      }
    }
    state.SetIterationTime(ours[1] > 0 ? ours[1] : 0);
  }
  const double growth = ours[0] > 0 && ours[1] > 0 ? ours[1] / ours[0] : 0;
  benchkit::ReportRow(state, "10,000 saved appointments into one VCALENDAR stream vs the store floor", ours[1],
                      floor[1], growth);
  if (ours[0] > 0) state.counters["ours_1000_s"] = ours[0];
  if (floor[0] > 0) state.counters["floor_1000_s"] = floor[0];
  if (peer > 0) state.counters["python_icalendar_s"] = peer;
  // By processor time (user and system of each process, best of the turns): ours, the sqlite3 shell, their ratio
  // and our growth; and what our store alone costs the same notes (each opened and closed, a whole process too).
  if (oursCpu[1].cpu > 0 && floorCpu[1].cpu > 0) {
    state.counters["ours_cpu_s"] = oursCpu[1].cpu;
    state.counters["tool_cpu_s"] = floorCpu[1].cpu;
    state.counters["cpu_ratio"] = oursCpu[1].cpu / floorCpu[1].cpu;
  }
  if (oursCpu[0].cpu > 0 && oursCpu[1].cpu > 0) state.counters["cpu_growth"] = oursCpu[1].cpu / oursCpu[0].cpu;
  if (open[1].wall > 0) {
    state.counters["notes_opened_s"] = open[1].wall;
    state.counters["notes_opened_cpu_s"] = open[1].cpu;
  }
}
BENCHMARK(BM_ExportICS)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--ics") == 0) return Export(argv[2], argv[3], argv[4]);
  if (argc == 4 && std::strcmp(argv[1], "--open") == 0) return OpenOnly(argv[2], argv[3]);
  if (argc == 5 && std::strcmp(argv[1], "--store") == 0)
    return StoreAppointments(argv[2], std::atoi(argv[3]), argv[4]) ? 0 : 1;
  g_self = benchkit::SelfPath();
  if (g_self.empty()) g_self = argv[0];
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
