// The record road as a user runs it, whole process against whole process, through one harness (process_timer.h):
//   RoundTrip   `zelto_road roundtrip` (bench/programs: libzelto.so and its installed headers only; loads an item
//               of mixed records, keeps them in memory, writes them back into the note and saves it) against `cp`
//               of a file of the item's bytes; also the peak memory the work adds, per item byte, both as VmHWM
//               (the resident set) and as private memory (RssAnon). The stored note
//               must come out of the round trip with every item byte for byte as it was. Beside it the floor the
//               record node allows (bench/floors/record_roundtrip.cpp: the store's reads of the item into memory, a
//               48-byte node per record made and linked, the save's read-back and compare and the note's row
//               written): node_floor_cpu_s, node_floor_s, cpu_vs_node_floor and vs_node_floor; and first_cpu_s, the
//               processor time of the first round trip, which finds the item cut into values as the write-back
//               would not cut them and writes its records anew (the later ones find the values it would make);
//   Walk        `zelto_road count ... Paragraph` (the same program: the paragraphs of a chunk of the whole item)
//               over an item of 1,000,000 records against `grep -c` over a text file of the same size with one line
//               per record; its answer must be the number of "Paragraph *" targets `zelto_rt count` finds; beside
//               it the floor the record node allows (bench/floors/record_walk.cpp: the store's reads of the item and
//               a 48-byte node per record made, linked, walked and freed as the record arena does):
//               node_floor_cpu_s, node_floor_s, cpu_vs_node_floor and vs_node_floor;
// (both also show the store floor, process_timer.h: the `sqlite3` shell doing only the store I/O of the work on
// the same database, as store_floor_s and floor_ratio = floor / tool; ours, the floor and the tool run in turn,
// kRuns times each, the fastest run of each counting, on the wall clock and on processor time (user and system,
// the steadier figure on a loaded machine): ours_cpu_s, floor_cpu_s, vs_floor = ours / floor on the wall clock,
// cpu_vs_floor the same on processor time);
//   Replace     `zelto_road replace` of a word by another in an item of text paragraphs against `sed s/../../g` on
//               a file of the same lines, with the store floor of the save; the item's lines after the replace
//               must be sed's output; beside it (case_only_s, case_only_ratio) a replace that changes only the
//               word's case, which leaves the note's indexed words as they were; the save leaves the full-text
//               entry to the next search, whose cost is shown too: index_catchup_s (and case_only_catchup_s),
//               the first `zelto_road search` after the replace, and with_catchup_ratio = (ours + catch-up) / sed;
//   Read        `zelto_road read` of one item value of 1 MB to a file against the `sqlite3` shell writing the same
//               stored blob to a file (with the store's settings), the floor of this row; the bytes must be equal.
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

// ---- the user program against its floor and its tool, in turn ----

// A program of this build's bench folder (the user programs, bench/programs).
std::string UserProgram(const char* name) {
  const std::string self = benchkit::SelfPath();
  return self.substr(0, self.rfind('/') + 1) + name;
}

// The fastest of the runs of one side, on the wall clock and on processor time; negative once a run failed.
struct Fastest {
  double wall = -1, cpu = -1;
  bool failed = false;
  void Add(const benchkit::ProcessRun& r) {
    if (r.seconds < 0) failed = true;
    if (failed) {
      wall = cpu = -1;
      return;
    }
    if (wall < 0 || r.seconds < wall) wall = r.seconds;
    if (cpu < 0 || r.cpu_seconds < cpu) cpu = r.cpu_seconds;
  }
};

// One run of the `sqlite3` shell on the database with the store's settings; failed when it prints anything but
// `expected`.
benchkit::ProcessRun ShellRun(const std::string& database, const std::string& sql, const std::string& expected,
                              const std::string& outPath) {
  benchkit::ProcessRun r = benchkit::RunProcess(benchkit::StoreShell(database, sql), outPath);
  if (r.seconds >= 0 && benchkit::ReadFile(outPath) != expected) r.seconds = -1;
  return r;
}

