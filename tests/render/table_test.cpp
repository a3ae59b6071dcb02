// Tables rendered from records saved in a note: the table model's walks, rows and cells with merged regions,
// the table element, border classes, tabbed, caption and click tables, and tables continued over runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "platform/formula/formula.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "media/imageexport.h"
#include "chunk/rtchunki.h"
#include "render/closetag.h"
#include "render/render.h"
#include "render/tablemodel.h"
#include "testkit/validator.h"
#include "walk_fixture.h"

using testkit::CdBuilder;
using testkit::Font;

namespace {

// The markup with the attributes of td, th and tr elements removed, for comparing the structure.
std::string Structure(const std::string& html) {
  // The first pass keeps only the element name through $1, so "<td class='x' width='5'>" becomes
  // "<td>". Attributes of the table element stay, which is why tests can still look for "<table
  // class=..." in the result.
  std::string s = std::regex_replace(html, std::regex("<(td|th|tr)( [^>]*)?>"), "<$1>");
  // Paragraph divs, line breaks and the whole colgroup go too, leaving cell text directly between
  // its tags. The dot matches no newline here, so a colgroup is removed only when it stands on one
  // line.
  s = std::regex_replace(s, std::regex("<div[^>]*>|</div>|<br ?/?>|<colgroup>.*?</colgroup>"), "");
  return s;
}

// One table cell as a test describes it, turned into a record by AddCell. For a merged region, row
// and column are the position of its last cell (bottom right), and the spans count back from
// there: row 1, column 1 with spans 2 and 2 covers (0,0) to (1,1). The defaults give an unmerged
// cell at the origin, one inch (1440 twips) wide.
struct Cell {
  uint8_t row = 0, column = 0;
  uint8_t flags = 0;
  uint8_t row_span = 1, column_span = 1;
  uint16_t borders = 0;     // 4-bit borders (left, right, top, bottom nibbles from the lowest); used with flag 0x02
  uint8_t border_byte = 0;
  uint16_t width = 1440;
  uint16_t palette = 0;
  bool nested = false;
};

// Appends the cell record only; what is added to the builder afterwards becomes the cell's content
// until the next cell or the table end. The margins are worked out from column, span and width, so
// all cells of a table need the same width for their edges to meet.
CdBuilder& AddCell(CdBuilder& b, const Cell& c) {
  CDTABLECELL r{};
  r.Row = c.row;
  r.Column = c.column;
  // Counts back from the region's last column: column 1 with span 2 gives first 0, so margins 0
  // and 2880. The unsigned arithmetic wraps for a span wider than the columns before it: column 0
  // with span 5 gives a left margin of 59776 after the cast to 16 bits, which the damaged-span
  // test relies on. Span 0 makes both margins equal, a cell of no width.
  const unsigned first = c.column + 1u - c.column_span;
  r.LeftMargin = static_cast<uint16_t>(first * c.width);
  r.RightMargin = static_cast<uint16_t>((c.column + 1u) * c.width);
  r.Border = c.border_byte;
  r.Flags = c.flags;
  r.v42Border = c.borders;
  r.RowSpan = c.row_span;
  r.ColumnSpan = c.column_span;
  r.BackgroundColor = c.palette;
  return b.Struct(c.nested ? SIG_CD_NESTEDTABLECELL : SIG_CD_TABLECELL, r);
}

// The id must name a paragraph definition that the test has already added with Def; the reference
// has to follow the paragraph record and precede the text it applies to.
CdBuilder& Para(CdBuilder& b, const std::string& text, uint16_t id = 1) {
  return b.Paragraph().PabReference(id).Text(text);
}

// An attributes record (CDIDNAME or its cell form) with the given texts.
CdBuilder& IdName(CdBuilder& b, uint16_t signature, const std::string& id, const std::string& cls,
                  const std::string& style, const std::string& title, const std::string& other,
                  const std::string& name = {}) {
  // The record holds only the six lengths. They are taken from the strings themselves, so they
  // agree with the text appended below; a test that wants false lengths fills the record itself.
  CDIDNAME r{};
  r.IdLength = static_cast<uint16_t>(id.size());
  r.ClassLength = static_cast<uint16_t>(cls.size());
  r.StyleLength = static_cast<uint16_t>(style.size());
  r.TitleLength = static_cast<uint16_t>(title.size());
  r.ExtraLength = static_cast<uint16_t>(other.size());
  r.NameLength = static_cast<uint16_t>(name.size());
  // The texts follow the record without separators and are told apart only by the lengths, so this
  // order is part of the format and must not change.
  return b.Struct(signature, r, id + cls + style + title + other + name);
}

// Has to be added directly before the table begin it describes. The tests use viewer type 1 for
// click tables, 4 for tabbed, 5 for a type that needs a flag as well, 8 for caption tables and 0
// for plain ones. The two bit fields hold one bit per column, the first 32 columns in bits1 and
// the rest in bits2.
CdBuilder& PreTable(CdBuilder& b, uint8_t viewer, uint32_t flags = 0, uint8_t columns = 0, uint32_t bits1 = 0,
                    uint32_t bits2 = 0, uint16_t minHeight = 0) {
  CDPRETABLEBEGIN r{};
  r.Flags = flags;
  r.Columns = columns;
  r.ColumnSizingBits1 = bits1;
  r.ColumnSizingBits2 = bits2;
  r.ViewerType = viewer;
  r.MinRowHeight = minHeight;
  return b.Struct(SIG_CD_PRETABLEBEGIN, r);
}

// Belongs between the cell record and the cell's text. At most 127 bytes are copied into the
// zeroed record, so a longer label is cut there.
CdBuilder& Label(CdBuilder& b, const std::string& text, uint16_t flags = 0x2) {
  CDTABLELABEL r{};
  std::memcpy(r.Label, text.data(), text.size() < 127 ? text.size() : 127);
  r.Flags = flags;
  return b.Struct(SIG_CD_TABLELABEL, r);
}

// A plain table of rows x columns with one paragraph per cell, named "r<row>c<column>".
CdBuilder& Grid(CdBuilder& b, int rows, int columns, uint16_t tableFlags = 0) {
  // Cells go in row by row, the order in which the walks expect them. Every paragraph refers to
  // definition 1, so the caller adds that definition first.
  b.TableBegin(tableFlags);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) {
      Cell cell;
      cell.row = static_cast<uint8_t>(r);
      cell.column = static_cast<uint8_t>(c);
      AddCell(b, cell);
      Para(b, "r" + std::to_string(r) + "c" + std::to_string(c));
    }
  return b.TableEnd();
}

// Ends with a space because tests append their own options straight after it.
const std::string kDocument = "Generation=Document MoveStylesInline=No ForceFontFace=No ForceFontSize=No "
                              "ForceFontColor=No ";

