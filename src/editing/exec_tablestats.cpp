// Workers of the property family for tables, statistics and sort keys (see exec_tablestats.h).
#include "editing/exec_tablestats.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "chunk/rtchunki.h"
#include "editing/alterinfo.h"
#include "editing/executor.h"
#include "editing/recfield.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/records/recordkinds.h"
#include "platform/text/charset.h"
#include "richtext/itemcopy.h"
#include "richtext/rtitemi.h"
#include "session/cnumbers.h"
#include "session/colors.h"
#include "session/lsxsessi.h"
#include "session/nocase.h"

namespace {

// Reads and changes table layout, counts text and collects sort keys, with one worker per action
// code. ListTableStatWorkers enters the workers by code, each wrapped in WithStart so that
// StartRun makes its resets before the first record is handled. Reads gather their results in the
// session's globals, in ai->table_run or in the sort rows; FormatCellColorRead and
// WriteMarginExtremeText turn gathered values into text. Writes go through EmitRecordCopy, which
// hands a changed copy to the frame. The found flag marks an answer already had, and the table
// sort clears it for each new row.
constexpr const char* kLabel = "tablestats";
constexpr uint32_t kTextHeader = 8;
// Longer sort keys are cut to this many bytes, so texts that differ only after byte 1023 get equal
// keys.
constexpr uint32_t kKeyMax = 1023;
constexpr uint32_t kFirstRowArray = 255;
// Keeps the array's size in bytes within 32 bits, because the allocation takes a 32-bit size.
constexpr uint32_t kMaxSortRows = 0xFFFFFFFFu / sizeof(chunksortkey_info);  // rows whose array a block holds
constexpr uint32_t kFirstRecordId = 2316;
constexpr uint32_t kMaxRightMarginId = 2604;
constexpr uint32_t kTableLabelText = 4;
constexpr uint32_t kTableLabelTextMax = 128;
constexpr uint32_t kFractionUnits = 28800;

sessionglobals_info* Globals(alter_info* ai) { return ai->session != nullptr ? ai->session->globals : nullptr; }

// The depth index of the per-depth arrays (0 outside tables, at most kWriterLevels).
int DepthIndex(int32_t depth) { return depth < 0 ? 0 : (depth > kWriterLevels ? kWriterLevels : depth); }

// The writer level of the table the current cell belongs to (the walk keeps it in a query run).
int Level(const alter_info* ai) {
  int level = ai->writer.table_level;
  return level < 0 ? 0 : (level > kWriterMaxLevel ? kWriterMaxLevel : level);
}

// Per-run resets of the first record this family sees.
void StartRun(alter_info* ai) {
  if (ai->table_run.started) return;
  ai->table_run.started = 1;
  if (ai->action == 38) {
    // The colour read takes a nonzero RGB value as an answer already found, so a value left by an
    // earlier run has to be cleared first. Other codes leave the session's colour alone.
    if (sessionglobals_info* g = Globals(ai)) {
      g->cell_color_index = 0;
      g->cell_color_rgb = 0;
    }
  }
}

// ---- code 1: FirstRecord ends the walk at the first record of the chunk ----

NotesStatus RecordRangeWorker(uint8_t*, uint16_t, uint32_t, alter_info* ai, execframe_info*) {
  if (ai->n1 != kFirstRecordId) return 0;  // the locate forms are answered by the executor frame
  sessionglobals_info* g = Globals(ai);
  if (g == nullptr) return 0;
  // A position already noted is kept, so the first record reached wins.
  if (g->result_count == 0) g->result_count = ai->record_counter;
  return kAlterStopSuccess;
}

// ---- sort keys (codes 2 and 11) ----

// Stores a copy of the key in the row (an empty text stores no key). 263 when no block is had.
NotesStatus StoreKey(alter_info* ai, chunksortkey_info* row, const uint8_t* text, uint32_t n) {
  if (n > kKeyMax) n = kKeyMax;
  // An empty text leaves the row as it is, with any key it already has.
  if (n == 0) return 0;
  char* key = static_cast<char*>(TrackedAlloc(ai->session, __LINE__, kLabel, n + 1, 1));
  if (key == nullptr) return kAlterNoMemory;
  std::memcpy(key, text, n);
  key[n] = '\0';
  // The old key is freed only after the new one exists, so a failed allocation leaves the row with
  // its old key.
  if (row->key != nullptr) TrackedFree(ai->session, __LINE__, kLabel, row->key);
  row->key = key;
  row->key_length = static_cast<uint16_t>(n);
  return 0;
}

// The title of a CDBAR (after its fixed part, which holds a colour when its flags say so).
uint32_t BarTitle(const RecordView& r, const uint8_t** text) {
  // The colour takes two bytes, so with the flag 0x100 the title starts at byte 14 instead of 12.
  const uint32_t fixed = (r.U32(4) & 0x00000100u) != 0 ? 14 : 12;
  // Asks for the whole record length and lets the clipping cut it to what is left: a 30-byte
  // record with a colour gives a title of 16 bytes.
  const uint32_t n = r.ClippedLength(fixed, r.length());
  *text = n != 0 ? r.data() + fixed : nullptr;
  return n;
}

// The label of a CDTABLELABEL: a terminated text from byte 4, within the record and its 128 bytes.
uint32_t LabelText(const RecordView& r, const uint8_t** text) {
  const uint32_t room = r.ClippedLength(kTableLabelText, kTableLabelTextMax);
  *text = room != 0 ? r.data() + kTableLabelText : nullptr;
  return room != 0 ? static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(*text), room)) : 0;
}

