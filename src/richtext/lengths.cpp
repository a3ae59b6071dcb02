// Lengths, border widths, border records, HTML attribute records and table properties from option texts.
#include "richtext/lengths.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "richtext/fontspec.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "richtext/rtitemi.h"
#include "session/cnumbers.h"
#include "session/colors.h"
#include "session/lsxsessi.h"
#include "session/nocase.h"
#include "session/property.h"

namespace {

// Option values are read into a buffer of the parser's own: the property string may itself live in one of the
// session's scratch buffers.
struct OptionValue {
  char text[kPropertyStringLimit + 1];
  bool Read(const char* properties, const char* name) {
    text[0] = '\0';
    return properties != nullptr && GetPropertyString(properties, name, text) != 0;
  }
};

// The text's leading decimal number (optional sign, digits, fraction); 0 when there is none.
double LeadingNumber(const char* text) {
  if (text == nullptr) return 0.0;
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  char digits[64];
  size_t n = 0;
  if (*p == '-' || *p == '+') digits[n++] = *p++;
  bool any = false;
  while (std::isdigit(static_cast<unsigned char>(*p)) && n < sizeof digits - 2) {
    digits[n++] = *p++;
    any = true;
  }
  if (*p == '.' && n < sizeof digits - 2) {
    digits[n++] = *p++;
    while (std::isdigit(static_cast<unsigned char>(*p)) && n < sizeof digits - 1) {
      digits[n++] = *p++;
      any = true;
    }
  }
  if (!any) return 0.0;
  digits[n] = '\0';
  return ReadDoubleC(digits, nullptr);
}

// A 16-bit count of twips or pixels from a double, cut toward zero and held to 0..65535.
uint16_t ToWord(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 65535.0) return 65535;
  return static_cast<uint16_t>(v);
}

uint16_t InchesToTwips(const char* text) { return ToWord(LeadingNumber(text) * 1440.0); }

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Lengths
// ---------------------------------------------------------------------------------------------------------------

void ParseLengthValue(length_value* value, const char* text, int keepUnit) {
  if (value == nullptr || text == nullptr) return;
  const size_t n = std::strlen(text);
  if (FindTextNoCase(text, "auto") != nullptr) {
    value->flags |= kLengthAuto;
    if (n == 4 && keepUnit == 0) return;
  }
  if (FindTextNoCase(text, "inherit") != nullptr) {
    value->flags |= kLengthInherit;
    if (n == 7 && keepUnit == 0) return;
  }
  value->length = LeadingNumber(text);
  if (keepUnit == 0) value->unit = kLengthUnitPixels;
  if (value->flags & (kLengthAuto | kLengthInherit)) {
    value->unit = kLengthUnitNone;
    return;
  }
  if (FindTextNoCase(text, "px") != nullptr) {
    value->unit = kLengthUnitPixels;
  } else if (std::strchr(text, '%') != nullptr) {
    value->unit = kLengthUnitPercent;
  } else if (FindTextNoCase(text, "in") != nullptr) {
    value->unit = kLengthUnitTwips;
    value->length = value->length * 1440.0;
  } else if (FindTextNoCase(text, "ch") != nullptr) {
    value->unit = kLengthUnitCh;
  } else if (FindTextNoCase(text, "em") != nullptr) {
    value->unit = kLengthUnitEm;
  } else if (FindTextNoCase(text, "ex") != nullptr) {
    value->unit = kLengthUnitEx;
  }
}

