// Rows and cells of a table: the close of the previous cell, the row start, the choice of the cell to write when
// cells are merged, and the cell element with its width, borders, background, alignment, spans and padding.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "richtext/fontspec.h"
#include "chunk/chunkdef.h"
#include "media/imageexport.h"
#include "render/closetag.h"
#include "render/docids.h"
#include "builders/formulacontext.h"
#include "render/pabregistry.h"
#include "render/tablemodel.h"
#include "render/tablewriter.h"
#include "render/walker.h"
#include "richtext/rtitemi.h"
#include "session/colors.h"
#include "session/escape.h"
#include "session/log.h"
#include "session/property.h"
#include "session/stagedfile.h"

namespace {

// Used for two buffers in CellBackgroundImage: the one a formula may grow into when its context is
// rewritten, and the one that receives the formula's result text.
constexpr size_t kFormulaBufferSize = 4096;
// Carries the font from CellOtherAttributes to FontMatchesAutoTh: the walk stores the font of each
// text run it meets, so the match has to come after the walk of the same cell.
thread_local FONTID g_cell_font{};
thread_local uint8_t g_row_flags[kRenderTableLevels];  // the flags byte of the cell that opened the row

// Whether the header rows that start at this cell may open the table's head: they must be the table's first rows
// (a head after body rows is out of order) and be followed by a row of body cells (a head alone leaves the table
// without the body rows its markup needs). A row is a header row by the cell it starts with (as the row start
// decides), so only the cells that start the rows after count: a data cell beside a header cell in the same row
// makes no body row. A position a merged region covers is written as its owner, or not at all: its own empty
// record is no body cell.
bool MayOpenTableHead(render_info* ri, cdrecord_info* cell) {
  if (!IsTableBeginRecord(FindPreviousCell(ri, cell, 0))) return false;
  for (cdrecord_info* n = FindNextCell(ri, cell); n != nullptr && IsTableCellRecord(n); n = FindNextCell(ri, n)) {
    if (!IsFirstCellOfRow(ri, n)) continue;
    cdrecord_info* written = FindSpanningCell(ri, n);
    if (written == nullptr && IsOutsideEveryRegion(ri, n)) written = n;
    // Bit 0x1 is the one RenderTableCell writes as scope="col". The first later row whose opening
    // cell lacks it is a body row and settles the answer; reaching the table end without one means
    // there is no body.
    if (written != nullptr && (GetCellContentFlags(ri, written->next) & 0x1) == 0) return true;
  }
  return false;
}

bool Sparse(const render_info* ri) { return HasOpt(ri->settings.option_flags4, kOptSparseTable); }
// Sparse output leaves out widths unless the second option asks for them, so the width code tests
// this and not Sparse alone.
bool SparseWithoutWidth(const render_info* ri) {
  return Sparse(ri) && !HasOpt(ri->settings.option_flags4, kOptSparseTableWidth);
}
bool StandardTags(const render_info* ri) { return HasOpt(ri->settings.option_flags1, kOptStandardFontTags); }
// A missing option text, a missing setting and an empty value all count as not set. The value
// pointer may be null when just the presence matters.
bool AutoThFont(const render_info* ri, std::string* value) {
  if (ri->settings.option_text == nullptr) return false;
  char buffer[kPropertyStringLimit + 1];
  if (!GetPropertyValue(ri->settings.option_text, "AutoTHFont=", buffer, kPropertyStringLimit) || buffer[0] == '\0')
    return false;
  if (value != nullptr) *value = buffer;
  return true;
}

// The font of a text run: a text effect record just before it (or before the block that holds it) replaces it.
FONTID RunFont(const cdrecord_info* text) {
  const cdrecord_info* p = text->previous;
  if (p != nullptr && p->signature == 0xFFC3) return RecFont(p, 4);
  if (p != nullptr && p->signature == 0xDD && p->previous != nullptr && p->previous->signature == 0xFFC3)
    return RecFont(p->previous, 4);
  return RecFont(text, 4);
}

// The records of a cell at its own depth, up to the next cell or table end of its table.
template <class F>
void ForCellRecords(cdrecord_info* cell, F&& f) {
  // The walk starts behind the cell record. Records of nested tables are also handed to f, with a
  // depth above 0, so a callback that wants the cell's own records has to test for depth 0. Table
  // begin and end records are not handed over. The callback ends the walk by returning false.
  int depth = 0;
  for (cdrecord_info* n = cell != nullptr ? cell->next : nullptr; n != nullptr; n = n->next) {
    if (IsTableBeginRecord(n)) {
      ++depth;
    } else if (IsTableEndRecord(n)) {
      // The test sees the depth before the decrement: the end of a nested table finds 1 and goes
      // back to 0, while an end met at 0 closes the table that holds this cell.
      if (depth-- == 0) return;
    } else if (depth == 0 && IsTableCellRecord(n)) {
      return;
    } else if (!f(n, depth)) {
      return;
    }
  }
}

// The bottom bit is tested first and so wins when both bits are set; with neither, the cell is
// aligned to the top.
const char* VerticalAlign(uint8_t flags) {
  if (flags & 0x80) return "bottom";
  if (flags & 0x20) return "middle";
  return "top";
}

// A cell colour record (0xD3) among the cell's records.
cdrecord_info* CellColorRecord(cdrecord_info* cell) {
  cdrecord_info* found = nullptr;
  ForCellRecords(cell, [&](cdrecord_info* n, int depth) {
    // Eight bytes are the least that hold the first colour value, which is 6 bytes at offset 2.
    // The second one, at offset 8, needs 14, so a record found here may still lack it.
    if (depth == 0 && n->signature == 0xD3 && n->length >= 8) {
      found = n;
      return false;
    }
    return true;
  });
  return found;
}

// The colour value at an offset of a record (6 bytes), or null when the record is too short.
const uint8_t* ColorValueAt(const cdrecord_info* n, size_t at) {
  return n != nullptr && n->data != nullptr && at + 6 <= n->length ? n->data + at : nullptr;
}

// "#rrggbb" of a 24-bit colour.
std::string Hex(uint32_t color) {
  unsigned r, g, b;
  SplitColorValue(color, &r, &g, &b);
  return RenderFmt("#%02x%02x%02x", r, g, b);
}

// The page colour for a cell: the enclosing cell's background at deeper levels, else the note's.
uint32_t PageColorFor(render_info* ri) {
  const uint16_t tl = TableLevel(ri);
  if (tl > 1) {
    const char* bg = ri->run.cell_background[tl - 1];
    // The text is what RenderTableCell took from the bgcolor attribute of the cell one level up.
    // It is empty when that cell wrote none, and the note's colour is used then. Red goes into the
    // lowest byte: "#102030" gives 0x302010.
    if (bg[0] == '#' && std::strlen(bg) >= 7) {
      unsigned r = 0, g = 0, b = 0;
      if (std::sscanf(bg + 1, "%2x%2x%2x", &r, &g, &b) == 3) return r | (g << 8) | (b << 16);
    }
  }
  NOTEHANDLE note = ri->run.rt_item != nullptr ? ri->run.rt_item->note : NULLHANDLE;
  return GetPaperColorValue(note);
}

// The header cell decision of "AutoTHFont=".
bool FontMatchesAutoTh(render_info* ri, const std::string& spec) {
  fontspec_info specs[2]{};
  fontspecflags_info flags[2]{};
  // A font text that cannot be parsed matches nothing, so the cell stays a data cell. The parser
  // fills arrays of two, of which the first entry is compared.
  if (ParseFontString(spec.c_str(), nullptr, ri->run.rt_item, specs, flags) != NOERROR) return false;
  return MatchFontSpec(g_cell_font, &specs[0], &flags[0]) != 0;
}

// The cell's other attributes (from its attributes record); the walk also keeps the run font for "AutoTHFont=".
bool CellOtherAttributes(render_info* ri, cdrecord_info* cell, bool autoTh, std::string* other,
                         cdrecord_info** idname) {
  // The walk ends at the attributes record, so text runs behind it have no say in the font. The
  // record itself is handed out through idname even when it holds no other attributes and the
  // result is false.
  bool found = false;
  ForCellRecords(cell, [&](cdrecord_info* n, int depth) {
    if (depth != 0) return true;
    if (autoTh && IsTextSig(n->signature)) g_cell_font = RunFont(n);
    if (n->signature == 0xFF7B) {
      if (idname != nullptr) *idname = n;
      found = ReadOtherAttributes(n, other);
      return false;
    }
    return true;
  });
  (void)ri;
  return found;
}

// Setting bit 0x20 turns ASCII capitals into small letters, so "YES", "Yes" and "yes" all pass.
// The length test refuses "y" and a value with a trailing blank.
bool YesValue(const std::string& v) { return v.size() == 3 && (v[0] | 0x20) == 'y' && (v[1] | 0x20) == 'e' && (v[2] | 0x20) == 's'; }

// The encapsulating table of a chunk that starts inside a table.
void WriteEncapsulatingTable(render_info* ri, tablecall_info& call, cdrecord_info* cell) {
  renderrun_info& r = ri->run;
  rendersettings_info& s = ri->settings;
  // The chunk may start many cells into the table, so the walk goes back cell by cell to the
  // table's begin record. Without one nothing is written and the call state stays as it was.
  cdrecord_info* begin = FindPreviousCell(ri, cell, 0);
  while (begin != nullptr && !IsTableBeginRecord(begin)) begin = FindPreviousCell(ri, begin, 0);
  if (begin == nullptr) return;
  // Sets how far the backward searches may go: a text run or one of these three records ends them,
  // so that a border or name record from earlier content is not taken for this table's.
  auto skippable = [](const cdrecord_info* n) {
    return n->signature != 0xFFFB && n->signature != 0xDD && n->signature != 0xDE && !IsTextSig(n->signature);
  };
  if (call.border_node == nullptr) {
    for (cdrecord_info* n = begin->previous; n != nullptr && skippable(n); n = n->previous)
      if (n->signature == 0xFFFC) {
        call.border_node = n;
        break;
      }
  }
  if (call.idname_node == nullptr && !call.has_other) {
    for (cdrecord_info* n = begin->previous; n != nullptr && skippable(n); n = n->previous)
      if (n->signature == 0xFF7A) {
        call.idname_node = n;
        call.has_other = ReadOtherAttributes(n, &call.other_text);
        break;
      }
  }
  // Tells RenderTableCell that the table element exists, so later cells do not write it again. The
  // level is raised to at least 1 before TableLevel picks the slot in the arrays kept per level,
  // which is why the caller reads its level again afterwards.
  call.seen_table_begin = true;
  if (s.table_level == 0) s.table_level = 1;
  const uint16_t tl = TableLevel(ri);
  r.table_count++;
  r.table_numbers[tl] = r.table_count;
  std::string tag = "<table";
  bool idWritten = false;
  if (call.idname_node != nullptr) {
    const std::string id = IdNameText(call.idname_node, 0);
    if (!id.empty()) {
      tag += " id='" + IdValue(ri, id) + "'";
      idWritten = true;
    }
    const std::string cls = IdNameText(call.idname_node, 1);
    // An attribute that the free attribute text already gives takes precedence over the generated
    // one; the same test guards most attributes below, as a doubled attribute is invalid in HTML.
    if (!cls.empty() && !OtherGives(call, "class=")) tag += " class='" + AttrValue(cls) + "'";
    const std::string style = IdNameText(call.idname_node, 2);
    if (!style.empty()) {
      std::string t = style;
      while (!t.empty() && t.back() == ' ') t.pop_back();
      // Further declarations follow in the same style text, so this one has to end in a semicolon.
      // Trailing blanks went first so that the test sees the last real character: "color:red "
      // becomes "color:red;".
      if (!t.empty() && t.back() != ';') t += ';';
      StyleAdd(ri, t);
      call.style_present = true;
    }
    const std::string title = IdNameText(call.idname_node, 3);
    if (!title.empty()) tag += " title='" + AttrValue(title) + "'";
  }
  if (!idWritten && !OtherGives(call, "id="))
    tag += s.table_level < 2 ? RenderFmt(" id='tbl%u'", r.table_numbers[tl])
                             : RenderFmt(" id='n%utbl%u'", s.table_level, r.table_numbers[tl]);
  if (call.has_other) {
    const std::string attrs = RawAttributes(ri, call.other_text, tag, {"style"});
    if (!attrs.empty()) tag += " " + attrs;
  }
  Put(ri, tag);
  cdrecord_info* pre = begin->previous;
  while (pre != nullptr && pre->signature == 0xDD) pre = pre->previous;
  const bool hasPretable = pre != nullptr && pre->signature == 0xFFFB;
  // The record before the table, once 0xDD records are skipped, decides on full width if it is a
  // 0xFFFB record; otherwise bit 0x0001 of the table begin decides, and the cell padding is read
  // from there too.
  const bool full = hasPretable ? (RecU32(pre, 4) & 0x41) != 0 : (RecU16(begin, 12) & 0x0001) != 0;
  if (!hasPretable) {
    r.cell_padding_h[tl] = RecU16(begin, 8);
    r.cell_padding_v[tl] = RecU16(begin, 10);
  }
  r.table_full_width[tl] = full ? 1 : 0;
  if (full && !OtherGives(call, "width=") && !SparseWithoutWidth(ri) && !HasOpt(s.option_flags2, kOptHideFullPercent)) {
    if (StandardTags(ri)) Put(ri, " width='100%'");
    else StyleAdd(ri, "width:100%;");
  }
  // Coming in here also keeps the border attribute from being written. Declarations are added just
  // for CSS borders without sparse output; a border given in the free text, or sparse output, adds
  // nothing.
  if (OtherGives(call, "border=") || Sparse(ri) || HasOpt(s.option_flags1, kOptCSSBorders)) {
    if (HasOpt(s.option_flags1, kOptCSSBorders) && !Sparse(ri)) {
      if (!OtherGives(call, "cellspacing=")) {
        if (!IsEpub(ri)) Put(ri, " cellspacing='0'");  // as the table writer: the style says it in EPUB
        StyleAdd(ri, "border-spacing:0;");
      }
      if (!OtherGives(call, "cellpadding=") && !IsEpub(ri)) Put(ri, " cellpadding='0'");
      std::string css = call.border_node != nullptr ? WriteBorderCSS(call.border_node, ri) : std::string();
      while (!css.empty() && css.front() == ' ') css.erase(css.begin());
      StyleAdd(ri, "border-collapse: separate; " + css);
    }
  } else if (IsTableCellRecord(cell->next)) {
    Put(ri, RenderFmt(" border='%d'", CellBorderWidth(cell->next, kEdgeTop)));
  } else if (!Sparse(ri)) {
    Put(ri, " border='1'");
  }
  // The collected declarations become the table's style attribute.
  PutStyleAttribute(ri);
  Put(ri, ">");
  PushPendingCloseTag(ri, "</table>");
  // Resets what an earlier table at this level left behind. Width 0 makes RenderTableCell take
  // percentages from the cell record, and border mode -1 keeps it out of the branch that draws one
  // border for all sides.
  r.table_width[tl] = 0;
  ColumnWidths(tl)[0] = 0;
  r.table_border_mode[tl] = -1;
  r.no_borders[tl] = 0;
  // A chunk that starts in the middle of a row has already passed the row start, so the row
  // element that will hold its first cell is opened here.
  if (CellColumn(cell) != 0) {
    Put(ri, "<tr>");
    PushPendingCloseTag(ri, "</tr>");
  }
  // These attributes belonged to the table and are used up; left in place they would be read as
  // those of what is written next.
  call.has_other = false;
  call.other_text.clear();
}

// The colour text of the cell's style colours (table begin flags 0x6F80), or empty.
bool StyleColor(render_info* ri, cdrecord_info* cell, uint32_t* color) {
  cdrecord_info* pretable = nullptr;
  cdrecord_info* begin = TableBeginOf(cell);
  if (cell->extra != nullptr) pretable = static_cast<cdcellowner_info*>(cell->extra)->pretable;
  if (pretable == nullptr || begin == nullptr) return false;
  const uint16_t f = RecU16(begin, 12);
  // Without a style bit the table has no style colours, and the caller writes no background.
  if ((f & 0x6F80) == 0) return false;
  const unsigned row = CellRow(cell), col = CellColumn(cell);
  // The last column counts from 0, so 4 columns give 3. With an unknown or zero column count it
  // stays 0.
  unsigned lastCol = 0;
  if (begin->extra != nullptr) {
    const unsigned cols = static_cast<cdtablesize_info*>(begin->extra)->columns;
    lastCol = cols > 0 ? cols - 1 : 0;
  }
  // Chooses between the two colours at offsets 24 and 28. The full mask has to be tested first,
  // since it contains each of the single bits below. With 0x0400, for instance, column 3 gives 3 %
  // 2 = 1 and takes the first colour, while column 2 takes the second.
  bool first;
  if ((f & 0x6F80) == 0x6F80) first = true;
  else if (f & 0x0400) first = (col % 2) == 1;
  else if (f & 0x0800) first = (row % 2) == 1;
  else if (f & 0x0080) first = row == 0 || col == 0;
  else if (f & 0x0200) first = col == 0;
  else if (f & 0x0100) first = row == 0;
  else if (f & 0x2000) first = row == 0 || col == lastCol;
  else first = col == lastCol;  // 0x4000
  *color = (first ? RecU32(pretable, 24) : RecU32(pretable, 28)) & 0xFFFFFF;
  return true;
}

// The cell's background image: declarations into the style text (the attribute form is not written).
NotesStatus CellBackgroundImage(render_info* ri, cdrecord_info* cell, std::string* declarations) {
  cdrecord_info* ref = nullptr;
  ForCellRecords(cell, [&](cdrecord_info* n, int depth) {
    if (depth == 0 && (n->signature == 0xFF78 || n->signature == 0xFF5A) && RecU16(n, 8) == 3 && RecU16(n, 10) == 19 &&
        RecU16(n, 12) != 0) {
      ref = n;
      return false;
    }
    return true;
  });
  if (ref == nullptr) return NOERROR;
  // The name stands behind 34 fixed bytes and two parts whose lengths are at 14 and 16: lengths of
  // 10 and 6 put it at 50. A start beyond the record means no image, and a length that runs past
  // the record is cut to what is there.
  const size_t at = 34 + RecU16(ref, 14) + RecU16(ref, 16);
  const size_t length = RecU16(ref, 12);
  if (at >= ref->length) return NOERROR;
  const size_t room = ref->length - at;
  std::string name;
  NotesStatus status = NOERROR;
  if (RecU32(ref, 4) & 0x1) {
    // A computed name: the formula's result on the note being rendered; a formula that fails gives no image.
    std::vector<char> formula(ref->data + at, ref->data + at + (length < room ? length : room));
    uint16_t formulaLength = static_cast<uint16_t>(formula.size());
    if (ri->settings.formula_true_flags & kFormulaContextMask) {
      // The rewriting works in place and may lengthen the formula, so the buffer is enlarged
      // first. From here the formula's length is the returned one, not the size of the vector.
      formula.resize(kFormulaBufferSize);
      formulaLength = RewriteFormulaContext("", ri->settings.formula_true_flags, 0, formula.data(), formulaLength,
                                            static_cast<uint32_t>(formula.size()));
    }
    NOTEHANDLE note = ri->run.rt_item != nullptr
                          ? (ri->run.rt_item->eval_note != NULLHANDLE ? ri->run.rt_item->eval_note : ri->run.rt_item->note)
                          : NULLHANDLE;
    std::vector<char> text(kFormulaBufferSize, '\0');
    uint16_t type = 0;
    status = EvaluateFormulaText(ri->run.session, note, formula.data(), formulaLength, 0, &type, text.data(),
                                 static_cast<uint32_t>(text.size()), 0, 0, 1);
    // Nothing has been added to the declarations yet, so the cell is written without an image
    // while the caller still gets the status.
    if (status != NOERROR) return status;
    name = text.data();
  } else {
    name.assign(reinterpret_cast<const char*>(ref->data + at), length < room ? length : room);
  }
  // The name was copied by its stored length, which may include a terminator; everything from the
  // first zero byte on is dropped.
  const size_t nul = name.find('\0');
  if (nul != std::string::npos) name.resize(nul);
  // One path component: separators, a "|" alias and leading dots go.
  for (char& c : name)
    if (c == '\\' || c == '/') c = '_';
  // The steps build on each other: "..\img/logo.gif|Logo" first becomes ".._img_logo.gif|Logo", is
  // cut to ".._img_logo.gif" here and ends as "_img_logo.gif". A name with nothing left gives no
  // image.
  const size_t bar = name.find('|');
  if (bar != std::string::npos) name.resize(bar);
  while (!name.empty() && name[0] == '.') name.erase(name.begin());
  if (name.empty()) return NOERROR;
  if (ri->settings.image_handling == 2 && HasOpt(ri->settings.option_flags7, kOptImageResourceToDisk) && !IsEpub(ri)) {
    // The image resource is saved as a file of that name inside the image directory.
    const char* dir = ri->settings.image_directory != nullptr ? ri->settings.image_directory : "";
    std::string path = dir[0] != '\0' ? std::string(dir) + "/" + name : name;
    // The name alone is tested, because the directory may contain a dot. Name and path get the
    // ending together, so that the URL built below from the name agrees with the saved file.
    if (name.find('.') == std::string::npos) {
      name += ".gif";
      path += ".gif";
    }
    LogTraceAbove(0, "DBG: Saving image resource '%s' to '%s'", name.c_str(), path.c_str());
    const std::string asked = path;
    // Cleared so that the value handed to DropExportFile comes from the staging or the export and
    // not from an earlier call. The path asked for is kept as well, because the next step replaces
    // it with the staged one.
    errno = 0;
    path = StageExportFile(ri->run.session, path);  // named when the whole export is done
    ZeltoRTItem* item = ri->run.rt_item;
    const char* server = item != nullptr && item->server_name != nullptr ? item->server_name : "";
    // An item without a database path starts with a failure status, which leads straight to the
    // second attempt with the resource path from the settings. The staged file is dropped if no
    // attempt succeeds.
    status = item != nullptr && item->database_path != nullptr
                 ? ExportImageResourceToFile(ri->run.session, server, item->database_path, name.c_str(), path.c_str())
                 : static_cast<NotesStatus>(1028);
    if (status != NOERROR && ri->settings.resource_path != nullptr && ri->settings.resource_path[0] != '\0')
      status = ExportImageResourceToFile(ri->run.session, server, ri->settings.resource_path, name.c_str(),
                                         path.c_str());
    if (status != NOERROR) DropExportFile(ri->run.session, asked, errno);
  }
  std::string url;
  // The URL depends on where the output will be read. With database index 3, EPUB output addresses
  // "imageres/db3/logo.gif"; mail refers to a body part through a cid: URL; the last case leaves
  // the bare name, relative to the page.
  if (IsEpub(ri)) {
    url = ri->settings.collection_db_index != 0 ? RenderFmt("imageres/db%u/", ri->settings.collection_db_index)
                                                : std::string("imageres/");
    url += name;
  } else if (HasOpt(ri->settings.option_flags5, kOptWebServerTask)) {
    // Inside the web server the image is addressed under the path of the rendered note's database.
    ZeltoRTItem* item = ri->run.rt_item;
    std::string db = item != nullptr && item->database_path != nullptr ? item->database_path : "";
    for (char& c : db)
      if (c == '\\') c = '/';
    db.erase(0, std::min(db.find_first_not_of('/'), db.size()));  // never "//", which would name a host
    url = "/" + db + "/" + name;
    LogTraceAbove(2, "background_image_str is '%s'", url.c_str());
  } else if (ri->settings.mime_output) {
    url = "cid:" + name;
  } else if (ri->settings.image_url_directory != nullptr && ri->settings.image_url_directory[0] != '\0') {
    url = std::string(ri->settings.image_url_directory) + "/" + name;
  } else {
    url = name;
  }
  std::string escaped;
  // Escapes for the quoted CSS string alone. The whole style text is escaped once more for HTML
  // when RenderTableCell writes the attribute, so the double quotes around the URL may stand here
  // as they are.
  EscapeCssString(escaped, url.data(), url.size());
  *declarations += "background-image: url(\"" + escaped + "\");";
  // Placement.
  cdrecord_info* placement = nullptr;
  // Looks onward from the image record. Any cell record or table end stops it, those of a nested
  // table included, so the placement of another cell is not picked up.
  for (cdrecord_info* n = ref->next; n != nullptr && !IsTableCellRecord(n) && !IsTableEndRecord(n); n = n->next)
    if (n->signature == 0xFFEE) {
      placement = n;
      break;
    }
  if (placement == nullptr) {
    *declarations += "background-repeat:repeat;";
  } else {
    // Mode 6 has no case of its own: it takes the default of no repetition and is then centred,
    // while every other mode starts at the top left. Mode 5 repeats too, but its size of 100% lets
    // one copy fill the cell.
    const uint8_t mode = RecU8(placement, 4);
    switch (mode) {
      case 4: case 5: *declarations += "background-repeat:repeat;"; break;
      case 2: *declarations += "background-repeat:repeat-y;"; break;
      case 3: *declarations += "background-repeat:repeat-x;"; break;
      default: *declarations += "background-repeat:no-repeat;"; break;
    }
    *declarations += mode == 6 ? "background-position:center;" : "background-position:left top;";
    if (mode == 5) *declarations += "background-size:100% 100%;";
  }
  return status;  // a failed export still names the image
}

}  // namespace

