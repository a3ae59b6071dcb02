// The item's font table, "$Fonts" additions and merges, face listings and style mappings.
#include "richtext/fonttable.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/ods/ods.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/records/types.h"
#include "platform/store/store.h"
#include "session/lsxsessi.h"
#include "session/nocase.h"

namespace {

// Two face names of at most `max` bytes (terminated earlier when shorter) equal but for case.
bool SameFaceName(const char* a, const char* b, size_t max) {
  // strnlen keeps both reads inside the field, so a stored name that fills it without a terminator
  // can be passed directly.
  return EqualsNoCase(std::string_view(a, strnlen(a, max)), std::string_view(b, strnlen(b, max)));
}

constexpr const char* kFontsItem = "$Fonts";
constexpr uint8_t kLowestCountedId = 4;  // ids are counted from at least 4, so the first added face is 5

struct GenericFamily {
  const char* name;
  uint8_t id;
};
// AddToFontTable runs these names through CleanName before comparing. The hyphen is dropped on
// both sides, so "sans-serif" is compared as "sansserif".
constexpr GenericFamily kGenericFamilies[] = {
    {"sans-serif", 1}, {"serif", 0}, {"cursive", 0}, {"fantasy", 0}, {"monospace", 4},
};

// Letters, digits and blanks of the name, up to a line break, at most 31 of them.
void CleanName(const char* in, char out[kFaceNameMax + 1]) {
  size_t n = 0;
  // Characters that are not kept do not count towards the limit: "My-Font_2" becomes "MyFont2". A
  // name without a letter, digit or blank comes out empty, which the caller has to check.
  for (const char* p = in; *p != '\0' && n < kFaceNameMax; ++p) {
    char c = *p;
    if (c == '\n' || c == '\r') break;
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ';
    if (keep) out[n++] = c;
  }
  out[n] = '\0';
}

// A face's name as a terminated text (stored names are 32 bytes, not always terminated).
void FaceName(const CDFACE& face, char out[sizeof face.Name + 1]) {
  size_t n = strnlen(face.Name, sizeof face.Name);
  std::memcpy(out, face.Name, n);
  out[n] = '\0';
}

// A font-table record checked against its length: the header and the faces that lie inside the record.
struct FontTableView {
  CDFONTTABLE header{};
  // Points into the record that was read, so the view must not be used after that record is
  // unlocked or freed.
  const uint8_t* faces = nullptr;  // first face, stored form
  uint16_t count = 0;              // faces that fit inside the record
};

bool ReadFontTable(const void* record, uint32_t length, FontTableView* view) {
  *view = FontTableView{};
  uint16_t headerLength = NotesOdsLength(ODS_CDFONTTABLE);
  uint16_t faceLength = NotesOdsLength(ODS_CDFACE);
  // Refusing a record shorter than the header also keeps the subtraction below from wrapping.
  if (record == nullptr || headerLength == 0 || faceLength == 0 || length < headerLength) return false;
  const void* p = record;
  if (NotesOdsReadBounded(&p, length, ODS_CDFONTTABLE, &view->header, 1) != 0) return false;
  uint32_t recordLength = view->header.Header.Length;
  // A length in the header that is shorter than the header itself or longer than the bytes at hand
  // is replaced by the caller's length.
  if (recordLength < headerLength || recordLength > length) recordLength = length;
  // The number of faces is limited to what the record can hold. If the header took 6 bytes and a
  // face 34, a record of 80 bytes claiming 3 faces would give (80 - 6) / 34 = 2.
  uint32_t fit = (recordLength - headerLength) / faceLength;
  view->count = static_cast<uint16_t>(view->header.Fonts < fit ? view->header.Fonts : fit);
  view->faces = static_cast<const uint8_t*>(record) + headerLength;
  return true;
}

// index must be below view.count; it is not checked here. The face is converted from its stored
// form, so the result is a copy that outlives the record.
CDFACE FaceAt(const FontTableView& view, uint16_t index) {
  CDFACE face{};
  const void* p = view.faces + static_cast<size_t>(index) * NotesOdsLength(ODS_CDFACE);
  NotesOdsRead(&p, ODS_CDFACE, &face, 1);
  return face;
}

// A locked item value: its bytes after the type word.
struct LockedValue {
  // Owns one lock on pool and gives it back when it goes out of scope, after which data is no
  // longer valid. A copy would unlock the handle a second time, so it is handed on by pointer.
  DHANDLE pool = NULLHANDLE;
  const uint8_t* data = nullptr;
  uint32_t length = 0;  // without the type word

