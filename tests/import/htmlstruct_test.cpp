// The recognisers of our renderer's section and table markup, the table measuring and the reshaping of tables that
// exceed the rich-text grid, on parsed documents.
#include <gtest/gtest.h>

#include <string>

#include "htmlimport_common.h"
#include "import/recognise.h"
#include "import/structstate.h"
#include "import/tableimport.h"

namespace {

using htmltest::Parsed;

class HtmlStruct : public testkit::ZeltoTest {
 protected:
  void SetUp() override {
    ZeltoTest::SetUp();
    session_ = NewSession();
  }
  std::unique_ptr<LSXLsiSession> session_;
};

TEST_F(HtmlStruct, SectionHeaders) {
  const struct {
    const char* html;
    int recognised;
    const char* title;
    uint32_t colour;
    uint32_t font;
  } cases[] = {
      // Colour and title font from the header class, title after the triangle.
      {"<div id=s class='RTSection1'><div class='sctnh-ff00001234'>\xE2\x96\xBC Chapter</div>"
       "<div class='sctnc1'>body</div></div>",
       1, "Chapter", 0x0000FF, 1234},
      // "sctnh-" alone: the title, no colour, the preset font.
      {"<div id=s class='RTSection1'><div class='sctnh-'>\xE2\x96\xB6 Closed</div><div class='sctnc1'>x</div></div>", 1,
       "Closed", 0, 0x0A000001},
      // A triangle alone in a span: the next text is the title.
      {"<div id=s><div class='sctnh-00ff00'><span>\xE2\x96\xBC</span> <b>Bold title</b></div><div>x</div></div>", 1,
       "Bold title", 0x00FF00, 0x0A000001},
      // A collapse image in a table: the three texts.
      {"<div id=s><table><tr><td><img src='/icons/_a_collapse.gif'></td><td>Ann</td><td>Subject</td><td>Date</td>"
       "</tr></table></div>",
       1, "Subject", 0, 0x0A000001},
      // An ordinary div.
      {"<div id=s><div class='x'>\xE2\x96\xBC not a header</div></div>", 0, "", 0, 0x0A000001},
  };
  for (const auto& c : cases) {
    Parsed p(session_.get(), c.html);
    ASSERT_EQ(p.status, 0);
    char first[kSectionTextSize] = {}, title[kSectionTitleSize] = {}, third[kSectionTextSize] = {};
    FONTID font{1, 0, 0, 10};
    uint32_t colour = 0;
    EXPECT_EQ(RecognizeSection(p.info, p.Id("s"), first, title, third, &font, &colour), c.recognised) << c.html;
    EXPECT_STREQ(title, c.title) << c.html;
    EXPECT_EQ(colour, c.colour) << c.html;
    EXPECT_EQ(FontIdToU32(font), c.font) << c.html;
    if (std::string(c.title) == "Subject") {
      EXPECT_STREQ(first, "Ann");
      EXPECT_STREQ(third, "Date");
    }
  }
}

TEST_F(HtmlStruct, TableShapes) {
  // A tabbed-table row: the id test ignores case, an empty title is no row of a tabbed table.
  {
    Parsed p(session_.get(),
             "<table><tr id='TTBL3ROW2' title='Tab two'><td>a</td></tr><tr id='ttbl3row3' title=''><td>b</td></tr>"
             "</table>");
    char title[kRecogniseLabelSize] = {};
    EXPECT_EQ(RecognizeTabbedTableRow(p.info, p.Id("TTBL3ROW2"), title), 1);
    EXPECT_STREQ(title, "Tab two");
    EXPECT_EQ(RecognizeTabbedTableRow(p.info, p.Id("ttbl3row3"), title), 0);
  }
  // Caption tables: an attribute-less first row with an empty cell, then the caption row; the table itself with
  // the caption row first is no caption table, the row is.
  {
    Parsed p(session_.get(),
             "<table id=t1><tr><td></td></tr><tr class='RTCapTblH'><td><table><tr><td><span>Cap one</span></td>"
             "</tr></table></td></tr><tr><td>x</td></tr></table>"
             "<table id=t2><tr id=r2 class='RTCapTblH'><td><table><tr><td>Cap two</td></tr></table></td></tr>"
             "<tr><td>y</td></tr></table>");
    char caption[kRecogniseLabelSize] = {};
    htmlnode_info* span = nullptr;
    EXPECT_EQ(RecognizeCaptionTable(p.info, p.Id("t1"), caption, &span), 1);
    EXPECT_STREQ(caption, "Cap one");
    ASSERT_NE(span, nullptr);
    EXPECT_EQ(RecognizeCaptionTable(p.info, p.Id("t2"), caption, nullptr), 0);
    EXPECT_EQ(RecognizeCaptionTable(p.info, p.Id("r2"), caption, nullptr), 1);
    EXPECT_STREQ(caption, "Cap two");
  }
  // A tab marker of a nested table is not the outer table's own label; the inner table carries one.
  {
    Parsed p(session_.get(),
             "<table id=outer><tr><td><table id=inner><tr><td><font size=4>&#x2302;</font>Label</td></tr></table>"
             "</td></tr></table>");
    char title[kRecogniseLabelSize] = {};
    EXPECT_EQ(RecognizeTabbedTableLabel(p.info, p.Id("outer"), title), 0);
    EXPECT_EQ(RecognizeTabbedTableLabel(p.info, p.Id("inner"), title), 1);
    EXPECT_STREQ(title, "Label");
  }
  // A table without rows holding such a font (as the parser leaves one inside svg) marks no tab.
  {
    Parsed p(session_.get(), "<table><tr><td><svg><table id=bare><font size=4>a</font></table></svg></td></tr></table>");
    EXPECT_EQ(RecognizeTabbedTableLabel(p.info, p.Id("bare"), nullptr), 0);
  }
  {
    Parsed p(session_.get(), "<table id=c class='RTClkTbl'><tr><td>a</td></tr></table><table id=d class='rtclktbl'>"
                             "<tr><td>b</td></tr></table>");
    EXPECT_EQ(IsClickTable(p.info, p.Id("c")), 1);
    EXPECT_EQ(IsClickTable(p.info, p.Id("d")), 0);  // the class test keeps case
  }
}

TEST_F(HtmlStruct, TabFontFromCss) {
  const struct {
    const char* style;
    int size;
    int face;
  } cases[] = {{"font-size:16px", 12, 1}, {"font-size:13px", 10, 1}, {"font-size:0.1em", 2, 1},
               {"font-size:2pc", 18, 1},  {"font-size:11pt; font-family: 'Courier', mono", 11, 4},
               {"font-family: serif", 10, 0}};
  for (const auto& c : cases) {
    Parsed p(session_.get(), std::string("<span id=s style=\"") + c.style + "\">x</span>");
    p.info->base_point_size = 10;
    FONTID font{};
    uint32_t colour = 0;
    uint16_t flags = 0;
    FontIdFromCss(nullptr, p.info, p.Id("s"), &font, &colour, &flags, 1);
    EXPECT_EQ(font.PointSize, c.size) << c.style;
    EXPECT_EQ(font.Face, c.face) << c.style;
  }
  Parsed p(session_.get(), "<span id=s style='color:#ff0000; text-decoration: underline line-through'><em>x</em></span>");
  FONTID font{};
  uint32_t colour = 0;
  uint16_t flags = 0;
  FontIdFromCss(nullptr, p.info, p.Id("s"), &font, &colour, &flags, 1);
  EXPECT_EQ(colour, 0x0000FFu);
  EXPECT_EQ(font.Attrib, kFontUnderline | kFontStrike | kFontBold);
}

TEST_F(HtmlStruct, MeasuringAndGrid) {
  Parsed p(session_.get(),
           "<table id=t><tr><td id=a rowspan=2>a</td><td id=b>b</td></tr><tr><td id=c>c</td></tr></table>");
  htmlnode_info* t = p.Id("t");
  uint32_t rows = 0, columns = 0;
  CountTableRowsColumns(p.info, t->first_child, &rows, &columns);
  EXPECT_EQ(rows, 2u);
  EXPECT_EQ(columns, 2u);
  p.info->level_cells = static_cast<importgridcell_info(*)[kImportGridRows][kImportGridColumns]>(
      std::calloc(kImportTableLevels, sizeof(*p.info->level_cells)));
  p.info->table_level = 1;
  BuildSpanGrid(p.info, t->first_child);
  const auto& g = p.info->level_cells[1];
  EXPECT_EQ(g[1][0].span_rows, 2);
  EXPECT_EQ(g[1][0].span_cols, 1);
  EXPECT_EQ(g[0][0].cell_flags, 0x0002 | 0x0008);
  uint8_t r = 0, c = 0;
  ASSERT_TRUE(FindEmittedTableCellPosition(p.info, p.Id("c"), &r, &c, 0, 0));
  EXPECT_EQ(r, 1);
  EXPECT_EQ(c, 1);  // the slot below "a" is covered
  ASSERT_TRUE(FindEmittedTableCellPosition(p.info, p.Id("a"), &r, &c, 0, 0));
  EXPECT_EQ(r, 1);  // a span's content stands at its bottom-right slot
  EXPECT_EQ(c, 0);
}

TEST_F(HtmlStruct, ColumnWidths) {
  const struct {
    const char* html;
    uint32_t columns;
    uint16_t widths[3];
    uint16_t table_width = 17280;  // as the conversion sets it from the table's width
  } cases[] = {
      {"<table id=t><tr><td>a</td><td>b</td><td>c</td></tr></table>", 3, {5760, 5760, 5760}},
      // Pixels are whole twips (15 each): no rounding loss; the sum is the table's width, so no fitting.
      {"<table id=t width=600><tr><td width=100>a</td><td width=200>b</td><td width=300>c</td></tr></table>",
       3,
       {1500, 3000, 4500},
       9000},
      {"<table id=t><colgroup><col width='50%'><col width='50%'></colgroup><tr><td width=10>a</td><td>b</td></tr>"
       "</table>",
       2,
       {8640, 8640, 0}},
      {"<table id=t><tr><td colspan=2 width=500>a</td></tr><tr><td width=100>b</td><td width=200>c</td></tr>"
       "</table>",
       2,
       {1500, 3000, 0}},
  };
  for (const auto& c : cases) {
    Parsed p(session_.get(), c.html);
    htmlnode_info* t = p.Id("t");
    structstate_info* st = StructStateOf(p.info);
    p.info->level_cells = static_cast<importgridcell_info(*)[kImportGridRows][kImportGridColumns]>(
        std::calloc(kImportTableLevels, sizeof(*p.info->level_cells)));
    p.info->table_level = 1;
    BuildSpanGrid(p.info, t->first_child);
    st->table_widths[1] = c.table_width;
    ComputeColumnWidths(p.info, t, c.columns);
    for (uint32_t i = 0; i < c.columns; ++i) EXPECT_EQ(st->column_widths[1][i], c.widths[i]) << c.html << " " << i;
  }
}

TEST_F(HtmlStruct, OversizedTablesFitTheGrid) {
  // 300 rows of 70 cells: rows past 255 go on in a second table, cells past the 64th join the 64th cell.
  std::string html = "<table id=t border=1>";
  for (int r = 0; r < 300; ++r) {
    html += "<tr>";
    for (int c = 0; c < 70; ++c) html += "<td>r" + std::to_string(r) + "c" + std::to_string(c) + "</td>";
    html += "</tr>";
  }
  html += "</table>";
  Parsed p(session_.get(), html);
  htmlnode_info* t = p.Id("t");
  EXPECT_EQ(FitTableToGrid(p.info, t), 1);
  uint32_t rows = 0, columns = 0;
  CountTableRowsColumns(p.info, t->first_child, &rows, &columns);
  EXPECT_EQ(rows, 255u);
  EXPECT_EQ(columns, 64u);
  htmlnode_info* more = t->next;
  ASSERT_NE(more, nullptr);
  ASSERT_NE(more->element, nullptr);
  EXPECT_STREQ(more->element, "table");
  EXPECT_STREQ(GetAttributeValue(more, "border"), "1");
  // The walker reaches the further table next and fits it the same way.
  FitTableToGrid(p.info, more);
  CountTableRowsColumns(p.info, more->first_child, &rows, &columns);
  EXPECT_EQ(rows, 45u);
  EXPECT_EQ(columns, 64u);
  // The text of every cell is still in the tree.
  const std::string body = p.Body();
  for (int c : {0, 63, 64, 69}) EXPECT_NE(body.find("r299c" + std::to_string(c)), std::string::npos) << c;
  // Spans are held to the table: a rowspan beyond the last row and a colspan beyond the grid.
  Parsed q(session_.get(), "<table id=t><tr><td rowspan=1000 colspan=500>a</td><td>b</td></tr><tr><td>c</td></tr>"
                           "</table>");
  FitTableToGrid(q.info, q.Id("t"));
  htmlnode_info* a = FindFirstElement(q.Id("t"), "td");
  EXPECT_STREQ(GetAttributeValue(a, "rowspan"), "2");
  EXPECT_STREQ(GetAttributeValue(a, "colspan"), "64");
}

}  // namespace
