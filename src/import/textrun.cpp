// Text runs of the HTML import: one text node into runs whose font comes from the enclosing elements and their CSS,
// and the HTML and CSS font-size helpers.
#include <strings.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "builders/attachment.h"
#include "editing/alterinfo.h"
#include "import/bodywalker.h"
#include "import/csscascade.h"
#include "import/htmlimport.h"
#include "import/importnodes.h"
#include "import/treequery.h"
#include "import/walkstate.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/text/charset.h"
#include "richtext/rtitemi.h"
#include "session/cnumbers.h"
#include "session/colors.h"
#include "session/lsxsessi.h"
#include "session/nocase.h"

namespace {

thread_local uint8_t t_spare_header[8] = {0x85, 0xFF, 8, 0, 1, 0, 0, 10};

struct Face {
  const char* name;
  uint8_t id;
};

// Names of the platform's standard faces as font elements write them.
constexpr Face kFontElementFaces[] = {
    {"sans-serif", 1}, {"Default Sans Serif", 1}, {"Swiss", 1},   {"serif", 0},
    {"Default Serif", 0}, {"Roman", 0},          {"Default MultiLingual", 2}, {"Courier", 4},
    {"Default Monospace", 4}, {"Default User Interface", 3},
};
// Names of the standard faces as CSS families write them.
constexpr Face kCssFaces[] = {
    {"serif", 0},     {"Roman", 0},   {"Default Serif", 0},     {"sans-serif", 1}, {"swiss", 1},
    {"Default Sans Serif", 1}, {"monospace", 4}, {"Courier", 4}, {"Default Monospace", 4},
};

std::string Trimmed(const std::string& text, const char* strip) {
  size_t a = text.find_first_not_of(strip);
  if (a == std::string::npos) return "";
  size_t b = text.find_last_not_of(strip);
  return text.substr(a, b - a + 1);
}

// The face id of a name that is none of the standard ones: the import's face cache, else the item's font table
// (the name is added there when missing).
uint8_t FaceOfName(alter_info* ai, htmlimport_info* info, const std::string& name) {
  for (uint16_t i = 0; i < info->face_count && i < 10; ++i)
    if (NoCaseCmp(info->face_names[i], name.c_str()) == 0) return info->face_ids[i];
  ZeltoRTItem* item = ItemOfRun(ai);
  const uint8_t id = item != nullptr ? item->DefineFont(name.c_str()) : 0;
  if (info->face_count < 10 && name.size() <= 32) {
    std::snprintf(info->face_names[info->face_count], sizeof info->face_names[0], "%s", name.c_str());
    info->face_ids[info->face_count] = id;
    ++info->face_count;
  }
  return id;
}

bool StandardFace(const Face* table, size_t count, const std::string& name, uint8_t* id) {
  for (size_t i = 0; i < count; ++i)
    if (NoCaseCmp(table[i].name, name.c_str()) == 0) {
      *id = table[i].id;
      return true;
    }
  return false;
}

// The face of a CSS family list: its first family without quotes.
uint8_t FaceOfCssFamily(alter_info* ai, htmlimport_info* info, const std::string& family) {
  std::string first = family.substr(0, family.find(','));
  first = Trimmed(first, " \t\r\n\"'");
  uint8_t id = 0;
  if (StandardFace(kCssFaces, std::size(kCssFaces), first, &id)) return id;
  if (first.empty()) return 1;
  return FaceOfName(ai, info, first);
}

// Rounded half up.
int RoundHalfUp(double v) { return static_cast<int>(WholeWithin(std::floor(v + 0.5), INT_MIN, INT_MAX)); }

uint8_t ClampSize(double v) { return static_cast<uint8_t>(WholeWithin(v, 0, 255)); }

// The current slot of the size table: 1 below Size1, else the highest slot whose size is not above the current.
int CurrentSlot(const htmlimport_info* info, uint8_t current) {
  if (current < info->html_font_sizes[0]) return 1;
  int slot = 1;
  for (int i = 1; i <= 7; ++i)
    if (info->html_font_sizes[i - 1] <= current) slot = i;
  return slot;
}

uint8_t SizeOfSlot(const htmlimport_info* info, int slot) { return info->html_font_sizes[slot - 1]; }

struct Highlight {
  uint16_t flags;
  const char* values[6];
};
constexpr Highlight kHighlights[] = {
    {0x8000, {"#ffffc2", "rgb(255,255,194)", "rgba(255,255,194,0.7)", "rgb(255, 255, 194)", "yellow", "green"}},
    {0x4000, {"#ffe0e6", "rgb(255,224,230)", "rgba(255,224,230,0.7)", "rgb(255, 224, 230)", "pink", "red"}},
    {0x2000, {"#e0ffff", "rgb(224,255,255)", "rgba(224,255,255,0.7)", "rgb(224, 255, 255)", "blue", "aqua"}},
};

std::string Css(htmlimport_info* info, htmlnode_info* n, const char* name, bool* found) {
  int owned = 0;
  const char* v = GetCssProperty(n, name, &owned, info->style_sheet, info->style_sheet2);
  *found = v != nullptr;
  std::string out = v != nullptr ? v : "";
  if (owned) FreeCssValue(v);
  return out;
}

std::string Lookup(htmlimport_info* info, htmlnode_info* element, const char* property, const char* attribute,
                   const char* n1, const char* n2, const char* n3, const char* n4, uint16_t* found, int inherit) {
  int owned = 0;
  *found = 0;
  const char* v = StyleAttrElem(element, property, attribute, n1, n2, n3, n4, found, inherit, &owned,
                                info->style_sheet, info->style_sheet2);
  std::string out = v != nullptr ? v : "";
  if (owned) FreeCssValue(v);
  return out;
}

// The number right before the unit at `at` (digits and one decimal point).
double NumberBefore(const std::string& text, size_t at, size_t* begin) {
  size_t b = at;
  while (b > 0 && (std::isdigit(static_cast<unsigned char>(text[b - 1])) || text[b - 1] == '.')) --b;
  *begin = b;
  return ReadDoubleC(text.substr(b, at - b).c_str(), nullptr);
}

bool IsBlankText(const char* text, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i)
    if (text[i] != ' ') return false;
  return true;
}

