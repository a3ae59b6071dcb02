// Item copy and record helpers.
#include "richtext/itemcopy.h"

#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/ods/ods.h"
#include "platform/records/cdrecords.h"
#include "platform/records/enumcd.h"
#include "platform/records/le.h"
#include "platform/records/recordkinds.h"
#include "platform/store/objects.h"
#include "platform/store/store.h"
#include "richtext/cdwriter.h"
#include "richtext/dbaccess.h"
#include "richtext/fonttable.h"
#include "richtext/rtitemi.h"
#include "richtext/textsearch.h"
#include "richtext/writeback.h"
#include "session/attachment.h"
#include "session/cnumbers.h"
#include "session/log.h"
#include "session/lsxsessi.h"
#include "session/nocase.h"

uint16_t sort_collation_flags = 0;

namespace {

constexpr size_t kHrefFixed = sizeof(CDHREF);  // 26
constexpr size_t kNoteLinkSize = sizeof(NOTELINK);

// An object a record names: an OLE object (by object name) or a file attachment (by attachment name).
using ObjectName = std::pair<bool, std::string>;  // (OLE, name)

struct CopyContext {
  cdwriter_info writer;
  ZeltoRTItem* source;
  ZeltoRTItem* destination;
  int same_note;
  uint16_t own_error;
  std::vector<ObjectName> carried;  // objects of the source note the copied records name, in record order
};

// The value of an item ref, locked; null when it does not lock. Unlock with NotesUnlockHandle(value.pool).
const uint8_t* LockValue(NotesBlockRef value) {
  const uint8_t* p = static_cast<const uint8_t*>(NotesLockHandle(value.pool));
  return p != nullptr ? p + value.block : nullptr;
}

// The attachment name of a "$FILE" value, checked against the value's length.
bool FileNameOf(const uint8_t* value, uint32_t length, std::string* name) {
  if (value == nullptr || length < 2 + sizeof(FILEOBJECT) || le::U16(value) != TYPE_OBJECT) return false;
  const uint16_t n = le::U16(value, 2 + offsetof(FILEOBJECT, FileNameLength));
  if (n > length - 2 - sizeof(FILEOBJECT)) return false;
  name->assign(reinterpret_cast<const char*>(value) + 2 + sizeof(FILEOBJECT), n);
  return true;
}

bool FindAttachment(NOTEHANDLE note, const std::string& name, NotesBlockRef* found) {
  return FindAttachmentItem(note, name.c_str(), found);
}

}  // namespace

bool FindAttachmentItem(NOTEHANDLE note, const char* nameText, NotesBlockRef* found) {
  const std::string name = nameText != nullptr ? nameText : "";
  NotesBlockRef item{}, value{};
  DWORD length = 0;
  NotesStatus st = NotesGetItemInfo(note, "$FILE", &item, nullptr, &value, &length);
  while (st == NOERROR) {
    std::string stored;
    const uint8_t* v = LockValue(value);
    const bool named = FileNameOf(v, length, &stored);
    NotesUnlockHandle(value.pool);
    if (named && stored.size() == name.size() && NoCaseCmpN(stored.data(), name.data(), name.size()) == 0) {
      if (found != nullptr) *found = item;
      return true;
    }
    st = NotesGetNextItemInfo(note, item, "$FILE", &item, nullptr, &value, &length);
  }
  return false;
}

