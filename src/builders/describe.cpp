// Element settings as option text (see describe.h).
#include "builders/describe.h"

#include <strings.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "richtext/fontspec.h"
#include "richtext/lengths.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "richtext/cdlist.h"
#include "session/cnumbers.h"
#include "session/colors.h"
#include "session/property.h"
#include "session/nocase.h"

namespace {

// Appends whole pieces to a terminated text of a fixed capacity.
class Output {
 public:
  // A null buffer is given capacity 0, so Put refuses every piece and the describe functions need
  // no null check of their own. Writing starts at the end of the text already in the buffer, which
  // lets several describe calls append to one description. The caller must therefore end the
  // buffer with a zero byte, if only an empty text, before the first call.
  Output(char* out, size_t capacity) : out_(out), capacity_(out != nullptr ? capacity : 0) {
    used_ = capacity_ != 0 ? strnlen(out_, capacity_) : 0;
    if (capacity_ != 0 && used_ == capacity_) {  // an unterminated text: end it where it must
      used_ = capacity_ - 1;
      out_[used_] = '\0';
    }
  }
  // True when the piece went in.
  bool Put(const std::string& piece) {
    // A piece goes in whole or not at all, so a setting is never cut in the middle. The extra 1 is
    // for the zero byte: with capacity 16 and 10 bytes used, a piece of 5 fits and one of 6 is
    // refused. A refusal changes nothing, so a shorter piece may still fit later.
    if (capacity_ == 0 || used_ + piece.size() + 1 > capacity_) return false;
    std::memcpy(out_ + used_, piece.data(), piece.size());
    used_ += piece.size();
    out_[used_] = '\0';
    return true;
  }

