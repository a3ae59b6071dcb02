// Base64 encoders and decoder (see base64.h for the line kinds and the buffer rule).
#include "session/base64.h"
#include "session/base64_lines.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#if __has_include(<sys/platform/x86.h>)
#if defined(__clang__) && defined(__cplusplus)
// The header is written for C (and GCC's C++, which knows _Bool); clang's C++ does not.
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#endif
#define ZELTO_BASE64_AVX2 1
#else
#define ZELTO_BASE64_AVX2 0
#endif

#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/store/store.h"
#include "session/hooks.h"
#include "session/lsxsessi.h"

char base64_pair_table[4096][2];

using namespace base64detail;

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
bool g_pair_table_filled = false;
Base64HandOverFn g_hand_over_observer = nullptr;

}  // namespace

namespace base64detail {

Layout WholeLineLayout(Base64LineKind kind, int32_t lines, bool blanks) {
  Layout l{76, 57, {0, 0, 0}, 0, false, kind == kBase64Json};
  if (!lines) return l;
  if (kind == kBase64Folded) {
    l.chars = 72;
    l.bytes = 54;
    l.blank = blanks;
  }
  if (kind == kBase64CrLf || kind == kBase64Json) {
    std::memcpy(l.end, "\r\n", 2);
    l.end_length = 2;
  } else {
    l.end[0] = '\n';
    l.end_length = 1;
  }
  return l;
}

// Number of "/" (sextet 63) the encoding of the bytes holds; count is a multiple of 3 except for the last call.
uint64_t CountSlashes(const uint8_t* data, uint32_t count) {
  uint64_t n = 0;
  uint32_t i = 0;
  for (; i + 3 <= count; i += 3) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    n += ((v >> 18) & 63) == 63;
    n += ((v >> 12) & 63) == 63;
    n += ((v >> 6) & 63) == 63;
    n += (v & 63) == 63;
  }
  if (i < count) {
    uint32_t v = uint32_t{data[i]} << 16;
    if (i + 1 < count) v |= uint32_t{data[i + 1]} << 8;
    n += ((v >> 18) & 63) == 63;
    n += ((v >> 12) & 63) == 63;
    if (i + 1 < count) n += ((v >> 6) & 63) == 63;
  }
  return n;
}

// Length of the encoding of count bytes in this layout, without the escapes of "/".
uint64_t LayoutLength(const Layout& l, uint64_t count, bool escape) {
  const uint64_t endLength = escape ? 2 * l.end_length : l.end_length;
  const uint64_t full = count / l.bytes;
  const uint64_t rest = count % l.bytes;
  uint64_t length = full * (l.chars + endLength + (l.blank ? 1 : 0));
  if (rest) length += (rest + 2) / 3 * 4 + endLength;
  return length;
}

void HandOver(Sink& s) {
  if (s.count == 0) return;
  s.session->CopyToCachedStuff(s.count, s.cache, s.session->shared_text, 0);
  if (g_hand_over_observer) g_hand_over_observer(s.cache, s.count);
  s.handed += s.count;
  s.count = 0;
  s.session->shared_text[0] = '\0';
  s.session->text_length = 0;
}

void Put(Sink& s, const char* line, uint32_t length) {
  if (s.file) {
    std::fwrite(line, 1, length, s.file);
    return;
  }
  if (s.session) {
    std::memcpy(s.session->shared_text + s.count, line, length);
    s.count += length;
    s.session->shared_text[s.count] = '\0';
    if (s.count >= kBase64HandOver) HandOver(s);
    return;
  }
  if (s.count + length + 1 > s.capacity) return;  // never happens after the length check
  std::memcpy(s.out + s.count, line, length);
  s.count += length;
  s.out[s.count] = '\0';
  if (s.flush_half && s.count > s.flush_half && HaveRenderStage()) {
    session_hooks.render_pass(s.context, s.out, s.count);
    s.count = 0;
    s.out[0] = '\0';
  }
}