bool FirstChildIsNonEmptyText(const htmlnode_info* element) {
  const htmlnode_info* c = element != nullptr ? element->first_child : nullptr;
  return c != nullptr && c->type == kHtmlText && c->end > c->start;
}

bool IsSpanOrFont(const htmlnode_info* n) {
  return n != nullptr && n->type == kHtmlStartTag && (IsNamed(n, "span") || IsNamed(n, "font"));
}

bool IsSingleBlank(const htmldoc_info* doc, const htmlnode_info* n) {
  return n != nullptr && n->type == kHtmlText && NodeTextLength(n) == 1 && NodeTextData(doc, n)[0] == ' ';
}

// The first text of an element, down its first children; null when that text is empty, an element has none or
// the text is a link's (which the link writes).
const htmlnode_info* FirstTextOf(const htmlnode_info* element) {
  const htmlnode_info* c = element;
  while (c != nullptr && c->type != kHtmlText && !IsNamed(c, "a")) c = c->first_child;
  return c != nullptr && c->type == kHtmlText && c->end > c->start ? c : nullptr;
}

// A blank that opened the element after it (the parser moves an inline element's leading blank out of it), or that
// stands between a link or a picture and a styled element, travels with the text after it: the blank is left out
// here and the element's first text begins with it.
bool BlankGoesWithNext(const htmldoc_info* doc, const htmlnode_info* blank) {
  if (!IsSingleBlank(doc, blank)) return false;
  if (blank->opens_next && FirstTextOf(blank->next) != nullptr) return true;
  return (IsNamed(blank->prev, "a") || IsNamed(blank->prev, "img")) && IsSpanOrFont(blank->next) &&
         FirstChildIsNonEmptyText(blank->next);
}

// Whether named anchors alone (empty a elements without a link) stand before the text in its block: the white
// space that opens the text begins the block's first line, where a browser shows none.
bool AfterAnchorsAlone(const htmlnode_info* text) {
  if (text->prev == nullptr) return false;
  for (const htmlnode_info* p = text->prev; p != nullptr; p = p->prev)
    if (!IsNamed(p, "a") || p->first_child != nullptr || GetAttributeValue(p, "href") != nullptr) return false;
  const htmlnode_info* block = text->parent;
  return IsParagraphBlock(block) || IsNamed(block, "li") || IsNamed(block, "dd") || IsNamed(block, "dt") ||
         IsNamed(block, "td") || IsNamed(block, "th");
}

// Whether empty links or named anchors alone stand between the text and a text before it that ends in a blank: a
// browser shows the two blanks as one, so the text's own leading blanks are left out.
bool AfterBlankAcrossEmptyAnchors(const htmldoc_info* doc, const htmlnode_info* text) {
  const htmlnode_info* p = text->prev;
  if (!IsNamed(p, "a")) return false;
  while (IsNamed(p, "a") && p->first_child == nullptr) p = p->prev;
  return p != nullptr && p->type == kHtmlText && p->end > p->start && NodeTextData(doc, p)[NodeTextLength(p) - 1] == ' ';
}

// Whether the text is the first text of an element after a blank that goes with it.
bool TakesBlankBefore(const htmldoc_info* doc, const htmlnode_info* text) {
  for (const htmlnode_info* a = text; a->prev == nullptr && a->parent != nullptr;) {
    a = a->parent;
    if (BlankGoesWithNext(doc, a->prev)) return !AfterBlankAcrossEmptyAnchors(doc, a->prev);
  }
  return false;
}

// Black that an element inside a link declares for the link's text (no font element naming a colour around it):
// the text is black, as the page shows it; black that reaches the link from outside gives way to the link's colour.
bool BlackInsideLink(htmlimport_info* info, htmlnode_info* element) {
  htmlnode_info* link = element;
  while (link != nullptr && !(IsNamed(link, "a") && GetAttributeValue(link, "href") != nullptr)) link = link->parent;
  if (link == nullptr) return false;
  for (htmlnode_info* a = element; a != link; a = a->parent) {
    bool found = false;
    Css(info, a, "color", &found);
    if (found) return true;
  }
  return false;
}

