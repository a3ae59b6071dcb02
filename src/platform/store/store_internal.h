// Inner workings of the note store shared by its source files. Not for use outside src/platform/store/.
#pragma once

#include <atomic>
#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/records/le.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"

namespace store {

// Every table of the store and every SQLite connection is guarded by this one lock. It is recursive so that a
// callback run under it (NotesScanItems) may call the store again on the same thread.
std::recursive_mutex& Mutex();
// Calls the installed item-read hook (PlatformSetItemReadHook) for the note and the name, if there is one.
void BeforeItemRead(NOTEHANDLE note, const char* name);
// The same hook, before a role adds, deletes or replaces items of the name (outside the store's lock): records held
// in memory go into the note first, so that the change comes after them, as it was made.
void BeforeItemChange(NOTEHANDLE note, const char* name);
extern std::atomic<PlatformItemReadHook> g_item_read_hook;
using Guard = std::lock_guard<std::recursive_mutex>;

// One SQLite connection per database file and process, shared by every handle on that file.
struct Connection {
  std::string path;  // full path of the file
  sqlite3* db = nullptr;
  std::unordered_map<const char*, sqlite3_stmt*> statements;
  bool fulltextReady = false;    // the full-text table is known to exist
  bool fulltextPending = false;  // made by the open transaction: it exists once that commits
  bool staleReady = false;       // the table of stale full-text entries is known to exist
  bool stalePending = false;     // made (or made sure of) by the open transaction
  bool itemRowids = true;        // items have row ids (layout 2): values are read with incremental blob I/O
  bool objectData = true;        // object bytes in a table of their own (layout 3), not in the objects row
  const char* durability = "PRAGMA synchronous=FULL";  // the level saves commit with (notes.ini StoreDurability)
  // The file's replica id once read: it is written when the file is made and never changes, and renderers ask for
  // it once a rendering (a read transaction each time otherwise).
  bool replicaKnown = false;
  TIMEDATE replica{};
  ~Connection();
  // A prepared statement for sql (a string literal), reset and with its bindings cleared. Null on failure.
  sqlite3_stmt* Prepare(const char* sql);
  // Runs sql without results; SQLITE_OK or the error code.
  int Exec(const char* sql);
};

// While it lives (when `on`, or from TurnOn), the connection's page cache keeps a few pages only: the pages that
// large values are read through are taken again for the next ones, where otherwise each would stay, the values'
// size would be held twice, and every page read would take fresh memory. Afterwards the cache has its usual size
// again.
class ReadThroughPages {
 public:
  ReadThroughPages(Connection* conn, bool on);
  ~ReadThroughPages();
  // From now on (a read that has just turned out large). May run while a statement of the connection is stepping.
  void TurnOn(Connection* conn);
  bool on() const { return conn_ != nullptr; }
  ReadThroughPages(const ReadThroughPages&) = delete;
  ReadThroughPages& operator=(const ReadThroughPages&) = delete;

