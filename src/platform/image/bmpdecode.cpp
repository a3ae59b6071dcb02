// BMP decoding (see bmpdecode.h).
#include "platform/image/bmpdecode.h"

#include <cstddef>
#include <utility>

namespace zelto_platform {

namespace {

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) { return static_cast<uint32_t>(U16(p)) | static_cast<uint32_t>(U16(p + 2)) << 16; }

// One channel's bit-field: its shift and width, and how a value of that width becomes 0..255.
struct Field {
  uint32_t mask = 0;
  uint32_t shift = 0;
  uint32_t bits = 0;
  // Finds the lowest set bit and the length of the run above it: 0x03E0 gives shift 5 and 5 bits.
  // A mask with a gap, such as 0x5, fails because 5 is not the single one bit counted. A zero mask
  // is accepted and means the channel is absent.
  bool Set(uint32_t m) {
    mask = m;
    shift = bits = 0;
    if (m == 0) return true;
    while (((m >> shift) & 1) == 0) ++shift;
    while (shift + bits < 32 && ((m >> (shift + bits)) & 1) != 0) ++bits;
    return (m >> shift) == (bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1);  // one run of ones
  }
  // Wide channels keep their top 8 bits; narrow ones are scaled with rounding so that the full
  // value reaches 255. A 5-bit 16 gives (16 * 255 + 15) / 31 = 132.
  uint8_t Of(uint32_t pixel) const {
    if (bits == 0) return 0;
    const uint32_t v = (pixel & mask) >> shift;
    if (bits >= 8) return static_cast<uint8_t>(v >> (bits - 8));
    const uint32_t top = (1u << bits) - 1;
    return static_cast<uint8_t>((v * 255 + top / 2) / top);
  }
};

}  // namespace

