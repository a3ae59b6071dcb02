// Full-text query text from outside: a query the translation accepts is one the engine runs (never a syntax error
// of the engine's own), a query it refuses runs nothing and hands back no table; the documents found are at most
// the documents there and at most the limit, the table holds exactly as many ids as the count says, and the same
// query finds the same documents again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_store.h"
#include "platform/idtable/idtable.h"
#include "platform/search/search.h"

namespace {

[[noreturn]] void Fail() { std::abort(); }

constexpr DWORD kDocuments = 4;

DBHANDLE Database() {
  static fuzzkit::NoteStore* store = [] {
    auto* s = new fuzzkit::NoteStore("fulltext");
    const char* const texts[kDocuments] = {"Our quarterly revenue grew", "Quarterly memo about plans and budget",
                                           "caf\xc3\xa9 na\xc3\xafve r\xc3\xa9sum\xc3\xa9 4711", "x-ray AND/OR \"quoted\""};
    for (const char* text : texts) {
      NOTEHANDLE note = NULLHANDLE;
      if (NotesCreateNote(s->db, &note) != 0) Fail();
      NotesSetItemText(note, "Subject", text, static_cast<WORD>(std::strlen(text)));
      if (NotesUpdateNote(note, 0) != 0) Fail();
      NotesCloseNote(note);
    }
    return s;
  }();
  return store->db;
}

std::vector<NOTEID> Run(DBHANDLE db, const std::string& query, WORD limit, NotesStatus* status) {
  DHANDLE search = NULLHANDLE;
  if (NotesOpenTextSearch(&search) != 0) Fail();
  DHANDLE table = NULLHANDLE;
  DWORD matches = 0;
  *status = NotesRunTextSearch(db, search, query.c_str(), kFtSearchIdTable, limit, &table, &matches);
  std::vector<NOTEID> ids;
  if (*status != 0) {
    if (table != NULLHANDLE || matches != 0) Fail();
  } else {
    NOTEID id = 0;
    for (BOOL more = NotesScanIdTable(table, 1, &id); more; more = NotesScanIdTable(table, 0, &id))
      ids.push_back(id);
    if (ids.size() != matches || matches > kDocuments || (limit != 0 && matches > limit)) Fail();
    NotesFreeHandle(table);
  }
  NotesCloseTextSearch(search);
  return ids;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 2048) return 0;
  const DBHANDLE db = Database();
  const WORD limit = static_cast<WORD>(data[0] % 4);
  std::string query(reinterpret_cast<const char*>(data + 1), size - 1);
  query = query.c_str();
  std::string expression;
  const NotesStatus translated = zelto_platform::search::TranslateQuery(query.c_str(), &expression);
  NotesStatus st = 0;
  const std::vector<NOTEID> found = Run(db, query, limit, &st);
  if (translated != 0) {
    if (st != translated) Fail();
    return 0;
  }
  if (st != 0) Fail();  // the engine runs whatever the translation accepted
  NotesStatus again = 0;
  if (Run(db, query, limit, &again) != found || again != 0) Fail();
  return 0;
}
