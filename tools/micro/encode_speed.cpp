// Base64 and MD5 speed as whole processes against the standard tools doing the same work on the same file:
//   - encoding (kind 1, lines on) against `base64 -w 76`;
//   - MD5 (MD5Update over the file's pieces) against `md5sum`;
//   - decoding against `base64 -d`.
// Each side is one process per iteration: this program itself, started again with a tool argument
// ("--encode", "--md5", "--decode" and a path), or the standard tool; output goes to /dev/null. The outputs are
// compared once before timing. The run ends with the rate ratio zelto / tool of each job at 64 MB (from the
// fastest iteration of each side; the work ratio takes each side's start-up cost off first) and the growth time(64 MB) / time(6.4 MB) of each side, as measured and with the
// cost of starting the program (a run on an empty file) taken off both times, and the growth of the same work done
// in this process on data in memory (the library's own time, without process start and file reading).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "process_timer.h"
#include "session/base64.h"
#include "session/md5.h"
#include "testkit/scratchdir.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kLarge = 64u << 20;
constexpr size_t kSmall = kLarge / 10;
constexpr size_t kPiece = 57 * 16384;  // whole lines of input per read

// ---- the tool side of this program ----

int ToolEncode(const char* path) {
  FILE* in = std::fopen(path, "rb");
  if (!in) return 2;
  std::vector<uint8_t> buffer(kPiece);
  std::vector<char> out(kPiece / 57 * 77 + 256);
  size_t got;
  while ((got = std::fread(buffer.data(), 1, kPiece, in)) > 0) {
    uint32_t n = Base64EncodeBuffer(out.data(), static_cast<uint32_t>(out.size()), buffer.data(),
                                    static_cast<uint32_t>(got), nullptr, kBase64Lf, 1);
    std::fwrite(out.data(), 1, n, stdout);
  }
  std::fclose(in);
  return 0;
}

int ToolMd5(const char* path) {
  FILE* in = std::fopen(path, "rb");
  if (!in) return 2;
  std::vector<uint8_t> buffer(1 << 16);
  md5_info c;
  MD5Init(&c);
  size_t got;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) MD5Update(&c, buffer.data(), got);
  std::fclose(in);
  char text[kMD5TextSize];
  if (MD5Final(&c, text) != 0) return 3;
  std::printf("%s  %s\n", text, path);
  return 0;
}

int ToolDecode(const char* path) {
  FILE* in = std::fopen(path, "rb");
  if (!in) return 2;
  // Pieces of the text through fixed buffers; a piece is cut after its last whole group of four alphabet
  // characters and the rest carried into the next.
  bool alphabet[256];
  for (int c = 0; c < 256; ++c) alphabet[c] = Base64CharValue(static_cast<char>(c)) >= 0;
  constexpr size_t kRead = 1 << 16;
  std::vector<char> text(kRead + 8);
  std::vector<uint8_t> out(kRead);
  size_t carried = 0, got;
  while ((got = std::fread(text.data() + carried, 1, kRead, in)) > 0) {
    const size_t length = carried + got;
    size_t count = 0;
    for (size_t i = 0; i < length; ++i) count += alphabet[static_cast<unsigned char>(text[i])];
    size_t cut = length;
    for (size_t extra = count % 4; extra > 0; --cut)
      if (alphabet[static_cast<unsigned char>(text[cut - 1])]) --extra;
    const uint32_t n = Base64Decode(text.data(), out.data(), static_cast<uint32_t>(cut), static_cast<uint32_t>(out.size()));
    std::fwrite(out.data(), 1, n, stdout);
    carried = 0;  // only the leftover alphabet characters (at most three) go on
    for (size_t i = cut; i < length; ++i)
      if (alphabet[static_cast<unsigned char>(text[i])]) text[carried++] = text[i];
  }
  const uint32_t n = Base64Decode(text.data(), out.data(), static_cast<uint32_t>(carried), static_cast<uint32_t>(out.size()));
  std::fwrite(out.data(), 1, n, stdout);
  std::fclose(in);
  return 0;
}