  ~LockedValue() {
    if (pool != NULLHANDLE) NotesUnlockHandle(pool);
  }
};

bool LockValue(NotesBlockRef ref, DWORD valueLength, LockedValue* out) {
  // The value begins with a two-byte type word, so anything shorter has no data.
  if (valueLength < sizeof(uint16_t)) return false;
  auto* base = static_cast<const uint8_t*>(NotesLockHandle(ref.pool));
  if (base == nullptr) return false;
  // Set before the range check, so that the destructor releases the lock when the check fails.
  out->pool = ref.pool;
  uint32_t size = NotesHandleSize(ref.pool);
  // Added in 64 bits, because a large offset plus a large length could wrap in 32 bits and pass
  // the test.
  if (static_cast<uint64_t>(ref.block) + valueLength > size) return false;
  out->data = base + ref.block + sizeof(uint16_t);
  out->length = valueLength - static_cast<uint32_t>(sizeof(uint16_t));
  return true;
}

// Writes a complete font table (header and faces) in stored form; returns its length.
uint32_t WriteFontTable(uint8_t* out, const CDFACE* faces, uint16_t count) {
  uint16_t headerLength = NotesOdsLength(ODS_CDFONTTABLE);
  uint16_t faceLength = NotesOdsLength(ODS_CDFACE);
  // out must have room for this many bytes. The same number goes into the record header, where it
  // covers the header and all faces.
  uint32_t length = headerLength + static_cast<uint32_t>(count) * faceLength;
  CDFONTTABLE header{};
  header.Header.Signature = kSigFontTable;
  header.Header.Length = static_cast<uint16_t>(length);
  header.Fonts = count;
  void* p = out;
  NotesOdsWrite(ODS_CDFONTTABLE, &header, &p, 1);
  for (uint16_t i = 0; i < count; ++i) NotesOdsWrite(ODS_CDFACE, &faces[i], &p, 1);
  return length;
}

// Replaces the note's "$Fonts" by the faces and reloads the face table from them.
NotesStatus StoreFaces(ZeltoRTItem* item, const CDFACE* faces, uint16_t count, NotesItemType type, bool replace) {
  // The extra byte leaves room for the item length, which is rounded up to an even number below:
  // 75 becomes 76, while 74 stays.
  uint32_t capacity = NotesOdsLength(ODS_CDFONTTABLE) + static_cast<uint32_t>(count) * NotesOdsLength(ODS_CDFACE) + 1;
  memblock_info* block = AllocTrackedBlockLarge(item->session, __LINE__, "fonttable", capacity, 1);
  if (block == nullptr || block->data == nullptr) {
    // A block can come back without data and still has to be released.
    if (block != nullptr) ReleaseTrackedBlock(item->session, block);
    return ERR_MEMORY;
  }
  auto* buffer = static_cast<uint8_t*>(block->data);
  uint32_t length = WriteFontTable(buffer, faces, count);
  NotesStatus status = 0;
  // Appending does not replace an item of the same name, so the old "$Fonts" has to go first.
  if (replace) status = NotesDeleteItem(item->note, kFontsItem);
  if (status == 0) status = NotesAppendItem(item->note, 0, kFontsItem, type, buffer, (length + 1) & ~1u);
  // Runs only after the note accepted the item, so the face table in memory does not list faces
  // the note has not taken. The buffer is read here and can be released only afterwards.
  if (status == 0) item->RecordFontFaces(buffer, length);
  ReleaseTrackedBlock(item->session, block);
  return status;
}

}  // namespace

// There is one remap per session and each merge writes into it, so a caller has to use the result
// before the next merge. Null when the session or its globals are missing.
fontremap_info* SessionFontRemap(LSXLsiSession* session) {
  return session != nullptr && session->globals != nullptr ? &session->globals->font_remap : nullptr;
}

