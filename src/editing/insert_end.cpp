// The end worker's insertion families: the append-mode insertions after a target, the paragraph repair after a
// removal, and the renders (which need the renderer: until it is part of the library they end with 257).
#include <cstdlib>
#include <cstring>

#include "builders/imagemap.h"
#include "chunk/rtchunki.h"
#include "editing/alterinfo.h"
#include "editing/exec_tablestats.h"
#include "editing/insert_end_graphic.h"
#include "editing/insert_start.h"
#include "editing/insert_start_builders.h"
#include "editing/insert_start_import.h"
#include "editing/recfield.h"
#include "editing/hooks.h"
#include "platform/records/cdrecords.h"
#include "platform/records/recordkinds.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"

namespace {

// The record that decides how AppendText closes the paragraph: the node before the current one when the clause
// that matched looks inside, outside or before an element; the handed record itself at the item's end.
void ReferenceRecord(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai, uint16_t* refSignature,
                     uint16_t* refNamed) {
  const cdrecord_info* node = ai->current_node;
  const uint8_t* data = record;
  uint32_t dataLength = length;
  *refSignature = signature;
  if (node != nullptr && node->data == record) {
    const chunkdef_info* clause = ai->run.last_matched;
    const int relation = clause != nullptr ? clause->relation : 0;
    if ((relation == CHUNK_REL_INSIDE || relation == CHUNK_REL_OUTSIDE || relation == CHUNK_REL_BEFORE) &&
        node->previous != nullptr)
      node = node->previous;
    *refSignature = node->signature;
    data = node->data;
    dataLength = node->length;
  }
  *refNamed = *refSignature == SIG_CD_END ? BracketedSignature(data, dataLength) : 0;
}

NotesStatus AppendTextAfter(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai) {
  uint16_t ref = 0, named = 0;
  ReferenceRecord(record, signature, length, ai, &ref, &named);
  const bool keeps = IsTextRunRecord(ref) || IsTableCellRecord(ref) || IsTableEndRecord(ref) || IsClassicHotspotBeginRecord(ref) || IsClassicHotspotEndRecord(ref) ||
                     (ref == SIG_CD_END && (IsTextRunRecord(named) || named == SIG_CD_TABLEBEGIN ||
                                            named == SIG_CD_TABLEEND || IsClassicHotspotBeginRecord(named) || IsClassicHotspotEndRecord(named)));
  NotesStatus status = 0;
  if (!keeps) {
    if (IsTableBeginRecord(ref) && (status = WriteParagraphRecord(ai)) != 0)
      return status;
    if (ai->definition_captured && (status = WriteCurrentDefinition(ai)) != 0) return status;
    if ((status = WriteCurrentReference(ai)) != 0) return status;
  }
  return WriteInsertedText(ai);
}

// Remove: the paragraph structure after the removed span.
NotesStatus RepairAfterRemove(uint16_t signature, alter_info* ai) {
  NotesStatus status = 0;
  MarkItemModified(ai);
  if (signature == SIG_CD_TABLEBEGIN || signature == SIG_CD_HOTSPOTBEGIN) {
    if ((status = WriteCurrentReference(ai)) != 0) return status;
    return WriteParagraphRecord(ai);
  }
  bool closesSection = false;
  if (signature == SIG_CD_HOTSPOTEND) {
    for (const cdrecord_info* n = ai->current_node; n != nullptr; n = n->previous) {
      if (n->signature == SIG_CD_BAR) {
        closesSection = true;
        break;
      }
      if (n->signature == SIG_CD_HOTSPOTBEGIN || n->signature == SIG_CD_V4HOTSPOTBEGIN ||
          n->signature == SIG_CD_V5HOTSPOTBEGIN)
        break;
    }
  }
  if (IsTableEndRecord(signature) || signature == SIG_CD_NESTEDTABLEBEGIN || (signature == SIG_CD_HOTSPOTEND && closesSection)) {
    // A paragraph record right after the removed span starts the next paragraph already (a table that stood at the
    // start of a cell leaves the cell's own paragraph): nothing is added.
    const cdrecord_info* next = ai->current_node != nullptr ? ai->current_node->next : nullptr;
    if (next != nullptr && next->signature == SIG_CD_PARAGRAPH) return 0;
    if ((status = WriteParagraphRecord(ai)) != 0) return status;
  }
  if (signature == SIG_CD_GRAPHIC || IsTableCellRecord(signature) || (signature == SIG_CD_HOTSPOTEND && !closesSection))
    return 0;
  return WriteCurrentReference(ai);
}

// RowLabel write: a CDTABLELABEL of the label's first 127 characters (the caller's length held to the text).
NotesStatus WriteRowLabel(alter_info* ai) {
  uint8_t label[140] = {};
  le::PutU16(label, 0, SIG_CD_TABLELABEL);
  le::PutU16(label, 2, sizeof label);
  uint32_t n = CallerTextLength(ai->str1, ai->n2, 127);
  if (n) std::memcpy(label + 4, ai->str1, n);
  ai->found = 1;
  MarkItemModified(ai);
  return WriteRunRecord(ai, label, SIG_CD_TABLELABEL, sizeof label);
}

// An HTML attribute of a row or column: a CDTABLECELL_IDNAME with the text in the slot N1 names.
NotesStatus WriteCellIdName(alter_info* ai) {
  const int kind = ai->chunk != nullptr ? ai->chunk->last_kind : 0;
  if (!(ai->n2 == 0 || ai->n2 == 2) || (kind != CHUNK_ROW && kind != CHUNK_COLUMN)) return 0;
  const char* text = ai->str2 != nullptr ? ai->str2 : "";
  const uint32_t n = CallerTextLength(text, 0xFFFF, 0xFFFF - 27);
  const uint32_t length = (26 + n + 1) & ~1u;
  uint8_t* record = static_cast<uint8_t*>(std::calloc(1, length));
  if (record == nullptr) return kAlterNoMemory;
  le::PutU16(record, 0, SIG_CD_TABLECELL_IDNAME);
  le::PutU16(record, 2, static_cast<uint16_t>(length));
  size_t slot = 12;
  switch (ai->n1) {
    case 1: slot = 14; break;
    case 2: slot = 4; break;
    case 3: slot = 6; break;
    case 4: slot = 8; break;
    case 5: slot = 10; break;
    default: break;
  }
  le::PutU16(record, slot, static_cast<uint16_t>(n));
  std::memcpy(record + 26, text, n);
  NotesStatus status = WriteRunRecord(ai, record, SIG_CD_TABLECELL_IDNAME, length);
  std::free(record);
  ai->found = 0;
  MarkItemModified(ai);
  return status;
}

}  // namespace

