// A picture written inline as a data URI, as whole processes against the standard tool on the same bytes: this
// program started again with "--render <path>" renders one PNG picture of the file's bytes ("DataImages=Max", flush
// size 16,351, the flushed text to standard output), against `base64 -w0` of the same file. The outputs are compared
// once before timing (the data URI's text equals the tool's). Pictures of 0.5 and 5 MB give the growth
// time(10n) / time(n) of our side. Ours and the tool run in turns, best of five each. The speed and the growth are
// also given with each side's cost of starting a process (a run on a one-byte picture) taken off.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/records/cdrecords.h"
#include "process_timer.h"
#include "render/context.h"
#include "render/walker.h"
#include "session/lsxsessi.h"
#include "platform/records/le.h"
#include "richtext/cdlist.h"

namespace {

constexpr size_t kLarge = 5u << 20;
constexpr size_t kSmall = kLarge / 10;

// The picture's records in one block (CDGRAPHIC, CDIMAGEHEADER, CDIMAGESEGMENTs of the file's bytes) and a node
// per record reading its bytes where they stand, as the loader's nodes read a value copy.
struct Picture {
  std::unique_ptr<uint8_t[]> bytes;  // not zero-filled: every byte is written once
  size_t size = 0;
  std::vector<cdrecord_info> nodes;
};

bool BuildPicture(const char* path, Picture& p) {
  FILE* in = std::fopen(path, "rb");
  if (in == nullptr) return false;
  std::fseek(in, 0, SEEK_END);
  const long size = std::ftell(in);
  std::fseek(in, 0, SEEK_SET);
  if (size <= 0) {
    std::fclose(in);
    return false;
  }
  const size_t segments = (static_cast<size_t>(size) + kImageSegmentMaxData - 1) / kImageSegmentMaxData;
  p.size = sizeof(CDGRAPHIC) + sizeof(CDIMAGEHEADER) + segments * (sizeof(CDIMAGESEGMENT) + 1) + size;
  p.bytes.reset(new uint8_t[p.size]);
  std::vector<size_t> starts;
  size_t at = 0;
  CDGRAPHIC g{};
  g.Version = 2;
  CdWriteHeader(&g, CdFormOf(SIG_CD_GRAPHIC), SIG_CD_GRAPHIC, sizeof g);
  std::memcpy(p.bytes.get(), &g, sizeof g);
  starts.push_back(at);
  at += sizeof g;
  CDIMAGEHEADER h{};
  h.ImageType = kImagePNG;
  h.Width = 640;
  h.Height = 480;
  h.ImageDataSize = static_cast<uint32_t>(size);
  h.SegCount = static_cast<uint32_t>(segments);
  CdWriteHeader(&h, CdFormOf(SIG_CD_IMAGEHEADER), SIG_CD_IMAGEHEADER, sizeof h);
  std::memcpy(p.bytes.get() + at, &h, sizeof h);
  starts.push_back(at);
  at += sizeof h;
  for (size_t done = 0; done < static_cast<size_t>(size);) {
    const size_t n = std::min<size_t>(kImageSegmentMaxData, static_cast<size_t>(size) - done);
    CDIMAGESEGMENT seg{};
    seg.DataSize = static_cast<uint16_t>(n);
    seg.SegSize = static_cast<uint16_t>(n + (n & 1));
    CdWriteHeader(&seg, CdFormOf(SIG_CD_IMAGESEGMENT), SIG_CD_IMAGESEGMENT, static_cast<uint32_t>(sizeof seg + n));
    std::memcpy(p.bytes.get() + at, &seg, sizeof seg);
    starts.push_back(at);
    if (std::fread(p.bytes.get() + at + sizeof seg, 1, n, in) != n) {
      std::fclose(in);
      return false;
    }
    if (n & 1) p.bytes[at + sizeof seg + n] = 0;
    at += sizeof seg + n + (n & 1);
    done += n;
  }
  std::fclose(in);
  p.nodes.assign(starts.size(), cdrecord_info{});
  for (size_t i = 0; i < starts.size(); ++i) {
    cdrecord_info& n = p.nodes[i];
    n.data = p.bytes.get() + starts[i];
    n.signature = i == 0 ? SIG_CD_GRAPHIC : i == 1 ? SIG_CD_IMAGEHEADER : SIG_CD_IMAGESEGMENT;
    n.length = static_cast<uint32_t>((i + 1 < starts.size() ? starts[i + 1] : at) - starts[i]);
    if (i >= 2) n.length = static_cast<uint32_t>(sizeof(CDIMAGESEGMENT) + le::U16(n.data, 6));
    n.number = static_cast<uint32_t>(i + 1);
    n.flags = kRecordBorrowed;
    n.previous = i > 0 ? &p.nodes[i - 1] : nullptr;
    n.next = i + 1 < starts.size() ? &p.nodes[i + 1] : nullptr;
  }
  return true;
}

int ToolRender(const char* path) {
  static char outBuffer[1 << 16];
  std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);
  Picture picture;
  if (!BuildPicture(path, picture)) return 2;
  LSXLsiSession session;
  render_info* owned = nullptr;
  render_info* ri = nullptr;
  if (AcquireRenderContext(&session, &owned, 0, "XHTML 1.0", "Generation=Fragment DataImages=Max", 0, nullptr, &ri) !=
      0)
    return 3;
  std::vector<char> buffer(kRenderOutputSize, '\0');
  ri->settings.output_buffer = buffer.data();
  ri->run.streams.pos3 = buffer.data();
  ri->settings.flush_size = 16351;
  ri->run.caller_file = stdout;
  ri->run.current_node = &picture.nodes.front();
  ri->run.end_node = &picture.nodes.back();
  const NotesStatus st = PrXMLStr(ri, 0, 0, kWalkRenderAndFinish);
  std::fflush(stdout);
  ri->run.caller_file = nullptr;
  ri->settings.output_buffer = nullptr;
  ReleaseRenderContext(&session, &owned);
  return st == 0 ? 0 : 4;
}

