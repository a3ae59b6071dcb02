// The image data of a record chain and of an image resource (see imagechain.h).
#include "media/imagechain.h"

#include <cstddef>

#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/store/store.h"
#include "richtext/cdlist.h"
#include "richtext/loader.h"
#include "richtext/rtitemi.h"
#include "session/base64_lines.h"
#include "session/hooks.h"
#include "media/imageseg.h"

using namespace base64detail;

namespace base64detail {

cdrecord_info* FirstImageSegment(const cdrecord_info* header) {
  if (header == nullptr || header->signature != SIG_CD_IMAGEHEADER) return nullptr;
  // At most one extended header is stepped over. Any other record between the header and the first
  // segment makes the result null, even when segments follow later in the chain.
  cdrecord_info* n = header->next;
  if (n != nullptr && n->signature == SIG_CD_IMAGEHEADER2) n = n->next;
  return n != nullptr && n->signature == SIG_CD_IMAGESEGMENT ? n : nullptr;
}

}  // namespace base64detail

namespace {

// Walks the image data in windows of whole lines (the last window holds the tail).
template <class F>
void ForEachImageWindow(cdrecord_info* first, uint32_t unit, F&& f) {
  // node and position together are the read cursor: they are passed by address and carried from
  // one call to the next, so a walk always starts at the first segment with position 0.
  cdrecord_info* node = first;
  uint32_t position = 0;
  uint8_t scratch[kBase64LineBuffer];
  for (;;) {
    const uint8_t* window = nullptr;
    uint16_t got = GetImageSegmentWindow(static_cast<uint16_t>(unit), &node, &position, &window, scratch);
    f(window, got);
    // A window shorter than one unit ends the walk. Data that fills its last line exactly
    // therefore ends with an empty window: with a unit of 57, 114 bytes give two full lines and
    // then a call with 0 bytes, so f must accept a count of 0.
    if (got < unit) break;
  }
}

// Exact length of the encoding of the image data.
uint64_t ImageExactLength(cdrecord_info* first, const Layout& l) {
  // The number of slashes depends on the content, so the whole image is read once just to measure
  // it. Each escaped slash adds one character to the length the layout gives for the byte count.
  uint64_t bytes = 0, slashes = 0;
  ForEachImageWindow(first, l.bytes, [&](const uint8_t* w, uint16_t n) {
    bytes += n;
    if (l.escape && n) slashes += CountSlashes(w, n);
  });
  return LayoutLength(l, bytes, l.escape) + slashes;
}

void EncodeImage(Sink& s, const Layout& l, cdrecord_info* first) {
  ForEachImageWindow(first, l.bytes, [&](const uint8_t* w, uint16_t n) {
    // With 57 bytes a line, a last window of 130 bytes gives 2 whole lines and a tail of 16 bytes
    // starting at offset 114.
    const uint32_t lines = n / l.bytes;
    WholeLines(s, l, w, lines);
    if (n % l.bytes) TailLine(s, l, w + lines * l.bytes, n % l.bytes);
  });
}

}  // namespace

namespace base64detail {

uint32_t DeclaredImageSize(const cdrecord_info* header) {
  const cdrecord_info* second = header->next;
  // The size field takes bytes 4 to 7, so an extended header shorter than 8 bytes cannot supply it
  // and the first header is asked instead.
  if (second != nullptr && second->signature == SIG_CD_IMAGEHEADER2 && second->length >= 8)
    return le::U32(second->data, offsetof(CDIMAGEHEADER2, ImageDataSize));
  if (header->length >= 16) return le::U32(header->data, offsetof(CDIMAGEHEADER, ImageDataSize));
  return 0;
}

// Fills r step by step, so after a failure it holds just what was acquired up to then. Callers
// pass it to CloseImageResource whatever the status.
NotesStatus OpenImageResource(LSXLsiSession* session, DBHANDLE db, const char* name, ImageResource* r) {
  NOTEID id = 0;
  NotesStatus st = NotesFindDesignNoteByFlags(db, name, 4, "+i", &id, 0);
  if (st != 0) return st;
  r->item = new ZeltoRTItem(session);
  st = NotesOpenNote(db, id, 0, &r->note);
  if (st != 0) return st;
  st = r->item->ConnectBackend(r->note, "$ImageData", 0);
  if (st != 0) return st;
  r->list = LoadRecordList(r->item, 0, NULLHANDLE, nullptr);
  if (r->list == nullptr) return 546;
  for (cdrecord_info* n = r->list->first; n; n = n->next)
    if (n->signature == SIG_CD_IMAGEHEADER) {
      // This points into r->list and is valid only until CloseImageResource destroys that list.
      r->header = n;
      break;
    }
  return r->header ? 0 : 546;
}

void CloseImageResource(LSXLsiSession* session, ImageResource* r) {
  if (r->list) DestroyRecordList(session, r->list);
  // The database is the caller's and the note is closed here: the item only borrows them.
  if (r->item && r->item->state) r->item->state->borrowed_handles = 1;
  // The item is connected to the note, so it goes before the note is closed. Deleting a null item
  // does nothing, which covers a failed design lookup.
  delete r->item;
  if (r->note != NULLHANDLE) NotesCloseNote(r->note);
}

}  // namespace base64detail