// The column of the current cell at the current level matches the key column N1 (0: any column).
bool InKeyColumn(const alter_info* ai) { return ai->n1 == 0 || ai->writer.current_column[Level(ai)] == ai->n1; }

// Gives the newest sort row its key from the first matching record of the target. str2 names the
// kind of record; TEXT and SECTION are compared without regard to case, OLEFileName and BUTTON
// exactly.
NotesStatus TargetSortKeyWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                                execframe_info*) {
  // One key per row: once it is stored, the remaining records of the target are passed over.
  if (ai->found || ai->sort_rows == nullptr || ai->sort_row_count == 0) return 0;
  chunksortkey_info* row = &ai->sort_rows[ai->sort_row_count - 1];
  const char* kind = ai->str2;
  RecordView r(record, length);
  const uint8_t* text = nullptr;
  uint32_t n = 0;
  if (kind != nullptr && NoCaseCmp(kind, "TEXT") == 0) {
    if (!IsTextRunRecord(signature) || length < kTextHeader + 1 || !InKeyColumn(ai)) return 0;
    text = record + kTextHeader;
    n = length - kTextHeader;
  } else if (StartsNoCase(kind, "SECTION")) {
    if (signature != SIG_CD_BAR) return 0;
    n = BarTitle(r, &text);
  } else if (kind != nullptr && std::strncmp(kind, "OLEFileName", 11) == 0) {
    if (signature != SIG_CD_OLEBEGIN) return 0;
    n = r.ClippedLength(18, r.U16(12));
    text = n != 0 ? record + 18 : nullptr;
  } else if (kind != nullptr && std::strncmp(kind, "BUTTON", 6) == 0) {
    if (signature != SIG_CD_BUTTON) return 0;
    n = r.ClippedLength(16, length);
    text = n != 0 ? record + 16 : nullptr;
    // The caption is a terminated text within the record.
    if (n != 0) n = static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(text), n));
  } else {
    return 0;
  }
  // The found flag stays 0 here, so a later record with text can still supply the key.
  if (n == 0) return 0;  // an empty text gives no key
  NotesStatus status = StoreKey(ai, row, text, n);
  if (status == 0) ai->found = 1;
  return status;
}

