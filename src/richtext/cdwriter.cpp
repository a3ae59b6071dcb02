/*
 * Takes rich-text records one at a time, checks and adjusts them, and appends them as nodes to an
 * item's output list. WriteCDRecord is the centre: it takes a working copy (image segments
 * excepted), raises the table level on a table begin, drops or merges some records, runs the
 * structural pass, lowers the level on a table end, and then makes the node. The emitters build a
 * record in memory and hand it over. What ties one record to the next lives in cdwriter_info, much
 * of it per table level, while repair_mode and writer_last_signature are shared by the whole
 * process. A further segment is opened after the previous one is closed, since its record numbers
 * continue from the number that closing stores.
 */
#include "richtext/cdwriter.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/records/le.h"
#include "platform/records/recordkinds.h"
#include "platform/records/types.h"
#include "platform/store/store.h"
#include "richtext/rtitemi.h"
#include "session/log.h"
#include "session/lsxsessi.h"

int repair_mode = 0;
uint16_t writer_last_signature = 0;

namespace {
std::atomic<uint32_t> g_fail_next_record{0};  // test hook: signature in the low word, status in the high word
}  // namespace

void WriterFailNextRecord(uint16_t signature, NotesStatus status) {
  // Both halves share one atomic word so that they are set and consumed together: signature 0x81
  // with status 263 (0x0107) is held as 0x01070081. The value 0 means that no failure is pending.
  g_fail_next_record = signature == 0 ? 0u : (static_cast<uint32_t>(status) << 16) | signature;
}

