// Bytes that do not repeat within any page and do not compress, so a misplaced or lost piece shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace testkit {

// n bytes of a xorshift sequence started at `state` (which must not be 0).
inline std::string NoiseBytes(size_t n, uint32_t state) {
  std::string s(n, '\0');
  for (char& c : s) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state);
  }
  return s;
}

}  // namespace testkit
