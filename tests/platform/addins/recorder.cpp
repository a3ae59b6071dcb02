// A test add-in: a module library that a host (emhost) loads from notes.ini "HostAddins=". It registers its hooks
// in MainEntryPoint and writes one line for each event it receives, and for its attach and detach, to the file
// notes.ini "RecorderLog=" names (appended, one write per line, so several processes can share it).
//   RecorderHooks=5:2,10:2,...   the events and registration flags (default: the five note events, before and after)
//   RecorderAnswer=N             what it answers before an update (default 725)
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/em/em.h"

namespace {

// Plain storage: the destructor below may run after the module's C++ objects are gone.
HEMREGISTRATION g_registrations[16];
size_t g_registered = 0;
WORD g_recursionId = 0;

void Line(const std::string& text) {
  char path[1024];
  if (NotesIniGetText("RecorderLog", path, sizeof path) == 0) return;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string line = text + "\n";
  if (::write(fd, line.data(), line.size()) < 0) {
  }
  ::close(fd);
}

std::string UnidText(const UNIVERSALNOTEID* u) {
  if (u == nullptr) return "-";
  char text[33];
  std::snprintf(text, sizeof text, "%08X%08X%08X%08X", u->File.Innards[1], u->File.Innards[0], u->Note.Innards[1],
                u->Note.Innards[0]);
  return text;
}

NotesStatus Handler(EMRecord* r) {
  char line[1024];
  std::snprintf(line, sizeof line,
                "event eid=%u type=%u status=%u db=%u id=%u unid=%s flags=0x%X since=%u sincetime=%d handle=%u "
                "note=%u uflags=0x%X user=%s",
                r->EId, r->NotificationType, r->Status, r->Args.Db, r->Args.NoteId, UnidText(r->Args.Unid).c_str(),
                r->Args.OpenFlags, r->Args.SinceSequence, r->Args.SinceTime != nullptr ? 1 : 0,
                r->Args.NoteHandle != nullptr ? *r->Args.NoteHandle : 0, r->Args.Note, r->Args.UpdateFlags,
                r->UserName);
  Line(line);
  if (r->NotificationType == EM_BEFORE && (r->EId == EM_NSFNOTEUPDATE || r->EId == EM_NSFNOTEUPDATEXTENDED)) {
    const long answer = NotesIniGetNumber("RecorderAnswer");
    if (answer != 0) return static_cast<NotesStatus>(answer);
  }
  return ERR_EM_CONTINUE;
}

__attribute__((constructor)) void Attach() { Line("attach"); }

__attribute__((destructor)) void Detach() {
  for (size_t i = 0; i < g_registered; ++i) NotesDeregisterHook(g_registrations[i]);
  g_registered = 0;
  Line("detach");
}

}  // namespace

extern "C" __attribute__((visibility("default"))) NotesStatus MainEntryPoint() {
  NotesStatus st = NotesCreateRecursionId(&g_recursionId);
  if (st != NOERROR) return st;
  char hooks[256];
  std::string list = NotesIniGetText("RecorderHooks", hooks, sizeof hooks) > 0 ? hooks : "5:3,10:3,64:3,47:3,102:3";
  for (size_t start = 0; start < list.size() && g_registered < 16;) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    const std::string row = list.substr(start, end - start);
    const WORD eid = static_cast<WORD>(std::strtoul(row.c_str(), nullptr, 10));
    const size_t colon = row.find(':');
    const WORD flags = colon == std::string::npos
                           ? EM_REG_AFTER
                           : static_cast<WORD>(std::strtoul(row.c_str() + colon + 1, nullptr, 10));
    HEMREGISTRATION r = 0;
    st = NotesRegisterHook(eid, flags, Handler, g_recursionId, &r);
    if (st != NOERROR) break;
    g_registrations[g_registered++] = r;
    start = end + 1;
  }
  Line("main " + std::to_string(st) + " registered=" + std::to_string(g_registered));
  return st;
}