namespace {

constexpr const char* kLabel = "cdwriter";

// Signatures with 0xFF in the high byte are stored as a whole word, followed by a 16-bit length at
// offset 2. Those below 0x100 are stored in the first byte alone; the second byte is then the
// length, or 0 when a 32-bit length follows at offset 2.
constexpr uint16_t kSigParagraph = 0x81;
constexpr uint16_t kSigPabReference = 0x83;
constexpr uint16_t kSigPabDefinition = 0xFF82;
constexpr uint16_t kSigTableEnd = 0xA5;
constexpr uint16_t kSigNestedTableEnd = 0xD1;
constexpr uint16_t kSigLayoutBegin = 0xB7;
constexpr uint16_t kSigHotspotBegin = 0xFFA9;
constexpr uint16_t kSigV4HotspotBegin = 0xFFAD;
constexpr uint16_t kSigHotspotEnd = 0xAA;
constexpr uint16_t kSigV4HotspotEnd = 0xAE;
constexpr uint16_t kSigBegin = 0xDD;
constexpr uint16_t kSigEnd = 0xDE;
constexpr uint16_t kSigTextEffect = 0xFFC3;
constexpr uint16_t kSigTextProperties = 0xFF68;
constexpr uint16_t kSigHtmlBegin = 0xFFCC;
constexpr uint16_t kSigHtmlEnd = 0xFFCD;
constexpr uint16_t kSigTableLabel = 0xFFE3;
constexpr uint16_t kSigImageSegment = 0x7C;

// Bytes behind a record in the working buffer that are cleared, so that the fields a short record lacks read 0.
constexpr uint32_t kWorkingSlack = 128;
// How far ahead of the record (and of the node lending it) the writer asks for memory.
constexpr size_t kWriterPrefetchAhead = 512;

// Paragraph-definition offsets.
constexpr size_t kPabId = 4;
constexpr size_t kPabLeft = 14;
constexpr size_t kPabRight = 16;
constexpr size_t kPabFirstLine = 18;
constexpr size_t kPabFlags = 62;
constexpr uint16_t kPabCellFlags = 0x0184;

constexpr const char* kMsgInvalidFormat = "VEXIL: Invalid table format.  Operation failed!";
constexpr const char* kMsgNoCell = "VEXIL: Table must contain at least one cell. Operation failed!";
constexpr const char* kMsgEndOutside = "VEXIL: Table end outside of table.  Operation failed!";
constexpr const char* kMsgLayoutInTable = "VEXIL: Layout region cannot be inside table.  Operation failed!";
constexpr const char* kMsgFileHotspot = "VEXIL: Non-nestable file hotspot.  Operation failed!";

// In these records the structural pass reads the word at offset 8, and a value of 1 or 2 there
// raises link_flag.
bool IsLinkRecord(uint16_t s) { return s == 0xFF5A || s == 0xFF71 || s == 0xFF78 || s == 0xFFF6; }

rtitem_info* ItemState(const cdwriter_info* w) { return w->item != nullptr ? w->item->state : nullptr; }

// The length byte of a byte-form record is set to its normal size only when the record has exactly that size: a
// stored record of another length keeps its own header, which is what its bytes say, and so does a record that
// carries the same signature in the long header form.
void NormaliseLengthByte(uint8_t* rec, uint32_t length, uint8_t normal) {
  if (length != normal) return;
  // The 32-bit length covers bytes 2 to 5, hence the minimum of 6: in a 4-byte paragraph reference
  // those bytes are the id, not a length, and the test must not look at them.
  if (rec[1] == 0x00 && length >= 6 && le::U32(rec, 2) == length) return;
  rec[1] = normal;
}

// Callers return this status straight away, so the refused record gets no node. Changes already
// made to the writer's state, such as a raised table level, are not taken back.
NotesStatus Refuse(cdwriter_info* w, const char* message) {
  ReportHostMessage(message);
  w->extended_error = kWriterRefusedError;
  return kWriterRefused;
}

// The item's output list, made when missing; null without an item or memory.
cdlist_info* OutputList(cdwriter_info* w) {
  rtitem_info* state = ItemState(w);
  if (state == nullptr) return nullptr;
  if (state->output == nullptr) {
    auto* list = static_cast<cdlist_info*>(TrackedAlloc(w->session, __LINE__, kLabel, sizeof(cdlist_info), 1));
    if (list == nullptr) return nullptr;
    list->note = w->item->note;
    list->item_name = w->item->item_name;
    state->output = list;
  }
  return state->output;
}

// Relies on current being the last node whenever it is set, as AppendOutputNode leaves it; the
// walk from first serves a list whose current is null. An empty list gives null.
cdrecord_info* OutputTail(cdlist_info* list) {
  if (list->current != nullptr) return list->current;
  cdrecord_info* n = list->first;
  while (n != nullptr && n->next != nullptr) n = n->next;
  return n;
}

// Appends a copy of the record at the end of the output list (step 12's node); `lend` (or null) is a node holding
// the same bytes, which the new node then reads instead of a copy when it can.
NotesStatus AppendOutputNode(cdwriter_info* w, const uint8_t* data, uint16_t signature, uint32_t length, int line,
                             cdrecord_info* lend = nullptr) {
  cdlist_info* list = OutputList(w);
  cdrecord_info* node = list != nullptr && lend != nullptr ? NewLentRecordNode(lend) : nullptr;
  // Lending is only an attempt: when it yields no node, the bytes are copied as for any other
  // record.
  if (node == nullptr && list != nullptr) node = NewArenaRecordNode(data, signature, length);
  if (node == nullptr) {
    NotesLogText("Out of memory at %d in %s", 263, line, kLabel);
    return 263;
  }
  // Only the two bits that tell who owns the bytes survive from the new node; losing them would
  // leave the node's ownership of its data unknown. Every other flag starts at 0, apart from the
  // new-record mark.
  node->flags = static_cast<uint16_t>((node->flags & (kRecordOwnsData | kRecordBorrowed)) |
                                      (w->mark_new_records ? kRecordNew : 0));
  cdrecord_info* tail = OutputTail(list);
  if (tail == nullptr) {
    node->number = 1;
    list->first = node;
  } else {
    InsertRecordNodeAfter(tail, node);
    // Numbers run from 1 and follow the tail, so the tail has to be looked up before current moves
    // to the new node.
    node->number = tail->number + 1;
  }
  list->current = node;
  // Merging of text runs is the engine's to decide once records were written.
  w->item->auto_merge_text = 0;
  return 0;
}

// Copies a record the writer inserts itself into the current output buffer, when it fits.
void CopyToOutputBuffer(cdwriter_info* w, const uint8_t* data, uint32_t length) {
  if (w->buffer_start == nullptr || w->write_position == nullptr) return;
  // The room left is compared by subtraction after used is known not to exceed the capacity, so
  // the unsigned difference cannot wrap. A record that does not fit is skipped without an error,
  // because its node is already in the output list.
  const uint32_t used = static_cast<uint32_t>(w->write_position - w->buffer_start);
  const uint32_t padded = length + (length & 1u);
  if (used > w->capacity || padded > w->capacity - used) return;
  std::memcpy(w->write_position, data, length);
  // Records start at even offsets: a 5-byte record takes 6 bytes, the last of them 0.
  if (length & 1u) w->write_position[length] = 0;
  w->write_position += padded;
}

uint16_t EntryLength(const uint8_t* def) { return le::U16(def, 2); }

// First entry whose paragraph id is `id`, or -1.
int64_t FindEntry(const LSXLsiSession* session, uint16_t id) {
  const uint32_t count = WriterTableCount(session);
  for (uint32_t i = 0; i < count; ++i) {
    // Empty slots and entries under 6 bytes are passed over, since the id occupies bytes 4 and 5.
    // The result is an index, which holds only until an entry is removed.
    const uint8_t* def = WriterTableEntry(session, i);
    if (def != nullptr && EntryLength(def) >= kPabId + 2 && le::U16(def, kPabId) == id) return i;
  }
  return -1;
}

// ---- structural pass ----

void SetBorders(uint8_t* rec, bool extended, uint16_t left, uint16_t right, uint16_t top, uint16_t bottom) {
  // The extended form packs four bits for each side into the word at offset 12: left 1, right 2,
  // top 3, bottom 4 give 0x4321. The short form has two bits for each side in byte 10: left 1,
  // right 2, top 3, bottom 0 give 0x39.
  if (extended) {
    le::PutU16(rec, 12, static_cast<uint16_t>((left & 0xF) | ((right & 0xF) << 4) | ((top & 0xF) << 8) |
                                              ((bottom & 0xF) << 12)));
  } else {
    rec[10] = static_cast<uint8_t>((left & 3) | ((right & 3) << 2) | ((top & 3) << 4) | ((bottom & 3) << 6));
  }
}

NotesStatus CellOutsideTable(cdwriter_info* w) {
  LSXLsiSession* session = w->session;
  ORIGINATORID oid{};
  // Without a note the originator id stays zeroed, and the message shows a UNID made of zeros.
  if (w->note != NULLHANDLE) NotesGetNoteHeader(w->note, kNoteFieldOriginatorId, &oid);
  char local[512];
  // The text has to outlive the call to Refuse, which passes it on; both the session's scratch
  // area and this function's own array do.
  char* text = session != nullptr ? session->scratch2 : local;
  const size_t size = session != nullptr ? sizeof session->scratch2 : sizeof local;
  std::snprintf(text, size, "%s: Table cell outside of table. UNID %08lX%08lX%08lX%08lX.  Operation failed!",
                session != nullptr ? session->product_name : "", static_cast<unsigned long>(oid.File.Innards[1]),
                static_cast<unsigned long>(oid.File.Innards[0]), static_cast<unsigned long>(oid.Note.Innards[1]),
                static_cast<unsigned long>(oid.Note.Innards[0]));
  LogLine(0, "%s", text);
  return Refuse(w, text);
}

// Settles the id of a paragraph reference in a fixed order: the forced id, then the id set for the
// next reference, then the record's own, then the last one known. The first two are used once and
// cleared. A reference does not move last_pab_id, except from 0 to 1 when nothing else supplies an
// id.
NotesStatus PabReference(cdwriter_info* w, uint8_t* rec, uint32_t length) {
  const int level = w->table_level;
  uint16_t id = 0;
  const uint16_t own = le::U16(rec, 2);
  if (w->forced_pab_id != 0) {
    id = w->forced_pab_id;
    w->forced_pab_id = 0;
    // A forced id also cancels the pending reference id, which would otherwise attach itself to
    // some later reference.
    w->next_reference_id = 0;
  } else if (w->next_reference_id != 0) {
    id = w->next_reference_id;
    w->next_reference_id = 0;
  } else if (own != 0) {
    id = own;
  } else {
    if (w->last_pab_id == 0) w->last_pab_id = 1;
    id = w->last_pab_id;
  }
  le::PutU16(rec, 2, id);
  if (w->table_open[level]) w->cell_pab_id[level] = id;
  NormaliseLengthByte(rec, length, 4);

  // A definition the engine put aside goes out just before its first reference.
  const int64_t found = FindEntry(w->session, id);
  if (found >= 0) {
    uint8_t* def = WriterTableEntry(w->session, static_cast<uint32_t>(found));
    const uint16_t length = EntryLength(def);
    // The reference itself becomes a node only in step 12 of WriteCDRecord, so appending the
    // definition here puts it in front. It goes out as it was put aside, without the margin
    // fitting that PabDefinition does. If appending fails, the entry stays in the table.
    NotesStatus s = AppendOutputNode(w, def, kSigPabDefinition, length, __LINE__);
    if (s != 0) return s;
    CopyToOutputBuffer(w, def, length);
    std::free(def);
    // The slot is emptied before it is removed, so that the table no longer holds the freed
    // pointer. The index found above is good for this one removal only.
    SetWriterTableEntry(w->session, static_cast<uint32_t>(found), nullptr);
    RemoveWriterTableEntry(w->session, static_cast<uint32_t>(found));
  }
  return 0;
}

// Gives a paragraph definition its id, fits its margins into the open cell, and keeps a copy for
// the column when it is the first definition of a first-row cell. The id is the forced one, else
// the record's own, else one more than the last: after 7 comes 8. The id chosen becomes
// last_pab_id.
void PabDefinition(cdwriter_info* w, uint8_t* rec, uint32_t length) {
  const int level = w->table_level;
  uint16_t id = 0;
  const uint16_t own = le::U16(rec, kPabId);
  if (w->forced_pab_id != 0) {
    id = w->forced_pab_id;
    w->forced_pab_id = 0;
  } else if (own != 0) {
    id = own;
  } else {
    w->last_pab_id = static_cast<uint16_t>(w->last_pab_id + 1);
    id = w->last_pab_id;
  }
  le::PutU16(rec, kPabId, id);

  // The usable width is the cell less the table's offset on both sides: a cell from 1440 to 4320
  // with offset 100 gives lo 1540 and hi 4220. The sums are made in int so that they can be
  // compared with the signed margins in the record.
  const int lo = static_cast<int>(w->cell_left[level]) + w->table_offset[level];
  const int hi = static_cast<int>(w->cell_right[level]) - w->table_offset[level];
  // With margins_only_marked_cells set, only levels with exact_cell_margins are fitted; without
  // it, every open table level is.
  const bool marked = !w->margins_only_marked_cells || w->exact_cell_margins[level];
  if (w->table_open[level] && marked) {
    const bool exact = w->exact_cell_margins[level] != 0;
    // Left and first-line margins are only pushed inwards: with lo 1540 a margin of 1000 becomes
    // 1540 and 2000 stays. Exact margins overwrite both cases. Cells spanning several columns skip
    // this step but still get the right margin limited below, while flagged cells keep all three
    // margins.
    if (!w->cell_has_flags[level] && !w->cell_spans_columns[level]) {
      for (size_t off : {kPabLeft, kPabFirstLine}) {
        if (exact || le::I16(rec, off) < lo) le::PutU16(rec, off, static_cast<uint16_t>(lo));
      }
    }
    if (!w->cell_has_flags[level]) {
      if (exact || le::I16(rec, kPabRight) > hi) le::PutU16(rec, kPabRight, static_cast<uint16_t>(hi));
    }
    le::PutU16(rec, kPabFlags, static_cast<uint16_t>(le::U16(rec, kPabFlags) | kPabCellFlags));
  }
  w->last_pab_id = id;

  // Only row 0 fills the column entries, so the first row's paragraphs stand for the whole column.
  if (w->record_next_definition[level] && w->current_row[level] == 0 && w->current_column[level] < kWriterColumns) {
    uint8_t* entry = w->table_state[level].columns[w->current_column[level]];
    // An entry holds 90 bytes: a longer definition is cut there, and a shorter one leaves zeros
    // behind it.
    const uint32_t n = length < kWriterColumnEntrySize ? length : kWriterColumnEntrySize;
    std::memset(entry, 0, kWriterColumnEntrySize);
    std::memcpy(entry, rec, n);
    // The entry gets the full cell margins even where the record itself kept a narrower paragraph,
    // so one indented paragraph does not set the margins of the column.
    if (marked) {
      le::PutU16(entry, kPabLeft, static_cast<uint16_t>(lo));
      le::PutU16(entry, kPabRight, static_cast<uint16_t>(hi));
      le::PutU16(entry, kPabFirstLine, static_cast<uint16_t>(lo));
    }
  }
  // Cleared even when nothing was kept, so that only the first definition after a cell counts and
  // later paragraphs in the same cell do not replace it.
  w->record_next_definition[level] = 0;

  // The written definition replaces one put aside with the same id.
  const int64_t found = FindEntry(w->session, id);
  if (found >= 0) {
    // Were the old entry kept, the next reference to this id would write it out after the new
    // definition.
    std::free(WriterTableEntry(w->session, static_cast<uint32_t>(found)));
    SetWriterTableEntry(w->session, static_cast<uint32_t>(found), nullptr);
    RemoveWriterTableEntry(w->session, static_cast<uint32_t>(found));
  }
}

// The output ends with a paragraph record followed only by its paragraph definition and reference: the
// paragraph a table begin needs is already there.
bool ParagraphJustStarted(cdwriter_info* w) {
  cdlist_info* output = ItemState(w) != nullptr ? ItemState(w)->output : nullptr;
  // Looks backwards from the tail: paragraph, definition, reference gives true, while a text run
  // after them gives false. An empty output also gives false.
  for (const cdrecord_info* n = output != nullptr ? OutputTail(output) : nullptr; n != nullptr; n = n->previous) {
    if (n->signature == kSigParagraph) return true;
    if (n->signature != kSigPabDefinition && n->signature != kSigPabReference) return false;
  }
  return false;
}

// The table begin being written is a record of the walked list written back right after the record that came
// before it there (or first, into an empty output, when it was the list's first).
bool KeepsItsNeighbour(cdwriter_info* w) {
  const cdrecord_info* node = w->walked;
  if (node == nullptr) return false;
  if (node->previous == nullptr) {
    cdlist_info* output = ItemState(w) != nullptr ? ItemState(w)->output : nullptr;
    return output == nullptr || OutputTail(output) == nullptr;
  }
  // WriteCDRecord moves walked into walked_previous after each record it appends. A generated
  // record written in between, with walked null, therefore breaks the match, and the table begin
  // gets its paragraph.
  return node->previous == w->walked_previous;
}

// Runs after WriteCDRecord has raised table_level, so the state set here belongs to the table
// being opened and the outer table's entries stay as they were.
NotesStatus TableBegin(cdwriter_info* w, uint8_t* rec, uint32_t length) {
  const int level = w->table_level;
  // There is one pre-table slot for all levels. Its contents are put aside here and brought back
  // by TableEnd, so that a nested table can use the slot without losing the outer table's record.
  std::memcpy(w->saved_pretable[level], w->pretable_slot, kWriterPreTableSize);
  w->saved_pretable_value[level] = w->pretable_value;
  w->table_open[level] = 1;
  w->awaiting_first_cell[level] = 1;
  w->row_counter[level] = 0;
  w->table_begin_pab_id[level] = w->last_pab_id;
  w->table_offset[level] = le::U16(rec, 8);
  NormaliseLengthByte(rec, length, 14);
  // The cheap test on the last signature comes first; the other two look at the output list and
  // the walked list when the signature alone does not settle it.
  if (writer_last_signature != kSigParagraph && writer_last_signature != kSigEnd &&
      writer_last_signature != kSigPreTableBegin && !ParagraphJustStarted(w) && !KeepsItsNeighbour(w)) {
    // A table starts a paragraph of its own: the paragraph record goes in front of the table begin.
    const uint8_t paragraph[2] = {static_cast<uint8_t>(kSigParagraph), 2};
    NotesStatus s = AppendOutputNode(w, paragraph, kSigParagraph, 2, __LINE__);
    if (s != 0) return s;
    CopyToOutputBuffer(w, paragraph, 2);
    writer_last_signature = kSigParagraph;
  }
  return 0;
}

// Renumbers the row of a cell and remembers its geometry for the paragraph definitions that
// follow. The row number that arrives is ignored: a cell in column 0 starts a new row unless it is
// the first of the table, so columns 0, 1, 0, 1 get rows 0, 0, 1, 1.
NotesStatus TableCell(cdwriter_info* w, uint8_t* rec, uint32_t length) {
  const int level = w->table_level;
  if (!w->table_open[level]) {
    if (!repair_mode) return CellOutsideTable(w);
    return 0;
  }
  const uint8_t column = rec[3];
  if (w->awaiting_first_cell[level]) {
    rec[2] = 0;
  } else if (column == 0) {
    w->row_counter[level] = static_cast<uint8_t>(w->row_counter[level] + 1);
  }
  rec[2] = w->row_counter[level];
  const uint8_t flags = rec[11];
  // A cell record too short to reach these bytes reads 0 here, because WriteCDRecord clears the
  // buffer behind it; such a cell counts as having no flags and spanning no columns.
  w->cell_has_flags[level] = (flags & 0x0C) != 0;
  w->cell_spans_columns[level] = rec[15] >= 2;
  const uint16_t left = le::U16(rec, 4);
  const uint16_t right = le::U16(rec, 6);
  const uint16_t offset = w->table_offset[level];
  if (column < kWriterColumns) {
    uint8_t* entry = w->table_state[level].columns[column];
    // The same arithmetic as in PabDefinition: left 1440 and right 4320 with offset 100 are kept
    // as 1540 and 4220. Unlike the copy made there, this happens in every row.
    const uint16_t margin = static_cast<uint16_t>(left + offset);
    le::PutU16(entry, kPabLeft, margin);
    le::PutU16(entry, kPabRight, static_cast<uint16_t>(right - offset));
    le::PutU16(entry, kPabFirstLine, margin);
  }
  w->cell_left[level] = left;
  w->cell_right[level] = right;
  w->current_column[level] = column;
  w->current_row[level] = rec[2];
  w->awaiting_first_cell[level] = 0;
  // Arms PabDefinition to keep the next definition, which also needs the column and row just
  // stored.
  w->record_next_definition[level] = 1;
  w->cell_pab_id[level] = 0;
  NormaliseLengthByte(rec, length, 18);

  // While rows are being appended, each cell takes its top border from the bottom border of the
  // cell above. If column 2 had bottom 3 in row 0 and arrives with top 1 in row 1, the top is
  // rewritten to 3.
  if (w->border_carry && column < kWriterBorderColumns) {
    const bool extended = (flags & 0x02) != 0;
    const uint16_t ext = le::U16(rec, 12);
    const uint16_t bl = extended ? (ext & 0xF) : (rec[10] & 3);
    const uint16_t br = extended ? ((ext >> 4) & 0xF) : ((rec[10] >> 2) & 3);
    const uint16_t bt = extended ? ((ext >> 8) & 0xF) : ((rec[10] >> 4) & 3);
    const uint16_t bb = extended ? ((ext >> 12) & 0xF) : ((rec[10] >> 6) & 3);
    // The remembered value is read before this cell's own bottom border replaces it for the next
    // row. Row 0 has no cell above it and only stores.
    const uint16_t remembered = w->column_bottom_borders[column];
    w->column_bottom_borders[column] = bb;
    if (rec[2] != 0 && bt != remembered) SetBorders(rec, extended, bl, br, remembered, bb);
  }
  return 0;
}

// Checks that the table had a cell and was open, and puts the outer pre-table record back. The
// level itself goes down later, in step 11 of WriteCDRecord, so the checks in between still look
// at the level being closed.
NotesStatus TableEnd(cdwriter_info* w) {
  const int level = w->table_level;
  std::memcpy(w->pretable_slot, w->saved_pretable[level], kWriterPreTableSize);
  w->pretable_value = w->saved_pretable_value[level];
  if (w->awaiting_first_cell[level]) {
    if (!repair_mode) return Refuse(w, kMsgNoCell);
    return 0;
  }
  if (w->table_open[level]) {
    w->table_open[level] = 0;
    w->awaiting_first_cell[level] = 0;
    w->record_next_definition[level] = 0;
    w->cell_pab_id[level] = 0;
    w->table_just_ended = 1;
    return 0;
  }
  if (!repair_mode) return Refuse(w, kMsgEndOutside);
  return 0;
}

NotesStatus HotspotBegin(cdwriter_info* w, const uint8_t* rec, uint16_t signature) {
  const uint16_t kind = le::U16(rec, 4);
  // The mask tests bits 0, 2 and 3: kind 10 (binary 1010) matches through bit 3, while kinds 2 and
  // 16 do not match.
  if (kind == 12 || (kind & 0x000D) != 0) {
    w->hotspot_flag = 1;
    // Points to the id before the last one, but not below 1: a last id of 5 gives 4, and 1 stays
    // 1.
    w->hotspot_pab_id = w->last_pab_id > 1 ? static_cast<uint16_t>(w->last_pab_id - 1) : w->last_pab_id;
  }
  if (kind == 11) w->link_flag = 1;
  if (kind == 4 || kind == 10) {
    // The two forms are judged differently. A 0xFFA9 file hotspot is refused while one of either
    // form is open, but a 0xFFAD one only while another 0xFFAD is open. In repair mode the open
    // flags simply stay as they are.
    if (signature == kSigHotspotBegin) {
      if (w->file_hotspot_open || w->v4_file_hotspot_open) {
        if (!repair_mode) return Refuse(w, kMsgFileHotspot);
      } else {
        w->file_hotspot_open = 1;
      }
    } else {
      if (w->v4_file_hotspot_open) {
        if (!repair_mode) return Refuse(w, kMsgFileHotspot);
      } else {
        w->v4_file_hotspot_open = 1;
      }
    }
  }
  if (kind == 1 || kind == 22) w->hotspot_kind_1_22_open = 1;
  return 0;
}

// Brings the writer's state up to date for one record and may edit the record in rec. An answer
// other than 0 stops WriteCDRecord before the record gets a node. Signatures not listed pass
// unchanged, which is what lets image segments arrive here without a working copy.
NotesStatus StructuralPass(cdwriter_info* w, uint8_t* rec, uint16_t signature, uint32_t length) {
  switch (signature) {
    case kSigParagraph:
      w->table_just_ended = 0;
      return 0;
    case kSigPabReference:
      return PabReference(w, rec, length);
    case kSigPabDefinition:
      PabDefinition(w, rec, length);
      return 0;
    case kSigTableBegin:
    case kSigNestedTableBegin:
      return TableBegin(w, rec, length);
    case kSigTableCell:
    case kSigNestedTableCell:
      return TableCell(w, rec, length);
    case kSigTableEnd:
    case kSigNestedTableEnd:
      return TableEnd(w);
    case kSigLayoutBegin:
      if (w->table_open[w->table_level] && !repair_mode) return Refuse(w, kMsgLayoutInTable);
      return 0;
    case kSigHotspotBegin:
    case kSigV4HotspotBegin:
      return HotspotBegin(w, rec, signature);
    case kSigHotspotEnd:
    case kSigV4HotspotEnd:
      // Either kind of hotspot end clears the flags of both. They are plain switches without a
      // nesting count, so one end closes whatever is open.
      w->file_hotspot_open = 0;
      w->v4_file_hotspot_open = 0;
      w->link_flag = 0;
      w->hotspot_kind_1_22_open = 0;
      w->hotspot_flag = 0;
      return 0;
    case kSigHtmlBegin:
      w->in_passthrough_html = 1;
      return 0;
    case kSigHtmlEnd:
      w->in_passthrough_html = 0;
      return 0;
    default:
      if (IsLinkRecord(signature)) {
        const uint16_t kind = le::U16(rec, 8);
        if (kind == 1 || kind == 2) w->link_flag = 1;
      }
      return 0;
  }
}

}  // namespace