// Adds three ways into the renderer to the fixture: RenderWith for settings beyond the option
// text, Document for validated output in both doctypes, and Nodes with CellAt for tests that call
// the table model directly on the record list.
class TableTest : public RenderWalkTest {
 protected:
  // Renders with the context adjusted before the walk (settings the option text cannot give).
  Rendered RenderWith(const CdBuilder& b, const std::string& options, const std::function<void(render_info*)>& adjust,
                      const char* doctype = "XHTML 1.0") {
    ZeltoRTItem* item = LoadItem(b.Records());
    render_info* owned = nullptr;
    render_info* ri = nullptr;
    Rendered r;
    // Two pointers come back: ri is the context to work with, while owned is the one handed to the
    // release call at the end.
    EXPECT_EQ(AcquireRenderContext(session_, &owned, 0, doctype, options.c_str(), 0, nullptr, &ri), 0);
    if (ri == nullptr) return r;
    // Zero-filled, so the output can be read as a C string wherever the walk stops writing.
    std::vector<char> buffer(kRenderOutputSize, '\0');
    ri->settings.output_buffer = buffer.data();
    // The write position starts at the beginning of the buffer, as no start markup is put in front
    // here; TableContinuedOverRuns shows the other case.
    ri->run.streams.pos3 = buffer.data();
    ri->run.rt_item = item;
    ri->run.current_node = item->state->loaded->first;
    // Finds the last record, because the walk takes both its first and its last node. An empty
    // list leaves both null.
    cdrecord_info* last = ri->run.current_node;
    while (last != nullptr && last->next != nullptr) last = last->next;
    ri->run.end_node = last;
    // The paragraph definitions are gathered before the walk, so that references met during it can
    // be resolved.
    CollectPABNodes(ri, ri->run.current_node);
    // Runs after everything else is set up, so the caller's change is not overwritten before the
    // walk.
    adjust(ri);
    r.status = PrXMLStr(ri, 0, 0, kWalkRenderAndFinish);
    r.text = buffer.data();
    // The buffer belongs to the local vector, so the context must let go of it before it is
    // released.
    ri->settings.output_buffer = nullptr;
    ReleaseRenderContext(session_, &owned);
    return r;
  }
  // The document in both doctypes, each validated; the XHTML text comes back.
  std::string Document(const CdBuilder& b, const std::string& options) {
    // The checks are expectations rather than assertions, so a failed status or validation is
    // reported with its markup and the caller still gets the text to examine.
    const auto x = Render(b.Records(), kDocument + options, "XHTML 1.0", kXhtmlStart);
    EXPECT_EQ(x.status, 0);
    const auto vx = testkit::ValidateXhtml10(x.text);
    EXPECT_TRUE(vx.valid) << vx.messages << "\n" << x.text;
    // The same records go through a second, independent render, since HTML 4.01 and XHTML differ
    // in rules such as how empty elements are closed.
    const auto h = Render(b.Records(), kDocument + options, "HTML", kHtmlStart);
    EXPECT_EQ(h.status, 0);
    const auto vh = testkit::ValidateHtml401(h.text);
    EXPECT_TRUE(vh.valid) << vh.messages << "\n" << h.text;
    return x.text;
  }
  // The nodes of the saved records, in order.
  std::vector<cdrecord_info*> Nodes(const CdBuilder& b) {
    // The returned pointers are the item's own nodes, not copies, so the model functions can
    // follow their links to neighbours.
    ZeltoRTItem* item = LoadItem(b.Records());
    std::vector<cdrecord_info*> nodes;
    for (cdrecord_info* n = item->state->loaded->first; n != nullptr; n = n->next) nodes.push_back(n);
    return nodes;
  }
  // Returns the nth match counted from 0, or null when there are fewer. The countdown stands last
  // in the condition, so it moves only for cells at the wanted position.
  static cdrecord_info* CellAt(const std::vector<cdrecord_info*>& nodes, int row, int column, size_t nth = 0) {
    for (cdrecord_info* n : nodes)
      if (IsTableCellRecord(n) && CellRow(n) == row && CellColumn(n) == column && nth-- == 0) return n;
    return nullptr;
  }
};

// A 2x2 region owned at (1,1): the region's first position is flagged covered vertically, the rest of its first
// row horizontally, its further rows vertically.
CdBuilder TwoByTwoRegion(int rows, int columns) {
  // The region always takes the four cells at the top left; larger sizes add ordinary cells to the
  // right and below. With 2 x 2 nothing but the region is left, and with 3 x 2 its second row has
  // no cell of its own.
  CdBuilder b;
  Def(b, 1);
  PreTable(b, 0);
  b.TableBegin();
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) {
      Cell cell;
      cell.row = static_cast<uint8_t>(r);
      cell.column = static_cast<uint8_t>(c);
      if (r == 0 && c == 0) cell.flags = 0x08;
      else if (r == 0 && c == 1) cell.flags = 0x04;
      else if (r == 1 && c == 0) cell.flags = 0x08;
      // The owner sits at the region's last position and counts its spans back up and left, so it
      // comes after the three covered cells in the record order.
      if (r == 1 && c == 1) cell.row_span = cell.column_span = 2;
      AddCell(b, cell);
      // Covered cells get no paragraph at all. Only the owner and the cells outside the region
      // carry text, which the tests then look for by name.
      if (!(cell.flags & 0x0C)) Para(b, r == 1 && c == 1 ? "owner" : "r" + std::to_string(r) + "c" + std::to_string(c));
    }
  b.TableEnd();
  return b;
}

TEST_F(TableTest, ModelWalks) {
  const auto nodes = Nodes(TwoByTwoRegion(2, 2));
  cdrecord_info* owner = CellAt(nodes, 1, 1);
  ASSERT_NE(owner, nullptr);
  // Only the region's first position leads to the owner; the horizontally covered cell beside it
  // gives null, and the owner gives itself. This lets a walk write the merged cell once, at the
  // place where HTML wants it.
  EXPECT_EQ(FindSpanningCell(nullptr, CellAt(nodes, 0, 0)), owner);
  EXPECT_EQ(FindSpanningCell(nullptr, CellAt(nodes, 0, 1)), nullptr);
  EXPECT_EQ(FindSpanningCell(nullptr, owner), owner);
  EXPECT_EQ(FindSpanningCell(nullptr, nodes.front()), nullptr);  // not a cell
  cdrecord_info* first = CellAt(nodes, 0, 0);
  ASSERT_NE(first, nullptr);
  // At either end of the table the walks stop on the table's own begin and end records instead of
  // returning null, so callers have to test what they got.
  EXPECT_TRUE(IsTableBeginRecord(FindPreviousCell(nullptr, first, 0)));
  EXPECT_TRUE(IsTableEndRecord(FindNextCell(nullptr, owner)));
  EXPECT_TRUE(IsTableEndRecord(FindTableEnd(nullptr, first)));
  // The same distinction from the other side: the owner answers for the region's first cell, but
  // not for the covered cell at (0,1).
  EXPECT_EQ(IsSpanningCellOf(nullptr, first, owner), 1);
  EXPECT_EQ(IsSpanningCellOf(nullptr, CellAt(nodes, 0, 1), owner), 0);

  // A nested table inside the first cell is skipped with its end.
  CdBuilder n;
  // The nested cell lies between the two outer ones in the record list, so a walk that took the
  // next cell record of any kind would stop inside the inner table.
  Def(n, 1);
  n.TableBegin();
  AddCell(n, {});
  n.TableBegin(0, 0, true);
  Cell inner;
  inner.nested = true;
  AddCell(n, inner);
  Para(n, "inner");
  n.TableEnd(true);
  Cell second;
  second.column = 1;
  AddCell(n, second);
  n.TableEnd();
  const auto nested = Nodes(n);
  cdrecord_info* outerFirst = nullptr;
  for (cdrecord_info* x : nested)
    if (x->signature == 0xA4) {
      outerFirst = x;
      break;
    }
  ASSERT_NE(outerFirst, nullptr);
  cdrecord_info* next = FindNextCell(nullptr, outerFirst);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->signature, 0xA4);
  // Column 1 shows that the walk left the inner table, whose only cell is in column 0.
  EXPECT_EQ(CellColumn(next), 1);
}