// The note's items as the store holds them, read by the `sqlite3` shell: every other item whole (name, type, flags,
// value, in order), then the kinds (type, flags) of the values of the rich-text item and its record bytes, its
// values joined in order (the write back may cut the records into values at other places).
std::string NoteItems(const std::string& database, NOTEID id, const char* itemFold, const std::string& outPath) {
  const std::string where = " FROM items WHERE note_id = " + IdText(id) + " AND name_fold ";
  const std::string sql = "SELECT hex(name), type, flags, hex(value)" + where + "!= '" + itemFold +
                          "' ORDER BY ord; SELECT DISTINCT type, flags" + where + "= '" + itemFold +
                          "'; SELECT 'records'; SELECT hex(value)" + where + "= '" + itemFold + "' ORDER BY ord;";
  if (benchkit::RunProcess({"sqlite3", database, sql}, outPath).seconds < 0) return std::string();
  std::string items = benchkit::ReadFile(outPath);
  const size_t records = items.find("records\n");
  if (records == std::string::npos) return std::string();
  size_t to = records;
  for (size_t from = records; from < items.size(); ++from)
    if (items[from] != '\n') items[to++] = items[from];
  items.resize(to);
  return items;
}

// The processor-time counters of a row against its store floor (and the wall-clock ratio to the floor).
void ReportAgainstFloor(benchmark::State& state, const Fastest& ours, const Fastest& floor, const Fastest& tool) {
  if (ours.cpu < 0 || floor.cpu <= 0 || ours.wall < 0 || floor.wall <= 0) return;
  state.counters["ours_cpu_s"] = ours.cpu;
  state.counters["floor_cpu_s"] = floor.cpu;
  state.counters["vs_floor"] = ours.wall / floor.wall;
  state.counters["cpu_vs_floor"] = ours.cpu / floor.cpu;
  if (tool.cpu > 0) state.counters["tool_cpu_s"] = tool.cpu;
}

// Ours against the floor the record node allows (the store's part of the work and the nodes alone); a floor that
// failed fails the row.
void ReportAgainstNodeFloor(benchmark::State& state, const Fastest& ours, const Fastest& nodeFloor) {
  if (nodeFloor.failed || nodeFloor.cpu <= 0) {
    state.SkipWithError("the node floor failed");
    return;
  }
  state.counters["node_floor_cpu_s"] = nodeFloor.cpu;
  state.counters["node_floor_s"] = nodeFloor.wall;
  state.counters["cpu_vs_node_floor"] = ours.cpu / nodeFloor.cpu;
  state.counters["vs_node_floor"] = ours.wall / nodeFloor.wall;
}

