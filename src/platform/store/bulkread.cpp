// The texts of named items of many notes in one read of the database (NotesReadItemTexts).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/store/bulkread.h"
#include "platform/store/store_internal.h"

namespace store {
namespace {

// A wanted UNID: the place of its first appearance in the caller's array (later appearances are chained).
struct unid_hash {
  size_t operator()(const UNIVERSALNOTEID& u) const {
    uint64_t w[2];
    std::memcpy(w, &u, sizeof w);
    return static_cast<size_t>(w[0] * 0x9E3779B97F4A7C15ull ^ w[1]);
  }
};
struct unid_equal {
  bool operator()(const UNIVERSALNOTEID& a, const UNIVERSALNOTEID& b) const {
    return std::memcmp(&a, &b, sizeof a) == 0;
  }
};

// One note found: its id, the first place of its UNID, and whether one of its values is beyond what the store
// loads (such a note cannot be opened either).
struct found_note {
  NOTEID id;
  uint32_t first;
  bool unreadable;
};

// The text of one item of one note: where it lies in the arena, and the order of the item it came from (the
// first item of a name wins, as when a note is read).
struct text_slot {
  size_t offset = 0;
  uint16_t length = 0;
  int32_t ord = -1;  // -1: no item of the name yet
};

class text_reader {
 public:
  text_reader(const NotesItemTextSpec* specs, WORD count, WORD size) : specs_(specs), count_(count), size_(size) {
    for (WORD i = 0; i < count; ++i) folds_.push_back(FoldName(specs[i].name != nullptr ? specs[i].name : ""));
  }
  const std::vector<std::string>& folds() const { return folds_; }
  void AddNote() { slots_.resize(slots_.size() + count_); }
  // An item row of note number `note` (its place among the found notes).
  void Put(size_t note, std::string_view fold, int ord, NotesItemType type, const void* value, size_t length) {
    for (WORD i = 0; i < count_; ++i) {
      if (folds_[i] != fold) continue;
      text_slot& slot = slots_[note * count_ + i];
      if (slot.ord >= 0 && slot.ord <= ord) continue;
      const std::string v(static_cast<const char*>(value != nullptr ? value : ""), length);
      std::string text;
      if (specs_[i].first) {
        if (!FirstText(type, v, &text) && (type == TYPE_NUMBER || type == TYPE_TIME))
          text = ItemValueText(type, v, ';');
      } else {
        text = ItemValueText(type, v, specs_[i].separator);
      }
      const size_t n = size_ == 0 ? 0 : std::min<size_t>(text.size(), static_cast<size_t>(size_ - 1));
      slot.ord = ord;
      slot.offset = arena_.size();
      slot.length = static_cast<uint16_t>(n);
      arena_.append(text.data(), n);
    }
  }
  // Hands the texts of note number `note` to the routine, once for each place of the UNID.
  NotesStatus Deliver(size_t note, const found_note& f, const std::vector<uint32_t>& next, NotesItemTextRoutine routine,
                      void* context) {
    std::vector<const char*> texts(count_);
    std::vector<WORD> lengths(count_);
    for (WORD i = 0; i < count_; ++i) {
      const text_slot& slot = slots_[note * count_ + i];
      texts[i] = arena_.data() + slot.offset;
      lengths[i] = slot.ord >= 0 ? slot.length : 0;
    }
    for (uint32_t at = f.first; at != UINT32_MAX; at = next[at]) {
      const NotesStatus st = routine(context, at, f.id, texts.data(), lengths.data());
      if (st != NOERROR) return st;
    }
    return NOERROR;
  }