// A new table row at the record counter: the array grows (doubling from 255 rows); 263 when no block is had.
NotesStatus AddTableRow(alter_info* ai) {
  tablerun_info& t = ai->table_run;
  if (ai->sort_rows == nullptr || ai->sort_row_count >= t.sort_capacity) {
    if (ai->sort_row_count >= kMaxSortRows) return kAlterNoMemory;
    // The capacity goes 255, 510, 1020 and so on, up to kMaxSortRows.
    uint32_t capacity = ai->sort_rows == nullptr ? kFirstRowArray : t.sort_capacity * 2;
    if (capacity > kMaxSortRows) capacity = kMaxSortRows;
    // Covers an array whose capacity was not noted in table_run: there must be room for at least
    // one more row.
    if (capacity < ai->sort_row_count + 1u) capacity = ai->sort_row_count + 1u;
    auto* rows = static_cast<chunksortkey_info*>(
        TrackedAlloc(ai->session, __LINE__, kLabel, static_cast<uint32_t>(sizeof(chunksortkey_info) * capacity), 1));
    if (rows == nullptr) return kAlterNoMemory;
    if (ai->sort_rows != nullptr) {
      // Copying the rows moves their key pointers to the new array, so only the old array is freed
      // and the keys stay valid.
      std::memcpy(rows, ai->sort_rows, sizeof(chunksortkey_info) * ai->sort_row_count);
      TrackedFree(ai->session, __LINE__, kLabel, ai->sort_rows);
    }
    ai->sort_rows = rows;
    t.sort_capacity = capacity;
  }
  // The row begins and ends at the current record; its end is moved when the next row or the
  // table's end is reached.
  ai->sort_rows[ai->sort_row_count] = chunksortkey_info{ai->record_counter, nullptr, 0, 0, ai->record_counter};
  ai->sort_row_count += 1;
  // Lets the new row take a key of its own.
  ai->found = 0;
  return 0;
}

// Splits a table into rows of record ranges and gives each row its key. A cell in column 0 opens a
// row, later cells belong to it, and the first matching text, section title or label gives the
// key.
NotesStatus TableSortRowsWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                                execframe_info*) {
  tablerun_info& t = ai->table_run;
  RecordView r(record, length);
  chunksortkey_info* row = ai->sort_row_count != 0 ? &ai->sort_rows[ai->sort_row_count - 1] : nullptr;
  const bool titleRows = ai->n2 != 0;
  if (IsTableCellRecord(signature)) {
    // The first cell fixes the depth being sorted, so cells of tables nested inside it do not open
    // rows.
    if (t.target_depth == 0) t.target_depth = ai->table_depth;
    if (ai->table_depth != t.target_depth) return 0;  // a cell of a nested table
    const int level = Level(ai);
    const uint8_t column = r.U8(3);
    const uint8_t tableRow = r.U8(2);
    if (column + 1u > t.key_columns) t.key_columns = column + 1u;
    ai->writer.current_column[level] = column;
    ai->writer.current_row[level] = tableRow;
    if (column == 0) {
      // The old row ends just before this cell: when rows begin at records 10 and 18, the first
      // one covers 10 to 17.
      if (row != nullptr) row->last_row = ai->record_counter - 1;
      NotesStatus status = AddTableRow(ai);
      if (status != 0) return status;
      // AddTableRow may move the array, so the pointer is fetched again.
      row = &ai->sort_rows[ai->sort_row_count - 1];
    }
    if (row == nullptr) return 0;
    if (tableRow == 0) {
      if (titleRows) row->fixed_row = 1;
      if (column < kWriterColumns) {
        // Keeps the paragraph definition in force at each cell of the first row as that column's
        // layout. The size comes from the definition's own length word and is cut to the entry's
        // size.
        uint32_t n = le::U16(ai->current_pab, 2);
        if (n > kWriterColumnEntrySize) n = kWriterColumnEntrySize;
        std::memcpy(ai->writer.table_state[level].columns[column], ai->current_pab, n);
      }
    } else if (titleRows && tableRow < ai->n3) {
      row->fixed_row = 1;
    }
    return 0;
  }
  if (IsTableEndRecord(signature)) {
    // The end of a nested table also lands here, but the outer table's next row or own end sets
    // the value again later.
    if (row != nullptr) row->last_row = ai->record_counter - 1;
    return 0;
  }
  if (row == nullptr || ai->found) return 0;
  const char* kind = ai->str2;
  const uint8_t* text = nullptr;
  uint32_t n = 0;
  if (IsTextRunRecord(signature) && kind != nullptr && NoCaseCmp(kind, "TEXT") == 0) {
    if (length < kTextHeader + 1 || !InKeyColumn(ai)) return 0;
    // Set before the key is stored, so the first run that holds text decides and later runs in the
    // row are not joined to it.
    ai->found = 1;
    if (titleRows && ai->writer.current_row[Level(ai)] == 0) return 0;  // a title row keeps an empty key
    text = record + kTextHeader;
    n = length - kTextHeader;
  } else if (signature == SIG_CD_BAR && StartsNoCase(kind, "SECTION")) {
    ai->found = 1;
    n = BarTitle(r, &text);
  } else if (signature == SIG_CD_TABLELABEL && (StartsNoCase(kind, "TABLABEL") || StartsNoCase(kind, "ROWLABEL"))) {
    if (!InKeyColumn(ai)) return 0;
    ai->found = 1;
    n = LabelText(r, &text);
  } else {
    return 0;
  }
  return StoreKey(ai, row, text, n);
}