// The nearest heading around the text makes it bold, in its configured format (size and attributes) or the
// level's own size.
void HeadingFont(const htmlimport_info* info, const htmlnode_info* element, uint8_t* font) {
  for (const htmlnode_info* a = element; a != nullptr; a = a->parent) {
    if (a->element == nullptr || (a->element[0] != 'h' && a->element[0] != 'H') || a->element[1] < '1' ||
        a->element[1] > '6' || a->element[2] != '\0')
      continue;
    const int level = a->element[1] - '1';
    uint8_t configured[4];
    std::memcpy(configured, &info->heading_fonts[level], 4);
    font[1] |= 0x01;
    if (configured[3] >= 1 && configured[3] <= 64) {
      font[3] = configured[3];
      font[1] = configured[1];
    } else {
      static const uint8_t kSizes[6] = {20, 16, 12, 10, 9, 7};
      font[3] = kSizes[level];
    }
    return;
  }
}

struct RunColor {
  bool prepared = false;
  bool from_highlight = false;
  uint16_t flags = 0;
  uint32_t value = 0;
};

// The font of a segment (the text font is built in place); returns whether a colour record goes with it.
void SegmentFont(alter_info* ai, htmlimport_info* info, htmlnode_info* node, const char* text, uint32_t length,
                 RunColor* color) {
  uint8_t* font = ImportTextFont(ai);
  font[0] = 1;
  font[1] = 0;
  font[2] = 0;
  font[3] = info->base_point_size != 0 ? info->base_point_size : 10;
  info->text_color_value = 0;
  bool styled = false;
  htmlnode_info* style = node;
  if (length > 0 && text[0] == ' ' && IsSpanOrFont(node->prev) && node->prev->first_child != nullptr &&
      IsBlankText(text, length))
    style = node->prev->first_child;
  htmlnode_info* element = style->parent;
  // Without style sheets only style attributes declare anything: for text none of whose elements has one, the
  // elements and their attributes alone decide, and no declaration is looked for.
  bool declared = info->style_sheet != nullptr || info->style_sheet2 != nullptr;
  for (htmlnode_info* a = element; a != nullptr && !declared; a = a->parent)
    declared = a->element != nullptr && InlineStyleOf(a) != nullptr;
  auto css = [&](htmlnode_info* a, const char* name, bool* found) {
    if (declared) return Css(info, a, name, found);
    *found = false;
    return std::string();
  };
  auto lookup = [&](const char* property, const char* attribute, const char* n1, const char* n2, const char* n3,
                    const char* n4, uint16_t* found, int inherit) {
    return Lookup(info, element, declared ? property : nullptr, attribute, n1, n2, n3, n4, found, inherit);
  };
  HeadingFont(info, element, font);
  // Font elements, outermost first.
  htmlnode_info* fonts[64];
  int fontCount = 0;
  for (htmlnode_info* a = element; a != nullptr; a = a->parent)
    if (a->type == kHtmlStartTag && IsNamed(a, "font")) {
      if (fontCount < 64) fonts[fontCount++] = a;
    }
  info->font_level = 0;
  bool sizeReset = false;
  for (int i = fontCount - 1; i >= 0; --i) {
    htmlnode_info* f = fonts[i];
    if (info->font_level != 0) std::memcpy(font, &info->font_stack[info->font_level], 4);
    for (const htmlattr_info* at = f->attributes; at != nullptr; at = at->next) {
      if (at->value == nullptr) continue;
      if (NoCaseCmp(at->name, "face") == 0 || NoCaseCmp(at->name, "size") == 0) {
        if (!sizeReset) {
          font[3] = info->base_point_size;
          sizeReset = true;
        }
      }
      if (NoCaseCmp(at->name, "face") == 0) {
        bool found = false;
        const cssdeclarations_info* inl = InlineStyleOf(f);
        std::string family;
        if (inl != nullptr) {
          int owned = 0;
          const char* v = LookupCssDeclaration(inl, "font-family", &owned);
          if (v != nullptr) {
            family = v;
            found = true;
          }
          if (owned) FreeCssValue(v);
        }
        font[0] = found ? FaceOfCssFamily(ai, info, family) : FaceOfFontElementName(ai, info, at->value);
      } else if (NoCaseCmp(at->name, "size") == 0) {
        const char sign = at->value[0];
        const int number = std::atoi(sign == '+' || sign == '-' ? at->value + 1 : at->value);
        font[3] = FontSizeFromHtmlSize(info, number, sign, font[3]);
      } else if (NoCaseCmp(at->name, "color") == 0) {
        std::snprintf(info->font_color, sizeof info->font_color, "%s", at->value);
      }
    }
    if (info->font_level < 9) ++info->font_level;
    std::memcpy(&info->font_stack[info->font_level], font, 4);
    styled = true;
  }
  // Decoration: the tags count everywhere up the tree, the nearest CSS text-decoration decides over them.
  for (htmlnode_info* a = element; a != nullptr; a = a->parent) {
    if (a->type != kHtmlStartTag) continue;
    if (IsNamed(a, "u") || (IsNamed(a, "a") && GetAttributeValue(a, "href") != nullptr)) font[1] |= 0x04;
    if (IsNamed(a, "s") || IsNamed(a, "strike")) font[1] |= 0x08;
  }
  // A list item's own decoration is the look of its marker (a rendering gives the item the look of its first run):
  // it does not reach text in a span of the item that states a colour of its own.
  bool ownColour = false;
  for (htmlnode_info* a = element; a != nullptr; a = a->parent) {
    if (a->element == nullptr) continue;
    if (IsNamed(a, "li") && ownColour) continue;
    if (!ownColour && IsNamed(a, "span")) {
      if (const cssdeclarations_info* inl = InlineStyleOf(a)) {
        int owned = 0;
        const char* colour = LookupCssDeclaration(inl, "color", &owned);
        ownColour = colour != nullptr;
        if (owned) FreeCssValue(colour);
      }
    }
    bool found = false;
    const std::string v = css(a, "text-decoration", &found);
    if (!found) continue;
    styled = true;
    if (StrStrNoCase(v.c_str(), "none") != nullptr) {
      font[1] &= static_cast<uint8_t>(~0x0C);
    } else {
      if (StrStrNoCase(v.c_str(), "underline") != nullptr) font[1] |= 0x04;
      if (StrStrNoCase(v.c_str(), "line-through") != nullptr) font[1] |= 0x08;
    }
    break;
  }
  // Weight.
  uint16_t found = 0;
  std::string v = lookup("font-weight", nullptr, "b", "strong", nullptr, nullptr, &found, 1);
  if (found >= 3) {
    font[1] |= 0x01;
  } else if (found != 0) {
    if (StrStrNoCase(v.c_str(), "bold") != nullptr) font[1] |= 0x01;
    else if (StrStrNoCase(v.c_str(), "lighter") != nullptr) font[1] &= static_cast<uint8_t>(~0x01);
  }
  if (found != 0) styled = true;
  // Italic.
  v = lookup("font-style", nullptr, "i", "em", "var", "dfn", &found, 1);
  if (found >= 3) {
    font[1] |= 0x02;
    if (found >= 5 && font[0] == 1) font[0] = 0;
  } else if (found != 0) {
    if (StrStrNoCase(v.c_str(), "italic") != nullptr) font[1] |= 0x02;
    styled = true;
  }
  // Sub- and superscript: the nearest sub or sup.
  for (htmlnode_info* a = element; a != nullptr; a = a->parent) {
    if (a->type != kHtmlStartTag) continue;
    if (IsNamed(a, "sub")) {
      font[1] |= 0x20;
      break;
    }
    if (IsNamed(a, "sup")) {
      font[1] |= 0x10;
      break;
    }
  }
  // Size.
  if (info->heading_size != 0) {
    font[3] = ClampSize(info->heading_size);
  } else {
    for (htmlnode_info* a = element; a != nullptr; a = a->parent) {
      if (a->element == nullptr) continue;
      if (IsNamed(a, "font") && GetAttributeValue(a, "size") != nullptr) break;
      bool has = false;
      const std::string size = css(a, "font-size", &has);
      if (!has) continue;
      styled = true;
      font[3] = FontSizeFromCss(info, size.c_str(), font[3]);
      // Super- and subscript text is written at four fifths of its size around it: read back the size it stands for.
      if ((font[1] & 0x30) != 0 && font[3] > 0) font[3] = ClampSize((font[3] * 10 + 7) / 8);
      break;
    }
  }
  // Colour.
  const bool inAnchor = IsNamed(style->parent, "a") && GetAttributeValue(style->parent, "href") != nullptr;
  v = lookup("color", "color", nullptr, nullptr, nullptr, nullptr, &found, inAnchor ? 0 : 1);
  uint16_t index = 0, flags = 0;
  uint32_t value = 0;
  if (!v.empty()) {
    if (ParseColorName(v.c_str(), &index, &value, &flags) == 0) {
      if (value == 0 && info->font_color[0] != '\0' &&
          !(fontCount == 0 && declared && BlackInsideLink(info, element))) {
        uint16_t i2 = 0, f2 = 0;
        uint32_t v2 = 0;
        if (ParseColorName(info->font_color, &i2, &v2, &f2) == 0) {
          index = i2;
          value = v2;
          flags = f2;
        }
      }
      font[2] = static_cast<uint8_t>(index);
      info->text_color_index = index;
      info->text_color_value = value;
      // Plain black is the font's own colour (every rendering names it): a colour record would only split the
      // text into runs that render apart.
      color->prepared = !(index == 0 && value == 0 && flags == kColorFlagRGB);
      color->flags = flags;
      color->value = value;
    }
  } else if (inAnchor) {
    font[2] = 4;
  } else if (info->font_color[0] != '\0' && ParseColorName(info->font_color, &index, &value, &flags) == 0) {
    font[2] = static_cast<uint8_t>(index);
    info->text_color_index = index;
    info->text_color_value = value;
    color->prepared = true;
    color->flags = flags;
    color->value = value;
  }
  if (found != 0) styled = true;
  // Direction.
  info->rtl_text = 0;
  v = lookup("direction", "dir", nullptr, nullptr, nullptr, nullptr, &found, 1);
  if (NoCaseCmp(v.c_str(), "rtl") == 0) info->rtl_text = 1;
  if (found != 0) styled = true;
  // Face.
  bool family = false, mono = false;
  std::string familyText;
  bool faceFromFont = false;
  for (htmlnode_info* a = element; a != nullptr; a = a->parent) {
    if (a->element == nullptr) continue;
    if (IsNamed(a, "font") && GetAttributeValue(a, "face") != nullptr) {
      faceFromFont = true;
      break;
    }
    bool has = false;
    familyText = css(a, "font-family", &has);
    if (has) {
      family = true;
      break;
    }
    if (IsNamed(a, "tt") || IsNamed(a, "samp") || IsNamed(a, "code") || IsNamed(a, "kbd")) {
      mono = true;
      break;
    }
  }
  if (!faceFromFont) {
    if ((!family && mono) || (family && NoCaseCmpN(Trimmed(familyText, " \t'\"").c_str(), "monotype", 8) == 0)) {
      font[0] = 4;
    } else if (!family) {
      if (info->in_pre) font[0] = 4;
    } else {
      font[0] = FaceOfCssFamily(ai, info, familyText);
    }
    if (family || mono) styled = true;
  }
  // Highlight (a cell's background is no highlight).
  for (htmlnode_info* a = element; a != nullptr; a = a->parent) {
    if (a->element == nullptr) continue;
    if (IsNamed(a, "td") || IsNamed(a, "th")) break;
    bool has = false;
    const std::string bg = css(a, "background-color", &has);
    if (!has) continue;
    styled = true;
    if (!color->prepared) {
      color->prepared = true;
      color->from_highlight = true;
      color->flags = 0;
      color->value = 0;
    }
    bool matched = false;
    for (const Highlight& h : kHighlights)
      for (const char* name : h.values)
        if (NoCaseCmp(bg.c_str(), name) == 0) {
          color->flags = h.flags;
          matched = true;
        }
    if (!matched && color->from_highlight) {
      color->prepared = false;
      color->from_highlight = false;
    }
    break;
  }
  // Font shorthand, for text nothing else styled.
  if (!styled || color->from_highlight) {
    v = lookup("font", nullptr, nullptr, nullptr, nullptr, nullptr, &found, 1);
    if (found != 0) {
      std::string s = v;
      auto take = [&s](const char* word) {
        const char* at = StrStrNoCase(s.c_str(), word);
        if (at == nullptr) return false;
        std::memset(&s[at - s.c_str()], ' ', std::strlen(word));
        return true;
      };
      if (take("none")) font[1] &= static_cast<uint8_t>(~0x0C);
      if (take("normal") || take("lighter")) font[1] &= static_cast<uint8_t>(~0x03);
      if (take("italic")) font[1] |= 0x02;
      if (take("bolder") || take("bold")) font[1] |= 0x01;
      for (const char* unit : {"pt", "px", "pc", "em"}) {
        const char* at = StrStrNoCase(s.c_str(), unit);
        if (at == nullptr) continue;
        size_t begin = 0;
        const size_t pos = static_cast<size_t>(at - s.c_str());
        const double n = NumberBefore(s, pos, &begin);
        if (begin == pos) continue;
        const uint8_t base = info->base_point_size;
        if (unit[1] == 't') font[3] = ClampSize(std::trunc(n));
        else if (unit[1] == 'x') font[3] = ClampSize(RoundHalfUp(n * 0.77));
        else if (unit[1] == 'c') font[3] = ClampSize(std::trunc(n * 12));
        else font[3] = ClampSize(std::max(2, RoundHalfUp(base * n)));
        std::memset(&s[begin], ' ', pos + 2 - begin);
        break;
      }
      std::string rest = Trimmed(s, " \t\r\n");
      if (!rest.empty()) {
        std::string name;
        if (rest[0] == '"' || rest[0] == '\'') {
          const size_t close = rest.find(rest[0], 1);
          name = rest.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        } else {
          name = rest.substr(0, rest.find(','));
        }
        name = Trimmed(name, " \t");
        if (!name.empty()) font[0] = FaceOfCssFamily(ai, info, name);
      }
    } else if (style->element != nullptr) {
      const char* size = GetAttributeValue(style, "size");
      if (size != nullptr && size[0] != '\0') {
        const char sign = size[0];
        font[3] = FontSizeFromHtmlSize(info, std::atoi(sign == '+' || sign == '-' ? size + 1 : size), sign, font[3]);
      }
    }
  }
  if (info->heading_size != 0) font[1] |= 0x01;
}

