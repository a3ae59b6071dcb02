// Image headers through the decoders' own readers.
//
// The GIF, PNG and JPEG libraries are loaded when a picture of that kind is first measured, not when a program
// starts (as libgd is, gdload.cpp): a program that never measures a picture does not map or relocate them. When a
// library cannot be loaded, pictures of its kind have no size.
#include "platform/image/imagereader.h"

#include <dlfcn.h>
#include <gif_lib.h>
#include <png.h>
#include <setjmp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace {

// Finds a picture's type from its first bytes and its width and height from its header.
// NotesImageMeasure chooses the reader: GIF, JPEG and PNG go through their libraries, opened on
// first use and fed from memory, while BMP fields are read directly. No reader decodes the pixels.
// Any failure, from a missing library to a side out of range, ends as this one status, and the
// caller's outputs are written only on success.
constexpr NotesStatus kNoSize = 257;

// A read position over the caller's bytes, shared by the GIF and PNG callbacks. at never passes
// length, so length - at cannot wrap.
struct MemorySource {
  const uint8_t* bytes;
  uint32_t length;
  uint32_t at;
};

// One decoder library's functions, resolved on first use; all null when the library or one of them is missing.
template <typename Functions>
const Functions* Loaded(const char* soname, const char* const* names, size_t count) {
  // Each Functions type has its own static, filled once by the first call, whose soname and names
  // decide for good. A type must therefore serve one library only.
  static const Functions* loaded = [&]() -> const Functions* {
    static Functions functions{};
    void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    // Fills the struct as if it were an array of pointers. This holds only while its members are
    // nothing but function pointers, in the same order as names; the macro lists ensure both.
    void** slots = reinterpret_cast<void**>(&functions);
    for (size_t i = 0; i < count; ++i) {
      slots[i] = dlsym(library, names[i]);
      // One missing function makes the whole table unavailable, so callers test the table once and
      // not each pointer.
      if (slots[i] == nullptr) return nullptr;
    }
    return &functions;
  }();
  return loaded;
}

// Takes the pointer type from the library's own header. The :: is needed because the member has
// the same name as the function.
#define ZELTO_DECODER_POINTER(name) decltype(&::name) name;
#define ZELTO_DECODER_NAME(name) #name,

#define ZELTO_GIF_FUNCTIONS(X) X(DGifOpen) X(DGifCloseFile)
struct GifFunctions {
  ZELTO_GIF_FUNCTIONS(ZELTO_DECODER_POINTER)
};
const GifFunctions* Gif() {
  static const char* const names[] = {ZELTO_GIF_FUNCTIONS(ZELTO_DECODER_NAME)};
  return Loaded<GifFunctions>("libgif.so.7", names, sizeof names / sizeof names[0]);
}

#define ZELTO_PNG_FUNCTIONS(X)                                                                                   \
  X(png_sig_cmp) X(png_create_read_struct) X(png_create_info_struct) X(png_destroy_read_struct)                  \
  X(png_set_longjmp_fn) X(png_set_read_fn) X(png_read_info) X(png_get_image_width) X(png_get_image_height)        \
  X(png_get_io_ptr) X(png_error) X(png_longjmp)
struct PngFunctions {
  ZELTO_PNG_FUNCTIONS(ZELTO_DECODER_POINTER)
};
const PngFunctions* Png() {
  static const char* const names[] = {ZELTO_PNG_FUNCTIONS(ZELTO_DECODER_NAME)};
  return Loaded<PngFunctions>("libpng16.so.16", names, sizeof names / sizeof names[0]);
}

#define ZELTO_JPEG_FUNCTIONS(X)                                                                                  \
  X(jpeg_std_error) X(jpeg_CreateDecompress) X(jpeg_mem_src) X(jpeg_read_header) X(jpeg_calc_output_dimensions)  \
  X(jpeg_destroy_decompress)
struct JpegFunctions {
  ZELTO_JPEG_FUNCTIONS(ZELTO_DECODER_POINTER)
};
const JpegFunctions* Jpeg() {
  static const char* const names[] = {ZELTO_JPEG_FUNCTIONS(ZELTO_DECODER_NAME)};
  return Loaded<JpegFunctions>("libjpeg.so.62", names, sizeof names / sizeof names[0]);
}

