// Form fields and positioned layers of the HTML import.
#include "import/html_forms.h"

#include <strings.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "builders/layer.h"
#include "builders/links.h"
#include "editing/alterinfo.h"
#include "import/bodywalker.h"
#include "import/csscascade.h"
#include "import/csslength.h"
#include "import/htmlimport.h"
#include "import/importnodes.h"
#include "import/treequery.h"
#include "import/walkstate.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "richtext/cdwriter.h"
#include "session/colors.h"
#include "session/property.h"
#include "session/nocase.h"

namespace {

// Turns an input or textarea element into a run of rich-text records, and a positioned element
// into a layer, both at the import's cursor. A field goes out in a fixed order: hotspot begin, the
// field's text, size and colours, control, hotspot end; a failed write stops the sequence. Sizes
// and colours come from the cascaded CSS, with defaults where a property is missing or unreadable.
// The two entries at the end drop the status and steer the walker, while Keep leaves the first
// error it sees in info->status for the import.
constexpr uint16_t kHotspotEnd = 0xAE;
constexpr uint16_t kFieldHotspotType = 28;
constexpr uint32_t kFieldHotspotFlags = 8;
constexpr uint32_t kFieldSizeLength = 62;
constexpr uint32_t kFieldSizeFlags = 0x040A;
constexpr uint32_t kWidthInPercent = 0x0001;
constexpr uint32_t kHeightInTwips = 0x4000;
constexpr uint32_t kControlLength = 36;
constexpr uint32_t kMultiLine = 0x0001;
constexpr uint32_t kPassword = 0x0004;

// The value is copied before it is released, so callers need not care whether GetCssProperty
// handed out an owned string. When the result is false, out keeps its former content;
// ConvertFormField reuses one string for width and height and so must test the result first.
bool CssOf(htmlimport_info* info, htmlnode_info* element, const char* name, std::string& out) {
  int owned = 0;
  const char* v = GetCssProperty(element, name, &owned, info->style_sheet, info->style_sheet2);
  if (v == nullptr) return false;
  out = v;
  if (owned) FreeCssValue(v);
  return true;
}

// An inch has 1440 twips: 1.0 gives 1440 and 0.25 gives 360. NaN, infinity, zero and negative
// lengths give 0, and from about 45.5 inches on the result stays at 65535, because converting a
// float outside the range of uint16_t is undefined.
uint16_t Twips(float inches) {
  const float t = inches * 1440.0f;
  if (!std::isfinite(t) || t <= 0) return 0;
  return t >= 65535.0f ? 65535 : static_cast<uint16_t>(t);
}

// The field's text: carriage returns, line feeds and their pairs become the line break of rich text (a zero byte),
// the rest is translated into LMBCS. (A text longer than one run holds is stored in several.)
std::string FieldText(const char* text, size_t length) {
  std::string out;
  size_t from = 0;
  // The loop runs one step past the last character, so the text after the final break is
  // translated by the same code. For "a", CR, LF, "b" it translates "a", adds one zero byte, steps
  // over the LF and translates "b".
  for (size_t i = 0; i <= length; ++i) {
    if (i < length && text[i] != '\r' && text[i] != '\n') continue;
    Utf8ToLmbcs(text + from, i - from, out);
    if (i == length) break;
    if (text[i] == '\r' && i + 1 < length && text[i + 1] == '\n') ++i;
    out += '\0';
    from = i + 1;
  }
  return out;
}

// Writes five bytes at the offset: the 16-bit flags, then the low three bytes of the colour value,
// lowest first, so 0x332211 is stored as 11 22 33. Flags and value change together and only after
// a successful parse, so an unreadable colour leaves the caller's pair of defaults intact.
void ColourBytes(htmlimport_info* info, htmlnode_info* element, const char* name, uint8_t* record, size_t at,
                 uint16_t defaultFlags, uint32_t defaultValue) {
  uint16_t flags = defaultFlags;
  uint32_t value = defaultValue;
  std::string text;
  if (CssOf(info, element, name, text)) {
    uint16_t index = 0, parsedFlags = 0;
    uint32_t parsed = 0;
    if (ParseColorName(text.c_str(), &index, &parsed, &parsedFlags) == 0) {
      value = parsed;
      flags = parsedFlags;
    }
  }
  le::PutU16(record, at, flags);
  record[at + 2] = static_cast<uint8_t>(value & 0xFF);
  record[at + 3] = static_cast<uint8_t>((value >> 8) & 0xFF);
  record[at + 4] = static_cast<uint8_t>((value >> 16) & 0xFF);
}

// A later failure does not replace an earlier one, so info->status names the cause rather than a
// consequence. The status comes back unchanged for the caller to act on.
NotesStatus Keep(htmlimport_info* info, NotesStatus s) {
  if (s != 0 && info->status == 0) info->status = s;
  return s;
}

}  // namespace

