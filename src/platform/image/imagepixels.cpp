// libgd decoding behind the image reader's bounds (see imagepixels.h).
#include "platform/image/imagepixels.h"

#include <png.h>
#include <setjmp.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <cstdarg>
#include <mutex>

#include "platform/image/bmpdecode.h"
#include "platform/image/imagereader.h"
#include "platform/kernel/loadlib.h"

namespace zelto_platform {

namespace {
// Moves pictures between encoded bytes and pixels. DecodeImageBounded measures the bytes, checks
// the pixel count and only then picks a decoder by type; BMP goes through DecodeBmp and GdImageOf,
// the other types straight to libgd. EncodePngRgba drives libpng, loaded on first use, and
// EncodeGif uses libgd. Failures come back as null or false, and this empty handler swallows
// libgd's messages once QuietImageErrors has installed it.
void NoMessage(int, const char*, va_list) {}
}  // namespace

void QuietImageErrors() {
  static std::once_flag once;
  std::call_once(once, [] { gdSetErrorMethod(NoMessage); });
}

gdImagePtr GdImageOf(const BmpImage& bmp) {
  const int w = static_cast<int>(bmp.width), h = static_cast<int>(bmp.height);
  // A colour table marks a bitmap of 1 to 8 bits. Its colours are allocated in order on a new
  // image, so the stored indexes hold without translation.
  if (!bmp.palette.empty()) {
    gdImagePtr im = gdImageCreate(w, h);
    if (im == nullptr) return nullptr;
    for (uint32_t c : bmp.palette) gdImageColorAllocate(im, static_cast<int>(c >> 16), (c >> 8) & 0xFF, c & 0xFF);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) im->pixels[y][x] = bmp.indexes[static_cast<size_t>(y) * bmp.width + x];
    return im;
  }
  gdImagePtr im = gdImageCreateTrueColor(w, h);
  if (im == nullptr) return nullptr;
  const uint8_t* p = bmp.rgba.data();
  // libgd's alpha runs the other way and has 7 bits, 0 being opaque and 127 fully transparent: 255
  // becomes 127 - 127 = 0, 128 becomes 63 and 0 becomes 127.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x, p += 4)
      im->tpixels[y][x] = gdTrueColorAlpha(p[0], p[1], p[2], gdAlphaMax - (p[3] >> 1));
  return im;
}

gdImagePtr BmpToGd(const uint8_t* bytes, uint32_t length, uint64_t maxPixels) {
  BmpImage bmp;
  switch (DecodeBmp(bytes, length, maxPixels, &bmp)) {
    case BmpResult::kDecoded: return GdImageOf(bmp);
    // Only bytes the platform's decoder does not take as a BMP go to libgd; damaged ones are not
    // tried again. DecodeImageBounded has made sure that length fits an int.
    case BmpResult::kNotHandled: return gdImageCreateFromBmpPtr(static_cast<int>(length), const_cast<uint8_t*>(bytes));
    default: return nullptr;
  }
}

