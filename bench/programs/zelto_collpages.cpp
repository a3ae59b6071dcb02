// A program a user could write with libzelto.so and its installed headers: gathers every document of a database
// into a collection, titled by an item, and writes the collection as HTML pages: one page per document, named from
// the given path and the document's UNID, beside it.
//   zelto_collpages <database> <title item> <pages.html>
// Exit status 0 when every page was written (the collection's status 0).
#include <cstdio>
#include <string>

#include "collection/collection.h"
#include "session/lsxsessi.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: zelto_collpages <database> <title item> <pages.html>\n");
    return 2;
  }
  LSXLsiSession session;
  ZeltoCollection collection(&session);
  if (collection.AddByFormula("", argv[1], "SELECT @All", "") == 0) return 1;
  const std::string options = std::string("Title=") + argv[2];
  collection.ExportToHTML(argv[3], "HTML", options.c_str(), 0, nullptr, nullptr, nullptr);
  if (collection.status != 0) {
    std::fprintf(stderr, "status %u, own error %u\n", collection.status, collection.own_error);
    return 1;
  }
  return 0;
}