// The result 0 does not tell a written field from a skipped element: other elements and hidden
// inputs return it too, before a record is begun.
NotesStatus ConvertFormField(alter_info* ai, htmlimport_info* info, htmlnode_info* element, int depth) {
  (void)depth;
  if (ai == nullptr || info == nullptr || element == nullptr || element->element == nullptr) return 0;
  const bool textarea = NoCaseCmp(element->element, "textarea") == 0;
  if (!textarea && NoCaseCmp(element->element, "input") != 0) return 0;
  // A hidden input is data the page sends with its form, never shown: it writes nothing (its value as a field's
  // text would show it).
  if (!textarea) {
    const char* type = GetAttributeValue(element, "type");
    if (type != nullptr && NoCaseCmp(type, "hidden") == 0) return 0;
  }
  // Taken before the field's own hotspot begins and put back once it has ended. The image code
  // asks this state whether a link surrounds a picture.
  const uint32_t anchorOpen = info->anchor_hotspot_open;

  NotesStatus s = Keep(info, WriteBeginRecord(SIG_CD_V4HOTSPOTBEGIN, 0, &ai->writer));
  if (s != 0) return s;
  uint8_t begin[12] = {};
  le::PutU16(begin, 0, SIG_CD_HOTSPOTBEGIN);
  le::PutU16(begin, 2, sizeof begin);
  le::PutU16(begin, 4, kFieldHotspotType);
  le::PutU32(begin, 6, kFieldHotspotFlags);
  s = WriteImportRecord(ai, info, begin, SIG_CD_HOTSPOTBEGIN, sizeof begin);
  if (s != 0) return s;

  std::string text;
  // A textarea has its text in a child node, an input in its value attribute. An empty field
  // leaves text empty, and the text run is still requested with length 0.
  if (textarea) {
    htmlnode_info* node = element->first_child != nullptr ? FindNextTextNode(element->first_child, nullptr, 0) : nullptr;
    if (node != nullptr) text = FieldText(NodeTextData(info->lexer, node), NodeTextLength(node));
  } else if (const char* value = GetAttributeValue(element, "value")) {
    text = FieldText(value, std::strlen(value));
  }
  s = Keep(info, AppendTextRunNode(text.data(), static_cast<uint32_t>(text.size()), ImportTextHeader(ai), info));
  if (s != 0) return s;

  uint8_t size[kFieldSizeLength] = {};
  uint32_t flags = kFieldSizeFlags;
  uint16_t width = 0, height = 0;
  std::string css;
  if (CssOf(info, element, "width", css)) {
    // The flag tells the unit of the number: "50%" stores 50 with the percent bit. "0%" and "150%"
    // both store 100.
    if (css.find('%') != std::string::npos) {
      flags |= kWidthInPercent;
      const long percent = std::strtol(css.c_str(), nullptr, 10);
      width = percent <= 0 || percent > 100 ? 100 : static_cast<uint16_t>(percent);
    } else {
      flags &= ~kWidthInPercent;
      width = Twips(CssLengthToInches(info, css.c_str(), 1.0f));
    }
  }
  if (CssOf(info, element, "height", css)) {
    const long percent = std::strtol(css.c_str(), nullptr, 10);
    // "40%" stores 40 with the twips bit clear, and "0%" stores 100. From 100 percent on the value
    // takes the length branch, where the twips bit must be set to match the converted number.
    if (css.find('%') != std::string::npos && percent < 100) {
      flags &= ~kHeightInTwips;
      height = percent <= 0 ? 100 : static_cast<uint16_t>(percent);
    } else {
      height = Twips(CssLengthToInches(info, css.c_str(), 0.25f));
      flags |= kHeightInTwips;
    }
  }
  le::PutU16(size, 0, SIG_CD_EMBEDDEDELEMENT);
  le::PutU16(size, 2, kFieldSizeLength);
  le::PutU16(size, 4, kFieldHotspotType);
  le::PutU32(size, 6, flags);
  le::PutU16(size, 10, width);
  le::PutU16(size, 12, height);
  // Without a readable background the record gets flags 9 and white; without a readable text
  // colour, flags 1 and black.
  ColourBytes(info, element, "background-color", size, 36, 9, 0xFFFFFF);
  ColourBytes(info, element, "color", size, 42, 1, 0);
  s = WriteImportRecord(ai, info, size, SIG_CD_EMBEDDEDELEMENT, sizeof size);
  if (s != 0) return s;

  uint8_t control[kControlLength] = {};
  // At most one style bit is set. An input of another type, such as a checkbox, goes out with
  // style 0.
  uint32_t style = 0;
  if (textarea) {
    style |= kMultiLine;
  } else {
    const char* type = GetAttributeValue(element, "type");
    if (type != nullptr && NoCaseCmp(type, "password") == 0) style |= kPassword;
  }
  le::PutU16(control, 0, SIG_CD_EMBEDDEDCTL);
  le::PutU16(control, 2, kControlLength);
  le::PutU32(control, 4, style);
  le::PutU16(control, 16, 0);
  le::PutU16(control, 22, 100);
  s = WriteImportRecord(ai, info, control, SIG_CD_EMBEDDEDCTL, sizeof control);
  if (s != 0) return s;
  s = Keep(info, EndHotspot(ai, kHotspotEnd, 1));
  // The field's hotspot is closed: a link that was open around the field is still open, and none other is.
  info->anchor_hotspot_open = anchorOpen;
  return s;
}

