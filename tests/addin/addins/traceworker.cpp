// A test add-in loaded after libzelto.so (notes.ini "HostAddins="): it installs itself around the add-in's own
// note workers and writes, for each run, one line to notes.ini "TraceWorkerLog=":
//   <open|update> <pid> <begin ns> <end ns> <status>
// with the machine's monotonic clock, so that the runs of several processes can be laid side by side.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "addin/addin.h"

namespace {

uint64_t Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

void Line(const char* what, uint64_t begin, uint64_t end, NotesStatus status) {
  char path[1024];
  if (NotesIniGetText("TraceWorkerLog", path, sizeof path) == 0) return;
  char line[160];
  const int n = std::snprintf(line, sizeof line, "%s %d %llu %llu %u\n", what, static_cast<int>(::getpid()),
                              static_cast<unsigned long long>(begin), static_cast<unsigned long long>(end), status);
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (::write(fd, line, static_cast<size_t>(n)) < 0) {
  }
  ::close(fd);
}

NotesStatus Open(void* context, DBHANDLE db, NOTEHANDLE note, char* client, int32_t web, DWORD flags, WORD eid) {
  const uint64_t begin = Now();
  const NotesStatus st = ProcessNoteOpen(context, db, note, client, web, flags, eid);
  Line("open", begin, Now(), st);
  return st;
}

NotesStatus Update(void* context, DBHANDLE db, NOTEHANDLE note, char* client, int32_t web, DWORD flags, WORD eid) {
  const uint64_t begin = Now();
  const NotesStatus st = ProcessNoteUpdate(context, db, note, client, web, flags, eid);
  Line("update", begin, Now(), st);
  return st;
}

__attribute__((destructor)) void Detach() { SetAddInWorkers(nullptr); }

}  // namespace

extern "C" __attribute__((visibility("default"))) NotesStatus MainEntryPoint() {
  static const addinworkers_info workers{Open, Update};
  SetAddInWorkers(&workers);
  return NOERROR;
}
