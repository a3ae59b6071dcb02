// The record road as a user runs it, whole process against whole process, through one harness (process_timer.h):
//   RoundTrip   `zelto_rt roundtrip` (load an item of mixed records, write every record, store it back, save)
//               against `cp` of a file of the item's bytes; also the peak memory the work adds, per item byte;
//   Walk        `zelto_rt count ... "Paragraph *"` over an item of 1,000,000 records against `grep -c` over a text
//               file of the same size with one line per record;
// (both also show the store floor, process_timer.h: the `sqlite3` shell doing only the store I/O of the work on
// the same database, as store_floor_s and floor_ratio = floor / tool);
//   Replace     `zelto_rt replace` of a word by another in an item of text paragraphs against `sed s/../../g` on a
//               file of the same lines; beside it (case_only_s, case_only_ratio) a replace that changes only the
//               word's case, which leaves the note's indexed words as they were; the save leaves the full-text
//               entry to the next search, whose cost is shown too: index_catchup_s (and case_only_catchup_s),
//               the first `zelto_rt search` after the replace, and with_catchup_ratio = (ours + catch-up) / sed;
//   Read        `zelto_rt read` of one item value of 1 MB to a file against the `sqlite3` shell writing the same
//               stored blob to a file (opened with the store's page cache and memory map).
// Each runs at n and 10n and reports ours_s and tool_s at the larger size (fastest of three runs each), the ratio
// and our growth time(10n) / time(n).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_records.h"
#include "platform/records/le.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "process_timer.h"
#include "testkit/cdbuilder.h"
#include "testkit/scratchdir.h"

