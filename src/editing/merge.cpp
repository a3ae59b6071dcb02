// The merge engine: source choice and walk (MergeRichText), the record rewrite (MergeRichTextCallback) and the
// insertion workers' entry. The objects records name (links, attachments, OLE objects, fields) are carried by
// merge_objects.cpp.
#include "editing/merge.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "richtext/pabdef.h"
#include "chunk/rtchunki.h"
#include "editing/alterinfo.h"
#include "builders/hooks.h"
#include "editing/cdfile.h"
#include "editing/insert_start.h"
#include "editing/merge_internal.h"
#include "editing/rowappend.h"
#include "editing/tablecheck.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/records/recordkinds.h"
#include "platform/store/store.h"
#include "richtext/cdwriter.h"
#include "richtext/dbaccess.h"
#include "richtext/fonttable.h"
#include "richtext/loader.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"
#include "session/property.h"
#include "session/nocase.h"

namespace {

constexpr NotesStatus kBeyondRange = 546;
constexpr NotesStatus kAlsoSuccess = 1540;
constexpr uint8_t kLastStandardFace = 4;
constexpr uint8_t kFirstUnmappedFace = 200;
constexpr uint16_t kBulletFlag = 0x0400;
constexpr uint16_t kNumberedFlag = 0x1000;
constexpr uint16_t kListIndent = 480;
constexpr uint8_t kCellHiddenUnderSpan = 0x08;

bool IsMergeCode(AlterActionCode code) {
  switch (code) {
    case 2355: case 2356: case 2357: case 2358: case 2386: case 2396: case 2424: case 2808: case 2809:
      return true;
    default:
      return false;
  }
}

// The nodes of a source list in order, for the row copies of one run (2355, 2396), which would otherwise walk the
// whole list from its start once per row. Built once per list; used only when the record numbers grow strictly.
struct MergeWalkIndex {
  const cdlist_info* list = nullptr;
  const cdrecord_info* first = nullptr;
  const cdrecord_info* after = nullptr;  // the node after the last indexed one (zero length, or null)
  std::vector<cdrecord_info*> nodes;     // from the first node up to the first zero-length one
};

// The run's index of list, built when it is missing or names another list; null when the list is empty, its
// numbers do not grow strictly, or no memory is had (the caller then walks from the start).
const MergeWalkIndex* WalkIndexOf(alter_info* ai, cdlist_info* list) {
  auto* index = static_cast<MergeWalkIndex*>(ai->merge.walk_index);
  if (index != nullptr && index->list == list && index->first == list->first && !index->nodes.empty() &&
      index->nodes.back()->next == index->after)
    return index;
  if (index == nullptr) {
    index = new (std::nothrow) MergeWalkIndex;
    if (index == nullptr) return nullptr;
    ai->merge.walk_index = index;
  }
  index->list = list;
  index->first = list->first;
  index->nodes.clear();
  try {
    for (cdrecord_info* n = list->first; n != nullptr && n->length != 0; n = n->next) {
      if (!index->nodes.empty() && n->number <= index->nodes.back()->number) {
        index->nodes.clear();
        break;
      }
      index->nodes.push_back(n);
    }
  } catch (...) {
    index->nodes.clear();
  }
  if (index->nodes.empty()) {
    index->list = nullptr;
    return nullptr;
  }
  index->after = index->nodes.back()->next;
  return index;
}

bool IsDesignCode(AlterActionCode code) { return code == 2358 || code == 2424 || code == 2808 || code == 2809; }

const char* DesignPattern(AlterActionCode code) {
  switch (code) {
    case 2424: return "+i";
    case 2808: return "-UW";
    case 2809: return "+W";
    default: return "+U";
  }
}

bool Empty(const char* s) { return s == nullptr || s[0] == '\0'; }

// The merge's default paragraph definition in the run's current definition (other bytes stay as they are).
void SetMergeDefaultDefinition(uint8_t* pab) {
  le::PutU16(pab, 0, SIG_CD_PABDEFINITION);
  le::PutU16(pab, 2, kPabLength);
  le::PutU16(pab, 4, 1);
  for (size_t at : {6u, 8u, 10u, 12u, 16u, 20u, 62u, 68u}) le::PutU16(pab, at, 0);
  le::PutU16(pab, 14, 1440);
  le::PutU16(pab, 18, 1440);
  le::PutU16(pab, 22, 720);
}

ZeltoRTItem* TargetItem(alter_info* ai) {
  if (ai->writer.item != nullptr) return ai->writer.item;
  return ai->chunk != nullptr ? ai->chunk->item : nullptr;
}

// The target item's cached list (loaded when the item has none yet).
cdlist_info* TargetList(alter_info* ai) {
  ZeltoRTItem* item = TargetItem(ai);
  if (item == nullptr || item->state == nullptr) return nullptr;
  if (item->state->loaded == nullptr) item->state->loaded = LoadRecordList(item, 0, NULLHANDLE, nullptr);
  return item->state->loaded;
}

// The target's paragraph definitions, gathered once per merge.
const std::vector<const cdrecord_info*>& TargetDefinitions(alter_info* ai, mergecontext_info* ctx) {
  if (!ctx->target_definitions_read) {
    ctx->target_definitions_read = true;
    if (const cdlist_info* list = TargetList(ai))
      for (const cdrecord_info* n = list->first; n != nullptr; n = n->next)
        if (n->signature == SIG_CD_PABDEFINITION && n->length >= kPabLength) ctx->target_definitions.push_back(n);
  }
  return ctx->target_definitions;
}

// The id of a target definition that formats like the given one, or 0.
uint16_t EqualTargetDefinition(alter_info* ai, mergecontext_info* ctx, const uint8_t* pab, uint32_t length) {
  if (length < kPabLength) return 0;
  for (const cdrecord_info* n : TargetDefinitions(ai, ctx))
    if (CompareParagraphDefinitions(ai->session, n->data, n->length, pab, length, 1)) return le::U16(n->data, 4);
  return 0;
}

// The target id a source id maps to, or null.
const uint16_t* MapEntry(mergecontext_info* ctx, uint16_t source) {
  auto found = ctx->pab_map.find(source);
  return found != ctx->pab_map.end() ? &found->second : nullptr;
}

void StoreMapping(mergecontext_info* ctx, uint16_t source, uint16_t target) { ctx->pab_map[source] = target; }

// Replaces the id at `at` of the record by its mapped id, when the record holds it and an entry applies.
void MapIdAt(mergecontext_info* ctx, std::vector<uint8_t>& r, size_t at) {
  if (at + 2 > r.size()) return;
  if (const uint16_t* e = MapEntry(ctx, le::U16(r.data(), at))) le::PutU16(r.data(), at, *e);
}

// A definition (at most kPabRecordSize bytes of it) in a zeroed work record, its length word telling what is
// written.
uint16_t DefinitionWork(const uint8_t* pab, uint32_t length, uint8_t work[kPabRecordSize]) {
  std::memset(work, 0, kPabRecordSize);
  const uint32_t n = std::min<uint32_t>(length, kPabRecordSize);
  std::memcpy(work, pab, n);
  le::PutU16(work, 2, static_cast<uint16_t>(n));
  return static_cast<uint16_t>(n);
}

bool IsCopyingCode(const alter_info* ai) {
  switch (ai->action) {
    case 2356: case 2357: case 2358: case 2386: case 2424: case 2808: case 2809: return true;
    case 2355: return ai->n3 != 0;
    default: return false;
  }
}

bool IsBodyCode(const alter_info* ai) { return ai->action != 2355 && IsCopyingCode(ai); }

int Level(const alter_info* ai) {
  const int level = ai->writer.table_level;
  return level < 0 ? 0 : (level > kWriterMaxLevel ? kWriterMaxLevel : level);
}

// Paragraph ids of one record (the offset is not 0).
NotesStatus MapParagraphIds(alter_info* ai, mergecontext_info* ctx, std::vector<uint8_t>& r, uint16_t signature) {
  const uint16_t offset = ai->merge.pab_offset;
  switch (signature) {
    case SIG_CD_PABFORMREF:
      MapIdAt(ctx, r, 2);
      MapIdAt(ctx, r, 4);
      return 0;
    case SIG_CD_STYLENAME:
      MapIdAt(ctx, r, 6);
      return 0;
    case SIG_CD_PABHIDE:
      MapIdAt(ctx, r, 4);
      return 0;
    case SIG_CD_PABDEFINITION: {
      if (r.size() < 6) return 0;
      const uint16_t id = le::U16(r.data(), 4);
      const uint16_t equal = EqualTargetDefinition(ai, ctx, r.data(), static_cast<uint32_t>(r.size()));
      const uint16_t target = equal != 0 ? equal : static_cast<uint16_t>(id + offset);
      StoreMapping(ctx, id, target);
      le::PutU16(r.data(), 4, target);
      return 0;
    }
    case SIG_CD_PABREFERENCE: {
      if (r.size() < 4) return 0;
      const uint16_t id = le::U16(r.data(), 2);
      if (const uint16_t* e = MapEntry(ctx, id)) {
        le::PutU16(r.data(), 2, *e);
        return 0;
      }
      // A reference whose definition lies before the copied records: that definition comes along.
      const cdrecord_info* definition = nullptr;
      for (const cdrecord_info* n = ai->current_node != nullptr ? ai->current_node->previous : nullptr; n != nullptr;
           n = n->previous) {
        if (n->signature == SIG_CD_PABDEFINITION && n->length >= 6 && le::U16(n->data, 4) == id) {
          definition = n;
          break;
        }
      }
      if (definition != nullptr) {
        const uint16_t equal = EqualTargetDefinition(ai, ctx, definition->data, definition->length);
        if (equal != 0) {
          StoreMapping(ctx, id, equal);
          le::PutU16(r.data(), 2, equal);
        } else {
          const uint16_t target = static_cast<uint16_t>(id + offset);
          StoreMapping(ctx, id, target);
          uint8_t work[kPabRecordSize];
          const uint16_t n = DefinitionWork(definition->data, definition->length, work);
          le::PutU16(work, 4, target);
          NotesStatus status = WriteRunRecord(ai, work, SIG_CD_PABDEFINITION, n);
          if (status != 0) return status;
          le::PutU16(r.data(), 2, target);
        }
      } else if (ai->current_node != nullptr && ai->current_node->number == 1) {
        // A reference that opens the source: the target gets a definition for it.
        le::PutU16(ai->current_pab, 4, id);
        NotesStatus status = WriteCurrentDefinition(ai);
        if (status != 0) return status;
      }
      return 0;
    }
    default:
      return 0;
  }
}

// The inline image's requested size and wrap.
void ApplyInlineImage(alter_info* ai, std::vector<uint8_t>& r, uint16_t signature) {
  if (signature == SIG_CD_IMAGEHEADER && r.size() >= 12) {
    if (ai->merge.image_width != 0) le::PutU16(r.data(), 8, ai->merge.image_width);
    if (ai->merge.image_height != 0) le::PutU16(r.data(), 10, ai->merge.image_height);
  } else if (signature == SIG_CD_GRAPHIC && r.size() >= 26) {
    r[24] = 1;
    char value[kScratchSize];
    if (ai->merge.options != nullptr && GetPropertyString(ai->merge.options, "WrapText=", value) &&
        NoCaseCmpN(value, "WRAP", 4) == 0)
      r[25] = static_cast<uint8_t>(r[25] | 0x02);
  }
}

// The face of a copied record in the target's font table (the session's face map).
NotesStatus WriteWithMappedFace(alter_info* ai, std::vector<uint8_t>& r, uint16_t signature, bool* written) {
  *written = false;
  const fontremap_info* map = SessionFontRemap(ai->session);
  if (map == nullptr || map->changed_position == 0 || signature == SIG_CD_FIELD) return 0;
  const uint32_t length = static_cast<uint32_t>(r.size());
  const uint32_t font = GetRecordFontID(signature, r.data(), length);
  if (font == 0) return 0;
  const uint8_t face = static_cast<uint8_t>(font & 0xFF);
  if (face <= kLastStandardFace) return 0;
  const uint16_t count = std::min<uint16_t>(map->changed_position, kFontRemapSize);
  for (uint16_t i = 0; i < count; ++i) {
    if (map->old_ids[i] != face || map->new_ids[i] >= kFirstUnmappedFace) continue;
    SetRecordFontID(signature, r.data(), length, (font & 0xFFFFFF00u) | map->new_ids[i]);
    *written = true;
    return WriteRunRecord(ai, r.data(), signature, length);
  }
  return 0;
}

// A resource record that links to a note through the source's link table.
bool IsIndexedNoteLink(const std::vector<uint8_t>& r, uint16_t signature) {
  if (signature != SIG_CD_HREF && signature != SIG_CD_HREF2 && signature != SIG_CD_TABLECELL_HREF &&
      signature != SIG_CD_TABLECELL_HREF2)
    return false;
  return r.size() >= 26 && le::U16(r.data(), 8) == 2 && (le::U32(r.data(), 4) & kHrefNoteLinkInline) == 0;
}

// Records a copying code does not write as they are: merge_objects.cpp writes what replaces them.
bool ReplacedLater(const alter_info* ai, const std::vector<uint8_t>& r, uint16_t signature) {
  if (signature == SIG_CD_LINK2 || signature == SIG_CD_FIELD || signature == SIG_CD_EXTFIELD ||
      signature == SIG_CD_EXT2FIELD || signature == SIG_CD_EMBEDDEDCTL)
    return true;
  if (signature == SIG_CD_IDNAME &&
      (ai->merge.last_begun == SIG_CD_EMBEDDEDCTL || ai->merge.last_begun == SIG_CD_FIELD))
    return true;
  return IsIndexedNoteLink(r, signature);
}

// Writes a kept record (the rules for paragraph records in tables, then faces, then the rest).
NotesStatus WriteKept(alter_info* ai, std::vector<uint8_t>& r, uint16_t signature, bool* written) {
  *written = false;
  const int level = Level(ai);
  cdwriter_info& w = ai->writer;
  const bool inTable = w.table_open[level] != 0;
  const bool cellBegun = inTable && w.record_next_definition[level] != 0;
  const bool firstRow = w.current_row[level] == 0;
  const uint32_t length = static_cast<uint32_t>(r.size());
  const AlterActionCode code = ai->action;
  NotesStatus status = 0;

  if ((code == 2355 || code == 2396) && signature == SIG_CD_PABREFERENCE && cellBegun && firstRow) {
    const uint16_t column = w.current_column[level];
    if (column < kWriterColumns) {
      uint8_t* entry = w.table_state[level].columns[column];
      const uint16_t id = le::U16(entry, 4);
      if (id != 0 && le::U16(entry, 0) == SIG_CD_PABDEFINITION) {
        uint8_t work[kPabRecordSize];
        const uint16_t n = DefinitionWork(entry, std::max<uint32_t>(le::U16(entry, 2), kPabLength), work);
        w.forced_pab_id = id;
        if ((status = WriteRunRecord(ai, work, SIG_CD_PABDEFINITION, n)) != 0) return status;
        w.forced_pab_id = id;
      }
    }
    *written = true;
    return WriteRunRecord(ai, r.data(), signature, length);
  }
  if (IsCopyingCode(ai) && signature == SIG_CD_PABREFERENCE && cellBegun && !firstRow) {
    if (w.cell_pab_id[level] != 0 && length >= 4) {
      w.forced_pab_id = w.cell_pab_id[level];
      le::PutU16(r.data(), 2, w.cell_pab_id[level]);
    }
    *written = true;
    return WriteRunRecord(ai, r.data(), signature, length);
  }
  if (IsBodyCode(ai) && signature == SIG_CD_PABDEFINITION && inTable && length >= kPabLength) {
    uint8_t work[kPabRecordSize];
    const uint16_t n = DefinitionWork(r.data(), length, work);
    const bool merged = w.cell_has_flags[level] != 0;
    const bool spans = w.cell_spans_columns[level] != 0;
    const uint16_t flags = le::U16(work, 62);
    const uint16_t indent = (flags & (kBulletFlag | kNumberedFlag)) != 0 ? kListIndent : 0;
    uint16_t left = 0, right = 0;
    if (cellBegun && firstRow) {
      left = static_cast<uint16_t>(w.table_offset[level] + w.cell_left[level] + indent);
      right = static_cast<uint16_t>(w.cell_right[level] - w.table_offset[level]);
    } else {
      const uint16_t column = std::min<uint16_t>(w.current_column[level], kWriterColumns - 1);
      const uint8_t* entry = w.table_state[level].columns[column];
      left = static_cast<uint16_t>(le::U16(entry, 14) + indent);
      right = le::U16(entry, 16);
    }
    if (!merged && !spans) {
      le::PutU16(work, 14, left);
      le::PutU16(work, 18, left);
    }
    if (!merged) le::PutU16(work, 16, right);
    *written = true;
    return WriteRunRecord(ai, work, SIG_CD_PABDEFINITION, n);
  }
  if (IsCopyingCode(ai)) {
    status = WriteWithMappedFace(ai, r, signature, written);
    if (*written || status != 0) return status;
    if (signature == SIG_CD_BEGIN && length >= 6) ai->merge.last_begun = le::U16(r.data(), 4);
    if (ReplacedLater(ai, r, signature)) return 0;
  }
  *written = true;
  // An unchanged record of the source lends its bytes to the output instead of being copied again.
  cdrecord_info* node = ai->current_node;
  const mergecontext_info* ctx = ai->merge.context;
  if (ctx->lend && node != nullptr && node->data == ctx->original && node->length == length &&
      node->signature == signature && std::memcmp(node->data, r.data(), length) == 0) {
    ai->writer.source = node;
    status = WriteRunRecord(ai, node->data, signature, length);
    ai->writer.source = nullptr;
    return status;
  }
  return WriteRunRecord(ai, r.data(), signature, length);
}

}  // namespace

