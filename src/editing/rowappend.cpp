// The row filter and per-column settings of a row appended with labels (see rowappend.h).
#include "editing/rowappend.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "richtext/fontspec.h"
#include "builders/graphic.h"
#include "chunk/rtchunki.h"
#include "editing/alterinfo.h"
#include "editing/executor.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/records/recordkinds.h"
#include "session/cnumbers.h"
#include "session/colors.h"
#include "session/lsxsessi.h"
#include "session/nocase.h"
#include "session/property.h"

namespace {

constexpr uint32_t kCellSize = 18;
constexpr uint32_t kTextHeader = 8;
constexpr uint32_t kRowHeightSize = 4;
constexpr uint32_t kLabelSize = sizeof(CDTABLELABEL);
constexpr uint32_t kLabelMax = 127;
// Four header bytes, six 16-bit value lengths (12 bytes) and ten bytes left zero; the values
// follow from here.
constexpr uint32_t kIdNameHead = 26;
constexpr uint16_t kResourceNamedElement = 3;
constexpr uint16_t kResourceClassImage = 19;

// The option string of a column, or null.
const char* ColumnOptions(alter_info* ai, uint32_t column) {
  const sessionglobals_info* g = ai->session != nullptr ? ai->session->globals : nullptr;
  // The column comes from a record byte, so it can reach 255 and must be checked before it indexes
  // the labels. An empty string counts as no options.
  if (g == nullptr || column >= static_cast<uint32_t>(kMaxRowLabels)) return nullptr;
  const char* options = g->row_labels[column];
  return options != nullptr && options[0] != '\0' ? options : nullptr;
}

// The value of a key of the option string, as a string (the session's option buffer is reused by every read).
bool Option(alter_info* ai, const char* options, const char* key, std::string* value) {
  // The result is copied out at once, so a value outlives the next read. When the key is not
  // found, value keeps what it held.
  char* buffer = ai->session->scratch1;
  buffer[0] = '\0';
  if (GetPropertyString(options, key, buffer) == 0) return false;
  value->assign(buffer, strnlen(buffer, kScratchSize - 1));
  return true;
}

// A colour text upper-cased and parsed: 0 with index and rgb, else 1028.
NotesStatus Colour(std::string text, uint16_t* index, uint32_t* rgb) {
  for (char& c : text) c = static_cast<char>(ToUpperAscii(c));
  return ParseColorName(text.c_str(), index, rgb, nullptr);
}

// The column's background colour and vertical alignment, set in the cell's bytes.
void ApplyCellOptions(uint8_t* cell, uint32_t length, alter_info* ai) {
  mergerun_info& row = ai->merge;
  // Each outer cell re-arms the three "first one only" flags that FilterAppendedRowRecord and
  // WriteCellText clear: paragraph, paragraph reference, text run.
  row.row_flags[0] = row.row_flags[1] = row.row_flags[2] = 1;
  // Kept for WriteCellText, which sees only the text run and could not tell its column otherwise.
  // It is set before the length test, so even a short cell record updates it.
  row.cell_column = length > 3 ? cell[3] : 0;
  const char* options = ColumnOptions(ai, row.cell_column);
  if (options == nullptr || length < kCellSize) return;
  std::string value;
  uint16_t index = 0;
  uint32_t rgb = 0;
  // A colour that does not parse leaves the cell's own index and bit 0x01 as they were.
  if (Option(ai, options, "CellColor=", &value) && Colour(value, &index, &rgb) == 0) {
    le::PutU16(cell, 16, index);
    cell[11] = static_cast<uint8_t>(cell[11] | 0x01);
  }
  if (const char* align = FindTextNoCase(options, "VertAlign=")) {
    align += std::strlen("VertAlign=");
    if (NoCaseCmpN(align, "Center", 6) == 0) cell[11] = static_cast<uint8_t>(cell[11] | 0x20);
    else if (NoCaseCmpN(align, "Bottom", 6) == 0) cell[11] = static_cast<uint8_t>(cell[11] | 0x80);
  }
}

// The CDTABLECELL_IDNAME of the "CellHTML" keys, in a block sized from its six values.
NotesStatus WriteCellAttributes(alter_info* ai, const char* options) {
  static const char* const kKeys[6] = {"CellHTMLID=",    "CellHTMLClass=", "CellHTMLStyle=",
                                       "CellHTMLTitle=", "CellHTMLOther=", "CellHTMLName="};
  std::string values[6];
  // With "a1" as id, "box" as class and no other key, total is 26 + 2 + 3 = 31: the length word
  // says 31 and 32 bytes are written. A key that is not given counts as length 0.
  size_t total = kIdNameHead;
  for (int i = 0; i < 6; ++i) {
    Option(ai, options, kKeys[i], &values[i]);
    total += values[i].size();
  }
  if (total > 0xFFFE) return kAlterNoMemory;  // six values of at most 4,095 bytes each never get here
  const uint32_t length = static_cast<uint32_t>(total);
  std::string record(length + (length & 1u), '\0');
  uint8_t* bytes = reinterpret_cast<uint8_t*>(record.data());
  le::PutU16(bytes, 0, SIG_CD_TABLECELL_IDNAME);
  le::PutU16(bytes, 2, static_cast<uint16_t>(length));  // the odd length stays in the word; the pad is written
  size_t at = kIdNameHead;
  for (int i = 0; i < 6; ++i) {
    // Lengths and bytes both follow the order of kKeys; the values have no terminators, so only
    // these words separate them.
    le::PutU16(bytes, 4 + 2 * i, static_cast<uint16_t>(values[i].size()));
    std::memcpy(bytes + at, values[i].data(), values[i].size());
    at += values[i].size();
  }
  return WriteRunRecord(ai, bytes, SIG_CD_TABLECELL_IDNAME, static_cast<uint32_t>(record.size()));
}

// A CDTABLELABEL with the text (cut to 127 characters) and the flags word.
NotesStatus WriteLabel(alter_info* ai, const std::string& text, uint16_t flags) {
  uint8_t label[kLabelSize] = {};
  le::PutU16(label, 0, SIG_CD_TABLELABEL);
  le::PutU16(label, 2, kLabelSize);
  // At most 127 bytes go into the zeroed buffer, so the label text stays null-terminated.
  std::memcpy(label + 4, text.data(), text.size() < kLabelMax ? text.size() : kLabelMax);
  le::PutU16(label, offsetof(CDTABLELABEL, Flags), flags);
  return WriteRunRecord(ai, label, SIG_CD_TABLELABEL, kLabelSize);
}

// The cell's first text run: the column's text and settings in its place.
NotesStatus WriteCellText(const uint8_t* record, uint32_t length, alter_info* ai) {
  mergerun_info& row = ai->merge;
  // Cleared before anything is written, so later text runs of this cell are dropped by the filter.
  row.row_flags[2] = 0;
  uint8_t header[kTextHeader] = {};
  std::memcpy(header, record, length < kTextHeader ? length : kTextHeader);
  // The new text keeps the kind of the run it stands for: a right-to-left column stays right-to-left.
  const uint16_t kind = le::U16(header, 0) == SIG_CD_BIDI_TEXT ? SIG_CD_BIDI_TEXT : SIG_CD_TEXT;
  const char* options = ColumnOptions(ai, row.cell_column);
  if (options == nullptr) {
    le::PutU16(header, 2, kTextHeader);  // the run without its text
    return WriteRunRecord(ai, header, kind, kTextHeader);
  }
  NotesStatus status = 0;
  auto step = [&status](NotesStatus s) { status = s; };
  uint32_t colour = 0;
  uint16_t colourFlags = 0;
  std::string text;
  std::string font;
  const bool hasText = Option(ai, options, "Text=", &text);
  if (hasText && Option(ai, options, "TextFont=", &font)) {
    ZeltoRTItem* item = ai->chunk != nullptr ? ai->chunk->item : nullptr;
    if (ParseFontString(font.c_str(), nullptr, item, ai->fontspec, ai->fontspec_flags) == 0) {
      // The font id is copied out and back because the byte array promises no alignment. If the
      // font string does not parse, the run keeps the font it came with.
      FONTID id;
      std::memcpy(&id, header + 4, sizeof id);
      ApplyFontSpec(&id, &colour, &colourFlags, &ai->fontspec[0], &ai->fontspec_flags[0]);
      std::memcpy(header + 4, &id, sizeof id);
    }
  }
  // A plain label such as "Total" has no "Text=" key, so the whole option string is the text;
  // "TextFont=" is then not looked at.
  if (!hasText) text = options;
  // A nonzero colour needs its own record, so the run is bracketed: begin, text, colour, end. With
  // colour 0 the text run stands alone.
  if (colour != 0) step(WriteBeginRecord(kind, 0, &ai->writer));
  step(WriteTextRunOfHeaderKind(text.data(), static_cast<uint32_t>(text.size()), header, &ai->writer));
  if (colour != 0) {
    step(WriteColorRecord(static_cast<uint8_t>(SIG_CD_COLOR), colour, colourFlags, &ai->writer));
    step(WriteEndRecord(kind, 0, &ai->writer));
  }
  std::string value;
  // Height and labels belong to the whole row, so they are taken from column 0 alone and not
  // repeated for other columns.
  if (row.cell_column == 0) {
    if (Option(ai, options, "RowHeight=", &value)) {
      uint8_t height[kRowHeightSize] = {};
      height[0] = static_cast<uint8_t>(SIG_CD_TABLEROWHEIGHT);
      height[1] = kRowHeightSize;
      const double twips = ReadDoubleC(value.c_str(), nullptr) * 1440.0;
      // The value is in inches, 1440 twips each: "0.5" gives 720. Zero, negative, NaN or 65536 and
      // more give 0, as converting a double outside the 16-bit range is undefined.
      le::PutU16(height, 2, twips > 0 && twips < 65536.0 ? static_cast<uint16_t>(twips) : 0);
      step(WriteRunRecord(ai, height, SIG_CD_TABLEROWHEIGHT, kRowHeightSize));
    }
    if (Option(ai, options, "TabLabel=", &value)) step(WriteLabel(ai, value, 2));
    if (Option(ai, options, "RowName=", &value)) step(WriteLabel(ai, value, 1));
  }
  if (Option(ai, options, "BackgroundImage=", &value))
    step(BuildGraphic(kResourceNamedElement, kResourceClassImage, value.c_str(), options, 1, ai));
  uint16_t index = 0;
  uint32_t rgb = 0;
  // ApplyCellOptions already put the palette index of this colour into the cell; this record adds
  // the exact rgb value.
  if (Option(ai, options, "CellColor=", &value) && Colour(value, &index, &rgb) == 0 && rgb != 0)
    step(WriteColorRecord(static_cast<uint8_t>(SIG_CD_TABLECELL_COLOR), rgb, 0, &ai->writer));
  // Without this test, a column with no such key would get a record of six empty values.
  if (FindTextNoCase(options, "CellHTML") != nullptr) step(WriteCellAttributes(ai, options));
  return status;
}

}  // namespace