void ClearWriter(cdwriter_info* writer, LSXLsiSession* session) {
  if (writer == nullptr) return;
  // This only overwrites: handles still listed in blocks or locked_block would be lost, so
  // ReleaseOutputBuffers has to come first for a writer that holds some.
  std::memset(writer, 0, sizeof *writer);
  writer->session = session;
  writer->capacity = kWriterCapacity;
}

// A result of 0 does not always mean a new node: the drops in step 4 and the merge in step 6 also
// answer 0. They leave early, so the last signature and the last record kind still describe the
// record before.
NotesStatus WriteCDRecord(const void* record, uint16_t signature, uint32_t length, cdwriter_info* writer) {
  if (writer == nullptr || (record == nullptr && length > 0)) return ERR_BAD_ARGUMENT;
  cdwriter_info* w = writer;
  uint32_t hook = g_fail_next_record.load(std::memory_order_relaxed);
  // The exchange lets just one caller consume the pending failure when several threads write; one
  // that loses the race goes on as if the hook were not set.
  if (hook != 0 && (hook & 0xFFFF) == signature && g_fail_next_record.compare_exchange_strong(hook, 0))
    return static_cast<NotesStatus>(hook >> 16);
  // 1. A record-list target takes the record as it is.
  if (w->record_target != nullptr) return AppendRecordNode(record, signature, length, w->record_target);
  // Checked before the copy below, because the session's buffer holds no more than this.
  if (length > kWriterRecordMax) return kWriterRecordTooLong;
  if (w->session == nullptr || w->session->globals == nullptr || ItemState(w) == nullptr) return ERR_BAD_ARGUMENT;
  // The level indexes arrays of ten entries in every later step, so a value set from outside is
  // brought into 0 to 9 first.
  if (w->table_level < 0 || w->table_level > kWriterMaxLevel) w->table_level = w->table_level < 0 ? 0 : kWriterMaxLevel;

  // Records written one after the other mostly come one after the other in memory (a loaded list written back in
  // order, its nodes in the record arena, its records in the value copies): the memory a little ahead of both is
  // asked for early, a wrong guess costing nothing.
  __builtin_prefetch(static_cast<const uint8_t*>(record) + kWriterPrefetchAhead);
  if (w->source != nullptr) __builtin_prefetch(reinterpret_cast<const uint8_t*>(w->source) + kWriterPrefetchAhead);

  // 2. The working copy. Image segments pass every step below unchanged and are only read: the record is taken
  // where it stands (the bytes of a large image are not copied once more).
  uint8_t* rec = w->session->globals->writer_buffer;
  if (signature == kSigImageSegment) {
    rec = static_cast<uint8_t*>(const_cast<void*>(record));
  } else {
    // The move tolerates overlap, so a caller may have built the record in this same buffer.
    if (length > 0) std::memmove(rec, record, length);
    // A clear of constant size (a few vector stores) where the buffer has room for the whole slack, as it has for
    // all but the longest records.
    if (kWriterRecordMax - length >= kWorkingSlack) std::memset(rec + length, 0, kWorkingSlack);
    else std::memset(rec + length, 0, kWriterRecordMax - length);
  }

  // 3. A table begin opens a level.
  if (IsTableBeginRecord(signature) && w->table_level < kWriterMaxLevel) w->table_level += 1;

  // 4. Drops.
  rtitem_info* state = ItemState(w);
  // Eight bytes are the header of a text run with no text. The first such run is kept and a second
  // one right after it is dropped.
  if (signature == kSigText && length == 8 && w->last_record_kind == kWriterKindEmptyText) return 0;
  if (signature == kSigTextProperties && state->record_filter == 1) return 0;
  if (state->image_data) {
    if (signature == kSigPabReference || signature == kSigPabDefinition || signature == kSigText ||
        signature == kSigTextEffect) {
      return 0;
    }
    if ((signature == kSigBegin || signature == kSigEnd) && le::U16(rec, 4) == kSigText) return 0;
  }

  cdlist_info* output = OutputList(w);
  if (output == nullptr) {
    NotesLogText("Out of memory at %d in %s", 263, __LINE__, kLabel);
    return 263;
  }
  // 5. Marking of everything written so far.
  if (signature == kSigPabReference && w->mark_option) {
    // Done ahead of the merge below, so a reference that is folded into the previous one still
    // marks the list.
    for (cdrecord_info* n = OutputTail(output); n != nullptr; n = n->previous) n->flags |= kRecordMarked;
  }
  // 6. Two paragraph references in a row become one.
  if (signature == kSigPabReference) {
    cdrecord_info* tail = OutputTail(output);
    if (tail != nullptr && tail->signature == kSigPabReference && tail->length >= 4 && tail->data != nullptr) {
      const uint16_t id = le::U16(rec, 2);
      if (le::U16(tail->data, 2) != id) {
        // The tail may be reading bytes lent by a node of another list; writing the id without
        // taking its own copy first would change that list as well.
        if (!OwnRecordBytes(tail)) {
          NotesLogText("Out of memory at %d in %s", 263, __LINE__, kLabel);
          return 263;
        }
        // The later id wins: a reference to 5 followed by one to 7 leaves a single node with id 7.
        le::PutU16(tail->data, 2, id);
      }
      return 0;
    }
  }
  // 7. Output space.
  if (w->buffer_start != nullptr && w->write_position != nullptr) {
    const uint64_t used = static_cast<uint64_t>(w->write_position - w->buffer_start);
    // The limit is 64382 - 16384 = 47998: with 40000 bytes used, a record of 7998 still fits and
    // one of 8000 opens a new segment. The sum is made in 64 bits so that it cannot overflow.
    if (used + length > static_cast<uint64_t>(w->capacity) - kWriterReserve) {
      NotesStatus s = CloseOutputSegment(w);
      if (s == 0) s = OpenOutputSegment(w);
      if (s != 0) return s;
    }
  }
  if (!w->raw_copy) {
    // 8. Structural pass.
    NotesStatus s = StructuralPass(w, rec, signature, length);
    if (s != 0) return s;
    // 9. Nothing but cells between a table begin and its first cell.
    const int level = w->table_level;
    // Tested after the structural pass because a cell clears awaiting_first_cell there. A table
    // end without any cell does not get this far; TableEnd refuses it with its own message.
    if (!repair_mode && w->table_open[level] && w->awaiting_first_cell[level] && !IsTableBeginRecord(signature) &&
        !IsTableCellRecord(signature)) {
      return Refuse(w, kMsgInvalidFormat);
    }
  }
  // 10. Last record kind.
  if (signature == kSigText) {
    if (length <= 8) {
      w->last_record_kind = kWriterKindEmptyText;
      if (w->inside_text_begin) state->merge_request = 1;
    } else {
      w->last_record_kind = kWriterKindText;
    }
  } else if (signature == kSigEnd && le::U16(rec, 4) == kSigText) {
    w->last_record_kind = kWriterKindTextEnd;
    w->inside_text_begin = 0;
  } else if (signature == kSigBegin && le::U16(rec, 4) == kSigText) {
    // The last record kind is left alone here, so an empty run before the begin and another just
    // after it still count as two in a row, and the second is dropped.
    w->inside_text_begin = 1;
  } else {
    w->last_record_kind = kWriterKindOther;
  }
  // 11. A table end closes its level.
  if (IsTableEndRecord(signature) && w->table_level > 0) {
    const int level = w->table_level;
    // Resets the level so that the next table at the same depth starts with empty columns and row
    // 0. table_offset is left, since a table begin sets it anew.
    std::memset(&w->table_state[level], 0, sizeof w->table_state[level]);
    w->table_open[level] = 0;
    w->awaiting_first_cell[level] = 0;
    w->record_next_definition[level] = 0;
    w->cell_pab_id[level] = 0;
    w->current_column[level] = 0;
    w->current_row[level] = 0;
    w->row_counter[level] = 0;
    w->cell_left[level] = w->cell_right[level] = 0;
    w->cell_has_flags[level] = w->cell_spans_columns[level] = 0;
    w->table_level -= 1;
  }
  // 12. The node: the caller's source node lends its bytes when the record leaves the writer unchanged.
  cdrecord_info* source = w->source;
  // Comparing the pointer as well as length and signature keeps a source left over from an earlier
  // call from lending its bytes to a different record. A cell whose row number was changed from 3
  // to 2 fails the byte comparison and gets a copy.
  const bool unchanged = source != nullptr && source->data == record && source->length == length &&
                         source->signature == signature &&
                         (length == 0 || rec == record || std::memcmp(rec, record, length) == 0);
  NotesStatus s = AppendOutputNode(w, rec, signature, length, __LINE__, unchanged ? source : nullptr);
  if (s != 0) return s;
  // 13.
  writer_last_signature = signature;
  w->walked_previous = w->walked;
  return 0;
}

