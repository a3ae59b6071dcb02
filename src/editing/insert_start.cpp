// The start worker's insertion families: text-like insertions in insert mode, the paragraph actions, the
// pass-through HTML read and the small start queries. Families whose builders are not part of the library yet end
// the run with 257 and leave the item as it was.
#include "editing/insert_start.h"
#include "editing/insert_start_builders.h"
#include "editing/insert_start_hide.h"
#include "editing/insert_start_import.h"

#include <cstring>

#include "richtext/itemcopy.h"
#include "richtext/fontspec.h"
#include "chunk/rtchunki.h"
#include "editing/alterinfo.h"
#include "editing/exec_text.h"
#include "editing/recfield.h"
#include "platform/records/cdrecords.h"
#include "platform/records/recordkinds.h"
#include "platform/text/charset.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"

namespace {

constexpr const char* kLabel = "insert_start";
constexpr uint32_t kMaxRunCharacters = 32;
constexpr uint32_t kAnchorHead = 10;

}  // namespace

// ---- shared with the end worker ----

bool InsertMode(const alter_info* ai) { return ai->chunk != nullptr && ai->chunk->append == 0; }

bool ApplyRunFont(const alter_info* ai, uint8_t header[8], uint32_t* colour, uint16_t* colourFlags) {
  *colour = 0;
  *colourFlags = 0;
  const ZeltoRTItem* item = ai->writer.item;
  const bool fontGiven = (item != nullptr && item->permanent_pen) || (ai->str2 != nullptr && ai->str2[0] != '\0');
  if (!fontGiven) return false;
  FONTID font = le::Load<FONTID>(header, 4);
  ApplyFontSpec(&font, colour, colourFlags, &ai->fontspec[0], &ai->fontspec_flags[0]);
  le::Store(header, 4, font);
  return *colour != 0 || (*colourFlags & 0xF000) != 0;
}

// Longest text of one run that AppendText writes: its record stays well below the longest record the loader reads.
constexpr uint32_t kMaxRunText = 60000;

// Bytes of the whole LMBCS characters of text (length bytes) that fit in limit bytes: the whole text when it fits.
uint32_t WholeCharactersWithin(const char* text, uint32_t length, uint32_t limit) {
  if (length <= limit) return length;
  const NotesCharsetInfo lmbcs = NotesGetLmbcsCharset();
  uint32_t at = 0;
  while (at < limit) {
    uint16_t bytes = 0;
    const uint32_t left = length - at < 0xFFFE ? length - at : 0xFFFE;
    if (NotesCharBytes(lmbcs, text + at, static_cast<uint16_t>(left), 1, &bytes) != 0 || bytes == 0) bytes = 1;
    if (at + bytes > limit) break;
    at += bytes;
  }
  return at != 0 ? at : limit;
}

// The text of AppendText: its header in the run's font and the colour bracket when the font needs one.
NotesStatus WriteInsertedText(alter_info* ai) {
  uint8_t header[8];
  DefaultTextHeader(ai, header);
  uint32_t colour = 0;
  uint16_t colourFlags = 0;
  const bool coloured = ApplyRunFont(ai, header, &colour, &colourFlags);
  NotesStatus status = 0;
  if (coloured && (status = WriteBeginRecord(SIG_CD_TEXT, 0, &ai->writer)) != 0) return status;
  // The whole text, in runs of at most kMaxRunText bytes that end on whole characters.
  const char* text = ai->str1 != nullptr ? ai->str1 : "";
  const uint32_t length = CallerTextLength(ai->str1, ai->n2, UINT32_MAX);
  uint32_t at = 0;
  do {
    const uint32_t piece = WholeCharactersWithin(text + at, length - at, kMaxRunText);
    status = WriteTextRun(text + at, piece, header, &ai->writer);
    if (status != 0) return status;
    at += piece;
  } while (at < length);
  if (coloured) {
    status = WriteColorRecord(static_cast<uint8_t>(SIG_CD_COLOR), colour, colourFlags, &ai->writer);
    if (status == 0) status = WriteEndRecord(SIG_CD_TEXT, 0, &ai->writer);
  }
  MarkItemModified(ai);
  return status;
}

