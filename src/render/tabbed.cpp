// Tables shown one row at a time: tabbed tables (a tab per row), caption tables (a caption bar per row) and click
// tables (a click shows the next row), in their script, class and static forms.
#include <cstring>
#include <string>
#include <vector>

#include "render/closetag.h"
#include "render/tablemodel.h"
#include "render/tablewriter.h"
#include "render/walker.h"
#include "session/escape.h"
#include "session/property.h"

namespace {

// The first tab list of a document keeps the plain ids; later ones carry their table number.
thread_local const render_info* g_tablist_context = nullptr;
// Works as a pair with g_tablist_context. With 3 stored, the list of table 5 counts as a later
// one, since 3 >= 5 fails. When the same context comes back to table 3 or a lower number,
// numbering has begun again and the plain ids are given out once more.
thread_local unsigned g_first_tablist_table = 0;

bool Opt(uint32_t flags, uint32_t bit) { return (flags & bit) != 0; }
bool Pseudo(const render_info* ri) { return Opt(ri->settings.option_flags6, kOptPseudoJavaScript); }
bool ExpandAll(const render_info* ri) { return Opt(ri->settings.option_flags6, kOptExpandAll); }
bool TabsInCss(const render_info* ri) { return Opt(ri->settings.option_flags2, kOptTabbedTablesInCSS); }
bool CaptionsInCss(const render_info* ri) { return Opt(ri->settings.option_flags5, kOptCaptionTablesInCSS); }
bool ClicksInCss(const render_info* ri) { return Opt(ri->settings.option_flags5, kOptOnClickTablesInCSS); }

// The result is escaped for a double-quoted attribute, so it may stand only inside style="...", as
// the tab list uses it. A null or empty setting gives the fallback.
std::string Colour(const render_info* ri, int index, const char* fallback) {
  const char* c = ri->settings.css_colors[index];
  std::string out;
  const std::string text = c != nullptr && c[0] != '\0' ? c : fallback;
  EscapeHtmlAttribute(out, text.data(), text.size(), '"');
  return out;
}

// The label of a row: the tab label among the records of its first cell.
const cdrecord_info* RowLabel(const cdrecord_info* cell) {
  // Counts nested tables, so that their cells and labels are passed over. An end record met at
  // depth 0 is the end of the row's own table, and the search stops there without a label.
  int depth = 0;
  for (const cdrecord_info* n = cell != nullptr ? cell->next : nullptr; n != nullptr; n = n->next) {
    if (IsTableBeginRecord(n)) {
      ++depth;
    } else if (IsTableEndRecord(n)) {
      if (depth-- == 0) return nullptr;
    } else if (depth == 0 && IsTableCellRecord(n)) {
      return nullptr;
    } else if (depth == 0 && n->signature == 0xFFE3) {
      // The first 0xFFE3 record at this depth decides. Either it has the 0x2 bit itself or the
      // record right after it does; no later one is tried.
      if (RecU16(n, 138) & 0x2) return n;
      if (n->next != nullptr && n->next->signature == 0xFFE3 && (RecU16(n->next, 138) & 0x2)) return n->next;
      return nullptr;
    }
  }
  return nullptr;
}

// The label text as HTML (empty without a label).
std::string LabelHtml(render_info* ri, const cdrecord_info* label) {
  if (label == nullptr || label->length <= 4) return {};
  // The text starts at byte 4 and is cut at 128 bytes or at the record's end, whichever comes
  // first. strnlen is needed because nothing here proves that a terminator lies within that room.
  const size_t room = label->length - 4 < 128 ? label->length - 4 : 128;
  const char* text = reinterpret_cast<const char*>(label->data + 4);
  const size_t length = strnlen(text, room);
  std::string out;
  EscapeTextToHTML(ri->settings.output_csid, text, static_cast<uint16_t>(length), out, 1, 0, 0);
  return out;
}

// The label of a row without one.
std::string BlankLabel(render_info* ri) {
  if (ri->settings.option_text != nullptr) {
    char buffer[129];
    // A setting that is present but empty gives an empty label, which differs from a missing
    // setting: that one falls through to the built-in text below. The buffer has one byte more
    // than the limit passed, for the terminator.
    if (GetPropertyValue(ri->settings.option_text, "BlankTabLabel=", buffer, 128)) {
      if (buffer[0] == '\0') return {};
      std::string out = "&lt;";
      EscapeTextToHTML(ri->settings.output_csid, buffer, static_cast<uint16_t>(std::strlen(buffer)), out, 1, 0, 0);
      return out + "&gt;";
    }
  }
  const char* nbsp = ri->run.nbsp_text != nullptr ? ri->run.nbsp_text : "&nbsp;";
  return std::string("&lt;No") + nbsp + "tab" + nbsp + "label&gt;";
}

// Opens the label's font (the label font record of the table) or the default span; the close text comes back.
std::string OpenLabelFont(render_info* ri, const char* defaultSpan, NotesStatus* status) {
  const cdrecord_info* font = ri->run.table_label_font;
  if (font == nullptr) {
    Put(ri, defaultSpan);
    return "</span>";
  }
  // Marks the top of the pending stack before the font tags are written. What stands above the
  // mark afterwards belongs to this label, and is drained into the returned text so that the
  // caller can close the font right after the label.
  closetag_info* stop = PendingCloseTagTop(ri);
  const uint8_t* color = font->length >= 62 ? font->data + 56 : nullptr;
  *status = WriteFontRunTags(RecFont(font, 48), color, ri, 0, 0, 0, 0);
  char closing[512] = {};
  size_t pending = 0;
  // The lengths are added up first because the tags are drained into a fixed buffer of 512 bytes.
  // If they would not fit with their terminator, they stay on the pending stack and the returned
  // text is empty.
  for (closetag_info* t = PendingCloseTagTop(ri); t != nullptr && t != stop; t = t->next) pending += std::strlen(t->tag);
  if (pending < sizeof closing) DrainPendingCloseTags(ri, stop, closing);
  return closing;
}

// The table's number as ids carry it: at the pre-table record, before the table begin has counted it.
unsigned NumberAtPretable(const render_info* ri) { return ri->run.table_count + 1u; }

// The background of a header bar: the enclosing cell's colour or white.
std::string EnclosingBackground(const render_info* ri, uint16_t tl) {
  // Level 1 has no enclosing cell, so the bar is white there. At level 3 the colour kept for level
  // 2 is read.
  if (tl > 1 && ri->run.cell_background[tl - 1][0] != '\0') return ri->run.cell_background[tl - 1];
  return "#ffffff";
}

}  // namespace