// ---- fit to window (33, 34) and cell margins (35, 36) ----

NotesStatus FitToWindowReadWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                                  execframe_info*) {
  if (ai->found || !IsTableBeginRecord(signature)) return 0;
  // This is the bit that the write worker sets or clears in the table's begin record.
  const bool automatic = (RecordView(record, length).U16(12) & 0x0001) != 0;
  std::strcpy(ai->session->scratch1, automatic ? "TRUE" : "FALSE");
  ai->found = 1;
  return 0;
}

// Sets or clears the fit flag in the begin and pre-table records. When the item forces tables to
// the window, cells are also given new edges worked out from the item's default table width.
NotesStatus FitToWindowWriteWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                                   execframe_info* frame) {
  tablerun_info& t = ai->table_run;
  const int depth = DepthIndex(ai->table_depth);
  const ZeltoRTItem* item = ai->chunk != nullptr ? ai->chunk->item : nullptr;
  const bool force = item != nullptr && item->state != nullptr && item->state->force_to_window != 0;
  if (IsTableBeginRecord(signature)) {
    if (length < 14) return 0;
    // Kept per depth, since the cells that follow carry no sign of their table's setting.
    t.fit_to_window[depth] = force ? 1 : 0;
    uint8_t* copy = EmitRecordCopy(record, length, ai, frame);
    if (copy == nullptr) return kAlterNoMemory;
    const uint16_t flags = le::U16(copy, 12);
    le::PutU16(copy, 12, static_cast<uint16_t>(ai->n2 != 0 ? (flags | 0x0001) : (flags & ~0x0001)));
    MarkItemModified(ai);
    return 0;
  }
  if (IsTableCellRecord(signature)) {
    if (!t.fit_to_window[depth] || length < 10) return 0;
    uint8_t* copy = EmitRecordCopy(record, length, ai, frame);
    if (copy == nullptr) return kAlterNoMemory;
    const uint32_t tableWidth = item != nullptr ? item->default_table_width : 0;
    // The product is formed in 64 bits so that it cannot overflow. A stored width of 14400 in a
    // table 10000 wide gives 14400 * 10000 / 28800 = 5000.
    const uint16_t width = static_cast<uint16_t>(static_cast<uint64_t>(le::U16(copy, 8)) * tableWidth / kFractionUnits);
    // Cells are laid edge to edge: except in column 0, a cell starts where the one before it
    // ended. Two cells of width 5000 starting at 0 become 0 to 5000 and 5000 to 10000, with no gap
    // from rounding.
    if (copy[3] != 0) le::PutU16(copy, 4, t.right_edge[depth]);
    le::PutU16(copy, 6, static_cast<uint16_t>(le::U16(copy, 4) + width));
    t.right_edge[depth] = le::U16(copy, 6);
    MarkItemModified(ai);
    return 0;
  }
  if (IsTableEndRecord(signature)) {
    t.fit_to_window[DepthIndex(ai->table_depth + 1)] = 0;  // the depth of the table this record ends
    t.fit_to_window[depth] = 0;
    return 0;
  }
  if (signature == SIG_CD_PRETABLEBEGIN && length >= 8) {
    uint8_t* copy = EmitRecordCopy(record, length, ai, frame);
    if (copy == nullptr) return kAlterNoMemory;
    uint32_t flags = le::U32(copy, 4);
    // 0x41 is the fit bit 0x01 together with 0x40, which is added only for a forced item.
    // Switching off clears both, whichever was set.
    if (ai->n2 != 0) flags |= force ? 0x41u : 0x01u;
    else flags &= ~0x41u;
    le::PutU32(copy, 4, flags);
    MarkItemModified(ai);
  }
  return 0;
}

