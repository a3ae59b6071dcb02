// zelto_road: the record road of one stored rich-text item, as a user's program runs it: it links libzelto.so and
// uses only its installed headers.
//
//   zelto_road count DATABASE NOTEID ITEM KIND   print the number of KIND targets (e.g. "Paragraph") of the item
//   zelto_road roundtrip DATABASE NOTEID ITEM    load the item's records, keep them in memory (CacheRecords),
//                                                write them back into the note's item and save the note
//   zelto_road replace DATABASE NOTEID ITEM FROM TO
//                                                replace every FROM by TO in the text runs of the whole item and
//                                                save the note
//   zelto_road read DATABASE NOTEID ITEM         write the bytes of the item's first value (without its type
//                                                word) to standard output
//   zelto_road search DATABASE QUERY             full-text search: print the number of notes found
//   zelto_road attach DATABASE NOTEID ITEM FILE [COUNT]
//                                                attach the file and append its attachment hotspot (with its drawn
//                                                icon) at the end of the item, COUNT times (default 1) in one edit
//                                                (the copies get names of their own; with a COUNT the records stay
//                                                in memory, CacheRecords, until the save), save the note
//   zelto_road view DATABASE VIEW                print the note id of every row of the view, in view order
//
// DATABASE is relative to the data directory (notes.ini, ZELTO_INI); NOTEID is decimal or 0x hex. With ZELTO_ROAD_PEAK
// set, roundtrip also prints the memory its work added at its peak: "peak_hwm_bytes N" (the growth of VmHWM, the
// resident set) and "peak_anon_bytes N" (the
// growth of the process's private memory, RssAnon, sampled every millisecond by a thread of its own). Exit status 0
// on success; otherwise the failing status is printed on standard error and the exit status is 1.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "chunk/rtchunki.h"
#include "platform/api.h"
#include "platform/host.h"
#include "platform/search/search.h"
#include "platform/store/store.h"
#include "platform/view/view.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"

#include "procstatus.h"