// ---- emitters ----

namespace {

// Builds a text run: an 8-byte header followed by the text, so 5 bytes of text make a record of
// 13. The total has to fit the 16-bit length field, and WriteCDRecord then applies its own,
// slightly lower limit.
NotesStatus WriteTextRunAs(uint16_t kind, const char* text, uint32_t textLength, const void* header8,
                           cdwriter_info* writer) {
  if (writer == nullptr || (text == nullptr && textLength > 0)) return ERR_BAD_ARGUMENT;
  const uint32_t length = textLength + 8;
  if (length > 0xFFFF) return kWriterRecordTooLong;
  memblock_info* block = AllocTrackedBlock(writer->session, __LINE__, kLabel, length, 0);
  if (block == nullptr || block->data == nullptr) return 263;
  auto* rec = static_cast<uint8_t*>(block->data);
  if (header8 != nullptr) {
    std::memcpy(rec, header8, 8);
  } else {
    std::memset(rec, 0, 8);
    rec[4] = 1;   // face
    rec[5] = 0;   // attributes
    rec[6] = 0;   // colour
    rec[7] = 10;  // points
  }
  // Written after the header is copied, so that the signature and length in the caller's header do
  // not matter; only its bytes 4 to 7 carry over.
  le::PutU16(rec, 0, kind);
  le::PutU16(rec, 2, static_cast<uint16_t>(length));
  if (textLength > 0) std::memcpy(rec + 8, text, textLength);
  NotesStatus s = WriteCDRecord(rec, kind, length, writer);
  // The block is released whatever the write answered, and the status is passed on afterwards.
  ReleaseTrackedBlock(writer->session, block);
  return s;
}

}  // namespace