TEST_F(TableTest, SharedEdges) {
  // Two cells side by side: equal facing widths draw the edge once; a different one is reported.
  CdBuilder b;
  Def(b, 1);
  b.TableBegin();
  Cell left;
  left.flags = 0x02;
  // One nibble per side, from the lowest: left, right, top, bottom. Here each side has width 1.
  left.borders = 0x1111;
  AddCell(b, left);
  Para(b, "a");
  Cell right = left;
  right.column = 1;
  right.borders = 0x1131;  // left border 1 ... right 3
  AddCell(b, right);
  Para(b, "b");
  b.TableEnd();
  const auto nodes = Nodes(b);
  cdrecord_info* a = CellAt(nodes, 0, 0);
  cdrecord_info* c = CellAt(nodes, 0, 1);
  int other = -1;
  // The return value 1 means that the edge needs no separate treatment: the left cell's right
  // border is 1, the same as the width passed in.
  EXPECT_EQ(GetNeighbourCellBorder(nullptr, c, kEdgeLeft, 1, &other, 0), 1);
  // Here the widths differ. The left cell asks about its right edge with width 3, the right cell's
  // left border is 1, so the result is 0 and the neighbour's width comes back through the pointer.
  EXPECT_EQ(GetNeighbourCellBorder(nullptr, a, kEdgeRight, 3, &other, 0), 0);
  EXPECT_EQ(other, 1);
  // At the table's outer edge there is no neighbour to disagree with, so the result is 1 even for
  // a width of 7 that no cell here has.
  EXPECT_EQ(GetNeighbourCellBorder(nullptr, a, kEdgeLeft, 7, &other, 0), 1);  // column 0
  EXPECT_EQ(GetNeighbourCellBorder(nullptr, a, kEdgeTop, 7, &other, 0), 1);   // row 0

  // Look-through: the covered neighbour above is replaced by its region's owner.
  CdBuilder m;
  Def(m, 1);
  m.TableBegin();
  Cell covered;
  // The covered cell is given borders of 0 and its owner borders of 2, so the answers below show
  // which of the two was read.
  covered.flags = 0x02 | 0x04;
  covered.borders = 0x0000;
  AddCell(m, covered);
  Cell owner;
  owner.column = 1;
  owner.column_span = 2;
  owner.flags = 0x02;
  owner.borders = 0x2222;
  AddCell(m, owner);
  Para(m, "owner");
  Cell below;
  below.row = 1;
  below.flags = 0x02;
  // Only the third nibble is set: a top border of 2 and no others.
  below.borders = 0x0200;
  AddCell(m, below);
  Para(m, "below");
  m.TableEnd();
  const auto mn = Nodes(m);
  cdrecord_info* under = CellAt(mn, 1, 0);
  // With look-through on, the covered cell at (0,0) stands for its owner at (0,1), whose bottom
  // border 2 equals the 2 passed in.
  EXPECT_EQ(GetNeighbourCellBorder(nullptr, under, kEdgeTop, 2, &other, 1), 1);
  // Reset to a value no border has, so the 0 expected below must have been written by the call.
  other = -1;
  // Without look-through the covered cell's own bottom border counts: 0 against 2, a difference.
  EXPECT_EQ(GetNeighbourCellBorder(nullptr, under, kEdgeTop, 2, &other, 0), 0);
  EXPECT_EQ(other, 0);
}

TEST_F(TableTest, ColoursAndColumnBits) {
  // The scale is not the 1 to 21 of the web accessibility guidelines: black against white gives
  // 256, and a colour against itself gives 1. Thresholds compared with this ratio have to be
  // chosen for this scale.
  EXPECT_DOUBLE_EQ(ColorContrastRatio(0, 0, 0, 255, 255, 255), 256.0);
  EXPECT_DOUBLE_EQ(ColorContrastRatio(12, 200, 90, 12, 200, 90), 1.0);
  unsigned r = 0, g = 0, bl = 0;
  // Red is in the lowest byte and blue in the highest, the reverse of a CSS hex colour: 0x123456
  // gives red 0x56, green 0x34 and blue 0x12.
  SplitColorValue(0x123456, &r, &g, &bl);
  EXPECT_EQ(r, 0x56u);
  EXPECT_EQ(g, 0x34u);
  EXPECT_EQ(bl, 0x12u);
  // The first byte holds flags and bytes 2 to 4 red, green and blue. The 9s are there to be
  // ignored: with flag 0x04 they must not reach the output.
  const uint8_t none[6] = {0x04, 0, 9, 9, 9, 0};
  const uint8_t red[6] = {0x01, 0, 255, 0, 0, 0};
  // A record without a colour takes the one passed as the last argument. The middle argument
  // decides whether it is written fully transparent (alpha 0) or as a plain colour; a record with
  // a colour of its own ignores both.
  EXPECT_EQ(FormatColorCSS(none, 1, 0xFFFFFF), "rgba(255,255,255,0)");
  EXPECT_EQ(FormatColorCSS(none, 0, 0x00FF00), "rgb(0,255,0)");
  EXPECT_EQ(FormatColorCSS(red, 1, 0xFFFFFF), "rgb(255,0,0)");

  // All tables have 40 columns, so 32 bits in the first field and the low 8 of the second count.
  // 0xFF covers columns 33 to 40; 0x7F misses column 40, and 0xFFFFFFFE misses column 1. The last
  // case sets bits beyond column 40, which must make no difference.
  struct Case {
    uint32_t bits1, bits2;
    int expected;
  } cases[] = {{0xFFFFFFFF, 0xFF, 1}, {0xFFFFFFFF, 0x7F, 0}, {0xFFFFFFFE, 0xFF, 0}, {0xFFFFFFFF, 0xFFFFFFFF, 1}};
  for (const Case& c : cases) {
    CdBuilder b;
    PreTable(b, 0, 0, 40, c.bits1, c.bits2);
    const auto nodes = Nodes(b);
    EXPECT_EQ(AreAllColumnsFixed(nodes.front()), c.expected) << std::hex << c.bits1 << " " << c.bits2;
  }
}

TEST_F(TableTest, MergedRegionIsWrittenAtItsFirstPosition) {
  // The owner's record is at (1,1), after the cells of row 0, yet its text and spans must appear
  // in the first row, because HTML places a spanning cell by its top left corner.
  const std::string out = Document(TwoByTwoRegion(3, 3), "");
  EXPECT_NE(out.find("colspan='2' rowspan='2'"), std::string::npos) << out;
  EXPECT_NE(Structure(out).find("<table class='duderu-table'"), std::string::npos) << out;
  const std::string s = Structure(out);
  // Row 1 keeps only r1c2, since its other two positions belong to the region. Writing anything
  // for them would push r1c2 into a fourth column.
  EXPECT_NE(s.find("<tr><td>owner</td><td>r0c2</td></tr><tr><td>r1c2</td></tr><tr><td>r2c0</td><td>r2c1</td>"
                   "<td>r2c2</td></tr></table>"),
            std::string::npos)
      << s;

  // A merged first row keeps the automatic layout unless notes.ini says otherwise.
  EXPECT_EQ(out.find("table-layout:fixed;"), std::string::npos) << out;
  SetIni("DrovantixDisableFixedLayout", 1);
  const std::string fixedLayout = Document(TwoByTwoRegion(3, 3), "");
  // Put back to 0 so that the render below runs with the default again.
  SetIni("DrovantixDisableFixedLayout", 0);
  EXPECT_NE(fixedLayout.find("table-layout:fixed;"), std::string::npos) << fixedLayout;

  // A row whose cells are all covered by the region above is an empty row (which no doctype allows: not
  // validated).
  const std::string full = Render(TwoByTwoRegion(3, 2).Records(), kDocument, "XHTML 1.0", kXhtmlStart).text;
  EXPECT_NE(Structure(full).find("<tr><td>owner</td></tr><tr></tr><tr><td>r2c0</td><td>r2c1</td></tr>"),
            std::string::npos)
      << full;
}

TEST_F(TableTest, CellIdsHeadersAndEmptyCells) {
  CdBuilder b;
  Def(b, 1);
  Grid(b, 2, 3);
  // Ids count from 1, so the last cell, at row 0-based 1 and column 0-based 2, is r2_c3.
  const std::string tagged = Document(b, "AutoTag=Cell");
  EXPECT_NE(tagged.find("id='tbl1_r2_c3'"), std::string::npos) << tagged;

  CdBuilder d;
  Def(d, 1);
  // The attributes record comes before the table it applies to. The setting in it is an
  // instruction to the renderer: it turns the first row into header cells and must not show up as
  // an attribute, which the last check of this block confirms.
  IdName(d, 0xFF7A, "", "", "", "", "VexilDataTable=1");
  Grid(d, 2, 2);
  const std::string data = Document(d, "");
  EXPECT_TRUE(std::regex_search(data, std::regex("<th[^>]* id='c1'"))) << data;
  EXPECT_TRUE(std::regex_search(data, std::regex("<th[^>]* id='c2'"))) << data;
  // The other cells name the header of their column by its id, so the ids in the first row and
  // these references have to be built the same way.
  EXPECT_NE(data.find("headers='c1'"), std::string::npos) << data;
  EXPECT_NE(data.find("headers='c2'"), std::string::npos) << data;
  EXPECT_EQ(data.find("VexilDataTable"), std::string::npos) << data;

  // An empty cell gets a line break with "FillEmptyTableCells=".
  CdBuilder e;
  Def(e, 1);
  e.TableBegin();
  // The first cell is added without any paragraph, so nothing in the records would give it
  // content.
  AddCell(e, {});
  Cell second;
  second.column = 1;
  AddCell(e, second);
  Para(e, "x");
  e.TableEnd();
  const std::string filled = Document(e, "FillEmptyTableCells=Yes");
  EXPECT_NE(filled.find("<br />"), std::string::npos) << filled;
  // The break must stand before the text of the second cell, so it is the filler of the empty one
  // and not something from the other cell.
  EXPECT_LT(filled.find("<br />"), filled.find("x</")) << filled;
  const std::string bare = Document(e, "FillEmptyTableCells=No");
  EXPECT_NE(Structure(bare).find("<tr><td></td><td>"), std::string::npos) << bare;
}

