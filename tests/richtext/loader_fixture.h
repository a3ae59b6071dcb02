// Shared by the loader and writer tests: items over notes of the fixture's database, and views of record lists.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "richtext/cdwriter.h"
#include "richtext/loader.h"
#include "richtext/rtitemi.h"
#include "rt_fixture.h"
#include "session/log.h"
#include "testkit/cdbuilder.h"

class LoaderTest : public RichTextStoreTest {
 protected:
  void TearDown() override {
    for (ZeltoRTItem* item : items_) delete item;
    items_.clear();
    for (NOTEHANDLE note : notes_) NotesCloseNote(note);
    notes_.clear();
    if (session_ != nullptr) ClearWriterTable(session_);
    repair_mode = 0;
    writer_last_signature = 0;
    DebugLevel = 0;
    RichTextStoreTest::TearDown();
  }

  // An item that borrows an open note of the fixture's database (closed at the end of the test).
  ZeltoRTItem* ItemOn(NOTEHANDLE note, const char* name = "Body") {
    auto* item = new ZeltoRTItem(session_);
    item->db = db_;
    item->note = note;
    NotesGetNoteHeader(note, kNoteFieldId, &item->note_id);
    item->item_name = ::strdup(name);
    item->connected = 1;
    item->state->borrowed_handles = 1;
    items_.push_back(item);
    return item;
  }

  // An item over a saved note whose "Body" holds one value per entry (records without the type word).
  ZeltoRTItem* RichTextItem(const std::vector<Bytes>& values, NotesItemType type = TYPE_COMPOSITE) {
    NOTEID id = SaveNote("Body", type, values);
    NOTEHANDLE note = Open(id);
    notes_.push_back(note);
    return ItemOn(note);
  }

  // An item without a note, for the writer.
  ZeltoRTItem* DetachedItem() {
    auto* item = new ZeltoRTItem(session_);
    items_.push_back(item);
    return item;
  }

  cdlist_info* Load(ZeltoRTItem* item, int convert = 0) {
    cdlist_info* list = LoadRecordList(item, convert, NULLHANDLE, nullptr);
    lists_.push_back(list);
    return list;
  }
  void FreeLists() {
    for (cdlist_info* list : lists_) DestroyRecordList(session_, list);
    lists_.clear();
  }

  static std::vector<cdrecord_info*> Nodes(const cdlist_info* list) {
    std::vector<cdrecord_info*> out;
    for (cdrecord_info* n = list != nullptr ? list->first : nullptr; n != nullptr; n = n->next) out.push_back(n);
    return out;
  }
  static std::vector<uint16_t> Signatures(const cdlist_info* list) {
    std::vector<uint16_t> out;
    for (cdrecord_info* n : Nodes(list)) out.push_back(n->signature);
    return out;
  }
  static std::vector<const cdsegment_info*> Segments(const cdlist_info* list) {
    std::vector<const cdsegment_info*> out;
    for (const cdsegment_info* s = list->first_segment; s != nullptr; s = s->next) out.push_back(s);
    return out;
  }
  static Bytes NodeBytes(const cdrecord_info* n) { return Bytes(n->data, n->data + n->length); }

  std::vector<ZeltoRTItem*> items_;
  std::vector<NOTEHANDLE> notes_;
  std::vector<cdlist_info*> lists_;
};

// Lists are freed before the items (which may own the session's pool blocks they came from).
class LoaderListTest : public LoaderTest {
 protected:
  void TearDown() override {
    FreeLists();
    LoaderTest::TearDown();
  }
  // Loads the item of the values and checks every record, link and side record of the list; frees it.
  void ReadWholeWithSideRecords(ZeltoRTItem* item, const std::vector<Bytes>& values);
};
