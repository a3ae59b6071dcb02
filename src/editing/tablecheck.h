// The table structure of an item's record list, checked before a run changes the item: every table begin has its
// end, and every cell record holds its whole fixed part. A run that rewrote a damaged table would move or drop the
// records after it (an unended table runs to the end of the item), so such a list is refused, or, in a repair,
// mended first.
#pragma once

#include <cstdint>

#include "platform/api.h"
#include "richtext/cdlist.h"

class LSXLsiSession;

// 0 when every table of the list is whole (also for a null list). Otherwise, without repair: ERR_BAD_DATA and
// *ownError := kLoadDamagedError, the list untouched. With repair the list is mended in place (a cut cell record
// is completed with zero bytes; an unended table is closed after the last record of the value that holds its last
// cell, or at the end of the list), *ownError := kLoadDamagedError, and 0 is returned (263 when memory runs out).
NotesStatus CheckTableStructure(cdlist_info* list, int repair, uint16_t* ownError);
