// zelto_rt: one record-road operation on one item of a database in the data directory (notes.ini through
// ZELTO_INI), as a whole process, so that the benchmarks can time it with the same harness as the standard tool
// that does the same work on the same bytes.
//
//   zelto_rt roundtrip DATABASE NOTEID ITEM          load the item's records, write each through the record writer,
//                                                     store the written records back into the item, save the note
//   zelto_rt count DATABASE NOTEID ITEM DEFINITION   walk the item's records, print the number of targets of the
//                                                     chunk definition
//   zelto_rt replace DATABASE NOTEID ITEM FROM TO    replace every FROM by TO in the item's text runs, save
//   zelto_rt read DATABASE NOTEID ITEM               write the item's value bytes (without the type word) to
//                                                     standard output
//   zelto_rt attach DATABASE NOTEID ITEM FILE [COUNT] attach the file and append its attachment hotspot (with
//                                                     its drawn icon) at the end of the item, COUNT times (default
//                                                     1) in one edit (the copies get names of their own; with a
//                                                     COUNT the item keeps its records in memory, CacheRecords,
//                                                     until the save), save
//   zelto_rt search DATABASE QUERY                   full-text search: print the number of documents found
//
// NOTEID is decimal or 0x-hex. With ZELTO_RT_PEAK set, roundtrip also prints "peak_added_bytes N": the resident
// memory its work added at its peak. Exit status 0 on success; otherwise the platform's status is printed on
// standard error and the exit status is 1.
//
// Views: zelto_rt view DATABASE VIEW opens the view of that name and prints the note id of every row, in view
// order, one decimal number a line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "chunk/chunkdef.h"
#include "chunk/clausewalk.h"
#include "chunk/rtchunki.h"
#include "platform/host.h"
#include "platform/search/search.h"
#include "platform/store/store.h"
#include "platform/view/view.h"
#include "richtext/cdwriter.h"
#include "richtext/loader.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"

namespace {

int Fail(const char* what, NotesStatus status) {
  std::fprintf(stderr, "zelto_rt: %s failed with status %u\n", what, static_cast<unsigned>(status));
  return 1;
}

long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n);
  return 0;
}

int RoundTrip(LSXLsiSession* session, const char* database, NOTEID id, const char* itemName) {
  const bool peak = std::getenv("ZELTO_RT_PEAK") != nullptr;
  const long before = peak ? StatusKb("VmRSS:") : 0;
  auto* item = new ZeltoRTItem(session);
  NotesStatus status = item->Connect(nullptr, database, id, itemName, 0, nullptr);
  if (status != 0) return Fail("connect", status);
  cdlist_info* loaded = LoadRecordList(item, 0, NULLHANDLE, nullptr);
  if (loaded == nullptr) return Fail("load", item->last_status ? item->last_status : 263);
  auto writer = std::make_unique<cdwriter_info>();
  ClearWriter(writer.get(), session);
  writer->item = item;
  writer->note = item->note;
  writer_last_signature = 0;
  status = OpenOutputSegment(writer.get());
  // Each record lends its bytes to the output when the writer leaves it unchanged (no second copy), and its
  // loaded node is freed once written: the bytes stay in the value copies, which the output list takes over.
  loaded->current = nullptr;
  while (status == 0 && loaded->first != nullptr) {
    cdrecord_info* n = loaded->first;
    writer->source = n;
    status = WriteCDRecord(n->data, n->signature, n->length, writer.get());
    writer->source = nullptr;
    loaded->first = RemoveRecordNode(n);
  }
  const NotesStatus closed = CloseOutputSegment(writer.get());
  if (status == 0) status = closed;
  if (item->state->output != nullptr) AdoptValueCopies(item->state->output, loaded);
  DestroyRecordList(session, loaded);
  if (status != 0) return Fail("write", status);
  item->state->loaded = item->state->output;
  item->state->output = nullptr;
  status = item->Commit();
  if (status == 0) status = item->Save();
  if (status != 0) return Fail("write-back", status);
  if (peak) std::printf("peak_added_bytes %ld\n", (StatusKb("VmHWM:") - before) * 1024);
  delete item;
  return 0;
}

