// Picture sizes of addresses: asked of the reader the host installed, never fetched here.
#include "platform/assist/imagesize.h"

#include <mutex>

#include "platform/host.h"

namespace {

std::mutex g_readerLock;
HostImageSizeReader g_reader = nullptr;
void* g_readerContext = nullptr;

}  // namespace

extern "C" void HostSetImageSizeReader(HostImageSizeReader reader, void* context) {
  std::lock_guard<std::mutex> lock(g_readerLock);
  g_reader = reader;
  g_readerContext = context;
}

extern "C" NotesStatus GetImageSizeFromURL(const char* url, uint16_t* width, uint16_t* height) {
  if (url == nullptr || url[0] == '\0') return ERR_NOT_FOUND;
  HostImageSizeReader reader;
  void* context;
  {
    std::lock_guard<std::mutex> lock(g_readerLock);
    reader = g_reader;
    context = g_readerContext;
  }
  if (reader == nullptr) return ERR_NOT_FOUND;
  uint32_t w = 0, h = 0;
  if (reader(url, &w, &h, context) == 0) return ERR_NOT_FOUND;
  // Rich text keeps sides in 16 bits: a side it cannot hold is not told.
  if (width != nullptr && w > 0 && w <= 0xFFFF) *width = static_cast<uint16_t>(w);
  if (height != nullptr && h > 0 && h <= 0xFFFF) *height = static_cast<uint16_t>(h);
  return 0;
}
