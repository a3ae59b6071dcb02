// Saved appointments written into one VCALENDAR stream with one zone list, as a user runs it (this program started
// again with "--ics": a session, the database opened once, each note opened and its "Body" connected,
// GenerateICSForRTItem to one file),
// against the store floor (the `sqlite3` shell reading the same notes' item rows, a whole process too), taking
// turns, best of three each, at 1,000 and 10,000 notes; growth time(10,000) / time(1,000) of our side. Beside it,
// python3-icalendar writing the same events from memory (no store, no rich text) as a whole process. The object
// is checked: one VTIMEZONE, one VEVENT per note.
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

void BM_ExportICS(benchmark::State& state) {
  DataDir data;
  double ours[2] = {-1, -1}, floor[2] = {-1, -1}, peer = -1;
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
      benchkit::RunProcess({"sqlite3", data.dir + "/" + db, sql}, answer);
      const std::string expected = benchkit::ReadFile(answer);
      for (int i = 0; i < kRuns; ++i) {
        const double o = benchkit::BestOf(1, {g_self, "--ics", db, ids, out});
        if (o > 0 && (ours[scale] < 0 || o < ours[scale])) ours[scale] = o;
        const double f = benchkit::BestOfShell(1, data.dir + "/" + db, sql, expected, answer);
        if (f > 0 && (floor[scale] < 0 || f < floor[scale])) floor[scale] = f;
      }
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
}
BENCHMARK(BM_ExportICS)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--ics") == 0) return Export(argv[2], argv[3], argv[4]);
  if (argc == 5 && std::strcmp(argv[1], "--store") == 0)
    return StoreAppointments(argv[2], std::atoi(argv[3]), argv[4]) ? 0 : 1;
  g_self = benchkit::SelfPath();
  if (g_self.empty()) g_self = argv[0];
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
