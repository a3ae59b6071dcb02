/*
 * Decides from the shape of parsed HTML whether an element is a caption table, a tabbed table, a
 * click table or a collapsible section, and reads out its labels, colour and font. The recognisers
 * answer 1 or 0; the caption and tab ones first settle on a row, then look for a cell that opens
 * with a nested table. The cell position search calls these two to leave marker rows out of its
 * count, and its result selects a record in the cell index held by the import's struct state. A
 * separate part turns an element's CSS properties into a FONTID.
 */
#include "import/recognise.h"

#include <climits>
#include <strings.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "import/csscascade.h"
#include "import/htmlimport.h"
#include "import/structrecords.h"
#include "import/structstate.h"
#include "import/treequery.h"
#include "import/walkstate.h"
#include "platform/text/charset.h"
#include "richtext/editrun.h"
#include "richtext/rtitemi.h"
#include "session/cnumbers.h"
#include "session/colors.h"
#include "session/nocase.h"

using structimport::Attr;
using structimport::FirstChildElement;
using structimport::FirstElement;
using structimport::Is;
using structimport::IsCell;

namespace {

// MarkerImage looks for this inline image before it tries file names and the alt text.
constexpr const char* kTabMarkerGif =
    "data:image/gif;base64,R0lGODlhCgAJAMIAAMyZZv/MM//MZv/Mmf//mcyZZsyZZsyZZiH5BAEKAAcALAAAAAAKAAkAAAMbeAegrm09CBmDJOtoOwdDKDaMYJ4kEKzs5x0JADs=";
// Both triangles take three bytes in UTF-8, which is why the title code compares, measures and
// skips exactly 3.
constexpr const char kTriangleDown[] = "\xE2\x96\xBC";   // expanded section
constexpr const char kTriangleRight[] = "\xE2\x96\xB6";  // collapsed section

// Null in gives null out, so calls can be chained across cells or rows that may not exist.
htmlnode_info* NextElement(htmlnode_info* n) { return n != nullptr ? FirstElement(n->next) : nullptr; }

bool AttrContains(const htmlnode_info* n, const char* name, const char* part, bool ignoreCase) {
  const char* v = Attr(n, name);
  if (v == nullptr) return false;
  return ignoreCase ? StrStrNoCase(v, part) != nullptr : std::strstr(v, part) != nullptr;
}

// Any child counts, even a text node that holds only white space.
bool HasContent(const htmlnode_info* n) { return n != nullptr && n->first_child != nullptr; }

const htmldoc_info* Doc(const htmlimport_info* info) { return info != nullptr ? info->lexer : nullptr; }

// The first text node with non-blank text at or below node (in document order).
htmlnode_info* FirstTextIn(const htmlimport_info* info, htmlnode_info* node) {
  if (node == nullptr) return nullptr;
  htmlnode_info* t = FindNextNonBlankTextNode(Doc(info), node, nullptr, 0);
  if (t == nullptr) return nullptr;
  // Only texts inside node count.
  for (const htmlnode_info* a = t; a != nullptr; a = a->parent)
    if (a == node) return t;
  return nullptr;
}

bool Inside(const htmlnode_info* node, const htmlnode_info* top) {
  for (const htmlnode_info* a = node; a != nullptr; a = a->parent)
    if (a == top) return true;
  return false;
}

// A null out makes this a no-op, so the recognisers can be run just for their answer, as the cell
// position search does.
void TextOut(const htmlimport_info* info, const htmlnode_info* node, char* out, uint32_t size,
             const char* defaultText, uint32_t skip = 0) {
  if (out == nullptr) return;
  GetNodeText(info, node, out, size, defaultText, 1, skip);
}

// The element a caption or tab recogniser looks at.
htmlnode_info* ChosenElement(htmlnode_info* element) {
  if (element == nullptr) return nullptr;
  // A colgroup stands for the row that follows it. If something other than a tr follows, the
  // colgroup itself is returned, and the caption test then fails on it.
  if (Is(element, "colgroup")) {
    htmlnode_info* n = NextElement(element);
    return Is(n, "tr") ? n : element;
  }
  if (!Is(element, "table")) return element;
  htmlnode_info* c1 = FirstChildElement(element);
  if (c1 == nullptr) return element;
  // A first row without attributes whose first cell is an empty td is taken as a spacer, and the
  // element after it is chosen instead, provided that one has children.
  if (Is(c1, "tr") && c1->attributes == nullptr) {
    htmlnode_info* cell = FirstChildElement(c1);
    htmlnode_info* second = NextElement(c1);
    if (Is(cell, "td") && !HasContent(cell) && HasContent(second)) return second;
  }
  if (Is(c1, "colgroup")) {
    htmlnode_info* n = NextElement(c1);
    if (Is(n, "tr")) return n;
  }
  // A table that matches no case above is returned itself. RecognizeCaptionTable then rejects it
  // because it is not a tr, while RecognizeTabbedTable still searches it for a marker cell.
  return element;
}

// The cell whose first content is the first table inside chosen, or null.
htmlnode_info* MarkerCell(htmlnode_info* chosen) {
  if (chosen == nullptr) return nullptr;
  // Only the first table found is judged. It must be the first element of a td, or the first
  // element of a div that is itself the first element of a td. Text in front of it does not
  // matter, since only elements are compared.
  htmlnode_info* table = FindElementByName(chosen->first_child, "table", nullptr, nullptr, nullptr);
  if (table == nullptr || table->parent == nullptr) return nullptr;
  htmlnode_info* p = table->parent;
  if (Is(p, "td") && FirstChildElement(p) == table) return p;
  if (Is(p, "div") && Is(p->parent, "td")) {
    htmlnode_info* td = p->parent;
    htmlnode_info* f = FirstChildElement(td);
    if (f != nullptr && FirstChildElement(f) == table) return td;
  }
  return nullptr;
}

htmlnode_info* MarkerFont(const htmlimport_info* info, htmlnode_info* first) {
  return FindElementByAttribute(info, first, "font", "size", "4", 0);
}
htmlnode_info* MarkerImage(const htmlimport_info* info, htmlnode_info* first) {
  htmlnode_info* img = FindElementByAttribute(info, first, "img", "src", kTabMarkerGif, 0);
  if (img == nullptr) img = FindElementByAttribute(info, first, "img", "src", "_a_tabletab", 1);
  if (img == nullptr) img = FindElementByAttribute(info, first, "img", "src", "icons/folderp.gif", 1);
  if (img == nullptr) img = FindElementByAttribute(info, first, "img", "alt", "TableTab", 0);
  return img;
}

htmlnode_info* CollapseImage(const htmlimport_info* info, htmlnode_info* first) {
  htmlnode_info* img = FindElementByAttribute(info, first, "img", "src", "_a_collapse", 1);
  if (img == nullptr) img = FindElementByAttribute(info, first, "img", "alt", "Inactive - section collapsed", 0);
  return img;
}

// The length is tested first because memcmp reads three bytes. The triangle must be the very first
// character: a blank before it makes the test fail.
bool BeginsWithTriangle(const htmldoc_info* doc, const htmlnode_info* text) {
  if (doc == nullptr || text == nullptr || NodeTextLength(text) < 3) return false;
  const char* t = NodeTextData(doc, text);
  return std::memcmp(t, kTriangleDown, 3) == 0 || std::memcmp(t, kTriangleRight, 3) == 0;
}

// The first non-blank text after node in document order, inside scope.
htmlnode_info* NextTextAfter(const htmldoc_info* doc, const htmlnode_info* node, const htmlnode_info* scope) {
  // Blank means space, tab, carriage return or newline only, so a node holding just a UTF-8
  // no-break space counts as text.
  for (htmlnode_info* n = NextNodeInTree(node, scope); n != nullptr; n = NextNodeInTree(n, scope)) {
    if (n->type != kHtmlText) continue;
    const char* t = NodeTextData(doc, n);
    for (uint32_t i = 0; i < NodeTextLength(n); ++i)
      if (t[i] != ' ' && t[i] != '\n' && t[i] != '\r' && t[i] != '\t') return n;
  }
  return nullptr;
}

// The text of a triangle node as a title: the rest after the triangle, else (a triangle alone inside a font or a
// span) the next non-blank text inside `scope`.
bool TitleAfterTriangle(htmlimport_info* info, htmlnode_info* triangle, htmlnode_info* scope, char* title) {
  const htmldoc_info* doc = Doc(info);
  const uint32_t length = NodeTextLength(triangle);
  // Stays true for a node of exactly three bytes, as the loop then has nothing to look at.
  bool restBlank = true;
  for (uint32_t i = 3; i < length; ++i) {
    const char c = NodeTextData(doc, triangle)[i];
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') restBlank = false;
  }
  if (!restBlank) {
    TextOut(info, triangle, title, kSectionTitleSize, "No subject", 3);
    return true;
  }
  if (Is(triangle->parent, "font") || Is(triangle->parent, "span")) {
    htmlnode_info* next = NextTextAfter(doc, triangle, scope);
    if (next != nullptr) {
      TextOut(info, next, title, kSectionTitleSize, "No subject");
      return true;
    }
    // No later text exists in scope, so a null node is passed along with the default title. The
    // answer is still true, which tells the caller that the title is dealt with.
    TextOut(info, nullptr, title, kSectionTitleSize, "No subject");
    return true;
  }
  // The triangle stands alone outside a font or span. The title is left untouched and the caller
  // has to supply one.
  return false;
}

}  // namespace

