#include "import/csslength.h"

#include <climits>
#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "import/csscascade.h"
#include "import/htmlimport.h"
#include "import/tableimport.h"
#include "import/treequery.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "richtext/lengths.h"
#include "session/cnumbers.h"
#include "session/log.h"
#include "session/property.h"
#include "session/nocase.h"

namespace {

// A looked-up value that frees itself.
struct Value {
  const char* text = nullptr;
  int owned = 0;
  Value() = default;
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  ~Value() { Reset(); }
  void Reset() {
    if (owned && text != nullptr) FreeCssValue(text);
    text = nullptr;
    owned = 0;
  }
  explicit operator bool() const { return text != nullptr; }
};

const csssheet_info* Sheet1(const htmlimport_info* info) { return info != nullptr ? info->style_sheet : nullptr; }
const csssheet_info* Sheet2(const htmlimport_info* info) { return info != nullptr ? info->style_sheet2 : nullptr; }

// The element's own CSS.
void Own(const htmlimport_info* info, htmlnode_info* e, const char* name, Value& v) {
  v.Reset();
  v.text = GetCssProperty(e, name, &v.owned, Sheet1(info), Sheet2(info));
}
// The element's CSS with its ancestors of the same family.
void Inherited(const htmlimport_info* info, htmlnode_info* e, const char* name, Value& v) {
  v.Reset();
  uint16_t found = 0;
  v.text = StyleAttrElem(e, name, nullptr, nullptr, nullptr, nullptr, nullptr, &found, 1, &v.owned, Sheet1(info),
                         Sheet2(info));
}

float PixelMultiplier(const htmlimport_info* info) {
  return info != nullptr && info->pixel_multiplier > 0 ? info->pixel_multiplier : 15.0f;
}
float Factor(const htmlimport_info* info, float htmlimport_info::*field, float fallback) {
  return info != nullptr && info->*field > 0 ? info->*field : fallback;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

long IntegerPart(const char* text) { return std::strtol(text, nullptr, 10); }

// Pixels of an inch value, rounded to the nearest.
int WholePixels(const htmlimport_info* info, float inches) {
  return static_cast<int>(std::lround(inches * 1440.0f / PixelMultiplier(info)));
}

// Inches of a margin or padding value: a percent counts its number as inches; an empty value 0.
float MarginInches(const htmlimport_info* info, const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  if (std::strchr(text, '%') != nullptr) return static_cast<float>(ReadDoubleC(text));
  return CssLengthToInches(info, text, 0);
}

std::string Format(const char* format, double value) {
  char buffer[64];
  FormatC(buffer, sizeof buffer, format, value);
  return buffer;
}

// <q>value<q> with a quote the value does not hold, or empty when it holds all four.
std::string QuotedValue(std::string_view value) {
  const char q = ChooseQuoteChar(value.data(), static_cast<int>(value.size()));
  if (q == '~' && value.find('~') != std::string_view::npos) return {};
  std::string quoted(1, q);
  quoted += value;
  quoted += q;
  return quoted;
}

}  // namespace

void AppendQuotedSetting(std::string& out, const char* name, const char* value) {
  const std::string quoted = QuotedValue(value != nullptr ? value : "");
  if (quoted.empty()) return;
  out += ' ';
  out += name;
  out += '=';
  out += quoted;
}

void AppendQuotedOption(std::string& out, std::string_view name, std::string_view value) {
  const std::string quoted = QuotedValue(value);
  if (quoted.empty()) return;
  out += name;
  out += quoted;
  out += ' ';
}

float CssLengthToInches(const htmlimport_info* info, const char* text, float defaultValue) {
  if (text == nullptr) return defaultValue;
  const char* p = text;
  while (*p == ' ') ++p;
  const char* wordEnd = p;
  while (*wordEnd != '\0' && *wordEnd != ' ') ++wordEnd;
  const std::string upToWord(text, static_cast<size_t>(wordEnd - text));
  auto has = [&](const char* unit) { return upToWord.find(unit) != std::string::npos; };
  const float number = static_cast<float>(ReadDoubleC(text));
  if (has("in")) return number;
  if (has("cm")) return number * Factor(info, &htmlimport_info::inches_per_cm, 1.0f / 2.54f);
  if (has("mm")) return number * Factor(info, &htmlimport_info::inches_per_mm, 1.0f / 25.4f);
  if (has("pt")) return number * Factor(info, &htmlimport_info::inches_per_point, 1.0f / 72.0f);
  if (has("pc")) return number * Factor(info, &htmlimport_info::inches_per_point, 1.0f / 72.0f) * 12.0f;
  if (has("px")) return static_cast<float>(IntegerPart(text)) * PixelMultiplier(info) / 1440.0f;
  const float em = Factor(info, &htmlimport_info::em_multiplier, 0.15f);
  if (has("em")) return number * em;
  if (has("ex")) return number * em * 0.5f;
  const size_t n = std::strlen(text);
  if (n > 0 && IsDigit(text[0]) && IsDigit(text[n - 1])) {
    const long integer = IntegerPart(text);
    if ((info != nullptr && info->allow_zero_size) || integer > 0)
      return static_cast<float>(integer) * PixelMultiplier(info) / 1440.0f;
  }
  return defaultValue;
}

int16_t CssLengthToPixels(const htmlimport_info* info, const char* text, int16_t defaultValue) {
  if (text == nullptr) return defaultValue;
  const float p = PixelMultiplier(info);
  const float number = static_cast<float>(ReadDoubleC(text));
  auto has = [&](const char* unit) { return std::strstr(text, unit) != nullptr; };
  float value;
  if (has("in")) value = number * 1440.0f / p;
  else if (has("cm")) value = number * Factor(info, &htmlimport_info::inches_per_cm, 1.0f / 2.54f) * 1440.0f / p;
  else if (has("mm")) value = number * Factor(info, &htmlimport_info::inches_per_mm, 1.0f / 25.4f) * 1440.0f / p;
  else if (has("pt")) value = number * Factor(info, &htmlimport_info::inches_per_point, 1.0f / 72.0f) * 1440.0f / p;
  else if (has("pc"))
    value = number * Factor(info, &htmlimport_info::inches_per_point, 1.0f / 72.0f) * 12.0f * 1440.0f / p;
  else if (has("px")) value = static_cast<float>(IntegerPart(text));
  else if (has("em") || has("ex"))
    value = number * Factor(info, &htmlimport_info::em_multiplier, 0.15f) * 1440.0f / p;
  else {
    const size_t n = std::strlen(text);
    if (n == 0 || !IsDigit(text[0]) || !IsDigit(text[n - 1])) return defaultValue;
    const long integer = IntegerPart(text);
    if (!((info != nullptr && info->allow_zero_size) || integer > 0)) return defaultValue;
    value = static_cast<float>(integer);
  }
  if (!std::isfinite(value)) return defaultValue;
  const long rounded = std::lround(value);
  if (rounded > INT16_MAX) return INT16_MAX;
  if (rounded < INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(rounded);
}

float AccumulateCssLength(const htmlimport_info* info, htmlnode_info* element, const char* property, int mode,
                          int stopAtCell) {
  float total = 0;
  for (htmlnode_info* e = element; e != nullptr && e->element != nullptr; e = e->parent) {
    Value v;
    Own(info, e, property, v);
    if (v) {
      const float inches = std::strchr(v.text, '%') != nullptr ? static_cast<float>(ReadDoubleC(v.text)) * 0.075f
                                                               : CssLengthToInches(info, v.text, 0);
      if (mode != kAccumulateTotal) return inches;
      total += inches;
      continue;
    }
    if (e->tag == kTagTd || e->tag == kTagTh) {
      if (mode != kAccumulateTotal || stopAtCell) return total;
    }
  }
  return total;
}

namespace {

// The table holding a cell.
htmlnode_info* TableOf(htmlnode_info* cell) {
  htmlnode_info* n = cell->parent;
  while (n != nullptr && n->element != nullptr && n->tag != kTagTable) n = n->parent;
  return n != nullptr && n->element != nullptr ? n : nullptr;
}

// padding-left over the element and its ancestors, counted as AccumulateCssLength counts it, except that a table
// cell's padding counts only where it goes beyond the space its table keeps around every cell's content: the
// table's record holds that space and its rendering writes it as each cell's padding, so a paragraph counting it
// again would move right by it on every reading of a rendering. The padding of `drawn` counts 0: the block's border
// record holds it (as it is drawn inside the border).
float PaddingLeftInCells(const htmlimport_info* info, htmlnode_info* element, int mode,
                         const htmlnode_info* drawn = nullptr) {
  float total = 0;
  for (htmlnode_info* e = element; e != nullptr && e->element != nullptr; e = e->parent) {
    const bool cell = e->tag == kTagTd || e->tag == kTagTh;
    Value v;
    Own(info, e, "padding-left", v);
    if (v) {
      float inches = e == drawn                            ? 0
                     : std::strchr(v.text, '%') != nullptr ? static_cast<float>(ReadDoubleC(v.text)) * 0.075f
                                                           : CssLengthToInches(info, v.text, 0);
      htmlnode_info* table = cell ? TableOf(e) : nullptr;
      if (table != nullptr) {
        uint16_t horizontal = 0, vertical = 0;
        InterCellSpaces(info, info != nullptr ? info->options : nullptr, table, &horizontal, &vertical);
        const float kept = horizontal / 1440.0f;
        // Within half a twip the cell's padding is the table's space (a rendering writes it to four decimals).
        inches = inches > kept + 0.5f / 1440.0f ? inches - kept : 0;
      }
      if (mode != kAccumulateTotal) return inches;
      total += inches;
      continue;
    }
    if (cell && mode != kAccumulateTotal) return total;
  }
  return total;
}

// The element whose padding for a side (as "left") a border set of `e` takes, its value in `v`: e's own, else that
// of the div, p, center or blockquote around it, up to one that sets the side's margin without a padding; null
// when none has one.
htmlnode_info* BorderPaddingElement(const htmlimport_info* info, htmlnode_info* e, const char* side, Value& v) {
  const std::string padding = std::string("padding-") + side;
  const std::string margin = std::string("margin-") + side;
  Own(info, e, padding.c_str(), v);
  if (v) return e;
  for (htmlnode_info* a = e->parent; a != nullptr && a->element != nullptr &&
                                     (a->tag == kTagDiv || a->tag == kTagP || a->tag == kTagCenter ||
                                      a->tag == kTagBlockquote);
       a = a->parent) {
    Value m;
    Own(info, a, margin.c_str(), m);
    Own(info, a, padding.c_str(), v);
    if (v) return a;
    if (m) break;
  }
  return nullptr;
}

// The element whose left padding the border record of block `e` holds, or null.
const htmlnode_info* PaddingInBorder(const htmlimport_info* info, htmlnode_info* e) {
  std::string set;
  CalcBorderSetFromHTML(info, e, set, 1);
  if (set.find(" PaddingLeft='") == std::string::npos) return nullptr;
  Value v;
  return BorderPaddingElement(info, e, "left", v);
}

// Whether the border record a border set makes has a style other than none.
bool RecordDrawsBorder(const htmlimport_info* info, const std::string& set) {
  uint8_t record[58] = {0};
  ParseBorderProperties(info != nullptr ? info->session : nullptr, SIG_CD_BORDERINFO, record, sizeof record,
                        set.c_str(), 1);
  return le::U16(record, 8) != 0;
}

}  // namespace

void BuildParagraphStyle(const htmlimport_info* info, htmlnode_info* e, std::string& out, bool bordered) {
  out = "-LIST_TYPE";
  if (e == nullptr) return;
  Value v;
  auto spacing = [&](const char* property, const char* name, float twice, float half) {
    Own(info, e, property, v);
    if (!v) return false;
    const bool lines = std::strcmp(property, "line-height") == 0;
    // What the renderer writes: line heights of 2em / 200% (double) and 1.5em / 150%, margins of 1em (double) and
    // 0.5em.
    if (lines && (std::strcmp(v.text, "2em") == 0 || std::strcmp(v.text, "200%") == 0))
      out += std::string(" ") + name + "=DOUBLE";
    else if (lines && (std::strcmp(v.text, "1.5em") == 0 || std::strcmp(v.text, "150%") == 0))
      out += std::string(" ") + name + "='1.5'";
    else if (std::strcmp(v.text, "1.5em") == 0 || (!lines && std::strcmp(v.text, "1em") == 0))
      out += std::string(" ") + name + "=DOUBLE";
    else if (std::strcmp(v.text, "0.5em") == 0) out += std::string(" ") + name + "='1.5'";
    else {
      const float l = CssLengthToInches(info, v.text, 0);
      if (l >= twice) out += std::string(" ") + name + "=DOUBLE";
      else if (l > half || (half == 0.25f && l >= half)) out += std::string(" ") + name + "='1.5'";
    }
    return true;
  };
  // 1, 2: space below and above.
  spacing("margin-bottom", "Below", 0.25f, 0.1f);
  if (!spacing("margin-top", "Above", 0.25f, 0.1f) && e->tag == kTagP && e->parent != nullptr &&
      e->parent->tag != kTagTd && e->parent->tag != kTagTh) {
    const char* cls = GetAttributeValue(e, "class");
    if (cls == nullptr || *cls == '\0' || std::strcmp(cls, "MsoNormal") != 0) out += " Above='double'";
  }
  // 3: line spacing (0.25 <= L < 0.5 gives 1.5).
  spacing("line-height", "InterLine", 0.5f, 0.25f);
  // 4: alignment. A div holding nothing but a table aligns the table (which reads the div's align attribute, as
  // our renderer writes a centred or right-aligned table), not the paragraph that holds it.
  const bool alignsTable = e->tag == kTagDiv && e->first_child != nullptr && e->first_child->next == nullptr &&
                           e->first_child->tag == kTagTable;
  // A right-to-left paragraph keeps its justification from the side it starts on: "left" there is its end and
  // "right" its start (as our renderer writes it back), so the two sides are read exchanged.
  const bool rtl = info != nullptr && info->rtl_text;
  auto sided = [rtl](const char* value) {
    if (rtl && NoCaseCmp(value, "left") == 0) return "right";
    if (rtl && NoCaseCmp(value, "right") == 0) return "left";
    return value;
  };
  const char* align = alignsTable ? nullptr : GetAttributeValue(e, "align");
  if (align != nullptr) {
    AppendQuotedSetting(out, "Justify", sided(align));
  } else {
    Own(info, e, "text-align", v);
    if (v) AppendQuotedSetting(out, "Justify", sided(v.text));
    else AppendQuotedSetting(out, "Justify", e->tag == kTagCenter ? "center" : "left");
  }
  // 5: direction.
  out += info != nullptr && info->rtl_text ? " +RTL" : " -RTL";
  // 6: left margins.
  Own(info, e, "width", v);
  const float w = v ? CssLengthToInches(info, v.text, 0) : 0;
  float a0 = AccumulateCssLength(info, e, "margin-left", kAccumulateNearest, 0);
  float a = AccumulateCssLength(info, e, "margin-left", kAccumulateTotal, 0) + 1.0f;
  if (info == nullptr || info->table_level == 0) a0 += 1.0f;
  if (e->tag == kTagBlockquote && a == 1.0f) {
    a += 0.25f;
    a0 += 0.25f;
  }
  // A block drawn with a border keeps the padding inside the border in its border record, which a rendering
  // writes as the block's padding: its left margin does not count it again.
  float p = PaddingLeftInCells(info, e, kAccumulateTotal);
  const htmlnode_info* drawn = bordered && p > 0 ? PaddingInBorder(info, e) : nullptr;
  if (drawn != nullptr) p = PaddingLeftInCells(info, e, kAccumulateTotal, drawn);
  const float p0 = PaddingLeftInCells(info, e, kAccumulateNearest, drawn);
  out += Format(" LeftMargin='%3.2fin'", a + p);
  out += Format(" LeftMarginOffset='%3.2fin'", a0 + p0);
  // 7: first line.
  Inherited(info, e, "text-indent", v);
  if (v && std::strchr(v.text, '%') != nullptr) {
    const float t = static_cast<float>(ReadDoubleC(v.text));
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, " FirstLeftMarginPercent='%ld%%'", WholeWithin(a + t, INT_MIN, INT_MAX));
    out += buffer;
  } else {
    float t = v ? CssLengthToInches(info, v.text, 0) : 0;
    if ((info == nullptr || info->table_level == 0) && t >= 1.0f) t -= 1.0f;
    out += Format(" LeftMarginFirst='%3.2fin'", a + p + t);
    out += Format(" FirstLeftMarginOffset='%3.2fin'", a0 + p0 + t);
  }
  // 8: right margin.
  Inherited(info, e, "margin-right", v);
  if (v) {
    if (std::strchr(v.text, '%') != nullptr) {
      const long percent = std::strtol(v.text, nullptr, 10);
      if (percent > 0) out += " RightMarginPercent='" + std::to_string(100 - percent) + "'";
    } else {
      const float r = CssLengthToInches(info, v.text, 0);
      if (r > a + 0.01f) out += Format(" RightMarginOffset='%3.2fin'", r + 1.0f);
    }
  } else if (w > 0) {
    out += Format(" RightMarginOffset='%3.2fin'", a + w);
  } else {
    out += " RightMarginPercent='100%'";
  }
}

void CalcBorderSetFromHTML(const htmlimport_info* info, htmlnode_info* e, std::string& out, int skipZero) {
  out.clear();
  if (e == nullptr) return;
  LogTraceAbove(2, "CalcBorderSetFromHTML: Step 1");
  const bool img = e->tag == kTagImg;
  std::string b = "0";
  if (const htmlattr_info* attr = FindAttribute(e, "border")) b = attr->value == nullptr ? "1" : std::string(attr->value).substr(0, 15);
  Value v;
  // Outer margins of images, in whole pixels.
  if (img) {
    auto outer = [&](const char* property, const char* attribute, const char* name, const char* pairName,
                     const char* otherProperty, const char* otherName) {
      Own(info, e, property, v);
      bool fromAttribute = false;
      std::string text;
      if (v) {
        text = v.text;
      } else if (const char* a = GetAttributeValue(e, attribute)) {
        text = a;
        fromAttribute = true;
      }
      int pixels = text.empty() && !fromAttribute && !v ? 0 : WholePixels(info, MarginInches(info, text.c_str()));
      if ((v || fromAttribute) && pixels > 0) out += std::string(" ") + name + "='" + std::to_string(pixels) + "'";
      if (fromAttribute) {
        if (pixels > 0) out += std::string(" ") + pairName + "='" + std::to_string(pixels) + "'";
        return;
      }
      Own(info, e, otherProperty, v);
      if (v) {
        pixels = WholePixels(info, MarginInches(info, v.text));
        if (pixels > 0) out += std::string(" ") + otherName + "='" + std::to_string(pixels) + "'";
      }
    };
    outer("margin-left", "hspace", "OuterLeft", "OuterRight", "margin-right", "OuterRight");
    outer("margin-top", "vspace", "OuterTop", "OuterBottom", "margin-bottom", "OuterBottom");
  }
  Own(info, e, "box-shadow", v);
  if (v) out += " BorderEffects='DROP_SHADOW'";
  auto lookup = [&](const char* property, Value& value) {
    if (img) Own(info, e, property, value);
    else Inherited(info, e, property, value);
  };
  bool sideStyleWritten = false;
  int firstSide = -1;  // the first side with a width of 0, while no side with a width has given the style
  bool dropShadow = false;
  static constexpr const char* kSides[] = {"bottom", "top", "left", "right"};
  static constexpr const char* kThickness[] = {"BorderThicknessBottom", "BorderThicknessTop", "BorderThicknessLeft",
                                               "BorderThicknessRight"};
  for (int i = 0; i < 4; ++i) {
    const std::string side = kSides[i];
    Value width;
    lookup(("border-" + side + "-width").c_str(), width);
    if (i == 0) {
      Value right;
      lookup("border-right-width", right);
      if (width && right && std::atoi(width.text) == 12 && std::atoi(right.text) == 12) {
        out += " BorderEffects='DROP_SHADOW'";
        dropShadow = true;
        break;
      }
    }
    if (width) {
      // "none" (from a border shorthand such as "border:none") draws no side, as a width of 0 does.
      if (skipZero && (width.text[0] == '0' || NoCaseCmp(width.text, "none") == 0)) continue;
      AppendQuotedSetting(out, kThickness[i], width.text[0] == '\0' ? "1" : width.text);
      // The record has one style for its sides: that of the first side drawn (a side of width 0 is drawn by
      // none, and its style, often "none", would hide the others).
      if (!sideStyleWritten && !(width.text[0] == '0' && ReadDoubleC(width.text) == 0)) {
        lookup(("border-" + side + "-style").c_str(), v);
        if (v) AppendQuotedSetting(out, "BorderStyle", NoCaseCmp(v.text, "hidden") == 0 ? "none" : v.text);
        else out += " BorderStyle='SOLID'";
        sideStyleWritten = true;
      } else if (firstSide < 0) {
        firstSide = i;
      }
    } else if (!(skipZero && b[0] == '0')) {
      AppendQuotedSetting(out, kThickness[i], b.c_str());
    }
  }
  if (!sideStyleWritten && firstSide >= 0) {
    lookup((std::string("border-") + kSides[firstSide] + "-style").c_str(), v);
    if (v) AppendQuotedSetting(out, "BorderStyle", NoCaseCmp(v.text, "hidden") == 0 ? "none" : v.text);
    else out += " BorderStyle='SOLID'";
    sideStyleWritten = true;
  }
  if (!dropShadow) {
    lookup("border-color", v);
    if (!v) Inherited(info, e, "border-top-color", v);
    if (!v) Inherited(info, e, "border-left-color", v);
    // A declaration that names no colour (the look-up answers an empty text for a border-width without one)
    // leaves the border's colour unset: an empty name would read as black.
    if (v && v.text[0] != '\0') AppendQuotedSetting(out, "BorderColor", v.text);
  }
  LogTraceAbove(2, "CalcBorderSetFromHTML: Step 6");
  if (dropShadow) {
    out += " BorderStyle='none'";
  } else if (!sideStyleWritten) {
    lookup("border-style", v);
    if (!v) lookup("border-top-style", v);
    if (!v) lookup("border-left-style", v);
    if (v) AppendQuotedSetting(out, "BorderStyle", NoCaseCmp(v.text, "hidden") == 0 ? "none" : v.text);
    else if (out.find("BorderThickness") != std::string::npos) out += " BorderStyle='SOLID'";
  }
  // Paddings. A block's border record stores a style it does not know (as "inherit") as none, which a reading of
  // the block's rendering takes for a block without a border: such a block keeps its padding in its margin.
  if (out.find("BorderStyle") != std::string::npos && !ContainsNoCase(out, "NONE") &&
      (img || e->tag == kTagTable || RecordDrawsBorder(info, out))) {
    static constexpr const char* kPadSides[] = {"left", "right", "top", "bottom"};
    static constexpr const char* kPadNames[] = {"PaddingLeft", "PaddingRight", "PaddingTop", "PaddingBottom"};
    for (int i = 0; i < 4; ++i) {
      if (BorderPaddingElement(info, e, kPadSides[i], v) == nullptr) continue;
      const int pixels = WholePixels(info, MarginInches(info, v.text));
      if (pixels > 0) out += std::string(" ") + kPadNames[i] + "='" + std::to_string(pixels) + "'";
    }
  }
  LogTraceAbove(2, "CalcBorderSetFromHTML: Step 7");
}

namespace {

std::string TrimColor(std::string c) {
  if (!c.empty() && c[0] == '#') return c.substr(0, c.find(' '));
  if (NoCaseCmpN(c.c_str(), "rgb", 3) == 0) {
    const size_t close = c.find(')');
    return close == std::string::npos ? c : c.substr(0, close + 1);
  }
  if (const size_t rgb = FindNoCase(c, "rgb"); rgb != std::string::npos) {
    c = c.substr(rgb);
    const size_t close = c.find(')');
    return close == std::string::npos ? c : c.substr(0, close + 1);
  }
  const size_t hash = c.find('#');
  if (hash != std::string::npos) {
    c = c.substr(hash);
    return c.substr(0, c.find(' '));
  }
  return c;
}

}  // namespace

int BuildCellBorderStyle(const htmlimport_info* info, htmlnode_info* e, std::string& text) {
  if (e == nullptr) return 0;
  const bool cell = e->tag == kTagTd || e->tag == kTagTh;
  if (!(cell || e->tag == kTagTr) || e->element == nullptr) {
    for (htmlnode_info* c = e->first_child; c != nullptr; c = c->next)
      if (c->element != nullptr && BuildCellBorderStyle(info, c, text)) return 1;
    return 0;
  }
  Value v;
  if (text.find("CellBorderColor=") == std::string::npos) {
    for (const char* p : {"border-color", "border-top-color", "border-left-color", "border-bottom-color",
                          "border-right-color"}) {
      Own(info, e, p, v);
      if (v && v.text[0] != '\0' && NoCaseCmp(v.text, "none") != 0) break;
      v.Reset();
    }
    if (v) {
      const std::string c = TrimColor(v.text);
      if (!c.empty() && !ContainsNoCase(c, "none")) AppendQuotedSetting(text, "CellBorderColor", c.c_str());
    }
  }
  if (text.find("CellBorderStyle=") == std::string::npos) {
    v.Reset();
    for (const char* p : {"border-style", "border-top-style", "border-left-style"}) {
      Own(info, e, p, v);
      if (v && v.text[0] != '\0') break;
      v.Reset();
    }
    if (v) {
      const char* style = nullptr;
      const std::string s = v.text;
      auto has = [&](const char* k) { return ContainsNoCase(s.c_str(), k); };
      if (has("solid") || has("dashed") || has("dotted")) style = "solid";
      else if (has("groove") || has("emboss") || has("inset")) style = "emboss";
      else if (has("ridge") || has("extrude") || has("outset")) style = "extrude";
      else if (has("none") || has("hidden")) style = "none";
      else {
        Value w;
        for (const char* p : {"border-width", "border-top-width", "border-left-width"}) {
          Own(info, e, p, w);
          if (w) break;
        }
        style = !w ? "solid" : (std::atoi(w.text) > 0 ? "solid" : "none");
      }
      AppendQuotedSetting(text, "CellBorderStyle", style);
    }
  }
  if (text.find("CellBorderColor=") != std::string::npos && text.find("CellBorderStyle=") != std::string::npos)
    return 1;
  if (e->tag == kTagTr) {
    for (htmlnode_info* c = e->first_child; c != nullptr; c = c->next)
      if ((c->tag == kTagTd || c->tag == kTagTh) && c->element != nullptr && BuildCellBorderStyle(info, c, text))
        return 1;
  }
  return 0;
}
