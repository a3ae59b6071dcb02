// giflib's whole decode of GIF bytes, for tests that check what a GIF shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testkit {

struct GifPicture {
  bool ok = false;          // giflib decoded a first image covering the whole screen
  int width = 0, height = 0;
  std::vector<uint32_t> rgb;  // 0xRRGGBB per pixel, rows top first
  uint32_t At(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
};

GifPicture ReadGif(const std::string& bytes);

// How many pixels of the picture differ from expected(x, y) (0xRRGGBB).
template <class Expected>
int PixelsDiffering(const GifPicture& gif, Expected expected) {
  int wrong = 0;
  for (int y = 0; y < gif.height; ++y)
    for (int x = 0; x < gif.width; ++x) wrong += gif.At(x, y) != expected(x, y);
  return wrong;
}

}  // namespace testkit