namespace {

// The CDOLEOBJINFO of the first "$OLEOBJINFO" entry whose file-object name equals the start of objectName.
struct OleInfo {
  std::string name, description;
  uint8_t class_id[16] = {};
  uint16_t format = 0;
  uint32_t flags = 0;
};
bool FindOleInfo(NOTEHANDLE note, const std::string& objectName, OleInfo* info) {
  NotesBlockRef item{}, value{};
  DWORD length = 0;
  NotesStatus st = NotesGetItemInfo(note, "$OLEOBJINFO", &item, nullptr, &value, &length);
  while (st == NOERROR) {
    const uint8_t* v = LockValue(value);
    bool match = false;
    if (v != nullptr && length >= 2 + sizeof(CDOLEOBJINFO) && le::U16(v, 2) == SIG_CD_OLEOBJINFO) {
      const uint8_t* rec = v + 2;
      const uint32_t nameLength = le::U16(rec, offsetof(CDOLEOBJINFO, FileObjectNameLength));
      const uint32_t descLength = le::U16(rec, offsetof(CDOLEOBJINFO, DescriptionLength));
      if (sizeof(CDOLEOBJINFO) + nameLength + descLength <= length - 2 && nameLength <= objectName.size() &&
          std::memcmp(rec + sizeof(CDOLEOBJINFO), objectName.data(), nameLength) == 0) {
        match = true;
        info->name.assign(reinterpret_cast<const char*>(rec) + sizeof(CDOLEOBJINFO), nameLength);
        info->description.assign(reinterpret_cast<const char*>(rec) + sizeof(CDOLEOBJINFO) + nameLength, descLength);
        std::memcpy(info->class_id, rec + offsetof(CDOLEOBJINFO, ClassId), 16);
        info->format = le::U16(rec, offsetof(CDOLEOBJINFO, DisplayFormat));
        info->flags = le::U32(rec, offsetof(CDOLEOBJINFO, Flags)) & 0x5u;
      }
    }
    NotesUnlockHandle(value.pool);
    if (match) return true;
    st = NotesGetNextItemInfo(note, item, "$OLEOBJINFO", &item, nullptr, &value, &length);
  }
  return false;
}

// Name of the object of a CDOLEBEGIN record, checked against the record.
bool OleObjectName(const uint8_t* record, uint32_t length, std::string* name) {
  if (length < sizeof(CDOLEBEGIN)) return false;
  const uint16_t n = le::U16(record, offsetof(CDOLEBEGIN, AttachNameLength));
  if (n > length - sizeof(CDOLEBEGIN)) return false;
  name->assign(reinterpret_cast<const char*>(record) + sizeof(CDOLEBEGIN), n);
  return true;
}

// Attachment name of a file hotspot (type 4 or 10): the NUL-terminated text after the fixed part.
bool FileHotspotName(const uint8_t* record, uint16_t signature, uint32_t length, std::string* name) {
  if ((signature != SIG_CD_HOTSPOTBEGIN && signature != SIG_CD_V4HOTSPOTBEGIN) || length < sizeof(CDHOTSPOTBEGIN))
    return false;
  const uint16_t type = le::U16(record, offsetof(CDHOTSPOTBEGIN, Type));
  if (type != kHotspotFile && type != kHotspotFile2) return false;
  const char* text = reinterpret_cast<const char*>(record) + sizeof(CDHOTSPOTBEGIN);
  name->assign(text, strnlen(text, length - sizeof(CDHOTSPOTBEGIN)));
  return !name->empty();
}

// The object a record names (OLE begin or file hotspot), if any.
bool ObjectOf(const uint8_t* record, uint16_t signature, uint32_t length, ObjectName* object) {
  std::string name;
  if (signature == SIG_CD_OLEBEGIN && OleObjectName(record, length, &name) && !name.empty()) {
    *object = {true, name};
    return true;
  }
  if (FileHotspotName(record, signature, length, &name)) {
    *object = {false, name};
    return true;
  }
  return false;
}

bool SameName(const ObjectName& a, const ObjectName& b) {
  return a.first == b.first && a.second.size() == b.second.size() &&
         (a.first ? a.second == b.second : NoCaseCmp(a.second.c_str(), b.second.c_str()) == 0);
}

bool Contains(const std::vector<ObjectName>& names, const ObjectName& name) {
  for (const ObjectName& n : names)
    if (SameName(n, name)) return true;
  return false;
}

// Record callback that collects the objects records name into a std::vector<ObjectName>.
NotesStatus CollectObject(const uint8_t* record, uint16_t signature, uint32_t length, void* context) {
  auto* names = static_cast<std::vector<ObjectName>*>(context);
  ObjectName object;
  if (ObjectOf(record, signature, length, &object) && !Contains(*names, object)) names->push_back(object);
  return NOERROR;
}

// Whether the note holds an object of that name.
bool ObjectPresent(NOTEHANDLE note, const ObjectName& object) {
  // OLE objects are attached under their own names, which the note does not hold twice.
  return !object.first && FindAttachmentItem(note, object.second.c_str(), nullptr);
}

// Removes the object from the note.
NotesStatus RemoveObject(NOTEHANDLE note, const ObjectName& object) {
  if (object.first) return NotesRemoveOleObject(note, object.second.c_str(), 1);
  NotesBlockRef item{};
  if (!FindAttachmentItem(note, object.second.c_str(), &item)) return NOERROR;
  return NotesDetachFile(note, item);
}

// Carries one object from the source note to the destination note (see CarryNoteObject).
NotesStatus CarryObject(const ObjectName& object, CopyContext* ctx, bool* attached) {
  int added = 0;
  NotesStatus st = CarryNoteObject(ctx->source->note, ctx->destination->note, ctx->destination->item_name,
                                   object.first ? 1 : 0, object.second.c_str(), &added);
  *attached = added != 0;
  return st == kCarryNotHeld ? NOERROR : st;
}

// Writes a record built in a platform memory block of `size` bytes by fill; the block is freed at once.
template <class Fill>
NotesStatus WriteBuilt(CopyContext* ctx, uint16_t signature, uint32_t size, Fill fill) {
  DHANDLE block = NULLHANDLE;
  uint8_t* p = nullptr;
  NotesStatus st = AllocLockedBlock(size, &block, &p);
  if (st != NOERROR) {
    ReportHostMessage("VEXIL: Memory allocation error");
    ctx->own_error = kCopyMemoryError;
    return st;
  }
  fill(p);
  st = WriteCDRecord(p, signature, size, &ctx->writer);
  NotesUnlockHandle(block);
  NotesFreeHandle(block);
  return st;
}

NotesStatus CopyRecord(const uint8_t* record, uint16_t signature, uint32_t length, void* context) {
  auto* ctx = static_cast<CopyContext*>(context);
  NotesStatus st = NOERROR;
  if (signature == SIG_CD_LINK2) {
    if (length < sizeof(CDLINK2)) return NOERROR;  // damaged: dropped
    NOTELINK link;
    if (LookupLinkTableEntry(ctx->source->note, &link, le::U16(record, 4), 1, 1) != NOERROR) return NOERROR;
    const uint32_t newLength = length - NotesOdsLength(72) + NotesOdsLength(97);
    const uint32_t tail = length - sizeof(CDLINK2);
    if (newLength > 0xFFFF) return NOERROR;
    st = WriteBuilt(ctx, SIG_CD_LINKEXPORT2, (newLength + 1) & ~1u, [&](uint8_t* p) {
      le::PutU16(p, 0, SIG_CD_LINKEXPORT2);
      le::PutU16(p, 2, static_cast<uint16_t>(newLength));
      std::memcpy(p + 4, &link, kNoteLinkSize);
      std::memcpy(p + 4 + kNoteLinkSize, record + sizeof(CDLINK2), tail);
    });
  } else if (IsResourceLinkRecord(signature) &&
             length >= kHrefFixed && le::U16(record, 8) == 2 && (le::U32(record, 4) & kHrefNoteLinkInline) == 0) {
    const uint32_t trailing = le::U16(record, 12);
    const uint32_t hints = static_cast<uint32_t>(le::U16(record, 14)) + le::U16(record, 16);
    // Hints, index and anchor must lie inside the record; otherwise the link is dropped like an unresolved one.
    if (kHrefFixed + hints + 2 + trailing > length) return NOERROR;
    NOTELINK link;
    if (LookupLinkTableEntry(ctx->source->note, &link, le::U16(record, kHrefFixed + hints), 1, 1) != NOERROR)
      return NOERROR;
    const uint32_t newLength = hints + kHrefFixed + kNoteLinkSize + trailing;
    if (newLength > 0xFFFF) return NOERROR;
    st = WriteBuilt(ctx, signature, (newLength + 1) & ~1u, [&](uint8_t* p) {
      std::memcpy(p, record, kHrefFixed + hints);
      le::PutU16(p, 2, static_cast<uint16_t>(newLength));
      le::PutU32(p, 4, le::U32(record, 4) | kHrefNoteLinkInline);
      std::memcpy(p + kHrefFixed + hints, &link, kNoteLinkSize);
      std::memcpy(p + kHrefFixed + hints + kNoteLinkSize, record + kHrefFixed + hints + 2, trailing);
    });
  } else {
    st = WriteCDRecord(record, signature, length, &ctx->writer);
  }
  // Objects are carried only once the whole item was copied.
  ObjectName object;
  if (st == NOERROR && !ctx->same_note && ObjectOf(record, signature, length, &object) &&
      !Contains(ctx->carried, object))
    ctx->carried.push_back(object);
  return st;
}

// One stored value of an item: its type and its bytes after the type word.
struct SavedValue {
  NotesItemType type;
  std::string bytes;
};

// Every value of the named item, in order; the objects its rich-text values name go to *objects.
std::vector<SavedValue> SaveItem(NOTEHANDLE note, const char* name, std::vector<ObjectName>* objects) {
  std::vector<SavedValue> values;
  NotesBlockRef item{}, value{};
  NotesItemType type = 0;
  DWORD length = 0;
  NotesStatus st = NotesGetItemInfo(note, name, &item, &type, &value, &length);
  while (st == NOERROR) {
    const uint8_t* v = LockValue(value);
    if (v != nullptr && length >= 2) {
      values.push_back({type, std::string(reinterpret_cast<const char*>(v) + 2, length - 2)});
      if (type == TYPE_COMPOSITE) NotesEnumCdBuffer(v, length, CollectObject, objects);
    }
    NotesUnlockHandle(value.pool);
    st = NotesGetNextItemInfo(note, item, name, &item, &type, &value, &length);
  }
  return values;
}

// Puts the saved values back in place of whatever the item holds now.
void RestoreItem(NOTEHANDLE note, const char* name, const std::vector<SavedValue>& values) {
  while (NotesDeleteItem(note, name) == NOERROR) {
  }
  for (const SavedValue& v : values) NotesAppendItem(note, 0, name, v.type, v.bytes.data(), v.bytes.size());
}

// Objects named by the rich-text items of the note other than `except`.
struct OtherItemsScan {
  const char* except;
  std::vector<ObjectName>* names;
};
NotesStatus CollectOtherItems(WORD, WORD, const char* name, WORD nameLength, const void* value, DWORD length,
                              void* context) {
  auto* scan = static_cast<OtherItemsScan*>(context);
  const size_t exceptLength = std::strlen(scan->except);
  if (nameLength == exceptLength && NoCaseCmpN(name, scan->except, exceptLength) == 0) return NOERROR;
  if (value == nullptr || length < 2 || le::U16(static_cast<const uint8_t*>(value)) != TYPE_COMPOSITE)
    return NOERROR;
  NotesEnumCdBuffer(value, length, CollectObject, scan->names);
  return NOERROR;
}

// The old item's objects that nothing refers to any more: not the new item, not another item of the note.
void RemoveUnreferencedObjects(NOTEHANDLE note, const char* itemName, const std::vector<ObjectName>& old,
                               const std::vector<ObjectName>& now) {
  if (old.empty()) return;
  std::vector<ObjectName> used = now;
  OtherItemsScan scan{itemName, &used};
  NotesScanItems(note, CollectOtherItems, &scan);
  for (const ObjectName& object : old)
    if (!Contains(used, object)) RemoveObject(note, object);
}

// Search over one link table ("$Links" or "$FormLinks"): 0 and the entry, 257 for an index beyond the entries of
// the item that should hold it, or the status that ended the search.
NotesStatus SearchLinkTable(NOTEHANDLE note, const char* name, uint16_t index, NOTELINK* out) {
  NotesBlockRef item{}, value{};
  DWORD length = 0;
  uint32_t first = 0;
  NotesStatus st = NotesGetItemInfo(note, name, &item, nullptr, &value, &length);
  while (st == NOERROR) {
    const uint8_t* v = LockValue(value);
    const uint32_t count = v != nullptr && length >= 4 ? le::U16(v, 2) : 0;
    if (index < first + count) {
      const uint64_t at = 4 + static_cast<uint64_t>(index - first) * kNoteLinkSize;
      const bool inside = v != nullptr && at + kNoteLinkSize <= length;
      if (inside) std::memcpy(out, v + at, kNoteLinkSize);
      NotesUnlockHandle(value.pool);
      if (inside) return NOERROR;
      if (!suppress_messages_flag) ReportHostMessage("VEXIL: Broken $Links reference");
      return ERR_FILE_OPEN;
    }
    NotesUnlockHandle(value.pool);
    first += count;
    st = NotesGetNextItemInfo(note, item, name, &item, nullptr, &value, &length);
  }
  return st;
}

}  // namespace