NotesStatus ZeltoRTItem::RecordFontFaces(const void* table, uint32_t length) {
  ZeltoRTItem* item = this;
  if (item->state == nullptr) return 0;
  rtitem_info* st = item->state;
  // Back to the standard faces before anything is read. A null or unreadable table therefore
  // leaves just those, and faces of an earlier table do not linger.
  st->face_count = kStandardFaceCount;
  FontTableView view;
  if (table == nullptr || !ReadFontTable(table, length, &view)) return 0;
  // Faces beyond the room in the item's table are left out without an error.
  uint16_t take = view.count < kMaxNoteFaces ? view.count : kMaxNoteFaces;
  for (uint16_t i = 0; i < take; ++i) {
    CDFACE face = FaceAt(view, i);
    // The note's faces follow the standard ones, whose entries are not touched here.
    rtitem_face& entry = st->faces[kStandardFaceCount + i];
    entry.face = face.Face;
    entry.family = face.Family;
    // The whole field is copied, terminated or not, which is why readers of the table measure the
    // name with strnlen.
    std::memcpy(entry.name, face.Name, sizeof entry.name);
  }
  st->face_count = static_cast<uint16_t>(kStandardFaceCount + take);
  return 0;
}

NotesStatus ZeltoRTItem::InitialFontTable() {
  ZeltoRTItem* item = this;
  if (item->state == nullptr) return ERR_FILE_OPEN;
  NotesBlockRef itemRef{}, valueRef{};
  NotesItemType type = 0;
  DWORD valueLength = 0;
  NotesStatus status = NotesGetItemInfo(item->note, kFontsItem, &itemRef, &type, &valueRef, &valueLength);
  // A note without "$Fonts" is no error; the item then has the standard faces only.
  if (status == ERR_ITEM_NOT_FOUND) return RecordFontFaces(nullptr, 0);
  if (status != 0) return status;
  if (type != TYPE_COMPOSITE) return ERR_FILE_OPEN;
  LockedValue value;
  if (!LockValue(valueRef, valueLength, &value)) return ERR_BAD_DATA;
  return RecordFontFaces(value.data, value.length);
}

// Returns the id for the name, adding the face to the note if it is new. A result of 0 can mean
// that nothing was added, but it is also the id of the serif family.
uint8_t ZeltoRTItem::AddToFontTable(const char* name, uint8_t family) {
  ZeltoRTItem* item = this;
  if (item->state == nullptr || name == nullptr || name[0] == '\0') return 0;
  char cleaned[kFaceNameMax + 1];
  CleanName(name, cleaned);
  for (const GenericFamily& g : kGenericFamilies) {
    char generic[kFaceNameMax + 1];
    CleanName(g.name, generic);
    // Generic families have fixed ids and need no entry in "$Fonts", so the note is left
    // unchanged.
    if (std::strcmp(cleaned, generic) == 0) return g.id;
  }
  if (cleaned[0] == '\0') return 0;
  for (const char* canonical : kCanonicalFaceNames) {
    if (SameFaceName(cleaned, canonical, kFaceNameMax + 1)) {
      // A known face is stored in its canonical spelling, whatever capitals the caller used.
      std::snprintf(cleaned, sizeof cleaned, "%s", canonical);
      break;
    }
  }

  NotesBlockRef itemRef{}, valueRef{};
  NotesItemType type = 0;
  DWORD valueLength = 0;
  NotesStatus status = NotesGetItemInfo(item->note, kFontsItem, &itemRef, &type, &valueRef, &valueLength);
  CDFACE added{};
  added.Family = family;
  // The structure was zeroed and a cleaned name has at most 31 characters, so the 32-byte field
  // keeps its terminator.
  std::memcpy(added.Name, cleaned, std::strlen(cleaned));
  if (status == ERR_ITEM_NOT_FOUND) {
    // There is no table yet, so one is created with this single face.
    added.Face = kFirstAddedFaceId;
    return StoreFaces(item, &added, 1, TYPE_COMPOSITE, false) == 0 ? kFirstAddedFaceId : 0;
  }
  // Any other failure, or a "$Fonts" that is not rich text: nothing is added and text keeps the default face.
  if (status != 0 || type != TYPE_COMPOSITE) return 0;

  CDFACE faces[kFontRemapSize];
  uint16_t count = 0;
  uint8_t highest = kLowestCountedId;
  {
    // The block ends the lock before StoreFaces deletes the item this value belongs to. The faces
    // are copied out for the same reason.
    LockedValue value;
    FontTableView view;
    if (!LockValue(valueRef, valueLength, &value) || !ReadFontTable(value.data, value.length, &view)) return 0;
    for (uint16_t i = 0; i < view.count; ++i) {
      CDFACE face = FaceAt(view, i);
      char stored[sizeof face.Name + 1];
      FaceName(face, stored);
      // A name that is already there gives its existing id, and the note is not written.
      if (SameFaceName(stored, cleaned, kFaceNameMax)) return face.Face;
      // New ids follow the highest one in use and gaps are not filled: ids 5 and 7 lead to 8.
      if (face.Face > highest) highest = face.Face;
      if (count < kFontRemapSize) faces[count++] = face;
    }
  }
  // Ids are one byte and 255 means no id: a full table takes no further face.
  if (highest >= kNoFaceId - 1 || count >= kFontRemapSize) return 0;
  added.Face = static_cast<uint8_t>(highest + 1);
  faces[count++] = added;
  return StoreFaces(item, faces, count, type, true) == 0 ? added.Face : 0;
}