// Runs at the pre-table record, before the table begin raises table_level, so the state is stored
// one level ahead: with table_level 0 it goes to slot 1, where the table begin and the row writers
// look for it. Tables deeper than the arrays share the last slot.
NotesStatus TablePretableKinds(render_info* ri, cdrecord_info* pretable) {
  renderrun_info& r = ri->run;
  rendersettings_info& s = ri->settings;
  const uint16_t level = s.table_level + 1 < kRenderTableLevels ? s.table_level + 1 : kRenderTableLevels - 1;
  const uint8_t viewer = RecU8(pretable, 18);
  const uint32_t flags = RecU32(pretable, 4);
  r.table_caption[level] = viewer == 8;
  r.table_click[level] = viewer == 1;
  // Viewer 5 becomes a tabbed table only with the 0x80 flag or when everything is expanded; viewer
  // 4 is tabbed without conditions.
  r.table_tabbed[level] = viewer == 4 || (viewer == 5 && ((flags & 0x80) || ExpandAll(ri)));
  r.table_row_count[level] = 0;
  r.table_tab_count[level] = 0;
  const bool improvements = Opt(s.option_flags4, kOptLogImprovements);
  if (improvements && (RecU32(pretable, 10) | RecU32(pretable, 14)) != 0) s.improvement_count++;
  const bool cssForm = (r.table_tabbed[level] && TabsInCss(ri)) || (r.table_caption[level] && CaptionsInCss(ri)) ||
                       (r.table_click[level] && ClicksInCss(ri));
  if (!cssForm) {
    if (improvements && r.table_tabbed[level]) s.improvement_count++;
    return NOERROR;
  }
  if (improvements) s.improvement_count++;
  // Rows and tab labels of the table.
  cdrecord_info* begin = pretable->next;
  while (begin != nullptr && !IsTableBeginRecord(begin) && !IsTableCellRecord(begin)) begin = begin->next;
  std::vector<const cdrecord_info*> labels;
  // Depth keeps the rows and labels of nested tables out of the counts. A row is counted at its
  // cell in column 0, so cells (0,0), (0,1) and (1,0) make two rows.
  int depth = 0;
  for (cdrecord_info* n = begin != nullptr ? begin->next : nullptr; n != nullptr; n = n->next) {
    if (IsTableBeginRecord(n)) {
      ++depth;
    } else if (IsTableEndRecord(n)) {
      if (depth-- == 0) break;
    } else if (depth == 0 && IsTableCellRecord(n)) {
      if (CellColumn(n) == 0) r.table_row_count[level]++;
    } else if (depth == 0 && n->signature == 0xFFE3 && (RecU16(n, 138) & 0x2)) {
      r.table_tab_count[level]++;
      labels.push_back(n);
    }
  }
  // Caption and click tables need just the counts from here, as their handlers are written row by
  // row later. The tab list must come now, because it stands in front of the table element.
  if (!r.table_tabbed[level] || !TabsInCss(ri)) return NOERROR;

  // The tab list.
  const unsigned number = NumberAtPretable(ri);
  bool first = g_tablist_context != ri || g_first_tablist_table >= number;
  if (first) {
    g_tablist_context = ri;
    g_first_tablist_table = number;
  }
  const char* hidden = Pseudo(ri) && ExpandAll(ri) ? "style='display:none;' " : "";
  const std::string navId = first ? std::string("tabnav") : RenderFmt("tabnav%u", number);
  Put(ri, RenderFmt("<div id=\"ttbl%u\"></div><ul class=\"RTTabUL\" %sid=\"%s\">", number, hidden, navId.c_str()));
  NotesStatus status = NOERROR;
  unsigned n = 0;
  for (const cdrecord_info* label : labels) {
    ++n;
    const std::string tabId = first ? RenderFmt("tab%u", n) : RenderFmt("tab%u_%u", number, n);
    // Both forms carry the same three numbers: rows, table, tab. For the second tab of table 7
    // with four rows, the class is switchTab_4_7_2 and the handler is switchTab(4, 7, 2).
    if (Pseudo(ri))
      Put(ri, RenderFmt("<li id=\"%s\"><a href=\"#ttbl%u\" id='t%ulink%u' class=\"switchTab_%u_%u_%u\" ",
                        tabId.c_str(), number, number, n, r.table_row_count[level], number, n));
    else
      Put(ri, RenderFmt("<li id=\"%s\"><a href=\"#ttbl%u\" id='t%ulink%u' onclick=\"switchTab(%u, %u, %u)\" ",
                        tabId.c_str(), number, number, n, r.table_row_count[level], number, n));
    // The first tab gets the selected colours, which matches WriteSpecialRowAttributes: without
    // expand-all, row 0 is the one shown at the start.
    if (n == 1)
      Put(ri, "\nstyle=\"color:" + Colour(ri, 5, "#000000") + ";background:" + Colour(ri, 4, "#f7f7f7") + "\">");
    else
      Put(ri, "\nstyle=\"color:" + Colour(ri, 3, "#0e0e0e") + ";background:" + Colour(ri, 2, "#e0e0e0") + ";\">");
    std::string closing;
    if (ri->run.table_label_font != nullptr) closing = OpenLabelFont(ri, "", &status);
    Put(ri, LabelHtml(ri, label));
    Put(ri, closing);
    Put(ri, "</a></li>\n");
  }
  Put(ri, "</ul>");
  return status;
}

