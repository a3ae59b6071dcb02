// MD5 digests (see md5.h).
#include "session/md5.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ods/ods.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/store/objects.h"
#include "session/attachment.h"
#include "session/base64.h"
#include "session/log.h"
#include "session/lsxsessi.h"

namespace {

// The count c must lie between 1 and 31, since a 32-bit shift by 32 is undefined. The steps below
// pass constants from 4 to 23.
inline uint32_t Rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }
inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  // Copying through memcpy lets p have any alignment. The digest reads words little-endian, so a
  // big-endian machine swaps the bytes afterwards.
  std::memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

// Expands to two complete statements with their own semicolons, so uses carry none. Only `a`
// changes, and the new value already includes `b`, so the order of the steps matters.
#define MD5_STEP(f, a, b, c, d, x, t, s) \
  a += f(b, c, d) + (x) + (t);           \
  a = Rotl(a, s) + b;
// Picks bits: where x has a 1 the result takes y, elsewhere z. With x=1, y=1, z=0 it gives 0 ^ (1
// & 1) = 1, which is y.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// The same selection with z as the selector: x where z has a 1, y elsewhere.
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

// Compresses `blocks` 64-byte blocks into the state.
void Compress(uint32_t state[4], const uint8_t* p, size_t blocks) {
  // The working words carry over from block to block and go back to `state` only after the loop.
  // With `blocks` 0 nothing is read from p and the state stays as it was.
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; blocks--; p += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = Load32(p + 4 * i);
    // The state before this block is added back after the 64 steps. Without that addition the
    // block's steps could be run backwards.
    const uint32_t sa = a, sb = b, sc = c, sd = d;
    // The four names shift by one place per step, so each word is updated every fourth step. Step
    // i of a round, from 0, reads word i in the first round, (5i+1) mod 16 in the second, (3i+5)
    // mod 16 in the third and 7i mod 16 in the fourth.
    MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478, 7)
    MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12)
    MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070db, 17)
    MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22)
    MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7)
    MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62a, 12)
    MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613, 17)
    MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501, 22)
    MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8, 7)
    MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12)
    MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17)
    MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7be, 22)
    MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122, 7)
    MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193, 12)
    MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438e, 17)
    MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821, 22)
    MD5_STEP(MD5_G, a, b, c, d, x[1], 0xf61e2562, 5)
    MD5_STEP(MD5_G, d, a, b, c, x[6], 0xc040b340, 9)
    MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265e5a51, 14)
    MD5_STEP(MD5_G, b, c, d, a, x[0], 0xe9b6c7aa, 20)
    MD5_STEP(MD5_G, a, b, c, d, x[5], 0xd62f105d, 5)
    MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453, 9)
    MD5_STEP(MD5_G, c, d, a, b, x[15], 0xd8a1e681, 14)
    MD5_STEP(MD5_G, b, c, d, a, x[4], 0xe7d3fbc8, 20)
    MD5_STEP(MD5_G, a, b, c, d, x[9], 0x21e1cde6, 5)
    MD5_STEP(MD5_G, d, a, b, c, x[14], 0xc33707d6, 9)
    MD5_STEP(MD5_G, c, d, a, b, x[3], 0xf4d50d87, 14)
    MD5_STEP(MD5_G, b, c, d, a, x[8], 0x455a14ed, 20)
    MD5_STEP(MD5_G, a, b, c, d, x[13], 0xa9e3e905, 5)
    MD5_STEP(MD5_G, d, a, b, c, x[2], 0xfcefa3f8, 9)
    MD5_STEP(MD5_G, c, d, a, b, x[7], 0x676f02d9, 14)
    MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8d2a4c8a, 20)
    MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942, 4)
    MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681, 11)
    MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16)
    MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380c, 23)
    MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44, 4)
    MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11)
    MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16)
    MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23)
    MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4)
    MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11)
    MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16)
    MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05, 23)
    MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4)
    MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11)
    MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16)
    MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23)
    MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244, 6)
    MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97, 10)
    MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7, 15)
    MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039, 21)
    MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3, 6)
    MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10)
    MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47d, 15)
    MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1, 21)
    MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6)
    MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10)
    MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314, 15)
    MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21)
    MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82, 6)
    MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235, 10)
    MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15)
    MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391, 21)
    a += sa;
    b += sb;
    c += sc;
    d += sd;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