// The store floor of a save of the note's item: every value of the item read and written back, and the note's
// row changed, in one durable transaction with the store's settings (the file keeps WAL and the page size). The
// answer is 1 when every row of the item and the note's row changed.
std::string WriteBackFloorSql(NOTEID id) {
  const std::string where = " WHERE note_id = " + IdText(id);
  return "PRAGMA synchronous=FULL; BEGIN IMMEDIATE; UPDATE items SET value = value" + where +
         " AND name_fold = 'body'; UPDATE notes SET seq = seq + 1" + where +
         "; COMMIT; SELECT total_changes() = 1 + (SELECT count(*) FROM items" + where + " AND name_fold = 'body');";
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
  if (!benchkit::HaveProgram("sqlite3")) {
    state.SkipWithError("no sqlite3 program");
    return;
  }
  const std::string road = UserProgram("zelto_road");
  DataDir data;
  double ours[2] = {}, peakRatio = 0, anonRatio = 0, firstCpu = -1;
  Fastest mine, floor, tool, nodeFloor;
  size_t bytes = 0;
  for (auto _ : state) {
    for (int scale = 0; scale < 2; ++scale) {
      const size_t size = (scale == 0 ? 1u : 10u) * 1024 * 1024;
      const std::string db = "rt" + std::to_string(scale) + ".nsf";
      const std::string path = data.dir + "/" + db;
      Packer item = MixedItem(size);
      const NOTEID id = StoreNote(db.c_str(), "Body", item.values, TYPE_COMPOSITE);
      const std::string file = data.dir + "/item" + std::to_string(scale) + ".bin";
      WriteValues(file, item.values);
      const std::string before = NoteItems(path, id, "body", data.dir + "/items_before.txt");
      const std::vector<std::string> roundtrip = {road, "roundtrip", db, IdText(id), "Body"};
      if (scale == 0) {
        ours[0] = benchkit::BestOf(kRuns, roundtrip);
      } else {
        bytes = item.bytes;
        // The store floor (WriteBackFloorSql). Our save keeps a stored value whose bytes are unchanged; SQLite's
        // update of a value to the same bytes likewise writes only the pages that differ.
        const std::string floorSql = WriteBackFloorSql(id);
        // The floor the record node allows (bench/floors/record_roundtrip.cpp): the same reads into memory, a node
        // per record made and linked, and the save's read-back and compare with the note's row written; it
        // answers the nodes made, the values found unchanged and the values.
        const std::vector<std::string> nodeFloorRun = {UserProgram("floor_record_roundtrip"), path, IdText(id),
                                                       "Body"};
        const std::string nodeFloorOut = data.dir + "/node_floor.txt";
        for (int r = 0; r < kRuns; ++r) {
          const benchkit::ProcessRun first = benchkit::RunProcess(roundtrip);
          // The first round trip of the item stored as the packer cut it (not as the write-back cuts values)
          // writes the records anew; the later ones find the values as the write-back would make them.
          if (r == 0) firstCpu = first.seconds >= 0 ? first.cpu_seconds : -1;
          mine.Add(first);
          floor.Add(ShellRun(path, floorSql, "1\n", data.dir + "/floor.txt"));
          tool.Add(benchkit::RunProcess({"cp", file, data.dir + "/copy.bin"}));
          benchkit::ProcessRun n = benchkit::RunProcess(nodeFloorRun, nodeFloorOut);
          unsigned long made = 0, same = 0, values = 0;
          if (n.seconds >= 0 && (std::sscanf(benchkit::ReadFile(nodeFloorOut).c_str(), "%lu %lu %lu", &made, &same,
                                             &values) != 3 ||
                                 made == 0 || same != values))
            n.seconds = -1;
          nodeFloor.Add(n);
        }
        ours[1] = mine.wall;
        // The memory the work adds at its peak, in a run of its own (its sampling thread costs time).
        ::setenv("ZELTO_ROAD_PEAK", "1", 1);
        const std::string out = data.dir + "/peak.txt";
        const bool peaked = benchkit::RunProcess(roundtrip, out).seconds >= 0;
        ::unsetenv("ZELTO_ROAD_PEAK");
        long long hwm = 0, anon = 0;
        if (!peaked || std::sscanf(benchkit::ReadFile(out).c_str(), "peak_hwm_bytes %lld peak_anon_bytes %lld",
                                   &hwm, &anon) != 2) {
          state.SkipWithError("the peak run failed");
          return;
        }
        peakRatio = static_cast<double>(hwm) / static_cast<double>(item.bytes);
        anonRatio = static_cast<double>(anon) / static_cast<double>(item.bytes);
      }
      // Every round trip left the note's items as they were, and the item's records byte for byte.
      if (before.empty() || NoteItems(path, id, "body", data.dir + "/items_after.txt") != before) {
        state.SkipWithError("the round trip changed the stored item");
        return;
      }
    }
    state.SetIterationTime(ours[1] > 0 ? ours[1] : 0);
  }
  if (floor.failed) {
    state.SkipWithError("the store floor failed");
    return;
  }
  Finish(state, "load + write back 10 MB item vs cp (processes)", ours, ours[1], tool.wall);
  benchkit::ReportStoreFloor(state, floor.wall, tool.wall);
  ReportAgainstFloor(state, mine, floor, tool);
  state.counters["peak_mem_ratio"] = peakRatio;
  state.counters["peak_anon_ratio"] = anonRatio;
  state.counters["item_MB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
  if (firstCpu > 0) state.counters["first_cpu_s"] = firstCpu;
  ReportAgainstNodeFloor(state, mine, nodeFloor);
}
BENCHMARK(BM_RoundTrip)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- walk ----

void BM_Walk(benchmark::State& state) {
  if (!benchkit::HaveProgram("sqlite3")) {
    state.SkipWithError("no sqlite3 program");
    return;
  }
  const std::string road = UserProgram("zelto_road");
  const std::string zrt = benchkit::ToolPath("zelto_rt");
  DataDir data;
  double ours[2] = {};
  Fastest mine, floor, tool, nodeFloor;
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
      // The answer every run must give: the number of "Paragraph *" targets the record walk finds.
      const std::string expectedOut = data.dir + "/expected.txt";
      if (benchkit::RunProcess({zrt, "count", db, IdText(id), "Body", "Paragraph *"}, expectedOut).seconds < 0) {
        state.SkipWithError("zelto_rt count failed");
        return;
      }
      const std::string expected = benchkit::ReadFile(expectedOut);
      const std::string countOut = data.dir + "/count.txt";
      const std::vector<std::string> count = {road, "count", db, IdText(id), "Body", "Paragraph"};
      auto run = [&] {
        benchkit::ProcessRun r = benchkit::RunProcess(count, countOut);
        if (r.seconds >= 0 && benchkit::ReadFile(countOut) != expected) r.seconds = -1;
        return r;
      };
      if (scale == 0) {
        Fastest small;
        for (int r = 0; r < kRuns; ++r) small.Add(run());
        ours[0] = small.wall;
        continue;
      }
      // The store floor: every value of the item read. SQLite loads a value whole to compare it (a length
      // alone would read only the row), so the answer, the number of values, comes after every byte was read.
      const std::string floorSql = "SELECT count(*) FROM items WHERE note_id = " + IdText(id) +
                                   " AND name_fold = 'body' AND value != x''";
      const std::string floorAnswer = std::to_string(item.values.size()) + "\n";
      // The floor the record node allows (bench/floors/record_walk.cpp): the same reads, and a node per record made,
      // linked, walked and freed as the record arena does; its answer begins with the number of nodes walked.
      const std::vector<std::string> nodeFloorRun = {UserProgram("floor_record_walk"), data.dir + "/" + db, IdText(id), "Body"};
      const std::string nodeFloorAnswer = std::to_string(stored) + " ";
      const std::string nodeFloorOut = data.dir + "/node_floor.txt";
      for (int r = 0; r < kRuns; ++r) {
        mine.Add(run());
        floor.Add(ShellRun(data.dir + "/" + db, floorSql, floorAnswer, data.dir + "/floor.txt"));
        tool.Add(benchkit::RunProcess({"grep", "-c", "paragraph", text}));
        benchkit::ProcessRun n = benchkit::RunProcess(nodeFloorRun, nodeFloorOut);
        if (n.seconds >= 0 && benchkit::ReadFile(nodeFloorOut).rfind(nodeFloorAnswer, 0) != 0) n.seconds = -1;
        nodeFloor.Add(n);
      }
      ours[1] = mine.wall;
    }
    state.SetIterationTime(ours[1] > 0 ? ours[1] : 0);
  }
  if (floor.failed) {
    state.SkipWithError("the store floor failed");
    return;
  }
  Finish(state, "walk 1M records (Paragraph *) vs grep -c (processes)", ours, ours[1], tool.wall);
  benchkit::ReportStoreFloor(state, floor.wall, tool.wall);
  ReportAgainstFloor(state, mine, floor, tool);
  ReportAgainstNodeFloor(state, mine, nodeFloor);
}
BENCHMARK(BM_Walk)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- replace ----

