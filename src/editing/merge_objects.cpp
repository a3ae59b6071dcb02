// What copied records name, carried into the target: links by index of the source's link table, OLE objects, file
// attachments, and fields with their events.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "builders/fieldevents.h"
#include "chunk/rtchunki.h"
#include "editing/alterinfo.h"
#include "editing/cdfile.h"
#include "editing/merge_internal.h"
#include "platform/ods/ods.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "richtext/fonttable.h"
#include "richtext/itemcopy.h"
#include "richtext/rtitemi.h"
#include "session/log.h"
#include "session/lsxsessi.h"

namespace {

constexpr uint16_t kWorkBufferFlag = 0x8000;
constexpr size_t kHrefFixed = 26;
constexpr uint8_t kLastStandardFace = 4;
constexpr uint8_t kFirstUnmappedFace = 200;

// The source note of the records being copied: the other chunk's note for an appended chunk.
NOTEHANDLE SourceNote(const alter_info* ai) {
  if (ai->action == 2356 && ai->other_chunk != nullptr && ai->other_chunk->item != nullptr)
    return ai->other_chunk->item->note;
  return ai->merge.source_note;
}

bool FormLinksOnly(const alter_info* ai) {
  return ai->action == 2358 || ai->action == 2808 || ai->action == 2809;
}

NotesStatus LookupLink(const alter_info* ai, uint16_t index, NOTELINK* link) {
  const bool form = FormLinksOnly(ai);
  return LookupLinkTableEntry(SourceNote(ai), link, index, form ? 0 : 1, form ? 1 : 0);
}

// Writes a built record (its length word as built; the writer gets it padded to an even length).
NotesStatus WriteBuilt(alter_info* ai, std::vector<uint8_t>& built, uint16_t signature) {
  if (built.size() & 1) built.push_back(0);
  return WriteRunRecord(ai, built.data(), signature, static_cast<uint32_t>(built.size()));
}

// A CDLINK2 becomes a CDLINKEXPORT2 carrying the NOTELINK its index names.
NotesStatus CarryLink2(alter_info* ai, mergecontext_info* ctx, const std::vector<uint8_t>& r) {
  if (r.size() < sizeof(CDLINK2)) return 0;  // damaged: dropped
  NOTELINK link;
  NotesStatus status = LookupLink(ai, le::U16(r.data(), 4), &link);
  if (status != 0) return status;
  const uint32_t length = static_cast<uint32_t>(r.size() - sizeof(CDLINK2) + sizeof(CDLINKEXPORT2));
  if (length > 0xFFFE) return 0;  // cannot be stored: dropped
  std::vector<uint8_t>& b = ctx->built;
  b.assign(length, 0);
  le::PutU16(b.data(), 0, SIG_CD_LINKEXPORT2);
  le::PutU16(b.data(), 2, static_cast<uint16_t>(length));
  std::memcpy(b.data() + 4, &link, sizeof link);
  std::memcpy(b.data() + 4 + sizeof link, r.data() + sizeof(CDLINK2), r.size() - sizeof(CDLINK2));
  return WriteBuilt(ai, b, SIG_CD_LINKEXPORT2);
}

// A resource record that links to a note by index becomes one that holds the NOTELINK (inline).
NotesStatus CarryResourceLink(alter_info* ai, mergecontext_info* ctx, const std::vector<uint8_t>& r,
                              uint16_t signature) {
  const uint32_t hints = static_cast<uint32_t>(le::U16(r.data(), 14)) + le::U16(r.data(), 16);
  const uint32_t trailing = le::U16(r.data(), 12);
  if (kHrefFixed + hints + 2 + trailing > r.size()) return 0;  // the parts pass the record's end: dropped
  NOTELINK link;
  NotesStatus status = LookupLink(ai, le::U16(r.data(), kHrefFixed + hints), &link);
  if (status != 0) return status;
  const uint32_t length = static_cast<uint32_t>(kHrefFixed + hints + sizeof link + trailing);
  if (length > 0xFFFE) return 0;
  std::vector<uint8_t>& b = ctx->built;
  b.assign(length, 0);
  std::memcpy(b.data(), r.data(), kHrefFixed + hints);
  le::PutU16(b.data(), 2, static_cast<uint16_t>(length));
  le::PutU32(b.data(), 4, le::U32(r.data(), 4) | kHrefNoteLinkInline);
  std::memcpy(b.data() + kHrefFixed + hints, &link, sizeof link);
  std::memcpy(b.data() + kHrefFixed + hints + sizeof link, r.data() + kHrefFixed + hints + 2, trailing);
  return WriteBuilt(ai, b, signature);
}

// An object the source does not hold (its item deleted, a name cut short by a zero byte) is not carried: the records
// that name it are copied as they stand, and so is everything after them.
NotesStatus CarryObject(alter_info* ai, int ole, const std::string& name) {
  if (name.empty()) return 0;
  const NotesStatus st = CarryNoteObject(SourceNote(ai), ai->note, ai->item_name, ole, name.c_str(), nullptr);
  return st == kCarryNotHeld ? 0 : st;
}

// ---- fields ----

uint8_t* Slot(alter_info* ai, int slot, bool allocate) {
  chunkstate_info* state = ai->chunk != nullptr ? ai->chunk->state : nullptr;
  if (state == nullptr) return nullptr;
  uintptr_t& handle = state->slots[2 * (slot - 1)];
  uintptr_t& pointer = state->slots[2 * (slot - 1) + 1];
  if (pointer == 0 && allocate) {
    DHANDLE h = NULLHANDLE;
    if (NotesAllocHandle(kWorkBufferFlag, kWorkBufferSize, &h) != 0) return nullptr;
    void* p = NotesLockHandle(h);
    if (p == nullptr) {
      NotesFreeHandle(h);
      return nullptr;
    }
    std::memset(p, 0, kWorkBufferSize);
    handle = h;
    pointer = reinterpret_cast<uintptr_t>(p);
  }
  return reinterpret_cast<uint8_t*>(pointer);
}

// Copies a record into its field slot (a record that does not fit leaves the slot empty).
void Stash(alter_info* ai, int slot, const std::vector<uint8_t>& r) {
  if (r.size() + 2 > kWorkBufferSize) return;
  uint8_t* p = Slot(ai, slot, true);
  if (p == nullptr) return;
  if (ai->merge.context != nullptr) ai->merge.context->stashed = true;
  std::memset(p, 0, kWorkBufferSize);
  std::memcpy(p, r.data(), r.size());
}

// The field's CDIDNAME: the first one after the current node, no further than the next paragraph or text run.
const cdrecord_info* FieldIdName(const alter_info* ai) {
  for (const cdrecord_info* n = ai->current_node != nullptr ? ai->current_node->next : nullptr; n != nullptr;
       n = n->next) {
    if (n->signature == SIG_CD_IDNAME) return n;
    if (n->signature == SIG_CD_PARAGRAPH || n->signature == SIG_CD_TEXT) break;
  }
  return nullptr;
}

NotesStatus CarryField(alter_info* ai, std::vector<uint8_t>& r) {
  // The field's face in the target's font table.
  const fontremap_info* map = SessionFontRemap(ai->session);
  const uint32_t length = static_cast<uint32_t>(r.size());
  const uint32_t font = GetRecordFontID(SIG_CD_FIELD, r.data(), length);
  const uint8_t face = static_cast<uint8_t>(font & 0xFF);
  if (map != nullptr && map->changed_position != 0 && font != 0 && face > kLastStandardFace) {
    const uint16_t count = std::min<uint16_t>(map->changed_position, kFontRemapSize);
    for (uint16_t i = 0; i < count; ++i) {
      if (map->old_ids[i] != face || map->new_ids[i] >= kFirstUnmappedFace) continue;
      SetRecordFontID(SIG_CD_FIELD, r.data(), length, (font & 0xFFFFFF00u) | map->new_ids[i]);
      break;
    }
  }
  Stash(ai, 1, r);
  if (const cdrecord_info* idname = FieldIdName(ai))
    Stash(ai, 5, std::vector<uint8_t>(idname->data, idname->data + idname->length));
  for (int slot = 2; slot <= 5; ++slot) Slot(ai, slot, true);
  NotesStatus status = AttachFieldEvents(nullptr, nullptr, 0, ai->n4 != 0 ? "Raw" : "Copy", ai);
  ReleaseFieldSlots(ai);
  return status;
}

}  // namespace