uint8_t ZeltoRTItem::DefineFont(const char* name) {
  if (!connected) return 0;
  // Family 0 names no kind of typeface, so ListFontFacesAsRTF writes such a face as \fnil.
  return AddToFontTable(name, 0);
}

namespace {

// The merge shared by MergeFontTables (otherItem set: the other note's "$Fonts") and MergeWithCDFONTTABLE.
NotesStatus MergeTable(ZeltoRTItem* item, const uint8_t* other, uint32_t otherLength, const NotesBlockRef* otherItem,
                       fontremap_info* remap) {
  // The remap is shared by the session and may hold an earlier merge. changed_position is one more
  // than the index of the last face whose id changed, and 0 means that no id has to be translated.
  remap->changed_position = 0;
  std::memset(remap->old_ids, 0, sizeof remap->old_ids);
  std::memset(remap->new_ids, kNoFaceId, sizeof remap->new_ids);

  NotesBlockRef ownItem{}, ownValueRef{};
  NotesItemType ownType = 0;
  DWORD ownLength = 0;
  NotesStatus status = NotesGetItemInfo(item->note, kFontsItem, &ownItem, &ownType, &ownValueRef, &ownLength);
  if (status == 0 && ownType != TYPE_COMPOSITE) return ERR_FILE_OPEN;
  if (status != 0 && status != ERR_ITEM_NOT_FOUND) return ErrorNumber(status);

  FontTableView otherView;
  // Checked before the note is touched, so an unreadable table leaves it unchanged.
  if (!ReadFontTable(other, otherLength, &otherView)) return ERR_BAD_DATA;
  uint16_t otherCount = otherView.count < kFontRemapSize ? otherView.count : kFontRemapSize;

  if (status == ERR_ITEM_NOT_FOUND) {
    // Without a table of its own, the note takes the other one over with its ids. Nothing has to
    // be translated, so changed_position stays 0.
    if (otherItem != nullptr) {
      status = NotesCopyItemToNote(*otherItem, item->note);
    } else {
      status = NotesAppendItem(item->note, 0, kFontsItem, TYPE_COMPOSITE, other, otherLength);
    }
    if (status != 0) return status;
    item->RecordFontFaces(other, otherLength);
    return 0;
  }

  CDFACE faces[kFontRemapSize];
  uint16_t count = 0;
  uint8_t highest = kLowestCountedId;
  bool ownFull = false;  // more faces than ids: the table is not rewritten (it would lose faces)
  {
    LockedValue own;
    FontTableView ownView;
    if (!LockValue(ownValueRef, ownLength, &own) || !ReadFontTable(own.data, own.length, &ownView)) return ERR_BAD_DATA;
    for (uint16_t i = 0; i < ownView.count && count < kFontRemapSize; ++i) {
      faces[count] = FaceAt(ownView, i);
      // 255 marks a face without an id. Counting it as the highest would leave no id for new
      // faces.
      if (faces[count].Face > highest && faces[count].Face != kNoFaceId) highest = faces[count].Face;
      ++count;
    }
    ownFull = ownView.count > count;
  }
  uint16_t ownCount = count;

  // Where each face of the other table sits in this one (-1: missing).
  int found[kFontRemapSize];
  bool allPresent = true;
  bool samePositions = true;
  for (uint16_t i = 0; i < otherCount; ++i) {
    CDFACE face = FaceAt(otherView, i);
    char name[sizeof face.Name + 1];
    FaceName(face, name);
    found[i] = -1;
    for (uint16_t k = 0; k < ownCount; ++k) {
      char ownName[sizeof faces[k].Name + 1];
      FaceName(faces[k], ownName);
      if (SameFaceName(ownName, name, sizeof face.Name)) {
        found[i] = k;
        break;
      }
    }
    if (found[i] < 0) allPresent = false;
    if (found[i] != i) samePositions = false;
  }
  // Another note's table that adds nothing and has the same order ends here, with changed_position
  // 0 and no id pairs filled in. A table given as a record goes on, so that its pairs are filled.
  if (otherItem != nullptr && allPresent && samePositions) return 0;

  // Wider than an id, so that counting past 254 is caught by the test below and does not wrap to
  // 0.
  unsigned nextFree = highest + 1u;
  bool added = false;
  // Suppose the note has One as 5 and Two as 6, and the other table has Two as 5 and Three as 6.
  // Two is found and maps from 5 to 6. Three is missing, gets 7 and maps from 6 to 7, which leaves
  // changed_position at 2.
  for (uint16_t i = 0; i < otherCount; ++i) {
    CDFACE face = FaceAt(otherView, i);
    remap->old_ids[i] = face.Face;
    remap->new_ids[i] = kNoFaceId;
    if (found[i] >= 0) {
      remap->new_ids[i] = faces[found[i]].Face;
      if (remap->new_ids[i] != face.Face) remap->changed_position = static_cast<uint16_t>(i + 1);
      continue;
    }
    if (ownFull || nextFree >= kNoFaceId || count >= kFontRemapSize) {
      // No id left: text of this face falls back to the default face.
      remap->new_ids[i] = 0;
      remap->changed_position = static_cast<uint16_t>(i + 1);
      continue;
    }
    face.Face = static_cast<uint8_t>(nextFree++);
    faces[count++] = face;
    remap->new_ids[i] = face.Face;
    remap->changed_position = static_cast<uint16_t>(i + 1);
    added = true;
  }
  // When only ids differ, the remap is the whole result and the note's item is not rewritten.
  if (!added) return 0;
  return StoreFaces(item, faces, count, ownType, true);
}

}  // namespace