// ---- GIF ----
int GifRead(GifFileType* gif, GifByteType* out, int wanted) {
  auto* s = static_cast<MemorySource*>(gif->UserData);
  if (wanted < 0) return 0;
  uint32_t n = static_cast<uint32_t>(wanted);
  // Cut to what is left: with 10 bytes remaining, a request for 16 copies 10 and returns 10.
  // giflib takes the short count as a failed read.
  if (n > s->length - s->at) n = s->length - s->at;
  std::memcpy(out, s->bytes + s->at, n);
  s->at += n;
  return static_cast<int>(n);
}

bool GifSize(const uint8_t* bytes, uint32_t length, uint32_t* w, uint32_t* h) {
  const GifFunctions* lib = Gif();
  if (lib == nullptr) return false;
  // giflib keeps the address of s for its callback, so s must live until DGifCloseFile.
  MemorySource s{bytes, length, 0};
  int error = 0;
  GifFileType* gif = lib->DGifOpen(&s, GifRead, &error);
  if (gif == nullptr) return false;
  *w = static_cast<uint32_t>(gif->SWidth);
  *h = static_cast<uint32_t>(gif->SHeight);
  lib->DGifCloseFile(gif, &error);
  return true;
}

// ---- PNG ----
void PngRead(png_structp png, png_bytep out, png_size_t wanted) {
  auto* s = static_cast<MemorySource*>(Png()->png_get_io_ptr(png));
  // This callback has no result to report a short read with. png_error ends in PngFail, which
  // jumps away, so the copy below is not reached with too few bytes.
  if (wanted > s->length - s->at) Png()->png_error(png, "short");
  std::memcpy(out, s->bytes + s->at, wanted);
  s->at += static_cast<uint32_t>(wanted);
}
void PngQuiet(png_structp, png_const_charp) {}
[[noreturn]] void PngFail(png_structp png, png_const_charp) {  // silently back to setjmp
  Png()->png_longjmp(png, 1);
  std::abort();  // png_longjmp does not return
}

bool PngSize(const uint8_t* bytes, uint32_t length, uint32_t* w, uint32_t* h) {
  const PngFunctions* lib = Png();
  // The caller has checked only four bytes, so the length is tested before libpng compares all
  // eight of the signature.
  if (lib == nullptr || length < 8 || lib->png_sig_cmp(bytes, 0, 8) != 0) return false;
  png_structp png = lib->png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFail, PngQuiet);
  if (png == nullptr) return false;
  png_infop info = lib->png_create_info_struct(png);
  if (info == nullptr) {
    lib->png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  MemorySource s{bytes, length, 0};
  // Set after setjmp and read after a possible jump back, so it must be volatile to keep a defined
  // value.
  volatile bool ok = false;
  if (setjmp(*lib->png_set_longjmp_fn(png, longjmp, sizeof(jmp_buf))) == 0) {
    lib->png_set_read_fn(png, &s, PngRead);
    // Reads the chunks ahead of the image data. A damaged or short one jumps back to setjmp with
    // 1, and ok stays false.
    lib->png_read_info(png, info);
    *w = lib->png_get_image_width(png, info);
    *h = lib->png_get_image_height(png, info);
    ok = true;
  }
  // Reached on success and after an error alike, so the structs are released either way.
  lib->png_destroy_read_struct(&png, &info, nullptr);
  return ok;
}

// ---- JPEG ----
struct JpegError {
  // Must stay the first member: libjpeg hands back a pointer to it, and JpegExit casts that to the
  // whole JpegError to reach the jump buffer.
  jpeg_error_mgr base;
  jmp_buf back;
};
// libjpeg's standard error_exit ends the process; this returns to JpegSize instead.
void JpegExit(j_common_ptr info) { longjmp(reinterpret_cast<JpegError*>(info->err)->back, 1); }
void JpegMessage(j_common_ptr) {}

