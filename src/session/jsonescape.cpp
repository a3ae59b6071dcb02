// JSON escaping and MIME header encoded words (see jsonescape.h).
#include "session/jsonescape.h"

#include <cstdlib>
#include <cstring>

#include "session/base64.h"

namespace {

// The escape of one byte into out (at least 6 bytes); returns its length (1: the byte itself).
inline size_t EscapeByte(unsigned char c, char* out) {
  static const char kHex[] = "0123456789abcdef";
  switch (c) {
    case '"': out[0] = '\\'; out[1] = '"'; return 2;
    case '\\': out[0] = '\\'; out[1] = '\\'; return 2;
    case '/': out[0] = '\\'; out[1] = '/'; return 2;
    case '\b': out[0] = '\\'; out[1] = 'b'; return 2;
    case '\f': out[0] = '\\'; out[1] = 'f'; return 2;
    case '\n': out[0] = '\\'; out[1] = 'n'; return 2;
    case '\r': out[0] = '\\'; out[1] = 'r'; return 2;
    case '\t': out[0] = '\\'; out[1] = 't'; return 2;
    default: break;
  }
  if (c < 0x20) {
    std::memcpy(out, "\\u00", 4);
    out[4] = kHex[c >> 4];
    out[5] = kHex[c & 15];
    return 6;
  }
  out[0] = static_cast<char>(c);
  return 1;
}

// Has to agree with EscapeByte for every byte: EscapeBackwards starts at the sum of these sizes
// and reaches offset 0 only if both count alike.
inline size_t EscapedSize(unsigned char c) {
  if (c == '"' || c == '\\' || c == '/' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') return 2;
  return c < 0x20 ? 6 : 1;
}

// Escapes in place from the back; the buffer must hold the escaped length plus the terminator.
void EscapeBackwards(char* text, size_t length, size_t escaped) {
  size_t to = escaped;
  text[to] = '\0';
  char piece[6];
  // Going from the back, a write never reaches an unread byte, because the escaped form of the
  // first i bytes takes at least i bytes. For a"b (length 3, escaped 4) b goes to offset 3, the
  // escaped quotation mark to 1 and 2, and a stays at 0.
  for (size_t i = length; i-- > 0;) {
    const size_t n = EscapeByte(static_cast<unsigned char>(text[i]), piece);
    to -= n;
    std::memcpy(text + to, piece, n);
  }
}

}  // namespace

size_t JSONEscapedLength(const char* text, size_t length) {
  size_t n = 0;
  for (size_t i = 0; i < length; ++i) n += EscapedSize(static_cast<unsigned char>(text[i]));
  return n;
}

NotesStatus EscapeJSONInPlace(char* text, size_t capacity) {
  if (text == nullptr) return 0;
  const size_t length = strnlen(text, capacity);
  if (length >= capacity) return kEscapeNoRoom;  // not terminated within its buffer
  const size_t escaped = JSONEscapedLength(text, length);
  // The terminator needs its own byte: a/b escapes to 4 bytes and so needs a capacity of 5.
  if (escaped + 1 > capacity) return kEscapeNoRoom;
  // Every escape is longer than the byte it replaces, so equal lengths mean that nothing needs
  // escaping.
  if (escaped != length) EscapeBackwards(text, length, escaped);
  return 0;
}

NotesStatus EscapeJSONWithScratch(char* text, uint32_t room) {
  if (text == nullptr) return 0;
  const size_t length = strnlen(text, room);
  if (length >= room) return kEscapeNoRoom;
  const size_t escaped = JSONEscapedLength(text, length);
  if (escaped + 1 > room) return kEscapeNoRoom;
  char* copy = static_cast<char*>(std::malloc(room));
  if (copy == nullptr) return kEscapeNoRoom;
  std::memcpy(copy, text, length + 1);
  EscapeBackwards(copy, length, escaped);
  // The caller's text is first written here, after every failure exit, so a failed allocation
  // leaves it unchanged.
  std::memcpy(text, copy, escaped + 1);
  std::free(copy);
  return 0;
}

void WriteJSONEscapedBytesToFile(const char* text, size_t length, FILE* file) {
  if (file == nullptr || text == nullptr) return;
  char buffer[512];
  size_t pending = 0;
  for (size_t i = 0; i < length; ++i) {
    pending += EscapeByte(static_cast<unsigned char>(text[i]), buffer + pending);
    // At most 500 bytes stay pending after this test and the next byte adds at most 6, so the
    // 512-byte buffer fills to 506 at the most.
    if (pending > kJsonFilePending) {
      std::fwrite(buffer, 1, pending, file);
      pending = 0;
    }
  }
  if (pending) std::fwrite(buffer, 1, pending, file);
}

void WriteJSONEscapedToFile(const char* text, FILE* file) {
  if (text == nullptr) return;
  WriteJSONEscapedBytesToFile(text, std::strlen(text), file);
}

NotesStatus EncodeMIMEHeaderWord(const char* text, char* output, size_t capacity, int32_t encode, int32_t json) {
  if (output == nullptr || capacity == 0) return 257;
  if (text == nullptr || *text == '\0') {
    output[0] = '\0';
    return 0;
  }
  const size_t length = std::strlen(text);
  bool control = false;
  for (size_t i = 0; i < length && !control; ++i)
    control = static_cast<unsigned char>(text[i]) < 0x20 || text[i] == 0x7F;
  // The result is built in a work copy, so that the output stays as it was when it does not fit.
  size_t plain = encode || control ? 10 + (length + 2) / 3 * 4 + 2 : length;
  // An encoded word takes 10 bytes of prefix, 4 for each started group of 3 and 2 of suffix: 5
  // bytes of text give 10 + 8 + 2 = 20. Escaping makes a byte at most six times as long.
  const size_t need = json ? plain * 6 : plain;  // room for escaping the result in the work copy
  char* work = static_cast<char*>(std::malloc(need + 1));
  if (work == nullptr) return kEscapeNoRoom;
  if (encode || control) {
    std::memcpy(work, "=?UTF-8?B?", 10);
    uint32_t n = 0;
    if (length) {
      n = Base64EncodeBuffer(work + 10, static_cast<uint32_t>(need + 1 - 10), reinterpret_cast<const uint8_t*>(text),
                             static_cast<uint32_t>(length), nullptr, kBase64Lf, 0);
    }
    // The third byte copied is the terminator, which the escaping and the length tests below rely
    // on.
    std::memcpy(work + 10 + n, "?=", 3);
  } else {
    std::memcpy(work, text, length + 1);
  }
  // An encoded word can grow here too, since base64 text may hold "/", which is escaped to two
  // bytes.
  NotesStatus st = json ? EscapeJSONInPlace(work, need + 1) : 0;
  if (st == 0 && std::strlen(work) + 1 > capacity) st = kEscapeNoRoom;
  if (st == 0) std::memcpy(output, work, std::strlen(work) + 1);
  std::free(work);
  return st;
}
