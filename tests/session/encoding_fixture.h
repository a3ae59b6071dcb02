// Fixture of the encoder tests: a session, a database, record lists loaded from stored notes, notes with stored and
// compressed attachments, and the standard tools (base64, md5sum, python3) run on files.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/store/objects.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "richtext/loader.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"
#include "testkit/cdbuilder.h"
#include "testkit/fixture.h"
#include "testkit/storebuilder.h"
#include "testkit/shell.h"

namespace enctest {

using Bytes = std::vector<uint8_t>;

inline std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// One attachment to put on a note.
struct AttachSpec {
  std::string name;
  std::string bytes;
  bool compressed = false;
  uint32_t stored_size = 0;  // compressed only: 0 the stream's own size
};

class EncodingTest : public testkit::ZeltoTest {
 protected:
  void SetUp() override {
    ZeltoTest::SetUp();
    db_ = std::make_unique<testkit::TestDb>("enc.nsf");
    session_ = new LSXLsiSession();
  }
  void TearDown() override {
    PlatformSetExtractPieceSize(0);
    PlatformFailFileExtractions(0);
    PlatformFailCallbackExtractions(0);
    for (auto& l : lists_) DestroyRecordList(session_, l.second);
    for (ZeltoRTItem* item : items_) delete item;
    for (NOTEHANDLE n : notes_) NotesCloseNote(n);
    delete session_;
    EXPECT_EQ(CountLogStartingWith("ZeltoDeallocate all:"), 0u);
    db_.reset();
    ZeltoTest::TearDown();
  }

  // Saves a note whose "Body" holds the records, reopens it and loads the item's record list.
  cdlist_info* LoadRecords(const Bytes& records) {
    NOTEID id = db_->Note().RichText("Body", std::string_view(reinterpret_cast<const char*>(records.data()),
                                                               records.size())).Save();
    EXPECT_NE(id, 0u);
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NotesOpenNote(db_->handle(), id, 0, &note), 0);
    notes_.push_back(note);
    auto* item = new ZeltoRTItem(session_);
    EXPECT_EQ(item->ConnectBackend(note, "Body", 0), 0);
    item->state->borrowed_handles = 1;
    items_.push_back(item);
    cdlist_info* list = LoadRecordList(item, 0, NULLHANDLE, nullptr);
    EXPECT_NE(list, nullptr);
    lists_.push_back({item, list});
    return list;
  }

  // The first node of the signature in a list.
  static cdrecord_info* First(cdlist_info* list, uint16_t signature) {
    for (cdrecord_info* n = list ? list->first : nullptr; n; n = n->next)
      if (n->signature == signature) return n;
    return nullptr;
  }

  // A saved note with the attachments, opened again from the store.
  NOTEHANDLE NoteWith(const std::vector<AttachSpec>& specs) {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NotesCreateNote(db_->handle(), &note), 0);
    int i = 0;
    for (const AttachSpec& a : specs) {
      std::string path = WriteFile("file" + std::to_string(i++), a.bytes);
      NotesStatus st = a.compressed
                           ? PlatformAttachFileCompressed(note, path.c_str(), a.name.c_str(), 1, a.stored_size)
                           : NotesAttachFile(note, "$FILE", 5, path.c_str(), a.name.c_str(), 0);
      EXPECT_EQ(st, 0) << a.name;
    }
    EXPECT_EQ(NotesUpdateNote(note, 0), 0);
    NOTEID id = 0;
    NotesGetNoteHeader(note, kNoteFieldId, &id);
    NotesCloseNote(note);
    NOTEHANDLE opened = NULLHANDLE;
    EXPECT_EQ(NotesOpenNote(db_->handle(), id, 0, &opened), 0);
    notes_.push_back(opened);
    return opened;
  }

  // Output of a shell command run on a file holding the input.
  std::string Tool(const std::string& command, std::string_view input) {
    std::string path = WriteFile("tool-input", std::string(input));
    std::string line = "( " + command + " ) < '" + path + "'";
    FILE* p = testkit::Popen(line.c_str(), "r");
    EXPECT_NE(p, nullptr);
    std::string out;
    char buf[65536];
    size_t n;
    while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (p) EXPECT_EQ(::pclose(p), 0) << command;
    return out;
  }

  std::unique_ptr<testkit::TestDb> db_;
  LSXLsiSession* session_ = nullptr;
  std::vector<NOTEHANDLE> notes_;
  std::vector<ZeltoRTItem*> items_;
  std::vector<std::pair<ZeltoRTItem*, cdlist_info*>> lists_;
};

}  // namespace enctest
