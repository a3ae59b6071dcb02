// The executor's link actions: removal of hotspots, links and sections, and the note-link rebuild.
#include "editing/exec_links.h"

#include <cstring>
#include <vector>

#include "builders/links.h"
#include "editing/alterinfo.h"
#include "editing/pending_workers.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/records/recordkinds.h"
#include "platform/records/types.h"
#include "richtext/cdlist.h"
#include "richtext/itemcopy.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"

namespace {

constexpr AlterActionCode kRebuild = 2362;
constexpr AlterActionCode kRemoveHotspots = 2389;
constexpr AlterActionCode kRemoveLinks = 2390;
constexpr AlterActionCode kRemoveSections = 2391;
// An N1 value, not an action code: the run writes no property, so links keep their own ids and
// TakeLinkProperty has nothing to parse.
constexpr uint32_t kFixup = 2828;
constexpr uint32_t kPropLinkNoteUnid = 2322;
constexpr uint32_t kPropLinkReplicaId = 2323;
constexpr uint32_t kPropLinkViewUnid = 2324;
constexpr uint32_t kPropLinkAnchorText = 2338;
constexpr uint32_t kPropLinkHintServer = 2339;
constexpr uint32_t kPropPopupText = 2340;
// TakeLinkProperty stores this in a link_given slot once the id is parsed. ApplyGivenLinkIds tests
// for exactly this value, while the once-per-run check treats any nonzero slot as given.
constexpr uint8_t kGiven = 0x59;
constexpr uint32_t kHrefFixed = 26;

bool IsLinkRecord(uint16_t s) { return s == SIG_CD_LINK2 || s == SIG_CD_LINKEXPORT2; }
bool IsBegin(uint16_t s) { return s == SIG_CD_BEGIN; }
bool IsEnd(uint16_t s) { return s == SIG_CD_END; }
bool IsHotspotEnd(uint16_t s) {
  return s == SIG_CD_V4HOTSPOTEND || s == SIG_CD_HOTSPOTEND || s == 0x7F;
}
bool IsHotspotBegin(uint16_t s) { return IsHotspotBeginSignature(s) != 0; }
// The begin records whose type word (offset 4) and flags (offset 6) the removals read.
// IsHotspotBegin is the general test, used also on the signature a CDBEGIN names.
bool IsTypedHotspotBegin(uint16_t s) {
  return s == SIG_CD_V5HOTSPOTBEGIN || s == SIG_CD_V4HOTSPOTBEGIN || s == SIG_CD_HOTSPOTBEGIN;
}

// The signature a CDBEGIN or CDEND names (0 for a record too short to name one).
uint16_t Named(const cdrecord_info* n) { return n->length >= 6 ? le::U16(n->data, 4) : 0; }
// Reads the same offset as Named, but in a hotspot begin that word is the type. A record too short
// gives 0, which matches none of the types compared here (11, 12, 13, 32).
uint16_t HotspotType(const cdrecord_info* n) { return n->length >= 6 ? le::U16(n->data, 4) : 0; }
uint32_t HotspotFlags(const cdrecord_info* n) { return n->length >= 10 ? le::U32(n->data, 6) : 0; }
// For resource link records. A short record gives 0, which the removals do not take for a link.
uint16_t ResourceType(const cdrecord_info* n) { return n->length >= 10 ? le::U16(n->data, 8) : 0; }

// Takes effect when PerformLinkAction reaches the node, so it suits nodes after the current one;
// the current record is dropped by setting emit_length to 0.
void Mark(cdrecord_info* n) { n->flags |= kRecordRemoveWhenReached; }

// Marks the nodes after `from` up to and including the next CDEND.
void MarkThroughEnd(cdrecord_info* from) {
  // Any CDEND stops the marking, whatever it names, and without one the marks run to the end of
  // the list. `from` itself is not marked, so the caller has to drop it.
  for (cdrecord_info* n = from->next; n != nullptr; n = n->next) {
    Mark(n);
    if (IsEnd(n->signature)) return;
  }
}

// Types 12 and 13 are the sections. The signature test matters because in other records offset 4
// holds something else.
bool IsSection(const cdrecord_info* n) {
  const uint16_t type = HotspotType(n);
  return IsTypedHotspotBegin(n->signature) && (type == 12 || type == 13);
}

// ---- 2389 ----

NotesStatus RemoveHotspots(cdrecord_info* node, uint16_t s, execframe_info* frame) {
  // Decides record by record instead of finding a hotspot's extent: begins, ends and link records
  // go, while text runs match no branch and stay.
  bool drop = false;
  if (IsHotspotSignature(s)) {
    drop = true;
  } else if (IsResourceLinkRecord(s)) {
    const uint16_t type = ResourceType(node);
    // Other resource types stay, for example 3, which ResourceNameReadWorker reads as a named
    // design element.
    drop = type == 1 || type == 2 || type == 5;
  } else if (IsBegin(s)) {
    const uint16_t named = Named(node);
    if (IsHotspotBegin(named)) {
      // Only the bracket record goes; what it encloses is judged record by record, so the
      // hotspot's text survives. Its CDEND is recognised below by the name it carries.
      drop = true;
    } else if (named == SIG_CD_BAR || named == SIG_CD_LINK2 || named == SIG_CD_LINKEXPORT2) {
      drop = true;
      // Unlike a hotspot bracket, a bar or link bracket holds nothing to keep, so its whole
      // content goes with it.
      MarkThroughEnd(node);
    }
  } else if (IsEnd(s)) {
    const uint16_t named = Named(node);
    drop = IsHotspotSignature(named) || named == SIG_CD_LINK2 || named == SIG_CD_LINKEXPORT2;
  } else if (s == SIG_CD_IDNAME || s == SIG_CD_TABLECELL_IDNAME || s == SIG_CD_TARGET) {
    // These records do not say what they belong to, so the nearest CDBEGIN before them decides.
    // They stay when it names something other than a hotspot or link, or when there is none.
    for (const cdrecord_info* p = node->previous; p != nullptr; p = p->previous) {
      if (!IsBegin(p->signature)) continue;
      const uint16_t named = Named(p);
      drop = IsHotspotBegin(named) || named == SIG_CD_LINK2 || named == SIG_CD_LINKEXPORT2;
      break;
    }
  } else if (IsLinkRecord(s) || s == SIG_CD_BUTTON || s == SIG_CD_BAR) {
    drop = true;
  }
  if (drop) frame->emit_length = 0;
  return 0;
}

// ---- 2390 ----

// The hotspot from `from` to its first hotspot end is a link this run removes.
bool RemovableLink(const cdrecord_info* from, bool keepUrls) {
  // Set once a begin of an accepted type is seen, so a hotspot end met before any typed begin does
  // not count as a link.
  bool sawBegin = false;
  for (const cdrecord_info* n = from; n != nullptr; n = n->next) {
    const uint16_t s = n->signature;
    if (IsHotspotEnd(s)) return sawBegin;
    if (IsTypedHotspotBegin(s)) {
      const uint16_t type = HotspotType(n);
      // Any other type refuses the whole hotspot: a pop-up of type 1, for instance, keeps all its
      // records. This applies to a begin nested before the first end too.
      if (type != 11 && type != 32) return false;
      // Flag 0x1000 on type 11 marks a URL hotspot, as in UrlWriteWorker. With N1 set such a
      // hotspot stays, like a resource link of type 1 below.
      if (type == 11 && (HotspotFlags(n) & 0x1000) != 0 && keepUrls) return false;
      sawBegin = true;
    } else if (IsHotspotBegin(s)) {
      return false;
    } else if (IsResourceLinkRecord(s)) {
      const uint16_t type = ResourceType(n);
      if (!(type == 2 || (type == 1 && !keepUrls))) return false;
    }
  }
  // Without an end record the hotspot is not removable, so RemoveLinks does not drop a begin whose
  // end it cannot find.
  return false;
}

NotesStatus RemoveLinks(cdrecord_info* node, uint16_t s, alter_info* ai, execframe_info* frame) {
  const bool keepUrls = ai->n1 != 0;
  // A hotspot starts either with a bare begin record or with a CDBEGIN naming one. The form
  // decides which record closes it: the hotspot end, or the CDEND that follows that end.
  const bool bracket = IsBegin(s) && IsHotspotBegin(Named(node));
  if (IsHotspotBegin(s) || bracket) {
    // The check comes before anything is dropped or marked, so a refused hotspot is left whole.
    if (!RemovableLink(node, keepUrls)) return 0;
    frame->emit_length = 0;
    for (cdrecord_info* n = node->next; n != nullptr; n = n->next) {
      const uint16_t t = n->signature;
      if (IsHotspotEnd(t)) {
        Mark(n);
        // A bracketed hotspot goes on to its CDEND, which would otherwise be left without its
        // CDBEGIN.
        if (!bracket) return 0;
      } else if (IsBegin(t) && (Named(n) == SIG_CD_LINK2 || Named(n) == SIG_CD_LINKEXPORT2)) {
        Mark(n);
        // Marks the whole link bracket and moves n along to its CDEND, so the outer loop continues
        // after it. MarkThroughEnd would mark the same nodes but leave n behind.
        while (n->next != nullptr && !IsEnd(n->signature)) {
          n = n->next;
          Mark(n);
        }
      } else if (IsEnd(t) && IsHotspotSignature(Named(n))) {
        Mark(n);
        if (bracket) return 0;
      } else if (IsHotspotBegin(t) || t == SIG_CD_TARGET || t == SIG_CD_IDNAME || t == SIG_CD_TABLECELL_IDNAME ||
                 IsResourceLinkRecord(t) || IsLinkRecord(t)) {
        // Text runs and other records match no branch here and stay unmarked, which is how the
        // link's text is kept.
        Mark(n);
      }
    }
    return 0;
  }
  // Note links that stand outside a removed hotspot. N1 has no say here, since it protects URL
  // links alone.
  if (IsBegin(s) && (Named(node) == SIG_CD_LINK2 || Named(node) == SIG_CD_LINKEXPORT2)) {
    frame->emit_length = 0;
    MarkThroughEnd(node);
  } else if (IsLinkRecord(s)) {
    frame->emit_length = 0;
  }
  return 0;
}

// ---- 2391 ----

// Passes over a hotspot that is not a section, from its begin record to its end (and, for a bracketed one, the
// CDEND after it); returns the last node passed.
cdrecord_info* PassOverHotspot(cdrecord_info* begin, bool bracketed) {
  // Both loops stop at the last node when an end is missing, so the result is never null and the
  // caller can go on from its `next`.
  cdrecord_info* n = begin;
  while (n->next != nullptr && !IsHotspotEnd(n->signature)) n = n->next;
  if (bracketed) {
    while (n->next != nullptr && !(IsEnd(n->signature) && IsHotspotSignature(Named(n)))) n = n->next;
  }
  return n;
}

NotesStatus RemoveSections(cdrecord_info* node, uint16_t s, execframe_info* frame) {
  const bool bracket = IsBegin(s) && IsHotspotBegin(Named(node));
  if (IsHotspotBegin(s) || bracket) {
    // A CDBEGIN does not tell the hotspot's type, so the first typed begin from here on decides.
    // For a bare typed begin that is the record itself.
    const cdrecord_info* first = node;
    while (first != nullptr && !IsTypedHotspotBegin(first->signature)) first = first->next;
    if (first == nullptr || !IsSection(first)) return 0;
    frame->emit_length = 0;
    // Nested sections raise the count and hotspot ends lower it. For a bracketed section holding
    // another one: 1, then 2 at the inner begin, 1 at the inner end, 0 at the outer end. The inner
    // CDEND is met at depth 1 and does not stop the loop; the outer one is met at 0 and does.
    int depth = 1;  // the section this record begins
    for (cdrecord_info* n = node->next; n != nullptr; n = n->next) {
      const uint16_t t = n->signature;
      if (IsHotspotEnd(t)) {
        Mark(n);
        if (--depth < 1 && !bracket) return 0;
      } else if (IsEnd(t) && IsHotspotSignature(Named(n))) {
        Mark(n);
        if (depth < 1) return 0;
      } else if (IsTypedHotspotBegin(t) && n != first) {
        if (IsSection(n)) {
          Mark(n);
          ++depth;
        } else {
          // Jumping over the hotspot keeps its records and keeps its end record from lowering the
          // section depth.
          n = PassOverHotspot(n, false);
        }
      } else if (IsBegin(t) && IsHotspotBegin(Named(n))) {
        const cdrecord_info* next = n->next;
        while (next != nullptr && !IsTypedHotspotBegin(next->signature)) next = next->next;
        if (next != nullptr && IsSection(next)) Mark(n);
        else n = PassOverHotspot(n, true);
      } else if (t == SIG_CD_BAR) {
        Mark(n);
      } else if (IsBegin(t) && Named(n) == SIG_CD_BAR) {
        Mark(n);
        // MarkThroughEnd leaves n where it is, so the loop after it moves n to the bar's CDEND;
        // the walk then resumes behind the bracket.
        MarkThroughEnd(n);
        while (n->next != nullptr && !IsEnd(n->signature)) n = n->next;
      } else if (n == first) {
        Mark(n);
      }
    }
    return 0;
  }
  // Section bars reached without a mark, that is, not taken out with an enclosing section.
  if (s == SIG_CD_BAR || (IsEnd(s) && Named(node) == SIG_CD_BAR)) {
    frame->emit_length = 0;
  } else if (IsBegin(s) && Named(node) == SIG_CD_BAR) {
    frame->emit_length = 0;
    MarkThroughEnd(node);
  }
  return 0;
}

// ---- 2362 ----

// Parses a link property write into the run's given link ids (once per run). 257 for a value that is not an
// id of the property's form, or for a link property this action does not change.
NotesStatus TakeLinkProperty(alter_info* ai) {
  // The filled slot is what makes this once per run. Text properties fill none and simply pass
  // through here for each record.
  if (ai->n1 == kFixup || ai->link_given[0] || ai->link_given[1] || ai->link_given[2]) return 0;
  const char* value = ai->str1 != nullptr ? ai->str1 : "";
  // N2 limits the length; 0 means up to the terminator. A null value counts as empty, which the id
  // properties refuse with 257.
  const size_t length = ai->n2 != 0 ? strnlen(value, ai->n2) : std::strlen(value);
  switch (ai->n1) {
    case kPropLinkReplicaId:
      // link_spec has the layout of the 40-byte link: replica id at 0 (8 bytes), view id at 8 and
      // note id at 24 (16 bytes each). Two characters give one byte, hence lengths 16 and 32.
      if (length != 16 || !ParseReplica(value, ai->link_spec)) return 257;
      ai->link_given[0] = kGiven;
      return 0;
    case kPropLinkViewUnid:
      if (length != 32 || !ParseUnid(value, ai->link_spec + 8)) return 257;
      ai->link_given[1] = kGiven;
      return 0;
    case kPropLinkNoteUnid:
      if (length != 32 || !ParseUnid(value, ai->link_spec + 24)) return 257;
      ai->link_given[2] = kGiven;
      return 0;
    case kPropLinkAnchorText:
    case kPropLinkHintServer:
    case kPropPopupText:
      return 0;  // the texts are taken from str1 where each record is rebuilt
    default:
      return 257;
  }
}

// The text a link text property write of this run gives (anchor, server hint, the link's pop-up text), or null
// when the run writes another property.
const char* GivenText(const alter_info* ai, uint32_t property, size_t* length) {
  // A null str1 gives an empty text, not null, so the caller still replaces the old text and
  // thereby clears it. `length` is set only when a text is returned.
  if (ai->n1 != property) return nullptr;
  const char* value = ai->str1 != nullptr ? ai->str1 : "";
  *length = ai->n2 != 0 ? strnlen(value, ai->n2) : std::strlen(value);
  return value;
}

bool IsZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// The ids given to the run replace the link's own.
void ApplyGivenLinkIds(const alter_info* ai, uint8_t link[40], uint8_t* resourceClass) {
  // `link` is the 40-byte link in link_spec's layout. `resourceClass` is null for link records,
  // which carry no class; for a resource link it must follow the ids: 5 without a view, 2 with a
  // view but no note, 1 with a note. A view id given to class 5 makes it 2, and a zero view id
  // turns 1 or 2 into 5. The view comes first, so that with both ids given 5 can become 2 and then
  // 1.
  if (ai->link_given[0] == kGiven) std::memcpy(link, ai->link_spec, 8);
  if (ai->link_given[1] == kGiven) {
    std::memcpy(link + 8, ai->link_spec + 8, 16);
    if (resourceClass != nullptr) {
      if (!IsZero(link + 8, 16) && *resourceClass == 5) *resourceClass = 2;
      else if (IsZero(link + 8, 16) && (*resourceClass == 1 || *resourceClass == 2)) *resourceClass = 5;
    }
  }
  if (ai->link_given[2] == kGiven) {
    std::memcpy(link + 24, ai->link_spec + 24, 16);
    if (resourceClass != nullptr) {
      if (!IsZero(link + 24, 16) && *resourceClass == 2) *resourceClass = 1;
      else if (IsZero(link + 24, 16) && *resourceClass == 1) *resourceClass = 2;
    }
  }
}

// A text of at most `room` bytes, up to its first zero byte.
size_t TextLength(const uint8_t* p, size_t room) {
  const void* zero = std::memchr(p, 0, room);
  return zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - p) : room;
}

