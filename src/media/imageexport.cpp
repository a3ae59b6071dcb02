// Image export and image resources (see imageexport.h).
#include "media/imageexport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "media/graphicimport.h"
#include "media/imagechain.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/store/store.h"
#include "richtext/cdlist.h"
#include "richtext/collsvc.h"
#include "richtext/loader.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"

namespace {

constexpr NotesStatus kNoMemory = 263;
constexpr NotesStatus kRefused = 1028;
constexpr uint32_t kPayloadStart = 10;
constexpr uint32_t kPoolLimit = 64893;
constexpr uint32_t kEncodeSlack = 512;
constexpr uint32_t kImageDataItemLimit = 49022;

bool IsSegment(const cdrecord_info* n) { return n != nullptr && n->signature == SIG_CD_IMAGESEGMENT; }

// The payload of a segment: its DataSize, bounded by what its record holds.
uint32_t Payload(const cdrecord_info* n, const uint8_t** bytes) {
  if (n->data == nullptr || n->length < kPayloadStart) return 0;
  const uint32_t declared = le::U16(n->data, offsetof(CDIMAGESEGMENT, DataSize));
  const uint32_t room = n->length - kPayloadStart;
  *bytes = n->data + kPayloadStart;
  return declared < room ? declared : room;
}

// The first segment of the image whose header is this node (directly after it, or after the extended header).
cdrecord_info* FirstSegment(cdrecord_info* header) {
  cdrecord_info* n = header->next;
  if (n != nullptr && n->signature == SIG_CD_IMAGEHEADER2) n = n->next;
  return IsSegment(n) ? n : nullptr;
}

// The first image header or bitmap header from node on, before any text or paragraph.
cdrecord_info* FindImage(cdrecord_info* node) {
  for (; node != nullptr; node = node->next) {
    switch (node->signature) {
      case SIG_CD_IMAGEHEADER:
      case SIG_CD_BITMAPHEADER: return node;
      case SIG_CD_TEXT:
      case SIG_CD_PARAGRAPH:
      case SIG_CD_PABREFERENCE: return nullptr;
      default: break;
    }
  }
  return nullptr;
}

bool WriteAll(int fd, const uint8_t* bytes, uint32_t count) {
  while (count > 0) {
    const ssize_t done = ::write(fd, bytes, count);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes += done;
    count -= static_cast<uint32_t>(done);
  }
  return true;
}

// Writes the payload of the consecutive segments from first on into the file. 0 or 1028 (the file removed).
NotesStatus WriteSegmentsToFile(const char* path, cdrecord_info* first) {
  if (path == nullptr || path[0] == '\0') return kRefused;
  const int fd = ::open(path, O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return kRefused;
  bool ok = true;
  for (cdrecord_info* n = first; ok && IsSegment(n); n = n->next) {
    const uint8_t* bytes = nullptr;
    const uint32_t count = Payload(n, &bytes);
    ok = WriteAll(fd, bytes, count);
  }
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    if (regular) ::unlink(path);  // a short file is no copy of the image; a device stays
    return kRefused;
  }
  return 0;
}

}  // namespace

NotesStatus ExportGraphicToFile(void* context, const char* path, cdrecord_info* first) {
  cdrecord_info* image = FindImage(first);
  if (image == nullptr) return kRefused;
  if (image->signature == SIG_CD_BITMAPHEADER) {
    return ConvertBitmapToFile(context, path, image);
  }
  cdrecord_info* segment = FirstSegment(image);
  if (segment == nullptr) return kRefused;
  // Segments that fall short of the size or the count the header records lost bytes of the picture (a part of the
  // item that held them is gone): such a picture is not written as if it were whole. More than recorded is kept.
  if (ImageSegmentsFallShort(image)) return kRefused;
  return WriteSegmentsToFile(path, segment);
}

