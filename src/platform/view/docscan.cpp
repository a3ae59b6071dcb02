// Notes read straight from the store for views and searches.
#include "platform/view/docscan.h"

#include <algorithm>
#include <cstring>

#include "platform/formula/engine.h"
#include "platform/store/store_internal.h"
#include "platform/view/bigalloc.h"

namespace zelto_platform::view {

namespace {

// Reads notes and their items from the store with SQL, either in batches or in one snapshot, and
// lets the formula engine run on them. ScanNotes loops: under the store's lock it resolves the
// database and has ReadBatch fetch the next notes by id, then it drops the lock and hands the
// batch to the visitor. ScanNamedValues instead keeps the lock and one read transaction throughout
// and streams values to its callbacks without building notes. EvaluateOn wraps a scanned note in a
// ScannedSource, through which the engine asks for items, and decodes the result. BuildSummary
// packs name and value pairs into one length-prefixed buffer.
constexpr size_t kBatch = 2000;

// Folds only the bytes A to Z, so "$Ref" matches "$REF", while any other bytes must be identical.
bool SameNameFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// SQLite gives a null pointer for NULL and for an empty blob; the substitute keeps std::string
// from being built on null. The explicit length preserves zero bytes inside the value.
std::string Blob(sqlite3_stmt* s, int i) {
  const void* p = sqlite3_column_blob(s, i);
  return std::string(static_cast<const char*>(p ? p : ""), static_cast<size_t>(sqlite3_column_bytes(s, i)));
}

// One batch of notes above `after` (header fields, and items when asked), under the store's lock.
NotesStatus ReadBatch(store::Connection* conn, sqlite3_stmt* itemsOf, uint16_t classMask, bool designOnly,
                      bool withItems, bool summaryOnly, NOTEID after, std::vector<ScannedNote>* out) {
  // Paging continues from the last id seen instead of an offset, so notes added or removed between
  // batches don't shift the position. The designOnly value is bound twice to pick one branch: with
  // 1, classMask is ignored and notes with class bit 1 clear are taken.
  sqlite3_stmt* s = conn->Prepare(
      "SELECT note_id, unid, seq, seq_time, note_class, modified, parent_unid FROM notes"
      " WHERE note_id > ? AND ((? = 0 AND (note_class & ?) != 0) OR (? = 1 AND (note_class & 1) = 0))"
      " ORDER BY note_id LIMIT ?");
  if (s == nullptr) return ERR_STORE;
  sqlite3_bind_int64(s, 1, after);
  sqlite3_bind_int(s, 2, designOnly ? 1 : 0);
  sqlite3_bind_int(s, 3, classMask);
  sqlite3_bind_int(s, 4, designOnly ? 1 : 0);
  sqlite3_bind_int64(s, 5, static_cast<sqlite3_int64>(kBatch));
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    ScannedNote n;
    n.id = static_cast<NOTEID>(sqlite3_column_int64(s, 0));
    uint8_t unid[16];
    store::ColumnBytes(s, 1, unid, sizeof unid);
    // Fills the leading 16 bytes of the originator id; the sequence number and its time come from
    // their own columns just after.
    std::memcpy(&n.oid, unid, sizeof unid);
    n.oid.Sequence = static_cast<uint32_t>(sqlite3_column_int64(s, 2));
    store::ColumnBytes(s, 3, &n.oid.SequenceTime, sizeof(TIMEDATE));
    n.noteClass = static_cast<uint16_t>(sqlite3_column_int(s, 4));
    store::ColumnBytes(s, 5, &n.modified, sizeof(TIMEDATE));
    // A parent of any other length is dropped, so the field is either 16 bytes or empty.
    if (sqlite3_column_bytes(s, 6) == 16) n.parent = Blob(s, 6);
    out->push_back(std::move(n));
  }
  // Ends the read before the status is examined, so the error path leaves no open cursor either;
  // rc still holds the result of the last step.
  sqlite3_reset(s);
  if (rc != SQLITE_DONE) return store::SqlStatus(rc);
  if (!withItems || out->empty()) return NOERROR;
  s = itemsOf != nullptr ? itemsOf
                         : conn->Prepare("SELECT note_id, name, flags, type, value FROM items WHERE note_id BETWEEN ?"
                                         " AND ? ORDER BY note_id, ord");
  if (s == nullptr) return ERR_STORE;
  sqlite3_reset(s);
  // The range runs from the first to the last id of the batch, so it can also return items of
  // notes in between that the class filter left out. The merge below skips those.
  sqlite3_bind_int64(s, 1, out->front().id);
  sqlite3_bind_int64(s, 2, out->back().id);
  // Merges two lists sorted by note id, so k only moves forward. With batch ids 4 and 9 and item
  // rows for 4, 6 and 9, the row for 6 moves k to 9 and is skipped, and the row for 9 then
  // matches.
  size_t k = 0;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    NOTEID id = static_cast<NOTEID>(sqlite3_column_int64(s, 0));
    while (k < out->size() && (*out)[k].id < id) ++k;
    if (k == out->size()) break;
    if ((*out)[k].id != id) continue;  // a note of another class
    uint16_t flags = static_cast<uint16_t>(sqlite3_column_int(s, 2));
    // Tested before the name and value are copied, so unwanted items cost no allocation.
    if (summaryOnly && (flags & kItemSummary) == 0) continue;
    ScannedItem item;
    item.name = Blob(s, 1);
    item.flags = flags;
    item.type = static_cast<NotesItemType>(sqlite3_column_int(s, 3));
    item.value = Blob(s, 4);
    auto& items = (*out)[k].items;
    if (items.empty()) items.reserve(4);  // one allocation for the usual few items
    items.push_back(std::move(item));
  }
  sqlite3_reset(s);
  // SQLITE_ROW is no error here: it is what rc holds when the loop above stops early because k ran
  // past the batch.
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) return store::SqlStatus(rc);
  return NOERROR;
}

}  // namespace

