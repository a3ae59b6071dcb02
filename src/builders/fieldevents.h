// Form fields written from the records a field operation prepared, with their events.
#pragma once

#include "platform/api.h"

struct editrun_info;

// The prepared records live in the chunk state's five work-buffer slots (handle and locked pointer each):
// slot 1 CDFIELD, 2 CDEXTFIELD, 3 CDEXT2FIELD, 4 CDEMBEDDEDCTL, 5 CDIDNAME, each a whole record with its header.
// The event texts are the chunk's six event-text slots ("DuderuScript:Entering:", "DuderuScript:Exiting:" or
// "Javascript:" with an event name, one separating character and the code).
//
// Writes the field (CDEMBEDDEDCTL, CDEXT2FIELD, CDEXTFIELD, CDFIELD, JavaScript events, CDIDNAME), inside a
// CDBEGIN/CDEND bracket and followed by an empty text run when `bracket` is set. Unless the mode is "Modify", the
// name is made unique on the note ("Raw" keeps a taken name), registered in "$Fields" and given a placeholder item;
// the DuderuScript events go into the item "$$name". fieldName null: the CDFIELD's own name; fontText given (even
// empty): the field takes the item's current text font, changed by the text when it parses.
// Returns 0; 0x404 when no sound CDFIELD is prepared (nothing written); 1028 when every candidate name up to 9,999
// is taken (nothing written); else the first failing record write.
NotesStatus AttachFieldEvents(const char* fieldName, const char* fontText, int bracket, const char* mode,
                              editrun_info* ai);

// The insertion entry of the field-events action: AttachFieldEvents(str1, str2, 1, "Add").
NotesStatus InsertFieldEventsEntry(editrun_info* ai);

// The work-buffer slot (1 to 5) of the chunk the run edits: the record's bytes, or null when the slot is empty.
uint8_t* FieldWorkBuffer(editrun_info* ai, int slot);