// ---- the benchmark side ----

std::string g_self;
std::map<std::string, std::string> g_files;  // "64", "6.4", "64.b64", "6.4.b64"
std::map<std::string, double> g_seconds;    // benchmark name -> fastest iteration in seconds

// Runs argv with stdout to a file (or /dev/null); seconds taken, negative on failure.
double Run(const std::vector<std::string>& args, const char* output = "/dev/null") {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  auto start = Clock::now();
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  double s = std::chrono::duration<double>(Clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1;
}

std::string ReadAll(const std::string& path) {
  std::string s;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char b[1 << 16];
    size_t n;
    while ((n = std::fread(b, 1, sizeof b, f)) > 0) s.append(b, n);
    std::fclose(f);
  }
  return s;
}

struct Job {
  const char* name;
  std::vector<std::string> zelto;  // arguments after the program; the path is appended
  std::vector<std::string> tool;
  const char* input;               // suffix of the input file key ("" data, ".b64" text)
};

const Job kJobs[] = {
    {"Base64Encode", {"--encode"}, {"base64", "-w", "76"}, ""},
    {"MD5", {"--md5"}, {"md5sum"}, ""},
    {"Base64Decode", {"--decode"}, {"base64", "-d"}, ".b64"},
};

void BM_Job(benchmark::State& state, const Job* job, bool ours, const char* size) {
  const std::string path = g_files[std::string(size) + job->input];
  std::vector<std::string> args = ours ? std::vector<std::string>{g_self} : job->tool;
  if (ours) args.insert(args.end(), job->zelto.begin(), job->zelto.end());
  args.push_back(path);
  double best = 1e9;
  for (auto _ : state) {
    double s = Run(args);
    if (s < 0) {
      state.SkipWithError("the program failed");
      return;
    }
    state.SetIterationTime(s);
    if (s < best) best = s;
  }
  const size_t bytes = std::string(size) == "64" ? kLarge : std::string(size) == "6.4" ? kSmall : 0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  g_seconds[std::string(job->name) + (ours ? "/zelto/" : "/tool/") + size] = best;
}

// The same work in this process, on the data in memory: the growth of the library's own time.
std::string g_data;

