// Named and text scans over an item's records loaded from a saved note, and the removal of one record node.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "richtext/fontspec.h"
#include "chunk/chunkdef.h"
#include "chunk/rtchunki.h"
#include "chunk/scan.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "richtext/cdlist.h"
#include "richtext/loader.h"
#include "richtext/rtitemi.h"
#include "testkit/cdbuilder.h"
#include "testkit/fixture.h"
#include "testkit/storebuilder.h"

using testkit::CdBuilder;

namespace {

// A CDIDNAME payload (after its header) with the identifier only.
std::string IdNamePayload(const std::string& id) {
  // The fixed part, less the four header bytes, starts as zeros, so only the identifier's length
  // is set. For "Prices" the first word becomes 6 and the six characters follow the fixed part
  // directly.
  std::string p(sizeof(CDIDNAME) - 4, '\0');
  le::PutU16(p.data(), 0, static_cast<uint16_t>(id.size()));
  return p + id;
}

// Gives each test its own database and session. The tests build records with CdBuilder, pass them
// to Load for a chunk, and call the scan functions on that chunk directly.
class Scans : public testkit::ZeltoTest {
 protected:
  void SetUp() override {
    ZeltoTest::SetUp();
    db_ = std::make_unique<testkit::TestDb>("scan.nsf");
    session_ = new LSXLsiSession();
  }
  void TearDown() override {
    // The session goes before the database, the reverse of SetUp, because the item made in it is
    // connected to a note of that database.
    delete session_;
    db_.reset();
    ZeltoTest::TearDown();
  }
  // Saves the records, connects an item to the note, loads its records and defines a chunk on it.
  ZeltoRTChunk* Load(const CdBuilder& b) {
    // The records need a named vector: the string_view below only points into it, so it has to
    // live until Save has returned.
    std::vector<uint8_t> r = b.Records();
    NOTEID id = db_->Note().RichText("Body", std::string_view(reinterpret_cast<const char*>(r.data()), r.size())).Save();
    item_ = new ZeltoRTItem(session_);
    // Load returns a value, so it can't use the ASSERT macros, which need a void function. A
    // failure here is recorded and the code runs on.
    EXPECT_EQ(item_->Connect("", "scan.nsf", id, "Body", 0, nullptr), 0);
    // The list is stored in the item before the chunk is defined. The window bounds that the tests
    // pass are record numbers in this list, counted from 1.
    item_->state->loaded = LoadRecordList(item_, 1, item_->note, "Body");
    EXPECT_NE(item_->state->loaded, nullptr);
    return item_->DefineChunk("Everything");
  }
  std::unique_ptr<testkit::TestDb> db_;
  LSXLsiSession* session_ = nullptr;
  ZeltoRTItem* item_ = nullptr;
};

TEST_F(Scans, NamedElements) {
  CdBuilder b;
  // The trailing numbers are record numbers, and the window cases below depend on them. The
  // CDIDNAME for "Prices" is record 5, so a window of 1-4 misses it and a scan after 1-5 starts
  // behind it. Adding a record here shifts those cases.
  b.Paragraph().Text("intro")                                                       // 1, 2
      .Begin(SIG_CD_PRETABLEBEGIN).PreTableBegin(1, 1).Record(SIG_CD_IDNAME, IdNamePayload("Prices"))  // 3-5
      .End(SIG_CD_PRETABLEBEGIN).TableBegin().Cell(0, 0).Text("x").TableEnd()      // 6-10
      .PreTableBegin(1, 1).TableBegin().Cell(0, 0).TableEnd()                      // 11-14: lone table
      .Begin(SIG_CD_PRETABLEBEGIN).PreTableBegin(1, 1).Record(SIG_CD_IDNAME, IdNamePayload("Totals"))  // 15-17
      .End(SIG_CD_PRETABLEBEGIN).TableBegin().Cell(0, 0).TableEnd()                // 18-21
      .Button("Submit").Button("Cancel now");                                      // 22, 23
  ZeltoRTChunk* chunk = Load(b);
  ASSERT_NE(chunk, nullptr);
  const struct {
    int mode;
    uint32_t low, high;
    const char* name;
    // 1 asks for the whole name and 2 for its beginning: "Tot" with 2 finds "Totals", and "Sub"
    // with 2 finds the button "Submit".
    uint16_t match;
    int kind;
    // Instances count from 1 within the kind, so 0 is free to mean that nothing matched. "Cancel
    // now" is 2 because it is the second button, whatever tables come before it.
    uint32_t instance;
  } cases[] = {
      {kScanInsideWindow, 1, 100, "Prices", 1, CHUNK_TABLE, 1},
      {kScanInsideWindow, 1, 100, "Totals", 1, CHUNK_TABLE, 3},  // the lone table counts as the second
      {kScanInsideWindow, 1, 100, "Tot", 2, CHUNK_TABLE, 3},
      {kScanInsideWindow, 1, 4, "Prices", 1, CHUNK_TABLE, 0},    // its CDIDNAME lies outside the window
      {kScanAfterWindow, 1, 5, "Prices", 1, CHUNK_TABLE, 0},
      {kScanAfterWindow, 1, 5, "Totals", 1, CHUNK_TABLE, 3},
      {kScanInsideWindow, 1, 100, "Cancel now", 1, CHUNK_BUTTON, 2},
      {kScanInsideWindow, 1, 100, "Sub", 2, CHUNK_BUTTON, 1},
      {kScanInsideWindow, 1, 100, "nope", 1, CHUNK_BUTTON, 0},
      {kScanInsideWindow, 0, 100, "Prices", 1, CHUNK_TABLE, 0},  // a zero bound
      {kScanInsideWindow, 1, 0, "Prices", 1, CHUNK_TABLE, 0},
      {kScanInsideWindow, 1, 100, "Prices", 1, CHUNK_SECTION, 0},
      {kScanInsideWindow, 1, 100, "Prices", 1, CHUNK_LAYER, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScanForNamedChunk(chunk, c.mode, c.low, c.high, c.name, 0, c.match, c.kind, nullptr), c.instance)
        << c.name << " kind " << c.kind << " window " << c.low << "-" << c.high;
  }
  // The flag is read from the chunk when the scan runs, so the same chunk and the same lower-case
  // name give 0 here and 1 once it is cleared.
  chunk->case_sensitive = 1;
  EXPECT_EQ(ScanForNamedChunk(chunk, kScanInsideWindow, 1, 100, "prices", 0, 1, CHUNK_TABLE, nullptr), 0u);
  chunk->case_sensitive = 0;
  EXPECT_EQ(ScanForNamedChunk(chunk, kScanInsideWindow, 1, 100, "prices", 0, 1, CHUNK_TABLE, nullptr), 1u);
}

TEST_F(Scans, DamagedNameRecordsDoNotMatch) {
  std::string idname = IdNamePayload("Prices");
  // Only six characters follow the fixed part, so a scan that believed the 500 would read past the
  // record's end.
  le::PutU16(idname.data(), 0, 500);  // identifier length beyond the record
  CdBuilder b;
  b.Begin(SIG_CD_PRETABLEBEGIN).PreTableBegin(1, 1).Record(SIG_CD_IDNAME, idname).End(SIG_CD_PRETABLEBEGIN)
      .Record(SIG_CD_BUTTON, std::string(4, '\0'));  // a button record shorter than its fixed part
  ZeltoRTChunk* chunk = Load(b);
  EXPECT_EQ(ScanForNamedChunk(chunk, kScanInsideWindow, 1, 100, "Prices", 0, 4, CHUNK_TABLE, nullptr), 0u);
  EXPECT_EQ(ScanForNamedChunk(chunk, kScanInsideWindow, 1, 100, "", 0, 0, CHUNK_BUTTON, nullptr), 0u);
}

TEST_F(Scans, TextRunsByFontAndMode) {
  // Attribute 1 is the one the font cases look for. The other runs are built without this font, so
  // a font test alone can only find run 2.
  const FONTID bold = testkit::Font(kFaceSwiss, 10, 1);
  CdBuilder b;
  // A run isn't the same as a text record: the bracket in records 4-8 holds two text records but
  // counts as run 3 alone, which makes the closing "gamma" run 4.
  b.Paragraph().Text("alpha beta")                      // 1, 2: run 1
      .Text("beta gamma", bold)                          // 3: run 2
      .Begin(SIG_CD_TEXT).TextColor(255, 0, 0).Text("red ").Text("text").End(SIG_CD_TEXT)  // 4-8: run 3
      .Text("gamma");                                    // 9: run 4
  ZeltoRTChunk* chunk = Load(b);
  // The spec holds the wanted values and boldOnly says which of them to compare. Face and size are
  // zero in both, and the run in 10 point Swiss still matches, so unflagged parts are ignored.
  fontspec_info spec{};
  spec.attributes = 1;
  fontspecflags_info boldOnly{};
  boldOnly.attributes = 1;
  const struct {
    uint32_t low, high;
    const char* text;
    // By the cases, 1 compares the whole text, 2 its beginning, 3 its end and 4 any part. "beta"
    // shows it: 4 and 3 stop at "alpha beta" (run 1), 2 goes on to "beta gamma" (run 2). The
    // comparison is made per text record, so "text" with 1 finds run 3 although "red " precedes
    // it.
    uint16_t mode;
    bool bold;
    // Runs are numbered from the item's start and not from the window's: with the window at 3-100
    // "beta" is still run 2.
    uint32_t instance;
  } cases[] = {
      {1, 100, "beta", 4, false, 1},   {1, 100, "beta", 2, false, 2},     {1, 100, "beta", 3, false, 1},
      {1, 100, "gamma", 1, false, 4},  {1, 100, "gamma", 3, false, 2},    {1, 100, "text", 1, false, 3},
      {1, 100, "beta", 4, true, 2},    {1, 100, "alpha", 4, true, 0},     {1, 100, nullptr, 0, true, 2},
      {3, 100, "beta", 4, false, 2},   {0, 100, "beta", 4, false, 0},     {1, 2, "gamma", 4, false, 0},
      {1, 100, "zeta", 4, false, 0},   {1, 100, "zeta", 9, false, 1},  // other modes: the font test alone
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScanForTextChunk(chunk, kScanInsideWindow, c.low, c.high, c.text, 0, c.mode, c.bold ? &spec : nullptr,
                               c.bold ? &boldOnly : nullptr),
              c.instance)
        << (c.text ? c.text : "null") << " mode " << c.mode << " bold " << c.bold;
  }
  EXPECT_EQ(ScanForTextChunk(chunk, kScanAfterWindow, 1, 2, "beta", 0, 4, nullptr, nullptr), 2u);
  // The low bound lies above the high one, so the window holds no record.
  EXPECT_EQ(ScanForTextChunk(chunk, kScanInsideWindow, 0x10000, 100, "beta", 0, 4, nullptr, nullptr), 0u);
}

