// Builders for the embedded note store: databases in the test's data directory, notes with their items, design
// notes, and the stored forms of item values. Failures are reported as test failures (ADD_FAILURE) and give 0.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/records/types.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"

namespace testkit {

// A TIMEDATE from its two words (word 0: hundredths of the day, word 1: day and zone).
inline TIMEDATE MakeTimedate(uint32_t word0, uint32_t word1) {
  TIMEDATE t;
  uint32_t w[2] = {word0, word1};
  std::memcpy(&t, w, sizeof t);
  return t;
}

// Stored forms of item values (without the type word).
std::string TextListValue(std::initializer_list<std::string_view> entries);
std::string TextListValue(const std::vector<std::string>& entries);
std::string NumberValue(double number);
std::string NumberListValue(std::initializer_list<double> numbers);
std::string TimeValue(const TIMEDATE& time);
// A note-reference list ("$REF"): u16 count, the UNIDs.
std::string NoteRefValue(std::initializer_list<UNIVERSALNOTEID> unids);

// One item as it reads back from a note, for comparisons.
struct ItemSnapshot {
  std::string name;
  uint16_t flags = 0;
  NotesItemType type = 0;
  std::string value;  // without the type word
  bool operator==(const ItemSnapshot& o) const {
    return name == o.name && flags == o.flags && type == o.type && value == o.value;
  }
};
// Every item of an open note, in item order.
std::vector<ItemSnapshot> ReadItems(NOTEHANDLE note);
std::ostream& operator<<(std::ostream& os, const ItemSnapshot& item);
// Every value of the named item, each with its leading data-type word, in item order.
std::vector<std::vector<uint8_t>> ReadItemValues(NOTEHANDLE note, const char* name);

class NoteBuilder;

// A database created in the data directory and kept open until the object goes.
class TestDb {
 public:
  // Creates the database file (path relative to the data directory) and opens it.
  explicit TestDb(const std::string& path, const std::string& title = "Test database",
                  const TIMEDATE* replicaId = nullptr);
  ~TestDb();
  TestDb(const TestDb&) = delete;
  TestDb& operator=(const TestDb&) = delete;

  DBHANDLE handle() const { return db_; }
  const std::string& path() const { return path_; }
  // Closes the handle (the file stays); Reopen opens it again.
  void Close();
  void Reopen();

  // A new note of this database (class document unless changed).
  NoteBuilder Note();
  // A design note: class, "$TITLE" and, unless null, "$Flags". Saved; returns its note id.
  NOTEID Design(uint16_t noteClass, std::string_view title, const char* flags);

 private:
  std::string path_;
  DBHANDLE db_ = NULLHANDLE;
};

// Builds one note item by item; Save writes it and closes it.
class NoteBuilder {
 public:
  explicit NoteBuilder(DBHANDLE db);
  ~NoteBuilder();
  NoteBuilder(NoteBuilder&& other) noexcept;
  NoteBuilder(const NoteBuilder&) = delete;
  NoteBuilder& operator=(const NoteBuilder&) = delete;

  NoteBuilder& Class(uint16_t noteClass);
  NoteBuilder& Text(std::string_view name, std::string_view text, uint16_t flags = kItemSummary);
  NoteBuilder& TextList(std::string_view name, std::initializer_list<std::string_view> entries,
                        uint16_t flags = kItemSummary);
  NoteBuilder& Number(std::string_view name, double number, uint16_t flags = kItemSummary);
  NoteBuilder& NumberList(std::string_view name, std::initializer_list<double> numbers,
                          uint16_t flags = kItemSummary);
  NoteBuilder& Time(std::string_view name, const TIMEDATE& time, uint16_t flags = kItemSummary);
  // One more value of a rich-text item: records (without the type word), as CdBuilder or BuildCdValue give them
  // after their type word.
  NoteBuilder& RichText(std::string_view name, std::string_view records, uint16_t flags = 0);
  // Records of any size as a rich-text item of as many values as they need: split between records, each value at
  // most `valueSize` bytes of records (a single longer record makes a value of its own).
  NoteBuilder& RichTextValues(std::string_view name, std::string_view records, size_t valueSize = 40000,
                              uint16_t flags = 0);
  // Any item value, without its type word.
  NoteBuilder& Raw(std::string_view name, NotesItemType type, std::string_view value, uint16_t flags = 0);

  NOTEHANDLE handle() const { return note_; }
  // Saves (NotesUpdateNote) and closes the note; its note id, 0 on failure.
  NOTEID Save();
  // Saves and keeps the note open; its note id, 0 on failure.
  NOTEID SaveOpen();

 private:
  NOTEHANDLE note_ = NULLHANDLE;
};

}  // namespace testkit
