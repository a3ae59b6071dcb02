// The example program: the longest working road through the library, on the embedded store.
//
// First the user's road: a session in an embedded data directory, a database and a note created, rich text built
// through a chunk, saved, reopened, its whole text read back (NotesItemToText) and rendered as XHTML; an HTML text
// imported into a new item of the note, saved and its text read back. Then memory
// taken from and given back to the session's tracked pool, a named output cache filled and read back, a refused
// free shown to the "user", and the session's end with its report. It uses only what libzelto.so and
// libzelto_platform.so export, through their installed headers.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "chunk/rtchunki.h"
#include "collection/collection.h"
#include "platform/host.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "platform/text/charset.h"
#include "render/render.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"

namespace {

uint16_t ShowMessage(const char* text, uint16_t /*kind*/) {
  std::printf("  [message to the user] %s\n", text);
  return 0;
}

void CountLine(const char* /*line*/, void* context) { ++*static_cast<int*>(context); }

std::string MakeDataDirectory() {
  char cwd[4096];
  std::string base = ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
  std::string dir = base + "/example-data";
  ::mkdir(dir.c_str(), 0755);
  std::string ini = dir + "/notes.ini";
  std::ofstream(ini, std::ios::trunc) << "[Notes]\nDirectory=" << dir << "\nDrovantixDebug=0\n";
  std::remove((dir + "/log.txt").c_str());
  ::setenv("ZELTO_INI", ini.c_str(), 1);
  HostSetIniPath(nullptr);
  return dir;
}


// UTF-8 in, LMBCS out: the text a chunk takes.
std::string ToLmbcs(const std::string& utf8) {
  std::string out(utf8.size() * 3 + 16, '\0');
  uint16_t n = static_cast<uint16_t>(out.size());
  if (NotesTranslateText(kTranslateFromNative, utf8.data(), static_cast<uint16_t>(utf8.size()), out.data(), &n) != 0)
    return std::string();
  out.resize(n);
  return out;
}

// LMBCS in, UTF-8 out: the text a chunk gives back.
std::string ToUtf8(const char* lmbcs, size_t length) {
  std::string out(length * 3 + 16, '\0');
  uint16_t n = static_cast<uint16_t>(out.size());
  if (NotesTranslateText(kTranslateToNative, lmbcs, static_cast<uint16_t>(length), out.data(), &n) != 0)
    return std::string();
  out.resize(n);
  return out;
}

// Appends a UTF-8 text through the chunk.
NotesStatus AppendUtf8(ZeltoRTChunk* chunk, const std::string& utf8, const char* font) {
  const std::string text = ToLmbcs(utf8);
  return chunk->AppendText(text.data(), static_cast<uint16_t>(text.size()), font);
}

void PrintLines(const std::string& text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::printf("     | %s\n", text.substr(start, end - start).c_str());
    start = end + 1;
  }
}

