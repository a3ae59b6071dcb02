// The executor's link actions: removal of hotspots, links and sections (their text kept) and the rebuild of note
// links into their self-contained form, with the link property writes that change a link's ids.
#pragma once

#include "editing/executor.h"

// Node mark of the removal actions: a record that a removal took out together with an earlier record; it is
// dropped when the walk reaches it. The marks are cleared after the run.
constexpr uint16_t kRecordRemoveWhenReached = 0x8000;

// Lists the link actions as per-code workers in the executor's table (link matching itself, 2385 and 2386, is
// listed by exec_linkmatch.h).
void ListLinkActions(executorworkers_info* table);

// Clears the removal marks of a record list (after a run of the removal actions).
void ClearRemovalMarks(cdlist_info* list);

// The family handler: 2389 RemoveHotspots, 2390 RemoveLinks (N1: keep URL links), 2391 RemoveSections, 2362 the
// note-link rebuild (N1 2828 from Fixup, or the id of a link property whose value str1 gives).
NotesStatus PerformLinkAction(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                              execframe_info* frame);