// Reads the edges of the cell in row n1 and column n2, counted from 1. Nothing ends the search at
// a match, so with several tables in the target the last matching cell gives the answer.
NotesStatus CellMarginsWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                              execframe_info*) {
  if (!IsTableCellRecord(signature)) return 0;
  RecordView r(record, length);
  const uint32_t row = r.U8(2) + 1u;
  const uint32_t column = r.U8(3) + 1u;
  if (row != ai->n1 || column != ai->n2) return 0;
  // n3 and n4 are upper limits for row and column; 0 means no limit.
  if ((ai->n3 != 0 && row > ai->n3) || (ai->n4 != 0 && column > ai->n4)) return 0;
  if (sessionglobals_info* g = Globals(ai)) {
    g->cell_left_margin = r.U16(4);
    g->cell_right_margin = r.U16(6);
  }
  return 0;
}

// Widens the range seen so far, with 0 standing for nothing seen yet. Edges of 1440 to 4000 and
// then 720 to 6000 leave a smallest left of 720 and a largest right of 6000. A record too short
// for the right edge is left out.
void KeepExtremes(tablerun_info& t, const RecordView& r, size_t leftAt, size_t rightAt) {
  if (!r.Has(rightAt, 2)) return;
  const uint16_t left = r.U16(leftAt);
  const uint16_t right = r.U16(rightAt);
  if (t.right_margin_max == 0 || right > t.right_margin_max) t.right_margin_max = right;
  if (t.left_margin_min == 0 || left < t.left_margin_min) t.left_margin_min = left;
}

NotesStatus MarginExtremesWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                                 execframe_info*) {
  RecordView r(record, length);
  // Cells and paragraph definitions hold the two margins at different offsets but share the same
  // extremes.
  if (IsTableCellRecord(signature)) KeepExtremes(ai->table_run, r, 4, 6);
  else if (signature == SIG_CD_PABDEFINITION) KeepExtremes(ai->table_run, r, 14, 16);
  return 0;
}

// ---- cell colour read (38) ----

NotesStatus CellColorReadWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                                execframe_info*) {
  sessionglobals_info* g = Globals(ai);
  if (g == nullptr) return 0;
  RecordView r(record, length);
  if (IsTableCellRecord(signature)) {
    // Only the first cell gives the index; a later cell cannot replace it.
    if (ai->found) return 0;
    ai->found = 1;
    if ((r.U8(11) & 0x01) != 0) g->cell_color_index = r.U16(16);
    // The answer is written at once, so it stands even if no RGB record follows; an RGB record
    // then replaces it.
    FormatCellColorRead(ai);
    return 0;
  }
  if (signature == SIG_CD_TABLECELL_COLOR) {
    if (g->cell_color_rgb != 0 && ai->found) return 0;
    if (!r.Has(4, 3)) return 0;
    ai->found = 1;
    // The first byte becomes the low one, so the bytes 11, 22, 33 give 0x332211, which is later
    // printed as #112233.
    g->cell_color_rgb = r.U8(4) + r.U8(5) * 256u + r.U8(6) * 65536u;
    FormatCellColorRead(ai);
  }
  return 0;
}

// ---- text statistics (77) and lengths (82, 83) ----