int IsClickTable(const htmlimport_info*, const htmlnode_info* element) {
  return Is(element, "table") && AttrContains(element, "class", "RTClkTbl", false) ? 1 : 0;
}

// Needs both the class on the row and a cell that opens with a nested table. The span handed back
// is the first one found from the cell's content on; it need not enclose the caption text, and it
// can be null although the result is 1.
int RecognizeCaptionTable(const htmlimport_info* info, htmlnode_info* element, char* caption, htmlnode_info** span) {
  if (span != nullptr) *span = nullptr;
  htmlnode_info* row = ChosenElement(element);
  if (!Is(row, "tr") || !AttrContains(row, "class", "RTCapTblH", false)) return 0;
  htmlnode_info* cell = MarkerCell(row);
  if (cell == nullptr || !HasContent(cell)) return 0;
  if (span != nullptr) *span = FindElementByName(cell->first_child, "span", nullptr, nullptr, nullptr);
  TextOut(info, FirstTextIn(info, cell), caption, kRecogniseLabelSize, "");
  return 1;
}

int RecognizeTabbedTable(const htmlimport_info* info, htmlnode_info* element, char* title, htmlnode_info** span) {
  if (span != nullptr) *span = nullptr;
  htmlnode_info* row = ChosenElement(element);
  // ChosenElement steps over a spacer row only when it is given the table or its colgroup. This
  // repeats the step for a caller that passes the spacer row itself.
  if (Is(row, "tr") && row->attributes == nullptr) {
    htmlnode_info* cell = FirstChildElement(row);
    htmlnode_info* next = NextElement(row);
    if (Is(cell, "td") && !HasContent(cell) && HasContent(next)) row = next;
  }
  htmlnode_info* cell = MarkerCell(row);
  if (cell == nullptr || !HasContent(cell)) return 0;
  htmlnode_info* text = nullptr;
  htmlnode_info* font = MarkerFont(info, cell->first_child);
  htmlnode_info* image = font == nullptr ? MarkerImage(info, cell->first_child) : nullptr;
  // Without a tab marker the row is an ordinary row whose first cell begins with a nested table.
  if (font == nullptr && image == nullptr) return 0;
  if (font != nullptr) {
    // Siblings such as a line break, which are neither text nor have children, are passed over.
    // The scan stops at a text node or at an element with content, whose first non-blank text is
    // then used.
    text = font->next;
    while (text != nullptr && text->type != kHtmlText && text->first_child == nullptr) text = text->next;
    if (text != nullptr && text->type != kHtmlText) text = FirstTextIn(info, text);
  }
  // With no text beside a font marker, or with an image marker, the label is the first non-blank
  // text of the whole row, as long as a marker image is present.
  if (text == nullptr && MarkerImage(info, cell->first_child) != nullptr) text = FirstTextIn(info, row);
  // A marker without usable text still gives 1, but title and span are not written, so title keeps
  // whatever the caller put in it.
  if (text != nullptr && NodeTextLength(text) > 0) {
    if (span != nullptr) {
      // The span may hold the text directly or have one element between, as with a font inside a
      // span; anything deeper is not reported.
      if (Is(text->parent, "span")) *span = text->parent;
      else if (text->parent != nullptr && Is(text->parent->parent, "span")) *span = text->parent->parent;
    }
    TextOut(info, text, title, kRecogniseLabelSize, "");
  }
  return 1;
}