void FormatLengthValue(const length_value* value, char* out, size_t outSize) {
  if (value == nullptr || out == nullptr || outSize == 0) return;
  size_t used = strnlen(out, outSize);
  if (used >= outSize) {  // an unterminated buffer: terminate it where it ends
    out[outSize - 1] = '\0';
    used = outSize - 1;
  }
  auto append = [&](const char* piece) {
    size_t room = outSize - used;
    int written = std::snprintf(out + used, room, "%s", piece);
    used += (written < 0) ? 0 : (static_cast<size_t>(written) < room ? static_cast<size_t>(written) : room - 1);
  };
  const length_value v = *value;  // a packed copy: no unaligned reads
  if (v.flags & kLengthAuto) append("auto ");
  if (v.flags & kLengthInherit) append("inherit ");
  char piece[64];
  piece[0] = '\0';
  // A stored length that is not a number is no length (0); an infinite one is the largest written.
  const double length = std::isnan(v.length) ? 0.0 : v.length;
  const double clamped = length > 2e18 ? 2e18 : (length < -2e18 ? -2e18 : length);
  const long whole = static_cast<long>(clamped);
  const int small = whole > INT_MAX ? INT_MAX : (whole < INT_MIN ? INT_MIN : static_cast<int>(whole));
  switch (v.unit) {
    case kLengthUnitTwips: FormatC(piece, sizeof piece, "%fin", clamped / 1440.0); break;
    case kLengthUnitPixels: std::snprintf(piece, sizeof piece, "%dpx", small); break;
    case kLengthUnitPercent: std::snprintf(piece, sizeof piece, "%d%%", small); break;
    case kLengthUnitEm: std::snprintf(piece, sizeof piece, "%ldem", whole); break;
    case kLengthUnitEx: std::snprintf(piece, sizeof piece, "%ldex", whole); break;
    case kLengthUnitCh: std::snprintf(piece, sizeof piece, "%ldch", whole); break;
    default: break;
  }
  append(piece);
  if ((v.flags & (kLengthAuto | kLengthInherit)) && used > 0 && out[used - 1] == ' ') out[used - 1] = '\0';
}

// ---------------------------------------------------------------------------------------------------------------
// Borders
// ---------------------------------------------------------------------------------------------------------------

uint16_t ParseBorderWidth(const char* value, uint16_t defaultWidth) {
  if (value == nullptr || value[0] == '\0') return defaultWidth;
  if (NoCaseCmp(value, "thin") == 0) return 2;
  if (NoCaseCmp(value, "medium") == 0) return 4;
  if (NoCaseCmp(value, "thick") == 0) return 6;
  const double number = LeadingNumber(value);
  // Single-precision factors, as the stored widths have always been computed.
  if (std::strstr(value, "in") != nullptr) return ToWord(number * 1440.0 / 15.0);
  if (std::strstr(value, "cm") != nullptr) return ToWord(number * 0.39370078f * 1440.0 / 15.0);
  if (std::strstr(value, "mm") != nullptr) return ToWord(number * 0.03937008f * 1440.0 / 15.0);
  if (std::strstr(value, "pt") != nullptr) return ToWord(number * 0.013888889f * 1440.0 / 15.0);
  if (std::strstr(value, "px") != nullptr) return ToWord(static_cast<double>(std::atol(value)));
  if (std::strstr(value, "em") != nullptr || std::strstr(value, "ex") != nullptr)
    return ToWord(number * 0.15f * 1440.0 / 15.0);
  const size_t n = std::strlen(value);
  if (std::isdigit(static_cast<unsigned char>(value[0])) && std::isdigit(static_cast<unsigned char>(value[n - 1]))) {
    long whole = std::atol(value);
    if (whole > 0) return ToWord(static_cast<double>(whole));
  }
  return defaultWidth;
}

namespace {

struct BorderStyleRow {
  const char* name;
  uint16_t style;
};
constexpr BorderStyleRow kBorderStyles[12] = {
    {"NONE", 0},  {"SOLID", 1},  {"DOUBLE", 2}, {"INSET", 3},   {"OUTSET", 4},  {"RIDGE", 5},
    {"GROOVE", 6}, {"DOTTED", 7}, {"DASHED", 8}, {"PICTURE", 9}, {"IMAGE", 10}, {"GRAPHIC", 10},
};

constexpr size_t kBorderStyle = 8, kBorderTop = 10, kBorderLeft = 12, kBorderBottom = 14, kBorderRight = 16,
                 kBorderFlags = 22, kBorderShadow = 24, kInnerTop = 26, kInnerLeft = 28, kInnerBottom = 30,
                 kInnerRight = 32, kOuterTop = 34, kOuterLeft = 36, kOuterBottom = 38, kOuterRight = 40,
                 kBorderColor = 42;

void PutColor(uint8_t* record, size_t offset, uint16_t flags, uint32_t rgb) {
  le::PutU16(record, offset, flags);
  record[offset + 2] = static_cast<uint8_t>(rgb & 0xFF);
  record[offset + 3] = static_cast<uint8_t>((rgb >> 8) & 0xFF);
  record[offset + 4] = static_cast<uint8_t>((rgb >> 16) & 0xFF);
}

}  // namespace

