// The record road as a user runs it, whole process against the floor of the same work on the same database, through
// one harness (process_timer.h). Our side is `zelto_road` (bench/programs: libzelto.so and its installed headers
// only). Each row runs at n and 10n; at 10n ours, the floor and (beside) the standard tool on a file of the same
// bytes run in turn, kRuns times each, and the fastest run of each counts, on processor time (user and system, by
// which the row is judged) and on the wall clock (beside). The growth is ours at 10n / ours at n.
//   RoundTrip   `zelto_road roundtrip` (loads an item of mixed records, keeps them in memory, writes them back into
//               the note and saves it) against the floor bench/floors/record_roundtrip.cpp: a bare SQLite program
//               reading every value of the item into memory and writing the note's row in one durable transaction
//               with the store's settings, the least a save that finds the values unchanged costs. Beside it `cp`
//               of a file of the item's bytes (cp_cpu_s, cp_s), the peak memory the work adds per item byte (VmHWM
//               and RssAnon), and first_cpu_s, the processor time of the first round trip, which finds the item
//               cut into values as the write-back would not cut them and writes its records anew. The stored note
//               must come out of the round trips with every item byte for byte as it was.
//   Walk        `zelto_road count ... Paragraph` over an item of 1,000,000 records against the floor
//               bench/floors/record_walk.cpp: a bare SQLite program reading every value of the item and stepping
//               from record header to record header; beside it `grep -c` over a text file of the same size with
//               one line per record (grep_cpu_s, grep_s). The count must be the number of "Paragraph *" targets
//               `zelto_rt count` finds.
//   Replace     `zelto_road replace` of a word by another in an item of text paragraphs against the store floor of
//               the save: the `sqlite3` shell rewriting every value of the item and the note's row in one durable
//               transaction (every value holds the word, so every value changes); beside it `sed s/../../g` on a
//               file of the same lines (sed_cpu_s). The item's lines after the replace must be sed's output; beside
//               it a replace that changes only the word's case (case_only_cpu_s) and the first search after the
//               replace, which brings the full-text entry up to date (index_catchup_cpu_s).
//   Read        `zelto_road read` of one item value of 10 MB to a file against the floor bench/floors/value_read.cpp:
//               a bare SQLite program writing the same stored value to a file (with the store's settings); the bytes
//               must be the value's on both sides.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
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

using benchkit::Fastest;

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

// The row: ours against the floor of the work, judged by processor time; an error when a side failed.
bool Finish(benchmark::State& state, const std::string& work, const Fastest& small, const Fastest& ours,
            const Fastest& floor) {
  if (small.failed || ours.failed || floor.failed || ours.cpu < 0 || floor.cpu < 0) {
    state.SkipWithError("a run failed");
    return false;
  }
  benchkit::ReportCpuRow(state, work, small, ours, floor, true);
  return true;
}

// A standard tool doing the work on a file of the same bytes, shown beside the row as <name>_cpu_s and <name>_s.
void Beside(benchmark::State& state, const std::string& name, const Fastest& tool) {
  if (tool.cpu < 0) return;
  state.counters[name + "_cpu_s"] = tool.cpu;
  state.counters[name + "_s"] = tool.wall;
}

// ---- the user program against its floor and its tool, in turn ----

// A program of this build's bench folder (the user programs, bench/programs).
std::string UserProgram(const char* name) {
  const std::string self = benchkit::SelfPath();
  return self.substr(0, self.rfind('/') + 1) + name;
}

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

// The store floor of a save of the note's item whose every value changed: every value of the item read and written
// again, and the note's row changed, in one durable transaction with the store's settings (the file keeps WAL and
// the page size). The answer is 1 when every row of the item and the note's row changed.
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
  const std::string road = UserProgram("zelto_road");
  DataDir data;
  double peakRatio = 0, anonRatio = 0, firstCpu = -1;
  Fastest small, mine, floor, tool;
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
        // The first round trip finds the item cut as the packer cut it; the counted ones find it as it writes it.
        small.Add(benchkit::RunProcess(roundtrip));
        small = Fastest();
        for (int r = 0; r < kRuns; ++r) small.Add(benchkit::RunProcess(roundtrip));
      } else {
        bytes = item.bytes;
        // The floor (bench/floors/record_roundtrip.cpp): the item's values read into memory and the note's row
        // written in one durable transaction; it answers the number of values (the write-back may cut the records
        // into values at other places) and their bytes, the item's.
        const std::vector<std::string> floorRun = {UserProgram("floor_record_roundtrip"), path, IdText(id), "Body"};
        const std::string floorOut = data.dir + "/floor.txt";
        const std::string floorAnswer = " " + std::to_string(item.bytes) + "\n";
        for (int r = 0; r <= kRuns; ++r) {
          const benchkit::ProcessRun run = benchkit::RunProcess(roundtrip);
          // The first round trip of the item stored as the packer cut it (not as the write-back cuts values)
          // writes the records anew and is shown apart; the later ones find the values as the write-back makes them.
          if (r == 0) {
            firstCpu = run.seconds >= 0 ? run.cpu_seconds : -1;
            continue;
          }
          mine.Add(run);
          benchkit::ProcessRun f = benchkit::RunProcess(floorRun, floorOut);
          const std::string answer = benchkit::ReadFile(floorOut);
          const size_t at = answer.size() - std::min(answer.size(), floorAnswer.size());
          if (f.seconds >= 0 && answer.compare(at, std::string::npos, floorAnswer) != 0) f.seconds = -1;
          floor.Add(f);
          tool.Add(benchkit::RunProcess({"cp", file, data.dir + "/copy.bin"}));
        }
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
    state.SetIterationTime(mine.wall > 0 ? mine.wall : 0);
  }
  if (!Finish(state, "load + write back a 10 MB item (process) vs its store reads + note row write", small, mine,
              floor))
    return;
  Beside(state, "cp", tool);
  state.counters["peak_mem_ratio"] = peakRatio;
  state.counters["peak_anon_ratio"] = anonRatio;
  state.counters["item_MB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
  if (firstCpu > 0) state.counters["first_cpu_s"] = firstCpu;
}
BENCHMARK(BM_RoundTrip)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- walk ----