// An attachment of the item named in the text: "((name))", "(See attached file: 'name')", "(See attached file:
// name)", "(Attached file: 'name')" or "(Attached file: name)".
struct AttachmentReference {
  uint32_t open = 0;    // the opening parenthesis
  uint32_t resume = 0;  // where the text goes on after the reference
  std::string name;     // LMBCS
  attachchain_info* entry = nullptr;
};

// Looks for the first reference form in text[from, length). True when one was found and its name is that of an
// attachment of the chain not placed yet; false when there is none, or the first one found names no such attachment
// (the rest of the text then stays as it is).
bool FindAttachmentReference(ZeltoRTItem* item, const char* text, uint32_t from, uint32_t length,
                             AttachmentReference* out) {
  if (item == nullptr || item->state == nullptr || item->state->attachments == nullptr) return false;
  struct Form {
    const char* prefix;
    const char* close;
  };
  static constexpr Form kForms[] = {{"((", "))"},
                                    {"(See attached file: '", "')"},
                                    {"(See attached file: ", ")"},
                                    {"(Attached file: '", "')"},
                                    {"(Attached file: ", ")"}};
  const std::string_view all(text, length);
  for (uint32_t i = from; length - i >= 3; ++i) {
    if (text[i] != '(' || length - i < 5) continue;
    for (const Form& form : kForms) {
      const size_t prefix = std::strlen(form.prefix);
      if (length - i < prefix + 1 || all.compare(i, prefix, form.prefix) != 0) continue;
      const size_t close = all.find(form.close, i + prefix);
      if (close == std::string_view::npos) continue;
      size_t nameLength = close - (i + prefix);
      if (nameLength > 127) {
        nameLength = 127;
        while (nameLength > 0 && (static_cast<unsigned char>(text[i + prefix + nameLength]) & 0xC0) == 0x80)
          --nameLength;
      }
      std::string name;
      Utf8ToLmbcs(text + i + prefix, nameLength, name);
      if (name.size() < 2) return false;
      for (attachchain_info* a = item->state->attachments; a != nullptr; a = a->next) {
        if (a->referenced) continue;
        if (NoCaseCmp(a->name, name.c_str()) != 0 && (a->variant[0] == '\0' || NoCaseCmp(a->variant, name.c_str()) != 0))
          continue;
        size_t at = close;
        if (at < length && text[at] == '\'') ++at;
        if (all.compare(at, 2, "))") == 0) at += 2;
        else if (at < length && (text[at] == ']' || text[at] == ')')) ++at;
        out->open = i;
        out->resume = static_cast<uint32_t>(at);
        out->name = std::move(name);
        out->entry = a;
        return true;
      }
      return false;
    }
  }
  return false;
}

}  // namespace