NotesStatus WriteTextRun(const char* text, uint32_t textLength, const void* header8, cdwriter_info* writer) {
  return WriteTextRunAs(kSigText, text, textLength, header8, writer);
}

NotesStatus WriteTextRunOfHeaderKind(const char* text, uint32_t textLength, const void* header8,
                                     cdwriter_info* writer) {
  const bool rightToLeft = header8 != nullptr && le::U16(static_cast<const uint8_t*>(header8), 0) == SIG_CD_BIDI_TEXT;
  return WriteTextRunAs(rightToLeft ? SIG_CD_BIDI_TEXT : kSigText, text, textLength, header8, writer);
}

static NotesStatus WriteBracket(uint8_t signature, uint16_t begunSignature, uint16_t version, cdwriter_info* w) {
  uint8_t rec[6];
  rec[0] = signature;
  rec[1] = 6;
  le::PutU16(rec, 2, version);
  // Offset 4 is where WriteCDRecord looks to tell whether a begin or end record encloses text.
  le::PutU16(rec, 4, begunSignature);
  return WriteCDRecord(rec, signature, sizeof rec, w);
}

NotesStatus WriteBeginRecord(uint16_t begunSignature, uint16_t version, cdwriter_info* writer) {
  return WriteBracket(static_cast<uint8_t>(kSigBegin), begunSignature, version, writer);
}

