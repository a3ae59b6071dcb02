// Character-set translation at the edges and the text of an item (see itemtext.h).
#include "session/itemtext.h"

#include <cstdlib>
#include <cstring>

#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/records/types.h"
#include "platform/store/store.h"
#include "platform/text/charset.h"
#include "session/recordheader.h"
#include "session/log.h"
#include "session/lsxsessi.h"

namespace {

// The session's own LMBCS set goes first; a null session, or one without globals or a set, gets
// the platform's.
NotesCharsetInfo Lmbcs(LSXLsiSession* session) {
  if (session != nullptr && session->globals != nullptr && session->globals->lmbcs_charset != 0)
    return session->globals->lmbcs_charset;
  return NotesGetLmbcsCharset();
}

// size must be at least 1, or size - 1u wraps; both translators return early on 0. A text that
// does not fit is cut by bytes, which may split a character.
uint16_t PlainCopy(const char* text, uint16_t length, char* buffer, uint16_t size) {
  size_t n = length == kTextTerminated ? strnlen(text, size - 1u) : length;
  if (n > size - 1u) n = size - 1u;
  std::memmove(buffer, text, n);
  buffer[n] = '\0';
  return static_cast<uint16_t>(n);
}

// The walk's working record.
struct ExtractState {
  int32_t file_mode;
  int32_t paragraphs;
  uint32_t length;    // measured (first pass) or written (second pass)
  uint32_t limit;     // the measured length, in the second pass
  char* buffer;       // null while measuring
  bool damaged;
  const char* item_name;
  // File mode, measuring: the size the first file header declares, and the bytes the segments hold. The declared
  // size is only a limit: the buffer is never larger than what the records hold.
  bool declared_seen = false;
  uint32_t declared = 0;
  // Kept in 64 bits so that the sum over many segments does not wrap before it is compared with
  // the declared size.
  uint64_t held = 0;
};

// Without a buffer this only counts. With one, it copies what still fits under the limit, marks
// the item damaged when something is cut off, and so never writes past the measured size.
void Append(ExtractState* s, const char* data, uint32_t count) {
  if (s->buffer != nullptr) {
    if (s->length + count > s->limit) {
      s->damaged = true;
      count = s->limit > s->length ? s->limit - s->length : 0;
    }
    std::memcpy(s->buffer + s->length, data, count);
  }
  s->length += count;
}

// Called for each record in both passes. It always answers 0, so damage is noted in the state and
// does not stop the walk.
NotesStatus ExtractTextRecordCallback(const uint8_t* record, uint16_t signature, uint32_t length,
                                      ExtractState* s) {
  if (!s->file_mode) {
    if (signature == SIG_CD_TEXT && length >= 8) Append(s, reinterpret_cast<const char*>(record) + 8, length - 8);
    else if (signature == SIG_CD_PARAGRAPH && s->paragraphs) Append(s, " ", 1);
    return 0;
  }
  // Headers matter only while measuring, and the first one sets the declared size; later ones are
  // skipped.
  if (signature == SIG_CD_FILEHEADER && s->buffer == nullptr && length >= sizeof(CDFILEHEADER)) {
    if (!s->declared_seen) {
      s->declared_seen = true;
      s->declared = le::U32(record, offsetof(CDFILEHEADER, FileDataSize));
    }
    return 0;
  }
  if (signature == SIG_CD_FILESEGMENT && length >= sizeof(CDFILESEGMENT)) {
    uint32_t size = le::U16(record, offsetof(CDFILESEGMENT, DataSize));
    // The segment's own size field is not enough: it is cut to the bytes the record really has
    // after its fixed part, so the copy stays inside the record.
    if (size > length - sizeof(CDFILESEGMENT)) {
      size = length - static_cast<uint32_t>(sizeof(CDFILESEGMENT));  // only up to the record's end
      s->damaged = true;
    }
    if (s->buffer == nullptr) s->held += size;
    else Append(s, reinterpret_cast<const char*>(record) + sizeof(CDFILESEGMENT), size);
  }
  return 0;
}

// Walks the records of every item of the name. 0 when the items ended (or the callback ended the walk with 546).
NotesStatus WalkItems(NOTEHANDLE note, const char* name, ExtractState* s) {
  NotesBlockRef item{}, value{};
  NotesItemType type = 0;
  DWORD valueLength = 0;
  NotesStatus st = NotesGetItemInfo(note, name, &item, &type, &value, &valueLength);
  while (st == 0) {
    if (type != TYPE_COMPOSITE) return 257;
    const auto* base = static_cast<const uint8_t*>(NotesLockHandle(value.pool));
    if (base == nullptr) return 263;
    const uint8_t* v = base + value.block;
    uint32_t at = 2;  // the data-type word
    NotesStatus cb = 0;
    while (cb == 0 && valueLength >= at + 2) {
      const uint8_t* rec = v + at;
      // The checks go from small to large: two bytes for the signature, then the whole header,
      // then the whole record. A record that fails one ends this item only, and the walk goes on
      // with the next item.
      if (RecordHeaderSize(rec) > valueLength - at) break;
      uint32_t length = 0;
      uint16_t signature = 0;
      if (ReadRecordHeader(rec, &length, &signature) != 0 || length > valueLength - at) break;
      cb = ExtractTextRecordCallback(rec, signature, length, s);
      // Records start at even offsets, so one of 7 bytes advances the walk by 8.
      at += length + (length & 1);
    }
    // The value is unlocked before the callback's status is looked at, so no return below leaves
    // it locked.
    NotesUnlockHandle(value.pool);
    if (cb == ERR_ITEM_NOT_FOUND) return 0;
    if (cb != 0) return cb;
    st = NotesGetNextItemInfo(note, item, name, &item, &type, &value, &valueLength);
  }
  return st == ERR_ITEM_NOT_FOUND ? 0 : st;
}

// Drops trailing blanks, keeping at least one character.
uint32_t TrimTrailingBlanks(const char* text, uint32_t length) {
  while (length > 1 && text[length - 1] == ' ') --length;
  return length;
}

uint32_t StripComments(char* text, uint32_t length) {
  uint32_t i = 0;
  while (i + 1 < length) {
    if (text[i] == '/' && text[i + 1] == '*' && length - i - 1 >= 3) {
      uint32_t j = i + 1;
      while (j + 1 < length && !(text[j] == '*' && text[j + 1] == '/')) ++j;
      if (j + 1 >= length) break;  // not closed: it stays
      std::memmove(text + i, text + j + 2, length - (j + 2));
      length -= j + 2 - i;
      continue;
    }
    ++i;
  }
  return TrimTrailingBlanks(text, length);
}

// Each byte is replaced one for one, so only the trimming changes the length.
uint32_t Flatten(char* text, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i)
    if (text[i] == '\0' || text[i] == '\r' || text[i] == '\n' || text[i] == '\t') text[i] = ' ';
  return TrimTrailingBlanks(text, length);
}

