// Folder session/: the session and what every folder above it shares: option strings, the tracked pool, logging,
// the encoders, text helpers and the case-insensitive compare family (nocase.h). It may use platform/ only.
//
// Attachments as MIME text (see attachment.h).
#include "session/attachment.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ods/ods.h"
#include "platform/records/le.h"
#include "platform/records/types.h"
#include "platform/store/objects.h"
#include "platform/store/store.h"
#include "platform/time/timedate.h"
#include "session/cache.h"
#include "session/itemtext.h"
#include "session/log.h"
#include "session/nocase.h"

namespace {

// The repaired bytes are encoded in pieces of this many lines, 512 * 57 = 29,184 bytes or 512 * 51
// = 26,112 when folded. The stream encoder carries leftover bits between calls, so the piece size
// does not change the text.
constexpr uint32_t kRepairLines = 512;
constexpr uint32_t kReadLines = 16384;  // lines of text per piece of an attachment read from the store
constexpr DWORD kRepairExtractFlags = 0x100;
constexpr uint32_t kFileObjectOffset = 2;  // after the value's type word
constexpr uint32_t kAttachPiece = 1u << 20;  // bytes written into a new object at a time
constexpr uint16_t kValueBlockType = 0x8000;

// ---- destinations ----

void HandOverCache(base64stream_info* s) {
  // A zero count means nothing waits, so the final call from Base64FinishStream is harmless when
  // the last line has just triggered a hand-over.
  if (s->cache_pending == 0) return;
  s->session->CopyToCachedStuff(s->cache_pending, s->cache_name, s->session->shared_text, 0);
  // The count is also the write offset into shared_text, so it goes back to 0 together with the
  // text; otherwise the next line would land behind text already handed over.
  s->cache_pending = 0;
  s->session->shared_text[0] = '\0';
}

// Writes one finished line (line end included) to the destination.
void Emit(base64stream_info* s, const char* text, uint32_t length) {
  // Destinations are tried in a fixed order: file, then buffer, then session cache.
  if (s->output_file != nullptr) {
    std::fwrite(text, 1, length, s->output_file);
  } else if (s->output_buffer != nullptr) {
    // The extra 1 is room for the terminator. The status sticks: after one line has been refused,
    // later and shorter ones are refused too, so the buffer keeps an unbroken beginning of the
    // text. With capacity 100, a first line of 77 fits (78), a second does not (155).
    if (s->status != 0 || s->output_count + length + 1 > s->output_capacity) {
      s->status = 263;
      return;
    }
    std::memcpy(s->output_buffer + s->output_count, text, length);
    s->output_buffer[s->output_count + length] = '\0';
  } else if (s->session != nullptr) {
    std::memcpy(s->session->shared_text + s->cache_pending, text, length);
    s->cache_pending += length;
    s->session->shared_text[s->cache_pending] = '\0';
    // The test comes after the copy, so shared_text must have room for kBase64HandOver characters
    // plus one full line and its terminator.
    if (s->cache_pending >= kBase64HandOver) HandOverCache(s);
  } else {
    return;
  }
  // Counts what was passed on, line ends and escapes included, the terminator not.
  s->output_count += length;
}

// Line end of the kind (kind 3: CR LF, escaped when the line is).
void SetLineEnd(base64stream_info* s) {
  // For the JSON kind the raw CR LF is kept here; it is escaped with the rest of the line just
  // before output.
  const bool crlf = s->line_kind == kBase64CrLf || s->line_kind == kBase64Json;
  s->line_end = crlf ? "\r\n" : "\n";
  s->line_end_length = crlf ? 2 : 1;
}

// Characters per line of the streamed path, and the length at which the finishing step breaks a line.
uint32_t StreamedChars(Base64LineKind kind) { return kind == kBase64Folded ? 72 : kind == kBase64Json ? 68 : 76; }
// The break differs from the streamed width for two kinds. JSON lines never reach it: the finished
// last line has at most 68 characters, below 76. A folded line can: with 70 characters waiting,
// the first finishing character makes 71, which ends the line, and the padding starts a new one.
uint32_t FinishBreak(Base64LineKind kind) { return kind == kBase64Folded ? 68 : 76; }

// Writes the unfinished line with its line end and starts an empty one.
void FlushLine(base64stream_info* s) {
  uint32_t n = s->line_length;
  std::memcpy(s->line_text + n, s->line_end, s->line_end_length);
  n += s->line_end_length;
  // Escaping comes after the line end is added, so that CR LF is escaped too. It works in place,
  // so line_text must have room for the grown line.
  if (s->line_kind == kBase64Json) n = base64detail::EscapeLine(s->line_text, n);
  Emit(s, s->line_text, n);
  // Both counters are cleared because AddChar recognises a new folded line by both being 0.
  s->line_length = 0;
  s->column = 0;
}

// Adds one character to the unfinished line. The leading blank of a folded line counts in
// line_length but not in column, so widths are compared in base64 characters alone.
void AddChar(base64stream_info* s, char c) {
  if (s->column == 0 && s->line_kind == kBase64Folded && s->line_length == 0) s->line_text[s->line_length++] = ' ';
  s->line_text[s->line_length++] = c;
  ++s->column;
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Exact length of the text of a file of `size` bytes (escapes of "/" not counted).
uint64_t TextLength(const base64stream_info& s, uint64_t size, bool streamed) {
  // An escaped CR LF takes four characters, two for each control character.
  const uint64_t end = s.line_kind == kBase64Json ? 4 : s.line_end_length;
  const uint64_t blank = s.line_kind == kBase64Folded ? 1 : 0;
  const uint64_t total = (size + 2) / 3 * 4;
  // Uncompressed objects go through Base64EncodeLines and Base64EncodeTail, so lines are full
  // except perhaps the last. Folded, 100 bytes are one line of 51 (68 + blank + LF = 70) and a
  // rest of 49 (68 + 2 = 70), 140 in all.
  if (!streamed) {
    const uint64_t full = size / s.bytes_per_line, rest = size % s.bytes_per_line;
    return full * (s.chars_per_line + blank + end) + (rest ? (rest + 2) / 3 * 4 + blank + end : 0);
  }
  // Number of characters that carry data, rounded up; the rest of the total is "=" padding. In the
  // JSON kind 100 bytes give 134 data characters and 2 pads: one line of 68, then 66 + 2, so two
  // lines and 136 + 2 * 4 = 144.
  const uint64_t data = (size * 8 + 5) / 6;
  const uint64_t chars = StreamedChars(s.line_kind);
  uint64_t lines = data / chars;
  uint64_t column = data % chars;
  for (uint64_t pad = total - data; pad > 0; --pad)
    if (++column >= FinishBreak(s.line_kind)) {
      ++lines;
      column = 0;
    }
  if (column) ++lines;
  return total + lines * (blank + end);
}

// Gathers the pieces of an extraction in memory (context: a std::string).
NotesStatus GatherPiece(const void* data, DWORD count, void* context) {
  auto* bytes = static_cast<std::string*>(context);
  // Checked before the append, so the string does not grow past the limit.
  if (bytes->size() + count > kMaxObjectSize) return ERR_TOO_LARGE;
  // An exception must not pass through the platform code that calls this function, so a failed
  // allocation becomes a status.
  try {
    bytes->append(static_cast<const char*>(data), count);
  } catch (...) {
    return ERR_MEMORY;
  }
  return NOERROR;
}

// The repair of a compressed attachment whose recorded stored size is wrong: the platform's repairing extraction
// gives the file into memory, and then it is encoded. True when the text came from it; false (nothing written)
// when the streamed path must be taken.
bool RepairInMemory(LSXLsiSession* session, NOTEHANDLE note, const attachmentref_info& found, const void* key,
                    base64stream_info* s) {
  // Logged before the attempt, so this line can stand in the log without the "corrected" line when
  // the extraction fails.
  LogLine(0, "%s: Defect detected! Attachment with incorrect compression size.", session->product_name);
  std::string bytes;
  // Everything is gathered before the first character is encoded. A failure therefore leaves the
  // stream state untouched, and the caller can start the streamed path from the beginning.
  if (NotesExtractFileToCallback(note, found.item, key, kRepairExtractFlags, GatherPiece, &bytes) != NOERROR ||
      bytes.empty())
    return false;
  const size_t piece = size_t{kRepairLines} * s->bytes_per_line;
  for (size_t at = 0; at < bytes.size(); at += piece)
    Base64StreamCallback(bytes.data() + at, static_cast<DWORD>(std::min(piece, bytes.size() - at)), s);
  LogLine(0, "%s: Defect corrected! Attachment compression size fixed.", session->product_name);
  return true;
}

// Prepares an empty state with no destination; callers set file, buffer or session afterwards,
// since the clearing would wipe them. The kind is stored before SetLineEnd, which reads it. Folded
// lines take 68 characters from 51 bytes, the others 76 from 57; both byte counts are multiples of
// 3, so a full line needs no padding.
void StartState(base64stream_info* s, Base64LineKind kind) {
  std::memset(s, 0, sizeof *s);
  s->line_kind = kind;
  SetLineEnd(s);
  s->chars_per_line = kind == kBase64Folded ? 68 : 76;
  s->bytes_per_line = s->chars_per_line / 4 * 3;
}

}  // namespace

// Walks the note's "$FILE" items and fills `found` from the first whose stored name equals `name`,
// case ignored. Null arguments and a missing name both give 1028; `found` is then left as it was.
NotesStatus FindAttachment(NOTEHANDLE note, const char* name, attachmentref_info* found) {
  if (name == nullptr || found == nullptr) return 1028;
  const size_t wanted = std::strlen(name);
  NotesBlockRef item{}, value{};
  NotesItemType type = 0;
  DWORD length = 0;
  NotesStatus st = NotesGetItemInfo(note, "$FILE", &item, &type, &value, &length);
  while (st == 0) {
    const auto* base = static_cast<const uint8_t*>(NotesLockHandle(value.pool));
    bool match = false;
    // An item whose value cannot be locked is passed over and the search goes on.
    if (base != nullptr) {
      const uint8_t* v = base + value.block;
      // The value must hold the type word and the whole fixed structure before any field is read.
      // This also keeps the subtraction in the name check below from wrapping.
      if (length >= kFileObjectOffset + sizeof(FILEOBJECT)) {
        const uint8_t* fo = v + kFileObjectOffset;
        const uint16_t nameLength = le::U16(fo, offsetof(FILEOBJECT, FileNameLength));
        // The stored name has no terminator, so its length is compared first, and it must lie
        // inside the value before its bytes are read.
        if (nameLength == wanted && nameLength <= length - kFileObjectOffset - sizeof(FILEOBJECT) &&
            SameBytesNoCase(fo + sizeof(FILEOBJECT), name, wanted)) {
          match = true;
          found->item = item;
          found->object_id = le::U32(fo, offsetof(FILEOBJECT, ObjectID));
          found->compression = le::U16(fo, offsetof(FILEOBJECT, CompressionType));
          found->file_size = le::U32(fo, offsetof(FILEOBJECT, FileSize));
        }
      }
      NotesUnlockHandle(value.pool);
    }
    // The return waits until here so that the value is unlocked on a match as well.
    if (match) return 0;
    st = NotesGetNextItemInfo(note, item, "$FILE", &item, &type, &value, &length);
  }
  // Reaching the end of the items is reported as 1028; other platform errors pass through
  // unchanged.
  return st == ERR_ITEM_NOT_FOUND ? 1028 : st;
}

// Creates the file object, fills it, and then appends the "$FILE" item that refers to it. The item
// comes last, so the note does not refer to a half-written object. Zero bytes are allowed: the
// object is made with length 0 and no piece is written.
NotesStatus AttachFromMemory(NOTEHANDLE note, const char* name, const void* data, uint32_t length) {
  const size_t nameLength = name != nullptr ? std::strlen(name) : 0;
  if (nameLength == 0 || (data == nullptr && length != 0)) return ERR_BAD_ARGUMENT;
  const uint16_t word = NotesOdsLength(ODS_WORD);
  const uint16_t objectLength = NotesOdsLength(ODS_FILEOBJECT);
  // The name length is stored in 16 bits, and the limit keeps type word, structure and name
  // together within 65,535 bytes.
  if (nameLength > 0xFFFFu - word - objectLength) return ERR_BAD_NAME;
  DBHANDLE db = NULLHANDLE;
  NotesStatus st = NotesGetNoteHeader(note, kNoteFieldDatabase, &db);
  if (st != NOERROR) return st;
  DWORD objectId = 0;
  st = NotesAllocObject(db, length, 1, 0, &objectId);
  if (st != NOERROR) return st;
  // The bytes go in pieces, so that a large attachment is not held twice.
  const uint32_t piece = length < kAttachPiece ? length : kAttachPiece;
  DHANDLE bytes = NULLHANDLE;
  // One block serves all pieces. For 2.5 MiB it is filled three times, with 1 MiB, 1 MiB and 0.5
  // MiB.
  if (piece != 0) st = NotesAllocHandle(kValueBlockType, piece, &bytes);
  for (uint32_t at = 0; st == NOERROR && at < length; at += piece) {
    const uint32_t n = length - at < piece ? length - at : piece;
    void* p = NotesLockHandle(bytes);
    if (p == nullptr) {
      st = ERR_INVALID_HANDLE;
      break;
    }
    std::memcpy(p, static_cast<const uint8_t*>(data) + at, n);
    NotesUnlockHandle(bytes);
    st = NotesWriteObject(db, objectId, bytes, at, n);
  }
  if (bytes != NULLHANDLE) NotesFreeHandle(bytes);
  DHANDLE value = NULLHANDLE;
  const DWORD valueLength = static_cast<DWORD>(word + objectLength + nameLength);
  if (st == NOERROR) st = NotesAllocHandle(kValueBlockType, valueLength, &value);
  if (st == NOERROR) {
    auto* p = static_cast<uint8_t*>(NotesLockHandle(value));
    if (p == nullptr) {
      // Freed here because the append, which takes over the block, is not reached on this path.
      NotesFreeHandle(value);
      st = ERR_INVALID_HANDLE;
    } else {
      FILEOBJECT fo{};
      fo.ObjectType = kObjectTypeFile;
      fo.ObjectID = objectId;
      fo.FileNameLength = static_cast<uint16_t>(nameLength);
      fo.FileSize = length;
      NotesCurrentTime(&fo.FileCreated);
      fo.FileModified = fo.FileCreated;
      // The value is the type word, the structure in its stored form, then the name without
      // terminator: the layout FindAttachment reads.
      le::PutU16(p, 0, TYPE_OBJECT);
      void* at = p + word;
      NotesOdsWrite(ODS_FILEOBJECT, &fo, &at, 1);
      std::memcpy(p + word + objectLength, name, nameLength);
      NotesUnlockHandle(value);
      // The item as an attached file's: a summary item.
      st = NotesAppendObjectItem(note, kItemSummary, "$FILE", value, valueLength);  // takes the block
    }
  }
  // Without its item nothing refers to the object, so a failure at any step after its allocation
  // gives it back.
  if (st != NOERROR) NotesFreeObject(db, objectId);
  return st;
}

// Encodes full lines only; bytes after the last full line are ignored, so the caller passes them
// to Base64EncodeTail. The result is 0 even when the buffer is full: that shows in s->status.
NotesStatus Base64EncodeLines(const uint8_t* data, uint32_t count, base64stream_info* s) {
  // The lookup table is built on first use; a zero first entry means it is not there yet.
  if (!base64_pair_table[0][0]) InitBase64PairTable();
  char line[kBase64LineBuffer];
  for (uint32_t at = 0; at + s->bytes_per_line <= count; at += s->bytes_per_line) {
    uint32_t n = 0;
    if (s->line_kind == kBase64Folded) line[n++] = ' ';
    base64detail::EncodeGroups(data + at, s->bytes_per_line, line + n);
    n += s->chars_per_line;
    std::memcpy(line + n, s->line_end, s->line_end_length);
    n += s->line_end_length;
    if (s->line_kind == kBase64Json) n = base64detail::EscapeLine(line, n);
    Emit(s, line, n);
  }
  return 0;
}

// Writes the last, shorter line. It may be padded, so it must end the text, and count must not
// exceed bytes_per_line because the local buffer holds one line. For 49 bytes, 48 give 64
// characters and the last byte a padded group of 4, together 68.
NotesStatus Base64EncodeTail(const uint8_t* data, uint32_t count, base64stream_info* s) {
  if (count == 0) return 0;
  if (!base64_pair_table[0][0]) InitBase64PairTable();
  char line[kBase64LineBuffer];
  uint32_t n = 0;
  if (s->line_kind == kBase64Folded) line[n++] = ' ';
  const uint32_t whole = count / 3 * 3;
  base64detail::EncodeGroups(data, whole, line + n);
  n += whole / 3 * 4;
  if (count > whole) {
    base64detail::EncodeLastGroup(data + whole, count - whole, line + n);
    n += 4;
  }
  std::memcpy(line + n, s->line_end, s->line_end_length);
  n += s->line_end_length;
  if (s->line_kind == kBase64Json) n = base64detail::EscapeLine(line, n);
  Emit(s, line, n);
  return 0;
}

// Encodes pieces of any size, as the extraction delivers them; leftover bits and the unfinished
// line stay in the state. Base64FinishStream must follow the last piece. Null data is skipped with
// 0, so the extraction goes on.
NotesStatus Base64StreamCallback(const void* data, DWORD count, void* context) {
  auto* s = static_cast<base64stream_info*>(context);
  if (s == nullptr || data == nullptr) return 0;
  const auto* p = static_cast<const uint8_t*>(data);
  const uint32_t perLine = StreamedChars(s->line_kind);
  for (DWORD i = 0; i < count; ++i) {
    s->accumulator = (s->accumulator << 8) | p[i];
    s->bit_count += 8;
    // After each byte 0, 2 or 4 bits remain. "Man" gives: M (0x4D) "T" with 2 bits left, a "W"
    // with 4 left, n "F" and "u" with none left.
    while (s->bit_count >= 6) {
      s->bit_count -= 6;
      AddChar(s, kAlphabet[(s->accumulator >> s->bit_count) & 63]);
      if (s->column == perLine) FlushLine(s);
    }
    // Drops the bits already written, so that the accumulator holds just the ones still waiting.
    s->accumulator &= (1u << s->bit_count) - 1;
  }
  return 0;
}

// Ends a streamed text: writes the waiting bits, the padding and the unfinished line, and hands
// the remaining cache text over.
void Base64FinishStream(base64stream_info* s) {
  const uint32_t breakAt = FinishBreak(s->line_kind);
  auto add = [&](char c) {
    AddChar(s, c);
    if (s->column >= breakAt) FlushLine(s);
  };
  if (s->bit_count == 2 || s->bit_count == 4) {
    const uint32_t waited = s->bit_count;
    // Fills the waiting bits with zeros on the right to make six. After the single byte "M" the
    // bits 01 wait; they become 010000, "Q", and with two pads the text is "TQ==".
    add(kAlphabet[((s->accumulator << 8) >> (s->bit_count + 2)) & 63]);
    add('=');
    if (waited == 2) add('=');
  }
  s->bit_count = 0;
  s->accumulator = 0;
  // Nothing is left when the last line ended exactly at its full width, so no empty line is added.
  if (s->line_length > 0) FlushLine(s);
  if (s->session != nullptr && s->output_file == nullptr && s->output_buffer == nullptr) HandOverCache(s);
}

// Finds the attachment, checks the room, then takes one of two paths: uncompressed objects are
// read directly and encoded line by line, compressed ones are extracted through the stream
// encoder. The two paths break lines at different widths for the folded and JSON kinds.
NotesStatus EncodeAttachmentForMIME(LSXLsiSession* session, NOTEHANDLE note, char* output, uint32_t capacity,
                                    const char* name, const void* key, FILE* file, Base64LineKind kind,
                                    uint32_t* count) {
  if (count != nullptr) *count = 0;
  if (!base64_pair_table[0][0]) InitBase64PairTable();
  base64stream_info state;
  StartState(&state, kind);
  state.output_file = file;
  // A given file wins over the buffer. The state's session stays null, so no text goes to the
  // cache from here.
  state.output_buffer = file ? nullptr : output;
  state.output_capacity = capacity;
  attachmentref_info found{};
  NotesStatus st = FindAttachment(note, name, &found);
  if (st != 0) return st;
  // An empty attachment succeeds with count 0 and leaves the output untouched.
  if (found.file_size == 0) return 0;
  DBHANDLE db = NULLHANDLE;
  NotesGetNoteHeader(note, kNoteFieldDatabase, &db);
  DWORD stored = 0;
  const bool compressed = found.compression != 0;
  if (compressed) NotesGetObjectSize(db, found.object_id, kObjectTypeAny, &stored);
  if (file == nullptr) {
    if (output == nullptr) return 257;
    // Refuses a buffer that is too small before anything is written. Escaped slashes are not in
    // this length, so a JSON text can still run out of room later; Emit then sets 263, which is
    // returned at the end.
    if (TextLength(state, found.file_size, compressed) + 1 > capacity) return 263;
  }
  if (!compressed) {
    // The object is read and encoded a piece at a time (whole lines each), so that a large attachment is never
    // held whole in memory.
    DWORD size = 0;
    st = NotesGetObjectSize(db, found.object_id, kObjectTypeAny, &size);
    // An object that holds other than the recorded file size is not the whole file: it is not sent as one.
    if (st == 0 && size != found.file_size) st = ERR_BAD_DATA;
    const uint32_t usable = size < found.file_size ? size : found.file_size;
    const uint32_t piece = kReadLines * state.bytes_per_line;
    for (uint32_t at = 0; st == 0 && (at < usable || at == 0);) {
      const uint32_t n = usable - at < piece ? usable - at : piece;
      DHANDLE object = NULLHANDLE;
      st = NotesReadObject(db, found.object_id, at, n, &object);
      if (st != 0) break;
      const auto* bytes = static_cast<const uint8_t*>(NotesLockHandle(object));
      if (bytes != nullptr && n > 0) {
        // A piece is a multiple of the line size, so a tail can occur only in the last one. For
        // 1,000,000 bytes at 57 per line the first piece has 933,888 bytes; the second has 66,112,
        // which is 1,159 lines and a tail of 49.
        const uint32_t whole = n / state.bytes_per_line * state.bytes_per_line;
        if (whole) Base64EncodeLines(bytes, whole, &state);
        if (n > whole) Base64EncodeTail(bytes + whole, n - whole, &state);
      }
      if (bytes != nullptr) NotesUnlockHandle(object);
      NotesFreeHandle(object);
      if (bytes == nullptr || n == 0) break;
      at += n;
    }
    if (st != 0) {
      ORIGINATORID oid{};
      NotesGetNoteHeader(note, kNoteFieldOriginatorId, &oid);
      char unid[40];
      // The file half comes before the note half, and in each the high word is printed first.
      std::snprintf(unid, sizeof unid, "%08lX%08lX%08lX%08lX", static_cast<unsigned long>(oid.File.Innards[1]),
                    static_cast<unsigned long>(oid.File.Innards[0]), static_cast<unsigned long>(oid.Note.Innards[1]),
                    static_cast<unsigned long>(oid.Note.Innards[0]));
      char name8[1024];  // the name as text (UTF-8), not its stored bytes
      TranslateFromLMBCS(session, name, kTextTerminated, name8, sizeof name8, 171, 0);
      LogLine(st, "%s: Error reading attached file %s in %s", session ? session->product_name : "", name8, unid);
      // Text of earlier pieces may already be in the destination; count is still 0.
      return st;
    }
  } else {
    bool repaired = false;
    // A compressed object is expected to be smaller than its file. With a recorded size of 1,000,
    // a stored size of 1,000 starts the repair and one of 600 does not. The repair logs through
    // the session, so it needs one.
    if (found.file_size <= stored && session != nullptr) repaired = RepairInMemory(session, note, found, key, &state);
    if (!repaired) {
      st = ExtractWholeToCallback(note, found.item, key, Base64StreamCallback, &state);
      if (st != 0) return st;
    }
    // Needed after both ways of extraction, since each leaves bits or a line in the state.
    Base64FinishStream(&state);
  }
  if (count != nullptr) *count = state.output_count;
  return state.status;
}

// Encodes an attachment into the session's cache under cacheName. Compressed or not, the bytes
// take the streamed path, so its line widths apply.
NotesStatus EncodeAttachmentToOutput(LSXLsiSession* session, NOTEHANDLE note, const char* cacheName,
                                     const char* name, const void* key, Base64LineKind kind, uint32_t* count) {
  if (count != nullptr) *count = 0;
  if (session == nullptr) return 257;
  base64stream_info state;
  StartState(&state, kind);
  state.session = session;
  const char* cache = cacheName ? cacheName : "n/a";
  std::strncpy(state.cache_name, cache, kCacheNameMax);
  state.cache_name[kCacheNameMax] = '\0';
  attachmentref_info found{};
  NotesStatus st = FindAttachment(note, name, &found);
  if (st != 0) return st;
  // shared_text is the collecting buffer and is filled from offset 0, so whatever it held is lost.
  session->shared_text[0] = '\0';
  st = ExtractWholeToCallback(note, found.item, key, Base64StreamCallback, &state);
  // Pieces handed over before the failure stay in the cache; the text still waiting is not handed
  // over.
  if (st != 0) return st;
  Base64FinishStream(&state);
  if (count != nullptr) *count = state.output_count;
  return 0;
}

// Extraction callback that writes text with CR LF inside a piece turned into LF. A CR without a
// following LF is kept.
NotesStatus WriteTextAttachmentPiece(const void* data, DWORD count, void* context) {
  FILE* file = static_cast<FILE*>(context);
  if (file == nullptr || data == nullptr) return 0;
  const auto* p = static_cast<const char*>(data);
  DWORD from = 0;
  for (DWORD i = 0; i + 1 < count; ++i) {
    if (p[i] == '\r' && p[i + 1] == '\n') {
      // Writes the run up to the CR and leaves the CR out. For "a\r\nb" this writes "a", and the
      // last write adds "\nb".
      std::fwrite(p + from, 1, i - from, file);
      from = i + 1;  // the LF is written with the next run
    }
  }
  if (count > from) std::fwrite(p + from, 1, count - from, file);
  return 0;
}

// Extracts an attachment as text into an open file, which stays open for the caller. A null file
// gives 0 before the attachment is even looked up.
NotesStatus ReadAttachmentStream(NOTEHANDLE note, const char* name, const void* key, FILE* file) {
  if (file == nullptr) return 0;
  attachmentref_info found{};
  NotesStatus st = FindAttachment(note, name, &found);
  if (st != 0) return st;
  return NotesExtractFileToCallback(note, found.item, key, 0, WriteTextAttachmentPiece, file);
}

namespace {

// The file size the "$FILE" item records; false when its value holds no file object.
bool RecordedFileSize(NotesBlockRef item, uint32_t* size) {
  char name[64];
  WORD nameLength = 0, flags = 0;
  NotesItemType type = 0;
  NotesBlockRef value{};
  DWORD length = 0;
  // On this failure, as on every false result, *size is left unchanged.
  if (NotesQueryItem(item, name, sizeof name, &nameLength, &flags, &type, &value, &length) != NOERROR) return false;
  bool known = false;
  if (const auto* base = static_cast<const uint8_t*>(NotesLockHandle(value.pool))) {
    if (length >= kFileObjectOffset + sizeof(FILEOBJECT)) {
      *size = le::U32(base + value.block + kFileObjectOffset, offsetof(FILEOBJECT, FileSize));
      known = true;
    }
    NotesUnlockHandle(value.pool);
  }
  return known;
}

}  // namespace

// Extracts an attachment through the callback and counts the bytes on the way, to compare them
// with the size in the "$FILE" item. A null callback just counts.
NotesStatus ExtractWholeToCallback(NOTEHANDLE note, NotesBlockRef item, const void* key,
                                   NotesStatus (*callback)(const void* data, DWORD count, void* context),
                                   void* context) {
  struct Counting {
    NotesStatus (*callback)(const void*, DWORD, void*);
    void* context;
    uint64_t bytes;
  } c{callback, context, 0};
  uint32_t recorded = 0;
  const bool known = RecordedFileSize(item, &recorded);
  // Whole also by what the store records: the object's own compression and the "$FILE"'s agree, and the object
  // belongs to this note.
  const NotesStatus st = NotesExtractFileToCallback(
      note, item, key, kExtractWhole,
      [](const void* data, DWORD count, void* context) -> NotesStatus {
        auto* k = static_cast<Counting*>(context);
        k->bytes += count;
        return k->callback != nullptr ? k->callback(data, count, k->context) : NOERROR;
      },
      &c);
  if (st != NOERROR) return st;
  // The comparison is possible only at the end, when the callback has already received everything;
  // on ERR_BAD_DATA the caller must discard what it collected. If no recorded size could be read,
  // the extraction's own result stands.
  return known && c.bytes != recorded ? ERR_BAD_DATA : NOERROR;
}

// Extracts to a path and keeps the file only if its size equals the recorded one; otherwise it is
// removed and ERR_BAD_DATA returned. If no size could be read, the file stays without this check.
NotesStatus ExtractWholeFile(NOTEHANDLE note, NotesBlockRef item, const char* path) {
  uint32_t recorded = 0;
  const bool known = RecordedFileSize(item, &recorded);
  const NotesStatus st = NotesExtractFileWithFlags(note, item, path, nullptr, kExtractWhole);
  if (st != NOERROR || !known) return st;
  struct stat sb {};
  if (::stat(path, &sb) == 0 && S_ISREG(sb.st_mode) && static_cast<uint64_t>(sb.st_size) == recorded) return NOERROR;
  ::unlink(path);
  return ERR_BAD_DATA;
}

// Tells whether the file at path has exactly the attachment's bytes, by comparing during
// extraction without a second copy. A null path, a file that cannot be opened or a symbolic link
// as last path component gives false.
bool FileHoldsAttachment(NOTEHANDLE note, NotesBlockRef item, const char* path) {
  struct Compare {
    int fd;
    bool same;
  } c{path != nullptr ? ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1, true};
  if (c.fd < 0) return false;
  const NotesStatus st = NotesExtractFileToCallback(
      note, item, nullptr, 0,
      [](const void* data, DWORD length, void* context) -> NotesStatus {
        auto* k = static_cast<Compare*>(context);
        char block[65536];
        // A read may return fewer bytes than asked for, so the position moves by what arrived. The
        // file offset carries over from one piece to the next.
        for (DWORD done = 0; done < length && k->same;) {
          const size_t want = length - done < sizeof block ? length - done : sizeof block;
          const ssize_t n = ::read(k->fd, block, want);
          // End of file or a read error counts as a difference, so a file shorter than the
          // attachment fails here.
          k->same = n > 0 && std::memcmp(block, static_cast<const char*>(data) + done, static_cast<size_t>(n)) == 0;
          if (k->same) done += static_cast<DWORD>(n);
        }
        // An error status on the first difference asks the extraction to stop early.
        return k->same ? NOERROR : ERR_IO;
      },
      &c);
  char more = 0;
  // One more read must find the end of the file; otherwise a longer file that merely begins with
  // the attachment would pass.
  const bool same = st == NOERROR && c.same && ::read(c.fd, &more, 1) == 0;
  ::close(c.fd);
  return same;
}