// Whole lines go straight into the buffer (no file, cache or escaping; with or without the render output).
bool InPlace(const Sink& s, const Layout& l) { return !s.file && !s.session && !l.escape; }

// Encodes `lines` whole lines from data.
void WholeLines(Sink& s, const Layout& l, const uint8_t* data, uint32_t lines) {
  if (s.file && !l.escape) {
    // Into a block of whole lines, written to the file a block at a time.
    char block[64 * 1024];
    const uint32_t lineSize = l.chars + l.end_length + (l.blank ? 1 : 0);
    const uint32_t perBlock = sizeof block / lineSize;
    while (lines > 0) {
      const uint32_t take = lines < perBlock ? lines : perBlock;
      char* p = block;
      for (uint32_t i = 0; i < take; ++i, data += l.bytes) {
        base64detail::EncodeGroups(data, l.bytes, p);
        p += l.chars;
        for (uint32_t e = 0; e < l.end_length; ++e) *p++ = l.end[e];
        if (l.blank) *p++ = ' ';
      }
      std::fwrite(block, 1, static_cast<size_t>(p - block), s.file);
      lines -= take;
    }
    return;
  }
  if (InPlace(s, l)) {
    // Straight into the buffer, as many lines at a time as Put would gather before it passes the text on (after
    // the line that takes the buffer past half the flush size).
    const uint32_t lineSize = l.chars + l.end_length + (l.blank ? 1 : 0);
    const bool passing = s.flush_half != 0 && HaveRenderStage();
    while (lines > 0) {
      uint32_t take = lines;
      if (passing && s.count <= s.flush_half) {
        const uint32_t until = (s.flush_half - s.count) / lineSize + 1;
        if (take > until) take = until;
      }
      // Never short after the length check; if it were, the lines go through Put below, as before.
      if (s.count + uint64_t{take} * lineSize + 1 > s.capacity) break;
      char* p = s.out + s.count;
      if (l.end_length == 0 && !l.blank) {
        // Lines without ends or blanks are one run of groups.
        base64detail::EncodeGroups(data, take * l.bytes, p);
        p += take * l.chars;
        data += take * l.bytes;
      } else {
        for (uint32_t i = 0; i < take; ++i, data += l.bytes) {
          base64detail::EncodeGroups(data, l.bytes, p);
          p += l.chars;
          for (uint32_t e = 0; e < l.end_length; ++e) *p++ = l.end[e];
          if (l.blank) *p++ = ' ';
        }
      }
      s.count = static_cast<uint32_t>(p - s.out);
      *p = '\0';
      lines -= take;
      if (passing && s.count > s.flush_half) {
        session_hooks.render_pass(s.context, s.out, s.count);
        s.count = 0;
        s.out[0] = '\0';
      }
    }
  }
  char line[kBase64LineBuffer];
  for (uint32_t i = 0; i < lines; ++i, data += l.bytes) {
    base64detail::EncodeGroups(data, l.bytes, line);
    uint32_t n = l.chars;
    std::memcpy(line + n, l.end, l.end_length);
    n += l.end_length;
    if (l.escape) n = base64detail::EscapeLine(line, n);
    if (l.blank) line[n++] = ' ';
    Put(s, line, n);
  }
}

// Encodes the tail (fewer bytes than a line, at least one) as the last line: no blank after it.
void TailLine(Sink& s, const Layout& l, const uint8_t* data, uint32_t count) {
  char line[kBase64LineBuffer];
  const uint32_t whole = count / 3 * 3;
  base64detail::EncodeGroups(data, whole, line);
  uint32_t n = whole / 3 * 4;
  if (count > whole) {
    base64detail::EncodeLastGroup(data + whole, count - whole, line + n);
    n += 4;
  }
  std::memcpy(line + n, l.end, l.end_length);
  n += l.end_length;
  if (l.escape) n = base64detail::EscapeLine(line, n);
  Put(s, line, n);
}