 private:
  Connection* conn_;
};

// Layout of the files this build creates (db_info "schema"): 3, items with row ids and object bytes in a table
// of their own (binding an object to its note changes a small row, never the bytes).
inline constexpr const char kStoreLayout[] = "3";

struct Database {
  std::shared_ptr<Connection> conn;  // null for a directory handle
  std::string canonical;             // as the data directory names it
  std::string full;                  // full path
  bool directory = false;
};

struct Item {
  std::string name;
  uint16_t flags = 0;
  NotesItemType type = 0;
  DHANDLE value = 0;    // core memory handle: type word, then the value
  uint32_t length = 0;  // counts the type word
  bool deleted = false;
  // A value read from its stored row (row id `row`, 0 otherwise) may give its block up (PlatformReleaseItemValue)
  // while nobody but the reader that asked reached its bytes since (`touches`: the block's count of locks then);
  // a released item has no block until it is read from the row again.
  sqlite3_int64 row = 0;
  uint32_t touches = 0;
  bool released = false;
};

// A new change stamp: stamps only grow, over every note of the process, and never come twice.
uint64_t NextItemStamp();

struct Note {
  DBHANDLE db = 0;
  std::shared_ptr<Connection> conn;
  NOTEID id = 0;
  ORIGINATORID oid{};
  uint16_t noteClass = kNoteClassDocument;
  TIMEDATE modified{};
  uint32_t storedSequence = 0;  // sequence of the stored row this handle was read from (0: not read from a row)
  bool summaryOnly = false;
  DHANDLE responses = 0;
  // Deleted items stay as tombstones, so that item references keep their numbers while the note is open; only a
  // note that runs out of slots drops the tombstones whose blocks nobody holds (DropDeletedSlots).
  std::vector<Item> items;
  std::vector<DHANDLE> retired;  // value blocks replaced in place, kept until the note is closed
  uint32_t released = 0;  // live or deleted items whose block was given up
  uint64_t deletedBytes = 0;  // bytes of the blocks deleted items still have
  // The change stamps of the note's item names (PlatformItemStamp): a name maps to the stamp of the last add, delete
  // or replace of an item of that name (folded); a name not changed since the note was opened has the note's own.
  uint64_t openStamp = NextItemStamp();
  std::unordered_map<std::string, uint64_t> nameStamps;
};

// Handle tables; the caller holds Mutex().
uint32_t NewHandle();
Database* FindDatabase(DBHANDLE handle);
// The open note; its released live items are read back from their rows first (a failure leaves them without a
// block: reading them then fails, and so does a save). FindNoteAsIs does not read them back: for the calls that
// do not reach values, or reach one item's value only (MakeResident).
Note* FindNote(NOTEHANDLE handle);
Note* FindNoteAsIs(NOTEHANDLE handle);
// Reads the value of a released item back from its row into a new block. ERR_NOTE_CONFLICT when the stored note
// is no longer the save this handle read (its rows may hold other bytes now).
NotesStatus MakeResident(Note* note, Item* item);
// The read of MakeResident without its check that the stored note is still the one the item came from: for a
// caller that has made that check itself.
NotesStatus ReadReleasedValue(Connection* conn, Note* note, Item* item);
NOTEHANDLE AddNote(std::unique_ptr<Note> note);
// Frees every value block of the note and removes it from the table.
void RemoveNote(NOTEHANDLE handle);

// Opens a note as NotesOpenNote does, without raising the Extension Manager's open event: for the platform's own
// reads of notes (view and directory design notes). flags: kOpenSummary and the bits NotesOpenNote ignores.
NotesStatus OpenNoteQuiet(DBHANDLE db, NOTEID noteId, DWORD flags, NOTEHANDLE* note);

// Resolves a database handle that must be a database (not a directory).
NotesStatus ResolveDatabase(DBHANDLE handle, Database** db);

// Current time as a TIMEDATE.
TIMEDATE Now();
// 64 random bits.
uint64_t Random64();
// A fresh originator id: random file part, creation time as note part, sequence 0.
ORIGINATORID FreshOriginatorId();

// SQLite result code to a platform status.
NotesStatus SqlStatus(int rc);

// The test hook of PlatformSetStoreHook.
void RunHook(const char* point);

// Item values -------------------------------------------------------------------------------------------------
// A new memory handle of `size` bytes, locked, its address in *p. When it cannot be locked the handle is freed
// again and the answer is ERR_MEMORY.
// With toFill the caller writes all `size` bytes at once, so they are not cleared first.
NotesStatus AllocLockedHandle(uint32_t size, DHANDLE* handle, uint8_t** p, bool toFill = false);
// Allocates a value block: type word followed by length bytes of data.
NotesStatus MakeValue(NotesItemType type, const void* data, uint32_t length, DHANDLE* handle);
// Copies the item's value (without the type word) into out. False when its block is gone or too small.
bool ReadValue(const Item& item, std::string* out);
bool SameName(const std::string& a, const char* b);
std::string FoldName(const std::string& name);
// Index of the first live item of the name at or after start; -1 when none. name null: any name.
long FindItem(const Note& note, const char* name, size_t start = 0);
// Largest item value this store keeps (type word included).
constexpr uint32_t kMaxValueLength = 64u * 1024 * 1024;
// Appends an item, taking ownership of the value block (freed on failure).
NotesStatus AddItem(Note* note, WORD flags, const char* name, NotesItemType type, DHANDLE value, uint32_t length);
// Marks every live item of the name deleted; the number removed.
size_t DeleteItems(Note* note, const char* name);
// Marks one live item deleted.
void DeleteItem(Note* note, Item* item);
// Gives the name (of an item just added, deleted or replaced) a new change stamp.
void TouchItemName(Note* note, const std::string& name);
// Frees the blocks of deleted items that nobody holds locked (a reader's lock keeps its block until the note is
// saved or closed).
void FreeDeletedValues(Note* note);

// Notes --------------------------------------------------------------------------------------------------------
// Loads a stored note into a new note object (no handle yet). summaryOnly: only items with the summary flag.
NotesStatus LoadNote(const std::shared_ptr<Connection>& conn, NOTEID id, bool summaryOnly,
                     std::unique_ptr<Note>* out);
// Note id of the live note with this UNID, 0 when none.
NOTEID NoteIdByUnid(Connection* conn, const UNIVERSALNOTEID& unid);
// Writes a whole note (header row and items) inside an open transaction. id 0 takes the next free note id.
NotesStatus WriteNoteRows(Connection* conn, Note* note, NOTEID* assignedId);
// Begins / ends a write transaction.
NotesStatus BeginWrite(Connection* conn);
NotesStatus Commit(Connection* conn);
// For a transaction that writes the bytes of objects no saved note names yet, set before it begins and undone after
// it ends: its commit does not wait for the disk (the store's "normal" level; the save that binds the objects takes
// them to the disk with it, and the file stays consistent either way).
class ObjectWrite {
 public:
  explicit ObjectWrite(Connection* conn);
  ~ObjectWrite();
  ObjectWrite(const ObjectWrite&) = delete;
  ObjectWrite& operator=(const ObjectWrite&) = delete;

