// The table element: the record loop of a table, the records before its begin (attributes, caption, border), the
// table begin with its width, border and layout decisions, the caption and column group, and the table end.
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>

#include "platform/api.h"
#include "platform/text/charset.h"
#include "render/closetag.h"
#include "render/docids.h"
#include "render/pabregistry.h"
#include "render/tablemodel.h"
#include "render/tablewriter.h"
#include "render/walker.h"
#include "render/writertable.h"
#include "session/escape.h"
#include "session/log.h"
#include "session/lsxsessi.h"
#include "session/property.h"

namespace {

// One row of widths for each table level. The 65th entry leaves room for the terminating zero
// after 64 columns. A second table at the same level overwrites the widths of the first, so they
// are good only until then.
thread_local uint16_t g_column_widths[kRenderTableLevels][65];

void Step(render_info* ri) {
  if (ri->run.current_node != nullptr) ri->run.current_node = ri->run.current_node->next;
}

bool Sparse(const render_info* ri) { return HasOpt(ri->settings.option_flags4, kOptSparseTable); }
bool CssBorders(const render_info* ri) { return HasOpt(ri->settings.option_flags1, kOptCSSBorders); }
bool StandardTags(const render_info* ri) { return HasOpt(ri->settings.option_flags1, kOptStandardFontTags); }

// The style text with its trailing blanks removed and a closing ";".
std::string TrimmedStyle(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
  // The closing semicolon lets further declarations be appended directly: "color:red  " becomes
  // "color:red;". An empty text stays empty.
  if (!s.empty() && s.back() != ';') s += ';';
  return s;
}

// The attributes record read at the record (or again from the table begin).
NotesStatus ReadTableIdName(render_info*, tablecall_info& call, cdrecord_info* idname) {
  // The node is kept even when the record has no other attributes, because its id, class, style
  // and title are read later from the node itself.
  call.idname_node = idname;
  if (RecU16(idname, 12) == 0) return NOERROR;
  call.has_other = ReadOtherAttributes(idname, &call.other_text);
  if (!call.has_other) {
    call.other_text.clear();
    return NOERROR;
  }
  std::string caption;
  // The caption is taken out of the attribute text here, so it does not turn up again as an
  // attribute of the table tag. It waits in the call until the tag is closed.
  if (TakeSetting(&call.other_text, "Caption=", &caption) && !caption.empty()) {
    call.has_caption = true;
    call.caption_text = caption;
  }
  while (!call.other_text.empty() && call.other_text.back() == ' ') call.other_text.pop_back();
  // If the caption was all there was, the text is now empty and the flag has to follow it.
  if (call.other_text.empty()) call.has_other = false;
  return NOERROR;
}

// Records that put nothing of their own between a paragraph and the table. A text run of 8 bytes
// counts as one, because its font fills bytes 4 to 7 and no characters follow.
bool IsFormattingRecord(const cdrecord_info* n) {
  switch (n->signature) {
    case 0xFF68: case 0x81: case 0xFF82: case 0xA6: case 0xBC: case 0xFFFC: case 0xFFFB: case 0xFF5C:
    case 0xFF7A: case 0xDD: case 0xDE:
      return true;
    default:
      return IsTextSig(n->signature) && n->length == 8;
  }
}

// Walks back over formatting records from before the table begin; the record it stopped at (or null).
cdrecord_info* WalkBackFormatting(render_info* ri, cdrecord_info* from, bool takePretable) {
  // With takePretable the walk has a side effect: a pre-table record passed on the way becomes the
  // current one, and the one farthest back wins if there are several. Null means that the start of
  // the list was reached.
  cdrecord_info* n = from;
  while (n != nullptr && IsFormattingRecord(n)) {
    if (takePretable && n->signature == 0xFFFB) ri->run.current_pretable = n;
    n = n->previous;
  }
  return n;
}

// Closes the paragraph the table interrupts.
void CloseInterruptedParagraph(render_info* ri, cdrecord_info* begin, bool hidden) {
  const uint16_t tl = TableLevel(ri);
  // Pending tags decide which element is open; a div is tried before a p, and at most one of the
  // two branches runs.
  if (HasPendingCloseTag(ri, "</div>", 0)) {
    cdrecord_info* stop = WalkBackFormatting(ri, begin->previous, false);
    const bool atReference = stop != nullptr && stop->signature == 0x83;
    const bool tabbed = HasOpt(ri->settings.option_flags2, kOptTabbedTablesInCSS) && ri->run.table_tabbed[tl];
    const bool section = HasOpt(ri->settings.option_flags2, kOptSectionsInCSS) && HasPendingCloseTag(ri, "</div>", 1) &&
                         GetPendingCloseTagValue(ri, "</div>", 1) != 0;
    // The div stays open in three cases: the tabs are in CSS and this is a tabbed table, the div
    // is one that a section holds, or the table follows directly on its paragraph reference. In
    // the last case the div has no text before the table yet.
    if (!tabbed && !section && !atReference) CloseTo(ri, "</div>", 1, 0, 1);
  } else if (HasPendingCloseTag(ri, "</p>", 0)) {
    cdrecord_info* stop = WalkBackFormatting(ri, begin->previous, true);
    // A p element cannot contain a table, so it is closed in either case below. Directly after a
    // paragraph reference a line break is written first, unless the table is hidden, and the break
    // owed at this level is settled.
    if (stop != nullptr && stop->signature == 0x83) {
      if (!hidden) WriteLineBreak(ri, 1);
      ri->settings.break_owed[tl] = 0;
    }
    CloseTo(ri, "</p>", 1, 0, 0);
  }
}

// Finds the pre-table record, the attributes and border records before a table begin.
void FindRecordsBefore(render_info* ri, tablecall_info& call, cdrecord_info* begin) {
  // Goes backwards from the table begin and stops at the pre-table record, a paragraph reference
  // or text, so that nothing of an earlier table or paragraph is taken. The nearest attributes and
  // border records win, since a node already set is not replaced.
  for (cdrecord_info* n = begin->previous; n != nullptr; n = n->previous) {
    if (n->signature == 0xFFFB) {
      ri->run.current_pretable = n;
      break;
    }
    if (n->signature == 0x83 || IsTextSig(n->signature)) break;
    if (n->signature == 0xFF7A && call.idname_node == nullptr) {
      // Attribute text already read in the record loop is kept; reading again would bring back
      // settings that were taken out of it.
      if (!call.has_other) ReadTableIdName(ri, call, n);
      call.idname_node = n;
    } else if (n->signature == 0xFFFC && call.border_node == nullptr) {
      call.border_node = n;
      if (HasOpt(ri->settings.option_flags4, kOptLogImprovements)) ri->settings.improvement_count++;
    }
  }
}

// The cell's four border widths with the shared edges resolved: left from the left neighbour, bottom (single
// column) from the lower neighbour.
struct CellBorders {
  int top, right, bottom, left;
};
CellBorders ResolvedBorders(render_info* ri, cdrecord_info* cell) {
  CellBorders b{CellBorderWidth(cell, kEdgeTop), CellBorderWidth(cell, kEdgeRight), CellBorderWidth(cell, kEdgeBottom),
                CellBorderWidth(cell, kEdgeLeft)};
  int other = 0;
  // A zero return means that the width in other takes the place of the cell's own. The bottom edge
  // is left alone for a cell over several columns, which can have several lower neighbours with
  // different widths.
  if (GetNeighbourCellBorder(ri, cell, kEdgeLeft, b.left, &other, 1) == 0) b.left = other;
  if (CellColumnSpan(cell) == 1 && GetNeighbourCellBorder(ri, cell, kEdgeBottom, b.bottom, &other, 1) == 0)
    b.bottom = other;
  return b;
}


// Border survey of a table: every cell border 1, and no border at all.
void SurveyBorders(render_info* ri, cdrecord_info* begin, bool* allSingle, bool* none) {
  *allSingle = true;
  *none = true;
  // Both answers start true and can only be disproved, so the walk stops once both are false. A
  // table without cells leaves both true; with at least one cell they cannot both hold. Cells of
  // nested tables are not looked at.
  int depth = 0;
  for (cdrecord_info* n = begin->next; n != nullptr && (*allSingle || *none); n = n->next) {
    if (IsTableBeginRecord(n)) {
      ++depth;
    } else if (IsTableEndRecord(n)) {
      if (depth-- == 0) break;
    } else if (depth == 0 && IsTableCellRecord(n)) {
      const CellBorders b = ResolvedBorders(ri, n);
      if (b.top != 1 || b.right != 1 || b.bottom != 1 || b.left != 1) *allSingle = false;
      if (b.top > 0 || b.right > 0 || b.bottom > 0 || b.left > 0) *none = false;
    }
  }
}

// The length of the block element at the end of the output when it is a bare one (`<div>` or `<div align='...'>`,
// and the same for `<p>`) with nothing written after it; 0 otherwise.
size_t OpenedBareBlock(render_info* ri, const char* element) {
  // The returned size covers the whole tag, for example 5 for <div> and 20 for <div
  // align='center'>, so the caller can move the output end back by it. A block with other
  // attributes does not match and is kept.
  const std::string open = std::string("<") + element;
  for (const char* align : {"", " align='left'", " align='right'", " align='center'", " align='justify'"}) {
    const std::string tag = open + align + ">";
    if (OutputEndsWith(ri, tag)) return tag.size();
  }
  return 0;
}

// The table begin.
NotesStatus TableBeginRecord(render_info* ri, tablecall_info& call, bool* hiddenTable) {
  rendersettings_info& s = ri->settings;
  renderrun_info& r = ri->run;
  // Taken before IsTableHidden, which is given the address of current_node and so can move it.
  cdrecord_info* begin = r.current_node;
  call.seen_table_begin = true;
  const int hidden = IsTableHidden(ri, &r.current_node);
  ScratchClear(&r.stream_2);
  call.style_present = false;
  CloseInterruptedParagraph(ri, begin, hidden != 0);
  // A list does not run on across a table: the table follows it in the cell.
  if (!hidden) CloseCellLists(ri);
  *hiddenTable = hidden != 0;
  // This return comes before the level and the table count are raised, so no table end is needed
  // to undo them. PrXMLTbl then leaves at once with the node where it stands now.
  if (hidden) return NOERROR;  // nothing of the table is written

  if (s.table_level < kRenderTableLevels - 1) s.table_level++;
  const uint16_t tl = TableLevel(ri);
  // Counted here and not at the pre-table record, which therefore uses table_count + 1. After two
  // tables it writes ids with 3, and this line makes the number 3 as well. Hidden tables do not
  // reach this point and take no number.
  r.table_count++;
  r.table_numbers[tl] = r.table_count;
  const unsigned number = r.table_numbers[tl];
  // A continuation left over from an earlier table at this level must not be taken up by this one.
  r.resume_cell[tl] = nullptr;
  r.resume_pending[tl] = 0;

  // First row: the column widths and whether a cell of it is merged horizontally.
  uint16_t* widths = ColumnWidths(tl);
  // The zero marks an empty list, so a table whose first row gives no widths gets no column group.
  widths[0] = 0;
  call.first_row_merged = false;
  unsigned minLeft = 0xFFFF, maxRight = 0;
  {
    int depth = 0;
    for (cdrecord_info* n = begin->next; n != nullptr; n = n->next) {
      if (IsTableBeginRecord(n)) {
        ++depth;
      } else if (IsTableEndRecord(n)) {
        if (depth-- == 0) break;
      } else if (depth == 0 && IsTableCellRecord(n)) {
        // Cells come row by row, so the first one outside row 0 ends the scan.
        if (CellRow(n) != 0) break;
        const unsigned c = CellColumn(n);
        const unsigned left = RecU16(n, 4), right = RecU16(n, 6);
        if (c < 64) {
          // The width is the distance between the cell's edges in twips: 100 to 2980 gives 2880.
          // The zero written behind it ends the list until the next column replaces it.
          widths[c] = static_cast<uint16_t>(right - left);
          widths[c + 1] = 0;
        }
        if (CellFlags(n) & 0x04) call.first_row_merged = true;
        if (left < minLeft) minLeft = left;
        if (right > maxRight) maxRight = right;
      }
    }
  }
  if (NotesIniGetNumber("DrovantixDisableFixedLayout") > 0) call.first_row_merged = false;

  // Alignment wrapper.
  const uint16_t tflags = RecU16(begin, 12);
  // Remembers for TableEndRecord whether a wrapper was opened and must be closed after the table.
  r.table_in_div[tl] = 0;
  const bool epub = IsEpub(ri);
  const char* wrapper = nullptr;
  // Outside EPUB the right-align flag 0x0020 wins over the centre flag 0x1000. In EPUB right
  // alignment gets no wrapper, and centring is done with margins instead of the align attribute.
  if (epub || !(tflags & 0x0020)) {
    if (tflags & 0x1000)
      wrapper = epub ? "<div style='margin-left:auto;margin-right:auto;width: 94%;'>" : "<div align='center'>";
  } else {
    wrapper = "<div align='right'>";
  }
  if (wrapper != nullptr) {
    // A paragraph element opened just before the table would be closed empty: it is taken back, so that the
    // table's wrapper is the paragraph's only block (an empty block is dropped by readers of the page).
    for (const char* close : {"</div>", "</p>"}) {
      if (!HasPendingCloseTag(ri, close, 1)) continue;
      const size_t opened = OpenedBareBlock(ri, close[2] == 'd' ? "div" : "p");
      if (opened != 0) {
        // The write position is brought up to date before it is moved back over the opening tag,
        // and the output length is worked out again afterwards. The matching close tag is then
        // taken off the stack with the write argument 0, because the element it would close is
        // gone from the output.
        SyncOutputEnd(ri);
        ri->run.streams.pos3 -= opened;
        *ri->run.streams.pos3 = '\0';
        ri->run.output_length = RenderOutputUsed(ri);
        EmitPendingCloseTags(ri, close, 0, 1, 0, 0);
      } else {
        CloseTo(ri, close, 1, 0, 0);
      }
    }
    Put(ri, wrapper);
    // Pushed before the table's own close tag, so the stack closes the table first and the wrapper
    // after it.
    PushPendingCloseTag(ri, "</div>");
    r.table_in_div[tl] = 1;
  }

  // The element and its attributes.
  std::string tag = "<table";
  // The ids of caption and click tables are written first and block the author's id and the
  // automatic one, so that the element does not get two.
  bool idWritten = false;
  std::string kindClass;
  if (r.table_caption[tl]) {
    kindClass = "RTCapTbl";
    tag += RenderFmt(" id='ctbl%u'", number);
    idWritten = true;
  } else if (r.table_click[tl]) {
    kindClass = "RTClkTbl";
    tag += RenderFmt(" id='ktbl%u'", number);
    idWritten = true;
  }
  // The record loop has usually met these records already. The search back is for a call that
  // starts at the table begin itself.
  if (call.idname_node == nullptr || call.border_node == nullptr) FindRecordsBefore(ri, call, begin);
  std::string classText = kindClass;
  if (call.idname_node != nullptr) {
    const std::string id = IdNameText(call.idname_node, 0);
    if (!id.empty() && !idWritten) {
      tag += " id='" + IdValue(ri, id) + "'";
      idWritten = true;
    }
    const std::string name = IdNameText(call.idname_node, 5);
    // XHTML output leaves the name attribute out.
    if (!name.empty() && !IsXhtml(ri)) tag += " name='" + AttrValue(name) + "'";
    const std::string cls = IdNameText(call.idname_node, 1);
    if (!cls.empty()) classText += (classText.empty() ? "" : " ") + cls;
    const std::string style = IdNameText(call.idname_node, 2);
    if (!style.empty()) {
      // Style text is gathered in the shared scratch stream until PutStyleAttribute. The author's
      // part goes in first, so the StyleHas tests further down can see it and leave out what it
      // already declares.
      StyleAdd(ri, TrimmedStyle(style));
      call.style_present = true;
    }
  }
  if (classText.empty() && !OtherGives(call, "class=")) classText = "duderu-table";
  // A class given among the author's other attributes replaces this one completely; it is written
  // by RawAttributes below.
  if (!classText.empty() && !OtherGives(call, "class=")) tag += " class='" + AttrValue(classText) + "'";
  if (call.idname_node != nullptr) {
    const std::string title = IdNameText(call.idname_node, 3);
    if (!title.empty()) tag += " title='" + AttrValue(title) + "'";
  }
  if (!idWritten && HasOpt(s.option_flags4, kOptAutoTagTable) && !OtherGives(call, "id=")) {
    // The fourth table gets tbl4 at the top level and n2tbl4 at level 2.
    tag += s.table_level < 2 ? RenderFmt(" id='tbl%u'", number) : RenderFmt(" id='n%utbl%u'", s.table_level, number);
  }
  if (call.has_other) {
    std::string kind;
    // This setting is meant for the renderer and is removed from the text, so it is not written as
    // an attribute. A value outside 0 to 4 counts as 0: both "7" and "-1" give 0.
    if (TakeSetting(&call.other_text, "VexilDataTable=", &kind)) {
      const long k = std::strtol(kind.c_str(), nullptr, 10);
      call.datatable_kind = k < 0 || k > 4 ? 0 : static_cast<int>(k);
    }
    while (!call.other_text.empty() && call.other_text.back() == ' ') call.other_text.pop_back();
    if (!call.other_text.empty()) {
      // The tag as built so far goes along so that an attribute it has is not repeated. The style
      // and dir attributes are held back because this function writes them itself further down.
      const std::string attrs = RawAttributes(ri, call.other_text, tag, {"style", "dir"});
      if (!attrs.empty()) tag += " " + attrs;
    }
  }
  // From here on attributes go straight to the output, and the tag stays open until the ">" after
  // the style. Nothing but attributes may be written in between.
  Put(ri, tag);
  tag.clear();

  // FindRecordsBefore is skipped when both the attributes and the border record were known, so the
  // pre-table record may still have to be looked for here.
  if (r.current_pretable == nullptr) {
    for (cdrecord_info* n = begin->previous; n != nullptr; n = n->previous) {
      if (n->signature == 0xFFFB) {
        r.current_pretable = n;
        break;
      }
      if (n->signature == 0x83 || IsTextSig(n->signature)) break;
    }
  }
  cdrecord_info* pretable = r.current_pretable;
  r.cell_padding_h[tl] = RecU16(begin, 8);
  r.cell_padding_v[tl] = RecU16(begin, 10);

  // Width mode.
  const uint32_t pflags = RecU32(pretable, 4);
  // The defaults are a fixed layout and no full width. Flag 0x0001 of the table begin turns both
  // round. With a pre-table flag of 0x41, fixed columns keep the defaults, while otherwise the
  // table takes the full width and the fixed layout stays on.
  r.table_fixed_layout[tl] = 1;
  r.table_full_width[tl] = 0;
  if (tflags & 0x0001) {
    r.table_full_width[tl] = 1;
    r.table_fixed_layout[tl] = 0;
  } else if (pflags & 0x41) {
    if (AreAllColumnsFixed(pretable)) {
      r.table_full_width[tl] = 0;
      r.table_fixed_layout[tl] = 1;
    } else {
      r.table_full_width[tl] = 1;
    }
  }
  if ((RecU32(pretable, 10) | RecU32(pretable, 14)) != 0 && HasOpt(s.option_flags4, kOptLogImprovements))
    s.improvement_count++;
  const bool standard = StandardTags(ri);
  if (r.table_full_width[tl] && !HasOpt(s.option_flags2, kOptHideFullPercent) && !OtherGives(call, "width=")) {
    if (standard) Put(ri, " width='100%'");
    else if (!(call.style_present && StyleHas(ri, "width"))) StyleAdd(ri, "width:100%;");
  }
  unsigned tableWidth = maxRight > minLeft ? maxRight - minLeft : 0;
  // 28800 twips are 20 inches; wider tables are cut to that, which also keeps the value within 16
  // bits.
  if (tableWidth > 28800) tableWidth = 28800;
  r.table_width[tl] = static_cast<uint16_t>(tableWidth);

  // Border survey.
  bool allSingle = true, noBorders = true;
  // The walk over the cells is made only when borders are written as CSS and the table is not
  // sparse. In the other cases both answers are set to false, so no shortcut for the whole table
  // is taken.
  if (!Sparse(ri) && CssBorders(ri)) SurveyBorders(ri, begin, &allSingle, &noBorders);
  else noBorders = false, allSingle = false;
  if (!CssBorders(ri) || Sparse(ri)) {
    // Without the survey nothing is known: the cells write their own borders.
    noBorders = false;
  }
  call.all_borders_single = allSingle;
  r.no_borders[tl] = noBorders ? 1 : 0;
  if (HasOpt(s.option_flags1, kOptSupportGMail)) {
    if (HasOpt(s.option_flags4, kOptLogImprovements)) s.improvement_count++;
    StyleAdd(ri, "margin-left:1px;");
  }
  r.table_border_mode[tl] = noBorders ? 0 : -1;
  if (tableWidth != 0 && !r.table_full_width[tl]) {
    if (standard) {
      if (!OtherGives(call, "width=")) Put(ri, " width='100%'");
    }
    else if (!(call.style_present && StyleHas(ri, "width"))) StyleAdd(ri, RenderFmt("width:%upx;", TwipsToPixels(tableWidth)));
  }

  // Borders, spacing and layout.
  const bool someBorder = !noBorders;
  // An EPUB chapter has no spacing attributes (EPUB 3 chapters are HTML5): the style says it.
  auto spacing = [&]() {
    if (!OtherGives(call, "cellspacing=")) {
      if (!IsEpub(ri)) Put(ri, " cellspacing='0'");
      StyleAdd(ri, "border-spacing:0;");
    }
    if (!OtherGives(call, "cellpadding=") && !IsEpub(ri)) Put(ri, " cellpadding='0'");
  };
  std::string borderCss;
  auto borderRecordCss = [&]() {
    if (call.border_node != nullptr) {
      borderCss = WriteBorderCSS(call.border_node, ri);
      while (!borderCss.empty() && borderCss.front() == ' ') borderCss.erase(borderCss.begin());
      if (!borderCss.empty()) call.style_present = true;
    }
  };
  auto layoutText = [&]() -> std::string {
    // The fixed layout is left out when the first row has merged cells, as well as when the
    // author's style already names a layout.
    return r.table_fixed_layout[tl] && !call.first_row_merged && !StyleHas(ri, "table-layout") ? "table-layout:fixed;"
                                                                                               : "";
  };
  auto collapseAndLayout = [&]() {
    if (someBorder || !borderCss.empty()) {
      const std::string layout = layoutText();
      // What the author's style declares wins: the border and the collapse declarations are
      // dropped one by one if they are there already. With a border record and style text present,
      // the collapse declaration is not written at all.
      const std::string borderPart = StyleHas(ri, "border") ? "" : borderCss;
      const std::string collapse = StyleHas(ri, "border-collapse") ? "" : "border-collapse:collapse;";
      if (call.style_present) {
        if (call.border_node != nullptr) StyleAdd(ri, layout + borderPart);
        else StyleAdd(ri, collapse + layout + borderPart);
      } else {
        StyleAdd(ri, "border-collapse:collapse;" + layout + borderCss);
      }
    } else {
      StyleAdd(ri, layoutText());
    }
  };
  auto outerSpacing = [&]() {
    if (epub || call.border_node == nullptr) return;
    // One value serves both opposite sides, the larger of the two: top 4 and bottom 10 give 10px
    // above and below. EPUB output skips these margins.
    const unsigned top = RecU16(call.border_node, 34), bottom = RecU16(call.border_node, 38);
    const unsigned left = RecU16(call.border_node, 36), right = RecU16(call.border_node, 40);
    // The outer spacing becomes margins (vspace and hspace are not table attributes).
    if (top != 0 || bottom != 0) StyleAdd(ri, RenderFmt("margin-top:%upx;margin-bottom:%upx;", top > bottom ? top : bottom, top > bottom ? top : bottom));
    if (left != 0 || right != 0) StyleAdd(ri, RenderFmt("margin-left:%upx;margin-right:%upx;", left > right ? left : right, left > right ? left : right));
  };
  // Taken when one rule cannot speak for the whole table: the author gave a border attribute, the
  // table is sparse, or the cells differ. For a sparse table nothing is added here.
  if (OtherGives(call, "border=") || Sparse(ri) || !allSingle) {
    if (!Sparse(ri) && CssBorders(ri)) {
      spacing();
      borderRecordCss();
      // The table element is told to draw no border when the survey found none, or when the cells
      // differ and no border record with a nonzero value at byte 8 stands for the table.
      if (noBorders || (!allSingle && (call.border_node == nullptr || RecU16(call.border_node, 8) == 0)))
        if (!StyleHas(ri, "border")) StyleAdd(ri, "border:none;");
      collapseAndLayout();
      outerSpacing();
    }
  } else if (CssBorders(ri)) {
    spacing();
    borderRecordCss();
    // In this branch the survey found every cell border to be 1. No borders at the same time can
    // only mean that the table has no cells, which the two cases after this one handle.
    if (someBorder) {
      r.table_border_mode[tl] = 1;
    } else if (!epub || StyleHas(ri, "width")) {
      Put(ri, " border='0'");
    } else {
      StyleAdd(ri, "border:none;");
    }
    outerSpacing();
    collapseAndLayout();
  } else {
    cdrecord_info* first = begin->next;
    Put(ri, IsTableCellRecord(first) ? RenderFmt(" border='%d'", CellBorderWidth(first, kEdgeTop)) : " border='1'");
  }

  // Direction and style.
  if (tflags & 0x0010) {
    // Right-to-left is remembered in direction_set. A later left-to-right table then says so
    // explicitly, because it would otherwise inherit the direction of what surrounds it; while
    // nothing has set a direction, no attribute is needed.
    Put(ri, " dir='rtl'");
    r.direction_set = 1;
  } else if (r.direction_set) {
    Put(ri, " dir='ltr'");
  }
  // Must be the last attribute, after the final StyleAdd. It also empties the scratch stream, so
  // the first cell starts with no style text of the table.
  PutStyleAttribute(ri);
  Put(ri, ">");
  PushPendingCloseTag(ri, "</table>");
  if (s.table_level == 1) r.table_open = 0;
  Step(ri);
  // The same call goes on to the cells, and OtherGives would take the table's height or width for
  // theirs if the text stayed.
  call.has_other = false;
  call.other_text.clear();
  if (call.has_caption) {
    // LMBCS text (a setting's value, at most kPropertyStringLimit bytes): in the output's character set, with
    // references where it has no character.
    std::string caption;
    EscapeTextToHTML(ri->settings.output_csid, call.caption_text.data(),
                     static_cast<uint16_t>(std::min<size_t>(call.caption_text.size(), 0xFFFF)), caption, 1, 0, 0);
    // The caption has to be the first child of the table element, so it comes before the column
    // group. It is cleared once written.
    Put(ri, "<caption>" + caption + "</caption>");
    call.has_caption = false;
    call.caption_text.clear();
  }

  // Column group.
  if (NotesIniGetNumber("DrovantixDisableColgroup") == 0 && widths[0] != 0) {
    // Full-width tables get percentages, others pixels. Widths of 2880 and 5760 in a table of 8640
    // give 33% and 66%, as the division drops the remainder. The nonzero test also guards that
    // division.
    const bool proportional = ((tflags & 0x0001) || (pflags & 0x1)) && tableWidth != 0;
    Put(ri, "<colgroup>");
    // Ends at the first zero width, so a column of no width also cuts off the ones behind it.
    for (int c = 0; c < 64 && widths[c] != 0; ++c) {
      if (proportional)
        Put(ri, RenderFmt("<col style=\"width:%u%%;\"%s>", widths[c] * 100u / tableWidth, s.empty_tag_suffix));
      else
        Put(ri, RenderFmt("<col style=\"width:%upx;\"%s>", TwipsToPixels(widths[c]), s.empty_tag_suffix));
    }
    Put(ri, "</colgroup>");
  }
  return NOERROR;
}

// Closes the lists still open inside a table (before the nearest "</table>" or "</tr>").
void CloseTableLists(render_info* ri, const char* limit1, const char* limit2) {
  // Runs until no list stands before the limits or until CloseTo takes nothing off the stack. The
  // bound of 256 rounds ends the loop even if the stack does not shrink as expected.
  for (int guard = 0; guard < 256; ++guard) {
    const bool ol = IsPendingCloseTagBefore(ri, "</ol>", limit1, limit2) != 0;
    const bool ul = !ol && IsPendingCloseTagBefore(ri, "</ul>", limit1, limit2) != 0;
    if (!ol && !ul) break;
    if (!CloseTo(ri, ol ? "</ol>" : "</ul>", 1, 0, 0)) break;
    if (ri->run.list_level > 0) {
      // The node of the level being left is cleared before the level goes down, so a later list at
      // that depth does not find it. The index is held to the last slot for deeper nesting.
      ri->run.list_level_nodes[ri->run.list_level < kRenderNestLevels ? ri->run.list_level : kRenderNestLevels - 1] =
          nullptr;
      ri->run.list_level--;
    }
  }
}

// The table end; false when a merged region's continuation is due (current_node is then that cell).
bool TableEndRecord(render_info* ri) {
  rendersettings_info& s = ri->settings;
  renderrun_info& r = ri->run;
  const uint16_t tl = TableLevel(ri);
  // Sends the record loop back to the remembered cell with the table still open. Both marks are
  // cleared first, so the next time the end record is reached the table really ends; otherwise the
  // loop would go round without end.
  if (r.resume_cell[tl] != nullptr && r.resume_pending[tl]) {
    r.current_node = static_cast<cdrecord_info*>(r.resume_cell[tl]);
    r.resume_cell[tl] = nullptr;
    r.resume_pending[tl] = 0;
    return false;
  }
  CloseTableLists(ri, "</table>", "</tr>");
  // An owed line break is written while the table's tags are still open, and the debt is cleared.
  if (HasOpt(s.option_flags3, kOptFillEmptyTableCells) && s.break_owed[tl]) {
    WriteLineBreak(ri, 0);
    s.break_owed[tl] = 0;
  }
  CloseTo(ri, "</table>", 1, 0, 0);
  // The wrapper was pushed below the table and so is closed after it.
  if (r.table_in_div[tl]) CloseTo(ri, "</div>", 1, 0, 0);
  r.table_in_div[tl] = 0;
  // Lowered only after the close tags and the owed break, which belong to the old level. The lines
  // below still clear the old level's slots, through tl.
  if (s.table_level > 0) s.table_level--;
  r.table_level_cells[tl] = nullptr;
  r.resume_cell[tl] = nullptr;
  r.resume_pending[tl] = 0;
  if (s.table_level == 0) {
    r.table_open = 0;
    r.row_open = 0;
  }
  Step(ri);
  return true;
}

bool IsContentSignature(const cdrecord_info* n) {
  switch (n->signature) {
    case 0xFFA9: case 0xFFAD: case 0xFF7E: case 0xFFE4: case 0xFF82: case 0xFF85: case 0x81: case 0x83: case 0x99:
      return true;
    default:
      return false;
  }
}

// A table continued from an earlier run: the close tags the suspension took off the pending stack come back.
void ResumeOpenTable(render_info* ri) {
  renderrun_info& r = ri->run;
  // Takes effect once after SuspendOpenTable, which sets table_open. A table tag already pending
  // means that nothing was suspended.
  if (!r.table_open || HasPendingCloseTag(ri, "</table>", 0)) return;
  // The table's tag is pushed before the row's, so the row closes first. The level is brought back
  // to at least 1, because the code for cells and table end works with the level of an open table.
  PushPendingCloseTag(ri, "</table>");
  if (r.row_open) PushPendingCloseTag(ri, "</tr>");
  if (ri->settings.table_level == 0) ri->settings.table_level = 1;
  r.table_open = 0;
  r.row_open = 0;
}

NotesStatus TableWriter(render_info* ri, uint16_t nested, uint16_t level) { return PrXMLTbl(ri, nested, level); }

// The border rule of a cell met by the prologue (the node is current_node).
NotesStatus BorderRuleSurvey(render_info* ri, uint16_t, uint16_t) {
  // Makes one CSS rule for each new combination of border widths. It reads the current node
  // without moving it, and does nothing for other records or when standard font tags are in use.
  cdrecord_info* cell = ri->run.current_node;
  if (!IsTableCellRecord(cell) || StandardTags(ri)) return NOERROR;
  const CellBorders b = ResolvedBorders(ri, cell);
  const int v[4] = {b.top, b.right, b.bottom, b.left};
  char code[8];
  // The code holds the widths in the order top, right, bottom, left: 1, 0, 2 and 1 give "1021" and
  // the class brdr1021. A combination already listed gets no second rule.
  std::snprintf(code, sizeof code, "%d%d%d%d", v[0] % 10, v[1] % 10, v[2] % 10, v[3] % 10);
  renderrun_info& r = ri->run;
  for (uint16_t i = 0; i < r.border_class_count && i < kRenderBorderClasses; ++i)
    if (std::strcmp(r.border_class_codes[i], code) == 0) return NOERROR;
  // At most 20 rules are kept. Further combinations are passed over without an error.
  if (r.border_class_count >= 20) return NOERROR;
  std::string text = RenderFmt("td.brdr%.4s {", code);
  if (b.top == b.right && b.right == b.bottom && b.bottom == b.left) {
    text += b.top == 0 ? "border:none; " : RenderFmt("border:%dpx solid black", b.top);
  } else {
    // With unequal edges each side gets its own declaration, and the last "; " is cut off. The
    // rule is stored without its closing brace.
    text += b.top ? RenderFmt("border-top:%dpx solid black; ", b.top) : "border-top:none; ";
    text += b.left ? RenderFmt("border-left:%dpx solid black; ", b.left) : "border-left:none; ";
    text += b.right ? RenderFmt("border-right: %dpx solid black; ", b.right) : "border-right:none; ";
    text += b.bottom ? RenderFmt("border-bottom: %dpx solid black; ", b.bottom) : "border-bottom:none; ";
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "; ") == 0) text.resize(text.size() - 2);
  }
  // The allocation comes before any change to the lists. If it fails, the count and the entries
  // stay as they were.
  auto* copy = static_cast<char*>(TrackedAlloc(r.session, __LINE__, "tables", static_cast<uint32_t>(text.size() + 1), 0));
  if (copy == nullptr) return ERR_MEMORY;
  std::memcpy(copy, text.c_str(), text.size() + 1);
  r.border_class_texts[r.border_class_count] = copy;
  // Copies the four digits and their terminator. The count is raised last, when both the text and
  // the code are in place.
  std::memcpy(r.border_class_codes[r.border_class_count], code, 5);
  r.border_class_count++;
  return NOERROR;
}

}  // namespace

