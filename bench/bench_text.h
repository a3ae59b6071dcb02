// Text-like bytes for the archive benchmarks: words, markup and capitals drawn from a seeded generator, so that
// they deflate about as real documents do.
#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace benchkit {

inline std::string TextLikeBytes(std::mt19937_64& rng, size_t size) {
  static const char* words[] = {"archive ", "entry ", "note ", "the ", "of ", "image ", "resource ", "\n",
                                "attachment ", "zelto ", "1234 ", "folder ", "<p>", "</p>", "rich text ", ", "};
  std::string s;
  s.reserve(size + 16);
  while (s.size() < size) {
    const uint64_t v = rng();
    if ((v & 7) == 0)
      s += static_cast<char>('A' + (v >> 8) % 26);
    else
      s += words[(v >> 4) % 16];
  }
  s.resize(size);
  return s;
}

}  // namespace benchkit