// The user's road: a database and a note, rich text built through a chunk, saved, reopened, read back, rendered.
void RichTextRoad(LSXLsiSession* session) {
  // Create a database and a note in it.
  const char* database = "example.nsf";
  char dataDir[1024];
  HostGetDataDirectory(dataDir, sizeof dataDir);
  std::remove((std::string(dataDir) + "/" + database).c_str());
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  NOTEID noteId = 0;
  if (PlatformCreateDatabase(database, "Example", nullptr) != 0 || NotesOpenDatabase(database, &db) != 0 ||
      NotesCreateNote(db, &note) != 0) {
    std::printf("   could not create %s and a note in it\n", database);
    return;
  }
  NotesAppendItem(note, 0, "Subject", TYPE_TEXT, "Chunks", 6);
  NotesUpdateNote(note, 0);
  NotesGetNoteHeader(note, 1, &noteId);
  NotesCloseNote(note);
  NotesCloseDatabase(db);
  std::printf("   note %u created in %s\n", static_cast<unsigned>(noteId), database);

  // Connect the note's Body item (made blank, as it is missing) and define a chunk over all of it.
  auto* item = new ZeltoRTItem(session);  // the session deletes what is left of it at its end
  NotesStatus status = item->Connect(nullptr, database, noteId, "Body", 1, nullptr);
  ZeltoRTChunk* all = status == 0 ? item->DefineChunk("Everything") : nullptr;
  std::printf("   Body connected: status %u\n", status);
  if (all == nullptr) return;

  // Build rich text through the chunk: texts go in as LMBCS (translated from UTF-8), paragraphs between them.
  AppendUtf8(all, "Hello from the embedded store.", nullptr);
  all->AppendParagraph(nullptr, nullptr, nullptr, 0);
  AppendUtf8(all, "Grüße, Ελληνικά, Русский, 日本語.", nullptr);
  all->AppendParagraph(nullptr, nullptr, nullptr, 0);
  AppendUtf8(all, "This paragraph was appended through a chunk.", "BLUE +BOLD");
  std::printf("   three paragraphs appended: status %u\n", all->status);

  // Save the note.
  status = item->Save();
  std::printf("   saved: status %u\n", status);
  delete item;

  // Reopen it: the stored note, opened again.
  if (NotesOpenDatabase(database, &db) != 0 || NotesOpenNote(db, noteId, 0, &note) != 0) {
    std::printf("   could not reopen note %u\n", static_cast<unsigned>(noteId));
    return;
  }

  // Read the whole text back: the item as plain text, paragraphs on lines of their own (LMBCS, shown as UTF-8).
  std::string text(65535, '\0');
  const WORD length = NotesItemToText(note, "Body", text.data(), static_cast<WORD>(text.size()), '\n');
  std::printf("   reopened; the text read back (%u bytes):\n", static_cast<unsigned>(length));
  PrintLines(ToUtf8(text.data(), length));
  NotesCloseNote(note);
  NotesCloseDatabase(db);

  // Render the item as an XHTML document.
  auto* reopened = new ZeltoRTItem(session);
  ZeltoRTChunk* everything = reopened->Connect(nullptr, database, noteId, "Body", 0, nullptr) == 0
                                 ? reopened->DefineChunk("Everything")
                                 : nullptr;
  std::string xhtml;
  status = everything != nullptr ? RenderChunkText(everything, "XHTML 1.0", "Generation=Document", &xhtml) : 257;
  std::printf("   rendered as XHTML 1.0: status %u, %zu bytes:\n", status, xhtml.size());
  PrintLines(xhtml);
  delete reopened;

  // Import an HTML text into a new item of the note, save, and read its text back.
  auto* imported = new ZeltoRTItem(session);
  ZeltoRTChunk* target = imported->Connect(nullptr, database, noteId, "Imported", 1, nullptr) == 0
                             ? imported->DefineChunk("Everything")
                             : nullptr;
  const char* html =
      "<html><head><title>Imported</title></head><body><h2>An imported page</h2>"
      "<p>Text in <b>bold</b>, <i>italic</i> and <font color=\"red\">red</font>; Grüße, Ελληνικά, 日本語.</p>"
      "<ul><li>a list item</li><li>another one</li></ul>"
      "<table border=\"1\"><tr><td>cell 1</td><td>cell 2</td></tr></table><p>The end.</p></body></html>";
  status = target != nullptr ? target->AppendHTML("INLINE", html, nullptr) : 257;
  if (status == 0) status = imported->Save();
  std::printf("   an HTML text imported into the item \"Imported\" and saved: status %u\n", status);
  delete imported;
  if (status == 0 && NotesOpenDatabase(database, &db) == 0) {
    if (NotesOpenNote(db, noteId, 0, &note) == 0) {
      const WORD n = NotesItemToText(note, "Imported", text.data(), static_cast<WORD>(text.size()), '\n');
      std::printf("   its text read back (%u bytes):\n", static_cast<unsigned>(n));
      PrintLines(ToUtf8(text.data(), n));
      NotesCloseNote(note);
    }
    NotesCloseDatabase(db);
  }

  // Gather the database's documents into a collection, titled from "Subject" and sorted by title.
  ZeltoCollection collection(session);
  const unsigned long added = collection.AddByFormula("", database, "", "");
  status = collection.SortCollection("Subject", nullptr, nullptr, "");
  const EntryTitleBlock* first = collection.first_entry != nullptr ? collection.first_entry->TitleBlock() : nullptr;
  std::printf("   gathered into a collection: %lu document(s); titled and sorted: status %u, first title \"%s\"\n", added,
              status, first != nullptr ? first->title : "");
}

}  // namespace