// Writes complete extra table rows, so it has to run before the row's own opening tag is begun.
// The position record gives the row number, while the cell gives the label and the background. An
// ordinary table gets nothing from it.
NotesStatus WriteTableHeaderRows(render_info* ri, cdrecord_info* position, cdrecord_info* cell) {
  renderrun_info& r = ri->run;
  const uint16_t tl = TableLevel(ri);
  const unsigned number = r.table_numbers[tl];
  const unsigned row = CellRow(position);
  const bool epub = IsEpub(ri);
  const cdrecord_info* label = RowLabel(cell);
  const std::string labelHtml = label != nullptr ? LabelHtml(ri, label) : BlankLabel(ri);
  // Measures the raw label and not its HTML, so that character references do not widen the bar.
  // The limit is the same as in LabelHtml.
  const size_t labelLength = label != nullptr ? strnlen(reinterpret_cast<const char*>(label->data + 4),
                                                        label->length - 4 < 128 ? label->length - 4 : 128)
                                              : 0;
  NotesStatus status = NOERROR;
  const bool standard = Opt(ri->settings.option_flags1, kOptStandardFontTags);
  // The tab bar belongs to tabbed tables that either do without the CSS form and have the link
  // option, or use the pseudo-script form. In the latter the bar starts hidden unless everything
  // is expanded.
  if (r.table_tabbed[tl] &&
      ((!TabsInCss(ri) && Opt(ri->settings.option_flags5, kOptVamoLinksTabs)) || Pseudo(ri))) {
    const char* display = Pseudo(ri) ? (ExpandAll(ri) ? "display:block;" : "display:none;") : "";
    std::string html = RenderFmt("<tr class='RTTabTR' style='padding-top:4px;%s'><td width='100%%' ", display);
    const std::string bg = EnclosingBackground(ri, tl);
    if (epub) html += "style='border: none; background:" + bg + ";'>";
    else html += "style='border: none; ' bgcolor='" + bg + "'>";
    // The bar is indented by nesting level: 7px at level 1, 12px at level 2.
    html += RenderFmt("<div style='margin-left: %dpx; position: relative; margin-top: 2px; '><table ", tl * 5 + 2);
    std::string style =
        "padding:0;border-spacing:0;border-collapse:collapse;margin-top:2px;margin-left:2px;border-bottom: none; "
        "border-left: 1px solid #000000; border-right: 1px solid #000000; border-top: 1px solid #000000;";
    if (ri->settings.css3_features & 0x4)
      style += ri->settings.right_to_left ? "box-shadow:-1px 0px 1px #888888;" : "box-shadow:1px 0px 1px #888888;";
    std::string attrs;
    // The scratch stream may already hold style text, so its length is noted first.
    // WriteCellBackground appends to it, the new tail alone is copied into this bar's style, and
    // the stream is cut back to the noted length. Without the cut the bar's background would end
    // up in a later style attribute.
    const uint32_t keep = r.stream_2.length;
    WriteCellBackground(ri, cell, &attrs, true);
    style += ScratchText(&r.stream_2) + keep;
    ScratchTruncate(&r.stream_2, keep);
    // The width grows by one percent for four bytes of label: ten bytes give (10 + 3) / 4 + 15 =
    // 18%, the longest label of 128 bytes gives 47%.
    if (standard) attrs += label != nullptr ? RenderFmt(" width='%zu%%'", (labelLength + 3) / 4 + 15) : " width='10%'";
    else style += label != nullptr ? RenderFmt("width:%zu%%;", (labelLength + 3) / 4 + 15) : "width:10%;";
    std::string escaped;
    EscapeHtmlAttribute(escaped, style.data(), style.size(), '"');
    html += "style=\"" + escaped + "\"" + attrs + "><tr><td>";
    Put(ri, html);
    const std::string closing =
        OpenLabelFont(ri, "<span style=\"font-size: 10pt; color: rgb(0,0,0); font-family: sans-serif; \">", &status);
    Put(ri, "<font color=\"#000000\" size=\"4\">&#x2302;</font>");
    Put(ri, labelHtml);
    Put(ri, r.nbsp_text != nullptr ? r.nbsp_text : "&nbsp;");
    Put(ri, closing);
    Put(ri, "</td></tr></table></div></td></tr>");
  }
  // The header row's id is ctblh with table and row number, and the content row below it gets ctbl
  // with the same numbers. Both count rows from 1, although CellRow counts from 0, so the two
  // places must be changed together.
  if (r.table_caption[tl]) {
    std::string html = RenderFmt(
        "<tr class='RTCapTblH' id='ctblh%u_%u' style='vertical-align:top;'><td><table style=\"border:1px solid "
        "#000000;width:100%%;",
        number, row + 1);
    const std::string bg = EnclosingBackground(ri, tl);
    if (epub) html += "background:" + bg + ";\" ";
    else html += "\" bgcolor='" + bg + "' ";
    if (CaptionsInCss(ri)) {
      html += Pseudo(ri) ? RenderFmt("><tr class=\"switchCaption_%u_%u_%u\">", r.table_row_count[tl], number, row + 1)
                         : RenderFmt("><tr onclick=\"switchCaption(%u,%u,%u)\">", r.table_row_count[tl], number, row + 1);
    } else {
      html += "><tr>";
    }
    std::string attrs;
    const uint32_t keep = r.stream_2.length;
    WriteCellBackground(ri, cell, &attrs, true);
    std::string style = std::string("width:95%;") + (ScratchText(&r.stream_2) + keep);
    ScratchTruncate(&r.stream_2, keep);
    std::string escaped;
    EscapeHtmlAttribute(escaped, style.data(), style.size(), '"');
    html += "<td style=\"" + escaped + "\"" + attrs + ">";
    Put(ri, html);
    const std::string closing =
        OpenLabelFont(ri, "<span style=\"font-size:10pt; color:rgb(0,0,0); font-family:sans-serif;\">", &status);
    Put(ri, labelHtml);
    Put(ri, closing);
    Put(ri, RenderFmt("</td><td style=\"width:5%%;background:#f0f0f0;border-right:1px solid #000000;border-bottom:1px "
                      "solid #000000;\">%s</td></tr></table></td></tr>",
                      r.nbsp_text != nullptr ? r.nbsp_text : "&nbsp;"));
  }
  return status;
}

