// The handler of the hooked note events: cheap filters first, then the note workers under the cross-process lock,
// and the AutoUpdate of design elements for an allowed user's save of an AutoUpdate form.
#include <atomic>
#include <cstring>

#include "addin/addin_internal.h"
#include "platform/store/store.h"
#include "session/property.h"
#include "session/nocase.h"

namespace {

std::atomic<AddInNoteWorker> g_openWorker{nullptr};
std::atomic<AddInNoteWorker> g_updateWorker{nullptr};

constexpr DWORD kUpdateSkipped = 0x8000;

NotesStatus CallWorker(const std::atomic<AddInNoteWorker>& worker, DBHANDLE db, NOTEHANDLE note, char* client,
                       DWORD flags, WORD eventId) {
  const AddInNoteWorker w = worker.load(std::memory_order_acquire);
  if (w == nullptr) return ERR_FILE_OPEN;  // the worker is not built: 257
  return w(nullptr, db, note, client, addin_globals.web_process, flags, eventId);
}

// The AutoUpdate path of an update; true when it took the note (the handler then answers 725).
bool AutoUpdateForm(const EMRecord* r, DBHANDLE db, NOTEHANDLE note) {
  if (addin_globals.autoupdate_db[0] == '\0') return false;
  char title[257] = {};
  if (NotesGetItemText(note, "$TITLE", title, sizeof title) == 0 || title[0] == '\0') return false;
  if (NoCaseCmpN(title, "Drovantix AutoUp", 16) != 0) return false;
  WORD noteClass = 0;
  if (NotesGetNoteHeader(note, kNoteFieldClass, &noteClass) != NOERROR || noteClass != kNoteClassForm) return false;
  const char* user = r->UserName != nullptr ? r->UserName : "";
  int complete = 0;
  if (!AutoUpdateAllowed(user)) {
    // Copying design and unpacking archives runs with the server's rights, before the host has checked any right
    // of the saver: only a user the administrator names may start it.
    NotesLogText("Drovantix: AutoUpdate not allowed for '%s'", NOERROR, user);
  } else {
    const int replace = FindTextNoCase(title, "Replace") != nullptr ? 1 : 0;
    complete = AutoUpdateDesign(db, note, addin_globals.autoupdate_db, replace);
  }
  const char* outcome = complete ? "Drovantix AutoUpdate Complete" : "Drovantix AutoUpdate Incomplete";
  NotesSetItemText(note, "$TITLE", outcome, 0xFFFF);
  return true;
}

// The cross-process lock for the length of a scope.
class LockScope {
 public:
  LockScope() { locked_ = LockAddInMutex(&mutex_); }
  ~LockScope() { UnlockAddInMutex(&mutex_, locked_); }
  LockScope(const LockScope&) = delete;
  LockScope& operator=(const LockScope&) = delete;

 private:
  KERNELMUTEX mutex_ = 0;
  int locked_ = 0;
};

NotesStatus Handle(EMRecord* r) {
  char client[kClientTextSize];
  client[0] = '\0';
  switch (r->EId) {
    case EM_NSFNOTEOPEN:
    case EM_NSFNOTEOPENBYUNID:
    case EM_NSFNOTEOPENEXTENDED: {
      if (r->Status != NOERROR || r->NotificationType != EM_AFTER) return ERR_EM_CONTINUE;
      const NOTEHANDLE note = r->Args.NoteHandle != nullptr ? *r->Args.NoteHandle : NULLHANDLE;
      if (note == NULLHANDLE) return ERR_EM_CONTINUE;
      // Event 5 and 10 carry 16-bit flags; the record holds them widened already.
      const DWORD flags = r->Args.OpenFlags;
      if (addin_globals.web_process && (flags & (kOpenSummary | kOpenRawMime)) != 0) return ERR_EM_CONTINUE;
      LockScope lock;
      CallWorker(g_openWorker, r->Args.Db, note, client, flags, r->EId);
      return ERR_EM_CONTINUE;
    }
    case EM_NSFNOTEUPDATE:
    case EM_NSFNOTEUPDATEXTENDED: {
      if (r->Status != NOERROR || r->NotificationType == EM_AFTER) return ERR_EM_CONTINUE;
      const NOTEHANDLE note = r->Args.Note;
      if (note == NULLHANDLE) return ERR_EM_CONTINUE;
      DBHANDLE db = NULLHANDLE;
      NotesGetNoteHeader(note, kNoteFieldDatabase, &db);
      const DWORD flags = r->EId == EM_NSFNOTEUPDATE ? (r->Args.UpdateFlags & 0xFFFFu) : r->Args.UpdateFlags;
      if ((flags & kUpdateSkipped) != 0) return ERR_EM_CONTINUE;
      if (AutoUpdateForm(r, db, note)) return ERR_EM_CONTINUE;
      LockScope lock;
      const NotesStatus st = CallWorker(g_updateWorker, db, note, client, flags, r->EId);
      return st == ERR_EM_HANDLED ? ERR_EM_HANDLED : ERR_EM_CONTINUE;
    }
    default:
      return ERR_EM_CONTINUE;
  }
}

}  // namespace

void SetAddInWorkers(const addinworkers_info* workers) {
  g_openWorker.store(workers != nullptr ? workers->process_note_open : nullptr, std::memory_order_release);
  g_updateWorker.store(workers != nullptr ? workers->process_note_update : nullptr, std::memory_order_release);
}

extern "C" NotesStatus EMHandlerProc(EMRecord* r) {
  if (r == nullptr) return ERR_EM_CONTINUE;
  try {
    return Handle(r);
  } catch (...) {
    // Nothing the add-in does may stop the host's operation, nor leave the handler by an exception.
    NotesLogText("%s: Catastrophic error in event %u", NOERROR, kProductWord, static_cast<unsigned>(r->EId));
    return ERR_EM_CONTINUE;
  }
}