TEST_F(TableTest, BackgroundColours) {
  // A gradient running sideways in a right-to-left paragraph goes to the left.
  CdBuilder g;
  Def(g, 1, 0, 0x4000);
  g.Paragraph().PabReference(1);
  g.TableBegin();
  Cell cell;
  cell.flags = 0x10 | 0x40;
  AddCell(g, cell);
  // Two colour values of six bytes each, start then end. Within each, byte 0 is the flag and bytes
  // 2 to 4 are red, green and blue, so index 2 is the red of the start and index 10 (6 + 4) the
  // blue of the end.
  std::string colours(12, '\0');
  colours[0] = 1;  // start: red
  colours[2] = static_cast<char>(255);
  colours[6] = 1;  // end: blue
  colours[10] = static_cast<char>(255);
  g.Record(SIG_CD_TABLECELL_COLOR, colours);
  Para(g, "g");
  g.TableEnd();
  const std::string rtl = Document(g, "CSS3=all");
  // The order of the colours stays as recorded; only the direction keyword follows the paragraph's
  // reading direction.
  EXPECT_NE(rtl.find("linear-gradient(to left, rgb(255,0,0), rgb(0,0,255))"), std::string::npos) << rtl;

  // Palette 0 without style flags: no colour; a palette colour: bgcolor.
  CdBuilder p;
  Def(p, 1);
  p.TableBegin();
  AddCell(p, {});
  Para(p, "plain");
  Cell coloured;
  coloured.column = 1;
  coloured.palette = 2;  // red
  AddCell(p, coloured);
  Para(p, "red");
  p.TableEnd();
  const std::string pal = Document(p, "");
  // One occurrence for two cells: the cell with palette 0 has no attribute at all, rather than one
  // naming a default colour.
  EXPECT_EQ(Count(pal, "bgcolor"), 1u) << pal;
  EXPECT_NE(pal.find("bgcolor='#ff0000'"), std::string::npos) << pal;
}

TEST_F(TableTest, TableElement) {
  // All paragraphs hidden: no table.
  CdBuilder h;
  Def(h, 1);
  Def(h, 2, kPabFlagHideRead);
  Para(h, "before");
  Grid(h, 1, 2);
  // Definition 2 is hidden, but no paragraph refers to it, so it has no effect on the table.
  const std::string hiddenGrid = Structure(Document(h, "RespectHiddenFormulas=Yes"));
  EXPECT_NE(hiddenGrid.find("<table"), std::string::npos);  // definition 1 is visible
  CdBuilder h2;
  Def(h2, 1);
  Def(h2, 2, kPabFlagHideRead);
  Para(h2, "before");
  h2.TableBegin();
  AddCell(h2, {});
  // The only paragraph in the table uses the hidden definition, so the table element goes as well;
  // text after the table must survive.
  Para(h2, "secret", 2);
  h2.TableEnd();
  Para(h2, "after");
  const std::string hidden = Document(h2, "RespectHiddenFormulas=Yes");
  EXPECT_EQ(hidden.find("<table"), std::string::npos) << hidden;
  EXPECT_NE(hidden.find("after"), std::string::npos) << hidden;
  // A table without paragraph references stays visible.
  CdBuilder bare;
  bare.TableBegin();
  AddCell(bare, {});
  bare.Text("machine");
  bare.TableEnd();
  EXPECT_NE(Document(bare, "RespectHiddenFormulas=Yes").find("<table"), std::string::npos);

  // AutoTag names tables, nested ones by level.
  CdBuilder n;
  Def(n, 1);
  n.TableBegin();
  AddCell(n, {});
  Para(n, "outer");
  n.TableBegin(0, 0, true);
  Cell inner;
  inner.nested = true;
  AddCell(n, inner);
  Para(n, "inner");
  n.TableEnd(true);
  n.TableEnd();
  const std::string tagged = Document(n, "AutoTag=Table");
  EXPECT_NE(tagged.find("id='tbl1'"), std::string::npos) << tagged;
  EXPECT_NE(tagged.find("id='n2tbl2'"), std::string::npos) << tagged;

  // 30,000 twips count as 28,800 (1,920 pixels).
  CdBuilder w;
  Def(w, 1);
  w.TableBegin();
  Cell wide;
  wide.width = 30000;
  AddCell(w, wide);
  Para(w, "wide");
  w.TableEnd();
  const std::string width = Document(w, "");
  // At 1440 twips to the inch and 96 pixels to the inch a pixel is 15 twips, so the limit of
  // 28,800 gives 1920 pixels where the recorded width would have given 2000.
  EXPECT_NE(width.find("width:1920px;"), std::string::npos) << width;
  EXPECT_NE(width.find("<colgroup>"), std::string::npos) << width;
  SetIni("DrovantixDisableColgroup", 1);
  const std::string noGroup = Document(w, "");
  EXPECT_EQ(noGroup.find("colgroup"), std::string::npos) << noGroup;
  SetIni("DrovantixDisableColgroup", 0);

  // A style with an apostrophe is quoted with double quotes.
  CdBuilder q;
  Def(q, 1);
  IdName(q, 0xFF7A, "", "", "font-family:'Tahoma'", "", "");
  Grid(q, 1, 1);
  const std::string quoted = Document(q, "");
  // The apostrophes are also written as character references. The semicolon after the second
  // reference ends the declaration, which the record left open, so that the table's own
  // declarations can follow it.
  EXPECT_NE(quoted.find("style=\"font-family:&#39;Tahoma&#39;;"), std::string::npos) << quoted;

  // A malformed first row (width 0) of a proportional table: pixel columns.
  CdBuilder zz;
  Def(zz, 1);
  zz.TableBegin(0x0001);
  CDTABLECELL rev{};
  // The left margin lies to the right of the right margin, so the row has no usable width and
  // percentages of it cannot be formed.
  rev.LeftMargin = 2880;
  rev.RightMargin = 1440;
  zz.Struct(SIG_CD_TABLECELL, rev);
  Para(zz, "a");
  zz.TableEnd();
  const std::string px = Document(zz, "");
  EXPECT_NE(px.find("<col style=\"width:"), std::string::npos) << px;
  EXPECT_EQ(px.find("%;\" />"), std::string::npos) << px;
}

TEST_F(TableTest, AlignmentWrapperInEpub) {
  CdBuilder c;
  Def(c, 1);
  Grid(c, 1, 1, 0x1000);
  // This flag is set on the context directly, which is why the test uses RenderWith. It runs
  // before the walk, so the whole table is written under it.
  const auto epubOn = [](render_info* ri) { ri->settings.option_flags5 |= kOptEPubOutput; };
  const std::string centred = RenderWith(c, "Generation=Fragment", epubOn).text;
  EXPECT_NE(centred.find("<div style='margin-left:auto;margin-right:auto;width: 94%;'><table"), std::string::npos)
      << centred;
  CdBuilder r;
  Def(r, 1);
  Grid(r, 1, 1, 0x0020);
  const std::string right = RenderWith(r, "Generation=Fragment", epubOn).text;
  // Either no div is written or the first one is a div with an align attribute, so no wrapper of
  // another form stands in front.
  EXPECT_EQ(right.find("<div"), right.find("<div align")) << right;
  EXPECT_EQ(right.find("margin-left:auto"), std::string::npos) << right;
  EXPECT_EQ(right.find("<div align='right'>"), std::string::npos) << right;
  // The same centred table outside EPUB uses the align attribute on the wrapper instead of
  // automatic margins.
  EXPECT_NE(Document(c, "").find("<div align='center'><table"), std::string::npos);
}