// ---- shared pieces ----

bool OtherGives(const tablecall_info& call, const char* key) {
  if (!call.has_other || call.other_text.empty()) return false;
  char buffer[kPropertyStringLimit + 1];
  return GetPropertyValue(call.other_text.c_str(), key, buffer, kPropertyStringLimit) != 0;
}

// The output end is synchronized on both sides of the emit, so that the close tags go to the
// current end and later writers find the new one. The number of tags popped is returned;
// CloseTableLists takes zero as its sign to stop.
int CloseTo(render_info* ri, const char* tag, int requirePresent, int tableGuard, int listGuard) {
  SyncOutputEnd(ri);
  const int popped = EmitPendingCloseTags(ri, tag, 1, requirePresent, tableGuard, listGuard);
  SyncOutputEnd(ri);
  return popped;
}

void StyleAdd(render_info* ri, const std::string& text) {
  if (!text.empty()) ScratchAppend(&ri->run.stream_2, text.data(), static_cast<uint32_t>(text.size()));
}

void PutStyleAttribute(render_info* ri) {
  const std::string style = ScratchText(&ri->run.stream_2);
  if (!style.empty()) {
    // Single quotes are the normal choice. A style that contains one, such as font-family:'Arial',
    // is put in double quotes instead. The stream is cleared afterwards even if it was empty.
    const char quote = style.find('\'') == std::string::npos ? '\'' : '"';
    std::string escaped;
    EscapeHtmlAttribute(escaped, style.data(), style.size(), quote);
    Put(ri, std::string(" style=") + quote + AsciiAttribute(escaped) + quote);
  }
  ScratchClear(&ri->run.stream_2);
}

