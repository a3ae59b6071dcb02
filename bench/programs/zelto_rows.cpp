// A program a user could write with libzelto.so and its installed headers: exports every document of a database
// row by row to a file.
//   zelto_rows <database> csv|json <output file> <field list> [options]
// Exit status 0 when the export's status is 0.
#include <cstdio>
#include <cstring>
#include <string>

#include "collection/collection.h"
#include "session/lsxsessi.h"

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: zelto_rows <database> csv|json <output file> <field list> [options]\n");
    return 2;
  }
  LSXLsiSession session;
  ZeltoCollection collection(&session);
  if (collection.AddByFormula("", argv[1], "", "") == 0) return 1;
  std::string fields = argv[4];
  const char* options = argc == 6 ? argv[5] : "";
  if (std::strcmp(argv[2], "json") == 0)
    collection.ExportToJSON(argv[3], "", fields.c_str(), "", options, 0, nullptr);
  else
    collection.ExportToCSV(argv[3], "", fields.c_str(), "", options, 0, nullptr);
  return collection.status == 0 ? 0 : 1;
}