uint32_t g_targets = 0;
NotesStatus CountTarget(uint8_t*, uint16_t, uint32_t, chunkrun_info*) {
  ++g_targets;
  return 0;
}

int Count(LSXLsiSession* session, const char* database, NOTEID id, const char* itemName, const char* definition) {
  auto* item = new ZeltoRTItem(session);
  NotesStatus status = item->Connect(nullptr, database, id, itemName, 0, nullptr);
  if (status != 0) return Fail("connect", status);
  cdlist_info* loaded = LoadRecordList(item, 0, NULLHANDLE, nullptr);
  if (loaded == nullptr) return Fail("load", item->last_status ? item->last_status : 263);
  uint32_t simple = 0;
  chunkdef_info* clauses = ParseChunkDefinition(session, nullptr, definition, &simple);
  if (clauses == nullptr) return Fail("definition", 0x404);
  static const chunkworkers_info kCounting = {CountTarget, nullptr, nullptr};
  chunkrun_info run;
  BeginChunkRun(&run, clauses, nullptr, simple, &kCounting, nullptr);
  status = loaded->first != nullptr ? WalkChunkRecords(&run, loaded->first) : 0;
  FreeChunkDefinition(clauses);
  DestroyRecordList(session, loaded);
  delete item;
  if (status != 0) return Fail("walk", status);
  std::printf("%u\n", g_targets);
  return 0;
}

int Replace(LSXLsiSession* session, const char* database, NOTEID id, const char* itemName, const char* from,
            const char* to) {
  auto* item = new ZeltoRTItem(session);
  NotesStatus status = item->Connect(nullptr, database, id, itemName, 0, nullptr);
  if (status != 0) return Fail("connect", status);
  ZeltoRTChunk* all = item->DefineChunk("Everything");
  if (all == nullptr) return Fail("chunk", 0x404);
  status = all->ReplaceTextQuick(from, static_cast<uint16_t>(std::strlen(from)), to,
                                 static_cast<uint16_t>(std::strlen(to)), "TEXT");
  if (status == 0) status = item->Save();
  if (status != 0) return Fail("replace", status);
  delete item;
  return 0;
}

int Attach(LSXLsiSession* session, const char* database, NOTEID id, const char* itemName, const char* file,
           long count) {
  auto* item = new ZeltoRTItem(session);
  NotesStatus status = item->Connect(nullptr, database, id, itemName, 0, nullptr);
  if (status != 0) return Fail("connect", status);
  if (count > 1) status = item->SetPropertyNumber("CacheRecords", 1);
  if (status != 0) return Fail("CacheRecords", status);
  ZeltoRTChunk* all = item->DefineChunk("Everything");
  if (all == nullptr) return Fail("chunk", 0x404);
  for (long i = 0; i < count && status == 0; ++i) status = all->AppendFileAttachment(file, nullptr, 1, nullptr);
  if (status == 0) status = item->Save();
  if (status != 0) return Fail("attach", status);
  delete item;
  return 0;
}

int Read(const char* database, NOTEID id, const char* itemName) {
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  NotesStatus status = NotesOpenDatabase(database, &db);
  if (status != 0) return Fail("open database", status);
  status = NotesOpenNote(db, id, 0, &note);
  if (status != 0) return Fail("open note", status);
  NotesBlockRef item{}, value{};
  NotesItemType type = 0;
  DWORD length = 0;
  status = NotesGetItemInfo(note, itemName, &item, &type, &value, &length);
  if (status != 0) return Fail("item", status);
  const auto* base = static_cast<const char*>(NotesLockHandle(value.pool));
  if (base == nullptr || length < 2) return Fail("lock", 3001);
  length -= 2;  // the value's bytes follow its type word
  const size_t written = std::fwrite(base + value.block + 2, 1, length, stdout);
  NotesUnlockHandle(value.pool);
  NotesCloseNote(note);
  NotesCloseDatabase(db);
  if (written != length || std::fflush(stdout) != 0) return Fail("write", 263);
  return 0;
}