// Words of a text run: each letter or digit (of any script) that follows a character that is neither, or the run's
// start, begins one. The text is read character by character, so that the bytes inside a character of more than
// one byte are never taken for letters.
uint32_t CountWords(const uint8_t* text, uint32_t n, NotesCharsetInfo charset) {
  uint32_t words = 0;
  bool previous = false;
  for (uint32_t i = 0; i < n;) {
    // The character calls take a 16-bit length, so a longer rest is offered in part.
    const uint16_t left = static_cast<uint16_t>(n - i < 0xFFFE ? n - i : 0xFFFE);
    uint16_t bytes = 1;
    if (text[i] < 0x20 || text[i] >= 0x80) {
      // A byte that cannot be read as a character counts as one byte; without this step the loop
      // could stand still.
      if (NotesCharBytes(charset, text + i, left, 1, &bytes) != NOERROR || bytes == 0) bytes = 1;
    }
    // Printable ASCII is decided here without a library call; for other characters a return of 0
    // from NotesIsWordChar means yes. The text "ab1 c-d" gives three words.
    const bool word = text[i] < 0x80 && text[i] >= 0x20 ? AsciiAlnum(text[i]) != 0
                                                         : NotesIsWordChar(text + i, left) == 0;
    if (word && !previous) ++words;
    previous = word;
    i += bytes;
  }
  return words;
}

NotesStatus TextStatWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai, execframe_info*) {
  sessionglobals_info* g = Globals(ai);
  if (g == nullptr || !IsTextRunRecord(signature) || length < kTextHeader) return 0;
  const uint8_t* text = record + kTextHeader;
  const uint32_t n = length - kTextHeader;
  // n1 picks what is added up: 1 bytes, 2 characters, 3 words. The sum grows from run to run, so
  // its starting value matters.
  switch (ai->n1) {
    case 1:
      g->result_count += n;
      break;
    case 2: {
      if (n == 0) break;
      const NotesCharsetInfo charset = g->lmbcs_charset != 0 ? g->lmbcs_charset : NotesGetLmbcsCharset();
      uint16_t chars = 0;
      const uint16_t bytes = static_cast<uint16_t>(n < 0xFFFE ? n : 0xFFFE);
      // A run whose characters cannot be counted adds nothing, and the walk goes on.
      if (NotesCountChars(charset, text, bytes, &chars) == 0) g->result_count += chars;
      break;
    }
    case 3:
      g->result_count += CountWords(text, n, g->lmbcs_charset != 0 ? g->lmbcs_charset : NotesGetLmbcsCharset());
      break;
    default:
      break;
  }
  return 0;
}

NotesStatus TextLengthWorker(uint8_t*, uint16_t signature, uint32_t length, alter_info* ai, execframe_info*) {
  sessionglobals_info* g = Globals(ai);
  // The eight header bytes are left out: a text record of 20 bytes adds 12.
  if (g != nullptr && IsTextRunRecord(signature) && length > kTextHeader) g->result_count += length - kTextHeader;
  return 0;
}

NotesStatus RichTextLengthWorker(uint8_t*, uint16_t signature, uint32_t length, alter_info* ai, execframe_info*) {
  sessionglobals_info* g = Globals(ai);
  if (g == nullptr) return 0;
  // With n2 set, paragraph definitions and style names do not count. Other records count with
  // their full length, header included.
  if (ai->n2 != 0 && (signature == SIG_CD_PABDEFINITION || signature == SIG_CD_STYLENAME)) return 0;
  g->result_count += length;
  return 0;
}

// ---- ContainsSomething (2304) ----