void ReleaseFieldSlots(alter_info* ai) {
  chunkstate_info* state = ai != nullptr && ai->chunk != nullptr ? ai->chunk->state : nullptr;
  if (state != nullptr) ReleaseWorkBuffers(state);
}

NotesStatus CarryNamedObjects(alter_info* ai, mergecontext_info* ctx, std::vector<uint8_t>& r, uint16_t signature) {
  const uint32_t length = static_cast<uint32_t>(r.size());
  switch (signature) {
    case SIG_CD_OLEBEGIN: {
      if (length < sizeof(CDOLEBEGIN)) return 0;
      const uint32_t n = std::min<uint32_t>(le::U16(r.data(), 12), length - sizeof(CDOLEBEGIN));
      return CarryObject(ai, 1, std::string(reinterpret_cast<const char*>(r.data()) + sizeof(CDOLEBEGIN), n));
    }
    case SIG_CD_LINK2:
      return CarryLink2(ai, ctx, r);
    case SIG_CD_HREF: case SIG_CD_HREF2: case SIG_CD_TABLECELL_HREF: case SIG_CD_TABLECELL_HREF2:
      if (length >= kHrefFixed && le::U16(r.data(), 8) == 2 && (le::U32(r.data(), 4) & kHrefNoteLinkInline) == 0)
        return CarryResourceLink(ai, ctx, r, signature);
      return 0;
    case SIG_CD_HOTSPOTBEGIN: case SIG_CD_V4HOTSPOTBEGIN: {
      if (length <= sizeof(CDHOTSPOTBEGIN)) return 0;
      const uint16_t type = le::U16(r.data(), 4);
      if (type != kHotspotFile && type != kHotspotFile2) return 0;
      const char* text = reinterpret_cast<const char*>(r.data()) + sizeof(CDHOTSPOTBEGIN);
      return CarryObject(ai, 0, std::string(text, strnlen(text, length - sizeof(CDHOTSPOTBEGIN))));
    }
    case SIG_CD_EXT2FIELD:
      Stash(ai, 3, r);
      return 0;
    case SIG_CD_EMBEDDEDCTL:
      Stash(ai, 4, r);
      return 0;
    case SIG_CD_EXTFIELD:
      Stash(ai, 2, r);
      return 0;
    case SIG_CD_FIELD:
      return CarryField(ai, r);
    default:
      return 0;
  }
}