uint8_t* ImportTextHeader(alter_info* ai) {
  ZeltoRTItem* item = ai != nullptr ? ItemOfRun(ai) : nullptr;
  if (item != nullptr && item->state != nullptr) return reinterpret_cast<uint8_t*>(&item->state->default_text_header);
  return t_spare_header;
}

uint16_t PabRefId(const alter_info* ai) { return le::U16(ai->current_pab_reference, 2); }
void SetPabRefId(alter_info* ai, uint16_t id) { le::PutU16(ai->current_pab_reference, 2, id); }

void Utf8ToLmbcs(const char* text, size_t length, std::string& out) {
  constexpr size_t kPiece = 16000;
  size_t done = 0;
  char buffer[65535];
  while (done < length) {
    size_t piece = length - done > kPiece ? kPiece : length - done;
    // End the piece on a character boundary.
    if (done + piece < length) {
      size_t back = 0;
      while (back < 4 && back < piece && (static_cast<unsigned char>(text[done + piece - back]) & 0xC0) == 0x80) ++back;
      if (back < piece) piece -= back;
    }
    uint16_t written = sizeof buffer;
    if (NotesTranslateText(kTranslateFromNative, text + done, static_cast<uint16_t>(piece), buffer, &written) != 0 &&
        written == 0) {
      out.append(text + done, piece);
    } else {
      out.append(buffer, written);
    }
    done += piece;
  }
}