NotesStatus ZeltoRTItem::MergeFontTables(NOTEHANDLE other) {
  ZeltoRTItem* item = this;
  if (item->state == nullptr) return ERR_FILE_OPEN;
  fontremap_info* remap = SessionFontRemap(item->session);
  if (remap == nullptr) return ERR_MEMORY;
  NotesBlockRef otherItem{}, valueRef{};
  NotesItemType type = 0;
  DWORD valueLength = 0;
  NotesStatus status = NotesGetItemInfo(other, kFontsItem, &otherItem, &type, &valueRef, &valueLength);
  if (status != 0) {
    // Clears what an earlier merge left in the shared remap, so the caller does not translate ids
    // by it.
    remap->changed_position = 0;
    return 0;  // nothing to merge
  }
  if (type != TYPE_COMPOSITE) return ERR_FILE_OPEN;
  LockedValue value;
  if (!LockValue(valueRef, valueLength, &value)) return ERR_BAD_DATA;
  // value stays locked until this returns, because MergeTable reads the other note's faces
  // straight from it.
  return MergeTable(item, value.data, value.length, &otherItem, remap);
}

NotesStatus ZeltoRTItem::MergeWithCDFONTTABLE(const void* table, uint16_t, uint32_t length) {
  ZeltoRTItem* item = this;
  if (item->state == nullptr || table == nullptr) return ERR_FILE_OPEN;
  fontremap_info* remap = SessionFontRemap(item->session);
  if (remap == nullptr) return ERR_MEMORY;
  // There is no source item to copy, so a note without "$Fonts" gets the given bytes appended as
  // its table.
  return MergeTable(item, static_cast<const uint8_t*>(table), length, nullptr, remap);
}

