// The Extension Manager: add-ins register handlers for note operations, and every note open and update the host
// makes, on any thread, calls the handlers registered for it, before or after the operation.
//
// Events raised by the note store (argument fields of EMArgs filled for each, the rest zero):
//   EM_NSFNOTEOPEN (5)            after NotesOpenNote:            Db, NoteId, OpenFlags (16-bit), NoteHandle
//   EM_NSFNOTEOPENBYUNID (10)     after NotesOpenNoteByUnid:      Db, Unid, OpenFlags (16-bit), NoteHandle
//   EM_NSFNOTEOPENEXTENDED (64)   after NotesOpenNoteWithOptions: Db, NoteId, OpenFlags, SinceSequence,
//                                                                 SinceTime, NoteHandle
//   EM_NSFNOTEUPDATE (47)         before and after NotesUpdateNote:          Note, UpdateFlags (16-bit)
//   EM_NSFNOTEUPDATEXTENDED (102) before and after NotesUpdateNoteExtended:  Note, UpdateFlags (32-bit)
// Opens raise their event after the operation only, also when it failed: Status is then the failure and
// *NoteHandle is 0. NoteHandle always points at a readable handle, also when the caller passed none.
//
// Rules of dispatch:
// - Handlers run with no platform lock held: they may open, update and close notes, the note being updated too.
// - Handlers of one event run in the order they were registered. Before the operation each answer is looked at:
//   ERR_EM_CONTINUE (725) lets the operation go on; any other answer (ERR_EM_HANDLED, 10672, and 0 too: the
//   handler did the work itself) ends it unwritten, no later before-handler is called, and that answer is what
//   the operation returns. Answers after the operation are ignored. After-handlers are called whenever the
//   operation was asked for, with its final status (a save a before-handler ended gives that handler's answer).
// - Recursion: while a handler runs, its registration's recursion id is on the calling thread's stack, and no
//   registration whose recursion id is on that stack is called; so an add-in's own note operations inside its
//   handler do not come back to it, while other add-ins (other recursion ids) see them.
// - NotesDeregisterHook returns only when no call of that handler is running on another thread, and no call of
//   it starts afterwards. A handler may deregister itself (its own running call does not wait).
#pragma once

#include "platform/api.h"
#include "platform/records/types.h"

// Event ids.
constexpr WORD EM_NSFNOTEOPEN = 5;
constexpr WORD EM_NSFNOTEOPENBYUNID = 10;
constexpr WORD EM_NSFNOTEUPDATE = 47;
constexpr WORD EM_NSFNOTEOPENEXTENDED = 64;
constexpr WORD EM_NSFNOTEUPDATEXTENDED = 102;

// Registration flags: when the handler is called.
constexpr WORD EM_REG_BEFORE = 0x0001;
constexpr WORD EM_REG_AFTER = 0x0002;

// Notification types of the event record.
constexpr WORD EM_BEFORE = 0;
constexpr WORD EM_AFTER = 1;

using HEMREGISTRATION = uint32_t;

// The argument list of one event (see the table above).
struct EMArgs {
  DBHANDLE Db;
  NOTEID NoteId;
  const UNIVERSALNOTEID* Unid;
  DWORD OpenFlags;
  DWORD SinceSequence;
  const TIMEDATE* SinceTime;
  NOTEHANDLE* NoteHandle;  // address of the opened note's handle
  NOTEHANDLE Note;         // the note being updated
  DWORD UpdateFlags;
};

// What a handler receives. The record and what it points to are valid for the length of the call.
struct EMRecord {
  WORD EId;
  WORD NotificationType;  // EM_BEFORE or EM_AFTER
  NotesStatus Status;     // the operation's status after it; 0 before it
  EMArgs Args;
  const char* UserName;   // the user the operation runs for ("" when none is known); see NotesGetUserName
};

using EMHandler = NotesStatus (*)(EMRecord* record);

extern "C" {

// A recursion id for a set of registrations (distinct in the process, never 0). ERR_HANDLES_EXHAUSTED after
// 65,535 ids.
PLATFORM_API NotesStatus NotesCreateRecursionId(WORD* recursionId);
// Registers handler for event eid. flags: EM_REG_BEFORE and/or EM_REG_AFTER (other bits refused). An event this
// platform never raises gives ERR_NOT_SUPPORTED; a null handler or handle address ERR_BAD_ARGUMENT.
PLATFORM_API NotesStatus NotesRegisterHook(WORD eid, WORD flags, EMHandler handler, WORD recursionId,
                                           HEMREGISTRATION* registration);
// ERR_INVALID_HANDLE for a registration that is unknown or already deregistered.
PLATFORM_API NotesStatus NotesDeregisterHook(HEMREGISTRATION registration);

// The note update of event 102: flags are 32 bits; the store reads kUpdateForce (1) of them as NotesUpdateNote
// does. Raises EM_NSFNOTEUPDATEXTENDED only.
PLATFORM_API NotesStatus NotesUpdateNoteExtended(NOTEHANDLE note, DWORD flags);

}  // extern "C"