std::string g_self;
std::string g_dir;

std::string FileOf(size_t size) {
  const std::string path = g_dir + "/picture_" + std::to_string(size) + ".png";
  if (access(path.c_str(), R_OK) == 0) return path;
  std::mt19937 rng(11);
  std::string data = "\x89PNG\r\n\x1a\n";
  data.reserve(size);
  while (data.size() < size) data += static_cast<char>(rng() & 0xFF);
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
  return path;
}

// The data URI's text in our output equals the tool's output.
bool SameText(const std::string& path) {
  const std::string ours = g_dir + "/ours.htm", tool = g_dir + "/tool.b64";
  if (benchkit::RunProcess({g_self, "--render", path}, ours).seconds < 0) return false;
  if (benchkit::RunProcess({"base64", "-w0", path}, tool).seconds < 0) return false;
  const std::string html = benchkit::ReadFile(ours);
  const size_t at = html.find("base64,");
  if (at == std::string::npos) return false;
  const size_t end = html.find('"', at);
  return html.substr(at + 7, end - at - 7) == benchkit::ReadFile(tool);
}

void BM_PictureDataUri(benchmark::State& state) {
  const std::string large = FileOf(kLarge), small = FileOf(kSmall);
  if (!SameText(large)) {
    state.SkipWithError("the data URI differs from base64 -w0");
    return;
  }
  const std::string tiny = FileOf(1);
  double ours = -1, tool = -1, oursSmall = -1, oursStart = -1, toolStart = -1;
  for (auto _ : state) {
    for (int i = 0; i < 5; ++i) {
      const double o = benchkit::BestOf(1, {g_self, "--render", large});
      const double t = benchkit::BestOf(1, {"base64", "-w0", large});
      if (o > 0 && (ours < 0 || o < ours)) ours = o;
      if (t > 0 && (tool < 0 || t < tool)) tool = t;
    }
    oursSmall = benchkit::BestOf(5, {g_self, "--render", small});
    oursStart = benchkit::BestOf(5, {g_self, "--render", tiny});
    toolStart = benchkit::BestOf(5, {"base64", "-w0", tiny});
  }
  benchkit::ReportRow(state, "5 MB PNG as a data URI", ours, tool, oursSmall > 0 ? ours / oursSmall : 0);
  if (ours > 0 && tool > 0) state.counters["speed_vs_tool"] = tool / ours;
  // The same with each side's cost of starting a process (a one-byte picture) taken off.
  const double oursWork = ours - oursStart, toolWork = tool - toolStart, smallWork = oursSmall - oursStart;
  if (oursWork > 0 && toolWork > 0) state.counters["work_speed_vs_tool"] = toolWork / oursWork;
  if (oursWork > 0 && smallWork > 0) state.counters["work_growth"] = oursWork / smallWork;
}
BENCHMARK(BM_PictureDataUri)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--render") == 0) return ToolRender(argv[2]);
  g_self = benchkit::SelfPath();
  if (g_self.empty()) g_self = argv[0];
  char dir[] = "/tmp/zelto-bench-XXXXXX";
  g_dir = mkdtemp(dir) != nullptr ? dir : "/tmp";
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const char* name : {"ours.htm", "tool.b64"}) std::remove((g_dir + "/" + name).c_str());
  for (size_t size : {kLarge, kSmall, size_t{1}}) std::remove((g_dir + "/picture_" + std::to_string(size) + ".png").c_str());
  rmdir(g_dir.c_str());
  return 0;
}