// Translates `source` bytes of text (cut to size - 1, trailing NULs left out) into buffer in the direction given
// and terminates it; returns the bytes written.
uint16_t TranslateCut(const char* text, uint32_t source, char* buffer, uint16_t size, uint16_t direction,
                      NotesCharsetInfo set) {
  // size must not be 0. The source is cut to the buffer's room before translation, and the result
  // is capped again below, since the byte count may change in translation.
  if (source > size - 1u) source = size - 1u;
  while (source > 0 && text[source - 1] == '\0') --source;
  uint16_t written = static_cast<uint16_t>(size - 1u);
  NotesTranslateCharset(text, static_cast<uint16_t>(source), buffer, &written, direction, set);
  if (written > size - 1u) written = static_cast<uint16_t>(size - 1u);
  buffer[written] = '\0';
  return written;
}

}  // namespace

uint16_t TranslateFromLMBCS(LSXLsiSession* session, const char* text, uint16_t length, char* buffer, uint16_t size,
                            uint16_t csid, int32_t) {
  if (buffer == nullptr || size == 0) return 0;
  if (text == nullptr) {
    buffer[0] = '\0';
    return 0;
  }
  NotesCharsetInfo set = 0;
  uint16_t result = 0;
  bool done = false;
  if (NotesLoadCharset(csid, &set) == 0) {
    uint16_t measured = 0;
    // A given length is accepted only when the measured bytes reach it; otherwise the plain copy
    // takes over.
    if (NotesCharBytes(Lmbcs(session), text, length == kTextTerminated ? 0xFFFF : length, 0xFFFF, &measured) == 0 &&
        (length == kTextTerminated || length <= measured)) {
      result = TranslateCut(text, length == kTextTerminated ? measured : length, buffer, size,
                            kTranslateLmbcsToSet, set);
      done = true;
    }
  }
  if (!done) result = PlainCopy(text, length, buffer, size);
  // Released only after the translation, which still uses the set; the plain copy path comes
  // through here as well.
  if (set != 0) NotesUnloadCharset(set);
  return result;
}