// Changes the cell record in place. It has to run before the cell's text run reaches
// FilterAppendedRowRecord, which relies on the column and flags set here. Cells of nested tables
// are left alone, so they cannot disturb the outer cell's state.
NotesStatus ApplyAppendedRowCell(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai) {
  if (IsTableCellRecord(signature) && ai->merge.row_nesting == 0) ApplyCellOptions(record, length, ai);
  return 0;
}

// Call before the first record of a row: a nesting count left from earlier would make the filter
// drop the row's records.
void BeginAppendedRow(alter_info* ai) {
  mergerun_info& row = ai->merge;
  row.row_flags[0] = row.row_flags[1] = row.row_flags[2] = 1;
  row.row_nesting = 0;
}

// With keep false and status 0 the record is dropped. A replaced text run also leaves keep false,
// because its substitute has already been written here and copying the original would double it.
NotesStatus FilterAppendedRowRecord(const uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                                    bool* keep) {
  mergerun_info& row = ai->merge;
  *keep = false;
  // Begin and end records are themselves dropped. A nested table raises the count from 0 to 1, its
  // contents stop at the nonzero test below, and its end brings the count back to 0.
  if (IsTableEndRecord(signature)) {
    row.row_nesting = static_cast<int16_t>(row.row_nesting - 1);
    return 0;
  }
  if (IsTableBeginRecord(signature)) {
    row.row_nesting = static_cast<int16_t>(row.row_nesting + 1);
    return 0;
  }
  if (row.row_nesting != 0) return 0;
  if (IsTableCellRecord(signature)) {
    *keep = true;
  } else if (signature == SIG_CD_PARAGRAPH && row.row_flags[0]) {
    // Later paragraphs of the same cell are dropped, so the new cell starts with a single one.
    row.row_flags[0] = 0;
    *keep = true;
  } else if (signature == SIG_CD_PABREFERENCE && row.row_flags[1]) {
    row.row_flags[1] = 0;
    *keep = true;
  } else if (IsTextRunRecord(signature) && row.row_flags[2]) {
    return WriteCellText(record, length, ai);
  }
  return 0;
}