TEST_F(TableTest, BorderClassesInTheStyleSheet) {
  // One column: tops and bottoms of neighbours agree, so each cell keeps its own code.
  CdBuilder b;
  Def(b, 1);
  b.TableBegin();
  // Each bottom equals the top of the row below (1 and 1, then 0 and 0). Otherwise shared edges
  // would be settled between the cells, and the class names would no longer match these codes.
  const uint16_t codes[3][4] = {{1, 1, 1, 1}, {1, 1, 0, 1}, {0, 2, 2, 2}};  // top, right, bottom, left
  for (int r = 0; r < 3; ++r) {
    Cell c;
    c.row = static_cast<uint8_t>(r);
    c.flags = 0x02;
    // Packs the code into nibbles, left lowest, then right, top and bottom. The last row, {0, 2,
    // 2, 2}, becomes 0x2022, while its class name lists top, right, bottom, left and reads
    // brdr0222.
    c.borders = static_cast<uint16_t>(codes[r][3] | (codes[r][1] << 4) | (codes[r][0] << 8) | (codes[r][2] << 12));
    AddCell(b, c);
    Para(b, "c" + std::to_string(r));
  }
  b.TableEnd();
  const std::string out = Document(b, "");
  // Four equal sides are written with the short form; the mixed code below needs a declaration per
  // side.
  EXPECT_NE(out.find("td.brdr1111 {border:1px solid black}"), std::string::npos) << out;
  EXPECT_NE(out.find("td.brdr0222 {border-top:none; border-left:2px solid black; border-right: 2px solid black; "
                     "border-bottom: 2px solid black}"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("class='brdr1111'"), std::string::npos) << out;
  EXPECT_NE(out.find("class='brdr0222'"), std::string::npos) << out;

  // Inline with "MoveStylesInline=".
  const std::string in = Render(b.Records(), "Generation=Fragment MoveStylesInline=Yes").text;
  EXPECT_EQ(in.find("brdr"), std::string::npos) << in;
  EXPECT_NE(in.find("border-top:none; border-left:2px solid black;"), std::string::npos) << in;

  // Twenty-one codes: the twenty-first gets no rule.
  CdBuilder many;
  Def(many, 1);
  many.TableBegin();
  std::vector<std::string> names;
  for (int k = 0; k < 21; ++k) {
    // Varying only left and right gives 21 different codes while all tops and bottoms stay 1, so
    // neighbouring rows agree. The last, k = 20, has right 4 and left 0: brdr1410.
    const int right = k / 5, left = k % 5;
    Cell c;
    c.row = static_cast<uint8_t>(k);
    c.flags = 0x02;
    c.borders = static_cast<uint16_t>(left | (right << 4) | (1 << 8) | (1 << 12));
    AddCell(many, c);
    Para(many, "k" + std::to_string(k));
    names.push_back("td.brdr1" + std::to_string(right) + "1" + std::to_string(left) + " {");
  }
  many.TableEnd();
  const std::string all = Document(many, "");
  // The first twenty codes in table order have rules in the style sheet; the order matters, as a
  // code met later than that gets none.
  for (int k = 0; k < 20; ++k) EXPECT_NE(all.find(names[k]), std::string::npos) << names[k];
  EXPECT_EQ(all.find(names[20]), std::string::npos) << all;
}

TEST_F(TableTest, AttributesStayInTheirContexts) {
  CdBuilder b;
  Def(b, 1);
  // Each value tries to leave its place: a quote in the id, markup in the caption, a quote and a
  // bracket in the summary, and a second id beside the id field.
  IdName(b, 0xFF7A, "a'b", "", "", "", "Caption=<script> summary='q\"r<' id=dup");
  b.TableBegin();
  AddCell(b, {});
  // The struct is packed so that its bytes are exactly the record's fields without padding; the
  // file name follows it as text.
  b.Struct(0xFF78, [] {
    struct {
      uint8_t header[4];
      uint32_t flags;
      uint16_t type, klass, length, server, file;
      uint8_t reserved[16];
    } __attribute__((packed)) r{};
    r.type = 3;
    r.klass = 19;
    // The length of the name passed below: x" onerror="y has 13 characters.
    r.length = 13;
    return r;
  }(), "x\" onerror=\"y");
  Para(b, "cell");
  b.TableEnd();
  const std::string out = Document(b, "");
  // A character that an id may not hold becomes an underscore and its hexadecimal code; the
  // apostrophe is 27.
  EXPECT_NE(out.find("id='a_27b'"), std::string::npos) << out;
  EXPECT_NE(out.find("<caption>&lt;script&gt;</caption>"), std::string::npos) << out;
  EXPECT_NE(out.find("summary=\"q&quot;r&lt;\""), std::string::npos) << out;
  // An element can have one id only, and the one from the id field is kept.
  EXPECT_EQ(out.find("id=\"dup\""), std::string::npos) << out;
  // The quote in the file name must not end the attribute it is written into; the image itself is
  // still named, as the next check shows.
  EXPECT_EQ(out.find("onerror=\""), std::string::npos) << out;
  EXPECT_NE(out.find("background-image: url("), std::string::npos) << out;
}

// An id among the author's other attributes is made a valid id token as the id field is.
TEST_F(TableTest, AnIdAmongOtherAttributesIsAValidToken) {
  // The first id begins with a digit, so it gets the prefix a-, and its space becomes _20: 1 x
  // turns into a-1_20x. The second shows that the attribute name may be in capitals, come after
  // others, and hold a byte beyond ASCII. The third passes through unchanged.
  const struct {
    std::string other, id;
  } kCases[] = {
      {"id='1 x' summary=s", "id=\"a-1_20x\""},
      {"summary=s ID=\"x\xA0y\"", "id=\"x_A0y\""},
      {"id=plain", "id=\"plain\""},
  };
  for (const auto& c : kCases) {
    CdBuilder b;
    Def(b, 1);
    IdName(b, 0xFF7A, "", "", "", "", c.other);
    b.TableBegin();
    AddCell(b, {});
    Para(b, "cell");
    b.TableEnd();
    const std::string out = Document(b, "");
    EXPECT_NE(out.find(c.id), std::string::npos) << c.other << "\n" << out;
  }
}

TEST_F(TableTest, TabbedTables) {
  CdBuilder b;
  Def(b, 1);
  PreTable(b, 4);
  b.TableBegin();
  for (int r = 0; r < 3; ++r) {
    Cell c;
    c.row = static_cast<uint8_t>(r);
    AddCell(b, c);
    // Each row is one tab, and the label in its cell becomes the tab's caption.
    Label(b, "Tab " + std::to_string(r + 1));
    Para(b, "row" + std::to_string(r + 1));
  }
  b.TableEnd();
  const std::string out = Document(b, "TabbedTablesInCSS=Yes UseJavaScript=Yes ExpandAll=No");
  for (int n = 1; n <= 3; ++n) {
    EXPECT_NE(out.find("<li id=\"tab" + std::to_string(n) + "\">"), std::string::npos) << out;
    // The script call gets the number of tabs, the number of the table and the tab to show, so its
    // first argument has to match the rows written.
    EXPECT_NE(out.find("id='t1link" + std::to_string(n) + "' onclick=\"switchTab(3, 1, " + std::to_string(n) + ")\""),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("id='ttbl1row" + std::to_string(n) + "'"), std::string::npos) << out;
  }
  // Only the first row is visible at the start; the others wait for the script to show them.
  EXPECT_NE(out.find("id='ttbl1row1' style=\"display:block;"), std::string::npos) << out;
  EXPECT_NE(out.find("id='ttbl1row2' style=\"display:none;"), std::string::npos) << out;
  EXPECT_NE(out.find("function switchTab("), std::string::npos) << out;
  EXPECT_NE(out.find("style=\"color:#000000;background:#f7f7f7\">"), std::string::npos) << out;

  const std::string expanded = Document(b, "TabbedTablesInCSS=Yes ExpandAll=Yes PseudoJavaScript=Yes");
  // With everything expanded the tab list is hidden and all three rows are shown, so the content
  // can be read without a script.
  EXPECT_NE(expanded.find("<ul class=\"RTTabUL\" style='display:none;' id=\"tabnav\">"), std::string::npos) << expanded;
  EXPECT_EQ(Count(expanded, "<tr class='RTTabTR' style='padding-top:4px;display:block;'>"), 3u) << expanded;
  EXPECT_EQ(expanded.find("display:none;vertical"), std::string::npos) << expanded;
  // With pseudo script the call's name and arguments are joined by underscores into a class name.
  EXPECT_NE(expanded.find("class=\"switchTab_3_1_2\""), std::string::npos) << expanded;

  // A second tab list keeps its ids apart: its table number goes into them.
  CdBuilder two = b;
  Para(two, "between");
  PreTable(two, 4);
  two.TableBegin();
  AddCell(two, {});
  Label(two, "Other");
  Para(two, "other row");
  two.TableEnd();
  const std::string both = Document(two, "TabbedTablesInCSS=Yes UseJavaScript=Yes ExpandAll=No");
  // The first list keeps the plain id; from the second on the table number is added, because ids
  // must be unique in the document.
  EXPECT_EQ(Count(both, "id=\"tabnav\""), 1u) << both;
  EXPECT_NE(both.find("id=\"tabnav2\""), std::string::npos) << both;
  EXPECT_NE(both.find("<li id=\"tab2_1\">"), std::string::npos) << both;
  EXPECT_NE(both.find("switchTab(1, 2, 1)"), std::string::npos) << both;

  // A row without a label.
  CdBuilder u;
  Def(u, 1);
  PreTable(u, 4);
  Grid(u, 1, 1);
  const std::string unlabelled = Document(u, "TabbedTablesInCSS=No VamoLinksTabs=Yes");
  // The no-break space may be written as a named or a numeric reference; both are accepted.
  EXPECT_TRUE(unlabelled.find("&lt;No&nbsp;tab&nbsp;label&gt;") != std::string::npos ||
              unlabelled.find("&lt;No&#160;tab&#160;label&gt;") != std::string::npos)
      << unlabelled;
  EXPECT_NE(unlabelled.find("&#x2302;"), std::string::npos) << unlabelled;

  // Type 5 without its flag is plain.
  CdBuilder f;
  Def(f, 1);
  // The viewer type alone does not make this table tabbed, so neither the tab classes nor the row
  // ids may appear.
  PreTable(f, 5);
  Grid(f, 2, 1);
  const std::string plain = Document(f, "TabbedTablesInCSS=Yes UseJavaScript=Yes ExpandAll=No");
  EXPECT_EQ(plain.find("RTTab"), std::string::npos) << plain;
  EXPECT_EQ(plain.find("ttbl"), std::string::npos) << plain;
}

TEST_F(TableTest, CaptionAndClickTables) {
  CdBuilder c;
  Def(c, 1);
  // Click tables need no labels: the row itself carries the handler, whose arguments are the row
  // count, the table number and the row.
  PreTable(c, 1);
  Grid(c, 3, 1);
  const std::string click = Document(c, "OnClickTablesInCSS=Yes UseJavaScript=Yes ExpandAll=No");
  EXPECT_NE(click.find("class='RTClkTbl'"), std::string::npos) << click;
  for (int r = 1; r <= 3; ++r)
    EXPECT_NE(click.find("onclick=\"clickTblForward(3,1," + std::to_string(r) + ")\" id='ktbl1row" +
                         std::to_string(r) + "'"),
              std::string::npos)
        << click;
  EXPECT_NE(click.find("id='ktbl1row1' style=\"display:block;"), std::string::npos) << click;
  EXPECT_NE(click.find("id='ktbl1row3' style=\"display:none;"), std::string::npos) << click;

  CdBuilder p;
  Def(p, 1);
  PreTable(p, 8);
  p.TableBegin();
  for (int r = 0; r < 2; ++r) {
    Cell cell;
    cell.row = static_cast<uint8_t>(r);
    AddCell(p, cell);
    Label(p, "Cap " + std::to_string(r + 1));
    Para(p, "body" + std::to_string(r + 1));
  }
  p.TableEnd();
  const std::string caption = Document(p, "CaptionTablesInCSS=Yes UseJavaScript=Yes ExpandAll=No");
  // Each labelled row gets a header row of its own, holding the caption and the handler; its id
  // joins table number and row number, here table 1 and row 2.
  EXPECT_NE(caption.find("<tr class='RTCapTblH' id='ctblh1_2'"), std::string::npos) << caption;
  EXPECT_NE(caption.find("onclick=\"switchCaption(2,1,2)\""), std::string::npos) << caption;
  EXPECT_NE(caption.find("Cap 2"), std::string::npos) << caption;
  EXPECT_NE(caption.find("id='ctbl1row2' style=\"display:none;"), std::string::npos) << caption;
}

TEST_F(TableTest, TableContinuedOverRuns) {
  CdBuilder b;
  Def(b, 1);
  Grid(b, 2, 2);
  ZeltoRTItem* item = LoadItem(b.Records());
  render_info* owned = nullptr;
  render_info* ri = nullptr;
  // The context is set up by hand because one context has to live through three calls, each
  // continuing where the last one stopped.
  ASSERT_EQ(AcquireRenderContext(session_, &owned, 0, "XHTML 1.0", (kDocument).c_str(), 0, nullptr, &ri), 0);
  std::vector<char> buffer(kRenderOutputSize, '\0');
  std::memcpy(buffer.data(), kXhtmlStart, std::strlen(kXhtmlStart));
  ri->settings.output_buffer = buffer.data();
  // Writing begins right behind the start markup copied above. The zero left from the buffer's
  // creation still ends the text.
  ri->run.streams.pos3 = buffer.data() + std::strlen(kXhtmlStart);
  ri->run.rt_item = item;
  CollectPABNodes(ri, item->state->loaded->first);
  std::vector<cdrecord_info*> nodes;
  for (cdrecord_info* n = item->state->loaded->first; n != nullptr; n = n->next) nodes.push_back(n);
  cdrecord_info* second = CellAt(nodes, 1, 0);
  ASSERT_NE(second, nullptr);
  // First run: up to the end of row 0.
  ri->run.current_node = nodes.front();
  // The end node is included in the run, so the record before the first cell of row 1 is the last
  // one of row 0.
  ri->run.end_node = second->previous;
  ASSERT_EQ(PrXMLStr(ri, 0, 0, kWalkLeaveOpen), 0);
  std::string first = buffer.data();
  // The 13 characters are the length of this ending. The table is closed for the time being so
  // that the output is usable, while the row is left without its end tag.
  EXPECT_EQ(first.substr(first.size() - 13), "</td></table>") << first;
  // Second run: row 1 without the table end.
  ri->run.current_node = second;
  // The last record is the table end, so the one before it is the end of the last cell's content.
  ri->run.end_node = nodes[nodes.size() - 2];
  ASSERT_EQ(PrXMLStr(ri, 0, 0, kWalkLeaveOpen), 0);
  std::string two = buffer.data();
  // The provisional table end from the first run has been taken back: the row is closed properly
  // and row 1 follows in the same table.
  EXPECT_NE(two.find("r0c1</div></td></tr><tr><td"), std::string::npos) << two;
  // Finish.
  ASSERT_EQ(PrXMLStr(ri, 0, 0, kWalkFinishOnly), 0);
  const std::string done = buffer.data();
  EXPECT_NE(done.find("r1c1</div></td></tr></table>"), std::string::npos) << done;
  EXPECT_EQ(Count(done, "<table"), 1u) << done;
  // One start and one end tag after three calls show that no provisional tag was left behind.
  EXPECT_EQ(Count(done, "</table>"), 1u) << done;
  const auto v = testkit::ValidateXhtml10(done);
  EXPECT_TRUE(v.valid) << v.messages << "\n" << done;
  ri->settings.output_buffer = nullptr;
  ReleaseRenderContext(session_, &owned);

  // A chunk that starts in a cell gets its table element with "EncapsulateTable=".
  std::vector<cdrecord_info*> all;
  ZeltoRTItem* item2 = LoadItem(b.Records());
  for (cdrecord_info* n = item2->state->loaded->first; n != nullptr; n = n->next) all.push_back(n);
  render_info* owned2 = nullptr;
  render_info* ri2 = nullptr;
  ASSERT_EQ(AcquireRenderContext(session_, &owned2, 0, "XHTML 1.0", "Generation=Fragment EncapsulateTable=Yes", 0,
                                 nullptr, &ri2),
            0);
  std::vector<char> out(kRenderOutputSize, '\0');
  ri2->settings.output_buffer = out.data();
  ri2->run.streams.pos3 = out.data();
  ri2->run.rt_item = item2;
  // Collected from the very first record although the walk starts later, since the paragraph
  // definitions stand before the table.
  CollectPABNodes(ri2, item2->state->loaded->first);
  // The walk starts in the middle of row 0 and never passes the table begin, so the table element
  // has to be made up from the cell's surroundings.
  ri2->run.current_node = CellAt(all, 0, 1);
  ri2->run.end_node = all.back();
  ASSERT_EQ(PrXMLStr(ri2, 0, 0, kWalkRenderAndFinish), 0);
  const std::string chunk = out.data();
  ASSERT_NE(chunk.find("<table"), std::string::npos) << chunk;
  EXPECT_LT(chunk.find("<table"), chunk.find("<td")) << chunk;
  EXPECT_NE(chunk.find("id='tbl1'"), std::string::npos) << chunk;
  EXPECT_EQ(Count(chunk, "</table>"), 1u) << chunk;
  EXPECT_NE(Structure(chunk).find("<table id='tbl1'"), std::string::npos) << chunk;
  ri2->settings.output_buffer = nullptr;
  ReleaseRenderContext(session_, &owned2);
}

TEST_F(TableTest, NestedTablesWithListsValidate) {
  CdBuilder b;
  Def(b, 1);
  Def(b, 2, kPabFlagBullet);
  Para(b, "intro");
  b.TableBegin();
  AddCell(b, {});
  Para(b, "level one");
  b.TableBegin(0, 0, true);
  Cell two;
  two.nested = true;
  AddCell(b, two);
  // The bulleted paragraphs leave a list open when the next table begins and when a cell ends.
  // Lists have to be closed and reopened at these borders, and the validation inside Document is
  // what proves the nesting.
  Para(b, "item a", 2);
  Para(b, "item b", 2);
  b.TableBegin(0, 0, true);
  Cell three;
  three.nested = true;
  AddCell(b, three);
  Para(b, "level three");
  Para(b, "deep item", 2);
  Cell threeB = three;
  threeB.column = 1;
  AddCell(b, threeB);
  Para(b, "beside");
  b.TableEnd(true);
  // Text after the innermost table belongs to the second level's cell again, so the state of that
  // level must have been restored.
  Para(b, "after three");
  b.TableEnd(true);
  Cell second;
  second.column = 1;
  AddCell(b, second);
  Para(b, "outer second");
  b.TableEnd();
  Para(b, "outro");
  const std::string out = Document(b, "");
  EXPECT_EQ(Count(out, "<table"), 3u) << out;
  EXPECT_NE(out.find("deep item"), std::string::npos) << out;
  EXPECT_NE(out.find("outro"), std::string::npos) << out;
}

}  // namespace

