// The record-writing side of one editing run: editrun_info, what the element builders and the media writers see
// of a run (the editing engine's alter_info starts with it and adds the walk's own state), and the small writes and
// lookups they share with the engine: the run's paragraph records, the item's default text header, the
// paragraph-definition ids and the hide formula. The run's chunk belongs to the chunk engine above; what a writer
// may touch of it comes through the item's hook table (RunChunkOf, richtext/hooks.h).
#pragma once

#include <cstdint>

#include "platform/api.h"
#include "richtext/cdlist.h"
#include "richtext/cdwriter.h"
#include "richtext/fontspec.h"
#include "richtext/pabstring.h"

class LSXLsiSession;
class ZeltoRTChunk;
class ZeltoRTItem;

constexpr NotesStatus kRunNoMemory = 263;           // a work block of the run could not be had
constexpr uint32_t kPabRecordSize = 90;             // room for the current paragraph definition
constexpr uint32_t kWorkBufferSize = 65406;         // each of the five work buffers of action 2416
constexpr int kWorkBuffers = 5;
constexpr uint16_t kImportFailedError = 20014;      // the chunk's own error after a failed import
constexpr uint16_t kErrorNotRichText = 20026;       // own error when a value of the item is not rich text

struct mergecontext_info;  // the working state of the merge under way (editing/merge.cpp)

// The merge fields of a run (editing/merge.h): what a worker prepares for MergeRichText and what the merge keeps
// while it copies another source's records into the run's output.
struct mergerun_info {
  uint16_t pab_offset;                 // added to the copied paragraph-definition ids; 0 keeps them
  uint8_t saved_pab[kPabRecordSize];   // a definition a worker kept before the merge (length 0: none)
  DBHANDLE source_db;                  // database and note of the source
  NOTEHANDLE source_note;
  int32_t row_flags[3];                // a row with labels: first paragraph, reference and text of the cell to come
  int16_t row_nesting;                 // depth of the tables nested in the row being copied
  uint16_t cell_column;                // column of the row's current cell
  const char* options;                 // an image resource copied in line: the graphic's option text, else null
  const char* design_name;             // that image resource's name (else str1 names the design element)
  uint16_t image_width;                // its requested size (0: as stored)
  uint16_t image_height;
  uint16_t last_begun;                 // the signature the last copied CDBEGIN names
  mergecontext_info* context;          // set while a merge runs
  void* walk_index;                    // the run's index of a source list by record number (merge.cpp), or null
};

struct editrun_info {
  LSXLsiSession* session;
  cdwriter_info writer;                      // the run's record writer
  NOTEHANDLE note;                           // note of the item
  const char* item_name;
  uint16_t action;                           // the run's action code (chunk/alteraction.h)
  uint32_t n1, n2, n3, n4;
  const char* str1;
  char* str2;                                // the second text (the caller's buffer)
  ZeltoRTChunk* chunk;                       // the run's chunk (RunChunkOf gives what a writer may touch of it)
  cdlist_info* list;                         // the list being walked (the item's cached list)
  cdrecord_info* current_node;
  uint32_t record_counter;                   // records walked so far; the current record's number, from 1
  uint32_t range_first, range_last;
  uint32_t skip_through;                     // records numbered at most this are dropped without an action
  int32_t found;
  int32_t modifies;                          // 1: the run rewrites the item
  uint16_t own_error;
  uint8_t current_pab[kPabRecordSize];       // the paragraph definition in force at the record walked
  uint8_t current_pab_reference[4];          // 0x83, length 4, PAB id
  uint8_t paragraph_record[2];               // 0x81, length 2
  uint16_t pab_id_base;
  int32_t pab_id_base_scanned;               // the item's highest definition id was looked up for the base
  uint16_t highest_pab_id;
  // Set by a run that appends to the end of the list: highest_pab_id already counts the list's nodes from its first
  // through this one, which stays in the list while the run lasts (null: none are counted; the nodes after it, the
  // item's last record and the run's own, may change).
  const cdrecord_info* pab_counted_through;
  uint16_t hide_pab_id;                      // the definition that received this run's hide formula
  int32_t hide_written;                      // a CDPABHIDE was written in this run
  fontspec_info fontspec[2];                 // the parsed font of the run's font actions (and its second half)
  fontspecflags_info fontspec_flags[2];      // which parts of each were given
  pabrequest_info pab_request;               // paragraph-change settings of 2364, 2417 and 2442 (pabstring.h)
  uint8_t link_given[3];                     // 0x59 when a replica ID, view UNID, note UNID came from the slots
  mergerun_info merge;                       // merges (editing/merge.h)
  // When set: the 8-byte header of the text run a link is made from (link matching). The link builders write the
  // link's text with its font and its kind, so that a link made in a right-to-left run stays right-to-left.
  const uint8_t* link_text_header;
};

