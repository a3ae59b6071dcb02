// Insertions at a target's start and end on stored items: AppendText/InsertText, new lines, tabs, anchors, page
// breaks and paragraphs, checked in the saved and reopened item.
#include "editing/engine_fixture.h"

#include <algorithm>
#include <string>

#include "editing/exec_text.h"
#include "editing/insert_start_builders.h"
#include "platform/records/recordkinds.h"
#include "richtext/loader.h"

namespace enginetest {
namespace insert_text_test {
namespace {

struct Rec : StoredRecord {
  uint16_t Named() const { return bytes.size() >= 6 ? le::U16(bytes.data(), 4) : 0; }
};

class InsertTest : public EngineTest {
 protected:
  // The records of the stored item after a reopen (all values, type words dropped).
  std::vector<Rec> Stored() const {
    return StoredRecords<Rec>();
  }
  static std::vector<uint16_t> Signatures(const std::vector<Rec>& recs) {
    std::vector<uint16_t> s;
    for (const Rec& r : recs) s.push_back(r.signature);
    return s;
  }
  // Index of the first text record with this text, or -1.
  static int FindText(const std::vector<Rec>& recs, const std::string& text) {
    for (size_t i = 0; i < recs.size(); ++i)
      if (recs[i].Text() == text) return static_cast<int>(i);
    return -1;
  }
};

Bytes TableItem() {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("before").Paragraph();
  b.TableBegin().Cell(0, 0).PabReference(1).Text("cell").TableEnd();
  b.Paragraph().PabReference(1).Text("after");
  return b.Records();
}

// Runs one operation on a fresh item and returns the stored records after the save.
class InsertRunTest : public InsertTest {
 protected:
  template <class Op>
  std::vector<Rec> Run(const Bytes& records, const char* definition, Op op) {
    MakeItem(records);
    ZeltoRTChunk* chunk = Define(definition);
    if (chunk == nullptr) return {};
    op(chunk);
    Save();
    return Stored();
  }
};

// Text appended after or inserted before a right-to-left run goes on in the paragraph as it does beside a CDTEXT run:
// no paragraph definition or reference is written again mid-paragraph, and the run keeps its kind. Each case is run
// with the '@' runs written as CDTEXT and as CDBIDI_TEXT.
TEST_F(InsertTest, TextBesideRightToLeftRunsStaysInTheParagraph) {
  const char* words = "@'שלום' t'end' | @'two' [@ c @'سلام' @]";
  const struct {
    const char* target;
    bool insert;
    const char* expected;
  } cases[] = {
      {"Text 1", false, "@'שלום' t'X' t'end' | @'two' [@ c @'سلام' @]"},
      {"Text 1", true, "t'X' @'שלום' t'end' | @'two' [@ c @'سلام' @]"},
      {"Text 2", true, "@'שלום' t'X' t'end' | @'two' [@ c @'سلام' @]"},
      {"Text 3", true, "@'שלום' t'end' | t'X' @'two' [@ c @'سلام' @]"},
      {"Text 3", false, "@'שלום' t'end' | @'two' t'X' [@ c @'سلام' @]"},
  };
  for (uint16_t kind : {SIG_CD_TEXT, SIG_CD_BIDI_TEXT}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.target) + (c.insert ? " insert" : " append") +
                   (kind == SIG_CD_BIDI_TEXT ? " right-to-left" : " plain"));
      MakeItem(BuildRunWords(KindWords(words, kind), kind));
      ZeltoRTChunk* chunk = Define(c.target);
      EXPECT_EQ(c.insert ? chunk->InsertText("X", 1, nullptr) : chunk->AppendText("X", 1, nullptr), 0);
      Save();
      const std::vector<Rec> stored = Stored();
      EXPECT_EQ(DropClosingRun(RunWords(stored)), KindWords(c.expected, kind));
      EXPECT_EQ(std::count_if(stored.begin(), stored.end(),
                              [](const Rec& r) {
                                return r.signature == SIG_CD_PABDEFINITION || r.signature == SIG_CD_PABREFERENCE;
                              }),
                2);
      DropItem();
    }
  }
}

TEST_F(InsertRunTest, InsertTextBeforeTableRestoresTheParagraph) {
  auto recs = Run(TableItem(), "Table 1", [](ZeltoRTChunk* c) { EXPECT_EQ(c->InsertText("NEW", 3, nullptr), 0); });
  int at = FindText(recs, "NEW");
  ASSERT_GE(at, 0) << DumpRecords(recs);
  // The text, the paragraph record, the current definition and reference, then the table begin: the paragraph
  // the table needs is the one just written, so no empty paragraph comes between.
  ASSERT_LT(static_cast<size_t>(at + 4), recs.size());
  EXPECT_EQ(recs[at + 1].signature, SIG_CD_PARAGRAPH) << DumpRecords(recs);
  EXPECT_EQ(recs[at + 2].signature, SIG_CD_PABDEFINITION);
  EXPECT_EQ(recs[at + 3].signature, SIG_CD_PABREFERENCE);
  EXPECT_EQ(le::U16(recs[at + 3].bytes.data(), 2), 1);
  EXPECT_EQ(recs[at + 4].signature, SIG_CD_TABLEBEGIN) << DumpRecords(recs);
  EXPECT_EQ(item_->modified, 1);
}