// Prints each word low byte first, so 0x67452301 becomes "01234567". Each snprintf writes 8 digits
// and a terminator that the next one overwrites, so out needs 33 bytes.
void DigestText(const uint32_t state[4], char* out) {
  for (int i = 0; i < 4; ++i)
    std::snprintf(out + 8 * i, 9, "%2.2x%2.2x%2.2x%2.2x", state[i] & 0xFF, (state[i] >> 8) & 0xFF,
                  (state[i] >> 16) & 0xFF, state[i] >> 24);
  out[32] = '\0';
}

void InitState(uint32_t state[4]) {
  state[0] = 0x67452301;
  state[1] = 0xefcdab89;
  state[2] = 0x98badcfe;
  state[3] = 0x10325476;
}

// Pads the tail (fewer than 64 bytes) of a message of `total` bytes, compresses the last block or two and writes
// the digest. 263 when the padding buffer cannot be had.
NotesStatus FinishTail(uint32_t state[4], const uint8_t* tail, uint32_t tailLength, uint64_t total, char* out) {
  // Two blocks are the most that padding can need. The zeros from calloc serve as the filler
  // between the 0x80 byte and the length, so they are not written separately.
  uint8_t* pad = static_cast<uint8_t*>(std::calloc(128, 1));
  if (pad == nullptr) return 263;
  std::memcpy(pad, tail, tailLength);
  pad[tailLength] = 0x80;
  // The tail, the 0x80 byte and the 8 length bytes must fit together: 55 + 1 + 8 = 64 fills one
  // block, while a tail of 56 needs a second and puts the length at bytes 120 to 127.
  const size_t blocks = tailLength < 56 ? 1 : 2;
  const uint64_t bits = total * 8;
  // The length in bits goes in low byte first. A 3-byte message has 24 bits, so pad[56] is 0x18
  // and the other seven bytes are 0.
  for (int i = 0; i < 8; ++i) pad[blocks * 64 - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
  // From here the state includes the padding, so no more data can be added to this message.
  Compress(state, pad, blocks);
  std::free(pad);
  DigestText(state, out);
  return 0;
}

// ---- record-stream reader ----
enum Stage : uint32_t {
  // Must stay 0: MD5Init clears the context, and that is what makes a new one start at the section
  // count.
  kStageCount = 0,     // the section count
  kStageSizes,         // the section sizes
  kStageFirstSkip,     // the word after the header
  kStageSkip,          // the word before a section after the first
  kStageHeader,        // a record header
  kStageSegmentHead,   // the fixed head of an image segment
  kStagePayload,       // image-segment payload
  kStageStep,          // the rest of a record
  kStageDone,          // after the last section
};

constexpr NotesStatus kMalformed = 257;

// Bytes of a record header by its first word.
uint32_t HeaderSize(const uint8_t* h) {
  // The second stored byte tells how the length is kept: 0xFF means a 16-bit length follows, 0x00
  // a 32-bit one, and another value is itself the length.
  const uint8_t high = h[1];
  if (high == 0xFF) return 4;  // may grow to 6 when the 16-bit length is 0
  if (high == 0x00) return 6;
  return 2;
}

void BeginSection(md5_info* c) {
  // section_index must already point at the section to read; the callback advances it before
  // calling here for a later section.
  c->section_remaining = c->section_sizes[c->section_index];
  c->stage = kStageHeader;
  c->held_length = 0;
}

// A record (or a section start) is done: the next section when at most two bytes of this one remain.
void AfterRecord(md5_info* c) {
  c->held_length = 0;
  if (c->section_remaining > 2) {
    c->stage = kStageHeader;
    return;
  }
  // What is left of the section is not stepped over here. The kStageSkip stage takes one two-byte
  // word whether 0, 1 or 2 bytes remain.
  c->stage = c->section_index + 1 < c->section_count ? kStageSkip : kStageDone;
}

// Takes up to `want` bytes into the held bytes; true when they are complete.
bool Hold(md5_info* c, const uint8_t*& p, const uint8_t* end, uint32_t want) {
  while (c->held_length < want && p < end) c->held[c->held_length++] = *p++;
  // held_length survives between calls, so a header cut by the end of one piece continues in the
  // next. Calling again with a larger `want` extends the same bytes. `want` must not exceed the 16
  // bytes of `held`.
  return c->held_length >= want;
}

// A complete record header in the held bytes: checks it against its section and sets up the record.
NotesStatus StartRecord(md5_info* c) {
  const uint8_t* h = c->held;
  uint32_t length = 0;
  uint32_t headerSize = HeaderSize(h);
  const uint16_t signature = le::U16(h, 0);
  // The stored length counts the header too. A 16-bit length of 0 means that the real length is a
  // 32-bit value in the same place, which makes the header 6 bytes.
  if (h[1] == 0xFF) {
    length = le::U16(h, 2);
    if (length == 0) {
      if (c->held_length < 6) return 0;  // two more bytes needed (the caller holds on)
      length = le::U32(h, 2);
      headerSize = 6;
    }
  } else if (h[1] == 0x00) {
    length = le::U32(h, 2);
  } else {
    length = h[1];
  }
  if (length == 0 || length < headerSize) return kMalformed;
  // Records take an even number of bytes, so a length of 7 occupies 8. The sum is done in 64 bits
  // because 0xFFFFFFFF + 1 would wrap to 0 in 32 and pass the next check.
  const uint64_t even = (uint64_t{length} + 1) & ~uint64_t{1};
  if (even > c->section_remaining) return kMalformed;
  // The whole record is charged to its section now, before its body arrives, so the later stages
  // need not touch section_remaining.
  c->section_remaining -= static_cast<uint32_t>(even);
  c->record_length = length;
  // The low byte alone is not enough: a record with a one-byte length may share it and is stepped
  // over like other records.
  const bool segment = (signature & 0xFF) == SIG_CD_IMAGESEGMENT && (h[1] == 0x00 || h[1] == 0xFF);
  if (segment) {
    const uint32_t head = NotesOdsLength(ODS_CDIMAGESEGMENT);
    if (length < head) return kMalformed;
    // For now this counts the payload as well; the segment-head stage takes it off once the size
    // is known. If the head is 10 bytes, a record of 109 occupies 110 and leaves 100 here; a
    // payload of 97 then leaves 3 to skip.
    c->skip_left = static_cast<uint32_t>(even) - head;
    // held_length is not reset, because the header bytes already held are the start of the segment
    // head.
    c->stage = kStageSegmentHead;
  } else {
    c->skip_left = static_cast<uint32_t>(even) - headerSize;
    c->stage = kStageStep;
  }
  c->payload_left = 0;
  return 0;
}

void LogOutOfMemory(int line) { LogLine(263, "Out of memory at %d in %s", line, "rtproc2"); }

}  // namespace