// Tries four sources and stops at the first that applies: a gradient, a single colour record, the
// palette index in the cell record, then the table's style colours. Attributes are appended to
// attrs, where the caller looks for the bgcolor value, and declarations go to the style text
// through StyleAdd. A gradient needs both the cell's flag 0x10 and the CSS3 setting 0x10; without
// them the start colour is used alone. With gradientFromStart the background-color behind the
// gradient is the start colour instead of the one that contrasts better with the text.
void WriteCellBackground(render_info* ri, cdrecord_info* cell, std::string* attrs, bool gradientFromStart) {
  const bool epub = IsEpub(ri);
  const uint16_t css3 = ri->settings.css3_features;
  cdrecord_info* colors = CellColorRecord(cell);
  if (colors != nullptr && (CellFlags(cell) & 0x10) && (css3 & 0x10)) {
    const uint32_t page = PageColorFor(ri);
    if (HasOpt(ri->settings.option_flags4, kOptLogImprovements)) ri->settings.improvement_count++;
    const uint8_t* start = ColorValueAt(colors, 2);
    const uint8_t* end = ColorValueAt(colors, 8);
    // A record too short for a second colour gives a gradient between two equal colours.
    if (end == nullptr) end = start;
    bool preferEnd = false;
    cdrecord_info* lastText = nullptr;
    for (cdrecord_info* n = cell->next; n != nullptr; n = n->next) {
      if (IsTableCellRecord(n) || IsTableBeginRecord(n) || IsTableEndRecord(n)) break;
      if (IsTextSig(n->signature)) lastText = n;
      if (n->signature == 0xD2) {
        const uint8_t* text = ColorValueAt(n, 2);
        // One solid colour must stand in where gradients are not drawn, so the end of the gradient
        // that contrasts more with the text is preferred. A tie keeps the start colour. The first
        // 0xD2 record decides and ends the scan.
        preferEnd = CellColorContrast(text, start, page) < CellColorContrast(text, end, page);
        break;
      }
    }
    // If the start colour is still preferred, the last text run met by the scan is compared as
    // well, by the palette colour of its font. An index outside the palette counts as 0, which is
    // black.
    if (!preferEnd && lastText != nullptr) {
      const uint8_t colorIndex = RecFont(lastText, 4).Color;
      const uint32_t textColor = colorIndex < kPaletteSize ? palette_colors[colorIndex] : 0;
      preferEnd = ColorContrastWithRecord(textColor, start, page) < ColorContrastWithRecord(textColor, end, page);
    }
    const bool rtl = ri->settings.right_to_left != 0;
    // Flag 0x40 makes the gradient run sideways, following the reading direction; otherwise it
    // runs from top to bottom.
    const char* direction = (CellFlags(cell) & 0x40) ? (rtl ? "to left" : "to right") : "to bottom";
    const int transparent = (css3 & 0x1) != 0;
    const uint8_t* preferred = preferEnd ? end : start;
    const uint8_t* background = gradientFromStart ? start : preferred;
    std::string decl = RenderFmt("background:linear-gradient(%s, ", direction);
    decl += FormatColorCSS(start, transparent, page) + ", " + FormatColorCSS(end, transparent, page);
    decl += "); background-color:";
    // The first two bytes of a colour value are its flags, low byte first. A missing value is
    // treated as flags 4, which is the transparent case.
    const uint16_t bflags = background != nullptr ? static_cast<uint16_t>(background[0] | (background[1] << 8)) : 4;
    decl += (bflags & 0x0004) ? std::string("transparent") : FormatColorCSS(background, 0, page);
    decl += ";";
    StyleAdd(ri, decl);
    const uint16_t pflags = preferred != nullptr ? static_cast<uint16_t>(preferred[0] | (preferred[1] << 8)) : 4;
    // The bgcolor attribute cannot express transparency, so the page colour is written in its
    // place. That also gives a nested table a real colour to work with.
    if (pflags & 0x0004) *attrs += " bgcolor=\"" + Hex(page) + "\"";
    else if (pflags & 0x0008) *attrs += " bgcolor=\"#f0f0f0\"";
    else *attrs += " bgcolor=\"" + Hex(ResolveColorValue(preferred, page)) + "\"";
    return;
  }
  if (colors != nullptr) {
    const uint8_t* start = ColorValueAt(colors, 2);
    const uint16_t flags = start != nullptr ? static_cast<uint16_t>(start[0] | (start[1] << 8)) : 4;
    // The page colour is looked up just for a transparent value; any other is resolved against
    // white.
    const uint32_t page = (flags & 0x0004) ? PageColorFor(ri) : 0xFFFFFF;
    if (epub) {
      StyleAdd(ri, "background:" + FormatColorCSS(start, 0, page) + ";");
    } else if (flags & 0x0004) {
      *attrs += " bgcolor=\"" + Hex(page) + "\"";
    } else if (flags & 0x0008) {
      *attrs += " bgcolor=\"#f0f0f0\"";
    } else {
      *attrs += " bgcolor=\"" + Hex(ResolveColorValue(start, page)) + "\"";
    }
    return;
  }
  const uint16_t index = RecU16(cell, 16);
  // Index 0 and indexes from 240 up select no palette colour and fall through to the style colours
  // of the table.
  if (index >= 1 && index <= 239) {
    const std::string text = Hex(palette_colors[index]);
    if (epub) StyleAdd(ri, "background:" + text + ";");
    else *attrs += " bgcolor='" + text + "'";
    return;
  }
  uint32_t color = 0;
  if (StyleColor(ri, cell, &color)) {
    unsigned r, g, b;
    SplitColorValue(color, &r, &g, &b);
    if (epub) StyleAdd(ri, RenderFmt("background:rgb(%u,%u,%u);", r, g, b));
    else *attrs += RenderFmt(" bgcolor=\"#%02x%02x%02x\"", r, g, b);
  }
}