// Insert mode at a target that begins at a table cell (a cell, a row): the text goes into that cell, at the start
// of its first paragraph (after the cell record and the paragraph records that open its content), never at the end
// of the cell before it; a table's first cell takes text too.
TEST_F(InsertRunTest, InsertionsAtACellStartLandInThatCell) {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("before").Paragraph();
  b.TableBegin().Cell(0, 0).PabReference(1).Text("c11");
  b.Cell(0, 1).Paragraph().PabDefinition(2).PabReference(2).Text("c12");
  b.Cell(1, 0).PabReference(1).Text("c21").Cell(1, 1).PabReference(1).Text("c22").TableEnd();
  b.Paragraph().PabReference(1).Text("after");
  const Bytes item = b.Records();
  struct Case {
    const char* definition;
    std::string inserted;  // as stored
    const char* cellText;  // the text it must come right before, in the same cell
    int how;               // 0 InsertText, 1 AppendText at the start, 2 AppendTabs at the start
  };
  const Case cases[] = {{"Table 1; Row 1; Column 1", "NEW", "c11", 0},
                        {"Table 1; Row 1; Column 2", "NEW", "c12", 0},
                        {"Table 1; Row 2; Column 2", "NEW", "c22", 1},
                        {"Table 1; Row 2", "NEW", "c21", 0},
                        {"Table 1; Row 1; Column 2", "\t\t", "c12", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.definition) + " " + std::to_string(c.how));
    auto recs = Run(item, c.definition, [&](ZeltoRTChunk* chunk) {
      if (c.how == 0) EXPECT_EQ(chunk->InsertText(c.inserted.data(), 3, nullptr), 0);
      chunk->append = 0;
      if (c.how == 1) EXPECT_EQ(chunk->AppendText(c.inserted.data(), 3, nullptr), 0);
      if (c.how == 2) EXPECT_EQ(chunk->AppendTabs(2), 0);
    });
    const int at = FindText(recs, c.inserted), cell = FindText(recs, c.cellText);
    ASSERT_GE(at, 0) << DumpRecords(recs);
    ASSERT_GT(cell, at) << DumpRecords(recs);
    for (int i = at + 1; i < cell; ++i) {
      EXPECT_FALSE(IsTableCellRecord(recs[i].signature)) << DumpRecords(recs);
      EXPECT_NE(recs[i].signature, SIG_CD_PARAGRAPH) << DumpRecords(recs);
    }
    EXPECT_EQ(std::count_if(recs.begin(), recs.end(), [](const Rec& r) { return IsTableCellRecord(r.signature); }),
              4);
  }
  // A table inserted at a cell's start is nested in that cell, before its text.
  auto recs = Run(item, "Table 1; Row 1; Column 2", [](ZeltoRTChunk* chunk) {
    chunk->append = 0;
    EXPECT_EQ(chunk->AppendTable(1, 1, 0, nullptr, nullptr), 0);
  });
  int cell = -1, nested = -1;
  for (size_t i = 0; i < recs.size(); ++i) {
    if (recs[i].signature == SIG_CD_TABLECELL && recs[i].bytes[3] == 1 && recs[i].bytes[2] == 0) cell = static_cast<int>(i);
    if (recs[i].signature == SIG_CD_NESTEDTABLEBEGIN && nested < 0) nested = static_cast<int>(i);
  }
  EXPECT_LT(cell, nested) << DumpRecords(recs);
  EXPECT_LT(nested, FindText(recs, "c12")) << DumpRecords(recs);
}