void EncodeAll(Sink& s, const Layout& l, const uint8_t* data, uint32_t count) {
  const uint32_t lines = count / l.bytes;
  WholeLines(s, l, data, lines);
  const uint32_t rest = count - lines * l.bytes;
  if (rest) TailLine(s, l, data + static_cast<uint64_t>(lines) * l.bytes, rest);
}

bool HaveRenderStage() { return session_hooks.render_flush_size != nullptr && session_hooks.render_pass != nullptr; }

}  // namespace base64detail

#if ZELTO_BASE64_AVX2
namespace {

// Asked of the C library, which read the processor's features when the program started: the compiler's own
// feature test would link a second reader into the library, run at every program start.
bool HaveAvx2() {
#if __has_include(<sys/platform/x86.h>)
  static const bool have = CPU_FEATURE_ACTIVE(AVX2);
#else
  static const bool have = false;
#endif
  return have;
}

// 24 bytes to 32 characters a step while 32 bytes can be read; gives the number of bytes encoded (a multiple of
// 24). Each lane takes twelve bytes: the low lane's at bytes 4 to 15, the high lane's at bytes 0 to 11, then every
// group of three is spread over a 32-bit word, its four sextets cut out into bytes and moved into the alphabet.
__attribute__((target("avx2"))) uint32_t EncodeBlocksAvx2(const uint8_t* data, uint32_t count, char* out) {
  const __m256i lanes = _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6);
  const __m256i spread = _mm256_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1,
                                         14, 15, 13, 14, 11, 12, 10, 11, 8, 9, 7, 8, 5, 6, 4, 5);
  const __m256i highMask = _mm256_set1_epi32(0x0FC0FC00);
  const __m256i highShift = _mm256_set1_epi32(0x04000040);
  const __m256i lowMask = _mm256_set1_epi32(0x003F03F0);
  const __m256i lowShift = _mm256_set1_epi32(0x01000010);
  // Added to a sextet by its range index: 0 for A-Z, 1 for a-z, 2 to 11 for the digits, 12 for "+", 13 for "/".
  const __m256i offsets = _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0,
                                           65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
  const __m256i fiftyOne = _mm256_set1_epi8(51);
  const __m256i twentyFive = _mm256_set1_epi8(25);
  uint32_t i = 0;
  for (; i + 32 <= count; i += 24, out += 32) {
    __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    in = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(in, lanes), spread);
    const __m256i high = _mm256_mulhi_epu16(_mm256_and_si256(in, highMask), highShift);
    const __m256i low = _mm256_mullo_epi16(_mm256_and_si256(in, lowMask), lowShift);
    const __m256i sextets = _mm256_or_si256(high, low);
    __m256i range = _mm256_subs_epu8(sextets, fiftyOne);
    range = _mm256_sub_epi8(range, _mm256_cmpgt_epi8(sextets, twentyFive));
    const __m256i chars = _mm256_add_epi8(sextets, _mm256_shuffle_epi8(offsets, range));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), chars);
  }
  return i;
}

bool HaveAvx512Vbmi() {
#if __has_include(<sys/platform/x86.h>)
  static const bool have =
      CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW) && CPU_FEATURE_ACTIVE(AVX512_VBMI);
#else
  static const bool have = false;
#endif
  return have;
}