namespace md5detail {
void InitBlockState(uint32_t state[4]) { InitState(state); }
void CompressBlocks(uint32_t state[4], const uint8_t* p, size_t blocks) { Compress(state, p, blocks); }
// The tail must be shorter than 64 bytes, and `total` must count the whole message, not just the
// tail, since it is the length written into the padding.
NotesStatus FinishDigest(uint32_t state[4], const uint8_t* tail, uint32_t tailLength, uint64_t total, char* out) {
  return FinishTail(state, tail, tailLength, total, out);
}
}  // namespace md5detail

NotesStatus MD5Init(md5_info* context) {
  if (context == nullptr) return 257;
  // Old contents are overwritten, not freed. A context that still holds section sizes must go
  // through MD5Discard first, and a new one may hold garbage before this call.
  std::memset(context, 0, sizeof *context);
  InitState(context->state);
  return 0;
}

// Between calls `waiting` stays below 64. With 60 bytes waiting and 100 more fed, 4 complete the
// block, 64 are compressed straight from the caller's data and 32 wait.
void MD5Update(md5_info* context, const void* data, uint32_t count) {
  if (context == nullptr || data == nullptr || count == 0) return;
  const auto* p = static_cast<const uint8_t*>(data);
  context->total += count;
  if (context->waiting) {
    const uint32_t take = 64 - context->waiting < count ? 64 - context->waiting : count;
    std::memcpy(context->block + context->waiting, p, take);
    context->waiting += take;
    p += take;
    count -= take;
    // A block still short means that the input is used up, so nothing is left for the steps below.
    if (context->waiting < 64) return;
    Compress(context->state, context->block, 1);
    context->compressed += 64;
    context->waiting = 0;
  }
  const uint32_t blocks = count / 64;
  if (blocks) {
    Compress(context->state, p, blocks);
    context->compressed += blocks * 64;
    p += static_cast<size_t>(blocks) * 64;
    count -= blocks * 64;
  }
  if (count) {
    // The block is empty at this point, either from the start or because it was just compressed,
    // so the rest goes to its beginning.
    std::memcpy(context->block, p, count);
    context->waiting = count;
  }
}

