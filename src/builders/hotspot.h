// Hotspots, buttons and controls, and the design script item of a form.
#pragma once

#include "platform/api.h"

struct editrun_info;
class LSXLsiSession;

// Writes one hotspot (pop-up, action hotspot, button, computed subform, file-upload control or field control) with
// the run data that the caller left at the start of the session's shared text buffer (its length in the session's
// length word). Returns 0, 0x107 without a work block, 0x404 when the record would be too long, or a writer status.
NotesStatus BuildHotspot(uint16_t type, uint32_t runFlags, const char* text, uint16_t textLength, const char* options,
                         uint32_t unused, editrun_info* ai);

// A hotspot begin record in block (at least 65,406 bytes): header, type, flags, the data and, when sign is set and
// the platform signs the data, the signature's length word and bytes with flag 0x10000. The length is made even.
// 0, or 0x404 when the record would not fit the block.
NotesStatus AssembleHotspotRecord(uint8_t* block, uint16_t signature, uint16_t type, uint32_t flags,
                                  const uint8_t* data, uint32_t dataLength, bool sign, uint32_t* recordLength);

// The insertion entry of the hotspot action: the type and run flags that the chunk operation left in the session,
// str2 (length N4) as the text and str1 as the options.
NotesStatus InsertHotspotEntry(editrun_info* ai);


// A CDEVENT (event number, action type 4, the action length) under eventSignature and the script in blob parts
// of at most partMax data bytes each under blobSignature (owner eventSignature); the script's data in the parts
// is the whole script, each part made even. The first failing write is returned.
NotesStatus WriteScriptEvent(editrun_info* ai, uint16_t eventSignature, uint16_t blobSignature, uint16_t event,
                             const uint8_t* script, uint32_t scriptLength, uint32_t actionLength, uint32_t partMax);

// Replaces the form note's "$HTMLCode" item by the design script of rendered forms: a JavaScript header event
// (15) with the read/edit-mode, tab, section and caption functions, and an onLoad event (13) that calls them.
// The script is also left in the session's shared text (when a session is given). Returns 0, the status of the
// allocation or of the append, or 0x107 when the value block cannot be locked.
NotesStatus WriteDesignScriptItem(LSXLsiSession* session, NOTEHANDLE form);