int MakeMemoryFile(char* path, size_t size) {
  if (path == nullptr || size == 0) return -1;
  path[0] = '\0';
  const int fd = ::memfd_create("zelto-object", MFD_CLOEXEC);
  if (fd < 0) return -1;
  const int n = std::snprintf(path, size, "/proc/self/fd/%d", fd);
  if (n < 0 || static_cast<size_t>(n) >= size || ::access(path, R_OK | W_OK) != 0) {
    ::close(fd);
    path[0] = '\0';
    return -1;
  }
  return fd;
}

namespace {

NotesStatus GatherPiece(const void* data, DWORD length, void* context) {
  auto* bytes = static_cast<std::string*>(context);
  if (bytes->size() + length > kMaxObjectSize) return ERR_TOO_LARGE;
  try {
    bytes->append(static_cast<const char*>(data), length);
  } catch (...) {
    return ERR_MEMORY;
  }
  return NOERROR;
}

}  // namespace

NotesStatus CarryNoteObject(NOTEHANDLE source, NOTEHANDLE destination, const char* destinationItem, int ole,
                            const char* name, int* attached) {
  if (attached != nullptr) *attached = 0;
  if (name == nullptr || name[0] == '\0') return kCarryNotHeld;
  const std::string objectName = name;
  if (ole) {
    // The OLE calls take a path: the object passes through a file in memory that no folder holds.
    OleInfo info;
    const bool described = FindOleInfo(source, objectName, &info);
    char path[512];
    const int fd = MakeMemoryFile(path, sizeof path);
    // Without a memory file (no /proc): a private file of the temporary folder, removed right after.
    if (fd < 0 && KernelCreateTempFile(nullptr, "zelto-", nullptr, path, sizeof path, nullptr) != NOERROR)
      return ERR_IO;
    NotesStatus st = NotesExtractOleObject(source, described ? info.name.c_str() : objectName.c_str(), path);
    if (st == NOERROR) {
      st = NotesAttachOleObject(destination, path, objectName.c_str(), described ? info.description.c_str() : "",
                                destinationItem != nullptr ? destinationItem : "", described ? info.class_id : nullptr,
                                described ? info.format : 0, described ? info.flags : 0);
      if (st == NOERROR && attached != nullptr) *attached = 1;
    } else {
      st = kCarryNotHeld;  // no such object in the source: nothing to carry
    }
    if (fd >= 0) ::close(fd);
    else ::unlink(path);
    return st;
  }
  NotesBlockRef item{};
  if (!FindAttachment(source, objectName, &item)) return kCarryNotHeld;
  // The file's bytes go from one note to the other through memory.
  std::string bytes;
  NotesStatus st = NotesExtractFileToCallback(source, item, nullptr, 0, GatherPiece, &bytes);
  if (st == NOERROR)
    st = AttachFromMemory(destination, objectName.c_str(), bytes.data(), static_cast<uint32_t>(bytes.size()));
  if (st == NOERROR && attached != nullptr) *attached = 1;
  return st;
}