// Insert mode at a paragraph: the text, tabs or anchor start that paragraph (after its paragraph record and its
// reference), never end the paragraph before it.
TEST_F(InsertRunTest, InsertionsAtAParagraphStartLandInThatParagraph) {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("one").Paragraph().PabReference(1).Text("two");
  b.Paragraph().Paragraph().PabReference(1).Text("four");
  const Bytes item = b.Records();
  struct Case {
    const char* definition;
    const char* next;  // the text the insertion must come right before, in the same paragraph ("": none)
    int how;           // 0 InsertText, 1 AppendTabs at the start, 2 AppendAnchor at the start
  };
  const Case cases[] = {{"Paragraph 2", "two", 0}, {"Paragraph 4", "four", 0}, {"Paragraph 3", "", 0},
                        {"Paragraph 2", "two", 1}, {"Paragraph 2", "two", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.definition) + " " + std::to_string(c.how));
    auto recs = Run(item, c.definition, [&](ZeltoRTChunk* chunk) {
      if (c.how == 0) EXPECT_EQ(chunk->InsertText("NEW", 3, nullptr), 0);
      chunk->append = 0;
      if (c.how == 1) EXPECT_EQ(chunk->AppendTabs(2), 0);
      if (c.how == 2) EXPECT_EQ(chunk->AppendAnchor("mark", 4), 0);
    });
    int at = -1;
    for (size_t i = 0; i < recs.size(); ++i)
      if (recs[i].Text() == "NEW" || recs[i].Text() == "\t\t" || recs[i].signature == SIG_CD_ANCHOR) {
        at = static_cast<int>(i);
        break;
      }
    ASSERT_GE(at, 0) << DumpRecords(recs);
    // Paragraph k is opened by the (k - 1)th paragraph record: that many come before the insertion.
    EXPECT_EQ(std::count_if(recs.begin(), recs.begin() + at,
                            [](const Rec& r) { return r.signature == SIG_CD_PARAGRAPH; }),
              c.definition[10] - '1')
        << DumpRecords(recs);
    for (int i = at + 1; *c.next != '\0' && i < FindText(recs, c.next); ++i)
      EXPECT_NE(recs[i].signature, SIG_CD_PARAGRAPH) << DumpRecords(recs);
    EXPECT_EQ(std::count_if(recs.begin(), recs.end(), [](const Rec& r) { return r.signature == SIG_CD_PARAGRAPH; }),
              3);
  }
}

// A Body that exists but holds no records: Everything is one target at the end of the item, so each append lands
// (after the item's paragraph definition and reference), and a second append follows the first.
TEST_F(InsertRunTest, AppendsToAnEmptyBodyLand) {
  struct Case {
    const char* name;
    NotesStatus (*op)(ZeltoRTChunk*);
    std::string text;  // the run the append writes
  } cases[] = {
      {"AppendText", [](ZeltoRTChunk* c) { return c->AppendText("Hello", 5, nullptr); }, "Hello"},
      {"InsertText", [](ZeltoRTChunk* c) { return c->InsertText("Hello", 5, nullptr); }, "Hello"},
      {"AppendTabs", [](ZeltoRTChunk* c) { return c->AppendTabs(3); }, "\t\t\t"},
      {"AppendNewLines", [](ZeltoRTChunk* c) { return c->AppendNewLines(2, 0); }, std::string(2, '\0')},
      {"AppendParagraph",
       [](ZeltoRTChunk* c) { return c->AppendParagraph("Justify=Center", nullptr, nullptr, 0); }, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    DropItem();
    auto recs = Run({}, "Everything", [&](ZeltoRTChunk* c) {
      EXPECT_EQ(k.op(c), 0);
      EXPECT_EQ(c->AppendText("second", 6, nullptr), 0);
    });
    ASSERT_GE(recs.size(), 3u) << DumpRecords(recs);
    const bool inserting = std::string(k.name) == "InsertText";
    EXPECT_EQ(recs[inserting ? 1 : 0].signature, SIG_CD_PABDEFINITION) << DumpRecords(recs);
    EXPECT_EQ(recs[inserting ? 2 : 1].signature, SIG_CD_PABREFERENCE) << DumpRecords(recs);
    const int at = FindText(recs, k.text);
    const int second = FindText(recs, "second");
    ASSERT_GE(at, 0) << DumpRecords(recs);
    ASSERT_GE(second, 0) << DumpRecords(recs);
    // InsertText leaves the chunk inserting: its second text goes to the start.
    if (inserting) EXPECT_LT(second, at) << DumpRecords(recs);
    else EXPECT_GT(second, at) << DumpRecords(recs);
    if (std::string(k.name) == "AppendParagraph") {
      bool centred = false;
      for (const Rec& r : recs)
        if (r.signature == SIG_CD_PABDEFINITION && r.bytes.size() > 7 && le::U16(r.bytes.data(), 6) == 3) centred = true;
      EXPECT_TRUE(centred) << DumpRecords(recs);
    }
  }
}

// The font text of AppendText: a face the note lacks goes into its "$Fonts" and the run uses it; a bare number is
// a size and adds no colour bracket; "#" values and COLOR numbers colour the run.
TEST_F(InsertRunTest, AppendTextFontTexts) {
  struct Case {
    const char* font;
    int face;   // face id of the run
    int size;
    bool bracket;  // the run sits in a colour bracket
    const char* table;  // face names of the stored "$Fonts", or null when there is none
  } cases[] = {
      {"Arial 12", 5, 12, false, "Arial"},
      {"120", 1, 120, false, nullptr},
      {"#120", 1, 10, true, nullptr},
      {"COLOR12 BOLD", 1, 10, false, nullptr},
      {"Gill Sans 9 BOLD", 5, 9, false, "Gill Sans"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.font);
    DropItem();
    auto recs = Run(TextParagraphs(1), "Everything",
                    [&](ZeltoRTChunk* c) { EXPECT_EQ(c->AppendText("NEW", 3, k.font), 0); });
    const int at = FindText(recs, "NEW");
    ASSERT_GE(at, 1) << DumpRecords(recs);
    EXPECT_EQ(recs[at].bytes[4], k.face);
    EXPECT_EQ(recs[at].bytes[7], k.size);
    EXPECT_EQ(recs[at - 1].signature == SIG_CD_BEGIN, k.bracket) << DumpRecords(recs);
    std::string faces;
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NotesOpenNote(db_->handle(), note_id_, 0, &note), 0);
    for (const Bytes& v : testkit::ReadItemValues(note, "$Fonts"))
      for (size_t at = 2 + 6; at + 34 <= v.size(); at += 34) {
        if (!faces.empty()) faces += ",";
        faces += reinterpret_cast<const char*>(v.data() + at + 2);
      }
    NotesCloseNote(note);
    EXPECT_EQ(faces, k.table != nullptr ? k.table : "");
  }
  if (::testing::Test::HasFailure()) return;
  // COLOR12 gives the run palette colour 12.
  DropItem();
  auto recs = Run(TextParagraphs(1), "Everything",
                  [](ZeltoRTChunk* c) { EXPECT_EQ(c->AppendText("NEW", 3, "COLOR12"), 0); });
  EXPECT_EQ(recs[FindText(recs, "NEW")].bytes[6], 12);
}

