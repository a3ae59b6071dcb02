// Colour texts and character-set names from random bytes: no read or write outside the given texts and buffers,
// values within 24 bits, only the flags the readers report, and every palette colour reads back from its #rrggbb
// and rgb() texts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "richtext/rtitemi.h"
#include "session/colors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  text = text.c_str();  // stop at an embedded NUL, as a C caller would
  client_preference = (mode & 1) ? 1 : 0;

  // Exact-size heap copy, so that a read past the terminator is caught.
  std::unique_ptr<char[]> exact(new char[text.size() + 1]);
  std::memcpy(exact.get(), text.c_str(), text.size() + 1);

  uint16_t index = static_cast<uint16_t>(mode);
  uint32_t value = 0;
  uint16_t flags = 0xFFFF;
  const NotesStatus st = ParseColorName(exact.get(), &index, &value, &flags);
  if (st != 0 && st != 1028) std::abort();
  if (st != 0 && (index != 0 || value != 0)) std::abort();
  if (value > 0xFFFFFF) std::abort();
  if (flags != 0xFFFF && flags != 1 && flags != 4 && flags != 5 && flags != 9) std::abort();
  if (st == 0 && index < kPaletteSize && flags == 0xFFFF && value != palette_colors[index]) std::abort();

  uint16_t valueFlags = 0;
  const uint32_t v = ParseColorValue(exact.get(), &valueFlags);
  if (v > 0xFFFFFF) std::abort();
  if (valueFlags != 1 && valueFlags != 4 && valueFlags != 5 && valueFlags != 9) std::abort();

  CharsetToCSID(exact.get(), 7);
  IsHexText(exact.get(), static_cast<uint16_t>(mode & 0x0F));
  FindWholeWordAlpha(exact.get(), "RED");
  FindWordStart(exact.get(), "color");

  // Palette colours print and read back.
  const uint16_t i = static_cast<uint16_t>((mode * 7u + size) % 250u);
  char hex[8];
  FormatNotesColor(i, hex, sizeof hex, kColorStyleHex);
  uint16_t backIndex = 0;
  uint32_t back = 0;
  if (ParseColorName(hex, &backIndex, &back, nullptr) != 0) std::abort();
  if (i < kPaletteSize && back != palette_colors[i]) std::abort();
  char rgb[24];
  FormatNotesColor(i, rgb, sizeof rgb, kColorStyleRgb);
  if (ParseColorValue(rgb, nullptr) != (i < kPaletteSize ? palette_colors[i] : 0)) std::abort();

  // Small buffers stay terminated within their size.
  const size_t small = (mode >> 4) % 9;
  std::unique_ptr<char[]> out(new char[small + 1]);
  out[small] = 'x';
  FormatNotesColor(i, out.get(), small, mode % 3);
  if (out[small] != 'x' || (small > 0 && std::strlen(out.get()) >= small)) std::abort();

  // A colour record of the bytes given, its length byte within them.
  if (size >= 3) {
    const size_t n = size - 1 < 255 ? size - 1 : 255;
    std::unique_ptr<uint8_t[]> record(new uint8_t[n]);
    std::memcpy(record.get(), data + 1, n);
    record[1] = static_cast<uint8_t>(record[1] % (n + 1));
    char described[64];
    FormatColorText(i, record.get(), described, sizeof described, mode % 3);
    if (std::strlen(described) >= sizeof described) std::abort();
  }
  return 0;
}
