// Record write-back through ZeltoRTItem::Commit and Save: value limits, failures that must not reach the store,
// and MIME items edited in place.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/records/le.h"
#include "platform/store/store_host.h"
#include "richtext/collsvc.h"
#include "richtext/hooks.h"
#include "richtext/platform_roles.h"
#include "richtext/rtitemi.h"
#include "richtext/writeback.h"
#include "rt_fixture.h"

namespace writeback_test {
namespace {

// An item of the fixture's database that borrows the caller's note and database handles.
ZeltoRTItem* BorrowingItem(LSXLsiSession* session, DBHANDLE db, NOTEHANDLE note, const char* name) {
  auto* item = new ZeltoRTItem(session);
  item->db = db;
  item->note = note;
  item->item_name = ::strdup(name);
  item->connected = 1;
  item->cache_records = 1;
  item->state->borrowed_handles = 1;
  return item;
}

Bytes Concat(const std::vector<Bytes>& records) {
  Bytes all;
  for (const Bytes& r : records) {
    all.insert(all.end(), r.begin(), r.end());
    if (r.size() & 1) all.push_back(0);
  }
  return all;
}

class WriteBack : public RichTextStoreTest {
 protected:
  HtmlPartPrinter* const saved_printer_ = richtext_hooks.html_part_printer;
  void TearDown() override {
    HostFailItemAppend(0, 0);
    richtext_hooks.html_part_printer = saved_printer_;  // the import's, as the library has it
    RichTextStoreTest::TearDown();
  }

