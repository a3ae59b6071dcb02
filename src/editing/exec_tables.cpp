// The executor's table actions: appending and sorting rows (the merge engine copies the rows), cell colours, cell
// borders, merging and unmerging cells, table properties, and the HTML attributes of tables and cells.
//
// A table in rich text: an optional CDPRETABLEBEGIN with its extension records, a CDTABLEBEGIN (0xA3, nested 0xCF),
// one CDTABLECELL (0xA4, nested 0xD0) before each cell's contents and a CDTABLEEND (0xA5, nested 0xD1); colour,
// timer and HTML attribute records may stand among them. Records the actions change are written as changed copies:
// the walked list keeps its bytes, so a run that fails leaves the item's records as they were.
#include "editing/exec_tables.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "richtext/lengths.h"
#include "chunk/rtchunki.h"
#include "editing/alterinfo.h"
#include "editing/exec_linkmatch.h"
#include "editing/executor.h"
#include "editing/insert_start.h"
#include "editing/insert_start_builders.h"
#include "editing/pending_workers.h"
#include "editing/recfield.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/records/recordkinds.h"
#include "session/colors.h"
#include "session/lsxsessi.h"
#include "session/property.h"

namespace {

// Carries out the table edits and reads of a run, one record at a time. TablesFamily gets a record
// together with the run's action code and hands it to the matching action. An action may leave the
// record alone, change a copy that the frame then emits, or write records straight through the
// run's writer and set emit_length to 0 so that the walked record does not follow. Several actions
// work across records: ai->found and ai->table_run carry what earlier records showed, so the
// records must come in stored order. ListTableActions puts TablesFamily into the executor's table.
constexpr const char* kLabel = "exec_tables";
// The colour index at byte 16 is the last cell field used here and ends at byte 18, so a shorter
// cell record is not copied.
constexpr uint32_t kCellSize = 18;
constexpr uint32_t kTimerSize = 14;
constexpr uint32_t kIdNameHead = 26;
// Six 16-bit text lengths stand at bytes 4 to 15 of an attribute record; the texts follow from
// byte 26 with nothing between them.
constexpr uint32_t kPreTableFixed = 44;
constexpr uint32_t kRecordMax = 65534;  // even, and within the 16-bit length word
// Added to the writer's last paragraph id when a merged cell needs a definition of its own, which
// leaves a gap of at least 1000 above that id.
constexpr uint16_t kMergedPabBase = 1000;

sessionglobals_info* Globals(alter_info* ai) { return ai->session != nullptr ? ai->session->globals : nullptr; }

// Clamps the writer's level to the range 0 to kWriterMaxLevel, so that the result can index the
// writer's per-level arrays even outside a table or in very deep nesting.
int Level(const alter_info* ai) {
  int level = ai->writer.table_level;
  return level < 0 ? 0 : (level > kWriterMaxLevel ? kWriterMaxLevel : level);
}

// Rounds an odd length up by one: 27 gives 28, and 28 stays. As kRecordMax is even, rounding a
// length within it cannot pass it.
uint32_t Even(uint32_t n) { return n + (n & 1u); }

// A changed copy of a cell (at least its fixed size, zero beyond the stored bytes), emitted in place of the record.
uint8_t* CellCopy(uint8_t* record, uint32_t length, alter_info* ai, execframe_info* frame) {
  // A null from here means the record is too short, a null from EmitRecordCopy means no memory.
  // Callers compare the length with kCellSize again to tell the two apart.
  if (length < kCellSize) return nullptr;
  return EmitRecordCopy(record, length, ai, frame);
}

// ---- 2355 AppendRow (append mode) ----

NotesStatus AppendRowAction(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                            execframe_info* frame) {
  if (ai->chunk == nullptr || ai->chunk->append != 1) return 0;
  if (signature == SIG_CD_PRETABLEBEGIN) {
    // Byte 8 is changed below, so the record must hold at least nine bytes.
    if (length < 9) return 0;
    uint8_t* copy = EmitRecordCopy(record, length, ai, frame);
    if (copy == nullptr) return kAlterNoMemory;
    // The pre-table record comes before the rows, so it is raised by one for the coming row before
    // that row is written at the table end.
    copy[8] = static_cast<uint8_t>(copy[8] + 1);
    MarkItemModified(ai);
    return 0;
  }
  // The row goes in once per run, and only at the end record whose depth equals the recorded row
  // label depth. The end of a table nested deeper is passed over, because its depth differs.
  if (!IsTableEndRecord(signature) || ai->found || ai->row_label_depth != ai->table_depth) return 0;
  TakeRecordedRowRange(ai);
  bool handled = false;
  // The walked end record is emitted after this action returns, so what the builder writes now
  // lands in front of it. On failure found stays 0 and the item is not marked as modified.
  NotesStatus status = InsertWithBuilder(ai, false, &handled);  // the row, before the table end
  if (status != 0) return status;
  ai->found = 1;
  MarkItemModified(ai);
  return 0;
}

// ---- 2394 CellColor ----

// The colour the property write gives, read once at the run's first record into the session's cell colour.
void TakeCellColor(alter_info* ai) {
  tablerun_info& t = ai->table_run;
  if (t.started) return;
  // Set before the checks below, so a run without a colour text does not try again at later
  // records and works with the colour the session already holds.
  t.started = 1;
  sessionglobals_info* g = Globals(ai);
  if (g == nullptr || ai->str1 == nullptr) return;
  char text[64];
  // A length in n2 counts when it is between 1 and 63; with 0 or, say, 200 the limit is 63, which
  // leaves room for the terminator. An earlier terminator in the text ends it sooner.
  const uint32_t n = static_cast<uint32_t>(strnlen(ai->str1, ai->n2 != 0 && ai->n2 < sizeof text ? ai->n2 : sizeof text - 1));
  std::memcpy(text, ai->str1, n);
  text[n] = '\0';
  uint16_t index = 0;
  uint32_t rgb = 0;
  // A name that cannot be parsed gives index 0 and RGB 0, which the action below handles as a
  // colour index with no RGB record.
  if (ParseColorName(text, &index, &rgb, nullptr) != 0) {
    index = 0;
    rgb = 0;
  }
  g->cell_color_index = index;
  g->cell_color_rgb = rgb;
}

NotesStatus WriteCellColorRecord(alter_info* ai, uint32_t rgb) {
  return WriteColorRecord(static_cast<uint8_t>(SIG_CD_TABLECELL_COLOR), rgb, 0, &ai->writer);  // flag word 1: RGB
}

// Sets the palette index in each cell and, for an RGB colour, adds or changes colour records. A
// cell's colour record stands after its contents, so it can be written only when the next cell or
// the table end arrives. In a 2 by 2 table the second, third and fourth cells each write the
// record of the cell before them, and the table end writes the last one.
NotesStatus CellColorAction(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                            execframe_info* frame) {
  TakeCellColor(ai);
  sessionglobals_info* g = Globals(ai);
  if (g == nullptr) return 0;
  const uint16_t index = g->cell_color_index;
  const uint32_t rgb = g->cell_color_rgb;
  if (IsTableCellRecord(signature)) {
    uint8_t* copy = CellCopy(record, length, ai, frame);
    if (copy == nullptr) return length < kCellSize ? 0 : kAlterNoMemory;
    // Row 0, column 0: no cell stands before this one, so there is no colour record to write in
    // front of it.
    const bool first = copy[2] == 0 && copy[3] == 0;
    if (!ai->start_insertion && rgb != 0 && index == 0 && !first) {
      NotesStatus status = WriteCellColorRecord(ai, rgb);
      if (status != 0) return status;
    } else {
      ai->found = 0;
    }
    le::PutU16(copy, 16, index);
    // Bit 0x01 of byte 11 says that the index at byte 16 counts; the colour read tests the same
    // bit before it uses the index.
    copy[11] = static_cast<uint8_t>(copy[11] | 0x01);
    // Without an RGB part the cell record alone holds the whole colour, so the work is done here.
    if (rgb == 0) ai->found = 1;
    MarkItemModified(ai);
    return 0;
  }
  if (IsTableEndRecord(signature)) {
    if (ai->start_insertion || rgb == 0 || index != 0) return 0;
    NotesStatus status = WriteCellColorRecord(ai, rgb);
    if (status != 0) return status;
    ai->found = 1;
    MarkItemModified(ai);
    return 0;
  }
  if (signature == SIG_CD_TABLECELL_COLOR) {
    ai->found = 1;
    MarkItemModified(ai);
    // The new colour is a palette index or has no RGB part, so the stored RGB record is dropped;
    // left in place it would still give the old colour.
    if (index != 0 || rgb == 0) {
      frame->emit_length = 0;
      return 0;
    }
    if (length < 8) return 0;
    uint8_t* copy = EmitRecordCopy(record, length, ai, frame);
    if (copy == nullptr) return kAlterNoMemory;
    le::PutU16(copy, 2, 0x0001);
    // The low byte of rgb goes first: 0x332211 is stored as the bytes 11, 22, 33, the order in
    // which the colour read puts them together again.
    copy[4] = static_cast<uint8_t>(rgb);
    copy[5] = static_cast<uint8_t>(rgb >> 8);
    copy[6] = static_cast<uint8_t>(rgb >> 16);
    copy[7] = 0;
  }
  return 0;
}

// ---- 2393 cell borders from a text ----

NotesStatus CellBordersAction(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                              execframe_info* frame) {
  if (!IsTableCellRecord(signature) || ai->str1 == nullptr) return 0;
  uint8_t* copy = CellCopy(record, length, ai, frame);
  if (copy == nullptr) return length < kCellSize ? 0 : kAlterNoMemory;
  // Sides in the order of the text: top, bottom, left, right; their bit positions in both border words.
  static const int kTwoBitShift[4] = {4, 6, 0, 2};
  static const int kFourBitShift[4] = {8, 12, 0, 4};
  // Fewer than four characters are allowed; the sides without one are treated as N.
  const size_t given = strnlen(ai->str1, 4);
  uint8_t border = copy[10];
  uint16_t wide = 0;
  // Digits 0 to 2 go into both border fields. A digit from 3 to 9 does not fit in two bits, so the
  // old two-bit value stays and the digit goes into the four-bit word. N also keeps the two-bit
  // value, with 0 in the wide word. With byte 10 at 0, the text "12" (top 1, bottom 2) gives 0x90
  // in byte 10 and 0x2100 in the wide word.
  for (int side = 0; side < 4; ++side) {
    const char c = static_cast<size_t>(side) < given ? ai->str1[side] : 'N';
    const uint8_t old = static_cast<uint8_t>((border >> kTwoBitShift[side]) & 0x03);
    uint8_t twoBit = old;
    uint16_t fourBit = 0;
    if (c == '0' || c == '1' || c == '2') {
      twoBit = static_cast<uint8_t>(c - '0');
      fourBit = twoBit;
    } else if (c != 'N') {
      fourBit = (c >= '0' && c <= '9') ? static_cast<uint16_t>(c - '0') : 0;
    }
    // Clears just this side's two bits before setting them, so the other three sides keep their
    // values.
    border = static_cast<uint8_t>((border & ~(0x03 << kTwoBitShift[side])) | (twoBit << kTwoBitShift[side]));
    wide = static_cast<uint16_t>(wide | (fourBit << kFourBitShift[side]));
  }
  copy[10] = border;
  le::PutU16(copy, 12, wide);
  MarkItemModified(ai);
  return 0;
}

// ---- 2405 merge the cells of a rectangle, 2406 unmerge ----

NotesStatus MergeCellsAction(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                             execframe_info* frame) {
  tablerun_info& t = ai->table_run;
  if (!IsTableCellRecord(signature)) {
    // After the bottom right cell its old paragraph and paragraph reference are dropped, as their
    // replacements are already written. The first reference ends the dropping, so later paragraphs
    // of that cell remain.
    if (!t.merged_cell) return 0;
    if (signature == SIG_CD_PARAGRAPH) {
      frame->emit_length = 0;
    } else if (signature == SIG_CD_PABREFERENCE) {
      frame->emit_length = 0;
      t.merged_cell = 0;
    }
    return 0;
  }
  // A new cell ends the dropping even when the merged cell had no paragraph reference.
  t.merged_cell = 0;
  RecordView cell(record, length);
  if (length < kCellSize) return 0;
  // The record counts rows and columns from 0, the run's arguments from 1.
  const uint32_t row = cell.U8(2) + 1u;
  const uint32_t column = cell.U8(3) + 1u;
  if (row < ai->n1 || row > ai->n3 || column < ai->n2 || column > ai->n4) return 0;
  // A cell in the rectangle that is already part of a merge stops the run: either merge bit is
  // set, or a span at byte 14 or 15 is above 1.
  if ((cell.U8(11) & 0x0C) != 0 || cell.U8(15) >= 2 || cell.U8(14) > 1) return kAlterFailed;
  uint8_t* copy = CellCopy(record, length, ai, frame);
  if (copy == nullptr) return kAlterNoMemory;
  // Rows above the last get bit 0x08; in the last row the cells left of the last column get 0x04.
  // Merging rows 1 to 2 and columns 1 to 2 gives 0x08, 0x08 and 0x04, and the fourth cell gets
  // spans of 2 and 2 instead.
  if (row < ai->n3) copy[11] = static_cast<uint8_t>(copy[11] | 0x08);
  else if (column < ai->n4) copy[11] = static_cast<uint8_t>(copy[11] | 0x04);
  const int level = Level(ai);
  const uint16_t edge = ai->writer.table_offset[level];
  uint8_t* definition = t.merge_definition;
  const bool topLeft = row == ai->n1 && column == ai->n2;
  const bool bottomRight = row == ai->n3 && column == ai->n4;
  if (topLeft) {
    // A column beyond the writer's table uses the last entry, so the index stays within the array.
    const uint32_t entry = cell.U8(3) < kWriterColumns ? cell.U8(3) : kWriterColumns - 1;
    std::memcpy(definition, ai->writer.table_state[level].columns[entry], sizeof t.merge_definition);
    const uint16_t left = static_cast<uint16_t>(cell.U16(4) + edge);
    // Bytes 14 and 18 are the left margin and the first line's margin; with both equal, the first
    // line starts flush with the rest.
    le::PutU16(definition, 14, left);
    le::PutU16(definition, 18, left);
  }
  if (bottomRight) {
    t.merged_cell = 1;
    le::PutU16(definition, 16, static_cast<uint16_t>(cell.U16(6) - edge));
    copy[14] = static_cast<uint8_t>(ai->n3 - ai->n1 + 1);
    copy[15] = static_cast<uint8_t>(ai->n4 - ai->n2 + 1);
    // Set only at the bottom right corner, so a rectangle that reaches beyond the table leaves the
    // run's found flag unset.
    ai->found = 1;
    MarkItemModified(ai);
    // With a last paragraph id of 12 and the cell in column 3, counted from 0, the new id is 12 +
    // 3 + 1000 = 1015.
    const uint16_t id = static_cast<uint16_t>(ai->writer.last_pab_id + cell.U8(3) + kMergedPabBase);
    le::PutU16(definition, 0, SIG_CD_PABDEFINITION);
    le::PutU16(definition, 4, id);
    // The cell is written directly because the paragraph, the definition and the reference must
    // follow it at once, with the definition ahead of the reference that names its id. Clearing
    // emit_length keeps the cell from going out a second time.
    NotesStatus status = WriteRunRecord(ai, copy, signature, length);
    frame->emit_length = 0;
    if (status == 0) status = WriteParagraphRecord(ai);
    if (status == 0) status = WriteRunRecord(ai, definition, SIG_CD_PABDEFINITION, DefinitionWriteLength(definition));
    if (status == 0) {
      uint8_t reference[4];
      reference[0] = static_cast<uint8_t>(SIG_CD_PABREFERENCE);
      reference[1] = sizeof reference;
      le::PutU16(reference, 2, id);
      status = WriteRunRecord(ai, reference, SIG_CD_PABREFERENCE, sizeof reference);
    }
    return status;
  }
  // The top left cell keeps its stored spans, which the check above has limited to 0 or 1.
  if (!topLeft) {
    copy[14] = 1;
    copy[15] = 1;
  }
  MarkItemModified(ai);
  return 0;
}

// Takes every cell of the target, with no rectangle to limit it: the two merge bits are cleared,
// so 0x0D becomes 0x01, and both spans go back to 1.
NotesStatus UnmergeCellsAction(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                               execframe_info* frame) {
  if (!IsTableCellRecord(signature)) return 0;
  uint8_t* copy = CellCopy(record, length, ai, frame);
  if (copy == nullptr) return length < kCellSize ? 0 : kAlterNoMemory;
  copy[11] = static_cast<uint8_t>(copy[11] & ~0x0C);
  copy[14] = 1;
  copy[15] = 1;
  MarkItemModified(ai);
  return 0;
}

// ---- 2407 GetCellBorder ----

NotesStatus CellBorderReadAction(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                                 execframe_info*) {
  if (ai->found || !IsTableCellRecord(signature)) return 0;
  ai->found = 1;
  RecordView cell(record, length);
  int sides[4];  // left, right, top, bottom
  // Bit 0x02 of byte 11 says that the four-bit word holds the borders. A word of 0x2100 gives
  // 0,0,1,2; without the bit, 0x90 in byte 10 gives the same answer.
  if ((cell.U8(11) & 0x02) != 0) {
    const uint16_t wide = cell.U16(12);
    for (int i = 0; i < 4; ++i) sides[i] = (wide >> (4 * i)) & 0x0F;
  } else {
    const uint8_t border = cell.U8(10);
    for (int i = 0; i < 4; ++i) sides[i] = (border >> (2 * i)) & 0x03;
  }
  LSXLsiSession* s = ai->session;
  int n = 0;
  // An n1 from 1 to 4 asks for one side in that same order, so 3 gives the top; other values give
  // all four.
  if (ai->n1 >= 1 && ai->n1 <= 4)
    n = std::snprintf(s->shared_text, kSharedTextSize, "%d", sides[ai->n1 - 1]);
  else
    n = std::snprintf(s->shared_text, kSharedTextSize, "%d,%d,%d,%d", sides[0], sides[1], sides[2], sides[3]);
  s->text_length = static_cast<uint16_t>(n > 0 ? n : 0);
  return 0;
}

// ---- 2413 ChangeTable ----

// The value of "RowCycleMilliseconds=" in the options (its leading decimal digits), or false without the key.
bool RowCycleValue(alter_info* ai, int32_t* value) {
  // The lookup overwrites scratch1. A value with no leading number becomes 0 and still counts as
  // present.
  if (ai->str1 == nullptr || GetPropertyString(ai->str1, "RowCycleMilliseconds=", ai->session->scratch1) == 0)
    return false;
  *value = static_cast<int32_t>(std::strtol(ai->session->scratch1, nullptr, 10));
  return true;
}

// Applies the option text to the begin and pre-table records and the row cycle value to the timer
// record. When no timer stands close before the table end, one is added there.
NotesStatus ChangeTableAction(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                              execframe_info* frame) {
  tablerun_info& t = ai->table_run;
  // The two records before this one: the walked list's, else the target's records this action saw.
  uint16_t before = t.previous[0];
  uint16_t beforeThat = t.previous[1];
  bool twoBefore = t.seen >= 2;
  // The walked list, when there is one, replaces the two remembered signatures, since it also
  // holds records this action was not given.
  if (ai->current_node != nullptr) {
    const cdrecord_info* p = ai->current_node->previous;
    const cdrecord_info* pp = p != nullptr ? p->previous : nullptr;
    twoBefore = pp != nullptr;
    before = p != nullptr ? p->signature : 0;
    beforeThat = pp != nullptr ? pp->signature : 0;
  }
  // The history moves on only after the old values are read; otherwise this record would count as
  // its own predecessor.
  t.previous[1] = t.previous[0];
  t.previous[0] = signature;
  t.seen = t.seen < 2 ? t.seen + 1 : 2;
  LSXLsiSession* s = ai->session;
  if (IsTableBeginRecord(signature)) {
    // The word at byte 12 ends at byte 14, so the block has room for it even when the stored
    // record is shorter. The record is still written with its stored length.
    const uint32_t size = length < 14 ? 14 : length;
    auto* block = static_cast<uint8_t*>(TrackedAlloc(s, __LINE__, kLabel, size, 1));
    if (block == nullptr) return kAlterNoMemory;
    std::memcpy(block, record, length);
    ParseTableProperties(s, ItemOfRun(ai), signature, block, size, ai->str1 != nullptr ? ai->str1 : "", 0);
    // The depth decides the signature, whatever the record had: the outermost table is written as
    // a plain begin and a deeper one as a nested begin.
    NotesStatus status = WriteRunRecord(ai, block, ai->table_depth <= 1 ? SIG_CD_TABLEBEGIN : SIG_CD_NESTEDTABLEBEGIN,
                                        length);
    TrackedFree(s, __LINE__, kLabel, block);
    frame->emit_length = 0;
    MarkItemModified(ai);
    return status;
  }
  int32_t interval = 0;
  if (IsTableEndRecord(signature)) {
    // A timer in either of the two places before the end has already been changed when it was
    // walked, so a second one would repeat it. Without a row cycle value in the options nothing is
    // added.
    if (!twoBefore || before == SIG_CD_TIMERINFO || beforeThat == SIG_CD_TIMERINFO || !RowCycleValue(ai, &interval))
      return 0;
    uint8_t timer[kTimerSize] = {};
    timer[0] = static_cast<uint8_t>(SIG_CD_TIMERINFO);
    timer[1] = kTimerSize;
    le::PutU32(timer, 2, static_cast<uint32_t>(interval));
    MarkItemModified(ai);
    return WriteRunRecord(ai, timer, SIG_CD_TIMERINFO, kTimerSize);
  }
  if (signature == SIG_CD_TIMERINFO) {
    // The four-byte interval starts at byte 2, right after the one-byte signature and one-byte
    // length, so six bytes are needed.
    if (length < 6 || !RowCycleValue(ai, &interval)) return 0;
    uint8_t* copy = EmitRecordCopy(record, length, ai, frame);
    if (copy == nullptr) return kAlterNoMemory;
    le::PutU32(copy, 2, static_cast<uint32_t>(interval));
    MarkItemModified(ai);
    return 0;
  }
  if (signature == SIG_CD_PRETABLEBEGIN) {
    // Room for the record and a table name as long as the whole option text (the parser cuts what does not fit).
    const size_t options = ai->str1 != nullptr ? std::strlen(ai->str1) : 0;
    // A stored length of 30 with 100 option characters asks for 44 + 100 + 2 = 146 bytes; the sum
    // is cut to kRecordMax.
    uint64_t want = static_cast<uint64_t>(length < kPreTableFixed ? kPreTableFixed : length) + options + 2;
    const uint32_t size = static_cast<uint32_t>(want > kRecordMax ? kRecordMax : want);
    // The two spare bytes let an odd final length be rounded up without reading past the block.
    auto* block = static_cast<uint8_t*>(TrackedAlloc(s, __LINE__, kLabel, size + 2, 1));
    if (block == nullptr) return kAlterNoMemory;
    std::memcpy(block, record, length < size ? length : size);
    // A short record gets the full fixed length before parsing, so that its length word covers the
    // fields the parser may fill.
    if (length < kPreTableFixed) le::PutU16(block, 2, static_cast<uint16_t>(kPreTableFixed));
    ParseTableProperties(s, ItemOfRun(ai), signature, block, size, ai->str1 != nullptr ? ai->str1 : "", 0);
    // The length word is read again because parsing can change the record's size; a value that
    // does not fit the block falls back to the block's size.
    uint32_t written = le::U16(block, 2);
    if (written < 4 || written > size) written = size;
    NotesStatus status = WriteRunRecord(ai, block, signature, Even(written));
    TrackedFree(s, __LINE__, kLabel, block);
    frame->emit_length = 0;
    MarkItemModified(ai);
    return status;
  }
  return 0;
}

// ---- 2421 GetHTMLValue, 2422 set an HTML attribute ----

// The offset of the selected attribute's length word, and the number of texts before it. 1 NAME, 2 ID, 3 CLASS,
// 4 STYLE, 5 TITLE, 6 OTHER; the texts are stored in the order ID, CLASS, STYLE, TITLE, OTHER, NAME.
int AttributeSlot(uint32_t attribute) {
  // The slot also places the length word: NAME is slot 5, so its length stands at byte 4 + 2 * 5 =
  // 14.
  switch (attribute) {
    case 1: return 5;
    case 2: return 0;
    case 3: return 1;
    case 4: return 2;
    case 5: return 3;
    case 6: return 4;
    default: return -1;
  }
}

// The six stored lengths of an attribute record, each clipped so that the texts stay inside the record.
void AttributeLengths(const RecordView& r, uint32_t lengths[6], uint32_t offsets[6]) {
  // Offsets are running sums, as the record stores only lengths: lengths of 3, 0 and 5 put the
  // first four texts at 26, 29, 29 and 34.
  uint32_t at = kIdNameHead;
  for (int i = 0; i < 6; ++i) {
    lengths[i] = r.ClippedLength(at, r.U16(4 + 2 * i));
    offsets[i] = at;
    at += lengths[i];
  }
}

// Whether the pre-table record walked now is followed, inside its bracket, by a table attribute record.
bool PreTableHasAttributes(const alter_info* ai) {
  // Looks ahead without changing anything. The table's begin record or the end of the pre-table
  // bracket stops the search, so a cell's or a later table's attributes are not taken for this
  // table's own. Without a walked list the answer is false.
  for (const cdrecord_info* n = ai->current_node != nullptr ? ai->current_node->next : nullptr; n != nullptr;
       n = n->next) {
    if (n->signature == SIG_CD_IDNAME) return true;
    if (IsTableBeginRecord(n->signature) || (n->signature == SIG_CD_END &&
                                             BracketedSignature(n->data, n->length) == SIG_CD_PRETABLEBEGIN))
      return false;
  }
  return false;
}

// Replaces one attribute text in the records it meets, or writes a new attribute record where none
// was found. n1 picks the attribute; n2 picks table attributes (1), cell attributes (2) or both
// (0).
NotesStatus HtmlValueWriteAction(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                                 execframe_info* frame) {
  const int slot = AttributeSlot(ai->n1);
  if (slot < 0) return 0;
  const char* value = ai->str2 != nullptr ? ai->str2 : "";
  const uint32_t valueLength = static_cast<uint32_t>(strnlen(value, kRecordMax));
  const bool tableRecord = signature == SIG_CD_IDNAME && (ai->n2 == 0 || ai->n2 == 1);
  const bool cellRecord = signature == SIG_CD_TABLECELL_IDNAME && (ai->n2 == 0 || ai->n2 == 2);
  if (tableRecord || cellRecord) {
    ai->found = 1;
    RecordView r(record, length);
    if (length < kIdNameHead) return 0;
    uint32_t lengths[6], offsets[6];
    AttributeLengths(r, lengths, offsets);
    uint32_t texts = 0;
    for (uint32_t l : lengths) texts += l;
    const uint32_t used = kIdNameHead + texts;
    // With texts of 3 and 5 bytes the used length is 34; replacing the 3 bytes by 7 gives 34 - 3 +
    // 7 = 38.
    const uint64_t newLength = static_cast<uint64_t>(used) - lengths[slot] + valueLength;
    if (newLength > kRecordMax) return kAlterNoMemory;  // the record could not hold the value
    // A value of equal length can go over the old text in a copy. The stored length word must
    // agree too: if it says 9 but only 5 bytes fit in the record, a 5-byte value takes the rebuild
    // below, which corrects the word.
    if (lengths[slot] == valueLength && valueLength == r.U16(4 + 2 * slot)) {
      uint8_t* copy = EmitRecordCopy(record, length, ai, frame);
      if (copy == nullptr) return kAlterNoMemory;
      std::memcpy(copy + offsets[slot], value, valueLength);
    } else {
      const uint32_t size = Even(static_cast<uint32_t>(newLength));
      auto* block = static_cast<uint8_t*>(TrackedAlloc(ai->session, __LINE__, kLabel, size + 2, 1));
      if (block == nullptr) return kAlterNoMemory;
      std::memcpy(block, record, kIdNameHead);
      uint32_t at = kIdNameHead;
      // Texts behind the changed one move, so all six are packed again from their old offsets and
      // their length words are rewritten with the clipped values.
      for (int i = 0; i < 6; ++i) {
        const uint32_t n = i == slot ? valueLength : lengths[i];
        const uint8_t* from = i == slot ? reinterpret_cast<const uint8_t*>(value) : record + offsets[i];
        if (n != 0) std::memcpy(block + at, from, n);
        le::PutU16(block, 4 + 2 * i, static_cast<uint16_t>(n));
        at += n;
      }
      le::PutU16(block, 2, static_cast<uint16_t>(size));
      NotesStatus status = WriteRunRecord(ai, block, signature, size);
      TrackedFree(ai->session, __LINE__, kLabel, block);
      frame->emit_length = 0;
      MarkItemModified(ai);
      return status;
    }
    MarkItemModified(ai);
    return 0;
  }
  if (!ai->found) {
    const bool cellBoundary = ai->n2 == 2 && (IsTableCellRecord(signature) || IsTableEndRecord(signature));
    const bool tableBoundary = ai->n2 == 1 && signature == SIG_CD_PRETABLEBEGIN;
    // A table whose pre-table bracket already holds its attribute record gets the value there, not a second one.
    if (tableBoundary && PreTableHasAttributes(ai)) return 0;
    if (cellBoundary || tableBoundary) {
      if (kIdNameHead + valueLength > kRecordMax) return kAlterNoMemory;
      const uint32_t size = Even(kIdNameHead + valueLength);
      auto* block = static_cast<uint8_t*>(TrackedAlloc(ai->session, __LINE__, kLabel, size + 2, 1));
      if (block == nullptr) return kAlterNoMemory;
      const uint16_t attributeSignature = cellBoundary ? SIG_CD_TABLECELL_IDNAME : SIG_CD_IDNAME;
      le::PutU16(block, 0, attributeSignature);
      le::PutU16(block, 2, static_cast<uint16_t>(size));
      le::PutU16(block, 4 + 2 * slot, static_cast<uint16_t>(valueLength));
      // The other five texts are empty, so the value starts at byte 26 whichever attribute it
      // belongs to.
      if (valueLength != 0) std::memcpy(block + kIdNameHead, value, valueLength);
      // Inside the pre-table bracket the new record follows the pre-table record and the bracket's own end closes
      // it; a cell's record is written alone (no bracket was opened for it).
      const bool inBracket = tableBoundary && ai->current_node != nullptr && ai->current_node->previous != nullptr &&
                             ai->current_node->previous->signature == SIG_CD_BEGIN &&
                             BracketedSignature(ai->current_node->previous->data,
                                                ai->current_node->previous->length) == SIG_CD_PRETABLEBEGIN;
      NotesStatus status = 0;
      if (inBracket) {
        // The pre-table record has to come first inside its bracket, so it is written here and its
        // normal emission is switched off; the attribute record then follows it.
        status = WriteRunRecord(ai, record, signature, length);
        frame->emit_length = 0;
      }
      if (status == 0) status = WriteRunRecord(ai, block, attributeSignature, size);
      TrackedFree(ai->session, __LINE__, kLabel, block);
      if (status == 0 && tableBoundary && !inBracket) status = WriteEndRecord(SIG_CD_PRETABLEBEGIN, 1, &ai->writer);
      MarkItemModified(ai);
      return status;
    }
  }
  // A match from before this table must not count for its cells, so the flag starts again at the
  // table's begin record.
  if (IsTableBeginRecord(signature) && (ai->n2 == 0 || ai->n2 == 2) && ai->found) ai->found = 0;
  return 0;
}

NotesStatus TablesFamily(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                         execframe_info* frame) {
  // A code without a case returns 0 and leaves the frame untouched, so the record passes through
  // as it is.
  switch (ai->action) {
    case 2355: return AppendRowAction(record, signature, length, ai, frame);
    case 2396: case 2397:
      frame->emit_length = 0;  // the rows come back in sorted order through the start worker
      return 0;
    case 2394: return CellColorAction(record, signature, length, ai, frame);
    case 2393: return CellBordersAction(record, signature, length, ai, frame);
    case 2405: return MergeCellsAction(record, signature, length, ai, frame);
    case 2406: return UnmergeCellsAction(record, signature, length, ai, frame);
    case 2407: return CellBorderReadAction(record, signature, length, ai, frame);
    case 2413: return ChangeTableAction(record, signature, length, ai, frame);
    case 2414: return DescribeTableAction(record, signature, length, ai, frame);
    case 2421: return HtmlValueWorker(record, signature, length, ai, frame);  // the link actions' attribute read
    case 2422: return HtmlValueWriteAction(record, signature, length, ai, frame);
    default: return 0;
  }
}

}  // namespace

// One handler serves the whole family, so a new action code needs its own case in TablesFamily.
void ListTableActions(executorworkers_info* table) {
  table->family[static_cast<int>(ExecutorFamily::kTables)] = TablesFamily;
}