// 48 bytes to 64 characters a step while 64 bytes can be read; gives the number of bytes encoded (a multiple of
// 48). Every group of three bytes is spread over a 32-bit word as bytes 1, 0, 2, 1; one shift per character cuts
// its sextet out of the word's 64-bit lane, and the sextets index the alphabet.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) uint32_t EncodeBlocksVbmi(const uint8_t* data, uint32_t count,
                                                                                char* out) {
  const __m512i spread = _mm512_setr_epi32(0x01020001, 0x04050304, 0x07080607, 0x0a0b090a, 0x0d0e0c0d, 0x10110f10,
                                           0x13141213, 0x16171516, 0x191a1819, 0x1c1d1b1c, 0x1f201e1f, 0x22232122,
                                           0x25262425, 0x28292728, 0x2b2c2a2b, 0x2e2f2d2e);
  const __m512i shifts = _mm512_set1_epi64(0x3036242a1016040aLL);
  const __m512i alphabet = _mm512_loadu_si512(kAlphabet);
  const __mmask64 kAll = ~__mmask64{0};  // every byte (the unmasked forms leave the compiler guessing)
  uint32_t i = 0;
  for (; i + 64 <= count; i += 48, out += 64) {
    const __m512i in = _mm512_maskz_permutexvar_epi8(kAll, spread, _mm512_loadu_si512(data + i));
    const __m512i sextets = _mm512_maskz_multishift_epi64_epi8(kAll, shifts, in);
    _mm512_storeu_si512(out, _mm512_maskz_permutexvar_epi8(kAll, sextets, alphabet));
  }
  return i;
}

}  // namespace
#endif



namespace base64detail {

void EncodeGroups(const uint8_t* data, uint32_t count, char* out) {
  uint32_t i = 0;
#if ZELTO_BASE64_AVX2
  if (count >= 64 && HaveAvx512Vbmi()) {
    i = EncodeBlocksVbmi(data, count, out);
    out += i / 3 * 4;
  }
  if (count - i >= 32 && HaveAvx2()) {
    const uint32_t n = EncodeBlocksAvx2(data + i, count - i, out);
    i += n;
    out += n / 3 * 4;
  }
#endif
  // Two groups per step: one 8-byte load (six bytes used), four pairs of characters, one 8-byte store.
  for (; std::endian::native == std::endian::little && i + 8 <= count; i += 6, out += 8) {
    uint64_t v;
    std::memcpy(&v, data + i, 8);
    v = __builtin_bswap64(v);  // the first byte in the high bits
    uint16_t a, b, c, d;
    std::memcpy(&a, base64_pair_table[(v >> 52) & 0xFFF], 2);
    std::memcpy(&b, base64_pair_table[(v >> 40) & 0xFFF], 2);
    std::memcpy(&c, base64_pair_table[(v >> 28) & 0xFFF], 2);
    std::memcpy(&d, base64_pair_table[(v >> 16) & 0xFFF], 2);
    const uint64_t chars = uint64_t{a} | (uint64_t{b} << 16) | (uint64_t{c} << 32) | (uint64_t{d} << 48);
    std::memcpy(out, &chars, 8);
  }
  for (; i < count; i += 3, out += 4) {
    const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    const char* a = base64_pair_table[v >> 12];
    const char* b = base64_pair_table[v & 0xFFF];
    out[0] = a[0];
    out[1] = a[1];
    out[2] = b[0];
    out[3] = b[1];
  }
}

void EncodeLastGroup(const uint8_t* data, uint32_t count, char* out) {
  const uint32_t v = (uint32_t{data[0]} << 16) | (count > 1 ? uint32_t{data[1]} << 8 : 0);
  out[0] = kAlphabet[(v >> 18) & 63];
  out[1] = kAlphabet[(v >> 12) & 63];
  out[2] = count > 1 ? kAlphabet[(v >> 6) & 63] : '=';
  out[3] = '=';
}

uint32_t EscapeLine(char* line, uint32_t length) {
  uint32_t extra = 0;
  for (uint32_t i = 0; i < length; ++i)
    if (line[i] == '/' || line[i] == '\r' || line[i] == '\n') ++extra;
  if (extra == 0) return length;
  uint32_t to = length + extra;
  for (uint32_t i = length; i-- > 0;) {
    const char c = line[i];
    if (c == '/' || c == '\r' || c == '\n') {
      line[--to] = c == '/' ? '/' : c == '\r' ? 'r' : 'n';
      line[--to] = '\\';
    } else {
      line[--to] = c;
    }
  }
  return length + extra;
}

}  // namespace base64detail