void BM_Walk(benchmark::State& state) {
  const std::string road = UserProgram("zelto_road");
  const std::string zrt = benchkit::ToolPath("zelto_rt");
  DataDir data;
  Fastest small, mine, floor, tool;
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
        for (int r = 0; r < kRuns; ++r) small.Add(run());
        continue;
      }
      // The floor (bench/floors/record_walk.cpp): every value of the item read and its record headers stepped
      // through; its answer begins with the number of records.
      const std::vector<std::string> floorRun = {UserProgram("floor_record_walk"), data.dir + "/" + db, IdText(id),
                                                 "Body"};
      const std::string floorAnswer = std::to_string(stored) + " ";
      const std::string floorOut = data.dir + "/floor.txt";
      for (int r = 0; r < kRuns; ++r) {
        mine.Add(run());
        benchkit::ProcessRun f = benchkit::RunProcess(floorRun, floorOut);
        if (f.seconds >= 0 && benchkit::ReadFile(floorOut).rfind(floorAnswer, 0) != 0) f.seconds = -1;
        floor.Add(f);
        tool.Add(benchkit::RunProcess({"grep", "-c", "paragraph", text}));
      }
    }
    state.SetIterationTime(mine.wall > 0 ? mine.wall : 0);
  }
  if (!Finish(state, "count paragraphs of a 1M-record item (process) vs its store reads + header steps", small, mine,
              floor))
    return;
  Beside(state, "grep", tool);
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
  Fastest small, mine, tool, floor, catchUp, caseOnly, caseTool, caseCatchUp;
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
        Fastest sed, catchup;
        failure = rounds("gamma", "sigma", &small, &sed, &catchup, nullptr);
        continue;
      }
      // The row: the word changes, so the note's full-text entry changes too.
      failure = rounds("gamma", "sigma", &mine, &tool, &catchUp, &floor);
      // Beside it: only the word's case changes (the indexed words stay the same).
      if (failure == nullptr) failure = rounds("gamma", "GAMMA", &caseOnly, &caseTool, &caseCatchUp, nullptr);
    }
    state.SetIterationTime(mine.wall > 0 ? mine.wall : 0);
  }
  if (failure != nullptr) {
    state.SkipWithError(failure);
    return;
  }
  if (!Finish(state, "replace a word in a 10 MB item + save (process) vs rewriting its values + note row", small,
              mine, floor))
    return;
  Beside(state, "sed", tool);
  state.counters["case_only_cpu_s"] = caseOnly.cpu;
  state.counters["case_only_s"] = caseOnly.wall;
  // What the save leaves to the first full-text search after it (a whole `zelto_road search` process, its start
  // included).
  state.counters["index_catchup_s"] = catchUp.wall;
  state.counters["index_catchup_cpu_s"] = catchUp.cpu;
  state.counters["case_only_catchup_cpu_s"] = caseCatchUp.cpu;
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
  Fastest small, mine, shell;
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
      // The floor (bench/floors/value_read.cpp): the same stored value read in pieces and written to a file, with
      // the store's settings. Ours and the floor run in turn; every file each writes must hold the value's bytes.
      const std::vector<std::string> floorRun = {UserProgram("floor_value_read"), data.dir + "/" + db, IdText(id),
                                                 "Body"};
      Fastest us;
      for (int r = 0; r < kRuns && failure == nullptr; ++r) {
        us.Add(benchkit::RunProcess(read, out));
        if (us.failed || benchkit::ReadFile(out) != records) failure = "the read bytes are not the item's";
        if (scale == 0 || failure != nullptr) continue;
        shell.Add(benchkit::RunProcess(floorRun, cli));
        if (shell.failed || benchkit::ReadFile(cli) != records) failure = "the floor's bytes are not the item's";
      }
      (scale == 0 ? small : mine) = us;
    }
    state.SetIterationTime(mine.wall > 0 ? mine.wall : 0);
  }
  if (failure != nullptr) {
    state.SkipWithError(failure);
    return;
  }
  Finish(state, "read a 10 MB item value to a file (process) vs its store read", small, mine, shell);
}
BENCHMARK(BM_ReadItem)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
