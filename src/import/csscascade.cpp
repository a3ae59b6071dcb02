/*
 * Finds the value a CSS property has for an element of the parsed tree. LookupCssDeclaration reads
 * one declaration list, taking a longhand such as "margin-left" out of its shorthand when it is
 * not declared itself; MatchStyleRules asks a sheet's id, class and element rules in that order;
 * GetCssProperty puts the element's own style before both sheets, and StyleAttrElem adds
 * ancestors, attributes and element names. The first answer wins, so the order of the rule lists
 * decides between rules. Parsed declarations are kept on the rule or element and the index on the
 * sheet. Results either point into those lists or are heap copies, which `owned` tells the caller.
 */
#include "import/csscascade.h"
#include "import/csslength.h"

#include <strings.h>

#include <algorithm>
#include <new>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <span>
#include <vector>

#include "import/htmlimport.h"
#include "import/treequery.h"
#include "session/log.h"
#include "session/property.h"
#include "session/nocase.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlankChar(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A value made for the caller: at most `limit` characters.
const char* Owned(std::string_view text, size_t limit, int* owned) {
  if (text.size() > limit) text = text.substr(0, limit);
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  // Null reads as "no value" to the callers, and *owned is left as it was, so a caller sets it to
  // 0 before asking.
  if (copy == nullptr) return nullptr;
  if (!text.empty()) std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  if (owned != nullptr) *owned = 1;
  return copy;
}
// The pointer handed out lies in the declaration list itself: it must not be freed, and it is good
// for as long as that list is.
const char* Stored(const char* value, int* owned) {
  if (owned != nullptr) *owned = 0;
  return value;
}

// The words are views into `v`, so they last no longer than its text. Words past the first `most`
// are dropped.
std::vector<std::string_view> Words(std::string_view v, size_t most) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < v.size() && words.size() < most) {
    while (i < v.size() && IsBlankChar(v[i])) ++i;
    // Blanks at the end of the text would otherwise add an empty word.
    if (i >= v.size()) break;
    size_t j = i;
    while (j < v.size() && !IsBlankChar(v[j])) ++j;
    words.push_back(v.substr(i, j - i));
    i = j;
  }
  return words;
}

// First word, second word, and everything after the second word.
void SplitThree(std::string_view v, std::string_view& first, std::string_view& second, std::string_view& rest) {
  // The rest is kept whole, blanks included, so a colour written with blanks survives: "1px solid
  // rgb(0, 0, 0)" gives "1px", "solid" and "rgb(0, 0, 0)". Missing words stay empty.
  first = second = rest = {};
  size_t i = 0;
  auto word = [&](std::string_view& out) {
    while (i < v.size() && IsBlankChar(v[i])) ++i;
    size_t j = i;
    while (j < v.size() && !IsBlankChar(v[j])) ++j;
    out = v.substr(i, j - i);
    i = j;
  };
  word(first);
  word(second);
  while (i < v.size() && IsBlankChar(v[i])) ++i;
  rest = v.substr(i);
  while (!rest.empty() && IsBlankChar(rest.back())) rest.remove_suffix(1);
}

// The value of one side of a 1-4 word value; "" for a name that is no side. false when the first word is empty.
bool SideValue(std::string_view value, std::string_view side, std::string_view& out) {
  std::vector<std::string_view> w = Words(value, 4);
  if (w.empty()) return false;
  int index;
  if (EqualsNoCase(side, "top")) index = 0;
  else if (EqualsNoCase(side, "right")) index = 1;
  else if (EqualsNoCase(side, "bottom")) index = 2;
  else if (EqualsNoCase(side, "left")) index = 3;
  else {
    out = {};
    return true;
  }
  // The row is the number of words, the column the side (top, right, bottom, left). With "1px 2px
  // 3px" the left side is kMap[3][3] = 1, so "2px", the same word as the right side. Row 0 only
  // fills the table, since a value without words has returned above.
  static constexpr int kMap[5][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 2, 1}, {0, 1, 2, 3}};
  out = w[static_cast<size_t>(kMap[w.size()][index])];
  return true;
}

// Tells a width or a colour from a word that may be a style: "1px", "#000" and "rgb(" pass, while
// "solid" does not, nor does a colour name such as "red".
bool LooksLikeValue(std::string_view w) {
  return !w.empty() && (IsDigit(w[0]) || w[0] == '#' || StartsNoCase(w, "rgb"));
}
// A border style keyword of CSS.
bool BorderStyleWord(std::string_view w) {
  for (const char* k : {"none", "hidden", "dotted", "dashed", "solid", "double", "groove", "ridge", "inset", "outset"})
    if (EqualsNoCase(w, k)) return true;
  return false;
}
// The style of a border shorthand: `chosen` when it is a style keyword or no word of the value is one, else the
// first word that is (a shorthand names width, style and colour in any order: "solid black 1px").
std::string_view ShorthandStyle(std::string_view value, std::string_view chosen) {
  if (BorderStyleWord(chosen)) return chosen;
  for (std::string_view w : Words(value, 4))
    if (BorderStyleWord(w)) return w;
  return chosen;
}
// A number without a unit passes by its last digit ("0", "12"); otherwise one of the four units
// must occur in the word, so "2pt" passes and "50%" does not.
bool LengthWord(std::string_view w) {
  if (w.empty() || !IsDigit(w[0])) return false;
  if (IsDigit(w.back())) return true;
  for (const char* u : {"px", "pt", "in", "em"})
    if (w.find(u) != std::string_view::npos) return true;
  return false;
}

// Width from a shorthand value: the first number-like word, skipping colours.
bool WidthFromValue(std::string_view v, std::string_view& out) {
  size_t i = 0;
  while (i < v.size()) {
    // Digits inside a colour must not be taken for the width: in "#112233 solid 2px" the first
    // word is passed over and the answer is "2px".
    if (v[i] == '#') {
      while (i < v.size() && !IsBlankChar(v[i])) ++i;
      continue;
    }
    if (StartsNoCase(v.substr(i), "rgb")) {
      size_t close = v.find(')', i);
      // An "rgb" without its closing parenthesis swallows the rest of the value, which then has no
      // width.
      i = close == std::string_view::npos ? v.size() : close + 1;
      continue;
    }
    if (IsDigit(v[i])) {
      size_t j = i;
      while (j < v.size() && !IsBlankChar(v[j])) ++j;
      out = v.substr(i, j - i);
      return true;
    }
    ++i;
  }
  return false;
}

