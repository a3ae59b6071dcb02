// Start-up of the add-in: settings, admission of the host process, the global session, the recognised templates,
// the hook registrations; and the undoing of all of it when the library is unloaded.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "addin/addin_internal.h"
#include "platform/kernel/kernel.h"
#include "session/charsetnames.h"
#include "session/cnumbers.h"
#include "session/colors.h"
#include "session/lsxsessi.h"
#include "session/nocase.h"

// Brings the add-in up once per process and takes it down when the library is unloaded.
// MainEntryPoint runs StartUp under the state mutex: it reads the settings, checks the host's
// module name against the task list, makes the session, loads the templates, installs the workers
// and then registers the rows of this table. RegisterHook records each row's handle and success,
// which DeregisterHook needs later. Unloading goes the other way: hooks first, then the lists,
// then the session whose pool holds them. Loops over the table stop at the row with the null name.
emhook_info addin_hooks[6] = {
    {EM_NSFNOTEOPEN, EM_REG_AFTER, 0, 0, "EM_NSFNOTEOPEN"},
    {EM_NSFNOTEOPENBYUNID, EM_REG_AFTER, 0, 0, "EM_NSFNOTEOPENBYUNID"},
    {EM_NSFNOTEOPENEXTENDED, EM_REG_AFTER, 0, 0, "EM_NSFNOTEOPENEXTENDED"},
    {EM_NSFNOTEUPDATE, EM_REG_BEFORE, 0, 0, "EM_NSFNOTEUPDATE"},
    {EM_NSFNOTEUPDATEXTENDED, EM_REG_BEFORE, 0, 0, "NSFNOTEUPDATEXTENDED"},
    {0, 0, 0, 0, nullptr},
};

// Static storage starts out zeroed, so the flags are 0 and the pointers null before AddInAttach
// stores the handler.
addinglobals_info addin_globals;

namespace {
// Constant-initialised and trivially destroyed: usable by the library's destructor whatever ran before it.
std::recursive_mutex g_stateMutex;
}  // namespace

std::recursive_mutex& AddInStateMutex() { return g_stateMutex; }

namespace {

constexpr int kRowCount = 5;

// Reads a notes.ini text of at most `limit` characters into buffer (limit + 1 bytes); empty when it is unset or
// longer (refused whole, logged).
void IniText(const char* name, char* buffer, uint16_t limit) {
  // Clearing limit + 1 bytes supplies the terminator, since the copy below brings none. The copy
  // fits because IniSettingText refuses a value longer than the limit.
  std::memset(buffer, 0, static_cast<size_t>(limit) + 1);
  const std::string value = IniSettingText(name, limit);
  std::memcpy(buffer, value.data(), value.size());
}

void UpperCase(char* text) {
  for (char* p = text; *p != '\0'; ++p) *p = static_cast<char>(ToUpperAscii(*p));
}

// The kind of process the module path names, admitted by the task list; false when the process is skipped.
bool Admit(const char* path, const char* tasks, const char** kind, int32_t* web) {
  // An empty task list admits HTTP and SERVER only, plus both NOTES modules when
  // DrovantixXPagesEnabled is exactly 1. A list that begins with '@' admits all five modules. The
  // comparisons are case-sensitive, so path and list must already be upper-cased.
  const bool open = tasks[0] == '\0' || tasks[0] == '@';
  const bool all = tasks[0] == '@';
  char xpages[3];
  IniText("DrovantixXPagesEnabled", xpages, 2);
  const bool xpagesOn = xpages[0] != '\0' && std::atoi(xpages) == 1;
  struct Rule {
    const char* module;
    bool admitted;
    const char* kind;
    int32_t web;
  };
  const Rule rules[] = {
      {"HTTP.", open || std::strstr(tasks, "HTTP") != nullptr, "HTTP", 1},
      {"SERVER.", open || std::strstr(tasks, "SERVER") != nullptr, "SERVER", 0},
      {"NOTES.", all || std::strstr(tasks, "NOTES") != nullptr || xpagesOn, "NOTES", 0},
      {"NOTES2.", all || std::strstr(tasks, "NOTES2") != nullptr || xpagesOn, "HTTP2", 1},
      {"AMGR.", all || std::strstr(tasks, "AMGR") != nullptr, "AMGR", 0},
  };
  for (const Rule& r : rules) {
    // A row that fits the path but is not admitted does not end the search; the first row that
    // passes both tests sets the kind.
    if (std::strstr(path, r.module) != nullptr && r.admitted) {
      *kind = r.kind;
      *web = r.web;
      return true;
    }
  }
  return false;
}

// Returns all nodes to the session's pool, so it must run before the session is deleted. Without a
// session it only drops the pointers. The state mutex must be held.
void FreeTemplates() {
  LSXLsiSession* s = addin_globals.session;
  // The cache entries only refer to templates through `matched`; the templates themselves are
  // released once, in the list loop below.
  for (replicamatch_info* m = addin_globals.match_cache; m != nullptr;) {
    replicamatch_info* next = m->next;
    if (s != nullptr) s->ZeltoDeallocPtr(m);
    m = next;
  }
  addin_globals.match_cache = nullptr;
  for (designname_info* d = addin_globals.design_names; d != nullptr;) {
    designname_info* next = d->next;
    if (s != nullptr) s->ZeltoDeallocPtr(d);
    d = next;
  }
  addin_globals.design_names = nullptr;
  for (template_info* t = addin_globals.templates; t != nullptr;) {
    template_info* next = t->next;
    for (templateform_info* f = t->forms; f != nullptr;) {
      templateform_info* fnext = f->next;
      if (s != nullptr) {
        if (f->field_list != nullptr) s->ZeltoDeallocPtr(f->field_list);
        s->ZeltoDeallocPtr(f);
      }
      f = fnext;
    }
    if (s != nullptr) s->ZeltoDeallocPtr(t);
    t = next;
  }
  addin_globals.templates = nullptr;
  // Both point into the nodes just released, so they are cleared with the lists.
  addin_globals.last_template = nullptr;
  addin_globals.last_form = nullptr;
}

__attribute__((constructor)) void AddInAttach() { addin_globals.handler = EMHandlerProc; }

__attribute__((destructor)) void AddInDetach() { AddInProcessDetach(); }

}  // namespace

