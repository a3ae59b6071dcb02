// Item copy and record helpers: copying a whole rich-text item between notes (links resolved into the records,
// attachments and OLE objects carried along), reading an entry of a note's link table, removing attachments by the
// end of their names, the check text over an item's bytes, matching a text under a chunk qualifier, and the row
// comparators of the table-row sort.
#pragma once

#include <cstdint>

#include "platform/api.h"
#include "platform/records/types.h"
#include "platform/text/charset.h"

class ZeltoRTItem;

// Own errors of a copy.
constexpr uint16_t kCopyMemoryError = 20021;     // a platform memory block could not be had
constexpr uint16_t kCopyNotRichTextError = 20026; // the source value is not rich text
// Status of a copy that found nothing to copy (callers treat it as success).
constexpr NotesStatus kCopyNothing = 1298;
// A destination item whose first value is at most this long (a blank item) owns no objects to remove.
constexpr uint32_t kBlankItemValueMax = 120;

// Replaces the destination item's value in its note by a copy of the source item's records. sameNote: both items
// use the same database and note handles (then no fonts are merged and no objects carried). A failed copy leaves
// the destination as it was.
NotesStatus CopyRichTextItem(ZeltoRTItem* source, ZeltoRTItem* destination, int sameNote, uint16_t spare);

// Entry index of the note's link table into out: 0, 257 (no note, no output, no table allowed, or an index
// beyond the entries of the item that should hold it) or the platform status of the failed search.
NotesStatus LookupLinkTableEntry(NOTEHANDLE note, NOTELINK* out, uint16_t index, int useLinks, int useFormLinks);

// Detaches every "$FILE" attachment whose name is longer than suffix and ends with it (without regard to case).
// 0, or 1028 for an empty suffix.
NotesStatus DetachFilesBySuffix(NOTEHANDLE note, const char* suffix);

// The check text of the item's values into out (lengthDigits + 2 x sumDigits characters and a NUL).
NotesStatus CalculateItemCRC(NOTEHANDLE note, const char* itemName, char* out, uint16_t lengthDigits,
                             uint16_t sumDigits);

// Qualifier modes: 0 any, 1 whole text, 2 begins with, 3 ends with, 4 contains. 1 match, 0 no match.
int MatchTextByMode(const char* text, uint16_t textLength, const char* pattern, uint16_t patternLength, uint16_t mode,
                    int wildcards, int caseSensitive, int accentSensitive, int wholeWords, int regularExpression,
                    uint16_t* matchedLength, NotesCharsetInfo info);

// One key entry of the editing engine's row sort. The key text and the entry array come from the session pool.
struct chunksortkey_info {
  uint32_t row;        // row position
  char* key;           // key text
  uint16_t key_length;
  uint32_t fixed_row;  // title rows that stay at the top
  uint32_t last_row = 0;  // record number of the row's last record (row is its first)
};

// Row comparators for qsort over chunksortkey_info entries. They read sort_collation_flags (0x0001 accent
// sensitive, 0x0002 case sensitive), which the sort sets right before it sorts (process-wide, unguarded).
extern uint16_t sort_collation_flags;
int CompareSortKeysText(const void* a, const void* b);
int CompareSortKeysTextDescending(const void* a, const void* b);
int CompareSortKeysNumeric(const void* a, const void* b);
int CompareSortKeysNumericDescending(const void* a, const void* b);

// The "$FILE" item of the note whose attachment name equals name without regard to case (into *found when not
// null); false when there is none.
bool FindAttachmentItem(NOTEHANDLE note, const char* name, NotesBlockRef* found);

// Status of CarryNoteObject when the source note holds no object of the name.
constexpr NotesStatus kCarryNotHeld = 546;
// Copies an object of the source note into the destination note under the same name, through an exclusive
// temporary file that is removed afterwards: an OLE object (ole != 0; with its "$OLEOBJINFO" description when
// the source has one, the destination item's name as its owner) or a "$FILE" attachment (name compared without
// regard to case). 0 (*attached = 1 when given), kCarryNotHeld, or the failing platform status.
NotesStatus CarryNoteObject(NOTEHANDLE source, NOTEHANDLE destination, const char* destinationItem, int ole,
                            const char* name, int* attached);

// A new empty file in memory that no folder holds (for a call that takes a path): its descriptor, which the caller
// closes (the file goes with it), and a path that opens it in path (at least 32 bytes); -1 when none can be made.
int MakeMemoryFile(char* path, size_t size);