  // Commits `records` into "Body" of a note that held `before`, saves, and returns the stored values. With
  // failAppend N, the Nth append of the commit fails with failStatus.
  std::vector<Bytes> CommitAndReload(const std::vector<Bytes>& records, NotesStatus* commit, NotesStatus* save,
                                     const std::vector<Bytes>& before = {MakeRecord(40, 1)}, uint32_t failAppend = 0,
                                     NotesStatus failStatus = 0) {
    NOTEID id = SaveNote("Body", TYPE_COMPOSITE, before);
    NOTEHANDLE note = Open(id);
    HostFailItemAppend(failAppend, failStatus);
    ZeltoRTItem* item = BorrowingItem(session_, db_, note, "Body");
    item->state->loaded = MakeList(note, "Body", records);
    *commit = item->Commit();
    HostFailItemAppend(0, 0);
    *save = item->Save();
    EXPECT_EQ(item->last_status, *save);
    delete item;
    NotesCloseNote(note);
    return StoredValues(db_, id, "Body");
  }
};

TEST_F(WriteBack, RichTextValuesStayWithinTheirLimits) {
  struct Case {
    uint32_t record_size;
    int count;
    std::vector<size_t> value_lengths;  // as stored, with the data-type word
  };
  const Case cases[] = {
      {100, 1000, {49002, 49002, 2002}},       // 490 records of 100 bytes per value
      {30000, 3, {30002, 30002, 30002}},       // one per value
      {60000, 1, {60002}},                     // a value of its own
      {101, 3, {2 + 3 * 102}},                 // odd lengths get a zero pad byte each
      {2, 1, {}},                              // a lone 2-byte record writes nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record_size);
    std::vector<Bytes> records;
    for (int i = 0; i < c.count; ++i) records.push_back(MakeRecord(c.record_size, static_cast<uint8_t>(i)));
    NotesStatus commit = 1, save = 1;
    std::vector<Bytes> stored = CommitAndReload(records, &commit, &save);
    EXPECT_EQ(commit, 0);
    EXPECT_EQ(save, 0);
    ASSERT_EQ(stored.size(), c.value_lengths.size());
    Bytes joined;
    for (size_t i = 0; i < stored.size(); ++i) {
      EXPECT_EQ(stored[i].size(), c.value_lengths[i]);
      EXPECT_LE(stored[i].size(), c.record_size > 49020 ? 65406u : 49022u);
      ASSERT_GE(stored[i].size(), 2u);
      EXPECT_EQ(le::U16(stored[i].data()), TYPE_COMPOSITE);
      joined.insert(joined.end(), stored[i].begin() + 2, stored[i].end());
    }
    if (!stored.empty()) {
      EXPECT_EQ(joined, Concat(records));
    }
  }
}

// Failures in the middle of a write-back: Commit reports them, and the note keeps the item as it was (its old
// values stay until every new one is in): a Save right after stores the previous item whole, and a later commit
// that succeeds is stored. Records that hold appends the note lacks outlive the failed write: the Save after the
// fault writes them.
TEST_F(WriteBack, FailedWriteBackLeavesTheStoredItemAsItWas) {
  struct Case {
    const char* what;
    uint32_t fail_append;  // the append of this number fails with ERR_STORE; 0: none
    std::vector<Bytes> records;
    NotesStatus expected;
  };
  std::vector<Bytes> threeValues = {MakeRecord(30000, 1), MakeRecord(30000, 2), MakeRecord(30000, 3)};
  const Case cases[] = {
      {"first append fails", 1, threeValues, ERR_STORE},
      {"second append fails", 2, threeValues, ERR_STORE},
      {"last append fails", 3, threeValues, ERR_STORE},
      {"record longer than the block", 0, {MakeRecord(2, 9), MakeRecord(65405, 4)}, 265},
  };
  const std::vector<Bytes> before = {MakeRecord(300, 7), MakeRecord(51, 8)};
  std::vector<Bytes> storedBefore;
  for (const Bytes& r : before) {
    Bytes value = {0x01, 0x00};
    value.insert(value.end(), r.begin(), r.end());
    storedBefore.push_back(value);
  }
  auto valuesOf = [](const std::vector<Bytes>& records) {
    Bytes joined;
    for (const Bytes& r : records) joined.insert(joined.end(), r.begin(), r.end());
    return joined;
  };
  for (const Case& c : cases) {
    for (const bool held : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (held ? ", appends the note lacks" : ""));
      NOTEID id = SaveNote("Body", TYPE_COMPOSITE, before);
      NOTEHANDLE note = Open(id);
      ZeltoRTItem* item = BorrowingItem(session_, db_, note, "Body");
      item->state->loaded = MakeList(note, "Body", c.records);
      if (held) item->SetCommitPending();
      HostFailItemAppend(c.fail_append, ERR_STORE);
      EXPECT_EQ(item->Commit(), c.expected);
      HostFailItemAppend(0, 0);
      EXPECT_EQ(item->last_status, c.expected);
      if (!held) {
        // (A reader of the note's item would first write the records held for it.)
        uint32_t values = 0;
        NotesBlockRef ref{};
        for (NotesStatus st = NotesGetItemInfo(note, "Body", &ref, nullptr, nullptr, nullptr); st == 0;
             st = NotesGetNextItemInfo(note, ref, "Body", &ref, nullptr, nullptr, nullptr))
          ++values;
        EXPECT_EQ(values, before.size());  // nothing of the failed write is left in the note
      }
      if (held && c.fail_append != 0) {
        // The records stayed: the Save writes them, and the store has them whole.
        ASSERT_NE(item->state->loaded, nullptr);
        EXPECT_EQ(item->Save(), 0);
        Bytes stored;
        for (const Bytes& v : StoredValues(db_, id, "Body")) stored.insert(stored.end(), v.begin() + 2, v.end());
        EXPECT_EQ(stored, valuesOf(c.records));
      } else if (held) {
        // Records that can never be written: every Save answers why, and the store keeps the previous item.
        EXPECT_EQ(item->Save(), c.expected);
        EXPECT_EQ(item->Save(), c.expected);
        EXPECT_EQ(StoredValues(db_, id, "Body"), storedBefore);
      } else {
        EXPECT_EQ(item->state->loaded, nullptr);
        EXPECT_EQ(item->Save(), 0);
        EXPECT_EQ(StoredValues(db_, id, "Body"), storedBefore);
        // A later commit that succeeds is stored.
        item->state->loaded = MakeList(note, "Body", {MakeRecord(20, 5)});
        EXPECT_EQ(item->Commit(), 0);
        EXPECT_EQ(item->Save(), 0);
        Bytes later = {0x01, 0x00};
        const Bytes record = MakeRecord(20, 5);
        later.insert(later.end(), record.begin(), record.end());
        EXPECT_EQ(StoredValues(db_, id, "Body"), std::vector<Bytes>{later});
      }
      delete item;
      NotesCloseNote(note);
    }
  }
  EXPECT_EQ(WriteRecordListToItem(nullptr, nullptr), 0);
}

// A note that lacks the item gets it (nothing to delete is no failure); a design element is saved the same way,
// its design-collection refresh not deciding the result.
TEST_F(WriteBack, CommitAndSaveOfNewItemsAndDesignElements) {
  for (int design = 0; design < 2; ++design) {
    SCOPED_TRACE(design);
    NOTEID id = SaveNote("Other", TYPE_TEXT, {Bytes{'a', 'b'}});
    NOTEHANDLE note = Open(id);
    ZeltoRTItem* item = BorrowingItem(session_, db_, note, "Body");
    item->state->design_element = static_cast<uint32_t>(design);
    item->state->loaded = MakeList(note, "Body", {MakeRecord(10, 3)});
    EXPECT_EQ(item->Save(), 0);
    EXPECT_EQ(item->state->loaded, nullptr);
    EXPECT_EQ(item->note_id, id);
    delete item;
    NotesCloseNote(note);
    std::vector<Bytes> stored = StoredValues(db_, id, "Body");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].size(), 12u);
  }
}