TEST(RecordNodes, RemoveRecordNodeUnlinksAndFrees) {
  const uint8_t text[] = {0x85, 0xFF, 10, 0, 1, 0, 0, 10, 'h', 'i'};
  cdrecord_info* first = NewRecordNode(text, SIG_CD_TEXT, sizeof text);
  auto* view = NewRecordSide<cdtextview_info>();
  // The buffer comes from malloc and isn't freed by the test: the flag set below hands it to the
  // node.
  view->text = static_cast<char*>(std::malloc(3));
  first->extra = view;
  first->flags |= kRecordOwnsText;
  cdrecord_info* second = NewRecordNode(text, SIG_CD_TEXT, sizeof text);
  cdrecord_info* third = NewRecordNode(text, SIG_CD_TEXT, sizeof text);
  // The chain is first, second, third. The removals then cover a head, a tail and a lone node, and
  // each call returns the node that followed the removed one, or null.
  InsertRecordNodeAfter(first, second);
  InsertRecordNodeAfter(second, third);
  EXPECT_EQ(RemoveRecordNode(first), second);  // its text and the converted copy go too (leak check)
  EXPECT_EQ(second->previous, nullptr);
  EXPECT_EQ(RemoveRecordNode(third), nullptr);
  EXPECT_EQ(second->next, nullptr);
  EXPECT_EQ(RemoveRecordNode(second), nullptr);
  EXPECT_EQ(RemoveRecordNode(nullptr), nullptr);
}

}  // namespace