NotesStatus CopyRichTextItem(ZeltoRTItem* source, ZeltoRTItem* destination, int sameNote, uint16_t spare) {
  (void)spare;
  if (source == nullptr || destination == nullptr || destination->state == nullptr) return ERR_BAD_ARGUMENT;
  auto ctx = std::unique_ptr<CopyContext>(new (std::nothrow) CopyContext{});
  if (ctx == nullptr) return ERR_MEMORY;
  LSXLsiSession* session = destination->session;
  // The destination's cached records no longer say what its item holds (appends it still held are written first).
  if (destination->state->commit_pending) destination->Commit();
  destination->LetGoOfPendingRecords();  // what even that could not write is written over
  if (destination->state->loaded != nullptr) {
    DestroyRecordList(session, destination->state->loaded);
    destination->state->loaded = nullptr;
  }
  if (destination->state->output != nullptr) {
    DestroyRecordList(session, destination->state->output);
    destination->state->output = nullptr;
  }
  ClearWriter(&ctx->writer, session);
  ctx->writer.item = destination;
  ctx->writer.note = destination->note;
  ctx->writer.raw_copy = 1;
  ctx->source = source;
  ctx->destination = destination;
  ctx->same_note = sameNote;

  // 1. The whole copy is built in memory first; nothing of the destination note changes on the way.
  NotesStatus st = OpenOutputSegment(&ctx->writer);
  if (st == NOERROR && source->item_name != nullptr) {
    NotesBlockRef item{}, value{};
    NotesItemType type = 0;
    DWORD length = 0;
    NotesStatus found = NotesGetItemInfo(source->note, source->item_name, &item, &type, &value, &length);
    while (found == NOERROR && st == NOERROR) {
      if (type != TYPE_COMPOSITE) {
        source->own_error = kCopyNotRichTextError;
        st = ERR_FILE_OPEN;
        break;
      }
      st = NotesEnumCdBlock(value, length, CopyRecord, ctx.get());
      if (st == ERR_ITEM_NOT_FOUND || st == ERR_ENUM_END) st = NOERROR;
      if (st == NOERROR)
        found = NotesGetNextItemInfo(source->note, item, source->item_name, &item, &type, &value, &length);
    }
  }
  if (st == NOERROR) st = CloseOutputSegment(&ctx->writer);

  // 2. The destination's old item is kept aside, so that a failure from here on can put it back.
  const NOTEHANDLE note = destination->note;
  const char* name = destination->item_name;
  std::vector<ObjectName> oldObjects;
  std::vector<SavedValue> saved;
  if (st == NOERROR) saved = SaveItem(note, name, &oldObjects);

  // 3. Objects named by the copied records come along (other notes only); one the destination note already holds
  // under that name is not attached twice.
  std::vector<ObjectName> attached;
  for (size_t i = 0; st == NOERROR && i < ctx->carried.size(); ++i) {
    if (ObjectPresent(note, ctx->carried[i])) continue;
    bool added = false;
    st = CarryObject(ctx->carried[i], ctx.get(), &added);
    if (added) attached.push_back(ctx->carried[i]);
  }

  // 4. The old item goes, the copy is written.
  if (st == NOERROR) {
    NotesStatus deleted = NotesDeleteItem(note, name);
    while (deleted == NOERROR) deleted = NotesDeleteItem(note, name);
    st = WriteRecordListToItem(destination->state->output, destination);
    if (st != NOERROR) RestoreItem(note, name, saved);
  }
  if (st != NOERROR) {
    for (const ObjectName& object : attached) RemoveObject(note, object);
    ReleaseOutputBuffers(&ctx->writer, 0);
  } else {
    // 5. Fonts of another note, and the old item's objects that nothing refers to any more.
    if (!sameNote) destination->MergeFontTables(source->note);
    std::vector<ObjectName> now;
    for (cdrecord_info* n = destination->state->output != nullptr ? destination->state->output->first : nullptr;
         n != nullptr; n = n->next)
      CollectObject(n->data, n->signature, n->length, &now);
    RemoveUnreferencedObjects(note, name, oldObjects, now);
  }
  if (ctx->own_error != 0) destination->own_error = ctx->own_error;
  if (destination->state->output != nullptr) {
    DestroyRecordList(session, destination->state->output);
    destination->state->output = nullptr;
  }
  return st;
}

