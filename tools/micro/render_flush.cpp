// The render output stage on Latin-1 text, as whole processes against the standard tools on the same bytes:
// this program started again with "--flush <encoding> <path>" pushes the file through the context's output buffer
// in 12,000-byte pieces and runs the flush step to standard output, then the final flush; MIME base64 (lines of 76
// characters, the same bytes `base64 -w76` writes) against `base64 -w76`, quoted-printable
// also against Python's quopri, numeric references reported as a ratio to `base64`. Each row gives the growth
// time(10n) / time(n) of our side. Ours and the tool run in turns, best of five each.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "process_timer.h"
#include "render/output.h"
#include "render/outputstage.h"
#include "session/lsxsessi.h"
#include "testkit/scratchdir.h"

namespace {

constexpr size_t kLarge = 100u << 20;
constexpr size_t kSmall = kLarge / 10;
constexpr size_t kPiece = 12000;

int ToolFlush(const char* encoding, const char* path) {
  FILE* in = std::fopen(path, "rb");
  if (in == nullptr) return 2;
  // Reads and writes in 64 KB blocks, as the standard tools do with their own buffers.
  static char inBuffer[1 << 16], outBuffer[1 << 16];
  std::setvbuf(in, inBuffer, _IOFBF, sizeof inBuffer);
  std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);
  LSXLsiSession session;
  auto ri = std::make_unique<render_info>();
  *ri = render_info{};
  std::vector<char> buffer(kRenderOutputSize);
  ri->run.session = &session;
  ri->settings.output_buffer = buffer.data();
  ri->run.streams.pos3 = buffer.data();
  ri->run.caller_file = stdout;
  if (std::strcmp(encoding, "base64") == 0) {
    // MIME base64: lines of 76 characters and a line feed, the work of `base64 -w76`.
    ri->settings.export_flags = kExportBase64;
    ri->settings.mime_output = 1;
  }
  else if (std::strcmp(encoding, "qp") == 0) {
    ri->settings.export_flags = kExportQuotedPrintable;
    ri->settings.line_length = 76;  // lines of 76, as quopri writes them
  }
  else ri->settings.export_flags = kExportNumericReferences;
  ri->settings.tab_width = 1;
  std::vector<char> piece(kPiece);
  size_t got;
  int rc = 0;
  while ((got = std::fread(piece.data(), 1, kPiece, in)) > 0) {
    if (RenderOutputAppend(ri.get(), piece.data(), static_cast<uint32_t>(got)) != 0 ||
        RunOutputStage(ri.get(), 0) != 0) {
      rc = 3;
      break;
    }
  }
  std::fclose(in);
  if (rc == 0 && RunOutputStage(ri.get(), 1) != 0) rc = 3;  // the final flush: the bytes held for a whole group
  ri->run.caller_file = nullptr;
  return rc;
}

std::string g_self;
std::string g_dir;
std::string FileOf(size_t size) {
  const std::string path = g_dir + "/latin1_" + std::to_string(size);
  if (access(path.c_str(), R_OK) == 0) return path;
  std::mt19937 rng(7);
  std::string text;
  text.reserve(size);
  const char* words[] = {"caf\xE9", "na\xEFve", "From", "plain", "a=b", "\xFC" "ber", "line\n", "tab\t", "text"};
  while (text.size() < size) {
    text += words[rng() % 9];
    text += ' ';
  }
  text.resize(size);
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  return path;
}

void Flush(benchmark::State& state, const char* encoding) {
  const std::string large = FileOf(kLarge), small = FileOf(kSmall);
  double ours = 0, oursSmall = 0, tool = 0;
  const std::vector<std::string> toolArgs =
      std::strcmp(encoding, "qp") == 0 && benchkit::HaveProgram("python3")
          ? std::vector<std::string>{"python3", "-m", "quopri", large}
          : std::vector<std::string>{"base64", "-w76", large};
  for (auto _ : state) {
    // Ours and the tool take turns, so that a busy moment of the machine falls on both alike; best of five each.
    ours = tool = -1;
    for (int i = 0; i < 5; ++i) {
      const double o = benchkit::BestOf(1, {g_self, "--flush", encoding, large});
      const double t = benchkit::BestOf(1, toolArgs);
      if (o > 0 && (ours < 0 || o < ours)) ours = o;
      if (t > 0 && (tool < 0 || t < tool)) tool = t;
    }
    oursSmall = benchkit::BestOf(5, {g_self, "--flush", encoding, small});
  }
  const double growth = oursSmall > 0 ? ours / oursSmall : 0;
  benchkit::ReportRow(state, std::string(encoding) + " 100 MB", ours, tool, growth);
  if (std::strcmp(encoding, "qp") == 0) {
    const double b64 = benchkit::BestOf(3, {"base64", "-w76", large});
    if (b64 > 0) state.counters["base64_s"] = b64;
  }
}

void BM_FlushBase64(benchmark::State& s) { Flush(s, "base64"); }
void BM_FlushQuotedPrintable(benchmark::State& s) { Flush(s, "qp"); }
void BM_FlushNumericReferences(benchmark::State& s) { Flush(s, "refs"); }
BENCHMARK(BM_FlushBase64)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_FlushQuotedPrintable)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_FlushNumericReferences)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--flush") == 0) return ToolFlush(argv[2], argv[3]);
  g_self = benchkit::SelfPath();
  if (g_self.empty()) g_self = argv[0];
  char dir[] = "/tmp/zelto-bench-XXXXXX";
  g_dir = mkdtemp(dir) != nullptr ? dir : "/tmp";
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (size_t size : {kLarge, kSmall}) std::remove((g_dir + "/latin1_" + std::to_string(size)).c_str());
  rmdir(g_dir.c_str());
  return 0;
}
