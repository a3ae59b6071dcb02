// An item's EPUB 2 book of hostile rich text (texts with markup, entities and control bytes, text of several
// scripts, pictures, links, tables, attachment hotspots whose files are missing, damaged records) and a hostile
// title, saved in a note, reopened and exported with or without book options. Oracle: with status 0 the note holds
// the book, which reads as a zip whose package parses, names an identifier and lists only entries the archive
// holds, every XML entry well-formed; with any other status the note holds no book.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_epub.h"
#include "fuzz_store.h"
#include "media/attachments.h"
#include "platform/store/objects.h"
#include "richtext/rtitemi.h"

namespace {

fuzzkit::NoteStore& Store() {
  static fuzzkit::NoteStore store("epubbook");
  return store;
}

// The bytes of the note's book, or empty when it has none.
std::string Book(NOTEHANDLE note, const std::string& folder) {
  NotesBlockRef ref{};
  FILEOBJECT object{};
  if (FindAttachmentItem(note, "Drovantix.epub", 0, &ref, &object) != 0) return {};
  const std::string path = folder + "/book.epub";
  std::remove(path.c_str());
  if (NotesExtractFile(note, ref, path.c_str(), nullptr) != 0) fuzzkit::BookFail("the book does not extract");
  std::string bytes = fuzzkit::ReadWholeFile(path);
  std::remove(path.c_str());
  return bytes;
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
  std::string title = "fuzz";
  if (fuzzkit::NextChunk(data, size, &at, &bytes, &n)) title.assign(reinterpret_cast<const char*>(bytes), n < 300 ? n : 300);
  const std::vector<uint8_t> records = fuzzkit::HostileBody(data, size, &at, 40, fuzzkit::BookScripts(store.session));

  NOTEHANDLE note = NULLHANDLE;
  if (NotesCreateNote(store.db, &note) != 0) return 0;
  NotesSetItemText(note, "Form", "Memo", 4);
  NotesSetItemText(note, (flags & 1) ? "Title" : "Subject", title.data(), static_cast<WORD>(title.size()));
  const NOTEID id = fuzzkit::SaveWithBody(note, records);
  if (id == 0) return 0;

  // Book options, some of them of the title's own bytes.
  std::string options;
  if (flags & 2) options += "dc:title='" + title.substr(0, 60) + "' ";
  if (flags & 4) options += "dc:creator=\"A <b> & 'c'\" dc:description=]]> ";
  if (flags & 8) options += "dc:language=el BookProducedBy=x ";
  if (flags & 16) options += "BrokenLinkURL=http://example.com/?a=1&b=2 ";

  NOTEHANDLE opened = NULLHANDLE;
  if (NotesOpenNote(store.db, id, 0, &opened) != 0) fuzzkit::BookFail("the saved note does not open");
  NotesStatus status = 1;
  {
    ZeltoRTItem item(store.session);
    if (item.ConnectBackend(opened, "Body", 0) == 0)
      status = item.ExportToEPub("book.epub", "XHTML", options.c_str(), 0, nullptr);
    item.note = NULLHANDLE;
  }
  const std::string book = Book(opened, store.scratch.dir);
  NotesCloseNote(opened);
  NotesDeleteNote(store.db, id, 0);
  if (status != 0) {
    if (!book.empty()) fuzzkit::BookFail("a failed export left a book on the note");
    return 0;
  }
  if (book.empty()) fuzzkit::BookFail("status 0 without a book");
  fuzzkit::CheckBook(book);
  return 0;
}