NotesStatus LookupLinkTableEntry(NOTEHANDLE note, NOTELINK* out, uint16_t index, int useLinks, int useFormLinks) {
  if (note == NULLHANDLE || out == nullptr || (!useLinks && !useFormLinks)) {
    if (!suppress_messages_flag) ReportHostMessage("VEXIL: Inaccessible $Links reference");
    return ERR_FILE_OPEN;
  }
  NotesStatus st = useLinks ? SearchLinkTable(note, "$Links", index, out) : ERR_NOT_FOUND;
  if (st == NOERROR || st == ERR_FILE_OPEN) return st;
  if (useFormLinks && NotesGetItemInfo(note, "$FormLinks", nullptr, nullptr, nullptr, nullptr) == NOERROR) {
    st = SearchLinkTable(note, "$FormLinks", index, out);
    if (st == NOERROR || st == ERR_FILE_OPEN) return st;
  }
  if (!suppress_messages_flag) {
    ReportHostMessage(useLinks && useFormLinks ? "VEXIL: Inaccessible $Links and $FormLinks to reference"
                      : useFormLinks           ? "VEXIL: Inaccessible $FormLinks to reference"
                                               : "VEXIL: Inaccessible $Links to reference");
  }
  return st;
}

NotesStatus DetachFilesBySuffix(NOTEHANDLE note, const char* suffix) {
  if (suffix == nullptr || *suffix == '\0') return ERR_NOT_FOUND;
  const size_t suffixLength = std::strlen(suffix);
  NotesBlockRef item{}, value{};
  DWORD length = 0;
  NotesStatus st = NotesGetItemInfo(note, "$FILE", &item, nullptr, &value, &length);
  while (st == NOERROR) {
    std::string name;
    const uint8_t* v = LockValue(value);
    const bool named = FileNameOf(v, length, &name);
    NotesUnlockHandle(value.pool);
    NotesBlockRef next{}, nextValue{};
    DWORD nextLength = 0;
    NotesStatus nextStatus = NotesGetNextItemInfo(note, item, "$FILE", &next, nullptr, &nextValue, &nextLength);
    if (named && name.size() > suffixLength &&
        NoCaseCmp(name.c_str() + name.size() - suffixLength, suffix) == 0) {
      if (NotesDetachFile(note, item) != NOERROR) break;
    }
    item = next;
    value = nextValue;
    length = nextLength;
    st = nextStatus;
  }
  return NOERROR;
}