void BM_InProcess(benchmark::State& state, const Job* job, const char* size) {
  const size_t bytes = std::string(size) == "64" ? kLarge : kSmall;
  const auto* data = reinterpret_cast<const uint8_t*>(g_data.data());
  std::vector<char> text(bytes / 57 * 77 + 200);
  const uint32_t textLength = Base64EncodeBuffer(text.data(), static_cast<uint32_t>(text.size()), data,
                                                 static_cast<uint32_t>(bytes), nullptr, kBase64Lf, 1);
  std::vector<uint8_t> out(bytes + 3);
  double best = 1e9;
  for (auto _ : state) {
    auto start = Clock::now();
    if (std::strcmp(job->name, "Base64Encode") == 0) {
      benchmark::DoNotOptimize(Base64EncodeBuffer(text.data(), static_cast<uint32_t>(text.size()), data,
                                                  static_cast<uint32_t>(bytes), nullptr, kBase64Lf, 1));
    } else if (std::strcmp(job->name, "MD5") == 0) {
      md5_info c;
      MD5Init(&c);
      for (size_t at = 0; at < bytes; at += 1 << 16) MD5Update(&c, data + at, 1 << 16);
      char digest[kMD5TextSize];
      MD5Final(&c, digest);
      benchmark::DoNotOptimize(digest);
    } else {
      benchmark::DoNotOptimize(Base64Decode(text.data(), out.data(), textLength, static_cast<uint32_t>(out.size())));
    }
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(s);
    if (s < best) best = s;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  g_seconds[std::string(job->name) + "/in-process/" + size] = best;
}

// The outputs of both sides are the same.
bool CheckOutputs(const std::string& dir) {
  bool ok = true;
  for (const Job& job : kJobs) {
    const std::string path = g_files[std::string("6.4") + job.input];
    std::vector<std::string> ours{g_self};
    ours.insert(ours.end(), job.zelto.begin(), job.zelto.end());
    ours.push_back(path);
    std::vector<std::string> tool = job.tool;
    tool.push_back(path);
    const std::string a = dir + "/ours.out", b = dir + "/tool.out";
    if (Run(ours, a.c_str()) < 0 || Run(tool, b.c_str()) < 0 || ReadAll(a) != ReadAll(b)) {
      std::fprintf(stderr, "%s: outputs differ\n", job.name);
      ok = false;
    }
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--encode") == 0) return ToolEncode(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--md5") == 0) return ToolMd5(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--decode") == 0) return ToolDecode(argv[2]);

  testkit::ScratchDir scratch("encode");
  if (scratch.dir.empty()) return 1;
  g_self = benchkit::SelfPath();
  if (g_self.empty()) return 1;
  // The input files: 64 MB of random bytes, its first 6.4 MB, and their base64 texts.
  std::mt19937_64 rng(2026);
  std::string data(kLarge, '\0');
  for (size_t i = 0; i + 8 <= data.size(); i += 8) {
    uint64_t v = rng();
    std::memcpy(&data[i], &v, 8);
  }
  for (const char* size : {"64", "6.4"}) {
    const size_t bytes = std::string(size) == "64" ? kLarge : kSmall;
    const std::string path = scratch.dir + "/data" + size;
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(data.data(), 1, bytes, f);
    std::fclose(f);
    g_files[size] = path;
    g_files[std::string(size) + ".b64"] = path + ".b64";
    if (Run({g_self, "--encode", path}, (path + ".b64").c_str()) < 0) return 1;
  }
  // The empty input: the cost of starting each program, taken off for the growth of the work itself.
  g_files["0"] = scratch.dir + "/empty";
  g_files["0.b64"] = scratch.dir + "/empty";
  std::fclose(std::fopen(g_files["0"].c_str(), "wb"));
  if (!CheckOutputs(scratch.dir)) return 1;
  g_data.swap(data);

  for (const Job& job : kJobs)
    for (const char* size : {"64", "6.4", "0"})
      for (bool ours : {true, false})
        benchmark::RegisterBenchmark((std::string(job.name) + (ours ? "/zelto/" : "/tool/") + size).c_str(), BM_Job,
                                     &job, ours, size)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(7);
  for (const Job& job : kJobs)
    for (const char* size : {"64", "6.4"})
      benchmark::RegisterBenchmark((std::string(job.name) + "/in-process/" + size).c_str(), BM_InProcess, &job, size)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(size[0] == '6' && size[1] == '4' ? 5 : 20);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // Rates and growth from the fastest iteration of each; growth with the start-up cost (empty input) taken off.
  std::printf("\n%-14s %11s %11s %12s %12s %16s %16s %18s\n", "job", "rate ratio", "work ratio", "growth ours",
              "growth tool", "work growth ours", "work growth tool", "in-process growth");
  for (const Job& job : kJobs) {
    const std::string j = job.name;
    const double ours = g_seconds[j + "/zelto/64"], tool = g_seconds[j + "/tool/64"];
    const double ours6 = g_seconds[j + "/zelto/6.4"], tool6 = g_seconds[j + "/tool/6.4"];
    const double ours0 = g_seconds[j + "/zelto/0"], tool0 = g_seconds[j + "/tool/0"];
    if (ours <= 0 || tool <= 0 || ours6 <= 0 || tool6 <= 0) continue;
    const double in64 = g_seconds[j + "/in-process/64"], in6 = g_seconds[j + "/in-process/6.4"];
    std::printf("%-14s %11.2f %11.2f %12.2f %12.2f %16.2f %16.2f %18.2f\n", job.name, tool / ours,
                (tool - tool0) / (ours - ours0), ours / ours6, tool / tool6, (ours - ours0) / (ours6 - ours0),
                (tool - tool0) / (tool6 - tool0), in6 > 0 ? in64 / in6 : 0.0);
  }
  return 0;
}