// The keyword is looked for anywhere in the value, and the result is a string literal, so callers
// copy it with Owned before handing it out.
const char* WidthKeyword(std::string_view v) {
  std::string lower(v);
  for (char& c : lower) c = static_cast<char>(FoldAsciiCase(c));
  for (const char* k : {"thick", "thin", "medium"})
    if (lower.find(k) != std::string::npos) return k;
  return nullptr;
}

// Colour from a shorthand value with two or more blanks, scanned from its second blank.
bool ColorFromValue(std::string_view v, std::string_view& out) {
  // Starting at the second blank passes over the usual width and style: in "1px solid #ff0000" the
  // scan begins at index 9 and finds "#ff0000". With fewer than two blanks it starts at the end
  // and finds nothing.
  size_t blanks = 0, i = 0;
  for (; i < v.size(); ++i)
    if (v[i] == ' ' && ++blanks == 2) break;
  for (; i < v.size(); ++i) {
    if (IsDigit(v[i]) && (i == 0 || v[i - 1] != '#')) {
      size_t j = i;
      while (j < v.size() && !IsBlankChar(v[j])) ++j;
      out = v.substr(i, j - i);
      return true;
    }
    if (v[i] == '#') {
      // At most "#" and six characters, cut at a blank: "#f00 none" gives "#f00".
      std::string_view s = v.substr(i, 7);
      size_t b = s.find(' ');
      out = b == std::string_view::npos ? s : s.substr(0, b);
      return true;
    }
    if (StartsNoCase(v.substr(i), "rgb")) {
      // The colour runs to its closing parenthesis, so the blanks in "rgb(255, 0, 0)" stay in it.
      // 31 characters is also the most the caller's Owned keeps.
      std::string_view s = v.substr(i, 31);
      size_t close = s.find(')');
      out = close == std::string_view::npos ? s : s.substr(0, close + 1);
      return true;
    }
  }
  return false;
}

size_t CountBlanks(std::string_view v) {
  size_t n = 0;
  for (char c : v)
    if (c == ' ') ++n;
  return n;
}

// Answers a name of three parts: "border-top-width" comes in as side "border-top" and aspect
// "width". A declaration of the side itself is asked first, then the shorthand above it, and the
// four-side lists come last.
const char* BorderSideAspect(const cssdeclarations_info* d, std::string_view side, std::string_view aspect,
                             int* owned) {
  // Once a pass has found its declaration, it returns from within the loop, with null if need be.
  // So "border" is read only when the side is not declared, and border-width, border-style and
  // border-color only when neither is.
  for (int pass = 1; pass <= 2; ++pass) {
    const cssdeclaration_info* found = nullptr;
    for (uint32_t i = 0; i < d->count && found == nullptr; ++i) {
      std::string_view name = d->items[i].name;
      // The second pass wants a name that ends at a hyphen of the side: "border" fits "border-top"
      // because the character after it is "-", while "bord" does not.
      if (pass == 1 ? EqualsNoCase(name, side)
                    : (name.size() < side.size() && StartsNoCase(side, name) && side[name.size()] == '-'))
        found = &d->items[i];
    }
    if (found == nullptr) continue;
    std::string_view v = found->value;
    if (EqualsNoCase(aspect, "width")) {
      // A value of one word is handed out as it stands, whether or not it is a length ("none"
      // stays "none").
      if (v.find(' ') == std::string_view::npos) return Stored(found->value, owned);
      std::string_view w;
      if (WidthFromValue(v, w)) return Owned(w, 31, owned);
      // No number: a width keyword (the same in both passes).
      if (const char* k = WidthKeyword(v)) return Owned(k, 31, owned);
      return nullptr;
    }
    if (EqualsNoCase(aspect, "color")) {
      if (CountBlanks(v) < 2) {
        if (pass == 1) return Stored(found->value, owned);
        // "border: 2px red": the word that is no width and no style keyword
        std::vector<std::string_view> w = Words(v, 4);
        if (w.size() >= 2) return Owned(w.back(), 31, owned);
        // An empty string is an answer and null is not: GetCssProperty stops at "" but goes on to
        // the style sheets after null. Here the shorthand was found and names no colour.
        return Owned("", 31, owned);
      }
      std::string_view c;
      if (ColorFromValue(v, c)) return Owned(c, 31, owned);
      if (pass == 1) return Stored(found->value, owned);
      // the colour word of a shorthand such as "1px solid red"
      std::vector<std::string_view> w = Words(v, 4);
      return Owned(w.size() >= 3 ? w[2] : std::string_view(), 31, owned);
    }
    if (EqualsNoCase(aspect, "style")) {
      std::vector<std::string_view> w = Words(v, 2);
      if (v.find(' ') == std::string_view::npos || w.size() < 2) return nullptr;
      // The second word is where the style usually stands ("1px solid red"); ShorthandStyle looks
      // through the other words when it is no style keyword.
      return Owned(ShorthandStyle(v, w[1]), 31, owned);
    }
    return nullptr;
  }
  // Neither pass: the four-side form of border-width / -style / -color.
  const char* family = EqualsNoCase(aspect, "width")   ? "border-width"
                       : EqualsNoCase(aspect, "style") ? "border-style"
                       : EqualsNoCase(aspect, "color") ? "border-color"
                                                       : nullptr;
  if (family == nullptr) return nullptr;
  const cssdeclaration_info* decl = FindCssDeclaration(d, family);
  if (decl == nullptr) return nullptr;
  // The side without its family: "border-top" gives "top", the name SideValue knows.
  std::string_view sideName = side.substr(side.find('-') + 1);
  std::string_view out;
  if (!SideValue(decl->value, sideName, out)) return nullptr;
  return Owned(out, 15, owned);
}