bool StyleHas(render_info* ri, const char* property) {
  return HasCssDeclaration(ScratchText(&ri->run.stream_2), property) != 0;
}

// A level beyond the arrays falls back to slot 0, so the pointer stays within the storage.
uint16_t* ColumnWidths(uint16_t level) { return g_column_widths[level < kRenderTableLevels ? level : 0]; }

// The cell's own owner record is asked first, because current_pretable is overwritten by a nested
// table and is not put back afterwards. Without an owner the current one is all there is.
cdrecord_info* PretableOf(const render_info* ri, const cdrecord_info* cell) {
  if (cell != nullptr && IsTableCellRecord(cell) && cell->extra != nullptr) {
    const auto* owner = static_cast<const cdcellowner_info*>(cell->extra);
    return owner->pretable;
  }
  return ri->run.current_pretable;
}

cdrecord_info* TableBeginOf(const cdrecord_info* cell) {
  if (cell != nullptr && IsTableCellRecord(cell) && cell->extra != nullptr)
    return static_cast<const cdcellowner_info*>(cell->extra)->table_begin;
  return nullptr;
}

std::string IdNameText(const cdrecord_info* idname, int which) {
  if (idname == nullptr || idname->data == nullptr || which < 0 || which > 5) return {};
  // Order of the texts: id, class, style, title, other, name; their lengths stand at 4, 6, 8, 10, 12, 14.
  size_t at = 26;
  // Each text starts where the ones before it end. With an id of 5 bytes and a class of 3, the
  // style (which = 2) starts at 26 + 5 + 3 = 34.
  for (int i = 0; i < which; ++i) at += RecU16(idname, 4 + 2 * i);
  const size_t length = RecU16(idname, 4 + 2 * which);
  // A start beyond the record, or a zero length, gives an empty text. A length that runs past the
  // record is cut at its end, and the text also stops at its first zero byte.
  if (at >= idname->length || length == 0) return {};
  const size_t room = idname->length - at;
  std::string text(reinterpret_cast<const char*>(idname->data + at), length < room ? length : room);
  const size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  return text;
}

