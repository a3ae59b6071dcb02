// The chunk-type table and the element matchers, on records built with the test kit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "richtext/fontspec.h"
#include "chunk/chunktype.h"
#include "chunk/match.h"
#include "testkit/cdbuilder.h"
#include "testkit/storedrender.h"
#include "walk_fixture.h"

using testkit::CdBuilder;
using walktest::RecordChain;
using walktest::EngineWalkTest;

namespace {

// A parsed definition, freed at the end of the test.
struct Clauses {
  explicit Clauses(const char* text) : head(ParseChunkDefinition(nullptr, nullptr, text, nullptr)) {}
  ~Clauses() { FreeChunkDefinition(head); }
  chunkdef_info* last() { return LastChunkClause(head); }
  chunkdef_info* head;
};

// A run state that frees its look-ups at the end of its scope.
struct ScopedRun : chunkrun_info {
  ScopedRun() : chunkrun_info{} {}
  ~ScopedRun() { EndChunkRun(this); }
};

// A run whose counters are those of record `number` (its node current), with the clause chain linked.
void RunTo(chunkrun_info* run, chunkdef_info* clauses, const RecordChain& chain, uint32_t number) {
  BeginChunkRun(run, clauses, nullptr, 0, nullptr, nullptr);
  for (uint32_t i = 1; i <= number; ++i) {
    cdrecord_info* n = chain.at(i);
    run->previous_signature = i > 1 ? chain.at(i - 1)->signature : 0;
    run->record_counter = i;
    run->current = n;
    UpdateChunkRunCounters(run, n);
    if (i < number && (n->signature == SIG_CD_TABLEBEGIN || n->signature == SIG_CD_NESTEDTABLEBEGIN))
      run->pending_table = 0;
  }
}

// MatchChunkBegin of the definition's last clause at record `number` (counters walked up to it).
int BeginsAt(const char* definition, const RecordChain& chain, uint32_t number, uint32_t* single = nullptr) {
  Clauses c(definition);
  if (c.head == nullptr) return -1;
  ScopedRun run;
  RunTo(&run, c.head, chain, number);
  cdrecord_info* node = chain.at(number);
  return MatchChunkBegin(c.last(), node, node->signature, run.previous_signature, single, &run);
}

TEST(ChunkTypeTable, OneEntryPerKindAndSignedListTest) {
  ASSERT_EQ(InitChunkTypeTable(), chunk_type_table);
  for (int kind = 1; kind <= kChunkTypeCount; ++kind) {
    ASSERT_NE(GetChunkType(kind), nullptr);
    EXPECT_EQ(GetChunkType(kind)->kind, kind) << kind;
  }
  EXPECT_EQ(GetChunkType(0), nullptr);
  EXPECT_EQ(GetChunkType(47), nullptr);
  // A few rows the engine reads directly.
  EXPECT_TRUE(IsSignatureIn(GetChunkType(CHUNK_TABLE)->content, 0xD3));
  EXPECT_TRUE(IsSignatureIn(GetChunkType(CHUNK_GRAPHIC)->end, 0xFF68));
  EXPECT_EQ(GetChunkType(CHUNK_COLUMN)->instance_byte, 3);
  EXPECT_FALSE(IsSignatureIn(GetChunkType(CHUNK_RECORD)->begin, 0));

  const uint16_t list[] = {0x81, 0xFFFF, 0x83};
  EXPECT_EQ(IsValueInList(nullptr, 3, 0x81), 0);
  EXPECT_EQ(IsValueInList(list, 3, 0xFFFF), 1);
  EXPECT_EQ(IsValueInList(list, 2, 0x83), 0);  // only the first count entries
}

TEST(ElementMatch, RowAndColumnTakeTheCellIndexAtTheirTablesLevel) {
  CdBuilder b;
  b.TableBegin().Cell(0, 0).Cell(1, 2).TableEnd();
  RecordChain chain(b.Records());
  const uint32_t cell = 3;  // row byte 1, column byte 2
  for (const char* def : {"Table 1; Row 2", "Table 1; Column 3", "Table 1; Row 2; Column 3"}) {
    Clauses c(def);
    ScopedRun run;
    RunTo(&run, c.head, chain, cell);
    c.head->snap_table_level = 1;  // the Table clause matched at level 1
    if (c.head->next->next) c.head->next->snap_table_level = 1;
    cdrecord_info* node = chain.at(cell);
    EXPECT_EQ(MatchChunkBegin(c.last(), node, node->signature, run.previous_signature, nullptr, &run), 1) << def;
    EXPECT_EQ(c.last()->instance_counter, c.last()->kind == CHUNK_ROW ? 2u : 3u) << def;
    // The same cell seen at another table level is neither.
    run.table_level = 2;
    EXPECT_EQ(MatchChunkBegin(c.last(), node, node->signature, run.previous_signature, nullptr, &run), 0) << def;
  }
  EXPECT_EQ(BeginsAt("Table 1; Row 1", chain, cell), 0);
}

TEST(ElementMatch, InsideTableLeavesOutTheTablesOwnRecords) {
  CdBuilder b;
  b.Paragraph().PreTableBegin(1, 1).TableBegin().Cell(0, 0).Record(SIG_CD_TABLECELL_COLOR, {1, 0, 0, 0, 0, 0});
  b.Paragraph().Text("in").TableBegin(0, 0, true).Cell(testkit::CellSpec{}, true).TableEnd(true).TableEnd();
  RecordChain chain(b.Records());
  Clauses c("Inside Table 1");
  for (uint32_t i = 2; i <= chain.size(); ++i) {
    ScopedRun run;
    RunTo(&run, c.head, chain, i);
    c.head->container = 1;
    cdrecord_info* node = chain.at(i);
    const bool own = IsSignatureIn(GetChunkType(CHUNK_TABLE)->content, node->signature);
    EXPECT_EQ(MatchChunkBegin(c.head, node, node->signature, run.previous_signature, nullptr, &run), own ? 0 : 1)
        << "record " << i << " signature " << std::hex << node->signature;
  }
  // Before the container is seen, its begin opens it and is not inside.
  ScopedRun run;
  RunTo(&run, c.head, chain, 2);
  EXPECT_EQ(MatchChunkBegin(c.head, chain.at(2), SIG_CD_PRETABLEBEGIN, 0x81, nullptr, &run), 0);
  EXPECT_EQ(c.head->container, 1u);
}

// Quoted texts of every script; Cyrillic and symbols whose stored form holds a quote or ";" byte end nothing.
TEST(ElementMatch, TextQualifiersIgnoreCase) {
  struct Case {
    const char* definition;
    const char* text;
    int begins;
  } cases[] = {
      {"Text Substring 'abc'", "xABCx", 1}, {"Text Substring 'abc'", "xABx", 0},
      {"Text 'abc'", "AbC", 1},             {"Text 'abc'", "abcd", 0},
      {"Text 'abc'", "xabc", 0},            {"Text Ends 'abc'", "bc", 0},
      {"Text Ends 'abc'", "zzABC", 1},      {"Text Starts 'abc'", "ABCzz", 1},
      {"Text Starts 'abc'", "ab", 0},       {"Text 1", "", 1},
      {"NonBlankText 1", "", 0},            {"NonBlankText 1", " ", 1},
      // Letters of every script, in either case; accents still count.
      {"Text 'ÉCLAIR AU CAFÉ'", "éclair au café", 1}, {"Text Substring 'café'", "Éclair au CAFÉ!", 1},
      {"Text Substring 'cafe'", "café", 0},           {"Text Starts 'αθη'", "ΑΘΗΝΑ city", 1},
      {"Text Ends 'ПРИВЕТ'", "скажи привет", 1},      {"Text Ends '東京'", "京東京", 1},
      {"Text Ends '東'", "東京", 0},                  {"Text 'é'", "éé", 0},
      // Letters whose stored form holds the byte of a quote or of ";" (Л, Ч, Т, ✓, ※) are letters, not delimiters.
      {"Text 'Владимир'", "ВЛАДИМИР", 1},            {"Text Substring 'лес'", "Шел лесом", 1},
      {"Text 'Чехов'", "чехов", 1},                   {"Text Substring \"Т\"", "эТо", 1},
      {"Text Ends '✓ ※'", "done ✓ ※", 1},            {"Text Starts '‧x'", "‧xyz", 1},
  };
  for (const Case& k : cases) {
    CdBuilder b;
    b.Text(testkit::LmbcsOf(k.text));
    RecordChain chain(b.Records());
    uint32_t single = 0;
    EXPECT_EQ(BeginsAt(testkit::LmbcsOf(k.definition).c_str(), chain, 1, &single), k.begins)
        << k.definition << " on " << k.text;
    if (k.begins) {
      EXPECT_EQ(single, 1u);
    }
  }
}

TEST_F(EngineWalkTest, QuotedTextCountsOnlyMatchingRuns) {
  CdBuilder b;
  b.Text("abc").Text("zzz").Text("ABC").Text("abc");
  RecordChain chain(b.Records());
  EXPECT_EQ(Walk("Text 'abc' 2", chain), "S3 A3 E3");
  EXPECT_EQ(Walk("Text 2", chain), "S2 A2 E2");
}

TEST_F(EngineWalkTest, TextPatternKindsSpanFromBeginToEndText) {
  CdBuilder b;
  b.Text("before").Text("<?XML version").Text("mid").Text("tail </xml>").Text("after");
  RecordChain chain(b.Records());
  EXPECT_EQ(Walk("XML 1", chain), "S2 A2 A3 A4 E4");
  CdBuilder d;
  d.Text("[<b>").Text("x").Text("y>]").Text("<html>");
  RecordChain delimited(d.Records());
  EXPECT_EQ(Walk("DelimitedHTML *", delimited), "S1 A1 A2 A3 E3 S4 A4 E*");
}

TEST(ElementMatch, HotspotTypesAndFlags) {
  struct Case {
    uint16_t type;
    uint32_t flags;
    const char* definition;
    int begins;
  } cases[] = {
      {1, 0, "Popup 1", 1},          {1, 0x40000, "Popup 1", 0},          {1, 0x40000, "ComputedText 1", 1},
      {1, 0, "ComputedText 1", 0},   {22, 0, "Popup 1", 1},               {2, 0x10, "ActionHotspot 1", 1},
      {2, 0x100, "ActionHotspot 1", 1}, {2, 0, "ActionHotspot 1", 0},     {11, 0x1000, "URLLink 1", 1},
      {11, 0, "URLLink 1", 0},       {11, 0, "Hyperlink 1", 1},           {3, 0, "Button 1", 1},
      {7, 0, "Section 1", 1},        {4, 0, "Section 1", 0},              {4, 0, "Hotspot 1", 1},
  };
  for (const Case& k : cases) {
    CdBuilder b;
    b.HotspotBegin(k.type, k.flags, "data").Text("x").HotspotEnd();
    RecordChain chain(b.Records());
    EXPECT_EQ(BeginsAt(k.definition, chain, 1), k.begins) << k.definition << " type " << k.type;
  }
}

TEST(ElementMatch, ListAndPageBreakParagraphsNeedTheirDefinitionFlags) {
  CdBuilder b;
  b.PabDefinition(1, kPabJustifyLeft, 1440, 0, 1440, kPabFlagBullet);
  b.PabDefinition(2, kPabJustifyLeft, 1440, 0, 1440, kPabFlagPageBreak);
  b.Paragraph().PabReference(1).Text("bullet");
  b.Paragraph().PabReference(2).Text("new page");
  RecordChain chain(b.Records());
  const uint32_t p1 = chain.Nth(SIG_CD_PARAGRAPH, 1), p2 = chain.Nth(SIG_CD_PARAGRAPH, 2);
  EXPECT_EQ(BeginsAt("BulletList *", chain, p1), 1);
  EXPECT_EQ(BeginsAt("BulletList *", chain, p2), 0);
  EXPECT_EQ(BeginsAt("ParagraphList *", chain, p1), 1);
  EXPECT_EQ(BeginsAt("NumberList *", chain, p1), 0);
  EXPECT_EQ(BeginsAt("PageBreak *", chain, p1), 0);
  uint32_t single = 0;
  EXPECT_EQ(BeginsAt("PageBreak *", chain, p2, &single), 1);
  EXPECT_EQ(single, 1u);
  EXPECT_EQ(BeginsAt("TextParagraph *", chain, p2), 1);
  // A reference right after its CDPARAGRAPH is the same paragraph.
  EXPECT_EQ(BeginsAt("Paragraph *", chain, p1 + 1), 0);
}

// A CDIDNAME: id, class, style, title and extra texts, then the name, each as long as its length word says unless
// `lengths` overrides the six words.
std::string IdName(const std::string& id, const std::string& name, const uint16_t* lengths = nullptr) {
  CDIDNAME r{};
  r.IdLength = lengths ? lengths[0] : static_cast<uint16_t>(id.size());
  r.ClassLength = lengths ? lengths[1] : 0;
  r.StyleLength = lengths ? lengths[2] : 0;
  r.TitleLength = lengths ? lengths[3] : 0;
  r.ExtraLength = lengths ? lengths[4] : 0;
  r.NameLength = lengths ? lengths[5] : static_cast<uint16_t>(name.size());
  CdBuilder b;
  b.Struct(SIG_CD_IDNAME, r, id + name);
  std::vector<uint8_t> bytes = b.Records();
  return std::string(bytes.begin(), bytes.end());
}

TEST(ElementMatch, IdAndNameAreExactAndBoundedByTheRecord) {
  auto build = [](const std::string& idname) {
    CdBuilder b;
    b.TableBegin().Raw(idname).Cell(0, 0).Text("x").TableEnd();
    return b.Records();
  };
  RecordChain good(build(IdName("tab1", "Sales")));
  EXPECT_EQ(BeginsAt("Table ID 'tab1'", good, 1), 1);
  EXPECT_EQ(BeginsAt("Table ID 'TAB1'", good, 1), 0);
  EXPECT_EQ(BeginsAt("Table Name 'Sales'", good, 1), 1);
  EXPECT_EQ(BeginsAt("Table Name 'Sale'", good, 1), 0);

  // Length words larger than the record: no match, and nothing read past the record.
  const uint16_t longId[6] = {200, 0, 0, 0, 0, 0};
  RecordChain damagedId(build(IdName("x", "", longId)));
  EXPECT_EQ(BeginsAt("Table ID 'x'", damagedId, 1), 0);
  const uint16_t longName[6] = {1, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 1};
  RecordChain damagedName(build(IdName("x", "n", longName)));
  EXPECT_EQ(BeginsAt("Table Name 'n'", damagedName, 1), 0);
  EXPECT_EQ(BeginsAt("Table ID 'x'", damagedName, 1), 1);

  // A named pre-table record names its table; the comparison is case-sensitive.
  CdBuilder p;
  p.PreTableBegin(1, 1, "Budget").TableBegin().Cell(0, 0).TableEnd();
  RecordChain named(p.Records());
  EXPECT_EQ(BeginsAt("Table Name 'Budget'", named, 1), 1);
  EXPECT_EQ(BeginsAt("Table ID 'budget'", named, 1), 0);
  // A pre-table record whose name length passes its end does not match.
  std::vector<uint8_t> bad = p.Records();
  bad[38] = 0xFF;  // name length word of the CDPRETABLEBEGIN
  RecordChain badName(bad);
  EXPECT_EQ(BeginsAt("Table Name 'Budget'", badName, 1), 0);
}

TEST(ElementMatch, RecordsTooShortForTheirFieldsDoNotMatch) {
  struct Case {
    std::vector<uint8_t> record;  // as stored: header and whatever bytes follow
    const char* definition;
    int begins;
  } cases[] = {
      {{0xA4, 0x03, 0x01}, "Table *; Column 2", 0},               // cell without its column byte
      {{0xA4, 0x03, 0x01}, "Table *; Row 2", 1},                  // its row byte is there
      {{0xA9, 0xFF, 0x06, 0x00, 0x01, 0x00}, "Popup 1", 0},       // hotspot type but no flag word
      {{0xA9, 0xFF, 0x06, 0x00, 0x01, 0x00}, "Hotspot 1", 1},     // no test needs more
      {{0xA9, 0xFF, 0x04, 0x00}, "Button 1", 0},                  // no type word
      {{0xDD, 0x02}, "Table 1", 0},                               // CDBEGIN without its begun signature
      {{0x85, 0xFF, 0x06, 0x00, 0x01, 0x0A}, "Text Substring 'a'", 0},  // text record shorter than its fixed part
      {{0x8A, 0xFF, 0x06, 0x00, 0x00, 0x00}, "RTField 1", 0},     // field without its data-type word
  };
  for (const Case& k : cases) {
    CdBuilder b;
    const bool inTable = std::strchr(k.definition, ';') != nullptr;
    if (inTable) b.TableBegin();
    b.Raw(std::string(k.record.begin(), k.record.end()));
    if (k.record.size() & 1) b.Raw({0});
    b.Paragraph();
    RecordChain chain(b.Records());
    const uint32_t at = static_cast<uint32_t>(chain.size()) - 1;
    ASSERT_EQ(chain.at(at)->length, k.record.size()) << k.definition;
    if (inTable) {
      Clauses c(k.definition);
      ScopedRun run;
      RunTo(&run, c.head, chain, at);
      c.head->snap_table_level = 1;
      EXPECT_EQ(MatchChunkBegin(c.last(), chain.at(at), chain.at(at)->signature, run.previous_signature, nullptr,
                                &run),
                k.begins)
          << k.definition;
    } else {
      EXPECT_EQ(BeginsAt(k.definition, chain, at), k.begins) << k.definition;
    }
  }
}

TEST(ElementMatch, FontQualifiersUseTheClausesFont) {
  CdBuilder b;
  b.Text("mono", testkit::Font(4, 12)).Text("swiss", testkit::Font(1, 12));
  RecordChain chain(b.Records());
  for (const char* def : {"Text Font 'Courier' *", "Text NotFont 'Courier' *"}) {
    Clauses c(def);
    ASSERT_NE(c.head, nullptr);
    fontspec_info spec{};
    spec.face = 4;
    fontspecflags_info flags{};
    flags.face = 1;
    std::memcpy(c.head->font_spec, &spec, sizeof spec);
    std::memcpy(c.head->font_mask, &flags, sizeof flags);
    const int font = c.head->qualifier == CHUNK_QUAL_FONT;
    for (uint32_t i = 1; i <= 2; ++i) {
      ScopedRun run;
      RunTo(&run, c.head, chain, i);
      const int mono = i == 1;
      EXPECT_EQ(MatchChunkBegin(c.head, chain.at(i), SIG_CD_TEXT, run.previous_signature, nullptr, &run),
                font == mono ? 1 : 0)
          << def << " record " << i;
    }
  }
}

TEST_F(EngineWalkTest, StylizedTextRunsEndAtAnotherFont) {
  CdBuilder b;
  b.Text("a", testkit::Font(1, 10)).Text("b", testkit::Font(1, 10)).Text("c", testkit::Font(1, 12)).Paragraph();
  RecordChain chain(b.Records());
  EXPECT_EQ(Walk("StylizedText *", chain), "S1 A1 A2 E3 S3 A3 A4 E4");
}

}  // namespace
