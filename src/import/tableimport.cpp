/*
 * Turns an HTML table into table records in the import's record list and then leads each cell's
 * content into them. ImportTableEntry takes out captions, fits the table to the grid, counts it,
 * marks its spans and lets ConvertTable write the whole skeleton, from the pre-table record over
 * one cell record with an empty paragraph per grid slot to the table end. ImportCellEntry later
 * finds its cell's records, moves the cursor there and fills in borders, alignment and colour.
 * ImportTableClosing puts the cursor behind the table again. Arrays indexed by table_level carry
 * the state between these calls.
 */
#include "import/tableimport.h"

#include <climits>
#include <strings.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "editing/alterinfo.h"
#include "import/csscascade.h"
#include "import/csslength.h"
#include "import/html_links.h"
#include "import/htmlimport.h"
#include "import/recognise.h"
#include "import/structrecords.h"
#include "import/structstate.h"
#include "import/treequery.h"
#include "import/bodywalker.h"
#include "import/importnodes.h"
#include "import/walkstate.h"
#include "platform/records/le.h"
#include "platform/records/recordkinds.h"
#include "richtext/cdwriter.h"
#include "richtext/editrun.h"
#include "richtext/lengths.h"
#include "session/cnumbers.h"
#include "session/colors.h"
#include "session/log.h"
#include "session/lsxsessi.h"
#include "session/property.h"
#include "session/nocase.h"

using namespace structimport;