void InitBase64PairTable() {
  for (uint32_t v = 0; v < 4096; ++v) {
    base64_pair_table[v][0] = kAlphabet[v >> 6];
    base64_pair_table[v][1] = kAlphabet[v & 63];
  }
  g_pair_table_filled = true;
}

void base64detail::EnsurePairTable() {
  if (!g_pair_table_filled) InitBase64PairTable();
}

void SetBase64HandOverObserver(Base64HandOverFn observer) { g_hand_over_observer = observer; }

uint32_t Base64EncodedLength(uint32_t count, uint16_t lfFlag, int32_t lines) {
  const uint64_t l = (uint64_t{count} + 2) / 3 * 4;
  if (!lines) return static_cast<uint32_t>(l);
  const uint64_t lineCount = (l + 75) / 76;
  return static_cast<uint32_t>(l + lineCount * (lfFlag ? 1 : 2));
}

uint64_t Base64ExactLength(const uint8_t* data, uint32_t count, Base64LineKind kind, int32_t lines) {
  const Layout l = WholeLineLayout(kind, lines, true);
  uint64_t length = LayoutLength(l, count, l.escape);
  if (l.escape && data) length += CountSlashes(data, count);
  return length;
}

uint32_t Base64EncodeBuffer(char* output, uint32_t capacity, const uint8_t* data, uint32_t count, FILE* file,
                            Base64LineKind kind, int32_t lines) {
  if ((output == nullptr && file == nullptr) || data == nullptr || count == 0) return 0;
  EnsurePairTable();
  const Layout l = WholeLineLayout(kind, lines, true);
  Sink s;
  if (file) {
    s.file = file;
  } else {
    if (Base64ExactLength(data, count, kind, lines) + 1 > capacity) return 0;
    s.out = output;
    s.capacity = capacity;
  }
  EncodeAll(s, l, data, count);
  return file ? 0 : s.count;
}

uint32_t Base64EncodeToCache(LSXLsiSession* session, const uint8_t* data, uint32_t count, const char* cacheName,
                             uint16_t lfFlag, int32_t lines) {
  if (session == nullptr || data == nullptr || count == 0) return 0;
  EnsurePairTable();
  Sink s;
  s.session = session;
  s.cache = cacheName;
  session->shared_text[0] = '\0';
  EncodeAll(s, WholeLineLayout(lfFlag ? kBase64Lf : kBase64CrLf, lines, false), data, count);
  HandOver(s);
  return s.handed;
}

int Base64CharValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == '=') return -2;
  return -1;
}

namespace {
struct DecodeTable {
  int8_t v[256];
  DecodeTable() {
    for (int i = 0; i < 256; ++i) v[i] = static_cast<int8_t>(Base64CharValue(static_cast<char>(i)));
  }
};
const DecodeTable kDecode;

#if ZELTO_BASE64_AVX2
// A character's high and low nibbles each name the ranges it cannot belong to (bit 0 "+" and "/", bit 1 the digits,
// bit 2 A-O and a-o, bit 3 P-Z and p-z, bit 4 no range): it is of the alphabet when the two share no bit.
struct NibbleRanges {
  __m256i low, high;
};
__attribute__((target("avx2"), always_inline)) inline NibbleRanges Ranges(__m256i c, __m256i& high) {
  const __m256i lowRanges = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                             0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                             0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i highRanges = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                              0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                              0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  high = _mm256_and_si256(_mm256_srli_epi32(c, 4), nibble);
  return {_mm256_shuffle_epi8(lowRanges, _mm256_and_si256(c, nibble)), _mm256_shuffle_epi8(highRanges, high)};
}

// 32 characters to 24 bytes a step while 32 characters are left and 32 bytes of room (the store writes 32); stops
// at the first block holding a character outside the alphabet. Gives the characters taken (a multiple of 32). A
// character's value is the character plus an amount chosen by its high nibble ("/" by the nibble before); pairs of
// sextets merge into 12 bits, pairs of those into 24, whose three bytes are gathered in order.
__attribute__((target("avx2"))) uint32_t DecodeBlocksAvx2(const uint8_t* text, uint32_t length, uint8_t* out,
                                                          uint32_t room) {
  const __m256i amounts = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0,
                                           0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i slash = _mm256_set1_epi8('/');
  const __m256i pairs = _mm256_set1_epi32(0x01400140);
  const __m256i quads = _mm256_set1_epi32(0x00011000);
  const __m256i gather = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                                          2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  uint32_t taken = 0;
  for (; length - taken >= 32 && room >= 32; taken += 32, out += 24, room -= 24) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + taken));
    __m256i high;
    const NibbleRanges r = Ranges(c, high);
    if (!_mm256_testz_si256(r.low, r.high)) break;
    const __m256i amount = _mm256_shuffle_epi8(amounts, _mm256_add_epi8(_mm256_cmpeq_epi8(c, slash), high));
    const __m256i sextets = _mm256_add_epi8(c, amount);
    const __m256i merged = _mm256_madd_epi16(_mm256_maddubs_epi16(sextets, pairs), quads);
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(merged, gather), lanes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
  }
  return taken;
}