NotesStatus ParseBorderProperties(LSXLsiSession*, uint16_t signature, uint8_t* record, uint32_t recordLength,
                                  const char* properties, int isNew) {
  if (signature != SIG_CD_BORDERINFO || record == nullptr || recordLength < kBorderInfoLength) return 0;
  OptionValue v;
  if (isNew) {
    le::PutU16(record, kBorderShadow, 12);
    for (size_t off : {kBorderTop, kBorderLeft, kBorderBottom, kBorderRight}) le::PutU16(record, off, 0);
  }
  if (v.Read(properties, "BorderStyle=")) {
    for (const BorderStyleRow& row : kBorderStyles) {
      if (NoCaseCmp(v.text, row.name) != 0) continue;
      le::PutU16(record, kBorderStyle, row.style);
      if (row.style == 0)
        for (size_t off : {kBorderTop, kBorderLeft, kBorderBottom, kBorderRight}) le::PutU16(record, off, 0);
      break;
    }
  }
  struct Side {
    const char* name;
    size_t offset;
  };
  const Side sides[4] = {{"BorderThicknessTop=", kBorderTop},
                         {"BorderThicknessLeft=", kBorderLeft},
                         {"BorderThicknessBottom=", kBorderBottom},
                         {"BorderThicknessRight=", kBorderRight}};
  for (const Side& side : sides) {
    if (v.Read(properties, side.name) || v.Read(properties, "BorderThickness="))
      le::PutU16(record, side.offset, ParseBorderWidth(v.text, 0));
  }
  const Side outer[4] = {
      {"OuterBottom=", kOuterBottom}, {"OuterTop=", kOuterTop}, {"OuterLeft=", kOuterLeft}, {"OuterRight=", kOuterRight}};
  for (const Side& side : outer)
    if (v.Read(properties, side.name)) le::PutU16(record, side.offset, ParseBorderWidth(v.text, 0));
  if (v.Read(properties, "BorderEffects=")) {
    if (NoCaseCmp(v.text, "DROP_SHADOW") == 0) {
      le::PutU16(record, kBorderFlags, static_cast<uint16_t>(le::U16(record, kBorderFlags) | 0x0001));
      if (v.Read(properties, "BorderShadow=")) le::PutU16(record, kBorderShadow, static_cast<uint16_t>(std::atoi(v.text)));
      else if (isNew) le::PutU16(record, kBorderShadow, 12);
    } else if (NoCaseCmp(v.text, "NONE") == 0) {
      le::PutU16(record, kBorderFlags, static_cast<uint16_t>(le::U16(record, kBorderFlags) & ~0x0001));
      le::PutU16(record, kBorderShadow, 0);
    }
  }
  if (v.Read(properties, "BorderColor=")) {
    uint16_t index = 0;
    uint32_t rgb = 0;
    if (ParseColorName(v.text, &index, &rgb, nullptr) == 0)
      PutColor(record, kBorderColor, static_cast<uint16_t>(le::U16(record, kBorderColor) | 0x0001), rgb);
  }
  const Side padding[4] = {{"PaddingLeft=", kInnerLeft},
                           {"PaddingRight=", kInnerRight},
                           {"PaddingTop=", kInnerTop},
                           {"PaddingBottom=", kInnerBottom}};
  for (const Side& side : padding)
    if (v.Read(properties, side.name)) le::PutU16(record, side.offset, static_cast<uint16_t>(std::atoi(v.text)));
  return 0;
}

