// The executor's text actions on stored items: highlight and replace in text runs (with their brackets), the text
// test, replacement inside non-text records by scope, removal of a table's contents, and the obsolete-definition
// list limit.
#include "editing/engine_fixture.h"

#include <string>

#include "editing/exec_text.h"
#include "platform/records/recordkinds.h"
#include "platform/text/charset.h"
#include "testkit/storedrender.h"

namespace enginetest {
namespace exec_text_test {
namespace {

using Rec = StoredRecord;

class ExecTextTest : public EngineTest {
 protected:
  std::vector<Rec> Stored() const {
    return StoredRecords<Rec>();
  }
  // The stored records from the first text run on, as "sig'text'" words.
  std::string FromFirstText() const {
    auto recs = Stored();
    size_t i = 0;
    while (i < recs.size() && recs[i].signature != SIG_CD_TEXT) ++i;
    return DumpRecords(std::vector<Rec>(recs.begin() + static_cast<long>(i), recs.end()));
  }
};

TEST_F(ExecTextTest, HighlightTextBracketsEachMatchWithItsColour) {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("xabyab");
  MakeItem(b.Records());
  item_->highlight_font = strdup("#336699 +BOLD");  // the item owns its style texts
  ZeltoRTChunk* chunk = Define("Everything");
  EXPECT_EQ(chunk->HighlightText("ab", 2), 0);
  Save();
  EXPECT_EQ(FromFirstText(), "FF85'x' 00DD FF85'ab' 00D2 00DE FF85'y' 00DD FF85'ab' 00D2 00DE ");
  auto recs = Stored();
  for (const Rec& r : recs) {
    if (r.signature == SIG_CD_TEXT && r.Text() == "ab") {
      EXPECT_TRUE(r.bytes[5] & 0x01);  // bold
    } else if (r.signature == SIG_CD_TEXT) {
      EXPECT_FALSE(r.bytes[5] & 0x01);
    }
  }
  for (const Rec& r : recs)
    if (r.signature == SIG_CD_COLOR) {
      EXPECT_EQ(r.bytes[4], 0x33);
      EXPECT_EQ(r.bytes[5], 0x66);
      EXPECT_EQ(r.bytes[6], 0x99);
    }
}

TEST_F(ExecTextTest, ReplaceInABracketedRunRepeatsItsBracket) {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Begin(SIG_CD_TEXT).TextColor(1, 2, 3).Text("one two one").End(SIG_CD_TEXT);
  MakeItem(b.Records());
  ZeltoRTChunk* chunk = Define("Everything");
  EXPECT_EQ(chunk->ReplaceTextQuick("two", 3, "2", 1, nullptr), 0);
  Save();
  // Every piece keeps the run's colour: the unchanged ones in the run's own bracket, the new one in a new bracket
  // with the same colour.
  EXPECT_EQ(FromFirstText(), "FF85'one ' 00D2 00DE 00DD FF85'2' 00D2 00DE 00DD FF85' one' 00D2 00DE ");
  int colours = 0;
  for (const Rec& r : Stored())
    if (r.signature == SIG_CD_COLOR) colours += r.bytes[4] == 1 && r.bytes[5] == 2 && r.bytes[6] == 3;
  EXPECT_EQ(colours, 3);
}

TEST_F(ExecTextTest, ReplaceLengthsAreHeldToTheTexts) {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("aXb");
  MakeItem(b.Records());
  ZeltoRTChunk* chunk = Define("Everything");
  EXPECT_EQ(chunk->ReplaceTextQuick("X", 500, "yy", 60000, "TEXT"), 0);
  Save();
  EXPECT_EQ(FromFirstText(), "FF85'a' FF85'yy' FF85'b' ");
}

TEST_F(ExecTextTest, ContainsText) {
  testkit::CdBuilder empty;
  empty.PabDefinition(1).PabReference(1).Text("").Paragraph().Text("");
  MakeItem(empty.Records());
  EXPECT_EQ(Define("Everything")->ContainsText(), 0);
  DropItem();
  testkit::CdBuilder one;
  one.PabDefinition(1).PabReference(1).Text("").Paragraph().Text("z").Text("more");
  MakeItem(one.Records());
  EXPECT_EQ(Define("Everything")->ContainsText(), 1);
  EXPECT_EQ(item_->modified, 0);
  // One character and nothing else.
  DropItem();
  testkit::CdBuilder single;
  single.PabDefinition(1).PabReference(1).Text("").Paragraph().Text("z").Text("");
  MakeItem(single.Records());
  EXPECT_EQ(Define("Everything")->ContainsText(), 1);
}

TEST_F(ExecTextTest, ReplaceScopes) {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("old text ");
  b.HotspotBegin(kHotspotPopup, 0, "old popup").Text("hot").HotspotEnd();
  b.Button("old button").Text("tail");
  const Bytes records = b.Records();
  struct Case {
    const char* scope;
    bool text, popup, button;
  };
  const Case cases[] = {{"NONTEXT", false, true, true}, {"TEXT", true, false, false}, {"EVERYTHING", true, true, true}};
  for (const Case& c : cases) {
    MakeItem(records);
    ZeltoRTChunk* chunk = Define("Everything");
    EXPECT_EQ(chunk->ReplaceTextQuick("old", 3, "new", 3, c.scope), 0) << c.scope;
    Save();
    bool text = false, popup = false, button = false;
    for (const Rec& r : Stored()) {
      std::string all(r.bytes.begin(), r.bytes.end());
      // an equal-length replace rewrites the plain run in place
      if (r.signature == SIG_CD_TEXT && r.Text() == "new text ") text = true;
      if (r.signature == SIG_CD_HOTSPOTBEGIN && all.find("new popup") != std::string::npos) {
        popup = true;
        EXPECT_EQ(le::U16(r.bytes.data(), 10), 9);
      }
      if (r.signature == SIG_CD_BUTTON && all.find("new button") != std::string::npos) button = true;
    }
    EXPECT_EQ(text, c.text) << c.scope;
    EXPECT_EQ(popup, c.popup) << c.scope;
    EXPECT_EQ(button, c.button) << c.scope << DumpRecords(Stored());
    DropItem();
  }
}

TEST_F(ExecTextTest, RemoveInsideATableKeepsItsStructure) {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("before").Paragraph();
  b.TableBegin().Cell(0, 0).PabReference(1).Text("one").Cell(0, 1).PabReference(1).Text("two").TableEnd();
  b.Paragraph().PabReference(1).Text("after");
  MakeItem(b.Records());
  ZeltoRTChunk* chunk = Define("Inside Table 1");
  EXPECT_EQ(chunk->Remove(), 0);
  Save();
  auto recs = Stored();
  std::string dump = DumpRecords(recs);
  EXPECT_EQ(dump.find("'one'"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("'two'"), std::string::npos) << dump;
  int cells = 0, begins = 0, ends = 0;
  for (const Rec& r : recs) {
    cells += r.signature == SIG_CD_TABLECELL;
    begins += r.signature == SIG_CD_TABLEBEGIN;
    ends += r.signature == SIG_CD_TABLEEND;
  }
  EXPECT_EQ(cells, 2) << dump;
  EXPECT_EQ(begins, 1);
  EXPECT_EQ(ends, 1);
  EXPECT_NE(dump.find("'before'"), std::string::npos);
  EXPECT_NE(dump.find("'after'"), std::string::npos);

  // Every structural record of a table stays: the pre-table record, a cell colour and a nested table's begin,
  // cell and end; the nested table's text goes.
  DropItem();
  testkit::CdBuilder n;
  n.PabDefinition(1).PabReference(1).Text("before").Paragraph().PreTableBegin(1, 1).TableBegin().Cell(0, 0);
  n.Record(SIG_CD_TABLECELL_COLOR, {1, 0, 0, 0, 0, 0}).PabReference(1).Text("one");
  n.TableBegin(0, 0, true).Cell(testkit::CellSpec{}, true).Text("inner").TableEnd(true).TableEnd();
  n.Paragraph().PabReference(1).Text("after");
  MakeItem(n.Records());
  EXPECT_EQ(Define("Inside Table 1")->Remove(), 0);
  Save();
  recs = Stored();
  dump = DumpRecords(recs);
  EXPECT_EQ(dump.find("'one'"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("'inner'"), std::string::npos) << dump;
  for (uint16_t sig : {SIG_CD_PRETABLEBEGIN, SIG_CD_TABLEBEGIN, SIG_CD_TABLECELL, SIG_CD_TABLECELL_COLOR,
                       SIG_CD_NESTEDTABLEBEGIN, SIG_CD_NESTEDTABLECELL, SIG_CD_NESTEDTABLEEND, SIG_CD_TABLEEND}) {
    int count = 0;
    for (const Rec& r : recs) count += r.signature == sig;
    EXPECT_EQ(count, 1) << std::hex << sig << " in " << dump;
  }
}

TEST_F(ExecTextTest, ObsoleteDefinitionListFullReportsOnce) {
  const uint32_t limit = std::min<uint32_t>(kObsoletePabLimit, WriterTableCapacity());
  testkit::CdBuilder b;
  for (uint32_t i = 0; i <= limit; ++i) b.PabDefinition(static_cast<uint16_t>(i + 1));
  b.PabReference(1).Text("x");
  MakeItem(b.Records());
  ZeltoRTChunk* chunk = Define("Everything");
  EXPECT_EQ(chunk->Remove(), 0);
  size_t reported = 0;
  for (const std::string& m : Messages()) reported += m == kDeletedPabFull;
  EXPECT_EQ(reported, 1u);
}

TEST_F(ExecTextTest, ChangeFontOfButtonsOnlyWithTheFlag) {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("t").Button("press").Text("u");
  for (int flag = 0; flag < 2; ++flag) {
    MakeItem(b.Records());
    ZeltoRTChunk* chunk = Define("Everything");
    EXPECT_EQ(chunk->ChangeFont("#102030", nullptr, flag), 0);
    Save();
    auto recs = Stored();
    std::string dump = DumpRecords(recs);
    // With the flag the button is wrapped in CDBEGIN, itself, CDCOLOR, CDEND.
    EXPECT_EQ(dump.find("00DD FFAB 00D2 00DE") != std::string::npos, flag == 1) << dump;
    DropItem();
  }
}

TEST_F(ExecTextTest, FontInUseAndChangeFontOnRuns) {
  FONTID red{1, 0, 2, 11};
  FONTID plain{1, 0, 0, 10};
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("plain", plain).Text("red", red);
  // A run whose effect record carries its font.
  uint8_t effect[4] = {1, 0x01, 4, 12};  // bold, blue, 12 points
  b.Record(SIG_CD_TEXTEFFECT, effect, 4).Text("effect", plain);
  MakeItem(b.Records());
  ZeltoRTChunk* chunk = Define("Everything");
  EXPECT_EQ(chunk->FontInUse("11"), 1);
  EXPECT_EQ(chunk->FontInUse("13"), 0);
  EXPECT_EQ(chunk->FontInUse("12"), 1);  // the effect's font counts, not the text record's
  EXPECT_EQ(item_->modified, 0);
  // Only the 11-point run becomes 14 points; the others keep their fonts.
  EXPECT_EQ(chunk->ChangeFont("14", "11", 0), 0);
  Save();
  for (const Rec& r : Stored()) {
    if (r.signature != SIG_CD_TEXT) continue;
    const uint8_t size = r.bytes[7];
    if (r.Text() == "red") {
      EXPECT_EQ(size, 14);
    } else if (r.Text() == "plain") {
      EXPECT_EQ(size, 10);
    }
  }
}

TEST_F(ExecTextTest, ReplacedTableLabelIsCutTo127Characters) {
  testkit::CdBuilder b;
  uint8_t label[136] = {};
  std::memcpy(label, "old", 3);
  b.PabDefinition(1).PabReference(1).Text("t").Record(SIG_CD_TABLELABEL, label, sizeof label).Text("u");
  MakeItem(b.Records());
  const std::string longer(200, 'N');
  ZeltoRTChunk* chunk = Define("Everything");
  EXPECT_EQ(chunk->ReplaceTextQuick("old", 3, longer.c_str(), 200, "NONTEXT"), 0);
  Save();
  int labels = 0;
  for (const Rec& r : Stored())
    if (r.signature == SIG_CD_TABLELABEL) {
      ++labels;
      ASSERT_EQ(r.bytes.size(), 140u);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.bytes.data()) + 4), std::string(127, 'N'));
    }
  EXPECT_EQ(labels, 1);
}

TEST_F(ExecTextTest, LanguageMarksStayWithEachPieceOfAChangedRun) {
  testkit::CdBuilder b;
  const uint8_t mark[4] = {7, 0, 0, 0};  // text-properties entry 7
  b.PabDefinition(1).PabReference(1).Begin(SIG_CD_TEXT);
  b.Record(SIG_CD_LANGUAGEBEGIN, mark, 4).Text("aXb").Record(SIG_CD_LANGUAGEEND, mark, 4);
  b.TextColor(1, 2, 3).End(SIG_CD_TEXT);
  MakeItem(b.Records());
  ZeltoRTChunk* chunk = Define("Everything");
  EXPECT_EQ(chunk->ReplaceTextQuick("X", 1, "Y", 1, nullptr), 0);
  Save();
  EXPECT_EQ(FromFirstText(),
            "FF85'a' 006E 00D2 00DE 00DD 006F FF85'Y' 006E 00D2 00DE 00DD 006F FF85'b' 006E 00D2 00DE ");
}

// Right-to-left runs (CDBIDI_TEXT, written by the HTML import for dir=rtl) are text runs to the text actions: their
// words are found, replaced and re-fonted as in CDTEXT runs, and every piece written back stays right-to-left (its
// colour bracket too). A stored note with a Latin and an Arabic CDTEXT run and an imported Hebrew paragraph, each
// step saved and read back from the store.
TEST_F(ExecTextTest, RightToLeftRunsAreTextRunsToTheTextActions) {
  using testkit::LmbcsOf;
  const std::string arabic = LmbcsOf("مرحبا شالوم");
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("Hello shalom").Paragraph().PabReference(1).Text(arabic).Paragraph();
  MakeItem(b.Records());
  DropItem();
  WriteThroughChunk(note_id_, [](ZeltoRTChunk* c) {
    EXPECT_EQ(c->AppendHTML("INLINE", "<p dir=\"rtl\">שלום עולם <span style=\"color:#c00000\">שלום</span></p>",
                            nullptr), 0);
  });
  // The right-to-left records holding text as "FFE4'text'" words, the brackets naming them as "[" and "]".
  auto rtl = [this] {
    std::string s;
    for (const Rec& r : Stored()) {
      if (r.signature == SIG_CD_BIDI_TEXT && r.bytes.size() > 8)
        s += "FFE4'" + std::string(r.bytes.begin() + 8, r.bytes.end()) + "' ";
      else if ((r.signature == SIG_CD_BEGIN || r.signature == SIG_CD_END) && r.bytes.size() >= 6 &&
               le::U16(r.bytes.data(), 4) == SIG_CD_BIDI_TEXT)
        s += r.signature == SIG_CD_BEGIN ? "[ " : "] ";
    }
    return s;
  };
  const std::string shalom = LmbcsOf("שלום"), olam = LmbcsOf("עולם"), bracha = LmbcsOf("ברכה");
  const std::string haolam = LmbcsOf("העולם");
  ASSERT_EQ(rtl(), "FFE4'" + shalom + " " + olam + " ' [ FFE4'" + shalom + "' ] ");
  // GetText: the first text run of the target, as read after the note is reopened (its length is the count).
  auto text = [this](const char* definition) {
    std::string out;
    WriteThroughChunk(note_id_, [&](ZeltoRTChunk* c) {
      char buffer[256] = {};
      const uint32_t n = c->GetText(definition, buffer, sizeof buffer, 0, nullptr);
      EXPECT_EQ(n, strnlen(buffer, sizeof buffer));
      out.assign(buffer, n);
    });
    return out;
  };
  // The stored item's text, paragraphs by "|", in UTF-8.
  auto stored = [this] {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NotesOpenNote(db_->handle(), note_id_, 0, &note), 0);
    char lmbcs[512] = {};
    const WORD n = NotesItemToText(note, "Body", lmbcs, sizeof lmbcs, '|');
    NotesCloseNote(note);
    char utf8[1024];
    uint16_t m = sizeof utf8;
    EXPECT_EQ(NotesTranslateText(kTranslateToNative, lmbcs, n, utf8, &m), 0);
    return std::string(utf8, m);
  };
  ASSERT_EQ(text("Paragraph 3"), shalom + " " + olam + " ");
  const std::string before = stored();

