// The graphic converter (see graphicconv.h): bitmap records collected per converter handle, GIF through libgd.
#include "platform/image/graphicconv.h"

#include <gd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/image/imagepixels.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"

namespace {

// Collects bitmap records under a numeric handle and turns them into a GIF. NotesGraphicAddRecord
// checks each record and stores its content in a Converter, NotesGraphicConvert builds a libgd
// image from the rows and passes the encoded bytes to the caller's routine, and NotesGraphicFree
// drops the handle. The header must come first, since colours and rows are checked against it, and
// conversion needs the full number of rows. One mutex guards the handle map and the converters'
// contents; it is released before the output routine runs.
constexpr uint64_t kMaxPixels = 256ull << 20;  // larger bitmaps are refused (ERR_TOO_LARGE)

// After each accepted segment pixels holds exactly rows * RowBytes() bytes. The loops that build
// the image rely on this once rows has reached height.
struct Converter {
  bool has_header = false;
  uint16_t width = 0, height = 0, bits = 0;
  uint32_t rows = 0;                  // rows received
  std::vector<uint32_t> colours;      // 0xRRGGBB of the colour table
  bool has_colours = false;
  std::vector<uint8_t> pixels;        // rows without their padding, top row first

  uint32_t PixelBytes() const { return bits / 8u; }
  size_t RowBytes() const { return static_cast<size_t>(width) * PixelBytes(); }
};

// Covers the map and what its converters hold. Find does not lock, so its callers must hold this
// for as long as they use the pointer; otherwise NotesGraphicFree on another thread could delete
// the converter under them.
std::mutex g_mutex;
std::unordered_map<uint32_t, std::unique_ptr<Converter>> g_converters;
uint32_t g_next = 0;

Converter* Find(uint32_t handle) {
  const auto it = g_converters.find(handle);
  return it != g_converters.end() ? it->second.get() : nullptr;
}

NotesStatus AddHeader(Converter& c, const uint8_t* r, uint32_t length) {
  // A second header is refused because stored rows were already cut to the first one's width.
  if (c.has_header || length < sizeof(CDBITMAPHEADER)) return ERR_BAD_DATA;
  const uint16_t w = le::U16(r, offsetof(CDBITMAPHEADER, Width));
  const uint16_t h = le::U16(r, offsetof(CDBITMAPHEADER, Height));
  const uint16_t bits = le::U16(r, offsetof(CDBITMAPHEADER, BitsPerPixel));
  if (w == 0 || h == 0 || (bits != 8 && bits != 24)) return ERR_BAD_DATA;
  // Both sides are 16 bits and would be multiplied as int, which 65535 x 65535 overflows, so one
  // is widened first. The limit is 268435456 pixels.
  if (static_cast<uint64_t>(w) * h > kMaxPixels) return ERR_TOO_LARGE;
  c.has_header = true;
  c.width = w;
  c.height = h;
  c.bits = bits;
  return 0;
}

NotesStatus AddColours(Converter& c, const uint8_t* r, uint32_t length) {
  if (!c.has_header || c.has_colours || length < sizeof(CDCOLORTABLE)) return ERR_BAD_DATA;
  // The number of colours follows from the record's length. Division drops a trailing part of an
  // entry, and more than 256 could not be reached by one-byte indexes.
  const uint32_t count = (length - sizeof(CDCOLORTABLE)) / sizeof(COLOR_VALUE);
  if (count > 256) return ERR_BAD_DATA;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* v = r + sizeof(CDCOLORTABLE) + i * sizeof(COLOR_VALUE);
    // Red, green and blue are bytes 2, 3 and 4 of an entry: 0x12, 0x34, 0x56 become 0x123456.
    c.colours.push_back(static_cast<uint32_t>(v[2]) << 16 | static_cast<uint32_t>(v[3]) << 8 | v[4]);
  }
  c.has_colours = true;
  return 0;
}