// Emits a rebuilt record through the frame (a tracked copy released after the call).
NotesStatus EmitRebuilt(alter_info* ai, execframe_info* frame, std::vector<uint8_t>& bytes, uint32_t length) {
  // Too long for a record: the frame is left untouched, so the original record stands.
  if (bytes.size() + 1 > 65406) return 0;
  memblock_info* block = AllocTrackedBlock(ai->session, __LINE__, "linkrebuild", static_cast<uint32_t>(bytes.size()) + 1, 1);
  if (block == nullptr) return 263;
  // The extra zero byte after the record is not counted in emit_length. The frame points into this
  // block, so it is handed over in `release` instead of being freed here.
  std::memcpy(block->data, bytes.data(), bytes.size());
  static_cast<uint8_t*>(block->data)[bytes.size()] = 0;
  frame->emit = static_cast<const uint8_t*>(block->data);
  frame->emit_length = length;
  frame->release = block;
  MarkItemModified(ai);
  return 0;
}

NotesStatus RebuildResource(uint8_t* record, uint16_t s, uint32_t length, alter_info* ai, execframe_info* frame) {
  if (length < kHrefFixed || le::U16(record, 8) != 2) return 0;
  const uint32_t flags = le::U32(record, 4);
  // The length words come in the order anchor, server, second text, but the data follows as
  // server, second text, link, anchor.
  const size_t anchor = le::U16(record, 12), server = le::U16(record, 14), file = le::U16(record, 16);
  size_t at = kHrefFixed;
  if (at + server + file > length) return 0;
  const uint8_t* serverText = record + at;
  const uint8_t* fileText = record + at + server;
  const size_t serverLength = TextLength(serverText, server), fileLength = TextLength(fileText, file);
  at += server + file;
  uint8_t link[40];
  // With flag 0x0002 the 40-byte link is in the record; otherwise a 2-byte index into the note's
  // link table stands there. If the lookup fails, the record stays as it was.
  if (flags & 0x0002) {
    if (at + 40 > length) return 0;
    std::memcpy(link, record + at, 40);
    at += 40;
  } else {
    if (at + 2 > length) return 0;
    NOTELINK entry{};
    if (LookupLinkTableEntry(ai->note, &entry, le::U16(record, at), 1, 0) != 0) return 0;
    std::memcpy(link, &entry, 40);
    at += 2;
  }
  // The anchor is cut to the bytes left. The checks above ensure `at` is not past `length`, so the
  // subtraction cannot wrap.
  const size_t anchorRoom = at + anchor <= length ? anchor : length - at;
  size_t anchorLength = TextLength(record + at, anchorRoom);
  const uint8_t* anchorText = record + at;
  size_t givenLength = 0;
  if (const char* given = GivenText(ai, kPropLinkAnchorText, &givenLength)) {
    anchorText = reinterpret_cast<const uint8_t*>(given);
    anchorLength = givenLength;
  }
  const uint8_t* hintText = serverText;
  size_t hintLength = serverLength;
  if (const char* given = GivenText(ai, kPropLinkHintServer, &givenLength)) {
    hintText = reinterpret_cast<const uint8_t*>(given);
    hintLength = givenLength;
  }
  // The second text of a resource is the link's pop-up text.
  const uint8_t* popupText = fileText;
  size_t popupLength = fileLength;
  if (const char* given = GivenText(ai, kPropPopupText, &givenLength)) {
    popupText = reinterpret_cast<const uint8_t*>(given);
    popupLength = givenLength;
  }
  uint8_t resourceClass = static_cast<uint8_t>(le::U16(record, 10));
  ApplyGivenLinkIds(ai, link, &resourceClass);
  // Copying the fixed part carries over the fields not rewritten below. Flag 0x0002 must be set
  // because the link is now written inline. With a 5-byte server text, no pop-up text and a 4-byte
  // anchor, an indexed record of 26+5+2+4 = 37 bytes becomes 26+5+40+4 = 75.
  std::vector<uint8_t> out(record, record + kHrefFixed);
  le::PutU16(out.data(), 0, s);
  le::PutU32(out.data(), 4, flags | 0x0002);
  le::PutU16(out.data(), 10, resourceClass);
  le::PutU16(out.data(), 12, static_cast<uint16_t>(anchorLength));
  le::PutU16(out.data(), 14, static_cast<uint16_t>(hintLength));
  le::PutU16(out.data(), 16, static_cast<uint16_t>(popupLength));
  // The length words are 16 bits wide; an oversized text abandons the rebuilt copy and keeps the
  // original record.
  if (anchorLength > 0xFFFF || hintLength > 0xFFFF || popupLength > 0xFFFF) return 0;
  out.insert(out.end(), hintText, hintText + hintLength);
  out.insert(out.end(), popupText, popupText + popupLength);
  out.insert(out.end(), link, link + 40);
  out.insert(out.end(), anchorText, anchorText + anchorLength);
  const uint32_t outLength = static_cast<uint32_t>(out.size());
  if (outLength > 0xFFFF) return 0;
  le::PutU16(out.data(), 2, static_cast<uint16_t>(outLength));
  return EmitRebuilt(ai, frame, out, outLength);
}

