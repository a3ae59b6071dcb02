// zelto_picture: a user's program that renders a stored note's rich text as an XHTML fragment with every picture
// written inline as a data URI, on standard output. It links libzelto.so and uses only its installed headers.
//
//   zelto_picture DATABASE NOTEID [ITEM]    DATABASE relative to the data directory (notes.ini, ZELTO_INI),
//                                           NOTEID in decimal or 0x hex, ITEM "Body" unless given
//
// Exit status 0 on success; otherwise the reason is printed on standard error and the exit status is 1.
#include <cstdio>
#include <cstdlib>

#include "chunk/rtchunki.h"
#include "render/render.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: zelto_picture DATABASE NOTEID [ITEM]\n");
    return 1;
  }
  char* end = nullptr;
  const unsigned long noteId = std::strtoul(argv[2], &end, 0);
  if (end == argv[2] || *end != '\0' || noteId == 0 || noteId > 0xFFFFFFFFul) {
    std::fprintf(stderr, "zelto_picture: %s is not a note id\n", argv[2]);
    return 1;
  }
  LSXLsiSession session;
  // Connect the stored item (not created when it is missing) and define a chunk over all of it.
  auto* item = new ZeltoRTItem(&session);  // the session deletes what is left of it at its end
  NotesStatus status = item->Connect(nullptr, argv[1], static_cast<NOTEID>(noteId), argc > 3 ? argv[3] : "Body",
                                     0, nullptr);
  ZeltoRTChunk* all = status == 0 ? item->DefineChunk("Everything") : nullptr;
  if (all == nullptr) {
    std::fprintf(stderr, "zelto_picture: the item could not be read (status %u)\n", status != 0 ? status : 257u);
    return 1;
  }
  // Render it straight to standard output: pictures of any size as data URIs.
  status = RenderChunkToFile(all, "XHTML 1.0", "DataImages=Max", stdout);
  if (status != 0) {
    std::fprintf(stderr, "zelto_picture: the render failed with status %u\n", status);
    return 1;
  }
  delete item;
  return 0;
}