// Relies on attributes alone: the id must contain both ttbl and row in any case, as in TTBL1Row2,
// and the title must not be empty. The result is 1 even if the charset cannot be loaded, and the
// title buffer is then left as it was.
int RecognizeTabbedTableRow(const htmlimport_info* info, htmlnode_info* element, char* title) {
  htmlnode_info* row = element;
  if (Is(row, "table")) {
    row = FirstChildElement(row);
    if (Is(row, "colgroup")) row = NextElement(row);
  } else if (Is(row, "colgroup")) {
    row = NextElement(row);
  }
  if (!Is(row, "tr")) return 0;
  if (!AttrContains(row, "id", "ttbl", true) || !AttrContains(row, "id", "row", true)) return 0;
  const char* t = Attr(row, "title");
  if (t == nullptr || *t == '\0') return 0;
  if (title != nullptr) {
    const uint16_t csid = info != nullptr && info->charset_id != 0 ? info->charset_id : CSID_UTF8;
    NotesCharsetInfo set = 0;
    if (NotesLoadCharset(csid, &set) == 0) {
      char buffer[1024];
      const size_t length = std::strlen(t);
      uint16_t in = static_cast<uint16_t>(length > 700 ? 700 : length);
      // A long title is cut to 700 bytes and then back to a whole character. With 3-byte
      // characters, 233 of them fit, so the length becomes 699 and no partial character reaches
      // the translation.
      if (in < length) {
        uint16_t bytes = 0;
        if (NotesCharBytes(set, t, in, 0xFFFF, &bytes) == 0 && bytes > 0 && bytes <= in) in = bytes;
      }
      uint16_t out = sizeof(buffer) - 1;
      NotesTranslateCharset(t, in, buffer, &out, kTranslateSetToLmbcs, set);
      NotesUnloadCharset(set);
      // One byte of the label buffer is held back for the terminator.
      uint32_t n = out < kRecogniseLabelSize - 1 ? out : kRecogniseLabelSize - 1;
      std::memcpy(title, buffer, n);
      title[n] = '\0';
    }
  }
  return 1;
}