bool ReadOtherAttributes(const cdrecord_info* idname, std::string* out) {
  *out = IdNameText(idname, 4);
  while (!out->empty() && (out->back() == ' ' || out->back() == '\t' || out->back() == '\r' || out->back() == '\n'))
    out->pop_back();
  return !out->empty();
}

// Reads the value first and then removes the setting, so a second call for the same key finds
// nothing more. When the key is absent, both text and value are left unchanged.
bool TakeSetting(std::string* text, const char* key, std::string* value) {
  if (text == nullptr || text->empty()) return false;
  char buffer[kPropertyStringLimit + 1];
  if (!GetPropertyValue(text->c_str(), key, buffer, kPropertyStringLimit)) return false;
  if (value != nullptr) *value = buffer;
  std::string copy = *text;
  // The property is removed in place in a copy. The string's size does not follow that by itself,
  // so it is set again from the terminator.
  RemoveProperty(copy.data(), key);
  copy.resize(std::strlen(copy.c_str()));
  *text = copy;
  return true;
}

// For values placed between single quotes, as in the table tag; a double-quoted attribute needs
// its own escaping.
std::string AttrValue(const std::string& text) {
  std::string out;
  EscapeHtmlAttribute(out, text.data(), text.size(), '\'');
  return AsciiAttribute(out);
}