NotesStatus RebuildLinkRecord(uint8_t* record, uint16_t s, uint32_t length, alter_info* ai, execframe_info* frame) {
  uint8_t link[40];
  size_t at = 0;
  if (s == SIG_CD_LINK2) {
    if (length < 6) return 0;
    NOTELINK entry{};
    // CDLINK2 holds an index at offset 4 and its texts from 6; the export form holds the link
    // itself at 4 and its texts from 44.
    if (LookupLinkTableEntry(ai->note, &entry, le::U16(record, 4), 1, 0) != 0) return 0;
    std::memcpy(link, &entry, 40);
    at = 6;
  } else {
    // The export form already contains its link, so a Fixup run has nothing to change in it.
    if (ai->n1 == kFixup || length < 44) return 0;
    std::memcpy(link, record + 4, 40);
    at = 44;
  }
  ApplyGivenLinkIds(ai, link, nullptr);
  std::vector<uint8_t> out(4, 0);
  out.insert(out.end(), link, link + 40);
  // The texts: comment (the link's pop-up text), server hint, anchor; a write of one of them replaces it.
  for (int i = 0; i < 3; ++i) {
    // When a text runs to the record's end without a terminator, `at` passes `length`. The room is
    // then 0 and the remaining texts come out empty.
    const size_t room = at < length ? length - at : 0;
    size_t n = TextLength(record + at, room);
    const uint8_t* text = record + at;
    // Advances by the old text's length, before a given text replaces n; otherwise the next text
    // would be read from the wrong place.
    at += n + 1;
    size_t givenLength = 0;
    const char* given = i == 0   ? GivenText(ai, kPropPopupText, &givenLength)
                        : i == 1 ? GivenText(ai, kPropLinkHintServer, &givenLength)
                                 : GivenText(ai, kPropLinkAnchorText, &givenLength);
    if (given != nullptr) {
      text = reinterpret_cast<const uint8_t*>(given);
      n = givenLength;
    }
    out.insert(out.end(), text, text + n);
    // The first two texts are terminated even when empty, because a reader finds the texts by
    // counting terminators. An empty anchor adds nothing: comment "ab" with no server or anchor
    // gives 4+40+3+1 = 48 bytes.
    if (i < 2 || n != 0) out.push_back(0);
  }
  if (out.size() > 0xFFFF) return 0;
  const uint32_t outLength = static_cast<uint32_t>(out.size());
  le::PutU16(out.data(), 0, SIG_CD_LINKEXPORT2);
  le::PutU16(out.data(), 2, static_cast<uint16_t>(outLength));
  return EmitRebuilt(ai, frame, out, outLength);
}