int RecognizeTabbedTableLabel(const htmlimport_info* info, htmlnode_info* table, char* title) {
  if (!Is(table, "table") || !HasContent(table)) return 0;
  htmlnode_info* marker = MarkerFont(info, table->first_child);
  htmlnode_info* text = nullptr;
  if (marker != nullptr) {
    text = marker->next;
    // Only the node directly after the font is looked at, whereas RecognizeTabbedTable walks on
    // over empty siblings.
    if (text != nullptr && text->type != kHtmlText) text = FirstTextIn(info, text);
  } else {
    marker = MarkerImage(info, table->first_child);
    if (marker != nullptr) text = FirstTextIn(info, marker->parent);
  }
  if (marker == nullptr) return 0;
  // The nearest table around the marker must be this one; a marker in a nested table belongs to
  // that table's own label.
  if (FindAncestorByName(marker, "table") != table) return 0;
  // The marker stands in a cell of the table's tab row (a table without rows holding such a font marks no tab).
  const htmlnode_info* cell = nullptr;
  for (const htmlnode_info* p = marker->parent; p != nullptr && p != table && cell == nullptr; p = p->parent)
    if (Is(p, "td") || Is(p, "th")) cell = p;
  if (cell == nullptr) return 0;
  TextOut(info, text, title, kRecogniseLabelSize, "");
  return 1;
}