void ReleaseMergeWalkIndex(alter_info* ai) {
  if (ai == nullptr) return;
  delete static_cast<MergeWalkIndex*>(ai->merge.walk_index);
  ai->merge.walk_index = nullptr;
}

NotesStatus MergeRichTextCallback(const uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai) {
  mergecontext_info* ctx = ai->merge.context;
  if (ctx == nullptr || record == nullptr) return kAlterFailed;
  // 1-2. The counter and the range.
  ai->record_counter += 1;
  if (ai->range_first != 0 && ai->current_node != nullptr) {
    if (ai->current_node->number < ai->range_first) return 0;
    if (ai->current_node->number > ai->range_last) return kBeyondRange;
  }
  const AlterActionCode code = ai->action;
  // 3. A copied row uses the table's definitions.
  if (code == 2355 && signature == SIG_CD_PABDEFINITION) return 0;

  std::vector<uint8_t>& r = ctx->record;
  r.assign(record, record + length);
  ctx->original = record;
  NotesStatus status = 0;
  // 4.
  if (ai->merge.pab_offset != 0 && (status = MapParagraphIds(ai, ctx, r, signature)) != 0) return status;
  // 5.
  if (code == 2424) ApplyInlineImage(ai, r, signature);
  // 6. Rows with cells merged across rows cannot be copied.
  if (code == 2355 && IsTableCellRecord(signature)) {
    if (r.size() < sizeof(CDTABLECELL) || (r[11] & kCellHiddenUnderSpan) != 0 || r[14] > 1) {
      ai->writer.extended_error = kMergeRowSpanError;
      ai->own_error = kMergeRowSpanError;
      return kAlterFailed;
    }
    if (ai->n3 == 0 && (status = ApplyAppendedRowCell(r.data(), signature, static_cast<uint32_t>(r.size()), ai)) != 0)
      return status;
  }
  // 7. A row with labels keeps only what its filter keeps.
  if (code == 2355 && ai->n3 == 0) {
    bool keep = false;
    status = FilterAppendedRowRecord(r.data(), signature, static_cast<uint32_t>(r.size()), ai, &keep);
    if (!keep || status != 0) return status;
  }
  // 8.
  bool written = false;
  if ((status = WriteKept(ai, r, signature, &written)) != 0) return status;
  // 9. What the copied records name comes along.
  if (IsCopyingCode(ai) && (status = CarryNamedObjects(ai, ctx, r, signature)) != 0) return status;
  // 10. Every new cell holds a text record.
  if (code == 2355 && ai->n3 == 0 && signature == SIG_CD_PABREFERENCE && written) {
    uint8_t header[8];
    DefaultTextHeader(ai, header);
    status = WriteTextRun("", 0, header, &ai->writer);
  }
  return status;
}

