// Text translation speed: LMBCS <-> UTF-8 through NotesTranslateCharset, against glibc's iconv doing the nearest
// standard job (code page 850 <-> UTF-8) on the same Western European text. Compare the bytes/second columns.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "platform/text/charset.h"
#include "platform/text/lmbcs.h"

namespace {

// About 60,000 bytes of mixed ASCII and accented Latin text, with a few group-1 extras and euro signs.
std::string SampleUtf8() {
  const std::string line =
      "Grüße aus Köln – the café's “menu” lists crème brûlée for 12 € … naïve façade, déjà vu, señor. ";
  std::string text;
  while (text.size() + line.size() < 60000) text += line;
  return text;
}

void BM_Utf8ToLmbcs(benchmark::State& state) {
  std::string in = SampleUtf8();
  NotesCharsetInfo utf8 = 0;
  NotesLoadCharset(CSID_UTF8, &utf8);
  std::vector<char> out(65535);
  for (auto _ : state) {
    uint16_t length = static_cast<uint16_t>(out.size());
    NotesTranslateCharset(in.data(), static_cast<uint16_t>(in.size()), out.data(), &length, kTranslateSetToLmbcs,
                          utf8);
    benchmark::DoNotOptimize(length);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
  NotesUnloadCharset(utf8);
}
BENCHMARK(BM_Utf8ToLmbcs);

void BM_LmbcsToUtf8(benchmark::State& state) {
  std::string in = zelto_platform::lmbcs::FromUtf8(SampleUtf8());
  std::vector<char> out(65535);
  for (auto _ : state) {
    uint16_t length = static_cast<uint16_t>(out.size());
    NotesTranslateCharset(in.data(), static_cast<uint16_t>(in.size()), out.data(), &length, kTranslateLmbcsToUtf8, 0);
    benchmark::DoNotOptimize(length);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_LmbcsToUtf8);

void RunIconv(benchmark::State& state, const char* from, const char* to, const std::string& in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError("iconv cannot convert");
    return;
  }
  std::vector<char> out(in.size() * 4);
  for (auto _ : state) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* inp = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    char* outp = out.data();
    size_t outLeft = out.size();
    iconv(cd, &inp, &inLeft, &outp, &outLeft);
    benchmark::DoNotOptimize(outLeft);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
  iconv_close(cd);
}

// The standard tool: the same text in code page 850 (characters outside it dropped by iconv's //IGNORE).
std::string SampleCp850() {
  std::string utf8 = SampleUtf8();
  iconv_t cd = iconv_open("CP850//IGNORE", "UTF-8");
  std::string out(utf8.size(), '\0');
  char* inp = utf8.data();
  size_t inLeft = utf8.size();
  char* outp = out.data();
  size_t outLeft = out.size();
  iconv(cd, &inp, &inLeft, &outp, &outLeft);
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

void BM_IconvUtf8ToCp850(benchmark::State& state) { RunIconv(state, "UTF-8", "CP850//IGNORE", SampleUtf8()); }
BENCHMARK(BM_IconvUtf8ToCp850);

void BM_IconvCp850ToUtf8(benchmark::State& state) { RunIconv(state, "CP850", "UTF-8", SampleCp850()); }
BENCHMARK(BM_IconvCp850ToUtf8);

}  // namespace

BENCHMARK_MAIN();
