// A program a user could write with libzelto.so and its installed headers: gathers every document of a database
// into a collection, titled by an item, and writes the collection as one EPUB 3 book.
//   zelto_collepub <database> <title item> <book.epub>
// Exit status 0 when the book was written (the collection's status 0).
#include <cstdio>
#include <string>

#include "collection/collection.h"
#include "session/lsxsessi.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: zelto_collepub <database> <title item> <book.epub>\n");
    return 2;
  }
  LSXLsiSession session;
  ZeltoCollection collection(&session);
  if (collection.AddByFormula("", argv[1], "SELECT @All", "") == 0) return 1;
  const std::string options = std::string("Title=") + argv[2];
  collection.ExportToEPub(argv[3], "", options.c_str(), 0, nullptr, nullptr, nullptr);
  if (collection.status != 0) {
    std::fprintf(stderr, "status %u, own error %u\n", collection.status, collection.own_error);
    return 1;
  }
  return 0;
}