 private:
  char* out_;
  size_t capacity_;
  size_t used_ = 0;
};

// The attribute lets the compiler check the arguments against the format, as it does for printf.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char small[256];
  va_list args;
  va_start(args, format);
  // The result is taken as the length the full text needs, even when the small buffer could not
  // hold it; that length decides whether a second pass is needed.
  const int n = FormatCV(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  // The first pass used up the argument list, so it has to be started again before it can be read
  // a second time.
  va_start(args, format);
  FormatCV(big.data(), big.size(), format, args);
  va_end(args);
  // Drops the byte that was reserved for the terminator, so the string's size is the length of the
  // text.
  big.resize(static_cast<size_t>(n));
  return big;
}

// Writes the piece of property `at` when its flag is clear, and sets the flag when it went in.
void PutOnce(Output& out, uint32_t* written, uint16_t at, const std::string& piece) {
  // A null written array means no bookkeeping: the piece is then put every time. With an array,
  // the first writer of a property wins, and later calls given the same array skip it.
  if (written != nullptr && written[at] != 0) return;
  // The flag stays clear when the piece did not fit, so the array tells the caller which settings
  // are really in the text.
  if (out.Put(piece) && written != nullptr) written[at] = 1;
}

// The value of all differs between element kinds, so each caller passes its own.
bool Asked(uint16_t index, uint16_t at, uint16_t all) { return index == at || index == all; }

// A text field of a record: `declared` bytes from `offset`, cut at the record's end and at a zero byte (the
// description is a terminated text).
std::string RecordText(const uint8_t* record, uint32_t length, uint32_t offset, uint32_t declared) {
  // This test also keeps the subtraction below from wrapping round to a huge room when the offset
  // lies past the end.
  if (record == nullptr || offset >= length) return std::string();
  const uint32_t room = length - offset;
  const char* text = reinterpret_cast<const char*>(record) + offset;
  // The declared length comes from the record and may exceed it. With length 30, offset 20 and 50
  // declared, at most 10 bytes are read, fewer if a zero byte comes first.
  return std::string(text, strnlen(text, declared < room ? declared : room));
}

// A style colour of the pre-table record: the palette entry (1-239) that holds it in hexadecimal, else rgb().
std::string StyleColor(uint32_t colour) {
  // Colour 0 skips the palette and comes out as "rgb(0,0,0)". For other values the whole 32 bits
  // must equal an entry, and the lowest matching index is taken.
  if (colour != 0) {
    for (uint16_t i = 1; i < kPaletteSize; ++i)
      if (palette_colors[i] == colour) {
        char text[16];
        FormatNotesColor(i, text, sizeof text, kColorStyleHex);
        return text;
      }
  }
  // Red is in the lowest byte: 0x00C08040 gives "rgb(64,128,192)". The top byte is ignored here.
  return Format("rgb(%u,%u,%u)", colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

// Converting a double that is out of range for the integer type is undefined in C++, so the value
// is limited to 32 bits first. NaN and both infinities give 0, not a limit. Fractions are dropped
// toward zero: -3.9 gives -3.
long Truncated(double value) {
  if (!std::isfinite(value)) return 0;
  if (value >= 2147483647.0) return 2147483647L;
  if (value <= -2147483648.0) return -2147483647L - 1;
  return static_cast<long>(value);
}

// True only when all the given bits are set, unlike a plain flags & bits, which is true for any
// one of them.
bool Has(uint32_t flags, uint32_t bits) { return (flags & bits) == bits; }

}  // namespace

// The written array is indexed by property number and must reach at least entry 11. A record that
// is too short adds nothing and still returns 0, so the status does not tell whether anything was
// described. Properties 0, 1 and 5 are also written by DescribeTableStyle; if both get the same
// array, the one called first decides them.
NotesStatus DescribeTable(const uint8_t* record, uint32_t length, char* out, size_t capacity, uint16_t index,
                          uint32_t* written) {
  if (record == nullptr || length < sizeof(CDPRETABLEBEGIN)) return 0;
  Output o(out, capacity);
  const uint16_t all = kTablePropertyAll;
  const uint32_t flags = le::U32(record, 4);
  const uint8_t viewer = record[18];
  if (Asked(index, 0, all)) {
    // The test for both bits has to come first, since 0x41 includes 0x01. Flags 0x41 give
    // FIT_TO_WINDOW, 0x01 alone FIT_WITH_MARGINS, and 0x40 alone FIXED.
    const char* width = Has(flags, 0x41) ? "FIT_TO_WINDOW " : (flags & 0x01) ? "FIT_WITH_MARGINS " : "FIXED ";
    PutOnce(o, written, 0, std::string("TableWidth=") + width);
  }
  if (Asked(index, 1, all)) {
    std::string display;
    bool transition = false;
    switch (viewer) {
      case 1: display = "ANIMATED Transition=ADVANCE_ON_CLICK"; transition = true; break;
      case 2: display = "ANIMATED Transition=CONTINUALLY"; transition = true; break;
      case 3: display = "ANIMATED Transition=ONCE"; transition = true; break;
      case 6: display = "ANIMATED Transition=ONCE_ON_CLICK"; transition = true; break;
      case 4:
        display = "TABBED";
        // Only one side is named: if several bits are set, the first tested wins, and with none of
        // them TabSide is left out.
        if (flags & 0x100) display += " TabSide=LEFT";
        else if (flags & 0x200) display += " TabSide=BOTTOM";
        else if (flags & 0x400) display += " TabSide=RIGHT";
        break;
      case 5: display = (flags & 0x80) ? "PROGRAMMABLE_TABBED" : "PROGRAMMABLE"; break;
      case 8: display = "CAPTIONS"; break;
      default: display = "BASIC"; break;
    }
    // PutOnce is not used because this one piece can settle two properties: the animated displays
    // carry their Transition in the same text, so flag 3 is set along with flag 1. Both are set
    // only if the piece fitted.
    if (written == nullptr || written[1] == 0) {
      if (o.Put("RowDisplay=" + display + " ") && written != nullptr) {
        written[1] = 1;
        if (transition) written[3] = 1;
      }
    }
  }
  if (Asked(index, 8, all)) PutOnce(o, written, 8, "TableBodyColor=" + StyleColor(le::U32(record, 24)) + " ");
  if (Asked(index, 7, all)) PutOnce(o, written, 7, "TableColor=" + StyleColor(le::U32(record, 28)) + " ");
  if (Asked(index, 5, all)) {
    const unsigned r = record[34], g = record[35], b = record[36];
    // A full listing leaves out black, while a question for property 5 alone gets "RGB0,0,0". When
    // black is left out the flag stays clear, so a later call with the same array can still write
    // the property.
    if (index != all || r != 0 || g != 0 || b != 0)
      PutOnce(o, written, 5, Format("CellBorderColor=RGB%u,%u,%u ", r, g, b));
  }
  // A full listing mentions the effect only when the shadow bit is set; a question for property 11
  // is answered either way, with NONE when it is clear.
  if (index == 11 || (index == all && (flags & 0x04))) {
    if (o.Put(Format("BorderEffects=%s ", (flags & 0x04) ? "DROP_SHADOW" : "NONE")) && written != nullptr)
      written[11] = 1;
  }
  return 0;
}

// Describes the table from the 16-bit flags at offset 12. Row display and cell border colour are
// not read from the record but written as fixed values, and PutOnce makes them give way to
// anything already written under the same flags.
NotesStatus DescribeTableStyle(const uint8_t* record, uint32_t length, char* out, size_t capacity, uint16_t index,
                               uint32_t* written) {
  if (record == nullptr || length < sizeof(CDTABLEBEGIN)) return 0;
  Output o(out, capacity);
  const uint16_t all = kTablePropertyAll;
  const uint16_t flags = le::U16(record, 12);
  if (Asked(index, 0, all))
    PutOnce(o, written, 0, std::string("TableWidth=") + ((flags & 0x01) ? "FIT_WITH_MARGINS" : "FIXED") + " ");
  if (Asked(index, 1, all)) PutOnce(o, written, 1, "RowDisplay=BASIC ");
  if (Asked(index, 6, all)) {
    const char* style = "NONE";
    // 0x6F80 is the sum of the seven bits in the table below. The test for all of them must come
    // first, or the loop would stop at Alternating_Rows.
    if (Has(flags, 0x6F80)) {
      style = "Solid";
    } else {
      // The order is the priority, since the loop stops at the first bit found: flags 0x0280 give
      // Left_Top, not Left.
      static const struct {
        uint16_t bit;
        const char* name;
      } kStyles[] = {{0x0800, "Alternating_Rows"}, {0x0400, "Alternating_Columns"}, {0x0080, "Left_Top"},
                     {0x0200, "Left"},             {0x2000, "Right_Top"},           {0x4000, "Right"},
                     {0x0100, "Top"}};
      for (const auto& s : kStyles)
        if (flags & s.bit) {
          style = s.name;
          break;
        }
    }
    PutOnce(o, written, 6, std::string("TableColorStyle=") + style + " ");
  }
  if (Asked(index, 4, all)) {
    // Groove wins when both bits are set. SOLID stands for neither bit and is written only when
    // property 4 is asked for by itself.
    if (flags & 0x0004) PutOnce(o, written, 4, "CellBorderStyle=GROOVE ");
    else if (flags & 0x0008) PutOnce(o, written, 4, "CellBorderStyle=RIDGE ");
    else if (index == 4) PutOnce(o, written, 4, "CellBorderStyle=SOLID ");
  }
  if (Asked(index, 5, all)) PutOnce(o, written, 5, "CellBorderColor=RGB0,0,0 ");
  return 0;
}

// The value is a signed 32-bit number right after the two header bytes, hence the minimum of 6
// bytes.
NotesStatus DescribeRowCycle(const uint8_t* record, uint32_t length, char* out, size_t capacity, uint16_t index,
                             uint32_t* written) {
  if (record == nullptr || length < 6 || !Asked(index, 2, kTablePropertyAll)) return 0;
  Output o(out, capacity);
  if (o.Put(Format("RowCycleMilliseconds=%ld ", static_cast<long>(le::I32(record, 2)))) && written != nullptr)
    written[2] = 1;
  return 0;
}

// The length test covers the fields up to the equal-width one. The font and its colour lie further
// on and are checked separately, so a shorter record still yields its indent and TabsEqual.
NotesStatus DescribeTableTabs(const uint8_t* record, uint32_t length, ZeltoRTItem* item, char* out, size_t capacity,
                              uint16_t index, uint32_t* written) {
  if (record == nullptr || length < kTabFontEqualOffset + 2) return 0;
  Output o(out, capacity);
  const uint16_t all = kTablePropertyAll;
  const uint16_t indent = le::U16(record, kTabFontIndentOffset);
  const uint16_t equal = le::U16(record, kTabFontEqualOffset);
  // The stored indent is divided by 1440: 720 gives TabIndent="0.50". Zero is written only when
  // property 27 is asked for by number.
  if (index == 27 || (index == all && indent != 0))
    PutOnce(o, written, 27, Format("TabIndent=\"%4.2f\" ", indent / 1440.0));
  if (index == 26 || (index == all && equal != 0))
    PutOnce(o, written, 26, Format("TabsEqual=%s ", equal != 0 ? "Yes" : "No"));
  if (Asked(index, 28, all)) {
    // Both the version and the length must show that the font is there before it is loaded.
    if (le::U16(record, kTabFontVersionOffset) >= kTabFontRecordVersion &&
        length >= kTabFontFontOffset + sizeof(FONTID)) {
      const FONTID font = le::Load<FONTID>(record, kTabFontFontOffset);
      // The colour, when the record carries one, as a colour record: two bytes before the COLOR_VALUE.
      const uint8_t* colour = length >= kTabFontColorOffset + 6 ? record + kTabFontColorOffset - 2 : nullptr;
      char text[kFontDescriptionSize];
      text[0] = '\0';
      DescribeFontID(font, colour, item, text, sizeof text, kFontPropertyFont);
      PutOnce(o, written, 28, std::string("TabFont='") + text + "' ");
    } else if (written != nullptr) {
      // Without a font in the record, nothing is written but the property still counts as settled,
      // so a PutOnce with the same flags will not add a TabFont later.
      written[28] = 1;
    }
  }
  return 0;
}

// The six attributes have consecutive property numbers from first to first + 5, so one function
// serves elements that number them differently. The written array must reach first + 5.
NotesStatus DescribeHTMLAttributes(const uint8_t* record, uint32_t length, char* out, size_t capacity,
                                   const char* prefix, uint16_t index, uint16_t first, uint16_t all,
                                   uint32_t* written) {
  if (record == nullptr || length < sizeof(CDIDNAME)) return 0;
  if (index != all && (index < first || index > first + 5)) return 0;
  // The six are treated as one group: if any of them has been written before, this record adds
  // nothing, and attributes of two records are not mixed.
  if (written != nullptr)
    for (uint16_t i = first; i <= first + 5; ++i)
      if (written[i] != 0) return 0;
  if (prefix == nullptr) prefix = "";
  static const char* const kParts[6] = {"HTMLId", "HTMLClass", "HTMLStyle", "HTMLTitle", "HTMLOther", "HTMLName"};
  Output o(out, capacity);
  uint32_t at = sizeof(CDIDNAME);
  for (uint16_t part = 0; part < 6; ++part) {
    // The six 16-bit lengths lie one after the other from offset 4, and the texts follow the fixed
    // part in the same order. With lengths 3 and 5, the class starts 3 bytes after the id and the
    // style 8 bytes after it. The offset must move on even for parts that are skipped below.
    const uint16_t declared = le::U16(record, 4 + 2 * static_cast<size_t>(part));
    const std::string text = RecordText(record, length, at, declared);
    at += declared;  // the parts lie one after the other; a part past the end reads as empty
    const bool single = index == first + part;
    // An attribute asked for by number is written even when empty; a full listing takes only those
    // with text.
    if (!single && !(index == all && !text.empty())) continue;
    if (o.Put(Format("%s%s='", prefix, kParts[part]) + text + "' ") && written != nullptr)
      written[first + part] = 1;
  }
  return 0;
}

namespace {

// Shared by the alternative text and the caption, whose records both hold the text length at
// offset 4. textOffset is also the smallest length accepted. Here written points to a single flag,
// not to an array indexed by property.
NotesStatus DescribeQuoted(const char* name, uint32_t textOffset, const uint8_t* record, uint32_t length,
                           char* out, size_t capacity, uint32_t* written) {
  if (record == nullptr || length < textOffset) return 0;
  if (written != nullptr && *written != 0) return 0;
  const std::string text = RecordText(record, length, textOffset, le::U16(record, 4));
  // The quote character is picked from the text itself and used at both ends, where other
  // descriptions use a fixed one.
  const char quote = ChooseQuoteChar(text.c_str(), static_cast<int>(text.size()));
  Output o(out, capacity);
  if (o.Put(std::string(name) + quote + text + quote + " ") && written != nullptr) *written = 1;
  return 0;
}

}  // namespace

NotesStatus DescribeAltText(const uint8_t* record, uint32_t length, char* out, size_t capacity, uint16_t index,
                            uint32_t* written) {
  if (!Asked(index, 0, kGraphicPropertyAll)) return 0;
  return DescribeQuoted("AltText=", sizeof(CDALTTEXT), record, length, out, capacity, written);
}

NotesStatus DescribeCaption(const uint8_t* record, uint32_t length, char* out, size_t capacity, uint16_t index,
                            uint32_t* written) {
  if (!Asked(index, 1, kGraphicPropertyAll)) return 0;
  return DescribeQuoted("Caption=", sizeof(CDCAPTION), record, length, out, capacity, written);
}

// Takes the record's node instead of its bytes, because the colour may be held by the record that
// follows it.
NotesStatus DescribeHorizontalRule(const cdrecord_info* node, char* out, size_t capacity, uint16_t index,
                                   uint32_t* written) {
  if (node == nullptr || node->signature != SIG_CD_HORIZONTALRULE || node->data == nullptr ||
      node->length < sizeof(CDHORIZONTALRULE))
    return 0;
  const uint8_t* r = node->data;
  const uint16_t all = kHRPropertyAll;
  const uint32_t flags = le::U32(r, 4);
  const uint16_t width = le::U16(r, 8), height = le::U16(r, 10), colour = le::U16(r, 12),
                 gradient = le::U16(r, 14);
  Output o(out, capacity);
  // For the two Yes/No settings, a full listing names only those that are on; "No" is written when
  // the property is asked for by number.
  if (flags & 0x04) {
    if (Asked(index, 0, all)) PutOnce(o, written, 0, "FitToWindow='Yes' ");
  } else if (index == 0) {
    PutOnce(o, written, 0, "FitToWindow='No' ");
  }
  if (flags & 0x08) {
    if (Asked(index, 7, all)) PutOnce(o, written, 7, "No3DShadow='Yes' ");
  } else if (index == 7) {
    PutOnce(o, written, 7, "No3DShadow='No' ");
  }
  if (Asked(index, 8, all)) {
    if (flags & 0x01) {
      char text[64];
      const cdrecord_info* next = node->next;
      // Only a colour record directly behind the rule is used. The 8 bytes are its header, the
      // flags at offset 2 and the colour value at offset 4. Without it, the colour index in the
      // rule itself is formatted.
      if (next != nullptr && next->signature == SIG_CD_COLOR && next->data != nullptr && next->length >= 8) {
        const uint16_t colourFlags = le::U16(next->data, 2);
        if (colourFlags & kColorFlagSystem) std::snprintf(text, sizeof text, "system");
        else if (colourFlags & kColorFlagNone) std::snprintf(text, sizeof text, "none");
        else FormatColorText(colour, next->data, text, sizeof text, kColorStyleHex);
      } else {
        FormatNotesColor(colour, text, sizeof text, kColorStyleHex);
      }
      PutOnce(o, written, 8, std::string("Color='") + text + "' ");
    } else if (index == 8) {
      PutOnce(o, written, 8, "Color='none' ");
    }
  }
  if (Asked(index, 9, all)) {
    if (flags & 0x02) {
      char text[64];
      FormatNotesColor(gradient, text, sizeof text, kColorStyleHex);
      PutOnce(o, written, 9, std::string("GradientColor='") + text + "' ");
    } else if (index == 9) {
      PutOnce(o, written, 9, "GradientColor='none' ");
    }
  }
  // The fit-to-window bit also decides the unit of the width. With it, 100 gives Width='100%';
  // without it, the value is divided by 1440, so 2160 gives Width='1.5'.
  if (Asked(index, 10, all))
    PutOnce(o, written, 10, (flags & 0x04) ? Format("Width='%d%%' ", width) : Format("Width='%3.1f' ", width / 1440.0));
  if (Asked(index, 11, all)) PutOnce(o, written, 11, Format("Height='%3.1f' ", height / 1440.0));
  return 0;
}

NotesStatus DescribeLayerPosition(const uint8_t* record, uint32_t length, char* out, size_t capacity, uint16_t index,
                                  uint32_t* written) {
  constexpr size_t kLeftOffsetAt = 56, kRightOffsetAt = 64;
  // The right offset is the last field read here, so this one check, for 72 bytes, stands for the
  // whole function.
  if (record == nullptr || length < kRightOffsetAt + sizeof(double)) return 0;
  const uint16_t all = kLayerPropertyAll;
  Output o(out, capacity);
  if (Asked(index, 9, all)) PutOnce(o, written, 9, Format("ZIndex=%d ", static_cast<int>(le::I32(record, 4))));
  if (Asked(index, 8, all)) {
    const uint8_t scheme = record[2];
    // Scheme 1 and any value not listed come out as "absolute".
    const char* name = scheme == 0 ? "static" : scheme == 2 ? "relative" : scheme == 3 ? "fixed" : "absolute";
    PutOnce(o, written, 8, std::string("Scheme=") + name + " ");
  }
  double left = 0, right = 0;
  // Copied rather than read through a pointer, since the record bytes need not be aligned for a
  // double.
  std::memcpy(&left, record + kLeftOffsetAt, sizeof left);
  std::memcpy(&right, record + kRightOffsetAt, sizeof right);
  if (Asked(index, 10, all)) PutOnce(o, written, 10, Format("BrowserLeftOffset=%ld ", Truncated(left)));
  if (Asked(index, 11, all)) PutOnce(o, written, 11, Format("BrowserRightOffset=%ld ", Truncated(right)));
  // The loop counter is also the property number: side 0 is Top, read at offset 8, and side 1 is
  // Left, read at offset 20.
  for (int side = 0; side < 2; ++side) {
    const uint16_t at = static_cast<uint16_t>(side);
    if (!Asked(index, at, all)) continue;
    length_value v{};
    std::memcpy(&v, record + (side == 0 ? 8 : 20), sizeof v);
    char text[128];
    text[0] = '\0';
    FormatLengthValue(&v, text, sizeof text);
    PutOnce(o, written, at, std::string(side == 0 ? "Top='" : "Left='") + text + "' ");
  }
  return 0;
}

// There is no written array here, so a second call appends the name again. The name is given for
// index 0 or 1; other values add nothing.
NotesStatus DescribeImageMapName(const cdrecord_info* node, char* out, size_t capacity, uint16_t index) {
  if (node == nullptr || node->signature != SIG_CD_MAPELEMENT || node->data == nullptr ||
      node->length < sizeof(CDMAPELEMENT) || (index != 0 && index != 1))
    return 0;
  const std::string name = RecordText(node->data, node->length, sizeof(CDMAPELEMENT), le::U16(node->data, 8));
  Output o(out, capacity);
  o.Put("MapName='" + name + "' ");
  return 0;
}

NotesStatus DescribeImageMapArea(const cdrecord_info* node, char* out, size_t capacity, uint16_t index) {
  if (node == nullptr || node->signature != SIG_CD_AREAELEMENT || node->data == nullptr ||
      node->length < sizeof(CDAREAELEMENT))
    return 0;
  const uint16_t all = kGraphicHotspotPropertyAll;
  Output o(out, capacity);
  if (Asked(index, 6, all)) {
    const uint16_t shape = le::U16(node->data, 8);
    // Each name carries the space that separates it from the next setting. Shapes not listed are
    // described as a rectangle.
    const char* name = shape == 2 ? "circle " : shape == 3 ? "polygon " : shape == 4 ? "default " : "rectangle ";
    o.Put(std::string("Shape=") + name);
  }
  if (Asked(index, 7, all)) o.Put(Format("TabIndex=%d ", le::U16(node->data, 10)));
  return 0;
}

// Changes one record in place and is called separately for the rule and for its colour record,
// each picking what it needs from the same properties: the rule stores a colour index, the colour
// record its components. Other signatures are left alone. Settings that are missing or cannot be
// parsed keep their old values, and the result is 0 in every case.
NotesStatus ApplyHorizontalRuleOptions(LSXLsiSession*, uint16_t signature, uint8_t* record, const char* properties,
                                       int isNew) {
  if (record == nullptr) return 0;
  char value[kPropertyStringLimit + 1];
  // All the reads share one buffer, so a value must be used before the next read. It is emptied
  // first, so nothing remains from the setting before.
  auto read = [&](const char* name) {
    value[0] = '\0';
    return properties != nullptr && GetPropertyString(properties, name, value) != 0;
  };
  if (signature == SIG_CD_HORIZONTALRULE) {
    if (isNew) {
      std::memset(record, 0, sizeof(CDHORIZONTALRULE));
      CdWriteHeader(record, CdForm::Word, SIG_CD_HORIZONTALRULE, sizeof(CDHORIZONTALRULE));
      // A new rule fits the window, so its width of 100 is a percentage; see how
      // DescribeHorizontalRule reads the same bit.
      le::PutU32(record, 4, 0x04);
      le::PutU16(record, 8, 100);
      le::PutU16(record, 10, 7);
    }
    uint32_t flags = le::U32(record, 4);
    // Any text other than Yes or No, in either case of letters, leaves the bit as it was.
    auto yesNo = [&](const char* name, uint32_t bit) {
      if (!read(name)) return;
      if (NoCaseCmp(value, "Yes") == 0) flags |= bit;
      else if (NoCaseCmp(value, "No") == 0) flags &= ~bit;
    };
    yesNo("FitToWindow=", 0x04);
    yesNo("No3DShadow=", 0x08);
    auto colour = [&](const char* name, uint32_t bit, size_t at) {
      if (!read(name)) return;
      if (NoCaseCmp(value, "none") == 0) {
        le::PutU16(record, at, 0xFFFF);
        flags &= ~bit;
        return;
      }
      uint16_t index = 0;
      uint32_t rgb = 0;
      // Parsing comes before both writes, so an unknown colour changes neither the index nor its
      // flag.
      if (ParseColorName(value, &index, &rgb, nullptr) != 0) return;
      le::PutU16(record, at, index);
      flags |= bit;
    };
    colour("Color=", 0x01, 12);
    colour("GradientColor=", 0x02, 14);
    // The lambdas above change only the local copy of the flags, so this store has to come after
    // the last of them.
    le::PutU32(record, 4, flags);
    return 0;
  }
  if (signature == SIG_CD_COLOR) {
    if (isNew) {
      std::memset(record, 0, 8);
      CdWriteHeader(record, CdForm::Byte, SIG_CD_COLOR, 8);
      le::PutU16(record, 2, kColorFlagRGB);
    }
    // Uses the byte order StyleColor reads, red first: 0x00C08040 is stored as 40 80 C0 00.
    auto putComponents = [](uint8_t* at, uint32_t rgb) {
      at[0] = static_cast<uint8_t>(rgb);
      at[1] = static_cast<uint8_t>(rgb >> 8);
      at[2] = static_cast<uint8_t>(rgb >> 16);
      at[3] = 0;
    };
    if (read("Color=")) {
      if (NoCaseCmp(value, "none") == 0) {
        le::PutU16(record, 2, static_cast<uint16_t>(le::U16(record, 2) | 0x0005));
        putComponents(record + 4, 0);
      } else if (NoCaseCmp(value, "system") == 0) {
        le::PutU16(record, 2, static_cast<uint16_t>(le::U16(record, 2) | 0x0009));
        putComponents(record + 4, 0x00F0F0F0);
      } else {
        uint16_t index = 0, parsed = kColorFlagRGB;
        uint32_t rgb = 0;
        if (ParseColorName(value, &index, &rgb, &parsed) == 0) {
          // This replaces the whole flag word, while "none" and "system" add bits to it. The
          // gradient step must therefore stay below, as it adds its own flag to the result.
          le::PutU16(record, 2, parsed);
          putComponents(record + 4, rgb);
        }
      }
    }
    if (read("GradientColor=")) {
      if (NoCaseCmp(value, "none") == 0) {
        record[1] = 8;
      } else {
        uint16_t index = 0, parsed = kColorFlagRGB;
        uint32_t rgb = 0;
        if (ParseColorName(value, &index, &rgb, &parsed) == 0) {
          // The second colour makes the record 14 bytes long: flags at 8 and 9, components from 10
          // to 13. The caller's buffer must have room for them even if the record was 8 bytes
          // before, since nothing is allocated here.
          record[1] = 14;
          le::PutU16(record, 8, parsed);
          putComponents(record + 10, rgb);
          le::PutU16(record, 2, static_cast<uint16_t>(le::U16(record, 2) | kColorFlagGradient));
        }
      }
    }
  }
  return 0;
}