NotesStatus CalculateItemCRC(NOTEHANDLE note, const char* itemName, char* out, uint16_t lengthDigits,
                             uint16_t sumDigits) {
  if (out == nullptr) return ERR_BAD_ARGUMENT;
  const size_t width = static_cast<size_t>(lengthDigits) + 2u * sumDigits;
  std::memset(out, '0', width);
  out[width] = '\0';
  if (lengthDigits == 0 && sumDigits == 0) return NOERROR;
  uint32_t total = 0, sum = 0, weighted = 0;
  NotesBlockRef item{}, value{};
  DWORD length = 0;
  NotesStatus st = NotesGetItemInfo(note, itemName, &item, nullptr, &value, &length);
  if (st != NOERROR) return st;
  bool first = true;
  while (st == NOERROR) {
    if (lengthDigits > 0) total += length;
    if (sumDigits > 0) {
      const uint8_t* v = LockValue(value);
      if (v != nullptr) {
        for (DWORD i = 0; i < length; ++i) {
          sum += v[i];
          if (first) weighted += static_cast<uint32_t>(v[i]) * (i % 128);
        }
      }
      NotesUnlockHandle(value.pool);
    }
    first = false;
    st = NotesGetNextItemInfo(note, item, itemName, &item, nullptr, &value, &length);
  }
  auto place = [&](char* at, uint16_t digits, uint32_t number) {
    for (int i = digits - 1; i >= 0; --i) {
      at[i] = static_cast<char>('0' + number % 10);
      number /= 10;
    }
  };
  if (lengthDigits > 0) place(out, lengthDigits, total);
  if (sumDigits > 0) {
    place(out + lengthDigits, sumDigits, sum);
    place(out + lengthDigits + sumDigits, sumDigits, weighted);
  }
  return NOERROR;
}

