// Platform-internal: notes of a database read straight from the store in note-id order, with their items, for
// the view index and the formula search. A scanned note is an item source of the formula engine.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/formula/eval.h"
#include "platform/formula/value.h"
#include "platform/records/types.h"

namespace zelto_platform::view {

struct ScannedItem {
  std::string name;
  uint16_t flags = 0;
  NotesItemType type = 0;
  std::string value;  // without the type word
};

struct ScannedNote {
  NOTEID id = 0;
  ORIGINATORID oid{};
  uint16_t noteClass = 0;
  TIMEDATE modified{};
  std::string parent;  // UNID of the parent ("$REF"), 16 bytes, or empty
  std::vector<ScannedItem> items;
  const ScannedItem* Find(std::string_view name) const;
  ScannedItem* Find(std::string_view name);
};

// Reads the live notes of the database whose class matches: classMask & class != 0, or, with designOnly, every
// note that is not a document. Notes come in ascending note-id order, in batches; `visit` runs on each batch
// after the store is released (it may call the store) and returns 0 to go on, else the status that ends the scan.
// withItems false: only the header fields. summaryOnly: only items with the summary flag. onlyNames (may be null):
// only items of these names.
NotesStatus ScanNotes(DBHANDLE db, uint16_t classMask, bool designOnly, bool withItems, bool summaryOnly,
                      const std::function<NotesStatus(std::vector<ScannedNote>&)>& visit,
                      const std::vector<std::string>* onlyNames = nullptr);

// The header fields a view needs of a note: its id, UNID, class and the UNID of its parent ("$REF"), if any.
struct NoteHeader {
  NOTEID id = 0;
  UNIVERSALNOTEID unid{};
  uint16_t noteClass = 0;
  bool hasParent = false;
  UNIVERSALNOTEID parent{};
};

// The notes of a class (classMask & class != 0) and the values of their summary items of the given names, read in
// one state of the file. `note` runs for each note in ascending note-id order; then `put` runs for each summary
// item of one of the names, with the note's place in that order, the index of the name (matched without ASCII
// case), the item's order in its note, its type and value. The items come in the order the file holds them, not
// note by note. Both run under the store's lock and must not call the store.
NotesStatus ScanNamedValues(DBHANDLE db, uint16_t classMask, const std::vector<std::string>& names,
                            const std::function<void(const NoteHeader& note)>& note,
                            const std::function<void(size_t note, size_t name, int ord, NotesItemType type,
                                                     const char* value, size_t length)>& put);

// The formula engine's view of a scanned note; dbPath is reported by @DbName.
class ScannedSource : public zelto::formula::ItemSource {
 public:
  ScannedSource(const ScannedNote& note, std::string dbPath) : note_(note), dbPath_(std::move(dbPath)) {}
  bool FindItem(std::string_view name, uint16_t* type, std::string_view* value) override;
  bool ItemText(std::string_view name, std::string* text) override;
  bool Info(zelto::formula::NoteInfo* info) override;

 private:
  const ScannedNote& note_;
  std::string dbPath_;
};

// The canonical path of a database, "" when unknown.
std::string DatabasePath(DBHANDLE db);

// Value of a formula (started computation) on a scanned note; false when the formula fails on it.
bool EvaluateOn(uint32_t compute, const ScannedNote& note, const std::string& dbPath, zelto::formula::Value* value,
                bool* selected);

// A summary buffer: u16 total length, u16 item count, per item u16 name length and u16 value length, then the
// names and values (each value with its type word). Items that would carry it past 65,535 bytes are left out.
std::string BuildSummary(const std::vector<std::pair<std::string, std::string>>& items);

}  // namespace zelto_platform::view