namespace {

TEST_F(TableTest, HeaderCellsByFont) {
  CdBuilder b;
  Def(b, 1);
  b.TableBegin();
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c) {
      Cell cell;
      cell.row = static_cast<uint8_t>(r);
      cell.column = static_cast<uint8_t>(c);
      AddCell(b, cell);
      b.Paragraph().PabReference(1).Text("h" + std::to_string(r) + std::to_string(c),
                                         Font(kFaceSwiss, 10, r == 0 ? kFontBold : 0));
    }
  b.TableEnd();
  const std::string out = Document(b, "AutoTHFont=Bold");
  EXPECT_EQ(Count(out, "<th"), 2u) << out;
  EXPECT_EQ(Count(out, "<td"), 2u) << out;
  // Without the option a bold row is ordinary text.
  EXPECT_EQ(Count(Document(b, ""), "<th"), 0u);
}

// A cell whose text ends in a line break shows the empty line after it, as a paragraph's does: a browser shows no
// line after a cell's last break, so one more is written: in a cell before the next one, in the last cell, and in a
// nested table's cell. A break inside the text is written once.
TEST_F(TableTest, ALineBreakEndingACellShowsItsLine) {
  using namespace std::string_literals;
  // A zero byte in a text record is a line break. The literals are std::string ones because a
  // plain C string would end at that byte. One or two breaks at the end give two or three tags; a
  // break with text behind it gives one.
  const struct {
    std::string text;
    const char* written;
  } cases[] = {
      {"a\0"s, "a<br /><br />"},
      {"\0"s, "<br /><br />"},
      {"\0\0"s, "<br /><br /><br />"},
      {"a\0b"s, "a<br />b"},
  };
  for (const auto& c : cases) {
    // Each text is tried in four places: first or last outer cell, directly or inside a nested
    // table. The other cell holds a plain letter.
    for (const bool nested : {false, true}) {
      for (int at = 0; at < 2; ++at) {
        SCOPED_TRACE(std::to_string(at) + (nested ? " nested" : ""));
        CdBuilder b;
        Def(b, 1);
        b.TableBegin();
        for (int column = 0; column < 2; ++column) {
          Cell cell;
          cell.column = static_cast<uint8_t>(column);
          AddCell(b, cell);
          if (column != at) {
            Para(b, "z");
            continue;
          }
          if (nested) {
            b.TableBegin(0, 0, true);
            Cell inner;
            inner.nested = true;
            AddCell(b, inner);
            Para(b, c.text);
            b.TableEnd(true);
          } else {
            Para(b, c.text);
          }
        }
        b.TableEnd();
        const std::string out = Document(b, "");
        // The enclosing div is part of the match, so one break too many fails as well as one too
        // few.
        EXPECT_NE(out.find("<div align='left'>" + std::string(c.written) + "</div>"), std::string::npos) << out;
      }
    }
  }
}