// Tries three forms in order: a header div with a class, a header table, and a collapse image.
// Which outputs are written depends on the form: colour and titleFont come only from the class,
// first and third only from the image forms. A caller must therefore preset the ones it reads.
int RecognizeSection(htmlimport_info* info, htmlnode_info* element, char* first, char* title, char* third,
                     FONTID* titleFont, uint32_t* colour) {
  if (element == nullptr || element->first_child == nullptr) return 0;
  const htmldoc_info* doc = Doc(info);
  if (doc == nullptr) return 0;
  // A table is accepted only through its parent div, and only if it is the table that the search
  // from that div finds. The div then takes its place, so the tests below always look at a
  // container and its first child.
  if (Is(element, "table")) {
    htmlnode_info* div = element->parent;
    if (!Is(div, "div") || FindDescendantByTag(div, kTagTable, 2, 1) != element) return 0;
    element = div;
  } else if (Is(element, "div")) {
    htmlnode_info* c = FirstChildElement(element);
    if (Is(c, "span") && !HasContent(c) && Is(NextElement(c), "div")) {
      const bool imageDiv = Is(element->parent, "div") && FirstChildElement(element->parent) == element &&
                            Is(FirstChildElement(element), "img");
      if (!imageDiv) element = NextElement(c);
    }
  }
  if (element == nullptr || element->first_child == nullptr) return 0;
  htmlnode_info* c1 = FirstChildElement(element);
  if (c1 == nullptr) return 0;
  // Header div.
  if (Is(c1, "div")) {
    const char* cls = Attr(c1, "class");
    if (cls != nullptr) {
      // Overwrites the shared walker_text whenever the first child is a div with a class, even if
      // no section is recognised in the end.
      std::snprintf(info->walker_text, sizeof(info->walker_text), "%s", cls);
      const char* h = std::strstr(cls, "sctnh-");
      if (h != nullptr) {
        htmlnode_info* t = MatchNextTextNode(doc, c1, nullptr, kTriangleDown, 1);
        if (t == nullptr) t = MatchNextTextNode(doc, c1, nullptr, kTriangleRight, 1);
        // The class alone is not enough: the triangle must lie inside this div. Otherwise control
        // falls through to the collapse image test, which also accepts a div.
        if (t != nullptr && Inside(t, c1)) {
          // Six characters of colour follow the prefix, then a decimal font number. For the class
          // sctnh-0000FF4097, after is 0000FF4097: the colour is parsed from #0000FF and the font
          // from 4097.
          const char* after = h + 6;
          if (std::strlen(cls) > 11 && std::strlen(after) >= 6 && colour != nullptr) {
            char hex[8] = "#";
            std::memcpy(hex + 1, after, 6);
            hex[7] = '\0';
            // The copied characters may be anything, so colour is set only if all six are hex
            // digits; otherwise the caller's value stays.
            if (IsHexText(hex + 1, 6)) *colour = ParseColorValue(hex, nullptr);
          }
          if (std::strlen(cls) > 13 && std::strlen(after) > 6 && titleFont != nullptr) {
            char* end = nullptr;
            const unsigned long v = std::strtoul(after + 6, &end, 10);
            // strtoul leaves end where it started when it reads no digits, and the font is then
            // not touched.
            if (end != after + 6) *titleFont = FontIdFromU32(static_cast<uint32_t>(v));
          }
          // Text longer than the triangle is used from its fourth byte on. A bare triangle goes to
          // TitleAfterTriangle, and if that declines, the default title is passed with a null
          // node.
          if (NodeTextLength(t) > 3 || !TitleAfterTriangle(info, t, c1, title)) {
            TextOut(info, NodeTextLength(t) > 3 ? t : nullptr, title, kSectionTitleSize, "No subject", 3);
          }
          return 1;
        }
      }
    }
  }
  // Table header.
  if (Is(c1, "table")) {
    htmlnode_info* td = FindDescendantByTag(element, kTagTd, 4, 1);
    htmlnode_info* t = td != nullptr ? FirstTextIn(info, td) : nullptr;
    // The nearest table around the text must be the header table itself, so a triangle in a table
    // nested in its first cell does not count.
    if (t != nullptr && BeginsWithTriangle(doc, t) && FindAncestorByName(t, "table") == c1) {
      if (NodeTextLength(t) > 3 || !TitleAfterTriangle(info, t, c1, title))
        TextOut(info, NodeTextLength(t) > 3 ? t : nullptr, title, kSectionTitleSize, "No subject", 3);
      return 1;
    }
    // Collapse image in a table.
    if (htmlnode_info* img = CollapseImage(info, c1->first_child)) {
      // The image may sit directly in the cell or inside one wrapper element, such as a link. At
      // any greater depth no cell is found and the search below gets its turn.
      htmlnode_info* cell = IsCell(img->parent) ? img->parent
                            : img->parent != nullptr && IsCell(img->parent->parent) ? img->parent->parent
                                                                                      : nullptr;
      if (cell != nullptr) {
        // The three cells after the image cell supply first, title and third, in that order. In a
        // shorter row the missing ones become null and go to TextOut with their defaults.
        htmlnode_info* c2 = NextElement(cell);
        htmlnode_info* c3 = NextElement(c2);
        htmlnode_info* c4 = NextElement(c3);
        TextOut(info, FirstTextIn(info, c2), first, kSectionTextSize, "Unknown");
        TextOut(info, FirstTextIn(info, c3), title, kSectionTitleSize, "No subject");
        TextOut(info, FirstTextIn(info, c4), third, kSectionTextSize, "");
        return 1;
      }
    }
  }
  // Collapse image elsewhere.
  htmlnode_info* from = (Is(c1, "p") || Is(c1, "div")) ? c1->first_child : c1;
  htmlnode_info* img = from != nullptr ? CollapseImage(info, from) : nullptr;
  if (img != nullptr && img->parent != nullptr) {
    // One less than the image's end, but held at 0 for an end below 2 so that the unsigned
    // subtraction cannot wrap: 120 gives 119, and 1 gives 0.
    const uint32_t minEnd = img->end >= 2 ? img->end - 1 : 0;
    htmlnode_info* t = FindNextNonBlankTextNode(doc, img->parent->first_child, nullptr, minEnd);
    // The text search can run on past the image's parent, so a hit outside it is not taken as the
    // title.
    if (t != nullptr && Inside(t, img->parent)) {
      TextOut(info, t, title, kSectionTitleSize, "");
      if (first != nullptr) first[0] = '\0';
      if (third != nullptr) third[0] = '\0';
      return 1;
    }
  }
  return 0;
}