NotesStatus ContainsSomethingAction(uint8_t*, uint16_t signature, uint32_t length, alter_info* ai, execframe_info*) {
  // Paragraph marks, colours, brackets and paragraph formatting are not content. Record kinds not
  // named here do count, so a new kind that is only layout has to be added to the first list.
  switch (signature) {
    case SIG_CD_PARAGRAPH: case SIG_CD_PABREFERENCE: case SIG_CD_PABFORMREF: case SIG_CD_COLOR: case SIG_CD_BEGIN:
    case SIG_CD_END: case SIG_CD_PABDEFINITION: case SIG_CD_PABHIDE:
      return 0;
    case SIG_CD_TEXT: case SIG_CD_BIDI_TEXT:  // an empty run of either kind holds nothing
      if (length == kTextHeader) return 0;
      break;
    default:
      break;
  }
  if (sessionglobals_info* g = Globals(ai)) {
    g->match_count = static_cast<uint16_t>(g->match_count + 1);
    g->result_flag = 1;
  }
  // One record with content settles the question, so the walk stops.
  return kAlterStopSuccess;
}

// Every worker of this family first makes the run's resets.
template <ExecutorActionFn Worker>
NotesStatus WithStart(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai, execframe_info* frame) {
  StartRun(ai);
  return Worker(record, signature, length, ai, frame);
}

}  // namespace

// Copies the record into a block that the frame owns from then on and emits in place of the walked
// one. Callers may change the returned bytes until they return. On null the frame is unchanged.
uint8_t* EmitRecordCopy(const uint8_t* record, uint32_t length, alter_info* ai, execframe_info* frame) {
  memblock_info* block = AllocTrackedBlockLarge(ai->session, __LINE__, kLabel, length, 0);
  if (block == nullptr) return nullptr;
  std::memcpy(block->data, record, length);
  // A second copy for the same record replaces the first. It is filled before the first is
  // released, so the source may lie in that earlier block.
  if (frame->release != nullptr) ReleaseTrackedBlock(ai->session, frame->release);
  frame->release = block;
  frame->emit = static_cast<uint8_t*>(block->data);
  frame->emit_length = length;
  return static_cast<uint8_t*>(block->data);
}

void FormatCellColorRead(alter_info* ai) {
  sessionglobals_info* g = Globals(ai);
  LSXLsiSession* s = ai->session;
  if (g == nullptr || s == nullptr) return;
  char text[32] = "";
  const uint32_t rgb = g->cell_color_rgb;
  // A nonzero RGB value wins over the index and is printed low byte first; RGB 0 falls back to the
  // indexed colour.
  if (rgb != 0)
    std::snprintf(text, sizeof text, "#%02x%02x%02x", rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
  else
    FormatNotesColor(g->cell_color_index, text, sizeof text, kColorStyleHex);
  const size_t n = strnlen(text, sizeof text - 1);
  std::memcpy(s->shared_text, text, n);
  s->shared_text[n] = '\0';
  s->text_length = static_cast<uint16_t>(n);
}

NotesStatus WriteMarginExtremeText(alter_info* ai) {
  const tablerun_info& t = ai->table_run;
  // Action value 2604 asks for the largest right margin; other values give the smallest left one.
  const uint16_t twips = ai->n1 == kMaxRightMarginId ? t.right_margin_max : t.left_margin_min;
  // There are 1440 twips to an inch, so 2160 is written as 1.500.
  FormatC(ai->session->scratch3, kScratchSize, "%5.3f", twips / 1440.0);
  return 0;
}

void ListTableStatWorkers(executorworkers_info* table) {
  struct Entry {
    AlterActionCode code;
    ExecutorActionFn worker;
  };
  static const Entry kWorkers[] = {
      {1, WithStart<RecordRangeWorker>},       {2, WithStart<TargetSortKeyWorker>},
      {11, WithStart<TableSortRowsWorker>},    {33, WithStart<FitToWindowReadWorker>},
      {34, WithStart<FitToWindowWriteWorker>}, {35, WithStart<CellMarginsWorker>},
      {36, WithStart<MarginExtremesWorker>},   {38, WithStart<CellColorReadWorker>},
      {77, WithStart<TextStatWorker>},         {82, WithStart<TextLengthWorker>},
      {83, WithStart<RichTextLengthWorker>},
  };
  // The code itself is the index into the table. ContainsSomething is entered by family instead
  // and runs without StartRun.
  for (const Entry& e : kWorkers) table->code[e.code] = e.worker;
  table->family[static_cast<int>(ExecutorFamily::kContainsSomething)] = ContainsSomethingAction;
}