NotesStatus WriteEndRecord(uint16_t begunSignature, uint16_t version, cdwriter_info* writer) {
  return WriteBracket(static_cast<uint8_t>(kSigEnd), begunSignature, version, writer);
}

NotesStatus WriteColorRecord(uint8_t signature, uint32_t color, uint16_t flags, cdwriter_info* writer) {
  uint8_t rec[8];
  rec[0] = signature;
  rec[1] = 8;
  // Bit 0 is set whatever the caller passes. The colour goes in lowest byte first and its top byte
  // is dropped: 0x00112233 is stored as 33 22 11 00.
  le::PutU16(rec, 2, static_cast<uint16_t>(flags | 0x0001));
  rec[4] = static_cast<uint8_t>(color);
  rec[5] = static_cast<uint8_t>(color >> 8);
  rec[6] = static_cast<uint8_t>(color >> 16);
  rec[7] = 0;
  return WriteCDRecord(rec, signature, sizeof rec, writer);
}

NotesStatus WriteCellScopeRecord(uint8_t signature, uint32_t first, uint32_t second, cdwriter_info* writer) {
  uint8_t rec[18];
  rec[0] = signature;
  rec[1] = 18;
  // Bytes 2 to 9 are the same for every record of this kind; the caller's two values fill the last
  // eight bytes.
  le::PutU16(rec, 2, 2);
  le::PutU16(rec, 4, 0x83);
  le::PutU32(rec, 6, 0);
  le::PutU32(rec, 10, first);
  le::PutU32(rec, 14, second);
  return WriteCDRecord(rec, signature, sizeof rec, writer);
}

