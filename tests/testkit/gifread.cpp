#include "testkit/gifread.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>

namespace testkit {

namespace {
struct Source {
  const std::string* bytes;
  size_t at;
};
int Read(GifFileType* gif, GifByteType* out, int wanted) {
  auto* s = static_cast<Source*>(gif->UserData);
  const size_t n = std::min(static_cast<size_t>(wanted < 0 ? 0 : wanted), s->bytes->size() - s->at);
  std::memcpy(out, s->bytes->data() + s->at, n);
  s->at += n;
  return static_cast<int>(n);
}
}  // namespace

GifPicture ReadGif(const std::string& bytes) {
  GifPicture p;
  Source s{&bytes, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&s, Read, &error);
  if (gif == nullptr) return p;
  if (DGifSlurp(gif) == GIF_OK && gif->ImageCount >= 1) {
    const SavedImage& image = gif->SavedImages[0];
    const ColorMapObject* map = image.ImageDesc.ColorMap != nullptr ? image.ImageDesc.ColorMap : gif->SColorMap;
    if (map != nullptr && image.ImageDesc.Width == gif->SWidth && image.ImageDesc.Height == gif->SHeight &&
        image.ImageDesc.Left == 0 && image.ImageDesc.Top == 0) {
      p.width = gif->SWidth;
      p.height = gif->SHeight;
      const size_t n = static_cast<size_t>(p.width) * p.height;
      p.rgb.resize(n);
      p.ok = true;
      for (size_t i = 0; i < n; ++i) {
        const int index = image.RasterBits[i];
        if (index >= map->ColorCount) {
          p.ok = false;
          break;
        }
        const GifColorType& c = map->Colors[index];
        p.rgb[i] = static_cast<uint32_t>(c.Red) << 16 | static_cast<uint32_t>(c.Green) << 8 | c.Blue;
      }
    }
  }
  DGifCloseFile(gif, &error);
  return p;
}

}  // namespace testkit
