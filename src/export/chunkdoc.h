// The chunk document driver's shared pieces: the collection's entry walk for the thread map, the pass-thru marking
// of "[<" ... ">]" runs, and the built-in table-of-contents icon.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/api.h"
#include "platform/records/types.h"

class LSXLsiSession;
struct cdlist_info;

// Turns every text run of exactly "[<" outside pass-thru HTML into a CDHTMLBEGIN and the start marker followed by
// "<", and the next run of exactly ">]" into ">" followed by the end marker and a CDHTMLEND (markers of any length;
// null: "<!--DelimitedStart-->" and "<!--DelimitedEnd-->"); an open pass-thru stretch at the end is closed. The
// records changed are the nodes of the list only. 0; 263 when memory runs short (the list is then unchanged from
// that run on).
NotesStatus MarkDelimitedPassthru(LSXLsiSession* session, cdlist_info* list, const char* start, const char* end);

// The 16 x 16 GIF of the table-of-contents icon ("tocicon.gif", the "<_a_tocicon>" part of a MIME message).
const uint8_t* TocIconGif(size_t* length);