int MatchTextByMode(const char* text, uint16_t textLength, const char* pattern, uint16_t patternLength, uint16_t mode,
                    int wildcards, int caseSensitive, int accentSensitive, int wholeWords, int regularExpression,
                    uint16_t* matchedLength, NotesCharsetInfo info) {
  if (mode == 0) return 1;
  int32_t offset = 0;
  uint16_t matched = 0;
  if (pattern != nullptr && patternLength > 0)
    offset = FindWildcardText(text, textLength, pattern, patternLength, wildcards, caseSensitive, accentSensitive,
                              wholeWords, regularExpression, &matched, info);
  if (matchedLength) *matchedLength = matched;
  switch (mode) {
    case 1: return offset == 0 && matched >= textLength;
    case 2: return offset == 0;
    case 3: return offset >= 0 && static_cast<uint16_t>(offset + matched) == textLength;
    case 4: return offset >= 0;
    default: return 1;
  }
}

namespace {

const chunksortkey_info& Key(const void* p) { return *static_cast<const chunksortkey_info*>(p); }

// Fixed rows first, then the comparison, then the position; descending turns only the comparison round.
int Order(const chunksortkey_info& a, const chunksortkey_info& b, int comparison, int descending) {
  if ((a.fixed_row != 0) != (b.fixed_row != 0)) return a.fixed_row != 0 ? -1 : 1;
  if (a.fixed_row == 0 && comparison != 0) return descending ? -comparison : comparison;
  return a.row < b.row ? -1 : a.row > b.row ? 1 : 0;
}

int TextComparison(const chunksortkey_info& a, const chunksortkey_info& b) {
  int c = NotesCompareText(a.key ? a.key : "", a.key ? a.key_length : 0, b.key ? b.key : "",
                           b.key ? b.key_length : 0, sort_collation_flags);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

double Number(const chunksortkey_info& k) {
  if (k.key == nullptr || k.key_length == 0) return 0;
  std::string text(k.key, k.key_length);
  return ReadDoubleC(text.c_str(), nullptr);
}

int NumericComparison(const chunksortkey_info& a, const chunksortkey_info& b) {
  double x = Number(a), y = Number(b);
  return x > y ? 1 : x < y ? -1 : 0;
}

}  // namespace

int CompareSortKeysText(const void* a, const void* b) {
  return Order(Key(a), Key(b), TextComparison(Key(a), Key(b)), 0);
}
int CompareSortKeysTextDescending(const void* a, const void* b) {
  return Order(Key(a), Key(b), TextComparison(Key(a), Key(b)), 1);
}
int CompareSortKeysNumeric(const void* a, const void* b) {
  return Order(Key(a), Key(b), NumericComparison(Key(a), Key(b)), 0);
}
int CompareSortKeysNumericDescending(const void* a, const void* b) {
  return Order(Key(a), Key(b), NumericComparison(Key(a), Key(b)), 1);
}