TEST_F(TableTest, DamagedRecordsRenderSafely) {
  // Attribute lengths past the record, a short cell record, a table the list ends in.
  CdBuilder b;
  Def(b, 1);
  // Both lengths claim 60000 bytes, but only the six of "idtext" follow the record.
  CDIDNAME lying{};
  lying.IdLength = 60000;
  lying.ExtraLength = 60000;
  b.Struct(0xFF7A, lying, "idtext");
  b.TableBegin();
  // One byte where a whole cell record is expected, so its fields cannot be read from the record.
  b.Record(SIG_CD_TABLECELL, {1});
  Para(b, "short cell");
  Cell second;
  second.column = 1;
  // Spans of 0 also make AddCell give the cell equal margins, here 2880 and 2880.
  second.row_span = 0;
  second.column_span = 0;
  AddCell(b, second);
  Para(b, "zero spans");
  Cell lost;
  lost.row = 1;
  lost.flags = 0x0C;  // covered, no owner anywhere
  AddCell(b, lost);
  Cell third;
  third.row = 1;
  third.column = 1;
  AddCell(b, third);
  Para(b, "last");
  const auto out = Render(b.Records(), kDocument, "XHTML 1.0", kXhtmlStart);
  EXPECT_EQ(out.status, 0);
  EXPECT_NE(out.text.find("zero spans"), std::string::npos) << out.text;
  EXPECT_NE(out.text.find("last"), std::string::npos) << out.text;
  // The builder never adds a table end, so the renderer has to close the table when the records
  // run out.
  EXPECT_EQ(Count(out.text, "<table"), Count(out.text, "</table>")) << out.text;
  const auto v = testkit::ValidateXhtml10(out.text);
  EXPECT_TRUE(v.valid) << v.messages << "\n" << out.text;

  // The page colour of a note without one is white.
  EXPECT_EQ(GetPaperColorValue(NULLHANDLE), 0xFFFFFFu);
  ZeltoRTItem* item = LoadItem(b.Records());
  EXPECT_EQ(GetPaperColorValue(item->note), 0xFFFFFFu);
}