uint16_t TranslateToLMBCS(LSXLsiSession*, const char* text, uint16_t length, char* buffer, uint16_t size,
                          uint16_t csid) {
  if (buffer == nullptr || size == 0) return 0;
  if (text == nullptr) {
    buffer[0] = '\0';
    return 0;
  }
  NotesCharsetInfo set = 0;
  uint16_t result = 0;
  bool done = false;
  if (NotesLoadCharset(csid, &set) == 0) {
    uint16_t bytes = 0;
    // The length counts characters here, so the set turns it into bytes first. A result of 0 bytes
    // goes to the plain copy.
    if (NotesCharBytes(set, text, 0xFFFF, length, &bytes) == 0 && bytes > 0) {
      result = TranslateCut(text, bytes, buffer, size, kTranslateSetToLmbcs, set);
      done = true;
    }
  }
  if (!done) result = PlainCopy(text, length, buffer, size);
  if (set != 0) NotesUnloadCharset(set);
  return result;
}

NotesStatus ExtractItemText(NOTEHANDLE note, const char* itemName, char** buffer, uint32_t* length,
                            int32_t paragraphs, int32_t fileMode, int32_t flatten, int32_t stripComments) {
  if (buffer == nullptr || length == nullptr) return 263;
  if (itemName == nullptr) return 0;
  {
    // This lookup comes first because WalkItems answers 0 both for a missing item and for one read
    // to its end; here a missing item leaves the caller's buffer and length alone.
    NotesBlockRef item{}, value{};
    NotesItemType type = 0;
    DWORD valueLength = 0;
    NotesStatus st = NotesGetItemInfo(note, itemName, &item, &type, &value, &valueLength);
    if (st == ERR_ITEM_NOT_FOUND) return 0;
    if (st != 0) return st;
  }
  ExtractState s{fileMode, paragraphs, 0, 0, nullptr, false, itemName};
  // First pass: with no buffer set, the walk only measures.
  NotesStatus st = WalkItems(note, itemName, &s);
  if (st != 0) return st;
  uint32_t measured = s.length;
  if (fileMode) {
    // The header's size is checked against the segments that follow it: a header that declares more than they
    // hold (a damaged or hostile resource declaring gigabytes) gets a buffer of what they hold.
    measured = s.declared;
    // The smaller of the two sizes wins: 1000 declared and 600 held gives 600; 600 declared and
    // 1000 held also gives 600, and the second pass then cuts the rest and sets the damaged flag.
    if (s.held < s.declared) {
      measured = static_cast<uint32_t>(s.held);
      LogLine(0, "VEXIL: Damaged record in item %s: its header declares %lu bytes, its segments hold %lu", itemName,
              static_cast<unsigned long>(s.declared), static_cast<unsigned long>(s.held));
    }
    // Cleared so that the message after the second pass speaks of that pass alone.
    s.damaged = false;
  }
  // *length is read as the room of a buffer passed in, which must have one more byte for the
  // terminator. A buffer that is too small is freed, not grown, so it must come from malloc and
  // its old content is lost.
  if (*buffer == nullptr || *length < measured) {
    std::free(*buffer);
    *buffer = static_cast<char*>(std::malloc(static_cast<size_t>(measured) + 1));
    if (*buffer == nullptr) {
      *length = 0;
      return 263;
    }
  }
  std::memset(*buffer, 0, static_cast<size_t>(measured) + 1);
  *length = measured;
  // Setting the buffer switches Append from counting to copying; the length restarts at 0 because
  // it is now the write position.
  s.buffer = *buffer;
  s.length = 0;
  s.limit = measured;
  st = WalkItems(note, itemName, &s);
  if (s.damaged) LogLine(0, "VEXIL: Damaged record in item %s: more data than its header declares", itemName);
  uint32_t size = s.length < measured ? s.length : measured;
  if (stripComments) size = StripComments(*buffer, size);
  if (flatten) size = Flatten(*buffer, size);
  (*buffer)[size] = '\0';
  *length = size;
  // Even when the second walk fails, the buffer is terminated, its length is set and the caller
  // has to free it.
  return st;
}
