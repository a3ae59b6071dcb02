// Shared option groups of the element builders and the media code: CSS-style lengths, border settings (CDBORDERINFO), the HTML
// attributes an element carries into web rendering (CDIDNAME) and the properties of a table (CDTABLEBEGIN,
// CDPRETABLEBEGIN, the tab-label font record and the table's CDBORDERINFO).
//
// Options are read from the operation's property string (session/property.h). Every parser that writes a variable
// part into a record takes the capacity of the caller's record buffer: nothing is ever written past it, and no
// record grows beyond 65,535 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/api.h"
#include "session/colors.h"

class LSXLsiSession;
class ZeltoRTItem;

#pragma pack(push, 1)
// A CSS-style length, stored in the layer box-size and positioning records exactly in this form.
struct length_value {
  uint16_t flags;   // kLengthAuto, kLengthInherit
  double length;
  uint8_t unit;     // kLengthUnit*
  uint8_t reserved;
};
#pragma pack(pop)
static_assert(sizeof(length_value) == 12);

constexpr uint16_t kLengthAuto = 0x0001;
constexpr uint16_t kLengthInherit = 0x0002;
constexpr uint8_t kLengthUnitNone = 0, kLengthUnitTwips = 1, kLengthUnitPixels = 2, kLengthUnitPercent = 3,
                  kLengthUnitEm = 4, kLengthUnitEx = 5, kLengthUnitCh = 6;

// Fixed parts of the records written here.
constexpr uint32_t kBorderInfoLength = 58;     // CDBORDERINFO
constexpr uint32_t kIdNameFixedLength = 26;    // CDIDNAME / CDTABLECELL_IDNAME
constexpr uint32_t kPreTableFixedLength = 44;  // CDPRETABLEBEGIN, the table name follows
constexpr uint32_t kTableBeginLength = 14;     // CDTABLEBEGIN
constexpr uint32_t kTabFontRecordLength = 62;  // the tab-label font record (0xFF5C) as the table builder writes it
constexpr uint16_t kTabFontRecordVersion = 14;  // its version word; a tab font is kept from this version on
// Offsets in the tab-label font record (0xFF5C).
constexpr size_t kTabFontVersionOffset = 40;   // u16 version word
constexpr size_t kTabFontIndentOffset = 42;    // u16 tab indent in twips
constexpr size_t kTabFontEqualOffset = 44;     // u16 equal-width tabs (1) or not (0)
constexpr size_t kTabFontFontOffset = 48;      // FONTID of the tab labels
constexpr size_t kTabFontColorOffset = 56;     // COLOR_VALUE of the tab labels (records of 62 bytes or more)
// Longest record the writer takes: the CDIDNAME and CDPRETABLEBEGIN parsers never build a longer one.
constexpr uint32_t kRecordMaxLength = 65535;

// Reads a length ("auto", "inherit", "12px", "50%", "2in", "3em", "1ex", "4ch") into *value, which the caller has
// cleared (flags are only ever set). keepUnit 1 keeps the unit the caller set when the text names none; with 0 the
// unit defaults to pixels. Inches are stored as twips (unit 1).
void ParseLengthValue(length_value* value, const char* text, int keepUnit);

// Appends the length as CSS text to the text already in out (capacity outSize, always terminated): "auto ",
// "inherit ", then "%fin" (twips / 1,440), "%dpx", "%d%%", "%ldem", "%ldex" or "%ldch" by unit; a trailing blank
// left by a flag is removed. What does not fit is cut.
void FormatLengthValue(const length_value* value, char* out, size_t outSize);

// A border width in pixels: "thin", "medium", "thick", or a number with in, cm, mm, pt, px, em or ex, or a bare
// positive integer; anything else gives the default. 15 twips to a pixel.
uint16_t ParseBorderWidth(const char* value, uint16_t defaultWidth);

// Fills a CDBORDERINFO (signature 0xFFFC only; other signatures do nothing) of recordLength bytes (at least 58)
// from the Border*, Outer* and Padding* options. isNew 1 when the record is being built. Returns 0.
NotesStatus ParseBorderProperties(LSXLsiSession* session, uint16_t signature, uint8_t* record, uint32_t recordLength,
                                  const char* properties, int isNew);

// Fills a CDIDNAME whose six length words are 0 from "<prefix>HTMLID=", "...HTMLClass=", "...HTMLStyle=",
// "...HTMLTitle=", "...HTMLOther=" and "...HTMLName=" (else "<prefix>Name="). The record buffer holds capacity
// bytes (at least 26); a value that does not fit in what is left of it is not stored (its length stays 0). The
// record's length word becomes 26 plus the stored lengths. Returns 1 when at least one non-empty value was stored.
int ParseHTMLAttributes(LSXLsiSession* session, uint8_t* record, uint32_t capacity, const char* prefix,
                        const char* properties);

// Sets the properties of a table record from the option text: CDTABLEBEGIN (0xA3, 0xCF), CDPRETABLEBEGIN (0xFFFB,
// its name cut to what the buffer of capacity bytes holds), the tab-label font record (0xFF5C) or CDBORDERINFO
// (0xFFFC). Other signatures do nothing. item is the item whose font table names the tab font (may be null).
// Returns 0, or the status of ParseFontString for a rejected TabFont= value.
NotesStatus ParseTableProperties(LSXLsiSession* session, ZeltoRTItem* item, uint16_t signature, uint8_t* record,
                                 uint32_t capacity, const char* properties, int isNew);

// Colour texts as the table and border options give them: the session's colour reader under the builders' name.
inline NotesStatus ParseOptionColor(const char* text, uint16_t* index, uint32_t* rgb, uint16_t* flags) {
  return ParseColorName(text, index, rgb, flags);
}
