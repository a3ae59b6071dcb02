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
  // Caller holds mutex. Returns (iconv_t)-1 when the pair is unknown. Only converters that open are kept: names
  // come from documents and mail, and unknown ones must not fill the cache.
  iconv_t Get(const char* from, const char* to) {
    auto key = std::make_pair(std::string(from), std::string(to));
    auto it = converters.find(key);
    if (it != converters.end()) return it->second;
    iconv_t cd = iconv_open(to, from);
    if (cd != reinterpret_cast<iconv_t>(-1)) converters.emplace(std::move(key), cd);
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

bool DecodeText(const char* from, const uint8_t* in, size_t inLen, std::vector<DecodedChar>* out) {
  out->clear();
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  iconv_t cd = cache.Get(from, "UTF-32LE");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  size_t pos = 0;
  size_t stalled = 0;  // characters given without taking a byte (a converter flushing what it holds)
  size_t pending = 0;  // bytes taken at the end that gave no character (yet)
  while (pos < inLen) {
    // Room for exactly one code point, so that each character's bytes are known; the state carries over.
    uint8_t buf[4];
    char* inp = const_cast<char*>(reinterpret_cast<const char*>(in + pos));
    size_t inLeft = inLen - pos;
    char* outp = reinterpret_cast<char*>(buf);
    size_t outLeft = sizeof(buf);
    size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    const int err = errno;
    const size_t used = (inLen - pos) - inLeft;
    pos += used;
    if (outLeft == 0) {
      const char32_t cp = static_cast<char32_t>(buf[0] | (buf[1] << 8) | (buf[2] << 16) |
                                                (static_cast<uint32_t>(buf[3]) << 24));
      out->push_back({cp, used});
      stalled = used == 0 ? stalled + 1 : 0;
      if (stalled > 8) break;
      continue;
    }
    if (r != static_cast<size_t>(-1)) {  // everything taken, no character: a trailing shift sequence, or a
      pending = used;                      // character the decoder holds back (below)
      break;
    }
    if (err == EINVAL) {  // cut short: the rest is one damaged character
      out->push_back({0xFFFFFFFFu, used + (inLen - pos)});
      break;
    }
    // A damaged byte (after any escape bytes taken with it): one damaged character, then go on.
    const size_t skip = pos < inLen ? 1 : 0;
    out->push_back({0xFFFFFFFFu, used + skip});
    pos += skip;
    if (used + skip == 0) break;
  }
  // A decoder that waits for combining marks (windows-1258, TCVN) still holds the last character: flushed here.
  // It takes the bytes taken last that gave no character (a text of that one character); otherwise its bytes
  // went with the character before it and it counts with none of its own.
  uint8_t rest[64];
  char* outp = reinterpret_cast<char*>(rest);
  size_t outLeft = sizeof(rest);
  if (iconv(cd, nullptr, nullptr, &outp, &outLeft) != static_cast<size_t>(-1)) {
    for (size_t i = 0; i + 4 <= sizeof(rest) - outLeft; i += 4) {
      out->push_back({static_cast<char32_t>(rest[i] | (rest[i + 1] << 8) | (rest[i + 2] << 16) |
                                            (static_cast<uint32_t>(rest[i + 3]) << 24)),
                      pending});
      pending = 0;
    }
  }
  if (pending > 0) {  // a trailing shift sequence: part of the character before it
    if (out->empty()) out->push_back({0xFFFFFFFFu, pending});
    else out->back().bytes += pending;
  }
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  return true;
}

bool EncodeText(const char* to, const char32_t* cps, size_t count, std::string* out, std::vector<size_t>* ends) {
  out->clear();
  if (ends) ends->clear();
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  iconv_t cd = cache.Get("UTF-32LE", to);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  auto put = [&](char32_t cp) {
    uint8_t in[4] = {static_cast<uint8_t>(cp), static_cast<uint8_t>(cp >> 8), static_cast<uint8_t>(cp >> 16),
                     static_cast<uint8_t>(cp >> 24)};
    char buf[32];
    char* inp = reinterpret_cast<char*>(in);
    size_t inLeft = sizeof(in);
    char* outp = buf;
    size_t outLeft = sizeof(buf);
    const size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    out->append(buf, sizeof(buf) - outLeft);  // shift bytes written before a failure belong to the state
    return r != static_cast<size_t>(-1) && inLeft == 0;
  };
  for (size_t i = 0; i < count; ++i) {
    const char32_t cp = cps[i];
    const bool valid = cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (!valid || !put(cp)) put(U'?');
    if (ends) ends->push_back(out->size());
  }
  char buf[32];
  char* outp = buf;
  size_t outLeft = sizeof(buf);
  if (iconv(cd, nullptr, nullptr, &outp, &outLeft) != static_cast<size_t>(-1)) out->append(buf, sizeof(buf) - outLeft);
  if (ends && !ends->empty()) ends->back() = out->size();
  return true;
}

bool EncodeOne(const char* to, char32_t cp, uint8_t* out, size_t outCap, size_t* outLen) {
  uint8_t in[4] = {static_cast<uint8_t>(cp), static_cast<uint8_t>(cp >> 8), static_cast<uint8_t>(cp >> 16),
                   static_cast<uint8_t>(cp >> 24)};
  return Convert("UTF-32LE", to, in, sizeof(in), out, outCap, outLen);
}

}  // namespace zelto_platform::iconvcache
