// Inside the collections: the UNID index of a collection's entries, the gathering engine and its steps, and the
// decoders of the link-data event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "collection/collection.h"
#include "platform/api.h"
#include "platform/search/search.h"

struct UnidKeyHash {
  size_t operator()(const UNIVERSALNOTEID& u) const;
};
struct UnidKeyEqual {
  bool operator()(const UNIVERSALNOTEID& a, const UNIVERSALNOTEID& b) const;
};
// A table of values by UNID in one block: open addressing, linear probing, at most half full. A look-up reads a
// slot or two side by side where a node table follows three pointers to scattered nodes, which tells once a
// collection holds 100,000 documents. Nothing is removed but all at once.
template <typename V>
class UnidTable {
 public:
  // The value under the key, or nullptr.
  V* Find(const UNIVERSALNOTEID& key) const {
    if (count_ == 0) return nullptr;
    for (size_t i = Home(key);; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (!s.used) return nullptr;
      if (UnidKeyEqual()(s.key, key)) return &s.value;
    }
  }
  // The value under the key; `value` is entered when the key is new (*added true). nullptr when the table is full
  // and no memory is left to grow it.
  V* Insert(const UNIVERSALNOTEID& key, const V& value, bool* added) {
    *added = false;
    if ((count_ + 1) * 2 > capacity_ && !Grow() && count_ + 1 >= capacity_) return nullptr;
    for (size_t i = Home(key);; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.used) {
        if (UnidKeyEqual()(s.key, key)) return &s.value;
        continue;
      }
      s.key = key;
      s.value = value;
      s.used = true;
      ++count_;
      *added = true;
      return &s.value;
    }
  }
  // Empties the table and keeps its block.
  void Clear() {
    for (size_t i = 0; i < capacity_; ++i) slots_[i].used = false;
    count_ = 0;
  }

 private:
  struct Slot {
    UNIVERSALNOTEID key;
    V value;
    bool used;
  };
  size_t Home(const UNIVERSALNOTEID& key) const {
    return static_cast<size_t>((static_cast<uint64_t>(UnidKeyHash()(key)) * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  bool Grow() {
    const size_t capacity = capacity_ == 0 ? 64 : capacity_ * 2;
    std::unique_ptr<Slot[]> slots(new (std::nothrow) Slot[capacity]());
    if (slots == nullptr) return false;
    std::unique_ptr<Slot[]> old = std::move(slots_);
    const size_t oldCapacity = capacity_;
    slots_ = std::move(slots);
    capacity_ = capacity;
    mask_ = capacity - 1;
    shift_ = 64;
    for (size_t c = capacity; c > 1; c >>= 1) --shift_;
    for (size_t j = 0; j < oldCapacity; ++j) {
      if (!old[j].used) continue;
      size_t i = Home(old[j].key);
      while (slots_[i].used) i = (i + 1) & mask_;
      slots_[i] = old[j];
    }
    return true;
  }
  std::unique_ptr<Slot[]> slots_;
  size_t capacity_ = 0;  // a power of two
  size_t mask_ = 0;
  unsigned shift_ = 64;
  size_t count_ = 0;
};

// The entries by note UNID (document entries; late-bound entries change their UNID as they step and are kept
// apart), and the document positions, made again after the list changed. Without memory to grow the UNID table
// (`complete` false) the look-ups walk the entry list.
struct collection_index {
  UnidTable<zelto_collection*> first_by_unid;
  bool complete = true;
  bool unid_in_two_databases = false;  // a UNID is in the index under another database too
  std::vector<zelto_collection*> late_bound;
  UnidTable<uint32_t> positions;
  bool positions_valid = false;
};

// Enters a new entry in the index; the document positions are made again on their next use.
void IndexEntry(ZeltoCollection* c, zelto_collection* e);
void InvalidatePositions(ZeltoCollection* c);
// True when an entry has this replica id and note UNID.
bool HasEntryOf(const ZeltoCollection* c, const TIMEDATE& replica, const UNIVERSALNOTEID& unid);

// A replica id from 16 hexadecimal digits, or from characters 3-18 of a text that begins with "_"; zero otherwise.
void DecodeCollectionReplicaText(const char* text, TIMEDATE* id);
// A UNID from exactly 32 hexadecimal digits; zero otherwise.
void DecodeCollectionUnidText(const char* text, UNIVERSALNOTEID* unid);

// ---- view rows ----

// The first row of a view.
void FirstRow(COLLECTIONPOSITION* position);
// One row with its note id and UNID: at the position (step false) or one row on (step true). *got tells whether a
// row came back; the status of a failed read.
struct view_row {
  NOTEID id = 0;
  UNIVERSALNOTEID unid{};
};
NotesStatus ReadViewRow(HCOLLECTION view, COLLECTIONPOSITION* position, bool step, view_row* row, bool* got);

// ---- the gathering engine ----

// The working record of one engine run.
struct GatherContext {
  ZeltoCollection* collection;
  DBHANDLE database;
  alignas(8) NOTELINK link;  // replica id, zero view UNID, the found document's UNID
  uint32_t count_at_start;
  uint32_t still_to_skip;
  uint32_t report_interval;  // 0: no progress lines
  uint32_t skip_checks;      // 1: no duplicate test
  // The found document's note id (0: not known), kept with its entry when the database gathered from is the file
  // its slot opens.
  NOTEID note_id;
  bool note_ids_hold;
};

// Gathers the documents of a full-text query (fullText 1), a selection formula or a view (by key, or the response
// thread of *threadNoteId with the key "<Thread>") into the collection. 0, or the status that ended the run (a
// limit reached is 0).
NotesStatus AddNotesByViewOrFormula(LSXLsiSession* session, ZeltoCollection* collection, DBHANDLE db,
                                    const char* text, const char* key, const NOTEID* threadNoteId, int fullText,
                                    const char* options);
// One found document (noteId 0: its UNID is in the context's link key). 0 to go on, 20032 at a limit, 257 on a
// user interrupt, or a platform status.
NotesStatus AddSearchMatch(GatherContext* context, NOTEID noteId, uint16_t indent);
// The search routine of a selection formula.
NotesStatus CollectionSearchCallback(void* context, const NotesSearchMatch* match, const void* summary);