uint8_t FaceOfFontElementName(alter_info* ai, htmlimport_info* info, const char* value) {
  std::string name(value, strnlen(value, 32));
  name = name.substr(0, name.find(','));
  name = Trimmed(name, " '\"");
  uint8_t id = 0;
  if (StandardFace(kFontElementFaces, std::size(kFontElementFaces), name, &id)) return id;
  if (name.empty()) return ImportTextFont(ai)[0];
  return FaceOfName(ai, info, name);
}

uint8_t FontSizeFromHtmlSize(const htmlimport_info* info, int number, char sign, uint8_t current) {
  if (sign != '+' && sign != '-') {
    if (number >= 1 && number <= 7) return SizeOfSlot(info, number);
    return info->base_point_size;
  }
  int slot = CurrentSlot(info, current);
  slot = sign == '+' ? slot + number : slot - number;
  if (slot > 7) slot = 7;
  if (slot < 1) slot = 1;
  return SizeOfSlot(info, slot);
}

uint8_t FontSizeFromKeyword(const htmlimport_info* info, const char* keyword, uint8_t current) {
  if (keyword == nullptr || keyword[0] == '\0') return current;
  const uint8_t* s = info->html_font_sizes;
  if (NoCaseCmp(keyword, "xx-small") == 0) return s[0];
  if (NoCaseCmp(keyword, "x-small") == 0) {
    const int diff = s[1] - s[0];
    return diff > 1 ? static_cast<uint8_t>(s[0] + diff / 2) : s[0];
  }
  if (NoCaseCmp(keyword, "small") == 0) return s[1];
  if (NoCaseCmp(keyword, "medium") == 0) return s[2];
  if (NoCaseCmp(keyword, "large") == 0) return s[3];
  if (NoCaseCmp(keyword, "x-large") == 0) return s[4];
  if (NoCaseCmp(keyword, "xx-large") == 0) return s[5];
  if (NoCaseCmp(keyword, "smaller") == 0) {
    const int slot = CurrentSlot(info, current);
    return SizeOfSlot(info, slot > 1 ? slot - 1 : 1);
  }
  if (NoCaseCmp(keyword, "larger") == 0) {
    const int slot = CurrentSlot(info, current);
    return slot >= 5 ? s[6] : SizeOfSlot(info, slot + 1);
  }
  return current;
}

