// Checked reads of the fields of stored records, for every reader of the editing engine.
//
// A record handed to the engine is outside input: its own length words are not trusted. A RecordView knows the
// bytes that really belong to the record (the node's length) and answers every read with a bound check; a field
// that does not lie wholly inside the record reads as absent (the caller's default), never past the end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/records/le.h"

class RecordView {
 public:
  RecordView(const void* data, uint32_t length) : data_(static_cast<const uint8_t*>(data)), length_(data ? length : 0) {}

  uint32_t length() const { return length_; }
  const uint8_t* data() const { return data_; }

  // True when [offset, offset + size) lies inside the record.
  bool Has(size_t offset, size_t size) const { return le::Fits(length_, offset, size); }

  uint8_t U8(size_t offset, uint8_t fallback = 0) const {
    uint8_t v = fallback;
    if (data_) le::ReadU8(data_, length_, offset, &v);
    return v;
  }
  uint16_t U16(size_t offset, uint16_t fallback = 0) const {
    uint16_t v = fallback;
    if (data_) le::ReadU16(data_, length_, offset, &v);
    return v;
  }
  uint32_t U32(size_t offset, uint32_t fallback = 0) const {
    uint32_t v = fallback;
    if (data_) le::ReadU32(data_, length_, offset, &v);
    return v;
  }

  // A pointer to `size` bytes at `offset`, or null when they do not lie inside the record.
  const uint8_t* Bytes(size_t offset, size_t size) const { return Has(offset, size) ? data_ + offset : nullptr; }

  // A variable part whose length the record states: `declared` bytes at `offset`, clipped to the record's end
  // (0 when the offset itself lies past it).
  uint32_t ClippedLength(size_t offset, uint32_t declared) const {
    if (offset >= length_) return 0;
    uint32_t room = static_cast<uint32_t>(length_ - offset);
    return declared < room ? declared : room;
  }

 private:
  const uint8_t* data_;
  uint32_t length_;
};

// The signature a CDBEGIN (0xDD) or CDEND (0xDE) record names (the 16-bit word at byte 4), 0 when the record is
// too short to hold it.
inline uint16_t BracketedSignature(const void* record, uint32_t length) { return RecordView(record, length).U16(4); }