int Search(const char* database, const char* query) {
  DBHANDLE db = NULLHANDLE;
  NotesStatus status = NotesOpenDatabase(database, &db);
  if (status != 0) return Fail("open database", status);
  DHANDLE search = NULLHANDLE;
  DWORD matches = 0;
  status = NotesOpenTextSearch(&search);
  if (status == 0) status = NotesRunTextSearch(db, search, query, 0, 0, nullptr, &matches);
  if (search != NULLHANDLE) NotesCloseTextSearch(search);
  NotesCloseDatabase(db);
  if (status != 0) return Fail("search", status);
  std::printf("%u\n", static_cast<unsigned>(matches));
  return 0;
}

int View(const char* database, const char* name) {
  DBHANDLE db = NULLHANDLE;
  NotesStatus status = NotesOpenDatabase(database, &db);
  if (status != 0) return Fail("open database", status);
  NOTEID viewId = 0;
  HCOLLECTION view = 0;
  status = NotesFindDesignNote(db, name, kNoteClassView, &viewId);
  if (status == 0) status = NotesOpenView(db, db, viewId, 0, &view);
  std::string out;
  COLLECTIONPOSITION pos{};
  pos.Tumbler[0] = 1;
  for (bool first = true; status == 0; first = false) {
    DHANDLE buffer = NULLHANDLE;
    DWORD length = 0, returned = 0;
    WORD signal = 0;
    status = NotesReadViewEntries(view, &pos, first ? kNavigateCurrent : kNavigateNext, first ? 0 : 1, kNavigateNext,
                                  kReturnAll, kReadMaskNoteId, &buffer, &length, nullptr, &returned, &signal);
    if (status != 0) break;
    if (buffer != NULLHANDLE) {
      const auto* p = static_cast<const unsigned char*>(NotesLockHandle(buffer));
      char line[16];
      for (DWORD i = 0; i < returned; ++i) {
        const unsigned id = p[4 * i] | (p[4 * i + 1] << 8) | (p[4 * i + 2] << 16) | (unsigned{p[4 * i + 3]} << 24);
        out.append(line, static_cast<size_t>(std::snprintf(line, sizeof line, "%u\n", id)));
      }
      NotesUnlockHandle(buffer);
      NotesFreeHandle(buffer);
    }
    if ((signal & kSignalMoreToDo) == 0 || returned == 0) break;
  }
  if (view != 0) NotesCloseView(view);
  NotesCloseDatabase(db);
  if (status != 0) return Fail("view", status);
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) return Fail("write", 263);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "search") == 0) {
    HostSetLogEcho(0);
    return Search(argv[2], argv[3]);
  }
  if (argc == 4 && std::strcmp(argv[1], "view") == 0) {
    HostSetLogEcho(0);
    return View(argv[2], argv[3]);
  }
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: zelto_rt roundtrip|count|replace|read|attach DATABASE NOTEID ITEM "
                 "[DEFINITION | FROM TO | FILE [COUNT]]\n       zelto_rt search DATABASE QUERY\n");
    return 2;
  }
  const std::string command = argv[1];
  const char* database = argv[2];
  const NOTEID id = static_cast<NOTEID>(std::strtoul(argv[3], nullptr, 0));
  const char* itemName = argv[4];
  HostSetLogEcho(0);
  if (command == "read") return Read(database, id, itemName);
  auto session = std::make_unique<LSXLsiSession>();
  if (command == "roundtrip") return RoundTrip(session.get(), database, id, itemName);
  if (command == "count" && argc == 6) return Count(session.get(), database, id, itemName, argv[5]);
  if (command == "attach" && (argc == 6 || argc == 7)) {
    const long count = argc == 7 ? std::strtol(argv[6], nullptr, 10) : 1;
    if (count < 1) return 2;
    return Attach(session.get(), database, id, itemName, argv[5], count);
  }
  if (command == "replace" && argc == 7) return Replace(session.get(), database, id, itemName, argv[5], argv[6]);
  std::fprintf(stderr, "zelto_rt: unknown command or wrong arguments\n");
  return 2;
}