 private:
  const NotesItemTextSpec* specs_;
  WORD count_;
  WORD size_;
  std::vector<std::string> folds_;
  std::vector<text_slot> slots_;
  std::string arena_;
};

// The columns every item read below gives: note id, folded name, order, type, length, and the value when the
// store would load it.
constexpr char kItemColumns[] =
    "SELECT note_id, name_fold, ord, type, length(value), CASE WHEN length(value) <= ?1 THEN value END FROM items";

// The reads, under the store's lock, in one state of the file: `found` gets the notes of the wanted UNIDs in
// note-id order, `reader` their texts.
NotesStatus ReadAll(Connection* conn, const std::unordered_map<UNIVERSALNOTEID, uint32_t, unid_hash, unid_equal>& wanted,
                    text_reader* reader, std::vector<found_note>* found) {
  ReadTransaction read(conn);
  if (read.status() != NOERROR) return read.status();
  // A file of layout 1 holds its values in the item rows, read whatever their length.
  const sqlite3_int64 longest = conn->itemRowids ? kMaxValueLength - 2 : INT64_MAX;
  // Few notes of a large database are looked up one by one; otherwise the tables are read through once.
  sqlite3_int64 highest = 0;
  if (sqlite3_stmt* s = conn->Prepare("SELECT max(note_id) FROM notes")) {
    if (sqlite3_step(s) == SQLITE_ROW) highest = sqlite3_column_int64(s, 0);
    sqlite3_reset(s);
  }
  const bool oneByOne = static_cast<sqlite3_int64>(wanted.size()) * 16 < highest / 4;
  std::string sql = kItemColumns;
  if (oneByOne) {
    sql += " WHERE note_id = ?2";
  } else {
    // Every item of a wanted name, and every value too long to load (its note cannot be read).
    sql += " WHERE length(value) > ?1 OR name_fold IN (''";
    for (size_t i = 0; i < reader->folds().size(); ++i) sql += ", ?";
    sql += ")";
  }
  sqlite3_stmt* items = nullptr;
  if (sqlite3_prepare_v2(conn->db, sql.c_str(), -1, &items, nullptr) != SQLITE_OK) {
    sqlite3_finalize(items);
    return ERR_STORE;
  }
  sqlite3_bind_int64(items, 1, longest);
  auto row = [&](size_t note) {
    found_note& f = (*found)[note];
    if (sqlite3_column_int64(items, 4) > longest) {
      f.unreadable = true;
      return;
    }
    const auto* fold = reinterpret_cast<const char*>(sqlite3_column_text(items, 1));
    reader->Put(note, std::string_view(fold != nullptr ? fold : "", static_cast<size_t>(sqlite3_column_bytes(items, 1))),
                sqlite3_column_int(items, 2), static_cast<NotesItemType>(sqlite3_column_int(items, 3)),
                sqlite3_column_blob(items, 5), static_cast<size_t>(sqlite3_column_bytes(items, 5)));
  };
  int rc = SQLITE_DONE;
  if (oneByOne) {
    for (const auto& [unid, first] : wanted) {
      const NOTEID id = NoteIdByUnid(conn, unid);
      if (id != 0) found->push_back(found_note{id, first, false});
    }
    std::sort(found->begin(), found->end(), [](const found_note& a, const found_note& b) { return a.id < b.id; });
    for (size_t k = 0; k < found->size() && (rc == SQLITE_DONE || rc == SQLITE_ROW); ++k) {
      reader->AddNote();
      sqlite3_reset(items);
      sqlite3_bind_int64(items, 2, (*found)[k].id);
      while ((rc = sqlite3_step(items)) == SQLITE_ROW) row(k);
    }
  } else {
    // The notes in note-id order, kept when their UNID is wanted.
    sqlite3_stmt* s = conn->Prepare("SELECT note_id, unid FROM notes ORDER BY note_id");
    if (s == nullptr) {
      sqlite3_finalize(items);
      return ERR_STORE;
    }
    UNIVERSALNOTEID unid{};
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      if (!ColumnBytes(s, 1, &unid, sizeof unid)) continue;
      const auto at = wanted.find(unid);
      if (at == wanted.end()) continue;
      found->push_back(found_note{static_cast<NOTEID>(sqlite3_column_int64(s, 0)), at->second, false});
      reader->AddNote();
    }
    sqlite3_reset(s);
    // The items in the order of their table (one pass, no index walked), each put with its note.
    for (size_t i = 0; i < reader->folds().size(); ++i)
      sqlite3_bind_text(items, static_cast<int>(i + 2), reader->folds()[i].data(),
                        static_cast<int>(reader->folds()[i].size()), SQLITE_STATIC);
    if (rc == SQLITE_DONE) {
      size_t k = 0;  // the note of the row before: the items of a note mostly lie together
      while ((rc = sqlite3_step(items)) == SQLITE_ROW) {
        const NOTEID id = static_cast<NOTEID>(sqlite3_column_int64(items, 0));
        if (k >= found->size() || (*found)[k].id != id) {
          const auto it = std::lower_bound(found->begin(), found->end(), id,
                                           [](const found_note& f, NOTEID v) { return f.id < v; });
          if (it == found->end() || it->id != id) continue;
          k = static_cast<size_t>(it - found->begin());
        }
        row(k);
      }
    }
  }
  sqlite3_finalize(items);
  return rc == SQLITE_DONE ? NOERROR : SqlStatus(rc);
}

}  // namespace
}  // namespace store

using namespace store;

extern "C" {

PLATFORM_API NotesStatus NotesReadItemTexts(DBHANDLE db, const UNIVERSALNOTEID* unids, DWORD count,
                                            const NotesItemTextSpec* specs, WORD specCount, WORD size,
                                            NotesItemTextRoutine routine, void* context) {
  if (routine == nullptr || (count > 0 && unids == nullptr) || (specCount > 0 && specs == nullptr))
    return ERR_BAD_ARGUMENT;
  for (WORD i = 0; i < specCount; ++i)
    if (specs[i].name == nullptr) return ERR_BAD_NAME;
  // The places of each UNID in the caller's array: the first in the table, the others chained to it.
  std::unordered_map<UNIVERSALNOTEID, uint32_t, unid_hash, unid_equal> wanted;
  wanted.reserve(count);
  std::vector<uint32_t> next(count, UINT32_MAX);
  std::vector<uint32_t> last(count, UINT32_MAX);
  for (DWORD i = 0; i < count; ++i) {
    const auto [at, added] = wanted.emplace(unids[i], i);
    if (added) {
      last[i] = i;
    } else {
      next[last[at->second]] = i;
      last[at->second] = i;
    }
  }
  last.clear();
  last.shrink_to_fit();
  text_reader reader(specs, specCount, size);
  std::vector<found_note> found;
  {
    Guard lock(Mutex());
    Database* d = nullptr;
    NotesStatus st = ResolveDatabase(db, &d);
    if (st != NOERROR) return st;
    st = ReadAll(d->conn.get(), wanted, &reader, &found);
    if (st != NOERROR) return st;
  }
  // Outside the lock: the routine may call the store.
  for (size_t k = 0; k < found.size(); ++k) {
    if (found[k].unreadable) continue;
    const NotesStatus st = reader.Deliver(k, found[k], next, routine, context);
    if (st != NOERROR) return st;
  }
  return NOERROR;
}

}  // extern "C"
