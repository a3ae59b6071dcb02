// A hidden paragraph in a table cell: the nested table after it gets no line break of its own (old-style markup,
// hidden paragraphs respected), rendered through the chunk's render road from a saved note.
#include <gtest/gtest.h>

#include <string>

#include "chunk/rtchunki.h"
#include "platform/records/cdrecords.h"
#include "render/pabregistry.h"
#include "render/render.h"
#include "testkit/validator.h"
#include "walk_fixture.h"

using testkit::CdBuilder;

namespace {

class HiddenCellTest : public RenderWalkTest {
 protected:
  std::string Rendered(const CdBuilder& b, const std::string& options) {
    ZeltoRTItem* item = LoadItem(b.Records());
    ZeltoRTChunk* chunk = item->DefineChunk("Everything");
    EXPECT_NE(chunk, nullptr);
    std::string html;
    EXPECT_EQ(RenderChunkText(chunk, "XHTML 1.0", options.c_str(), &html), 0);
    return html;
  }
};

// An outer table whose one cell holds a paragraph of definition `id` ("cell text") and a nested table.
CdBuilder CellWithNestedTable(uint16_t id) {
  CdBuilder b;
  Def(b, 1, 0);
  Def(b, 2, kPabFlagHiddenRead);
  b.Paragraph().PabReference(1).Text("before");
  b.TableBegin().Cell(0, 0);
  b.Paragraph().PabReference(id).Text("cell text");
  b.TableBegin(0, 0, true).Cell(testkit::CellSpec{}, true);
  b.Paragraph().PabReference(1).Text("inner");
  b.TableEnd(true);
  b.TableEnd();
  b.Paragraph().PabReference(1).Text("after");
  return b;
}

// The output between the outer cell's start and the nested table.
std::string BeforeNestedTable(const std::string& html) {
  const size_t cell = html.find("<td");
  const size_t inner = cell == std::string::npos ? cell : html.find("<table", cell);
  if (inner == std::string::npos) return "<no nested table>";
  return html.substr(cell, inner - cell);
}

TEST_F(HiddenCellTest, NoLineBreakForAHiddenParagraphBeforeANestedTable) {
  const std::string options = "Generation=Fragment StandardFontTags=Yes RespectHiddenFormulas=Yes";
  struct Case {
    const char* what;
    uint16_t id;
    bool textShown;
    bool lineBreak;
  };
  const Case cases[] = {
      {"visible paragraph", 1, true, true},
      {"hidden paragraph", 2, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string html = Rendered(CellWithNestedTable(c.id), options);
    const std::string lead = BeforeNestedTable(html);
    EXPECT_EQ(lead.find("cell text") != std::string::npos, c.textShown) << html;
    EXPECT_EQ(lead.find("<br") != std::string::npos, c.lineBreak) << html;
    EXPECT_NE(html.find("inner"), std::string::npos) << html;
    EXPECT_NE(html.find("after"), std::string::npos) << html;
  }
  // Outside tables a hidden paragraph before a table keeps the table's line break.
  CdBuilder top;
  Def(top, 1, 0);
  Def(top, 2, kPabFlagHiddenRead);
  top.Paragraph().PabReference(1).Text("shown");
  top.Paragraph().PabReference(2).Text("secret");
  top.TableBegin().Cell(0, 0);
  top.Paragraph().PabReference(1).Text("cell");
  top.TableEnd();
  const std::string html = Rendered(top, options);
  const size_t table = html.find("<table");
  ASSERT_NE(table, std::string::npos) << html;
  EXPECT_EQ(html.find("secret"), std::string::npos) << html;
  EXPECT_NE(html.rfind("<br", table), std::string::npos) << html;
}

}  // namespace