// ---- emitted cells ----

int FindEmittedTableCellPosition(htmlimport_info* info, htmlnode_info* element, uint8_t* rowOut, uint8_t* columnOut,
                                 int skipTabRows, int skipCaptionRows) {
  // Finds the position in two stages: it counts rows and columns in the HTML, then shifts the
  // column past grid slots taken by spans. The outputs are written only on success.
  if (info == nullptr || element == nullptr) return 0;
  htmlnode_info* row = Is(element, "tr") ? element : IsCell(element) ? element->parent : nullptr;
  if (!Is(row, "tr")) return 0;
  htmlnode_info* table = row->parent;
  // The row may be a direct child of the table or have one element between, such as a tbody.
  if (table != nullptr && !Is(table, "table")) table = table->parent;
  if (!Is(table, "table")) return 0;
  uint32_t rowIndex = 0;
  for (htmlnode_info* r = row->prev; r != nullptr; r = r->prev) {
    if (!Is(r, "tr")) continue;
    // Marker rows are left out so that the count matches a table written without them; the flags
    // let the caller choose which kinds are skipped.
    if (skipTabRows && RecognizeTabbedTable(info, r, nullptr, nullptr)) continue;
    if (skipCaptionRows && RecognizeCaptionTable(info, r, nullptr, nullptr)) continue;
    ++rowIndex;
  }
  htmlnode_info* cell = Is(element, "tr") ? FirstChildElement(row) : element;
  uint32_t column = 0;
  if (Is(element, "tr")) {
    column = 1;
  } else {
    for (htmlnode_info* c = row->first_child; c != nullptr && c != cell; c = c->next) {
      if (!IsCell(c)) continue;
      const char* cs = Attr(c, "colspan");
      const long n = cs != nullptr ? std::strtol(cs, nullptr, 10) : 1;
      // A missing, zero or negative colspan counts as one column, and large ones stop at 64:
      // colspan 3 adds 3, colspan 100 adds 64.
      column += 1 + static_cast<uint32_t>((n > 1 ? (n > 64 ? 64 : n) : 1) - 1);
    }
  }
  const int level = info->table_level;
  if (info->level_cells != nullptr && level >= 1 && level < kImportTableLevels && rowIndex < kImportGridRows) {
    const auto& grid = info->level_cells[level];
    uint32_t covered = 0;
    // The limit grows with each counted slot, since a shift can bring further taken slots into
    // reach. For column 1 with only slot 0 counted, the loop runs through slot 2 and the column
    // becomes 2.
    for (uint32_t c = 0; c < kImportGridColumns && c <= column + covered; ++c) {
      const importgridcell_info& s = grid[rowIndex][c];
      if (!(s.cell_flags & 2) && ((s.cell_flags & 8) || s.span_rows > 1)) ++covered;
    }
    column += covered;
  }
  if (cell != nullptr && IsCell(cell)) {
    const char* cs = Attr(cell, "colspan");
    const char* rs = Attr(cell, "rowspan");
    const long cn = cs != nullptr ? std::strtol(cs, nullptr, 10) : 1;
    const long rn = rs != nullptr ? std::strtol(rs, nullptr, 10) : 1;
    // The cell's own spans move the position to its last column and row: column 2 with colspan 3
    // gives 4, and row 1 with rowspan 2 gives 2.
    if (cn > 1) column += static_cast<uint32_t>((cn > 64 ? 64 : cn) - 1);
    if (rn > 1) rowIndex += static_cast<uint32_t>((rn > 256 ? 256 : rn) - 1);
  }
  // Outside the grid: not found (never a wrapped cell).
  if (rowIndex >= kImportGridRows || column >= kImportGridColumns) return 0;
  if (rowOut != nullptr) *rowOut = static_cast<uint8_t>(rowIndex);
  if (columnOut != nullptr) *columnOut = static_cast<uint8_t>(column);
  return 1;
}