// Appends one call at a time to an item kept in memory (CacheRecords) store the same records as the same calls on
// an item written back after every call, whatever the calls and their order.
TEST_F(InsertRunTest, AppendsToAnItemKeptInMemoryStoreWhatSingleRunsStore) {
  auto script = [](ZeltoRTChunk* c) {
    for (int i = 0; i < 4; ++i) {
      const std::string text = "p" + std::to_string(i);
      EXPECT_EQ(c->AppendParagraph(i % 2 ? "Justify=Center" : "LeftMargin=2", nullptr, nullptr, 0), 0);
      EXPECT_EQ(c->AppendText(text.c_str(), static_cast<uint16_t>(text.size()), i == 2 ? "BOLD 14" : nullptr), 0);
      if (i == 1) { EXPECT_EQ(c->AppendTabs(2), 0); }
      if (i == 2) { EXPECT_EQ(c->AppendNewLines(1, 1), 0); }
      if (i == 1) { EXPECT_EQ(c->FontInUse("BOLD 14"), 0); }  // a query between appends
      if (i == 3) { EXPECT_EQ(c->ChangeFont("+ITALIC", nullptr, 0), 0); }  // a rewrite between appends
    }
    EXPECT_EQ(c->AppendText("end", 3, nullptr), 0);
  };
  std::vector<Bytes> stored[2];
  for (int cached = 0; cached < 2; ++cached) {
    SCOPED_TRACE(cached);
    DropItem();
    MakeItem(TextParagraphs(3));
    item_->cache_records = static_cast<uint16_t>(cached);
    ZeltoRTChunk* chunk = Define("Everything");
    ASSERT_NE(chunk, nullptr);
    script(chunk);
    EXPECT_EQ(chunk->AppendText("after", 5, nullptr), 0);
    ASSERT_EQ(item_->Save(), 0);
    stored[cached] = StoredValues();
  }
  ASSERT_FALSE(stored[0].empty());
  EXPECT_EQ(stored[1], stored[0]);
  auto recs = Stored();
  int last = -1;
  for (const char* text : {"Line 2", "p0", "p1", "p2", "p3", "end", "after"}) {
    const int at = FindText(recs, text);
    EXPECT_GT(at, last) << text << ": " << DumpRecords(recs);
    last = at;
  }
}

TEST_F(InsertRunTest, ShortStoredDefinitionsAreWrittenWithTheirLengthWord) {
  // A stored definition shorter than the fixed part: each copy written from it says its own length, so the rest
  // of the item still reads back.
  struct Case {
    const char* definition;
    NotesStatus (*op)(ZeltoRTChunk*);
  } cases[] = {
      {"Table 1", [](ZeltoRTChunk* c) { return c->InsertText("NEW", 3, nullptr); }},
      {"Paragraph 2", [](ZeltoRTChunk* c) { return c->ChangeParagraph("Justify='Center'", nullptr, 0); }},
      {"Paragraph 2", [](ZeltoRTChunk* c) { return c->InsertParagraph(nullptr, nullptr, nullptr, 0); }},
  };
  for (const Case& k : cases) {
    testkit::CdBuilder b;
    std::string def(46, '\0');
    def[0] = 1;  // id 1
    b.Record(SIG_CD_PABDEFINITION, def).PabReference(1).Text("one").Paragraph().PabReference(1).Text("two");
    b.Paragraph().TableBegin().Cell(0, 0).Text("cell").TableEnd();
    auto recs = Run(b.Records(), k.definition, [&](ZeltoRTChunk* c) { EXPECT_EQ(k.op(c), 0) << k.definition; });
    for (const char* text : {"one", "two", "cell"}) EXPECT_GE(FindText(recs, text), 0) << text << ": " << DumpRecords(recs);
    const std::vector<uint16_t> sigs = Signatures(recs);
    EXPECT_NE(std::find(sigs.begin(), sigs.end(), SIG_CD_TABLEEND), sigs.end()) << DumpRecords(recs);
  }
}