// The text of the item's runs as lines, as the store holds it (read in this process, after the program's save): a
// paragraph record ends a line, the text runs between two are the line. False when the note or its item cannot be
// read, or a record runs past its value.
bool ItemLines(const char* database, NOTEID id, const char* itemName, std::string* lines) {
  lines->clear();
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  if (NotesOpenDatabase(database, &db) != 0) return false;
  bool ok = NotesOpenNote(db, id, 0, &note) == 0;
  bool paragraphs = false;
  NotesBlockRef item{}, value{};
  DWORD length = 0;
  for (NotesStatus st = ok ? NotesGetItemInfo(note, itemName, &item, nullptr, &value, &length) : 1; ok && st == 0;
       st = NotesGetNextItemInfo(note, item, itemName, &item, nullptr, &value, &length)) {
    const auto* base = static_cast<const uint8_t*>(NotesLockHandle(value.pool));
    if (base == nullptr || length < 2) {
      ok = false;
      break;
    }
    const uint8_t* v = base + value.block + 2;  // after the type word
    const size_t size = length - 2;
    for (size_t at = 0; ok && at + 2 <= size;) {
      const uint16_t signature = le::U16(v, at);
      size_t header = 2, recordLength = signature >> 8;
      if ((signature >> 8) == 0xFF) {
        header = 4;
        recordLength = at + 4 <= size ? le::U16(v, at + 2) : 0;
      } else if ((signature >> 8) == 0) {
        header = 6;
        recordLength = at + 6 <= size ? le::U32(v, at + 2) : 0;
      }
      if (recordLength < header || at + recordLength > size) {
        ok = false;
        break;
      }
      if (signature == 0xFF85 && recordLength >= 8) {
        lines->append(reinterpret_cast<const char*>(v + at + 8), recordLength - 8);
      } else if (signature == 0x0281) {  // a paragraph
        if (paragraphs) *lines += '\n';
        paragraphs = true;
      }
      at += recordLength + (recordLength & 1);
    }
    NotesUnlockHandle(value.pool);
  }
  if (paragraphs) *lines += '\n';
  if (note != NULLHANDLE) NotesCloseNote(note);
  NotesCloseDatabase(db);
  return ok;
}