cdrecord_info* FindEmittedTableCell(htmlimport_info* info, htmlnode_info* element, int skipTabRows,
                                    int skipCaptionRows) {
  uint8_t row = 0, column = 0;
  if (!FindEmittedTableCellPosition(info, element, &row, &column, skipTabRows, skipCaptionRows)) return nullptr;
  htmlnode_info* tr = Is(element, "tr") ? element : element->parent;
  // No null test is needed here, because the position search succeeds only if the row's parent or
  // grandparent is a table.
  htmlnode_info* table = Is(tr->parent, "table") ? tr->parent : tr->parent->parent;
  structstate_info* state = StructStateOf(info);
  if (state == nullptr || table->element_record == nullptr) return nullptr;
  tablecellindex_info* index = CellIndexFor(state, table);
  if (index == nullptr) return nullptr;
  // The index is one flat array stored row by row, so row and column must both be inside the grid,
  // which the position search has checked.
  cdrecord_info* cellRecord = index->cells[static_cast<size_t>(row) * kImportGridColumns + column];
  if (cellRecord == nullptr) return nullptr;
  // The last record before the next cell record or table end of any level (or the list's end).
  cdrecord_info* last = cellRecord;
  for (cdrecord_info* r = cellRecord->next; r != nullptr; r = r->next) {
    const uint16_t s = r->signature;
    if (s == kSigTableCell || s == kSigNestedTableCell || s == 0xA5 || s == 0xD1) break;
    last = r;
  }
  return last;
}

void ForgetTableCellIndex(htmlimport_info* info, const htmlnode_info* table) {
  if (structstate_info* state = StructStateOf(info)) DropCellIndex(state, table);
}

// ---- tab-label font ----

int StandardFaceOfFamily(const char* family) {
  static const struct {
    const char* name;
    int face;
  } kFaces[] = {{"sans-serif", 1}, {"Default Sans Serif", 1}, {"Swiss", 1},   {"serif", 0},
                {"Default Serif", 0}, {"Roman", 0},            {"Default MultiLingual", 2},
                {"Courier", 4},    {"Default Monospace", 4},  {"Default User Interface", 3}};
  // The whole name must match, ignoring case. The result for an unknown family is -1, because 0 is
  // a valid face.
  for (const auto& f : kFaces)
    if (NoCaseCmp(family, f.name) == 0) return f.face;
  return -1;
}

namespace {

// Halves go up for negative values too: 2.5 gives 3 and -2.5 gives -2. The value is held within
// the int range before the cast, as converting a larger double would be undefined.
int RoundHalfUp(double v) {
  const double f = std::floor(v);
  return static_cast<int>(WholeWithin(v - f >= 0.5 ? f + 1 : f, INT_MIN, INT_MAX));
}

}  // namespace

