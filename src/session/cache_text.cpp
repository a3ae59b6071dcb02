// Named output caches, the readers that go through the platform: into a note's items, translated into another
// character set, and the test for multibyte characters.
#include <cstring>

#include "platform/store/store.h"
#include "platform/text/charset.h"
#include "session/cache.h"
#include "session/textutil.h"

namespace {

constexpr uint16_t kTextItemType = 1280;

}  // namespace

uint32_t LSXLsiSession::CopyFromCachedStuffToField(const char* name, NOTEHANDLE note, const char* itemName) {
  uint32_t written = 0;
  for (cachedstuff_info* s = GetNextCache(name, nullptr); s; s = GetNextCache(name, s)) {
    if (!s->capacity || !s->used || !s->data) continue;
    // Each segment becomes one more text item of the name; a failed append ends the copy.
    if (NotesAppendItem(note, 0, itemName, kTextItemType, s->data, s->used) != 0) break;
    written += s->used;
  }
  return written;
}

uint32_t LSXLsiSession::TranslateFromCachedStuff(uint32_t bufferSize, const char* name, void* buffer,
                                                 uint16_t charset) {
  if (!globals || !name || !buffer || bufferSize == 0) return 0;
  NotesCharsetInfo info = 0;
  if (NotesLoadCharset(charset, &info) != 0) return 0;
  const NotesCharsetInfo lmbcs = globals->lmbcs_charset ? globals->lmbcs_charset : NotesGetLmbcsCharset();
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t written = 0;
  bool stopped = false;  // a translation came out short: later text must not follow a gap

  for (cachedstuff_info* s = GetNextCache(name, nullptr); s && !stopped && written < bufferSize;
       s = GetNextCache(name, s)) {
    if (!s->capacity || !s->used || !s->data) continue;
    uint32_t offset = 0;
    while (offset < s->used && !stopped && written < bufferSize) {
      const uint8_t* source = s->data + offset;
      uint16_t take = LmbcsPieceLength(lmbcs, source, s->used - offset);
      const uint32_t room32 = bufferSize - written;
      const uint16_t room = static_cast<uint16_t>(room32 < kTextPieceMax ? room32 : kTextPieceMax);
      uint16_t measured = take;
      if (NotesCharBytes(info, source, take, kTextNulTerminated, &measured) != 0) measured = take;
      if (measured > room) {
        // Take as many source bytes as there is room, then fewer while the text still needs more than the room.
        take = take < room ? take : room;
        while (take >= 2) {
          if (NotesCharBytes(info, source, take, kTextNulTerminated, &measured) != 0 || measured <= room) break;
          --take;
        }
      }
      uint16_t length = room;
      const NotesStatus status = NotesTranslateCharset(source, take, out + written, &length, kTranslateLmbcsToSet, info);
      // A translation that did not fit has written the whole characters that did.
      if (length > room) length = room;
      written += length;
      offset += take;
      if (written < bufferSize) out[written] = 0;
      if (status != 0 || length == 0) stopped = true;
    }
  }
  NotesUnloadCharset(info);
  return written;
}

int LSXLsiSession::MultibyteCharactersInCachedStuff(const char* name, int includeWholeCopies) {
  if (!globals || !name) return 0;
  const NotesCharsetInfo lmbcs = globals->lmbcs_charset ? globals->lmbcs_charset : NotesGetLmbcsCharset();
  for (cachedstuff_info* s = GetNextCache(name, nullptr); s; s = GetNextCache(name, s)) {
    if (!s->data || (s->kind != 0 && !includeWholeCopies)) continue;
    const uint8_t* p = s->data;
    const uint8_t* end = s->data + s->used;
    while (p < end) {
      // Only a lead byte starts a character of more than one byte.
      if (!NotesIsLeadByte(lmbcs, *p)) {
        ++p;
        continue;
      }
      const uint32_t left = static_cast<uint32_t>(end - p);
      uint16_t bytes = 1;
      if (NotesCharBytes(lmbcs, p, static_cast<uint16_t>(left < kTextPieceMax ? left : kTextPieceMax), 1, &bytes) != 0)
        bytes = 1;
      if (bytes > 1 && *p > 3 && *p != 20) return 1;
      p += bytes ? bytes : 1;
    }
  }
  return 0;
}