void BM_Replace(benchmark::State& state) {
  if (!benchkit::HaveProgram("sqlite3")) {
    state.SkipWithError("no sqlite3 program");
    return;
  }
  const std::string road = UserProgram("zelto_road");
  DataDir data;
  const std::string line = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi";
  double ours[2] = {};
  Fastest mine, tool, floor, catchUp, caseOnly, caseTool, caseCatchUp;
  const char* failure = nullptr;
  for (auto _ : state) {
    for (int scale = 0; scale < 2 && failure == nullptr; ++scale) {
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
      const std::string original = benchkit::ReadFile(text);
      const std::string sedOut = data.dir + "/sed.txt", found = data.dir + "/found.txt";
      // The first full-text search after a save brings the note's entry up to date first; it must find the note
      // by the word the item now holds.
      auto search = [&](const std::string& word) {
        benchkit::ProcessRun r = benchkit::RunProcess({road, "search", db, word}, found);
        if (r.seconds >= 0 && benchkit::ReadFile(found) != "1\n") r.seconds = -1;
        return r;
      };
      auto holds = [&](const std::string& expected) {
        std::string lines;
        return ItemLines(db.c_str(), id, "Body", &lines) && lines == expected;
      };
      // In each of kRuns rounds: our replace (one word going back and forth between two), sed's replace over the
      // file of the same lines, the store floor of the save, and the first search after our save. After the
      // first replace the item's lines must be sed's output; after the last round the word is put back (untimed)
      // and the item must hold its first lines again.
      auto rounds = [&](const std::string& a, const std::string& b, Fastest* us, Fastest* sed, Fastest* catchup,
                        Fastest* shell) -> const char* {
        for (int r = 0; r < kRuns; ++r) {
          const bool there = r % 2 == 0;
          us->Add(benchkit::RunProcess({road, "replace", db, IdText(id), "Body", there ? a : b, there ? b : a}));
          sed->Add(benchkit::RunProcess({"sed", "s/" + a + "/" + b + "/g", text}, sedOut));
          if (shell != nullptr)
            shell->Add(ShellRun(data.dir + "/" + db, WriteBackFloorSql(id), "1\n", data.dir + "/floor.txt"));
          if (r == 0 && us->cpu >= 0 && !holds(benchkit::ReadFile(sedOut))) return "the replaced item is not sed's";
          catchup->Add(search(there ? b : a));
          if (us->failed || sed->failed || catchup->failed || (shell != nullptr && shell->failed))
            return "a run failed";
        }
        if (kRuns % 2 == 1 &&
            (benchkit::RunProcess({road, "replace", db, IdText(id), "Body", b, a}).seconds < 0 || search(a).seconds < 0))
          return "the word could not be put back";
        return holds(original) ? nullptr : "the item did not come back to its lines";
      };
      if (scale == 0) {
        Fastest small, sed, catchup;
        failure = rounds("gamma", "sigma", &small, &sed, &catchup, nullptr);
        ours[0] = small.wall;
        continue;
      }
      // The row: the word changes, so the note's full-text entry changes too.
      failure = rounds("gamma", "sigma", &mine, &tool, &catchUp, &floor);
      // Beside it: only the word's case changes (the indexed words stay the same).
      if (failure == nullptr) failure = rounds("gamma", "GAMMA", &caseOnly, &caseTool, &caseCatchUp, nullptr);
      ours[1] = mine.wall;
    }
    state.SetIterationTime(ours[1] > 0 ? ours[1] : 0);
  }
  if (failure != nullptr) {
    state.SkipWithError(failure);
    return;
  }
  // The work column names the deferred index cost too, so that the table shows it beside the row.
  char work[160];
  std::snprintf(work, sizeof work,
                "replace a word in 10 MB vs sed (processes); + first search after it (index catch-up) %.0f ms = "
                "%.2f x sed",
                catchUp.wall * 1e3, (ours[1] + catchUp.wall) / tool.wall);
  Finish(state, work, ours, ours[1], tool.wall);
  benchkit::ReportStoreFloor(state, floor.wall, tool.wall);
  ReportAgainstFloor(state, mine, floor, tool);
  state.counters["cpu_vs_tool"] = tool.cpu > 0 ? mine.cpu / tool.cpu : -1;
  state.counters["case_only_s"] = caseOnly.wall;
  state.counters["case_only_ratio"] = caseTool.wall > 0 ? caseOnly.wall / caseTool.wall : -1;
  // What the save leaves to the first full-text search after it (a whole `zelto_road search` process, its start
  // included), and the replace with it against sed.
  state.counters["index_catchup_s"] = catchUp.wall;
  state.counters["index_catchup_cpu_s"] = catchUp.cpu;
  state.counters["with_catchup_ratio"] = (ours[1] + catchUp.wall) / tool.wall;
  state.counters["with_catchup_cpu_ratio"] = tool.cpu > 0 ? (mine.cpu + catchUp.cpu) / tool.cpu : -1;
  state.counters["case_only_catchup_s"] = caseCatchUp.wall;
}
BENCHMARK(BM_Replace)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- one item read by a fresh process ----

