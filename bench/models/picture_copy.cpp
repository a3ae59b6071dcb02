// model_picture_copy: a model of our side of the picture benchmark's row, shown beside the row and never as its
// floor: a bare SQLite program that does the store's part of the work on the store's file, with the store's
// settings, the way our render does it: the note's item rows in order, each long value read as its row comes into
// one buffer modelled on our render's arena (a 256 MB reservation made present a huge page at a time ahead of the
// values); with "encode", that buffer then written as base64 (512-bit steps where the processor has them; the last
// one or two bytes padded with "=") to standard output, as the data URI's text is. It shows what our render's
// choices cost without the rest of the library, not the least the work costs.
//
//   model_picture_copy DATABASE-FILE NOTEID [encode]
//
// Without "encode" it prints the number of value bytes read. Exit status 0 when every value was read.
#include <sqlite3.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#if defined(__x86_64__)
#include <immintrin.h>
#if __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#endif
#endif

namespace {

constexpr char kAlphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kReserve = size_t{256} << 20;
constexpr size_t kHuge = size_t{2} << 20;

#if defined(__x86_64__) && __has_include(<sys/platform/x86.h>)
bool HaveVbmi() {
  return CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW) && CPU_FEATURE_ACTIVE(AVX512_VBMI);
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) size_t EncodeWide(const uint8_t* data, size_t count,
                                                                          char* out) {
  const __m512i spread = _mm512_setr_epi32(0x01020001, 0x04050304, 0x07080607, 0x0a0b090a, 0x0d0e0c0d, 0x10110f10,
                                           0x13141213, 0x16171516, 0x191a1819, 0x1c1d1b1c, 0x1f201e1f, 0x22232122,
                                           0x25262425, 0x28292728, 0x2b2c2a2b, 0x2e2f2d2e);
  const __m512i shifts = _mm512_set1_epi64(0x3036242a1016040aLL);
  const __m512i alphabet = _mm512_loadu_si512(kAlphabet);
  const __mmask64 kAll = ~__mmask64{0};  // every byte (the unmasked forms leave the compiler guessing)
  size_t i = 0;
  for (; i + 64 <= count; i += 48, out += 64) {
    const __m512i in = _mm512_maskz_permutexvar_epi8(kAll, spread, _mm512_loadu_si512(data + i));
    const __m512i sextets = _mm512_maskz_multishift_epi64_epi8(kAll, shifts, in);
    _mm512_storeu_si512(out, _mm512_maskz_permutexvar_epi8(kAll, sextets, alphabet));
  }
  return i;
}
#else
bool HaveVbmi() { return false; }
size_t EncodeWide(const uint8_t*, size_t, char*) { return 0; }
#endif

// Base64 of count bytes into out: 4 characters for every 3 bytes and for the last 1 or 2 (padded with "="). The
// length of the text.
size_t Encode(const uint8_t* data, size_t count, char* out) {
  size_t i = HaveVbmi() ? EncodeWide(data, count, out) : 0;
  char* at = out + i / 3 * 4;
  for (; i + 3 <= count; i += 3, at += 4) {
    const uint32_t v = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8 | data[i + 2];
    at[0] = kAlphabet[v >> 18];
    at[1] = kAlphabet[(v >> 12) & 63];
    at[2] = kAlphabet[(v >> 6) & 63];
    at[3] = kAlphabet[v & 63];
  }
  if (i < count) {
    const bool two = count - i == 2;
    const uint32_t v = uint32_t{data[i]} << 16 | (two ? uint32_t{data[i + 1]} << 8 : 0);
    at[0] = kAlphabet[v >> 18];
    at[1] = kAlphabet[(v >> 12) & 63];
    at[2] = two ? kAlphabet[(v >> 6) & 63] : '=';
    at[3] = '=';
    at += 4;
  }
  return static_cast<size_t>(at - out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: model_picture_copy DATABASE-FILE NOTEID [encode]\n");
    return 1;
  }
  const bool encode = argc == 4 && std::strcmp(argv[3], "encode") == 0;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) return 1;
  // The store's settings, and its small page cache for the rows of a large note.
  for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", "PRAGMA foreign_keys=OFF",
                          "PRAGMA cache_size=-256", "BEGIN"})
    sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  sqlite3_stmt* rows = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT name, flags, type, length(value), item_id,"
                         " CASE WHEN length(value) <= 512 THEN value END FROM items WHERE note_id = ? ORDER BY ord",
                         -1, &rows, nullptr) != SQLITE_OK)
    return 1;
  sqlite3_bind_int64(rows, 1, std::atoll(argv[2]));
  // The values' buffer: address space reserved, made present a huge page at a time ahead of the values.
  auto* buffer = static_cast<uint8_t*>(
      mmap(nullptr, kReserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
  if (buffer == MAP_FAILED) return 1;
  madvise(buffer, kReserve, MADV_HUGEPAGE);
  size_t used = 0, present = 0;
  sqlite3_blob* blob = nullptr;
  int rc = SQLITE_OK;
  while (rc == SQLITE_OK && sqlite3_step(rows) == SQLITE_ROW) {
    const int length = sqlite3_column_int(rows, 3);
    if (length <= 512) continue;
    if (used + length + 64 > kReserve) return 1;
    if (used + length > present) {
      const size_t to = (used + length + kHuge - 1) & ~(kHuge - 1);
#ifdef MADV_POPULATE_WRITE
      madvise(buffer + present, to - present, MADV_POPULATE_WRITE);
#endif
      present = to;
    }
    const sqlite3_int64 row = sqlite3_column_int64(rows, 4);
    rc = blob != nullptr ? sqlite3_blob_reopen(blob, row)
                         : sqlite3_blob_open(db, "main", "items", "value", row, 0, &blob);
    if (rc == SQLITE_OK) rc = sqlite3_blob_read(blob, buffer + used, length, 0);
    used += static_cast<size_t>(length);
  }
  if (blob != nullptr) sqlite3_blob_close(blob);
  sqlite3_finalize(rows);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close_v2(db);
  if (rc != SQLITE_OK) return 1;
  if (!encode) {
    std::printf("%zu\n", used);
    return 0;
  }
  // 48 KB of bytes to 64 KB of text a write; the last piece takes what is left.
  static char text[65536 + 64];
  for (size_t at = 0; at < used;) {
    const size_t take = used - at > 49152 ? 49152 : used - at;
    const size_t length = Encode(buffer + at, take, text);
    if (std::fwrite(text, 1, length, stdout) != length) return 1;
    at += take;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