constexpr int kRunEventStrings = 6;  // the event-return strings of a chunk
constexpr int kRunStateSlots = 10;  // the handles and pointers a chunk's state keeps between calls

// What a writer may read and change of the run's chunk (all null for a run without a chunk).
struct runchunk_info {
  ZeltoRTItem* item;        // the chunk's item; null after the item dropped its ties to its note
  uint16_t* own_error;      // the chunk's own error of the operation
  uint16_t* link_kind;      // set by the link builders, read by the renderer after a link-data event
  char** event_strings;     // the chunk's kRunEventStrings event-return strings (new[] texts the chunk owns)
  uintptr_t* state_slots;   // the kRunStateSlots slots of the chunk's state; null without a state
};
runchunk_info RunChunkOf(const editrun_info* ai);

// Writes one record of the run (the executor's and the workers' emission path).
inline NotesStatus WriteRunRecord(editrun_info* ai, const void* record, uint16_t signature, uint32_t length) {
  return WriteCDRecord(record, signature, length, &ai->writer);
}

// The item the run edits: the target chunk's item, else the writer's; null for a null run.
ZeltoRTItem* ItemOfRun(const editrun_info* ai);
// The item a builder writes into: the chunk's item when it has one, else the writer's.
ZeltoRTItem* BuilderItemOfRun(const editrun_info* ai);

// Sets the item modified mark of the item the run edits.
void MarkItemModified(editrun_info* ai);

// The length a paragraph definition buffer of the run (kPabRecordSize bytes) is written with: its own length word
// when that lies between the fixed part and the buffer's size, else the buffer's size, which the length word then
// takes, so that the word always says what is written.
uint16_t DefinitionWriteLength(uint8_t* definition);

// The length of a caller's text: `declared`, bounded by `limit` and by the text's end (0 for no text).
uint32_t CallerTextLength(const char* text, uint32_t declared, uint32_t limit);
// The item's default text header (8 bytes): a CDTEXT header of length 8 with the item's default font.
void DefaultTextHeader(const editrun_info* ai, uint8_t header[8]);
// The run's CDPARAGRAPH, its current CDPABREFERENCE and its current CDPABDEFINITION.
NotesStatus WriteParagraphRecord(editrun_info* ai);
NotesStatus WriteCurrentReference(editrun_info* ai);
NotesStatus WriteCurrentDefinition(editrun_info* ai);
// The paragraph-definition id base of an inserting action: the one the driver prepared, else the highest id of
// the item, so that a new definition never takes the id of one already in the item.
uint16_t PabIdBase(editrun_info* ai);

// The writer's current table level (0 to kWriterMaxLevel).
int WriterLevel(const editrun_info* ai);
// A CDPABHIDE for the definition `id` with the compiled formula of the session's shared text; 263 when no block is
// had. Remembers the id as the run's hide definition and sets its hide-written flag.
NotesStatus WriteHideRecord(editrun_info* ai, uint16_t id);

constexpr uint16_t kAnyPabId = 4095;
// InitCurrentPABDefinition modes.
constexpr uint16_t kPabSearchBackwards = 0x1;
constexpr uint16_t kPabSearchForwards = 0x2;
constexpr uint16_t kPabSearchFromCurrent = 0x4;
constexpr uint16_t kPabSearchFirstOnly = 0x8;

// The list a run's definition lookups walk: ai->list, else the cached list of the chunk's item.
const cdlist_info* RunCachedList(const editrun_info* ai);

// Sets ai->pab_id_base to pabId and ai->current_pab to the default definition (left and first-line margins 1,440,
// tab interval 720), then to a copy of a definition of the item's cached list as the mode asks: backwards from the
// current node (mode 0x4) or the end, forwards from the current node or the start, taking each definition of the
// wanted id (4095: any) whose id is not below the one kept, and stopping at the first taken with mode 0x8. The
// list walked is RunCachedList. Returns 0.
NotesStatus InitCurrentPABDefinition(uint16_t pabId, uint16_t mode, editrun_info* ai);

// Raises ai->highest_pab_id to the highest paragraph-definition id of the item's cached list (never lowers it).
// Past ai->pab_counted_through when set: a run that appends many paragraphs to a long item looks at the item's last
// record and its own new records only.
void FindHighestPABID(editrun_info* ai);

// Process-wide values the chunk's table append leaves for the table builder it runs: 1 while a compiled hide
// formula waits in the session's shared text, and the relative-widths argument of the table being built.
extern int32_t table_hide_formula;
extern int32_t table_relative_widths;
