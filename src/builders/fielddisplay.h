// The text a form field shows for a note.
#pragma once

#include <cstdint>

#include "platform/api.h"

class LSXLsiSession;
struct editrun_info;
struct cdrecord_info;

// Leaves in the session's shared text (and its length word) the text the field shows for the note: the note's
// item of the field's name, or, for a computed field (or one that is not editable) without that item, the value of
// the field's default formula (also for an editable field without an item), formatted by its type with the
// field's number and time formats and the list separator of its display settings (a new-line separator is a NUL
// byte). A value of 65,343 bytes or more counts as none. With `store`, a value computed by the formula is appended
// to the note as the field's item. The editrun_info (may be null) asks, by bit 0 of its N3, that the formula's
// context functions be rewritten with N3. Returns 257 without a CDFIELD, else 0 (the text is what could be made).
// The extension, second extension and control nodes are accepted and not used.
NotesStatus GetFieldDisplayText(LSXLsiSession* session, editrun_info* ai, NOTEHANDLE note, const cdrecord_info* field,
                                const cdrecord_info* ext, const cdrecord_info* ext2, const cdrecord_info* ctl,
                                int32_t store);