// Returns the first match, so among items of the same name the earliest in the vector wins. The
// pointer refers into items and becomes invalid when that vector reallocates.
const ScannedItem* ScannedNote::Find(std::string_view name) const {
  for (const auto& item : items) {
    if (SameNameFold(item.name, name)) return &item;
  }
  return nullptr;
}

ScannedItem* ScannedNote::Find(std::string_view name) {
  for (auto& item : items) {
    if (SameNameFold(item.name, name)) return &item;
  }
  return nullptr;
}

// Each batch is a separate read under its own lock, so the scan as a whole is not one state of the
// file: a change made between batches shows up if it concerns a higher note id.
NotesStatus ScanNotes(DBHANDLE db, uint16_t classMask, bool designOnly, bool withItems, bool summaryOnly,
                      const std::function<NotesStatus(std::vector<ScannedNote>&)>& visit,
                      const std::vector<std::string>* onlyNames) {
  // Shares ownership of the connection, so it outlives itemsOf, which was prepared on it, even
  // while the lock is released for the visitor.
  std::shared_ptr<store::Connection> conn;
  sqlite3_stmt* itemsOf = nullptr;  // the items of the names asked for; finalized at the end
  auto finish = [&](NotesStatus st) {
    if (itemsOf != nullptr) {
      store::Guard lock(store::Mutex());
      sqlite3_finalize(itemsOf);
    }
    return st;
  };
  NOTEID after = 0;
  for (;;) {
    std::vector<ScannedNote> batch;
    batch.reserve(kBatch);
    {
      store::Guard lock(store::Mutex());
      store::Database* d = nullptr;
      NotesStatus st = store::ResolveDatabase(db, &d);
      if (st != NOERROR) return finish(st);
      if (conn == nullptr) {
        conn = d->conn;
        if (onlyNames != nullptr && withItems) {
          // Placeholders only: the names are bound as parameters.
          std::string sql = "SELECT note_id, name, flags, type, value FROM items WHERE note_id BETWEEN ? AND ?";
          // The leading literal lets each name be added as ", ?" and keeps the list valid with no
          // names: two names give IN ('', ?, ?).
          sql += " AND name_fold IN (''";
          for (size_t i = 0; i < onlyNames->size(); ++i) sql += ", ?";
          sql += ") ORDER BY note_id, ord";
          if (sqlite3_prepare_v2(conn->db, sql.c_str(), -1, &itemsOf, nullptr) != SQLITE_OK) {
            sqlite3_finalize(itemsOf);
            itemsOf = nullptr;
            return ERR_STORE;
          }
        }
      }
      if (itemsOf != nullptr) {
        for (size_t i = 0; i < onlyNames->size(); ++i) {
          std::string fold = store::FoldName((*onlyNames)[i]);
          // Parameters 1 and 2 are the id range that ReadBatch binds, so names start at 3. SQLite
          // must copy the text because fold is gone before the statement runs.
          sqlite3_bind_text(itemsOf, static_cast<int>(i + 3), fold.data(), static_cast<int>(fold.size()),
                            SQLITE_TRANSIENT);
        }
      }
      st = ReadBatch(d->conn.get(), itemsOf, classMask, designOnly, withItems, summaryOnly, after, &batch);
      if (st != NOERROR) return finish(st);
    }
    if (batch.empty()) return finish(NOERROR);
    // The next start and the end test are taken before the visitor runs, since it gets the batch
    // by mutable reference and may empty it. With 4,500 notes the batches hold 2,000, 2,000 and
    // 500, and the short one ends the scan; with exactly 4,000, a third, empty batch ends it.
    after = batch.back().id;
    bool last = batch.size() < kBatch;
    NotesStatus st = visit(batch);
    if (st != NOERROR) return finish(st);
    if (last) return finish(NOERROR);
  }
}