namespace {

constexpr size_t kCaptionLimit = 1000;  // UTF-8 bytes of a caption kept
constexpr uint32_t kDefaultTableTwips = 17280;  // the width a table starts from: 12 inches

// A block, a line break or a box in a caption: the words on both sides of it stay apart.
bool PartsCaptionWords(const htmlnode_info* n) {
  if (n == nullptr || n->element == nullptr) return false;
  if ((n->tag_flags & (kTagShownBlock | kTagParagraphBlock)) != 0) return true;
  switch (n->tag) {
    case kTagBr: case kTagTable: case kTagCaption: case kTagTr: case kTagTd: case kTagTh: case kTagButton:
    case kTagSelect: case kTagOption: case kTagInput: case kTagTextarea: case kTagImg: case kTagSvg:
      return true;
    default:
      return false;
  }
}

// The last node of the subtree below n (n itself when it has no children).
const htmlnode_info* LastInSubtree(const htmlnode_info* n) {
  // Takes the last child on each level until a node has no children. CaptionText puts the result
  // into its loop variable, so that its next step in tree order leaves the skipped subtree.
  while (n->first_child != nullptr) {
    n = n->first_child;
    while (n->next != nullptr) n = n->next;
  }
  return n;
}

// The text of a table's caption elements as one line (blanks and line ends collapsed, a blank between two
// captions, and where a block or a line break parts the words), in LMBCS.
std::string CaptionText(const htmlimport_info* info, const std::vector<htmlnode_info*>& captions) {
  // The flag blank is a separator still owed: white space, a parting element or a further caption
  // sets it, and it is written just before the next kept character. Leading and trailing white
  // space is dropped this way and runs collapse, so two blanks, a, a line end and b give "a b".
  std::string text;
  bool blank = false;
  for (const htmlnode_info* caption : captions) {
    blank = !text.empty();
    for (const htmlnode_info* n = caption->first_child; n != nullptr; n = NextNodeInTree(n, caption)) {
      if (IsNeverShown(n)) {
        n = LastInSubtree(n);  // (nothing in it shows)
        continue;
      }
      if (PartsCaptionWords(n)) blank = !text.empty();
      if (n->type != kHtmlText || info->lexer == nullptr) continue;
      // (after the end of such an element)
      for (const htmlnode_info* x = n; x != nullptr && x != caption; x = x->parent) {
        // Climbs from the text to the nearest level with a previous sibling, because that
        // sibling's subtree is what ended just before this text. For a div holding b followed by
        // the bare text c, the div is found here and c is written after a blank.
        if (x->prev == nullptr) continue;
        if (PartsCaptionWords(x->prev)) blank = !text.empty();
        break;
      }
      const char* d = NodeTextData(info->lexer, n);
      for (uint32_t i = 0; i < NodeTextLength(n); ++i) {
        const char c = d[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
          blank = !text.empty();
          continue;
        }
        // The cast keeps the bytes of multibyte UTF-8 characters, all 0x80 or above, from counting
        // as negative and being dropped with the control characters.
        if (static_cast<unsigned char>(c) < 0x20) continue;
        if (blank) text += ' ';
        blank = false;
        text += c;
      }
    }
  }
  if (text.size() > kCaptionLimit) {
    // Steps back from a continuation byte to the first byte of its character, so that the cut
    // splits none. If bytes 999 to 1001 form one character, cut goes from 1000 to 999 and the text
    // ends with byte 998.
    size_t cut = kCaptionLimit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  std::string out;
  if (!text.empty()) Utf8ToLmbcs(text.data(), text.size(), out);
  return out;
}

constexpr uint16_t kSigBeginRec = 0xDD;
constexpr uint16_t kSigEndRec = 0xDE;
constexpr uint16_t kSigBorderInfo = 0xFFFC;
constexpr uint16_t kSigTabFont = 0xFF5C;
constexpr uint16_t kSigCellColor = 0xD3;
constexpr uint16_t kSigCellIdName = 0xFF7B;
constexpr uint16_t kSigCellHref = 0xFF78;
constexpr uint16_t kSigScope = 0x57;
constexpr uint16_t kSigTableLabel = 0xFFE3;

bool IsRowGroup(const htmlnode_info* n) { return Is(n, "tbody") || Is(n, "thead") || Is(n, "tfoot"); }
bool IsTableBegin(const cdrecord_info* r) { return r->signature == 0xA3 || r->signature == 0xCF; }
// ConvertTable ends an outer table with 0xA5 and a nested one with 0xD1. Walks over the records
// have to know both kinds to tell how deep they are.
bool IsTableEnd(const cdrecord_info* r) { return r->signature == 0xA5 || r->signature == 0xD1; }
bool IsCellRecord(const cdrecord_info* r) { return r->signature == 0xA4 || r->signature == 0xD0; }

// The value of missing is returned for an absent or empty attribute alone. Text that does not
// begin with a number gives 0 and "12px" gives 12, so a caller reading a span still has to deal
// with 0 and negative numbers.
long AttrNumber(const htmlnode_info* n, const char* name, long missing) {
  const char* v = Attr(n, name);
  if (v == nullptr || *v == '\0') return missing;
  return std::strtol(v, nullptr, 10);
}

// Writes the record that opens or closes a group, kSigBeginRec or kSigEndRec. The value of begun
// is the signature of the record the group is for and has to be the same at both ends.
NotesStatus AppendBracket(htmlimport_info* info, uint16_t sig, uint16_t begun) {
  uint8_t r[6];
  r[0] = static_cast<uint8_t>(sig);
  r[1] = 6;
  le::PutU16(r, 2, 1);
  le::PutU16(r, 4, begun);
  return Append(info, r, sig, 6);
}

// A record too short to hold the id at offset 4 gives 0, which the comparison with a real id then
// fails.
uint16_t PabId(const cdrecord_info* r) { return r->length >= 6 ? le::U16(r->data, 4) : 0; }

// The next paragraph-definition id of the run (the counter advances).
uint16_t NextPabId(alter_info* ai) {
  // Raising the counter to the run's base first makes the new id greater than the base: base 10
  // and counter 3 give 11, base 10 and counter 14 give 15.
  if (ai->highest_pab_id < ai->pab_id_base) ai->highest_pab_id = ai->pab_id_base;
  ai->highest_pab_id = static_cast<uint16_t>(ai->highest_pab_id + 1);
  return ai->highest_pab_id;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Measuring

void CountRowCells(htmlnode_info* first, uint8_t* smallest, uint8_t* largest, uint8_t* cells) {
  // Measures one row from its first child on. The count adds up the colspans; smallest and largest
  // come from the rowspans, where 0 stands for none seen yet. Cells with rowspans 2 and 3 give 2
  // and 3; one more cell without a rowspan brings the smallest down to 1. Each output may be null
  // and is held at 255.
  uint32_t lo = 0, hi = 0, count = 0;
  bool rowEnded = false;
  for (htmlnode_info* n = first; n != nullptr; n = n->next) {
    if (n->element == nullptr || Is(n, "table")) continue;
    // A row among the siblings ends the measuring and leaves out the defaults of 1 below, so
    // smallest and largest can come back as 0.
    if (Is(n, "tr")) {
      rowEnded = true;
      break;
    }
    if (!IsCell(n)) continue;
    long cs = AttrNumber(n, "colspan", 1);
    if (cs < 1) cs = 1;
    // Each span is held at 64 before it is added, so an absurd colspan cannot make the sum wrap.
    count += static_cast<uint32_t>(cs > 64 ? 64 : cs);
    const long rs = AttrNumber(n, "rowspan", 0);
    if (rs > 0) {
      const uint32_t r = static_cast<uint32_t>(rs > 255 ? 255 : rs);
      if (lo == 0 || r < lo) lo = r;
      if (r > hi) hi = r;
    } else {
      lo = 1;
    }
  }
  if (!rowEnded) {
    if (lo == 0) lo = 1;
    if (hi == 0) hi = 1;
  }
  if (smallest != nullptr) *smallest = static_cast<uint8_t>(lo > 255 ? 255 : lo);
  if (largest != nullptr) *largest = static_cast<uint8_t>(hi > 255 ? 255 : hi);
  if (cells != nullptr) *cells = static_cast<uint8_t>(count > 255 ? 255 : count);
}

namespace {

// Calls visit(tr) for the rows of a table's child list, descending one level into row groups; colgroups and
// nested tables are passed over.
template <typename Visit>
void ForEachRow(htmlnode_info* first, Visit visit) {
  // The visitor returns true to go on and false to end the whole walk, from inside a row group
  // too. The sibling link is read after the visit, so a visitor must not unlink the row it is
  // given; FitTableToGrid collects the rows first for that reason.
  for (htmlnode_info* n = first; n != nullptr; n = n->next) {
    if (n->element == nullptr) continue;
    if (IsRowGroup(n)) {
      for (htmlnode_info* r = n->first_child; r != nullptr; r = r->next)
        if (Is(r, "tr") && !visit(r)) return;
      continue;
    }
    if (Is(n, "tr") && !visit(n)) return;
  }
}

// Which decorated shape a table has. KindOf asks for a caption when the table is not tabbed, so at
// most one of the flags is set.
struct tablekind_info {
  bool tabbed = false;
  bool caption = false;
};

// Judges the whole table by its first element: a tab strip, or else a row that carries a tab title
// itself, makes it tabbed. With null both flags stay false.
tablekind_info KindOf(htmlimport_info* info, htmlnode_info* first) {
  tablekind_info k;
  if (first == nullptr) return k;
  k.tabbed = RecognizeTabbedTable(info, first, nullptr, nullptr) || RecognizeTabbedTableRow(info, first, nullptr);
  if (!k.tabbed) k.caption = RecognizeCaptionTable(info, first, nullptr, nullptr) != 0;
  return k;
}

// Tells the rows that hold the tab strip or the caption, which get no row in the native table. A
// row with a tab title of its own makes a table tabbed in KindOf but holds content, so it is not
// asked for here.
bool IsDecorationRow(htmlimport_info* info, htmlnode_info* tr, const tablekind_info& k) {
  if (k.tabbed && RecognizeTabbedTable(info, tr, nullptr, nullptr)) return true;
  if (k.caption && RecognizeCaptionTable(info, tr, nullptr, nullptr)) return true;
  return false;
}

}  // namespace

// Counts the native rows and columns, decoration rows left out. A row adds its smallest rowspan:
// if all its cells span two rows it counts as 2, and one empty placeholder row after it is then
// passed over. Such a pair followed by a plain row gives 2 + 0 + 1 = 3. The columns are the widest
// row's sum of colspans, at least 1.
void CountTableRowsColumns(htmlimport_info* info, htmlnode_info* first, uint32_t* rowsOut, uint32_t* columnsOut) {
  const tablekind_info kind = KindOf(info, FirstElement(first));
  uint32_t rows = 0, columns = 1, skip = 0;
  ForEachRow(first, [&](htmlnode_info* tr) {
    if (IsDecorationRow(info, tr, kind)) return true;
    // While skip is above 0, a row whose one element has no children is taken for a placeholder of
    // the spanned rows counted before. A row of another shape is counted as usual and sets skip
    // anew.
    if (skip > 0) {
      htmlnode_info* only = FirstChildElement(tr);
      if (only != nullptr && FirstElement(only->next) == nullptr && only->first_child == nullptr) {
        --skip;
        return true;
      }
    }
    uint8_t lo = 0, hi = 0, cells = 0;
    CountRowCells(tr->first_child, &lo, &hi, &cells);
    rows += lo;
    skip = lo > 0 ? lo - 1u : 0u;
    if (cells > columns) columns = cells;
    return true;
  });
  if (rowsOut != nullptr) *rowsOut = rows;
  if (columnsOut != nullptr) *columnsOut = columns;
}

// Marks the spans in the grid of the current level, which the caller has to clear first. A block's
// sizes stand in its last slot, at the bottom right. Flag 2 marks its first slot, 8 the slots of
// all its rows but the last, and 4 the slots of the last row before the last column. A block of 2
// by 2 at the origin gives flags 10 and 8 in row 0, 4 and 0 in row 1, and both sizes in slot (1,
// 1).
void BuildSpanGrid(htmlimport_info* info, htmlnode_info* first) {
  const int level = info->table_level;
  if (info->level_cells == nullptr || level < 1 || level >= kImportTableLevels) return;
  auto& grid = info->level_cells[level];
  uint32_t row = 0;
  const tablekind_info kind = KindOf(info, FirstElement(first));
  ForEachRow(first, [&](htmlnode_info* tr) {
    if (IsDecorationRow(info, tr, kind)) return true;
    // Ends the walk at the grid's last row, as the code below indexes the grid by row without a
    // further test.
    if (row >= kImportGridRows) return false;
    uint32_t position = 0;
    for (htmlnode_info* c = tr->first_child; c != nullptr; c = c->next) {
      if (!IsCell(c)) continue;
      long n = AttrNumber(c, "colspan", 1);
      long m = AttrNumber(c, "rowspan", 1);
      if (n < 1) n = 1;
      if (m < 1) m = 1;
      if (n > 1 || m > 1) {
        // Here k is how far slots taken from the rows above push the cell to the right. With a
        // cell of rowspan 2 in column 0 of the row above, the first cell here has position 0, slot
        // 0 holds span_rows 2, k becomes 1 and the block starts in column 1.
        uint32_t k = 0;
        for (uint32_t j = 0; j < kImportGridColumns && j <= position + k; ++j) {
          const importgridcell_info& s = grid[row][j];
          if (!(s.cell_flags & 2) && ((s.cell_flags & 8) || s.span_rows > 1)) ++k;
        }
        const uint32_t c0 = position + k;
        // Spans never leave the grid.
        if (c0 < kImportGridColumns) {
          if (static_cast<uint32_t>(n) > kImportGridColumns - c0) n = kImportGridColumns - c0;
          if (static_cast<uint32_t>(m) > kImportGridRows - row) m = kImportGridRows - row;
          grid[row][c0].cell_flags |= 2;
          importgridcell_info& end = grid[row + m - 1][c0 + n - 1];
          end.span_cols = static_cast<uint8_t>(n);
          end.span_rows = static_cast<uint8_t>(m);
          for (uint32_t r = row; r < row + static_cast<uint32_t>(m); ++r)
            for (uint32_t cc = c0; cc + 1 < c0 + static_cast<uint32_t>(n); ++cc)
              if (!(grid[r][cc].cell_flags & 8)) grid[r][cc].cell_flags |= 4;
          if (m > 1) {
            for (uint32_t r = row; r + 1 < row + static_cast<uint32_t>(m); ++r)
              for (uint32_t cc = c0; cc < c0 + static_cast<uint32_t>(n); ++cc) {
                grid[r][cc].cell_flags |= 8;
                grid[r][cc].cell_flags &= static_cast<uint16_t>(~4u);
              }
          }
        }
      }
      // Cells without a span move the position as well, because the start of a later block in the
      // row is worked out from it.
      position += static_cast<uint32_t>(n);
    }
    ++row;
    return true;
  });
}

namespace {

// A width text into twips: percent of the table, or a length (default 6 / columns inches). -1 when it does not
// begin with a digit.
int WidthTwips(htmlimport_info* info, const std::string& v, uint32_t tableWidth, uint32_t columns) {
  if (v.empty() || !std::isdigit(static_cast<unsigned char>(v[0]))) return -1;
  // A width beyond any page ("99999999%") is held at the largest number of twips, not wrapped.
  auto twips = [](double t) { return !(t > 0) ? 0 : t >= 2147483647.0 ? 2147483647 : static_cast<int>(t); };
  // A percentage is taken of tableWidth, so "50%" of 17,280 gives 8,640 twips. A length goes
  // through inches at 1,440 twips each, so "2in" gives 2,880.
  if (v.find('%') != std::string::npos) return twips(ReadDoubleC(v.c_str(), nullptr) / 100.0 * tableWidth);
  const float inches = CssLengthToInches(info, v.c_str(), 6.0f / static_cast<float>(columns));
  return twips(inches * 1440.0f);
}

// The CSS width, inline or from the sheets, goes before the width attribute. An empty result means
// that the page names no width.
std::string WidthOf(htmlimport_info* info, htmlnode_info* e) {
  std::string v;
  if (Css(info, e, "width", v)) return v;
  const char* a = Attr(e, "width");
  return a != nullptr ? std::string(a) : std::string();
}

}  // namespace

// Fills the level's column widths in steps: an equal share for each column, then what the colgroup
// says, then, if a column is still without a width, what the cells say. The level's table width
// has to be set before, since percentages and shares are taken of it. The result pageSized tells
// that every column got a positive length rather than a percentage, and givenOut which columns the
// page gave a width. An early return leaves givenOut untouched.
void ComputeColumnWidths(htmlimport_info* info, htmlnode_info* table, uint32_t columns, bool* pageSized,
                         bool* givenOut) {
  if (pageSized != nullptr) *pageSized = false;
  structstate_info* st = StructStateOf(info);
  const int level = info->table_level;
  if (st == nullptr || level < 1 || level >= kImportTableLevels || columns == 0) return;
  if (columns > kImportGridColumns) columns = kImportGridColumns;
  uint16_t* widths = st->column_widths[level];
  const uint32_t tableWidth = st->table_widths[level];
  const std::string tw = WidthOf(info, table);
  const bool absolute = !tw.empty() && tw.find('%') == std::string::npos;
  bool given[kImportGridColumns] = {};
  bool inLength[kImportGridColumns] = {};
  for (uint32_t c = 0; c < columns; ++c) widths[c] = static_cast<uint16_t>(tableWidth / columns);
  // A text without a usable width changes neither the column's share nor its given mark, so a
  // later source can still supply one. A width of 0 counts as given but not as a length.
  auto setWidth = [&](uint32_t c, htmlnode_info* e) {
    const std::string text = WidthOf(info, e);
    const int w = WidthTwips(info, text, tableWidth, columns);
    if (w < 0) return;
    widths[c] = static_cast<uint16_t>(w > 0xFFFF ? 0xFFFF : w);
    given[c] = true;
    inLength[c] = w > 0 && text.find('%') == std::string::npos;
  };
  // Columns from col elements.
  htmlnode_info* colgroup = nullptr;
  // The search ends at the first colgroup, so a second one has no say in the widths.
  for (htmlnode_info* n = table->first_child; n != nullptr; n = n->next)
    if (Is(n, "colgroup")) {
      colgroup = n;
      break;
    }
  if (colgroup != nullptr) {
    htmlnode_info* f = FirstChildElement(colgroup);
    const long span = AttrNumber(colgroup, "span", 0);
    // A colgroup without col elements gives its own width to as many columns as its span says.
    // Otherwise each col fills its span in turn: one with span 2 sets columns 0 and 1, and the
    // next one starts at column 2. A col without a width still uses up its columns.
    if (!Is(f, "col") && span > 0) {
      for (uint32_t c = 0; c < columns && c < static_cast<uint32_t>(span); ++c) setWidth(c, colgroup);
    } else {
      uint32_t c = 0;
      for (htmlnode_info* col = colgroup->first_child; col != nullptr && c < columns; col = col->next) {
        if (!Is(col, "col")) continue;
        long s = AttrNumber(col, "span", 1);
        if (s < 1) s = 1;
        for (long i = 0; i < s && c < columns; ++i) setWidth(c++, col);
      }
    }
  }
  bool all = true;
  for (uint32_t c = 0; c < columns; ++c) all = all && given[c];
  if (!all) {
    const tablekind_info kind = KindOf(info, FirstElement(table->first_child));
    ForEachRow(table->first_child, [&](htmlnode_info* tr) {
      if (IsDecorationRow(info, tr, kind)) return true;
      bool usable = true;
      // The width of a cell with a colspan belongs to several columns together and cannot be given
      // to one of them, so such a row is passed over.
      for (htmlnode_info* c = tr->first_child; c != nullptr; c = c->next)
        if (IsCell(c) && AttrNumber(c, "colspan", 1) > 1) usable = false;
      if (!usable) return true;
      bool pending[kImportGridColumns] = {};
      for (htmlnode_info* c = tr->first_child; c != nullptr; c = c->next) {
        if (!IsCell(c)) continue;
        uint8_t r = 0, col = 0;
        // The column comes from the table's grid rather than from a running count of cells. A
        // column that already has a width, from a col element or an earlier row, keeps it.
        if (!FindEmittedTableCellPosition(info, c, &r, &col, kind.tabbed, kind.caption)) break;
        if (col >= columns) break;
        if (!given[col]) {
          setWidth(col, c);
          pending[col] = given[col];
        }
      }
      // While a column is still without a width the walk goes on to the next row; once all have
      // one, returning false ends it.
      for (uint32_t c = 0; c < columns; ++c)
        if (!given[c]) return true;
      return false;
    });
  }
  if (givenOut != nullptr)
    for (uint32_t c = 0; c < columns; ++c) givenOut[c] = given[c];
  if (pageSized != nullptr) {
    *pageSized = true;
    for (uint32_t c = 0; c < columns; ++c) *pageSized = *pageSized && inLength[c];
  }
  // In a table with a length of its own, given widths and equal shares need not add up to that
  // length, so all columns are scaled unless they are within one per cent of it. A table of 6,000
  // with two columns, one given 2,000, starts with 2,000 and 3,000; the factor 1.2 makes them
  // 2,400 and 3,600. The flag all was taken before the rows were read, so widths found in cells
  // are scaled too.
  if (absolute && !all) {
    uint64_t sum = 0;
    for (uint32_t c = 0; c < columns; ++c) sum += widths[c];
    if (sum > 0 && sum != tableWidth) {
      const double f = static_cast<double>(tableWidth) / static_cast<double>(sum);
      if (f < 0.99 || f > 1.01)
        for (uint32_t c = 0; c < columns; ++c) {
          const double w = widths[c] * f;
          widths[c] = static_cast<uint16_t>(w > 65535 ? 65535 : w);
        }
    }
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Reshaping oversized tables

namespace {

// Makes a text node that the caller has to link into the tree, or returns null when no node could
// be had. Nodes hold offsets into the document's text, not pointers, so the growing buffer does
// not upset the ranges of the others.
htmlnode_info* NewTextNode(htmldoc_info* doc, const char* text) {
  htmlnode_info* t = doc->NewNode(kHtmlText, nullptr);
  if (t == nullptr) return nullptr;
  // The text goes at the end of the document's buffer; its range is its own.
  t->start = static_cast<uint32_t>(doc->text.size());
  doc->text += text;
  t->end = static_cast<uint32_t>(doc->text.size());
  return t;
}

void SetNumberAttribute(htmldoc_info* doc, htmlnode_info* e, const char* name, long v) {
  // A 64-bit number takes at most 20 characters with its sign, so 24 bytes hold it and the
  // terminating zero.
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%ld", v);
  SetNodeAttribute(doc, e, name, buffer);
}

}  // namespace

// Changes the tree so that the table fits the native limits, and returns 1 when it changed
// something. Rows past the limit move into a new table right behind this one, spans are cut at the
// table's edges, and cells beyond the last column hand their content to a cell that stays. It has
// to run before the table is counted and its spans are marked, as both read the tree it leaves.
int FitTableToGrid(htmlimport_info* info, htmlnode_info* table) {
  htmldoc_info* doc = info->lexer;
  if (doc == nullptr || !Is(table, "table")) return 0;
  int changed = 0;
  // The rows are collected before one is moved, because ForEachRow follows the sibling links that
  // moving a row changes.
  std::vector<htmlnode_info*> rows;
  ForEachRow(table->first_child, [&](htmlnode_info* tr) {
    rows.push_back(tr);
    return true;
  });
  // Rows past the grid go on in a further table of the same attributes.
  if (rows.size() > kTableRowsLimit) {
    htmlnode_info* more = doc->NewNode(table->type, table->element);
    if (more != nullptr) {
      more->tag = table->tag;
      more->tag_flags = table->tag_flags;
      for (const htmlattr_info* a = table->attributes; a != nullptr; a = a->next)
        SetNodeAttribute(doc, more, a->name, a->value);
      InsertNodeAfter(table, more);
      // The source range is split at the first moved row: the new table runs from there to the old
      // end, and the first table ends with its last kept row.
      more->start = rows[kTableRowsLimit]->start;
      more->end = table->end;
      // The rows go straight into the new table, without the row groups they stood in, and keep
      // their order.
      for (size_t i = kTableRowsLimit; i < rows.size(); ++i) {
        UnlinkNode(rows[i]);
        AppendChildNode(more, rows[i]);
      }
      table->end = rows[kTableRowsLimit - 1]->end;
      rows.resize(kTableRowsLimit);
      changed = 1;
    }
  }
  // Columns: an occupancy grid of the kept rows; cells starting past the last column join the row's last cell.
  const size_t rowCount = rows.size();
  // One byte per grid slot, row after row, set when a cell of this row or a span from above covers
  // the slot. It shows at which column the next cell of a row really starts.
  std::vector<uint8_t> taken(rowCount * kImportGridColumns, 0);
  for (size_t r = 0; r < rowCount; ++r) {
    uint32_t col = 0;
    htmlnode_info* lastKept = nullptr;
    for (htmlnode_info* c = rows[r]->first_child; c != nullptr;) {
      htmlnode_info* next = c->next;
      if (!IsCell(c)) {
        c = next;
        continue;
      }
      while (col < kImportGridColumns && taken[r * kImportGridColumns + col]) ++col;
      // No column is left for this cell. If spans from above fill the whole row there is no kept
      // cell to take its content, and the cell stays as it is.
      if (col >= kImportGridColumns) {
        if (lastKept != nullptr) {
          // Its content is kept in the row's last cell, after a blank.
          if (c->first_child != nullptr) {
            if (htmlnode_info* blank = NewTextNode(doc, " ")) AppendChildNode(lastKept, blank);
          }
          while (htmlnode_info* child = c->first_child) {
            UnlinkNode(child);
            AppendChildNode(lastKept, child);
          }
          UnlinkNode(c);
          changed = 1;
        }
        c = next;
        continue;
      }
      long cs = AttrNumber(c, "colspan", 1);
      long rs = AttrNumber(c, "rowspan", 1);
      if (cs < 1) cs = 1;
      if (rs < 1) rs = 1;
      // Cutting the spans before they are marked keeps the writes into taken within its bounds.
      // Both limits are at least 1, since col is below the column limit and r below the row count.
      // A rowspan of 5 in the last of four rows, r = 3, becomes 1.
      const long maxCs = static_cast<long>(kImportGridColumns - col);
      const long maxRs = static_cast<long>(rowCount - r);
      if (cs > maxCs) {
        cs = maxCs;
        SetNumberAttribute(doc, c, "colspan", cs);
        changed = 1;
      }
      if (rs > maxRs) {
        rs = maxRs;
        SetNumberAttribute(doc, c, "rowspan", rs);
        changed = 1;
      }
      for (long i = 0; i < rs; ++i)
        for (long j = 0; j < cs; ++j) taken[(r + i) * kImportGridColumns + col + j] = 1;
      col += static_cast<uint32_t>(cs);
      lastKept = c;
      c = next;
    }
  }
  return changed;
}

// ---------------------------------------------------------------------------------------------------------------
// The skeleton

namespace {

// The width in twips that the page or the surrounding cell sets for the table. While width_set is
// false the table stays at the default width.
struct tablelayout_info {
  uint32_t width = 0;
  bool width_set = false;
};

// Width from a percentage of the enclosing cell (walking back over the records already written).
bool PercentOfEnclosing(htmlimport_info* info, double percent, uint32_t* width) {
  // The nearest cell record or paragraph definition with usable edges decides, and width is
  // written on success alone. A cell whose right edge is not beyond its left one ends the search
  // without a result, while such a definition is passed over. Edges 1,440 and 5,760 with 50 per
  // cent give 2,160.
  for (cdrecord_info* r = InsertPoint(info); r != nullptr; r = r->previous) {
    if (IsCellRecord(r)) {
      const uint16_t left = le::U16(r->data, 4), right = le::U16(r->data, 6);
      if (right > left) {
        *width = static_cast<uint32_t>(WholeWithin(percent / 100.0 * (right - left), 0, UINT32_MAX));
        return true;
      }
      return false;
    }
    if (r->signature == kSigPabDefinition && r->length >= 20) {
      const uint16_t left = le::U16(r->data, 14), right = le::U16(r->data, 16);
      if (right > left) {
        *width = static_cast<uint32_t>(WholeWithin(percent / 100.0 * (right - left), 0, UINT32_MAX));
        return true;
      }
    }
  }
  return false;
}

bool ParentIsOneOf(const htmlnode_info* n, std::initializer_list<const char*> names) {
  if (n == nullptr || n->parent == nullptr) return false;
  for (const char* name : names)
    if (Is(n->parent, name)) return true;
  return false;
}

bool IsOneOf(const htmlnode_info* n, std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (Is(n, name)) return true;
  return false;
}

// The option's number is in inches: 1.5 gives 2,160 twips, held to what 16 bits can take. The flag
// found tells an absent option from one that says 0.
uint16_t TwipsOfOption(const char* options, const char* name, bool* found) {
  char buffer[4096];
  *found = false;
  if (options == nullptr || !GetPropertyString(options, name, buffer)) return 0;
  *found = true;
  const double v = ReadDoubleC(buffer, nullptr) * 1440.0;
  return static_cast<uint16_t>(WholeWithin(v, 0, 65535));
}

// A character that is not known repeats the side before it. The caller starts with -1, so an
// unknown first character leaves the first side unset.
int BorderSide(char c, int previous) {
  switch (c) {
    case '0': case 'N': case 'n': return 0;
    case '1': case 'S': case 's': return 1;
    case '2': case 'D': case 'd': return 2;
    default: return previous;
  }
}

}  // namespace

namespace {

// The columns of a table that fits the window, as whole shares of it. A rendering writes each column's share of
// the table (its cells' span, 45 twips apart, from the first left edge to the last right edge) as a whole
// percentage, and an import of that rendering reads those percentages back: the columns are stored so that each
// share is exactly that whole number, and an import of the rendering stores the same widths again. Columns the page
// gave no width share what the others leave of the window. The shares add up to 100 - d, with the space between
// the columns taking the last d per cent (k twips a per cent).
void ShareTheWindow(uint16_t* widths, uint16_t* tableWidth, const bool* given, uint32_t columns) {
  // One column has no space beside it that would have to be made up for, so its width stays as it
  // is.
  if (columns < 2) return;
  const uint32_t gaps = 45 * (columns - 1);
  uint32_t d = (gaps + 639) / 640;  // k = gaps / d keeps the last right edge (1,440 + 100 k) within 16 bits
  while (d < 50 && gaps % d != 0) ++d;
  // The space has to divide evenly by d for k to be a whole number of twips. With 16 columns it is
  // 675: 2 does not divide it, 3 does, and k becomes 225 with 97 per cent for the columns. If no d
  // up to 50 fits, the widths stay as they are.
  if (gaps % d != 0) return;
  const uint32_t k = gaps / d, total = 100 - d;
  // What the given columns leave of the window is shared equally by the open ones: of three
  // columns, one given 8,640 leaves 8,640, so the others get 4,320 each. If nothing is left, the
  // open columns keep the widths they came with.
  uint64_t left = kDefaultTableTwips, open = 0;
  for (uint32_t c = 0; c < columns; ++c) {
    if (given[c]) left = left > widths[c] ? left - widths[c] : 0;
    else ++open;
  }
  if (open > 0 && left > 0)
    for (uint32_t c = 0; c < columns; ++c)
      if (!given[c]) widths[c] = static_cast<uint16_t>(left / open);
  uint64_t sum = 0;
  for (uint32_t c = 0; c < columns; ++c) sum += widths[c];
  // Every column has to get at least one per cent, which cannot work with more columns than there
  // are per cents to hand out.
  if (sum == 0 || columns > total) return;
  // Largest remainders, every column at least one per cent.
  uint32_t shares[kImportGridColumns] = {};
  uint64_t rest[kImportGridColumns] = {};
  uint32_t handed = 0;
  for (uint32_t c = 0; c < columns; ++c) {
    const uint64_t scaled = static_cast<uint64_t>(widths[c]) * total;
    shares[c] = static_cast<uint32_t>(scaled / sum);
    rest[c] = scaled % sum;
    if (shares[c] == 0) {
      shares[c] = 1;
      rest[c] = 0;
    }
    handed += shares[c];
  }
  // Rounding down leaves some per cents over; they go one by one to the largest remainder, which
  // then counts as used up. Widths 1,000, 1,000 and 2,000 with 99 to share give 24, 24 and 49; the
  // remainders 3,000, 3,000 and 2,000 bring the first two to 25.
  while (handed < total) {
    uint32_t best = 0;
    for (uint32_t c = 1; c < columns; ++c)
      if (rest[c] > rest[best]) best = c;
    ++shares[best];
    rest[best] = 0;
    ++handed;
  }
  // Raising very narrow columns to one per cent can hand out too many; the excess comes off the
  // widest column. No share falls to 0 here: with more handed out than there are columns, the
  // widest holds at least 2.
  while (handed > total) {
    uint32_t best = 0;
    for (uint32_t c = 1; c < columns; ++c)
      if (shares[c] > shares[best]) best = c;
    --shares[best];
    --handed;
  }
  // The stored table width is the sum of the columns without the space between them. Three equal
  // columns have k = 90 and 33 per cent each, so 2,970 twips a column and 8,910 for the table;
  // with the space of 90 that makes 9,000, or 100 times k.
  for (uint32_t c = 0; c < columns; ++c) widths[c] = static_cast<uint16_t>(shares[c] * k);
  *tableWidth = static_cast<uint16_t>(total * k);
}

}  // namespace

// The horizontal space comes from the cell spacing and the vertical one from the cell padding. An
// option in inches goes before the attribute, which counts 20 twips a unit, so cellspacing 2 gives
// 40. The padding-right and padding-top in the first cell's own style replace both sources.
void InterCellSpaces(const htmlimport_info* info, const char* options, htmlnode_info* table, uint16_t* horizontal,
                     uint16_t* vertical) {
  char buffer[4096];
  uint16_t v4h, v4v;
  if (options != nullptr && GetPropertyString(options, "cellspacing=", buffer))
    v4h = static_cast<uint16_t>(std::lround(ReadDoubleC(buffer, nullptr) * 1440.0));
  else
    v4h = static_cast<uint16_t>(AttrNumber(table, "cellspacing", 0) * 20);
  if (options != nullptr && GetPropertyString(options, "cellpadding=", buffer))
    v4v = static_cast<uint16_t>(std::lround(ReadDoubleC(buffer, nullptr) * 1440.0));
  else
    v4v = static_cast<uint16_t>(AttrNumber(table, "cellpadding", 0) * 20);
  // Rows without cells are passed over until one has a cell; returning false from the visitor then
  // ends the walk.
  htmlnode_info* firstCell = nullptr;
  ForEachRow(table->first_child, [&](htmlnode_info* r) {
    for (htmlnode_info* c = r->first_child; c != nullptr; c = c->next)
      if (IsCell(c)) {
        firstCell = c;
        return false;
      }
    return true;
  });
  // The first cell's own padding (its inline style, not the sheets).
  auto padding = [&](const char* name, uint16_t* twips) {
    if (firstCell == nullptr) return;
    int owned = 0;
    // Leaving out both sheets limits the lookup to the cell's inline style. The flag owned says
    // whether the value has to be released after use.
    const char* v = GetCssProperty(firstCell, name, &owned, nullptr, nullptr);
    if (v == nullptr) return;
    *twips = static_cast<uint16_t>(std::lround(CssLengthToInches(info, v, 0) * 1440.0));
    if (owned) FreeCssValue(v);
  };
  padding("padding-top", &v4v);
  padding("padding-right", &v4h);
  *horizontal = v4h;
  *vertical = v4v;
}

// Writes the table's complete skeleton at the import's cursor before a cell's content is read. The
// caller must have raised table_level and filled the level's grid with BuildSpanGrid, and ai must
// not be null. Returns 263 without a state, 0 with nothing written for a level out of range, and
// otherwise the status of the table-end record; errors on the way there are kept in info->status.
NotesStatus ConvertTable(uint32_t columns, uint32_t rows, htmlimport_info* info, alter_info* ai, htmlnode_info* table,
                         int) {
  structstate_info* st = StructStateOf(info);
  if (st == nullptr) return 263;
  const int level = info->table_level;
  if (level < 1 || level >= kImportTableLevels) return 0;
  if (columns < 1) columns = 1;
  if (columns > kImportGridColumns) columns = kImportGridColumns;
  if (rows > kTableRowsLimit) rows = kTableRowsLimit;
  LSXLsiSession* session = info->session;
  const char* options = info->options;
  // 1. Defaults.
  st->table_widths[level] = kDefaultTableTwips;
  // The arrays of a level are used again by each table on it, so all grid columns are reset, not
  // just those this table has.
  for (uint32_t c = 0; c < kImportGridColumns; ++c)
    st->column_widths[level][c] = static_cast<uint16_t>(kDefaultTableTwips / columns);
  uint32_t leftMargin = 1440;
  tablelayout_info lay;
  // 2. Kind.
  htmlnode_info* first = FirstChildElement(table);
  // Filled when the table's first element is recognised as a tab strip. Step 13 then writes a tab
  // font record from this span's style.
  htmlnode_info* tabSpan = nullptr;
  const bool tabbed = first != nullptr && (RecognizeTabbedTable(info, first, nullptr, &tabSpan) ||
                                           RecognizeTabbedTableRow(info, first, nullptr));
  const bool caption = !tabbed && first != nullptr && RecognizeCaptionTable(info, first, nullptr, nullptr);
  const bool click = !tabbed && !caption && IsClickTable(info, table);
  // The flags stay with the level while the table's content is walked: ImportRowEntry and
  // ImportCellEntry use them to leave out the strip or caption row and to find labels,
  // ImportTableEntry to tell a nested tab strip.
  info->level_tabbed_table[level] = tabbed;
  info->level_caption_table[level] = caption;
  info->level_click_table[level] = click;
  // 3. Row height.
  uint32_t rowHeight = 0;
  {
    // The first row alone gives the height, as the visitor stops the walk at once. A min-height
    // goes before a height.
    htmlnode_info* tr = nullptr;
    ForEachRow(table->first_child, [&](htmlnode_info* r) {
      tr = r;
      return false;
    });
    std::string h;
    if (tr != nullptr && (Css(info, tr, "min-height", h) || Css(info, tr, "height", h))) {
      const long v = std::strtol(h.c_str(), nullptr, 10);
      if (v > 0)
        rowHeight = static_cast<uint32_t>(WholeWithin(static_cast<double>(v) * info->pixel_multiplier, 0, UINT32_MAX));
    }
  }
  // 4. Width.
  const std::string widthText = WidthOf(info, table);
  if (!widthText.empty()) {
    if (widthText.find('%') == std::string::npos) {
      const double w = CssLengthToInches(info, widthText.c_str(), 12.0f) * 1440.0;
      lay.width = static_cast<uint32_t>(WholeWithin(w, 0, 65535));
      lay.width_set = true;
    } else {
      // For a nested table the percentage can be turned into twips, because the records of the
      // cell around it are already written and tell its edges.
      if (level > 1) {
        uint32_t w = 0;
        if (PercentOfEnclosing(info, ReadDoubleC(widthText.c_str(), nullptr), &w)) {
          lay.width = w;
          lay.width_set = true;
        }
      }
      if (NoCaseCmp(widthText.c_str(), "100%") == 0) st->fit_to_window = 1;
      // An outer table sized by a share of the window follows the window: its columns share it as the page
      // shares them (the share itself has no stored form).
      if (level == 1) st->fit_to_window = 1;
    }
  }
  // 5. A nested table stays within the cell that holds it (within the enclosing table when the cell's width
  // cannot be found).
  uint32_t room = 0;
  if (level > 1) {
    room = st->table_widths[level - 1];
    uint32_t cell = 0;
    if (PercentOfEnclosing(info, 100.0, &cell) && cell > 0) room = cell;
    // The columns stand 45 twips apart (step 18 below): that space is part of the room too.
    const uint32_t gaps = 45 * (columns - 1);
    // Three columns have 90 twips between them, so a room of 5,000 leaves 4,910 for the columns
    // themselves. Space that would use up the whole room is not taken off.
    room = room > gaps ? room - gaps : room;
    if (room > 0 && lay.width > room) {
      lay.width = room;
      lay.width_set = true;
    }
  }
  // The level's width has to stand before ComputeColumnWidths runs, which takes percentages and
  // equal shares of it. Without a width from the page or the room it remains the default.
  if (lay.width_set && lay.width > 0) st->table_widths[level] = static_cast<uint16_t>(lay.width);
  for (uint32_t c = 0; c < kImportGridColumns; ++c)
    st->column_widths[level][c] = static_cast<uint16_t>(st->table_widths[level] / columns);
  // 6. Columns.
  bool pageSized = false;
  bool given[kImportGridColumns] = {};
  ComputeColumnWidths(info, table, columns, &pageSized, given);
  // A table the page gives no width keeps the widths its columns were given in lengths; otherwise its width is
  // the room it is shown in (the window, or the cell that holds it), shared by its columns as the page shares
  // it, rather than a length the page never gave.
  if (widthText.empty()) {
    // With every column given as a length, their sum becomes the table's width. If a nested
    // table's sum is more than its room, the table is treated like one without lengths and fits
    // the window.
    if (pageSized) {
      uint32_t sum = 0;
      for (uint32_t c = 0; c < columns; ++c) sum += st->column_widths[level][c];
      if (sum > 0) st->table_widths[level] = static_cast<uint16_t>(sum > 0xFFFF ? 0xFFFF : sum);
      if (room > 0 && sum > room) pageSized = false;
    }
    if (!pageSized) st->fit_to_window = 1;
  }
  if (st->fit_to_window) ShareTheWindow(st->column_widths[level], &st->table_widths[level], given, columns);
  if (session != nullptr && session->globals != nullptr) {
    // The session's table layout, as the table builder reads it.
    sessionglobals_info* g = session->globals;
    // Copied after the widths are settled, since ShareTheWindow may just have changed them. Both
    // limits are tested because the session's array and the level's have their own sizes.
    for (uint32_t c = 0; c < kMaxTableColumns && c < kImportGridColumns; ++c) {
      g->column_widths[c] = st->column_widths[level][c];
      g->column_width_flags[c] = 0;
    }
    g->table_width = st->table_widths[level];
  }
  // 7. The paragraph that holds the table.
  NotesStatus status = 0;
  cdrecord_info* newest = InsertPoint(info);
  // An empty paragraph of the page's own (our renderer's mark of one) stays before the table. (The block's empty
  // run is of either kind: a right-to-left block's is a right-to-left run.)
  if (newest != nullptr && IsTextRunRecord(newest->signature) && newest->length == 8 && newest->previous != nullptr &&
      newest->previous->signature == kSigPabReference && ParentIsOneOf(table, {"div", "p", "center", "ol", "ul"}) &&
      newest != info->empty_paragraph_run) {
    // The block has opened a paragraph and written nothing into it, so the table takes that
    // paragraph over: the empty run goes and the reference becomes the newest record. The list's
    // tail, last and insertion pointers are moved off the run, so that none is left on a removed
    // node.
    cdrecord_info* reference = newest->previous;
    if (info->records.tail == newest) info->records.tail = reference;
    if (info->records.last == newest) info->records.last = reference;
    RemoveRecordNode(newest);
    info->records.insertion = info->records.insertion != nullptr ? reference : nullptr;
  } else {
    // The holding paragraph's definition comes from the PABID option, else from saved_pabid, else
    // from the definition in force before the table, which ImportTableEntry stored for the level.
    // Where none of them gives an id, and where the option says 0, it is 1.
    uint16_t id = 0;
    char buffer[4096];
    if (options != nullptr && GetPropertyString(options, "PABID=", buffer)) {
      id = static_cast<uint16_t>(std::strtoul(buffer, nullptr, 10));
      if (id == 0) id = 1;
    } else if (info->saved_pabid != 0) {
      id = info->saved_pabid;
    } else if (info->level_pabid[level] != 0) {
      id = info->level_pabid[level];
    } else {
      id = 1;
    }
    Keep(info, AppendParagraph(info));
    Keep(info, AppendReference(info, id));
  }
  // 8. Bracket.
  Keep(info, AppendBracket(info, kSigBeginRec, kSigPreTableBegin));
  // 9. Pre-table record.
  uint8_t pre[256] = {};
  // The fixed part takes 44 bytes. The buffer is larger so that variable data can follow it; step
  // 12 adds the size found at offset 38 to the record's length.
  le::PutU16(pre, 0, kSigPreTableBegin);
  le::PutU16(pre, 2, 44);
  pre[8] = static_cast<uint8_t>(rows);
  pre[9] = static_cast<uint8_t>(columns);
  // A height of 0, or of 21 inches and more, is not stored, and the field stays 0.
  if (rowHeight > 0 && rowHeight < 21 * 1440) le::PutU16(pre, 20, static_cast<uint16_t>(rowHeight));
  le::PutU32(pre, 4, st->fit_to_window ? 1u : 0u);
  ZeltoRTItem* item = BuilderItemOfRun(ai);
  if (options != nullptr) ParseTableProperties(session, item, kSigPreTableBegin, pre, sizeof pre, options, 1);
  // Set after the options are parsed, so that the recognised kind wins over one the options name.
  // A plain table keeps what they put there.
  pre[18] = tabbed ? 4 : caption ? 8 : click ? 1 : pre[18];
  // 10. Left margin.
  bool found = false;
  // An option for the margin settles it. Otherwise it comes from the definition the holding
  // paragraph refers to, and stays at one inch when no such definition is found.
  const uint16_t optionLeft = TwipsOfOption(options, "TableMarginLeft=", &found);
  if (found) {
    leftMargin = optionLeft;
  } else if (cdrecord_info* at = InsertPoint(info); at != nullptr && at->signature == kSigPabReference) {
    const uint16_t id = le::U16(at->data, 2);
    // Searches back for the nearest definition with the paragraph's id that is long enough to hold
    // the flags at offset 68. These flags choose the field that gives the margin, tested in this
    // order: offset 74, offset 70, a fixed inch, else offset 18 or, if that is 0, offset 14. The
    // two later fields are read from records long enough to hold them.
    for (cdrecord_info* r = at->previous; r != nullptr; r = r->previous) {
      if (r->signature != kSigPabDefinition || PabId(r) != id || r->length < 70) continue;
      const uint16_t flags2 = le::U16(r->data, 68);
      if ((flags2 & 0x0010) && r->length >= 76) leftMargin = le::U16(r->data, 74);
      else if ((flags2 & 0x0004) && r->length >= 72) leftMargin = le::U16(r->data, 70);
      else if (flags2 & 0x0300) leftMargin = 1440;
      else leftMargin = le::U16(r->data, 18) != 0 ? le::U16(r->data, 18) : le::U16(r->data, 14);
      break;
    }
  }
  // 11. Table width.
  uint32_t W = 0;
  const uint16_t rightOption = TwipsOfOption(options, "TableMarginRight=", &found);
  // W is used to align the table in step 15. Without a width of the table's own it is what the
  // margins leave, with 12,240 as the right edge when no option names one: a left margin of 1,440
  // gives 10,800.
  if (lay.width_set && lay.width > 0) W = lay.width;
  else if (found) W = rightOption > leftMargin ? rightOption - leftMargin : 0;
  else W = 12240 > leftMargin ? 12240 - leftMargin : 0;
  {
    char buffer[4096];
    // The bit is added to those already at offset 4. The fixed margin and width apply when the
    // page gave the table no width of its own.
    if (options != nullptr && GetPropertyString(options, "TableWidth=", buffer) &&
        NoCaseCmp(buffer, "FIT_TO_WINDOW") == 0) {
      le::PutU32(pre, 4, le::U32(pre, 4) | 1u);
      if (!(lay.width_set && lay.width > 0)) {
        leftMargin = 1080;
        W = 17280;
      }
    }
  }
  (void)W;
  // 12. Append it; the table's records start here.
  uint32_t preLength = 44 + le::U16(pre, 38);
  // The length is held to the buffer so that the append cannot read past it, and is then written
  // into the record so that field and node agree.
  if (preLength > sizeof pre) preLength = sizeof pre;
  le::PutU16(pre, 2, static_cast<uint16_t>(preLength));
  Keep(info, Append(info, pre, kSigPreTableBegin, preLength));
  // Ties the element to the first record made for it; an element that already has one keeps it.
  if (table->element_record == nullptr) table->element_record = info->records.last;
  // 13. Inside the bracket.
  if (tabSpan != nullptr) {
    // The last argument of FontIdFromCss makes the font start afresh, so the record holds what the
    // tab's span says and nothing left over from the surrounding text.
    uint8_t tf[62] = {};
    le::PutU16(tf, 0, kSigTabFont);
    le::PutU16(tf, 2, sizeof tf);
    le::PutU16(tf, 40, 14);
    FONTID font{};
    uint32_t colour = 0;
    uint16_t colourFlags = 0;
    FontIdFromCss(ai, info, tabSpan, &font, &colour, &colourFlags, 1);
    le::PutU32(tf, 48, FontIdToU32(font));
    le::PutU16(tf, 56, static_cast<uint16_t>(colourFlags | 1));
    // The colour is held as 0x00BBGGRR, so the lowest byte, written first, is red, followed by
    // green and blue.
    tf[58] = static_cast<uint8_t>(colour);
    tf[59] = static_cast<uint8_t>(colour >> 8);
    tf[60] = static_cast<uint8_t>(colour >> 16);
    Keep(info, Append(info, tf, kSigTabFont, sizeof tf));
  }
  {
    std::string set;
    // The record is written when the table yields a border set and the options name a border
    // property as well. The options are parsed into it first and the table's own set after them,
    // into the same bytes.
    CalcBorderSetFromHTML(info, table, set, 1);
    if (!set.empty() && options != nullptr &&
        (FindTextNoCase(options, "BorderColor=") != nullptr || FindTextNoCase(options, "BorderEffects=") != nullptr ||
         FindTextNoCase(options, "BorderThickness") != nullptr)) {
      uint8_t bi[58] = {};
      le::PutU16(bi, 0, kSigBorderInfo);
      le::PutU16(bi, 2, sizeof bi);
      ParseBorderProperties(session, kSigBorderInfo, bi, sizeof bi, options, 1);
      Keep(info, ParseBorderProperties(session, kSigBorderInfo, bi, sizeof bi, set.c_str(), 0));
      Keep(info, Append(info, bi, kSigBorderInfo, sizeof bi));
    }
  }
  // The caption: the table's attributes record holds it, as the renderer reads it back.
  if (!st->caption.empty()) {
    // Any character in the caption equal to the chosen quote is dropped, as it would end the
    // quoted value too early.
    const char q = ChooseQuoteChar(st->caption.c_str(), static_cast<int>(st->caption.size()));
    std::string other = "Caption=";
    other += q;
    for (char c : st->caption)
      if (c != q) other += c;
    other += q;
    // Adding 1 and clearing the lowest bit rounds up to an even size: 35 becomes 36 and 36 stays.
    // The zeroed vector supplies the padding byte, and offset 12 holds the text's length without
    // it.
    const size_t length = (kIdNameFixedLength + other.size() + 1) & ~static_cast<size_t>(1);  // even
    std::vector<uint8_t> idname(length, 0);
    le::PutU16(idname.data(), 0, SIG_CD_IDNAME);
    le::PutU16(idname.data(), 2, static_cast<uint16_t>(length));
    le::PutU16(idname.data(), 12, static_cast<uint16_t>(other.size()));
    std::memcpy(idname.data() + kIdNameFixedLength, other.data(), other.size());
    Keep(info, Append(info, idname.data(), SIG_CD_IDNAME, static_cast<uint32_t>(length)));
  }
  Keep(info, AppendBracket(info, kSigEndRec, kSigPreTableBegin));
  // 14. Table begin.
  uint8_t tb[14] = {};
  const uint16_t beginSig = level > 1 ? kSigNestedTableBegin : kSigTableBegin;
  tb[0] = static_cast<uint8_t>(beginSig);
  tb[1] = 14;
  le::PutU16(tb, 2, static_cast<uint16_t>(leftMargin));
  uint16_t horiz = 40, vert = 60, v4h = 0, v4v = 0;
  InterCellSpaces(info, options, table, &v4h, &v4v);
  // The spaces 40 and 60 are the least the table gets. A cellspacing of 5 is 100 twips and
  // replaces the 40; one of 1 is 20 and does not. Offsets 8 and 10 keep the values as the page or
  // the options gave them.
  if (v4h > horiz) horiz = v4h;
  if (v4v > vert) vert = v4v;
  le::PutU16(tb, 4, horiz);
  le::PutU16(tb, 6, vert);
  le::PutU16(tb, 8, v4h);
  le::PutU16(tb, 10, v4v);
  uint16_t tflags = 0x0002;
  if (options == nullptr || st->fit_to_window) tflags |= 0x0001;
  if (tabbed || caption || click) tflags |= 0x0040;
  uint16_t align = 0;
  // The table's own align attribute decides when it is there, even with a value that sets no flag.
  // After it come a center element around the table and the align attribute of a div around it.
  if (const char* a = Attr(table, "align")) {
    if (NoCaseCmp(a, "center") == 0) align = 0x1000;
    else if (NoCaseCmp(a, "right") == 0) align = 0x0020;
  } else if (Is(table->parent, "center")) {
    align = 0x1000;
  } else if (Is(table->parent, "div")) {
    if (const char* d = Attr(table->parent, "align")) {
      // The right of a right-to-left block is its start, where the table stands anyway (our rendering of a
      // right-to-left paragraph names it).
      const bool rightToLeft = BlockNamesRightToLeft(info, table->parent);
      if (NoCaseCmp(d, "center") == 0) align = 0x1000;
      else if (NoCaseCmp(d, "right") == 0 && !rightToLeft) align = 0x0020;
    }
  }
  tflags |= align;
  le::PutU16(tb, 12, tflags);
  if (options != nullptr) ParseTableProperties(session, item, beginSig, tb, sizeof tb, options, 1);
  // 15. Alignment of an outer table.
  uint32_t cellLeft = leftMargin;
  // Places an aligned outer table within 15,840 twips. With a width of 7,200 and a margin of
  // 1,440, centring puts the cells at 1,440 + 8,640 / 2 = 5,760, and right alignment at 8,640. The
  // result is not less than 1,440. The begin record keeps the margin that was put in before this.
  if (level == 1 && !st->fit_to_window && align != 0 && W + leftMargin < 15840) {
    cellLeft = align == 0x1000 ? leftMargin + (15840 - W) / 2 : 15840 - W;
    if (cellLeft < 1440) cellLeft = 1440;
  }
  // 16.
  Keep(info, Append(info, tb, beginSig, sizeof tb));
  // Has to come before the cells are written, because NextPabId counts on from ai->highest_pab_id
  // to give each cell's definition an id.
  FindHighestPABID(ai);
  // 17. Cell borders from CellBorder=.
  uint8_t borderByte = 0;
  uint16_t v42 = 0;
  {
    char buffer[4096];
    if (options != nullptr && GetPropertyString(options, "CellBorder=", buffer)) {
      // Up to four characters name the sides in the order top, bottom, left, right, and missing
      // ones repeat the side before: "10" gives 1, 0, 0, 0. If the first character is unknown,
      // side[0] stays at -1 and the option sets no border.
      int side[4] = {-1, -1, -1, -1};
      int prev = -1;
      for (int i = 0; i < 4 && buffer[i] != '\0'; ++i) {
        prev = BorderSide(buffer[i], prev);
        side[i] = prev;
      }
      if (side[0] >= 0) {
        for (int i = 1; i < 4; ++i)
          if (side[i] < 0) side[i] = side[i - 1];
        // Each side has two bits in the byte and four in the word; the first column serves value 1
        // and the second value 2. So "1111" gives 0x55 and 0x1111, the same pair that step 11 of
        // ImportCellEntry makes. The places in the word match the shifts 8, 12, 0 and 4 there.
        static const uint8_t kByte[4][2] = {{0x10, 0x20}, {0x40, 0x80}, {0x01, 0x02}, {0x04, 0x08}};
        static const uint16_t kWord[4][2] = {{0x0100, 0x0200}, {0x1000, 0x2000}, {0x0001, 0x0002}, {0x0010, 0x0020}};
        for (int i = 0; i < 4; ++i)
          if (side[i] > 0) {
            borderByte |= kByte[i][side[i] - 1];
            v42 |= kWord[i][side[i] - 1];
          }
      }
    }
  }
  // 18. Cells.
  const uint16_t cellSig = level > 1 ? kSigNestedTableCell : kSigTableCell;
  const auto& grid = info->level_cells[level];
  tablecellindex_info* index = CellIndexFor(st, table);
  uint8_t header[8];
  DefaultTextHeader(ai, header);
  uint16_t cellColorIndex = 0;
  uint32_t cellColorValue = 0;
  uint16_t cellColorFlags = 1;
  bool cellColor = false;
  {
    char buffer[4096];
    // A colour that parses is written behind the empty run of every cell; the value 0 counts as no
    // colour here.
    if (options != nullptr && GetPropertyString(options, "CellColor=", buffer) &&
        ParseColorName(buffer, &cellColorIndex, &cellColorValue, &cellColorFlags) == 0 && cellColorValue != 0)
      cellColor = true;
  }
  // A width of 1 in place of 0 keeps the division for the cells' shares below defined.
  const uint32_t tableWidth = st->table_widths[level] != 0 ? st->table_widths[level] : 1;
  for (uint32_t r = 0; r < rows; ++r) {
    // x is the left edge of the slot itself, while xc does not move on past a slot marked 4. In a
    // block over two columns of 1,000 twips, x goes on by 1,045 to the second slot and xc stays at
    // the first, so the content in the block's last slot starts at the block's left edge.
    uint32_t x = cellLeft, xc = cellLeft;
    for (uint32_t c = 0; c < columns; ++c) {
      const importgridcell_info& slot = grid[r][c];
      // Every slot, hidden by a span or not, is as wide as its own column: the table's column widths are read
      // back from its first row's cells, and a merged block's cells are stored that way by the editor too.
      const uint32_t own = st->column_widths[level][c];
      const uint32_t w = own;
      // Read back from the begin record and not from v4h, since the options parsed into that
      // record may have changed the spacing.
      const uint32_t hs = le::U16(tb, 8);
      uint8_t cell[18] = {};
      cell[0] = static_cast<uint8_t>(cellSig);
      cell[1] = 18;
      cell[2] = static_cast<uint8_t>(r);
      cell[3] = static_cast<uint8_t>(c);
      // Each slot is its own column wide, and the next one begins 45 twips after it. The edges are
      // held at 65,535 because the record has 16 bits for them.
      const uint32_t left = x + hs, right = x + hs + w;
      le::PutU16(cell, 4, static_cast<uint16_t>(left > 65535 ? 65535 : left));
      le::PutU16(cell, 6, static_cast<uint16_t>(right > 65535 ? 65535 : right));
      // The cell's share of the window, on a scale where the whole table is 28,800: a column of
      // 2,970 in a table of 8,910 gives 9,600. The product is formed in 64 bits before the
      // division.
      if (st->fit_to_window && w > 0)
        le::PutU16(cell, 8, static_cast<uint16_t>(static_cast<uint64_t>(w) * 28800 / tableWidth));
      cell[10] = borderByte;
      // Every cell record carries bit 0x02, whether or not the grid marked the slot as the start
      // of a block. The span marks 4 and 8 are taken over from the grid.
      cell[11] = static_cast<uint8_t>(0x02 | (slot.cell_flags & ~2u));
      le::PutU16(cell, 12, v42);
      cell[14] = slot.span_rows != 0 ? slot.span_rows : 1;
      cell[15] = slot.span_cols != 0 ? slot.span_cols : 1;
      Keep(info, Append(info, cell, cellSig, sizeof cell));
      // Notes the record under its row and column, so that the cell's element can be led back to
      // it when the walk reaches it.
      if (index != nullptr && r < kImportGridRows) index->cells[r * kImportGridColumns + c] = info->records.last;
      if (ai != nullptr) ai->writer.cell_right[level < kWriterLevels ? level : kWriterMaxLevel] =
          static_cast<uint16_t>(right > 65535 ? 65535 : right);
      const uint32_t contentLeft = (slot.span_cols != 0 ? xc : x) + hs;
      x += own + 45;
      if (!(slot.cell_flags & 4)) xc += own + 45;
      // Each slot gets a paragraph, a definition under a new id, a reference to it and an empty
      // run. The definition must not be shared between cells, because ImportCellEntry later writes
      // the alignment of its one cell into it.
      Keep(info, AppendParagraph(info));
      uint8_t pab[90] = {};
      le::PutU16(pab, 0, kSigPabDefinition);
      le::PutU16(pab, 2, 90);
      const uint16_t id = NextPabId(ai);
      le::PutU16(pab, 4, id);
      le::PutU16(pab, 14, static_cast<uint16_t>(contentLeft > 65535 ? 65535 : contentLeft));
      le::PutU16(pab, 18, static_cast<uint16_t>(contentLeft > 65535 ? 65535 : contentLeft));
      le::PutU16(pab, 16, static_cast<uint16_t>(right > 65535 ? 65535 : right));
      le::PutU16(pab, 62, 0x0186);
      le::PutU16(pab, 68, st->fit_to_window ? 0x8794 : 0x8494);
      le::PutU16(pab, 80, 100);
      le::PutU32(pab, 82, 1);
      le::PutU32(pab, 86, 4);
      Keep(info, Append(info, pab, kSigPabDefinition, sizeof pab));
      Keep(info, AppendReference(info, id));
      Keep(info, AppendTextRunNode(nullptr, 0, ImportTextHeader(ai), info));
      if (cellColor) Keep(info, WriteColorRecord(kSigCellColor, cellColorValue, cellColorFlags, &ai->writer));
    }
  }
  // 19. Table end.
  uint8_t te[6] = {};
  const uint16_t endSig = level > 1 ? 0xD1 : 0xA5;
  te[0] = static_cast<uint8_t>(endSig);
  te[1] = 6;
  status = Append(info, te, endSig, sizeof te);
  Keep(info, status);
  if (GetDebugLevel() > 2)
    NotesLogText("%s: Sig=%ld Len=%ld sizeof=%ld", 0, level > 1 ? "NestedTableEnd" : "TableEnd",
                 static_cast<long>(endSig), 6L, 6L);
  // ImportTableClosing moves the cursor to this record, so that what follows goes behind the
  // table. The signature is tested because after a failed append the last record may be another
  // one.
  if (info->records.last != nullptr && IsTableEnd(info->records.last)) info->level_node[level] = info->records.last;
  // 20. The paragraph after the table.
  htmlnode_info* next = FirstElement(table->next);
  const auto blockAfter = [](const htmlnode_info* n) { return IsOneOf(n, {"div", "p", "h1", "h2", "h3"}); };
  // No paragraph is written when a div, a p or an h1 to h3 comes next, be it right after the table
  // or, for a table that is the sole child of a div or p, after that parent.
  bool leaveOut = blockAfter(next);
  if (!leaveOut && table->next == nullptr && table->prev == nullptr && IsOneOf(table->parent, {"div", "p"}))
    leaveOut = blockAfter(FirstElement(table->parent->next));
  // Inside a cell a table followed at once by another one leaves the paragraph to that one: each goes in right
  // after the one before, so an empty paragraph written here would end up after the last of them.
  if (!leaveOut && level > 1) {
    // Text nodes of length 0 do not part two tables. FirstElement would not do here, as it also
    // passes over text that stands between them.
    const htmlnode_info* n = table->next;
    while (n != nullptr && n->type == kHtmlText && n->start == n->end) n = n->next;
    leaveOut = Is(n, "table");
  }
  // Nor is one written for a table alone in a block inside a cell that a line break and then a block follow: it
  // too would end up at the end of the cell, where a reading of the rendering drops it.
  if (!leaveOut && level > 1 && table->next == nullptr && table->prev == nullptr &&
      IsOneOf(table->parent, {"div", "p"})) {
    htmlnode_info* after = FirstElement(table->parent->next);
    leaveOut = Is(after, "br") && blockAfter(FirstElement(after->next));
  }
  if (!leaveOut) {
    Keep(info, AppendParagraph(info));
    if (level > 1) {
      // After a nested table the definition may need margins an inch smaller. If the field at
      // offset 70 or 74 holds 1,440 or more, the inch is taken off, 2,160 becoming 720, and the
      // changed definition is written under a new id. Otherwise the paragraph refers to the
      // definition the level already had.
      if (InitCurrentPABDefinition(info->level_pabid[level], 1, ai) == 0) {
        const uint16_t id = NextPabId(ai);
        uint8_t* cur = ai->current_pab;
        const uint16_t length = le::U16(cur, 2);
        if (length > 70 && length <= kPabRecordSize && (le::U16(cur, 70) >= 1440 || le::U16(cur, 74) >= 1440)) {
          le::PutU16(cur, 4, id);
          if (le::U16(cur, 70) >= 1440) le::PutU16(cur, 70, static_cast<uint16_t>(le::U16(cur, 70) - 1440));
          if (length >= 76 && le::U16(cur, 74) >= 1440) le::PutU16(cur, 74, static_cast<uint16_t>(le::U16(cur, 74) - 1440));
          Keep(info, Append(info, cur, kSigPabDefinition, length));
          // ImportTableClosing goes back to the id stored for the level, so the new definition has
          // to be noted there as well as made current.
          info->level_pabid[level] = id;
          SetPabRefId(ai, id);
        }
      }
    }
    Keep(info, AppendReference(info, info->level_pabid[level] != 0 ? info->level_pabid[level] : 1));
    Keep(info, AppendTextRunNode(nullptr, 0, ImportTextHeader(ai), info));
  }
  return status;
}

// ---------------------------------------------------------------------------------------------------------------
// Neighbours

namespace {

// The node itself counts as well. A row met before a cell ends the search, so that a node standing
// in a nested row but outside its cells is not given the cell of the outer table.
htmlnode_info* EnclosingCell(htmlnode_info* node) {
  for (htmlnode_info* n = node; n != nullptr; n = n->parent) {
    if (IsCell(n)) return n;
    if (Is(n, "tr")) return nullptr;
  }
  return nullptr;
}

// The neighbour has to be a td. When there is none, a node inside a cell gets that enclosing cell
// back, while a cell itself gets null.
htmlnode_info* SiblingCell(htmlnode_info* node, bool forward) {
  htmlnode_info* cell = EnclosingCell(node);
  if (cell == nullptr) return nullptr;
  htmlnode_info* s = forward ? cell->next : cell->prev;
  while (s != nullptr && s->element == nullptr) s = forward ? s->next : s->prev;
  if (Is(s, "td")) return s;
  return cell != node ? cell : nullptr;
}

// Counts the cells before this one in its row and returns the cell with the same count in the
// adjacent row, so the second cell is matched with the second. Returns null when that row has
// fewer cells, or when the next element on that side is not a row, as at the edge of a row group.
htmlnode_info* CellInOtherRow(htmlnode_info* node, bool below) {
  htmlnode_info* cell = EnclosingCell(node);
  htmlnode_info* tr = FindAncestorByName(node, "tr");
  if (tr == nullptr) return nullptr;
  htmlnode_info* other = below ? tr->next : tr->prev;
  while (other != nullptr && other->element == nullptr) other = below ? other->next : other->prev;
  if (!Is(other, "tr")) return nullptr;
  uint32_t position = 0;
  for (htmlnode_info* c = tr->first_child; c != nullptr && c != cell; c = c->next)
    if (IsCell(c)) ++position;
  for (htmlnode_info* c = other->first_child; c != nullptr; c = c->next) {
    if (!IsCell(c)) continue;
    if (position == 0) return c;
    --position;
  }
  return nullptr;
}

// Whether a caption shows anything: text, or an element (a picture, a form field, an anchor ... writes content of
// its own without any text). Blanks alone show nothing.
bool CaptionHoldsContent(const htmlimport_info* info, htmlnode_info* caption) {
  for (const htmlnode_info* n = caption->first_child; n != nullptr; n = NextNodeInTree(n, caption))
    if (n->element != nullptr) return true;
  return !CaptionText(info, {caption}).empty();
}

// Whether a child of a table that makes no table shows anything of its own: text other than blanks, or an element
// other than the table's column settings.
bool ShownOutsideRows(const htmlimport_info* info, htmlnode_info* child) {
  if (child->type == kHtmlText) return info->lexer != nullptr && !IsBlankTextNode(info->lexer, child);
  if (child->element == nullptr) return false;
  return !Is(child, "colgroup") && !Is(child, "col");
}

// A table without rows makes no table, but what it holds besides its column settings is content the page shows (a
// parser leaves text and elements in a table inside svg or math): its captions and that content stay where the
// table stood, in their order, walked next; a caption as a paragraph of its own (markup kept), and the content
// between captions as a block of its own. Captions and text of blanks alone write nothing.
int KeepContentOfRowlessTable(htmlimport_info* info, htmlnode_info* table, const std::vector<htmlnode_info*>& children,
                              std::string* captionText) {
  // The list children was made before the captions were unlinked, so it still gives the written
  // order. The pointer after marks where the next kept node goes, and block is the div being
  // filled, which a shown or empty caption ends. Text a, a caption and text c become a div, a
  // paragraph and a second div behind the table. The caption's text is cleared since the caption
  // is now walked as content.
  captionText->clear();
  htmlnode_info* after = table;
  htmlnode_info* block = nullptr;
  for (htmlnode_info* child : children) {
    if (Is(child, "caption")) {
      block = nullptr;
      if (!CaptionHoldsContent(info, child)) continue;
      // Name, tag and flags have to change together, because tests such as Is read the name and
      // others the tag or the flags. The children stay in place, which keeps the caption's markup.
      child->element = "p";
      child->tag = kTagP;
      child->tag_flags = HtmlTagFlags(kTagP, "p");
      RemoveNodeAttribute(child, "align");  // top/bottom/left/right place a caption, not a paragraph
      InsertNodeAfter(after, child);
      after = child;
      continue;
    }
    // Blank text, column settings and nodes that are no longer under the table are passed over,
    // and the open block stays open across them.
    if (child->parent != table || info->lexer == nullptr || !ShownOutsideRows(info, child)) continue;
    if (block == nullptr) {
      block = info->lexer->NewNode(kHtmlStartTag, "div", kTagDiv);
      if (block == nullptr) continue;
      block->start = child->start;
      block->end = table->end;
      InsertNodeAfter(after, block);
      after = block;
    }
    UnlinkNode(child);
    AppendChildNode(block, child);
  }
  // Skipping leaves out what remains inside the table, while the kept content stands behind it as
  // siblings.
  return kEntrySkip;
}

}  // namespace

// These four share one signature so that ImportCellEntry can hold them as pointers in its table of
// sides.
htmlnode_info* NextCellElement(htmlnode_info* node) { return SiblingCell(node, true); }
htmlnode_info* PreviousCellElement(htmlnode_info* node) { return SiblingCell(node, false); }
htmlnode_info* CellElementAbove(htmlnode_info* node) { return CellInOtherRow(node, false); }
htmlnode_info* CellElementBelow(htmlnode_info* node) { return CellInOtherRow(node, true); }

// ---------------------------------------------------------------------------------------------------------------
// Walker entries

int ImportTableEntry(alter_info* ai, htmlimport_info* info, htmlnode_info* table, int depth) {
  // The tab strip of a tabbed table (a nested table carrying a tab marker) is read with that table's tab row; in
  // any other table a nested table holding a size-4 font is content like any other.
  if (info->table_level >= 1 && info->table_level < kImportTableLevels &&
      info->level_tabbed_table[info->table_level] && IsTabStripTable(info, table))
    return kEntrySkip;
  // A table that belongs to a collapsible section is left to the section's own conversion. Null
  // outputs ask for recognition alone.
  if (RecognizeSection(info, table, nullptr, nullptr, nullptr, nullptr, nullptr)) return kEntrySkip;
  structstate_info* st = StructStateOf(info);
  if (st == nullptr) {
    Keep(info, 263);
    return kEntrySkip;
  }
  // ConvertTable sets fit_to_window but does not clear it, so without this reset the setting of an
  // earlier table would carry over.
  st->fit_to_window = 0;
  st->second_layout = 0;
  if (table->first_child == nullptr) return kEntrySkip;
  if (info->table_level + 1 >= kImportTableLevels) {
    // Deeper tables are refused before conversion; their content is walked as plain content.
    return kEntryWalk;
  }
  // A caption is the table's own: taken out of the tree (its text is not table content) and kept with the table. A
  // table given more than one keeps them all, joined in their order.
  std::vector<htmlnode_info*> captions;
  std::vector<htmlnode_info*> children;  // as written, for a table that makes none
  for (htmlnode_info* c = table->first_child; c != nullptr;) {
    htmlnode_info* next = c->next;
    children.push_back(c);
    if (Is(c, "caption")) {
      captions.push_back(c);
      UnlinkNode(c);
    }
    c = next;
  }
  // The state holds the caption's text until ConvertTable writes it into the table's attributes
  // record.
  st->caption = CaptionText(info, captions);
  if (table->first_child == nullptr) return KeepContentOfRowlessTable(info, table, children, &st->caption);
  // Has to run before the counting, so that rows moved out and spans cut are no longer part of the
  // numbers.
  FitTableToGrid(info, table);
  htmlnode_info* first = table->first_child;
  // The kind of table is judged by its first element, so a leading colgroup is passed over to let
  // the first row be seen.
  if (Is(first, "colgroup") && first->next != nullptr) first = first->next;
  uint32_t rows = 0, columns = 0;
  CountTableRowsColumns(info, first, &rows, &columns);
  if (rows == 0) return KeepContentOfRowlessTable(info, table, children, &st->caption);
  if (rows > kTableRowsLimit) rows = kTableRowsLimit;
  if (columns > kImportGridColumns) columns = kImportGridColumns;
  info->table_rows = static_cast<uint8_t>(rows);
  info->table_cols = static_cast<uint8_t>(columns);
  // One zeroed block serves all levels. It is made for the first table that gets this far and used
  // again by later ones.
  if (info->level_cells == nullptr) {
    info->level_cells = static_cast<importgridcell_info(*)[kImportGridRows][kImportGridColumns]>(
        std::calloc(kImportTableLevels, sizeof(*info->level_cells)));
    if (info->level_cells == nullptr) {
      Keep(info, 263);
      return kEntrySkip;
    }
  }
  // A table directly in an item (after the item's text, or opening it) goes in a paragraph of the page's own, as
  // one after a paragraph in the item does (a list paragraph holding a table is not an item a rendering can write).
  if (info->table_level == 0 && Is(table->parent, "li")) SetPabRefId(ai, info->body_pabid);
  // The returns above leave the level as it was. From here on the function ends with kEntryWalk,
  // and ImportTableClosing takes the level down again.
  info->table_level += 1;
  const int level = info->table_level;
  // Remembers the definition in force before the table. The cells make others current, and both
  // ConvertTable and ImportTableClosing come back to this one.
  info->level_pabid[level] = PabRefId(ai);
  // Removes the marks of an earlier table on the same level, which BuildSpanGrid would otherwise
  // read as spans reaching into this one.
  std::memset(info->level_cells[level], 0, sizeof(info->level_cells[level]));
  BuildSpanGrid(info, table->first_child);
  // Cell-border settings for this one table.
  const size_t keep = info->options != nullptr ? std::strlen(info->options) : 0;
  std::string added;
  std::string cellStyle;
  BuildCellBorderStyle(info, table, cellStyle);
  // Without a CellBorder option of the import's own, the first character of the border attribute
  // is repeated for the four sides: a border of 1 gives '1111', and an attribute without a value
  // counts as 1.
  if (const char* border = Attr(table, "border")) {
    char buffer[4096];
    if (info->options != nullptr && GetPropertyString(info->options, "CellBorder=", buffer)) {
      added = " ";
      added += buffer;
      added += " " + cellStyle;
    } else {
      const char c = *border != '\0' ? *border : '1';
      added = std::string(" CellBorder='") + c + c + c + c + "' " + cellStyle;
    }
  } else {
    added = " " + cellStyle;
  }
  std::string options = info->options != nullptr ? std::string(info->options) : std::string();
  char* savedOptions = info->options;
  uint32_t savedSize = info->options_size;
  options += added;
  // Points into the local string, which ends with this function, so pointer and size have to be
  // put back right after ConvertTable. The size includes the terminating zero.
  info->options = options.data();
  info->options_size = static_cast<uint32_t>(options.size() + 1);
  const NotesStatus s = ConvertTable(columns, rows, info, ai, table, depth);
  // The caption has been written with its table; left in place, it would be written again with the
  // next one.
  st->caption.clear();
  info->options = savedOptions;
  info->options_size = savedSize;
  (void)keep;
  Keep(info, s);
  // The walk of the content starts behind the last record written, and ImportCellEntry then moves
  // the cursor into each cell.
  info->records.insertion = info->records.last;
  return kEntryWalk;
}

// Ends what ImportTableEntry began: puts the cursor behind the table, makes the earlier paragraph
// definition current again, drops the cell index and lowers the level. When the outermost table
// closes it also resets the font and, unless a paragraph block surrounds or follows the table,
// opens a paragraph for what comes next.
void ImportTableClosing(alter_info* ai, htmlimport_info* info, htmlnode_info* table, int) {
  if (info->table_level >= 1) {
    const int level = info->table_level;
    if (level < kImportTableLevels && info->level_node[level] != nullptr) {
      // ConvertTable left the table-end record here. The entry is cleared after use, because a
      // later table on this level must not find it.
      info->records.insertion = info->level_node[level];
      info->level_node[level] = nullptr;
    }
    // After a table inside a cell, too, what follows refers to the definition in force before the table, not to
    // the one its last cell's content left current (a list there would go on around the next table).
    if (level > 1 && level < kImportTableLevels && info->level_pabid[level] != 0 && ai != nullptr)
      SetPabRefId(ai, info->level_pabid[level]);
    ForgetTableCellIndex(info, table);
    info->table_level -= 1;
  }
  if (info->table_level < 1) {
    info->table_level = 0;
    // Without an insertion point records go to the end of the list, which is the right place once
    // no table is open.
    info->records.insertion = nullptr;
    uint8_t* cur = ai != nullptr ? ai->current_pab : nullptr;
    // If the field at offset 70 lies more than 720 twips below the left margin at offset 14, it
    // and the field at 74 go up by an inch: 0 against a margin of 1,440 becomes 1,440. The length
    // test makes sure the definition reaches as far as offset 74.
    if (cur != nullptr && le::U16(cur, 2) >= 76 && (le::U16(cur, 68) & 0x0004) &&
        le::U16(cur, 70) + 720u < le::U16(cur, 14)) {
      le::PutU16(cur, 70, static_cast<uint16_t>(le::U16(cur, 70) + 1440));
      le::PutU16(cur, 74, static_cast<uint16_t>(le::U16(cur, 74) + 1440));
    }
    // What follows the table is in the font that holds the table, not in the one its last cell's text left
    // current (a link's colour).
    if (ai != nullptr) TextFontOfNode(ai, info, table);
    if (info->level_pabid[1] != 0) {
      // What follows the table refers to the definition in force before it, not to the one its last cell's
      // content left current.
      if (ai != nullptr) SetPabRefId(ai, info->level_pabid[1]);
      htmlnode_info* next = FirstElement(table->next);
      // The flag is looked for on the parent and on the next element; if either is a paragraph
      // block, no paragraph is added here.
      const bool block = (table->parent != nullptr && (table->parent->tag_flags & kTagParagraphBlock)) ||
                         (next != nullptr && (next->tag_flags & kTagParagraphBlock));
      if (!block) {
        SetPabRefId(ai, info->level_pabid[1]);
        Keep(info, AppendParagraph(info));
        Keep(info, AppendReference(info, info->level_pabid[1]));
        Keep(info, AppendTextRunNode(nullptr, 0, ImportTextHeader(ai), info));
      }
      // Zero stands for no stored definition, so a later closing at the outer level does not use
      // this table's.
      info->level_pabid[1] = 0;
    }
  }
}

// Leaves out the rows that hold a tab strip or a caption; ImportCellEntry reads their text as the
// label of the row after them. The flags set by ConvertTable spare the rows of plain tables the
// recognisers.
int ImportRowEntry(alter_info*, htmlimport_info* info, htmlnode_info* row, int) {
  const int level = info->table_level;
  if (level >= 1 && level < kImportTableLevels && info->level_tabbed_table[level] &&
      RecognizeTabbedTable(info, row, nullptr, nullptr))
    return kEntrySkip;
  if (level >= 1 && level < kImportTableLevels && info->level_caption_table[level] &&
      RecognizeCaptionTable(info, row, nullptr, nullptr))
    return kEntrySkip;
  return kEntryWalk;
}

namespace {


// The border shorthand of one side as the cell declares it: its own inline "border-<side>" or "border", else what
// the sheets give for the side's shorthand. (The cascade's general lookup of a side shorthand also answers with
// another side's declaration, which would put one side's width on all four.)
bool SideShorthand(htmlimport_info* info, htmlnode_info* cell, const char* shorthand, std::string& out) {
  // The first declaration found wins, in the order inline side, inline border, then side and
  // border in the first sheet and after it in the second. A declaration without a value still
  // counts as found and gives an empty text.
  out.clear();
  if (const cssdeclarations_info* d = InlineStyleOf(cell)) {
    for (const char* name : {shorthand, "border"})
      if (const cssdeclaration_info* decl = FindCssDeclaration(d, name)) {
        out = decl->value != nullptr ? decl->value : "";
        return true;
      }
  }
  for (const csssheet_info* sheet : {info->style_sheet, info->style_sheet2}) {
    if (sheet == nullptr) continue;
    for (const char* name : {shorthand, "border"}) {
      int owned = 0;
      const char* v = MatchStyleRules(cell, name, &owned, sheet);
      if (v == nullptr) continue;
      out = v;
      if (owned) FreeCssValue(v);
      return true;
    }
  }
  return false;
}

// Width of one side of a cell (see ImportCellEntry); -1 when the side is not set.
int SideWidth(htmlimport_info* info, htmlnode_info* cell, const std::string& W, const char* widthProp,
              const char* shorthand, htmlnode_info* (*neighbourOf)(htmlnode_info*), const char* opposite) {
  // Here candidate is the text being weighed, W the cell's border-width and N a width kept in
  // reserve. The side's shorthand comes first and the side's own width property replaces it. If
  // that says exactly none, W, N and the neighbour's facing width are tried in turn. The row's
  // property is asked when nothing was found, and the border attribute comes last.
  std::string sh, candidate, N, v;
  bool haveCandidate = false, haveN = false;
  const bool hasShort = SideShorthand(info, cell, shorthand, sh);
  // The shorthand denies the line, but the adjoining cell may still draw one on the shared edge,
  // so its facing width is looked up when the cell has no border-width.
  if (hasShort && ContainsNoCase(sh, "none")) {
    if (Css(info, cell, widthProp, v) && !ContainsNoCase(v, "none")) {
      N = v;
      haveN = true;
    }
    if (!W.empty()) {
      candidate = W;
      haveCandidate = true;
    } else if (htmlnode_info* nb = neighbourOf(cell)) {
      if (Css(info, nb, opposite, v)) {
        N = v;
        haveN = true;
      }
    }
  } else if (hasShort) {
    candidate = sh;
    haveCandidate = true;
  }
  // A side that is plainly none falls back to the number from the border attribute, which is 0
  // when there was none.
  if (haveCandidate && ContainsNoCase(candidate, "none")) return info->cell_border_attr;
  if (Css(info, cell, widthProp, v)) {
    candidate = v;
    haveCandidate = true;
  }
  if (haveCandidate && candidate == "none") {
    haveCandidate = false;
    if (!W.empty()) {
      candidate = W;
      haveCandidate = true;
    } else if (haveN) {
      candidate = N;
      haveCandidate = true;
    } else if (htmlnode_info* nb = neighbourOf(cell)) {
      if (Css(info, nb, opposite, v)) {
        candidate = v;
        haveCandidate = true;
      }
    }
    if (haveCandidate && ContainsNoCase(candidate, "none")) return info->cell_border_attr;
  }
  if (!haveCandidate) {
    // The row's own width for the side serves a cell that says nothing; if the row says none, the
    // cell's border-width is used, provided there is one.
    if (htmlnode_info* tr = FindAncestorByName(cell, "tr")) {
      if (Css(info, tr, widthProp, v)) {
        candidate = v == "none" ? W : v;
        haveCandidate = !candidate.empty();
      }
    }
  }
  if (haveCandidate) {
    // Takes the whole number the text begins with, so "2px solid" gives 2. A 0 may mean that the
    // text begins with a word, and then thin, medium and thick stand for 1, 2 and 4.
    long n = std::strtol(candidate.c_str(), nullptr, 10);
    if (n == 0) {
      if (ContainsNoCase(candidate, "thin")) n = 1;
      else if (ContainsNoCase(candidate, "medium")) n = 2;
      else if (ContainsNoCase(candidate, "thick")) n = 4;
    }
    return static_cast<int>(n < 0 ? 0 : n);
  }
  // The result -1 makes the caller leave the side out and not count it as set, which matters for
  // step 9 of ImportCellEntry.
  return info->cell_border_attr != 0 ? info->cell_border_attr : -1;
}

// Holds a width to 0 to 15, so that after the shift it cannot reach the bits of another side: 20
// becomes 15.
uint16_t Nibble(long v) { return static_cast<uint16_t>(v < 0 ? 0 : v > 15 ? 15 : v); }

// The cell records of the span block ending at `cell` (same level), walking back.
template <typename Visit>
void ForEachSpanCell(htmlimport_info* info, cdrecord_info* cellRecord, Visit visit) {
  // The given record is the block's last slot, which holds the spans, and is not visited itself.
  // Seen backwards a nested table starts with its end record, so depth rises at an end and falls
  // at a begin; cells of nested tables are passed over and the walk stops at this table's begin.
  // Spans of 2 and 2 at row 3, column 4 visit (3, 3), (2, 4) and (2, 3).
  const uint8_t row = cellRecord->data[2], col = cellRecord->data[3];
  uint32_t rs = cellRecord->data[14] > 0 ? cellRecord->data[14] - 1u : 0u;
  uint32_t cs = cellRecord->data[15] > 0 ? cellRecord->data[15] - 1u : 0u;
  if (rs > row) rs = row;
  if (cs > col) cs = col;
  if (rs + cs == 0) return;
  int depth = info->table_level;
  for (cdrecord_info* r = cellRecord->previous; r != nullptr && depth >= info->table_level; r = r->previous) {
    if (IsTableEnd(r)) ++depth;
    else if (IsTableBegin(r)) --depth;
    else if (depth == info->table_level && IsCellRecord(r) && r->length >= 18) {
      const uint8_t rr = r->data[2], cc = r->data[3];
      if (rr + rs >= row && rr <= row && cc + cs >= col && cc <= col) visit(r);
    }
  }
}

// The colour text of a colour value, or the part of `text` from `from` up to the first of the stop characters.
std::string ColourText(const std::string& text, size_t from, bool rgbToParen, const char* stops, size_t limit) {
  // An rgb value is taken through its closing parenthesis, since the commas inside it must not end
  // it; without that parenthesis the result is empty. Other text runs to the first stop character
  // or to the end, and limit counts bytes.
  if (from >= text.size()) return std::string();
  if (rgbToParen && (text.compare(from, 3, "rgb") == 0)) {
    const size_t close = text.find(')', from);
    if (close == std::string::npos) return std::string();
    std::string s = text.substr(from, close + 1 - from);
    return s.size() > limit ? s.substr(0, limit) : s;
  }
  size_t end = text.find_first_of(stops, from);
  if (end == std::string::npos) end = text.size();
  std::string s = text.substr(from, end - from);
  return s.size() > limit ? s.substr(0, limit) : s;
}

// A style value with the address of each of its pictures (url(...)) as it leads from the page's own address (its
// file, site or base element), as a picture's source does; "cid:" and "data:" addresses, and every address of a page
// under a database's path, stay as written.
std::string StyleWithPageAddresses(htmlimport_info* info, const std::string& value) {
  // Copies the value piece by piece, with from marking the end of what has been copied. A url(
  // whose quote or parenthesis is not closed ends the loop, and the last append then takes over
  // the rest as written. The text around the addresses is kept unchanged.
  auto urlAt = [&value](size_t from) {
    const size_t at = FindNoCase(std::string_view(value).substr(from), "url(");
    return at == std::string_view::npos ? std::string::npos : from + at;
  };
  std::string out;
  size_t from = 0;
  for (size_t at = urlAt(0); at != std::string::npos; at = urlAt(from)) {
    size_t open = at + 4;
    while (open < value.size() && (value[open] == ' ' || value[open] == '\t' || value[open] == '\n')) ++open;
    const char quote = open < value.size() && (value[open] == '"' || value[open] == '\'') ? value[open] : '\0';
    const size_t first = quote != '\0' ? open + 1 : open;
    size_t last = quote != '\0' ? value.find(quote, first) : value.find(')', first);
    if (last == std::string::npos) break;
    const size_t close = value.find(')', quote != '\0' ? last + 1 : last);
    if (close == std::string::npos) break;
    std::string written = value.substr(first, last - first);
    if (quote == '\0')
      while (!written.empty() && (written.back() == ' ' || written.back() == '\t' || written.back() == '\n'))
        written.pop_back();
    std::string address;
    const std::string scheme = AddressScheme(written.c_str());
    if (scheme != "cid" && scheme != "data" && ResolveImportAddress(info, written.c_str(), &address) &&
        address != written) {
      out.append(value, from, at - from);
      out += "url(\"";
      for (char c : address) {
        // A quote or backslash in the address would otherwise end or alter the quoted string that
        // is being written.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      out += "\")";
    } else {
      out.append(value, from, close + 1 - from);
    }
    from = close + 1;
  }
  out.append(value, from, std::string::npos);
  return out;
}

void SkipBlanks(const std::string& s, size_t* i) {
  while (*i < s.size() && (s[*i] == ' ' || s[*i] == '\t')) ++*i;
}

}  // namespace

// Moves the cursor into the paragraph ConvertTable wrote for this cell, then completes its records
// from the page. The order matters: the alignment goes in first because step 8 reads it back, the
// borders are finished before step 12 copies them to the covered cells, and the colour comes after
// both and copies its own flags. Records written at the cell's end are followed by a step back of
// the cursor, so that the text goes before them.
int ImportCellEntry(alter_info* ai, htmlimport_info* info, htmlnode_info* cell, int) {
  const int level = info->table_level;
  if (level < 1 || level >= kImportTableLevels) return kEntryWalk;
  htmlnode_info* row = cell->parent;
  // 1. Decoration rows.
  for (int l = level; l >= 1 && l >= level - 1; --l) {
    if (l < level && level < 2) break;
    // A cell of a strip or caption row has no record of its own, so it is left here. The level
    // around the current one is asked as well.
    if (info->level_tabbed_table[l] && RecognizeTabbedTable(info, row, nullptr, nullptr)) return kEntryLeave;
    if (info->level_caption_table[l] && RecognizeCaptionTable(info, row, nullptr, nullptr)) return kEntryLeave;
  }
  // 2. Insertion point.
  cdrecord_info* at = FindEmittedTableCell(info, cell, info->level_tabbed_table[level] != 0,
                                           info->level_caption_table[level] != 0);
  if (at != nullptr) {
    // ConvertTable may have ended the cell with a colour record; the text belongs before it,
    // behind the empty run.
    if (at->signature == kSigCellColor) at = at->previous;
    info->records.insertion = at;
  }
  // The cell's text goes into a paragraph of its own (emitted with the table): its text count starts again.
  info->para_text_count = 0;
  // 3. Alignment into the cell's definitions.
  info->cell_border_set = 0;
  // Cleared first, so that a cell without emitted records does not go on working with those of the
  // cell before it.
  info->cell_pabdef = nullptr;
  info->cell_record = nullptr;
  std::string alignText;
  // The align attribute goes before text-align, which is looked up in the inline style and the
  // sheets.
  if (const char* a = Attr(cell, "align")) alignText = a;
  else Css(info, cell, "text-align", alignText);
  // With -1, for left, an unknown word or no alignment at all, the definition keeps what
  // ConvertTable wrote.
  int justify = -1;
  if (NoCaseCmp(alignText.c_str(), "center") == 0) justify = 3;
  else if (NoCaseCmp(alignText.c_str(), "right") == 0) justify = 1;
  else if (NoCaseCmp(alignText.c_str(), "justify") == 0) justify = 2;
  cdrecord_info* cellRecord = nullptr;
  if (at != nullptr) {
    // Goes back from the cell's last record to its cell record and sets the alignment in each
    // definition on the way. Since cell_pabdef is overwritten each time, it ends as the cell's
    // first definition. A table record on the way ends the search without a cell.
    for (cdrecord_info* r = at; r != nullptr; r = r->previous) {
      if (IsCellRecord(r)) {
        cellRecord = r;
        break;
      }
      if (IsTableBegin(r) || IsTableEnd(r)) break;
      if (r->signature == kSigPabDefinition && r->length >= 8) {
        info->cell_pabdef = r;
        if (justify >= 0) le::PutU16(r->data, 6, static_cast<uint16_t>(justify));
      }
    }
  }
  // 4.
  info->cell_border_attr = 0;
  info->cell_record = cellRecord;
  // The steps below write as far as offset 17, so a shorter record is not touched.
  uint8_t* cr = cellRecord != nullptr && cellRecord->length >= 18 ? cellRecord->data : nullptr;
  if (cr != nullptr) {
    // 5. Id-coded borders.
    uint16_t v42 = 0;
    bool idCoded = false;
    if (const char* id = Attr(cell, "id")) {
      // An id of the first form carries all four widths in one number, four bits a side: 4369 is
      // 0x1111, width 1 all round. The flag idCoded then keeps steps 7 and 9 from changing it. The
      // second form sets the byte at offset 10, and the sides are still worked out below.
      if (NoCaseCmpN(id, "DQtd4b", 6) == 0) {
        v42 = static_cast<uint16_t>(std::strtoul(id + 6, nullptr, 10));
        idCoded = true;
      } else if (NoCaseCmpN(id, "DQtdb", 5) == 0) {
        cr[10] = static_cast<uint8_t>(std::strtoul(id + 5, nullptr, 10));
      }
    }
    // 6. Border attribute.
    auto borderNumber = [](const char* v) -> uint16_t {
      // A border attribute without a value counts as width 1; numbers are held to 16 bits.
      if (*v == '\0') return 1;
      const long n = std::strtol(v, nullptr, 10);
      return static_cast<uint16_t>(n < 0 ? 0 : n > 0xFFFF ? 0xFFFF : n);
    };
    if (info->word2000_document) {
      if (const char* b = Attr(cell, "border")) info->cell_border_attr = borderNumber(b);
    }
    htmlnode_info* tr = FindAncestorByName(cell, "tr");
    // The row's border goes before that of the nearest table around it that names one, and either
    // replaces a number taken from the cell. SideWidth uses the result for sides the page leaves
    // open.
    if (const char* b = Attr(tr, "border"); b != nullptr && *b != '\0') {
      info->cell_border_attr = borderNumber(b);
    } else {
      for (htmlnode_info* t = tr != nullptr ? tr->parent : nullptr; t != nullptr; t = t->parent) {
        if (!Is(t, "table")) continue;
        const char* tb = Attr(t, "border");
        if (tb != nullptr && *tb != '\0') {
          info->cell_border_attr = borderNumber(tb);
          break;
        }
      }
    }
    // 7. Sides.
    int lastSide = -1;
    if (!idCoded) {
      std::string W;
      // A border-width of none is emptied, so that SideWidth takes it as not given.
      if (Css(info, cell, "border-width", W) && NoCaseCmp(W.c_str(), "none") == 0) W.clear();
      struct side_info {
        const char* width;
        const char* shorthand;
        htmlnode_info* (*neighbour)(htmlnode_info*);
        const char* opposite;
        int shift;
      };
      // Each side is paired with the cell across the shared edge and with that cell's facing
      // width. The shift is the side's place in v42. The right side has to stay last, because step
      // 8 reads the width of the last side from lastSide.
      static const side_info kSides[4] = {
          {"border-top-width", "border-top", CellElementAbove, "border-bottom-width", 8},
          {"border-bottom-width", "border-bottom", CellElementBelow, "border-top-width", 12},
          {"border-left-width", "border-left", PreviousCellElement, "border-right-width", 0},
          {"border-right-width", "border-right", NextCellElement, "border-left-width", 4}};
      for (const side_info& s : kSides) {
        const int width = SideWidth(info, cell, W, s.width, s.shorthand, s.neighbour, s.opposite);
        lastSide = width;
        if (width >= 0) {
          // Each side keeps within its own 4 bits.
          v42 = static_cast<uint16_t>(v42 | (Nibble(width) << s.shift));
          info->cell_border_set = 1;
        }
      }
    }
    // 8. Right-aligned cells.
    if (info->cell_pabdef != nullptr && info->cell_pabdef->length >= 82 && le::U16(info->cell_pabdef->data, 6) == 1 &&
        lastSide <= 0) {
      // Reached by right-aligned cells with no right border set. Cells as ConvertTable writes them
      // have flag 0x0400 and the value 100 at offset 80; the flag is replaced by 0x0080 and the
      // value becomes 99.
      uint8_t* d = info->cell_pabdef->data;
      const uint16_t f2 = le::U16(d, 68);
      if ((f2 & 0x0400) || ((f2 & 0x0080) && le::U16(d, 80) == 100)) {
        le::PutU16(d, 68, static_cast<uint16_t>((f2 & ~0x0400) | 0x0080));
        le::PutU16(d, 80, 99);
      }
    }
    // 9. No side set: the table's border attribute on all four.
    if (!info->cell_border_set && !idCoded) {
      htmlnode_info* t = FindAncestorByName(cell, "table");
      if (const char* b = Attr(t, "border")) {
        // A border of 1 fills all four places and gives 0x1111, as does an attribute without a
        // value; larger numbers are held at 15.
        const uint16_t n = Nibble(*b == '\0' ? 1 : std::strtol(b, nullptr, 10));
        v42 |= static_cast<uint16_t>(n | (n << 4) | (n << 8) | (n << 12));
      }
    }
    // Replaces the whole word, including what ConvertTable put there from the CellBorder option.
    // The option's byte at offset 10 stays.
    le::PutU16(cr, 12, v42);
    // 10. Vertical alignment.
    std::string va;
    // The CSS property goes before the valign attribute, which may also stand on the row or the
    // table.
    if (!Css(info, cell, "vertical-align", va)) {
      if (const char* v = GetInheritedAttribute(cell, "valign", "tr", "table")) va = v;
    }
    if (!va.empty()) {
      if (NoCaseCmp(va.c_str(), "middle") == 0 || NoCaseCmp(va.c_str(), "center") == 0) {
        // Bit 0x20 stands for the middle and 0x80 for the bottom, and setting one clears the
        // other. Any other word, such as top, clears both, while a cell without a value keeps its
        // bits.
        cr[11] = static_cast<uint8_t>((cr[11] & ~0x80) | 0x20);
      } else if (NoCaseCmp(va.c_str(), "bottom") == 0) {
        cr[11] = static_cast<uint8_t>((cr[11] & ~0x20) | 0x80);
      } else {
        cr[11] = static_cast<uint8_t>(cr[11] & ~0xA0);
      }
    }
    // 11.
    if (le::U16(cr, 12) == 0x1111 && cr[10] == 0) cr[10] = 0x55;
    // 12. Spans take the borders and alignment.
    ForEachSpanCell(info, cellRecord, [&](cdrecord_info* r) {
      // Mask 0xA0 covers the two alignment bits, so the covered cell's other flags, its span marks
      // among them, stay as they are.
      le::PutU16(r->data, 12, le::U16(cr, 12));
      r->data[10] = cr[10];
      r->data[11] = static_cast<uint8_t>((r->data[11] & ~0xA0) | (cr[11] & 0xA0));
    });
  }
  // Background.
  std::string bg;
  const bool hasBackground = Css(info, cell, "background", bg);
  std::string first, gradient = "#ffffff";
  bool isGradient = false, toBottom = false;
  // Takes two colours from the gradient: the text up to the first comma is its direction, then
  // come the first and the second colour. For "linear-gradient(to bottom, #ff0000, #0000ff)"
  // toBottom is true, first is #ff0000 and gradient #0000ff. A second colour that is not found
  // stays white.
  if (hasBackground && bg.find("linear-gradient(") != std::string::npos) {
    isGradient = true;
    toBottom = bg.find("bottom") != std::string::npos;
    size_t i = bg.find(',');
    if (i != std::string::npos) {
      ++i;
      SkipBlanks(bg, &i);
      size_t after = std::string::npos;
      // An rgb colour holds commas of its own, so it is read to its parenthesis and accepted when
      // a comma follows that. Otherwise first stays empty and the picture lookup below still runs.
      if (bg.compare(i, 3, "rgb") == 0) {
        const size_t close = bg.find(')', i);
        if (close != std::string::npos) {
          size_t j = close + 1;
          SkipBlanks(bg, &j);
          if (j < bg.size() && bg[j] == ',') {
            first = bg.substr(i, close + 1 - i);
            after = j + 1;
          }
        }
      } else {
        const size_t comma = bg.find(',', i);
        first = bg.substr(i, (comma == std::string::npos ? bg.size() : comma) - i);
        if (first.size() > 29) first.resize(29);
        if (comma != std::string::npos) after = comma + 1;
      }
      while (!first.empty() && (first.back() == ' ' || first.back() == ')')) {
        // The parenthesis that ends an rgb value is part of the colour and stops the trimming.
        // From other values, trailing blanks and the gradient's own closing parenthesis are
        // dropped.
        if (first.back() == ')' && first.compare(0, 3, "rgb") == 0) break;
        first.pop_back();
      }
      if (after != std::string::npos) {
        SkipBlanks(bg, &after);
        if (bg.compare(after, 3, "rgb") == 0) {
          gradient = ColourText(bg, after, true, "", 29);
        } else {
          const size_t stop = bg.find_first_of(" ;)", after);
          if (stop != std::string::npos) {
            std::string g = bg.substr(after, stop - after);
            gradient = g.size() < 19 ? g : bg.substr(after, 29);
          }
        }
      }
    }
  }
  // A picture is looked for when no gradient colour was read. The background shorthand is searched
  // for one anywhere in its text; background-image is asked when there is no shorthand, and has to
  // begin with the picture.
  if (!isGradient || first.empty()) {
    std::string urlValue;
    size_t u = hasBackground ? bg.find("url(") : std::string::npos;
    if (u != std::string::npos) {
      urlValue = bg.substr(u);
    } else if (!hasBackground) {
      std::string bi;
      if (Css(info, cell, "background-image", bi) && bi.compare(0, 4, "url(") == 0) urlValue = bi;
    }
    if (!urlValue.empty()) {
      // The text "url(" takes indexes 0 to 3, so a quote would stand at 4 and the cid address
      // after it at 5. Such a picture is stored by its id alone, any other one with the whole
      // style text.
      const bool cid = urlValue.compare(0, 8, "url(cid:") == 0 ||
                       (urlValue.size() > 9 && (urlValue[4] == '\'' || urlValue[4] == '"') &&
                        urlValue.compare(5, 4, "cid:") == 0);
      if (!cid) {
        // Joins parts that the page gave as separate properties into one background shorthand, so
        // that a single text holds the picture, colour, repeat and position.
        std::string style = "background: ";
        if (hasBackground) {
          style += StyleWithPageAddresses(info, bg);
        } else {
          style += StyleWithPageAddresses(info, urlValue);
          std::string v;
          for (const char* p : {"background-color", "background-repeat", "background-position"})
            if (Css(info, cell, p, v)) style += " " + v;
        }
        style += ";";
        // The style text stays within the record.
        if (style.size() > 4000) style.resize(4000);
        // The text follows 26 fixed bytes and the size is rounded up to even: 40 characters give
        // 66 bytes and 41 give 68. Offset 8 holds the text's length without the padding.
        std::vector<uint8_t> rec((26 + style.size() + 1) & ~static_cast<size_t>(1), 0);
        le::PutU16(rec.data(), 0, kSigCellIdName);
        le::PutU16(rec.data(), 2, static_cast<uint16_t>(rec.size()));
        le::PutU16(rec.data(), 8, static_cast<uint16_t>(style.size()));
        std::memcpy(rec.data() + 26, style.data(), style.size());
        Keep(info, Append(info, rec.data(), kSigCellIdName, static_cast<uint32_t>(rec.size())));
      } else {
        // The id runs from behind "cid:" to the next quote or parenthesis, so url('cid:pic1')
        // gives pic1. The record is built like the style record above, with 34 fixed bytes.
        size_t s = urlValue.find("cid:") + 4;
        size_t e = urlValue.find_first_of("'\")", s);
        std::string id = urlValue.substr(s, (e == std::string::npos ? urlValue.size() : e) - s);
        if (id.size() > 1000) id.resize(1000);
        std::vector<uint8_t> rec((34 + id.size() + 1) & ~static_cast<size_t>(1), 0);
        le::PutU16(rec.data(), 0, kSigCellHref);
        le::PutU16(rec.data(), 2, static_cast<uint16_t>(rec.size()));
        le::PutU16(rec.data(), 8, 3);
        le::PutU16(rec.data(), 10, 19);
        le::PutU16(rec.data(), 12, static_cast<uint16_t>(id.size()));
        std::memcpy(rec.data() + 34, id.data(), id.size());
        Keep(info, Append(info, rec.data(), kSigCellHref, static_cast<uint32_t>(rec.size())));
      }
    }
  }
  // Colour text.
  std::string colourText;
  bool haveColour = false;
  // The first source that speaks decides: the gradient's first colour, the cell's bgcolor, then
  // background-color on the cell, the row and the table, and last bgcolor on the row and the
  // table. A style on the table therefore goes before a bgcolor on the row.
  if (isGradient && !first.empty()) {
    colourText = first;
    haveColour = true;
  } else if (const char* b = Attr(cell, "bgcolor")) {
    colourText = b;
    haveColour = true;
  } else {
    std::string v;
    htmlnode_info* tr = FindAncestorByName(cell, "tr");
    htmlnode_info* tbl = tr != nullptr ? FindAncestorByName(tr, "table") : nullptr;
    if (Css(info, cell, "background-color", v) || (tr != nullptr && Css(info, tr, "background-color", v)) ||
        (tbl != nullptr && Css(info, tbl, "background-color", v))) {
      colourText = v;
      haveColour = true;
    } else if (tr != nullptr) {
      if (const char* b = Attr(tr, "bgcolor")) {
        colourText = b;
        haveColour = true;
      } else if (const char* t = Attr(tbl, "bgcolor")) {
        colourText = t;
        haveColour = true;
      }
    }
  }
  if (haveColour && !colourText.empty() && NoCaseCmp(colourText.c_str(), "transparent") != 0) {
    uint16_t index = 0, flags = 1;
    uint32_t value = 0;
    // With suppress_black_background set, a plain black background is dropped, while a gradient
    // that starts with black is kept.
    if (ParseColorName(colourText.c_str(), &index, &value, &flags) == 0 &&
        !(info->suppress_black_background && value == 0 && !isGradient)) {
      if (cr != nullptr) {
        le::PutU16(cr, 16, index);
        cr[11] = static_cast<uint8_t>(cr[11] | 0x01);
        // A gradient to the bottom sets 0x10 and clears 0x40; any other direction sets both bits.
        if (isGradient) cr[11] = static_cast<uint8_t>(toBottom ? ((cr[11] | 0x10) & ~0x40) : (cr[11] | 0x50));
      }
      uint8_t rec[14] = {};
      rec[0] = static_cast<uint8_t>(kSigCellColor);
      rec[1] = 14;
      le::PutU16(rec, 2, static_cast<uint16_t>(flags | (isGradient ? 0x10 : 0)));
      rec[4] = static_cast<uint8_t>(value);
      rec[5] = static_cast<uint8_t>(value >> 8);
      rec[6] = static_cast<uint8_t>(value >> 16);
      if (isGradient) {
        uint16_t gi = 0, gf = 1;
        uint32_t gv = 0;
        // A second colour that does not parse becomes white, the same as one that was not found.
        if (ParseColorName(gradient.c_str(), &gi, &gv, &gf) != 0) {
          gf = 1;
          gv = 0xFFFFFF;
        }
        le::PutU16(rec, 8, gf);
        rec[10] = static_cast<uint8_t>(gv);
        rec[11] = static_cast<uint8_t>(gv >> 8);
        rec[12] = static_cast<uint8_t>(gv >> 16);
      }
      Keep(info, Append(info, rec, kSigCellColor, sizeof rec));
      cdrecord_info* written = info->records.last;
      if (cellRecord != nullptr) {
        // The covered cells take the borders again and now the colour. Mask 0x51 covers the colour
        // bit 0x01 and the gradient bits 0x10 and 0x40, so their other flags stay.
        ForEachSpanCell(info, cellRecord, [&](cdrecord_info* r) {
          le::PutU16(r->data, 12, le::U16(cr, 12));
          r->data[10] = cr[10];
          r->data[11] = static_cast<uint8_t>((r->data[11] & ~0x51) | (cr[11] & 0x51));
          le::PutU16(r->data, 16, index);
          // The covered cell's own colour record takes this one's colour.
          cdrecord_info* own = nullptr;
          cdrecord_info* stop = nullptr;
          // Searches from the covered cell to the next cell or table record. A colour record found
          // before that is overwritten; otherwise a new one goes in before the record that ended
          // the search, which is the end of the covered cell.
          for (cdrecord_info* n = r->next; n != nullptr; n = n->next) {
            if (IsCellRecord(n) || IsTableBegin(n) || IsTableEnd(n)) {
              stop = n;
              break;
            }
            if (n->signature == kSigCellColor) {
              own = n;
              break;
            }
          }
          if (own != nullptr && own->length >= sizeof rec) {
            std::memcpy(own->data, rec, sizeof rec);
          } else if (stop != nullptr) {
            // Each covered cell needs a node of its own, because a node can stand at one place in
            // the list.
            cdrecord_info* copy = NewRecordNode(rec, kSigCellColor, sizeof rec);
            if (copy != nullptr) InsertRecordNodeBefore(stop, copy);
            else Keep(info, 263);
          }
        });
      }
      // If the append left the cursor on the colour record, it goes back by one, so that the
      // cell's text still comes before the colour.
      if (info->records.insertion == written) info->records.insertion = written->previous;
    }
  }
  // Header cells.
  if (Is(cell, "th")) {
    uint32_t code = 1;
    if (const char* scope = Attr(cell, "scope")) {
      const bool rowWord = StrStrNoCase(scope, "row") != nullptr, colWord = StrStrNoCase(scope, "col") != nullptr;
      // The words are looked for inside the value, so rowgroup counts as row and gives 2, colgroup
      // gives 1, and a value with both gives 3. Without a scope the code stays 1.
      code = rowWord && colWord ? 3 : rowWord ? 2 : 1;
    }
    Keep(info, WriteCellScopeRecord(static_cast<uint8_t>(kSigScope), code, 0x0026FF7B, &ai->writer));
    // As with the colour record, the cursor must not stay behind the scope record, or the cell's
    // text would follow it.
    if (info->records.insertion != nullptr && info->records.insertion->signature == kSigScope)
      info->records.insertion = info->records.insertion->previous;
  }
  // Tab labels.
  char label[kRecogniseLabelSize] = {};
  bool haveLabel = false;
  htmlnode_info* firstInRow = row != nullptr ? FirstChildElement(row) : nullptr;
  if (info->level_tabbed_table[level]) {
    htmlnode_info* prevRow = row != nullptr ? row->prev : nullptr;
    while (prevRow != nullptr && prevRow->element == nullptr) prevRow = prevRow->prev;
    // The title of a strip row just above goes to the first cell of this row. Where that does not
    // apply or the title is empty, the row's own title is tried.
    if (firstInRow == cell && prevRow != nullptr && RecognizeTabbedTable(info, prevRow, label, nullptr) &&
        label[0] != '\0')
      haveLabel = true;
    else if (Is(row, "tr") && RecognizeTabbedTableRow(info, row, label))
      haveLabel = true;
  } else if (info->level_caption_table[level] && firstInRow == cell) {
    // Text between the rows is passed over to find the element before this one; if that is the
    // caption row, its text becomes the label of the first cell here.
    htmlnode_info* prevRow = row != nullptr ? row->prev : nullptr;
    while (prevRow != nullptr && prevRow->element == nullptr) prevRow = prevRow->prev;
    if (prevRow != nullptr && RecognizeCaptionTable(info, prevRow, label, nullptr)) haveLabel = true;
  }
  if (haveLabel) {
    // The buffer was zeroed and the recognisers copy a terminated text into it, so its length can
    // be measured here.
    Keep(info, WriteTableLabel(2, label, static_cast<uint32_t>(std::strlen(label)), &ai->writer));
    if (info->records.insertion != nullptr && info->records.insertion->signature == kSigTableLabel)
      info->records.insertion = info->records.insertion->previous;
  }
  return kEntryWalk;
}