  // Replacements of the same length (in place) and of another length (pieces), in the plain and the bracketed run.
  WriteThroughChunk(note_id_, [&](ZeltoRTChunk* c) {
    EXPECT_EQ(c->ContainsText(), 1);
    EXPECT_EQ(c->ReplaceTextQuick(shalom.c_str(), static_cast<uint16_t>(shalom.size()), bracha.c_str(),
                                  static_cast<uint16_t>(bracha.size()), nullptr), 0);
  });
  EXPECT_EQ(rtl(), "FFE4'" + bracha + " " + olam + " ' [ FFE4'" + bracha + "' ] ");
  EXPECT_EQ(text("Paragraph 3"), bracha + " " + olam + " ");
  WriteThroughChunk(note_id_, [&](ZeltoRTChunk* c) {
    EXPECT_EQ(c->ReplaceTextQuick(olam.c_str(), static_cast<uint16_t>(olam.size()), haolam.c_str(),
                                  static_cast<uint16_t>(haolam.size()), "TEXT"), 0);
    EXPECT_EQ(c->ReplaceTextQuick("shalom", 6, "salaam", 6, nullptr), 0);
  });
  EXPECT_EQ(rtl(), "FFE4'" + bracha + " ' FFE4'" + haolam + "' FFE4' ' [ FFE4'" + bracha + "' ] ");
  EXPECT_EQ(text("Paragraph 1"), "Hello salaam");
  EXPECT_EQ(text("Paragraph 2"), arabic);
  EXPECT_EQ(text("Paragraph 3"), bracha + " ");
  EXPECT_EQ(before, "Hello shalom|مرحبا شالوم|שלום עולם שלום") << before;
  EXPECT_EQ(stored(), "Hello salaam|مرحبا شالوم|ברכה העולם ברכה");