NotesStatus AddSegment(Converter& c, const uint8_t* r, uint32_t length) {
  if (!c.has_header || length < sizeof(CDBITMAPSEGMENT)) return ERR_BAD_DATA;
  const uint16_t lines = le::U16(r, offsetof(CDBITMAPSEGMENT, ScanLines));
  const uint16_t size = le::U16(r, offsetof(CDBITMAPSEGMENT, DataSize));
  const size_t padded = BitmapRowBytes(c.width, c.bits);
  // The length was checked above, so the subtraction cannot wrap. The data must be exactly the
  // padded rows: at width 5 and 24 bits a row is 15 bytes padded to 16, so 3 lines need 48.
  // Nothing is stored until all tests pass, so a refused segment leaves the bitmap as it was.
  if (lines == 0 || size > length - sizeof(CDBITMAPSEGMENT) || size != padded * lines ||
      c.rows + lines > c.height)
    return ERR_BAD_DATA;
  const uint8_t* data = r + sizeof(CDBITMAPSEGMENT);
  const size_t row = c.RowBytes();
  // Steps by the padded row but copies only the pixel bytes, 15 of each 16 in that example.
  for (uint16_t i = 0; i < lines; ++i) c.pixels.insert(c.pixels.end(), data + i * padded, data + i * padded + row);
  c.rows += lines;
  return 0;
}

// ---- GIF ----
struct GdImage {
  // Owned by this struct and destroyed with it, so early returns need no cleanup. Copying the
  // struct would destroy the image twice.
  gdImagePtr image;
  explicit GdImage(gdImagePtr i) : image(i) {}
  ~GdImage() {
    if (image != nullptr) gdImageDestroy(image);
  }
};

gdImagePtr PaletteImage(int w, int h, const std::vector<uint32_t>& colours) {
  gdImagePtr im = gdImageCreate(w, h);
  if (im == nullptr) return nullptr;
  // A new palette image hands out indexes 0, 1, 2 and so on, even for repeated colours. Table
  // position and palette index therefore agree, and pixel bytes can be copied unchanged.
  for (uint32_t c : colours) gdImageColorAllocate(im, static_cast<int>(c >> 16), (c >> 8) & 0xFF, c & 0xFF);
  return im;
}

// An 8-bit bitmap: its own colour table and indexes.
gdImagePtr FromIndexed(const Converter& c) {
  if (c.colours.empty()) return nullptr;
  // Indexes are checked before the image is made, so no pixel can name a colour that was not
  // allocated and there is nothing to destroy on refusal.
  for (uint8_t index : c.pixels) {
    if (index >= c.colours.size()) return nullptr;
  }
  gdImagePtr im = PaletteImage(c.width, c.height, c.colours);
  if (im == nullptr) return nullptr;
  for (int y = 0; y < c.height; ++y) std::memcpy(im->pixels[y], c.pixels.data() + static_cast<size_t>(y) * c.width, c.width);
  return im;
}

// A small open-addressed table of up to 256 colours (0xRRGGBB -> index).
class ColourIndex {
 public:
  // At most 256 of the 1024 slots are ever filled, so a probe always meets the colour or an empty
  // slot and the loop in Find ends.
  ColourIndex() : keys_(1024, kEmpty), values_(1024, 0) {}
  // The colour's index, adding it when there is room; -1 when a 257th colour is met.
  int Find(uint32_t rgb) {
    // The product wraps at 32 bits and its top 10 bits pick the slot: colour 0 gives slot 0,
    // colour 1 gives 632.
    size_t slot = (rgb * 2654435761u) >> 22;  // 10 bits
    while (true) {
      if (keys_[slot] == rgb) return values_[slot];
      if (keys_[slot] == kEmpty) {
        // Tested only when the colour is new, so colours already in a full table are still found.
        if (order_.size() == 256) return -1;
        keys_[slot] = rgb;
        values_[slot] = static_cast<uint8_t>(order_.size());
        order_.push_back(rgb);
        return values_[slot];
      }
      slot = (slot + 1) & 1023;
    }
  }
  const std::vector<uint32_t>& Colours() const { return order_; }

 private:
  // Cannot clash with a colour, whose top byte is 0.
  static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
  std::vector<uint32_t> keys_;
  std::vector<uint8_t> values_;
  std::vector<uint32_t> order_;
};

// A 24-bit bitmap: exact colours when it has at most 256, else reduced by libgd's quantizer.
gdImagePtr FromRgb(const Converter& c) {
  const size_t n = static_cast<size_t>(c.width) * c.height;
  std::vector<uint8_t> indexes(n);
  ColourIndex table;
  bool exact = true;
  const uint8_t* p = c.pixels.data();
  for (size_t i = 0; i < n; ++i, p += 3) {
    const int index = table.Find(static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2]);
    // The 257th distinct colour ends the exact attempt; the indexes gathered so far are then
    // unused.
    if (index < 0) {
      exact = false;
      break;
    }
    indexes[i] = static_cast<uint8_t>(index);
  }
  if (exact) {
    gdImagePtr im = PaletteImage(c.width, c.height, table.Colours());
    if (im == nullptr) return nullptr;
    for (int y = 0; y < c.height; ++y) std::memcpy(im->pixels[y], indexes.data() + static_cast<size_t>(y) * c.width, c.width);
    return im;
  }
  GdImage full(gdImageCreateTrueColor(c.width, c.height));
  if (full.image == nullptr) return nullptr;
  // Back to the first pixel, since the counting loop stopped partway.
  p = c.pixels.data();
  for (int y = 0; y < c.height; ++y) {
    int* row = full.image->tpixels[y];
    for (int x = 0; x < c.width; ++x, p += 3) row[x] = gdTrueColor(p[0], p[1], p[2]);
  }
  // No dithering, 256 colours. The palette image is a new one, and full is destroyed on return.
  return gdImageCreatePaletteFromTrueColor(full.image, 0, 256);
}

}  // namespace

