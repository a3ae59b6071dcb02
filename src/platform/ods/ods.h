// On-disk structure conversion: NotesOdsRead / NotesOdsWrite / NotesOdsLength.
//
// Stored and host forms of every structure are identical on this platform (packed, little-endian), so a
// conversion is a copy of NotesOdsLength(type) bytes per structure; the stored-side pointer advances by the
// stored size times the count. The structure types are the ODS_* numbers and the signature table of
// platform/records/cdrecords.h (every structure type of a known CD signature is convertible).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/api.h"
#include "platform/records/cdrecords.h"

extern "C" {

// Stored size of one structure of `type`; 0 for an unknown type.
PLATFORM_API uint16_t NotesOdsLength(uint16_t type);

// Converts `count` structures of `type` from the stored bytes at *stored into `host` and advances *stored past
// them. Unknown type or null arguments: ERR_STRUCT_TYPE / ERR_BAD_ARGUMENT, nothing copied, *stored unchanged.
PLATFORM_API NotesStatus NotesOdsRead(const void** stored, uint16_t type, void* host, uint16_t count);

// Converts `count` structures of `type` from `host` into the stored bytes at *stored and advances *stored.
PLATFORM_API NotesStatus NotesOdsWrite(uint16_t type, const void* host, void** stored, uint16_t count);

// Bounded forms: `available` is the number of stored bytes readable (or writable) at *stored. When the
// structures do not fit, ERR_BAD_DATA is returned and nothing is converted.
PLATFORM_API NotesStatus NotesOdsReadBounded(const void** stored, size_t available, uint16_t type, void* host,
                                             uint16_t count);
PLATFORM_API NotesStatus NotesOdsWriteBounded(uint16_t type, const void* host, void** stored, size_t available,
                                              uint16_t count);

}  // extern "C"

// Typed conveniences for byte pointers (`const uint8_t*`, `char*`, ...): same behaviour as the C roles.
template <class T>
inline NotesStatus NotesOdsRead(T** stored, uint16_t type, void* host, uint16_t count = 1) {
  const void* p = *stored;
  NotesStatus s = NotesOdsRead(&p, type, host, count);
  *stored = static_cast<T*>(const_cast<void*>(p));
  return s;
}
template <class T>
inline NotesStatus NotesOdsWrite(uint16_t type, const void* host, T** stored, uint16_t count = 1) {
  void* p = *stored;
  NotesStatus s = NotesOdsWrite(type, host, &p, count);
  *stored = static_cast<T*>(p);
  return s;
}
