// Links and pictures of imported HTML, as a user runs the import (bench/programs/zelto_htmlimport, which links
// libzelto.so and its installed headers: a session, the note's "Body" connected, ZeltoRTChunk::AppendHTML of the
// file's text, Save), each import into a fresh note of the store.
//   Links    pages of 1,000 and 10,000 links (addresses, anchors of the page with their named anchors, mail
//            addresses) and as many data: pictures of 1 KB, taking turns with the peer plus the store floor: the
//            `tidy` program converting the same page ("tidy -q -asxml", a whole process) plus the `sqlite3` shell
//            storing the saved item's bytes with the store's settings (a copy of its values and the note's row
//            changed, one durable transaction); growth of ours 10,000 against 1,000. Each import is checked: the
//            saved item holds the page's last text and its last picture's bytes; tidy's page holds the text and
//            the picture's base64.
//   DataURI  one data: picture of 1 MB and of 10 MB (a GIF) imported into a saved item, taking turns in one run
//            with the tool: `base64 -d` of the same base64 text (a whole process) plus the store floor, the
//            `sqlite3` shell writing the decoded bytes as object rows of 1 MB in a database of the store (its page
//            size, WAL, synchronous=FULL, one transaction). The decoded bytes are checked equal to the picture; the
//            saved item holds them. Each figure is the median of the runs; the ratio is of the 10 MB picture;
//            ratio_cpu compares the processes' user and system time (steadier than the wall clock on a loaded
//            machine); the *_1mb counters are the 1 MB picture's, floor_cpu_s the store floor's own CPU time.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/records/cdrecords.h"
#include "platform/records/types.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "bench_records.h"
#include "process_timer.h"
#include "testkit/noise.h"
#include "testkit/scratchdir.h"
#include "testkit/storebuilder.h"

