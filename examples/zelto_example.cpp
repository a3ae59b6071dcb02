// The example program: the longest working road through the library, on the embedded store.
//
// Today's road: a session in an embedded data directory, memory taken from and given back to its tracked pool,
// trace lines at each debug level, a refused free shown to the "user", and the session's end with its report.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "platform/host.h"
#include "session/log.h"
#include "session/lsxsessi.h"

namespace {

uint16_t ShowMessage(const char* text, uint16_t /*kind*/) {
  std::printf("  [message to the user] %s\n", text);
  return 0;
}

void CountLine(const char* /*line*/, void* context) { ++*static_cast<int*>(context); }

std::string MakeDataDirectory() {
  char cwd[4096];
  std::string base = ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
  std::string dir = base + "/example-data";
  ::mkdir(dir.c_str(), 0755);
  std::string ini = dir + "/notes.ini";
  std::ofstream(ini, std::ios::trunc) << "[Notes]\nDirectory=" << dir << "\nDrovantixDebug=0\n";
  std::remove((dir + "/log.txt").c_str());
  ::setenv("ZELTO_INI", ini.c_str(), 1);
  HostSetIniPath(nullptr);
  return dir;
}

}  // namespace

int main() {
  std::printf("Zelto example\n\n");
  std::string dir = MakeDataDirectory();
  char path[1024];
  HostGetDataDirectory(path, sizeof path);
  std::printf("1. Data directory %s (notes.ini found through ZELTO_INI)\n", path);
  HostSetMessageRoutine(&ShowMessage);
  int lines = 0;
  HostSetLogSink(&CountLine, &lines);

  auto session = std::make_unique<LSXLsiSession>();
  std::printf("2. Session created: version %.1f, product name \"%s\", pool starts with one free %u-byte block\n",
              session->version, session->product_name, session->globals->blocks->size);

  std::printf("3. Blocks taken from the pool:\n");
  const uint32_t sizes[] = {20, 300, 5000, 70000};
  void* data[4];
  for (int i = 0; i < 4; ++i) {
    memblock_info* b = AllocTrackedBlockLarge(session.get(), __LINE__, "example", sizes[i], 1);
    data[i] = b != nullptr ? b->data : nullptr;
    if (b != nullptr) {
      std::printf("   asked %6u bytes -> block of %6u bytes (%s), taken %u time(s)\n", sizes[i], b->size,
                  b->backing == kBackingHeap ? "heap" : "platform memory", b->uses);
    }
  }
  TrackedFree(session.get(), __LINE__, "example", data[1]);
  void* again = TrackedAlloc(session.get(), __LINE__, "example", 400, 0);
  std::printf("   freed the 300-byte request and asked 400 bytes (same size class): %s block came back\n",
              again == data[1] ? "the same" : "another");
  char* copy = TrackedStrDup(session.get(), __LINE__, "example", "rich text", 0);
  std::printf("   tracked copy of a text: \"%s\"\n", copy);

  std::printf("4. Trace lines at each debug level (DrovantixDebug):\n");
  for (long level = 0; level <= 5; ++level) {
    NotesIniSetNumber("DrovantixDebug", level);
    RefreshDebugLevel();
    int before = lines;
    for (uint16_t above = 0; above <= 4; ++above) {
      LogTraceAbove(above, "Example trace: level %d, shown above %d", DebugLevel, above);
    }
    std::printf("   DrovantixDebug=%ld -> %d trace line(s) written\n", level, lines - before);
  }

  std::printf("5. Freeing a pointer the pool did not hand out:\n");
  TrackedFree(session.get(), __LINE__, "example", static_cast<char*>(data[0]) + 10);

  std::printf("6. Session destroyed with blocks still in use; its report goes to the log.\n");
  session.reset();
  HostSetLogSink(nullptr, nullptr);

  HostGetLogPath(path, sizeof path);
  std::printf("\nThe log (%s):\n", path);
  std::ifstream log(path);
  std::string line;
  while (std::getline(log, line)) std::printf("   %s\n", line.c_str());
  std::printf("\nDone: %d log lines, %u platform memory handles left.\n", lines, HostLiveMemoryHandles());
  return 0;
}
