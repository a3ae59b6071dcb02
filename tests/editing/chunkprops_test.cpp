// Chunk properties by name on stored items: the table's order and search, the answers of the result places, the
// chunk's own rows, the setters' refusals, and the 257 answer of a property whose engine worker is not built.
#include <strings.h>

#include <cmath>
#include <string>

#include "chunk/chunkprops.h"
#include "editing/executor.h"
#include "engine_fixture.h"

namespace {

using enginetest::Bytes;

// Adjacent names are compared without regard to case and must rise strictly, so two rows whose
// names differ only in case fail as well as rows out of order. A row with a null name ends the
// table.
TEST(ChunkPropertyTableTest, RowsAreSortedAndComplete) {
  const property_info* t = ChunkPropertyTable();
  int rows = 0;
  for (; t[rows].name != nullptr; ++rows) {
    if (rows > 0) {
      EXPECT_LT(strcasecmp(t[rows - 1].name, t[rows].name), 0) << t[rows].name;
    }
    EXPECT_TRUE(t[rows].data_type == kPropertyText || t[rows].data_type == kPropertyNumber) << t[rows].name;
  }
  // The closing null row is not counted, so a row added to the table needs kChunkPropertyCount
  // raised with it.
  EXPECT_EQ(rows, kChunkPropertyCount);
}

// A name has to match in full: "CaseSens" is a prefix of a real row and still finds nothing, and
// neither does the empty name. The row found carries the table's own spelling, so "WORDS" yields
// "Words".
TEST(ChunkPropertyTableTest, SortedSearchFindsWholeNamesInAnyCase) {
  struct Case {
    const char* name;
    const char* row;  // null: not found
  } cases[] = {
      {"casesensitive", "CaseSensitive"}, {"CaseSens", nullptr},       {"ForbiddenContent", "ForbiddenContent"},
      {"StyleName", "StyleName"},         {"WORDS", "Words"},          {"AccentSensitive", "AccentSensitive"},
      {"Zzz", nullptr},                   {"", nullptr},               {"SubformName", "SubformName"},
  };
  for (const Case& c : cases) {
    const property_info* row = FindChunkPropertyRow(c.name);
    if (c.row == nullptr) {
      EXPECT_EQ(row, nullptr) << c.name;
    } else {
      ASSERT_NE(row, nullptr) << c.name;
      EXPECT_STREQ(row->name, c.row);
    }
  }
  EXPECT_EQ(FindChunkPropertyRow(nullptr), nullptr);
}

class ChunkPropsTest : public enginetest::EngineTest {
 protected:
  // Two adjacent runs stand in the first paragraph and one in the second, both paragraphs using
  // definition 7. Later expectations depend on this layout: the first run alone is "alpha", while
  // the joined text crosses a paragraph boundary.
  static Bytes Paragraphs() {
    testkit::CdBuilder b;
    b.PabDefinition(7).PabReference(7).Text("alpha").Text("beta").Paragraph().PabReference(7).Text("gamma delta");
    return b.Records();
  }
};

TEST_F(ChunkPropsTest, SearchOptionsReadAndSetByName) {
  MakeItem(Paragraphs());
  ZeltoRTChunk* c = Define("Everything");
  // Switches read as text come out with six decimals, unlike PABID, which reads as plain "7".
  EXPECT_EQ(PropertyText(c, "CaseSensitive"), "0.000000");
  EXPECT_EQ(c->SetPropertyNumber("casesensitive", 1), 1);
  EXPECT_EQ(PropertyText(c, "CaseSensitive"), "1.000000");
  EXPECT_EQ(c->GetPropertyNumber("CaseSensitive"), 1.0);
  EXPECT_EQ(c->SetPropertyNumber("CaseSensitive", 0), 1);
  EXPECT_EQ(c->case_sensitive, 0);
  // The fraction is dropped, not rounded: 1.9 is stored as 1.
  EXPECT_EQ(c->SetPropertyNumber("TextWildcards", 1.9), 1);
  EXPECT_EQ(c->text_wildcards, 1);
  EXPECT_EQ(c->GetPropertyNumber("TextWildcards"), 1.0);
  // Odd values: NaN and huge numbers count as 0; a negative one keeps its low 16 bits.
  EXPECT_EQ(c->SetPropertyNumber("RegularExpression", std::nan("")), 1);
  EXPECT_EQ(c->regular_expression, 0);
  EXPECT_EQ(c->SetPropertyNumber("RegularExpression", 1e300), 1);
  EXPECT_EQ(c->regular_expression, 0);
  // The low 16 bits of -1 are 0xFFFF, and that is what the field holds; reading the property back
  // still gives 1, not 65535.
  EXPECT_EQ(c->SetPropertyNumber("RegularExpression", -1), 1);
  EXPECT_EQ(c->regular_expression, 0xFFFF);
  EXPECT_EQ(PropertyText(c, "RegularExpression"), "1.000000");
}

TEST_F(ChunkPropsTest, SettersRefuseWithTheHostMessage) {
  MakeItem(Paragraphs());
  ZeltoRTChunk* c = Define("Everything");
  // The stored values are captured before the calls so that the last check can show that no
  // refused setter touched the item.
  const std::vector<Bytes> before = StoredValues();
  EXPECT_EQ(c->SetPropertyNumber("Bytes", 5), 0);
  EXPECT_EQ(c->SetPropertyNumber("HotspotBorder", 1), 0);
  EXPECT_EQ(c->SetPropertyText("LinkURL", "http://x", 0), 0);
  EXPECT_EQ(c->SetPropertyText("FileName", "a.txt", 0), 0);
  EXPECT_EQ(c->SetPropertyNumber("NoSuchProperty", 1), 0);
  // Five setters are refused but only four messages arrive: the unknown name answers 0 silently.
  // The messages are checked by index, so the order of the calls above matters.
  ASSERT_EQ(Messages().size(), 4u);
  EXPECT_EQ(Messages()[0], "Zelto: Unable to set read-only property 'Bytes'");
  EXPECT_EQ(Messages()[1], "Zelto: No handler enabled to set property 'HotspotBorder'");
  EXPECT_EQ(Messages()[2], "Zelto: Unable to set read-only property 'LinkURL'");
  EXPECT_EQ(Messages()[3], "Zelto: Unable to set read-only property 'FileName'");
  EXPECT_EQ(StoredValues(), before);
}

TEST_F(ChunkPropsTest, NumberPlacesReadTheSameAsTextAndNumber) {
  MakeItem(Paragraphs());
  ZeltoRTChunk* c = Define("Everything");
  EXPECT_EQ(c->GetPropertyNumber("PABID"), 7.0);
  EXPECT_EQ(PropertyText(c, "PABID"), "7");
  char buffer[16];
  // For this number property the three-argument form answers 0, while the form with two further
  // pointers answers 1 and fills the buffer.
  EXPECT_EQ(c->GetPropertyText("PABID", buffer, 15), 0);
  EXPECT_EQ(c->GetPropertyText("PABID", buffer, 15, nullptr, nullptr), 1);
  EXPECT_STREQ(buffer, "7");
  // The record range through the locate action: three text runs after a definition, a reference and so on.
  EXPECT_EQ(c->GetPropertyNumber("FirstRecord"), 1.0);
  // Record numbers start at 1, so the last number equals the count of cached records when the
  // chunk spans the whole item.
  EXPECT_EQ(c->GetPropertyNumber("LastRecord"), static_cast<double>(CachedSignatures().size()));
  EXPECT_EQ(PropertyText(c, "Exists"), "1.000000");
  EXPECT_EQ(c->GetPropertyNumber("Exists"), 1.0);
  // The item has no table, yet Define still yields a chunk that can be queried; its absence shows
  // only through Exists.
  ZeltoRTChunk* none = Define("Table 1");
  EXPECT_EQ(none->GetPropertyNumber("Exists"), 0.0);
}

TEST_F(ChunkPropsTest, TextReadsFirstRunAndUnformattedTextJoinsThem) {
  MakeItem(Paragraphs());
  ZeltoRTChunk* c = Define("Everything");
  EXPECT_EQ(PropertyText(c, "Text"), "alpha");
  EXPECT_EQ(c->status, 0);
  // Runs are joined with no separator, even where the paragraph changes between "beta" and
  // "gamma".
  EXPECT_EQ(PropertyText(c, "UnformattedText"), "alphabetagamma delta");
  // Cut to exactly the caller's length, and terminated.
  EXPECT_EQ(PropertyText(c, "UnformattedText", 7), "alphabe");
  char buffer[8];
  // The length excludes the terminator, so 7 fits the 8-byte buffer exactly. The answer is the
  // number of characters written, 7, not the 20 of the full text.
  EXPECT_EQ(c->GetPropertyText("UnformattedText", buffer, 7), 7);
  EXPECT_STREQ(buffer, "alphabe");
}

TEST_F(ChunkPropsTest, ChunkOwnRows) {
  MakeItem(Paragraphs());
  ZeltoRTChunk* c = Define("Paragraph 2");
  EXPECT_EQ(PropertyText(c, "Definition"), "Paragraph 2");
  EXPECT_EQ(PropertyText(c, "TargetType"), "Paragraph");
  EXPECT_EQ(PropertyText(c, "UnzoomedDefinition"), "Paragraph 2");
  ASSERT_EQ(c->ZoomIn("Text 1"), 1);
  // Zooming in moves Definition and TargetType to the run, while UnzoomedDefinition keeps the
  // definition the chunk had before the zoom.
  EXPECT_EQ(PropertyText(c, "UnzoomedDefinition"), "Paragraph 2");
  EXPECT_EQ(PropertyText(c, "TargetType"), "Text");
  EXPECT_NE(PropertyText(c, "Definition"), "Paragraph 2");
  EXPECT_EQ(PropertyText(c, "TargetRow"), "0.000000");
  EXPECT_EQ(PropertyText(c, "LanguageTag"), "");
  EXPECT_EQ(PropertyText(c, "PassthruHTML"), "0.000000");
  EXPECT_EQ(PropertyText(c, "NoSuchProperty"), "");
  EXPECT_EQ(c->GetPropertyNumber("NoSuchProperty"), 0.0);
}

// The graphic and attachment properties have their workers: on an item without graphics or attachments they answer
// nothing, with status 0, and change nothing.
TEST_F(ChunkPropsTest, GraphicPropertiesOfAnItemWithoutGraphicsAnswerNothing) {
  MakeItem(Paragraphs());
  const std::vector<Bytes> before = StoredValues();
  for (const char* name : {"AttachmentMD5", "GraphicWidth", "GraphicHeight"}) {
    // Each name gets a chunk of its own, so a status left by one property cannot affect the next.
    ZeltoRTChunk* c = Define("Everything");
    ASSERT_TRUE(AlterActionWorkerReady(FindChunkPropertyRow(name)->get_action)) << name;
    EXPECT_EQ(PropertyText(c, name), "") << name;
    EXPECT_EQ(c->status, 0) << name;
    EXPECT_EQ(c->GetPropertyNumber(name), 0.0) << name;
    EXPECT_EQ(c->status, 0) << name;
  }
  EXPECT_EQ(StoredValues(), before);
}

// The list mixes codes that need no worker with codes whose worker is built; both answer true, so
// a pass does not tell which kind a code is.
TEST(ChunkActionReadinessTest, CodesWithoutWorkerPassAndBuiltOnesAreReady) {
  for (AlterActionCode code : {0, 1, 2, 3, 4, 28, 37, 45, 46, 47, 49, 54, 57, 60, 62, 64, 74, 75, 84, 2315, 2330,
                               2601, 2602, 2603, 2615, 2305, 2363, 2366})
    EXPECT_TRUE(AlterActionWorkerReady(code)) << code;
}

}  // namespace