NotesStatus ScanNamedValues(DBHANDLE db, uint16_t classMask, const std::vector<std::string>& names,
                            const std::function<void(const NoteHeader& note)>& note,
                            const std::function<void(size_t note, size_t name, int ord, NotesItemType type,
                                                     const char* value, size_t length)>& put) {
  store::Guard lock(store::Mutex());
  store::Database* d = nullptr;
  NotesStatus st = store::ResolveDatabase(db, &d);
  if (st != NOERROR) return st;
  store::Connection* conn = d->conn.get();
  // Must span both queries: the second one maps items to places in the id list that the first one
  // built.
  store::ReadTransaction snapshot(conn);
  if (snapshot.status() != NOERROR) return snapshot.status();
  // The header rows, in note-id order.
  BigVector<NOTEID> ids;
  {
    sqlite3_stmt* h = conn->Prepare(
        "SELECT note_id, unid, note_class, parent_unid FROM notes WHERE (note_class & ?) != 0 ORDER BY note_id");
    if (h == nullptr) return ERR_STORE;
    sqlite3_bind_int(h, 1, classMask);
    // Reused for each row, so parent can still hold the bytes of an earlier note; a callback must
    // check hasParent before reading it.
    NoteHeader header;
    int rc;
    while ((rc = sqlite3_step(h)) == SQLITE_ROW) {
      header.id = static_cast<NOTEID>(sqlite3_column_int64(h, 0));
      store::ColumnBytes(h, 1, &header.unid, sizeof header.unid);
      header.noteClass = static_cast<uint16_t>(sqlite3_column_int(h, 2));
      header.hasParent = sqlite3_column_bytes(h, 3) == static_cast<int>(sizeof header.parent);
      if (header.hasParent) store::ColumnBytes(h, 3, &header.parent, sizeof header.parent);
      // The index in ids is the note number later passed to put, so each id is stored along with
      // exactly one call of note.
      ids.push_back(header.id);
      note(header);
    }
    sqlite3_reset(h);
    if (rc != SQLITE_DONE) return store::SqlStatus(rc);
  }
  if (ids.empty() || names.empty()) return NOERROR;
  // The items of those names, in the order of the table (one pass over it, without going through its index).
  std::vector<std::string> folds;
  for (const std::string& name : names) folds.push_back(store::FoldName(name));
  std::string sql = "SELECT note_id, name_fold, ord, flags, type, value FROM items WHERE name_fold IN (''";
  for (size_t i = 0; i < folds.size(); ++i) sql += ", ?";  // placeholders only: the names are bound
  sql += ")";
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(conn->db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
    sqlite3_finalize(s);
    return ERR_STORE;
  }
  for (size_t i = 0; i < folds.size(); ++i) {
    // No copy is needed, as folds stays unchanged until the statement is finalized.
    sqlite3_bind_text(s, static_cast<int>(i + 1), folds[i].data(), static_cast<int>(folds[i].size()), SQLITE_STATIC);
  }
  size_t k = 0;  // the note of the item before: items of one note lie together
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    if ((sqlite3_column_int(s, 3) & kItemSummary) == 0) continue;
    const NOTEID id = static_cast<NOTEID>(sqlite3_column_int64(s, 0));
    // Tries the same note, then the next one, then a binary search. With ids 4, 9, 12, 20 and k at
    // 0, an item of 9 steps to 1 and an item of 20 is searched and gives 3. An item of 6 lands on
    // 9, does not match and is skipped with k unchanged.
    if (ids[k] != id) {
      if (k + 1 < ids.size() && ids[k + 1] == id) {
        ++k;
      } else {
        auto it = std::lower_bound(ids.begin(), ids.end(), id);
        if (it == ids.end() || *it != id) continue;  // a note of another class
        k = static_cast<size_t>(it - ids.begin());
      }
    }
    const auto* fold = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
    const std::string_view foldName(fold ? fold : "", static_cast<size_t>(sqlite3_column_bytes(s, 1)));
    const auto type = static_cast<NotesItemType>(sqlite3_column_int(s, 4));
    const int ord = sqlite3_column_int(s, 2);
    // This pointer and the folded name above belong to SQLite and last only until the next step,
    // so put must copy what it wants to keep.
    const void* value = sqlite3_column_blob(s, 5);
    const auto length = static_cast<size_t>(sqlite3_column_bytes(s, 5));
    // Does not stop at the first match: names that fold to the same text each get their own call
    // with their own index.
    for (size_t i = 0; i < folds.size(); ++i) {
      if (folds[i] == foldName) put(k, i, ord, type, static_cast<const char*>(value ? value : ""), length);
    }
  }
  sqlite3_finalize(s);
  return rc == SQLITE_DONE ? NOERROR : store::SqlStatus(rc);
}