// The design-collection refresh after a design element is saved succeeds; Save shows the user nothing.
TEST_F(WriteBack, DesignCollectionRefreshAfterDesignSave) {
  EXPECT_EQ(RefreshDesignCollection(db_), 0);
  NOTEID id = SaveNote("Body", TYPE_COMPOSITE, {MakeRecord(40, 1)});
  NOTEHANDLE note = Open(id);
  ZeltoRTItem* item = BorrowingItem(session_, db_, note, "Body");
  item->state->design_element = 1;
  ClearCaptures();
  EXPECT_EQ(item->Save(), 0);
  EXPECT_EQ(item->last_status, 0);
  EXPECT_TRUE(Messages().empty());
  delete item;
  NotesCloseNote(note);
}

// ---- MIME in place ----

Bytes MimePart(const std::string& headers, const std::string& body, uint32_t flags = 0x0002) {
  const std::string boundary = "--XYZ\r\n";
  Bytes v(2 + kMimePartHeaderSize);
  le::PutU16(v.data(), 0, TYPE_MIME_PART);
  le::PutU16(v.data(), 2, 2);
  le::PutU32(v.data(), 4, flags);
  v[8] = 2;
  le::PutU16(v.data(), 10, static_cast<uint16_t>(boundary.size() + headers.size() + body.size()));
  le::PutU16(v.data(), 12, static_cast<uint16_t>(boundary.size()));
  le::PutU16(v.data(), 14, static_cast<uint16_t>(headers.size()));
  v.reserve(v.size() + boundary.size() + headers.size() + body.size());
  v.insert(v.end(), boundary.begin(), boundary.end());
  v.insert(v.end(), headers.begin(), headers.end());
  v.insert(v.end(), body.begin(), body.end());
  return v;
}

// Prints the std::string behind the document pointer, with the insertion text in front.
class StringPrinter : public HtmlPartPrinter {
 public:
  int32_t OutputEncoding() const override { return 4; }
  NotesStatus Print(void* document, void*, htmlsink_info* sink) override {
    EXPECT_EQ(sink->encoding, 4);
    if (sink->insertion != nullptr) {
      for (const char* p = sink->insertion; *p; ++p) PutBufferOutputChar(*p, sink);
      sink->insertion = nullptr;
    }
    for (char ch : *static_cast<std::string*>(document)) PutBufferOutputChar(ch, sink);
    return 0;
  }
};