// Takes one part out of a background shorthand, looking at its first four words. A part that is
// not there, or a name not handled here, gives "" rather than null, so a declared background ends
// the search for its parts.
const char* Background(std::string_view n, std::string_view v, int* owned) {
  std::vector<std::string_view> w = Words(v, 4);
  auto at = [&](size_t i) { return i < w.size() ? w[i] : std::string_view(); };
  auto positionWord = [](std::string_view s) {
    for (const char* p : {"center", "top", "left", "right", "bottom"})
      if (StartsNoCase(s, p)) return true;
    return false;
  };
  std::string out;
  if (EqualsNoCase(n, "background-position")) {
    // The first word is not looked at, and position words are joined in their order: "url(a.gif)
    // no-repeat center top" gives "center top".
    for (size_t i = 1; i < 4; ++i) {
      if (!positionWord(at(i)) || at(i).empty()) continue;
      if (!out.empty()) out += ' ';
      out += at(i);
    }
  } else if (EqualsNoCase(n, "background-repeat")) {
    for (size_t i = 1; i < 4; ++i)
      if (at(i).find("repeat") != std::string_view::npos) {
        out = at(i);
        break;
      }
  } else if (EqualsNoCase(n, "background-image")) {
    for (size_t i = 0; i < 3; ++i)
      if (StartsNoCase(at(i), "url")) {
        out = at(i);
        break;
      }
  } else if (EqualsNoCase(n, "background-color")) {
    // After an image the colour can only be the second word, and only if that is neither a repeat
    // nor a position word. Without an image in front it is the first word.
    if (StartsNoCase(at(0), "url")) {
      if (at(1).find("repeat") == std::string_view::npos && !positionWord(at(1))) out = at(1);
    } else {
      out = at(0);
      // Words split a colour at its blanks, so it is put together again: "rgb(1, 2, 3)" comes as
      // "rgb(1,", "2," and "3)" and becomes "rgb(1,2,3)".
      if (StartsNoCase(out, "rgb(") && !out.empty() && out.back() == ',') {
        out += at(1);
        out += at(2);
      }
    }
  }
  return Owned(out, 131, owned);
}

}  // namespace

// For values whose `owned` came back nonzero; the others belong to a declaration list or an
// attribute.
void FreeCssValue(const char* value) { std::free(const_cast<char*>(value)); }

const char* LookupCssDeclaration(const cssdeclarations_info* d, const char* name, int* owned) {
  if (d == nullptr || name == nullptr || *name == '\0') return nullptr;
  // A property declared under its own name wins over a shorthand, wherever the two stand in the
  // list.
  if (const cssdeclaration_info* direct = FindCssDeclaration(d, name)) return Stored(direct->value, owned);
  std::string_view n(name);
  if (n.size() > 119) n = n.substr(0, 119);
  // The last hyphen parts the shorthand from what is asked of it: "margin-left" gives "margin" and
  // "left", "border-top-width" gives "border-top" and "width". A name without a hyphen, or with
  // its only one in front, has no shorthand to fall back on.
  const size_t lastHyphen = n.rfind('-');
  if (lastHyphen == std::string_view::npos || lastHyphen == 0) return nullptr;
  const std::string_view side = n.substr(0, lastHyphen);
  const std::string_view aspect = n.substr(lastHyphen + 1);
  const bool twoHyphens = side.find('-') != std::string_view::npos;
  if (twoHyphens) {
    // Of the names with two or more hyphens, only those of borders are derived from a shorthand.
    if (!StartsNoCase(n, "border")) return nullptr;
    return BorderSideAspect(d, side, aspect, owned);
  }
  if (StartsNoCase(n, "border")) {
    // The first border or border-width declaration in list order settles the answer, as both
    // branches return whatever they find. The code after the loop therefore sees border names only
    // when the list holds neither.
    for (uint32_t i = 0; i < d->count; ++i) {
      std::string_view dn = d->items[i].name;
      std::string_view v = d->items[i].value;
      if (EqualsNoCase(dn, "border")) {
        std::string_view first, second, rest;
        SplitThree(v, first, second, rest);
        if (EqualsNoCase(aspect, "width")) {
          // The width may stand in any place: "2px solid red" answers by its first word, "solid
          // 2px red" by its second, "solid red 2px" by the rest.
          if (!first.empty() && IsDigit(first[0])) return Owned(first, 31, owned);
          if (EqualsNoCase(first, "none")) return Owned("none", 31, owned);
          if (LengthWord(second)) return Owned(second, 31, owned);
          if (LengthWord(rest)) return Owned(rest, 31, owned);
          // Two words or fewer without a length, such as "solid red", describe a border that is
          // shown, and it gets a width of 1px.
          if (rest.empty()) return Owned("1px", 31, owned);
          return Owned("", 31, owned);
        }
        if (EqualsNoCase(aspect, "style")) {
          if (second.empty()) return nullptr;
          // The places are tried in the order second, first, rest, passing over widths and
          // colours: "1px solid red" and "solid 1px red" both give "solid". For "1px red solid"
          // the second word is no value either, and ShorthandStyle finds "solid" further on.
          if (!LooksLikeValue(second)) return Owned(ShorthandStyle(v, second), 31, owned);
          if (EqualsNoCase(first, "none")) return Owned("none", 31, owned);
          if (!LooksLikeValue(first)) return Owned(ShorthandStyle(v, first), 31, owned);
          if (!rest.empty() && !LooksLikeValue(rest)) return Owned(ShorthandStyle(v, rest), 31, owned);
          return Owned("", 31, owned);
        }
        if (EqualsNoCase(aspect, "color")) {
          if (rest.empty()) return nullptr;
          // Recognises the colours that can be told by their form, "#..." and "rgb...", as names
          // cannot be told from other words here.
          auto colour = [](std::string_view w) { return !w.empty() && (w[0] == '#' || StartsNoCase(w, "rgb")); };
          if (colour(rest)) return Owned(rest, 31, owned);
          if (EqualsNoCase(first, "none")) return Owned("", 31, owned);
          if (colour(second)) return Owned(second, 31, owned);
          if (colour(first)) return Owned(first, 31, owned);
          // When the value ends in a width, its colour stands before it: "solid red 1px" gives
          // "red".
          if (rest.size() >= 3 && (rest.substr(rest.size() - 2) == "pt" || rest.substr(rest.size() - 2) == "px"))
            return Owned(second, 31, owned);
          return Owned("", 31, owned);
        }
        return nullptr;
      }
      if (EqualsNoCase(dn, "border-width")) {
        std::string_view out;
        if (!SideValue(v, aspect, out)) return Owned("", 15, owned);
        return Owned(out, 15, owned);
      }
    }
  }
  const std::string_view prefix = side;
  if (EqualsNoCase(prefix, "margin") || EqualsNoCase(prefix, "padding")) {
    const cssdeclaration_info* decl = FindCssDeclaration(d, std::string(prefix).c_str());
    // An empty shorthand counts as not declared, so the caller can go on to the style sheets.
    if (decl == nullptr || decl->value[0] == '\0') return nullptr;
    std::string_view out;
    if (!SideValue(decl->value, aspect, out)) return nullptr;
    // The shorthand has at least one word at this point, so an empty result means that the name
    // asked for is no side.
    if (out.empty()) return Owned("0in", 15, owned);
    return Owned(out, 15, owned);
  }
  if (EqualsNoCase(prefix, "background")) {
    const cssdeclaration_info* decl = FindCssDeclaration(d, "background");
    if (decl == nullptr) return nullptr;
    return Background(n, decl->value, owned);
  }
  if (EqualsNoCase(prefix, "border")) {
    if (EqualsNoCase(aspect, "width") || EqualsNoCase(aspect, "style") || EqualsNoCase(aspect, "color"))
      return nullptr;
    // For a name such as "border-left", the first of these that is declared answers with its value
    // unchanged, whichever side it belongs to. The order of the array is the order of preference.
    static constexpr const char* kOrder[] = {
        "border-top-width",    "border-top-style",    "border-top-color",    "border-top",
        "border-right-width",  "border-right-style",  "border-right-color",  "border-right",
        "border-bottom-width", "border-bottom-style", "border-bottom-color", "border-bottom",
        "border-left-width",   "border-left-style",   "border-left-color",   "border-left",
        "border-width",        "border-style",        "border-color",        "border"};
    for (const char* candidate : kOrder)
      if (const cssdeclaration_info* decl = FindCssDeclaration(d, candidate)) return Stored(decl->value, owned);
  }
  return nullptr;
}

