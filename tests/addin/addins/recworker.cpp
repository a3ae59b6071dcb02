// A test add-in that plays the note workers: loaded after libzelto.so (notes.ini "HostAddins="), it installs itself
// as the add-in's open and update workers and writes one line per call to notes.ini "RecWorkerLog=":
//   <open|update> eid=N flags=0xN web=N lock=<held|free|none>[ decide=N client=TEXT template=NAME form=NAME]
// lock: whether another thread finds the add-in's mutex owned while the worker runs (none: no mutex exists).
//   RecWorkerStatus=N   what the workers answer (default 0)
//   RecWorkerDecide=1   the workers also ask the enable decision and write its answer
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "addin/addin.h"
#include "addin/addin_internal.h"
#include "platform/kernel/kernel.h"

namespace {

void Line(const std::string& text) {
  char path[1024];
  if (NotesIniGetText("RecWorkerLog", path, sizeof path) == 0) return;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string line = text + "\n";
  if (::write(fd, line.data(), line.size()) < 0) {
  }
  ::close(fd);
}

std::string LockState() {
  std::string state = "failed";
  std::thread probe([&] {
    BOOL created = 0;
    KERNELMUTEX m = 0;
    if (KernelMutexCreate("Drovantix", 0, &created, &m) != NOERROR) return;
    if (created) {
      state = "none";
    } else {
      const KernelWaitResult r = KernelMutexWait(m, 0);
      if (r == kKernelWaitTimeout) {
        state = "held";
      } else {
        state = "free";
        KernelMutexRelease(m);
      }
    }
    KernelMutexClose(m);
  });
  probe.join();
  return state;
}

NotesStatus Work(const char* what, DBHANDLE db, NOTEHANDLE note, char* client, int32_t web, DWORD flags, WORD eid) {
  char line[1024];
  std::snprintf(line, sizeof line, "%s eid=%u flags=0x%X web=%d lock=%s", what, eid, flags, web, LockState().c_str());
  std::string text = line;
  if (NotesIniGetNumber("RecWorkerDecide") != 0) {
    addinmatch_info match{};
    const int decided = NoteIsDrovantixEditEnabled(db, note, client, 0, &match);
    std::snprintf(line, sizeof line, " decide=%d client=%s template=%s form=%s", decided, client,
                  match.matched_template != nullptr ? match.matched_template->name : "-",
                  match.matched_form != nullptr ? match.matched_form->name : "-");
    text += line;
  }
  Line(text);
  return static_cast<NotesStatus>(NotesIniGetNumber("RecWorkerStatus"));
}

NotesStatus Open(void*, DBHANDLE db, NOTEHANDLE note, char* client, int32_t web, DWORD flags, WORD eid) {
  return Work("open", db, note, client, web, flags, eid);
}

NotesStatus Update(void*, DBHANDLE db, NOTEHANDLE note, char* client, int32_t web, DWORD flags, WORD eid) {
  return Work("update", db, note, client, web, flags, eid);
}

__attribute__((destructor)) void Detach() { SetAddInWorkers(nullptr); }

}  // namespace

extern "C" __attribute__((visibility("default"))) NotesStatus MainEntryPoint() {
  static const addinworkers_info workers{Open, Update};
  SetAddInWorkers(&workers);
  return NOERROR;
}
