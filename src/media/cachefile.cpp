// Output caches into files (see cachefile.h).
#include "media/cachefile.h"

#include <cstring>
#include <string>

#include "session/attachment.h"
#include "session/cache.h"
#include "session/lsxsessi.h"

// Walks the segments of a named cache in order and writes each to an open file according to its
// kind: attachment bytes, attachment as base64, or plain text. Failures do not stop the walk; the
// first one is remembered and returned with its top two bits cleared.
NotesStatus WriteCacheToFile(LSXLsiSession* session, NOTEHANDLE note, FILE* file, const char* cacheName) {
  if (session == nullptr || file == nullptr || cacheName == nullptr) return 257;
  NotesStatus result = 0;
  auto keep = [&](NotesStatus st) {
    if (result == 0) result = st;
  };
  for (cachedstuff_info* s = session->GetNextCache(cacheName, nullptr); s != nullptr;
       s = session->GetNextCache(cacheName, s)) {
    // Must come first, because the name below is built from the data whatever the segment's kind.
    if (s->data == nullptr) continue;
    // a whole-copy segment holds the attachment's name
    const std::string name(reinterpret_cast<const char*>(s->data), strnlen(reinterpret_cast<const char*>(s->data),
                                                                           s->used ? s->used : s->capacity));
    if (s->kind == 1) {
      keep(ReadAttachmentStream(note, name.c_str(), nullptr, file));
    } else if (s->kind == 2) {
      uint32_t count = 0;
      keep(EncodeAttachmentForMIME(session, note, nullptr, 0, name.c_str(), nullptr, file, kBase64Lf, &count));
    } else if (s->used != 0) {
      // the text without its carriage returns, in runs between them
      const char* p = reinterpret_cast<const char*>(s->data);
      const char* end = p + s->used;
      // The six bytes "ab\r\ncd" are written as "ab" and then "\ncd"; adjacent carriage returns
      // give empty runs, which are skipped.
      while (p < end) {
        const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>(end - p)));
        const char* stop = cr ? cr : end;
        const size_t n = static_cast<size_t>(stop - p);
        if (n != 0 && std::fwrite(p, 1, n, file) != n) keep(257);
        p = cr ? cr + 1 : end;
      }
    }
  }
  return result & 0x3FFF;
}