uint32_t CopyImageDataToBuffer(cdrecord_info* first, uint8_t* buffer, uint32_t size) {
  if (buffer == nullptr) return 0;
  cdrecord_info* image = first != nullptr ? FindImage(first) : nullptr;
  cdrecord_info* n = image != nullptr && image->signature == SIG_CD_IMAGEHEADER ? FirstSegment(image) : nullptr;
  if (n != nullptr && size > 0) {
    uint64_t total = 0;
    for (; IsSegment(n); n = n->next) {
      const uint8_t* bytes = nullptr;
      const uint32_t count = Payload(n, &bytes);
      if (total + count > size) break;
      std::memcpy(buffer + total, bytes, count);
      total += count;
    }
    if (!IsSegment(n) && total == size) {
      buffer[size] = 0;
      return size;
    }
  }
  std::memset(buffer, 0, static_cast<size_t>(size) + 1);
  return 0;
}

NotesStatus ExportImageResourceToFile(LSXLsiSession* session, const char* server, const char* databasePath,
                                      const char* name, const char* path) {
  if (session == nullptr) return kNoMemory;
  ZeltoRTItem* item = new (std::nothrow) ZeltoRTItem(session);
  if (item == nullptr) return kNoMemory;
  NotesStatus st = kRefused;
  if (name != nullptr && name[0] != '\0' && item->ConnectImageResource(server, databasePath, name, nullptr) == 0) {
    if (cdlist_info* list = LoadRecordList(item, 0, NULLHANDLE, nullptr)) {
      cdrecord_info* header = list->first;
      while (header != nullptr && header->signature != SIG_CD_IMAGEHEADER) header = header->next;
      cdrecord_info* segment = header != nullptr ? FirstSegment(header) : nullptr;
      if (segment != nullptr) st = WriteSegmentsToFile(path, segment);
      DestroyRecordList(session, list);
    }
  }
  delete item;
  return st;
}

char* EncodeImageResource(LSXLsiSession* session, DBHANDLE db, const char* name, FILE* file, uint32_t* length,
                          int* heapAllowed, const char* prefix, Base64LineKind kind, int32_t lines,
                          render_info* context) {
  if (heapAllowed != nullptr) *heapAllowed = 0;
  if (length != nullptr) *length = 0;
  if (session == nullptr || name == nullptr || name[0] == '\0') return nullptr;
  base64detail::ImageResource r;
  char* out = nullptr;
  if (base64detail::OpenImageResource(session, db, name, &r) == 0) {
    const size_t prefixLength = prefix != nullptr ? std::strlen(prefix) : 0;
    if (file != nullptr) {
      if (prefixLength > 0) std::fwrite(prefix, 1, prefixLength, file);
      Base64EncodeImageChain(nullptr, 0, r.header, file, kind, lines, context);
    } else {
      // The buffer holds the exact encoding of the segments and the slack. The header's declared size plays no
      // part: it may be smaller than the data, or declare gigabytes that a damaged resource does not hold.
      const uint64_t exact = Base64ImageExactLength(r.header, kind, lines);
      const uint64_t total = exact + kEncodeSlack + prefixLength;
      if (exact > 0 && total <= 0xFFFFFFFFu) {
        const bool heap = heapAllowed != nullptr && total > kPoolLimit;
        out = heap ? static_cast<char*>(std::calloc(total, 1))
                   : static_cast<char*>(TrackedAlloc(session, __LINE__, "imageexport", static_cast<uint32_t>(total), 1));
        if (out != nullptr) {
          if (heap) *heapAllowed = 1;
          if (prefixLength > 0) std::memcpy(out, prefix, prefixLength);
          const uint32_t produced =
              Base64EncodeImageChain(out + prefixLength, static_cast<uint32_t>(total - prefixLength), r.header,
                                     nullptr, kind, lines, context);
          if (length != nullptr) *length = produced;
        }
      }
    }
  }
  base64detail::CloseImageResource(session, &r);
  return out;
}