namespace {
// libpng's encoder, loaded when the first picture is encoded (as its decoder is when one is first measured).
#define ZELTO_PNG_WRITER_FUNCTIONS(X)                                                                            \
  X(png_create_write_struct) X(png_create_info_struct) X(png_destroy_write_struct) X(png_set_longjmp_fn)         \
  X(png_longjmp) X(png_set_write_fn) X(png_get_io_ptr) X(png_set_IHDR) X(png_write_info) X(png_write_row)        \
  X(png_write_end)
struct PngWriter {
  ZELTO_PNG_WRITER_FUNCTIONS(ZELTO_LOADED_POINTER)
};
const PngWriter* Writer() {
  // Names and pointers are expanded from the same list, so they stay in the same order.
  static const char* const names[] = {ZELTO_PNG_WRITER_FUNCTIONS(ZELTO_LOADED_NAME)};
  static const PngWriter* loaded = LoadFunctions<PngWriter>("libpng16.so.16", names);
  return loaded;
}

void PngWrite(png_structp png, png_bytep data, png_size_t n) {
  // The io pointer is the output string that EncodePngRgba registered with png_set_write_fn.
  static_cast<std::string*>(Writer()->png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}
void PngFlush(png_structp) {}
void PngQuiet(png_structp, png_const_charp) {}
[[noreturn]] void PngFail(png_structp png, png_const_charp) {
  // libpng requires that an error handler does not return, so this jumps back to the setjmp in
  // EncodePngRgba.
  Writer()->png_longjmp(png, 1);
  std::abort();  // png_longjmp does not return
}
}  // namespace

bool EncodePngRgba(const uint8_t* rgba, uint32_t width, uint32_t height, std::string* out) {
  out->clear();
  const PngWriter* lib = Writer();
  if (lib == nullptr) return false;
  png_structp png = lib->png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFail, PngQuiet);
  if (png == nullptr) return false;
  png_infop info = lib->png_create_info_struct(png);
  // Changed between setjmp and a possible longjmp; without volatile its value after the jump would
  // be indeterminate.
  volatile bool ok = false;
  // setjmp gives 0 at first and 1 when PngFail jumps back, which skips the block and lands on the
  // cleanup below.
  if (info != nullptr && setjmp(*lib->png_set_longjmp_fn(png, longjmp, sizeof(jmp_buf))) == 0) {
    lib->png_set_write_fn(png, out, PngWrite, PngFlush);
    lib->png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                      PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    lib->png_write_info(png, info);
    for (uint32_t y = 0; y < height; ++y)
      lib->png_write_row(png, const_cast<png_bytep>(rgba + static_cast<size_t>(y) * width * 4));
    lib->png_write_end(png, nullptr);
    ok = true;
  }
  lib->png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  // An error may come after some chunks were appended, so the partial file is dropped.
  if (!ok) out->clear();
  return ok;
}

gdImagePtr DecodeImageBounded(const void* bytes, uint32_t length, uint64_t maxPixels, uint16_t* type) {
  QuietImageErrors();
  uint16_t t = 0;
  uint32_t w = 0, h = 0;
  if (NotesImageMeasure(bytes, length, &t, &w, &h) != 0) return nullptr;
  // The product is taken in 64 bits, before any decoder allocates pixels. libgd takes the length
  // as an int, hence the second test.
  if (static_cast<uint64_t>(w) * h > maxPixels || length > static_cast<uint32_t>(INT_MAX)) return nullptr;
  const int size = static_cast<int>(length);
  void* data = const_cast<void*>(bytes);  // libgd reads only
  gdImagePtr image = nullptr;
  switch (t) {
    case kImageTypeGIF: image = gdImageCreateFromGifPtr(size, data); break;
    case kImageTypeJPEG: image = gdImageCreateFromJpegPtrEx(size, data, 1); break;
    case kImageTypePNG: image = gdImageCreateFromPngPtr(size, data); break;
    case kImageTypeBMP: image = BmpToGd(static_cast<const uint8_t*>(bytes), length, maxPixels); break;
    default: break;
  }
  // The decoder reads the size for itself, so the image it really made is held to the same limit.
  if (image != nullptr && (gdImageSX(image) <= 0 || gdImageSY(image) <= 0 ||
                           static_cast<uint64_t>(gdImageSX(image)) * gdImageSY(image) > maxPixels)) {
    gdImageDestroy(image);
    image = nullptr;
  }
  if (image != nullptr && type != nullptr) *type = t;
  return image;
}

bool EncodeGif(gdImagePtr image, void** bytes, int* size) {
  *bytes = nullptr;
  *size = 0;
  if (image == nullptr) return false;
  *bytes = gdImageGifPtr(image, size);
  // A pointer with no bytes counts as failure too and is released here, so a caller has something
  // to free only after true.
  if (*bytes == nullptr || *size <= 0) {
    if (*bytes != nullptr) gdFree(*bytes);
    *bytes = nullptr;
    *size = 0;
    return false;
  }
  return true;
}

}  // namespace zelto_platform
