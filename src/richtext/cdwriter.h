// The CD record writer: the single path by which generated or copied records reach an item's output record list.
//
// For each record WriteCDRecord keeps the rich-text structure consistent (paragraph-definition ids, table-row
// numbers, length bytes of table and paragraph-reference records, paragraph margins fitted into the cell they are
// written in, bottom borders carried down when rows are appended), refuses records that would break it (a cell
// outside a table, a table without cells, a table end outside a table, a layout region inside a table, a nested
// file hotspot, anything but a cell between a table begin and its first cell) with a message to the user, status
// 1027 and the extended error 20022, emits paragraph definitions the editing engine put aside just before the
// first reference to them, and appends the record as a node of the item's output list (rtitem_info::output).
//
// The owner of a writer clears it (ClearWriter), sets the item, the note handle and its options, opens the first
// output segment, writes the operation's records in order, closes the segment, and releases the writer's blocks
// after a failure.
#pragma once

#include <cstdint>

#include "platform/api.h"
#include "richtext/cdlist.h"
#include "session/writertable.h"

class LSXLsiSession;
class ZeltoRTItem;

constexpr uint32_t kWriterCapacity = 64382;        // size of one output buffer
constexpr uint32_t kWriterReserve = 16384;         // a new buffer is opened before the used part passes capacity - this
constexpr uint32_t kWriterRecordMax = 65406;       // the session's record-writer buffer: longer records are refused
constexpr int kWriterLevels = 10;                  // table levels 0 (outside any table) to 9
constexpr int kWriterMaxLevel = 9;
constexpr int kWriterColumns = 64;                 // column entries per level
constexpr int kWriterColumnEntrySize = 90;         // one column entry: a copy of a paragraph definition
constexpr int kWriterBorderColumns = 30;           // columns whose bottom border is carried
constexpr int kWriterBlocks = 125;                 // handles held for the writer's owner
constexpr int kWriterPreTableSize = 90;
constexpr NotesStatus kWriterRefused = 1027;
constexpr uint16_t kWriterRefusedError = 20022;
constexpr NotesStatus kWriterRecordTooLong = 265;

// Per-level table state: the column entries and a few words the callers keep there.
struct cdwriter_tablestate {
  uint8_t columns[kWriterColumns][kWriterColumnEntrySize];
  uint16_t words[8];
};

// Last record kinds.
constexpr uint8_t kWriterKindOther = 0;
constexpr uint8_t kWriterKindEmptyText = 1;
constexpr uint8_t kWriterKindText = 2;
constexpr uint8_t kWriterKindTextEnd = 3;