NotesStatus RebuildLinks(uint8_t* record, uint16_t s, uint32_t length, alter_info* ai, execframe_info* frame) {
  NotesStatus status = TakeLinkProperty(ai);
  if (status != 0) {
    frame->return_now = 1;  // the run ends with the refusal
    return status;
  }
  if (IsResourceLinkRecord(s)) return RebuildResource(record, s, length, ai, frame);
  if (IsLinkRecord(s)) return RebuildLinkRecord(record, s, length, ai, frame);
  // RebuildLinkRecord writes a CDLINK2 in the export form, so the bracket around it has to name
  // that signature too. The record's length does not change.
  if ((IsBegin(s) || IsEnd(s)) && length >= 6 && le::U16(record, 4) == SIG_CD_LINK2) {
    std::vector<uint8_t> out(record, record + length);
    le::PutU16(out.data(), 4, SIG_CD_LINKEXPORT2);
    return EmitRebuilt(ai, frame, out, length);
  }
  return 0;
}

}  // namespace

void ClearRemovalMarks(cdlist_info* list) {
  // A mark left behind would make a later removal run drop the record on reaching it. Other node
  // flags are kept, and a null list is accepted.
  for (cdrecord_info* n = list != nullptr ? list->first : nullptr; n != nullptr; n = n->next)
    n->flags &= static_cast<uint16_t>(~kRecordRemoveWhenReached);
}

NotesStatus PerformLinkAction(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                              execframe_info* frame) {
  cdrecord_info* node = ai->current_node;
  switch (ai->action) {
    case kRemoveHotspots:
    case kRemoveLinks:
    case kRemoveSections:
      // The removals look at neighbouring records, so they need the list node; without one the
      // record is kept. The rebuild works from the record's bytes alone.
      if (node == nullptr) return 0;
      // Tested before the handlers, or a marked inner begin would be taken as the start of a new
      // removal.
      if (node->flags & kRecordRemoveWhenReached) {
        frame->emit_length = 0;
        return 0;
      }
      if (ai->action == kRemoveHotspots) return RemoveHotspots(node, signature, frame);
      if (ai->action == kRemoveLinks) return RemoveLinks(node, signature, ai, frame);
      return RemoveSections(node, signature, frame);
    case kRebuild:
      return RebuildLinks(record, signature, length, ai, frame);
    default:
      return 0;  // link matching: records kept
  }
}

void ListLinkActions(executorworkers_info* table) {
  // One worker serves the four codes and tells them apart by ai->action.
  for (AlterActionCode code : {kRebuild, kRemoveHotspots, kRemoveLinks, kRemoveSections})
    table->code[code] = PerformLinkAction;
}