int main() {
  std::printf("Zelto example\n\n");
  std::string dir = MakeDataDirectory();
  char path[1024];
  HostGetDataDirectory(path, sizeof path);
  std::printf("1. Data directory %s (notes.ini found through ZELTO_INI)\n", path);
  HostSetMessageRoutine(&ShowMessage);
  int lines = 0;
  HostSetLogSink(&CountLine, &lines);

  auto session = std::make_unique<LSXLsiSession>();
  std::printf("2. Session created: version %.1f, product name \"%s\", pool starts with one free %u-byte block\n",
              session->version, session->product_name, session->globals->blocks->size);

  std::printf("3. Rich text: a database and a note, text built through a chunk, saved, reopened, read back, rendered,"
              " and an HTML text imported:\n");
  RichTextRoad(session.get());

  std::printf("4. Memory from the session's tracked pool (exported face):\n");
  const uint32_t sizes[] = {20, 300, 5000, 70000};
  void* data[4];
  for (int i = 0; i < 4; ++i) {
    data[i] = session->ZeltoAllocPtr(__LINE__, "example", sizes[i], 1);
    std::printf("   asked %6u bytes -> %s\n", sizes[i], data[i] != nullptr ? "zero-filled block" : "refused");
  }
  session->ZeltoDeallocPtr(data[1]);
  void* again = session->ZeltoAllocPtr(__LINE__, "example", 400, 0);
  std::printf("   freed the 300-byte request and asked 400 bytes (same size class): %s block came back\n",
              again == data[1] ? "the same" : "another");
  std::printf("   a request of 0xFFFFFFFF bytes, more than any block can hold: %s\n",
              session->ZeltoAllocPtr(__LINE__, "example", 0xFFFFFFFFu, 0) == nullptr ? "refused" : "served");

  std::printf("5. Named output caches:\n");
  const std::string chunk(100000, 'x');
  session->CopyToCachedStuff(static_cast<uint32_t>(chunk.size()), "example", chunk.data(), 0);
  session->CopyToCachedStuff(5, "example", "tail.", 0);
  char head[16] = {};
  const uint32_t copied = session->CopyFromCachedStuff(10, "example", head);
  std::printf("   100,005 bytes appended: cache holds %u bytes, first %u copied out: \"%s\"\n",
              session->LengthOfCachedStuff("example"), copied, head);
  session->CleanUpCachedStuff("example");
  std::printf("   after clean-up the cache %s\n", session->CachedStuffExists("example") ? "exists" : "is gone");

  std::printf("6. Freeing a pointer the pool did not hand out:\n");
  session->ZeltoDeallocPtr(static_cast<char*>(data[0]) + 10);

  std::printf("7. Session destroyed with blocks still in use; its report goes to the log.\n");
  session.reset();
  HostSetLogSink(nullptr, nullptr);

  HostGetLogPath(path, sizeof path);
  std::printf("\nThe log (%s):\n", path);
  std::ifstream log(path);
  std::string line;
  while (std::getline(log, line)) std::printf("   %s\n", line.c_str());
  std::printf("\nDone: %d log lines, %u platform memory handles left.\n", lines, HostLiveMemoryHandles());
  return 0;
}