// ---------------------------------------------------------------------------------------------------------------
// HTML attributes
// ---------------------------------------------------------------------------------------------------------------

int ParseHTMLAttributes(LSXLsiSession*, uint8_t* record, uint32_t capacity, const char* prefix,
                        const char* properties) {
  if (record == nullptr || capacity < kIdNameFixedLength) return 0;
  if (capacity > kRecordMaxLength) capacity = kRecordMaxLength;
  if (prefix == nullptr) prefix = "";
  static const char* const kSuffixes[5] = {"HTMLID=", "HTMLClass=", "HTMLStyle=", "HTMLTitle=", "HTMLOther="};
  OptionValue v;
  char name[128];
  int given = 0;
  uint32_t used = kIdNameFixedLength;
  auto store = [&](int slot) {
    uint32_t n = static_cast<uint32_t>(std::strlen(v.text));
    if (n > capacity - used) return;  // does not fit: left out
    std::memcpy(record + used, v.text, n);
    used += n;
    le::PutU16(record, 4 + 2 * static_cast<size_t>(slot), static_cast<uint16_t>(n));
    if (n != 0) given = 1;
  };
  for (int i = 0; i < 5; ++i) {
    std::snprintf(name, sizeof name, "%s%s", prefix, kSuffixes[i]);
    if (v.Read(properties, name)) store(i);
  }
  std::snprintf(name, sizeof name, "%sHTMLName=", prefix);
  bool hasName = v.Read(properties, name);
  if (!hasName) {
    std::snprintf(name, sizeof name, "%sName=", prefix);
    hasName = v.Read(properties, name);
  }
  if (hasName) store(5);
  le::PutU16(record, 2, static_cast<uint16_t>(used));
  return given;
}

// ---------------------------------------------------------------------------------------------------------------
// Table properties
// ---------------------------------------------------------------------------------------------------------------