NotesStatus ZeltoRTItem::MapFontTable(const char*, uint16_t, uint32_t, void*) { return 0; }

// out must hold kFaceNameMax + 1 bytes. It is emptied first, so an unknown id gives 0 and an empty
// name. The first entry with the id counts, and the standard faces come first.
int ZeltoRTItem::FindFaceByID(uint8_t id, char* out) const {
  const ZeltoRTItem* item = this;
  if (out != nullptr) out[0] = '\0';
  if (item->state == nullptr || out == nullptr) return 0;
  const rtitem_info* st = item->state;
  uint16_t count = st->face_count < kFaceTableSize ? st->face_count : kFaceTableSize;
  for (uint16_t i = 0; i < count; ++i) {
    if (st->faces[i].face != id) continue;
    size_t n = strnlen(st->faces[i].name, sizeof st->faces[i].name);
    // Leading blanks of a stored name are not handed out, and the limit below applies to what is
    // left.
    size_t start = 0;
    while (start < n && st->faces[i].name[start] == ' ') ++start;
    size_t take = n - start;
    if (take > kFaceNameMax) take = kFaceNameMax;
    std::memcpy(out, st->faces[i].name + start, take);
    out[take] = '\0';
    return 1;
  }
  return 0;
}

namespace {

void AppendText(char* out, size_t outSize, size_t* used, const char* text, size_t length) {
  if (*used + 1 >= outSize) return;
  // used stays below outSize, so this cannot wrap. With outSize 10 and 7 bytes used there is room
  // for 2, and a longer text is cut to that.
  size_t room = outSize - 1 - *used;
  if (length > room) length = room;
  std::memcpy(out + *used, text, length);
  *used += length;
  out[*used] = '\0';
}

void AppendText(char* out, size_t outSize, size_t* used, const char* text) {
  AppendText(out, outSize, used, text, std::strlen(text));
}

}  // namespace

// Gives the names separated by commas, standard faces first. The result is 1 even when there is no
// table or the list was cut to fit, so it says nothing about completeness.
int ZeltoRTItem::ListFontFaces(char* out, size_t outSize) const {
  const ZeltoRTItem* item = this;
  if (out == nullptr || outSize == 0) return 1;
  out[0] = '\0';
  if (item->state == nullptr) return 1;
  const rtitem_info* st = item->state;
  size_t used = 0;
  uint16_t count = st->face_count < kFaceTableSize ? st->face_count : kFaceTableSize;
  for (uint16_t i = 0; i < count; ++i) {
    if (i > 0) AppendText(out, outSize, &used, ",");
    AppendText(out, outSize, &used, st->faces[i].name, strnlen(st->faces[i].name, sizeof st->faces[i].name));
  }
  return 1;
}

