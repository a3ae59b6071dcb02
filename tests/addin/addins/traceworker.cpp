// A test add-in loaded after libzelto.so (notes.ini "HostAddins="): it installs itself around the add-in's own
// note workers and writes, for each run, one line to notes.ini "TraceWorkerLog=":
//   <open|update> <pid> <begin ns> <end ns> <status>
// with the machine's monotonic clock, so that the runs of several processes can be laid side by side.
// With notes.ini "ConversionLog=" it also records what the workers hand to each conversion and link pass, one line
// each (line ends in the texts written as \n):
//   <operation>|<field>|<target>|<options>[|args:<server>|<database>|<view>|<key>|<second key>]
// and with "ConversionThrowAt=" naming an operation, throws there (a failure inside that conversion). With
// "ConversionPauseAt=" naming an operation, writes "paused in <operation>" to standard output there and sleeps for
// "ConversionPauseMs=" milliseconds (default 120000): the process stays inside its worker, holding the lock.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "addin/addin.h"

namespace {

uint64_t Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

void AppendLine(const char* setting, const std::string& line) {
  char path[1024];
  if (NotesIniGetText(setting, path, sizeof path) == 0) return;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (::write(fd, line.data(), line.size()) < 0) {
  }
  ::close(fd);
}

void Line(const char* what, uint64_t begin, uint64_t end, NotesStatus status) {
  char line[160];
  std::snprintf(line, sizeof line, "%s %d %llu %llu %u\n", what, static_cast<int>(::getpid()),
                static_cast<unsigned long long>(begin), static_cast<unsigned long long>(end), status);
  AppendLine("TraceWorkerLog", line);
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

std::string OneLine(const char* text) {
  std::string out;
  for (const char* c = text != nullptr ? text : ""; *c != '\0'; ++c) out += *c == '\n' ? std::string("\\n") : std::string(1, *c);
  return out;
}

void Conversion(const addinconversion_info* call) {
  std::string line = OneLine(call->operation) + "|" + OneLine(call->field) + "|" + OneLine(call->target) + "|" +
                     OneLine(call->options);
  if (call->arguments != nullptr) {
    line += "|args:";
    for (int i = 0; i < 5; ++i) line += (i != 0 ? "|" : "") + OneLine(call->arguments[i]);
  }
  AppendLine("ConversionLog", line + "\n");
  char throwAt[64];
  if (NotesIniGetText("ConversionThrowAt", throwAt, sizeof throwAt) != 0 && std::strcmp(throwAt, call->operation) == 0)
    throw std::runtime_error("a failure inside the conversion");
  char pauseAt[64];
  if (NotesIniGetText("ConversionPauseAt", pauseAt, sizeof pauseAt) != 0 && std::strcmp(pauseAt, call->operation) == 0) {
    const std::string said = std::string("paused in ") + call->operation + "\n";
    if (::write(1, said.data(), said.size()) < 0) {
    }
    const long ms = NotesIniGetNumber("ConversionPauseMs");
    const long wait = ms > 0 ? ms : 120000;
    timespec t{wait / 1000, (wait % 1000) * 1000000L};
    while (::nanosleep(&t, &t) != 0) {
    }
  }
}

__attribute__((destructor)) void Detach() {
  SetAddInWorkers(nullptr);
  SetAddInConversionHook(nullptr);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) NotesStatus MainEntryPoint() {
  static const addinworkers_info workers{Open, Update};
  SetAddInWorkers(&workers);
  SetAddInConversionHook(Conversion);
  return NOERROR;
}