NotesStatus MD5Final(md5_info* context, char* out) {
  if (context == nullptr || out == nullptr) return 257;
  context->tail_length = context->waiting;
  context->tail_offset = static_cast<uint32_t>(context->total - context->waiting);
  // The digest is built in a local buffer so that `out` stays untouched when the final step fails.
  char text[kMD5TextSize];
  NotesStatus st = FinishTail(context->state, context->block, context->waiting, context->total, text);
  // The heap buffers are released whether or not the digest succeeded, so the caller need not call
  // MD5Discard after this.
  MD5Discard(context);
  if (st == 0) std::memcpy(out, text, kMD5TextSize);
  return st;
}

void MD5Discard(md5_info* context) {
  if (context == nullptr) return;
  std::free(context->section_sizes);
  // Clearing the pointers makes a second call harmless, since free accepts null. The context
  // itself belongs to the caller.
  context->section_sizes = nullptr;
  std::free(context->padding);
  context->padding = nullptr;
}

// Works on a local state without a context and compresses the whole blocks in place. An empty
// buffer is refused here, whereas MD5Final gives a digest for a context that was fed nothing.
NotesStatus MD5OfBuffer(const void* data, uint32_t count, char* out) {
  if (data == nullptr || out == nullptr || count == 0) return 257;
  uint32_t state[4];
  InitState(state);
  const auto* p = static_cast<const uint8_t*>(data);
  const uint32_t whole = count / 64;
  Compress(state, p, whole);
  return FinishTail(state, p + static_cast<size_t>(whole) * 64, count % 64, count, out);
}

NotesStatus MD5NameUuid(const uint8_t space[16], const void* name, uint32_t count, char* out) {
  // The upper limit keeps 16 + count within 32 bits for the call to MD5OfBuffer.
  if (space == nullptr || name == nullptr || count == 0 || out == nullptr || count > UINT32_MAX - 16) return 257;
  std::string message(reinterpret_cast<const char*>(space), 16);
  message.append(static_cast<const char*>(name), count);
  char hex[kMD5TextSize];
  if (NotesStatus st = MD5OfBuffer(message.data(), static_cast<uint32_t>(message.size()), hex); st != 0) return st;
  hex[12] = '3';  // version 3
  // Turns the hex digit back into its value so that its two low bits can be kept. For example 'e'
  // is 14, 14 & 3 is 2, and the digit becomes 'a'.
  const int clock = hex[16] <= '9' ? hex[16] - '0' : hex[16] - 'a' + 10;
  hex[16] = "89ab"[clock & 3];  // variant: the top bits 10
  // The precisions cut the unbroken digest text into its groups: 32 digits and 4 hyphens make 36
  // characters, plus the terminator.
  std::snprintf(out, kUuidTextSize, "%.8s-%.4s-%.4s-%.4s-%.12s", hex, hex + 8, hex + 12, hex + 16, hex + 20);
  return 0;
}

NotesStatus MD5AttachmentCallback(const void* data, DWORD count, void* context) {
  MD5Update(static_cast<md5_info*>(context), data, count);
  return 0;
}