  // The right-to-left paragraph alone holds text, has a font and takes one; the other paragraphs keep theirs.
  WriteThroughChunk(note_id_, [](ZeltoRTChunk* c) {
    ZeltoRTChunk* p3 = c->item->DefineChunk("Paragraph 3");
    ASSERT_NE(p3, nullptr);
    EXPECT_EQ(p3->ContainsText(), 1);
    EXPECT_EQ(p3->FontInUse("+BOLD"), 0);
    EXPECT_EQ(PropertyText(p3, "Font"), "Plain #000000 10pt Default Sans Serif");
    EXPECT_EQ(p3->ChangeFont("+BOLD RED", nullptr, 0), 0);
    EXPECT_EQ(p3->FontInUse("+BOLD"), 1);
    EXPECT_EQ(PropertyText(p3, "Font"), "Bold #ff0000 10pt Default Sans Serif");
  });
  // A colour of its own brackets each plain run, and the bracket names the run's kind.
  EXPECT_EQ(rtl(), "[ ] [ FFE4'" + bracha + " ' ] [ FFE4'" + haolam + "' ] [ FFE4' ' ] [ FFE4'" + bracha + "' ] ");
  for (const Rec& r : Stored()) {
    if (r.bytes.size() > 8 && (r.signature == SIG_CD_TEXT || r.signature == SIG_CD_BIDI_TEXT)) {
      EXPECT_EQ((r.bytes[5] & 0x01) != 0, r.signature == SIG_CD_BIDI_TEXT) << r.signature;
    }
  }
  EXPECT_EQ(stored(), "Hello salaam|مرحبا شالوم|ברכה העולם ברכה");
  const testkit::StoredRender page =
      testkit::RenderStoredItem(session_, "engine.nsf", note_id_, "Body", "XHTML 1.0", "");
  EXPECT_EQ(page.status, 0);
  EXPECT_TRUE(page.validation.valid) << page.validation.messages;
  // The replaced words are rendered right-to-left.
  const size_t rtlSpan = page.text.find("direction:rtl;");
  EXPECT_LT(rtlSpan, page.text.find("&#1489;&#1512;&#1499;&#1492;")) << page.text;
  EXPECT_LT(rtlSpan, page.text.find("&#1492;&#1506;&#1493;&#1500;&#1501;")) << page.text;
}

// A right-to-left run's effect record (0xFFE5) belongs to its run as a CDTEXTEFFECT belongs to a CDTEXT run: it
// gives the run its font, is written back of its own kind, and inside a colour bracket does not split the run. The
// same items of either kind give the same records ("E" the effect's kind, "T" the text's).
TEST_F(ExecTextTest, RightToLeftEffectRecordsStayWithTheirRun) {
  const uint8_t effect[4] = {1, 0x01, 0, 12};  // bold, 12 points
  auto run = [](std::string_view text) {
    const uint8_t font[4] = {1, 0, 0, 10};
    return std::string(reinterpret_cast<const char*>(font), 4).append(text);
  };
  const struct {
    uint16_t text, effect;
  } kinds[] = {{SIG_CD_TEXT, SIG_CD_TEXTEFFECT}, {SIG_CD_BIDI_TEXT, SIG_CD_BIDI_TEXTEFFECT}};
  const struct {
    bool bracketed;
    std::string want;  // the stored records after the paragraph reference
  } cases[] = {
      {false, "E T'a' T'YY' E T'b' "},
      {true, "E 00DD T'a' 00D2 00DE 00DD T'YY' 00D2 00DE E 00DD T'b' 00D2 00DE "},
  };
  for (const auto& kind : kinds) {
    for (const auto& c : cases) {
      testkit::CdBuilder b;
      b.PabDefinition(1).PabReference(1);
      if (c.bracketed) b.Begin(kind.text);
      b.Record(kind.effect, effect, 4).Record(kind.text, run("aXb"));
      if (c.bracketed) b.TextColor(1, 2, 3).End(kind.text);
      MakeItem(b.Records());
      ZeltoRTChunk* chunk = Define("Everything");
      EXPECT_EQ(chunk->FontInUse("12"), 1);
      EXPECT_EQ(chunk->ReplaceTextQuick("X", 1, "YY", 2, nullptr), 0);
      Save();
      std::string got;
      for (const Rec& r : Stored()) {
        if (r.signature == SIG_CD_PABDEFINITION || r.signature == SIG_CD_PABREFERENCE) continue;
        if (r.signature == SIG_CD_TEXT && r.bytes.size() == 8) continue;  // an empty run the item may end with
        char word[16];
        std::snprintf(word, sizeof word, "%04X", r.signature);
        if (r.signature == kind.effect) got += "E";
        else if (r.signature == kind.text) got += "T";
        else got += word;
        if ((r.signature == SIG_CD_TEXT || r.signature == SIG_CD_BIDI_TEXT) && r.bytes.size() >= 8)
          got += "'" + std::string(r.bytes.begin() + 8, r.bytes.end()) + "'";
        got += " ";
      }
      EXPECT_EQ(got, c.want) << kind.text << " bracketed " << c.bracketed;
      DropItem();
    }
  }
}

}  // namespace
}  // namespace exec_text_test
}  // namespace enginetest
