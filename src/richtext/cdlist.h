// In-memory record list: one list per rich-text item, a chain of CD record nodes with their side records, and
// the copies of the item values (segments) they were read from.
//
// Memory:
// - nodes, record copies and side records come from the general heap (std::malloc, one allocation each;
//   NewRecordNode / NewRecordSide) or from the record arena (many per allocation; NewArenaRecordNode /
//   NewArenaRecordSide); converted texts from the general heap. FreeRecordNode and FreeRecordNodes free both kinds;
// - a node of the loader may instead read its record where it stands in the list's copy of the value (flag
//   kRecordOwnsData clear): such a node lives no longer than its list, which frees the copy with its segments;
// - the list header, the segments and their copies or buffers come from the session pool (TrackedAlloc/TrackedFree);
// - the item name and the note handle in the header are borrowed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/api.h"
#include "session/export.h"

class LSXLsiSession;

// ---- node flags ----
constexpr uint16_t kRecordMarked = 0x0001;     // marked by the record writer (paragraph reference marking)
constexpr uint16_t kRecordOwnsData = 0x0002;   // the node owns its copy of the record bytes
constexpr uint16_t kRecordNew = 0x0004;        // written while the engine's new-record marking was on
constexpr uint16_t kRecordOwnsText = 0x0008;   // the text view of a text run owns its converted text
constexpr uint16_t kRecordLent = 0x0010;       // another node reads this node's record bytes (NewLentRecordNode)
constexpr uint16_t kRecordBorrowed = 0x0020;   // the record bytes belong to another node or to a list's value copy

// ---- signatures that carry a side record ----
constexpr uint16_t kSigText = 0xFF85;             // CDTEXT
constexpr uint16_t kSigGraphic = 0x99;            // CDGRAPHIC
constexpr uint16_t kSigBitmapHeader = 0x95;       // bitmap header
constexpr uint16_t kSigTableBegin = 0xA3;         // table begin
constexpr uint16_t kSigNestedTableBegin = 0xCF;   // nested table begin
constexpr uint16_t kSigTableCell = 0xA4;          // table cell
constexpr uint16_t kSigNestedTableCell = 0xD0;    // nested table cell
constexpr uint16_t kSigPreTableBegin = 0xFFFB;    // CDPRETABLEBEGIN

struct cdrecord_info {
  uint16_t signature;   // whole word for 16/32-bit length records, the low byte for byte-length records
  uint32_t length;      // record length, header included, pad byte excluded
  uint32_t number;      // position in the chain at creation, 1 for the first node
  uint16_t flags;       // kRecord* bits
  uint8_t* data;        // the record bytes (length, plus one zero byte when the length is odd)
  void* extra;          // side record by signature (below), or null
  cdrecord_info* next;
  cdrecord_info* previous;
};

// Side records, one per kind of node (made by the loader; other nodes have none).
struct cdtextview_info {       // 0xFF85
  char* text;                  // the run's text; an owned heap copy when the node has kRecordOwnsText
  uint32_t length;             // bytes of text (a converted copy may be longer than the record)
  uint32_t reserved;           // 0
};
struct cdgraphicpos_info {     // 0x99
  uint32_t offset;             // offset of the graphic's data within its value (type word included)
  uint16_t segment;            // index of the value segment
};
struct cdbitmappos_info {      // 0x95
  uint32_t offset;             // offset of the record within its value copy
  uint16_t segment;            // index of the value segment
};
struct cdtablesize_info {      // 0xA3, 0xCF
  uint16_t rows;
  uint16_t columns;
};
struct cdcellowner_info {      // 0xA4, 0xD0
  cdrecord_info* pretable;     // the CDPRETABLEBEGIN node before the cell's table, or null
  cdrecord_info* table_begin;  // the node of the cell's table begin
};

// Segment flags.
constexpr uint16_t kSegmentSharesCopy = 0x0001;  // the copy lies inside the block of an earlier segment of the
                                                 // same load, which frees it

