// Record headers (see recordheader.h).
#include "session/recordheader.h"

#include "platform/records/le.h"
#include "session/log.h"

// Decodes the two-, four- or six-byte header in front of a record. The byte at offset 1, the high
// byte of the first word, selects the form. Both functions test it the same way, so the size one
// reports must stay in step with the bytes the other reads.
uint32_t RecordHeaderSize(const uint8_t* record) {
  const uint8_t high = record[1];
  if (high == 0x00) return 6;
  if (high == 0xFF) return 4;
  return 2;
}

NotesStatus ReadRecordHeader(const uint8_t* record, uint32_t* length, uint16_t* signature) {
  const uint16_t word = le::U16(record, 0);
  const uint8_t high = static_cast<uint8_t>(word >> 8);
  uint32_t len = 0;
  uint16_t sig = 0;
  if (high == 0x00) {
    sig = word;
    len = le::U32(record, 2);
  } else if (high == 0xFF) {
    sig = word;
    len = le::U16(record, 2);
  } else {
    // In the short form the high byte is itself the length, 1 to 254: the word 0x0A81 gives
    // signature 0x81 and length 10.
    sig = static_cast<uint16_t>(word & 0xFF);
    len = high;
  }
  // Neither output is written on this path, so the caller's variables keep their old values.
  if (len == 0 || sig == 0) {
    if (DebugLevel > 2)
      NotesLogText("GSBR - Error: record_length=%ld record_type=%ld", 0, static_cast<long>(len),
                   static_cast<long>(sig));
    return 546;
  }
  if (len > kRecordTraceLength) {
    if (DebugLevel > 1)
      NotesLogText("GSBR - Error: record_length=%ld record_type=%ld", 0, static_cast<long>(len),
                   static_cast<long>(sig));
    if (len >= kRecordCutLength) {
      NotesLogText("Truncating record of type %ld greater than 64K in size to %ld bytes ", 0, static_cast<long>(sig),
                   static_cast<long>(kRecordTraceLength));
      if (length != nullptr) *length = kRecordTraceLength;
      if (signature != nullptr) *signature = sig;
      return kRecordTruncated;
    }
  }
  if (length != nullptr) *length = len;
  if (signature != nullptr) *signature = sig;
  return 0;
}
