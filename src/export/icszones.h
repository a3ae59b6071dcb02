// Time-zone lists of the calendar export, for callers of ZeltoRTItem::GenerateICSForRTItem that write many notes
// into one VCALENDAR object.
//
// A list is built from a note, handed to every GenerateICSForRTItem call of the object, and freed by its caller
// when the object is done. A note whose zone the list does not hold yet gets its zone added at the list's end.
// A note whose zone name the list holds with other rules has its times written in UTC.
// Each record remembers whether its VTIMEZONE block has been written, so a zone's block comes once per object,
// before the first component that uses it. The records are the library's: callers hold only the pointer.
#pragma once

#include "platform/api.h"
#include "session/export.h"

class LSXLsiSession;
struct timezone_ics_info;

// A new list of one record for the note's "StartTimeZone" item (its zone's VTIMEZONE block, not yet written),
// allocated from the session's pool. Null when the note has no such item with a '=' in it, no session or note was
// given, or no memory is left; a null list gives every component its own note's zone.
ZELTO_API timezone_ics_info* BuildIcsTimeZone(LSXLsiSession* session, DBHANDLE db, NOTEHANDLE note);
// Returns every record of the list to the session's pool; a null list is nothing to do.
ZELTO_API void FreeIcsTimeZone(LSXLsiSession* session, timezone_ics_info* list);
