// libgd is loaded when the platform first decodes or draws a picture, not when a program starts: it brings some
// forty libraries of image formats with it (video codecs among them), whose mapping and relocation would otherwise
// be most of the start-up time of every program that links the platform, pictures or not. The libgd functions the
// platform calls are defined here (hidden inside the platform) and call the loaded library's own. If libgd cannot
// be loaded, they answer as libgd answers a failure: no image, no colour, an error text.
#include <dlfcn.h>

#include <cstdarg>

namespace {

// Forwards the platform's libgd calls to a library opened at run time. The list below gives each
// function's name, result and parameter types, and Gd expands it twice, into null pointers and
// then into symbol lookups. The functions after the namespace carry libgd's names, fetch the one
// shared table through Library() and pass their arguments on if the pointer is set. Whichever is
// called first does the loading. Images, fonts and points travel as void*, so each entry and its
// forwarder must be kept in step with libgd's declarations by hand.
#define ZELTO_GD_FUNCTIONS(X)                                                                                   \
  X(gdFontGetGiant, void*, (void))                                                                           \
  X(gdFontGetLarge, void*, (void))                                                                           \
  X(gdFontGetMediumBold, void*, (void))                                                                      \
  X(gdFontGetSmall, void*, (void))                                                                           \
  X(gdFontGetTiny, void*, (void))                                                                            \
  X(gdFree, void, (void*))                                                                                   \
  X(gdImageAlphaBlending, void, (void*, int))                                                                \
  X(gdImageColorAllocate, int, (void*, int, int, int))                                                       \
  X(gdImageCopy, void, (void*, void*, int, int, int, int, int, int))                                         \
  X(gdImageCopyResampled, void, (void*, void*, int, int, int, int, int, int, int, int))                      \
  X(gdImageCreate, void*, (int, int))                                                                        \
  X(gdImageCreateFromBmpPtr, void*, (int, void*))                                                            \
  X(gdImageCreateFromGifPtr, void*, (int, void*))                                                            \
  X(gdImageCreateFromJpegPtrEx, void*, (int, void*, int))                                                    \
  X(gdImageCreateFromPngPtr, void*, (int, void*))                                                            \
  X(gdImageCreatePaletteFromTrueColor, void*, (void*, int, int))                                             \
  X(gdImageCreateTrueColor, void*, (int, int))                                                               \
  X(gdImageDestroy, void, (void*))                                                                           \
  X(gdImageFilledPolygon, void, (void*, void*, int, int))                                                    \
  X(gdImageFilledRectangle, void, (void*, int, int, int, int, int))                                          \
  X(gdImageGetPixel, int, (void*, int, int))                                                                 \
  X(gdImageGetTrueColorPixel, int, (void*, int, int))                                                        \
  X(gdImageGifPtr, void*, (void*, int*))                                                                     \
  X(gdImageLine, void, (void*, int, int, int, int, int))                                                     \
  X(gdImagePolygon, void, (void*, void*, int, int))                                                          \
  X(gdImageSetPixel, void, (void*, int, int, int))                                                           \
  X(gdImageString, void, (void*, void*, int, int, unsigned char*, int))                                      \
  X(gdImageStringFT, char*, (void*, int*, int, const char*, double, double, int, int, const char*))          \
  X(gdSetErrorMethod, void, (void (*)(int, const char*, va_list)))

// The library's functions, resolved once on first use (all null when it cannot be loaded).
struct Gd {
// Expands to members such as int(*gdImageGetPixel) (void*, int, int) = nullptr. The pointers are
// null before the constructor body runs, so leaving it early still gives a table the forwarders
// can test.
#define ZELTO_GD_POINTER(name, result, params) result(*name) params = nullptr;
  ZELTO_GD_FUNCTIONS(ZELTO_GD_POINTER)
#undef ZELTO_GD_POINTER
  Gd() {
    // RTLD_NOW binds the library's undefined functions at once, so an unmet dependency shows here
    // as a null handle and not in the middle of a later call. RTLD_LOCAL keeps its symbols out of
    // the global lookup scope. The handle is not closed, because the pointers taken from it are
    // used until the process ends.
    void* library = dlopen("libgd.so.3", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return;
// The lookup goes through the library's own handle, so it finds libgd's function and not the
// forwarder of the same name in this file. A name the library lacks leaves just that pointer null,
// which is why the forwarders test their own pointer and not one common flag.
#define ZELTO_GD_RESOLVE(name, result, params) name = reinterpret_cast<result(*) params>(dlsym(library, #name));
    ZELTO_GD_FUNCTIONS(ZELTO_GD_RESOLVE)
#undef ZELTO_GD_RESOLVE
  }
};

// The local static is built by the first caller while other threads wait for it, so no lock is
// needed here. A failed load is kept as well: later calls see the null pointers and do not try
// dlopen again.
const Gd& Library() {
  static const Gd gd;
  return gd;
}

}  // namespace

// C linkage gives the plain names that code compiled against gd.h calls; parameter types are not
// part of such a name, so void* here links with gdImagePtr there. Hidden visibility keeps the
// names from being exported, so other modules cannot bind to these forwarders in place of libgd.
#define ZELTO_GD_HIDDEN extern "C" __attribute__((visibility("hidden")))

// The font getters answer null without the library. gdImageString below then draws nothing, so
// such a font is not used there.
ZELTO_GD_HIDDEN void* gdFontGetGiant(void) { return Library().gdFontGetGiant ? Library().gdFontGetGiant() : nullptr; }
ZELTO_GD_HIDDEN void* gdFontGetLarge(void) { return Library().gdFontGetLarge ? Library().gdFontGetLarge() : nullptr; }
ZELTO_GD_HIDDEN void* gdFontGetMediumBold(void) {
  return Library().gdFontGetMediumBold ? Library().gdFontGetMediumBold() : nullptr;
}
ZELTO_GD_HIDDEN void* gdFontGetSmall(void) { return Library().gdFontGetSmall ? Library().gdFontGetSmall() : nullptr; }
ZELTO_GD_HIDDEN void* gdFontGetTiny(void) { return Library().gdFontGetTiny ? Library().gdFontGetTiny() : nullptr; }
// Releases memory that libgd allocated, such as the bytes from gdImageGifPtr. It has to go back
// through libgd's own function and not through free or delete.
ZELTO_GD_HIDDEN void gdFree(void* m) {
  if (Library().gdFree) Library().gdFree(m);
}
ZELTO_GD_HIDDEN void gdImageAlphaBlending(void* im, int on) {
  if (Library().gdImageAlphaBlending) Library().gdImageAlphaBlending(im, on);
}
// -1 is also what libgd answers when a palette has no room left, so one test for a negative colour
// covers both cases.
ZELTO_GD_HIDDEN int gdImageColorAllocate(void* im, int r, int g, int b) {
  return Library().gdImageColorAllocate ? Library().gdImageColorAllocate(im, r, g, b) : -1;
}
ZELTO_GD_HIDDEN void gdImageCopy(void* dst, void* src, int dx, int dy, int sx, int sy, int w, int h) {
  if (Library().gdImageCopy) Library().gdImageCopy(dst, src, dx, dy, sx, sy, w, h);
}
// The order is destination before source, in the positions as well as in the sizes. All eight are
// plain ints, so a swapped pair would compile without a warning.
ZELTO_GD_HIDDEN void gdImageCopyResampled(void* dst, void* src, int dx, int dy, int sx, int sy, int dw, int dh, int sw,
                                          int sh) {
  if (Library().gdImageCopyResampled) Library().gdImageCopyResampled(dst, src, dx, dy, sx, sy, dw, dh, sw, sh);
}
// Null stands for a missing library as well as for a size libgd refuses or cannot allocate, so
// callers need a single check.
ZELTO_GD_HIDDEN void* gdImageCreate(int sx, int sy) {
  return Library().gdImageCreate ? Library().gdImageCreate(sx, sy) : nullptr;
}
// In this and the other readers from memory the size comes first and the data second.
ZELTO_GD_HIDDEN void* gdImageCreateFromBmpPtr(int size, void* data) {
  return Library().gdImageCreateFromBmpPtr ? Library().gdImageCreateFromBmpPtr(size, data) : nullptr;
}
ZELTO_GD_HIDDEN void* gdImageCreateFromGifPtr(int size, void* data) {
  return Library().gdImageCreateFromGifPtr ? Library().gdImageCreateFromGifPtr(size, data) : nullptr;
}
// A nonzero ignoreWarning lets libgd carry on after JPEG warnings it can recover from;
// DecodeImageBounded passes 1.
ZELTO_GD_HIDDEN void* gdImageCreateFromJpegPtrEx(int size, void* data, int ignoreWarning) {
  return Library().gdImageCreateFromJpegPtrEx ? Library().gdImageCreateFromJpegPtrEx(size, data, ignoreWarning)
                                              : nullptr;
}
ZELTO_GD_HIDDEN void* gdImageCreateFromPngPtr(int size, void* data) {
  return Library().gdImageCreateFromPngPtr ? Library().gdImageCreateFromPngPtr(size, data) : nullptr;
}
// The result is a new image. The true colour source stays with the caller, who must still destroy
// it.
ZELTO_GD_HIDDEN void* gdImageCreatePaletteFromTrueColor(void* im, int dither, int colors) {
  return Library().gdImageCreatePaletteFromTrueColor ? Library().gdImageCreatePaletteFromTrueColor(im, dither, colors)
                                                     : nullptr;
}
ZELTO_GD_HIDDEN void* gdImageCreateTrueColor(int sx, int sy) {
  return Library().gdImageCreateTrueColor ? Library().gdImageCreateTrueColor(sx, sy) : nullptr;
}
ZELTO_GD_HIDDEN void gdImageDestroy(void* im) {
  if (Library().gdImageDestroy) Library().gdImageDestroy(im);
}
// points is an array of n libgd points, passed through untyped.
ZELTO_GD_HIDDEN void gdImageFilledPolygon(void* im, void* points, int n, int c) {
  if (Library().gdImageFilledPolygon) Library().gdImageFilledPolygon(im, points, n, c);
}
ZELTO_GD_HIDDEN void gdImageFilledRectangle(void* im, int x1, int y1, int x2, int y2, int color) {
  if (Library().gdImageFilledRectangle) Library().gdImageFilledRectangle(im, x1, y1, x2, y2, color);
}
// 0 is an ordinary pixel value too, so this answer does not reveal a missing library. Callers
// learn of that earlier, from the null image of the create functions.
ZELTO_GD_HIDDEN int gdImageGetPixel(void* im, int x, int y) {
  return Library().gdImageGetPixel ? Library().gdImageGetPixel(im, x, y) : 0;
}
ZELTO_GD_HIDDEN int gdImageGetTrueColorPixel(void* im, int x, int y) {
  return Library().gdImageGetTrueColorPixel ? Library().gdImageGetTrueColorPixel(im, x, y) : 0;
}
ZELTO_GD_HIDDEN void* gdImageGifPtr(void* im, int* size) {
  if (Library().gdImageGifPtr) return Library().gdImageGifPtr(im, size);
  // The size is cleared along with the null result, so a caller that looks at the size alone does
  // not read a stale number.
  if (size != nullptr) *size = 0;
  return nullptr;
}
ZELTO_GD_HIDDEN void gdImageLine(void* im, int x1, int y1, int x2, int y2, int color) {
  if (Library().gdImageLine) Library().gdImageLine(im, x1, y1, x2, y2, color);
}
ZELTO_GD_HIDDEN void gdImagePolygon(void* im, void* points, int n, int c) {
  if (Library().gdImagePolygon) Library().gdImagePolygon(im, points, n, c);
}
ZELTO_GD_HIDDEN void gdImageSetPixel(void* im, int x, int y, int color) {
  if (Library().gdImageSetPixel) Library().gdImageSetPixel(im, x, y, color);
}
ZELTO_GD_HIDDEN void gdImageString(void* im, void* font, int x, int y, unsigned char* s, int color) {
  if (Library().gdImageString) Library().gdImageString(im, font, x, y, s, color);
}
ZELTO_GD_HIDDEN char* gdImageStringFT(void* im, int* brect, int fg, const char* fontlist, double ptsize, double angle,
                                      int x, int y, const char* string) {
  // The return type is a writable char* and the text must outlive the call, hence a static array
  // and not a string literal or a local.
  static char unavailable[] = "libgd could not be loaded";
  // Here null means success and a text means failure, the reverse of the image functions.
  // Returning null would tell the caller that the string was drawn and that brect was filled.
  if (!Library().gdImageStringFT) return unavailable;
  return Library().gdImageStringFT(im, brect, fg, fontlist, ptsize, angle, x, y, string);
}
// The handler is a setting of the loaded library as a whole, not of one image. Calling this first
// also triggers the load.
ZELTO_GD_HIDDEN void gdSetErrorMethod(void (*method)(int, const char*, va_list)) {
  if (Library().gdSetErrorMethod) Library().gdSetErrorMethod(method);
}