// Writes into a row tag that is still open. True means that the id and style attributes are out;
// false means that the table is of no special kind in this form and nothing was written.
bool WriteSpecialRowAttributes(render_info* ri, tablecall_info& call, cdrecord_info* position, cdrecord_info* cell) {
  renderrun_info& r = ri->run;
  const uint16_t tl = TableLevel(ri);
  const unsigned number = r.table_numbers[tl];
  const unsigned row = CellRow(position);
  // The bottom flag wins when both alignment flags are set.
  const char* valign = (CellFlags(position) & 0x80) ? "bottom" : (CellFlags(position) & 0x20) ? "middle" : "top";
  cdrecord_info* pretable = PretableOf(ri, cell);
  const unsigned minHeight = RecU16(pretable, 20);
  // The minimum height of the pre-table record gives way to a height the author wrote as an
  // attribute.
  const std::string height = minHeight != 0 && !OtherGives(call, "height=")
                                 ? RenderFmt("min-height:%upx;", TwipsToPixels(minHeight))
                                 : std::string();
  if (r.table_tabbed[tl] && TabsInCss(ri)) {
    const cdrecord_info* label = RowLabel(cell);
    if (label != nullptr) {
      r.paragraph_open = 1;
      std::string title = LabelHtml(ri, label);
      std::string escaped;
      EscapeHtmlAttribute(escaped, title.data(), title.size(), '"');
      Put(ri, " title=\"" + escaped + "\"");
    }
    Put(ri, RenderFmt(" id='ttbl%urow%u' style=\"display:%s;vertical-align:%s;%s\"", number, row + 1,
                      ExpandAll(ri) || row == 0 ? "block" : "none", valign, height.c_str()));
    return true;
  }
  if (r.table_caption[tl]) {
    // Later rows are hidden only in the CSS form without expand-all. In the static form no click
    // handler is written, so the rows must start visible.
    Put(ri, RenderFmt(" id='ctbl%urow%u' style=\"display:%s;vertical-align:%s;%s\"", number, row + 1,
                      ExpandAll(ri) || !CaptionsInCss(ri) || row == 0 ? "block" : "none", valign, height.c_str()));
    return true;
  }
  if (r.table_click[tl]) {
    if (ClicksInCss(ri)) {
      Put(ri, Pseudo(ri) ? RenderFmt(" class=\"clickTblForward_%u_%u_%u\"", r.table_row_count[tl], number, row + 1)
                         : RenderFmt(" onclick=\"clickTblForward(%u,%u,%u)\"", r.table_row_count[tl], number, row + 1));
    }
    // Click tables hide the rows after the first in the CSS form alone, where the handler above
    // can bring them up. Expand-all is not consulted for them.
    Put(ri, RenderFmt(" id='ktbl%urow%u' style=\"display:%s;vertical-align:%s;%s\"", number, row + 1,
                      ClicksInCss(ri) && row != 0 ? "none" : "block", valign, height.c_str()));
    return true;
  }
  return false;
}