struct cdwriter_info {
  LSXLsiSession* session;
  // When set by the caller: the node whose bytes the next WriteCDRecord writes. If the record goes to the output
  // list unchanged, the output node reads the source's bytes instead of a copy (NewLentRecordNode); the caller
  // keeps the source's list alive or hands its value copies to the output list (AdoptValueCopies).
  cdrecord_info* source;
  uint8_t* buffer_start;              // start of the current output buffer
  uint8_t* write_position;            // next free byte of it
  uint32_t capacity;                  // kWriterCapacity
  DHANDLE locked_block;               // a handle held locked by the writer's owner, or 0
  ZeltoRTItem* item;                  // the item whose output list receives the records
  int32_t table_level;                // 0..9
  uint16_t last_pab_id;               // the last paragraph-definition id assigned or seen
  uint16_t forced_pab_id;             // when not 0: the id of the next paragraph definition or reference
  uint16_t table_begin_pab_id[kWriterLevels];
  uint16_t current_column[kWriterLevels];
  uint16_t current_row[kWriterLevels];
  uint16_t next_reference_id;         // when not 0: the id of the next paragraph reference
  uint16_t hotspot_pab_id;
  cdwriter_tablestate table_state[kWriterLevels];
  uint16_t table_offset[kWriterLevels];
  uint16_t cell_left[kWriterLevels];
  uint16_t cell_right[kWriterLevels];
  uint8_t cell_has_flags[kWriterLevels];    // the last cell had flag 0x04 or 0x08
  uint8_t cell_spans_columns[kWriterLevels];
  uint16_t column_bottom_borders[kWriterBorderColumns];
  int32_t border_carry;               // set by the engine for the action that appends rows
  uint8_t table_open[kWriterLevels];
  int32_t hotspot_flag;
  int32_t in_passthrough_html;
  uint8_t awaiting_first_cell[kWriterLevels];
  uint8_t record_next_definition[kWriterLevels];
  uint8_t exact_cell_margins[kWriterLevels];  // set by the engine
  uint16_t cell_pab_id[kWriterLevels];
  int32_t link_flag;
  int32_t file_hotspot_open;
  int32_t v4_file_hotspot_open;
  int32_t hotspot_kind_1_22_open;
  int32_t inside_text_begin;
  int32_t table_just_ended;
  uint8_t last_record_kind;           // kWriterKind*
  uint8_t row_counter[kWriterLevels];
  NOTEHANDLE note;                    // for the UNID in messages
  DHANDLE blocks[kWriterBlocks];      // handles held for the writer's owner
  uint16_t block_count;
  uint16_t extended_error;            // 20022 after a refused record (the engine and the merge put theirs here too)
  int32_t margins_only_marked_cells;
  uint8_t pretable_slot[kWriterPreTableSize];   // the caller's current pre-table record (length at byte 2)
  int32_t mark_option;                // a paragraph reference marks every node already in the output list
  uint8_t saved_pretable[kWriterLevels][kWriterPreTableSize];
  uint32_t pretable_value;
  uint32_t saved_pretable_value[kWriterLevels];
  cdcursor_info* record_target;       // when set, records are appended to this cursor and nothing else happens
  int32_t raw_copy;                   // records are written as they arrive: no structural pass, no checks
  int32_t mark_new_records;           // the editing engine's new-record marking: appended nodes get flag 0x0004
  // Set by the caller while it writes back a record of the list it walks, as it stands there (null otherwise), and
  // the node of the record written last when it was such a record: a table begin written back right after its
  // own predecessor keeps the paragraph it stands in, and gets none added in front of it.
  const cdrecord_info* walked;
  const cdrecord_info* walked_previous;
};

// Process-wide, unguarded: on while a chunk repair or verification runs (no structural checks fail then), and the
// signature of the last record written by any writer of the process (0 at load).
extern int repair_mode;
extern uint16_t writer_last_signature;

// Clears every field and sets the session (capacity kWriterCapacity).
void ClearWriter(cdwriter_info* writer, LSXLsiSession* session);

NotesStatus WriteCDRecord(const void* record, uint16_t signature, uint32_t length, cdwriter_info* writer);

// Test hook: the next WriteCDRecord of a record of this signature answers `status` and writes nothing (a signature
// of 0 clears the hook).
void WriterFailNextRecord(uint16_t signature, NotesStatus status);

// Emitters.
NotesStatus WriteTextRun(const char* text, uint32_t textLength, const void* header8, cdwriter_info* writer);
// As WriteTextRun, the run of the header's own kind: a right-to-left (CDBIDI_TEXT) header gives a CDBIDI_TEXT run,
// any other header (or none) a CDTEXT run.
NotesStatus WriteTextRunOfHeaderKind(const char* text, uint32_t textLength, const void* header8,
                                     cdwriter_info* writer);
NotesStatus WriteBeginRecord(uint16_t begunSignature, uint16_t version, cdwriter_info* writer);
NotesStatus WriteEndRecord(uint16_t begunSignature, uint16_t version, cdwriter_info* writer);
NotesStatus WriteColorRecord(uint8_t signature, uint32_t color, uint16_t flags, cdwriter_info* writer);
NotesStatus WriteCellScopeRecord(uint8_t signature, uint32_t first, uint32_t second, cdwriter_info* writer);
NotesStatus WriteTableLabel(uint16_t flags, const char* label, uint32_t labelLength, cdwriter_info* writer);

// Output segments of the item's output list.
NotesStatus OpenOutputSegment(cdwriter_info* writer);
NotesStatus CloseOutputSegment(cdwriter_info* writer);
NotesStatus ReleaseOutputBuffers(cdwriter_info* writer, uint16_t firstIndex);

