// The chunk-definition language: parsing, canonical printing, the kind lookups and the bounds of the texts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "chunk/chunkdef.h"
#include "chunk/rtchunki.h"

namespace {

// Hands the head of a parsed list to FreeChunkDefinition when a ClauseList goes out of scope, also
// when a failed ASSERT leaves the test early. unique_ptr does not call it for null, so a refused
// text needs no special care.
struct ListDeleter {
  void operator()(chunkdef_info* list) const { FreeChunkDefinition(list); }
};
using ClauseList = std::unique_ptr<chunkdef_info, ListDeleter>;

// A null result means the text was refused. The previous list is only borrowed: callers pass a
// pointer into a ClauseList they still hold, and that list keeps its clauses.
ClauseList Parse(const char* text, uint32_t* simple = nullptr, const chunkdef_info* previous = nullptr) {
  return ClauseList(ParseChunkDefinition(nullptr, previous, text, simple));
}

// Expects the text to fit, so tests of a printer that runs out of room call CalculateDefinition or
// PrintChunkDefinition themselves.
std::string Print(const chunkdef_info* list) {
  char out[kChunkDefinitionBufferSize];
  EXPECT_EQ(ZeltoRTChunk::CalculateDefinition(list, out), 0);
  return out;
}

// Two clause lists mean the same: a range end not above its start names one instance, like an end of 0.
void ExpectSameClauses(const chunkdef_info* a, const chunkdef_info* b, const std::string& where) {
  SCOPED_TRACE(where);
  // Stops at the end of the shorter list. The two null checks after the loop then fail if the
  // other list still has a clause.
  for (; a && b; a = a->next, b = b->next) {
    EXPECT_EQ(a->relation, b->relation);
    EXPECT_EQ(a->kind, b->kind);
    EXPECT_EQ(a->qualifier, b->qualifier);
    EXPECT_EQ(a->text_given, b->text_given);
    EXPECT_EQ(std::string(a->text ? a->text : "<none>"), std::string(b->text ? b->text : "<none>"));
    // An ASSERT, because the loop below indexes the arrays of both clauses with the count of the
    // first.
    ASSERT_EQ(a->instance_count, b->instance_count);
    for (uint32_t i = 0; i < a->instance_count; ++i) {
      EXPECT_EQ(a->instance_start[i], b->instance_start[i]);
      // "Table 4-2" holds start 4 and end 2 but prints as "Table 4", which reads back with end 0.
      // Both ends become 0 here, so the two lists count as equal.
      uint32_t ea = a->range_end[i] > a->instance_start[i] ? a->range_end[i] : 0;
      uint32_t eb = b->range_end[i] > b->instance_start[i] ? b->range_end[i] : 0;
      EXPECT_EQ(ea, eb);
    }
  }
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(b, nullptr);
}

struct DefinitionCase {
  const char* text;
  const char* canonical;  // null: the text does not parse
};

// The canonical column must itself parse to the same clauses, as each row is printed, read back
// and printed again. Small differences decide a row: "Table" is refused but "Table " means
// instance 1, and Row 2 may follow "Table 1" but not "Inside Table 1".
const DefinitionCase kDefinitions[] = {
    {"Everything", "Everything"},
    {"everything", "Everything"},
    {"Table", nullptr},
    {"Table ", "Table 1"},
    {"Table *", "Table *"},
    {"Table 2,*", "Table *"},
    {"Table 2-4,7", "Table 2-4,7"},
    {"Table 4-2", "Table 4"},
    {"Row 2", nullptr},
    {"Table 1; Inside Row 2", "Table 1; Inside Row 2"},
    {"Inside Table 1; Row 2", nullptr},
    {"Table 1; Column 2; Row 3", "Table 1; Column 2; Row 3"},
    {"Table 1; Row 2; Column 3", "Table 1; Row 2; Column 3"},
    {"Text 'Total Sales' 2", "Text \"Total Sales\" 2"},
    {"Text Substring |a'b| *", "Text Substring \"a'b\" *"},
    {"Text 'abc", "Text \"abc\" 1"},
    {"Text Foo 3", "Text 3"},
    {"Start With Table 1", "Starts With Table 1"},
    {"Starts With Table 1", "Starts With Table 1"},
    {"End Table 1", "Ends With Table 1"},
    {"End With", nullptr},
    {"GraphicHotspot 1", "GraphicHotspot 1"},
    {"ImageHotspot 1", "GraphicHotspot 1"},
    {"Graphic 1", "Graphic 1"},
    {"HR 1", "HR 1"},
    {"HorizontalRule 1", "HR 1"},
    {"", nullptr},
    {";;", nullptr},
    {"contains table 2;row 1-3", "Table 2; Row 1-3"},
    {"inside section *", "Inside Section *"},
    {"text starts with 'Total' 1,4", "Text Starts \"Total\" 1,4"},
    {"end with paragraph 2", "Ends With Paragraph 2"},
    {"tables 2", "Table 2"},
    {"LayoutRegion 1", "LayoutRegion 1"},
    {"ignored 2", "Ignored 2"},
    {"urllink 1", "URLLink 1"},
    {"TextParagraph 1", "TextParagraph 1"},
    {"ParagraphList 3", "ParagraphList 3"},
    {"Section Name 'Intro' 1; Paragraph 2", "Section Name \"Intro\" 1; Paragraph 2"},
    {"Text NotFont 'Arial' *", "Text NotFont \"Arial\" *"},
    {"Text ID 'x' 1", "Text ID \"x\" 1"},
    {"Before Table 1;;After Graphic 2", "Before Table 1; After Graphic 2"},
    {"Outside Hotspot 1", "Outside Hotspot 1"},
    {"Table 1;  ", nullptr},  // a clause of blanks only is a one-word clause other than Everything
    {"Unknown 1", nullptr},
    {"Inside ", nullptr},
    {"Contains Everything", "Contains Everything 1"},  // must not read back as the EVERYTHING relation
    {"Table 1,", "Table 1,0"},
};

TEST(ChunkDefinition, TableOfDefinitionsParsesPrintsAndReadsBack) {
  for (const auto& c : kDefinitions) {
    SCOPED_TRACE(std::string("definition: [") + c.text + "]");
    ClauseList list = Parse(c.text);
    if (!c.canonical) {
      EXPECT_EQ(list, nullptr);
      continue;
    }
    ASSERT_NE(list, nullptr);
    std::string canonical = Print(list.get());
    EXPECT_EQ(canonical, c.canonical);
    ClauseList again = Parse(canonical.c_str());
    ASSERT_NE(again, nullptr);
    ExpectSameClauses(list.get(), again.get(), canonical);
    // Printing must settle after one round: a canonical text that is parsed and printed again
    // comes out unchanged.
    EXPECT_EQ(Print(again.get()), canonical);
  }
}

TEST(ChunkDefinition, ClauseFieldsOfTheEdgeCases) {
  ClauseList everything = Parse("Everything");
  ASSERT_NE(everything, nullptr);
  EXPECT_EQ(everything->relation, CHUNK_REL_EVERYTHING);
  EXPECT_EQ(everything->kind, CHUNK_EVERYTHING);
  EXPECT_EQ(everything->instance_count, 0u);
  EXPECT_EQ(everything->next, nullptr);

  ClauseList ranges = Parse("Table 2-4,7");
  ASSERT_NE(ranges, nullptr);
  ASSERT_EQ(ranges->instance_count, 2u);
  EXPECT_EQ(ranges->instance_start[0], 2u);
  EXPECT_EQ(ranges->range_end[0], 4u);
  EXPECT_EQ(ranges->instance_start[1], 7u);
  EXPECT_EQ(ranges->range_end[1], 0u);

  ClauseList backwards = Parse("Table 4-2");
  ASSERT_NE(backwards, nullptr);
  EXPECT_EQ(backwards->instance_start[0], 4u);
  // The parser keeps a backwards range as written, 4 and 2. Only its meaning is that of a single
  // instance, so code reading range_end has to compare it with the start.
  EXPECT_EQ(backwards->range_end[0], 2u);

  ClauseList quoted = Parse("TEXT Substring |a'b| *");
  ASSERT_NE(quoted, nullptr);
  EXPECT_EQ(quoted->qualifier, CHUNK_QUAL_SUBSTR);
  EXPECT_STREQ(quoted->text, "a'b");
  EXPECT_EQ(quoted->text_given, 1u);
  // A star is stored as no instance entries at all, so a count of 0 means every instance here, not
  // none.
  EXPECT_EQ(quoted->instance_count, 0u);

  ClauseList cased = Parse("text 'Total Sales' 2");  // the quoted text keeps the case written
  ASSERT_NE(cased, nullptr);
  EXPECT_EQ(cased->qualifier, CHUNK_QUAL_EQUALS);
  EXPECT_STREQ(cased->text, "Total Sales");
  EXPECT_EQ(cased->instance_start[0], 2u);

  ClauseList ignoredWord = Parse("Text Foo 3");
  ASSERT_NE(ignoredWord, nullptr);
  EXPECT_EQ(ignoredWord->qualifier, CHUNK_QUAL_NONE);
  EXPECT_EQ(ignoredWord->text, nullptr);
  EXPECT_EQ(ignoredWord->instance_start[0], 3u);

  ClauseList start = Parse("Starts With Table 1");
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->relation, CHUNK_REL_START);
  EXPECT_EQ(start->kind, CHUNK_TABLE);