NotesStatus MD5RecordStreamCallback(const void* data, DWORD count, void* context) {
  auto* c = static_cast<md5_info*>(context);
  if (c == nullptr || (data == nullptr && count != 0)) return kMalformed;
  const auto* p = static_cast<const uint8_t*>(data);
  const uint8_t* end = p + count;
  // The position in the stream lives in the context, so pieces may be cut anywhere. A return of 0
  // inside the loop means the current item is incomplete and waits for the next piece.
  while (p < end) {
    switch (c->stage) {
      case kStageCount: {
        if (!Hold(c, p, end, 2)) return 0;
        const uint16_t n = le::U16(c->held, 0);
        if (n == 0 || n > kMD5MaxSections) return kMalformed;
        // Belongs to the context from here on. Later errors return without freeing it, so the
        // caller must end with MD5Discard or MD5Final.
        c->section_sizes = static_cast<uint16_t*>(std::calloc(n, sizeof(uint16_t)));
        if (c->section_sizes == nullptr) {
          LogOutOfMemory(__LINE__);
          return 263;
        }
        c->section_count = n;
        c->section_index = 0;
        c->held_length = 0;
        c->stage = kStageSizes;
        break;
      }
      case kStageSizes:
        if (!Hold(c, p, end, 2)) return 0;
        // section_index serves as the write position while the sizes are read, then goes back to 0
        // to name the section being read.
        c->section_sizes[c->section_index++] = le::U16(c->held, 0);
        c->held_length = 0;
        if (c->section_index == c->section_count) {
          c->section_index = 0;
          c->stage = kStageFirstSkip;
        }
        break;
      case kStageFirstSkip:
      case kStageSkip:
        if (!Hold(c, p, end, 2)) return 0;
        if (c->stage == kStageSkip) ++c->section_index;
        BeginSection(c);
        // A section of two bytes or fewer holds no record, so the reader moves on at once and does
        // not look for a header.
        if (c->section_remaining <= 2) AfterRecord(c);
        break;
      case kStageHeader: {
        if (!Hold(c, p, end, 2)) return 0;
        // The first two bytes decide how many more the header needs, so the held bytes grow in
        // steps: 2, then up to 4 or 6, and from 4 to 6 when the 16-bit length is 0.
        if (!Hold(c, p, end, HeaderSize(c->held))) return 0;
        if (c->held[1] == 0xFF && le::U16(c->held, 2) == 0 && !Hold(c, p, end, 6)) return 0;
        NotesStatus st = StartRecord(c);
        if (st != 0) return st;
        // A record that is nothing but its header has no bytes to step over and ends here.
        if (c->stage == kStageStep && c->skip_left == 0) AfterRecord(c);
        break;
      }
      case kStageSegmentHead: {
        const uint32_t head = NotesOdsLength(ODS_CDIMAGESEGMENT);
        if (!Hold(c, p, end, head)) return 0;
        const uint32_t payload = le::U16(c->held, offsetof(CDIMAGESEGMENT, DataSize));
        // Compared with the stored length, not the even one, so the padding byte of an odd record
        // cannot count as payload. The subtraction cannot wrap because StartRecord refused records
        // shorter than the head.
        if (payload > c->record_length - head) return kMalformed;
        c->payload_left = payload;
        c->skip_left -= payload;
        c->stage = payload ? kStagePayload : kStageStep;
        if (c->stage == kStageStep && c->skip_left == 0) AfterRecord(c);
        break;
      }
      case kStagePayload: {
        const uint32_t take = static_cast<uint32_t>(end - p) < c->payload_left ? static_cast<uint32_t>(end - p)
                                                                                : c->payload_left;
        // Only these bytes reach the digest. The held header bytes and the digest's own waiting
        // block are separate buffers, so payloads of successive segments join into one message.
        MD5Update(c, p, take);
        p += take;
        c->payload_left -= take;
        if (c->payload_left == 0) {
          c->stage = kStageStep;
          if (c->skip_left == 0) AfterRecord(c);
        }
        break;
      }
      case kStageStep: {
        const uint32_t take = static_cast<uint32_t>(end - p) < c->skip_left ? static_cast<uint32_t>(end - p)
                                                                             : c->skip_left;
        p += take;
        c->skip_left -= take;
        if (c->skip_left == 0) AfterRecord(c);
        break;
      }
      default:
        // Returning 0 rather than an error lets the extraction run to its end.
        return 0;  // the rest of the stream is ignored
    }
  }
  return 0;
}

namespace {

NotesStatus DigestAttachment(NOTEHANDLE note, char* out, const char* name, const void* key,
                             NotesExtractCallback callback) {
  if (out == nullptr) return 257;
  attachmentref_info found{};
  // The lookup comes before the context is set up, so a failure here leaves nothing to release.
  NotesStatus st = FindAttachment(note, name, &found);
  if (st != 0) return st;
  md5_info context;
  MD5Init(&context);
  st = NotesExtractFileToCallback(note, found.item, key, 0, callback, &context);
  if (st != 0) {
    // The record-stream callback may have allocated the section sizes before the extraction
    // failed. On success MD5Final frees them instead.
    MD5Discard(&context);
    return st;
  }
  return MD5Final(&context, out);
}

}  // namespace

NotesStatus MD5OfAttachment(NOTEHANDLE note, char* out, const char* name, const void* key) {
  return DigestAttachment(note, out, name, key, MD5AttachmentCallback);
}

NotesStatus MD5OfStoredImageAttachment(NOTEHANDLE note, char* out, const char* name) {
  return DigestAttachment(note, out, name, nullptr, MD5RecordStreamCallback);
}