// Sizes and limits are checked before the pixel buffers are allocated, and out is assigned only
// when the whole picture has decoded.
BmpResult DecodeBmp(const uint8_t* b, uint32_t length, uint64_t maxPixels, BmpImage* out) {
  // 26 bytes are the 14-byte file header and the smallest info header, which covers the fixed
  // reads up to the bit count. Only this test gives kNotHandled; every later failure is kDamaged.
  if (b == nullptr || length < 26 || b[0] != 'B' || b[1] != 'M') return BmpResult::kNotHandled;
  const uint32_t dataOffset = U32(b + 10);
  const uint32_t header = U32(b + 14);
  if (header != 12 && (header < 40 || header > length - 14)) return BmpResult::kDamaged;
  int64_t width, height;
  uint32_t bits, compression = 0, colours = 0;
  if (header == 12) {
    width = U16(b + 18);
    height = static_cast<int16_t>(U16(b + 20));
    bits = U16(b + 24);
  } else {
    if (length < 54) return BmpResult::kDamaged;
    width = static_cast<int32_t>(U32(b + 18));
    height = static_cast<int32_t>(U32(b + 22));
    bits = U16(b + 28);
    compression = U32(b + 30);
    colours = U32(b + 46);
  }
  const bool rle = compression == 1 || compression == 2;
  if (rle && bits != (compression == 1 ? 8u : 4u)) return BmpResult::kDamaged;
  if (compression > 3 && compression != 6) return BmpResult::kDamaged;
  const bool topDown = height < 0;
  // The 64-bit type lets even -2147483648 be negated without overflow; the range check below then
  // refuses it.
  if (topDown) height = -height;
  if (width <= 0 || height <= 0 || width > 65535 || height > 65535) return BmpResult::kDamaged;
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > maxPixels) return BmpResult::kDamaged;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return BmpResult::kDamaged;
  if ((compression == 3 || compression == 6) && bits != 16 && bits != 32) return BmpResult::kDamaged;
  // The run decoder starts at the bottom row and can only move upwards.
  if (rle && topDown) return BmpResult::kDamaged;

  // bit-fields: inside a V2 to V5 header, or right after a 40-byte one
  Field red, green, blue, alpha;
  uint32_t tableAt = 14 + header;
  if (compression == 3 || compression == 6) {
    const uint32_t count = compression == 6 ? 4 : 3;
    if (header == 40) tableAt += 4 * count;
    if (54 + 4 * count > length) return BmpResult::kDamaged;
    if (!red.Set(U32(b + 54)) || !green.Set(U32(b + 58)) || !blue.Set(U32(b + 62))) return BmpResult::kDamaged;
    // The fourth mask ends at byte 70. That is within the data either way: compression 6 has just
    // checked 54 + 16, and a header of 56 bytes or more was checked against the length.
    const bool alphaMask = compression == 6 || header >= 56;
    if (alphaMask && !alpha.Set(U32(b + 66))) return BmpResult::kDamaged;
    if (red.mask == 0 && green.mask == 0 && blue.mask == 0) return BmpResult::kDamaged;
  } else if (bits == 16) {
    // Five bits for each channel; the top bit is ignored.
    red.Set(0x7C00), green.Set(0x03E0), blue.Set(0x001F);
  } else if (bits == 32) {
    red.Set(0xFF0000), green.Set(0xFF00), blue.Set(0xFF);  // the fourth byte is unused in this layout
  }

  // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, and (120 + 31) / 32 * 4 gives 16
  // bytes.
  const uint64_t stride = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
  const uint64_t rows = stride * static_cast<uint64_t>(height);
  // The offset is tested first so that the subtraction cannot wrap. Run-length data has no size
  // known beforehand, so its loop checks each read itself.
  if (dataOffset > length || (!rle && rows > length - dataOffset)) return BmpResult::kDamaged;

  BmpImage img;
  img.width = static_cast<uint32_t>(width);
  img.height = static_cast<uint32_t>(height);
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (bits <= 8) {
    const uint32_t entry = header == 12 ? 3 : 4;
    // A count of 0 means a full palette, 16 entries for 4 bits, and larger counts are cut to that.
    // At least one entry results, so index 0 is valid for pixels the runs never set.
    uint32_t count = colours != 0 ? colours : 1u << bits;
    if (count > (1u << bits)) count = 1u << bits;
    if (tableAt > length || static_cast<uint64_t>(count) * entry > length - tableAt) return BmpResult::kDamaged;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* c = b + tableAt + i * entry;
      // Entries are stored blue, green, red and packed with red on top: bytes 10 20 30 (hex)
      // become 0x302010.
      img.palette.push_back(static_cast<uint32_t>(c[2]) << 16 | static_cast<uint32_t>(c[1]) << 8 | c[0]);
    }
    img.indexes.resize(pixels);
  } else {
    img.rgba.resize(pixels * 4);
  }
  if (rle) {
    // pairs of a count and a value; a zero count escapes: 0 end of line, 1 end of picture, 2 a move, else that
    // many literal pixels (padded to a 16-bit boundary). Rows run bottom-up; pixels never set keep index 0.
    const uint8_t* p = b + dataOffset;
    const uint8_t* end = b + length;
    int64_t x = 0, y = height - 1;
    // Pixels beyond the right edge are dropped, but x still advances, so an overlong run never
    // spills into the next row. Only an index outside the palette fails.
    auto put = [&](uint8_t index) {
      if (x < width && y >= 0) {
        if (index >= img.palette.size()) return false;
        img.indexes[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = index;
      }
      ++x;
      return true;
    };
    while (y >= 0) {
      if (end - p < 2) return BmpResult::kDamaged;
      const uint8_t count = p[0], value = p[1];
      p += 2;
      if (count > 0) {
        // With 4 bits the two halves of the value alternate, high half first: count 3 and value
        // 0x3A give 3, 10, 3.
        for (uint8_t i = 0; i < count; ++i)
          if (!put(bits == 8 ? value : static_cast<uint8_t>(i % 2 == 0 ? value >> 4 : value & 0x0F)))
            return BmpResult::kDamaged;
      } else if (value == 0) {
        x = 0, --y;
      } else if (value == 1) {
        break;
      } else if (value == 2) {
        if (end - p < 2) return BmpResult::kDamaged;
        // Moves go right and up. One that passes the top row makes y negative, which ends the loop
        // as a finished picture.
        x += p[0], y -= p[1];
        p += 2;
      } else {
        // With 4 bits, 5 pixels take 3 bytes and one byte of padding; the check below includes the
        // padding because p steps over it too.
        const uint32_t bytes = bits == 8 ? value : (value + 1u) / 2;
        if (static_cast<uint32_t>(end - p) < bytes + (bytes & 1)) return BmpResult::kDamaged;
        for (uint32_t i = 0; i < value; ++i)
          if (!put(bits == 8 ? p[i] : static_cast<uint8_t>(i % 2 == 0 ? p[i / 2] >> 4 : p[i / 2] & 0x0F)))
            return BmpResult::kDamaged;
        p += bytes + (bytes & 1);
      }
    }
    *out = std::move(img);
    return BmpResult::kDecoded;
  }
  bool anyAlpha = false, allAlphaZero = true;
  for (int64_t y = 0; y < height; ++y) {
    // The output runs from the top row down, so a bottom-up file is read from its last stored row
    // backwards.
    const uint8_t* row = b + dataOffset + stride * static_cast<uint64_t>(topDown ? y : height - 1 - y);
    for (int64_t x = 0; x < width; ++x) {
      const size_t at = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
      if (bits <= 8) {
        const uint64_t bit = static_cast<uint64_t>(x) * bits;
        const uint8_t byte = row[bit / 8];
        // The leftmost pixel sits in the highest bits: with 4 bits, x = 0 shifts by 4 and x = 1 by
        // 0.
        const uint8_t index = static_cast<uint8_t>((byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1));
        // A palette may be shorter than the bit depth allows, so the index needs its own check.
        if (index >= img.palette.size()) return BmpResult::kDamaged;
        img.indexes[at] = index;
        continue;
      }
      uint8_t* p = img.rgba.data() + at * 4;
      if (bits == 24) {
        const uint8_t* s = row + x * 3;
        p[0] = s[2], p[1] = s[1], p[2] = s[0], p[3] = 255;
        continue;
      }
      const uint32_t v = bits == 16 ? U16(row + x * 2) : U32(row + x * 4);
      p[0] = red.Of(v), p[1] = green.Of(v), p[2] = blue.Of(v);
      p[3] = alpha.bits != 0 ? alpha.Of(v) : 255;
      if (alpha.bits != 0) {
        anyAlpha = anyAlpha || p[3] != 255;
        allAlphaZero = allAlphaZero && p[3] == 0;
      }
    }
  }
  if (alpha.bits != 0 && allAlphaZero) {
    // writers that keep an alpha mask but never fill it: the picture is opaque
    for (size_t i = 3; i < img.rgba.size(); i += 4) img.rgba[i] = 255;
    // The zero alphas had set this flag, which must not survive once they are replaced by 255.
    anyAlpha = false;
  }
  img.alpha = anyAlpha;
  *out = std::move(img);
  return BmpResult::kDecoded;
}

}  // namespace zelto_platform
