// A collection's EPUB 3 book of one to three notes of hostile rich text (texts with markup, entities and control
// bytes, text of several scripts, pictures, links, tables, attachment hotspots whose files are missing, damaged
// records) with hostile titles and categories, saved in the store and written to a file with or without a table of
// contents, a title page and a contents title of the input's bytes. Oracle: with status 0 the file is the book,
// which reads as a zip whose package parses, names an identifier and lists only entries the archive holds, every
// XML entry well-formed; with any other status the output folder is left empty.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "collection/collection.h"
#include "fuzz_epub.h"
#include "fuzz_store.h"

namespace {

fuzzkit::NoteStore& Store() {
  static fuzzkit::NoteStore store("epub3");
  return store;
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> out;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 60000) return 0;
  fuzzkit::NoteStore& store = Store();
  if (store.db == NULLHANDLE) return 0;
  const uint8_t flags = data[0];
  size_t at = 1;
  const uint8_t* bytes = nullptr;
  size_t n = 0;
  auto text = [&](size_t most) {
    std::string t;
    if (fuzzkit::NextChunk(data, size, &at, &bytes, &n)) t.assign(reinterpret_cast<const char*>(bytes), n < most ? n : most);
    return t;
  };
  const std::string bookText = text(200);

  // The notes: [title chunk][category chunk][body chunks ... empty chunk] each.
  std::vector<NOTEID> ids;
  const int count = 1 + flags % 3;
  for (int i = 0; i < count && at < size; ++i) {
    const std::string title = text(300);
    const std::string category = text(100);
    const std::vector<uint8_t> records = fuzzkit::HostileBody(data, size, &at, 30, fuzzkit::BookScripts(store.session));
    NOTEHANDLE note = NULLHANDLE;
    if (NotesCreateNote(store.db, &note) != 0) break;
    NotesSetItemText(note, "Form", "Memo", 4);
    NotesSetItemText(note, "Title", title.data(), static_cast<WORD>(title.size()));
    NotesSetItemText(note, "Category", category.data(), static_cast<WORD>(category.size()));
    NotesAppendItem(note, 0, "Body", TYPE_COMPOSITE, records.data(), static_cast<DWORD>(records.size()));
    NOTEID id = 0;
    if (NotesUpdateNote(note, 0) == 0) {
      NotesGetNoteHeader(note, kNoteFieldId, &id);
      ids.push_back(id);
    }
    NotesCloseNote(note);
  }

  std::string options;
  if (flags & 4) options += "Title=Title ";
  if (flags & 8) options += "Category1=Category ";
  if (flags & 16) options += "IncludeTOC=No ";
  if (flags & 32) options += "TitlePage='" + bookText.substr(0, 60) + "' ";
  if (flags & 64) options += "TOCTitle='" + bookText.substr(0, 40) + "' dc:title=\"" + bookText.substr(0, 40) + "\" ";
  if (flags & 128) options += "dc:language=he dc:creator='<a> & b' ";

  const std::string folder = store.scratch.dir + "/out";
  mkdir(folder.c_str(), 0700);
  const std::string path = folder + "/book.epub";
  uint16_t status = 0;
  {
    std::vector<NOTEHANDLE> opened;
    ZeltoCollection c(store.session);
    for (NOTEID id : ids) {
      NOTEHANDLE h = NULLHANDLE;
      if (NotesOpenNote(store.db, id, 0, &h) != 0) fuzzkit::BookFail("a saved note does not open");
      opened.push_back(h);
      c.AddDocBackend(h);
    }
    c.status = c.own_error = 0;
    c.ExportToEPub(path.c_str(), "", options.c_str(), 0, nullptr, nullptr, nullptr);
    status = c.status != 0 ? c.status : c.own_error;
    for (NOTEHANDLE h : opened) NotesCloseNote(h);
  }
  for (NOTEID id : ids) NotesDeleteNote(store.db, id, 0);

  const std::vector<std::string> left = Entries(folder);
  if (status != 0 && left.empty()) return 0;
  // A book made without the documents it left out answers non-zero too: what it leaves is a whole book.
  if (status != 0 && (left.size() != 1 || left[0] != "book.epub"))
    fuzzkit::BookFail("a failed export left a file", left[0]);
  if (left.size() != 1 || left[0] != "book.epub") fuzzkit::BookFail("status 0 without the book alone in its folder");
  const std::string book = fuzzkit::ReadWholeFile(path);
  std::remove(path.c_str());
  fuzzkit::CheckBook(book);
  return 0;
}