struct cdsegment_info {
  uint8_t* cursor;       // position pointer of the copy or buffer when the segment was made
  uint8_t* start;        // start of the copy or buffer, owned (session pool) unless kSegmentSharesCopy is set
  uint32_t length;       // value length with its data-type word (input) / capacity, then used length (output)
  uint16_t index;        // 0 for the first segment
  uint16_t flags;        // kSegment* bits
  uint32_t first_record;
  uint32_t last_record;
  cdsegment_info* next;
  DHANDLE handle;        // when set, the copy is the block of this platform memory handle (the value the store
                         // handed over, PlatformTakeItemValue), locked once and freed with the segment
};

// Room in a record list for the editing engine's saved walk state.
constexpr size_t kEngineTailStateSize = 512;
constexpr size_t kEngineResumeStateSize = 256;

struct cdlist_info {
  NOTEHANDLE note;                  // borrowed
  const char* item_name;            // borrowed
  NotesBlockRef value_block;        // value of the item value being read
  NotesBlockRef item_block;         // the item being read
  NotesBlockRef previous_item;      // the item before it
  uint32_t value_length;            // length of the current value, data-type word included
  uint16_t data_type;               // 1 rich text, 25 MIME part, other types read as text
  uint8_t* value_cursor;            // read position in the current value copy
  uint8_t* value_start;             // start of the current value copy
  uint32_t record_length;
  uint16_t record_signature;
  uint32_t remaining;
  cdrecord_info* current;           // output lists: the node appended last by the record writer
  void* html_document;              // MIME in place: the parsed HTML document of the body (not owned here)
  void* first_html_node;            // the first of the document's nodes to print back
  cdsegment_info* first_segment;
  cdsegment_info* last_segment;
  cdsegment_info* held;             // value copies taken over from another list (AdoptValueCopies), freed with it
  cdrecord_info* first;
  // How the loader fared: 0 when every byte of every value was read into records; otherwise why it stopped or
  // skipped bytes (546 a zero record, 265 a cut record, 263 memory, ERR_BAD_DATA a record that does not fit its
  // value or a stray tail, or the status of the next-item search). Lists of the record writer keep 0.
  NotesStatus load_status;
  uint32_t load_records;            // records read before the stop
  uint16_t load_value;              // index of the value in which reading stopped
  // Kept by the editing engine for appends at the end of an item held in memory: whether the list is the record
  // writer's output of an engine run, the last node whose walk state is saved (never the list's last node, which a
  // later write may still change) and that state, in the engine's own layout. A run that may change the list in
  // place clears the node.
  uint32_t engine_written;
  // The change stamp of the note's items of the list's name (PlatformItemStamp) when the list was read from them or
  // last written into them; 0 unknown. A different stamp now means that someone changed the item in the note since:
  // the records no longer say what it holds.
  uint64_t note_stamp;
  cdrecord_info* engine_tail_node;
  alignas(8) uint8_t engine_tail_state[kEngineTailStateSize];
  // Kept by the editing engine for edits in the middle of a list it wrote: a paragraph node ahead of which the
  // records are those the engine's last edit walked, and the walk's state just after it, so that the next edit
  // further on starts its walk there. Any other run that may change the list clears the node.
  cdrecord_info* engine_resume_node;
  cdrecord_info* engine_resume_last;  // the list's last node then
  alignas(8) uint8_t engine_resume_state[kEngineResumeStateSize];
  // The engine found every table of the list closed and every cell whole, or the list is what an edit in the middle
  // made of such a list (the records ahead of and behind the edit moved as they were, where no table is open).
  uint32_t engine_tables_sound;
  // A tail an edit in the middle moved as it was keeps the numbers it had: from renumber_from to the list's end, a
  // node's position is its number plus renumber_shift (modulo 2^32). SettleRecordNumbers makes the numbers positions
  // again; null when they are.
  cdrecord_info* renumber_from;
  uint32_t renumber_shift;
  // Kept by the editing engine with a list an edit in the middle made: the paragraph ids the records of its moved
  // tail use (a block of the general heap, freed with the list's nodes). Any other run that may change the list
  // drops it.
  void* engine_pab_uses;
};

