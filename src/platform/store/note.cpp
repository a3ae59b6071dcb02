// Notes of the note store: opening, creating, saving, deleting and copying notes, and their header fields.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <unordered_map>
#include <vector>

#include "platform/core/memory.h"
#include "platform/em/dispatch.h"
#include "platform/idtable/idtable.h"
#include "platform/store/store_internal.h"
#include "platform/store/objects_internal.h"

namespace store {

namespace {

constexpr uint32_t kMaxNoteId = 0x7FFFFFFCu;
// Notes of this many value bytes or more are large: LoadNote does not keep the pages it read in the cache.
constexpr uint64_t kLargeNote = 1u << 20;
// Value blocks given up (PlatformReleaseItemValue) are given back to the system in steps of this many bytes.
constexpr uint64_t kTrimStep = 128u << 10;
// Value memory given up since the heap last gave its free pages back to the system.
uint64_t g_releasedSinceTrim = 0;

NotesStatus ReadNextNoteId(Connection* conn, NOTEID* next) {
  sqlite3_stmt* s = conn->Prepare("SELECT value FROM db_info WHERE key = 'next_note_id'");
  if (s == nullptr) return ERR_STORE;
  int rc = sqlite3_step(s);
  if (rc != SQLITE_ROW) {
    sqlite3_reset(s);
    return rc == SQLITE_DONE ? ERR_BAD_DATA : SqlStatus(rc);
  }
  const void* p = sqlite3_column_blob(s, 0);
  std::string text(static_cast<const char*>(p ? p : ""), static_cast<size_t>(sqlite3_column_bytes(s, 0)));
  sqlite3_reset(s);
  unsigned long v = std::strtoul(text.c_str(), nullptr, 10);
  if (v < 4 || v > kMaxNoteId) return ERR_BAD_DATA;
  *next = static_cast<NOTEID>(v);
  return NOERROR;
}

NotesStatus WriteNextNoteId(Connection* conn, NOTEID next) {
  sqlite3_stmt* s = conn->Prepare("UPDATE db_info SET value = ? WHERE key = 'next_note_id'");
  if (s == nullptr) return ERR_STORE;
  std::string text = std::to_string(next);
  BindBlob(s, 1, text.data(), text.size());
  int rc = sqlite3_step(s);
  sqlite3_reset(s);
  return rc == SQLITE_DONE ? NOERROR : SqlStatus(rc);
}

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Copies of "$TITLE", "$Flags" and "$REF" kept in the note row for lookups.
void DesignColumns(const Note& note, std::string* titleFold, bool* hasTitle, std::string* flags, bool* hasFlags,
                   std::string* parent) {
  *hasTitle = *hasFlags = false;
  parent->clear();
  long i = FindItem(note, "$TITLE");
  std::string v;
  if (i >= 0 && ReadValue(note.items[i], &v)) {
    std::vector<std::string> entries;
    if (note.items[i].type == TYPE_TEXT) {
      entries.push_back(v);
    } else if (note.items[i].type == TYPE_TEXT_LIST) {
      ParseTextList(v, &entries);
    }
    std::string joined;
    for (size_t k = 0; k < entries.size(); ++k) joined += (k ? "|" : "") + entries[k];
    *titleFold = Lower(joined);
    *hasTitle = !entries.empty();
  }
  i = FindItem(note, "$Flags");
  if (i >= 0 && ReadValue(note.items[i], &v) && FirstText(note.items[i].type, v, flags)) *hasFlags = true;
  i = FindItem(note, "$REF");
  if (i >= 0 && note.items[i].type == TYPE_NOTEREF_LIST && ReadValue(note.items[i], &v) && v.size() >= 2 + 16 &&
      le::U16(v.data()) >= 1) {
    *parent = v.substr(2, 16);
  }
}

std::unique_ptr<Note> CopyOf(const Note& src, NotesStatus* st) {
  auto copy = std::make_unique<Note>();
  copy->db = src.db;
  copy->conn = src.conn;
  copy->id = src.id;
  copy->oid = src.oid;
  copy->noteClass = src.noteClass;
  copy->modified = src.modified;
  copy->storedSequence = src.storedSequence;
  copy->summaryOnly = src.summaryOnly;
  *st = NOERROR;
  for (const Item& item : src.items) {
    if (item.deleted) continue;
    std::string v;
    if (!ReadValue(item, &v)) {
      *st = ERR_BAD_DATA;
      break;
    }
    Item c = item;
    c.value = NULLHANDLE;
    c.row = 0;  // the copy's block is its own: it is never given up for the row
    *st = MakeValue(item.type, v.data(), static_cast<uint32_t>(v.size()), &c.value);
    if (*st != NOERROR) break;
    copy->items.push_back(std::move(c));
  }
  if (*st != NOERROR) {
    FreeValues(copy.get());
    return nullptr;
  }
  return copy;
}

bool IndexedType(NotesItemType type) {
  return type == TYPE_TEXT || type == TYPE_TEXT_LIST || type == TYPE_NUMBER || type == TYPE_NUMBER_RANGE ||
         type == TYPE_COMPOSITE;
}

// Inserts the item's row at position ord.
NotesStatus InsertItemRow(Connection* conn, NOTEID id, sqlite3_int64 ord, const Item& item, const uint8_t* p) {
  sqlite3_stmt* s =
      conn->Prepare("INSERT INTO items(note_id, ord, name, name_fold, flags, type, value) VALUES(?, ?, ?, ?, ?, ?, ?)");
  if (s == nullptr) return ERR_STORE;
  sqlite3_bind_int64(s, 1, id);
  sqlite3_bind_int64(s, 2, ord);
  BindBlob(s, 3, item.name.data(), item.name.size());
  std::string fold = FoldName(item.name);
  sqlite3_bind_text(s, 4, fold.data(), static_cast<int>(fold.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int(s, 5, item.flags);
  sqlite3_bind_int(s, 6, item.type);
  sqlite3_bind_blob(s, 7, p + 2, static_cast<int>(item.length - 2), SQLITE_STATIC);
  int rc = sqlite3_step(s);
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  return rc == SQLITE_DONE ? NOERROR : SqlStatus(rc);
}

// The value of a live item to be written (type word first); null when its block is gone or too small.
const uint8_t* ValueToWrite(const Item& item) {
  if (item.length < 2 || NotesHandleSize(item.value) < item.length) return nullptr;
  return static_cast<const uint8_t*>(NotesLockHandle(item.value));
}

// Files of layout 1: every item row of the note is written again.
NotesStatus WriteAllItems(Connection* conn, NOTEID id, const Note& note) {
  sqlite3_stmt* s = conn->Prepare("DELETE FROM items WHERE note_id = ?");
  if (s == nullptr) return ERR_STORE;
  sqlite3_bind_int64(s, 1, id);
  int rc = sqlite3_step(s);
  sqlite3_reset(s);
  if (rc != SQLITE_DONE) return SqlStatus(rc);
  int ord = 0;
  for (const Item& item : note.items) {
    if (item.deleted) continue;
    const uint8_t* p = ValueToWrite(item);
    if (p == nullptr) return ERR_BAD_DATA;
    NotesStatus st = InsertItemRow(conn, id, ord++, item, p);
    NotesUnlockHandle(item.value);
    if (st != NOERROR) return st;
  }
  return NOERROR;
}

// A stored item row of the note.
struct StoredItem {
  sqlite3_int64 row = 0;
  sqlite3_int64 ord = 0;
  std::string name;
  int flags = 0;
  NotesItemType type = 0;
  sqlite3_int64 length = 0;
  bool kept = false;
  // The live item (index) this row was already compared with while the rows were read, and whether it held the
  // same bytes; -1 when none was.
  std::ptrdiff_t compared_with = -1;
  bool same = false;
};

// True when the stored row holds exactly these value bytes (read back in pieces and compared).
bool SameStoredValue(Connection* conn, sqlite3_blob** blob, sqlite3_int64 row, const uint8_t* value, size_t length,
                     std::vector<uint8_t>* scratch) {
  if (length == 0) return true;
  int rc = *blob != nullptr ? sqlite3_blob_reopen(*blob, row)
                            : sqlite3_blob_open(conn->db, "main", "items", "value", row, 0, blob);
  if (rc != SQLITE_OK) {
    if (*blob != nullptr) sqlite3_blob_close(*blob);
    *blob = nullptr;
    return false;
  }
  if (sqlite3_blob_bytes(*blob) != static_cast<int>(length)) return false;
  // Pieces grow from 4 KB to 1 MB: a value that was changed near its start is told apart without reading the
  // rest of it, a value that stayed the same is read in few pieces.
  constexpr size_t kFirstPiece = 4096, kLargestPiece = 1u << 20;
  size_t piece = kFirstPiece;
  scratch->resize(std::min(length, kLargestPiece));
  for (size_t at = 0; at < length; at += piece, piece = std::min(piece * 4, kLargestPiece)) {
    const size_t n = std::min(piece, length - at);
    if (sqlite3_blob_read(*blob, scratch->data(), static_cast<int>(n), static_cast<int>(at)) != SQLITE_OK) return false;
    if (std::memcmp(scratch->data(), value + at, n) != 0) return false;
  }
  return true;
}

// Whether the stored row r holds the live item: its name's row, flags, type, length and every value byte (a
// released item: the row it came from).
bool SameItem(Connection* conn, sqlite3_blob** blob, const StoredItem& r, const Item& item,
              std::vector<uint8_t>* scratch) {
  if (r.flags != item.flags || r.type != item.type || r.length != static_cast<sqlite3_int64>(item.length - 2))
    return false;
  if (item.released) return r.row == item.row;
  const uint8_t* p = static_cast<const uint8_t*>(NotesLockHandle(item.value));
  const bool same = p != nullptr && SameStoredValue(conn, blob, r.row, p + 2, item.length - 2, scratch);
  if (p != nullptr) NotesUnlockHandle(item.value);
  return same;
}

// Item rows are ordered by ord; numbers are spaced so that items added between kept rows find room.
constexpr sqlite3_int64 kOrdGap = 16384;
constexpr sqlite3_int64 kOrdLimit = 0x7FFFFFFF;

// Gives the items without a row (ords[i] < 0) numbers between their kept neighbours. False when a run does not
// fit (the caller then numbers every row afresh).
bool NumberNewItems(std::vector<sqlite3_int64>* ords, const std::vector<bool>& kept) {
  const size_t n = ords->size();
  sqlite3_int64 low = -kOrdGap;  // the ord before the run
  for (size_t i = 0; i < n;) {
    if (kept[i]) {
      low = (*ords)[i++];
      continue;
    }
    size_t end = i;
    while (end < n && !kept[end]) ++end;
    const sqlite3_int64 count = static_cast<sqlite3_int64>(end - i);
    if (end == n) {  // after the last kept row: spaced by the gap
      if (low + count * kOrdGap > kOrdLimit) return false;
      for (sqlite3_int64 k = 0; k < count; ++k) (*ords)[i + static_cast<size_t>(k)] = low + (k + 1) * kOrdGap;
    } else {
      const sqlite3_int64 high = (*ords)[end];
      const sqlite3_int64 step = (high - low) / (count + 1);
      if (step < 1) return false;
      for (sqlite3_int64 k = 0; k < count; ++k) (*ords)[i + static_cast<size_t>(k)] = low + (k + 1) * step;
    }
    i = end;
  }
  return true;
}

// Writes the note's live items in their order: a stored row that already holds the same item (name, flags, type
// and every value byte, read back and compared) in an order that still fits is kept, every other row of the note
// is removed and the remaining items are inserted between the kept ones. So a save writes only what changed; a
// value changed in place through its block is found by the comparison. *textChanged is set when an item the
// full-text index reads was written or removed.
// A released item (its block given up, its bytes still in its row, checked by the caller to be this save's rows)
// is kept when its row is the one it came from, without reading the row; when it must be written again its bytes
// are read back before any row is removed.
NotesStatus WriteChangedItems(Connection* conn, NOTEID id, Note& note, bool* textChanged) {
  std::vector<Item*> live;
  uint64_t compared = 0;
  for (Item& item : note.items) {
    if (item.deleted) continue;
    if (!item.released && (item.length < 2 || NotesHandleSize(item.value) < item.length)) return ERR_BAD_DATA;
    live.push_back(&item);
    compared += item.released ? 0 : item.length;
  }
  // The stored values compared with large ones pass through a small page cache (nothing is written yet).
  const ReadThroughPages pages(conn, compared >= kLargeNote);
  sqlite3_blob* blob = nullptr;
  std::vector<uint8_t> scratch;
  std::vector<StoredItem> stored;
  sqlite3_stmt* s = conn->Prepare(
      "SELECT item_id, ord, name, flags, type, length(value) FROM items WHERE note_id = ? ORDER BY ord");
  if (s == nullptr) return ERR_STORE;
  sqlite3_bind_int64(s, 1, id);
  // While the rows come in their order, each is compared at once with the live item that the matching below would
  // compare it with, as long as every item before was kept (the first item that is not ends this): the row's page
  // is then still in the cache, where the comparison after the query would read it again.
  size_t ahead = 0;  // the next live item to match while the rows are read
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    StoredItem r;
    r.row = sqlite3_column_int64(s, 0);
    r.ord = sqlite3_column_int64(s, 1);
    const void* name = sqlite3_column_blob(s, 2);
    r.name.assign(static_cast<const char*>(name ? name : ""), static_cast<size_t>(sqlite3_column_bytes(s, 2)));
    r.flags = sqlite3_column_int(s, 3);
    r.type = static_cast<NotesItemType>(sqlite3_column_int(s, 4));
    r.length = sqlite3_column_type(s, 5) == SQLITE_NULL ? -1 : sqlite3_column_int64(s, 5);
    if (ahead < live.size() && live[ahead]->name == r.name) {
      r.compared_with = static_cast<std::ptrdiff_t>(ahead);
      r.same = SameItem(conn, &blob, r, *live[ahead], &scratch);
      ahead = r.same ? ahead + 1 : live.size();
    }
    stored.push_back(std::move(r));
  }
  sqlite3_reset(s);
  if (rc != SQLITE_DONE) {
    if (blob != nullptr) sqlite3_blob_close(blob);
    return SqlStatus(rc);
  }

  // Rows kept: for each item in order, the first row of its name after the last kept row, when flags, type,
  // length and bytes are the item's.
  std::vector<sqlite3_int64> ords(live.size(), -1);
  std::vector<bool> kept(live.size(), false);
  {
    std::unordered_map<std::string, std::pair<std::vector<size_t>, size_t>> byName;  // rows, next candidate
    for (size_t k = 0; k < stored.size(); ++k) byName[stored[k].name].first.push_back(k);
    sqlite3_int64 last = -1;
    for (size_t i = 0; i < live.size(); ++i) {
      const Item& item = *live[i];
      auto it = byName.find(item.name);
      if (it == byName.end()) continue;
      auto& [rows, next] = it->second;
      while (next < rows.size() && stored[rows[next]].ord <= last) ++next;
      if (next == rows.size()) continue;
      StoredItem& r = stored[rows[next]];
      const bool same = r.compared_with == static_cast<std::ptrdiff_t>(i) ? r.same
                                                                        : SameItem(conn, &blob, r, item, &scratch);
      if (!same) continue;
      r.kept = kept[i] = true;
      ords[i] = last = r.ord;
      ++next;
    }
  }
  if (blob != nullptr) sqlite3_blob_close(blob);
  if (!NumberNewItems(&ords, kept)) {
    // No room between the kept rows: every row is written again, numbered afresh.
    for (StoredItem& r : stored) r.kept = false;
    for (size_t i = 0; i < live.size(); ++i) {
      kept[i] = false;
      ords[i] = static_cast<sqlite3_int64>(i) * kOrdGap;
    }
  }
  for (size_t i = 0; i < live.size(); ++i) {
    if (kept[i] || !live[i]->released) continue;
    const NotesStatus st = ReadReleasedValue(conn, &note, live[i]);
    if (st != NOERROR) return st;
  }
  // Removals and insertions go in the order of their ord, a removal first: the pages a removed row gave back
  // are taken again by the next insertion while they are still in the page cache (they are written once), and an
  // inserted row never meets a row of its ord that is still to be removed.
  std::vector<const StoredItem*> removed;
  for (const StoredItem& r : stored)
    if (!r.kept) removed.push_back(&r);
  std::sort(removed.begin(), removed.end(),
            [](const StoredItem* a, const StoredItem* b) { return a->ord < b->ord; });
  size_t nextRemoved = 0;
  auto removeThrough = [&](sqlite3_int64 ord) -> NotesStatus {
    for (; nextRemoved < removed.size() && removed[nextRemoved]->ord <= ord; ++nextRemoved) {
      const StoredItem& r = *removed[nextRemoved];
      if (IndexedType(r.type)) *textChanged = true;
      sqlite3_stmt* d = conn->Prepare("DELETE FROM items WHERE item_id = ?");
      if (d == nullptr) return ERR_STORE;
      sqlite3_bind_int64(d, 1, r.row);
      const int done = sqlite3_step(d);
      sqlite3_reset(d);
      if (done != SQLITE_DONE) return SqlStatus(done);
    }
    return NOERROR;
  };
  for (size_t i = 0; i < live.size(); ++i) {
    if (kept[i]) continue;
    NotesStatus st = removeThrough(ords[i]);
    if (st != NOERROR) return st;
    const Item& item = *live[i];
    if (IndexedType(item.type)) *textChanged = true;
    const uint8_t* p = ValueToWrite(item);
    if (p == nullptr) return ERR_BAD_DATA;
    st = InsertItemRow(conn, id, ords[i], item, p);
    NotesUnlockHandle(item.value);
    if (st != NOERROR) return st;
  }
  return removeThrough(std::numeric_limits<sqlite3_int64>::max());
}

// Reads the bytes of the item row `rowid` (length bytes, as its query measured them) into `to`: the one copy from
// the file into the item. *blob is the open blob handle of earlier rows, moved on to this row, or opened here; it
// is closed (and cleared) when it fails.
NotesStatus ReadRowBytes(Connection* conn, sqlite3_blob** blob, sqlite3_int64 rowid, uint32_t length, uint8_t* to) {
  int rc = *blob != nullptr ? sqlite3_blob_reopen(*blob, rowid)
                            : sqlite3_blob_open(conn->db, "main", "items", "value", rowid, 0, blob);
  if (rc == SQLITE_OK && sqlite3_blob_bytes(*blob) != static_cast<int>(length)) rc = SQLITE_CORRUPT;
  if (rc == SQLITE_OK) rc = sqlite3_blob_read(*blob, to, static_cast<int>(length), 0);
  if (rc != SQLITE_OK) {
    if (*blob != nullptr) sqlite3_blob_close(*blob);
    *blob = nullptr;
    return SqlStatus(rc);
  }
  return NOERROR;
}

// Reads the value of the item row `rowid` into a new block behind its type word.
NotesStatus ReadValueFromRow(Connection* conn, sqlite3_blob** blob, sqlite3_int64 rowid, NotesItemType type,
                             uint32_t length, DHANDLE* handle) {
  *handle = NULLHANDLE;
  if (length == 0) return MakeValue(type, nullptr, 0, handle);
  DHANDLE h = NULLHANDLE;
  uint8_t* p = nullptr;
  NotesStatus st = AllocLockedHandle(length + 2, &h, &p, true);
  if (st != NOERROR) return st;
  le::PutU16(p, 0, type);
  st = ReadRowBytes(conn, blob, rowid, length, p + 2);
  NotesUnlockHandle(h);
  if (st != NOERROR) {
    NotesFreeHandle(h);
    return st;
  }
  *handle = h;
  return NOERROR;
}

// Copies notes from one database into another in one write transaction on the target. The source is read in one
// read transaction (or inside the write transaction when both share a connection), so every copy is one whole
// save of its source. All or nothing: the first failure rolls everything back and is returned.
NotesStatus CopyNotes(Database* src, const NOTEID* noteIds, uint32_t count, Database* dst, NOTEID* newIds,
                      WORD* newClass) {
  Connection* conn = dst->conn.get();
  const bool shared = src->conn.get() == conn;
  std::unique_ptr<ReadTransaction> read;
  if (!shared) {
    read = std::make_unique<ReadTransaction>(src->conn.get());
    if (read->status() != NOERROR) return read->status();
  }
  NotesStatus st = BeginWrite(conn);
  if (st != NOERROR) return st;
  for (uint32_t i = 0; i < count && st == NOERROR; ++i) {
    std::unique_ptr<Note> n;
    st = LoadNote(src->conn, noteIds[i], false, &n);
    if (st != NOERROR) break;
    n->conn = dst->conn;
    n->id = 0;  // the target's note of the same UNID, or a new one
    NOTEID id = 0;
    st = PrepareNoteObjects(conn, n.get(), src->conn.get());
    if (st == NOERROR) st = WriteNoteRows(conn, n.get(), &id);
    if (st == NOERROR) st = BindNoteObjects(conn, NULLHANDLE, *n, id);
    FreeValues(n.get());
    if (st != NOERROR) break;
    if (newIds != nullptr) newIds[i] = id;
    if (newClass != nullptr) *newClass = n->noteClass;
  }
  if (st == NOERROR) st = Commit(conn);
  else Rollback(conn);
  if (st != NOERROR && newIds != nullptr) {
    for (uint32_t i = 0; i < count; ++i) newIds[i] = 0;
  }
  return st;
}

}  // namespace

NotesStatus OpenNoteQuiet(DBHANDLE db, NOTEID noteId, DWORD flags, NOTEHANDLE* note) {
  if (note == nullptr) return ERR_BAD_ARGUMENT;
  *note = NULLHANDLE;
  Guard lock(Mutex());
  Database* d = nullptr;
  NotesStatus st = ResolveDatabase(db, &d);
  if (st != NOERROR) return st;
  if (noteId == 0 || (noteId & kNoteIdCategory) != 0) return ERR_NOTE_NOT_FOUND;
  std::unique_ptr<Note> n;
  st = LoadNote(d->conn, noteId, (flags & kOpenSummary) != 0, &n);
  if (st != NOERROR) return st;
  n->db = db;
  if ((flags & kOpenResponseIdTable) != 0) {
    // The response id table (header field 12): the notes whose "$REF" names this one; none when it has none.
    ReadTransaction read(d->conn.get());
    sqlite3_stmt* s = read.status() == NOERROR
                          ? d->conn->Prepare("SELECT note_id FROM notes WHERE parent_unid = ? ORDER BY note_id")
                          : nullptr;
    if (s != nullptr) {
      BindBlob(s, 1, &n->oid, sizeof(UNIVERSALNOTEID));
      DHANDLE table = NULLHANDLE;
      while (sqlite3_step(s) == SQLITE_ROW) {
        if (table == NULLHANDLE && NotesCreateIdTable(sizeof(NOTEID), &table) != NOERROR) break;
        NotesInsertId(table, static_cast<NOTEID>(sqlite3_column_int64(s, 0)), nullptr);
      }
      sqlite3_reset(s);
      n->responses = table;
    }
  }
  *note = AddNote(std::move(n));
  return NOERROR;
}

namespace {

// The open events: after the operation, with its status; the handle's address is always readable.
NotesStatus RaiseAfterOpen(WORD eid, NotesStatus status, EMArgs args, NOTEHANDLE* note) {
  if (!em::Wanted(eid)) return status;
  NOTEHANDLE none = NULLHANDLE;
  args.NoteHandle = note != nullptr ? note : &none;
  em::Raise(eid, EM_AFTER, status, args);
  return status;
}

NotesStatus OpenByUnid(DBHANDLE db, const UNIVERSALNOTEID* unid, WORD flags, NOTEHANDLE* note) {
  if (unid == nullptr || note == nullptr) return ERR_BAD_ARGUMENT;
  *note = NULLHANDLE;
  Guard lock(Mutex());
  Database* d = nullptr;
  NotesStatus st = ResolveDatabase(db, &d);
  if (st != NOERROR) return st;
  ReadTransaction read(d->conn.get());
  if (read.status() != NOERROR) return read.status();
  NOTEID id = NoteIdByUnid(d->conn.get(), *unid);
  if (id == 0) return ERR_NOTE_NOT_FOUND;
  return OpenNoteQuiet(db, id, flags, note);
}

NotesStatus WriteNote(NOTEHANDLE note, WORD flags);

// The update events: before the write (an answer other than "continue" ends it unwritten and is returned) and
// after it, with the save's status. No lock is held while the handlers run.
NotesStatus UpdateWithEvents(NOTEHANDLE note, DWORD flags, WORD eid) {
  EMArgs args{};
  args.Note = note;
  args.UpdateFlags = flags;
  NotesStatus st = em::Raise(eid, EM_BEFORE, NOERROR, args);
  if (st == ERR_EM_CONTINUE) st = WriteNote(note, static_cast<WORD>(flags & kUpdateForce));
  em::Raise(eid, EM_AFTER, st, args);
  return st;
}

}  // namespace

void FreeValues(Note* note) {
  for (Item& item : note->items) {
    if (item.value != NULLHANDLE) NotesFreeHandle(item.value);
    item.value = NULLHANDLE;
  }
  for (DHANDLE h : note->retired) NotesFreeHandle(h);
  note->retired.clear();
}

// Values of at most this many bytes come with their item's row in LoadNote's query (the number is written in that
// query too): opening a blob handle for a note's few short values costs more than the query's copy of them.
constexpr uint32_t kShortValue = 512;

// The block of a short value from column `col` of the item query (length bytes, as the query measured them).
NotesStatus CopyShortValue(sqlite3_stmt* s, int col, uint32_t length, Item* item) {
  // A blob handle reads text and blob values only; another type in the row is refused as it would refuse it.
  const int kind = sqlite3_column_type(s, col);
  if (kind != SQLITE_BLOB && kind != SQLITE_TEXT) return ERR_STORE;
  const void* bytes = sqlite3_column_blob(s, col);
  if (bytes == nullptr || static_cast<uint32_t>(sqlite3_column_bytes(s, col)) != length) return ERR_BAD_DATA;
  uint8_t* p = nullptr;
  NotesStatus st = AllocLockedHandle(length + 2, &item->value, &p, true);
  if (st != NOERROR) return st;
  le::PutU16(p, 0, item->type);
  std::memcpy(p + 2, bytes, length);
  NotesUnlockHandle(item->value);
  zelto_platform::MemoryUse(item->value, nullptr, &item->touches);
  return NOERROR;
}

// The value of the long item row item->row (length bytes, as the item query measured them) read now into the next
// of `blocks`, behind its type word.
NotesStatus ReadValueInTurn(Connection* conn, sqlite3_blob** blob, zelto_platform::BlocksInTurn* blocks,
                            uint32_t length, Item* item) {
  DHANDLE h = NULLHANDLE;
  NotesStatus st = blocks->Add(length + 2, &h);
  if (st != NOERROR) return st;
  uint8_t* p = static_cast<uint8_t*>(NotesLockHandle(h));
  if (p == nullptr) {
    NotesFreeHandle(h);
    return ERR_MEMORY;
  }
  le::PutU16(p, 0, item->type);
  st = ReadRowBytes(conn, blob, item->row, length, p + 2);
  NotesUnlockHandle(h);
  if (st != NOERROR) {
    NotesFreeHandle(h);
    return st;
  }
  item->value = h;
  zelto_platform::MemoryUse(h, nullptr, &item->touches);
  return NOERROR;
}

NotesStatus LoadNote(const std::shared_ptr<Connection>& conn, NOTEID id, bool summaryOnly,
                     std::unique_ptr<Note>* out) {
  // The note row and its items are read in one transaction, so they belong to the same save.
  ReadTransaction read(conn.get());
  if (read.status() != NOERROR) return read.status();
  sqlite3_stmt* s = conn->Prepare("SELECT unid, seq, seq_time, note_class, modified FROM notes WHERE note_id = ?");
  if (s == nullptr) return ERR_STORE;
  sqlite3_bind_int64(s, 1, id);
  int rc = sqlite3_step(s);
  if (rc != SQLITE_ROW) {
    sqlite3_reset(s);
    return rc == SQLITE_DONE ? ERR_NOTE_NOT_FOUND : SqlStatus(rc);
  }
  auto note = std::make_unique<Note>();
  note->conn = conn;
  note->id = id;
  note->summaryOnly = summaryOnly;
  uint8_t unid[16];
  ColumnBytes(s, 0, unid, sizeof unid);
  std::memcpy(&note->oid, unid, sizeof unid);
  note->storedSequence = static_cast<uint32_t>(sqlite3_column_int64(s, 1));
  note->oid.Sequence = note->storedSequence;
  ColumnBytes(s, 2, &note->oid.SequenceTime, sizeof(TIMEDATE));
  note->noteClass = static_cast<uint16_t>(sqlite3_column_int(s, 3));
  ColumnBytes(s, 4, &note->modified, sizeof(TIMEDATE));
  sqlite3_reset(s);

  // With row ids the query gives each value's length and the bytes of a short value (kShortValue); a longer value's
  // bytes are read from its row straight into the item's block: one copy. A file of layout 1 gives the value in
  // the row.
  s = conn->Prepare(conn->itemRowids
                        ? "SELECT name, flags, type, length(value), item_id,"
                          " CASE WHEN length(value) <= 512 THEN value END FROM items WHERE note_id = ? ORDER BY ord"
                        : "SELECT name, flags, type, value, 0 FROM items WHERE note_id = ? ORDER BY ord");
  if (s == nullptr) return ERR_STORE;
  sqlite3_bind_int64(s, 1, id);
  NotesStatus st = NOERROR;
  sqlite3_blob* blob = nullptr;
  uint64_t bytesRead = 0;
  // Longer values read from their rows get their blocks after the last row and their bytes after that: the pages
  // SQLite reads the rows through are not left between the blocks (freed, such pieces would be taken again page by
  // page by later blocks instead of whole freed values).
  std::vector<size_t> unread;
  // Once the note turns out large, its long values are read as their rows come, while a row's page (most of a
  // value of 30 KB lies in it) is still in the cache, into blocks of one mapping of their own, and the rest of its
  // rows pass through a small page cache: the same few pages are taken again for each row instead of fresh memory
  // for every page read.
  ReadThroughPages pages(conn.get(), false);
  zelto_platform::BlocksInTurn inTurn(zelto_platform::MemKind::Handle);
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    uint16_t flags = static_cast<uint16_t>(sqlite3_column_int(s, 1));
    if (summaryOnly && (flags & kItemSummary) == 0) continue;
    Item item;
    const void* name = sqlite3_column_blob(s, 0);
    item.name.assign(static_cast<const char*>(name ? name : ""), static_cast<size_t>(sqlite3_column_bytes(s, 0)));
    item.flags = flags;
    item.type = static_cast<NotesItemType>(sqlite3_column_int(s, 2));
    uint32_t length = 0;
    // Every value is stored as bytes, an empty one as zero bytes: a NULL in its place is no value the store wrote,
    // and the note is refused as for a value of another type.
    if (sqlite3_column_type(s, 3) == SQLITE_NULL) {
      st = ERR_STORE;
      break;
    }
    if (conn->itemRowids) {
      const sqlite3_int64 stored = sqlite3_column_int64(s, 3);
      if (stored < 0 || stored > kMaxValueLength - 2) {
        st = ERR_TOO_LARGE;
        break;
      }
      length = static_cast<uint32_t>(stored);
      item.row = sqlite3_column_int64(s, 4);
      if (length == 0) st = MakeValue(item.type, nullptr, 0, &item.value);
      else if (length <= kShortValue) st = CopyShortValue(s, 5, length, &item);
      else if (pages.on()) st = ReadValueInTurn(conn.get(), &blob, &inTurn, length, &item);
      else unread.push_back(note->items.size());
    } else {
      const void* value = sqlite3_column_blob(s, 3);
      length = static_cast<uint32_t>(sqlite3_column_bytes(s, 3));
      st = MakeValue(item.type, value, length, &item.value);
    }
    if (st != NOERROR) break;
    item.length = length + 2;
    bytesRead += length;
    note->items.push_back(std::move(item));
    if (bytesRead >= kLargeNote && !unread.empty()) {
      // The cache becomes small first (read through the large one, the values' other pages would each take
      // fresh memory, kept by the heap afterwards); then the long values so far are read, the last rows' pages
      // still in it.
      pages.TurnOn(conn.get());
      for (size_t k = 0; k < unread.size() && st == NOERROR; ++k) {
        Item& at = note->items[unread[k]];
        st = ReadValueInTurn(conn.get(), &blob, &inTurn, at.length - 2, &at);
      }
      unread.clear();
      if (st != NOERROR) break;
    }
  }
  sqlite3_reset(s);
  inTurn.End();
  if (st == NOERROR && rc != SQLITE_DONE && rc != SQLITE_ROW) st = SqlStatus(rc);
  // The blocks are made together: a large note's take one mapping made present at once, not a fault per page.
  std::vector<uint8_t*> blocks(unread.size(), nullptr);
  if (st == NOERROR && !unread.empty()) {
    std::vector<uint32_t> sizes(unread.size());
    std::vector<DHANDLE> handles(unread.size(), NULLHANDLE);
    for (size_t k = 0; k < unread.size(); ++k) sizes[k] = note->items[unread[k]].length;
    st = zelto_platform::AllocMemoryToFillTogether(zelto_platform::MemKind::Handle, sizes.data(), sizes.size(),
                                                   handles.data());
    for (size_t k = 0; k < unread.size() && st == NOERROR; ++k) {
      Item& item = note->items[unread[k]];
      item.value = handles[k];
      blocks[k] = static_cast<uint8_t*>(NotesLockHandle(item.value));  // locked until its bytes are read
      if (blocks[k] == nullptr) st = ERR_MEMORY;
      else le::PutU16(blocks[k], 0, item.type);
    }
  }
  for (size_t k = 0; k < unread.size(); ++k) {
    Item& item = note->items[unread[k]];
    if (blocks[k] == nullptr) continue;
    if (st == NOERROR) st = ReadRowBytes(conn.get(), &blob, item.row, item.length - 2, blocks[k] + 2);
    NotesUnlockHandle(item.value);
    if (st == NOERROR) zelto_platform::MemoryUse(item.value, nullptr, &item.touches);
  }
  if (blob != nullptr) sqlite3_blob_close(blob);
  if (st != NOERROR) {
    FreeValues(note.get());
    return st;
  }
  // The pages a large note passed through stay in the page cache for nothing (the values have their blocks): the
  // memory goes back to the heap for the note's readers.
  if (bytesRead >= kLargeNote) sqlite3_db_release_memory(conn->db);
  *out = std::move(note);
  return NOERROR;
}

NotesStatus MakeResident(Note* note, Item* item) {
  if (!item->released) return NOERROR;
  Connection* conn = note->conn.get();
  if (conn == nullptr || item->row == 0 || note->id == 0 || note->storedSequence == 0) return ERR_NOTE_CONFLICT;
  // The row holds the bytes this handle read only while the stored note is still that save: a later save may have
  // removed the row, and its id may have been given to another value since.
  ReadTransaction read(conn);
  if (read.status() != NOERROR) return read.status();
  sqlite3_stmt* s = conn->Prepare(
      "SELECT n.seq FROM items i JOIN notes n ON n.note_id = i.note_id WHERE i.item_id = ? AND i.note_id = ?");
  if (s == nullptr) return ERR_STORE;
  sqlite3_bind_int64(s, 1, item->row);
  sqlite3_bind_int64(s, 2, note->id);
  const int rc = sqlite3_step(s);
  const bool same = rc == SQLITE_ROW && static_cast<uint32_t>(sqlite3_column_int64(s, 0)) == note->storedSequence;
  sqlite3_reset(s);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return SqlStatus(rc);
  if (!same) return ERR_NOTE_CONFLICT;
  return ReadReleasedValue(conn, note, item);
}

NotesStatus ReadReleasedValue(Connection* conn, Note* note, Item* item) {
  sqlite3_blob* blob = nullptr;
  DHANDLE h = NULLHANDLE;
  NotesStatus st = ReadValueFromRow(conn, &blob, item->row, item->type, item->length - 2, &h);
  if (blob != nullptr) sqlite3_blob_close(blob);
  if (st != NOERROR) return st;
  item->value = h;
  item->released = false;
  note->released -= 1;
  zelto_platform::MemoryUse(h, nullptr, &item->touches);
  return NOERROR;
}

NOTEID NoteIdByUnid(Connection* conn, const UNIVERSALNOTEID& unid) {
  sqlite3_stmt* s = conn->Prepare("SELECT note_id FROM notes WHERE unid = ?");
  if (s == nullptr) return 0;
  BindBlob(s, 1, &unid, sizeof unid);
  NOTEID id = 0;
  if (sqlite3_step(s) == SQLITE_ROW) id = static_cast<NOTEID>(sqlite3_column_int64(s, 0));
  sqlite3_reset(s);
  return id;
}

NotesStatus WriteNoteRows(Connection* conn, Note* note, NOTEID* assignedId) {
  UNIVERSALNOTEID unid;
  std::memcpy(&unid, &note->oid, sizeof unid);
  NOTEID id = note->id;
  NOTEID next = 0;
  NotesStatus st = ReadNextNoteId(conn, &next);
  if (st != NOERROR) return st;
  // A note without an id whose UNID is already stored replaces that note.
  if (id == 0) id = NoteIdByUnid(conn, unid);
  uint32_t rowSequence = 0;
  int rowClass = -1;  // class of the stored note; -1: none stored
  if (id != 0) {
    sqlite3_stmt* s = conn->Prepare("SELECT seq, note_class FROM notes WHERE note_id = ?");
    if (s == nullptr) return ERR_STORE;
    sqlite3_bind_int64(s, 1, id);
    if (sqlite3_step(s) == SQLITE_ROW) {
      rowSequence = static_cast<uint32_t>(sqlite3_column_int64(s, 0));
      rowClass = sqlite3_column_int(s, 1);
    }
    sqlite3_reset(s);
    // Another live note holding this UNID under a different id would break the UNID's uniqueness.
    NOTEID holder = NoteIdByUnid(conn, unid);
    if (holder != 0 && holder != id) return ERR_BAD_ARGUMENT;
  } else {
    id = next;
  }
  if ((id & 3) != 0 || id > kMaxNoteId) return ERR_BAD_ARGUMENT;
  if (id >= next) {
    st = WriteNextNoteId(conn, id + 4);
    if (st != NOERROR) return st;
  }

  uint32_t sequence = (rowSequence > note->oid.Sequence ? rowSequence : note->oid.Sequence) + 1;
  TIMEDATE now = Now();
  std::string titleFold, flags, parent;
  bool hasTitle = false, hasFlags = false;
  DesignColumns(*note, &titleFold, &hasTitle, &flags, &hasFlags, &parent);

  sqlite3_stmt* s = conn->Prepare(
      "INSERT OR REPLACE INTO notes(note_id, unid, seq, seq_time, note_class, modified, parent_unid, title_fold,"
      " design_flags) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
  if (s == nullptr) return ERR_STORE;
  sqlite3_bind_int64(s, 1, id);
  BindBlob(s, 2, &unid, sizeof unid);
  sqlite3_bind_int64(s, 3, sequence);
  BindBlob(s, 4, &now, sizeof now);
  sqlite3_bind_int(s, 5, note->noteClass);
  BindBlob(s, 6, &now, sizeof now);
  if (!parent.empty()) BindBlob(s, 7, parent.data(), parent.size());
  if (hasTitle) sqlite3_bind_text(s, 8, titleFold.data(), static_cast<int>(titleFold.size()), SQLITE_TRANSIENT);
  if (hasFlags) sqlite3_bind_text(s, 9, flags.data(), static_cast<int>(flags.size()), SQLITE_TRANSIENT);
  int rc = sqlite3_step(s);
  sqlite3_reset(s);
  if (rc != SQLITE_DONE) return SqlStatus(rc);
  RunHook("update:note-written");

  // Files of the first layout have every item written again, text included.
  bool textChanged = rowClass != note->noteClass || rowClass != kNoteClassDocument || !conn->itemRowids;
  st = conn->itemRowids ? WriteChangedItems(conn, id, *note, &textChanged) : WriteAllItems(conn, id, *note);
  if (st != NOERROR) return st;
  RunHook("update:items-written");
  // The full-text entry stays when no item with text changed (a save that only moves attachments or pictures);
  // otherwise the next full-text search brings it up to date.
  if (textChanged) {
    st = MarkFullTextStale(conn, id);
    if (st != NOERROR) return st;
  }
  note->oid.Sequence = sequence;
  note->oid.SequenceTime = now;
  note->modified = now;
  *assignedId = id;
  return NOERROR;
}

}  // namespace store

using namespace store;

extern "C" {

PLATFORM_API NotesStatus NotesOpenNote(DBHANDLE db, NOTEID noteId, WORD flags, NOTEHANDLE* note) {
  EMArgs args{};
  args.Db = db;
  args.NoteId = noteId;
  args.OpenFlags = flags;
  return RaiseAfterOpen(EM_NSFNOTEOPEN, OpenNoteQuiet(db, noteId, flags, note), args, note);
}

PLATFORM_API NotesStatus NotesOpenNoteWithOptions(DBHANDLE db, NOTEID noteId, DWORD flags, DWORD sinceSequence,
                                                  const TIMEDATE* sinceTime, NOTEHANDLE* note) {
  EMArgs args{};
  args.Db = db;
  args.NoteId = noteId;
  args.OpenFlags = flags;
  args.SinceSequence = sinceSequence;
  args.SinceTime = sinceTime;
  return RaiseAfterOpen(EM_NSFNOTEOPENEXTENDED, OpenNoteQuiet(db, noteId, flags, note), args, note);
}

PLATFORM_API NotesStatus NotesOpenNoteByUnid(DBHANDLE db, const UNIVERSALNOTEID* unid, WORD flags,
                                             NOTEHANDLE* note) {
  EMArgs args{};
  args.Db = db;
  args.Unid = unid;
  args.OpenFlags = flags;
  return RaiseAfterOpen(EM_NSFNOTEOPENBYUNID, OpenByUnid(db, unid, flags, note), args, note);
}

PLATFORM_API NotesStatus NotesCloseNote(NOTEHANDLE note) {
  Guard lock(Mutex());
  if (FindNoteAsIs(note) == nullptr) return ERR_INVALID_HANDLE;
  ReleaseNoteObjects(note);
  RemoveNote(note);
  return NOERROR;
}

PLATFORM_API NotesStatus NotesCreateNote(DBHANDLE db, NOTEHANDLE* note) {
  if (note == nullptr) return ERR_BAD_ARGUMENT;
  *note = NULLHANDLE;
  Guard lock(Mutex());
  Database* d = nullptr;
  NotesStatus st = ResolveDatabase(db, &d);
  if (st != NOERROR) return st;
  auto n = std::make_unique<Note>();
  n->db = db;
  n->conn = d->conn;
  n->oid = FreshOriginatorId();
  n->noteClass = kNoteClassDocument;
  *note = AddNote(std::move(n));
  return NOERROR;
}

PLATFORM_API NotesStatus NotesUpdateNote(NOTEHANDLE note, WORD flags) {
  store::BeforeItemRead(note, nullptr);
  return UpdateWithEvents(note, flags, EM_NSFNOTEUPDATE);
}

PLATFORM_API NotesStatus NotesUpdateNoteExtended(NOTEHANDLE note, DWORD flags) {
  store::BeforeItemRead(note, nullptr);
  return UpdateWithEvents(note, flags, EM_NSFNOTEUPDATEXTENDED);
}

}  // extern "C"

namespace store {
namespace {

// Inside the write: released values stay in their rows when the stored note is still the version they were read
// from and the file keeps unchanged rows (the save then keeps their rows, or reads them back before writing them
// again). Otherwise, and for values other than rich text, they are read back now; one that cannot be read fails
// the save, as its bytes would be lost.
NotesStatus PrepareReleasedItems(Connection* conn, Note* n) {
  if (n->released == 0) return NOERROR;
  bool keep = conn->itemRowids && n->id != 0 && n->storedSequence != 0;
  if (keep) {
    sqlite3_stmt* s = conn->Prepare("SELECT seq FROM notes WHERE note_id = ?");
    if (s == nullptr) return ERR_STORE;
    sqlite3_bind_int64(s, 1, n->id);
    const int rc = sqlite3_step(s);
    keep = rc == SQLITE_ROW && static_cast<uint32_t>(sqlite3_column_int64(s, 0)) == n->storedSequence;
    sqlite3_reset(s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return SqlStatus(rc);
  }
  for (Item& item : n->items) {
    if (!item.released || item.deleted || (keep && item.type == TYPE_COMPOSITE)) continue;
    if (MakeResident(n, &item) != NOERROR) return ERR_BAD_DATA;
  }
  return NOERROR;
}

NotesStatus WriteNote(NOTEHANDLE note, WORD flags) {
  Guard lock(Mutex());
  Note* n = FindNoteAsIs(note);
  if (n == nullptr) return ERR_INVALID_HANDLE;
  if (n->summaryOnly) return ERR_NOTE_INCOMPLETE;
  Database* d = nullptr;
  NotesStatus st = ResolveDatabase(n->db, &d);
  if (st != NOERROR) return st;
  Connection* conn = n->conn.get();
  st = BeginWrite(conn);
  if (st != NOERROR) return st;
  if (n->id != 0 && (flags & kUpdateForce) == 0) {
    // The stored note must still be the version this handle read.
    sqlite3_stmt* s = conn->Prepare("SELECT seq FROM notes WHERE note_id = ?");
    if (s == nullptr) st = ERR_STORE;
    else {
      sqlite3_bind_int64(s, 1, n->id);
      int rc = sqlite3_step(s);
      if (rc == SQLITE_ROW) {
        if (n->storedSequence != 0 && static_cast<uint32_t>(sqlite3_column_int64(s, 0)) != n->storedSequence)
          st = ERR_NOTE_CONFLICT;
      } else if (rc == SQLITE_DONE) {
        if (n->storedSequence != 0) st = ERR_NOTE_DELETED;
      } else {
        st = SqlStatus(rc);
      }
      sqlite3_reset(s);
    }
  }
  ORIGINATORID savedOid = n->oid;
  TIMEDATE savedModified = n->modified;
  NOTEID id = 0;
  if (st == NOERROR) st = PrepareReleasedItems(conn, n);
  if (st == NOERROR) st = PrepareNoteObjects(conn, n, nullptr);
  if (st == NOERROR) st = WriteNoteRows(conn, n, &id);
  if (st == NOERROR) st = BindNoteObjects(conn, note, *n, id);
  if (st == NOERROR) st = Commit(conn);
  else Rollback(conn);
  if (st != NOERROR) {
    n->oid = savedOid;
    n->modified = savedModified;
    return st;
  }
  n->id = id;
  n->storedSequence = n->oid.Sequence;
  // The save may have written the items into new rows: no value is given up for a row until the note is read again.
  // A value still released was kept in its row.
  for (Item& item : n->items)
    if (!item.released) item.row = 0;
  // The value of a deleted item is nobody's once the note is stored without it: its block goes, unless someone still
  // holds it locked (the item's slot stays, so that item references keep their numbers while the note is open). A
  // note saved again and again through one handle, its rich text written anew each time, does not keep every old
  // copy until it is closed.
  FreeDeletedValues(n);
  return NOERROR;
}

}  // namespace
}  // namespace store

extern "C" {

PLATFORM_API BOOL PlatformReleaseItemValue(NOTEHANDLE note, NotesBlockRef item) {
  Guard lock(Mutex());
  Note* n = FindNoteAsIs(note);
  if (n == nullptr || item.pool != note || item.block >= n->items.size()) return 0;
  Item& it = n->items[item.block];
  if (it.released || it.row == 0 || it.value == NULLHANDLE || n->id == 0 || n->storedSequence == 0) return 0;
  // Only the caller's one lock since the value was read: nobody else can have changed the bytes in place.
  uint32_t locks = 0, touches = 0;
  if (zelto_platform::MemoryUse(it.value, &locks, &touches) != NOERROR || locks != 0 || touches != it.touches + 1)
    return 0;
  NotesFreeHandle(it.value);
  it.value = NULLHANDLE;
  it.released = true;
  n->released += 1;
  // The blocks given up leave free pages in the heap that the reader may not need all of: in steps they go back to
  // the system, so that what the process holds goes down as the reader's copy goes up.
  g_releasedSinceTrim += it.length;
  if (g_releasedSinceTrim >= kTrimStep) {
    g_releasedSinceTrim = 0;
    ::malloc_trim(0);
  }
  return 1;
}

PLATFORM_API DHANDLE PlatformTakeItemValue(NOTEHANDLE note, NotesBlockRef item) {
  Guard lock(Mutex());
  Note* n = FindNoteAsIs(note);
  if (n == nullptr || item.pool != note || item.block >= n->items.size()) return NULLHANDLE;
  Item& it = n->items[item.block];
  if (it.deleted || it.released || it.row == 0 || it.value == NULLHANDLE || n->id == 0 || n->storedSequence == 0)
    return NULLHANDLE;
  // Untouched since it was read: its bytes are still those of the row, which the item can read again.
  uint32_t locks = 0, touches = 0;
  if (zelto_platform::MemoryUse(it.value, &locks, &touches) != NOERROR || locks != 0 || touches != it.touches)
    return NULLHANDLE;
  const DHANDLE value = it.value;
  it.value = NULLHANDLE;
  it.released = true;
  n->released += 1;
  return value;
}

namespace {
std::atomic<uint32_t> g_failing_note_deletes{0};
}  // namespace

PLATFORM_API void PlatformFailNoteDeletes(DWORD count) { g_failing_note_deletes.store(count); }

PLATFORM_API NotesStatus NotesDeleteNote(DBHANDLE db, NOTEID noteId, WORD flags) {
  (void)flags;
  for (uint32_t left = g_failing_note_deletes.load(); left != 0;)
    if (g_failing_note_deletes.compare_exchange_weak(left, left - 1)) return ERR_IO;
  Guard lock(Mutex());
  Database* d = nullptr;
  NotesStatus st = ResolveDatabase(db, &d);
  if (st != NOERROR) return st;
  if (noteId == 0 || (noteId & kNoteIdCategory) != 0) return ERR_NOTE_NOT_FOUND;
  Connection* conn = d->conn.get();
  st = BeginWrite(conn);
  if (st != NOERROR) return st;
  st = KeepObjectHigh(conn);
  // The bytes of the note's objects go before the objects' rows that name them (layout 3 keeps them apart).
  const char* const sqls[] = {
      "DELETE FROM notes WHERE note_id = ?", "DELETE FROM items WHERE note_id = ?",
      conn->objectData ? "DELETE FROM object_data WHERE object_id IN (SELECT object_id FROM objects WHERE note_id = ?)"
                       : nullptr,
      "DELETE FROM objects WHERE note_id = ?"};
  for (int i = 0; i < 4 && st == NOERROR; ++i) {
    if (sqls[i] == nullptr) continue;
    sqlite3_stmt* s = conn->Prepare(sqls[i]);
    if (s == nullptr) {
      st = ERR_STORE;
      break;
    }
    sqlite3_bind_int64(s, 1, noteId);
    int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) st = SqlStatus(rc);
    else if (i == 0 && sqlite3_changes(conn->db) == 0) st = ERR_NOTE_NOT_FOUND;
  }
  if (st == NOERROR) st = MarkFullTextStale(conn, noteId);
  if (st == NOERROR) RunHook("delete:rows-deleted");
  if (st == NOERROR) return Commit(conn);
  Rollback(conn);
  return st;
}

PLATFORM_API NotesStatus NotesCopyNote(NOTEHANDLE note, NOTEHANDLE* copy) {
  if (copy == nullptr) return ERR_BAD_ARGUMENT;
  *copy = NULLHANDLE;
  Guard lock(Mutex());
  Note* n = FindNote(note);
  if (n == nullptr) return ERR_INVALID_HANDLE;
  NotesStatus st = NOERROR;
  std::unique_ptr<Note> c = CopyOf(*n, &st);
  if (c == nullptr) return st;
  *copy = AddNote(std::move(c));
  return NOERROR;
}

namespace {
std::atomic<uint32_t> g_failing_note_copies{0};
}  // namespace

PLATFORM_API void PlatformFailNoteCopies(DWORD count) { g_failing_note_copies.store(count); }

PLATFORM_API NotesStatus NotesCopyNoteToDatabase(DBHANDLE sourceDb, const TIMEDATE* sourceDbId,
                                                 const TIMEDATE* sourceReplicaId, NOTEID noteId, DBHANDLE targetDb,
                                                 const TIMEDATE* targetDbId, const TIMEDATE* targetReplicaId,
                                                 NOTEID* newNoteId, WORD* newClass) {
  (void)sourceDbId;
  (void)sourceReplicaId;
  (void)targetDbId;
  (void)targetReplicaId;
  if (newNoteId) *newNoteId = 0;
  if (newClass) *newClass = 0;
  for (uint32_t left = g_failing_note_copies.load(); left != 0;)
    if (g_failing_note_copies.compare_exchange_weak(left, left - 1)) return ERR_IO;
  Guard lock(Mutex());
  Database* src = nullptr;
  Database* dst = nullptr;
  NotesStatus st = ResolveDatabase(sourceDb, &src);
  if (st == NOERROR) st = ResolveDatabase(targetDb, &dst);
  if (st != NOERROR) return st;
  NOTEID id = 0;
  WORD cls = 0;
  st = CopyNotes(src, &noteId, 1, dst, &id, &cls);
  if (st != NOERROR) return st;
  if (newNoteId) *newNoteId = id;
  if (newClass) *newClass = cls;
  return NOERROR;
}

PLATFORM_API NotesStatus PlatformCopyNotes(DBHANDLE sourceDb, const NOTEID* noteIds, uint32_t count,
                                           DBHANDLE targetDb, NOTEID* newIds) {
  if (noteIds == nullptr && count != 0) return ERR_BAD_ARGUMENT;
  if (newIds != nullptr) {
    for (uint32_t i = 0; i < count; ++i) newIds[i] = 0;
  }
  Guard lock(Mutex());
  Database* src = nullptr;
  Database* dst = nullptr;
  NotesStatus st = ResolveDatabase(sourceDb, &src);
  if (st == NOERROR) st = ResolveDatabase(targetDb, &dst);
  if (st != NOERROR) return st;
  return CopyNotes(src, noteIds, count, dst, newIds, nullptr);
}

PLATFORM_API NotesStatus NotesGetNoteHeader(NOTEHANDLE note, WORD field, void* out) {
  if (out == nullptr) return ERR_BAD_ARGUMENT;
  Guard lock(Mutex());
  Note* n = FindNoteAsIs(note);
  if (n == nullptr) return ERR_INVALID_HANDLE;
  switch (field) {
    case kNoteFieldDatabase:
      std::memcpy(out, &n->db, sizeof(DBHANDLE));
      return NOERROR;
    case kNoteFieldId:
      std::memcpy(out, &n->id, sizeof(NOTEID));
      return NOERROR;
    case kNoteFieldOriginatorId:
      std::memcpy(out, &n->oid, sizeof(ORIGINATORID));
      return NOERROR;
    case kNoteFieldClass:
      std::memcpy(out, &n->noteClass, sizeof(uint16_t));
      return NOERROR;
    case kNoteFieldModified:
      std::memcpy(out, &n->modified, sizeof(TIMEDATE));
      return NOERROR;
    case kNoteFieldResponseIds:
      std::memcpy(out, &n->responses, sizeof(DHANDLE));
      return NOERROR;
    default:
      return ERR_BAD_ARGUMENT;
  }
}

PLATFORM_API NotesStatus NotesSetNoteHeader(NOTEHANDLE note, WORD field, const void* value) {
  if (value == nullptr) return ERR_BAD_ARGUMENT;
  Guard lock(Mutex());
  Note* n = FindNote(note);
  if (n == nullptr) return ERR_INVALID_HANDLE;
  switch (field) {
    case kNoteFieldId: {
      NOTEID id;
      std::memcpy(&id, value, sizeof id);
      if ((id & 3) != 0 || id > kMaxNoteId) return ERR_BAD_ARGUMENT;
      if (id != n->id) n->storedSequence = 0;
      n->id = id;
      return NOERROR;
    }
    case kNoteFieldOriginatorId:
      std::memcpy(&n->oid, value, sizeof(ORIGINATORID));
      return NOERROR;
    case kNoteFieldClass:
      std::memcpy(&n->noteClass, value, sizeof(uint16_t));
      return NOERROR;
    case kNoteFieldModified:
      std::memcpy(&n->modified, value, sizeof(TIMEDATE));
      return NOERROR;
    default:
      return ERR_BAD_ARGUMENT;
  }
}

PLATFORM_API NotesStatus NotesGetNoteInfo(DBHANDLE db, NOTEID noteId, ORIGINATORID* oid, TIMEDATE* modified,
                                          WORD* noteClass) {
  Guard lock(Mutex());
  Database* d = nullptr;
  NotesStatus st = ResolveDatabase(db, &d);
  if (st != NOERROR) return st;
  sqlite3_stmt* s = d->conn->Prepare("SELECT unid, seq, seq_time, note_class, modified FROM notes WHERE note_id = ?");
  if (s == nullptr) return ERR_STORE;
  sqlite3_bind_int64(s, 1, noteId);
  int rc = sqlite3_step(s);
  if (rc != SQLITE_ROW) {
    sqlite3_reset(s);
    return rc == SQLITE_DONE ? ERR_NOTE_NOT_FOUND : SqlStatus(rc);
  }
  if (oid != nullptr) {
    std::memset(oid, 0, sizeof *oid);
    uint8_t unid[16];
    ColumnBytes(s, 0, unid, sizeof unid);
    std::memcpy(oid, unid, sizeof unid);
    oid->Sequence = static_cast<uint32_t>(sqlite3_column_int64(s, 1));
    ColumnBytes(s, 2, &oid->SequenceTime, sizeof(TIMEDATE));
  }
  if (noteClass != nullptr) *noteClass = static_cast<WORD>(sqlite3_column_int(s, 3));
  if (modified != nullptr) ColumnBytes(s, 4, modified, sizeof(TIMEDATE));
  sqlite3_reset(s);
  return NOERROR;
}

PLATFORM_API NotesStatus NotesGetNoteInfoByUnid(DBHANDLE db, const UNIVERSALNOTEID* unid, NOTEID* noteId,
                                                ORIGINATORID* oid, TIMEDATE* modified, WORD* noteClass) {
  if (unid == nullptr) return ERR_BAD_ARGUMENT;
  if (noteId) *noteId = 0;
  Guard lock(Mutex());
  Database* d = nullptr;
  NotesStatus st = ResolveDatabase(db, &d);
  if (st != NOERROR) return st;
  NOTEID id = NoteIdByUnid(d->conn.get(), *unid);
  if (id == 0) return ERR_NOTE_NOT_FOUND;
  if (noteId) *noteId = id;
  return NotesGetNoteInfo(db, id, oid, modified, noteClass);
}

PLATFORM_API NotesStatus NotesNewOriginatorId(DBHANDLE db, ORIGINATORID* oid) {
  if (oid == nullptr) return ERR_BAD_ARGUMENT;
  Guard lock(Mutex());
  Database* d = nullptr;
  NotesStatus st = ResolveDatabase(db, &d);
  if (st != NOERROR) return st;
  *oid = FreshOriginatorId();
  return NOERROR;
}

PLATFORM_API BOOL NotesIsNoteSealed(NOTEHANDLE note) {
  (void)note;
  return 0;
}

PLATFORM_API NotesStatus NotesDecryptNote(NOTEHANDLE note, WORD flags, void* attachmentKey) {
  (void)flags;
  (void)attachmentKey;
  Guard lock(Mutex());
  return FindNoteAsIs(note) == nullptr ? ERR_INVALID_HANDLE : NOERROR;
}

PLATFORM_API NotesStatus NotesPrepareDesignNote(NOTEHANDLE note) {
  Guard lock(Mutex());
  return FindNoteAsIs(note) == nullptr ? ERR_INVALID_HANDLE : NOERROR;
}

PLATFORM_API NotesStatus NotesCompileNoteScript(DBHANDLE db, NOTEHANDLE note, void* reserved) {
  (void)db;
  (void)reserved;
  Guard lock(Mutex());
  return FindNoteAsIs(note) == nullptr ? ERR_INVALID_HANDLE : NOERROR;
}

PLATFORM_API NotesStatus NotesFinishUpdatedNote(NOTEHANDLE note) {
  Guard lock(Mutex());
  return FindNoteAsIs(note) == nullptr ? ERR_INVALID_HANDLE : NOERROR;
}

PLATFORM_API NotesStatus NotesDeleteProfile(DBHANDLE db, const char* profileName) {
  if (profileName == nullptr) return ERR_BAD_ARGUMENT;
  Guard lock(Mutex());
  Database* d = nullptr;
  NotesStatus st = ResolveDatabase(db, &d);
  if (st != NOERROR) return st;
  const std::string wanted = Lower(profileName);
  std::vector<NOTEID> ids;
  sqlite3_stmt* s = d->conn->Prepare("SELECT note_id, type, value FROM items WHERE name_fold = '$profilename'");
  if (s == nullptr) return ERR_STORE;
  while (sqlite3_step(s) == SQLITE_ROW) {
    const void* p = sqlite3_column_blob(s, 2);
    std::string v(static_cast<const char*>(p ? p : ""), static_cast<size_t>(sqlite3_column_bytes(s, 2)));
    std::string text;
    if (FirstText(static_cast<NotesItemType>(sqlite3_column_int(s, 1)), v, &text) && Lower(text) == wanted)
      ids.push_back(static_cast<NOTEID>(sqlite3_column_int64(s, 0)));
  }
  sqlite3_reset(s);
  if (ids.empty()) return ERR_NOT_FOUND;
  for (NOTEID id : ids) {
    st = NotesDeleteNote(db, id, 0);
    if (st != NOERROR && st != ERR_NOTE_NOT_FOUND) return st;
  }
  return NOERROR;
}

}  // extern "C"