// The value is a view into the note's own item, so it is usable only while the note lives and that
// item is unchanged.
bool ScannedSource::FindItem(std::string_view name, uint16_t* type, std::string_view* value) {
  const ScannedItem* item = note_.Find(name);
  if (item == nullptr) return false;
  *type = item->type;
  *value = item->value;
  return true;
}

// A missing item is not a failure: the text is empty and the result still true.
bool ScannedSource::ItemText(std::string_view name, std::string* text) {
  const ScannedItem* item = note_.Find(name);
  text->clear();
  if (item != nullptr) *text = store::ItemValueText(item->type, item->value, ';');
  return true;
}

bool ScannedSource::Info(zelto::formula::NoteInfo* info) {
  info->note_id = note_.id;
  std::memcpy(info->unid, &note_.oid, sizeof info->unid);
  // The creation time is taken from the note part of the originator id, as a scanned note has no
  // field of its own for it.
  info->created.w[0] = note_.oid.Note.Innards[0];
  info->created.w[1] = note_.oid.Note.Innards[1];
  info->modified.w[0] = note_.modified.Innards[0];
  info->modified.w[1] = note_.modified.Innards[1];
  info->server.clear();
  info->db_path = dbPath_;
  return true;
}

std::string DatabasePath(DBHANDLE db) {
  char path[kMaxPath] = {0};
  if (NotesGetDatabasePath(db, path, nullptr) != NOERROR) return std::string();
  return path;
}

// With a null value only the selection result is wanted, and no result handle is requested. The
// selected flag is written before decoding, so it can be set even when false is returned.
bool EvaluateOn(uint32_t compute, const ScannedNote& note, const std::string& dbPath, zelto::formula::Value* value,
                bool* selected) {
  ScannedSource source(note, dbPath);
  DHANDLE result = NULLHANDLE;
  DWORD length = 0;
  bool sel = false;
  NotesStatus st =
      zelto::formula::EvaluateWithSource(compute, &source, value ? &result : nullptr, value ? &length : nullptr, &sel);
  if (st != NOERROR) return false;
  if (selected) *selected = sel;
  if (value == nullptr) return true;
  bool ok = false;
  const auto* p = static_cast<const uint8_t*>(NotesLockHandle(result));
  // The result starts with a two-byte type word, so a length of 10 means 8 bytes of data; the
  // minimum of 2 keeps the subtraction from wrapping.
  if (p != nullptr && length >= 2 && NotesHandleSize(result) >= length) {
    ok = zelto::formula::DecodeStoredValue(le::U16(p), p + 2, length - 2, value);
    NotesUnlockHandle(result);
  }
  NotesFreeHandle(result);
  return ok;
}

std::string BuildSummary(const std::vector<std::pair<std::string, std::string>>& items) {
  std::string head, body;
  uint16_t count = 0;
  size_t total = 4;
  for (const auto& [name, value] : items) {
    size_t add = 4 + name.size() + value.size();
    // An item that does not fit is skipped, not the end of the loop, so a later, smaller one can
    // still go in. The total starts at 4 for the header: a 4-byte name with a 6-byte value adds 14
    // and makes it 18. The 65,535 limit also keeps the count within 16 bits, as each item takes at
    // least 4 bytes.
    if (name.size() > 0xFFFF || value.size() > 0xFFFF || total + add > 0xFFFF) continue;
    total += add;
    ++count;
    char w[4];
    le::PutU16(w, 0, static_cast<uint16_t>(name.size()));
    le::PutU16(w, 2, static_cast<uint16_t>(value.size()));
    head.append(w, 4);
    body += name;
    body += value;
  }
  std::string out(4, '\0');
  le::PutU16(out.data(), 0, static_cast<uint16_t>(total));
  le::PutU16(out.data(), 2, count);
  return out + head + body;
}

}  // namespace zelto_platform::view
