// Named and text elements found in a saved item through a chunk, and the chunk's text digest.
#include "editing/engine_fixture.h"

#include <cstdio>
#include <string>

#include "chunk/scan.h"

namespace enginetest {
namespace {

std::string IdNamePayload(const std::string& id) {
  std::string p(sizeof(CDIDNAME) - 4, '\0');
  le::PutU16(p.data(), 0, static_cast<uint16_t>(id.size()));
  return p + id;
}

class FindDigestTest : public EngineTest {};

TEST_F(FindDigestTest, NamedTablesAndBoldRuns) {
  const FONTID bold = testkit::Font(kFaceSwiss, 10, 1);
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("plain");
  b.Begin(SIG_CD_PRETABLEBEGIN).PreTableBegin(1, 1).Record(SIG_CD_IDNAME, IdNamePayload("Prices"))
      .End(SIG_CD_PRETABLEBEGIN).TableBegin().Cell(0, 0).Text("x").TableEnd();
  b.Paragraph().Text("between").Text("strong", bold);
  b.Begin(SIG_CD_PRETABLEBEGIN).PreTableBegin(1, 1).Record(SIG_CD_IDNAME, IdNamePayload("Totals"))
      .End(SIG_CD_PRETABLEBEGIN).TableBegin().Cell(0, 0).Text("y", bold).TableEnd();
  MakeItem(b.Records());  // saved, then opened from the store

  ZeltoRTChunk* all = Define("Everything");
  EXPECT_EQ(all->FindNamedChunk(kScanInsideWindow, "Table", "Totals", 0, "exact", nullptr), 2u);
  EXPECT_EQ(all->FindNamedChunk(kScanInsideWindow, "Tables", "Pri", 0, "STARTS", nullptr), 1u);
  EXPECT_EQ(all->FindNamedChunk(kScanInsideWindow, "Table", "None", 0, "EXACT", nullptr), 0u);
  EXPECT_EQ(all->FindTextChunk(kScanInsideWindow, nullptr, 0, "FONT", "+Bold"), 4u);  // the first bold run
  EXPECT_EQ(all->FindTextChunk(kScanInsideWindow, "betw", 0, "STARTS", nullptr), 3u);

  // Definitions the scans cannot answer.
  for (const char* definition : {"Outside Table 1", "Before Table 2", "Table 1-2", "Inside Table 1"}) {
    SCOPED_TRACE(definition);
    ZeltoRTChunk* chunk = Define(definition);
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->FindNamedChunk(kScanInsideWindow, "Table", "Prices", 0, "EXACT", nullptr), 0u);
    EXPECT_EQ(chunk->status, 20017);
    chunk->status = 0;
    EXPECT_EQ(chunk->FindTextChunk(kScanInsideWindow, "x", 0, "EXACT", nullptr), 0u);
    EXPECT_EQ(chunk->status, 20017);
  }
  // A chunk that is not there finds nothing.
  ZeltoRTChunk* missing = Define("Table 9");
  EXPECT_EQ(missing->FindNamedChunk(kScanInsideWindow, "Table", "Prices", 0, "EXACT", nullptr), 0u);
}

// Right-to-left runs are text runs to the text scan: found by their text, and counted with CDTEXT runs as one series,
// so that "Text N" made of the answer is the run found. Each case is asked of the item with the '@' runs written as
// CDTEXT and as CDBIDI_TEXT: both must give the same answer.
TEST_F(FindDigestTest, TextScanTakesRightToLeftRunsAsTextRuns) {
  using testkit::LmbcsOf;
  // Runs: 1 Hebrew at the paragraph's start, 2 Latin, 3 Arabic in a colour bracket, 4 Latin, 5 mixed, 6 Latin,
  // 7 Hebrew ending the item.
  const char* words = "@'שלום עולם' t'hello' | [@ c @'مرحبا' @] t'world' @'abc שלום' | t'end' @'סוף'";
  const char* runs[] = {"שלום עולם", "hello", "مرحبا", "world", "abc שלום", "end", "סוף"};
  const struct {
    const char* text;
    const char* mode;
    uint32_t instance;
  } cases[] = {
      {"עולם", "SUBSTR", 1},  {"hello", "EXACT", 2},  {"مرحبا", "EXACT", 3}, {"world", "EXACT", 4},
      {"שלום", "ENDS", 5},    {"abc", "STARTS", 5},    {"סוף", "ENTIRE", 7},  {"END", "EXACT", 6},
      {"dס", "SUBSTR", 0},    // a match does not run across two runs
      {"שלום עולם ", "SUBSTR", 0}, {"אבג", "SUBSTR", 0},
  };
  for (uint16_t kind : {SIG_CD_TEXT, SIG_CD_BIDI_TEXT}) {
    DropItem();
    MakeItem(BuildRunWords(KindWords(words, kind), kind));
    ZeltoRTChunk* all = Define("Everything");
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.text) + " " + c.mode + (kind == SIG_CD_BIDI_TEXT ? " right-to-left" : " plain"));
      const std::string text = LmbcsOf(c.text);
      const uint32_t found = all->FindTextChunk(kScanInsideWindow, text.c_str(), 0, c.mode, nullptr);
      EXPECT_EQ(found, c.instance);
      if (found == 0) continue;
      // The answer names the run: "Text N" reads it.
      char buffer[128] = "";
      const std::string definition = "Text " + std::to_string(found);
      const uint32_t n = all->GetText(definition.c_str(), buffer, sizeof buffer, 0, nullptr);
      EXPECT_EQ(std::string(buffer, n), LmbcsOf(runs[found - 1])) << definition;
    }
  }

  // An item imported from right-to-left HTML: its text is found, and "Text N" of the answer reads it.
  DropItem();
  MakeItem(testkit::CdBuilder().PabDefinition(1).PabReference(1).Text("Latin first").Records());
  DropItem();
  WriteThroughChunk(note_id_, [](ZeltoRTChunk* c) {
    EXPECT_EQ(c->AppendHTML("INLINE", "<p dir=\"rtl\">שלום <b>עולם</b> سلام</p>", nullptr), 0);
  });
  WriteThroughChunk(note_id_, [](ZeltoRTChunk* all) {
    const std::string arabic = LmbcsOf("سلام");
    const uint32_t found = all->FindTextChunk(kScanInsideWindow, arabic.c_str(), 0, "SUBSTR", nullptr);
    ASSERT_GT(found, 1u);
    char buffer[128] = "";
    const std::string definition = "Text " + std::to_string(found);
    const uint32_t n = all->GetText(definition.c_str(), buffer, sizeof buffer, 0, nullptr);
    EXPECT_NE(std::string(buffer, n).find(arabic), std::string::npos) << definition << ": " << buffer;
    EXPECT_EQ(all->FindTextChunk(kScanInsideWindow, nullptr, 0, "FONT", "+Bold"), found - 1);  // the bold word
  });
  size_t rightToLeft = 0;
  for (const StoredRecord& r : StoredRecords()) rightToLeft += r.signature == SIG_CD_BIDI_TEXT && r.bytes.size() > 8;
  EXPECT_GE(rightToLeft, 3u);
}

