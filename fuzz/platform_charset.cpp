// Character-set translation of outside bytes, in every direction and into every capacity: nothing is written past
// the capacity it is given (exact-size heap buffers), the count of bytes written is within it, the measures stay
// within the bytes they are given; a valid UTF-8 text of the Basic Multilingual Plane round-trips through LMBCS, and
// so does the LMBCS that any text became.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/text/charset.h"

namespace {

[[noreturn]] void Fail() { std::abort(); }

constexpr uint16_t kSets[] = {171, 160, 32, 31, 256, 170, 3303, 23, 26, 27, 28, 33, 64, 80, 82, 85, 144,
                              2816, 3276, 3301, 3302, 3304, 3308, 3310, 3314, 3338, 3356};

// The translation of text into a heap buffer of exactly `capacity` bytes; its status in *status.
std::string Translate(const std::string& text, uint16_t control, NotesCharsetInfo info, uint16_t capacity,
                      NotesStatus* status) {
  std::unique_ptr<char[]> out(new char[capacity == 0 ? 1 : capacity]);
  uint16_t written = capacity;
  *status = NotesTranslateCharset(text.data(), static_cast<uint16_t>(text.size()), capacity == 0 ? nullptr : out.get(),
                                  &written, control, info);
  if (*status == 0 || *status == ERR_BUFFER_SMALL) {
    if (written > capacity) Fail();
    return std::string(out.get(), written);
  }
  return std::string();
}

// Valid UTF-8 of code points U+0001 to U+FFFF, surrogates and the noncharacters U+FFFE/U+FFFF left out.
bool BmpUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<uint8_t>(s[i]);
    uint32_t cp = 0;
    size_t n = 0;
    if (c == 0) return false;
    if (c < 0x80) cp = c, n = 1;
    else if ((c & 0xE0) == 0xC0) cp = c & 0x1F, n = 2;
    else if ((c & 0xF0) == 0xE0) cp = c & 0x0F, n = 3;
    else return false;
    if (i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      const auto d = static_cast<uint8_t>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (cp >= 0xD800 && cp <= 0xDFFF) || cp >= 0xFFFE)
      return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 8192) return 0;
  const uint16_t csid = kSets[data[0] % (sizeof kSets / sizeof kSets[0])];
  const uint16_t capacity = static_cast<uint16_t>(data[1] * 16 + data[2] % 16);
  const std::string text(reinterpret_cast<const char*>(data + 3), size - 3);
  NotesCharsetInfo set = 0;
  if (NotesLoadCharset(csid, &set) != 0) return 0;
  const NotesCharsetInfo lmbcs = NotesGetLmbcsCharset();
  NotesStatus st = 0;
  // Every direction, into the capacity the input asks for and into plenty.
  for (uint16_t control : {kTranslateSetToLmbcs, kTranslateLmbcsToSet, kTranslateLmbcsToUtf8}) {
    Translate(text, control, set, capacity, &st);
    Translate(text, control, set, 0, &st);
  }
  // The measures stay within the bytes they are given.
  const auto length = static_cast<uint16_t>(text.size());
  uint16_t bytes = 0, chars = 0;
  if (NotesCharBytes(set, text.data(), length, 0xFFFF, &bytes) == 0 && bytes > length) Fail();
  if (NotesCharBytes(set, text.data(), length, static_cast<uint16_t>(data[1]), &bytes) == 0 && bytes > length) Fail();
  if (NotesCountChars(set, text.data(), length, &chars) == 0 && chars > length) Fail();
  if (NotesCountChars(lmbcs, text.data(), length, &chars) == 0 && chars > length) Fail();
  // Whatever LMBCS a text became reads back the same through UTF-8.
  NotesCharsetInfo utf8 = 0;
  if (NotesLoadCharset(171, &utf8) != 0) Fail();
  const std::string asLmbcs = Translate(text, kTranslateSetToLmbcs, set, 0xFFFF, &st);
  if (st == 0 && asLmbcs.size() < 0x4000) {
    const std::string out = Translate(asLmbcs, kTranslateLmbcsToSet, utf8, 0xFFFF, &st);
    if (st != 0) Fail();
    const std::string again = Translate(out, kTranslateSetToLmbcs, utf8, 0xFFFF, &st);
    if (st != 0 || again != asLmbcs) Fail();
  }
  // Valid UTF-8 of the Basic Multilingual Plane round-trips.
  if (BmpUtf8(text) && text.size() < 0x2000) {
    const std::string l = Translate(text, kTranslateSetToLmbcs, utf8, 0xFFFF, &st);
    if (st != 0) Fail();
    if (Translate(l, kTranslateLmbcsToSet, utf8, 0xFFFF, &st) != text || st != 0) Fail();
  }
  NotesUnloadCharset(utf8);
  NotesUnloadCharset(set);
  return 0;
}