class MimeWriteBack : public WriteBack {
 protected:
  // Saves the two parts as "Body", edits them in place with the given document, and returns the stored parts.
  std::vector<Bytes> Rewrite(std::string* document, NotesStatus* save, NOTEID* id) {
    *id = SaveNote("Body", TYPE_MIME_PART, {Bytes(plain_.begin() + 2, plain_.end()), Bytes(html_.begin() + 2, html_.end())}, 3);
    NOTEHANDLE note = Open(*id);
    ZeltoRTItem* item = BorrowingItem(session_, db_, note, "Body");
    item->state->container_mode = kContainerMimeInPlace;
    cdlist_info* list = MakeList(note, "Body", {});
    list->data_type = TYPE_MIME_PART;
    AddSegment(list, plain_);
    AddSegment(list, html_);
    list->html_document = document;
    item->state->loaded = list;
    *save = item->Save();
    delete item;
    NotesCloseNote(note);
    return StoredValues(db_, *id, "Body");
  }

  Bytes plain_ = MimePart("Content-Type: text/plain; charset=UTF-8\r\n", "plain text, kept as it is\r\n");
  Bytes html_ = MimePart("Content-Type: Text/HTML; charset=UTF-8\r\n", "<p>old body</p>");
  StringPrinter printer_;
};

TEST_F(MimeWriteBack, LargeHtmlBodySpillsIntoAMimePartAttachment) {
  richtext_hooks.html_part_printer = &printer_;
  std::string document = "<html><body>";
  while (document.size() < 100000) document += "<p>a paragraph of the edited body</p>\n";
  document += "</body></html>";
  const std::string tmp = dir_ + "/tmp";
  std::filesystem::create_directory(tmp);
  NotesStatus save = 1;
  NOTEID id = 0;
  std::vector<Bytes> stored;
  {
    ScopedTmpDir scope(tmp);
    stored = Rewrite(&document, &save, &id);
  }
  ASSERT_EQ(save, 0);
  EXPECT_TRUE(std::filesystem::is_empty(tmp));  // the spill goes from memory into the note: no file
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0], plain_);

  const Bytes& part = stored[1];
  const size_t boundary = le::U16(part.data(), 12), headers = le::U16(part.data(), 14);
  const size_t bodyAt = 2 + kMimePartHeaderSize + boundary + headers;
  EXPECT_TRUE(std::equal(html_.begin() + 22, html_.begin() + bodyAt, part.begin() + 22));  // boundary, headers
  EXPECT_EQ(le::U32(part.data(), 4) & kMimePartBodyInFile, kMimePartBodyInFile);
  std::string body(part.begin() + bodyAt, part.begin() + bodyAt + (le::U16(part.data(), 10) - boundary - headers));
  EXPECT_EQ(body, "$MIME_PART");

  // The note carries one attachment of that name, holding the printed body.
  NOTEHANDLE note = Open(id);
  NotesBlockRef file{};
  NotesBlockRef value{};
  NotesItemType type = 0;
  DWORD length = 0;
  ASSERT_EQ(NotesGetItemInfo(note, "$FILE", &file, &type, &value, &length), 0);
  EXPECT_EQ(type, TYPE_OBJECT);
  auto* base = static_cast<uint8_t*>(NotesLockHandle(value.pool)) + value.block;
  const size_t nameLength = le::U16(base, 2 + offsetof(FILEOBJECT, FileNameLength));
  ASSERT_LE(2 + sizeof(FILEOBJECT) + nameLength, length);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(base) + 2 + sizeof(FILEOBJECT), nameLength), "$MIME_PART");
  NotesUnlockHandle(value.pool);
  NotesBlockRef next{};
  EXPECT_NE(NotesGetNextItemInfo(note, file, "$FILE", &next, nullptr, nullptr, nullptr), 0);
  std::string out = dir_ + "/extracted";
  ASSERT_EQ(NotesExtractFile(note, file, out.c_str(), nullptr), 0);
  std::ifstream in(out, std::ios::binary);
  std::string extracted((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(extracted, document);
  NotesCloseNote(note);
}

TEST_F(MimeWriteBack, SmallHtmlBodyIsReprintedInPlaceAndUneditedPartsStay) {
  richtext_hooks.html_part_printer = &printer_;
  std::string document = "<p>new</p>";
  std::strcpy(session_->shared_text, "<!--x-->");
  NotesStatus save = 1;
  NOTEID id = 0;
  std::vector<Bytes> stored = Rewrite(&document, &save, &id);
  ASSERT_EQ(save, 0);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0], plain_);
  Bytes expected = MimePart("Content-Type: Text/HTML; charset=UTF-8\r\n", "<!--x--><p>new</p>", 0x0002);
  if (expected.size() & 1) expected.push_back(0);
  EXPECT_EQ(stored[1], expected);

  // Without a document (nothing edited the HTML) the part is written back byte for byte.
  session_->shared_text[0] = '\0';
  stored = Rewrite(nullptr, &save, &id);
  ASSERT_EQ(save, 0);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1], html_);
}