void BM_ReadItem(benchmark::State& state) {
  if (!benchkit::HaveProgram("sqlite3")) {
    state.SkipWithError("no sqlite3 program");
    return;
  }
  const std::string road = UserProgram("zelto_road");
  DataDir data;
  double ours[2] = {};
  Fastest mine, shell;
  const char* failure = nullptr;
  for (auto _ : state) {
    for (int scale = 0; scale < 2 && failure == nullptr; ++scale) {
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
      const std::string out = data.dir + "/read.bin", cli = data.dir + "/cli.bin";
      const std::vector<std::string> read = {road, "read", db, IdText(id), "Body"};
      // The floor: the `sqlite3` shell writing the same stored value to a file, with the store's settings. Ours and
      // the shell run in turn; every file ours writes must hold the value's bytes, as the shell's does.
      const std::string sql = "SELECT writefile('" + cli + "', value) FROM items WHERE note_id = " + IdText(id) +
                              " AND name_fold = 'body'";
      Fastest us;
      for (int r = 0; r < kRuns && failure == nullptr; ++r) {
        us.Add(benchkit::RunProcess(read, out));
        if (us.failed || benchkit::ReadFile(out) != records) failure = "the read bytes are not the item's";
        if (scale == 1 || failure != nullptr) continue;
        shell.Add(benchkit::RunProcess(benchkit::StoreShell(data.dir + "/" + db, sql), data.dir + "/written.txt"));
        if (shell.failed || benchkit::ReadFile(data.dir + "/written.txt") != std::to_string(records.size()) + "\n" ||
            benchkit::ReadFile(cli) != benchkit::ReadFile(out))
          failure = "the shell's bytes are not ours";
      }
      ours[scale] = us.wall;
      if (scale == 0) mine = us;
    }
    state.SetIterationTime(ours[0] > 0 ? ours[0] : 0);
  }
  if (failure != nullptr) {
    state.SkipWithError(failure);
    return;
  }
  Finish(state, "fresh process reads a 1 MB item vs sqlite3 shell", ours, ours[0], shell.wall);
  ReportAgainstFloor(state, mine, shell, Fastest());
}
BENCHMARK(BM_ReadItem)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