NotesStatus MergeRichText(ZeltoRTChunk* chunk, alter_info* ai, uint16_t pabBase) {
  if (ai == nullptr || ai->session == nullptr) return kAlterNoChunk;
  const AlterActionCode code = ai->action;
  if (!IsMergeCode(code)) return 0;
  const bool chunkRequired = code == 2355 || code == 2396 || IsDesignCode(code);
  if (chunkRequired && (chunk == nullptr || chunk->item == nullptr)) return kAlterNoChunk;
  LSXLsiSession* session = ai->session;
  sessionglobals_info* g = session->globals;
  ZeltoRTItem* target = TargetItem(ai);
  if (target == nullptr) return kAlterNoChunk;

  mergecontext_info ctx;
  mergecontext_info* outer = ai->merge.context;
  ai->merge.context = &ctx;
  ai->merge.pab_offset = 0;
  ai->merge.last_begun = 0;

  // 2. The source.
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  const char* itemName = nullptr;
  bool mergeFonts = false;
  bool designOpened = false;
  NotesStatus status = 0;
  switch (code) {
    case 2356: {
      ZeltoRTItem* other = ai->other_chunk != nullptr ? ai->other_chunk->item : nullptr;
      if (other == nullptr) {
        ai->merge.context = outer;
        return kAlterNoChunk;
      }
      db = other->db;
      note = other->note;
      itemName = other->item_name;
      ai->range_first = g != nullptr ? g->result_count : 0;
      ai->range_last = g != nullptr ? g->result_last : 0;
      mergeFonts = true;
      break;
    }
    case 2357: case 2386:
      db = g != nullptr ? g->merge_db : NULLHANDLE;
      note = g != nullptr ? g->merge_note : NULLHANDLE;
      if (code == 2386) itemName = ai->str1;
      else if (g != nullptr && !Empty(g->merge_item)) itemName = g->merge_item;
      else if (!Empty(ai->str1)) itemName = ai->str1;
      else itemName = "Body";
      ai->range_first = 0;
      mergeFonts = true;
      break;
    case 2355: case 2396:
      db = chunk->item->db;
      note = chunk->item->note;
      itemName = chunk->item->item_name;
      chunk->status = 0;
      break;
    default: {  // the design elements
      db = chunk->item->db;
      const char* name = code == 2424 && !Empty(ai->merge.design_name) ? ai->merge.design_name : ai->str1;
      // (Without a name the lookup would open the document itself.)
      status = Empty(name) ? kAlterNoChunk
                           : OpenNoteOrDesignElement(session, db, chunk->item->note_id, name, DesignPattern(code),
                                                     nullptr, &note, 0, 0, nullptr);
      chunk->status = status;
      designOpened = status == 0;
      itemName = code == 2424 ? "$ImageData" : "$Body";
      ai->range_first = 0;
      mergeFonts = designOpened;
      break;
    }
  }
  if (status == 0 && note == NULLHANDLE) status = kAlterNoChunk;
  if (status == 0 && mergeFonts) status = target->MergeFontTables(note);

  if (status == 0) {
    // 3-6.
    if (pabBase != 0) ai->merge.pab_offset = static_cast<uint16_t>(pabBase + 1);
    if (code == 2356 || code == 2357) {
      if (ai->n2 != 0 && le::U16(ai->merge.saved_pab, 2) >= kPabLength)
        std::memcpy(ai->current_pab, ai->merge.saved_pab, kPabRecordSize);
      else if (code != 2355 && code != 2396)
        SetMergeDefaultDefinition(ai->current_pab);
    } else if (code != 2355 && code != 2396) {
      SetMergeDefaultDefinition(ai->current_pab);
    }
    if (code == 2355 && ai->n3 == 0) {
      ai->merge.row_flags[0] = ai->merge.row_flags[1] = ai->merge.row_flags[2] = 1;
      ai->merge.row_nesting = 0;
      BeginAppendedRow(ai);
    }
    ai->merge.source_db = db;
    ai->merge.source_note = note;

    // 7. The source's records: the target's own cached list when the source is the item being edited.
    cdlist_info* list = nullptr;
    bool temporary = false;
    const bool sameItem = db == target->db && note == target->note && itemName != nullptr &&
                          target->item_name != nullptr && NoCaseCmp(itemName, target->item_name) == 0;
    if (sameItem) {
      list = TargetList(ai);
    } else {
      list = LoadRecordList(target, 0, note, itemName);
      temporary = list != nullptr;
      // A source read only in part, or with a table left open or a cell cut, is not copied (it would leave the
      // target as damaged), unless the run repairs: the rules of the edited item's own records.
      if (temporary && ai->modifies) {
        status = LoadedListWriteStatus(list, repair_mode, &ai->own_error);
        uint16_t tableError = 0;
        if (status == 0) status = CheckTableStructure(list, repair_mode, &tableError);
        if (tableError != 0) ai->own_error = tableError;
        if (status != 0) {
          DestroyRecordList(session, list);
          list = nullptr;
          temporary = false;
        }
      }
    }
    // The records to walk end where the source ended when the merge began (an append at the end of the same item
    // adds to this very list).
    // Unchanged records lend their bytes to the output list, which takes the source's value copies over (a
    // temporary list here, the item's loaded list when the run replaces it); not into the list being walked.
    cdlist_info* output = target->state != nullptr ? target->state->output : nullptr;
    cdrecord_info* last = nullptr;
    cdrecord_info* first = nullptr;
    uint16_t before = 0;  // the signature of the record before the first one walked
    const MergeWalkIndex* index =
        (code == 2355 || code == 2396) && ai->range_first != 0 && ai->modifies && !temporary && list != nullptr &&
                list != output
            ? WalkIndexOf(ai, list)
            : nullptr;
    if (index != nullptr) {
      // A row copy starts at its first record: the records before the range would all be passed over.
      last = index->nodes.back();
      const auto at = std::lower_bound(index->nodes.begin(), index->nodes.end(), ai->range_first,
                                       [](const cdrecord_info* n, uint32_t number) { return n->number < number; });
      if (at != index->nodes.end()) {
        first = *at;
        if (at != index->nodes.begin()) before = (*(at - 1))->signature;
      }
    } else {
      for (cdrecord_info* n = list != nullptr ? list->first : nullptr; n != nullptr && n->length != 0; n = n->next)
        last = n;
      first = last != nullptr ? list->first : nullptr;
    }
    ctx.lend = ai->modifies && output != nullptr && output != list &&
               (temporary || (target->state != nullptr && list == target->state->loaded));

    // 8. The leading paragraph.
    const bool body = code == 2356 || code == 2357 || code == 2358 || code == 2424 || code == 2808 || code == 2809;
    if (first != nullptr && body &&
        (first->signature == SIG_CD_PABDEFINITION || first->signature == SIG_CD_PABREFERENCE ||
         first->signature == SIG_CD_PARAGRAPH)) {
      if (first->signature != SIG_CD_PARAGRAPH) {
        status = WriteParagraphRecord(ai);
        ai->previous_signature = SIG_CD_PARAGRAPH;
      }
    } else {
      ai->previous_signature = before;
    }
    // 9. The walk.
    const bool fileHotspotOpen = ai->writer.file_hotspot_open != 0 || ai->writer.v4_file_hotspot_open != 0;
    for (cdrecord_info* n = first; status == 0 && n != nullptr;) {
      ai->current_node = n;
      if (!ai->modifies && IsTableBeginRecord(n->signature) && ai->writer.table_level < kWriterMaxLevel)
        ai->writer.table_level += 1;
      status = MergeRichTextCallback(n->data, n->signature, n->length, ai);
      if (status == kBeyondRange) {  // record numbers only grow: nothing after this one is in the range
        status = 0;
        break;
      }
      if (status == kAlsoSuccess) status = 0;
      if (status != 0) break;
      if (!ai->modifies && IsTableEndRecord(n->signature) && ai->writer.table_level > 0)
        ai->writer.table_level -= 1;
      ai->previous_signature = n->signature;
      if (ai->current_node == last) break;
      n = ai->current_node != nullptr ? ai->current_node->next : nullptr;
    }
    if (ctx.stashed) ReleaseFieldSlots(ai);  // field records left without their field
    // A source that ends inside a file hotspot (its value cut after the hotspot began) is not copied either: the
    // target would hold a hotspot that never ends, and the next one appended after it would be refused.
    if (status == 0 && ai->modifies && !fileHotspotOpen && !repair_mode &&
        (ai->writer.file_hotspot_open != 0 || ai->writer.v4_file_hotspot_open != 0)) {
      ai->own_error = kLoadDamagedError;
      status = ERR_BAD_DATA;
    }
    // 10.
    if (temporary) {
      if (ctx.lend && target->state->output != nullptr) AdoptValueCopies(target->state->output, list);
      DestroyRecordList(session, list);
    }
    // 11. After a merge into a section the text goes on in the section's paragraph style.
    if (status == 0 && ai->chunk != nullptr && ai->chunk->last_kind == CHUNK_SECTION) {
      if (ai->definition_captured) status = WriteCurrentDefinition(ai);
      if (status == 0) status = WriteCurrentReference(ai);
    }
  }
  // 12-13.
  if (designOpened) NotesCloseNote(note);
  if (fontremap_info* map = SessionFontRemap(session)) map->changed_position = 0;
  ai->merge.context = outer;
  return status;
}

NotesStatus InsertMergeEntry(alter_info* ai) {
  if (ai == nullptr) return kAlterNoChunk;
  switch (ai->action) {
    case 2355:
      return MergeRichText(ai->chunk, ai, 0);
    case 2396:
      return MergeRichText(ai->other_chunk != nullptr ? ai->other_chunk : ai->chunk, ai, 0);
    case 2357:
      // The paragraph in force at the insertion point is kept for the copied records.
      std::memcpy(ai->merge.saved_pab, ai->current_pab, kPabRecordSize);
      return MergeRichText(ai->chunk, ai, static_cast<uint16_t>(ai->n1));
    default:
      return MergeRichText(ai->chunk, ai, static_cast<uint16_t>(ai->n1));
  }
}

void InstallBuilderHooks() {
  builders_hooks.merge_into_run = [](editrun_info* run, uint16_t pabBase) {
    auto* ai = static_cast<alter_info*>(run);  // the builders are handed the engine's runs only
    return MergeRichText(ai->chunk, ai, pabBase);
  };
}
