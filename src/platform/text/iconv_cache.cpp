// Cached iconv converters. iconv_t is not safe for two threads at once, so every use holds the cache's mutex;
// conversions through iconv are short (one character or one piece of text) and rare next to LMBCS and UTF-8.
#include "platform/text/iconv_cache.h"

#include <errno.h>
#include <iconv.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace zelto_platform::iconvcache {
namespace {

struct Cache {
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, iconv_t> converters;
  ~Cache() {
    for (auto& entry : converters) {
      if (entry.second != reinterpret_cast<iconv_t>(-1)) iconv_close(entry.second);
    }
  }
  // Caller holds mutex. Returns (iconv_t)-1 when the pair is unknown (remembered).
  iconv_t Get(const char* from, const char* to) {
    auto key = std::make_pair(std::string(from), std::string(to));
    auto it = converters.find(key);
    if (it != converters.end()) return it->second;
    iconv_t cd = iconv_open(to, from);
    converters.emplace(std::move(key), cd);
    return cd;
  }
};

Cache& TheCache() {
  static Cache cache;
  return cache;
}

bool RunLocked(iconv_t cd, const uint8_t* in, size_t inLen, uint8_t* out, size_t outCap, size_t* outLen,
               size_t* consumed) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* inp = const_cast<char*>(reinterpret_cast<const char*>(in));
  size_t inLeft = inLen;
  char* outp = reinterpret_cast<char*>(out);
  size_t outLeft = outCap;
  size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
  bool ok = r != static_cast<size_t>(-1) && inLeft == 0;
  if (ok) {
    // Return a stateful encoder to its initial state (ISO-2022-JP and the like).
    if (iconv(cd, nullptr, nullptr, &outp, &outLeft) == static_cast<size_t>(-1)) ok = false;
  }
  if (outLen) *outLen = outCap - outLeft;
  if (consumed) *consumed = inLen - inLeft;
  return ok;
}

}  // namespace

bool Convert(const char* from, const char* to, const uint8_t* in, size_t inLen, uint8_t* out, size_t outCap,
             size_t* outLen) {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  iconv_t cd = cache.Get(from, to);
  if (outLen) *outLen = 0;
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  return RunLocked(cd, in, inLen, out, outCap, outLen, nullptr);
}

bool Available(const char* from, const char* to) {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  return cache.Get(from, to) != reinterpret_cast<iconv_t>(-1);
}

size_t DecodeOne(const char* from, const uint8_t* in, size_t inLen, char32_t* cp) {
  *cp = 0xFFFFFFFF;
  if (inLen == 0) return 0;
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  iconv_t cd = cache.Get(from, "UTF-32LE");
  if (cd == reinterpret_cast<iconv_t>(-1)) return 1;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  // Room for exactly one code point: iconv stops after the first character (escape sequences of stateful sets
  // are consumed with the character that follows them).
  uint8_t out[4];
  char* inp = const_cast<char*>(reinterpret_cast<const char*>(in));
  size_t inLeft = inLen;
  char* outp = reinterpret_cast<char*>(out);
  size_t outLeft = sizeof(out);
  size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
  size_t used = inLen - inLeft;
  if (outLeft == 0) {
    *cp = static_cast<char32_t>(out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<uint32_t>(out[3]) << 24));
    return used > 0 ? used : 1;
  }
  if (r == static_cast<size_t>(-1) && errno == EINVAL) return inLen;  // cut short: the rest is one damaged char
  // Damaged byte, or only a shift sequence without a character after it.
  return used > 0 ? used : 1;
}

bool EncodeOne(const char* to, char32_t cp, uint8_t* out, size_t outCap, size_t* outLen) {
  uint8_t in[4] = {static_cast<uint8_t>(cp), static_cast<uint8_t>(cp >> 8), static_cast<uint8_t>(cp >> 16),
                   static_cast<uint8_t>(cp >> 24)};
  return Convert("UTF-32LE", to, in, sizeof(in), out, outCap, outLen);
}

}  // namespace zelto_platform::iconvcache
