// A program a user could write with libzelto.so and its installed headers: gathers the documents of a database
// into a collection, by formula or by view, sorts them by a title item and prints the titles in order, one a line.
//   zelto_collect <database> formula <selection formula> <title item>
//   zelto_collect <database> view <view name> <title item>
// Exit status 0 when every document was gathered and sorted.
#include <cstdio>
#include <cstring>
#include <string>

#include "collection/collection.h"
#include "session/lsxsessi.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: zelto_collect <database> formula|view <text> <title item>\n");
    return 2;
  }
  LSXLsiSession session;
  ZeltoCollection collection(&session);
  const bool byView = std::strcmp(argv[2], "view") == 0;
  const unsigned long added = byView ? collection.AddByView("", argv[1], argv[3], "", "")
                                     : collection.AddByFormula("", argv[1], argv[3], "");
  if (added == 0) return 1;
  const std::string options = std::string("Title=") + argv[4];
  if (collection.SortCollection(nullptr, nullptr, nullptr, options.c_str()) != 0) return 1;
  std::string out;
  for (zelto_collection* e = collection.first_entry; e != nullptr; e = e->next) {
    out += e->TitleBlock()->title;
    out += '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