bool JpegSize(const uint8_t* bytes, uint32_t length, uint32_t* w, uint32_t* h) {
  const JpegFunctions* lib = Jpeg();
  if (lib == nullptr) return false;
  jpeg_decompress_struct info;
  JpegError error;
  // jpeg_std_error fills in the whole handler table, so the two replacements must come after it or
  // they would be overwritten.
  info.err = lib->jpeg_std_error(&error.base);
  error.base.error_exit = JpegExit;
  error.base.output_message = JpegMessage;
  volatile bool ok = false;
  if (setjmp(error.back) == 0) {
    lib->jpeg_CreateDecompress(&info, JPEG_LIB_VERSION, sizeof info);
    lib->jpeg_mem_src(&info, bytes, length);
    // TRUE makes a stream that holds only tables an error, since it has no picture to measure.
    if (lib->jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK) {
      // the frame must be one the decoder can decode, not only announce
      lib->jpeg_calc_output_dimensions(&info);
      *w = info.image_width;
      *h = info.image_height;
      ok = true;
    }
  }
  lib->jpeg_destroy_decompress(&info);
  return ok;
}

// ---- BMP: file header (14 bytes) and the core info header (12 bytes) or one of at least 40 bytes ----
bool BmpSize(const uint8_t* b, uint32_t length, uint32_t* w, uint32_t* h) {
  // Puts the bytes together lowest first, so neither the machine's byte order nor the alignment of
  // b matters: 0x28, 0, 0, 0 gives 40. The caller must have checked that at + 3 is inside the
  // data.
  auto u32 = [b](uint32_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
  };
  // 26 bytes are the file header and the core header, 14 + 12.
  if (length >= 26 && u32(14) == 12) {
    const uint32_t width = static_cast<uint32_t>(b[18] | b[19] << 8);
    // Read as signed, so 0xFFFF is -1 and is refused; in the core form rows are not taken as
    // top-down.
    const int32_t height = static_cast<int16_t>(b[20] | b[21] << 8);
    const uint32_t bits = static_cast<uint32_t>(b[24] | b[25] << 8);
    if (width == 0 || height <= 0 || (bits != 1 && bits != 4 && bits != 8 && bits != 24)) return false;
    *w = width;
    *h = static_cast<uint32_t>(height);
    return true;
  }
  if (length < 54) return false;
  const uint32_t header = u32(14);
  // length is at least 54 here, so length - 14 cannot wrap. The info header must lie wholly inside
  // the data.
  if (header < 40 || header > length - 14) return false;
  const int32_t width = static_cast<int32_t>(u32(18));
  int32_t height = static_cast<int32_t>(u32(22));
  // -100 means 100 rows stored from the top. INT32_MIN has no positive counterpart, so it stays
  // negative and is refused by the next test.
  if (height < 0 && height != INT32_MIN) height = -height;  // rows top-down
  if (width <= 0 || height <= 0) return false;
  const uint32_t bits = static_cast<uint32_t>(b[28]) | static_cast<uint32_t>(b[29]) << 8;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  *w = static_cast<uint32_t>(width);
  *h = static_cast<uint32_t>(height);
  return true;
}

}  // namespace

extern "C" NotesStatus NotesImageMeasure(const void* data, uint32_t length, uint16_t* type, uint32_t* width,
                                         uint32_t* height) {
  const auto* b = static_cast<const uint8_t*>(data);
  // Four bytes are enough for the signature comparisons below; each reader checks for itself how
  // much more it needs.
  if (b == nullptr || length < 4) return kNoSize;
  uint16_t t = 0;
  uint32_t w = 0, h = 0;
  bool ok = false;
  if (length >= 6 && std::memcmp(b, "GIF8", 4) == 0) {
    t = kImageTypeGIF;
    ok = GifSize(b, length, &w, &h);
  } else if (b[0] == 0xFF && b[1] == 0xD8) {
    t = kImageTypeJPEG;
    ok = JpegSize(b, length, &w, &h);
  } else if (b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G') {
    t = kImageTypePNG;
    ok = PngSize(b, length, &w, &h);
  } else if (b[0] == 'B' && b[1] == 'M') {
    t = kImageTypeBMP;
    ok = BmpSize(b, length, &w, &h);
  }
  // Zero is refused here for the library readers as well, so callers can count on both sides being
  // from 1 to kImageMaxSide.
  if (!ok || w == 0 || h == 0 || w > kImageMaxSide || h > kImageMaxSide) return kNoSize;
  // Each output may be null when the caller does not want it.
  if (type) *type = t;
  if (width) *width = w;
  if (height) *height = h;
  return 0;
}
