// New tables (see table.h).
#include "builders/table.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "richtext/fontspec.h"
#include "builders/graphic.h"
#include "richtext/lengths.h"
#include "builders/links.h"
#include "builders/recordplan.h"
#include "richtext/editrun.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "richtext/rtitemi.h"
#include "session/cnumbers.h"
#include "session/colors.h"
#include "session/lsxsessi.h"
#include "session/property.h"

using builders::BuilderItem;
using builders::Option;
using builders::RecordPlan;

namespace {

// Writes a new table at the run's position: its paragraph definition, the pre-table attributes,
// the table begin, the cells row by row and the table end. BuildTable drives this and takes its
// settings from two places, the run's first text for the table and the session's label texts for
// the columns, each of which is parsed once before the cells are written. The attribute records
// are gathered in a RecordPlan and checked first, so one that is too long refuses the table with
// nothing written. After that the records go straight to the writer, and a failing write leaves
// the earlier ones in place. The first row also writes the columns' paragraph definitions, to
// which later rows refer by id.
constexpr NotesStatus kBadCount = 1028;
constexpr uint16_t kDefaultLeftMargin = 1440;
constexpr uint16_t kFitToWindowLeftMargin = 1080;
constexpr uint32_t kFractionUnit = 28800;  // fractional widths are parts of this
constexpr size_t kTableBeginFlagsAt = 12;
// Two 32-bit words of the pre-table record with one bit a column, columns 0 to 31 in the first and
// the following ones in the second.
constexpr size_t kSizingBits1At = 10, kSizingBits2At = 14;
constexpr uint16_t kResourceTypeNamed = 3;
constexpr uint16_t kResourceClassImage = 19;
constexpr uint16_t kBorderStyleImage = 10;
constexpr size_t kBorderStyleAt = 8;
constexpr size_t kRowLabelLimit = 127;

// Cuts off the fraction and keeps the result within 16 bits. The checks come before the cast
// because converting a value out of range, or one that is not a number, is undefined in C++.
uint16_t Clamp16(double value) {
  if (!std::isfinite(value) || value <= 0) return 0;
  if (value >= 65535.0) return 65535;
  return static_cast<uint16_t>(value);
}

// There are 1440 twips to an inch, so "1.5" gives 2160. A negative length gives 0, and 50 inches,
// which would be 72000, stops at 65535.
uint16_t InchesToTwips(const char* text) { return Clamp16(ReadDoubleC(text, nullptr) * 1440.0); }

bool Given(const char* options, const char* name) {
  Option v;
  return v.Read(options, name);
}

// The four border digits of "CellBorder=" (top, bottom, left, right): a digit stands for itself, S 1, D 2, N 0;
// anything else, and a missing character, repeats the digit before it (none before the first: 0).
struct CellBorders {
  // Both fields describe the same four sides, and the defaults mean a single line on each of them.
  uint8_t border = 0x55;      // 2 bits a side: left 0-1, right 2-3, top 4-5, bottom 6-7
  uint16_t border4 = 0x1111;  // 4 bits a side: left 0-3, right 4-7, top 8-11, bottom 12-15
};

// For "SD" the digits are 1, 2, 2, 2, since the two missing characters repeat the D. That makes
// the top single and the other sides double: border is 0x10 | 0x80 | 0x02 | 0x08 = 0x9A and
// border4 is 0x2122.
CellBorders ReadCellBorders(const char* options) {
  CellBorders b;
  Option v;
  if (!v.Read(options, "CellBorder=")) return b;
  uint8_t digits[4];
  uint8_t previous = 0;
  const size_t n = std::strlen(v.text);
  for (size_t i = 0; i < 4; ++i) {
    uint8_t d = previous;
    if (i < n) {
      const char c = v.text[i];
      if (std::isdigit(static_cast<unsigned char>(c))) d = static_cast<uint8_t>(c - '0');
      else if (c == 'S' || c == 's') d = 1;
      else if (c == 'D' || c == 'd') d = 2;
      else if (c == 'N' || c == 'n') d = 0;
    }
    // The digit is kept as the next side's starting value, which is how one character can stand
    // for all four sides.
    digits[i] = previous = d;
  }
  // Position order top, bottom, left, right: their single bit in the 2-bit byte and their nibble's shift.
  static const struct {
    uint8_t single;
    unsigned shift;
  } kSides[4] = {{0x10, 8}, {0x40, 12}, {0x01, 0}, {0x04, 4}};
  b.border = 0;
  b.border4 = 0;
  for (size_t i = 0; i < 4; ++i) {
    const uint8_t d = digits[i];
    if (d == 0) continue;
    // Two bits a side can only tell single from double, so any digit other than 0 and 2 counts as
    // single here. A 5 is kept in full only in the four-bit form.
    b.border = static_cast<uint8_t>(b.border | (d == 2 ? kSides[i].single << 1 : kSides[i].single));
    b.border4 = static_cast<uint16_t>(b.border4 | (d << kSides[i].shift));
  }
  return b;
}

// The border image resource: fixed part, server hint, file-path hint, replica id, image name.
void AddBorderImage(RecordPlan& plan, const char* options) {
  Option image, server, path, replica;
  if (!image.Read(options, "BorderImage=")) return;
  const std::string serverHint = server.Read(options, "BorderServer=") ? server.text : "";
  const std::string pathHint = path.Read(options, "BorderFilePath=") ? path.text : "";
  const std::string name = image.text;
  std::vector<uint8_t>& r = plan.Add(SIG_CD_HREFBORDER, sizeof(CDHREF));
  uint8_t* p = r.data();
  le::PutU32(p, 4, pathHint.empty() ? 0 : 0x0C);
  le::PutU16(p, 8, kResourceTypeNamed);
  le::PutU16(p, 10, kResourceClassImage);
  // The three length words stand in the order name, server, path, but the bytes that follow the
  // fixed part are in the order server, path, replica id, name.
  le::PutU16(p, 12, static_cast<uint16_t>(name.size() > 0xFFFF ? 0xFFFF : name.size()));
  le::PutU16(p, 14, static_cast<uint16_t>(serverHint.size() > 0xFFFF ? 0xFFFF : serverHint.size()));
  le::PutU16(p, 16, static_cast<uint16_t>(pathHint.size() > 0xFFFF ? 0xFFFF : pathHint.size()));
  uint8_t id[8] = {};
  // ParseReplica needs 16 characters, so the length is tested before the call. A wrong length or a
  // bad digit leaves eight zero bytes, which still take their place so that the name begins where
  // it is expected.
  if (replica.Read(options, "BorderReplica=") && std::strlen(replica.text) == 16 && !ParseReplica(replica.text, id))
    std::memset(id, 0, sizeof id);
  // Growing the vector may move its bytes, so nothing may be stored through p from here on.
  r.insert(r.end(), serverHint.begin(), serverHint.end());
  r.insert(r.end(), pathHint.begin(), pathHint.end());
  r.insert(r.end(), id, id + sizeof id);
  r.insert(r.end(), name.begin(), name.end());
}

// The records between the table's CDBEGIN and CDEND (or the pre-table record alone), built before anything is
// written. Each block is sized from the texts that go into it.
void PlanPreTable(RecordPlan& plan, editrun_info* ai, const char* options, uint16_t columns, uint16_t rows,
                  const sessionglobals_info* g) {
  LSXLsiSession* session = ai->session;
  // True when some option calls for more records than the pre-table record itself. Only then are
  // the records enclosed in a begin and an end, so an option that adds a record below must also be
  // tested here.
  const bool bracket = Given(options, "BorderColor=") || Given(options, "BorderStyle=") ||
                       Given(options, "BorderEffects=") || Given(options, "TableName=") ||
                       Given(options, "TabIndent=") || Given(options, "TabFont=") || Given(options, "TabsEqual=") ||
                       FindTextNoCase(options, "BorderThickness") != nullptr ||
                       FindTextNoCase(options, "TableHTML") != nullptr;
  if (bracket) plan.AddBracket(true, SIG_CD_PRETABLEBEGIN, 1);

  // The pre-table record; the table name (cut to what the record may hold) lengthens it.
  const size_t optionsLength = std::strlen(options);
  // A table name comes out of the option text and cannot be longer than it, so this is enough room
  // for it, up to the longest record allowed.
  const size_t capacity = std::min<size_t>(kPreTableFixedLength + optionsLength + 2, kRecordMaxLength);
  std::vector<uint8_t> pre(capacity, 0);
  le::PutU16(pre.data(), 0, SIG_CD_PRETABLEBEGIN);
  // Starts as the fixed length. ParseTableProperties raises it when it appends a table name, and
  // the word is read back after the call.
  le::PutU16(pre.data(), 2, kPreTableFixedLength);
  pre[8] = static_cast<uint8_t>(rows);
  pre[9] = static_cast<uint8_t>(columns);
  uint32_t sizing1 = 0, sizing2 = 0;
  for (uint16_t c = 0; c < columns && c < kMaxTableColumns; ++c) {
    // A column whose width flag is set gets its bit: column 1 sets 0x2 in the first word, and
    // column 33 sets 0x2 in the second.
    if (g->column_width_flags[c] == 0) continue;
    if (c < 32) sizing1 |= 1u << c;
    else sizing2 |= 1u << (c - 32);
  }
  le::PutU32(pre.data(), kSizingBits1At, sizing1);
  le::PutU32(pre.data(), kSizingBits2At, sizing2);
  ParseTableProperties(session, ItemOfRun(ai), SIG_CD_PRETABLEBEGIN, pre.data(), static_cast<uint32_t>(pre.size()), options, 1);
  const uint16_t preLength = le::U16(pre.data(), 2);
  // The length word is used only when it lies between the fixed length and the buffer's size;
  // otherwise the record is cut back to its fixed part.
  pre.resize(preLength >= kPreTableFixedLength && preLength <= pre.size() ? preLength : kPreTableFixedLength);
  // An empty entry holds the place in the order and then takes over the finished bytes.
  plan.Add(SIG_CD_PRETABLEBEGIN, 0) = std::move(pre);

  if (Given(options, "TabIndent=") || Given(options, "TabFont=") || Given(options, "TabsEqual=")) {
    std::vector<uint8_t>& tabs = plan.Add(SIG_CD_TABLABELFONT, kTabFontRecordLength);
    le::PutU16(tabs.data(), kTabFontVersionOffset, kTabFontRecordVersion);
    // The default font goes in before the options are parsed into the record.
    le::Store(tabs.data(), kTabFontFontOffset, FONTID{1, 0, 0, 10});
    ParseTableProperties(session, ItemOfRun(ai), SIG_CD_TABLABELFONT, tabs.data(), kTabFontRecordLength, options, 1);
  }
  if (bracket && (Given(options, "BorderColor=") || Given(options, "BorderStyle=") ||
                  Given(options, "BorderEffects=") || FindTextNoCase(options, "BorderThickness") != nullptr)) {
    std::vector<uint8_t>& border = plan.Add(SIG_CD_BORDERINFO, kBorderInfoLength);
    uint8_t* b = border.data();
    le::PutU16(b, 0, SIG_CD_BORDERINFO);
    le::PutU16(b, 2, kBorderInfoLength);
    le::PutU16(b, 24, 12);
    for (size_t at : {10, 12, 14, 16}) le::PutU16(b, at, 1);
    ParseBorderProperties(session, SIG_CD_BORDERINFO, b, kBorderInfoLength, options, 1);
    // The style can be read only after the parse above. AddBorderImage adds to the plan, which may
    // move the plan's entries, so border and b must not be used after this call.
    if (le::U16(b, kBorderStyleAt) == kBorderStyleImage) AddBorderImage(plan, options);
  }
  if (bracket && (FindTextNoCase(options, "TableHTML") != nullptr || FindTextNoCase(options, "TableName=") != nullptr)) {
    std::vector<uint8_t> idname(std::min<size_t>(kIdNameFixedLength + optionsLength, kRecordMaxLength), 0);
    // When the parser finds nothing to store, no record is planned.
    if (ParseHTMLAttributes(session, idname.data(), static_cast<uint32_t>(idname.size()), "Table", options)) {
      idname.resize(le::U16(idname.data(), 2));
      plan.Add(SIG_CD_IDNAME, 0) = std::move(idname);
    }
  }
  if (bracket) plan.AddBracket(false, SIG_CD_PRETABLEBEGIN, 1);
}

// The table's own paragraph definition (record in front of the table), its hide formula and its reference.
NotesStatus WriteTableDefinition(editrun_info* ai, uint16_t id, uint16_t left, bool hide) {
  uint8_t d[kPabLengthFull] = {};
  // The run's definition fills the first part of the longer record. The fields behind it start as
  // zero and are set one by one below.
  std::memcpy(d, ai->current_pab, kPabLength);
  le::PutU16(d, 0, SIG_CD_PABDEFINITION);
  le::PutU16(d, 2, kPabLengthFull);
  le::PutU16(d, 4, id);
  // The left margin and the first line start at the same place, so the paragraph has no indent of
  // its own. The extended fields repeat both values.
  le::PutU16(d, 14, left);
  le::PutU16(d, 18, left);
  le::PutU16(d, 16, 0);
  // The table's paragraph must not show up as a list item when the run's own paragraph is one.
  uint16_t flags = static_cast<uint16_t>(le::U16(d, 62) & ~(kPabFlagBullet | kPabFlagNumbered));
  if (hide) flags |= kPabFlagHideIf;
  le::PutU16(d, 62, flags);
  le::PutU16(d, 68, 0x8494);
  le::PutU16(d, kPabExtLeftOffset, left);
  le::PutU16(d, kPabExtFirstLineOffset, left);
  le::PutU16(d, kPabExtRightPercent, 100);
  le::PutU32(d, kPabExtMoreFlags, 1);
  le::PutU32(d, kPabExtExtendedFlags, 0);
  NotesStatus status = WriteRunRecord(ai, d, SIG_CD_PABDEFINITION, kPabLengthFull);
  // The flag set above and this record belong together: the definition says that a hide formula
  // exists, and the record names the same id.
  if (status == 0 && hide) status = WriteHideRecord(ai, id);
  if (status != 0) return status;
  uint8_t reference[4] = {static_cast<uint8_t>(SIG_CD_PABREFERENCE), 4, 0, 0};
  le::PutU16(reference, 2, id);
  return WriteRunRecord(ai, reference, SIG_CD_PABREFERENCE, 4);
}

// A column's paragraph definition: the run's definition moved inside the cell.
NotesStatus WriteColumnDefinition(editrun_info* ai, uint16_t id, uint16_t cellLeft, uint16_t cellRight, bool hide) {
  uint8_t d[kPabLengthFull] = {};
  std::memcpy(d, ai->current_pab, kPabLength);
  le::PutU16(d, 0, SIG_CD_PABDEFINITION);
  le::PutU16(d, 2, kPabLengthFull);
  le::PutU16(d, 4, id);
  // Positions are measured from the page, not from the cell, so the cell's left edge is part of
  // the limit.
  const int inner = static_cast<int>(cellLeft) + kCellInset;
  int left = le::U16(d, 14);
  int first = le::U16(d, 18);
  // Negative for a hanging paragraph, whose first line starts to the left of the others.
  const int indent = first - left;
  if (left < inner) {
    // The indent survives the move, and whichever edge is further left is set on the limit. With a
    // limit of 1500, left 1440 and first 1800 become 1500 and 1860; the hanging pair 1440 and 1080
    // becomes left 1860 and first 1500.
    if (indent < 0) {
      first = inner;
      left = first - indent;
    } else {
      left = inner;
      first = left + indent;
    }
  }
  // Covers a hanging paragraph whose left margin already lies inside the cell. With a limit of
  // 1500, left 1600 and first 1240 give first 1500, so the hang shrinks from 360 to 100.
  if (first < inner) first = inner;
  // In a cell narrower than the inset this can fall below zero, and Clamp16 then stores 0.
  const int right = static_cast<int>(cellRight) - kCellInset;
  le::PutU16(d, 14, Clamp16(left));
  le::PutU16(d, 18, Clamp16(first));
  le::PutU16(d, 16, Clamp16(right));
  uint16_t flags = static_cast<uint16_t>(le::U16(d, 62) & ~(kPabFlagBullet | kPabFlagNumbered));
  flags |= hide ? 0x0886 : 0x0086;
  le::PutU16(d, 62, flags);
  le::PutU16(d, 68, 0x0440);
  le::PutU16(d, kPabExtRightPercent, 100);
  NotesStatus status = WriteRunRecord(ai, d, SIG_CD_PABDEFINITION, kPabLengthFull);
  if (status == 0 && hide) status = WriteHideRecord(ai, id);
  return status;
}

// The item's current text header; its FONTID is the font of the next run.
void CurrentHeader(editrun_info* ai, uint8_t header[8]) { DefaultTextHeader(ai, header); }

// A column's option text, read once for all its cells.
struct ColumnSettings {
  const char* options = nullptr;  // none: an empty cell
  bool colour_given = false;      // "CellColor=" recognised
  uint16_t colour_index = 0;
  uint32_t colour = 0;
  uint16_t colour_flags = kColorFlagRGB;
  bool font_given = false;        // "TextFont=" parsed
  fontspec_info font[2]{};
  fontspecflags_info font_given_parts[2]{};
  uint8_t alignment = 0;          // kCellVCenter, kCellBottom or 0
  std::string text;
  bool row_height_given = false;
  uint16_t row_height = 0;
  bool tab_label_given = false, row_name_given = false;
  std::string tab_label, row_name;
  std::string background;         // "BackgroundImage=", empty: none
  std::vector<uint8_t> idname;    // the cell's CDTABLECELL_IDNAME (an odd length keeps its count), empty: none
};

ColumnSettings ReadColumn(editrun_info* ai, const char* options) {
  ColumnSettings c;
  // A column without a label text keeps the defaults, and the null options tell BuildTable to
  // write empty cells.
  if (options == nullptr) return c;
  c.options = options;
  Option v;
  if (v.Read(options, "CellColor=") && ParseColorName(v.text, &c.colour_index, &c.colour, &c.colour_flags) == 0)
    c.colour_given = true;
  if (v.Read(options, "TextFont=")) {
    ZeltoRTItem* item = BuilderItem(ai);
    AddFontTextFace(item, v.text);
    c.font_given = ParseFontString(v.text, nullptr, item, c.font, c.font_given_parts) == 0;
  }
  if (v.Read(options, "VertAlign=")) {
    if (StartsNoCase(v.text, "Center")) c.alignment = kCellVCenter;
    else if (StartsNoCase(v.text, "Bottom")) c.alignment = kCellBottom;
  }
  // A label without "Text=" is itself the cell's text, so a plain "Total" needs no option syntax.
  c.text = v.Read(options, "Text=") ? v.text : options;
  if ((c.row_height_given = v.Read(options, "RowHeight="))) c.row_height = InchesToTwips(v.text);
  if ((c.tab_label_given = v.Read(options, "TabLabel="))) c.tab_label.assign(v.text, strnlen(v.text, kRowLabelLimit));
  if ((c.row_name_given = v.Read(options, "RowName="))) c.row_name.assign(v.text, strnlen(v.text, kRowLabelLimit));
  if (v.ReadNonEmpty(options, "BackgroundImage=")) c.background = v.text;
  if (FindTextNoCase(options, "CellHTML") != nullptr) {
    // One byte more than the parser is told about, kept as the pad byte for a record of odd
    // length.
    std::vector<uint8_t> idname(std::min<size_t>(kIdNameFixedLength + std::strlen(options), kRecordMaxLength) + 1, 0);
    if (ParseHTMLAttributes(ai->session, idname.data(), static_cast<uint32_t>(idname.size() - 1), "Cell", options)) {
      // The cell's record has a signature of its own, so it is set after the parse has filled the
      // record.
      le::PutU16(idname.data(), 0, SIG_CD_TABLECELL_IDNAME);
      idname.resize(static_cast<size_t>(le::U16(idname.data(), 2)) + 1);  // the pad byte stays 0
      c.idname = std::move(idname);
    }
  }
  return c;
}

// "TextFont=" of a column: applied to the item's current FONTID, so that it stays in force. The pending run colour
// and its flags come back for the colour record of the cell's text.
void ApplyCellFont(editrun_info* ai, const ColumnSettings& c, uint32_t* colour, uint16_t* colourFlags) {
  ZeltoRTItem* item = BuilderItem(ai);
  if (!c.font_given || item == nullptr || item->state == nullptr) return;
  FONTID id{};
  std::memcpy(&id, &item->state->default_text_header.font, sizeof id);
  // Changes a copy of the item's font and stores it back, so the text header built next for this
  // cell already carries it.
  ApplyFontSpec(&id, colour, colourFlags, &c.font[0], &c.font_given_parts[0]);
  std::memcpy(&item->state->default_text_header.font, &id, sizeof id);
}

NotesStatus WriteCellText(editrun_info* ai, const char* text, uint32_t colour, uint16_t colourFlags) {
  uint8_t header[8];
  CurrentHeader(ai, header);
  const uint32_t length = text != nullptr ? static_cast<uint32_t>(std::strlen(text)) : 0;
  // Colour 0 means that none is pending, and a plain run is enough. Any other colour is written
  // right after the text, with both enclosed in a begin and an end that tie the colour to this
  // run.
  if (colour == 0) return WriteTextRun(text != nullptr ? text : "", length, header, &ai->writer);
  NotesStatus status = WriteBeginRecord(SIG_CD_TEXT, 0, &ai->writer);
  if (status == 0) status = WriteTextRun(text, length, header, &ai->writer);
  if (status == 0) status = WriteColorRecord(static_cast<uint8_t>(SIG_CD_COLOR), colour, colourFlags, &ai->writer);
  if (status == 0) status = WriteEndRecord(SIG_CD_TEXT, 0, &ai->writer);
  return status;
}

// The records after a cell's text: row height, tab label and row name (column 0), background image, cell colour
// and the cell's HTML attributes.
NotesStatus WriteCellExtras(editrun_info* ai, uint16_t column, const ColumnSettings& c) {
  NotesStatus status = 0;
  // These records describe the row, so they are written once a row, in its first cell. The texts
  // come from the first column's label, so each row gets the same height and names.
  if (column == 0) {
    if (c.row_height_given) {
      uint8_t height[4] = {static_cast<uint8_t>(SIG_CD_TABLEROWHEIGHT), 4, 0, 0};
      le::PutU16(height, 2, c.row_height);
      if ((status = WriteRunRecord(ai, height, SIG_CD_TABLEROWHEIGHT, sizeof height)) != 0) return status;
    }
    if (c.tab_label_given && (status = WriteTableLabel(2, c.tab_label.c_str(), static_cast<uint32_t>(c.tab_label.size()),
                                                       &ai->writer)) != 0)
      return status;
    if (c.row_name_given && (status = WriteTableLabel(1, c.row_name.c_str(), static_cast<uint32_t>(c.row_name.size()),
                                                      &ai->writer)) != 0)
      return status;
  }
  if (!c.background.empty() &&
      (status = BuildGraphic(kResourceTypeNamed, kResourceClassImage, c.background.c_str(), c.options, 1, ai)) != 0)
    return status;
  // Colour 0 gets no record of its own. The cell record still carries the colour index and the
  // background flag.
  if (c.colour_given && c.colour != 0 &&
      (status = WriteColorRecord(static_cast<uint8_t>(SIG_CD_TABLECELL_COLOR), c.colour, c.colour_flags,
                                 &ai->writer)) != 0)
    return status;
  // The size without the spare byte is the record's own count, and the pad byte stays in memory
  // behind it for an odd length.
  if (!c.idname.empty())
    return WriteRunRecord(ai, c.idname.data(), SIG_CD_TABLECELL_IDNAME, static_cast<uint32_t>(c.idname.size() - 1));
  return 0;
}

}  // namespace