bool ImageSegmentsFallShort(const cdrecord_info* header) {
  const cdrecord_info* segment = FirstImageSegment(header);
  if (segment == nullptr || header->data == nullptr || header->length < sizeof(CDIMAGEHEADER)) return false;
  // Both figures come from the first header; unlike DeclaredImageSize, this check does not consult
  // the extended header.
  const uint32_t declared = le::U32(header->data, offsetof(CDIMAGEHEADER, ImageDataSize));
  const uint32_t segments = le::U32(header->data, offsetof(CDIMAGEHEADER, SegCount));
  constexpr uint32_t kPayloadStart = sizeof(CDIMAGESEGMENT);
  uint64_t total = 0;
  uint32_t count = 0;
  for (const cdrecord_info* n = segment; n != nullptr && n->signature == SIG_CD_IMAGESEGMENT; n = n->next, ++count) {
    // The loop still counts a segment skipped here, so it adds to the segment count but brings no
    // bytes.
    if (n->data == nullptr || n->length < kPayloadStart) continue;
    const uint32_t size = le::U16(n->data, offsetof(CDIMAGESEGMENT, DataSize));
    const uint32_t room = n->length - kPayloadStart;
    // A segment that claims 5000 bytes in a record with room for 4000 adds 4000.
    total += size < room ? size : room;
  }
  return total < declared || count < segments;
}

uint32_t Base64ImageEncodedLength(const cdrecord_info* header, uint16_t lfFlag, int32_t lines) {
  if (header == nullptr || header->signature != SIG_CD_IMAGEHEADER || header->next == nullptr) return 0;
  // Works from the declared size without reading a segment, so the result can differ from
  // Base64ImageExactLength when the segments hold more or less than declared.
  return Base64EncodedLength(DeclaredImageSize(header), lfFlag, lines);
}

uint64_t Base64ImageExactLength(const cdrecord_info* header, Base64LineKind kind, int32_t lines) {
  cdrecord_info* first = FirstImageSegment(header);
  if (first == nullptr) return 0;
  // The layout arguments must stay the same as in Base64EncodeImageChain, or the measured length
  // would not match the text written.
  return ImageExactLength(first, WholeLineLayout(kind, lines, true));
}

uint32_t EncodeImageResourceLength(LSXLsiSession* session, DBHANDLE db, const char* name, uint16_t lfFlag,
                                   int32_t lines) {
  if (session == nullptr || name == nullptr || *name == '\0') return 0;
  ImageResource r;
  uint32_t length = 0;
  if (OpenImageResource(session, db, name, &r) == 0) length = Base64ImageEncodedLength(r.header, lfFlag, lines);
  CloseImageResource(session, &r);
  return length;
}

uint32_t Base64EncodeImageChain(char* output, uint32_t capacity, cdrecord_info* header, FILE* file,
                                Base64LineKind kind, int32_t lines, render_info* context) {
  if (output == nullptr && file == nullptr) return 0;
  cdrecord_info* first = FirstImageSegment(header);
  if (first == nullptr) return 0;
  EnsurePairTable();
  const Layout l = WholeLineLayout(kind, lines, true);
  Sink s;
  if (file) {
    s.file = file;
  } else {
    uint64_t need = ImageExactLength(first, l);
    const uint32_t flush = context && HaveRenderStage() ? session_hooks.render_flush_size(context) : 0;
    if (flush != 0) {
      s.context = context;
      s.flush_half = flush / 2;
      // Flushing empties the buffer once it is more than half the flush size full after a line, so
      // half plus one line buffer is enough for an image of any length. A flush size of 8000 needs
      // 4000 plus kBase64LineBuffer.
      if (need > s.flush_half + kBase64LineBuffer) need = s.flush_half + kBase64LineBuffer;
    }
    // The extra character is the terminator. A buffer that is too small is refused before anything
    // is written.
    if (need + 1 > capacity) return 0;
    s.out = output;
    s.capacity = capacity;
  }
  EncodeImage(s, l, first);
  // Output to a file gives 0 on success too, so callers cannot tell failure from it.
  return file ? 0 : s.count;
}

uint32_t Base64EncodeImageResource(LSXLsiSession* session, const char* cacheName, cdrecord_info* header,
                                   Base64LineKind kind, int32_t lines) {
  if (session == nullptr) return 0;
  cdrecord_info* first = FirstImageSegment(header);
  if (first == nullptr) return 0;
  EnsurePairTable();
  Sink s;
  s.session = session;
  s.cache = cacheName;
  session->shared_text[0] = '\0';
  EncodeImage(s, WholeLineLayout(kind, lines, false), first);
  // EncodeImage makes no final hand-over itself, so the text still held is passed on here, before
  // s.handed is read.
  HandOver(s);
  return s.handed;
}

NotesStatus MD5OfImageChain(cdrecord_info* header, char* out) {
  if (out == nullptr) return 257;
  cdrecord_info* node = FirstImageSegment(header);
  if (node == nullptr) return 257;
  const uint32_t declared = DeclaredImageSize(header);
  uint32_t state[4];
  md5detail::InitBlockState(state);
  uint32_t position = 0;
  uint8_t block[64];
  uint32_t done = 0;
  // done grows by 64 only while at least 64 bytes remain, so the unsigned difference cannot wrap.
  // A declared size of 150 compresses two blocks here and leaves 22 bytes for FinishDigest.
  while (declared - done >= 64) {
    ReadImageSegmentBlock(&node, &position, block);
    md5detail::CompressBlocks(state, block, 1);
    done += 64;
  }
  ReadImageSegmentBlock(&node, &position, block);  // zeros past the segments' end
  return md5detail::FinishDigest(state, block, declared - done, declared, out);
}

NotesStatus MD5OfImageResource(LSXLsiSession* session, DBHANDLE db, const char* name, char* out) {
  if (name == nullptr || *name == '\0' || out == nullptr) return 257;
  if (session == nullptr) return 546;
  ImageResource r;
  NotesStatus st = OpenImageResource(session, db, name, &r);
  if (st == 0) st = MD5OfImageChain(r.header, out);
  // The digest reads nodes owned by r.list, so the resource is closed only after it is complete.
  CloseImageResource(session, &r);
  return st;
}
