// The harness of the rows that time a user's program of bench/programs at three sizes of its work as whole
// processes: a program that makes a new database and note, does its work on the note's "Body", saves it and prints
// "note N". Each size runs a number of times; the fastest run counts, on processor time (by which the row is judged)
// and on the wall clock. The row is the largest size against the store floor of its save (the `sqlite3` shell
// writing a copy of the saved item's values with the store's settings in one durable transaction, SavedBodyFloor):
// growth = largest / middle (cpu_growth) and middle / smallest (cpu_growth_small), both at most 11 when the work is
// linear; per size the processor time (ours_cpu_s_*), the peak resident set (peak_rss_mb_*) and the size of the
// saved item (item_mb_*).
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "process_timer.h"
#include "testkit/scratchdir.h"

namespace benchkit {

// A scratch folder that is the data directory of the programs (notes.ini through ZELTO_INI).
struct DataDir : testkit::ScratchDir {
  explicit DataDir(const char* name) : testkit::ScratchDir(name) {
    ::setenv("ZELTO_INI", (dir + "/notes.ini").c_str(), 1);
  }
};

// The note id the program printed ("note N"), or 0.
inline unsigned long NoteOf(const std::string& out) {
  const std::string text = ReadFile(out);
  return text.rfind("note ", 0) == 0 ? std::strtoul(text.c_str() + 5, nullptr, 10) : 0;
}

// The bytes of the note's saved "Body" values, as the `sqlite3` shell reads them; -1 when it cannot.
inline double ItemBytes(const std::string& dir, const std::string& database, unsigned long id) {
  const std::string out = dir + "/bytes.txt";
  RunProcess({"sqlite3", dir + "/" + database, "SELECT sum(length(value)) FROM items WHERE note_id = " +
                                                   std::to_string(id) + " AND name_fold = 'body';"},
             out);
  const std::string text = ReadFile(out);
  return text.empty() ? -1 : std::strtod(text.c_str(), nullptr);
}

// One program at three sizes, `runs` times each: `program DATABASE ARGS... SIZE`, the database a new one per run.
struct SizedRuns {
  std::string program;             // its name in the benchmark's folder
  std::vector<std::string> args;   // between the database and the size
  std::string prefix;              // of the databases' names
  int sizes[3] = {0, 0, 0};
  std::string labels[3];           // of the per-size counters
  int runs = 2;
  const char* failure = "a run failed";  // what the row says when a run fails

  Fastest ours[3], floor;
  long peak_kb[3] = {0, 0, 0};
  double item_bytes[3] = {0, 0, 0};

  // Runs every size in the benchmark's loop; false, the row skipped, when a run fails or the shell is missing.
  bool Run(benchmark::State& state, DataDir& data) {
    const std::string path = SelfPath().substr(0, SelfPath().rfind('/') + 1) + program;
    if (!HaveProgram("sqlite3")) {
      state.SkipWithError("the sqlite3 shell is missing");
      return false;
    }
    for (auto _ : state) {
      for (int i = 0; i < 3; ++i) {
        for (int run = 0; run < runs; ++run) {
          const std::string db = prefix + std::to_string(sizes[i]) + "_" + std::to_string(run) + ".nsf";
          std::vector<std::string> command = {path, db};
          command.insert(command.end(), args.begin(), args.end());
          command.push_back(std::to_string(sizes[i]));
          const ProcessRun r = RunProcess(command, data.dir + "/out.txt");
          ours[i].Add(r);
          const unsigned long id = NoteOf(data.dir + "/out.txt");
          if (ours[i].failed || id == 0) {
            state.SkipWithError(failure);
            return false;
          }
          if (peak_kb[i] == 0 || r.max_rss_kb < peak_kb[i]) peak_kb[i] = r.max_rss_kb;
          if (run == 0) item_bytes[i] = ItemBytes(data.dir, db, id);
          if (i == 2 && run == 0) floor = SavedBodyFloor(data.dir, db, id, runs);
          if (floor.failed) {
            state.SkipWithError("the store floor failed");
            return false;
          }
        }
      }
      state.SetIterationTime(ours[2].wall);
    }
    return true;
  }

  // The row and the per-size counters.
  void Report(benchmark::State& state, const std::string& work) const {
    ReportCpuRow(state, work + " (process) vs the durable store write of the saved item", ours[1], ours[2], floor,
                 true);
    state.counters["cpu_growth_small"] = ours[1].cpu / ours[0].cpu;
    for (int i = 0; i < 3; ++i) {
      const std::string& label = labels[i];
      state.counters["ours_cpu_s_" + label] = ours[i].cpu;
      state.counters["peak_rss_mb_" + label] = static_cast<double>(peak_kb[i]) / 1024.0;
      state.counters["item_mb_" + label] = item_bytes[i] / (1024.0 * 1024.0);
    }
  }
};

}  // namespace benchkit
