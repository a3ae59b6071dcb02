// A program a user could write with libzelto.so and its installed headers: imports an HTML file into the "Body" of
// two stored notes, then writes what the library makes of them in every format. The first note is saved and
// rendered from the store as XHTML and HTML; the documents of the database go to CSV, JSON and XML (Subject,
// Amount and the rendered Body of each); the second note, a calendar entry, is written as iCalendar with the
// imported Body, unsaved (so that its stored times stay as they were).
//   zelto_everyformat <database> <note id> <calendar note id> <html file> <output folder> [LC_NUMERIC locale]
// With a locale named last, the program sets LC_NUMERIC to it before it starts (exit 2 when that locale is
// missing). It prints the process's locale before and after the first import ("locale before: ...", "locale after:
// ..."). The outputs are render.xhtml, render.html, rows.csv, rows.json, rows.xml and entry.ics in the folder.
// Exit status 0 when every call answers 0.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "chunk/rtchunki.h"
#include "collection/collection.h"
#include "platform/store/store.h"
#include "render/render.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"

namespace {

std::string ReadFile(const char* path) {
  std::string text;
  if (std::FILE* f = std::fopen(path, "rb")) {
    char buffer[1 << 16];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && written;
}

std::string Locale() {
  const char* name = std::setlocale(LC_ALL, nullptr);
  return name != nullptr ? name : "(none)";
}

int Fail(const char* what, unsigned status) {
  std::fprintf(stderr, "zelto_everyformat: %s (status %u)\n", what, status);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr,
                 "usage: zelto_everyformat <database> <note id> <calendar note id> <html file> <output folder> "
                 "[LC_NUMERIC locale]\n");
    return 2;
  }
  if (argc == 7 && std::setlocale(LC_NUMERIC, argv[6]) == nullptr) {
    std::fprintf(stderr, "zelto_everyformat: no locale %s\n", argv[6]);
    return 2;
  }
  const char* database = argv[1];
  const auto noteId = static_cast<NOTEID>(std::strtoul(argv[2], nullptr, 10));
  const auto entryId = static_cast<NOTEID>(std::strtoul(argv[3], nullptr, 10));
  const std::string html = ReadFile(argv[4]);
  const std::string folder = std::string(argv[5]) + "/";
  if (html.empty()) return Fail("the HTML file is empty or missing", 0);

  LSXLsiSession session;
  {
    ZeltoRTItem item(&session);
    if (const NotesStatus st = item.Connect("", database, noteId, "Body", 1, nullptr); st != 0)
      return Fail("the note cannot be connected", st);
    ZeltoRTChunk* chunk = item.DefineChunk("Everything");
    if (chunk == nullptr) return Fail("no chunk", 0);
    std::printf("locale before: %s\n", Locale().c_str());
    const NotesStatus imported = chunk->AppendHTML("INLINE", html.c_str(), nullptr);
    std::printf("locale after: %s\n", Locale().c_str());
    if (imported != 0) return Fail("the import failed", imported);
    if (const NotesStatus st = item.Save(); st != 0) return Fail("the note was not saved", st);
  }
  {
    ZeltoRTItem item(&session);
    if (const NotesStatus st = item.Connect("", database, noteId, "Body", 0, nullptr); st != 0)
      return Fail("the saved note cannot be connected", st);
    ZeltoRTChunk* chunk = item.DefineChunk("Everything");
    for (const auto& [doctype, name] : {std::pair{"XHTML 1.0", "render.xhtml"}, std::pair{"HTML", "render.html"}}) {
      std::string text;
      if (const NotesStatus st = RenderChunkText(chunk, doctype, "Generation=Document", &text); st != 0)
        return Fail("the render failed", st);
      if (!WriteFile(folder + name, text)) return Fail("a render was not written", 0);
    }
  }
  {
    ZeltoCollection rows(&session);
    if (rows.AddByFormula("", database, "", "") == 0) return Fail("no documents", 0);
    const char* fields = "Subject,Amount,Body";
    const char* options = "FieldTitles=Yes IncludeUNID=No Charset=UTF-8";
    rows.ExportToCSV((folder + "rows.csv").c_str(), "", fields, "", options, 0, nullptr);
    if (rows.status != 0) return Fail("the CSV export failed", rows.status);
    rows.ExportToJSON((folder + "rows.json").c_str(), "", fields, "", options, 0, nullptr);
    if (rows.status != 0) return Fail("the JSON export failed", rows.status);
    rows.ExportToXML((folder + "rows.xml").c_str(), "", fields, "", options, 0, nullptr);
    if (rows.status != 0) return Fail("the XML export failed", rows.status);
  }
  {
    DBHANDLE db = NULLHANDLE;
    if (const NotesStatus st = NotesOpenDatabase(database, &db); st != 0) return Fail("no database", st);
    NOTEHANDLE note = NULLHANDLE;
    NotesStatus st = NotesOpenNote(db, entryId, 0, &note);
    std::FILE* out = st == 0 ? std::fopen((folder + "entry.ics").c_str(), "wb") : nullptr;
    if (out != nullptr) {
      ZeltoRTItem item(&session);
      st = item.ConnectBackend(note, "Body", 1);
      ZeltoRTChunk* chunk = st == 0 ? item.DefineChunk("Everything") : nullptr;
      if (chunk != nullptr) st = chunk->AppendHTML("INLINE", html.c_str(), nullptr);
      int header = 1;
      if (st == 0) st = item.GenerateICSForRTItem(nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr, out, &header,
                                                  nullptr, 1);
      if (std::fclose(out) != 0 && st == 0) st = 1;
    } else if (st == 0) {
      st = 1;
    }
    if (note != NULLHANDLE) NotesCloseNote(note);
    NotesCloseDatabase(db);
    if (st != 0) return Fail("the calendar entry was not written", st);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