std::string AsciiAttribute(const std::string& escaped) {
  // LMBCS characters beyond ASCII as character references (right in any output character set); control bytes,
  // which no attribute may hold, left out.
  std::string out;
  // The converter takes a 16-bit length, so long text goes through in pieces: 70000 bytes make two
  // of 30000 and one of 10000.
  for (size_t at = 0; at < escaped.size();) {
    const size_t piece = escaped.size() - at < 30000 ? escaped.size() - at : 30000;
    std::string part;
    EscapeTextToHTML(CSID_ISO_8859_1, escaped.data() + at, static_cast<uint16_t>(piece), part, 0, 0, 1);
    for (char c : part)
      if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') out += c;
    at += piece;
  }
  return out;
}

std::string IdValue(const render_info* ri, const std::string& text) {
  return DocumentElementId(ri, text.data(), text.size());
}

std::string RawAttributes(const render_info* ri, const std::string& text, const std::string& written,
                          std::initializer_list<const char*> later) {
  // The author's attributes, one by one: a name (letters, digits, "-_:."), then "=" and a value (quoted with ' or ",
  // or up to the next blank); each is written name="value" with the value escaped, so that whatever the text holds
  // the element stays well formed. Anything that is no attribute is left out.
  std::string out;
  size_t i = 0;
  const size_t n = text.size();
  auto nameChar = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == ':' || c == '.';
  };
  while (i < n) {
    while (i < n && !nameChar(static_cast<unsigned char>(text[i]))) ++i;
    const size_t nameStart = i;
    while (i < n && nameChar(static_cast<unsigned char>(text[i]))) ++i;
    if (i == nameStart) break;
    const std::string name = text.substr(nameStart, i - nameStart);
    // A name without "=" keeps its own name as value, as XHTML wants it: nowrap becomes
    // nowrap="nowrap".
    std::string value = name;
    size_t k = i;
    while (k < n && text[k] == ' ') ++k;
    if (k < n && text[k] == '=') {
      ++k;
      while (k < n && text[k] == ' ') ++k;
      if (k < n && (text[k] == '"' || text[k] == '\'')) {
        const char q = text[k];
        const size_t close = text.find(q, k + 1);
        // If the closing quote is missing, the rest of the text becomes the value and the scan
        // ends. Otherwise it goes on behind the quote, so that words inside a value are not taken
        // for names.
        value = text.substr(k + 1, (close == std::string::npos ? n : close) - k - 1);
        i = close == std::string::npos ? n : close + 1;
      } else {
        size_t e = k;
        while (e < n && text[e] != ' ') ++e;
        value = text.substr(k, e - k);
        i = e;
      }
    }
    if (!((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'))) continue;
    // An attribute the element has (or gets) from the renderer is not written twice.
    std::string lower;
    for (char c : name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    bool taken = false;
    for (const char* l : later) taken = taken || lower == l;
    std::string writtenLower;
    // Looks through the tag so far and the attributes already accepted, in lower case. The blank
    // in front of the name matters: without it, data-id= would count as id=. Of two attributes
    // with one name the first is kept.
    for (char c : written + " " + out) writtenLower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (taken || writtenLower.find(" " + lower + "=") != std::string::npos) continue;
    if (!out.empty()) out += ' ';
    if (lower == "id") {
      // The author's id goes through the same function as the ids of the attributes record, so
      // both kinds come out in the same form.
      out += "id=\"" + IdValue(ri, value) + "\"";
      continue;
    }
    std::string escaped;
    EscapeHtmlAttribute(escaped, value.data(), value.size(), '"');
    out += name + "=\"" + AsciiAttribute(escaped) + "\"";
  }
  return out;
}

// ---- the record loop ----

NotesStatus PrXMLTbl(render_info* ri, uint16_t nested, uint16_t level) {
  // Handles records one after another until the table ends, the stretch ends or a status fails. It
  // calls itself for a bracketed table inside, with its own call state, while the level arrays in
  // the context are shared.
  if (ri == nullptr) return ERR_BAD_ARGUMENT;
  renderrun_info& r = ri->run;
  const uint16_t debug = DebugLevel;  // the level the entry point read (no notes.ini look-up per table)
  if (debug > 2 && r.current_node != nullptr) {
    LogTraceAbove(2, "PrXMLTbl IN - Record #%ld record_type=%ld Nesting_level=%d, Table nesting at %d",
                  static_cast<long>(r.current_node->number), static_cast<long>(r.current_node->signature), level,
                  ri->settings.table_level);
  }
  tablecall_info call;
  // The bracket around the table is stepped over here and not by the caller. The flag is needed
  // again at the closing bracket.
  if (IsBeginOf(r.current_node, 0xFFFB)) {
    call.started_on_bracket = true;
    Step(ri);
  }
  // Brackets can nest as deep as the document says, so the recursion is bounded here.
  if (level > kWalkMaxNesting) return kRenderFailed;
  ResumeOpenTable(ri);
  auto finish = [&](NotesStatus status) {
    if (debug > 2) {
      if (r.current_node != nullptr)
        LogTraceAbove(2, "PrXMLTbl OUT - Record #%ld record_type=%ld Nesting_level=%d, Table nesting at %d",
                      static_cast<long>(r.current_node->number), static_cast<long>(r.current_node->signature), level,
                      ri->settings.table_level);
      else
        LogTraceAbove(2, "PrXMLTbl OUT - Nesting_level=%d, Table nesting at %d", level, ri->settings.table_level);
    }
    return status;
  };
  while (call.status == NOERROR && r.current_node != nullptr && !PastEnd(ri, r.current_node)) {
    // Checked before each record, so writing stops soon after the output ran out of room.
    if (r.streams.overflow) return finish(ERR_MEMORY);
    cdrecord_info* n = r.current_node;
    const uint16_t sig = n->signature;
    if (sig == 0xFF91 || sig == 0xFF92) {
      LogTraceAbove(2, "PrXMLTbl - About to ProcessXMLDoclink");
      call.status = CallRenderWriter(RenderSlot::kDocumentLink, ri, nested, level);
      LogTraceAbove(2, "PrXMLTbl - Done with ProcessXMLDoclink");
      // A writer that did not move on would be called with the same record for ever, so the loop
      // steps for it. The same test follows the string and language writers.
      if (r.current_node == n) Step(ri);
    } else if (IsContentSignature(n) || (sig == 0xDD && BracketOf(n) != 0xFFFB)) {
      call.status = PrXMLStr(ri, nested != 0 ? nested : 0xA3, static_cast<uint16_t>(level + 1), kWalkRenderAndFinish);
      // No node means that the list ended inside the content, and nothing remains to be rendered
      // here.
      if (r.current_node == nullptr) return finish(call.status);
      if (r.current_node == n && call.status == NOERROR) Step(ri);
    } else if (sig == 0xDD) {
      // No step before this call: the inner one has to see the opening bracket to set its
      // started_on_bracket.
      call.status = PrXMLTbl(ri, 0xFFFB, static_cast<uint16_t>(level + 1));
      if (r.current_node == nullptr) return finish(call.status);
    } else if (sig == 0xDE) {
      Step(ri);
      // The end bracket of a table does not end the call. The end of some other bracket does,
      // since it belongs to a caller, except when this call began on a bracket and the list is now
      // at its end.
      if (!((call.started_on_bracket && r.current_node == nullptr) || BracketOf(n) == 0xFFFB)) return finish(NOERROR);
    } else if (sig == 0xFF7A) {
      // Behind the table begin such a record is no longer the table's, so it is passed over here.
      if (!call.seen_table_begin) call.status = ReadTableIdName(ri, call, n);
      Step(ri);
    } else if (sig == 0xFFFB) {
      // A paragraph reference just before the table (through brackets and the label font) leaves a paragraph open.
      if (!r.paragraph_open) {
        for (cdrecord_info* p = n->previous; p != nullptr; p = p->previous) {
          if (p->signature == 0x83) {
            r.paragraph_open = 1;
            break;
          }
          if (p->signature != 0xDD && p->signature != 0xFF5C) break;
        }
      }
      r.current_pretable = n;
      // Has to run before the table begin, which reads the table kinds and sets the ids by them.
      call.status = TablePretableKinds(ri, n);
      Step(ri);
    } else if (sig == 0xFFFC) {
      call.border_node = n;
      Step(ri);
    } else if (sig == 0x6F || sig == 0x6E) {
      // Language spans: the language writers keep the tag for the text that follows.
      call.status = CallRenderWriter(sig == 0x6F ? RenderSlot::kLanguageBegin : RenderSlot::kLanguageEnd, ri, nested,
                                     level);
      if (r.current_node == n) Step(ri);
    } else if (IsTableBeginRecord(n)) {
      bool hiddenTable = false;
      call.status = TableBeginRecord(ri, call, &hiddenTable);
      if (hiddenTable) return finish(call.status);
    } else if (IsTableCellRecord(n)) {
      bool returnNow = false;
      const NotesStatus st = RenderTableCell(ri, call, nested, level, &returnNow);
      if (returnNow) return finish(st);
      // A failed cell ends the loop through its condition, and the status is handed back by the
      // last line.
      call.status = st;
    } else if (IsTableEndRecord(n)) {
      // A merged region's continuation goes on in this call; otherwise the table is done.
      if (TableEndRecord(ri)) return finish(NOERROR);
    } else {
      Step(ri);
    }
  }
  return finish(call.status);
}

void SuspendOpenTable(render_info* ri) {
  renderrun_info& r = ri->run;
  // Applies just to an outermost table that is open and not yet suspended; for nested tables
  // nothing is done.
  if (ri->settings.table_level != 1 || r.table_open || !HasPendingCloseTag(ri, "</table>", 0)) return;
  // Only the outermost table's own tags may stand between the top and its "</table>".
  bool rowOpen = false;
  // Tags above the table's own are inspected, and a row tag among them shows that a row is open.
  for (const closetag_info* t = PendingCloseTagTop(ri); t != nullptr; t = t->next) {
    if (std::strcmp(t->tag, "</table>") == 0) break;
    if (std::strcmp(t->tag, "</tr>") == 0) rowOpen = true;
  }
  if (rowOpen) {
    // Closes the cell and what is open in it.
    if (IsPendingCloseTagBefore(ri, "</td>", "</tr>")) CloseTo(ri, "</td>", 1, 0, 0);
    else if (IsPendingCloseTagBefore(ri, "</th>", "</tr>")) CloseTo(ri, "</th>", 1, 0, 0);
    EmitPendingCloseTags(ri, "</tr>", 0, 1, 0, 0);
  }
  EmitPendingCloseTags(ri, "</table>", 0, 1, 0, 0);
  Put(ri, "</table>");
  // The two marks are all that ResumeOpenTable has to go by when it puts the tags back, so they
  // must be set after the stack has been emptied of the table.
  r.table_open = 1;
  r.row_open = rowOpen ? 1 : 0;
}

// The five table slots share one writer because PrXMLTbl decides by the signature of the current
// record, so it can be entered at any of them. The border survey has its own slot, as it only
// gathers rules.
void ListTableWriters(RenderWriterFn* table) {
  ListRenderWriter(table, RenderSlot::kTable, &TableWriter);
  ListRenderWriter(table, RenderSlot::kTableBegin, &TableWriter);
  ListRenderWriter(table, RenderSlot::kTableCell, &TableWriter);
  ListRenderWriter(table, RenderSlot::kTableEnd, &TableWriter);
  ListRenderWriter(table, RenderSlot::kCell, &TableWriter);
  ListRenderWriter(table, RenderSlot::kPrologueSurvey, &BorderRuleSurvey);
}
