// libgd decoding behind the image reader's bounds (see imagepixels.h).
#include "platform/image/imagepixels.h"

#include <climits>
#include <cstdarg>
#include <mutex>

#include "platform/image/imagereader.h"

namespace zelto_platform {

namespace {
void NoMessage(int, const char*, va_list) {}
}  // namespace

void QuietImageErrors() {
  static std::once_flag once;
  std::call_once(once, [] { gdSetErrorMethod(NoMessage); });
}

gdImagePtr DecodeImageBounded(const void* bytes, uint32_t length, uint64_t maxPixels, uint16_t* type) {
  QuietImageErrors();
  uint16_t t = 0;
  uint32_t w = 0, h = 0;
  if (NotesImageMeasure(bytes, length, &t, &w, &h) != 0) return nullptr;
  if (static_cast<uint64_t>(w) * h > maxPixels || length > static_cast<uint32_t>(INT_MAX)) return nullptr;
  const int size = static_cast<int>(length);
  void* data = const_cast<void*>(bytes);  // libgd reads only
  gdImagePtr image = nullptr;
  switch (t) {
    case kImageTypeGIF: image = gdImageCreateFromGifPtr(size, data); break;
    case kImageTypeJPEG: image = gdImageCreateFromJpegPtrEx(size, data, 1); break;
    case kImageTypePNG: image = gdImageCreateFromPngPtr(size, data); break;
    case kImageTypeBMP: image = gdImageCreateFromBmpPtr(size, data); break;
    default: break;
  }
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
  if (*bytes == nullptr || *size <= 0) {
    if (*bytes != nullptr) gdFree(*bytes);
    *bytes = nullptr;
    *size = 0;
    return false;
  }
  return true;
}

}  // namespace zelto_platform