void FreeEncodedImageResource(LSXLsiSession* session, char* buffer, int heap) {
  if (buffer == nullptr) return;
  if (heap)
    std::free(buffer);
  else
    TrackedFree(session, __LINE__, "imageexport", buffer);
}

NotesStatus CreateImageResourceFromGraphic(const char* name, cdrecord_info* first, DBHANDLE db, int replace) {
  if (name == nullptr || name[0] == '\0' || first == nullptr || first->signature != SIG_CD_GRAPHIC ||
      first->next == nullptr || first->next->signature != SIG_CD_IMAGEHEADER || FirstSegment(first->next) == nullptr)
    return kRefused;

  NOTEID existing = 0;
  const bool exists = NotesFindDesignNoteByFlags(db, name, kNoteClassForm, "+i", &existing, 0) == 0;
  if (exists && !replace) return 0;

  NOTEHANDLE note = NULLHANDLE;
  NotesStatus st = NotesCreateNote(db, &note);
  if (st != 0) return st;
  const uint16_t klass = kNoteClassForm;
  struct NumberItem {
    const char* name;
    double value;
  };
  static constexpr NumberItem kNumbers[] = {{"$ImagesWide", 1}, {"$ImagesHigh", 1}, {"$ImagesColorize", 0}};
  st = NotesSetItemText(note, "$TITLE", name, 0xFFFF);
  if (st == 0) st = NotesSetItemText(note, "$ImageNames", name, 0xFFFF);
  if (st == 0) st = NotesSetItemText(note, "$Flags", "34CiQP", 0xFFFF);
  for (const NumberItem& n : kNumbers)
    if (st == 0) st = NotesSetItemNumber(note, n.name, n.value);

  // The graphic's records, in "$ImageData" values of at most 49,022 bytes (a longer record stands alone).
  std::vector<uint8_t> held;
  held.reserve(kImageDataItemLimit);
  auto flush = [&]() -> NotesStatus {
    if (held.empty()) return 0;
    const NotesStatus s =
        NotesAppendItem(note, 0, "$ImageData", TYPE_COMPOSITE, held.data(), static_cast<DWORD>(held.size()));
    held.clear();
    return s;
  };
  for (cdrecord_info* n = first; st == 0 && n != nullptr; n = n->next) {
    const uint16_t sig = n->signature;
    if (sig != SIG_CD_GRAPHIC && sig != SIG_CD_IMAGEHEADER && sig != SIG_CD_IMAGEHEADER2 &&
        sig != SIG_CD_IMAGESEGMENT)
      break;
    if (n->data == nullptr || n->length == 0) break;
    const size_t padded = n->length + (n->length & 1);
    if (held.size() + padded > kImageDataItemLimit) st = flush();
    if (st != 0) break;
    const size_t at = held.size();
    held.insert(held.end(), n->data, n->data + n->length);
    if (n->length & 1) held.push_back(0);
    if (sig == SIG_CD_GRAPHIC && n->length >= sizeof(CDGRAPHIC)) {
      le::PutU16(held.data() + at, offsetof(CDGRAPHIC, DestWidth), 0);
      le::PutU16(held.data() + at, offsetof(CDGRAPHIC, DestHeight), 0);
      le::PutU16(held.data() + at, offsetof(CDGRAPHIC, Resize), 0);
    }
  }
  if (st == 0) st = flush();
  if (st == 0) st = NotesSetNoteHeader(note, kNoteFieldClass, &klass);
  if (st == 0) st = NotesUpdateNote(note, 0);
  NotesCloseNote(note);
  if (st != 0) return st;
  // The old resource goes only once the new one is saved, so a failure never leaves the name without a resource.
  if (exists) st = NotesDeleteNote(db, existing, kDeleteForce);
  const NotesStatus refreshed = RefreshDesignCollection(db);
  return st != 0 ? st : refreshed;
}