// The alphabet characters the text begins with, counted 32 at a time; stops at the block that ends them, or at the
// last whole block.
__attribute__((target("avx2"))) size_t AlphabetSpanAvx2(const uint8_t* text, size_t length) {
  size_t i = 0;
  for (; length - i >= 32; i += 32) {
    __m256i high;
    const NibbleRanges r = Ranges(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i)), high);
    const auto valid = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(r.low, r.high), _mm256_setzero_si256())));
    if (valid != 0xFFFFFFFFu) return i + static_cast<size_t>(__builtin_ctz(~valid));
  }
  return i;
}

// The length of a NUL-terminated text and its alphabet characters, 32 at a time from the first 32-byte boundary: an
// aligned block never reaches into the next page, though it may read past the terminator (within its block, as
// the C library's own string functions do), which the address checker is not to count as a fault.
__attribute__((target("avx2"), no_sanitize("address"))) size_t TextLengthAvx2(const uint8_t* text,
                                                                              uint64_t* characters) {
  const uint8_t* p = text;
  uint64_t count = 0;
  for (; (reinterpret_cast<uintptr_t>(p) & 31) != 0; ++p) {
    if (*p == 0) {
      *characters = count;
      return static_cast<size_t>(p - text);
    }
    count += kDecode.v[*p] >= 0;
  }
  for (;; p += 32) {
    const __m256i c = _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
    __m256i high;
    const NibbleRanges r = Ranges(c, high);
    const auto valid = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(r.low, r.high), _mm256_setzero_si256())));
    const auto zero = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(c, _mm256_setzero_si256())));
    if (zero != 0) {
      const int at = __builtin_ctz(zero);
      *characters = count + static_cast<uint32_t>(__builtin_popcount(valid & ((1u << at) - 1)));
      return static_cast<size_t>(p - text) + static_cast<size_t>(at);
    }
    count += static_cast<uint32_t>(__builtin_popcount(valid));
  }
}

// The alphabet characters among the first length / 32 * 32 of the text.
__attribute__((target("avx2"))) uint64_t CountAlphabetAvx2(const uint8_t* text, uint32_t length) {
  uint64_t count = 0;
  for (uint32_t i = 0; length - i >= 32; i += 32) {
    __m256i high;
    const NibbleRanges r = Ranges(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i)), high);
    const __m256i valid = _mm256_cmpeq_epi8(_mm256_and_si256(r.low, r.high), _mm256_setzero_si256());
    count += static_cast<uint32_t>(__builtin_popcount(static_cast<uint32_t>(_mm256_movemask_epi8(valid))));
  }
  return count;
}
#endif