bool EnsureGlobalSession() {
  if (addin_globals.session != nullptr) return true;
  auto* session = new (std::nothrow) LSXLsiSession();
  // A session without its globals counts as a failed one. Failure is not remembered, so the next
  // caller tries again.
  if (session != nullptr && session->globals == nullptr) {
    delete session;
    session = nullptr;
  }
  if (session == nullptr) {
    NotesLogText("%s: Processing disabled because of memory restrictions.", NOERROR, kProductWord);
    // With the remembered level at 0, the next decision that finds processing enabled logs it as
    // newly enabled.
    addin_globals.enabled_level = 0;
    return false;
  }
  addin_globals.session = session;
  return true;
}

int GetProcessPath(char* buffer, uint16_t size) {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  const WORD length = KernelGetModuleFileName(buffer, size);
  if (length == 0) {
    buffer[0] = '\0';
    return 0;
  }
  // An executable here has no extension: the admission tests look for "NAME." as they would in "NAME.EXE".
  const char* slash = std::strrchr(buffer, '/');
  const char* last = slash != nullptr ? slash + 1 : buffer;
  // Only the last component is tested, so a dot in a directory name does not count: "/opt/x/http"
  // becomes "/OPT/X/HTTP.". The dot and its terminator need two bytes after the text; when they do
  // not fit, the dot is left out and Admit finds no module name at the end.
  if (std::strchr(last, '.') == nullptr && static_cast<size_t>(length) + 1 < size) {
    buffer[length] = '.';
    buffer[length + 1] = '\0';
  }
  UpperCase(buffer);
  return 1;
}

NotesStatus RegisterHook(int row) {
  // Row 5 passes the range test and is turned away by its null name. A row outside the table is
  // ignored and reported as success.
  if (row < 0 || row > kRowCount || addin_hooks[row].name == nullptr) return NOERROR;
  emhook_info& h = addin_hooks[row];
  // All rows share one handler and one recursion id, so StartUp has to obtain the id before the
  // first call.
  const NotesStatus st =
      NotesRegisterHook(h.hook_id, h.flags, addin_globals.handler, addin_globals.recursion_id, &h.registration);
  h.registered = st == NOERROR ? 1 : 0;
  return st;
}

NotesStatus DeregisterHook(int row) {
  if (row < 0 || row > kRowCount || addin_hooks[row].name == nullptr) return NOERROR;
  emhook_info& h = addin_hooks[row];
  // A row that was never registered counts as success, which lets the unload loop run over a table
  // that was only partly registered.
  if (!h.registered) return NOERROR;
  const NotesStatus st = NotesDeregisterHook(h.registration);
  // Cleared whatever the status, so one registration is never handed back twice.
  h.registered = 0;
  return st;
}

void CleanupAddInGlobals() {
  std::lock_guard<std::recursive_mutex> lock(AddInStateMutex());
  // Allows a later MainEntryPoint call to run the whole start-up again.
  addin_globals.started = 0;
  FreeTemplates();
  delete addin_globals.session;
  addin_globals.session = nullptr;
}

void AddInProcessDetach() {
  // The hooks go first: once NotesDeregisterHook has returned, no event runs on the state freed below.
  if (addin_globals.admitted) {
    // Done without the state mutex: an event still running may need that mutex to finish its
    // decision.
    for (int row = 0; addin_hooks[row].name != nullptr; ++row)
      if (DeregisterHook(row) != NOERROR) break;
    addin_globals.admitted = 0;
  }
  CloseAddInMutex();
  CleanupAddInGlobals();
}

