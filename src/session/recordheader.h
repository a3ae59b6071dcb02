// Record headers as they stand in an item's value: the byte (2), word (4) and long (6) forms, decoded with the
// length bounds every reader of stored rich text applies (the item loader, the text of an item).
#pragma once

#include <cstdint>

#include "platform/api.h"

constexpr uint32_t kRecordTraceLength = 64894;  // longer records are traced; also the length a long record is cut to
constexpr uint32_t kRecordCutLength = 65406;    // records of this length or more are cut (status 265)
constexpr uint16_t kRecordTruncated = 265;

// Bytes the header starting at record occupies by its form (2, 4 or 6), read from its first 16-bit word (two
// bytes must be readable).
uint32_t RecordHeaderSize(const uint8_t* record);

// Decodes the header at record (all bytes of its form must be readable; see RecordHeaderSize): 0; 546 for a
// length or signature of 0; 265 for a record of 65,406 bytes or more, reported as 64,894 bytes.
NotesStatus ReadRecordHeader(const uint8_t* record, uint32_t* length, uint16_t* signature);
