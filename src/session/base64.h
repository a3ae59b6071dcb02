// Base64: the pair table, the line layouts, encoded lengths, the whole-line encoders (into a caller's buffer, a
// standard-library file, the render output or a named session cache) and the lenient decoder.
//
// Line kinds (Base64LineKind, with a lines flag) of the whole-line encoders:
//   lines off, any kind: 76 characters (57 bytes) per line, no line end;
//   kind 0: CR LF after every line;  kind 2: 72 characters (54 bytes), LF, and one blank after every whole line
//   (not after the tail line);  kind 3: CR LF, every line JSON-escaped (so "/" is written "\/" and the line end
//   as the four characters \r\n);  any other kind: LF.
// With kind 3 the JSON escaping applies whether or not the lines flag is on.
//
// Buffers: every buffer writer takes the buffer's capacity in bytes. The output is kept terminated, so it needs the
// exact encoded length plus one; when that does not fit the encoder writes nothing and returns 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "session/lsxsessi.h"

struct render_info;

using Base64LineKind = uint16_t;
constexpr Base64LineKind kBase64CrLf = 0;
constexpr Base64LineKind kBase64Lf = 1;
constexpr Base64LineKind kBase64Folded = 2;  // iCalendar continuation lines
constexpr Base64LineKind kBase64Json = 3;

// Cache encoders hand the gathered text to the cache whenever at least this much is gathered.
constexpr uint32_t kBase64HandOver = 32672;
// Longest line of any kind after escaping, with its line end, a blank and the terminator.
constexpr uint32_t kBase64LineBuffer = 160;

// Process-wide table of 4,096 two-character entries: entry v holds the characters of v's upper and lower six bits.
extern char base64_pair_table[4096][2];
void InitBase64PairTable();

// Length in characters of the encoding of count bytes: 4 per started group of three; with lines on, plus one
// (lfFlag != 0) or two (lfFlag == 0) characters per 76-character line. Right for kinds 0 and 1.
uint32_t Base64EncodedLength(uint32_t count, uint16_t lfFlag, int32_t lines);
// Exact length of what Base64EncodeBuffer writes for these bytes with this kind (blanks of kind 2 and the escapes
// of kind 3 counted).
uint64_t Base64ExactLength(const uint8_t* data, uint32_t count, Base64LineKind kind, int32_t lines);

// Encodes count bytes. With a file, the lines go to the file (the result is then 0); otherwise they are written
// from output[0] on and the result is the number of characters written (output terminated). 0 and nothing written
// without a destination, data or count, or when the exact length does not fit the capacity.
uint32_t Base64EncodeBuffer(char* output, uint32_t capacity, const uint8_t* data, uint32_t count, FILE* file,
                            Base64LineKind kind, int32_t lines);



// Cache encoders: the text is gathered in the session's shared text and handed to the named cache in pieces of at
// least kBase64HandOver bytes, and the rest at the end. The result is the total handed over.
// Streaming form over a buffer: 76-character lines; with lines on, LF (lfFlag != 0) or CR LF after every line.
uint32_t Base64EncodeToCache(LSXLsiSession* session, const uint8_t* data, uint32_t count, const char* cacheName,
                             uint16_t lfFlag, int32_t lines);
// Observer of the cache encoders' hand-overs (a diagnostic hook; null removes it).
using Base64HandOverFn = void (*)(const char* cacheName, uint32_t count);
void SetBase64HandOverObserver(Base64HandOverFn observer);

// 0 to 63 for an alphabet character, -2 for "=", -1 for anything else.
int Base64CharValue(char c);
// Decodes leniently: every character that is not of the alphabet ("=", line ends and blanks too) is skipped
// wherever it stands, and leftover bits are dropped. Writes at most capacity bytes; the result is the number
// written. A buffer of three bytes per four characters always suffices.
uint32_t Base64Decode(const char* text, uint8_t* output, uint32_t length, uint32_t capacity);
// The number of bytes Base64Decode gives for the whole text.
uint32_t Base64DecodedSize(const char* text, uint32_t length);
// The number of alphabet characters the text begins with.
size_t Base64AlphabetSpan(const char* text, size_t length);
// The length of a NUL-terminated text, and in *size (may be null) the number of bytes Base64Decode gives for it:
// both in one pass.
uint32_t Base64TextLength(const char* text, uint32_t* size);
// Decoding a text piece by piece, as Base64Decode decodes it whole: each call writes the next bytes (at most
// capacity; fewer only where the text ends) and leaves the reader where it stopped.
struct base64reader_info {
  const uint8_t* next;
  const uint8_t* end;
  uint32_t bits_value;  // the bits of a group begun
  int bits;
};
base64reader_info Base64Reader(const char* text, uint32_t length);
uint32_t Base64DecodeNext(base64reader_info* reader, uint8_t* output, uint32_t capacity);

namespace base64detail {
// Encodes whole groups of three: count must be a multiple of 3; writes count / 3 * 4 characters.
void EncodeGroups(const uint8_t* data, uint32_t count, char* out);
// Encodes the last one or two bytes with "=" padding; writes 4 characters.
void EncodeLastGroup(const uint8_t* data, uint32_t count, char* out);
// JSON-escapes a line in place (only the characters a base64 line holds: "/", CR, LF); returns the new length.
uint32_t EscapeLine(char* line, uint32_t length);
}  // namespace base64detail