// Without startFresh the caller's font is the base, and a property that is missing or cannot be
// read leaves its field as it was.
void FontIdFromCss(editrun_info* ai, htmlimport_info* info, htmlnode_info* element, FONTID* font, uint32_t* colour,
                   uint16_t* colourFlags, int startFresh) {
  if (font == nullptr || element == nullptr) return;
  if (startFresh) {
    *font = FONTID{1, 0, 0, 10};
    if (colour != nullptr) *colour = 0;
    if (colourFlags != nullptr) *colourFlags = 0;
  }
  auto prop = [&](const char* name, std::string& out) {
    int owned = 0;
    const char* v = GetCssProperty(element, name, &owned, nullptr, nullptr);
    if (v == nullptr) return false;
    // The value is copied before an owned one is freed, so v stays valid for the rest of the
    // function.
    out = v;
    if (owned) FreeCssValue(v);
    return true;
  };
  std::string v;
  if (prop("font-family", v)) {
    // Takes at most 32 characters, then the first name of the list without quotes or blanks:
    // "Helvetica Neue", Arial gives Helvetica Neue.
    std::string name = v.substr(0, 32);
    const size_t comma = name.find(',');
    if (comma != std::string::npos) name.resize(comma);
    auto trim = [](char c) { return c == ' ' || c == '\t' || c == '"' || c == '\''; };
    while (!name.empty() && trim(name.front())) name.erase(name.begin());
    while (!name.empty() && trim(name.back())) name.pop_back();
    const int face = StandardFaceOfFamily(name.c_str());
    if (face >= 0) {
      font->Face = static_cast<uint8_t>(face);
    } else if (!name.empty() && info != nullptr) {
      bool cached = false;
      for (uint16_t i = 0; i < info->face_count && i < 10; ++i) {
        if (NoCaseCmp(info->face_names[i], name.c_str()) == 0) {
          font->Face = info->face_ids[i];
          cached = true;
          break;
        }
      }
      if (!cached) {
        if (ZeltoRTItem* item = ai != nullptr ? BuilderItemOfRun(ai) : nullptr) {
          const uint8_t id = item->DefineFont(name.c_str());
          font->Face = id;
          // Once ten names are remembered, a new face is still defined and used, but it is looked
          // up through DefineFont again on the next call.
          if (info->face_count < 10) {
            std::snprintf(info->face_names[info->face_count], sizeof(info->face_names[0]), "%s", name.c_str());
            info->face_ids[info->face_count] = id;
            ++info->face_count;
          }
        }
      }
    }
  }
  if (prop("font-size", v)) {
    const double n = ReadDoubleC(v.c_str(), nullptr);
    int size = font->PointSize;
    // Units are searched for anywhere in the value, in this order. With the factor 0.77, 16px is
    // 12.32 and gives 12. Sizes in em scale the base size, so 1.5em on base 10 gives 15, while
    // percentages always scale 10.
    if (v.find("px") != std::string::npos) size = RoundHalfUp(n * 0.77);
    else if (v.find("pt") != std::string::npos) size = static_cast<int>(WholeWithin(n, INT_MIN, INT_MAX));
    else if (v.find("pc") != std::string::npos) size = RoundHalfUp(n * 0.77 * 12);
    else if (v.find("em") != std::string::npos) {
      const double base = info != nullptr && info->base_point_size != 0 ? info->base_point_size : 10;
      double s = base * n;
      if (s < 2) s = 2;
      size = RoundHalfUp(s);
    } else if (!v.empty() && AsciiAlpha(static_cast<unsigned char>(v[0]))) {
      size = FontSizeFromKeyword(info, v.c_str(), font->PointSize);
    } else if (v.find('%') != std::string::npos) {
      size = static_cast<int>(WholeWithin(n / 100.0 * 10, INT_MIN, INT_MAX));
    } else {
      size = static_cast<int>(WholeWithin(n, INT_MIN, INT_MAX));
    }
    // PointSize is a single byte, so the size is held between 1 and 255 before the cast.
    font->PointSize = static_cast<uint8_t>(size < 1 ? 1 : size > 255 ? 255 : size);
  }
  if (prop("color", v)) {
    uint16_t index = 0, flags = 1;
    uint32_t value = 0;
    // A result of 0 means the name was understood. The index, value and flags are then stored
    // together, so a bad colour changes none of them.
    if (ParseColorName(v.c_str(), &index, &value, &flags) == 0) {
      font->Color = static_cast<uint8_t>(index);
      if (colour != nullptr) *colour = value;
      if (colourFlags != nullptr) *colourFlags = flags;
    }
  }
  // Only the first child element is examined for formatting tags.
  htmlnode_info* c = FirstChildElement(element);
  if (Is(c, "u")) font->Attrib |= kFontUnderline;
  if (Is(c, "s") || Is(c, "strike")) font->Attrib |= kFontStrike;
  if (prop("text-decoration", v)) {
    if (StrStrNoCase(v.c_str(), "none") != nullptr) {
      // Runs after the tag tests on purpose of effect: a value of none also clears underline or
      // strike that a u, s or strike child has just set.
      font->Attrib &= static_cast<uint8_t>(~(kFontUnderline | kFontStrike));
    } else {
      if (StrStrNoCase(v.c_str(), "underline") != nullptr) font->Attrib |= kFontUnderline;
      if (StrStrNoCase(v.c_str(), "line-through") != nullptr) font->Attrib |= kFontStrike;
    }
  }
  if (Is(c, "em")) font->Attrib |= kFontBold;
}