TEST_F(MimeWriteBack, SpillThatCannotBeStoredFailsTheSave) {
  richtext_hooks.html_part_printer = &printer_;
  std::string document(70000, 'x');
  NotesStatus save = 0;
  NOTEID id = 0;
  std::vector<Bytes> stored;
  {
    ScopedTmpDir scope(dir_ + "/missing");  // no temporary folder: not needed
    PlatformFailObjectWriteAfter(0);        // the store refuses the spill's bytes
    stored = Rewrite(&document, &save, &id);
    PlatformFailObjectWriteAfter(kNoWriteFailure);
  }
  EXPECT_NE(save, 0);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0], plain_);
  EXPECT_EQ(stored[1], html_);
}

TEST(BufferOutput, FillsTheBufferAndRefusesEmptyArguments) {
  uint8_t buffer[8] = {};
  htmlsink_info sink{};
  EXPECT_EQ(InitBufferOutput(&sink, nullptr, 8), nullptr);
  EXPECT_EQ(InitBufferOutput(&sink, buffer, 0), nullptr);
  EXPECT_EQ(InitBufferOutput(nullptr, buffer, 8), nullptr);
  ASSERT_EQ(InitBufferOutput(&sink, buffer, sizeof(buffer)), &sink);
  for (char ch : std::string("abcdef")) PutBufferOutputChar(ch, &sink);
  EXPECT_EQ(sink.length, 6u);
  EXPECT_EQ(std::memcmp(buffer, "abcdef", 6), 0);
  EXPECT_EQ(sink.file, nullptr);
  htmlsink_info empty{};
  PutBufferOutputChar('x', &empty);  // no buffer: dropped
  EXPECT_EQ(empty.length, 0u);
}

// A full buffer moves into memory, not into a file (the temporary directory stays empty); the buffer then names
// the attachment, and the spill holds everything printed.
TEST(BufferOutput, FullBufferSpillsIntoMemory) {
  char pattern[] = "/tmp/zelto-spill-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string text = "0123456789abcdefghij";
  uint8_t buffer[16] = {};
  htmlsink_info sink{};
  InitBufferOutput(&sink, buffer, sizeof(buffer));
  sink.spill_index = 2;
  {
    ScopedTmpDir scope(pattern);
    for (char ch : text) PutBufferOutputChar(ch, &sink);
  }
  ASSERT_NE(sink.file, nullptr);
  EXPECT_EQ(sink.error, 0);
  std::fclose(sink.file);
  EXPECT_STREQ(sink.spill_name, "$MIME_PART_2");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), sink.length), "$MIME_PART_2");
  ASSERT_NE(sink.spill_bytes, nullptr);
  EXPECT_EQ(std::string(sink.spill_bytes, sink.spill_size), text);
  std::free(sink.spill_bytes);
  EXPECT_TRUE(std::filesystem::is_empty(pattern));
  std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace writeback_test
