// Widths of the tables a rendering writes, for tables saved to the store and read back: a table written inside a
// cell is never wider than that cell, and an imported table's widths are the ones its page gave (a table the page
// gives no width follows the window or the cell that holds it).
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "import/htmlimport_fixture.h"
#include "testkit/storedrender.h"

namespace {

// One table element of a rendering: the width its style gives ("100%", "456px", "" without one), the px widths
// of its column group, and the width attribute of the cell that holds it ("" at the top).
struct TableSeen {
  std::string width;
  std::vector<long> columns;
  std::string enclosingCell;
};

std::string AttributeOf(const std::string& tag, const char* name) {
  for (const char* quote : {"'", "\""}) {
    const std::string key = std::string(" ") + name + "=" + quote;
    const size_t at = tag.find(key);
    if (at != std::string::npos) return tag.substr(at + key.size(), tag.find(quote, at + key.size()) - at - key.size());
  }
  return "";
}

std::vector<TableSeen> TablesOf(const std::string& html) {
  std::vector<TableSeen> out;
  std::vector<std::string> cells;       // width attributes of the open cells, innermost last
  std::vector<size_t> cellsAtTable;     // the number of open cells when each open table began
  std::vector<size_t> open;             // indexes into out of the open tables
  for (size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
    const size_t end = html.find('>', at);
    if (end == std::string::npos) break;
    const std::string tag = html.substr(at, end - at + 1);
    if (tag.rfind("<table", 0) == 0) {
      TableSeen t;
      const std::string style = AttributeOf(tag, "style");
      const size_t w = style.find("width:");
      if (w != std::string::npos) t.width = style.substr(w + 6, style.find(';', w) - w - 6);
      t.enclosingCell = cells.empty() ? "" : cells.back();
      open.push_back(out.size());
      cellsAtTable.push_back(cells.size());
      out.push_back(t);
    } else if (tag.rfind("</table", 0) == 0 && !open.empty()) {
      while (cells.size() > cellsAtTable.back()) cells.pop_back();
      open.pop_back();
      cellsAtTable.pop_back();
    } else if (tag.rfind("<td", 0) == 0 || tag.rfind("<th", 0) == 0) {
      if (!open.empty() && cells.size() > cellsAtTable.back()) cells.pop_back();  // the previous cell of the row
      cells.push_back(AttributeOf(tag, "width"));
    } else if (tag.rfind("<col ", 0) == 0 && !open.empty()) {
      const std::string style = AttributeOf(tag, "style");
      if (style.find("px") != std::string::npos) out[open.back()].columns.push_back(std::atol(style.c_str() + 6));
    }
  }
  return out;
}

long Px(const std::string& width) { return width.find("px") != std::string::npos ? std::atol(width.c_str()) : -1; }

class TableWidths : public htmlimporttest::HtmlImportTest {
 protected:
  NOTEID Written(const std::function<void(ZeltoRTChunk*)>& write) {
    const NOTEID id = db_->Note().Text("Subject", "tables").Save();
    WriteThroughChunk(id, write);
    return id;
  }
  NOTEID Imported(const std::string& html) {
    return Written([&](ZeltoRTChunk* c) { EXPECT_EQ(c->AppendHTML("INLINE", html.c_str(), nullptr), 0); });
  }
  std::string Render(NOTEID id) {
    testkit::StoredRender r = testkit::RenderStoredItem(session_, "engine.nsf", id, "Body", "HTML", "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.validation.valid) << r.validation.messages << "\n" << r.text;
    return r.text;
  }
  // Every table inside a cell fits that cell: a share of it, or a px width no larger than the cell's.
  static void ExpectNestedFit(const std::vector<TableSeen>& tables, const std::string& html) {
    for (const TableSeen& t : tables) {
      if (t.enclosingCell.empty()) continue;
      if (t.width.find('%') != std::string::npos) continue;
      ASSERT_GE(Px(t.width), 0) << html;
      // A cell's width attribute leaves out its left border (1 or 2 pixels here).
      if (t.enclosingCell.find('%') == std::string::npos) {
        EXPECT_LE(Px(t.width), std::atol(t.enclosingCell.c_str()) + 2) << html;
      }
    }
  }
};

// Tables written by the table operation into a cell of another table, two levels deep, with text appended to the
// inner cells afterwards: each fits the cell that holds it, and its text has no margin of the outer cell.
TEST_F(TableWidths, TableWrittenInCellFitsIt) {
  const NOTEID id = Written([](ZeltoRTChunk* c) {
    const char* outer[] = {"Text='a1'", "Text='b1'"};
    ASSERT_EQ(c->AppendTable(2, 2, 0, "CellBorder='1111'", outer), 0);
    ZeltoRTChunk* cell = c->item->DefineChunk("Table 1; Row 1; Column 2");
    ASSERT_NE(cell, nullptr);
    const char* inner[] = {"Text='n1'", "Text='n2'", "Text='n3'"};
    ASSERT_EQ(cell->AppendTable(1, 3, 0, "CellBorder='2222'", inner), 0);
    ZeltoRTChunk* deeper = c->item->DefineChunk("Table 2; Row 1; Column 3");
    ASSERT_NE(deeper, nullptr);
    const char* third[] = {"Text='d1'", "Text='d2'"};
    ASSERT_EQ(deeper->AppendTable(1, 2, 0, nullptr, third), 0);
  });
  const std::string html = Render(id);
  const std::vector<TableSeen> tables = TablesOf(html);
  ASSERT_EQ(tables.size(), 3u) << html;
  EXPECT_EQ(tables[1].enclosingCell.empty(), false) << html;
  ExpectNestedFit(tables, html);
  EXPECT_EQ(html.find("margin-left"), std::string::npos) << html;
  for (const char* text : {"a1", "b1", "n1", "n2", "n3", "d1", "d2"}) EXPECT_NE(html.find(text), std::string::npos) << text;
}

// Imported tables: widths the page gave come back as given; a table without a width follows the window (outer)
// or the cell that holds it (nested), and a nested table wider than its cell is narrowed to the cell.
TEST_F(TableWidths, ImportedTablesKeepThePagesWidths) {
  const struct {
    const char* html;
    std::vector<std::string> widths;      // per table, in document order
    std::vector<std::vector<long>> cols;  // px columns per table (empty: none in px)
  } cases[] = {
      {"<table border=1><tr><th rowspan=2>Name</th><th colspan=2>Year</th></tr><tr><th>2024</th><th>2025</th></tr>"
       "<tr><td>apples</td><td>1</td><td>2</td></tr></table>",
       {"100%"}, {{}}},
      {"<div dir=rtl><table border=1><tr><td rowspan=2>\xD8\xA7\xD9\x84\xD8\xA7\xD8\xB3\xD9\x85</td><td colspan=2>"
       "\xD7\xA9\xD7\xA0\xD7\x94</td></tr><tr><td>\xCE\x94</td><td>\xD0\x96 \xE4\xB8\x80 \xF0\x9F\x98\x80</td></tr>"
       "</table></div>",
       {"100%"}, {{}}},
      {"<table border=1 width=600><tr><td width=200>a</td><td width=400>b</td></tr></table>", {"603px"}, {{200, 400}}},
      {"<table border=1><tr><td width=150>a</td><td width=250>b</td></tr></table>", {"403px"}, {{150, 250}}},
      {"<table border=1 width=80%><tr><td width=25%>a</td><td>b</td></tr></table>", {"100%"}, {{}}},
      {"<table border=1><tr><td>a</td><td>b<table border=1><tr><td>x</td><td>y</td></tr></table></td></tr></table>",
       {"100%", "100%"}, {{}, {}}},
      {"<table border=1 width=600><tr><td width=150>a</td><td width=450>b<table border=1 width=900><tr><td>x</td>"
       "<td>y</td><td>z</td></tr></table></td></tr></table>",
       {"603px", ""}, {{150, 450}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    const std::string html = Render(Imported(c.html));
    const std::vector<TableSeen> tables = TablesOf(html);
    ASSERT_EQ(tables.size(), c.widths.size()) << html;
    for (size_t i = 0; i < tables.size(); ++i) {
      if (!c.widths[i].empty()) {
        EXPECT_EQ(tables[i].width, c.widths[i]) << i << "\n" << html;
      }
      if (!c.cols[i].empty()) {
        EXPECT_EQ(tables[i].columns, c.cols[i]) << i << "\n" << html;
      }
      if (c.widths[i].find('%') != std::string::npos) {
        EXPECT_TRUE(tables[i].columns.empty()) << i << "\n" << html;
      }
    }
    ExpectNestedFit(tables, html);
  }
}

}  // namespace