extern "C" NotesStatus NotesGraphicAddRecord(uint32_t* converter, uint16_t signature, const void* record,
                                             uint32_t length) {
  if (converter == nullptr || record == nullptr) return ERR_BAD_ARGUMENT;
  // Checked before a converter is made, so an unknown signature leaves no new handle behind.
  if (signature != SIG_CD_BITMAPHEADER && signature != SIG_CD_BITMAPSEGMENT && signature != SIG_CD_COLORTABLE &&
      signature != SIG_CD_PATTERNTABLE && signature != SIG_CD_TRANSPARENTTABLE)
    return ERR_BAD_ARGUMENT;
  std::lock_guard<std::mutex> lock(g_mutex);
  Converter* c = nullptr;
  if (*converter == 0) {
    uint32_t handle = ++g_next;
    // 0 asks for a new converter, so it is skipped when the counter wraps.
    if (handle == 0) handle = ++g_next;
    auto made = std::make_unique<Converter>();
    c = made.get();
    // Moving the pointer into the map does not move the converter, so c stays valid. The handle is
    // given out before the record is examined: even if the first record is refused, the caller has
    // a converter to free.
    g_converters.emplace(handle, std::move(made));
    *converter = handle;
  } else if ((c = Find(*converter)) == nullptr) {
    return ERR_INVALID_HANDLE;
  }
  const auto* r = static_cast<const uint8_t*>(record);
  switch (signature) {
    case SIG_CD_BITMAPHEADER: return AddHeader(*c, r, length);
    case SIG_CD_COLORTABLE: return AddColours(*c, r, length);
    case SIG_CD_BITMAPSEGMENT: return AddSegment(*c, r, length);
    case SIG_CD_PATTERNTABLE: return c->has_header && length >= sizeof(CDCOLORTABLE) ? 0 : ERR_BAD_DATA;
    // Only the transparency table gets here, as other signatures were turned away above.
    default: return ERR_CONVERTER_TRANSPARENCY;
  }
}

extern "C" NotesStatus NotesGraphicConvert(uint32_t converter, uint32_t, uint32_t, NotesGraphicOutput output,
                                           void* context) {
  if (output == nullptr) return ERR_BAD_ARGUMENT;
  void* gif = nullptr;
  int size = 0;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    const Converter* c = Find(converter);
    if (c == nullptr) return ERR_INVALID_HANDLE;
    if (!c->has_header || c->rows != c->height) return ERR_BAD_DATA;
    GdImage image(c->bits == 8 ? FromIndexed(*c) : FromRgb(*c));
    // For 8 bits null also means a missing colour table or an index outside it; for 24 bits it
    // means libgd made no image.
    if (image.image == nullptr) return c->bits == 8 ? ERR_BAD_DATA : ERR_MEMORY;
    if (!zelto_platform::EncodeGif(image.image, &gif, &size)) return ERR_MEMORY;
  }
  // Runs without the lock, so the routine may itself call the converter functions; the mutex is
  // not recursive and would block them. The bytes are freed right after, so the routine must copy
  // what it wants to keep.
  const NotesStatus status = output(context, gif, static_cast<uint32_t>(size), nullptr);
  gdFree(gif);
  return status;
}

extern "C" NotesStatus NotesGraphicFree(uint32_t* converter) {
  if (converter == nullptr) return ERR_BAD_ARGUMENT;
  std::lock_guard<std::mutex> lock(g_mutex);
  // Erasing destroys the converter with its rows. Handle 0 is never given out, so freeing twice
  // through the same variable answers ERR_INVALID_HANDLE.
  if (g_converters.erase(*converter) == 0) return ERR_INVALID_HANDLE;
  *converter = 0;
  return 0;
}
