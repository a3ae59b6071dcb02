// Inside the collections: the UNID index of a collection's entries, the gathering engine and its steps, and the
// decoders of the link-data event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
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
// The first document entry of each note UNID, in one open-addressed table (a lookup touches one or two slots of
// one array, and the table is one allocation however many entries there are).
class unid_table {
 public:
  struct slot {
    UNIVERSALNOTEID unid;
    zelto_collection* entry;  // null: free
  };
  // The slot of the UNID, or null.
  slot* Find(const UNIVERSALNOTEID& unid);
  const slot* Find(const UNIVERSALNOTEID& unid) const { return const_cast<unid_table*>(this)->Find(unid); }
  // The slot of the UNID, taken for the entry when the UNID had none (*added true). Null without memory.
  slot* Insert(const UNIVERSALNOTEID& unid, zelto_collection* entry, bool* added);

 private:
  bool Grow();
  std::vector<slot> slots_;
  size_t used_ = 0;
};

// The entries by note UNID (document entries; late-bound entries change their UNID as they step and are kept
// apart), and the document positions, made again after the list changed.
struct collection_index {
  unid_table first_by_unid;
  bool unid_in_two_databases = false;  // a UNID is in the index under another database too
  std::vector<zelto_collection*> late_bound;
  std::unordered_map<UNIVERSALNOTEID, uint32_t, UnidKeyHash, UnidKeyEqual> positions;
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
