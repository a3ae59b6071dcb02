// AppendText stores exactly the bytes it is given, on stored items read back: a text that ends before its length
// is refused, a text longer than one run goes whole into several, and UTF-8 reaches the item through the
// platform's translation. Texts, paragraphs, tables and links appended in turn to one item store what the same
// calls store each on an item of its own connection, and an item of tens of thousands of them is built whole.
#include <cstring>
#include <string>
#include <vector>

#include "chunk/rtchunki.h"
#include "platform/text/charset.h"
#include "richtext/rt_fixture.h"
#include "richtext/rtitemi.h"
#include "testkit/cdbuilder.h"

namespace {

class AppendTextTest : public RichTextStoreTest {
 protected:
  NOTEID NewItem() {
    testkit::CdBuilder b;
    b.PabDefinition(1).PabReference(1).Text("first");
    return SaveNote("Body", TYPE_COMPOSITE, {b.Records()});
  }
  ZeltoRTItem* Connect(NOTEID id) {
    auto* item = new ZeltoRTItem(session_);
    EXPECT_EQ(item->Connect("", "rt.nsf", id, "Body", 0, nullptr), 0);
    return item;
  }
  // The bytes of every text run of the stored item, joined.
  std::string StoredText(NOTEID id) {
    std::string text;
    NOTEHANDLE note = Open(id);
    for (const RecordCopy& r : ItemRecords(note, "Body"))
      if (r.first == SIG_CD_TEXT) text += r.second.substr(8);
    NotesCloseNote(note);
    return text;
  }
};

TEST_F(AppendTextTest, ATextThatEndsBeforeItsLengthIsRefusedAndNothingIsStored) {
  const NOTEID id = NewItem();
  const std::vector<Bytes> before = StoredValues(db_, id, "Body");
  ZeltoRTItem* item = Connect(id);
  ZeltoRTChunk* all = item->DefineChunk("Everything");
  const char text[] = "hello\0world 12345";
  EXPECT_EQ(all->AppendText(text, 16, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(all->AppendText(nullptr, 3, nullptr), ERR_BAD_ARGUMENT);
  ASSERT_EQ(item->Save(), 0);
  delete item;
  EXPECT_EQ(StoredValues(db_, id, "Body"), before);
}

TEST_F(AppendTextTest, EveryByteOfALongTextIsStored) {
  // 65,535 bytes of LMBCS: two-byte characters (a group byte and a letter) after an odd ASCII start, so that a
  // run ending in the middle of a character would show.
  std::string text = "x";
  while (text.size() + 2 <= 65535) text += std::string("\x01\x8a", 2);
  text.resize(65535, 'y');
  const NOTEID id = NewItem();
  ZeltoRTItem* item = Connect(id);
  ZeltoRTChunk* all = item->DefineChunk("Everything");
  EXPECT_EQ(all->AppendText(text.data(), static_cast<uint16_t>(text.size()), nullptr), 0);
  ASSERT_EQ(item->Save(), 0);
  delete item;
  EXPECT_EQ(StoredText(id), "first" + text);
  NOTEHANDLE note = Open(id);
  for (const RecordCopy& r : ItemRecords(note, "Body"))
    if (r.first == SIG_CD_TEXT && r.second.size() > 9) EXPECT_NE(r.second.back(), '\x01');  // no cut character
  NotesCloseNote(note);
}

TEST_F(AppendTextTest, Utf8GoesInThroughThePlatformsTranslation) {
  const std::string utf8 = "Grüße, Ελληνικά, Русский, 日本語, עברית, 😀";
  char lmbcs[512];
  uint16_t n = sizeof lmbcs;
  ASSERT_EQ(NotesTranslateText(kTranslateFromNative, utf8.data(), static_cast<uint16_t>(utf8.size()), lmbcs, &n), 0);
  const NOTEID id = NewItem();
  ZeltoRTItem* item = Connect(id);
  ZeltoRTChunk* all = item->DefineChunk("Everything");
  EXPECT_EQ(all->AppendText(lmbcs, n, nullptr), 0);
  ASSERT_EQ(item->Save(), 0);
  delete item;
  const std::string stored = StoredText(id);
  char back[512];
  uint16_t m = sizeof back;
  ASSERT_EQ(NotesTranslateText(kTranslateToNative, stored.data(), static_cast<uint16_t>(stored.size()), back, &m), 0);
  EXPECT_EQ(std::string(back, m), "first" + utf8);
}

TEST_F(AppendTextTest, ThousandsOfPairsBuildTheItemWhole) {
  for (int pairs : {1000, 10000}) {
    SCOPED_TRACE(pairs);
    const NOTEID id = NewItem();
    ZeltoRTItem* item = Connect(id);
    ZeltoRTChunk* all = item->DefineChunk("Everything");
    std::string expected = "first";
    for (int i = 0; i < pairs; ++i) {
      const std::string line = "Paragraph " + std::to_string(i) + " of the item.";
      ASSERT_EQ(all->AppendText(line.data(), static_cast<uint16_t>(line.size()), nullptr), 0) << i;
      ASSERT_EQ(all->AppendParagraph(nullptr, nullptr, nullptr, 0), 0) << i;
      expected += line;
    }
    ASSERT_EQ(item->Save(), 0);
    delete item;
    EXPECT_EQ(StoredText(id), expected);
  }
}

// One call of a build: a text (with a font or none), a paragraph, a table or a link.
struct BuildCall {
  enum Kind { kText, kParagraph, kTable, kLink } kind;
  std::string text;
  const char* option = nullptr;  // the text's font, the table's options or the link's target
};

NotesStatus Perform(ZeltoRTChunk* all, const BuildCall& call) {
  static const char* const kColumns[3] = {"Width=1.5in", "Width=2in CellColor=yellow", nullptr};
  switch (call.kind) {
    case BuildCall::kText:
      return all->AppendText(call.text.data(), static_cast<uint16_t>(call.text.size()), call.option);
    case BuildCall::kParagraph:
      return all->AppendParagraph(nullptr, call.option, nullptr, 0);
    case BuildCall::kTable:
      return all->AppendTable(2, 3, 0, call.option, kColumns);
    case BuildCall::kLink:
      return all->AppendLink(call.text.c_str(), static_cast<uint16_t>(call.text.size()), call.option, nullptr,
                             nullptr, nullptr, 0, nullptr, 0, nullptr, 0);
  }
  return 257;
}

// Paragraphs of text, a table after every `tableEvery`-th and a link after every `linkEvery`-th (0: none).
std::vector<BuildCall> BuildCalls(int paragraphs, int tableEvery, int linkEvery, const char* font,
                                  const char* tableOptions, const char* target) {
  std::vector<BuildCall> calls;
  for (int i = 1; i <= paragraphs; ++i) {
    calls.push_back({BuildCall::kText, "Paragraph " + std::to_string(i) + " of the item.", i % 3 == 0 ? font : nullptr});
    calls.push_back({BuildCall::kParagraph, "", nullptr});
    if (tableEvery != 0 && i % tableEvery == 0) calls.push_back({BuildCall::kTable, "", tableOptions});
    if (linkEvery != 0 && i % linkEvery == 0) calls.push_back({BuildCall::kLink, "link " + std::to_string(i), target});
  }
  return calls;
}

TEST_F(AppendTextTest, CallsInTurnOnOneItemStoreWhatEachCallOnItsOwnConnectionStores) {
  struct Case {
    int paragraphs, tableEvery, linkEvery;
    const char* font;
    const char* tableOptions;
    const char* target;
  };
  const Case cases[] = {
      {12, 3, 4, nullptr, nullptr, "https://example.org/page.html"},
      {10, 1, 1, "Arial 14pt +BOLD", nullptr, "https://example.org/a?b=c"},          // a table and a link after each
      {9, 2, 0, "Courier New RED", "TableMarginLeft=0.5in RowSpacing=0.1in", nullptr},  // the table's own definition
      {8, 0, 2, nullptr, nullptr, "0123456789ABCDEF"},                                // links to a database
      {6, 4, 3, "BLUE +ITALIC", "TableMarginRight=1in", "notes://server/db.nsf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.paragraphs) + "/" + std::to_string(c.tableEvery) + "/" + std::to_string(c.linkEvery));
    const std::vector<BuildCall> calls = BuildCalls(c.paragraphs, c.tableEvery, c.linkEvery, c.font, c.tableOptions,
                                                    c.target);
    // Each call on an item of its own: the engine reads the stored item and walks it every time.
    const NOTEID alone = NewItem();
    for (size_t i = 0; i < calls.size(); ++i) {
      ZeltoRTItem* item = Connect(alone);
      ASSERT_EQ(Perform(item->DefineChunk("Everything"), calls[i]), 0) << i;
      ASSERT_EQ(item->Save(), 0) << i;
      delete item;
    }
    // Every call on one item, saved once at the end.
    const NOTEID inTurn = NewItem();
    ZeltoRTItem* item = Connect(inTurn);
    ZeltoRTChunk* all = item->DefineChunk("Everything");
    for (size_t i = 0; i < calls.size(); ++i) ASSERT_EQ(Perform(all, calls[i]), 0) << i;
    ASSERT_EQ(item->Save(), 0);
    delete item;
    EXPECT_EQ(StoredValues(db_, inTurn, "Body"), StoredValues(db_, alone, "Body"));
  }
}

TEST_F(AppendTextTest, TensOfThousandsOfParagraphsWithTablesAndLinksBuildTheItemWhole) {
  // Every hundredth paragraph followed by a table, every 250th by a link: once 3011 after some 31,000 paragraphs.
  const int paragraphs = 35000;
  const NOTEID id = NewItem();
  ZeltoRTItem* item = Connect(id);
  ZeltoRTChunk* all = item->DefineChunk("Everything");
  const std::vector<BuildCall> calls = BuildCalls(paragraphs, 100, 250, nullptr, nullptr, "https://example.org/");
  for (size_t i = 0; i < calls.size(); ++i) ASSERT_EQ(Perform(all, calls[i]), 0) << i;
  ASSERT_EQ(item->Save(), 0);
  delete item;
  size_t tables = 0, links = 0, texts = 0;
  NOTEHANDLE note = Open(id);
  for (const RecordCopy& r : ItemRecords(note, "Body")) {
    tables += r.first == SIG_CD_TABLEBEGIN;
    links += r.first == SIG_CD_V4HOTSPOTBEGIN;
    texts += r.first == SIG_CD_TEXT && r.second.compare(8, 10, "Paragraph ") == 0;
  }
  NotesCloseNote(note);
  EXPECT_EQ(tables, 350u);
  EXPECT_EQ(links, 140u);
  EXPECT_EQ(texts, 35000u);
}

TEST_F(AppendTextTest, AppendsKeptInMemoryReachEveryReaderOfTheNote) {
  const NOTEID id = NewItem();
  ZeltoRTItem* item = Connect(id);
  ZeltoRTChunk* all = item->DefineChunk("Everything");
  for (const char* text : {"one", "two", "three"}) {
    ASSERT_EQ(all->AppendText(text, static_cast<uint16_t>(strlen(text)), nullptr), 0);
    ASSERT_EQ(all->AppendParagraph(nullptr, nullptr, nullptr, 0), 0);
  }
  // The note's own item, read through the platform, and a save of the note by its handle, have all three.
  char text[256] = {};
  NotesItemToText(item->note, "Body", text, sizeof text, ' ');
  EXPECT_NE(std::string(text).find("three"), std::string::npos) << text;
  ASSERT_EQ(all->AppendText("four", 4, nullptr), 0);
  ASSERT_EQ(NotesUpdateNote(item->note, kUpdateForce), 0);
  EXPECT_EQ(StoredText(id), "firstonetwothreefour");
  // Dropping the item writes what it still holds into its note (saved here by the note's own handle).
  ASSERT_EQ(all->AppendText("five", 4, nullptr), 0);
  NOTEHANDLE note = item->note;
  DBHANDLE db = item->db;
  item->state->borrowed_handles = 1;
  delete item;
  ASSERT_EQ(NotesUpdateNote(note, kUpdateForce), 0);
  NotesCloseNote(note);
  NotesCloseDatabase(db);
  EXPECT_EQ(StoredText(id), "firstonetwothreefourfive");
}

}  // namespace
