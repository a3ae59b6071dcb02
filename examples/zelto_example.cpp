// The example program: the longest working road through the library, on the embedded store.
//
// Today's road: a session in an embedded data directory, memory taken from and given back to its tracked pool,
// a named output cache filled and read back, a refused free shown to the "user", a Body item of a note in the
// embedded store connected, written and changed through chunks, saved, reopened and printed, and the session's end
// with its report. It uses only what libzelto.so and libzelto_platform.so export, through their installed headers.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "chunk/rtchunki.h"
#include "platform/host.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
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


// The text of a stored rich-text item: every value of the item, its paragraph records as line breaks and its text
// runs as text (a NUL inside a run ends a line too).
std::string ItemText(NOTEHANDLE note, const char* name) {
  std::string text;
  NotesBlockRef item{}, value{};
  NotesItemType type = 0;
  DWORD length = 0;
  NotesStatus status = NotesGetItemInfo(note, name, &item, &type, &value, &length);
  while (status == 0) {
    const auto* base = static_cast<const uint8_t*>(NotesLockHandle(value.pool));
    if (base == nullptr) break;
    const uint8_t* v = base + value.block;
    size_t at = 2;  // after the type word
    while (at + 2 <= length) {
      uint16_t sig = le::U16(v, at);
      uint32_t size = (sig & 0xFF00) == 0xFF00 ? le::U16(v, at + 2) : v[at + 1];
      if (size < 2 || at + size > length) break;
      if (sig == SIG_CD_TEXT && size >= 8) {
        for (uint32_t i = 8; i < size; ++i) text += v[at + i] == 0 ? '\n' : static_cast<char>(v[at + i]);
      } else if ((sig & 0xFF) == SIG_CD_PARAGRAPH && (sig & 0xFF00) != 0xFF00 && !text.empty()) {
        text += '\n';
      }
      at += size + (size & 1);
    }
    NotesUnlockHandle(value.pool);
    NotesBlockRef previous = item;
    status = NotesGetNextItemInfo(note, previous, name, &item, &type, &value, &length);
  }
  return text;
}

// Step 6: a Body item in the embedded store, written and changed through chunks, saved, reopened and printed.
void RichTextRoad(LSXLsiSession* session) {
  const char* database = "example.nsf";
  char dataDir[1024];
  HostGetDataDirectory(dataDir, sizeof dataDir);
  std::remove((std::string(dataDir) + "/" + database).c_str());
  if (PlatformCreateDatabase(database, "Example", nullptr) != 0) {
    std::printf("   could not create %s\n", database);
    return;
  }
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  NOTEID noteId = 0;
  if (NotesOpenDatabase(database, &db) != 0 || NotesCreateNote(db, &note) != 0) return;
  NotesAppendItem(note, 0, "Subject", TYPE_TEXT, "Chunks", 6);
  NotesUpdateNote(note, 0);
  NotesGetNoteHeader(note, 1, &noteId);
  NotesCloseNote(note);
  NotesCloseDatabase(db);
  std::printf("   note %u saved in %s\n", static_cast<unsigned>(noteId), database);

  // Connect its Body item (made blank when it is missing), then write through chunks.
  auto* item = new ZeltoRTItem(session);  // the session deletes what is left of it at its end
  NotesStatus status = item->Connect(nullptr, database, noteId, "Body", 1, nullptr);
  std::printf("   Body connected: status %u\n", status);
  ZeltoRTChunk* all = item->DefineChunk("Everything");
  if (all == nullptr) return;
  all->AppendText("Hello from the embedded store.", 30, nullptr);
  all->AppendParagraph(nullptr, nullptr, nullptr, 0);
  all->AppendText("This paragraph was appended through a chunk.", 44, "BLUE +BOLD");
  all->AppendParagraph(nullptr, nullptr, nullptr, 0);
  all->AppendText("Tabs follow:", 12, nullptr);
  all->AppendTabs(2);
  all->AppendText("done.", 5, nullptr);
  all->InsertText("Title line. ", 12, nullptr);
  std::printf("   appended three paragraphs and inserted a title at the start: status %u\n", all->status);
  all->ReplaceTextQuick("embedded", 8, "SQLite", 6, "TEXT");
  all->HighlightText("chunk", 5);
  std::printf("   replaced a word and highlighted another: status %u; the chunk holds text: %s\n", all->status,
              all->ContainsText() ? "yes" : "no");
  status = item->Save();
  std::printf("   saved: status %u\n", status);
  delete item;

  // Reopen the note and print the item's text.
  if (NotesOpenDatabase(database, &db) != 0) return;
  if (NotesOpenNote(db, noteId, 0, &note) == 0) {
    std::string text = ItemText(note, "Body");
    std::printf("   reopened; the Body item reads:\n");
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::printf("     | %s\n", text.substr(start, end - start).c_str());
      start = end + 1;
    }
    NotesCloseNote(note);
  }
  NotesCloseDatabase(db);

  // Render the item as an XHTML document.
  auto* rendered = new ZeltoRTItem(session);
  if (rendered->Connect(nullptr, database, noteId, "Body", 0, nullptr) == 0) {
    if (ZeltoRTChunk* everything = rendered->DefineChunk("Everything")) {
      std::string xhtml;
      status = RenderChunkText(everything, "XHTML 1.0", "Generation=Document", &xhtml);
      std::printf("   rendered as XHTML 1.0: status %u, %zu bytes:\n", status, xhtml.size());
      size_t start = 0;
      while (start < xhtml.size()) {
        size_t end = xhtml.find('\n', start);
        if (end == std::string::npos) end = xhtml.size();
        std::printf("     | %s\n", xhtml.substr(start, end - start).c_str());
        start = end + 1;
      }
    }
  }
  delete rendered;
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

  std::printf("3. Memory from the session's tracked pool (exported face):\n");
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

  std::printf("4. Named output caches:\n");
  const std::string chunk(100000, 'x');
  session->CopyToCachedStuff(static_cast<uint32_t>(chunk.size()), "example", chunk.data(), 0);
  session->CopyToCachedStuff(5, "example", "tail.", 0);
  char head[16] = {};
  const uint32_t copied = session->CopyFromCachedStuff(10, "example", head);
  std::printf("   100,005 bytes appended: cache holds %u bytes, first %u copied out: \"%s\"\n",
              session->LengthOfCachedStuff("example"), copied, head);
  session->CleanUpCachedStuff("example");
  std::printf("   after clean-up the cache %s\n", session->CachedStuffExists("example") ? "exists" : "is gone");

  std::printf("5. Freeing a pointer the pool did not hand out:\n");
  session->ZeltoDeallocPtr(static_cast<char*>(data[0]) + 10);

  std::printf("6. Rich text through chunks:\n");
  RichTextRoad(session.get());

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
