// Reading the fuzz targets' inputs: values as chunks of [u16 length][bytes].
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzzkit {

// The chunk at *at: false when fewer than two bytes are left. The length is cut to what is left; *at moves past
// the chunk.
inline bool NextChunk(const uint8_t* data, size_t size, size_t* at, const uint8_t** bytes, size_t* length) {
  if (*at + 2 > size) return false;
  size_t n = data[*at] | (data[*at + 1] << 8);
  *at += 2;
  if (n > size - *at) n = size - *at;
  *bytes = data + *at;
  *length = n;
  *at += n;
  return true;
}

}  // namespace fuzzkit