  // "GraphicHotspot" begins with the name of another kind, "Graphic", so the parser must not
  // settle for the shorter name.
  EXPECT_EQ(Parse("GraphicHotspot 1")->kind, CHUNK_GRAPHICHOTSPOT);
  EXPECT_EQ(Parse("Graphic 1")->kind, CHUNK_GRAPHIC);
  EXPECT_EQ(Parse("HorizontalRule 1")->kind, CHUNK_HR);
  EXPECT_EQ(Parse("Text x1")->instance_start[0], 1u);  // the word is skipped up to its digit
}

TEST(ChunkDefinition, RowAndColumnFollowTheClauseBeforeThem) {
  ClauseList table = Parse("Table 1");
  ClauseList insideTable = Parse("Inside Table 1");
  ClauseList row = Parse("Table 1; Row 1");
  // Checked before use, since the lines below take pointers out of these lists. The lists must
  // also outlive the calls that get those pointers.
  ASSERT_TRUE(table && insideTable && row);
  // The first ROW or COLUMN of a text consults the clause it continues.
  EXPECT_NE(Parse("Row 2", nullptr, table.get()), nullptr);
  EXPECT_NE(Parse("Inside Column 2", nullptr, table.get()), nullptr);
  EXPECT_EQ(Parse("Row 2", nullptr, insideTable.get()), nullptr);
  // row->next is the clause "Row 1" of "Table 1; Row 1". A Column may continue a Row, but a second
  // Row may not.
  EXPECT_NE(Parse("Column 3", nullptr, row->next), nullptr);
  EXPECT_EQ(Parse("Row 3", nullptr, row->next), nullptr);
  // Later clauses consult the clause before them in the same text.
  EXPECT_EQ(Parse("Graphic 1; Row 2", nullptr, table.get()), nullptr);
}