TEST_F(InsertRunTest, InsertTextBeforeATextRecordAddsNothingAfterIt) {
  auto recs = Run(TableItem(), "Text 1", [](ZeltoRTChunk* c) { EXPECT_EQ(c->InsertText("NEW", 3, nullptr), 0); });
  int at = FindText(recs, "NEW");
  ASSERT_GE(at, 0) << DumpRecords(recs);
  EXPECT_EQ(recs[at + 1].Text(), "before") << DumpRecords(recs);
}

TEST_F(InsertRunTest, AppendAfterTargetEndingAtTableBegin) {
  auto recs = Run(TableItem(), "Before Table 1", [](ZeltoRTChunk* c) { EXPECT_EQ(c->AppendText("NEW", 3, nullptr), 0); });
  int at = FindText(recs, "NEW");
  ASSERT_GE(at, 3) << DumpRecords(recs);
  EXPECT_EQ(recs[at - 3].signature, SIG_CD_PARAGRAPH);
  EXPECT_EQ(recs[at - 2].signature, SIG_CD_PABDEFINITION);
  EXPECT_EQ(recs[at - 1].signature, SIG_CD_PABREFERENCE);
  EXPECT_EQ(recs[at + 2].signature, SIG_CD_TABLEBEGIN) << DumpRecords(recs);

  // A paragraph that the table begin itself ends: the paragraph record comes from the append.
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("before").TableBegin().Cell(0, 0).Text("cell").TableEnd();
  DropItem();
  recs = Run(b.Records(), "Paragraph 1", [](ZeltoRTChunk* c) { EXPECT_EQ(c->AppendText("NEW", 3, nullptr), 0); });
  at = FindText(recs, "NEW");
  ASSERT_GE(at, 4) << DumpRecords(recs);
  EXPECT_EQ(recs[at - 4].Text(), "before") << DumpRecords(recs);
  EXPECT_EQ(recs[at - 3].signature, SIG_CD_PARAGRAPH) << DumpRecords(recs);
  EXPECT_EQ(recs[at - 2].signature, SIG_CD_PABDEFINITION);
  EXPECT_EQ(recs[at - 1].signature, SIG_CD_PABREFERENCE);
}

TEST_F(InsertRunTest, TargetOpenAtTheEndGetsTheTextAfterTheLastRecord) {
  auto recs = Run(TableItem(), "Everything", [](ZeltoRTChunk* c) { EXPECT_EQ(c->AppendText("NEW", 3, nullptr), 0); });
  ASSERT_GE(recs.size(), 2u);
  EXPECT_EQ(recs.back().Text(), "NEW") << DumpRecords(recs);
  EXPECT_EQ(recs[recs.size() - 2].Text(), "after");
}

TEST_F(InsertRunTest, CallerLengthsAreHeldToTheText) {
  // A length beyond the text never reads past it, and is refused: nothing is stored in place of what was asked.
  auto recs = Run(TableItem(), "Everything", [](ZeltoRTChunk* c) {
    EXPECT_EQ(c->AppendText("abc", 60000, nullptr), ERR_BAD_ARGUMENT);
  });
  EXPECT_EQ(recs.back().Text(), "after");
}

TEST_F(InsertRunTest, NewLinesAndTabs) {
  auto recs = Run(TableItem(), "Everything", [](ZeltoRTChunk* c) { EXPECT_EQ(c->AppendNewLines(40, 0), 0); });
  EXPECT_EQ(recs.back().Text(), std::string(32, '\0'));
  recs = Run(TableItem(), "Everything", [](ZeltoRTChunk* c) { EXPECT_EQ(c->AppendTabs(3), 0); });
  EXPECT_EQ(recs.back().Text(), "\t\t\t");
  recs = Run(TableItem(), "Everything", [](ZeltoRTChunk* c) { EXPECT_EQ(c->AppendTabs(0), 0); });
  EXPECT_EQ(recs.back().signature, SIG_CD_TEXT);
  EXPECT_EQ(recs.back().bytes.size(), 8u);
  // New lines with a paragraph: the run, the paragraph record and the current reference.
  recs = Run(TableItem(), "Everything", [](ZeltoRTChunk* c) { EXPECT_EQ(c->AppendNewLines(2, 1), 0); });
  const int lines = FindText(recs, std::string(2, '\0'));
  ASSERT_GE(lines, 0) << DumpRecords(recs);
  ASSERT_LT(static_cast<size_t>(lines + 2), recs.size());
  EXPECT_EQ(recs[lines + 1].signature, SIG_CD_PARAGRAPH);
  EXPECT_EQ(recs[lines + 2].signature, SIG_CD_PABREFERENCE);
}

