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

}  // namespace testkit