NotesStatus InsertEndFamilies(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai) {
  const bool appendMode = !InsertMode(ai);
  switch (ai->action) {
    case 2361:
      return appendMode ? AppendTextAfter(record, signature, length, ai) : 0;
    case 2354:
    case 2360:
      return appendMode ? WriteLinesOrTabs(ai) : 0;
    case 2351: {
      if (!appendMode) return 0;
      uint8_t header[8];
      DefaultTextHeader(ai, header);
      NotesStatus status = WriteTextRun("", 0, header, &ai->writer);
      return status != 0 ? status : WriteAnchor(ai);
    }
    case 2409:
      return appendMode ? WritePageBreak(ai) : 0;
    case 2417:
      return appendMode ? WriteNewParagraph(ai, true) : 0;
    case 2448:
      return appendMode ? InsertHtml(ai) : 0;
    case 2355: {  // AppendRow in append mode: the rows go after the last row of the table at the rows' depth
      if (!appendMode || ai->found) return 0;
      const bool atTableEnd = IsTableEndRecord(signature);
      if (!(atTableEnd ? ai->row_label_depth == ai->table_depth + 1 : ai->row_label_depth == ai->table_depth)) return 0;
      TakeRecordedRowRange(ai);
      bool handled = false;
      return InsertWithBuilder(ai, false, &handled);
    }
    case 2:  // rows for sorting: the row spans its target
      if (ai->sort_rows != nullptr && ai->sort_row_count > 0)
        ai->sort_rows[ai->sort_row_count - 1].last_row = ai->record_counter;
      return 0;
    case 2352: case 2353: case 2356: case 2357: case 2358: case 2359: case 2411: case 2423: case 2424:
    case 2438: case 2442: case 2443: case 2808: case 2809: case 2812: case 2404: case 2387: case 2388: {
      bool handled = false;
      NotesStatus status = InsertWithBuilder(ai, false, &handled);
      if (status == 0 && (ai->action == 2387 || ai->action == 2388)) MarkItemModified(ai);
      return status;
    }
    case 2419: case 89: {
      const renderentry_points& render = editing_hooks.render;
      return render.target_end != nullptr ? render.target_end(ai) : kAlterFailed;  // the renderer is linked in or not
    }
    case 2366:
      return RepairAfterRemove(signature, ai);
    case 48:
      if (ai->n1 != 0) return signature == SIG_CD_HTMLEND ? 0 : WriteHtmlBracket(ai, SIG_CD_HTMLEND);
      return (ai->found && signature != SIG_CD_HTMLBEGIN) ? WriteHtmlBracket(ai, SIG_CD_HTMLBEGIN) : 0;
    case 2394: {  // CellColor write to a cell without a colour record
      if (ai->found) return 0;
      const sessionglobals_info* g = ai->session->globals;
      ai->found = 1;
      MarkItemModified(ai);
      return WriteColorRecord(static_cast<uint8_t>(SIG_CD_TABLECELL_COLOR), g ? g->cell_color_rgb : 0, 0,
                              &ai->writer);
    }
    case 42:
      return ai->found ? 0 : WriteRowLabel(ai);
    case 36:  // MaxRightMargin, MinLeftMargin: the kept extreme as text
      return WriteMarginExtremeText(ai);
    case 2422:
      return ai->found ? 0 : WriteCellIdName(ai);
    case 2447:
      return ImageMapAtTargetEnd(ai);
    case 2437:
      return GraphicSettingsAtTargetEnd(record, ai);
    default:
      return 0;
  }
}