namespace {

constexpr int kRuns = 3;
constexpr size_t kValueLimit = 40000;

// A scratch data directory whose notes.ini the child processes find through ZELTO_INI.
struct DataDir : testkit::ScratchDir {
  DataDir() : testkit::ScratchDir("road") { ::setenv("ZELTO_INI", (dir + "/notes.ini").c_str(), 1); }
  ~DataDir() {
    if (const char* keep = std::getenv("ZELTO_ROAD_KEEP")) benchkit::RunProcess({"cp", "-r", dir, keep});
  }
};

// One note in a new database of the data directory, its item made of the given values.
NOTEID StoreNote(const char* database, const char* item, const std::vector<std::string>& values, WORD type) {
  if (PlatformCreateDatabase(database, "bench", nullptr) != 0) return 0;
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  NOTEID id = 0;
  if (NotesOpenDatabase(database, &db) != 0) return 0;
  if (NotesCreateNote(db, &note) == 0) {
    for (const std::string& v : values) NotesAppendItem(note, 0, item, type, v.data(), static_cast<DWORD>(v.size()));
    if (NotesUpdateNote(note, 0) == 0) NotesGetNoteHeader(note, kNoteFieldId, &id);
    NotesCloseNote(note);
  }
  NotesCloseDatabase(db);
  return id;
}

// Records packed into values of at most kValueLimit bytes, never splitting a record.
class Packer {
 public:
  void Add(const std::vector<uint8_t>& records) {
    if (values.empty() || values.back().size() + records.size() > kValueLimit) values.emplace_back();
    values.back().append(reinterpret_cast<const char*>(records.data()), records.size());
    bytes += records.size();
  }
  std::vector<std::string> values;
  size_t bytes = 0;
};

void WriteValues(const std::string& path, const std::vector<std::string>& values) {
  std::ofstream out(path, std::ios::binary);
  for (const std::string& v : values) out << v;
}

// A text file of `bytes` bytes in `lines` lines of ordinary text (one per record of the item).
void WriteLines(const std::string& path, size_t lines, size_t bytes, const char* word) {
  std::ofstream out(path, std::ios::binary);
  const size_t each = lines > 0 ? bytes / lines : bytes;
  std::string line = std::string("A ") + word + " of ordinary text in the item, as the scan floor reads it. ";
  line.resize(each > 1 ? each - 1 : 0, '.');
  line += '\n';
  for (size_t i = 0; i < lines; ++i) out << line;
  out << std::string(bytes - each * lines, '.');
}

std::string IdText(NOTEID id) { return std::to_string(id); }

// The row of a benchmark: `shown` of ours against the tool, growth ours[1] / ours[0]; an error when a run failed.
void Finish(benchmark::State& state, const char* work, const double ours[2], double shown, double tool) {
  if (ours[0] < 0 || ours[1] < 0 || tool < 0) {
    state.SkipWithError("a run failed");
    return;
  }
  benchkit::ReportRow(state, work, shown, tool, ours[1] / ours[0]);
}

// ---- load and write back ----

Packer MixedItem(size_t size) {
  Packer p;
  uint16_t id = 1;
  while (p.bytes < size) {
    p.Add(benchkit::MixedBlock(id));
    id = static_cast<uint16_t>(id % 60000 + 1);
  }
  return p;
}

void BM_RoundTrip(benchmark::State& state) {
  const std::string zrt = benchkit::ToolPath("zelto_rt");
  DataDir data;
  double ours[2] = {}, tool = 0, peakRatio = 0, storeFloor = -1;
  size_t bytes = 0;
  for (auto _ : state) {
    for (int scale = 0; scale < 2; ++scale) {
      const size_t size = (scale == 0 ? 1u : 10u) * 1024 * 1024;
      const std::string db = "rt" + std::to_string(scale) + ".nsf";
      Packer item = MixedItem(size);
      const NOTEID id = StoreNote(db.c_str(), "Body", item.values, TYPE_COMPOSITE);
      const std::string file = data.dir + "/item" + std::to_string(scale) + ".bin";
      WriteValues(file, item.values);
      ours[scale] = benchkit::BestOf(kRuns, {zrt, "roundtrip", db, IdText(id), "Body"});
      if (scale == 1) {
        bytes = item.bytes;
        tool = benchkit::BestOf(kRuns, {"cp", file, data.dir + "/copy.bin"});
        // The store floor: every value of the item read and written back, and the note's row changed, in one
        // durable transaction with the store's settings (the file keeps WAL and the page size). Our save keeps a
        // stored value whose bytes are unchanged; SQLite's update of a value to the same bytes likewise writes
        // only the pages that differ. The answer is 1 when every row of the item and the note's row changed.
        const std::string where = " WHERE note_id = " + IdText(id);
        storeFloor = benchkit::BestOfShell(
            kRuns, data.dir + "/" + db,
            "PRAGMA synchronous=FULL; BEGIN IMMEDIATE; UPDATE items SET value = value" + where +
                " AND name_fold = 'body'; UPDATE notes SET seq = seq + 1" + where +
                "; COMMIT; SELECT total_changes() = 1 + (SELECT count(*) FROM items" + where +
                " AND name_fold = 'body');",
            "1\n", data.dir + "/floor.txt");
        ::setenv("ZELTO_RT_PEAK", "1", 1);
        const std::string out = data.dir + "/peak.txt";
        benchkit::RunProcess({zrt, "roundtrip", db, IdText(id), "Body"}, out);
        ::unsetenv("ZELTO_RT_PEAK");
        long long peak = 0;
        std::sscanf(benchkit::ReadFile(out).c_str(), "peak_added_bytes %lld", &peak);
        peakRatio = static_cast<double>(peak) / static_cast<double>(item.bytes);
      }
    }
    state.SetIterationTime(ours[1]);
  }
  Finish(state, "load + write back 10 MB item vs cp (processes)", ours, ours[1], tool);
  benchkit::ReportStoreFloor(state, storeFloor, tool);
  state.counters["peak_mem_ratio"] = peakRatio;
  state.counters["item_MB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_RoundTrip)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- walk ----

void BM_Walk(benchmark::State& state) {
  const std::string zrt = benchkit::ToolPath("zelto_rt");
  DataDir data;
  double ours[2] = {}, tool = 0, storeFloor = -1;
  for (auto _ : state) {
    for (int scale = 0; scale < 2; ++scale) {
      const size_t records = scale == 0 ? 100000 : 1000000;
      const std::vector<uint8_t> blockRecords = benchkit::WalkBlock();
      const size_t perBlock = benchkit::kWalkBlockRecords;
      Packer item;
      for (size_t n = 0; n < records; n += perBlock) item.Add(blockRecords);
      const size_t stored = (records + perBlock - 1) / perBlock * perBlock;
      const std::string db = "walk" + std::to_string(scale) + ".nsf";
      const NOTEID id = StoreNote(db.c_str(), "Body", item.values, TYPE_COMPOSITE);
      const std::string text = data.dir + "/walk" + std::to_string(scale) + ".txt";
      WriteLines(text, stored, item.bytes, "paragraph");
      ours[scale] = benchkit::BestOf(kRuns, {zrt, "count", db, IdText(id), "Body", "Paragraph *"});
      if (scale == 1) {
        tool = benchkit::BestOf(kRuns, {"grep", "-c", "paragraph", text});
        // The store floor: every value of the item read. SQLite loads a value whole to compare it (a length
        // alone would read only the row), so the answer, the number of values, comes after every byte was read.
        storeFloor = benchkit::BestOfShell(kRuns, data.dir + "/" + db,
                                      "SELECT count(*) FROM items WHERE note_id = " + IdText(id) +
                                          " AND name_fold = 'body' AND value != x''",
                                      std::to_string(item.values.size()) + "\n", data.dir + "/floor.txt");
      }
    }
    state.SetIterationTime(ours[1]);
  }
  Finish(state, "walk 1M records (Paragraph *) vs grep -c (processes)", ours, ours[1], tool);
  benchkit::ReportStoreFloor(state, storeFloor, tool);
}
BENCHMARK(BM_Walk)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- replace ----

void BM_Replace(benchmark::State& state) {
  const std::string zrt = benchkit::ToolPath("zelto_rt");
  DataDir data;
  const std::string line = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi";
  double ours[2] = {}, tool = 0, caseOnly = -1, caseTool = -1, catchUp = -1, caseCatchUp = -1;
  for (auto _ : state) {
    for (int scale = 0; scale < 2; ++scale) {
      const size_t paragraphs = (scale == 0 ? 1u : 10u) * 1024 * 1024 / (line.size() + 1);
      benchkit::ValuePacker packer;
      const std::string paragraph = std::string("\x81\x02", 2) + benchkit::TextRecord(line);
      for (size_t i = 0; i < paragraphs; ++i) packer.Add(paragraph);
      const std::string db = "replace" + std::to_string(scale) + ".nsf";
      const NOTEID id = StoreNote(db.c_str(), "Body", packer.Finish(), TYPE_COMPOSITE);
      const std::string text = data.dir + "/replace" + std::to_string(scale) + ".txt";
      {
        std::ofstream out(text, std::ios::binary);
        for (size_t i = 0; i < paragraphs; ++i) out << line << '\n';
      }
      // Each run replaces every occurrence, one word going back and forth between two, best of kRuns. The save
      // leaves the note's full-text entry to the next search, which brings it up to date first: that search runs
      // after each replace (a process of its own, which must find the note by the new word) and is timed too,
      // best of kRuns, into *catchup.
      const std::string found = data.dir + "/found.txt";
      auto search = [&](const char* word) {
        const double s = benchkit::RunProcess({zrt, "search", db, word}, found).seconds;
        std::ifstream in(found);
        unsigned matches = 0;
        return s >= 0 && (in >> matches) && matches == 1 ? s : -1.0;
      };
      auto best = [&](const char* a, const char* b, double* catchup) {
        double fastest = -1;
        for (int r = 0; r < kRuns; ++r) {
          const bool there = r % 2 == 0;
          const double s =
              benchkit::RunProcess({zrt, "replace", db, IdText(id), "Body", there ? a : b, there ? b : a}).seconds;
          if (s < 0) return -1.0;
          if (fastest < 0 || s < fastest) fastest = s;
          const double c = search(there ? b : a);
          if (c < 0) return -1.0;
          if (*catchup < 0 || c < *catchup) *catchup = c;
        }
        // An odd number of runs leaves the other word in place: put the first back, untimed.
        if (kRuns % 2 == 1 && (benchkit::RunProcess({zrt, "replace", db, IdText(id), "Body", b, a}).seconds < 0 ||
                               search(a) < 0))
          return -1.0;
        return fastest;
      };
      // The row: the word changes, so the note's full-text entry changes too.
      double catchup = -1;
      ours[scale] = best("gamma", "sigma", &catchup);
      if (scale == 1) {
        tool = benchkit::BestOf(kRuns, {"sed", "s/gamma/sigma/g", text}, data.dir + "/sed.txt");
        catchUp = catchup;
        // Beside it: only the word's case changes (the indexed words stay the same).
        caseOnly = best("gamma", "GAMMA", &caseCatchUp);
        caseTool = benchkit::BestOf(kRuns, {"sed", "s/gamma/GAMMA/g", text}, data.dir + "/sed.txt");
      }
    }
    state.SetIterationTime(ours[1]);
  }
  // The work column names the deferred index cost too, so that the table shows it beside the row.
  char work[160];
  std::snprintf(work, sizeof work,
                "replace a word in 10 MB vs sed (processes); + first search after it (index catch-up) %.0f ms = "
                "%.2f x sed",
                catchUp * 1e3, catchUp > 0 && tool > 0 ? (ours[1] + catchUp) / tool : -1.0);
  Finish(state, work, ours, ours[1], tool);
  state.counters["case_only_s"] = caseOnly;
  state.counters["case_only_ratio"] = caseOnly > 0 && caseTool > 0 ? caseOnly / caseTool : -1;
  // What the save leaves to the first full-text search after it (a whole `zelto_rt search` process, its start
  // included), and the replace with it against sed.
  state.counters["index_catchup_s"] = catchUp;
  state.counters["with_catchup_ratio"] = catchUp > 0 && tool > 0 ? (ours[1] + catchUp) / tool : -1;
  state.counters["case_only_catchup_s"] = caseCatchUp;
}
BENCHMARK(BM_Replace)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- one item read by a fresh process ----

void BM_ReadItem(benchmark::State& state) {
  if (!benchkit::HaveProgram("sqlite3")) {
    state.SkipWithError("no sqlite3 program");
    return;
  }
  const std::string zrt = benchkit::ToolPath("zelto_rt");
  DataDir data;
  double ours[2] = {}, tool = 0;
  for (auto _ : state) {
    for (int scale = 0; scale < 2; ++scale) {
      // One value of text records of 8,000 characters each.
      std::string records;
      while (records.size() < (scale == 0 ? 1u : 10u) * 1024 * 1024) {
        std::string rec(8 + 8000, 'a');
        le::PutU16(rec.data(), 0, 0xFF85);
        le::PutU16(rec.data(), 2, static_cast<uint16_t>(rec.size()));
        records += rec;
      }
      const std::string db = "read" + std::to_string(scale) + ".nsf";
      const NOTEID id = StoreNote(db.c_str(), "Body", {records}, TYPE_COMPOSITE);
      const std::string out = data.dir + "/read.bin";
      ours[scale] = benchkit::BestOf(kRuns, {zrt, "read", db, IdText(id), "Body"}, out);
      if (ours[scale] >= 0 && benchkit::ReadFile(out).size() != records.size()) ours[scale] = -1;
      if (scale == 0) {
        const std::string sql = "SELECT writefile('" + data.dir + "/cli.bin', value) FROM items WHERE note_id = " +
                                IdText(id) + " AND name_fold = 'body'";
        tool = benchkit::BestOf(kRuns, benchkit::StoreShell(data.dir + "/" + db, sql));
        if (tool >= 0 && benchkit::ReadFile(data.dir + "/cli.bin").size() != records.size()) tool = -1;
      }
    }
    state.SetIterationTime(ours[0]);
  }
  Finish(state, "fresh process reads a 1 MB item vs sqlite3 shell", ours, ours[0], tool);
}
BENCHMARK(BM_ReadItem)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