uint8_t FontSizeFromCss(const htmlimport_info* info, const char* value, uint8_t current) {
  if (value == nullptr) return current;
  const double n = ReadDoubleC(value, nullptr);
  const uint8_t base = info->base_point_size != 0 ? info->base_point_size : 10;
  if (StrStrNoCase(value, "px") != nullptr) return ClampSize(RoundHalfUp(n * 0.77));
  if (StrStrNoCase(value, "pt") != nullptr) return ClampSize(std::atoi(value));
  if (StrStrNoCase(value, "pc") != nullptr) return ClampSize(RoundHalfUp(n * 12));
  if (StrStrNoCase(value, "em") != nullptr) {
    const int v = RoundHalfUp(n * base);
    return ClampSize(v < 2 ? 2 : v);
  }
  if (AsciiAlpha(static_cast<unsigned char>(value[0]))) return FontSizeFromKeyword(info, value, current);
  if (std::strchr(value, '%') != nullptr) return ClampSize(std::trunc(n / 100 * current));
  return ClampSize(std::atoi(value));
}

// One run at the cursor in the text font, with its colour record where the colour is not the font's own.
NotesStatus AppendColouredRun(alter_info* ai, htmlimport_info* info, const char* run, uint32_t length,
                              const RunColor& color) {
  const uint16_t runSignature = info->rtl_text ? SIG_CD_BIDI_TEXT : SIG_CD_TEXT;
  NotesStatus status = 0;
  if (color.prepared) status = AppendBeginNode(runSignature, 0, info);
  if (status == 0) status = AppendTextRunNode(run, length, ImportTextHeader(ai), info);
  if (status == 0 && color.prepared) {
    uint8_t record[8];
    record[0] = static_cast<uint8_t>(SIG_CD_COLOR);
    record[1] = 8;
    le::PutU16(record, 2, color.flags);
    record[4] = static_cast<uint8_t>(color.value & 0xFF);
    record[5] = static_cast<uint8_t>((color.value >> 8) & 0xFF);
    record[6] = static_cast<uint8_t>((color.value >> 16) & 0xFF);
    record[7] = 0;
    status = AppendRecordNode(record, SIG_CD_COLOR, 8, &info->records);
    if (status == 0) status = AppendEndNode(runSignature, 0, info);
    if (info->font_level != 0) info->font_color_stack[info->font_level < 10 ? info->font_level : 9] = color.value;
  }
  return status;
}

void TextFontOfNode(alter_info* ai, htmlimport_info* info, htmlnode_info* node) {
  if (info == nullptr || node == nullptr || info->lexer == nullptr || info->heading_restore) return;
  const uint16_t savedLevel = info->font_level;
  RunColor color;
  SegmentFont(ai, info, node, NodeTextData(info->lexer, node), NodeTextLength(node), &color);
  info->font_level = savedLevel;
}

NotesStatus LineBreakRunOfNode(alter_info* ai, htmlimport_info* info, htmlnode_info* node) {
  if (info == nullptr || node == nullptr || info->lexer == nullptr || info->heading_restore) {
    const char zero = '\0';
    return AppendTextRunNode(&zero, 1, ImportTextHeader(ai), info);
  }
  const uint16_t savedLevel = info->font_level;
  RunColor color;
  SegmentFont(ai, info, node, NodeTextData(info->lexer, node), NodeTextLength(node), &color);
  const char zero = '\0';
  const NotesStatus status = AppendColouredRun(ai, info, &zero, 1, color);
  info->font_level = savedLevel;
  return status;
}