namespace {

constexpr size_t kTableFlags = 12;
constexpr size_t kPreFlags = 4, kPreViewer = 18, kPreMinRowHeight = 20, kPreStyleColor1 = 24, kPreStyleColor2 = 28,
                 kPreInnerColor = 32, kPreNameLength = 38;

void TableBeginProperties(uint8_t* record, const char* properties) {
  OptionValue v;
  uint16_t flags = le::U16(record, kTableFlags);
  if (v.Read(properties, "TableWidth=") && StartsNoCase(v.text, "FIT")) flags |= 0x0001;
  if (v.Read(properties, "RowDisplay=")) {
    if (NoCaseCmp(v.text, "BASIC") == 0) flags &= static_cast<uint16_t>(~0x0040);
    else flags |= 0x0040;
  } else if (v.Read(properties, "TabSide=")) {
    flags |= 0x0040;
  }
  if (v.Read(properties, "CellBorderStyle=")) {
    if (StartsNoCase(v.text, "Groove") || StartsNoCase(v.text, "Emboss")) flags |= 0x0004;
    else if (StartsNoCase(v.text, "Ridge") || StartsNoCase(v.text, "Extrude")) flags |= 0x0008;
    else flags &= static_cast<uint16_t>(~0x000C);
  }
  if (v.Read(properties, "TableColorStyle=")) {
    struct Row {
      const char* name;
      uint16_t bits;
    };
    static const Row kRows[] = {{"SOLID", 0x6F80},          {"ALTERNATING_ROWS", 0x0800}, {"ALTERNATING_COLUMNS", 0x0400},
                                {"LEFT_TOP", 0x0080},       {"LEFT", 0x0200},             {"RIGHT_TOP", 0x2000},
                                {"RIGHT", 0x4000},          {"TOP", 0x0100}};
    if (NoCaseCmp(v.text, "NONE") == 0) {
      flags &= static_cast<uint16_t>(~0x6F80);
    } else {
      for (const Row& row : kRows)
        if (NoCaseCmp(v.text, row.name) == 0) {
          flags |= row.bits;
          break;
        }
    }
  }
  le::PutU16(record, kTableFlags, flags);
}

void PreTableProperties(uint8_t* record, uint32_t capacity, const char* properties, int isNew) {
  OptionValue v;
  uint32_t flags = le::U32(record, kPreFlags);
  uint8_t viewer = record[kPreViewer];
  const uint32_t notNewClear80 = isNew ? 0 : 0x80;
  // 1. Row display.
  if (v.Read(properties, "RowDisplay=")) {
    if (NoCaseCmp(v.text, "BASIC") == 0) {
      viewer = 0;
      flags &= ~notNewClear80;
    } else if (NoCaseCmp(v.text, "TABBED") == 0) {
      viewer = 4;
      flags &= ~notNewClear80;
    } else if (NoCaseCmp(v.text, "TABBED_PROGRAMMABLE") == 0) {
      viewer = 5;
      flags |= 0x88;
    } else if (NoCaseCmp(v.text, "PROGRAMMABLE") == 0) {
      viewer = 5;
      flags |= 0x08;
      flags &= ~notNewClear80;
    } else if (NoCaseCmp(v.text, "ANIMATED") == 0) {
      OptionValue t;
      if (!t.Read(properties, "Transition=") || NoCaseCmp(t.text, "ADVANCE_ON_CLICK") == 0) viewer = 1;
      else if (NoCaseCmp(t.text, "CONTINUALLY") == 0) viewer = 2;
      else if (NoCaseCmp(t.text, "ONCE") == 0) viewer = 3;
      else if (NoCaseCmp(t.text, "ONCE_ON_CLICK") == 0) viewer = 6;
      flags &= ~notNewClear80;
    } else if (NoCaseCmp(v.text, "CAPTIONS") == 0) {
      viewer = 8;
      flags &= ~notNewClear80;
    }
  } else if (v.Read(properties, "TabSide=") && !(flags & 0x80)) {
    viewer = 4;
  }
  // 2. Tab side.
  if ((viewer == 4 || (flags & 0x80)) && v.Read(properties, "TabSide=")) {
    const uint32_t clearable = isNew ? 0 : 0x700;
    if (NoCaseCmp(v.text, "Left") == 0) flags = (flags & ~(clearable & 0x600)) | 0x100;
    else if (NoCaseCmp(v.text, "Bottom") == 0) flags = (flags & ~(clearable & 0x500)) | 0x200;
    else if (NoCaseCmp(v.text, "Right") == 0) flags = (flags & ~(clearable & 0x300)) | 0x400;
    else if (NoCaseCmp(v.text, "Top") == 0) flags &= ~clearable;
  }
  // 3. Drop shadow.
  if (v.Read(properties, "BorderEffects=")) {
    if (NoCaseCmp(v.text, "DROP_SHADOW") == 0) flags |= 0x04;
    else flags &= ~0x04u;
  }
  // 4. Inner border colour.
  bool colourSet = false;
  if (v.Read(properties, "CellBorderColor=")) {
    uint16_t index = 0;
    uint32_t rgb = 0;
    if (ParseColorName(v.text, &index, &rgb, nullptr) == 0) {
      if (rgb != 0) flags |= 0x20;
      else flags &= ~0x20u;
      PutColor(record, kPreInnerColor, static_cast<uint16_t>(le::U16(record, kPreInnerColor) | 0x0001), rgb);
      colourSet = true;
    }
  }
  if (!colourSet && isNew) le::PutU16(record, kPreInnerColor, 0x0001);
  // 5-6. Style colours.
  if (isNew && v.Read(properties, "TableColorStyle=") && NoCaseCmp(v.text, "NONE") != 0) {
    le::PutU32(record, kPreStyleColor2, 0x00C0C0C0);
    le::PutU32(record, kPreStyleColor1, 0x00808080);
  }
  if (v.Read(properties, "TableColor=")) le::PutU32(record, kPreStyleColor2, ParseColorValue(v.text, nullptr));
  if (v.Read(properties, "TableBodyColor="))
    le::PutU32(record, kPreStyleColor1, ParseColorValue(v.text, nullptr));
  // 7. Minimum row height.
  if (v.Read(properties, "MinRowHeight=")) le::PutU16(record, kPreMinRowHeight, InchesToTwips(v.text));
  // 8. Name, cut to what the buffer holds (and padded to even within it).
  if (v.Read(properties, "TableName=")) {
    uint32_t room = (capacity > kRecordMaxLength ? kRecordMaxLength : capacity) - kPreTableFixedLength;
    uint32_t n = static_cast<uint32_t>(std::strlen(v.text));
    if (n > room) n = room;
    uint32_t stored = n;
    if (stored & 1) {
      if (stored + 1 > room) --n;  // no room for the pad byte: one character less
      stored = n + (n & 1);
    }
    std::memcpy(record + kPreTableFixedLength, v.text, n);
    if (stored > n) record[kPreTableFixedLength + n] = 0;
    le::PutU16(record, kPreNameLength, static_cast<uint16_t>(stored));
    le::PutU16(record, 2, static_cast<uint16_t>(kPreTableFixedLength + stored));
  }
  // 9. Width.
  if (v.Read(properties, "TableWidth=")) {
    if (StartsNoCase(v.text, "FIT")) {
      flags |= 0x01;
      if (std::strcmp(v.text, "FIT_TO_WINDOW") == 0) flags |= 0x40;
    } else if (!isNew) {
      flags &= ~0x41u;
    }
  }
  le::PutU32(record, kPreFlags, flags);
  record[kPreViewer] = viewer;
}

NotesStatus TabFontProperties(ZeltoRTItem* item, uint8_t* record, uint32_t capacity, const char* properties,
                              int isNew) {
  OptionValue v;
  if (v.Read(properties, "TabIndent=")) le::PutU16(record, kTabFontIndentOffset, InchesToTwips(v.text));
  if (v.Read(properties, "TabsEqual=")) le::PutU16(record, kTabFontEqualOffset, NoCaseCmp(v.text, "YES") == 0 ? 1 : 0);
  if (le::U16(record, kTabFontVersionOffset) < kTabFontRecordVersion || capacity < kTabFontRecordLength) return 0;
  if (!v.Read(properties, "TabFont=")) return 0;
  FONTID font = le::Load<FONTID>(record, kTabFontFontOffset);
  if (isNew) font = FONTID{1, 0, 0, 10};
  fontspec_info spec[2];
  fontspecflags_info given[2];
  NotesStatus status = ParseFontString(v.text, nullptr, item, spec, given);
  if (status != 0) return status;
  uint32_t colour = 0;
  uint16_t colourFlags = 0;
  ApplyFontSpec(&font, &colour, &colourFlags, &spec[0], &given[0]);
  if (font.Color < 240 && colour == 0) colour = palette_colors[font.Color];
  if (font.PointSize == 0) font.PointSize = 10;
  le::Store(record, kTabFontFontOffset, font);
  PutColor(record, kTabFontColorOffset, static_cast<uint16_t>(le::U16(record, kTabFontColorOffset) | 0x0001), colour);
  return 0;
}

}  // namespace

NotesStatus ParseTableProperties(LSXLsiSession* session, ZeltoRTItem* item, uint16_t signature, uint8_t* record,
                                 uint32_t capacity, const char* properties, int isNew) {
  if (record == nullptr) return 0;
  switch (signature) {
    case SIG_CD_TABLEBEGIN:
    case SIG_CD_NESTEDTABLEBEGIN:
      if (capacity >= kTableBeginLength) TableBeginProperties(record, properties);
      return 0;
    case SIG_CD_PRETABLEBEGIN:
      if (capacity >= kPreTableFixedLength) PreTableProperties(record, capacity, properties, isNew);
      return 0;
    case SIG_CD_TABLABELFONT:
      if (capacity >= kTabFontEqualOffset + 2) return TabFontProperties(item, record, capacity, properties, isNew);
      return 0;
    case SIG_CD_BORDERINFO:
      return ParseBorderProperties(session, signature, record, capacity, properties, isNew);
    default:
      return 0;
  }
}