TEST(ChunkDefinition, SimpleDefinitionFlag) {
  const struct {
    const char* text;
    uint32_t simple;
  } cases[] = {
      {"Table 2; Row 3", 1}, {"Table 2", 1},        {"Table 4-2", 1},  {"Table 2-3", 0},
      {"Table *", 0},        {"Inside Table 1", 0}, {"Everything", 0}, {"Table 1,2", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // 7 is neither of the expected values, so a flag the parser left unwritten fails in every
    // case.
    uint32_t simple = 7;
    ClauseList list = Parse(c.text, &simple);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(simple, c.simple);
  }
  uint32_t simple = 0;
  EXPECT_EQ(Parse("Table", &simple), nullptr);
  EXPECT_EQ(simple, 1u);  // set on entry, whatever follows
}

TEST(ChunkDefinition, KindLookups) {
  // The prefix lookup accepts a word that merely begins with a kind name, so "TextParagraph" gives
  // TEXT and "rows" gives ROW. The lookup by name wants the whole name in any case and gives 0 for
  // "TextPara".
  EXPECT_EQ(FindChunkKindByPrefix("TextParagraph"), CHUNK_TEXT);
  EXPECT_EQ(FindChunkKindByPrefix("ParagraphList"), CHUNK_PARAGRAPH);
  EXPECT_EQ(FindChunkKindByPrefix("rows"), CHUNK_ROW);
  EXPECT_EQ(FindChunkKindByPrefix("Nothing"), 0);
  EXPECT_EQ(FindChunkKindByPrefix(""), 0);
  EXPECT_EQ(FindChunkKindByName("textparagraph"), CHUNK_TEXTPARAGRAPH);
  EXPECT_EQ(FindChunkKindByName("TEXTPARAGRAPH"), CHUNK_TEXTPARAGRAPH);
  EXPECT_EQ(FindChunkKindByName("TextPara"), 0);
  EXPECT_EQ(FindChunkKindByName("Nothing"), 0);
  EXPECT_STREQ(GetChunkKindName(CHUNK_HR, "Error"), "HR");
  EXPECT_STREQ(GetChunkKindName(46, "Error"), "RTField");
  EXPECT_STREQ(GetChunkKindName(47, "Error"), "Error");
  EXPECT_STREQ(GetChunkKindName(-1, "Error"), "Error");
  // Each name must lead back to its own index, so no two names may be equal when case is ignored.
  // For index 0 the check proves less, as 0 is also the answer for an unknown name.
  for (int k = 0; k < kChunkKindCount; ++k) EXPECT_EQ(FindChunkKindByName(chunk_kind_names[k]), k);
}

TEST(ChunkDefinition, PrinterWritesWhatParserCannotMake) {
  // Zeroed first, so next and text are null and the clause stands alone. The relation 42 and kind
  // 99 have no names, and each prints as "Error" while the instance number still comes out.
  chunkdef_info clause{};
  clause.relation = 42;
  clause.kind = 99;
  clause.instance_count = 1;
  clause.instance_start[0] = 3;
  EXPECT_EQ(Print(&clause), "Error Error 3");
  EXPECT_EQ(Print(nullptr), "Everything");
}

TEST(ChunkDefinition, TextsBeyondTheBufferAndTooManyInstancesAreRefused) {
  // 4,095 characters fit, 4,096 and 5,000 do not.
  std::string fits = "Table 1" + std::string(4095 - 7, ' ');
  EXPECT_NE(Parse(fits.c_str()), nullptr);
  std::string over = fits + " ";
  EXPECT_EQ(Parse(over.c_str()), nullptr);
  // 6 characters and 4,994 digits make 5,000. The size of the number is not what refuses it, as
  // the last case of this test shows.
  std::string huge = "Table " + std::string(4994, '1');
  EXPECT_EQ(Parse(huge.c_str()), nullptr);

  // 100 instance entries fit, 101 do not.
  std::string hundred = "Table 1";
  // Builds "Table 1,2,...,100", which is only 297 characters long, so the refusal of a 101st entry
  // comes from the entry limit and not from the length of the text.
  for (int i = 2; i <= 100; ++i) hundred.append(",").append(std::to_string(i));
  ClauseList list = Parse(hundred.c_str());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->instance_count, 100u);
  EXPECT_EQ(Print(list.get()), hundred);
  EXPECT_EQ(Parse((hundred + ",101").c_str()), nullptr);

  // Huge instance numbers saturate instead of wrapping.
  ClauseList big = Parse("Table 99999999999999");
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->instance_start[0], UINT32_MAX);
}

