// MD5 digests (RFC 1321) of buffers, image data, image resources, attachments and the image data held in a record
// stream attachment. Digests are written as 32 lower-case hexadecimal characters and a terminator (33 bytes).
//
// Statuses: 0; 257 a missing argument or malformed input; 263 a working buffer could not be allocated; 546 the
// image data was not found; 1028 no attachment has the name; otherwise a platform status.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/api.h"

class LSXLsiSession;

constexpr uint32_t kMD5TextSize = 33;
constexpr uint16_t kMD5MaxSections = 1000;

// The incremental context. A context lives from MD5Init to MD5Final; MD5Final spends it.
struct md5_info {
  uint8_t* padding;          // buffer of the final step, freed by it
  uint32_t padded_length;    // total length rounded up to 56 modulo 64 (final step)
  uint32_t padding_length;   // padded length minus total length (final step)
  uint32_t tail_length;      // bytes of the last partial block (final step)
  uint32_t tail_offset;      // position of that block in the message (final step)
  uint32_t compressed;       // bytes already compressed, a multiple of 64 (modulo 2^32)
  uint32_t state[4];
  uint32_t waiting;          // bytes waiting in the block
  uint64_t total;            // bytes fed since MD5Init
  uint8_t block[64];
  // record-stream reader (MD5RecordStreamCallback)
  uint8_t held[16];          // the part of a header or segment head read so far
  uint32_t held_length;
  uint32_t stage;            // what the next bytes are (the reader's own numbering)
  uint32_t payload_left;     // image-segment payload bytes still to digest
  uint32_t skip_left;        // bytes of the current record still to step over
  uint32_t record_length;    // length of the current record
  uint16_t section_count;
  uint16_t section_index;
  uint32_t section_remaining;
  uint16_t* section_sizes;   // array of the section sizes (heap), freed by the reader's end
  LSXLsiSession* session;    // for the reader's allocation-failure line (may be null)
};

NotesStatus MD5Init(md5_info* context);
void MD5Update(md5_info* context, const void* data, uint32_t count);
// Writes the digest of everything fed since MD5Init into out (33 bytes); 263 when the padding buffer cannot be had.
NotesStatus MD5Final(md5_info* context, char* out);
// Frees what a context still holds (the record-stream reader's section sizes) without a digest.
void MD5Discard(md5_info* context);

// 257 when data or out is missing or count is 0.
NotesStatus MD5OfBuffer(const void* data, uint32_t count, char* out);

// A name-based UUID (RFC 4122 version 3: the MD5 of the namespace's 16 bytes followed by the name), written as 36
// lower-case characters in the 8-4-4-4-12 form and a terminator (kUuidTextSize bytes). The same namespace and name
// always give the same UUID. 257 when an argument is missing or the name is empty.
constexpr uint32_t kUuidTextSize = 37;
NotesStatus MD5NameUuid(const uint8_t space[16], const void* name, uint32_t count, char* out);

// Extraction callbacks (context: an md5_info).
NotesStatus MD5AttachmentCallback(const void* data, DWORD count, void* context);
// Reads a record stream piece by piece: a header (16-bit section count 1..1,000, the section sizes, one skipped
// word), then the sections of stored records (a skipped word before every section after the first); only image
// segment payloads are digested. 257 for a malformed stream: a section count out of range, a record shorter than its
// header or of length 0, a record longer than what is left of its section, or a segment payload longer than its
// record. 263 when the section sizes cannot be held.
NotesStatus MD5RecordStreamCallback(const void* data, DWORD count, void* context);

// The named attachment's bytes as the platform extracts them (key: the decryption key or null).
NotesStatus MD5OfAttachment(NOTEHANDLE note, char* out, const char* name, const void* key);
// The image-segment payloads of the named record stream attachment.
NotesStatus MD5OfStoredImageAttachment(NOTEHANDLE note, char* out, const char* name);

// The block steps of the digest, for digests of data read piece by piece elsewhere (media/imagechain.cpp): the
// initial state, whole 64-byte blocks, and the padded tail of a message of `total` bytes with the digest text (263
// when the padding buffer cannot be had).
namespace md5detail {
void InitBlockState(uint32_t state[4]);
void CompressBlocks(uint32_t state[4], const uint8_t* p, size_t blocks);
NotesStatus FinishDigest(uint32_t state[4], const uint8_t* tail, uint32_t tailLength, uint64_t total, char* out);
}  // namespace md5detail