// Insertion cursor of a builder that assembles a chain without an item.
struct cdcursor_info {
  cdrecord_info* insertion;   // when set, the next node goes directly after it and it moves to the new node
  cdrecord_info* tail;
  cdrecord_info* head;
  cdrecord_info* last;        // the node made by the last append
};

// ---- node operations ----

// All fields but the flags zero or null; returns the node.
ZELTO_API cdrecord_info* InitRecordNode(cdrecord_info* node);
// node sits at the start of an allocation that also holds the record: adds 1 to its number, sets signature and
// length, flags kRecordOwnsData, data just behind the node, and clears `clear` bytes of it. The record bytes are
// freed with the node (they are part of its allocation).
ZELTO_API cdrecord_info* InitRecordNodeWithBuffer(cdrecord_info* node, uint16_t signature, uint32_t length,
                                                  uint32_t clear);
ZELTO_API void InsertRecordNodeAfter(cdrecord_info* node, cdrecord_info* added);
ZELTO_API void InsertRecordNodeBefore(cdrecord_info* node, cdrecord_info* added);
// Frees the node itself when bit 0 of freeFlag is set; never its record copy nor its side record.
ZELTO_API void DeleteRecordNode(cdrecord_info* node, int freeFlag);
// Copies the record into a new node linked at the cursor; 0, or 263 when memory runs out (logged).
ZELTO_API NotesStatus AppendRecordNode(const void* record, uint16_t signature, uint32_t length, cdcursor_info* cursor);
// Links a made node in at the cursor: after its insertion point when it has one (which then moves to the node),
// else at the end of the list; head, tail and last follow.
ZELTO_API void LinkRecordNodeAtCursor(cdcursor_info* cursor, cdrecord_info* node);
ZELTO_API cdrecord_info* NextRecordNode(const cdlist_info* list, const cdrecord_info* node);
ZELTO_API cdrecord_info* PreviousRecordNode(const cdlist_info* list, const cdrecord_info* node);

// Frees every node (record copy, side record, converted text) and every segment with its copy; returns 0.
ZELTO_API NotesStatus FreeRecordNodes(LSXLsiSession* session, cdlist_info* list);
// FreeRecordNodes, then the value copy still held by the header; the header itself stays (TrackedFree it).
ZELTO_API NotesStatus FreeRecordList(LSXLsiSession* session, cdlist_info* list);

// Makes the numbers of the list's nodes their positions again where a moved tail kept older ones (renumber_from).
ZELTO_API void SettleRecordNumbers(cdlist_info* list);
// The number of `node`, a node at or after `from` in the list (or null for the list's first), as a position: the
// pending numbers of the nodes from `from` through `node` are settled first. Costs the nodes between the two.
ZELTO_API uint32_t SettledNumberOf(cdlist_info* list, const cdrecord_info* from, cdrecord_info* node);

// ---- helpers for the code that builds lists ----