namespace {

int Fail(const char* what, unsigned status) {
  std::fprintf(stderr, "zelto_road: %s failed with status %u\n", what, status);
  return 1;
}

// The highest RssAnon seen while it runs, sampled every millisecond.
class AnonPeak {
 public:
  AnonPeak() : base_(StatusKb("RssAnon:")), peak_(base_), thread_([this] {
    while (!stop_.load(std::memory_order_relaxed)) {
      Sample();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }) {}
  ~AnonPeak() { Stop(); }
  void Sample() {
    const long kb = StatusKb("RssAnon:");
    long seen = peak_.load(std::memory_order_relaxed);
    while (kb > seen && !peak_.compare_exchange_weak(seen, kb)) {}
  }
  // The growth of RssAnon at its peak, in bytes.
  long AddedBytes() {
    Stop();
    Sample();
    return (peak_.load() - base_) * 1024;
  }

 private:
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  long base_;
  std::atomic<long> peak_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

// The item's first value as the store holds it, straight from the opened note's memory to standard output.
int Read(const char* database, NOTEID id, const char* itemName) {
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  NotesStatus status = NotesOpenDatabase(database, &db);
  if (status != 0) return Fail("open database", status);
  status = NotesOpenNote(db, id, 0, &note);
  if (status != 0) {
    NotesCloseDatabase(db);
    return Fail("open note", status);
  }
  NotesBlockRef value{};
  DWORD length = 0;
  status = NotesGetItemInfo(note, itemName, nullptr, nullptr, &value, &length);
  const char* base = status == 0 ? static_cast<const char*>(NotesLockHandle(value.pool)) : nullptr;
  bool written = false;
  if (base != nullptr && length >= 2) {
    // The value's bytes follow its type word, which the length counts.
    written = std::fwrite(base + value.block + 2, 1, length - 2, stdout) == length - 2 && std::fflush(stdout) == 0;
  }
  if (base != nullptr) NotesUnlockHandle(value.pool);
  NotesCloseNote(note);
  NotesCloseDatabase(db);
  if (status != 0) return Fail("item", status);
  if (base == nullptr || length < 2) return Fail("lock", 3001);
  return written ? 0 : Fail("write", 263);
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

// Every row's note id of the view, in view order, one decimal number a line.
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
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0)
    return Fail("write", 263);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "search") == 0) {
    HostSetLogEcho(0);
    return Search(argv[2], argv[3]);
  }
  if (argc == 4 && std::strcmp(argv[1], "view") == 0) {
    HostSetLogEcho(0);
    return View(argv[2], argv[3]);
  }
  const bool count = argc == 6 && std::strcmp(argv[1], "count") == 0;
  const bool roundtrip = argc == 5 && std::strcmp(argv[1], "roundtrip") == 0;
  const bool replace = argc == 7 && std::strcmp(argv[1], "replace") == 0;
  const bool read = argc == 5 && std::strcmp(argv[1], "read") == 0;
  const bool attach = (argc == 6 || argc == 7) && std::strcmp(argv[1], "attach") == 0;
  const long copies = attach && argc == 7 ? std::strtol(argv[6], nullptr, 10) : 1;
  if ((!count && !roundtrip && !replace && !read && !attach) || copies < 1) {
    std::fprintf(stderr, "usage: zelto_road count DATABASE NOTEID ITEM KIND\n"
                         "       zelto_road roundtrip DATABASE NOTEID ITEM\n"
                         "       zelto_road replace DATABASE NOTEID ITEM FROM TO\n"
                         "       zelto_road read DATABASE NOTEID ITEM\n"
                         "       zelto_road search DATABASE QUERY\n"
                         "       zelto_road attach DATABASE NOTEID ITEM FILE [COUNT]\n"
                         "       zelto_road view DATABASE VIEW\n");
    return 2;
  }
  char* end = nullptr;
  const unsigned long noteId = std::strtoul(argv[3], &end, 0);
  if (end == argv[3] || *end != '\0' || noteId == 0 || noteId > 0xFFFFFFFFul) {
    std::fprintf(stderr, "zelto_road: %s is not a note id\n", argv[3]);
    return 2;
  }
  HostSetLogEcho(0);
  if (read) return Read(argv[2], static_cast<NOTEID>(noteId), argv[4]);
  LSXLsiSession session;
  const bool peak = roundtrip && std::getenv("ZELTO_ROAD_PEAK") != nullptr;
  const long hwmBefore = peak ? StatusKb("VmRSS:") : 0;
  std::unique_ptr<AnonPeak> anon(peak ? new AnonPeak : nullptr);
  auto* item = new ZeltoRTItem(&session);  // the session deletes what is left of it at its end
  NotesStatus status = item->Connect(nullptr, argv[2], static_cast<NOTEID>(noteId), argv[4], 0, nullptr);
  if (status != 0) return Fail("connect", status);
  ZeltoRTChunk* all = item->DefineChunk("Everything");
  if (all == nullptr) return Fail("chunk", item->last_status ? item->last_status : 257u);
  if (replace) {
    const size_t from = std::strlen(argv[5]), to = std::strlen(argv[6]);
    if (from == 0 || from > 0xFFFF || to > 0xFFFF) {
      std::fprintf(stderr, "zelto_road: FROM must hold 1 to 65535 bytes, TO at most 65535\n");
      return 2;
    }
    status = all->ReplaceTextQuick(argv[5], static_cast<uint16_t>(from), argv[6], static_cast<uint16_t>(to), "TEXT");
    if (status == 0) status = item->Save();
    if (status != 0) return Fail("replace", status);
    delete item;
    return 0;
  }
  if (attach) {
    if (copies > 1) status = item->SetPropertyNumber("CacheRecords", 1);
    for (long i = 0; i < copies && status == 0; ++i) status = all->AppendFileAttachment(argv[5], nullptr, 1, nullptr);
    if (status == 0) status = item->Save();
    if (status != 0) return Fail("attach", status);
    delete item;
    return 0;
  }
  if (count) {
    const int32_t n = all->GetCount(argv[5]);
    if (n < 0 || all->status != 0) return Fail("count", n < 0 ? 1028u : all->status);
    std::printf("%d\n", n);
    return 0;
  }
  // The records kept in memory until the save (CacheRecords): a query over the whole item loads them, and the
  // save writes them back into the note's item and stores the note.
  status = item->SetPropertyNumber("CacheRecords", 1);
  if (status == 0 && all->Exists() == 0) status = all->status != 0 ? all->status : 1028u;
  if (status == 0) status = item->Save();
  if (status != 0) return Fail("write-back", status);
  if (peak) {
    const long hwm = (StatusKb("VmHWM:") - hwmBefore) * 1024;
    const long added = anon->AddedBytes();
    std::printf("peak_hwm_bytes %ld\npeak_anon_bytes %ld\n", hwm, added);
  }
  delete item;
  return 0;
}
