// Little-endian field access for stored records. Every stored record is read and written through these helpers
// (or memcpy into the packed structs of cdrecords.h), never by casting a byte pointer to an aligned type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace le {

inline uint8_t U8(const void* p, size_t off = 0) { return static_cast<const uint8_t*>(p)[off]; }

inline uint16_t U16(const void* p, size_t off = 0) {
  const uint8_t* b = static_cast<const uint8_t*>(p) + off;
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

inline uint32_t U32(const void* p, size_t off = 0) {
  const uint8_t* b = static_cast<const uint8_t*>(p) + off;
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}

inline int32_t I32(const void* p, size_t off = 0) { return static_cast<int32_t>(U32(p, off)); }
inline int16_t I16(const void* p, size_t off = 0) { return static_cast<int16_t>(U16(p, off)); }

inline void PutU8(void* p, size_t off, uint8_t v) { static_cast<uint8_t*>(p)[off] = v; }

inline void PutU16(void* p, size_t off, uint16_t v) {
  uint8_t* b = static_cast<uint8_t*>(p) + off;
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
}

inline void PutU32(void* p, size_t off, uint32_t v) {
  uint8_t* b = static_cast<uint8_t*>(p) + off;
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
  b[2] = static_cast<uint8_t>(v >> 16);
  b[3] = static_cast<uint8_t>(v >> 24);
}

inline void PutI32(void* p, size_t off, int32_t v) { PutU32(p, off, static_cast<uint32_t>(v)); }

// Bounded reads: false (and the output untouched) when the field does not lie wholly inside [0, size).
inline bool ReadU8(const void* p, size_t size, size_t off, uint8_t* out) {
  if (off >= size) return false;
  *out = U8(p, off);
  return true;
}
inline bool ReadU16(const void* p, size_t size, size_t off, uint16_t* out) {
  if (size < 2 || off > size - 2) return false;
  *out = U16(p, off);
  return true;
}
inline bool ReadU32(const void* p, size_t size, size_t off, uint32_t* out) {
  if (size < 4 || off > size - 4) return false;
  *out = U32(p, off);
  return true;
}

// True when [off, off + len) lies inside a buffer of `size` bytes (no overflow on large values).
inline bool Fits(size_t size, size_t off, size_t len) { return off <= size && len <= size - off; }

// Copies a packed struct out of / into stored bytes.
template <class T>
inline T Load(const void* p, size_t off = 0) {
  T v;
  std::memcpy(&v, static_cast<const uint8_t*>(p) + off, sizeof(T));
  return v;
}
template <class T>
inline void Store(void* p, size_t off, const T& v) {
  std::memcpy(static_cast<uint8_t*>(p) + off, &v, sizeof(T));
}

}  // namespace le
