// A program a user could write with libzelto.so and its installed headers: gathers the documents of a database
// into a collection, by formula or by view, sorts them by a title item and prints the titles in order, one a line.
//   zelto_collect <database> formula <selection formula> <title item>
//   zelto_collect <database> view <view name> <title item>
// Exit status 0 when every document was gathered and sorted. With ZELTO_COLLECT_TIMES set, the seconds of the
// gathering and of the sort go to standard error.
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
  const auto start = std::chrono::steady_clock::now();
  const unsigned long added = byView ? collection.AddByView("", argv[1], argv[3], "", "")
                                     : collection.AddByFormula("", argv[1], argv[3], "");
  if (added == 0) return 1;
  const std::string options = std::string("Title=") + argv[4];
  const auto gathered = std::chrono::steady_clock::now();
  if (collection.SortCollection(nullptr, nullptr, nullptr, options.c_str()) != 0) return 1;
  if (std::getenv("ZELTO_COLLECT_TIMES") != nullptr)
    std::fprintf(stderr, "gather %.3f s, sort %.3f s\n", std::chrono::duration<double>(gathered - start).count(),
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - gathered).count());
  std::string out;
  for (zelto_collection* e = collection.first_entry; e != nullptr; e = e->next) {
    out += e->TitleBlock()->title;
    out += '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