// Tables written without their covered cells, or damaged: a spanning cell whose region starts at no covered cell,
// and a covered cell that lies in no region, are written as cells of their own, so that no text is lost. The
// text of a covered cell inside a region stays hidden as its owner covers it.
TEST_F(TableTest, SpansWithoutTheirRegionsKeepTheirText) {
  // A table given as cells with one text each, and the texts that may not appear in the output;
  // all others must.
  struct Case {
    const char* name;
    std::vector<Cell> cells;
    std::vector<std::string> texts;  // one per cell, "" for none
    std::vector<std::string> hidden;
  };
  // Row and column are the last position of the span, as in Cell. So cell(1, 1, 1, 2) claims (1,0)
  // and (1,1), and cell(0, 0, 1, 5) would have to begin four columns left of the table.
  auto cell = [](uint8_t row, uint8_t column, uint8_t rowSpan = 1, uint8_t columnSpan = 1, uint8_t flags = 0) {
    Cell c;
    c.row = row;
    c.column = column;
    c.row_span = rowSpan;
    c.column_span = columnSpan;
    c.flags = flags;
    return c;
  };
  const Case cases[] = {
      {"owner without its covered cells", {cell(0, 0), cell(0, 1), cell(1, 1, 1, 2)}, {"a", "b", "span"}, {}},
      {"span past the table's left edge", {cell(0, 0, 1, 5), cell(1, 0)}, {"wide", "c"}, {}},
      {"row span past the table's top", {cell(0, 0, 9, 1), cell(0, 1)}, {"tall", "b"}, {}},
      {"covered cell of no region", {cell(0, 0), cell(0, 1), cell(1, 0, 1, 1, 0x04), cell(1, 1)},
       {"a", "b", "orphan", "d"}, {}},
      {"covered vertically, no region", {cell(0, 0), cell(1, 0, 1, 1, 0x08)}, {"a", "orphan"}, {}},
      {"covered cell inside its owner's region", {cell(0, 0), cell(0, 1), cell(1, 0, 1, 1, 0x04), cell(1, 1, 1, 2)},
       {"a", "b", "covered", "owner"}, {"covered"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CdBuilder b;
    Def(b, 1);
    Para(b, "before");
    b.TableBegin();
    for (size_t i = 0; i < c.cells.size(); ++i) {
      AddCell(b, c.cells[i]);
      // Covered cells get text here too, unlike in TwoByTwoRegion, since the question is whether
      // that text is shown.
      Para(b, c.texts[i]);
    }
    b.TableEnd();
    Para(b, "after");
    const std::string out = Document(b, "");
    for (const std::string& text : c.texts) {
      const bool hidden = std::find(c.hidden.begin(), c.hidden.end(), text) != c.hidden.end();
      // The text is searched between the end of one tag and the start of the next, so a short text
      // such as "a" cannot match inside another word or an attribute.
      EXPECT_EQ(out.find(">" + text + "<") != std::string::npos, !hidden) << text << "\n" << out;
    }
    EXPECT_NE(out.find(">after<"), std::string::npos) << out;
  }
}

TEST_F(TableTest, ComputedBackgroundNames) {
  // A background image named by a formula; the exported resource path is not available in this build.
  DHANDLE compiled = NULLHANDLE;
  WORD length = 0;
  ASSERT_EQ(NotesCompileFormula("\"pic\" + \".gif\"", 15, &compiled, &length, nullptr), 0);
  // The compiled formula is binary and may hold zero bytes, so it is copied by length, and before
  // the handle is unlocked and freed.
  std::string formula(static_cast<const char*>(NotesLockHandle(compiled)), length);
  NotesUnlockHandle(compiled);
  NotesFreeHandle(compiled);
  // Packed to match the record's fields byte for byte; the name or formula follows it, with its
  // size in length.
  struct __attribute__((packed)) Ref {
    uint8_t header[4];
    uint32_t flags;
    uint16_t type, klass, length, server, file;
    uint8_t reserved[16];
  };
  Ref r{};
  // Marks the text after the record as a formula to be evaluated; the case at the end of the test
  // clears it to give a plain name.
  r.flags = 1;
  r.type = 3;
  r.klass = 19;
  r.length = static_cast<uint16_t>(formula.size());
  CdBuilder b;
  Def(b, 1);
  b.TableBegin();
  AddCell(b, {});
  b.Struct(0xFF78, r, formula);
  Para(b, "pictured");
  b.TableEnd();
  const std::string out = Document(b, "ImageURLDirectory=img");
  EXPECT_NE(out.find("background-image: url(&quot;img/pic.gif&quot;)"), std::string::npos) << out;
  // Inside the web server: under the path of the rendered note's database.
  const std::string web = Document(b, "VamoLinks=Yes ProcName=HTTP ImageURLDirectory=img");
  // The image directory option has no part in this address; the database path takes its place.
  EXPECT_NE(web.find("background-image: url(&quot;/walk.nsf/pic.gif&quot;)"), std::string::npos) << web;
  // Saved to the image directory: the resource of that name in the item's database. A resource that is not there
  // leaves its status, and the image is still named.
  const std::string gif = std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01"
                                      "\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;",
                                      43);
  CdBuilder g;
  g.Graphic(kImageGIF, 1, 1, gif);
  ZeltoRTItem* source = LoadItem(g.Records());
  cdrecord_info* graphic = source->state->loaded->first;
  while (graphic != nullptr && graphic->signature != SIG_CD_GRAPHIC) graphic = graphic->next;
  ASSERT_NE(graphic, nullptr);
  // Stores the graphic under the name the formula yields, in the database the rendered item
  // belongs to, so the render below can find it.
  ASSERT_EQ(CreateImageResourceFromGraphic("pic.gif", graphic, db_->handle(), 0), 0);
  const std::string options = "ImageHandling=DISK ImageResourceToDisk=Yes ImageDirectory=" + DataDir();
  const auto disk = Render(b.Records(), kDocument + options, "XHTML 1.0", kXhtmlStart);
  EXPECT_EQ(disk.status, 0) << disk.text;
  EXPECT_NE(disk.text.find("background-image: url(&quot;pic.gif&quot;)"), std::string::npos) << disk.text;
  FILE* saved = std::fopen((DataDir() + "/pic.gif").c_str(), "rb");
  ASSERT_NE(saved, nullptr);
  // Larger than the 43 bytes of the image, so a file with extra bytes is noticed by the
  // comparison.
  std::string bytes(64, '\0');
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), saved));
  std::fclose(saved);
  EXPECT_EQ(bytes, gif);

  CdBuilder missing;
  Def(missing, 1);
  missing.TableBegin();
  AddCell(missing, {});
  r.flags = 0;
  r.length = 10;
  missing.Struct(0xFF78, r, "../nowhere");
  Para(missing, "cell");
  missing.TableEnd();
  const auto absent = Render(missing.Records(), kDocument + options, "XHTML 1.0", kXhtmlStart);
  // The missing resource shows in the status while the text is still written, so callers can use
  // the output despite the error.
  EXPECT_NE(absent.status, 0);
  // The path part of "../nowhere" does not survive: the written name has no separator and so stays
  // in the image directory.
  EXPECT_NE(absent.text.find("url(&quot;_nowhere.gif&quot;)"), std::string::npos) << absent.text;
}

TEST_F(TableTest, ColumnChunksWriteNoRowStarts) {
  CdBuilder b;
  Def(b, 1);
  Grid(b, 2, 2);
  struct Case {
    // A column chunk takes single cells out of each row, so no row start may be written; chunks of
    // whole rows or tables keep theirs.
    const char* chunk;
    bool rows;
  } cases[] = {{"Table 1; Column 2", false}, {"Table 1; Row 2", true}, {"Table 1", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunk);
    ZeltoRTItem* item = LoadItem(b.Records());
    ZeltoRTChunk* chunk = item->DefineChunk(c.chunk);
    ASSERT_NE(chunk, nullptr);
    std::string html;
    ASSERT_EQ(RenderChunkText(chunk, "XHTML 1.0", "Generation=Fragment", &html), 0);
    EXPECT_EQ(html.find("<tr") != std::string::npos, c.rows) << html;
    if (!c.rows) {
      EXPECT_NE(html.find("<td"), std::string::npos) << html;
      // Column 2 counts from 1, so it holds r0c1, and the cell before it in the same row must be
      // absent.
      EXPECT_NE(html.find("r0c1"), std::string::npos) << html;
      EXPECT_EQ(html.find("r0c0"), std::string::npos) << html;
    }
  }
}

}  // namespace