// Position, size and background travel in the option text, the z-index as a separate number. The
// paragraph request is reset and filled from this element's style before the layer is built.
NotesStatus ConvertPositionedLayer(alter_info* ai, htmlimport_info* info, htmlnode_info* element, int depth) {
  (void)depth;
  if (ai == nullptr || info == nullptr || element == nullptr) return 0;
  const int32_t z = GetCssNumber(element, "z-index", info->style_sheet, info->style_sheet2, 0);
  std::string options;
  static const char* const kLayerSettings[] = {"position", "left",   "top",   "right", "bottom",
                                               "width",    "height", "background-color", nullptr};
  std::string settings;
  AppendCssAttributes(element, kLayerSettings, info->style_sheet, info->style_sheet2, settings);
  options += settings;
  if (const char* cls = GetAttributeValue(element, "class")) AppendQuotedOption(options, "LayerHTMLClass=", cls);
  if (const char* id = GetAttributeValue(element, "id")) AppendQuotedOption(options, "LayerHTMLID=", id);
  // The option text is capped at 2047 bytes. Class and id are appended last, so they are lost
  // before the position and size settings.
  if (options.size() > 2047) options.resize(2047);
  std::string style;
  BuildParagraphStyle(info, element, style);
  ImportResetParagraphRequest(ai, info->table_level > 0);
  ImportParseParagraphRequest(ai, info, style);
  // The order is stored in 16 bits: -5 becomes 0 and 70000 becomes 65535. Without the upper limit
  // 70000 would wrap to 4464 and sink below other layers.
  const uint16_t zOrder = static_cast<uint16_t>(z < 0 ? 0 : z > 0xFFFF ? 0xFFFF : z);
  const NotesStatus s = BuildLayer(zOrder, ai, options.c_str(), nullptr);
  // A refused layer leaves its content as plain paragraphs; a failed write ends the import.
  if (s != 0 && s != 1028) Keep(info, s);
  return s;
}

// The children are skipped even when the field was hidden or its write failed, so a textarea's
// text cannot turn up as page text.
int ImportFormFieldEntry(alter_info* ai, htmlimport_info* info, htmlnode_info* element, int depth) {
  ConvertFormField(ai, info, element, depth);
  return kWalkSkip;
}

// The layer's status is not needed here: a write failure is already in info->status.
int ImportLayerEntry(alter_info* ai, htmlimport_info* info, htmlnode_info* element, int depth) {
  ConvertPositionedLayer(ai, info, element, depth);
  return kWalkChildren;
}