TEST(ChunkDefinition, PrinterStopsAtItsBuffer) {
  // Each "end table 1;" grows to "Ends With Table 1; ", so the canonical text outgrows the definition.
  std::string text;
  while (text.size() + 12 <= 4095) text += "end table 1;";
  // The loop stops at 341 clauses, 4,092 characters, which still parse. Printed in full they would
  // take 19 characters each, over 6,400 in all.
  ClauseList list = Parse(text.c_str());
  ASSERT_NE(list, nullptr);
  std::vector<char> out(kChunkDefinitionBufferSize);  // exactly the buffer: the sanitizer sees any overrun
  EXPECT_EQ(ZeltoRTChunk::CalculateDefinition(list.get(), out.data()), kChunkBadDefinition);
  EXPECT_EQ(std::strlen(out.data()), kChunkDefinitionBufferSize - 1);

  char small[10];
  // Ten bytes hold nine characters and the terminator, which is exactly "Ends With". A text that
  // is cut is still terminated, and the status tells that it was cut.
  EXPECT_EQ(PrintChunkDefinition(list.get(), small, sizeof small), kChunkBadDefinition);
  EXPECT_STREQ(small, "Ends With");
  // "HR 1" with its terminator needs exactly the 5 bytes allowed, so an exact fit counts as
  // success.
  EXPECT_EQ(PrintChunkDefinition(Parse("HR 1").get(), small, 5), 0);
  EXPECT_STREQ(small, "HR 1");
}

}  // namespace