TEST_F(FindDigestTest, TextDigestEqualsMd5sum) {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("Paragraph one").Paragraph().Text("Paragraph ").Text("two");
  MakeItem(b.Records());
  ZeltoRTChunk* chunk = Define("Everything");
  char digest[33] = "";
  EXPECT_EQ(chunk->GetTextMD5(digest), 0);
  EXPECT_EQ(std::string(digest), Md5sum("Paragraph oneParagraph two"));
  char property[40] = "";
  chunk->GetPropertyText("TextMD5", property, 32);
  EXPECT_STREQ(property, digest);
  char records[33] = "";
  EXPECT_EQ(chunk->GetRichTextMD5(records), 0);
  EXPECT_EQ(std::strlen(records), 32u);
  EXPECT_STRNE(records, digest);
}

TEST_F(FindDigestTest, TextOfAParagraphIsCutToTheBuffer) {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("First paragraph").Paragraph().Text("Second one");
  MakeItem(b.Records());
  ZeltoRTChunk* chunk = Define("Everything");
  char buffer[64] = "";
  EXPECT_EQ(chunk->GetText("Paragraph 2", buffer, sizeof buffer, 0, nullptr), 10u);
  EXPECT_STREQ(buffer, "Second one");
  char small[5] = "";
  EXPECT_EQ(chunk->GetText("Paragraph 2", small, sizeof small, 0, nullptr), 4u);
  EXPECT_STREQ(small, "Seco");
  EXPECT_EQ(chunk->GetText("Paragraph 2", small, 0, 0, nullptr), 0u);
}

// SetText replaces the text of the paragraph it names, and only that text; the stored item holds the new text after
// a save and reopen. A character count is measured in the text's own characters.
TEST_F(FindDigestTest, SetTextReplacesTheNamedParagraphsText) {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("First paragraph").Paragraph().Text("Second one");
  MakeItem(b.Records());
  ZeltoRTChunk* chunk = Define("Everything");
  ASSERT_EQ(chunk->SetText("Paragraph 2", "Replaced text", 8, nullptr), 0);
  Save();
  std::string texts;
  for (const StoredRecord& r : StoredRecords()) texts += r.Text() + "|";
  EXPECT_NE(texts.find("First paragraph|"), std::string::npos) << texts;
  EXPECT_NE(texts.find("Replaced|"), std::string::npos) << texts;
  EXPECT_EQ(texts.find("Second"), std::string::npos) << texts;
  char buffer[64] = "";
  EXPECT_EQ(chunk->GetText("Paragraph 2", buffer, sizeof buffer, 0, nullptr), 8u);
  EXPECT_STREQ(buffer, "Replaced");
}

}  // namespace
}  // namespace enginetest