// New lines (NUL characters) or tabs: one run of at most 32 characters.
NotesStatus WriteLinesOrTabs(alter_info* ai) {
  uint8_t header[8];
  DefaultTextHeader(ai, header);
  const ZeltoRTItem* item = ai->writer.item;
  if (item != nullptr && item->permanent_pen) {
    FONTID font = le::Load<FONTID>(header, 4);
    ApplyFontSpec(&font, nullptr, nullptr, &ai->fontspec[0], &ai->fontspec_flags[0]);
    le::Store(header, 4, font);
  }
  char run[kMaxRunCharacters];
  const uint32_t count = ai->n1 < kMaxRunCharacters ? ai->n1 : kMaxRunCharacters;
  std::memset(run, ai->action == 2354 ? 0 : 9, sizeof run);
  NotesStatus status = WriteTextRun(run, count, header, &ai->writer);
  if (status == 0 && ai->action == 2354 && ai->n2 != 0) {
    status = WriteParagraphRecord(ai);
    if (status == 0) status = WriteCurrentReference(ai);
  }
  MarkItemModified(ai);
  return status;
}

// A named anchor: CDANCHOR with the name.
NotesStatus WriteAnchor(alter_info* ai) {
  uint8_t record[kScratchSize];
  const uint32_t n = CallerTextLength(ai->str1, ai->n2, sizeof record - kAnchorHead - 1);
  const uint32_t length = kAnchorHead + n + ((kAnchorHead + n) & 1);
  std::memset(record, 0, length);
  le::PutU16(record, 0, SIG_CD_ANCHOR);
  le::PutU16(record, 2, static_cast<uint16_t>(length));
  le::PutU16(record, 4, static_cast<uint16_t>(n));
  if (n) std::memcpy(record + kAnchorHead, ai->str1, n);
  MarkItemModified(ai);
  return WriteRunRecord(ai, record, SIG_CD_ANCHOR, length);
}

// A page break: a paragraph whose new definition starts on a new page.
NotesStatus WritePageBreak(alter_info* ai) {
  NotesStatus status = WriteParagraphRecord(ai);
  if (status != 0) return status;
  uint8_t pab[kPabLength] = {};
  const uint16_t id = static_cast<uint16_t>(PabIdBase(ai) + 1);
  ai->pab_id_base = id;
  le::PutU16(pab, 0, SIG_CD_PABDEFINITION);
  le::PutU16(pab, 2, kPabLength);
  le::PutU16(pab, 4, id);
  le::PutU16(pab, 14, 1440);
  le::PutU16(pab, 18, 1440);
  le::PutU16(pab, 22, 720);
  le::PutU16(pab, 62, 0x0101);
  if ((status = WriteRunRecord(ai, pab, SIG_CD_PABDEFINITION, kPabLength)) != 0) return status;
  uint8_t reference[4] = {static_cast<uint8_t>(SIG_CD_PABREFERENCE), 4, 0, 0};
  le::PutU16(reference, 2, id);
  if ((status = WriteRunRecord(ai, reference, SIG_CD_PABREFERENCE, 4)) != 0) return status;
  uint8_t header[8];
  DefaultTextHeader(ai, header);
  status = WriteTextRun("", 0, header, &ai->writer);
  if (status == 0) status = WriteParagraphRecord(ai);
  MarkItemModified(ai);
  return status;
}

// A new paragraph (AppendParagraph, InsertParagraph): a copy of the current definition under a new id, the hide
// formula the operation compiled into the session text, the reference and an empty run.
NotesStatus WriteNewParagraph(alter_info* ai, bool atEnd) {
  NotesStatus status = 0;
  const cdrecord_info* node = ai->current_node;
  if ((atEnd && ai->record_counter > 0) || (node != nullptr && ai->record_counter > 1)) {  // none in an empty item
    if ((status = WriteParagraphRecord(ai)) != 0) return status;
  }
  uint8_t copy[kPabRecordSize];
  std::memcpy(copy, ai->current_pab, kPabRecordSize);
  const uint16_t id = static_cast<uint16_t>(PabIdBase(ai) + 1);
  ai->pab_id_base = id;
  le::PutU16(copy, 4, id);
  ApplyParagraphRequest(&ai->pab_request, copy);  // the style the driver parsed for the new paragraph
  LSXLsiSession* session = ai->session;
  const uint32_t formulaLength = session->text_length < kSharedTextSize ? session->text_length : 0;
  if (formulaLength != 0) le::PutU16(copy, 62, static_cast<uint16_t>(le::U16(copy, 62) | 0x0800));
  if ((status = WriteRunRecord(ai, copy, SIG_CD_PABDEFINITION, DefinitionWriteLength(copy))) != 0) return status;
  if (formulaLength != 0 && (status = WriteHideRecord(ai, id)) != 0) return status;
  uint8_t reference[4] = {static_cast<uint8_t>(SIG_CD_PABREFERENCE), 4, 0, 0};
  le::PutU16(reference, 2, id);
  if ((status = WriteRunRecord(ai, reference, SIG_CD_PABREFERENCE, 4)) != 0) return status;
  uint8_t header[8];
  DefaultTextHeader(ai, header);
  const ZeltoRTItem* item = ai->writer.item;
  if ((item != nullptr && item->permanent_pen) || (ai->str2 != nullptr && ai->str2[0] != '\0')) {
    FONTID font = le::Load<FONTID>(header, 4);
    ApplyFontSpec(&font, nullptr, nullptr, &ai->fontspec[0], &ai->fontspec_flags[0]);
    le::Store(header, 4, font);
  }
  status = WriteTextRun("", 0, header, &ai->writer);
  if (status == 0 && !atEnd && node != nullptr && ai->record_counter == 1) status = WriteParagraphRecord(ai);
  MarkItemModified(ai);
  return status;
}

