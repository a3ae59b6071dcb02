// The chunk's counting, measuring and sort-key reads on stored items: the record range, the text statistics and
// lengths, the digests by name, ContainsSomething, the margin extremes, fit to window, the cell colour read and the
// table rows that SortByRow collects.
#include <string>
#include <vector>

#include "editing/actions.h"
#include "richtext/itemcopy.h"
#include "session/colors.h"
#include "engine_fixture.h"
#include "testkit/storedrender.h"

namespace tablestats_test {
namespace {

using enginetest::Bytes;

class TableStatsTest : public enginetest::EngineTest {
 protected:
  // Records 1-2: definition and reference; 3-11: nine text runs; from 12: the table; then `after` text runs.
  static Bytes TableAtRecord12(int after) {
    testkit::CdBuilder b;
    b.PabDefinition(1).PabReference(1);
    for (int i = 0; i < 9; ++i) b.Text("t" + std::to_string(i));
    b.TableBegin();
    b.Cell(0, 0).Text("a").Cell(0, 1).Text("b");
    b.TableEnd();
    for (int i = 0; i < after; ++i) b.Text("z");
    return b.Records();
  }
  // A table of `rows` rows and two columns; column 0 holds the text of each row.
  static Bytes TableOfRows(const std::vector<std::string>& texts, bool labels = false) {
    testkit::CdBuilder b;
    b.PabDefinition(1).PabReference(1).Text("before").TableBegin();
    for (size_t r = 0; r < texts.size(); ++r) {
      b.Cell(static_cast<uint8_t>(r), 0);
      if (labels) {
        CDTABLELABEL label{};
        std::snprintf(label.Label, sizeof label.Label, "%s", texts[r].c_str());
        label.Flags = 2;
        b.Struct(SIG_CD_TABLELABEL, label);
        b.Text("row");
      } else {
        b.Text(texts[r]);
      }
      b.Cell(static_cast<uint8_t>(r), 1).Text("second");
    }
    b.TableEnd().Text("after");
    return b.Records();
  }
};

int g_polls = 0;

TEST_F(TableStatsTest, FirstRecordEndsTheWalkAtTheChunksFirstRecord) {
  MakeItem(TableAtRecord12(250));
  ZeltoRTChunk* chunk = Define("Table 1");
  g_polls = 0;
  UserInterruptHook = [] {
    ++g_polls;
    return static_cast<uint16_t>(0);
  };
  EXPECT_EQ(chunk->GetPropertyNumber("FirstRecord"), 12.0);
  EXPECT_EQ(g_polls, 1);  // record 1 only: the walk never reached record 101
  EXPECT_EQ(chunk->GetPropertyNumber("LastRecord"), 17.0);  // begin, two cells with their texts, end
  EXPECT_EQ(Define("Table 2")->GetPropertyNumber("FirstRecord"), 0.0);
}

TEST_F(TableStatsTest, TextStatisticsCountBytesCharactersAndWords) {
  struct Case {
    std::vector<std::string> runs;
    const char* property;
    double expected;
  } cases[] = {
      {{"Hello, world 2"}, "Words", 3},
      {{"Hello, wor", "ld"}, "Words", 3},  // a word split over two runs counts twice
      {{"  "}, "Words", 0},
      // Words of every script: letters and digits of any alphabet, never the bytes inside a character.
      {{testkit::LmbcsOf("Привет мир, café au lait")}, "Words", 5},
      {{testkit::LmbcsOf("日本語 テキスト")}, "Words", 2},
      {{testkit::LmbcsOf("שלום עולם · Ελληνικά λέξεις")}, "Words", 4},
      {{testkit::LmbcsOf("été à Zürich")}, "Words", 3},
      {{"\x01\x76\x01\x76\x01\x76\x01\x76\x01\x76"}, "Chars", 5},
      {{"\x01\x76\x01\x76\x01\x76\x01\x76\x01\x76"}, "BytesOfText", 10},
      {{"abc", "de"}, "TextLen", 5},
      {{"abc", "de"}, "ForbiddenContent", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.property);
    testkit::CdBuilder b;
    b.PabDefinition(1).PabReference(1);
    for (const std::string& run : c.runs) b.Text(run);
    MakeItem(b.Records());
    ZeltoRTChunk* chunk = Define("Everything");
    EXPECT_EQ(chunk->GetPropertyNumber(c.property), c.expected);
    DropItem();
  }
}

TEST_F(TableStatsTest, RichTextLengthCountsRecordsWithAndWithoutDefinitions) {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("abc");
  const Bytes records = b.Records();
  MakeItem(records);
  ZeltoRTChunk* chunk = Define("Everything");
  const double all = chunk->GetPropertyNumber("RichTextLen");
  EXPECT_EQ(chunk->GetPropertyNumber("Bytes"), all);
  uint32_t sum = 0;
  for (const auto& r : StoredRecords()) sum += static_cast<uint32_t>(r.bytes.size());
  EXPECT_EQ(all, sum);
  session_->globals->result_count = 0;
  chunk->AlterRichText(83, 2653, 1, 0, 0, nullptr, nullptr, nullptr, nullptr);  // without the definitions
  EXPECT_EQ(session_->globals->result_count, sum - StoredRecords()[0].bytes.size());
}

TEST_F(TableStatsTest, DigestsByNameFollowTheTextAndIgnoreDefinitionIds) {
  auto item = [](uint16_t id) {
    testkit::CdBuilder b;
    b.PabDefinition(id).PabReference(id).Text("Hello ").Paragraph().PabReference(id).Text("world");
    return b.Records();
  };
  MakeItem(item(1));
  ZeltoRTChunk* chunk = Define("Everything");
  EXPECT_EQ(PropertyText(chunk, "TextMD5"), Md5sum("Hello world"));
  const std::string rich = PropertyText(chunk, "RichTextMD5");
  EXPECT_EQ(rich.size(), 32u);
  DropItem();
  MakeItem(item(30));
  EXPECT_EQ(PropertyText(Define("Everything"), "RichTextMD5"), rich);
}

TEST_F(TableStatsTest, ContainsSomethingIgnoresParagraphStructureAndEmptyRuns) {
  struct Case {
    bool graphic;
    double expected;
  } cases[] = {{false, 0}, {true, 1}};
  for (const Case& c : cases) {
    testkit::CdBuilder b;
    b.PabDefinition(1).PabReference(1).Text("").Paragraph().PabReference(1).Text("");
    if (c.graphic) b.Graphic(1, 2, 2, "GIF89a");
    b.Text("");
    MakeItem(b.Records());
    EXPECT_EQ(Define("Everything")->GetPropertyNumber("ContainsSomething"), c.expected) << c.graphic;
    DropItem();
  }
}

// Right-to-left runs hold something exactly when CDTEXT runs do: each case is read with the '@' runs written as
// CDTEXT and as CDBIDI_TEXT.
TEST_F(TableStatsTest, ContainsSomethingTakesRightToLeftRunsAsTextRuns) {
  const struct {
    const char* words;
    double expected;
  } cases[] = {
      {"@'' | [@ c @'' @] @''", 0},
      {"t'' @''", 0},
      {"@'' | @'שלום'", 1},
      {"[@ c @'مرحبا' @]", 1},
  };
  for (uint16_t kind : {SIG_CD_TEXT, SIG_CD_BIDI_TEXT}) {
    for (const auto& c : cases) {
      MakeItem(enginetest::BuildRunWords(enginetest::KindWords(c.words, kind), kind));
      EXPECT_EQ(Define("Everything")->GetPropertyNumber("ContainsSomething"), c.expected)
          << c.words << (kind == SIG_CD_BIDI_TEXT ? " right-to-left" : " plain");
      DropItem();
    }
  }
}

TEST_F(TableStatsTest, MarginExtremesAsInches) {
  testkit::CdBuilder b;
  b.PabDefinition(1, kPabJustifyLeft, 1440).PabReference(1).Text("one");
  b.PabDefinition(2, kPabJustifyLeft, 720).Paragraph().PabReference(2).Text("two");
  MakeItem(b.Records());
  ZeltoRTChunk* chunk = Define("Everything");
  EXPECT_EQ(PropertyText(chunk, "MinLeftMargin"), "0.500");
  EXPECT_EQ(chunk->GetPropertyNumber("MinLeftMargin"), 0.5);
  // Cells take part too: the widest right edge of three 1,440-twip cells.
  DropItem();
  testkit::CdBuilder t;
  t.PabDefinition(1, kPabJustifyLeft, 0, 0).PabReference(1).TableBegin();
  t.Cell(0, 0).Text("a").Cell(0, 1).Text("b").Cell(0, 2).Text("c").TableEnd();
  MakeItem(t.Records());
  EXPECT_EQ(PropertyText(Define("Table 1"), "MaxRightMargin"), "3.000");
}

TEST_F(TableStatsTest, TableFitToWindowReadsTheFirstTablesFlag) {
  struct Case {
    uint16_t flags;
    const char* expected;
  } cases[] = {{0x0001, "TRUE"}, {0x0000, "FALSE"}, {0x0003, "TRUE"}};
  for (const Case& c : cases) {
    testkit::CdBuilder b;
    b.PabDefinition(1).PabReference(1).TableBegin(c.flags).Cell(0, 0).Text("x").TableEnd();
    MakeItem(b.Records());
    ZeltoRTChunk* chunk = Define("Table 1");
    EXPECT_EQ(PropertyText(chunk, "TableFitToWindow"), c.expected) << c.flags;
    EXPECT_EQ(chunk->GetPropertyNumber("TableFitToWindow"), std::string(c.expected) == "TRUE" ? 1.0 : 0.0);
    DropItem();
  }
}

TEST_F(TableStatsTest, CellColorReadGivesTheRgbOrThePaletteColour) {
  // A colour record of an RGB colour before the second cell.
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).TableBegin().Cell(0, 0).Text("a");
  b.Record(SIG_CD_TABLECELL_COLOR, {1, 0, 0x12, 0x34, 0x56, 0});
  b.Cell(0, 1).Text("b").TableEnd();
  MakeItem(b.Records());
  EXPECT_EQ(PropertyText(Define("Table 1"), "CellColor"), "#123456");
  DropItem();
  // A palette background (red is entry 2).
  testkit::CdBuilder p;
  testkit::CellSpec cell;
  cell.flags = kCellBackground;
  cell.background = 2;
  p.PabDefinition(1).PabReference(1).TableBegin().Cell(cell).Text("a").TableEnd();
  MakeItem(p.Records());
  char red[16];
  FormatNotesColor(2, red, sizeof red, kColorStyleHex);
  EXPECT_EQ(PropertyText(Define("Table 1"), "CellColor"), red);
}

TEST_F(TableStatsTest, SortRowsOfEveryRowWithTitleRowsFixed) {
  std::vector<std::string> texts;
  for (int i = 0; i < 300; ++i) texts.push_back("row " + std::to_string(299 - i));
  MakeItem(TableOfRows(texts));
  ZeltoRTChunk* chunk = Define("Table 1");
  char kind[] = "TEXT";
  chunk->AlterRichText(11, 0, 1, 2, 0, nullptr, kind, nullptr, nullptr);
  ASSERT_EQ(chunk->state->sortkey_count, 300);
  const chunksortkey_info* rows = chunk->state->sortkeys;
  EXPECT_EQ(rows[0].fixed_row, 1u);
  EXPECT_EQ(rows[1].fixed_row, 1u);
  EXPECT_EQ(rows[2].fixed_row, 0u);
  EXPECT_EQ(rows[0].key_length, 0) << rows[0].key;  // the first title row keeps an empty key
  EXPECT_STREQ(rows[1].key, "row 298");
  EXPECT_STREQ(rows[299].key, "row 0");
  // Each row runs from its first cell to the record before the next row's first cell.
  for (int i = 0; i + 1 < 300; ++i) EXPECT_EQ(rows[i].last_row + 1, rows[i + 1].row) << i;
  EXPECT_EQ(rows[299].last_row - rows[299].row, 3u);  // cell, text, cell, text
}

TEST_F(TableStatsTest, SortRowsByTabLabel) {
  MakeItem(TableOfRows({"pear", "apple", "fig"}, true));
  ZeltoRTChunk* chunk = Define("Table 1");
  char kind[] = "TabLabel";
  chunk->AlterRichText(11, 0, 0, 0, 0, nullptr, kind, nullptr, nullptr);
  ASSERT_EQ(chunk->state->sortkey_count, 3);
  EXPECT_STREQ(chunk->state->sortkeys[0].key, "pear");
  EXPECT_STREQ(chunk->state->sortkeys[1].key, "apple");
  EXPECT_STREQ(chunk->state->sortkeys[2].key, "fig");
}

}  // namespace
}  // namespace tablestats_test