// Writes the start of one cell and leaves the walk at its first content record. It first finds the
// next grid position that has something to write, closes the previous cell, opens a row if the
// position starts one, then builds the element and pushes its closing tag. When the remaining
// positions are covered, it returns without writing a cell and leaves current_node at the table
// end, or null when the list ended. The style text and the attributes in call are shared with the
// helpers and are cleared again on the way out.
NotesStatus RenderTableCell(render_info* ri, tablecall_info& call, uint16_t, uint16_t, bool* returnNow) {
  renderrun_info& r = ri->run;
  rendersettings_info& s = ri->settings;
  *returnNow = false;
  uint16_t tl = TableLevel(ri);
  // Continuation after a merged region's owner.
  if (r.resume_pending[tl] && r.resume_cell[tl] != nullptr) {
    // The owner of a merged region may stand far from the position it was written at, so once its
    // content is done the walk goes back to the cell remembered then, not to the one behind the
    // owner. A remembered table end is left to the caller.
    r.current_node = static_cast<cdrecord_info*>(r.resume_cell[tl]);
    r.resume_cell[tl] = nullptr;
    r.resume_pending[tl] = 0;
    if (!IsTableCellRecord(r.current_node)) return NOERROR;
  }
  // StyleAdd gathers declarations here until they are written as one style attribute; leftovers
  // from earlier output would end up on this cell.
  ScratchClear(&r.stream_2);
  call.style_present = false;
  cdrecord_info* cell = r.current_node;
  if (!call.seen_table_begin && HasOpt(s.option_flags2, kOptEncapsulateTable) && !HasPendingCloseTag(ri, "</table>", 0) &&
      s.table_level == 0) {
    WriteEncapsulatingTable(ri, call, cell);
    tl = TableLevel(ri);
  }

  // The cell to write at this position.
  r.current_cell = cell;
  // The row being watched for having covered cells alone, or -1 when the walk enters in the middle
  // of a row, which must not be reported as empty.
  int firstColumnRow = CellColumn(cell) == 0 ? CellRow(cell) : -1;
  // Moves current_node on to the next position that gets a cell: the one where a region's owner is
  // written, or one outside every region. It returns false at the table end or the end of the
  // list. With emptyRows set, a row passed over entirely is written as an empty row, because a
  // rowspan counts rows: if row 2 is covered and left out, the cells of row 3 would slide up into
  // it.
  auto search = [&](bool emptyRows) -> bool {
    for (;;) {
      cdrecord_info* cur = r.current_node;
      cdrecord_info* candidate = FindSpanningCell(ri, cur);
      if (IsSpanningCellOf(ri, cur, candidate)) return true;
      if (candidate == nullptr && IsOutsideEveryRegion(ri, cur)) return true;
      cdrecord_info* next = FindNextCell(ri, cur);
      if (next == nullptr) {
        r.current_node = nullptr;
        return false;
      }
      if (emptyRows && firstColumnRow >= 0 &&
          (IsTableEndRecord(next) || (CellColumn(next) == 0 && CellRow(next) == firstColumnRow + 1))) {
        // The row held only covered cells.
        if (IsPendingCloseTagBefore(ri, "</td>", "</tr>")) CloseTo(ri, "</td>", 1, 1, 0);
        else if (IsPendingCloseTagBefore(ri, "</th>", "</tr>")) CloseTo(ri, "</th>", 1, 1, 0);
        if (HasPendingCloseTag(ri, "</tr>", 0)) CloseTo(ri, "</tr>", 1, 1, 0);
        Put(ri, "<tr></tr>");
      }
      r.current_node = next;
      if (IsTableEndRecord(next)) return false;
      if (emptyRows && CellColumn(next) == 0) firstColumnRow = CellRow(next);
    }
  };
  if (!search(true)) {
    r.current_cell = nullptr;
    return NOERROR;  // the loop handles the table end (or the list ended)
  }

  // Close the previous cell.
  cdrecord_info* position = static_cast<cdrecord_info*>(r.current_cell);
  // Here position is still the cell the walk arrived at, before the search moved on. At row 0,
  // column 0 no cell of this table is open yet, and with flags 0x0C the closing is left to the
  // check just before the new element.
  if ((CellRow(position) == 0 && CellColumn(position) == 0) || (CellFlags(position) & 0x0C)) {
    if ((CellFlags(r.current_node) & 0x08) && r.resume_cell[tl] == nullptr) {
      r.resume_cell[tl] = FindNextCell(ri, r.current_node);
      r.resume_pending[tl] = 0;
    }
  } else {
    // Lists left open inside the cell must be closed before the cell itself. Each round closes the
    // innermost one and lowers the list level with it; the limit and the break on a failed close
    // keep the loop finite.
    for (int guard = 0; guard < 256; ++guard) {
      const bool ol = IsPendingCloseTagBefore(ri, "</ol>", "</td>", "</th>") != 0;
      const bool ul = !ol && IsPendingCloseTagBefore(ri, "</ul>", "</td>", "</th>") != 0;
      if (!ol && !ul) break;
      if (!CloseTo(ri, ol ? "</ol>" : "</ul>", 1, 0, 0)) break;
      if (r.list_level > 0) {
        // The level may be higher than the array has slots, so anything beyond it is mapped to the
        // last slot.
        r.list_level_nodes[r.list_level < kRenderNestLevels ? r.list_level : kRenderNestLevels - 1] = nullptr;
        r.list_level--;
      }
    }
    // The mark is set when a cell element is opened. If it is still set at the close, the break is
    // written now, while the output is still inside the cell.
    if (HasOpt(s.option_flags3, kOptFillEmptyTableCells) && s.break_owed[tl]) {
      WriteLineBreak(ri, 0);
      s.break_owed[tl] = 0;
    }
    if (IsPendingCloseTagBefore(ri, "</th>", "</td>")) CloseTo(ri, "</th>", 1, 1, 0);
    else CloseTo(ri, "</td>", 1, 1, 0);
  }
  r.current_cell = nullptr;
  cdrecord_info* candidate = FindSpanningCell(ri, r.current_node);
  if (candidate == nullptr && IsOutsideEveryRegion(ri, r.current_node)) candidate = r.current_node;
  if (candidate == nullptr) {
    cdrecord_info* here = r.current_node;
    if (CellColumn(here) == 0 && IsRowFullyCovered(ri, here)) {
      if (IsPendingCloseTagBefore(ri, "</td>", "</tr>")) CloseTo(ri, "</td>", 1, 1, 0);
      if (HasPendingCloseTag(ri, "</tr>", 0)) CloseTo(ri, "</tr>", 1, 1, 0);
      Put(ri, "<tr></tr>");
    }
    r.current_node = FindNextCell(ri, here);
    return NOERROR;
  }
  // From here on current_cell is the grid position being filled, and current_node becomes the
  // record whose content is written. Row decisions go by the position; spans, borders and widths
  // go by the record.
  r.current_cell = r.current_node;
  if (!search(false)) {
    r.current_cell = nullptr;
    return NOERROR;
  }
  candidate = FindSpanningCell(ri, r.current_node);
  if (candidate == nullptr && IsOutsideEveryRegion(ri, r.current_node)) candidate = r.current_node;

  // A merged region: its owner is written at the region's first position.
  if (candidate != nullptr && candidate != r.current_node) {
    cdrecord_info* remembered = r.current_node;
    r.current_node = candidate;
    cdrecord_info* next = FindNextCell(ri, remembered);
    // When no cell follows the region's position, the table end is remembered, so that the walk
    // can still finish the table. The pending flag is raised further down, once the element is
    // written with a rowspan.
    r.resume_cell[tl] = next != nullptr ? next : FindTableEnd(ri, candidate);
    r.resume_pending[tl] = 0;
  }
  cell = r.current_node;
  position = static_cast<cdrecord_info*>(r.current_cell);
  std::string autoThSpec;
  const bool autoTh = AutoThFont(ri, &autoThSpec);

  // Row start.
  if (position != nullptr && IsFirstCellOfRow(ri, position) && ri->settings.chunk_kind != CHUNK_COLUMN) {
    std::string rowOther;
    bool thead = false, tfoot = false, tbody = false;
    // The row takes its settings from the attributes record of its first cell, and the same record
    // is read again below for the cell itself. The section switches are taken out of the text, and
    // an empty remainder means the row has no attributes of its own.
    if (CellOtherAttributes(ri, cell, autoTh, &rowOther, nullptr)) {
      std::string v;
      if (TakeSetting(&rowOther, "VexilTHEAD=", &v)) thead = YesValue(v);
      if (TakeSetting(&rowOther, "VexilTFOOT=", &v)) tfoot = YesValue(v);
      if (TakeSetting(&rowOther, "VexilTBODY=", &v)) tbody = YesValue(v);
      call.has_other = !rowOther.empty();
      call.other_text = rowOther;
    } else {
      call.has_other = false;
      call.other_text.clear();
    }
    // In row 0 an open row may belong to the table around this one, so it is closed just when it
    // stands before the nearest table close. In later rows the open row is this table's own.
    if (CellRow(position) != 0) CloseTo(ri, "</tr>", 1, 1, 0);
    else if (IsPendingCloseTagBefore(ri, "</tr>", "</table>")) CloseTo(ri, "</tr>", 1, 1, 0);
    // One section at most is opened, with the head switch winning over foot and body. A foot first
    // closes an open head, and a body closes any section before it.
    if (thead) {
      Put(ri, "<thead>");
      PushPendingCloseTag(ri, "</thead>");
    } else if (tfoot) {
      CloseTo(ri, "</thead>", 1, 1, 1);
      Put(ri, "<tfoot>");
      PushPendingCloseTag(ri, "</tfoot>");
    } else if (tbody) {
      CloseTo(ri, "</thead>", 1, 1, 1);
      CloseTo(ri, "</tfoot>", 1, 1, 1);
      CloseTo(ri, "</tbody>", 1, 1, 1);
      Put(ri, "<tbody>");
      PushPendingCloseTag(ri, "</tbody>");
    }
    const NotesStatus st = WriteTableHeaderRows(ri, position, cell);
    if (st != NOERROR) return st;
    const bool theadPending = IsPendingCloseTagBefore(ri, "</thead>", "</table>") != 0;
    const uint32_t contentFlags = GetCellContentFlags(ri, cell->next);
    // Tested after the header rows were written, as they may have left a head open. For two header
    // rows and a body row, the first opens the head, the second finds it open and changes nothing,
    // and the third closes it and opens the body.
    if (!theadPending && (contentFlags & 0x1) && MayOpenTableHead(ri, cell)) {
      Put(ri, "<thead>");
      PushPendingCloseTag(ri, "</thead>");
    } else if (theadPending && !(contentFlags & 0x1)) {
      CloseTo(ri, "</thead>", 1, 1, 0);
      Put(ri, "<tbody>");
      PushPendingCloseTag(ri, "</tbody>");
    }
    std::string row = "<tr";
    // Later cells of the row compare their flags with these and write a valign attribute when they
    // differ.
    g_row_flags[tl] = CellFlags(position);
    if (HasOpt(s.option_flags4, kOptAutoTagRow)) {
      row += s.table_level < 2 ? RenderFmt(" id='tbl%u_r%u'", r.table_numbers[tl], CellRow(position) + 1u)
                               : RenderFmt(" id='n%utbl%u_r%u'", s.table_level, r.table_numbers[tl],
                                           CellRow(position) + 1u);
      Put(ri, row);
    } else {
      Put(ri, row);
      if (!WriteSpecialRowAttributes(ri, call, position, cell)) {
        cdrecord_info* pretable = PretableOf(ri, cell);
        const unsigned minHeight = RecU16(pretable, 20);
        if (minHeight != 0 && !OtherGives(call, "height="))
          Put(ri, RenderFmt(" style='min-height:%upx'", TwipsToPixels(minHeight)));
      }
    }
    Put(ri, ">");
    PushPendingCloseTag(ri, "</tr>");
  }
  if (r.current_node == nullptr) return kRenderFailed;

  // The cell's attributes record.
  cdrecord_info* cellIdName = nullptr;
  bool headerCell = false;
  {
    std::string other;
    call.has_other = CellOtherAttributes(ri, cell, autoTh, &other, &cellIdName);
    // With "AutoTHFont=" set, the font decides on the header cell and this switch is not
    // consulted.
    if (call.has_other && !autoTh) {
      std::string v;
      if (TakeSetting(&other, "VexilTH=", &v)) headerCell = YesValue(v);
      while (!other.empty() && other.back() == ' ') other.pop_back();
      call.has_other = !other.empty();
    }
    call.other_text = call.has_other ? other : std::string();
  }
  if (autoTh) headerCell = FontMatchesAutoTh(ri, autoThSpec);
  // Catches a cell that the earlier closing step passed over, such as one before a merged
  // position; a cell must not open inside another.
  if (IsPendingCloseTagBefore(ri, "</td>", "</tr>")) CloseTo(ri, "</td>", 1, 1, 0);
  else if (IsPendingCloseTagBefore(ri, "</th>", "</tr>")) CloseTo(ri, "</th>", 1, 1, 0);
  // Cleared once more, because the row start may have added declarations that are not meant for
  // the cell.
  ScratchClear(&r.stream_2);
  r.paragraph_open = 0;
  const unsigned row = CellRow(cell), column = CellColumn(cell);
  const uint32_t contentFlags = GetCellContentFlags(ri, cell->next);
  const int kind = call.datatable_kind;
  // Data table kinds 1 and 2 have their headers in the first row, kinds 3 and 4 in the first
  // column. Any content flag makes a header cell too, and the row scope wins when both scope bits
  // are set.
  const bool th = headerCell || contentFlags != 0 || ((kind == 1 || kind == 2) && row == 0) ||
                  ((kind == 3 || kind == 4) && column == 0);
  std::string tag;
  if (th) {
    tag = "<th";
    if (contentFlags & 0x2) tag += " scope=\"row\"";
    else if (contentFlags & 0x1) tag += " scope=\"col\"";
  } else {
    tag = "<td";
  }
  s.break_owed[tl] = 1;

  // Width.
  const bool epub = IsEpub(ri);
  const unsigned left = RecU16(cell, 4), right = RecU16(cell, 6);
  // Both edges are unsigned, so a right edge that is not beyond the left one gives 0 instead of
  // wrapping to a huge width.
  unsigned widthPx = TwipsToPixels(right > left ? right - left : 0);
  {
    int leftBorder = CellBorderWidth(cell, kEdgeLeft), other = 0;
    // A zero result means the neighbour supplied the border to use. The border is taken off the
    // width unless that would leave nothing.
    if (GetNeighbourCellBorder(ri, cell, kEdgeLeft, leftBorder, &other, 1) == 0) leftBorder = other;
    if (static_cast<unsigned>(leftBorder) < widthPx) widthPx -= static_cast<unsigned>(leftBorder);
  }
  const bool full = r.table_full_width[tl] != 0;
  const unsigned tableWidth = r.table_width[tl];
  double widthPct = 0;
  // A cell of 1800 twips in a table of 7200 gets 25 percent. Without a table width the share comes
  // from the record itself, in parts of 28800: 7200 is 25 percent as well.
  if (full && tableWidth != 0) widthPct = (right > left ? right - left : 0) * 100.0 / tableWidth;
  else if (full) widthPct = RecU16(cell, 8) * 100.0 / 28800.0;
  bool widthKnown = CellColumnSpan(cell) < 2;
  cdrecord_info* pretable = PretableOf(ri, cell);
  cdrecord_info* begin = TableBeginOf(cell);
  const uint16_t* widths = ColumnWidths(tl);
  if (!widthKnown && column < 64 && widths[column] != 0) {
    // Exactly the spanned columns: the record stands at the region's last column.
    const unsigned span = CellColumnSpan(cell);
    // Column 3 with a span of 2 gives 3 + 1 - 2 = 2, so columns 2 and 3 are added up. A span
    // larger than the columns available starts at 0, and a zero width ends the sum early.
    const unsigned firstCol = column + 1 >= span ? column + 1 - span : 0;
    const bool proportional = ((RecU16(begin, 12) & 0x0001) || (RecU32(pretable, 4) & 0x1)) && tableWidth != 0;
    unsigned sumTwips = 0;
    for (unsigned c = firstCol; c <= column; ++c) {
      if (widths[c] == 0) break;
      sumTwips += widths[c];
    }
    widthPx = TwipsToPixels(sumTwips);
    // A percentage of 0 makes the width code below fall back to pixels.
    widthPct = proportional ? sumTwips * 100.0 / tableWidth : 0;
    widthKnown = sumTwips > 0;
  }
  // A negative value means the setting has not been read yet, so it is looked up once and kept in
  // call for the following cells. A generated id written here also holds back the automatic ones
  // further down.
  if (call.id_border < 0) call.id_border = NotesIniGetNumber("DrovantixEnableIDBorder");
  if (call.id_border > 0) {
    tag += (CellFlags(cell) & 0x02) ? RenderFmt(" id='%sDQtd4b%u'", DocumentIdPrefix(ri), RecU16(cell, 12))
                                    : RenderFmt(" id='%sDQtdb%u'", DocumentIdPrefix(ri), RecU8(cell, 10));
  }
  bool idWritten = call.id_border > 0;
  // Stays 0, and no align attribute is written, unless the width has to be taken from a paragraph
  // definition below; the alignment is read from that same record.
  uint16_t align = 0;
  cdrecord_info* cellAttributes = nullptr;
  ForCellRecords(cell, [&](cdrecord_info* n, int depth) {
    if (depth != 0) return true;
    // A merged cell with no known column widths takes its width from the first paragraph
    // definition it uses. A 0x83 record only refers to one by id, so the definition is searched
    // for backwards, with both ids remapped before they are compared.
    if (!widthKnown && (n->signature == 0xFF82 || n->signature == 0x83)) {
      cdrecord_info* def = n;
      if (n->signature == 0x83) {
        const uint16_t id = RemapPABID(ri, RecU16(n, 2));
        def = nullptr;
        for (cdrecord_info* p = n->previous; p != nullptr; p = p->previous)
          if (p->signature == 0xFF82 && RemapPABID(ri, RecU16(p, 4)) == id) {
            def = p;
            break;
          }
      }
      if (def != nullptr) {
        const unsigned lm = RecU16(def, 14), rm = RecU16(def, 16);
        unsigned edge = rm;
        bool found = true;
        // A right margin that is not beyond the left one gives no usable edge, so the cell's right
        // edge replaces it. Margins of 1440 and 4320 give 2880 twips; if even the cell edge does
        // not lie beyond the left margin, 96 pixels are used.
        if (lm >= rm) {
          edge = right;
          found = true;
        }
        widthPx = found && edge > lm ? TwipsToPixels(edge - lm) : 96;
        align = RecU16(def, 6);
        widthKnown = true;
      }
    }
    if (n->signature == 0xFF7B) {
      cellAttributes = n;
      return false;
    }
    return true;
  });
  if (cellAttributes != nullptr) {
    const std::string id = IdNameText(cellAttributes, 0);
    if (!id.empty()) {
      tag += " id='" + IdValue(ri, id) + "'";
      idWritten = true;
    }
    const std::string cls = IdNameText(cellAttributes, 1);
    if (!cls.empty() && !OtherGives(call, "class=")) tag += " class='" + AttrValue(cls) + "'";
    const std::string title = IdNameText(cellAttributes, 3);
    if (!title.empty()) tag += " title='" + AttrValue(title) + "'";
    std::string style = IdNameText(cellAttributes, 2);
    while (!style.empty() && style.back() == ' ') style.pop_back();
    if (!style.empty()) {
      if (style.back() != ';') style += ';';
      StyleAdd(ri, style);
      call.style_present = true;
    }
  }
  StyleAdd(ri, RenderFmt("vertical-align:%s;", VerticalAlign(CellFlags(cell))));
  if (!OtherGives(call, "width=") && !SparseWithoutWidth(ri)) {
    bool pixel = true;
    if (full) {
      // The fixed columns of a full width table are marked in two 32-bit words: column 35 is bit 3
      // of the second. Fixed columns, and columns without a percentage, are written in pixels;
      // columns from 64 up count as not fixed.
      const uint32_t bits = column < 32 ? RecU32(pretable, 10) : RecU32(pretable, 14);
      const bool fixedColumn = column < 64 && ((bits >> (column % 32)) & 1u) != 0;
      pixel = fixedColumn || widthPct <= 0;
    }
    if (epub) StyleAdd(ri, pixel ? RenderFmt("width:%upx;", widthPx) : RenderFmt("width:%2.0f%%;", widthPct));
    else tag += pixel ? RenderFmt(" width='%u'", widthPx) : RenderFmt(" width='%2.0f%%'", widthPct);
  }
  // Kinds 1 and 4 tie data cells to headers by id: the header in column 1 gets the prefix and
  // "c2", and the cells below name the same text in their headers attribute. Kinds 2 and 3 use the
  // scope attribute, unless the content flags have already written one.
  switch (kind) {
    case 1:
      if (row == 0) {
        if (!idWritten) {
          tag += RenderFmt(" id='%sc%u'", DocumentIdPrefix(ri), column + 1);
          idWritten = true;
        }
      } else if (!OtherGives(call, "headers=")) {
        tag += RenderFmt(" headers='%sc%u'", DocumentIdPrefix(ri), column + 1);
      }
      break;
    case 2:
      if (row == 0 && !OtherGives(call, "scope=") && !(contentFlags & 0x3)) tag += " scope='col'";
      break;
    case 3:
      if (column == 0 && !OtherGives(call, "scope=") && !(contentFlags & 0x3)) tag += " scope='row'";
      break;
    case 4:
      if (column == 0) {
        if (!idWritten) {
          tag += RenderFmt(" id='%sr%u'", DocumentIdPrefix(ri), row + 1);
          idWritten = true;
        }
      } else if (!OtherGives(call, "headers=")) {
        tag += RenderFmt(" headers='%sr%u'", DocumentIdPrefix(ri), row + 1);
      }
      break;
    default:
      break;
  }
  if (!idWritten && HasOpt(s.option_flags4, kOptAutoTagCell) && !OtherGives(call, "id=")) {
    tag += s.table_level < 2 ? RenderFmt(" id='tbl%u_r%u_c%u'", r.table_numbers[tl], row + 1, column + 1)
                             : RenderFmt(" id='n%utbl%u_r%u_c%u'", s.table_level, r.table_numbers[tl], row + 1,
                                         column + 1);
  }
  std::string imageDeclarations;
  NotesStatus cellStatus = NOERROR;
  // An image that fails does not stop the cell: the status is kept and returned at the end. The
  // declarations are held back so that a border branch can put them in with its own, and each
  // branch that does so clears them against a second use.
  if (!StandardTags(ri)) cellStatus = CellBackgroundImage(ri, cell, &imageDeclarations);

  // Borders.
  const uint16_t tflags = RecU16(begin, 12);
  // Framed cells have a ridge or groove bit in the table flags, or a colour of their own in the
  // pretable record, three bytes from offset 34. Ridge wins over groove. In a tabbed table the
  // colour is transparent, so the borders keep their width but are not seen.
  const bool framed = (tflags & 0x000C) != 0 || (RecU16(pretable, 32) & 0x0001) != 0;
  const char* styleWord = (tflags & 0x0008) ? "ridge" : (tflags & 0x0004) ? "groove" : "solid";
  std::string frameColor = "black";
  if (r.table_tabbed[tl]) frameColor = "transparent";
  else if (RecU16(pretable, 32) & 0x0001)
    frameColor = RenderFmt("#%02x%02x%02x", RecU8(pretable, 34), RecU8(pretable, 35), RecU8(pretable, 36));
  int bTop = CellBorderWidth(cell, kEdgeTop), bRight = CellBorderWidth(cell, kEdgeRight);
  int bBottom = CellBorderWidth(cell, kEdgeBottom), bLeft = CellBorderWidth(cell, kEdgeLeft);
  {
    int other = 0;
    if (GetNeighbourCellBorder(ri, cell, kEdgeLeft, bLeft, &other, 1) == 0) bLeft = other;
    // The bottom border is taken over from the neighbour just for a cell of one column; the left
    // border is taken over for any span.
    if (CellColumnSpan(cell) == 1 && GetNeighbourCellBorder(ri, cell, kEdgeBottom, bBottom, &other, 1) == 0)
      bBottom = other;
  }
  // Twips, 1440 to the inch: a vertical value of 72 becomes 0.0500in. The vertical value is
  // written first, as the CSS shorthand expects.
  const unsigned padH = r.cell_padding_h[tl], padV = r.cell_padding_v[tl];
  const std::string padding =
      padH != 0 || padV != 0 ? RenderFmt("padding: %6.4fin %6.4fin; ", padV / 1440.0, padH / 1440.0) : std::string();
  const int16_t mode = r.table_border_mode[tl];
  const bool cssBorders = HasOpt(s.option_flags1, kOptCSSBorders);
  // These two modes draw one border around the cell, with the left width standing for all four
  // sides.
  if (mode == 0 || mode == 1) {
    if (framed) {
      StyleAdd(ri, imageDeclarations + padding);
      StyleAdd(ri, bLeft != 0 ? RenderFmt("border:%dpx %s %s;", bLeft, styleWord, frameColor.c_str()) : "border:none;");
    } else {
      // Neither document type gives a cell a border attribute: with standard tags too the border is a style.
      StyleAdd(ri, bLeft != 0 ? imageDeclarations + RenderFmt("border:%dpx solid black;", bLeft)
                              : imageDeclarations + "border:none;");
    }
    imageDeclarations.clear();
  } else if (cssBorders && !Sparse(ri) && !r.no_borders[tl] && !OtherGives(call, "class=")) {
    if (framed) {
      std::string d = imageDeclarations + padding;
      auto side = [&](const char* name, int w) {
        return w != 0 ? RenderFmt("border-%s: %dpx %s %s; ", name, w, styleWord, frameColor.c_str())
                      : RenderFmt("border-%s: none; ", name);
      };
      if (bTop == bRight && bRight == bBottom && bBottom == bLeft)
        d += bTop != 0 ? RenderFmt("border: %dpx %s %s; ", bTop, styleWord, frameColor.c_str()) : "border: none; ";
      else
        d += side("top", bTop) + side("left", bLeft) + side("right", bRight) + side("bottom", bBottom);
      StyleAdd(ri, d);
      imageDeclarations.clear();
    } else {
      // One digit for each side, in the order top, right, bottom, left: widths 1, 0, 1 and 2 give
      // "1012" and the class "brdr1012".
      const std::string code = RenderFmt("%d%d%d%d", bTop % 10, bRight % 10, bBottom % 10, bLeft % 10);
      if (HasOpt(s.option_flags2, kOptMoveStylesInline)) {
        const char* rule = nullptr;
        for (uint16_t i = 0; i < r.border_class_count && i < kRenderBorderClasses; ++i)
          if (code == r.border_class_codes[i]) rule = r.border_class_texts[i];
        // A combination that was not registered takes the first registered rule, so the cell still
        // gets a border.
        if (rule == nullptr && r.border_class_count > 0) rule = r.border_class_texts[0];
        if (rule != nullptr) {
          // Whatever stands up to the opening brace is the selector, which has no place in a style
          // attribute.
          const char* brace = std::strchr(rule, '{');
          std::string decl = brace != nullptr ? brace + 1 : rule;
          while (!decl.empty() && decl.back() == ' ') decl.pop_back();
          if (!decl.empty() && decl.back() != ';') decl += ';';
          StyleAdd(ri, decl);
        }
      } else {
        tag += " class='brdr" + code + "'";
      }
    }
  }
  if (!imageDeclarations.empty()) StyleAdd(ri, imageDeclarations);

  // Alignment, background, vertical alignment, spans.
  if (!OtherGives(call, "align=") && !Sparse(ri) && !HasOpt(s.option_flags1, kOptForceParagraphs)) {
    if (align == 1) tag += " align='right'";
    else if (align == 2) tag += " align='justify'";
    else if (align == 3) tag += " align='center'";
  }
  // Emptied first, so that a table nested in this cell does not pick up the colour of the cell
  // before it. PageColorFor reads the slot from one level deeper.
  r.cell_background[tl][0] = '\0';
  if (!OtherGives(call, "bgcolor=") && !Sparse(ri)) {
    std::string attrs;
    WriteCellBackground(ri, cell, &attrs, false);
    tag += attrs;
    const size_t at = attrs.find("bgcolor=");
    if (at != std::string::npos) {
      // Eight characters further on stands the opening quote, single or double, and the same
      // character is looked for as the end. For " bgcolor='#c0c0c0'" the quotes are at 9 and 17,
      // which gives 7 characters. A value of more than 19 is not kept.
      const size_t q = at + 8;
      const size_t close = attrs.find(attrs[q], q + 1);
      const std::string value = close != std::string::npos ? attrs.substr(q + 1, close - q - 1) : std::string();
      if (value.size() <= 19) std::memcpy(r.cell_background[tl], value.c_str(), value.size() + 1);
    }
  }
  // The cell's style names its vertical alignment; EPUB chapters (HTML5 in EPUB 3) have no valign attribute.
  if (column != 0 && CellFlags(cell) != g_row_flags[tl] && !OtherGives(call, "valign=") &&
      !Sparse(ri) && !IsEpub(ri))
    tag += std::string(" valign='") + VerticalAlign(CellFlags(cell)) + "'";
  if (CellColumnSpan(cell) > 1) tag += RenderFmt(" colspan='%u'", CellColumnSpan(cell));
  if (CellRowSpan(cell) > 1) {
    tag += RenderFmt(" rowspan='%u'", CellRowSpan(cell));
    // Lets the next call return to the cell remembered for this region.
    r.resume_pending[tl] = 1;
  }
  // The framed border branches write the padding themselves; an unframed cell gets it here.
  if (!framed && !padding.empty()) StyleAdd(ri, padding);
  const unsigned minHeight = RecU16(pretable, 20);
  // Takes 95 percent of the minimum height before the conversion: 1440 twips become 1368.
  if (minHeight != 0) StyleAdd(ri, RenderFmt("height:%upx;", TwipsToPixels(minHeight * 95u / 100u)));
  if (call.has_other) {
    const std::string attrs = RawAttributes(ri, call.other_text, tag, {"style"});
    if (!attrs.empty()) tag += " " + attrs;
  }
  const std::string style = ScratchText(&r.stream_2);
  if (!style.empty()) {
    std::string escaped;
    const std::string full = std::string(s.style_open_text != nullptr ? s.style_open_text : "") + style +
                             (s.style_close_text != nullptr ? s.style_close_text : "");
    // The text goes between double quotes and may hold some itself, as in the background image's
    // url(""), so it is escaped as a whole, together with the opening and closing text from the
    // settings.
    EscapeHtmlAttribute(escaped, full.data(), full.size(), '"');
    tag += " style=\"" + AsciiAttribute(escaped) + "\"";
  }
  ScratchClear(&r.stream_2);
  tag += ">";
  Put(ri, tag);
  PushPendingCloseTag(ri, th ? "</th>" : "</td>");
  // The attributes are used up; content that follows must not inherit them.
  call.has_other = false;
  call.other_text.clear();
  r.table_level_cells[tl] = cell;
  // The walk goes on inside the record that was written, which for a merged region is the owner
  // and not the position.
  r.current_node = cell->next;
  return cellStatus;
}
