// The merge engine: copies the records of another source into the item a run is rewriting, at the run's output
// position. Sources by action code:
//   2355 AppendRow, 2396 SortByRow   the records of one row of the chunk's own table (the run's range)
//   2356 AppendRTChunk               the other chunk's records (the range the locate run recorded in the session)
//   2357 AppendRTItem(Internal)      an item of the session's merge-source note (its merge item, else str1, else
//                                    "Body")
//   2358 AppendSubformBody           "$Body" of the subform named by str1
//   2386 link matching (2801, 2803, 2806)  the item named by str1 of the session's merge-source note
//   2424 a graphic copied in line    "$ImageData" of the image resource named by str1
//   2808 AppendFormBody              "$Body" of the form named by str1
//   2809 AppendPageBody              "$Body" of the page named by str1
// Copied records get paragraph-definition ids that do not collide with the target's (a definition equal to one of
// the target takes its id), faces of the target's font table, links carried in the record instead of an index into
// the source note's link table, and the objects they name (attachments, OLE objects, fields with their events)
// copied into the target note.
#pragma once

#include <cstdint>

#include "platform/api.h"

struct alter_info;
class ZeltoRTChunk;

// Own error of a row that cannot be copied (a cell merged across rows).
constexpr uint16_t kMergeRowSpanError = 20017;

// Copies the source of the run's action (see above) at the output position. chunk: the chunk whose item gives the
// database (and for 2355 and 2396 the note and item); required for 2355, 2358, 2396, 2424, 2808 and 2809 (1028
// without). pabBase: 0 keeps the source's paragraph-definition ids, else they move up by pabBase + 1. The merge
// walks the source with the run's record counter and current node: callers keep both across the call. Any other
// action code copies nothing and answers 0.
NotesStatus MergeRichText(ZeltoRTChunk* chunk, alter_info* ai, uint16_t pabBase);

// One record of the source: rewritten and written through the run's writer. 0 goes on; 546 (beyond the range)
// and 1540 count as success for the walk; anything else ends it.
NotesStatus MergeRichTextCallback(const uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai);

// The insertion workers' merge entry (the builders' `merge` slot): the right chunk and paragraph-id base for the
// run's action, then MergeRichText.
NotesStatus InsertMergeEntry(alter_info* ai);

// A row appended with labels (2355 with N3 = 0) is filtered and its cells take their column options through the
// row append (rowappend.h).

// Frees the index a run's row copies keep of their source list (called when the run ends).
void ReleaseMergeWalkIndex(alter_info* ai);

// Fills the element builders' hook table (builders/hooks.h) with the merge (done by RegisterEditingEngine).
void InstallBuilderHooks();