namespace {

constexpr int kRuns = 3;
constexpr int kPictureRuns = 7;  // the data: pictures take turns with the tool this often

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct DataDir : testkit::ScratchDir {
  DataDir() : testkit::ScratchDir("htmlimportmedia") { ::setenv("ZELTO_INI", (dir + "/notes.ini").c_str(), 1); }
};

std::string g_ours;  // bench/zelto_htmlimport of this build

// A 2 x 2 GIF whose comment extension carries `bytes` bytes of noise (in blocks of 255): a picture of about
// `bytes` + 40 bytes that every GIF reader accepts.
std::string Gif(size_t bytes, uint32_t seed) {
  static const unsigned char kHead[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x02, 0x00, 0x02, 0x00, 0x80, 0x00, 0x00,
                                        0xff, 0x00, 0x00, 0x00, 0x00, 0xff};
  static const unsigned char kImage[] = {0x2c, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00,
                                         0x00, 0x02, 0x02, 0x44, 0x54, 0x00, 0x3b};
  std::string gif(reinterpret_cast<const char*>(kHead), sizeof kHead);
  const std::string noise = testkit::NoiseBytes(bytes, seed);
  gif += '\x21';
  gif += '\xfe';
  for (size_t at = 0; at < noise.size(); at += 255) {
    const size_t n = std::min<size_t>(255, noise.size() - at);
    gif += static_cast<char>(n);
    gif.append(noise, at, n);
  }
  gif += '\0';
  gif.append(reinterpret_cast<const char*>(kImage), sizeof kImage);
  return gif;
}

std::string Base64(const std::string& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 63];
  }
  if (i < bytes.size()) {
    const uint32_t v = (p[i] << 16) | (i + 1 < bytes.size() ? p[i + 1] << 8 : 0);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// A page of `n` paragraphs, each with a link and a data: picture of 1 KB (its own bytes); its last paragraph holds
// "the end of it". `last` receives the last picture's bytes.
std::string LinkPage(int n, std::string* last) {
  std::string html = "<html><head><title>Links</title></head><body>";
  for (int i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    const std::string gif = Gif(960, 2463534242u + static_cast<uint32_t>(i));
    if (i == n - 1) *last = gif;
    html += "<p><a name=\"a" + k + "\"></a>Item " + k + ": ";
    switch (i % 3) {
      case 0: html += "<a href=\"http://example.org/docs/page" + k + ".html?x=" + k + "\" target=\"_blank\">page " + k + "</a>"; break;
      case 1: html += "<a href=\"#a" + std::to_string(i / 2) + "\" style=\"color:red\">back " + k + "</a>"; break;
      default: html += "<a href=\"mailto:user" + k + "@example.org\">mail " + k + "</a>"; break;
    }
    html += " <img src=\"data:image/gif;base64," + Base64(gif) + "\" alt=\"picture " + k + "\" width=\"2\" height=\"2\"></p>\n";
  }
  return html + "<p>the end of it</p></body></html>";
}

NOTEID NewNote(const std::string& database) {
  return benchkit::SaveNewNote(database, [](NOTEHANDLE note) {
    NotesSetItemText(note, "Subject", "imported", 0xFFFF);
    return true;
  });
}

// Whether the saved item holds the text in its runs and the picture as the bytes of its image segments.
bool ItemHolds(const std::string& database, NOTEID id, const std::string& text, const std::string& picture) {
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  std::string all, segments;
  if (NotesOpenDatabase(database.c_str(), &db) != 0) return false;
  if (NotesOpenNote(db, id, 0, &note) == 0) {
    for (const std::vector<uint8_t>& v : testkit::ReadItemValues(note, "Body")) {
      all.append(v.begin(), v.end());
      // The records after the value's type word; the image segments' bytes.
      for (size_t at = 2; at + 2 <= v.size();) {
        CdHeader h;
        if (!CdDecodeHeader(v.data() + at, v.size() - at, &h) || h.length < h.header_size || at + h.length > v.size())
          break;
        if (h.signature == SIG_CD_IMAGESEGMENT && h.length >= 10)
          segments.append(reinterpret_cast<const char*>(v.data() + at + 10), v[at + 6] | (v[at + 7] << 8));
        at += h.length + (h.length & 1);
      }
    }
    NotesCloseNote(note);
  }
  NotesCloseDatabase(db);
  return all.find(text) != std::string::npos && segments.find(picture) != std::string::npos;
}

// Our import of the file into a fresh note: the process's run (negative seconds on a failure).
benchkit::ProcessRun Ours(const std::string& database, const std::string& htmlPath, NOTEID* id) {
  *id = NewNote(database);
  if (*id == 0) return {};
  return benchkit::RunProcess({g_ours, database, std::to_string(*id), htmlPath});
}

void BM_ImportLinksAndPictures(benchmark::State& state) {
  DataDir data;
  if (!benchkit::HaveProgram("tidy") || !benchkit::HaveProgram("sqlite3")) {
    state.SkipWithError("the tidy program or the sqlite3 shell is missing");
    return;
  }
  benchkit::Fastest ours[2], peer, floor;
  for (auto _ : state) {
    for (int scale = 0; scale < 2; ++scale) {
      const int n = scale == 0 ? 1000 : 10000;
      std::string lastPicture;
      const std::string path = data.dir + "/links" + std::to_string(n) + ".html";
      std::ofstream(path, std::ios::binary) << LinkPage(n, &lastPicture);
      const std::string database = "links" + std::to_string(n) + ".nsf", peerOut = data.dir + "/links.xhtml";
      NOTEID id = 0;
      for (int run = 0; run < kRuns; ++run) {
        const benchkit::ProcessRun r = Ours(database, path, &id);
        if (r.seconds < 0 || !ItemHolds(database, id, "the end of it", lastPicture)) {
          state.SkipWithError("an import or its check failed");
          return;
        }
        ours[scale].Add(r);
        if (scale == 0) continue;
        // tidy answers 1 for a page with warnings: only 2 and above (errors, or no output) fail the run.
        peer.Add(benchkit::RunProcess({"tidy", "-q", "-asxml", path}, peerOut, 1));
      }
      if (scale == 0) continue;
      const std::string converted = benchkit::ReadFile(peerOut);
      if (peer.failed || !benchkit::HoldsWords(converted, "the end of it") ||
          converted.find(Base64(lastPicture)) == std::string::npos) {
        state.SkipWithError("tidy failed or its page lacks the last text or picture");
        return;
      }
      floor = benchkit::SavedBodyFloor(data.dir, database, id, kRuns);
      if (floor.failed) {
        state.SkipWithError("the store floor failed");
        return;
      }
    }
    state.SetIterationTime(ours[1].wall);
  }
  // The peer's side is tidy plus the floor: the page converted, and the item's bytes stored.
  benchkit::Fastest tool;
  tool.wall = peer.wall + floor.wall;
  tool.cpu = peer.cpu + floor.cpu;
  benchkit::ReportCpuRow(state, "import a page of 10,000 links and 1 KB data: pictures into a saved item vs tidy "
                         "-q -asxml plus sqlite3 storing the item", ours[0], ours[1], tool, false);
  benchkit::ReportStoreFloor(state, floor.wall, tool.wall);
  state.counters["floor_cpu_s"] = floor.cpu;
  state.counters["tidy_cpu_s"] = peer.cpu;
}
BENCHMARK(BM_ImportLinksAndPictures)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// The store floor of the decoded bytes: object rows of 1 MB written by the shell into a fresh database of the
// store, in one durable transaction. The shell reads the bytes from files of 1 MB, as our side reads its input once.
benchkit::ProcessRun StoreFloor(const std::string& dir, const std::string& decoded, int run,
                                std::vector<std::string>* pieces) {
  constexpr size_t kRow = 1u << 20;
  const std::string bytes = benchkit::ReadFile(decoded);
  std::string values;
  size_t rows = 0;
  pieces->clear();
  for (size_t done = 0; done < bytes.size(); done += kRow, ++rows) {
    const std::string path = dir + "/piece" + std::to_string(rows) + ".bin";
    std::ofstream(path, std::ios::binary).write(bytes.data() + done, static_cast<std::streamsize>(std::min(kRow, bytes.size() - done)));
    pieces->push_back(path);
    values += std::string(rows == 0 ? "" : ",") + "(1, " + std::to_string(rows) + ", readfile('" + path + "'))";
  }
  const std::string db = "floor" + std::to_string(run) + ".nsf";
  if (PlatformCreateDatabase(db.c_str(), "bench", nullptr) != 0) return {};
  const std::string sql = "PRAGMA synchronous=FULL; BEGIN IMMEDIATE; INSERT INTO object_data(object_id, chunk, data) "
                          "VALUES" + values + "; COMMIT; SELECT count(*) FROM object_data;";
  const std::string out = dir + "/floor.txt";
  benchkit::ProcessRun r = benchkit::RunProcess(benchkit::StoreShell(dir + "/" + db, sql), out);
  if (benchkit::ReadFile(out) != std::to_string(rows) + "\n") r.seconds = -1;
  for (const char* end : {"", "-wal", "-shm"}) std::remove((dir + "/" + db + end).c_str());
  return r;
}

void BM_ImportDataUriPicture(benchmark::State& state) {
  DataDir data;
  if (!benchkit::HaveProgram("sqlite3") || !benchkit::HaveProgram("base64")) {
    state.SkipWithError("the sqlite3 shell or base64 is missing");
    return;
  }
  // Per scale: our wall and CPU time, the tool's (base64 -d plus the floor), the floor's alone.
  struct Times {
    std::vector<double> ours, oursCpu, tool, toolCpu, floor, floorCpu;
  } times[2];
  for (auto _ : state) {
    for (int scale = 0; scale < 2; ++scale) {
      const size_t bytes = (scale == 0 ? 1u : 10u) << 20;
      const std::string gif = Gif(bytes - 40, 88172645u);
      const std::string text = Base64(gif);
      const std::string textPath = data.dir + "/picture" + std::to_string(scale) + ".b64";
      const std::string htmlPath = data.dir + "/picture" + std::to_string(scale) + ".html";
      const std::string decoded = data.dir + "/picture" + std::to_string(scale) + ".gif";
      std::ofstream(textPath, std::ios::binary) << text;
      std::ofstream(htmlPath, std::ios::binary)
          << "<html><body><p>a picture <img src=\"data:image/gif;base64," << text << "\"> the end of it</p></body></html>";
      const std::string database = "picture" + std::to_string(scale) + ".nsf";
      Times& t = times[scale];
      for (int run = 0; run < kPictureRuns; ++run) {
        NOTEID id = 0;
        const benchkit::ProcessRun o = Ours(database, htmlPath, &id);
        if (o.seconds < 0 || !ItemHolds(database, id, "the end of it", gif)) {
          state.SkipWithError("an import or its check failed");
          return;
        }
        const benchkit::ProcessRun d = benchkit::RunProcess({"base64", "-d", textPath}, decoded);
        if (d.seconds < 0 || benchkit::ReadFile(decoded) != gif) {
          state.SkipWithError("base64 -d failed or decoded other bytes");
          return;
        }
        std::vector<std::string> pieces;
        const benchkit::ProcessRun f = StoreFloor(data.dir, decoded, run, &pieces);
        for (const std::string& p : pieces) std::remove(p.c_str());
        if (f.seconds < 0) {
          state.SkipWithError("the store floor failed");
          return;
        }
        t.ours.push_back(o.seconds);
        t.oursCpu.push_back(o.cpu_seconds);
        t.tool.push_back(d.seconds + f.seconds);
        t.toolCpu.push_back(d.cpu_seconds + f.cpu_seconds);
        t.floor.push_back(f.seconds);
        t.floorCpu.push_back(f.cpu_seconds);
      }
      std::remove(decoded.c_str());
    }
    state.SetIterationTime(Median(times[1].ours));
  }
  const double ours[2] = {Median(times[0].ours), Median(times[1].ours)};
  const double tool[2] = {Median(times[0].tool), Median(times[1].tool)};
  const double oursCpu[2] = {Median(times[0].oursCpu), Median(times[1].oursCpu)};
  const double toolCpu[2] = {Median(times[0].toolCpu), Median(times[1].toolCpu)};
  benchkit::ReportRow(state, "import a 10 MB data: picture into a saved item vs base64 -d plus sqlite3 storing the bytes",
                      ours[1], tool[1], ours[1] / ours[0]);
  benchkit::ReportStoreFloor(state, Median(times[1].floor), tool[1]);
  state.counters["floor_cpu_s"] = Median(times[1].floorCpu);
  state.counters["tool_is_floor"] = 1;
  state.counters["ours_cpu_s"] = oursCpu[1];
  state.counters["tool_cpu_s"] = toolCpu[1];
  state.counters["ratio_cpu"] = toolCpu[1] > 0 ? oursCpu[1] / toolCpu[1] : 0;
  state.counters["ours_1mb_s"] = ours[0];
  state.counters["tool_1mb_s"] = tool[0];
  state.counters["ours_cpu_1mb_s"] = oursCpu[0];
  state.counters["tool_cpu_1mb_s"] = toolCpu[0];
  state.counters["floor_1mb_s"] = Median(times[0].floor);
  state.counters["floor_cpu_1mb_s"] = Median(times[0].floorCpu);
  state.counters["ratio_1mb"] = tool[0] > 0 ? ours[0] / tool[0] : 0;
  state.counters["ratio_cpu_1mb"] = toolCpu[0] > 0 ? oursCpu[0] / toolCpu[0] : 0;
}
BENCHMARK(BM_ImportDataUriPicture)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  const std::string self = benchkit::SelfPath();
  g_ours = (self.empty() ? std::string(argv[0]) : self);
  g_ours = g_ours.substr(0, g_ours.rfind('/')) + "/zelto_htmlimport";
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
