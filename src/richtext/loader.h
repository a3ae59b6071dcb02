// The item loader: reads every value of one item of an open note into a new record list (cdlist_info), one value
// segment per value and, for rich text, one record node per CD record with the side records later readers need
// (text views of converted text runs, graphic and bitmap positions, table sizes, cell owners).
//
// The loader is tolerant: a damaged value is logged and cut short, and whatever was read before the damage stays
// in the list. A record header is decoded only when the bytes left in the value cover its whole form (2, 4 or 6
// bytes); a shorter tail counts as stray bytes and ends the value.
#pragma once

#include <cstdint>

#include "platform/api.h"
#include "richtext/cdlist.h"

class LSXLsiSession;
class ZeltoRTItem;

// Limits of one record.
constexpr uint32_t kRecordTraceLength = 64894;  // longer records are traced; also the length a long record is cut to
constexpr uint32_t kRecordCutLength = 65406;    // records of this length or more are cut (status 265)
constexpr uint16_t kRecordTruncated = 265;
constexpr uint16_t kItemTextMax = 65341;        // characters of an item read as text
constexpr uint32_t kTableDepthMax = 10;
constexpr uint32_t kCellFixedLength = 18;       // a table cell's fixed part

// The loader's working record: one per ReadItemRecords call.
struct cdreadctx_info {
  LSXLsiSession* session;
  ZeltoRTItem* item;
  uint32_t record_count;                          // records handed to AddRecordNodeFromValue so far
  int32_t convert_text;                           // make converted copies of text runs with multibyte characters
  cdlist_info* list;
  cdrecord_info* current;                         // the node appended last
  uint16_t table_depth;                           // 0..10
  cdrecord_info* table_stack[kTableDepthMax];     // table-begin node of depth 1..10 (index depth - 1)
  cdrecord_info* pretable_stack[kTableDepthMax];  // pre-table node before the table of each depth
  cdrecord_info* pending_pretable;                // the last pre-table node not yet claimed by a table begin
};

// A new list of the item's records. With a note handle and a name, that item of that note; with 0 and null, the
// item object's own item of its own note. Null for a null item, a missing name or note, or no memory; otherwise
// the list, even when reading stopped early. Free it with DestroyRecordList (FreeRecordList + TrackedFree).
cdlist_info* LoadRecordList(ZeltoRTItem* item, int convertText, NOTEHANDLE note, const char* itemName);

// Fills the list from the item named in its header: 0, 263 (memory, or a value that does not lock), 265 (a record
// was cut), 546 (a zero record in the first value) or the status of the next-item search.
NotesStatus ReadItemRecords(ZeltoRTItem* item, int convertText, cdlist_info* list);

// Appends one record of the current value (at record) as a node with its side record: 0 or 263.
NotesStatus AddRecordNodeFromValue(const uint8_t* record, uint16_t signature, uint32_t length, cdreadctx_info* ctx);

// Bytes the header starting at record occupies by its form (2, 4 or 6), read from its first 16-bit word (two
// bytes must be readable).
uint32_t RecordHeaderSize(const uint8_t* record);

// Decodes the header at record (all bytes of its form must be readable; see RecordHeaderSize): 0; 546 for a
// length or signature of 0; 265 for a record of 65,406 bytes or more, reported as 64,894 bytes.
NotesStatus ReadRecordHeader(const uint8_t* record, uint32_t* length, uint16_t* signature);

// The offset just past `node` within its value: the data-type word plus every node's length rounded up to even,
// walking back from the node to the first record of the segment.
uint16_t SumRecordLengths(ZeltoRTItem* item, const cdsegment_info* segment, const cdrecord_info* node);