NotesStatus WriteTableLabel(uint16_t flags, const char* label, uint32_t labelLength, cdwriter_info* writer) {
  uint8_t rec[140] = {};
  le::PutU16(rec, 0, kSigTableLabel);
  le::PutU16(rec, 2, sizeof rec);
  uint32_t n = label != nullptr ? labelLength : 0;
  // The label area runs from byte 4 to the flags at byte 138. As the record starts zeroed, a label
  // cut to 127 bytes is still followed by a zero byte.
  if (n > 127) n = 127;
  if (n > 0) {
    const void* nul = std::memchr(label, '\0', n);
    // A zero byte inside the given length ends the label early, so nothing behind it reaches the
    // record.
    if (nul != nullptr) n = static_cast<uint32_t>(static_cast<const char*>(nul) - label);
    std::memcpy(rec + 4, label, n);
  }
  le::PutU16(rec, 138, flags);
  return WriteCDRecord(rec, kSigTableLabel, sizeof rec, writer);
}

// ---- output segments ----

NotesStatus OpenOutputSegment(cdwriter_info* writer) {
  if (writer == nullptr) return ERR_BAD_ARGUMENT;
  cdwriter_info* w = writer;
  w->capacity = kWriterCapacity;
  cdlist_info* list = OutputList(w);
  if (list == nullptr) return 263;
  auto* buffer = static_cast<uint8_t*>(TrackedAlloc(w->session, __LINE__, kLabel, w->capacity, 0));
  if (buffer == nullptr) return 263;
  auto* seg = static_cast<cdsegment_info*>(TrackedAlloc(w->session, __LINE__, kLabel, sizeof(cdsegment_info), 1));
  if (seg == nullptr) {
    // Both allocations have to succeed before the list or the writer's pointers change; on failure
    // the previous segment and buffer remain in use.
    TrackedFree(w->session, __LINE__, kLabel, buffer);
    return 263;
  }
  list->value_cursor = buffer;
  list->value_start = buffer;
  list->value_length = w->capacity;
  w->buffer_start = buffer;
  w->write_position = buffer;
  cdsegment_info* previous = list->last_segment;
  if (previous == nullptr) {
    seg->first_record = 1;
    seg->last_record = 1;
    list->first_segment = seg;
  } else {
    seg->index = static_cast<uint16_t>(previous->index + 1);
    // If the previous segment was closed at record 40, this one starts at 41. Without the closing,
    // last_record would still be the provisional value given at opening, and the ranges would
    // overlap.
    seg->first_record = previous->last_record + 1;
    seg->last_record = previous->last_record + 1;
    previous->next = seg;
  }
  list->last_segment = seg;
  // Provisional: until CloseOutputSegment stores the bytes used, the length is the whole buffer.
  seg->length = w->capacity;
  seg->cursor = buffer;
  seg->start = buffer;
  return 0;
}

