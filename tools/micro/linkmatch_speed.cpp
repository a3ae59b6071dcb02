// Speed of link matching, whole process against whole process (process_timer.h):
//   ours   this program started again as a child ("--child"): it connects an item of text paragraphs (1 MB and
//          10 MB of text) of a stored note and links every whole-word occurrence of 1,000 keys read from the
//          documents of a view (ZeltoRTChunk::LinkMatching), committed into the open note (not saved, so that
//          every run starts from the same text);
//   tool   `grep -o -i -w -F -f keys` over a file of the same paragraphs, one per line (both in the C locale).
// There is no speed target: link matching looks for the keys one after another. Reported: ours_s and tool_s at
// 10 MB (fastest of three runs each), the ratio, and our growth time(10 MB) / time(1 MB), which should stay at
// most 11. Both sides' match counts are printed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "chunk/rtchunki.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "process_timer.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"
#include "testkit/cdbuilder.h"
#include "testkit/scratchdir.h"
#include "testkit/viewbuilder.h"

namespace {

constexpr int kKeys = 1000;
constexpr int kRuns = 3;
constexpr size_t kParagraph = 200;

struct DataDir : testkit::ScratchDir {
  DataDir() : testkit::ScratchDir("linkmatch") { ::setenv("ZELTO_INI", (dir + "/notes.ini").c_str(), 1); }
};

std::string Word(std::mt19937& rng, size_t minLength) {
  std::string w;
  const size_t n = minLength + rng() % 5;
  for (size_t i = 0; i < n; ++i) w += static_cast<char>('a' + rng() % 26);
  return w;
}

struct Corpus {
  std::vector<std::string> keys;
  std::vector<std::string> paragraphs;
};

// Keys of 6 to 10 letters; paragraphs of filler words with one key in about every tenth word.
Corpus MakeCorpus(size_t bytes) {
  std::mt19937 rng(7);
  Corpus c;
  for (int i = 0; i < kKeys; ++i) c.keys.push_back(Word(rng, 6));
  size_t total = 0;
  while (total < bytes) {
    std::string p;
    while (p.size() < kParagraph) {
      p += rng() % 10 == 0 ? c.keys[rng() % kKeys] : Word(rng, 3);
      p += ' ';
    }
    total += p.size();
    c.paragraphs.push_back(p);
  }
  return c;
}

struct Prepared {
  std::string text_file, keys_file;
  NOTEID note = 0;
};

// A database with the key documents, the view and one note whose Body holds the paragraphs (values of at most
// 40,000 bytes, no record split); the same paragraphs and the keys as text files for the tool.
Prepared Prepare(const std::string& dir, size_t bytes, const char* dbName) {
  Prepared p;
  const Corpus c = MakeCorpus(bytes);
  DBHANDLE db = NULLHANDLE;
  if (PlatformCreateDatabase(dbName, "bench", nullptr) != 0 || NotesOpenDatabase(dbName, &db) != 0) return p;
  testkit::MakeView(db, "Keys", "Subject sorted");
  for (const std::string& k : c.keys) {
    NOTEHANDLE h = NULLHANDLE;
    if (NotesCreateNote(db, &h) != 0) return p;
    NotesSetItemText(h, "Subject", k.c_str(), static_cast<WORD>(k.size()));
    NotesUpdateNote(h, 0);
    NotesCloseNote(h);
  }
  std::vector<std::string> values(1);
  {
    testkit::CdBuilder head;
    head.PabDefinition(1).PabReference(1);
    const std::vector<uint8_t> r = head.Records();
    values.back().assign(r.begin(), r.end());
  }
  for (const std::string& para : c.paragraphs) {
    testkit::CdBuilder b;
    b.Paragraph().Text(para);
    const std::vector<uint8_t> r = b.Records();
    if (values.back().size() + r.size() > 40000) values.emplace_back();
    values.back().append(r.begin(), r.end());
  }
  NOTEHANDLE h = NULLHANDLE;
  if (NotesCreateNote(db, &h) == 0) {
    for (const std::string& v : values) NotesAppendItem(h, 0, "Body", TYPE_COMPOSITE, v.data(), static_cast<DWORD>(v.size()));
    if (NotesUpdateNote(h, 0) == 0) NotesGetNoteHeader(h, kNoteFieldId, &p.note);
    NotesCloseNote(h);
  }
  NotesCloseDatabase(db);
  p.text_file = dir + "/" + dbName + ".txt";
  p.keys_file = dir + "/" + dbName + ".keys";
  std::ofstream text(p.text_file), keys(p.keys_file);
  for (const std::string& para : c.paragraphs) text << para << '\n';
  for (const std::string& k : c.keys) keys << k << '\n';
  return p;
}

// The child: link matching on the note's Body, committed into the open note. The note is not saved, so every run
// starts from the same stored text. Exit status 0 on success.
int Child(const char* dbName, NOTEID note) {
  LSXLsiSession session;
  auto* item = new ZeltoRTItem(&session);
  if (item->Connect("", dbName, note, "Body", 0, nullptr) != 0) return 2;
  ZeltoRTChunk* chunk = item->DefineChunk("Everything");
  if (chunk == nullptr) return 3;
  if (chunk->LinkMatching("", dbName, "Keys", "Subject", nullptr, nullptr, 2386) != 0) return 4;
  return chunk->status == 0 ? 0 : 5;
}

void BM_LinkMatching(benchmark::State& state) {
  DataDir data;
  ::setenv("LC_ALL", "C", 1);  // both sides read the text as bytes
  const Prepared small = Prepare(data.dir, 1 << 20, "lm1.nsf");
  const Prepared large = Prepare(data.dir, 10 << 20, "lm10.nsf");
  const std::string self = "/proc/self/exe";
  char selfPath[4096] = {};
  const ssize_t n = ::readlink(self.c_str(), selfPath, sizeof selfPath - 1);
  if (n <= 0 || small.note == 0 || large.note == 0) {
    state.SkipWithError("set-up failed");
    return;
  }
  for (auto _ : state) {
    const double ours1 = benchkit::BestOf(kRuns, {selfPath, "--child", "lm1.nsf", std::to_string(small.note)});
    const double ours10 = benchkit::BestOf(kRuns, {selfPath, "--child", "lm10.nsf", std::to_string(large.note)});
    const double tool = benchkit::BestOf(kRuns, {"grep", "-o", "-i", "-w", "-F", "-f", large.keys_file, large.text_file},
                                         data.dir + "/grep.out");
    if (ours1 <= 0 || ours10 <= 0 || tool <= 0) {
      state.SkipWithError("a run failed");
      return;
    }
    benchkit::ReportRow(state, "link matching, 1,000 keys over 10 MB of text", ours10, tool, ours10 / ours1);
    state.counters["ours_1mb_s"] = ours1;
    std::printf("link matching: %.2f s for 1 MB, %.2f s for 10 MB (growth %.2f); grep: %.2f s for 10 MB, %zu "
                "bytes of matches\n",
                ours1, ours10, ours10 / ours1, tool, benchkit::ReadFile(data.dir + "/grep.out").size());
  }
}
BENCHMARK(BM_LinkMatching)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0)
    return Child(argv[2], static_cast<NOTEID>(std::strtoul(argv[3], nullptr, 10)));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