// Whole groups of four alphabet characters from p on, while there is room for their three bytes; stops before the
// first group holding another character. Advances p and written.
void DecodeGroups(const uint8_t*& p, const uint8_t* end, uint8_t* output, uint32_t& written, uint32_t capacity) {
#if ZELTO_BASE64_AVX2
  if (end - p >= 64 && capacity - written >= 64 && HaveAvx2()) {
    const uint32_t taken = DecodeBlocksAvx2(p, static_cast<uint32_t>(end - p), output + written, capacity - written);
    p += taken;
    written += taken / 4 * 3;
  }
#endif
  while (end - p >= 4 && capacity - written >= 3) {
    const int a = kDecode.v[p[0]], b = kDecode.v[p[1]], c = kDecode.v[p[2]], d = kDecode.v[p[3]];
    if ((a | b | c | d) < 0) break;
    const uint32_t v = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | uint32_t(d);
    output[written] = static_cast<uint8_t>(v >> 16);
    output[written + 1] = static_cast<uint8_t>(v >> 8);
    output[written + 2] = static_cast<uint8_t>(v);
    written += 3;
    p += 4;
  }
}

}  // namespace

base64reader_info Base64Reader(const char* text, uint32_t length) {
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  return base64reader_info{p, p != nullptr ? p + length : nullptr, 0, 0};
}

uint32_t Base64DecodeNext(base64reader_info* reader, uint8_t* output, uint32_t capacity) {
  if (reader == nullptr || reader->next == nullptr || output == nullptr) return 0;
  const uint8_t* p = reader->next;
  const uint8_t* end = reader->end;
  uint32_t written = 0;
  uint32_t acc = reader->bits_value;
  int bits = reader->bits;
  while (p < end && written < capacity) {
    // Between groups: whole groups at once.
    if (bits == 0) {
      DecodeGroups(p, end, output, written, capacity);
      if (p == end || written == capacity) break;
    }
    const int v = kDecode.v[*p++];
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      output[written++] = static_cast<uint8_t>(acc >> bits);
      acc &= (1u << bits) - 1;
    }
  }
  reader->next = p;
  reader->bits_value = acc;
  reader->bits = bits;
  return written;
}

uint32_t Base64Decode(const char* text, uint8_t* output, uint32_t length, uint32_t capacity) {
  if (text == nullptr) return 0;
  base64reader_info reader = Base64Reader(text, length);
  return Base64DecodeNext(&reader, output, capacity);
}

uint32_t Base64DecodedSize(const char* text, uint32_t length) {
  if (text == nullptr) return 0;
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  uint64_t characters = 0;
  uint32_t i = 0;
#if ZELTO_BASE64_AVX2
  if (length >= 32 && HaveAvx2()) {
    characters = CountAlphabetAvx2(p, length);
    i = length / 32 * 32;
  }
#endif
  for (; i < length; ++i) characters += kDecode.v[p[i]] >= 0;
  return static_cast<uint32_t>(characters * 6 / 8);
}

size_t Base64AlphabetSpan(const char* text, size_t length) {
  if (text == nullptr) return 0;
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  size_t i = 0;
#if ZELTO_BASE64_AVX2
  if (length >= 32 && HaveAvx2()) {
    i = AlphabetSpanAvx2(p, length);
    if (length - i >= 32) return i;  // a block ended the span
  }
#endif
  while (i < length && kDecode.v[p[i]] >= 0) ++i;
  return i;
}

uint32_t Base64TextLength(const char* text, uint32_t* size) {
  if (text == nullptr) {
    if (size != nullptr) *size = 0;
    return 0;
  }
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  uint64_t characters = 0;
  size_t length = 0;
#if ZELTO_BASE64_AVX2
  if (HaveAvx2()) {
    length = TextLengthAvx2(p, &characters);
  } else
#endif
  {
    for (; p[length] != 0; ++length) characters += kDecode.v[p[length]] >= 0;
  }
  if (size != nullptr) *size = static_cast<uint32_t>(characters * 6 / 8);
  return static_cast<uint32_t>(length);
}