// The row range that the locate run of AppendRow recorded in the session becomes the run's range.
void TakeRecordedRowRange(alter_info* ai) {
  const sessionglobals_info* g = ai->session != nullptr ? ai->session->globals : nullptr;
  ai->range_first = g != nullptr ? g->result_count : 0;
  ai->range_last = g != nullptr ? g->result_last : 0;
}

// A pass-through HTML bracket record (8 bytes, zero after its header).
NotesStatus WriteHtmlBracket(alter_info* ai, uint16_t signature) {
  uint8_t record[8] = {};
  le::PutU16(record, 0, signature);
  le::PutU16(record, 2, 8);
  MarkItemModified(ai);
  return WriteRunRecord(ai, record, signature, 8);
}

// The insertions of insert mode that put content at the start of a target (not the row copies, which go before
// the row, nor the wrappers). A target that begins at a table cell (a cell, a row, a column) gets them
// at the start of that cell's first paragraph: after the cell's own record and the paragraph records that open its
// content, which are written here and then not again, rather than at the end of the cell before it (or, for a
// table's first cell, between the table's begin and its first cell).
bool InsertsIntoCell(const alter_info* ai, uint16_t signature) {
  if (!InsertMode(ai) || !IsTableCellRecord(signature) || ai->current_node == nullptr) return false;
  switch (ai->action) {
    case 2361: case 2354: case 2360: case 2351: case 2409: case 2417:  // text-like insertions
    case 2448:                                                         // HTML
    case 2352: case 2353: case 2359: case 2423: case 2424: case 2438: case 2442: case 2443: case 2812:  // builders
    case 2356: case 2357: case 2358: case 2808: case 2809:                                             // merges
      return true;
    default:
      return false;
  }
}

// Likewise a target that begins at a paragraph record (a paragraph, a text paragraph): the text, new lines, tabs
// and anchors inserted at its start go after the paragraph record and the definition records that open it, into
// that paragraph, rather than at the end of the paragraph before it.
bool InsertsIntoParagraph(const alter_info* ai, uint16_t signature) {
  if (!InsertMode(ai) || signature != SIG_CD_PARAGRAPH || ai->current_node == nullptr) return false;
  switch (ai->action) {
    case 2361: case 2354: case 2360: case 2351:
      return true;
    default:
      return false;
  }
}

// Writes the target's opening record and the records after it that open its content (for a cell also further
// paragraph records, for a paragraph only its definition records); the executor does not write them again.
NotesStatus WriteCellBeforeInsertion(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai) {
  cdrecord_info* node = ai->current_node;
  ai->writer.walked = node->data == record && node->length == length ? node : nullptr;
  NotesStatus status = WriteRunRecord(ai, record, signature, length);
  cdrecord_info* last = node;
  const bool paragraph = signature == SIG_CD_PARAGRAPH;
  for (cdrecord_info* n = node->next; status == 0 && n != nullptr && n->data != nullptr; n = n->next) {
    if ((paragraph || n->signature != SIG_CD_PARAGRAPH) && n->signature != SIG_CD_PABDEFINITION &&
        n->signature != SIG_CD_PABREFERENCE && n->signature != SIG_CD_PABHIDE)
      break;
    ai->writer.walked = n;
    status = WriteRunRecord(ai, n->data, n->signature, n->length);
    last = n;
  }
  ai->writer.walked = nullptr;
  // The executor does not write these records again.
  if (status == 0) ai->skip_through = SettledNumberOf(ai->list, ai->current_node, last);
  return status;
}