NotesStatus ConvertTextRun(alter_info* ai, htmlimport_info* info, htmlnode_info* node) {
  if (info == nullptr || node == nullptr || node->end == 0 || node->start >= node->end || info->lexer == nullptr)
    return 0;
  const char* text = NodeTextData(info->lexer, node);
  uint32_t length = NodeTextLength(node) - RenderedSpaceBeforeBreak(info, node);
  if (!info->in_pre && length != 0 && text[0] == ' ' &&
      ((!IsBlankText(text, length) && AfterAnchorsAlone(node)) || AfterBlankAcrossEmptyAnchors(info->lexer, node))) {
    while (length != 0 && text[0] == ' ') {
      ++text;
      --length;
    }
    if (length == 0) return 0;
  }
  RunColor color;
  uint8_t* font = ImportTextFont(ai);
  const uint16_t savedLevel = info->font_level;
  if (info->heading_restore) {
    // A heading of a document without style sheets: the font from before the heading in the heading's format.
    std::memcpy(font, &info->saved_font, 4);
    HeadingFont(info, node->parent, font);
  } else {
    SegmentFont(ai, info, node, text, length, &color);
  }
  // A blank between two styled elements travels with the text before it: with the element's last text, so only
  // where that text is the element's last child (after an element inside it, such as an italic word, the blank
  // is written here, or the words on either side would run together).
  const htmlnode_info* before = node->prev;
  const bool blankBetween = IsSpanOrFont(before) && FirstChildIsNonEmptyText(before) &&
                            before->last_child->type == kHtmlText && before->last_child->end > before->last_child->start;
  if ((length == 1 && text[0] == ' ' && blankBetween) || BlankGoesWithNext(info->lexer, node)) {
    if (info->font_level != 0) info->font_level = info->heading_restore ? 0 : savedLevel;
    return 0;
  }
  const htmlnode_info* parent = node->parent;
  // One run (with its colour record).
  auto appendRun = [&](const std::string& run) -> NotesStatus {
    return AppendColouredRun(ai, info, run.data(), static_cast<uint32_t>(run.size()), color);
  };
  // One segment of the node's text as a run (with its colour record), the first segment with the blank a link
  // before the parent left behind, the last with the blank that follows the parent span or font.
  // In preformatted text the paragraph's count goes as it would with the line ends written as br elements (each
  // line a run, each line break a run of one character), and so does the bound on the paragraph's length: the first
  // line end past it ends the paragraph, as a br there would. The same lines read with br elements (as a rendering
  // of them writes them) then end their paragraph at the same place.
  auto writeSegment = [&](const char* segment, uint32_t segmentLength, bool first, bool last) -> NotesStatus {
    std::string run;
    run.reserve(segmentLength + 8);
    if (first && TakesBlankBefore(info->lexer, node)) run = " ";
    uint32_t count = info->para_text_count;
    size_t lineStart = run.size();
    bool broken = false;
    if (info->in_pre) {
      // Every line end is a line break within the paragraph; the lines between are translated.
      uint32_t from = 0;
      for (uint32_t i = 0; i <= segmentLength; ++i) {
        if (i < segmentLength && segment[i] != '\n' && segment[i] != '\r') continue;
        Utf8ToLmbcs(segment + from, i - from, run);
        from = i + 1;
        if (i == segmentLength) break;
        if (run.size() > lineStart) count += static_cast<uint32_t>(run.size() - lineStart) + 20;
        if (count > kParagraphTextMax) {
          if (!run.empty()) {
            const NotesStatus status = appendRun(run);
            if (status != 0) return status;
          }
          WritePlainBreak(ai, info);
          if (info->status != 0) return info->status;
          run.clear();
          count = 0;
          broken = true;
        } else {
          run.push_back('\0');
          count += 21;
        }
        lineStart = run.size();
      }
    } else {
      Utf8ToLmbcs(segment, segmentLength, run);
    }
    if (last && node->next == nullptr && IsSpanOrFont(parent) && parent->next != nullptr &&
        IsSingleBlank(info->lexer, parent->next) && !BlankGoesWithNext(info->lexer, parent->next))
      run.push_back(' ');
    if (last && BreakEndsTextRun(info, node)) run.push_back('\0');
    if (run.empty() && (broken || !(first && last))) return 0;
    const NotesStatus status = appendRun(run);
    if (status == 0 && info->in_pre)
      info->para_text_count = count + (run.size() > lineStart ? static_cast<uint32_t>(run.size() - lineStart) + 20 : 0);
    return status;
  };
  // Attachments named in the text become their file hotspots (outside a heading's fixed font only); each attachment
  // is placed once.
  NotesStatus status = 0;
  ZeltoRTItem* item = info->heading_restore ? nullptr : ItemOfRun(ai);
  uint32_t from = 0;
  AttachmentReference ref;
  while (status == 0 && FindAttachmentReference(item, text, from, length, &ref)) {
    // The text before the reference, without the blank that leads into it.
    const uint32_t end = ref.open > from && text[ref.open - 1] == ' ' ? ref.open - 1 : ref.open;
    status = writeSegment(text + from, end - from, from == 0, false);
    if (status != 0) break;
    const attachchain_info* a = ref.entry;
    const char* file = a->variant[0] != '\0' ? a->variant : a->name;
    const char* caption = a->variant[0] != '\0' ? a->variant : ref.name.c_str();
    ref.entry->referenced = 1;
    // The hotspot names the attachment as the note stores it: the text may write the name in another case.
    status = BuildAttachmentHotspot(file, a->name, caption, 1, "AlreadyAttached='Yes'", ai);
    from = ref.resume;
  }
  if (status == 0 && (from < length || from == 0)) status = writeSegment(text + from, length - from, from == 0, true);
  if (info->font_level != 0) {
    const uint16_t level = info->font_level < 10 ? info->font_level : 9;
    std::memcpy(&info->font_stack[level], font, 4);
    info->font_level = info->heading_restore ? 0 : savedLevel;
    std::memcpy(font, &info->font_stack[info->font_level < 10 ? info->font_level : 9], 4);
  }
  return status;
}
