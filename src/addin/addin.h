// Folder addin/: the host add-in, the library as a host process loads it: it admits or skips the process,
// registers its note hooks and converts recognised documents on open and on save. It may use import/,
// collection/ and what lies below them.
//
// The Extension Manager add-in: what the host calls (MainEntryPoint once, EMHandlerProc for each hooked note event),
// the enable decision the note workers ask, and the table through which the handler reaches the note workers.
//
// Loaded by a host, the library reads its notes.ini settings, admits or skips the process by the host module's name
// and "DrovantixServerTasks", creates the one global session of the process, loads the recognised templates and
// registers its five note hooks: the three note opens (after the open) and the two note updates (before the write).
// The handler answers 725 (go on) to every event, except 10672 when the update worker answered exactly that.
#pragma once

#include <cstdint>

#include "platform/api.h"
#include "platform/em/em.h"
#include "session/export.h"

struct template_info;
struct templateform_info;

// A note worker: (caller context (null), database, note, client text of kClientTextSize bytes (starts empty; the
// enable decision fills it), web-process flag, the event's open or update flags widened to 32 bits, event id).
using AddInNoteWorker = NotesStatus (*)(void* context, DBHANDLE db, NOTEHANDLE note, char* client, int32_t web,
                                        DWORD flags, WORD eventId);

// The workers the handler hands opens and updates to. An entry left null answers 257 (not built), which the handler
// turns into 725 like any other answer but 10672.
struct addinworkers_info {
  AddInNoteWorker process_note_open;
  AddInNoteWorker process_note_update;
};

constexpr size_t kClientTextSize = 256;

// What the enable decision matched: the template (null for none) and its form (null when the template matched
// without a form of its list). Both stay valid until the add-in is unloaded.
struct addinmatch_info {
  const template_info* matched_template;
  const templateform_info* matched_form;
};

extern "C" {
// Start-up; 0, or the platform status of the recursion id or of the first registration that failed.
ZELTO_API NotesStatus MainEntryPoint(void);
// The hooked events; 725, or 10672 when the update worker answered 10672.
ZELTO_API NotesStatus EMHandlerProc(EMRecord* record);
}

// Installs the note workers (null: none). Called by the note workers at start-up, and by tests.
ZELTO_API void SetAddInWorkers(const addinworkers_info* workers);

// 1 when the document may be edited through the add-in, with the worker's instruction in client (at least
// kClientTextSize bytes): "$XPAGE", "$XPAGE:<fields>", "$CLASSIC", "$CLASSIC:<fields>", "File=auto" or the
// document's "$Drovantix" text; 0 otherwise (client left as it was). flags is not used. match (may be null) receives
// the template and form of this decision.
ZELTO_API int NoteIsDrovantixEditEnabled(DBHANDLE db, NOTEHANDLE note, char* client, DWORD flags,
                                         addinmatch_info* match = nullptr);

// The kind of a matched template: 1 XPages, 2 classic web editing; 0 for null.
ZELTO_API int32_t AddInTemplateKind(const template_info* matched);

// What unloading the library does (its destructor calls it): deregisters the hooks of an admitted process and frees
// the add-in's state and the global session. A program that links the library statically calls it itself.
ZELTO_API void AddInProcessDetach(void);

// The note workers the add-in installs at start-up (the handler calls them under the lock): ProcessNoteOpen after
// a note open, ProcessNoteUpdate before a note update. Arguments as AddInNoteWorker.
ZELTO_API NotesStatus ProcessNoteOpen(void* context, DBHANDLE db, NOTEHANDLE note, char* client, int32_t web,
                                      DWORD flags, WORD eventId);
ZELTO_API NotesStatus ProcessNoteUpdate(void* context, DBHANDLE db, NOTEHANDLE note, char* client, int32_t web,
                                        DWORD flags, WORD eventId);

// Test hook: what the note workers are about to hand to a conversion or a link pass. operation: "ConvertToHTML",
// "ConvertToMIME", "ConvertFromHTMLBackend", "SynchronizeAttachments", "WikiMatching", "LinkMatching" or
// "RegexLink"; field: the connected field; target: the item written (conversions) or the view (link passes);
// arguments (link passes only, else null): server, database path, view, key field, second key field. A hook that
// throws stands for a failure inside the conversion.
struct addinconversion_info {
  const char* operation;
  const char* field;
  const char* target;
  const char* options;
  const char* const* arguments;
};
using AddInConversionHook = void (*)(const addinconversion_info* call);
// Installs the hook (null: none).
ZELTO_API void SetAddInConversionHook(AddInConversionHook hook);