namespace {

NotesStatus StartUp() {
  std::lock_guard<std::recursive_mutex> lock(AddInStateMutex());
  addinglobals_info& g = addin_globals;
  if (g.started) return NOERROR;
  // Set before the work, so that a skipped process is not examined again; later calls return
  // NOERROR at once.
  g.started = 1;
  // After a clean-up and a quick restart, the settings kept from the earlier run could still be
  // less than a second old.
  ForgetDecisionSettings();
  if (g.handler == nullptr) g.handler = EMHandlerProc;
  std::snprintf(g.role_label, sizeof g.role_label, "%s", "Server");

  g.debug_level = static_cast<uint16_t>(NotesIniGetNumber("DrovantixDebug"));
  IniText("DrovantixCharset", g.charset_name, sizeof g.charset_name - 1);
  if (g.charset_name[0] != '\0' && CharsetIdOfName(g.charset_name, 0) == 0) {
    // The name goes into the conversions' settings and MIME headers: one nobody knows would be declared as it is.
    NotesLogText("%s: notes.ini DrovantixCharset='%s' names no character set known here: iso-8859-1 is used", NOERROR,
                 kProductWord, g.charset_name);
    // Emptying the name sends an unknown character set through the same default as an unset one.
    // The id is taken further down, from the name that finally stands.
    g.charset_name[0] = '\0';
  }
  if (g.charset_name[0] == '\0') std::snprintf(g.charset_name, sizeof g.charset_name, "%s", "iso-8859-1");
  IniText("DrovantixIconFont", g.icon_font, sizeof g.icon_font - 1);
  if (g.icon_font[0] == '\0') std::snprintf(g.icon_font, sizeof g.icon_font, "%s", "Arial");
  g.charset_id = CharsetToCSID(g.charset_name, 32);
  IniText("DrovantixServerTasks", g.server_tasks, sizeof g.server_tasks - 1);
  UpperCase(g.server_tasks);

  if (!GetProcessPath(g.process_kind, sizeof g.process_kind)) {
    NotesLogText("Drovantix (server): Failed to get the name of the process", NOERROR);
    // Here and for a skipped process the host is told NOERROR: the add-in stays loaded, but
    // without hooks.
    return NOERROR;
  }
  const char* kind = nullptr;
  if (!Admit(g.process_kind, g.server_tasks, &kind, &g.web_process)) {
    if (g.debug_level != 0) NotesLogText("Drovantix (server): Process '%s' skipped", NOERROR, g.process_kind);
    return NOERROR;
  }
  // From here on the field holds the short kind, such as "HTTP", instead of the module path. The
  // kind is a string literal from Admit's table, so it does not overlap the buffer being written.
  std::snprintf(g.process_kind, sizeof g.process_kind, "%s", kind);
  if (g.debug_level != 0) NotesLogText("Drovantix (server): Process '%s' allowed", NOERROR, g.process_kind);

  IniText("DrovantixAutoUpdateDB", g.autoupdate_db, sizeof g.autoupdate_db - 1);

  // A session may already exist when a decision or an AutoUpdate run came first. The templates are
  // then not loaded here; Decide loads them when it finds the list empty.
  if (g.session == nullptr) {
    if (!EnsureGlobalSession()) return NOERROR;
    LoadRecognizedTemplates();
  }
  // With kAddInVersion 3.0 the text is "Drovantix Edit V3.0".
  if (g.version_text[0] == '\0')
    FormatC(g.version_text, sizeof g.version_text, "Drovantix Edit V%3.1f", kAddInVersion);

  // Static because its address is handed over. The workers are set before any hook is registered,
  // since events can arrive from the first registration on.
  static const addinworkers_info workers{ProcessNoteOpen, ProcessNoteUpdate};
  SetAddInWorkers(&workers);
  // Set before the registrations, so that unloading also undoes a start-up that stopped part-way.
  g.admitted = 1;
  NotesStatus st = NotesCreateRecursionId(&g.recursion_id);
  if (st != NOERROR) {
    NotesLogText("Drovantix: Error initializing in '%s' process", st, g.process_kind);
  } else {
    for (int row = 0; addin_hooks[row].name != nullptr; ++row) {
      st = RegisterHook(row);
      // If row 2 fails, rows 0 and 1 stay registered and rows 3 and 4 are never tried. The failing
      // status goes back to the host.
      if (st != NOERROR) break;
    }
  }
  // The HTML parser needs no process-wide set-up: each import makes and releases its own parser document.
  return st;
}

}  // namespace

// No exception may cross this C boundary into the host, so one is logged and turned into an error
// status.
extern "C" NotesStatus MainEntryPoint(void) {
  try {
    return StartUp();
  } catch (...) {
    NotesLogText("%s: Catastrophic error at start-up", NOERROR, kProductWord);  // no status text tells it
    return ERR_FILE_OPEN;
  }
}