// ---- the start worker ----

NotesStatus InsertStartFamilies(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai) {
  NotesStatus status = 0;
  const bool inCell = InsertsIntoCell(ai, signature) || InsertsIntoParagraph(ai, signature);
  if (inCell && (status = WriteCellBeforeInsertion(record, signature, length, ai)) != 0) return status;
  switch (ai->action) {
    case 2361: {  // AppendText, InsertText
      if (!InsertMode(ai)) return 0;
      if ((status = WriteInsertedText(ai)) != 0) return status;
      if (inCell) return 0;  // the cell's (or the paragraph's) first text goes on after the text
      // Restore the paragraph in force at the target.
      const uint16_t named = signature == SIG_CD_END ? BracketedSignature(record, length) : 0;
      if (IsTextRunRecord(signature) || IsClassicHotspotBeginRecord(signature) || IsClassicHotspotEndRecord(signature))
        return 0;
      if (signature == SIG_CD_END && (IsTextRunRecord(named) || named == SIG_CD_V4HOTSPOTBEGIN ||
                                      named == SIG_CD_HOTSPOTBEGIN || named == SIG_CD_PRETABLEBEGIN ||
                                      named == SIG_CD_TABLEBEGIN))
        return 0;
      if (IsTableBeginRecord(signature) || IsTableEndRecord(signature)) {
        if ((status = WriteParagraphRecord(ai)) != 0) return status;
      }
      if (ai->definition_captured && (status = WriteCurrentDefinition(ai)) != 0) return status;
      return WriteCurrentReference(ai);
    }
    case 2354:
    case 2360:
      return InsertMode(ai) ? WriteLinesOrTabs(ai) : 0;
    case 2351:
      if (!InsertMode(ai)) return 0;
      if ((status = WriteAnchor(ai)) != 0) return status;
      {
        uint8_t header[8];
        DefaultTextHeader(ai, header);
        return WriteTextRun("", 0, header, &ai->writer);
      }
    case 2409:
      return InsertMode(ai) ? WritePageBreak(ai) : 0;
    case 2417:
      return InsertMode(ai) ? WriteNewParagraph(ai, false) : 0;

    // Insertions made by builders that are not part of the library yet: the run ends and the item keeps its
    // records.
    case 2448:
      return InsertMode(ai) ? InsertHtml(ai) : 0;
    case 2355: {  // AppendRow: the table depth of the rows; in insert mode the rows are copied before the target
      const bool tableChunk = ai->chunk != nullptr && ai->chunk->last_kind == CHUNK_TABLE;
      ai->row_label_depth = tableChunk ? (ai->table_depth > 0 ? ai->table_depth - 1 : 0) : ai->table_depth;
      if (!InsertMode(ai) || ai->row_label_depth != ai->table_depth) return 0;
      TakeRecordedRowRange(ai);
      bool handled = false;
      return InsertWithBuilder(ai, true, &handled);
    }
    case 2396: {  // SortByRow: the next row in sorted order is copied from the other chunk's item
      if (ai->sort_rows == nullptr || ai->next_sort_row >= ai->sort_row_count) return 0;
      const chunksortkey_info& row = ai->sort_rows[ai->next_sort_row];
      ai->range_first = row.row;
      ai->range_last = row.last_row;
      bool handled = false;
      status = InsertWithBuilder(ai, true, &handled);
      ai->next_sort_row += 1;
      return status;
    }
    case 2352: case 2353: case 2356: case 2357: case 2358: case 2359: case 2411: case 2423:
    case 2424: case 2438: case 2442: case 2443: case 2808: case 2809: case 2812: case 2404: case 2387: case 2388: {
      bool handled = false;
      return InsertWithBuilder(ai, true, &handled);
    }

    case 47: {  // PassthruHTML read: the nearest pass-through bracket record before the target decides
      const char* answer = "FALSE";
      for (const cdrecord_info* n = ai->current_node; n != nullptr; n = n->previous) {
        if (n->signature == SIG_CD_HTMLBEGIN) {
          answer = "TRUE";
          break;
        }
        if (n->signature == SIG_CD_HTMLEND) break;
      }
      std::strcpy(ai->session->scratch2, answer);
      return kAlterStopSuccess;
    }
    case 48:  // PassthruHTML write: open a span (N1 set) or close the one the target is in
      if (ai->n1 != 0) {
        if (ai->writer.in_passthrough_html || signature == SIG_CD_HTMLBEGIN) return 0;
        return WriteHtmlBracket(ai, SIG_CD_HTMLBEGIN);
      }
      if (!ai->writer.in_passthrough_html || signature == SIG_CD_HTMLEND) return 0;
      ai->found = 1;  // the span was closed here: the end worker reopens it after the target
      return WriteHtmlBracket(ai, SIG_CD_HTMLEND);
    case 2: {  // rows for sorting: one row for each target
      chunksortkey_info* rows = static_cast<chunksortkey_info*>(
          TrackedAlloc(ai->session, __LINE__, kLabel, sizeof(chunksortkey_info) * (ai->sort_row_count + 1u), 1));
      if (rows == nullptr) return kAlterNoMemory;
      if (ai->sort_rows != nullptr) {
        std::memcpy(rows, ai->sort_rows, sizeof(chunksortkey_info) * ai->sort_row_count);
        TrackedFree(ai->session, __LINE__, kLabel, ai->sort_rows);
      }
      rows[ai->sort_row_count] = chunksortkey_info{ai->record_counter, nullptr, 0, 0, ai->record_counter};
      ai->sort_rows = rows;
      ai->sort_row_count += 1;
      ai->found = 0;
      return 0;
    }
    case 42:  // RowLabel write: the rows of the table at this depth get the label
      ai->row_label_depth = ai->table_depth;
      return 0;
    case 25:
      return WriteHideFormulaStart(record, signature, length, ai);
    case 2394:
      ai->found = 0;
      return 0;
    case 2422: {  // HTML attributes of a table: the pre-table record the executor fills
      if (ai->chunk != nullptr && ai->chunk->last_kind == CHUNK_TABLE && signature == SIG_CD_PRETABLEBEGIN &&
          (status = WriteBeginRecord(SIG_CD_PRETABLEBEGIN, 1, &ai->writer)) != 0)
        return status;
      uint8_t* pretable = reinterpret_cast<uint8_t*>(ai->session->shared_text);
      std::memset(pretable, 0, 44);
      le::PutU16(pretable, 0, SIG_CD_PRETABLEBEGIN);
      le::PutU16(pretable, 2, 44);
      MarkItemModified(ai);
      return 0;
    }
    case 54:
      if (ai->current_node != nullptr) ai->current_node->flags = static_cast<uint16_t>(ai->current_node->flags & ~0x0004);
      return 0;

    case 2364: {  // ChangeParagraph: a new definition in force from the target on
      if (ai->chunk == nullptr || ai->chunk->last_kind == 0) return 0;
      if (IsTableCellRecord(signature)) {
        RecordView cell(record, length);
        int level = ai->writer.table_level < 0 ? 0 : (ai->writer.table_level > kWriterMaxLevel ? kWriterMaxLevel
                                                                                                : ai->writer.table_level);
        ai->writer.current_column[level] = cell.U8(3);
        ai->writer.current_row[level] = cell.U8(2);
        return 0;
      }
      if (signature == SIG_CD_PABDEFINITION || signature == SIG_CD_PABREFERENCE || signature == SIG_CD_PARAGRAPH)
        return 0;
      ai->writer.last_pab_id = static_cast<uint16_t>(ai->writer.last_pab_id + 1);
      le::PutU16(ai->current_pab, 4, ai->writer.last_pab_id);
      const uint32_t before = ObsoletePabCount(ai);
      uint8_t old[kPabRecordSize];
      std::memcpy(old, ai->current_pab, kPabRecordSize);
      NotesStatus saved = SaveObsoletePab(ai, old, le::U16(old, 2), kObsoletePabFull);
      if (saved == kAlterNoMemory) return saved;
      if (saved == 0) le::PutU16(ai->current_pab, 4, static_cast<uint16_t>(ai->pab_id_base + before + 2));
      if (MatchParagraphRequest(&ai->pab_request, ai->current_pab, kPabRecordSize))
        ApplyParagraphRequest(&ai->pab_request, ai->current_pab);
      if ((status = WriteCurrentDefinition(ai)) != 0) return status;
      le::PutU16(ai->current_pab_reference, 2, le::U16(ai->current_pab, 4));
      MarkItemModified(ai);
      return WriteCurrentReference(ai);
    }
    default:
      return 0;
  }
}
