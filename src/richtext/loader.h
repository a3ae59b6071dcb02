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
#include "session/recordheader.h"

class LSXLsiSession;
class ZeltoRTItem;

// Limits of one record.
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
  NotesStatus damage;                             // the first reason bytes of a value were left unread, or 0
};

// A new list of the item's records. With a note handle and a name, that item of that note; with 0 and null, the
// item object's own item of its own note. Null for a null item, a missing name or note, or no memory; otherwise
// the list, even when reading stopped early. Free it with DestroyRecordList (FreeRecordList + TrackedFree).
cdlist_info* LoadRecordList(ZeltoRTItem* item, int convertText, NOTEHANDLE note, const char* itemName);

// Fills the list from the item named in its header: 0, 263 (memory, or a value that does not lock), 265 (a record
// was cut), 546 (a zero record in the first value) or the status of the next-item search. Whatever stopped the
// reading or made it skip bytes (also in a later value, where reading goes on) is kept in the list's load_status
// with how far it got, and logged with the item name and note ID.
NotesStatus ReadItemRecords(ZeltoRTItem* item, int convertText, cdlist_info* list);

// Whether a value (after its type word) can be given as text, and so be read as the text of a rich text: text, a
// text list, a number or a time (8 bytes), a list of numbers or times, each with counts that fit its length
// exactly. A value of any other type (a view format, an object, a type word the store does not know), or one cut or
// grown past the shape of its type, holds nothing that could be read in place of rich text.
bool ValueHasTextForm(NotesItemType type, const uint8_t* value, uint32_t size);
// The same for the note's item of that name (false when it is missing).
bool ItemHasTextForm(NOTEHANDLE note, const char* name);

// Own error of a run on a list the loader could not read whole: without repair the run is refused with
// ERR_BAD_DATA; with repair the item is rebuilt from what was read, and the own error tells so.
constexpr uint16_t kLoadDamagedError = 20040;

// Whether a changing run may write back a list: 0 when it was read whole, or when `repair` is set (then
// *ownError := kLoadDamagedError); otherwise ERR_BAD_DATA (263 when the load ran out of memory) and
// *ownError := kLoadDamagedError. A null list gives 0.
NotesStatus LoadedListWriteStatus(const cdlist_info* list, int repair, uint16_t* ownError);

// Appends one record of the current value (at record) as a node with its side record: 0 or 263.
NotesStatus AddRecordNodeFromValue(const uint8_t* record, uint16_t signature, uint32_t length, cdreadctx_info* ctx);

// The offset just past `node` within its value: the data-type word plus every node's length rounded up to even,
// walking back from the node to the first record of the segment.
uint16_t SumRecordLengths(ZeltoRTItem* item, const cdsegment_info* segment, const cdrecord_info* node);