// A zeroed heap node owning a copy of the record (plus a zero pad byte when the length is odd); null when memory
// runs out. The number is left 0.
ZELTO_API cdrecord_info* NewRecordNode(const void* record, uint16_t signature, uint32_t length);
// As NewRecordNode, with the node and its record copy carved out of the record arena (one allocation for many
// records, given back when the last of them is freed); records too large for it get a node of the general heap.
// FreeRecordNode frees either kind. The lists of the loader and the record writer are made of these.
ZELTO_API cdrecord_info* NewArenaRecordNode(const void* record, uint16_t signature, uint32_t length);
// Largest record (pad byte included) that NewArenaRecordNode places in the arena.
constexpr size_t kArenaRecordLimit = 8 * 1024 - 64;
// Whether the calling thread's next arena chunks are 2 MB mappings on huge pages (for a large list being loaded)
// rather than 64 KB blocks of the general heap; returns the setting before.
ZELTO_API bool SetRecordArenaLarge(bool large);
// Whether the calling thread's next arena chunks, when not large ones, are taken from kept memory while there is
// some (2 MB spans a list's end left: memory the process holds already, present, so no fresh pages), instead of
// blocks of the general heap (for the rest of a large list being loaded); returns the setting before.
ZELTO_API bool SetRecordArenaKeptFirst(bool kept);
// The calling thread no longer carves from its current chunk when that is a 2 MB one: the chunk goes (to kept
// memory, or back to the system) with the last block carved from it. For the end of a large list's load.
ZELTO_API void LeaveLargeRecordChunk();
// A zeroed side record of `size` bytes from the record arena (or the general heap), freed with its node.
ZELTO_API void* NewArenaSide(size_t size);
// Nodes of the record arena for a caller that makes many one after the other on one thread (the loader): the room
// left in the thread's chunk is taken once and the nodes are carved from it in turn, without a look-up of the
// thread's arena per node. A node comes uncleared (its maker writes every field); it is freed as any arena node.
// While a run holds room, nothing else on the thread may carve from the arena: Settle (or the end of the run) hands
// the room not carved back to the thread's chunk first.
class RecordNodeRun {
 public:
  RecordNodeRun() = default;
  RecordNodeRun(const RecordNodeRun&) = delete;
  RecordNodeRun& operator=(const RecordNodeRun&) = delete;
  ~RecordNodeRun() { Settle(); }

  // A node, or null when memory runs out.
  cdrecord_info* Node() {
    if (__builtin_expect(end_ - next_ >= sizeof(cdrecord_info), 1)) {
      auto* node = reinterpret_cast<cdrecord_info*>(next_);
      next_ += sizeof(cdrecord_info);
      return node;
    }
    return Refill();
  }
  // The room the run holds, for a loop that carves nodes from it itself (in registers): `*next` up to `end`, and
  // `Took(next)` where it got to; a node more than the room holds comes from Node().
  uintptr_t RoomStart() const { return next_; }
  uintptr_t RoomEnd() const { return end_; }
  void Took(uintptr_t next) { next_ = next; }
  ZELTO_API void Settle();

 private:
  ZELTO_API cdrecord_info* Refill();

  // Addresses as numbers: the nodes written between two carves cannot change them, so they stay in registers.
  uintptr_t next_ = 0;
  uintptr_t end_ = 0;
  uintptr_t start_ = 0;      // where the room began
  void* current_ = nullptr;  // the thread's chunk state while the run holds room
};
template <typename T>
T* NewArenaRecordSide() {
  return static_cast<T*>(NewArenaSide(sizeof(T)));
}
// A zeroed heap side record of the given kind, freed with its node.
template <typename T>
T* NewRecordSide() {
  return static_cast<T*>(std::calloc(1, sizeof(T)));
}
// A node of the record arena that reads the record bytes of `source` instead of copying them (flag
// kRecordBorrowed), and marks the source kRecordLent; null (nothing done) when the source is lent already or owns
// bytes of the general heap. Bytes of the record arena stay alive as long as the new node; bytes in the value copy
// of the source's list stay alive as long as that list, so a list that outlives the source's list must first take
// its copies over (AdoptValueCopies). A source is lent once: two nodes never share bytes.
ZELTO_API cdrecord_info* NewLentRecordNode(cdrecord_info* source);
// Gives the node a copy of its own of the record bytes it borrows (before they are changed in place); false when
// memory runs out. Nothing to do for a node that does not borrow.
ZELTO_API bool OwnRecordBytes(cdrecord_info* node);
// Moves the value copies of `from` (its segments and those it holds) to `to`, which frees them with its nodes:
// nodes of `to` that borrow bytes from `from` keep them after `from` is freed. `from` keeps its nodes.
ZELTO_API void AdoptValueCopies(cdlist_info* to, cdlist_info* from);
// Frees one node completely (record copy when owned, side record and converted text); unlinks nothing.
ZELTO_API void FreeRecordNode(cdrecord_info* node);
// Unlinks the node from its chain (its neighbours are joined), frees it completely and returns the node that
// followed it. A list header whose first or current node it was must be updated by the caller.
ZELTO_API cdrecord_info* RemoveRecordNode(cdrecord_info* node);