NotesStatus CloseOutputSegment(cdwriter_info* writer) {
  if (writer == nullptr) return 0;
  rtitem_info* state = ItemState(writer);
  cdlist_info* list = state != nullptr ? state->output : nullptr;
  // Nothing opened means nothing to close, which counts as success, so an owner may close without
  // checking first.
  if (list == nullptr || list->last_segment == nullptr) return 0;
  if (writer->buffer_start != nullptr && writer->write_position != nullptr) {
    list->last_segment->length = static_cast<uint32_t>(writer->write_position - writer->buffer_start);
  }
  // (The last node is one of a moved tail's when the list's numbers are pending.)
  if (list->current != nullptr) {
    // Nodes awaiting renumbering still carry their old numbers: a last node numbered 12 with a
    // pending shift of 5 is recorded as 17.
    const uint32_t shift = list->renumber_from != nullptr ? list->renumber_shift : 0;
    list->last_segment->last_record = list->current->number + shift;
  }
  return 0;
}

NotesStatus ReleaseOutputBuffers(cdwriter_info* writer, uint16_t firstIndex) {
  if (writer == nullptr) return 0;
  // The count is limited to the size of the array before it is used as the loop bound. Handles
  // before firstIndex are not freed here.
  const uint16_t count = writer->block_count > kWriterBlocks ? kWriterBlocks : writer->block_count;
  for (uint16_t i = firstIndex; i < count; ++i) {
    if (writer->blocks[i] != NULLHANDLE) NotesFreeHandle(writer->blocks[i]);
    writer->blocks[i] = NULLHANDLE;
  }
  writer->block_count = 0;
  if (writer->locked_block != NULLHANDLE) {
    // The handle is unlocked before it is freed, then cleared, so a second call does not release
    // it again.
    NotesUnlockHandle(writer->locked_block);
    NotesFreeHandle(writer->locked_block);
    writer->locked_block = NULLHANDLE;
  }
  return 0;
}

