// A temporary data directory with one database, a session, and helpers that read item values back from notes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/host.h"
#include "platform/records/enumcd.h"
#include "platform/records/le.h"
#include "platform/records/types.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "richtext/cdlist.h"
#include "session/lsxsessi.h"
#include "testkit/fixture.h"
#include "testkit/scratchdir.h"
#include "testkit/storebuilder.h"

using Bytes = std::vector<uint8_t>;

// A record of `length` bytes: a 0x00-form header (signature word, 32-bit length) and a byte pattern from `seed`.
inline Bytes MakeRecord(uint32_t length, uint8_t seed) {
  Bytes r(length);
  for (uint32_t i = 0; i < length; ++i) r[i] = static_cast<uint8_t>(seed + i * 7);
  if (length >= 6) {
    r[0] = 0x7C;
    r[1] = 0x00;
    r[2] = static_cast<uint8_t>(length);
    r[3] = static_cast<uint8_t>(length >> 8);
    r[4] = static_cast<uint8_t>(length >> 16);
    r[5] = static_cast<uint8_t>(length >> 24);
  }
  return r;
}

using testkit::ScopedTmpDir;

// A record as the record enumerators hand it over: its signature and its bytes (header included).
using RecordCopy = std::pair<uint16_t, std::string>;

// Record callback of NotesEnumCdBlock / NotesEnumCdRecords: appends to the std::vector<RecordCopy> at `context`.
inline NotesStatus CollectRecord(const uint8_t* record, uint16_t signature, uint32_t length, void* context) {
  static_cast<std::vector<RecordCopy>*>(context)->emplace_back(
      signature, std::string(reinterpret_cast<const char*>(record), length));
  return NOERROR;
}

// Every record of every value of the item, in item order.
inline std::vector<RecordCopy> ItemRecords(NOTEHANDLE note, const char* name) {
  std::vector<RecordCopy> records;
  NotesBlockRef item{}, value{};
  DWORD length = 0;
  NotesStatus st = NotesGetItemInfo(note, name, &item, nullptr, &value, &length);
  while (st == NOERROR) {
    EXPECT_EQ(NotesEnumCdBlock(value, length, CollectRecord, &records), NOERROR);
    st = NotesGetNextItemInfo(note, item, name, &item, nullptr, &value, &length);
  }
  return records;
}

// Number of items of that name in the note.
inline int CountItems(NOTEHANDLE note, const char* name) {
  int count = 0;
  NotesBlockRef item{};
  for (NotesStatus st = NotesGetItemInfo(note, name, &item, nullptr, nullptr, nullptr); st == NOERROR;
       st = NotesGetNextItemInfo(note, item, name, &item, nullptr, nullptr, nullptr))
    ++count;
  return count;
}

// The testkit's data directory with a database "rt.nsf" open in db_, and a session. At the end the session must
// not report pool blocks still in use.
class RichTextStoreTest : public testkit::ZeltoTest {
 protected:
  void SetUp() override {
    testkit::ZeltoTest::SetUp();
    dir_ = DataDir();
    ASSERT_EQ(PlatformCreateDatabase("rt.nsf", "richtext", nullptr), 0);
    ASSERT_EQ(NotesOpenDatabase("rt.nsf", &db_), 0);
    session_ = new LSXLsiSession();
  }

  void TearDown() override {
    delete session_;
    EXPECT_EQ(CountLogStartingWith("ZeltoDeallocate all:"), 0u);
    EXPECT_EQ(CountLogContaining("attempted to deallocate"), 0u);
    if (db_ != NULLHANDLE) NotesCloseDatabase(db_);
    testkit::ZeltoTest::TearDown();
  }

  // A saved note with one value of type `type` per entry of `values` under `name`; returns its ID.
  NOTEID SaveNote(const char* name, NotesItemType type, const std::vector<Bytes>& values, WORD flags = 0) {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NotesCreateNote(db_, &note), 0);
    for (const Bytes& v : values) EXPECT_EQ(NotesAppendItem(note, flags, name, type, v.data(), v.size()), 0);
    EXPECT_EQ(NotesUpdateNote(note, 0), 0);
    NOTEID id = 0;
    NotesGetNoteHeader(note, kNoteFieldId, &id);
    NotesCloseNote(note);
    return id;
  }

  NOTEHANDLE Open(NOTEID id) {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NotesOpenNote(db_, id, 0, &note), 0);
    return note;
  }

  // Every value of the item, each with its leading data-type word, in item order.
  static std::vector<Bytes> Values(NOTEHANDLE note, const char* name) {
    return testkit::ReadItemValues(note, name);
  }

  static std::vector<Bytes> StoredValues(DBHANDLE db, NOTEID id, const char* name) {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NotesOpenNote(db, id, 0, &note), 0);
    std::vector<Bytes> v = Values(note, name);
    NotesCloseNote(note);
    return v;
  }

  // A list header from the session pool over the note's item, with one node per record.
  cdlist_info* MakeList(NOTEHANDLE note, const char* name, const std::vector<Bytes>& records) {
    auto* list = static_cast<cdlist_info*>(TrackedAlloc(session_, __LINE__, "rttest", sizeof(cdlist_info), 1));
    EXPECT_NE(list, nullptr);
    list->note = note;
    list->item_name = name;
    list->data_type = TYPE_COMPOSITE;
    cdrecord_info* last = nullptr;
    uint32_t number = 0;
    for (const Bytes& r : records) {
      cdrecord_info* node = NewRecordNode(r.data(), le_sig(r), static_cast<uint32_t>(r.size()));
      node->number = ++number;
      if (last == nullptr) {
        list->first = node;
      } else {
        InsertRecordNodeAfter(last, node);
      }
      last = node;
    }
    return list;
  }

  // Adds a segment holding a pool copy of `value` (data-type word included) to the list.
  void AddSegment(cdlist_info* list, const Bytes& value) {
    auto* seg = static_cast<cdsegment_info*>(TrackedAlloc(session_, __LINE__, "rttest", sizeof(cdsegment_info), 1));
    auto* copy = static_cast<uint8_t*>(TrackedAlloc(session_, __LINE__, "rttest", value.size() + 1, 1));
    std::copy(value.begin(), value.end(), copy);
    seg->start = copy;
    seg->cursor = copy;
    seg->length = static_cast<uint32_t>(value.size());
    if (list->last_segment == nullptr) {
      list->first_segment = seg;
    } else {
      list->last_segment->next = seg;
      seg->index = static_cast<uint16_t>(list->last_segment->index + 1);
    }
    list->last_segment = seg;
  }

  static uint16_t le_sig(const Bytes& r) { return r.size() >= 2 ? le::U16(r.data()) : 0; }

  std::string dir_;
  DBHANDLE db_ = NULLHANDLE;
  LSXLsiSession* session_ = nullptr;
};