NotesStatus BuildTable(uint16_t columns, uint16_t rows, editrun_info* ai) {
  if (ai == nullptr || ai->session == nullptr || ai->session->globals == nullptr) return kBadCount;
  // Also turns away the 0 that InsertTableEntry passes for a count too large for 16 bits.
  if (columns < 1 || columns > kTableMaxColumns || rows < 1 || rows > kTableMaxRows) return kBadCount;
  LSXLsiSession* session = ai->session;
  const sessionglobals_info* g = session->globals;
  // An empty text is treated like none, so the tests on options below need only one form.
  const char* options = ai->str1 != nullptr && ai->str1[0] != '\0' ? ai->str1 : nullptr;
  const bool fit = table_relative_widths != 0;
  // The hide formula is used only when the session holds a text that is neither empty nor as long
  // as the shared buffer.
  const bool hide = table_hide_formula != 0 && session->text_length != 0 && session->text_length < kSharedTextSize;

  // Everything before the table begin that is built from the options, checked before anything is written.
  RecordPlan preTable;
  if (options != nullptr) PlanPreTable(preTable, ai, options, columns, rows, g);
  // Write makes the same check, but by then the paragraph and the table's definition would already
  // be in the item.
  if (!preTable.Fits()) return builders::kRecordRefused;

  NotesStatus status = WriteParagraphRecord(ai);
  if (status != 0) return status;

  Option v;
  uint16_t left = kDefaultLeftMargin;
  const bool marginLeft = v.Read(options, "TableMarginLeft=");
  if (marginLeft) left = InchesToTwips(v.text);
  const bool marginRight = Given(options, "TableMarginRight=");

  const int level = WriterLevel(ai);
  const bool nested = ai->writer.table_level > 0;
  // The table's definition takes base and the columns take the ids after it. With 10 as the last
  // id, base is 12 and the first three columns get 13, 14 and 15.
  uint16_t base = static_cast<uint16_t>(ai->writer.last_pab_id + 2);
  if (options != nullptr && (marginLeft || marginRight || ai->writer.record_next_definition[level])) {
    const cdlist_info* list = ai->list;
    ZeltoRTItem* item = BuilderItem(ai);
    if (list == nullptr && item != nullptr && item->state != nullptr) list = item->state->loaded;
    for (const cdrecord_info* n = list != nullptr ? list->first : nullptr; n != nullptr; n = n->next) {
      // A record shorter than 6 bytes does not hold the id that is read at offset 4.
      if (n->signature != SIG_CD_PABDEFINITION || n->data == nullptr || n->length < 6) continue;
      const uint16_t id = le::U16(n->data, 4);
      // Moves base past each id already in the list. One pass is enough whatever the order, as
      // base ends one above the highest id found. 0xFFFF is left out because one more would wrap
      // to 0.
      if (id >= base && id < 0xFFFF) base = static_cast<uint16_t>(id + 1);
    }
    if ((status = WriteTableDefinition(ai, base, left, hide)) != 0) return status;
  }

  if (!preTable.Empty() && (status = preTable.Write(&ai->writer)) != 0) return status;
  // The comparison with FIT_TO_WINDOW is exact in case. The new margin replaces one given by
  // "TableMarginLeft=", and as the table's definition is already written, it affects only the
  // table begin and the cells.
  if (v.Read(options, "TableWidth=") && StartsNoCase(v.text, "FIT") && std::strcmp(v.text, "FIT_TO_WINDOW") == 0)
    left = kFitToWindowLeftMargin;

  // A table written inside a cell stands within that cell: it starts at the cell's inner edge (the paragraphs
  // of its cells hold page positions, as the cell's own do), and columns that together are wider than the
  // cell's inner width are narrowed to it, each keeping its share.
  std::vector<uint16_t> widths(g->column_widths, g->column_widths + columns);
  if (nested) {
    const uint16_t outerLeft = ai->writer.cell_left[level], outerRight = ai->writer.cell_right[level];
    // Holds only when some width is left between the insets, so the subtraction below cannot fall
    // below zero.
    if (outerRight > outerLeft + 2 * kCellInset) {
      const uint32_t room = static_cast<uint32_t>(outerRight - outerLeft - 2 * kCellInset);
      // A margin given in the options is kept even inside a cell.
      if (!marginLeft) left = static_cast<uint16_t>(outerLeft + kCellInset);
      uint64_t sum = 0;
      for (uint16_t w : widths) sum += w;
      // The sum is above room here, so the division is never by zero. Widths of 3000 and 1000 in a
      // room of 2000 become 1500 and 500, and rounding down keeps the total within the room.
      if (sum > room)
        for (uint16_t& w : widths) w = static_cast<uint16_t>(static_cast<uint64_t>(w) * room / sum);
    }
  }

  // The table begin.
  const uint16_t beginSignature = nested ? SIG_CD_NESTEDTABLEBEGIN : SIG_CD_TABLEBEGIN;
  uint8_t begin[kTableBeginLength] = {};
  begin[0] = static_cast<uint8_t>(beginSignature);
  begin[1] = kTableBeginLength;
  le::PutU16(begin, 2, left);
  le::PutU16(begin, 4, 40);
  le::PutU16(begin, 6, 60);
  le::PutU16(begin, 8, v.Read(options, "ColumnSpacing=") ? InchesToTwips(v.text) : 0);
  le::PutU16(begin, 10, v.Read(options, "RowSpacing=") ? InchesToTwips(v.text) : 0);
  // The lowest bit is set here only for a table without options. With options the record goes
  // through ParseTableProperties instead.
  le::PutU16(begin, kTableBeginFlagsAt, static_cast<uint16_t>(0x0002 | (options == nullptr && fit ? 0x0001 : 0)));
  if (options != nullptr) ParseTableProperties(session, ItemOfRun(ai), beginSignature, begin, sizeof begin, options, 1);
  if ((status = WriteRunRecord(ai, begin, beginSignature, sizeof begin)) != 0) return status;

  const CellBorders borders = ReadCellBorders(options);
  const uint16_t cellSignature = nested ? SIG_CD_NESTEDTABLECELL : SIG_CD_TABLECELL;
  std::vector<ColumnSettings> settings;
  settings.reserve(columns);
  // The session's row_labels are taken by column here: entry 0 serves the first cell of each row.
  // Columns beyond the last entry get empty cells.
  for (uint16_t column = 0; column < columns; ++column)
    settings.push_back(ReadColumn(ai, column < kMaxRowLabels ? g->row_labels[column] : nullptr));
  std::vector<uint16_t> columnIds(columns, 0);
  for (uint16_t row = 0; row < rows; ++row) {
    // Each row starts again at the table's left edge. x is wider than 16 bits, so a very wide
    // table does not wrap, and only the stored edges are clamped. With left 1440 and widths 2000
    // and 1500 the cells span 1440 to 3440 and 3440 to 4940.
    uint32_t x = left;
    for (uint16_t column = 0; column < columns; ++column) {
      const ColumnSettings& c = settings[column];
      const uint16_t width = widths[column];
      uint8_t cell[sizeof(CDTABLECELL)] = {};
      cell[0] = static_cast<uint8_t>(cellSignature);
      cell[1] = sizeof(CDTABLECELL);
      cell[2] = static_cast<uint8_t>(row);
      cell[3] = static_cast<uint8_t>(column);
      const uint16_t cellLeft = Clamp16(x);
      const uint16_t cellRight = Clamp16(static_cast<double>(x) + width);
      le::PutU16(cell, 4, cellLeft);
      le::PutU16(cell, 6, cellRight);
      // A column's share comes from the session's own widths, not the narrowed ones, because
      // table_width is the measure for those. A width of 2000 in a table of 8000 gives 7200 of
      // 28800 parts.
      if (fit && g->table_width != 0)
        le::PutU16(cell, 8, Clamp16(static_cast<double>(g->column_widths[column]) * kFractionUnit / g->table_width));
      x += width;
      cell[10] = borders.border;
      le::PutU16(cell, 12, borders.border4);
      cell[14] = 1;
      cell[15] = 1;
      uint8_t flags = static_cast<uint8_t>(kCellUse4BitBorders | c.alignment);
      if (c.colour_given) {
        le::PutU16(cell, 16, c.colour_index);
        flags |= kCellBackground;
      }
      cell[11] = flags;
      // The pending run colour starts at 0 in every cell; the column's font may set it.
      uint32_t runColour = 0;
      uint16_t runColourFlags = 0;
      // Must come before the cell's text is written, because the text header takes its font from
      // the item.
      ApplyCellFont(ai, c, &runColour, &runColourFlags);
      if ((status = WriteRunRecord(ai, cell, cellSignature, sizeof cell)) != 0) return status;
      if ((status = WriteParagraphRecord(ai)) != 0) return status;
      // A column has the same edges in each row, so one definition is enough. Later rows only
      // write a reference to the id stored here.
      if (row == 0) {
        columnIds[column] = static_cast<uint16_t>(base + 1 + column);
        if ((status = WriteColumnDefinition(ai, columnIds[column], cellLeft, cellRight, hide)) != 0) return status;
      }
      uint8_t reference[4] = {static_cast<uint8_t>(SIG_CD_PABREFERENCE), 4, 0, 0};
      le::PutU16(reference, 2, columnIds[column]);
      if ((status = WriteRunRecord(ai, reference, SIG_CD_PABREFERENCE, 4)) != 0) return status;

      if (c.options == nullptr) {
        status = WriteCellText(ai, "", 0, 0);
      } else {
        status = WriteCellText(ai, c.text.c_str(), runColour, runColourFlags);
        if (status == 0) status = WriteCellExtras(ai, column, c);
      }
      if (status != 0) return status;
    }
  }

  // Stands after the last cell and before the table end. A value that does not start with a number
  // gives 0.
  if (v.Read(options, "RowCycleMilliseconds=")) {
    uint8_t timer[sizeof(CDTIMERINFO)] = {};
    timer[0] = static_cast<uint8_t>(SIG_CD_TIMERINFO);
    timer[1] = sizeof(CDTIMERINFO);
    le::PutU32(timer, 2, static_cast<uint32_t>(std::strtol(v.text, nullptr, 10)));
    if ((status = WriteRunRecord(ai, timer, SIG_CD_TIMERINFO, sizeof timer)) != 0) return status;
  }
  // The end has to be of the same kind as the begin, nested or not.
  const uint16_t endSignature = nested ? SIG_CD_NESTEDTABLEEND : SIG_CD_TABLEEND;
  uint8_t end[sizeof(CDTABLEEND)] = {static_cast<uint8_t>(endSignature), sizeof(CDTABLEEND), 0, 0, 0, 0};
  if ((status = WriteRunRecord(ai, end, endSignature, sizeof end)) != 0) return status;

  if ((status = WriteParagraphRecord(ai)) != 0) return status;
  // Puts the text after the table back under the run's own paragraph definition, as the last
  // reference written was that of a column.
  if ((status = WriteCurrentReference(ai)) != 0) return status;
  uint8_t header[8];
  CurrentHeader(ai, header);
  return WriteTextRun("", 0, header, &ai->writer);
}

// A count above 16 bits is passed as 0, which BuildTable refuses. A plain cast would turn 65537
// into 1 and write a table nobody asked for.
NotesStatus InsertTableEntry(editrun_info* ai) {
  return BuildTable(static_cast<uint16_t>(ai->n1 > 0xFFFF ? 0 : ai->n1), static_cast<uint16_t>(ai->n2 > 0xFFFF ? 0 : ai->n2),
                    ai);
}