// ---- matching ----

namespace {

// Texts, comments and end tags are no elements to a selector, though they stand among the siblings
// in the tree.
bool ElementNamed(const htmlnode_info* e) {
  return e != nullptr && (e->type == kHtmlStartTag || e->type == kHtmlStartEndTag) && e->element != nullptr;
}

// Compares whole words, with case: "note" is not found in "footnote" or in "Note", and an empty
// word is not found at all.
bool HasWord(std::string_view words, std::string_view word) {
  size_t i = 0;
  while (i < words.size()) {
    while (i < words.size() && IsBlankChar(words[i])) ++i;
    size_t j = i;
    while (j < words.size() && !IsBlankChar(words[j])) ++j;
    if (j > i && words.substr(i, j - i) == word) return true;
    i = j;
  }
  return false;
}

int MatchPart(const cssselector_info* part, const htmlnode_info* e, int excludeId, int excludeClass, int pseudo,
              uint32_t* budget);

// A selector is matched from its last part backwards: for "div > p" the element has matched "p",
// and `next` is "div", to be tried on the parent. The exclusions and the pseudo flag are passed on
// as 0, since they concern only the element asked about.
int MatchNext(const cssselector_info* part, const htmlnode_info* e, uint32_t* budget) {
  const cssselector_info* next = part->next;
  switch (part->combinator) {
    case kCssChild:
      return ElementNamed(e->parent) && MatchPart(next, e->parent, 0, 0, 0, budget);
    case kCssAdjacent: {
      // Texts and comments between two elements do not keep them from being adjacent.
      const htmlnode_info* p = e->prev;
      while (p != nullptr && !ElementNamed(p)) p = p->prev;
      return p != nullptr && MatchPart(next, p, 0, 0, 0, budget);
    }
    default:
      // Every ancestor that fits may be the right one, so a failure further along the chain goes
      // on to the next ancestor up. In "ul li b" the nearest li need not be the one whose ul is
      // found. This retrying is what the budget bounds.
      for (const htmlnode_info* a = e->parent; a != nullptr && a->element != nullptr; a = a->parent) {
        if (*budget == 0) return 0;
        if (ElementNamed(a) && MatchPart(next, a, 0, 0, 0, budget)) return 1;
      }
      return 0;
  }
}

int MatchPart(const cssselector_info* part, const htmlnode_info* e, int excludeId, int excludeClass, int pseudo,
              uint32_t* budget) {
  if (part == nullptr) return 1;
  if (*budget == 0) return 0;
  // The budget is shared by the whole recursion through the pointer, and each part tried takes
  // one. Once it is used up, the rule counts as not matching.
  --*budget;
  const bool hasPseudo = part->pseudo != nullptr;
  // A part with a pseudo class or element matches only when the caller asks for one, and a part
  // without it only when the caller does not. Parts further along the chain are asked with 0, so
  // "a:hover b" does not match a plain "b".
  if (pseudo ? !hasPseudo : hasPseudo) return 0;
  int seen = 0;
  const bool any = part->element[0] == '\0' || std::strcmp(part->element, "*") == 0;
  if (!any) {
    if (e->element == nullptr || NoCaseCmp(part->element, e->element) != 0) return 0;
    seen = 1;
  } else if (part->conditions == nullptr) {
    seen = 1;  // "*": any element
  }
  for (const csscondition_info* c = part->conditions; c != nullptr; c = c->next) {
    // With an exclusion set, a part that has such a condition fails as a whole; the condition is
    // not merely passed over.
    if (excludeClass && NoCaseCmp(c->name, "class") == 0) return 0;
    if (excludeId && NoCaseCmp(c->name, "id") == 0) return 0;
    bool met = false;
    for (const htmlattr_info* a = e->attributes; a != nullptr && !met; a = a->next) {
      if (NoCaseCmp(a->name, c->name) != 0) continue;
      seen = 1;
      std::string_view v = a->value != nullptr ? a->value : "";
      std::string_view want = c->value;
      switch (c->kind) {
        case kCssAttrExists:
          met = true;
          break;
        case kCssAttrEquals:
          // A value of another length leaves the condition unmet but lets the search go on to a
          // further attribute of the same name; one of equal length that differs fails at once.
          // Case is ignored here, unlike in the word comparison below.
          if (v.size() == want.size()) {
            if (!EqualsNoCase(v, want)) return 0;
            met = true;
          }
          break;
        case kCssAttrWord:
          if (!HasWord(v, want)) return 0;
          met = true;
          break;
        case kCssAttrPrefix:
          // The value itself or the value followed by a hyphen: "en" fits "en" and "en-US" but not
          // "eng". The size test comes first so that the character after the prefix is read only
          // when there is one.
          if (!(StartsNoCase(v, want) && (v.size() == want.size() || v[want.size()] == '-'))) return 0;
          met = true;
          break;
        default:
          return 0;
      }
    }
    // The conditions of a part hold together: one that is not met fails the part.
    if (!met) return 0;
  }
  if (part->next == nullptr) return seen;
  return MatchNext(part, e, budget);
}

// Matching work allowed for one rule against one element (selectors of many descendant parts over deep trees).
constexpr uint32_t kMatchBudget = 200000;

}  // namespace