 private:
  Connection* conn_;
  bool set_ = false;
};
void Rollback(Connection* conn);

// A read transaction for the life of the object, so that several statements see one state of the file (WAL
// snapshot): a note row and its items always come from the same save, and a note deleted meanwhile is either whole
// or not there. When the connection is already inside a transaction it joins that one and ends nothing.
class ReadTransaction {
 public:
  explicit ReadTransaction(Connection* conn);
  ~ReadTransaction();
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;
  // NOERROR when the transaction is open (or joined).
  NotesStatus status() const { return status_; }

 private:
  Connection* conn_;
  bool began_ = false;
  NotesStatus status_ = NOERROR;
};

// Parses a text-list value (without its type word): false when a length runs past the value.
bool ParseTextList(const std::string& value, std::vector<std::string>* entries);
// First text of a text or text-list item value; false for other types.
bool FirstText(NotesItemType type, const std::string& value, std::string* text);
// Any value as text (list entries joined by separator, rich text as its plain text).
std::string ItemValueText(NotesItemType type, const std::string& value, char separator);
// Appends the plain text of a rich-text value (size bytes at p, without the type word) to out: the text of its
// text records, separator for each new paragraph after text of the value. ItemValueText gives the same.
void AppendRichTextPlain(const uint8_t* p, size_t size, char separator, std::string* out);
// Records inside the open write transaction that the note's full-text entry no longer follows what is stored (its
// text was saved changed, or it was deleted). Every full-text search first brings the entries so marked up to
// date, in a write transaction of its own, so it finds every note by what was saved. Defined with the search roles.
NotesStatus MarkFullTextStale(Connection* conn, NOTEID id);
// Frees the value blocks of a note that is not in the handle table.
void FreeValues(Note* note);

// The two words of a TIMEDATE, whatever its field names.
inline uint32_t Words(const TIMEDATE& t, int i) {
  uint32_t w[2];
  std::memcpy(w, &t, sizeof w);
  return w[i];
}
inline TIMEDATE MakeTime(uint32_t w0, uint32_t w1) {
  uint32_t w[2] = {w0, w1};
  TIMEDATE t;
  std::memcpy(&t, w, sizeof t);
  return t;
}

// TIMEDATE and id helpers for SQLite blobs.
inline void BindBlob(sqlite3_stmt* s, int i, const void* p, size_t n) {
  sqlite3_bind_blob(s, i, p, static_cast<int>(n), SQLITE_TRANSIENT);
}
inline bool ColumnBytes(sqlite3_stmt* s, int i, void* out, size_t n) {
  const void* p = sqlite3_column_blob(s, i);
  if (p == nullptr || static_cast<size_t>(sqlite3_column_bytes(s, i)) != n) {
    std::memset(out, 0, n);
    return false;
  }
  std::memcpy(out, p, n);
  return true;
}

}  // namespace store