TEST_F(InsertRunTest, InsertTextKeepsLaterAppendsAtTheStartUntilAppendParagraph) {
  auto recs = Run(TableItem(), "Everything", [](ZeltoRTChunk* c) {
    EXPECT_EQ(c->AppendText("A1", 2, nullptr), 0);
    EXPECT_EQ(c->InsertText("I1", 2, nullptr), 0);
    EXPECT_EQ(c->AppendText("A2", 2, nullptr), 0);  // inserts too: the position flag stays at 0
    EXPECT_EQ(c->append, 0u);
    EXPECT_EQ(c->AppendParagraph(nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(c->append, 1u);
    EXPECT_EQ(c->AppendText("A3", 2, nullptr), 0);
  });
  const int a1 = FindText(recs, "A1"), i1 = FindText(recs, "I1"), a2 = FindText(recs, "A2"), a3 = FindText(recs, "A3");
  ASSERT_TRUE(a1 >= 0 && i1 >= 0 && a2 >= 0 && a3 >= 0) << DumpRecords(recs);
  EXPECT_LT(a2, i1);
  EXPECT_LT(i1, FindText(recs, "before"));
  EXPECT_EQ(a3, static_cast<int>(recs.size()) - 1) << DumpRecords(recs);
  EXPECT_LT(a1, a3);
}

TEST_F(InsertRunTest, AnchorPageBreakAndParagraph) {
  auto recs = Run(TableItem(), "Everything", [](ZeltoRTChunk* c) { EXPECT_EQ(c->AppendAnchor("top-of-page", 200), 0); });
  // Append mode: an empty run, then the anchor (the run then ends with the driver's closing empty run).
  ASSERT_GE(recs.size(), 3u);
  const Rec& anchor = recs[recs.size() - 2];
  ASSERT_EQ(anchor.signature, SIG_CD_ANCHOR) << DumpRecords(recs);
  EXPECT_EQ(recs[recs.size() - 3].bytes.size(), 8u);
  EXPECT_EQ(le::U16(anchor.bytes.data(), 4), 11);  // the name's own length, not the caller's 200
  EXPECT_EQ(anchor.bytes.size(), 22u);
  EXPECT_EQ(std::string(anchor.bytes.begin() + 10, anchor.bytes.begin() + 21), "top-of-page");

  recs = Run(TableItem(), "Everything", [](ZeltoRTChunk* c) { EXPECT_EQ(c->AppendPageBreak(), 0); });
  // ... paragraph record, a definition starting a new page under an id the item does not use yet, its reference,
  // an empty run, a paragraph record.
  size_t d = recs.size();
  while (d > 0 && recs[d - 1].signature != SIG_CD_PABDEFINITION) --d;
  ASSERT_GE(d, 2u) << DumpRecords(recs);
  const size_t p = d - 1;  // the new definition
  ASSERT_LT(p + 3, recs.size());
  EXPECT_EQ(recs[p - 1].signature, SIG_CD_PARAGRAPH) << DumpRecords(recs);
  EXPECT_EQ(le::U16(recs[p].bytes.data(), 62), 0x0101);
  const uint16_t id = le::U16(recs[p].bytes.data(), 4);
  EXPECT_EQ(id, 2);
  EXPECT_EQ(le::U16(recs[p + 1].bytes.data(), 2), id);
  EXPECT_EQ(recs[p + 2].bytes.size(), 8u);
  EXPECT_EQ(recs[p + 3].signature, SIG_CD_PARAGRAPH);

  recs = Run(TableItem(), "Everything",
             [](ZeltoRTChunk* c) { EXPECT_EQ(c->AppendParagraph(nullptr, nullptr, "1=1", 3), 0); });
  // paragraph record, the copied definition (hide flag) under a new id, CDPABHIDE with the formula, reference, run.
  bool hide = false;
  for (const Rec& r : recs)
    if (r.signature == SIG_CD_PABHIDE) hide = le::U16(r.bytes.data(), 4) == 2;
  EXPECT_TRUE(hide) << DumpRecords(recs);
  EXPECT_EQ(session_->text_length, 0);
}

TEST_F(InsertRunTest, BuilderInsertionsNotInTheLibraryLeaveTheItem) {
  auto before = Run(TableItem(), "Everything", [](ZeltoRTChunk*) {});
  DropItem();
  insertbuilders_info builders = LibraryInsertBuilders();
  builders.table = nullptr;  // an entry that is not installed
  ScopedInsertBuilders scoped(&builders);
  auto recs = Run(TableItem(), "Everything", [](ZeltoRTChunk* c) {
    c->AppendTable(1, 1, 0, nullptr, nullptr);
    EXPECT_EQ(c->status, 257);
  });
  EXPECT_EQ(Signatures(recs), Signatures(before));
}

TEST_F(InsertRunTest, ArgumentChecksOfTheAppendMethods) {
  MakeItem(TableItem());
  ZeltoRTChunk* c = Define("Everything");
  EXPECT_EQ(c->AppendGraphic("SOMETHING", "x", nullptr), 1028);
  EXPECT_EQ(c->AppendGraphic("ATTACHMENT", "x", nullptr), 0);
  EXPECT_EQ(c->AppendHTML("NONE", "x", nullptr), 0);
  EXPECT_EQ(c->AppendHTML("Gopher", "x", nullptr), 1028);
  EXPECT_EQ(c->AppendLink(nullptr, 0, "", nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0), 1028);
  EXPECT_EQ(c->AppendHotspot("POPUP JAVASCRIPT", "x", 1, nullptr, nullptr, 0), 1028);
  EXPECT_EQ(c->AppendHotspot("NOTHING", "x", 1, nullptr, nullptr, 0), 1028);
  EXPECT_EQ(c->AppendLayer("1 px", nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0), 20017);
  EXPECT_EQ(c->AppendLayer(nullptr, nullptr, "a;b", nullptr, 0, nullptr, nullptr, nullptr, 0), 20017);
  ASSERT_GE(Messages().size(), 3u);
  EXPECT_EQ(Messages()[0], "Vexil: Error in argument #1");
  EXPECT_EQ(Messages()[1], "VEXIL: Invalid 'top' for AppendLayer. No spaces or semicolons!");
  EXPECT_EQ(Messages()[2], "VEXIL: Invalid 'height' for AppendLayer. No spaces or semicolons!");
  EXPECT_EQ(c->SetImageHotspot("BASIC", "x", 1, nullptr, nullptr, 0), 257);
  EXPECT_EQ(c->AppendField(nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, 0,
                           nullptr, nullptr),
            0);
}

TEST_F(InsertRunTest, PassthroughHtmlSpanWrittenAndRead) {
  auto recs = Run(TableItem(), "Text 1", [](ZeltoRTChunk* c) {
    c->AlterRichText(48, 1, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(c->status, 0);
  });
  const int at = FindText(recs, "before");
  ASSERT_GE(at, 1) << DumpRecords(recs);
  EXPECT_EQ(recs[at - 1].signature, SIG_CD_HTMLBEGIN) << DumpRecords(recs);
  EXPECT_EQ(recs[at + 1].signature, SIG_CD_HTMLEND) << DumpRecords(recs);
  EXPECT_EQ(recs[at - 1].bytes.size(), 8u);
  // Read back on the reopened item: inside the span "TRUE", after it "FALSE".
  ZeltoRTChunk* inside = Define("Text 1");
  inside->AlterRichText(47, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(inside->status, 0);
  EXPECT_STREQ(session_->scratch2, "TRUE");
  ZeltoRTChunk* after = Define("Text 3");
  after->AlterRichText(47, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_STREQ(session_->scratch2, "FALSE");
}

TEST_F(InsertRunTest, RowLabelIsCutTo127Characters) {
  const std::string label(200, 'L');
  auto recs = Run(TableItem(), "Table 1; Row 1", [&label](ZeltoRTChunk* c) {
    c->AlterRichText(42, 0, 200, 0, 0, label.c_str(), nullptr, nullptr, nullptr);
    EXPECT_EQ(c->status, 0);
  });
  int labels = 0;
  for (const Rec& r : recs)
    if (r.signature == SIG_CD_TABLELABEL) {
      ++labels;
      ASSERT_EQ(r.bytes.size(), 140u);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.bytes.data()) + 4), std::string(127, 'L'));
    }
  EXPECT_EQ(labels, 1) << DumpRecords(recs);
}

TEST_F(InsertRunTest, SortRowsCollectedForEachTarget) {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("t").Paragraph();
  b.TableBegin().Cell(0, 0).PabReference(1).Text("r1").Cell(1, 0).PabReference(1).Text("r2").TableEnd();
  b.Paragraph().PabReference(1).Text("after");
  MakeItem(b.Records());
  ZeltoRTChunk* chunk = Define("Table 1; Row *");
  ASSERT_NE(chunk, nullptr);
  chunk->AlterRichText(2, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->status, 0);
  EXPECT_EQ(chunk->state->sortkey_count, 2);
}

std::string PabIds(const std::vector<Rec>& recs) {
  std::string d;
  for (const Rec& r : recs) {
    char t[32];
    if (r.signature == SIG_CD_PABDEFINITION)
      std::snprintf(t, sizeof t, "D%u ", le::U16(r.bytes.data(), 4));
    else if (r.signature == SIG_CD_PABREFERENCE)
      std::snprintf(t, sizeof t, "R%u ", le::U16(r.bytes.data(), 2));
    else if (r.signature == SIG_CD_TEXT)
      std::snprintf(t, sizeof t, "'%s' ", r.Text().c_str());
    else
      t[0] = '\0';
    d += t;
  }
  return d;
}

TEST_F(InsertRunTest, ChangeParagraphGivesTheTargetANewDefinition) {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("one").Paragraph().PabReference(1).Text("two");
  b.Paragraph().PabReference(1).Text("three");
  auto recs = Run(b.Records(), "Paragraph 2", [](ZeltoRTChunk* c) {
    EXPECT_EQ(c->ChangeParagraph("Justify='Center'", nullptr, 0), 0);
  });
  // The target's reference names a new definition (base 1 + 2); the old definition is kept for the paragraphs
  // after the target and written again before the first reference that names it.
  EXPECT_EQ(PabIds(recs), "D1 R1 'one' D3 R3 'two' D1 R1 'three' ");
}

TEST_F(InsertRunTest, ChangeParagraphReportsAFullObsoleteList) {
  const uint32_t limit = std::min<uint32_t>(kObsoletePabLimit, WriterTableCapacity());
  testkit::CdBuilder b;
  for (uint32_t i = 1; i <= limit + 1; ++i) b.PabDefinition(static_cast<uint16_t>(i)).PabReference(static_cast<uint16_t>(i)).Text("p").Paragraph();
  b.Text("end");
  MakeItem(b.Records());
  ZeltoRTChunk* chunk = Define("Paragraph *");
  ASSERT_NE(chunk, nullptr);
  EXPECT_EQ(chunk->ChangeParagraph("Justify='Center'", nullptr, 0), 0);
  size_t reported = 0;
  for (const std::string& m : Messages()) reported += m == kObsoletePabFull;
  EXPECT_EQ(reported, 1u);
}

TEST_F(InsertRunTest, TextInAnRgbFontIsBracketedWithItsColour) {
  auto recs = Run(TableItem(), "Everything", [](ZeltoRTChunk* c) { EXPECT_EQ(c->AppendText("hue", 3, "#123456 +BOLD"), 0); });
  const int at = FindText(recs, "hue");
  ASSERT_GE(at, 1) << DumpRecords(recs);
  ASSERT_LT(static_cast<size_t>(at + 2), recs.size());
  EXPECT_EQ(recs[at - 1].signature, SIG_CD_BEGIN);
  EXPECT_EQ(recs[at].bytes[5] & 0x01, 0x01);  // bold
  EXPECT_EQ(recs[at + 1].signature, SIG_CD_COLOR);
  EXPECT_EQ(recs[at + 1].bytes[4], 0x12);
  EXPECT_EQ(recs[at + 1].bytes[6], 0x56);
  EXPECT_EQ(recs[at + 2].signature, SIG_CD_END);
}

NotesStatus FakeLayer(alter_info* ai) {
  testkit::CdBuilder rule;
  rule.HorizontalRule(100, 2);
  const Bytes r = rule.Records();
  return WriteCDRecord(r.data(), SIG_CD_HORIZONTALRULE, le::U16(r.data(), 2), &ai->writer);
}

TEST_F(InsertRunTest, ElementAtTheFirstRecordGetsAParagraphAndAnEmptyRunFirst) {
  static insertbuilders_info builders{};
  builders.layer = &FakeLayer;
  ScopedInsertBuilders installed(&builders);
  testkit::CdBuilder b;
  b.Text("first").Paragraph().Text("second").Paragraph().Text("third");
  auto recs = Run(b.Records(), "Everything", [](ZeltoRTChunk* c) {
    c->append = 0;
    c->AlterRichText(2442, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(c->status, 0);
  });
  ASSERT_GE(recs.size(), 4u);
  EXPECT_EQ(recs[0].signature, SIG_CD_PARAGRAPH) << DumpRecords(recs);
  EXPECT_EQ(recs[1].bytes.size(), 8u);
  EXPECT_EQ(recs[2].signature, SIG_CD_HORIZONTALRULE);
  EXPECT_EQ(recs[3].Text(), "first");
  DropItem();
  // At a later record (the third text is record 5) nothing comes before the element.
  recs = Run(b.Records(), "Text 3", [](ZeltoRTChunk* c) {
    c->append = 0;
    c->AlterRichText(2442, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(c->status, 0);
  });
  const int third = FindText(recs, "third");
  ASSERT_GE(third, 2) << DumpRecords(recs);
  EXPECT_EQ(recs[third - 1].signature, SIG_CD_HORIZONTALRULE);
  EXPECT_EQ(recs[third - 2].signature, SIG_CD_PARAGRAPH);
  EXPECT_EQ(Signatures(recs).size(), 6u) << DumpRecords(recs);
}

}  // namespace
}  // namespace insert_text_test
}  // namespace enginetest
