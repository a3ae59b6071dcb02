// Uncompressed BMP files as the common writers make them: the core (12-byte) info header and the 40, 52, 56, 108
// (V4) and 124 (V5) byte ones; 1, 4 and 8 bits per pixel through the colour table, 4 and 8 bits also run-length
// compressed; 16 and 32 bits with their bit-field masks (compression 3, or 6 with an alpha mask; the masks of a V2
// to V5 header or the ones after a 40-byte header) or the default 5-5-5 and 8-8-8 layouts; 24 bits; rows
// bottom-up or top-down.
#pragma once

#include <cstdint>
#include <vector>

namespace zelto_platform {

struct BmpImage {
  uint32_t width = 0;
  uint32_t height = 0;
  // 1 to 8 bits: the colour table (0xRRGGBB) and one index per pixel, top row first
  std::vector<uint32_t> palette;
  std::vector<uint8_t> indexes;
  // 16 to 32 bits: red, green, blue, alpha per pixel, top row first
  std::vector<uint8_t> rgba;
  // an alpha mask gave some pixel less than full opacity (an alpha channel of only zeros counts as none)
  bool alpha = false;
};

enum class BmpResult { kDecoded, kNotHandled, kDamaged };

// Decodes the BMP bytes. kNotHandled for bytes that are no BMP, kDamaged for a header, mask, colour table, row or
// run that does not fit the bytes (or a colour index past the table), a compression other than these, or width x
// height above maxPixels.
BmpResult DecodeBmp(const uint8_t* bytes, uint32_t length, uint64_t maxPixels, BmpImage* out);

}  // namespace zelto_platform
