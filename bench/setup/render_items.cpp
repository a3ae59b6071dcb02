// setup_render_items: makes the notes of the XHTML render benchmark before anything is timed.
//
//   setup_render_items INI DATABASE N [N ...]
//
// With INI as notes.ini, makes DATABASE (relative to the data directory; it must not exist yet) and saves in it one
// note per N whose "Body" is the render item of N paragraphs (bench/render_item.h). Prints "N NOTEID" for each, one
// a line, in the order given. Exit status 0 when every note was saved; otherwise the failing step is printed on
// standard error and the exit status is 1.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/host.h"
#include "platform/store/store.h"
#include "render_item.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: setup_render_items INI DATABASE N [N ...]\n");
    return 1;
  }
  HostSetIniPath(argv[1]);
  if (const NotesStatus st = PlatformCreateDatabase(argv[2], "bench", nullptr); st != 0) {
    std::fprintf(stderr, "setup_render_items: making %s failed with status %u\n", argv[2], st);
    return 1;
  }
  DBHANDLE db = NULLHANDLE;
  if (const NotesStatus st = NotesOpenDatabase(argv[2], &db); st != 0) {
    std::fprintf(stderr, "setup_render_items: opening %s failed with status %u\n", argv[2], st);
    return 1;
  }
  std::vector<std::pair<unsigned long, NOTEID>> made;
  for (int i = 3; i < argc; ++i) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(argv[i], &end, 10);
    const NOTEID id = end != argv[i] && *end == '\0' && n > 0 ? benchkit::StoreRenderItem(db, n) : 0;
    if (id == 0) {
      std::fprintf(stderr, "setup_render_items: the item of %s paragraphs was not saved\n", argv[i]);
      NotesCloseDatabase(db);
      return 1;
    }
    made.emplace_back(n, id);
  }
  NotesCloseDatabase(db);
  for (const auto& [n, id] : made) std::printf("%lu %u\n", n, static_cast<unsigned>(id));
  return 0;
}
