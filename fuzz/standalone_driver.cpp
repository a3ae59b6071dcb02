// Runs a fuzz target without libFuzzer: replays every file of the corpus folders given on the command line,
// then feeds random inputs (fresh bytes and mutations of corpus entries): exactly N of them with --runs=N (the test
// suite's way: the same inputs on every machine, however fast or loaded, so a failure found once is found again),
// else until --seconds=N (default 3) are spent.
// Usage: fuzz_<name> [--runs=N | --seconds=N] [--seed=N] [corpus-dir-or-file ...]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

std::vector<std::vector<uint8_t>> LoadCorpus(const std::vector<std::string>& paths) {
  std::vector<std::vector<uint8_t>> corpus;
  auto add = [&](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  for (const auto& path : paths) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
      // In the order of their names, not the file system's: the random inputs drawn from them are then the same.
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(path, ec))
        if (entry.is_regular_file()) files.push_back(entry.path());
      std::sort(files.begin(), files.end());
      for (const auto& file : files) add(file);
    } else if (std::filesystem::is_regular_file(path, ec)) {
      add(path);
    }
  }
  return corpus;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  double seconds = 3;
  long long runsWanted = -1;  // -1: bounded by the time instead
  uint64_t seed = 12345;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--seconds=", 10) == 0) seconds = std::atof(argv[i] + 10);
    else if (std::strncmp(argv[i], "--runs=", 7) == 0) runsWanted = std::atoll(argv[i] + 7);
    else if (std::strncmp(argv[i], "--seed=", 7) == 0) seed = std::strtoull(argv[i] + 7, nullptr, 10);
    else paths.emplace_back(argv[i]);
  }
  auto corpus = LoadCorpus(paths);
  for (const auto& input : corpus) LLVMFuzzerTestOneInput(input.data(), input.size());

  std::mt19937_64 rng(seed);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  unsigned long runs = 0;
  std::vector<uint8_t> buf;
  while (runsWanted >= 0 ? static_cast<long long>(runs) < runsWanted : std::chrono::steady_clock::now() < deadline) {
    if (!corpus.empty() && (rng() & 1)) {
      buf = corpus[rng() % corpus.size()];
      size_t edits = 1 + rng() % 8;
      for (size_t e = 0; e < edits; ++e) {
        switch (rng() % 4) {
          case 0: if (!buf.empty()) buf[rng() % buf.size()] = static_cast<uint8_t>(rng()); break;
          case 1: buf.insert(buf.begin() + (buf.empty() ? 0 : rng() % (buf.size() + 1)), static_cast<uint8_t>(rng())); break;
          case 2: if (!buf.empty()) buf.erase(buf.begin() + rng() % buf.size()); break;
          default: if (!buf.empty()) buf.resize(rng() % (buf.size() + 1)); break;
        }
      }
    } else {
      buf.resize(rng() % 512);
      // Mostly printable bytes, so text parsers get past their first character now and then.
      for (auto& b : buf) b = (rng() % 4) ? static_cast<uint8_t>(32 + rng() % 95) : static_cast<uint8_t>(rng());
    }
    LLVMFuzzerTestOneInput(buf.data(), buf.size());
    ++runs;
  }
  std::printf("%lu random runs, %zu corpus entries: clean\n", runs, corpus.size());
  return 0;
}