int ZeltoRTItem::ListFontFacesAsRTF(char* out, size_t outSize, uint16_t* wingdings) const {
  const ZeltoRTItem* item = this;
  if (out == nullptr || outSize == 0) return 1;
  out[0] = '\0';
  size_t used = 0;
  // Font numbers 0 to 2 are fixed. The faces of the note get their table index less 3, and the
  // search for Wingdings and the loop below must use the same offset.
  AppendText(out, outSize, &used, "{\\fonttbl{\\f0\\froman Tms Rmn;}{\\f1\\fswiss Helv;}{\\f2\\fmodern Courier;}");
  const rtitem_info* st = item->state;
  uint16_t count = 0;
  if (st != nullptr) count = st->face_count < kFaceTableSize ? st->face_count : kFaceTableSize;
  char piece[96];
  // Tells the caller which font number stands for Wingdings. The value 3 means the table has no
  // such face, and an entry with that number is then written here.
  if (wingdings != nullptr) {
    *wingdings = 3;
    for (uint16_t e = kStandardFaceCount; e < count; ++e) {
      if (SameFaceName(st->faces[e].name, "Wingdings", sizeof st->faces[e].name) &&
          strnlen(st->faces[e].name, sizeof st->faces[e].name) == 9) {
        *wingdings = static_cast<uint16_t>(e - 3);
        break;
      }
    }
    if (*wingdings == 3) AppendText(out, outSize, &used, "{\\f3\\fnil\\fcharset2 \nWingdings;}");
  }
  for (uint16_t e = kStandardFaceCount; e < count; ++e) {
    int number = e - 3;
    // Written with character set 2, the RTF number for symbol fonts, instead of the 0 used for the
    // other faces.
    if (wingdings != nullptr && number == *wingdings) {
      std::snprintf(piece, sizeof piece, "{\\f%d\\fnil\\fcharset2 \nWingdings;}", number);
      AppendText(out, outSize, &used, piece);
      continue;
    }
    const char* keyword = "\\fnil";
    // The upper four bits hold the family and the lower four the pitch, so 0x22 counts as 0x20 and
    // gives \fswiss.
    switch (st->faces[e].family & 0xF0) {
      case 0x10: keyword = "\\froman"; break;
      case 0x20: keyword = "\\fswiss"; break;
      case 0x30: keyword = "\\fmodern"; break;
      case 0x40: keyword = "\\fscript"; break;
      case 0x50: keyword = "\\fdecor"; break;
      default: break;
    }
    char name[sizeof st->faces[e].name + 1];
    size_t n = strnlen(st->faces[e].name, sizeof st->faces[e].name);
    std::memcpy(name, st->faces[e].name, n);
    name[n] = '\0';
    std::snprintf(piece, sizeof piece, "{\\f%d%s \\fcharset0 \n%s;}", number, keyword, name);
    AppendText(out, outSize, &used, piece);
  }
  AppendText(out, outSize, &used, "}");
  return 1;
}

void ZeltoRTItem::CreateInternalStyleMapping(const char* first, const char* second, uint32_t fontId) {
  ZeltoRTItem* item = this;
  if (item->state == nullptr) return;
  // Zeroed memory leaves the next pointer null and both texts empty, so a null argument needs no
  // further handling.
  auto* node = static_cast<_StyleMapping_Info*>(std::calloc(1, sizeof(_StyleMapping_Info)));
  if (node == nullptr) return;
  node->flags = kStyleMappingInternal;
  FONTID f = FontIdFromU32(fontId);
  node->font = rtitem_fontid{f.Face, f.Attrib, f.Color, f.PointSize};
  if (first != nullptr) std::snprintf(node->text, sizeof node->text, "%s", first);
  if (second != nullptr) std::snprintf(node->short_text, sizeof node->short_text, "%s", second);
  // Following the address of each next pointer treats an empty list like any other. New nodes go
  // to the end, so of two mappings with the same font the older one is found first.
  _StyleMapping_Info** tail = &item->state->internal_mappings;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = node;
}

_StyleMapping_Info* ZeltoRTItem::GetStyleMappingByFontID(uint32_t fontId, int which) {
  ZeltoRTItem* item = this;
  if (item->state == nullptr) return nullptr;
  // A nonzero which searches the internal mappings made by CreateInternalStyleMapping, and zero
  // searches the renderer's.
  _StyleMapping_Info* node = which != 0 ? item->state->internal_mappings : item->state->renderer_mappings;
  FONTID f = FontIdFromU32(fontId);
  for (; node != nullptr; node = node->next) {
    if ((node->flags & (kStyleMappingRenderer | kStyleMappingInternal)) == 0) continue;
    // All four parts of the font must be equal; a mapping that differs only in colour or size does
    // not match.
    if (node->font.face != f.Face || node->font.attrib != f.Attrib || node->font.color != f.Color ||
        node->font.size != f.PointSize) {
      continue;
    }
    // This is the node in the list itself and not a copy, so changes made through it stay.
    return node;
  }
  return nullptr;
}