int CssSelectorMatchesElement(const cssselector_info* chain, const htmlnode_info* element, int excludeId,
                              int excludeClass, int pseudo) {
  if (element == nullptr) return chain == nullptr;
  // Each call gets the full budget, so a costly rule takes nothing from the rules asked after it.
  uint32_t budget = kMatchBudget;
  return MatchPart(chain, element, excludeId, excludeClass, pseudo, &budget);
}

int CssRuleMatchesElement(const cssrule_info* rule, const htmlnode_info* element, int excludeId, int excludeClass,
                          int pseudo) {
  if (rule == nullptr || !ElementNamed(element)) return 0;
  if (rule->selectors == nullptr) return 1;
  return CssSelectorMatchesElement(rule->selectors, element, excludeId, excludeClass, pseudo);
}

namespace {

// A rule's declarations are parsed when it first matches and then kept on the rule, which is also
// what keeps values handed out by Stored valid after the lookup. Null means that the rule does not
// name the property, and the search goes on.
const char* Consult(cssrule_info* rule, const char* name, int* owned) {
  if (rule->declarations == nullptr) return nullptr;
  if (rule->parsed == nullptr) rule->parsed = ParseCssDeclarations(rule->declarations, rule->declarations_length);
  return LookupCssDeclaration(rule->parsed, name, owned);
}

// The value of the first condition in the selector's first part, by which the id and class lists
// are sorted and indexed; "" for a rule without one, so that it can be compared like any other.
const char* RuleKey(const cssrule_info* r) {
  if (r->selectors == nullptr || r->selectors->conditions == nullptr) return "";
  return r->selectors->conditions->value;
}

// ---- the sheet's index ----
// The rules of each id and class key and of each element name, in list order, so that a lookup consults the
// rules the list walk would consult, in the same order, without walking the lists. A list whose order the walk's
// early stops rely on but that is not in that order (a compound selector whose newest condition is not its key)
// keeps the walk.

using Positioned = std::vector<std::pair<uint32_t, cssrule_info*>>;

// The keys of `ids` and `classes` are views into the rules' own selector texts, so the index must
// not be used after those rules are gone. The keys of `named` are strings of their own because
// they are folded to lower case.
struct RuleIndex {
  uint32_t rule_count = 0;
  const cssrule_info* heads[3] = {};
  bool ids_sorted = true;
  bool classes_sorted = true;
  bool elements_sorted = true;
  std::unordered_map<std::string_view, std::vector<cssrule_info*>> ids, classes;
  Positioned any;                                     // element rules for any element
  std::unordered_map<std::string, Positioned> named;  // by the element's name in lower case
};

void FreeRuleIndex(void* index) { delete static_cast<RuleIndex*>(index); }

std::string Lower(const char* name) {
  std::string out(name);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Files the rules under their keys, those of one key in list order, and answers whether the keys
// ascend in strcmp order. The map is filled in either case; the caller does without it when the
// answer is false.
bool KeyedList(cssrule_info* list, std::unordered_map<std::string_view, std::vector<cssrule_info*>>* map) {
  const char* last = nullptr;
  bool sorted = true;
  for (cssrule_info* r = list; r != nullptr; r = r->next) {
    const char* key = RuleKey(r);
    if (last != nullptr && std::strcmp(last, key) > 0) sorted = false;
    last = key;
    (*map)[std::string_view(key)].push_back(r);
  }
  return sorted;
}

bool AnyElement(const char* name) { return name[0] == '\0' || std::strcmp(name, "*") == 0; }

const RuleIndex* IndexOf(const csssheet_info* sheet) {
  // The index is a cache, so a lookup in a const sheet may write to it. It is built again when the
  // rule count or the head of one of the three lists differs from what it was built from; a change
  // to a sheet that alters none of these goes unnoticed.
  auto* mutableSheet = const_cast<csssheet_info*>(sheet);
  auto* index = static_cast<RuleIndex*>(sheet->match_index);
  if (index != nullptr && index->rule_count == sheet->rule_count && index->heads[0] == sheet->rules &&
      index->heads[1] == sheet->id_rules && index->heads[2] == sheet->class_rules)
    return index;
  if (index == nullptr) {
    index = new (std::nothrow) RuleIndex;
    // Without memory the caller falls back to walking the lists, with the same answers.
    if (index == nullptr) return nullptr;
    mutableSheet->match_index = index;
    mutableSheet->free_match_index = &FreeRuleIndex;
  } else {
    *index = RuleIndex{};
  }
  index->rule_count = sheet->rule_count;
  index->heads[0] = sheet->rules;
  index->heads[1] = sheet->id_rules;
  index->heads[2] = sheet->class_rules;
  index->ids_sorted = KeyedList(sheet->id_rules, &index->ids);
  index->classes_sorted = KeyedList(sheet->class_rules, &index->classes);
  // The element list: runs of named rules sorted by name (case ignored) between the rules without a name.
  uint32_t position = 0;
  const char* last = nullptr;
  for (cssrule_info* r = sheet->rules; r != nullptr; r = r->next, ++position) {
    const char* en = CssRuleElement(r);
    // A rule without a name begins a new run, as the list walk's jump stops there. A "*" rule
    // counts as a name in this order because that jump does not stop at it, though it is filed
    // with the rules for any element.
    if (en[0] == '\0') last = nullptr;
    else if (last != nullptr && NoCaseCmp(last, en) > 0) index->elements_sorted = false;
    else last = en;
    // The position is kept so that the two groups can be merged back into list order at lookup.
    if (AnyElement(en)) index->any.emplace_back(position, r);
    else index->named[Lower(en)].emplace_back(position, r);
  }
  return index;
}

}  // namespace

// The value of the first rule that matches the element and names the property: id rules come
// before class rules, class rules before element rules, and within a list its order decides. Asked
// about a text, it answers for the element around it. No specificity is worked out here, so the
// lists must already be in order of precedence.
const char* MatchStyleRules(const htmlnode_info* element, const char* name, int* owned, const csssheet_info* sheet) {
  if (sheet == nullptr || name == nullptr || *name == '\0') return nullptr;
  const htmlnode_info* e = element;
  while (e != nullptr && !(e->type == kHtmlStartTag || e->type == kHtmlStartEndTag)) e = e->parent;
  if (e == nullptr || e->element == nullptr) return nullptr;
  const RuleIndex* index = IndexOf(sheet);
  // One unsorted list is enough to give up the index for all three, since the walk's early stops
  // could then pass over rules that the index would find.
  if (index != nullptr && index->ids_sorted && index->classes_sorted && index->elements_sorted) {
    const char* id = GetAttributeValue(e, "id");
    if (id != nullptr && *id != '\0') {
      if (auto it = index->ids.find(std::string_view(id)); it != index->ids.end())
        for (cssrule_info* r : it->second)
          if (CssRuleMatchesElement(r, e, 0, 0, 0))
            if (const char* v = Consult(r, name, owned)) return v;
    }
    const char* cls = GetAttributeValue(e, "class");
    if (cls != nullptr && *cls != '\0' && !index->classes.empty()) {
      std::vector<std::string_view> words;
      std::string_view all(cls);
      for (size_t i = 0; i < all.size();) {
        while (i < all.size() && IsBlankChar(all[i])) ++i;
        size_t j = i;
        while (j < all.size() && !IsBlankChar(all[j])) ++j;
        if (j > i) words.push_back(all.substr(i, j - i));
        i = j;
      }
      // The classes are asked in the order of the sheet's sorted list, not in that of the
      // attribute: class="b a b" asks "a", then "b" once. This keeps the result equal to that of
      // the list walk below.
      std::sort(words.begin(), words.end());
      words.erase(std::unique(words.begin(), words.end()), words.end());
      for (std::string_view w : words)
        if (auto it = index->classes.find(w); it != index->classes.end())
          for (cssrule_info* r : it->second)
            if (CssRuleMatchesElement(r, e, 0, 0, 0))
              if (const char* v = Consult(r, name, owned)) return v;
    }
    // Kept from call to call so that its memory is reused, as this runs for each property of each
    // element asked.
    thread_local std::string lower;
    lower = e->element;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    static const Positioned kNone;
    auto it = index->named.find(lower);
    const Positioned& mine = it != index->named.end() ? it->second : kNone;
    // Both lists in list order, merged.
    for (size_t a = 0, m = 0; a < index->any.size() || m < mine.size();) {
      cssrule_info* r;
      // The rule with the smaller position goes first: with rules for any element at 0 and 5 and a
      // named one at 3, the order is 0, 3, 5.
      if (m == mine.size() || (a < index->any.size() && index->any[a].first < mine[m].first)) r = index->any[a++].second;
      else r = mine[m++].second;
      if (!CssRuleMatchesElement(r, e, 0, 0, 0)) continue;
      if (const char* v = Consult(r, name, owned)) return v;
    }
    return nullptr;
  }
  // Id rules (sorted by key).
  const char* id = GetAttributeValue(e, "id");
  if (id != nullptr && *id != '\0') {
    for (cssrule_info* r = sheet->id_rules; r != nullptr; r = r->next) {
      const int c = std::strcmp(RuleKey(r), id);
      // The keys ascend, so none past this one can equal the id.
      if (c > 0) break;
      if (c != 0 || !CssRuleMatchesElement(r, e, 0, 0, 0)) continue;
      if (const char* v = Consult(r, name, owned)) return v;
    }
  }
  // Class rules (sorted by key): a key that is one of the element's class words.
  const char* cls = GetAttributeValue(e, "class");
  if (cls != nullptr && *cls != '\0') {
    // The greatest of the element's class words bounds the walk: for class="nav box" it is "nav",
    // and the walk ends at the first key beyond that.
    std::string_view largest;
    std::string_view words(cls);
    for (size_t i = 0; i < words.size();) {
      while (i < words.size() && IsBlankChar(words[i])) ++i;
      size_t j = i;
      while (j < words.size() && !IsBlankChar(words[j])) ++j;
      if (words.substr(i, j - i) > largest) largest = words.substr(i, j - i);
      i = j;
    }
    for (cssrule_info* r = sheet->class_rules; r != nullptr; r = r->next) {
      const char* key = RuleKey(r);
      if (std::string_view(key) > largest) break;
      if (!HasWord(words, key) || !CssRuleMatchesElement(r, e, 0, 0, 0)) continue;
      if (const char* v = Consult(r, name, owned)) return v;
    }
  }
  // Element rules (sorted by name, the rules of any element together near the head): an empty name or the
  // element's name. Past the element's name the walk jumps to the next rule of any element.
  for (cssrule_info* r = sheet->rules; r != nullptr; r = r->next) {
    const char* en = CssRuleElement(r);
    if (en[0] != '\0' && std::strcmp(en, "*") != 0) {
      const int order = NoCaseCmp(en, e->element);
      // The inner loop stops on the last named rule of the run, so that the outer loop's own step
      // lands on the rule without a name, or ends the walk.
      if (order > 0) {
        while (r->next != nullptr && CssRuleElement(r->next)[0] != '\0') r = r->next;
        continue;
      }
      if (order != 0) continue;
    }
    if (!CssRuleMatchesElement(r, e, 0, 0, 0)) continue;
    if (const char* v = Consult(r, name, owned)) return v;
  }
  return nullptr;
}

// The style attribute is parsed at the first question and kept on the element; later calls use the
// kept list without looking at the attribute again. An element without a style gives null, which
// LookupCssDeclaration accepts.
const cssdeclarations_info* InlineStyleOf(htmlnode_info* element) {
  if (element == nullptr) return nullptr;
  if (element->style_cache == nullptr) {
    const char* style = GetAttributeValue(element, "style");
    if (style == nullptr || *style == '\0') return nullptr;
    element->style_cache = ParseCssDeclarations(style, static_cast<uint32_t>(std::strlen(style)));
  }
  return element->style_cache;
}

int IsSectionContentDiv(const htmlnode_info* element) {
  if (element == nullptr || element->tag != kTagDiv) return 0;
  const char* cls = GetAttributeValue(element, "class");
  return cls != nullptr && std::strncmp(cls, "sctnc", 5) == 0;
}

// Each source is asked only when the one before it gave null; an empty string counts as a value
// and ends the search. A section's content div has no properties here: GetSectionContentStyle
// reads its style instead.
const char* GetCssProperty(htmlnode_info* element, const char* name, int* owned, const csssheet_info* sheet,
                           const csssheet_info* sheet2) {
  if (element == nullptr || name == nullptr || *name == '\0' || IsSectionContentDiv(element)) return nullptr;
  if (const char* v = LookupCssDeclaration(InlineStyleOf(element), name, owned)) return v;
  if (sheet != nullptr)
    if (const char* v = MatchStyleRules(element, name, owned, sheet)) return v;
  if (sheet2 != nullptr)
    if (const char* v = MatchStyleRules(element, name, owned, sheet2)) return v;
  return nullptr;
}

namespace {

// Bounds how far StyleAttrElem climbs: a block asks only the blocks directly around it, and a
// table part only table parts, while other elements ask all their ancestors.
enum Family { kFamilyBlock, kFamilyTable, kFamilyOther };
Family FamilyOf(const htmlnode_info* e) {
  switch (e->tag) {
    case kTagDiv: case kTagP: case kTagBlockquote: case kTagCenter: return kFamilyBlock;
    case kTagTd: case kTagTh: case kTagTr: case kTagTable: return kFamilyTable;
    default: return kFamilyOther;
  }
}

}  // namespace

// Looks for a property, an attribute or one of four element names on the element and, with
// `inherit`, on its ancestors. *found tells what answered: 0 nothing, 1 the property, 2 the
// attribute, 3 to 6 the first to fourth name. Inline styles are asked along the whole walk first,
// so an ancestor's style attribute wins over the element's own attribute or sheet rule.
const char* StyleAttrElem(htmlnode_info* element, const char* property, const char* attribute, const char* name1,
                          const char* name2, const char* name3, const char* name4, uint16_t* found, int inherit,
                          int* owned, const csssheet_info* sheet, const csssheet_info* sheet2) {
  if (found != nullptr) *found = 0;
  if (element == nullptr) return nullptr;
  if (property != nullptr && attribute != nullptr)
    LogTraceAbove(3, "StyleAttrElem: propname=%s  attrname=%s", property, attribute);
  // The elements asked, nearest first: most trees are shallow, so they are kept without an allocation.
  htmlnode_info* near[32];
  std::vector<htmlnode_info*> far;
  size_t count = 0;
  const Family family = FamilyOf(element);
  for (htmlnode_info* n = element; n != nullptr && n->element != nullptr; n = n->parent) {
    // For a td in a table in a div, the walk is td, tr, table and ends at the div.
    if (n != element && family != kFamilyOther && FamilyOf(n) != family) break;
    if (count < 32) {
      near[count] = n;
    } else {
      // The 33rd element moves the walk to the vector: the 32 kept so far are copied once, and
      // from then on the array is no longer read.
      if (far.empty()) far.assign(near, near + 32);
      far.push_back(n);
    }
    ++count;
    if (!inherit) break;
  }
  // Made only after the climb, because a vector that grows may move its elements and leave a span
  // pointing at the old ones.
  const std::span<htmlnode_info* const> walk =
      count <= 32 ? std::span<htmlnode_info* const>(near, count) : std::span<htmlnode_info* const>(far);
  if (property != nullptr && *property != '\0') {
    for (htmlnode_info* n : walk) {
      // Null sheets limit this pass to the elements' own style attributes.
      if (const char* v = GetCssProperty(n, property, owned, nullptr, nullptr)) {
        if (found != nullptr) *found = 1;
        LogTraceAbove(3, "StyleAttrElem: found propname with value=%s", v);
        return v;
      }
    }
  }
  const char* names[4] = {name1, name2, name3, name4};
  for (htmlnode_info* n : walk) {
    LogTraceAbove(3, "StyleAttrElem: node_->element=%s", n->element);
    // The element's own declarations were asked above: without style sheets there is nothing more to find.
    if (property != nullptr && *property != '\0' && (sheet != nullptr || sheet2 != nullptr)) {
      if (const char* v = GetCssProperty(n, property, owned, sheet, sheet2)) {
        if (found != nullptr) *found = 1;
        LogTraceAbove(3, "StyleAttrElem: found propname with value=%s", v);
        return v;
      }
    }
    if (attribute != nullptr) {
      if (const char* v = GetAttributeValue(n, attribute)) {
        if (found != nullptr) *found = 2;
        if (owned != nullptr) *owned = 0;
        LogTraceAbove(3, "StyleAttrElem: found attribute with value=%s", v);
        return v;
      }
    }
    for (int i = 0; i < 4; ++i) {
      // Comparing the first letters, folded by the 0x20 bit, spares most elements the full
      // comparison, which still decides.
      if (names[i] != nullptr && (n->element[0] | 0x20) == (names[i][0] | 0x20) &&
          NoCaseCmp(n->element, names[i]) == 0) {
        if (found != nullptr) *found = static_cast<uint16_t>(3 + i);
        return Owned(names[i], 4095, owned);
      }
    }
  }
  return nullptr;
}

// Reads the whole number at the start of the value: "12.5px" gives 12 and "-3px" gives -3. The
// default stands for a property that is not found; one found without digits, such as "auto", gives
// 0. Unlike GetCssProperty, this also reads the style of a section's content div.
int32_t GetCssNumber(htmlnode_info* element, const char* name, const csssheet_info* sheet,
                     const csssheet_info* sheet2, int32_t defaultValue) {
  if (element == nullptr || name == nullptr || *name == '\0') return defaultValue;
  int owned = 0;
  const char* v = LookupCssDeclaration(InlineStyleOf(element), name, &owned);
  if (v == nullptr && sheet != nullptr) v = MatchStyleRules(element, name, &owned, sheet);
  if (v == nullptr && sheet2 != nullptr) v = MatchStyleRules(element, name, &owned, sheet2);
  if (v == nullptr) return defaultValue;
  long long n = 0;
  const char* p = v;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  while (IsDigit(*p)) {
    // Further digits are read but no longer added, so n stays below 10^12 and cannot overflow; the
    // limits below then bring it into range. A row of fourteen nines stops at 999999999999 and
    // comes out as INT32_MAX.
    if (n < 100000000000LL) n = n * 10 + (*p - '0');
    ++p;
  }
  // Freed only now, since p was reading the same memory.
  if (owned) FreeCssValue(v);
  if (negative) n = -n;
  if (n > INT32_MAX) n = INT32_MAX;
  if (n < INT32_MIN) n = INT32_MIN;
  return static_cast<int32_t>(n);
}

// `names` ends with a null pointer. Properties are appended in its order, and those without a
// value leave no trace in the text.
void AppendCssAttributes(htmlnode_info* element, const char* const* names, const csssheet_info* sheet,
                         const csssheet_info* sheet2, std::string& text) {
  if (element == nullptr || names == nullptr) return;
  for (; *names != nullptr; ++names) {
    int owned = 0;
    const char* v = GetCssProperty(element, *names, &owned, sheet, sheet2);
    if (v == nullptr) continue;
    AppendQuotedOption(text, std::string(*names) + "=", v);
    if (owned) FreeCssValue(v);
  }
}

int IsPositionedElement(const htmlimport_info* info, htmlnode_info* element, int useSheet) {
  if (element == nullptr) return 0;
  const csssheet_info* s1 = useSheet && info != nullptr ? info->style_sheet : nullptr;
  const csssheet_info* s2 = useSheet && info != nullptr ? info->style_sheet2 : nullptr;
  // 999 stands for "no z-index", as GetCssNumber has no other way to say that the property was not
  // found.
  if (GetCssNumber(element, "z-index", s1, s2, 999) != 999) return 1;
  for (const char* p : {"position", "left", "top", "bottom", "right"}) {
    int owned = 0;
    const char* v = GetCssProperty(element, p, &owned, s1, s2);
    // That one of these properties is there is what counts, not its value.
    if (v != nullptr) {
      if (owned) FreeCssValue(v);
      return 1;
    }
  }
  return 0;
}

// Reads the inline style of a section's content div, given either the div itself or the section
// around it. Style sheets are not asked.
const char* GetSectionContentStyle(htmlnode_info* element, const char* name, int* owned) {
  if (element == nullptr) return nullptr;
  htmlnode_info* div = nullptr;
  const char* cls = GetAttributeValue(element, "class");
  if (cls != nullptr && std::strncmp(cls, "sctnc", 5) == 0) {
    div = element;
  } else if (cls != nullptr && std::strncmp(cls, "RTSection", 9) == 0) {
    for (htmlnode_info* c = element->last_child; c != nullptr; c = c->prev) {
      if (c->tag != kTagDiv) continue;
      const char* cc = GetAttributeValue(c, "class");
      if (cc == nullptr) continue;
      if (std::strncmp(cc, "sctnc", 5) == 0) div = c;
      // Going back from the last child, the first div with a class decides: if it is not the
      // content div, none further forward is looked for.
      break;
    }
  }
  if (div == nullptr) return nullptr;
  return LookupCssDeclaration(InlineStyleOf(div), name, owned);
}

// Holds for no element, for one without attributes, and for one whose attributes are just dir and
// align at their defaults, where an empty or missing value counts as the default. Names and values
// are compared with case, so align="LEFT" is not a default.
int HasOnlyDefaultAttributes(const htmlnode_info* element) {
  if (element == nullptr) return 1;
  for (const htmlattr_info* a = element->attributes; a != nullptr; a = a->next) {
    const char* v = a->value != nullptr ? a->value : "";
    if (std::strcmp(a->name, "dir") == 0 && (*v == '\0' || std::strcmp(v, "ltr") == 0)) continue;
    if (std::strcmp(a->name, "align") == 0 && (*v == '\0' || std::strcmp(v, "left") == 0)) continue;
    return 0;
  }
  return 1;
}

int ImportLinkElement(void*, htmlimport_info*, htmlnode_info*, int) { return 0; }
