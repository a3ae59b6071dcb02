// Graphics kept as attachments (see graphicstore.h).
#include "editing/graphicstore.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>
#include <sys/mman.h>
#include <vector>

#include "chunk/rtchunki.h"
#include "media/attachments.h"
#include "platform/records/cdrecords.h"
#include "platform/records/recordkinds.h"
#include "platform/records/le.h"
#include "platform/store/objects.h"
#include "platform/store/store.h"
#include "editing/recfield.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"
#include "session/nocase.h"

namespace {

constexpr NotesStatus kBadArgument = 1028;
constexpr NotesStatus kDamaged = 257;
constexpr NotesStatus kNoMemory = 263;
constexpr uint16_t kBlockType = 0x8000;
constexpr uint32_t kStorageLinkFixed = 24;
constexpr uint32_t kBitmapHeaderLength = 38;
constexpr uint32_t kRecordMax = 0x10000;
constexpr const char* kLabel = "rtproc6";

// An image resource reference: a resource link of kind 3 and resource class 19.
bool IsImageResourceReference(const cdrecord_info* n) {
  if (n == nullptr || !IsResourceLinkRecord(n->signature)) return false;
  RecordView r(n->data, n->length);
  return r.U16(8) == 3 && r.U16(10) == 19;
}

DBHANDLE DatabaseOf(alter_info* ai) {
  ZeltoRTItem* item = ai->chunk != nullptr ? ai->chunk->item : nullptr;
  if (item != nullptr && item->db != NULLHANDLE) return item->db;
  DBHANDLE db = NULLHANDLE;
  if (NotesGetNoteHeader(ai->note, 0, &db) != 0) return NULLHANDLE;
  return db;
}

// The first free attachment name: "Graphic", else "Graphic0" to "Graphic999" (names compared as attachments are
// looked up: same length, ASCII letters without regard to case). 0, 1028 when every one is taken, or the status of
// a failing walk.
NotesStatus ChooseName(NOTEHANDLE note, char* name, size_t capacity) {
  std::vector<std::string> names;
  NotesStatus st = ListAttachmentNames(note, &names);
  if (st != 0) return st;
  auto taken = [&names](const char* candidate) {
    for (const std::string& n : names)
      if (n.size() == std::strlen(candidate) && NoCaseCmpN(n.data(), candidate, n.size()) == 0) return true;
    return false;
  };
  for (int n = -1; n <= 999; ++n) {
    if (n < 0) std::snprintf(name, capacity, "Graphic");
    else std::snprintf(name, capacity, "Graphic%d", n);
    if (!taken(name)) return 0;
  }
  return kBadArgument;
}

// A block of many megabytes that is written once from end to end is asked to lie on huge pages: its first touch
// then costs one fault per 2 MB instead of one per 4 KB (a hint; without huge pages it works the same).
void AdviseHugePages(uint8_t* block, uint64_t size) {
  constexpr uintptr_t kHugePage = 2u << 20;
  if (size < 2 * kHugePage) return;
  const uintptr_t from = (reinterpret_cast<uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(block) + size) & ~(kHugePage - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

void LogOutOfMemory(int line) { NotesLogText("Out of memory at %d in %s", kNoMemory, line, kLabel); }

// ---- the stream reader of a stored object ----

struct StoredReader {
  alter_info* ai = nullptr;
  uint64_t object_size = 0;       // bytes the object holds (the file's recorded size)
  uint64_t delivered = 0;
  bool header_done = false;
  uint32_t count = 0;
  std::vector<uint16_t> lengths;
  uint32_t segment = 0;           // index of the current segment
  bool at_segment_start = true;   // the next bytes are a segment's marker
  uint32_t left = 0;              // bytes of the current segment after its marker not read yet
  std::vector<uint8_t> carry;     // bytes received and not consumed yet
  size_t consumed = 0;            // of carry
  NotesStatus status = 0;
};

// Consumes what can be consumed of the reader's bytes. 0 to go on (waiting for more), else the status that ends.
NotesStatus Consume(StoredReader* r) {
  auto avail = [r]() { return r->carry.size() - r->consumed; };
  auto at = [r]() { return r->carry.data() + r->consumed; };
  if (!r->header_done) {
    if (avail() < 2) return 0;
    const uint32_t count = le::U16(at());
    if (count == 0 || count > kStoredSegmentsMax) return kDamaged;
    if (avail() < 2 + 2 * static_cast<size_t>(count)) return 0;
    uint64_t total = 2 + 2 * static_cast<uint64_t>(count);
    r->lengths.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
      r->lengths[i] = le::U16(at(), 2 + 2 * i);
      if (r->lengths[i] < 2 || (r->lengths[i] & 1) != 0) return kDamaged;
      total += r->lengths[i];
    }
    if (total != r->object_size) return kDamaged;  // the table does not add up to the object
    r->count = count;
    r->consumed += 2 + 2 * static_cast<size_t>(count);
    r->header_done = true;
  }
  while (r->segment < r->count) {
    if (r->at_segment_start) {
      if (avail() < 2) return 0;
      if (le::U16(at()) != 1) return kDamaged;
      r->consumed += 2;
      r->left = r->lengths[r->segment] - 2u;
      r->at_segment_start = false;
    }
    if (r->left == 0) {
      ++r->segment;
      r->at_segment_start = true;
      continue;
    }
    CdHeader h;
    if (!CdDecodeHeader(at(), avail(), &h)) {
      if (avail() >= 6) return kDamaged;
      return 0;  // the header goes on in the next piece
    }
    const uint32_t padded = CdPaddedLength(h.length);
    if (h.length < h.header_size || h.length > kRecordMax || padded > r->left) return kDamaged;
    if (avail() < padded) return 0;
    NotesStatus st = WriteRunRecord(r->ai, at(), h.signature, h.length);
    if (st != 0) return st;
    r->consumed += padded;
    r->left -= padded;
  }
  return avail() != 0 ? kDamaged : 0;  // bytes beyond the last segment
}

NotesStatus StoredPiece(const void* data, DWORD length, void* context) {
  auto* r = static_cast<StoredReader*>(context);
  try {
    // Consumed bytes are dropped before new ones come in, so the carry holds at most one record and a piece.
    if (r->consumed != 0) {
      r->carry.erase(r->carry.begin(), r->carry.begin() + static_cast<std::ptrdiff_t>(r->consumed));
      r->consumed = 0;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    r->carry.insert(r->carry.end(), bytes, bytes + length);
  } catch (const std::bad_alloc&) {
    LogOutOfMemory(__LINE__);
    r->status = kNoMemory;
    return r->status;
  }
  r->delivered += length;
  r->status = Consume(r);
  return r->status;
}

// ---- the store side ----

// Lays the records out in segments: the length of each. false when a segment would outgrow its 16-bit length or
// the table its 1,000 entries.
bool LayOut(cdrecord_info* first, cdrecord_info* last, std::vector<uint32_t>* lengths) {
  lengths->clear();
  for (cdrecord_info* n = first; n != nullptr; n = n->next) {
    const uint32_t padded = CdPaddedLength(n->length);
    if (lengths->empty() || lengths->back() + padded > kStoredSegmentLimit) lengths->push_back(2);
    lengths->back() += padded;
    if (lengths->back() > 0xFFFF || lengths->size() > kStoredSegmentsMax) return false;
    if (n == last) return true;
  }
  return false;  // last does not follow first
}

}  // namespace

NotesStatus StoreGraphicAsAttachment(alter_info* ai, cdrecord_info* first, cdrecord_info* last) {
  if (ai == nullptr || first == nullptr || last == nullptr || ai->note == NULLHANDLE) return kNoMemory;
  // 1. The name.
  char name[32];
  NotesStatus st = ChooseName(ai->note, name, sizeof name);
  if (st != 0) return st;
  // 2. The layout.
  std::vector<uint32_t> lengths;
  if (!LayOut(first, last, &lengths)) return kDamaged;
  uint64_t size = 2 + 2 * static_cast<uint64_t>(lengths.size());
  for (uint32_t l : lengths) size += l;
  if (size > kMaxObjectSize) return kDamaged;
  // 3-4. The object's bytes, in one block.
  DBHANDLE db = DatabaseOf(ai);
  DHANDLE block = NULLHANDLE;
  st = NotesAllocHandle(kBlockType, static_cast<uint32_t>(size), &block);
  if (st != 0) return st & 0x3FFF;
  auto* p = static_cast<uint8_t*>(NotesLockHandle(block));
  if (p == nullptr) {
    NotesFreeHandle(block);
    return kNoMemory;
  }
  AdviseHugePages(p, size);
  le::PutU16(p, 0, static_cast<uint16_t>(lengths.size()));
  for (size_t i = 0; i < lengths.size(); ++i) le::PutU16(p, 2 + 2 * i, static_cast<uint16_t>(lengths[i]));
  size_t at = 2 + 2 * lengths.size();
  uint32_t inSegment = kStoredSegmentLimit + 1;  // forces the first marker
  for (cdrecord_info* n = first;; n = n->next) {
    const uint32_t padded = CdPaddedLength(n->length);
    if (inSegment + padded > kStoredSegmentLimit) {
      le::PutU16(p, at, 1);
      at += 2;
      inSegment = 2;
    }
    std::memcpy(p + at, n->data, n->length);
    if (padded != n->length) p[at + n->length] = 0;
    at += padded;
    inSegment += padded;
    if (n == last) break;
  }
  NotesUnlockHandle(block);
  DWORD objectId = 0;
  st = NotesAllocObject(db, static_cast<DWORD>(size), 1, 0, &objectId);
  if (st == 0) {
    st = NotesWriteObject(db, objectId, block, 0, static_cast<DWORD>(size));  // checked: no item without its bytes
    if (st != 0) NotesFreeObject(db, objectId);
  }
  NotesFreeHandle(block);
  if (st != 0) return st & 0x3FFF;
  FILEOBJECT fo{};
  fo.ObjectType = kObjectTypeFile;
  fo.ObjectID = objectId;
  fo.HostType = kStoredHostType;
  fo.FileSize = static_cast<uint32_t>(size);
  st = AppendFileObjectItem(ai->note, fo, name);
  if (st != 0) {
    NotesFreeObject(db, objectId);
    return st & 0x3FFF;
  }

  // 5. The graphic left in the text.
  const cdrecord_info* bitmap = nullptr;
  const cdrecord_info* image = nullptr;
  const cdrecord_info* end = nullptr;
  for (cdrecord_info* n = first;; n = n->next) {
    if (n->signature == SIG_CD_GRAPHIC || n->signature == SIG_CD_BEGIN) {
      if (st == 0) st = WriteRunRecord(ai, n->data, n->signature, n->length);
    } else if (n->signature == SIG_CD_BITMAPHEADER && bitmap == nullptr) {
      bitmap = n;
    } else if (n->signature == SIG_CD_IMAGEHEADER && image == nullptr) {
      image = n;
    } else if (n->signature == SIG_CD_END && end == nullptr) {
      end = n;
    }
    if (n == last) break;
  }
  const size_t nameLength = std::strlen(name);
  uint8_t link[kStorageLinkFixed + 32] = {};
  le::PutU16(link, 0, SIG_CD_STORAGELINK);
  le::PutU16(link, 2, static_cast<uint16_t>(kStorageLinkFixed + nameLength));
  le::PutU16(link, 4, 1);  // an object of the note
  le::PutU16(link, 6, 1);  // load type
  le::PutU16(link, 10, static_cast<uint16_t>(nameLength));
  std::memcpy(link + kStorageLinkFixed, name, nameLength);
  if (st == 0) st = WriteRunRecord(ai, link, SIG_CD_STORAGELINK, static_cast<uint32_t>(kStorageLinkFixed + nameLength));
  if (st == 0 && bitmap != nullptr) {
    st = WriteRunRecord(ai, bitmap->data, bitmap->signature, bitmap->length);
  } else if (st == 0) {
    uint8_t header[kBitmapHeaderLength] = {};
    RecordView ih(image != nullptr ? image->data : nullptr, image != nullptr ? image->length : 0);
    le::PutU16(header, 0, SIG_CD_BITMAPHEADER);  // long form
    le::PutU32(header, 2, kBitmapHeaderLength);
    le::PutU16(header, 22, image != nullptr ? ih.U16(8) : 100);
    le::PutU16(header, 24, image != nullptr ? ih.U16(10) : 100);
    st = WriteRunRecord(ai, header, SIG_CD_BITMAPHEADER, kBitmapHeaderLength);
  }
  if (st == 0 && end != nullptr) st = WriteRunRecord(ai, end->data, end->signature, end->length);
  if (st != 0) {
    // The text keeps the graphic (the run fails): the new attachment goes again.
    NotesBlockRef item{};
    if (FindAttachmentItem(ai->note, name, 0, &item, nullptr) == 0) NotesDetachFile(ai->note, item);
    NotesFreeObject(db, objectId);
    return st;
  }
  return 0;
}

NotesStatus InsertCDRecordsFromAttachment(alter_info* ai, const char* name, cdrecord_info*, int) {
  if (ai == nullptr || name == nullptr || ai->note == NULLHANDLE) return kBadArgument;
  NotesBlockRef item{};
  FILEOBJECT fo{};
  NotesStatus st = FindAttachmentItem(ai->note, name, 0, &item, &fo);
  if (st == ERR_ITEM_NOT_FOUND) return kBadArgument;
  if (st != 0) return st;
  StoredReader reader;
  reader.ai = ai;
  reader.object_size = fo.FileSize;
  st = NotesExtractFileToCallback(ai->note, item, nullptr, 0, StoredPiece, &reader);
  if (reader.status != 0) return reader.status;
  if (st != 0) return st;
  // Everything the table promised must have come.
  if (!reader.header_done || reader.segment != reader.count || reader.delivered != reader.object_size)
    return kDamaged;
  return NotesDetachFile(ai->note, item);
}

namespace {

bool IsSofMarker(uint8_t code) {
  return (code >= 0xC0 && code <= 0xC3) || (code >= 0xC5 && code <= 0xC7) || (code >= 0xC9 && code <= 0xCB) ||
         (code >= 0xCD && code <= 0xCF);
}

// Sizes from the bytes of the first image segment. Returns the image type found (1 GIF, 2 JPEG, 5 BMP), 0 none.
uint16_t SniffSegment(const uint8_t* d, uint32_t n, uint16_t* width, uint16_t* height, bool* foundW, bool* foundH) {
  if (n >= 3 && std::memcmp(d, "GIF", 3) == 0) {
    if (n >= 10) {
      if (uint16_t w = le::U16(d, 6)) *width = w, *foundW = true;
      if (uint16_t h = le::U16(d, 8)) *height = h, *foundH = true;
    }
    return 1;
  }
  if (n >= 2 && d[0] == 'B' && d[1] == 'M') return 5;
  uint32_t i = 2;
  while (i + 10 <= n) {
    if (d[i] != 0xFF || d[i + 1] == 0xFF) {
      ++i;
      continue;
    }
    const uint8_t code = d[i + 1];
    const uint32_t segment = (static_cast<uint32_t>(d[i + 2]) << 8) | d[i + 3];
    if (IsSofMarker(code)) {
      const uint16_t h = static_cast<uint16_t>((d[i + 5] << 8) | d[i + 6]);
      const uint16_t w = static_cast<uint16_t>((d[i + 7] << 8) | d[i + 8]);
      if (w) *width = w, *foundW = true;
      if (h) *height = h, *foundH = true;
      break;
    }
    if (segment < 2) break;
    i += 2 + segment;
  }
  return 2;
}

}  // namespace

NotesStatus GetImageDataDimensions(cdrecord_info* node, uint16_t* width, uint16_t* height) {
  if (width == nullptr || height == nullptr) return kBadArgument;
  if (*width == 0) *width = 100;
  if (*height == 0) *height = 100;
  bool foundW = false, foundH = false;
  uint16_t type = 0;
  for (cdrecord_info* n = node; n != nullptr && !(foundW && foundH); n = n->next) {
    RecordView r(n->data, n->length);
    size_t wAt = 0, hAt = 0;
    switch (n->signature) {
      case SIG_CD_IMAGEHEADER:
        wAt = 8, hAt = 10;
        if (r.Has(6, 2)) type = r.U16(6);
        break;
      case SIG_CD_BITMAPHEADER:
        wAt = 22, hAt = 24;
        break;
      case SIG_CD_GRAPHIC:
        if (r.U16(22) != 0) wAt = 6, hAt = 8;
        break;
      case SIG_CD_IMAGESEGMENT:
        if (type == 0) {
          const uint32_t size = r.ClippedLength(10, r.U16(6));
          if (size != 0) type = SniffSegment(n->data + 10, size, width, height, &foundW, &foundH);
        }
        break;
      default:
        break;
    }
    if (wAt != 0 && !foundW && r.Has(wAt, 2) && r.U16(wAt) != 0) *width = r.U16(wAt), foundW = true;
    if (hAt != 0 && !foundH && r.Has(hAt, 2) && r.U16(hAt) != 0) *height = r.U16(hAt), foundH = true;
  }
  return 0;
}

// ---- the executor worker of code 68 ----

NotesStatus GraphicStorageWorker(uint8_t*, uint16_t signature, uint32_t, alter_info* ai, execframe_info* frame) {
  cdrecord_info* node = ai->current_node;
  if (signature != SIG_CD_GRAPHIC || node == nullptr || ai->str1 == nullptr) return 0;
  const bool storage = NoCaseCmp(ai->str1, "storage") == 0;
  const bool inlined = NoCaseCmp(ai->str1, "inline") == 0;
  if (!storage && !inlined) return 0;
  // 1. The graphic's first image record.
  cdrecord_info* image = node->next;
  for (; image != nullptr; image = image->next) {
    const uint16_t s = image->signature;
    if (s == 0x52 || s == SIG_CD_STORAGELINK || s == SIG_CD_IMAGESEGMENT || s == SIG_CD_BITMAPSEGMENT ||
        s == SIG_CD_TEXT || s == SIG_CD_HOTSPOTEND || IsResourceLinkRecord(s))
      break;
  }
  if (image == nullptr) return 0;
  if (storage) {
    const uint16_t s = image->signature;
    if (!(s == 0x52 || s == SIG_CD_IMAGESEGMENT || s == SIG_CD_BITMAPSEGMENT) || IsImageResourceReference(image))
      return 0;
    cdrecord_info* last = node;
    for (cdrecord_info* n = node->next; n != nullptr; n = n->next) {
      const uint16_t t = n->signature;
      if (!(t == SIG_CD_IMAGEHEADER || t == SIG_CD_IMAGESEGMENT || t == 0x52 || t == SIG_CD_BITMAPHEADER ||
            t == SIG_CD_BITMAPSEGMENT || t == SIG_CD_WINMETAHEADER || t == 0xFF87 || t == SIG_CD_COLORTABLE ||
            t == SIG_CD_PATTERNTABLE || t == SIG_CD_TRANSPARENTTABLE))
        break;
      last = n;
    }
    if (last == node || last->next == nullptr) return 0;  // nothing to store, or no record after the graphic
    NotesStatus st = StoreGraphicAsAttachment(ai, node, last);
    if (st != 0) return st;
    frame->emit_length = 0;
    ai->skip_through = SettledNumberOf(ai->list, ai->current_node, last);  // the stored records are not written again
    MarkItemModified(ai);
    return 0;
  }
  // inline
  if (image->signature != SIG_CD_STORAGELINK) return 0;
  RecordView link(image->data, image->length);
  if (link.U16(4) != 1) return 0;
  const uint32_t nameLength = link.ClippedLength(kStorageLinkFixed, link.U16(10));
  char* name = ai->session->scratch2;
  const uint32_t n = nameLength < kScratchSize - 1 ? nameLength : kScratchSize - 1;
  if (n != 0) std::memcpy(name, image->data + kStorageLinkFixed, n);
  name[n] = '\0';
  NotesStatus st = InsertCDRecordsFromAttachment(ai, name, image, 1);
  if (st != 0) return st;
  frame->emit_length = 0;
  cdrecord_info* last = image;
  if (image->next != nullptr && image->next->signature == SIG_CD_BITMAPHEADER) last = image->next;
  ai->skip_through = SettledNumberOf(ai->list, ai->current_node, last);
  MarkItemModified(ai);
  return 0;
}

void ListGraphicStorageWorker(executorworkers_info* table) {
  table->code[68] = GraphicStorageWorker;
}
