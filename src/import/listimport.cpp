#include "import/listimport.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "builders/attachment.h"
#include "builders/hotspot.h"
#include "builders/links.h"
#include "builders/section.h"
#include "editing/alterinfo.h"
#include "import/csscascade.h"
#include "import/csslength.h"
#include "import/htmlimport.h"
#include "import/recognise.h"
#include "import/structrecords.h"
#include "import/structstate.h"
#include "import/tableimport.h"
#include "import/treequery.h"
#include "import/bodywalker.h"
#include "import/importnodes.h"
#include "import/walkstate.h"
#include "media/attachments.h"
#include "platform/records/le.h"
#include "platform/store/store.h"
#include "platform/text/charset.h"
#include "richtext/checkboxes.h"
#include "richtext/editrun.h"
#include "richtext/pabdef.h"
#include "richtext/pabstring.h"
#include "richtext/rtitemi.h"
#include "session/cnumbers.h"
#include "session/colors.h"
#include "session/log.h"
#include "session/lsxsessi.h"
#include "session/property.h"
#include "session/nocase.h"

using namespace structimport;

namespace {

constexpr uint16_t kSigHtmlBegin = 0xFFCC;
constexpr uint16_t kSigHtmlEnd = 0xFFCD;
constexpr uint16_t kSigHotspotEnd = 0xAE;
constexpr uint16_t kSigV4HotspotBegin = 0xFFAD;

bool IsList(const htmlnode_info* n) { return Is(n, "ul") || Is(n, "ol"); }
// A property of the element only (inline style, then the sheets): StyleAttrElem without inheritance.
bool OwnStyle(htmlimport_info* info, htmlnode_info* element, const char* name, std::string& out) {
  out.clear();
  if (element == nullptr) return false;
  int owned = 0;
  uint16_t found = 0;
  const char* v = StyleAttrElem(element, name, nullptr, nullptr, nullptr, nullptr, nullptr, &found, 0, &owned,
                                info->style_sheet, info->style_sheet2);
  if (v == nullptr) return false;
  out = v;
  if (owned) FreeCssValue(v);
  return true;
}

// The next sibling that is an element or a text with more than blanks.
htmlnode_info* NextSibling(htmlimport_info* info, htmlnode_info* n) {
  for (htmlnode_info* s = n != nullptr ? n->next : nullptr; s != nullptr; s = s->next) {
    if (s->element != nullptr) return s;
    if (s->type != kHtmlText || info->lexer == nullptr) continue;
    const char* t = NodeTextData(info->lexer, s);
    for (uint32_t i = 0; i < NodeTextLength(s); ++i)
      if (t[i] != ' ' && t[i] != '\n' && t[i] != '\r' && t[i] != '\t') return s;
  }
  return nullptr;
}

// A definition changed in place stays as long as its record: applying a request may lengthen it (to carry the
// extended flags), and a header naming more bytes than the record holds would cut the stored item there. Without
// the extended words, the flag that says they are in use goes too.
void KeepDefinitionLength(uint8_t* bytes, uint32_t recordLength) {
  if (le::U16(bytes, 2) <= recordLength) return;
  le::PutU16(bytes, 2, static_cast<uint16_t>(recordLength));
  if (recordLength < kPabDefinitionMax)
    le::PutU16(bytes, 68, static_cast<uint16_t>(le::U16(bytes, 68) & ~kPab2MoreFlags));
}

uint16_t DefId(const cdrecord_info* r) { return r != nullptr && r->length >= 6 ? le::U16(r->data, 4) : 0; }
bool IsDef(const cdrecord_info* r) { return r != nullptr && r->signature == kSigPabDefinition && r->length >= 70; }

// A copy of the current definition with the next id and the request applied; it becomes the current one.
void NewDefinitionFromCurrent(alter_info* ai) {
  uint8_t d[kPabDefinitionMax] = {};
  ImportNewParagraphDefinition(ai, d);
  ImportApplyParagraphRequest(ai, d);
  std::memcpy(ai->current_pab, d, kPabRecordSize);
}

uint16_t CurrentLength(const alter_info* ai) {
  const uint16_t n = le::U16(ai->current_pab, 2);
  return n >= 70 && n <= kPabRecordSize ? n : static_cast<uint16_t>(kPabRecordSize);
}

void SetCurrent(alter_info* ai, const cdrecord_info* def) {
  std::memset(ai->current_pab, 0, kPabRecordSize);
  const uint32_t n = def->length < kPabRecordSize ? def->length : kPabRecordSize;
  std::memcpy(ai->current_pab, def->data, n);
}

// The definition meets what the request sets (its list style included).
bool MatchesRequest(alter_info* ai, const uint8_t* bytes, uint32_t length) {
  _CDPABDEFEXT candidate;
  LoadParagraphDefinition(bytes, length, &candidate);
  const pabrequest_info& q = ai->pab_request;
  return MatchParagraphDefinition(&candidate, &q.definitions[0], static_cast<uint16_t>(q.list_set[0]),
                                  static_cast<uint16_t>(q.list_clear[0]), &q.given[0]) != 0;
}
bool MatchesRequest(alter_info* ai, const cdrecord_info* def) {
  return IsDef(def) && MatchesRequest(ai, def->data, def->length);
}

// ---- list kinds ----

const char* DefaultBullet(int level) {
  switch (level) {
    case 2: return "+CIRCLE_LIST";
    case 3: return "+SQUARE_LIST";
    default: return "+BULLET";
  }
}

const char* CheckboxKind(htmlimport_info* info, htmlnode_info* classElement, htmlnode_info* classFallback,
                         htmlnode_info* imageElement, htmlnode_info* imageFallback, bool closing) {
  const char* cls = Attr(classElement, "class");
  if (cls == nullptr) cls = Attr(classFallback, "class");
  if (cls != nullptr) {
    if (std::strcmp(cls, "checked") == 0) return "+CHECKED_LIST";
    if (std::strcmp(cls, "unchecked") == 0) return "+UNCHECKED_LIST";
  }
  std::string image;
  if (!Css(info, imageElement, "list-style-image", image)) Css(info, imageFallback, "list-style-image", image);
  if (!image.empty()) {
    if (image.find("vwicn201") != std::string::npos || image.find(kCheckedBoxDataUri) != std::string::npos)
      return "+CHECKED_LIST";
    if (image.find("vwicn200") != std::string::npos || image.find(kUncheckedBoxDataUri) != std::string::npos)
      return "+UNCHECKED_LIST";
  }
  (void)closing;
  return nullptr;
}

bool TypeText(htmlimport_info* info, htmlnode_info* e, std::string& out) {
  if (e == nullptr) return false;
  if (Css(info, e, "list-style-type", out) || Css(info, e, "list-style", out)) return true;
  if (const char* t = Attr(e, "type")) {
    out = t;
    return true;
  }
  return false;
}

bool Has(const std::string& s, const char* part) { return StrStrNoCase(s.c_str(), part) != nullptr; }

const char* UnorderedTests(const std::string& t) {
  if (Has(t, "unchecked")) return "+UNCHECKED_LIST";
  if (Has(t, "checked")) return "+CHECKED_LIST";
  if (Has(t, "disc")) return "+BULLET";
  if (Has(t, "circle")) return "+CIRCLE_LIST";
  if (Has(t, "square")) return "+SQUARE_LIST";
  return nullptr;
}

const char* OrderedTests(const std::string& t) {
  if (Has(t, "decimal")) return "+NUMBERED_LIST";
  if (Has(t, "upper-roman")) return "+UPPER_ROMAN_LIST";
  if (Has(t, "lower-roman")) return "+LOWER_ROMAN_LIST";
  if (Has(t, "upper-latin") || Has(t, "upper-alpha")) return "+UPPER_ALPHA_LIST";
  if (Has(t, "lower-latin") || Has(t, "lower-alpha")) return "+LOWER_ALPHA_LIST";
  if (t == "a") return "+LOWER_ALPHA_LIST";
  if (t == "A") return "+UPPER_ALPHA_LIST";
  if (t == "i") return "+LOWER_ROMAN_LIST";
  if (t == "I") return "+UPPER_ROMAN_LIST";
  return nullptr;
}

}  // namespace

const char* ListKindOf(htmlimport_info* info, htmlnode_info* element, int rule) {
  const int level = info->list_level;
  if (rule == 0) {
    const bool ul = Is(element, "ul");
    htmlnode_info* first = FirstChildElement(element);
    if (ul) {
      htmlnode_info* imageFallback = info->editor_lists && Is(first, "li") ? first : nullptr;
      if (const char* k = CheckboxKind(info, element, first, element, imageFallback, false)) return k;
    }
    std::string t;
    if (TypeText(info, element, t)) {
      const char* k = ul ? UnorderedTests(t) : OrderedTests(t);
      if (k != nullptr) return k;
    }
    return ul ? DefaultBullet(level) : "+NUMBERED_LIST";
  }
  if (rule == 1) {
    htmlnode_info* parent = element->parent;
    if (!IsList(parent)) return "";
    const bool ul = Is(parent, "ul");
    if (ul) {
      if (const char* k = CheckboxKind(info, element, parent, element, info->editor_lists ? parent : nullptr, false))
        return k;
    }
    std::string t;
    if (TypeText(info, element, t) || TypeText(info, parent, t)) {
      const char* k = ul ? UnorderedTests(t) : OrderedTests(t);
      if (k != nullptr) return k;
    }
    return ul ? DefaultBullet(level) : "+NUMBERED_LIST";
  }
  // Closing: the nearest list above the closing one.
  htmlnode_info* list = FindAncestorByNames(element, "ul", "ol");
  if (list == nullptr) return DefaultBullet(level);
  htmlnode_info* first = FirstChildElement(list);
  const bool ul = Is(list, "ul");
  if (ul) {
    if (const char* k = CheckboxKind(info, list, first, list, first, true)) return k;
  }
  std::string t;
  if (!TypeText(info, list, t)) return ul ? DefaultBullet(level) : "+NUMBERED_LIST";
  if (Has(t, "_a_unchecked")) return "+UNCHECKED_LIST";
  if (Has(t, "_a_checked")) return "+CHECKED_LIST";
  if (Has(t, "disc")) return "+BULLET";
  if (Has(t, "circle")) return "+CIRCLE_LIST";
  if (Has(t, "square")) return "+SQUARE_LIST";
  if (Has(t, "decimal")) return "+NUMBERED_LIST";
  if (Has(t, "upper-roman")) return "+UPPER_ROMAN_LIST";
  if (Has(t, "lower-roman")) return "+LOWER_ROMAN_LIST";
  if (Has(t, "upper-latin") || Has(t, "upper-alpha")) return "+UPPER_ALPHA_LIST";
  if (Has(t, "lower-latin") || Has(t, "lower-alpha")) return "+LOWER_ALPHA_LIST";
  return Is(element, "ol") ? "+NUMBERED_LIST" : DefaultBullet(level);
}

namespace {

// The value of the last declaration of the property in the element's style attribute, as a browser takes it: a
// list's own style may reset a margin and set it again further on (our renderer writes a list's spacing after
// zero margins).
bool LastInlineDeclaration(htmlnode_info* e, const char* property, std::string& out) {
  return LastCssDeclaration(Attr(e, "style"), property, out);
}

double SpacingValue(htmlimport_info* info, htmlnode_info* e, const char* property) {
  std::string v;
  if (!LastInlineDeclaration(e, property, v) && !OwnStyle(info, e, property, v)) return 0;
  if (NoCaseCmp(v.c_str(), "1.5em") == 0) return 0.25;
  if (NoCaseCmp(v.c_str(), "0.5em") == 0) return 0.15;
  // Line heights as a share of the font: twice it is double spacing, one and a half times it one and a half (as
  // for a paragraph).
  if (std::strcmp(property, "line-height") == 0) {
    if (v == "200%") return 0.25;
    if (v == "150%") return 0.15;
  }
  return CssLengthToInches(info, v.c_str(), 0);
}

bool IsLastChildOf(htmlnode_info* e, htmlnode_info* parent) {
  if (parent == nullptr) return false;
  for (htmlnode_info* n = parent->last_child; n != nullptr; n = n->prev) {
    if (n->type == kHtmlText && NodeTextLength(n) == 0) continue;
    return n == e;
  }
  return false;
}

// The definition of the list enclosing the current one (the list entry counted the current one already), or null.
const cdrecord_info* EnclosingListOf(const htmlimport_info* info) {
  const uint16_t level = info->list_level;
  if (level < 2 || level > 50) return nullptr;
  const cdrecord_info* def = info->list_pabdefs[level - 1];
  return IsDef(def) && def->length >= 72 ? def : nullptr;
}

// The definition the list enclosing `list` (its nearest list ancestor `outer`) wrote, when it is known and states
// its margin by an offset, and no table lies between the two lists.
const cdrecord_info* EnclosingListDefinition(htmlimport_info* info, htmlnode_info* list, htmlnode_info* outer) {
  for (htmlnode_info* e = list->parent; e != nullptr && e != outer; e = e->parent)
    if (Is(e, "table") || Is(e, "td") || Is(e, "th")) return nullptr;
  const cdrecord_info* def = EnclosingListOf(info);
  if (def == nullptr || def->length < 76 || !(le::U16(def->data, 68) & 0x0004) || le::U16(def->data, 70) > 0x7FFF)
    return nullptr;
  return def;
}

}  // namespace

int ImportListEntry(alter_info* ai, htmlimport_info* info, htmlnode_info* list, int) {
  if (Is(list, "ul")) {
    const char* cls = Attr(list, "class");
    if (cls != nullptr && NoCaseCmp(cls, "RTTabUL") == 0) {
      info->skip_children = 1;
      return kEntrySkip;
    }
  }
  const bool inTable = info->table_level >= 1;
  // The definition in force before the outermost list.
  if (info->list_level == 0) {
    info->list_pabdefs[0] = nullptr;
    if (structstate_info* st = StructStateOf(info)) {
      // When the import's own records hold none, the walker's current one.
      std::memcpy(st->before_list, ai->current_pab, kPabRecordSize);
      st->before_list_id = PabRefId(ai);
      st->have_before_list = 1;
      st->before_list_taken = 0;
    }
    bool passedCell = false;
    for (cdrecord_info* r = InsertPoint(info); r != nullptr; r = r->previous) {
      if (r->signature == 0xA4 || r->signature == 0xD0 || r->signature == 0x6C) passedCell = true;
      if (IsDef(r) && !(le::U16(r->data, 62) & (kPabBulleted | kPabNumbered))) {
        info->list_pabdefs[0] = r;
        if (!passedCell) break;
      }
    }
  }
  info->list_level = static_cast<uint16_t>(info->list_level + 1);
  ImportResetParagraphRequest(ai, inTable);
  std::string text = ListKindOf(info, list, 0);
  // A list that shows left to right says so: its definition does not take the direction of one made before it
  // (after right-to-left text).
  if (!ShowsRightToLeftOf(info, list)) text += " -RTL";
  // Spacing.
  static const struct {
    const char* property;
    const char* doubled;
    const char* half;
    const char* none;  // margins are the list's own: none is not the space of the paragraph before it
  } kSpacing[] = {{"margin-bottom", " Below=DOUBLE", " Below='1.5'", " Below=SINGLE"},
                  {"margin-top", " Above=DOUBLE", " Above='1.5'", " Above=SINGLE"},
                  {"line-height", " InterLine=DOUBLE", " InterLine='1.5'", ""}};
  htmlnode_info* parent = list->parent;
  const bool lastOfBlock = (Is(parent, "div") || Is(parent, "p")) && IsLastChildOf(list, parent);
  for (const auto& s : kSpacing) {
    double sum = SpacingValue(info, list, s.property);
    if (lastOfBlock) sum += SpacingValue(info, parent, s.property);
    if (sum >= 0.25) text += s.doubled;
    else if (sum >= 0.1) text += s.half;
    else text += s.none;
  }
  // Left margin.
  std::string marginLeft, paddingLeft;
  const bool hasMargin = OwnStyle(info, list, "margin-left", marginLeft);
  OwnStyle(info, list, "padding-left", paddingLeft);
  uint16_t& flags2 = ai->pab_request.definitions[0].pab.Flags2;
  char buffer[512];
  if (hasMargin && marginLeft.find('%') != std::string::npos) {
    double m = ReadDoubleC(marginLeft.c_str(), nullptr);
    m += paddingLeft.find('%') != std::string::npos ? ReadDoubleC(paddingLeft.c_str(), nullptr) : 0.25;
    // Written without padding: the paragraph string reads a number only from the value's first character.
    FormatC(buffer, sizeof buffer, " LeftMarginPercent='%.0f%%' FirstLineLeftMarginPercent='%.0f%%'", m, m);
    text += buffer;
    flags2 = static_cast<uint16_t>(flags2 & ~0x14);
  } else if (hasMargin) {
    // A nested list's margin counts from its enclosing list's: the margins of the lists around it add up (within
    // the enclosing cell), so that each level keeps its own indent.
    // Our renderer writes a list's indent as its margin beside a padding of "0.00in": that margin (with those of
    // the lists around it) is the indent the list had and is taken whole (less 0.13in, each reading of a rendering
    // would move the list left; with the padding of the cell around it, right).
    const bool rendered = paddingLeft == "0.00in";
    double offset = AccumulateCssLength(info, list, "margin-left", kAccumulateTotal, 1) +
                    (rendered ? 0 : AccumulateCssLength(info, list, "padding-left", kAccumulateTotal, 1));
    const int ancestors = CountAncestorsByName(list, "ul", "ol");
    const double n = (ancestors + 1) * 0.25;
    if (n < offset && !rendered) {
      offset -= 0.13;
      if (offset < n) offset = n;
    }
    // A nested list's own margin adds to the indent its level has: a small one does not put the list left of the
    // items around it (it would read as a list of its own after the enclosing one).
    if (ancestors > 0 && offset < n) offset = n;
    // Our renderer writes a nested list's margin as the distance from the enclosing list's indent (its offset, or
    // its left margin where that list's margin is a share of the window): it is read back from there, to the twip
    // (half a twip more, since the text is read back cut toward zero). Inside a table the offsets written lose an
    // inch below, so they are asked for an inch more.
    bool exact = false;
    if (rendered && ancestors > 0)
      if (const cdrecord_info* enclosing = EnclosingListOf(info)) {
        const uint16_t from = (le::U16(enclosing->data, 68) & 0x0004) ? le::U16(enclosing->data, 70)
                                                                       : le::U16(enclosing->data, 14);
        const double own = std::max<double>(CssLengthToInches(info, marginLeft.c_str(), 0), 0.25);
        offset = (from + 0.5) / 1440.0 + own - (inTable ? 0 : 1);
        exact = true;
      }
    // Its first line's own indent, which our renderer writes as the list's text-indent.
    double indent = 0;
    std::string textIndent;
    if (rendered && OwnStyle(info, list, "text-indent", textIndent) && textIndent.find('%') == std::string::npos)
      indent = std::max<double>(CssLengthToInches(info, textIndent.c_str(), 0), -offset);
    const char* format = exact ? " LeftMargin='%fin' LeftMarginFirst='%fin' LeftMarginOffset='%fin' "
                                 "FirstLineLeftMarginOffset='%fin'"
                               : " LeftMargin='%3.2fin' LeftMarginFirst='%3.2fin' LeftMarginOffset='%3.2fin' "
                                 "FirstLineLeftMarginOffset='%3.2fin'";
    if (inTable)
      FormatC(buffer, sizeof buffer, format, offset + 1, offset + 1, exact ? offset + 1 : offset,
              (exact ? offset + 1 : offset) + indent);
    else
      FormatC(buffer, sizeof buffer, format, offset + 1, offset + 1, offset + 1, offset + 1 + indent);
    text += buffer;
    flags2 = static_cast<uint16_t>(flags2 & ~0x28);
  } else {
    const double n = CountAncestorsByName(list, "ul", "ol") * 0.25;
    const double outer = n + 1.25, offsets = inTable ? n + 0.25 : n + 1.25;
    FormatC(buffer, sizeof buffer,
            " LeftMargin='%f' LeftMarginFirst='%f' LeftMarginOffset='%f' FirstLineLeftMarginOffset='%f'", outer, outer,
            offsets, offsets);
    text += buffer;
    flags2 = static_cast<uint16_t>(flags2 & ~0x28);
  }
  ImportParseParagraphRequest(ai, info, text);
  const uint16_t level = info->list_level;
  // Inside a cell, right after the cell's own definition, reference and empty run: that definition is reused (not
  // that of an empty paragraph the page holds before the list).
  cdrecord_info* last = InsertPoint(info);
  if (inTable && last != nullptr && last->signature == kSigText && last->length == 8 &&
      last != info->empty_paragraph_run && last->previous != nullptr &&
      last->previous->signature == kSigPabReference && last->previous->previous != nullptr &&
      IsDef(last->previous->previous) && last->previous->previous->length >= 90) {
    cdrecord_info* def = last->previous->previous;
    // That definition is also the one in force before the list, which its end brings back: it is kept as it
    // stands, since the list changes the record into its own.
    structstate_info* st = level == 1 && info->list_pabdefs[0] == def ? StructStateOf(info) : nullptr;
    if (st != nullptr) {
      std::memset(st->before_list, 0, sizeof st->before_list);
      std::memcpy(st->before_list, def->data, def->length < sizeof st->before_list ? def->length : sizeof st->before_list);
      st->before_list_id = DefId(def);
      st->have_before_list = 1;
      st->before_list_taken = 1;
      info->list_pabdefs[0] = nullptr;
    }
    {
      uint8_t unused[kPabDefinitionMax];
      ImportNewParagraphDefinition(ai, unused);  // the id counter advances as for a new definition
    }
    uint8_t bytes[kPabDefinitionMax] = {};
    std::memcpy(bytes, def->data, def->length < kPabDefinitionMax ? def->length : kPabDefinitionMax);
    ImportApplyParagraphRequest(ai, bytes);
    std::memcpy(def->data, bytes, def->length < kPabDefinitionMax ? def->length : kPabDefinitionMax);
    info->list_pabdef_written = 1;
    if (level < 50) info->list_pabdefs[level] = def;
    SetCurrent(ai, def);
    SetPabRefId(ai, DefId(def));
    info->records.insertion = last->previous;
    return kEntryWalk;
  }
  NewDefinitionFromCurrent(ai);
  Keep(info, AppendParagraph(info));
  info->list_pabdef_written = 1;
  const uint16_t length = CurrentLength(ai);
  if (inTable && length >= 76) {
    for (size_t off : {size_t{70}, size_t{74}})
      if (le::U16(ai->current_pab, off) >= 1440)
        le::PutU16(ai->current_pab, off, static_cast<uint16_t>(le::U16(ai->current_pab, off) - 1440));
  }
  Keep(info, Append(info, ai->current_pab, kSigPabDefinition, length));
  if (level < 50) info->list_pabdefs[level] = info->records.last;
  SetPabRefId(ai, le::U16(ai->current_pab, 4));
  Keep(info, AppendReference(info, le::U16(ai->current_pab, 4)));
  info->para_text_count = 0;
  MarkItemModified(ai);
  return kEntryWalk;
}

int ImportListItemEntry(alter_info* ai, htmlimport_info* info, htmlnode_info* item, int) {
  // (Text written in the list before its first item is a paragraph of its own.)
  if (info->list_pabdef_written && info->para_text_count > 0) info->list_pabdef_written = 0;
  if (info->list_pabdef_written) {
    info->list_pabdef_written = 0;
    // The paragraph written for this item at the close of a nested list carries the enclosing list's kind; an item
    // of another kind of its own (li type="A" in a numbered list) gives that paragraph its kind.
    cdrecord_info* run = InsertPoint(info);
    cdrecord_info* ref = run != nullptr ? run->previous : nullptr;
    cdrecord_info* def = ref != nullptr ? ref->previous : nullptr;
    if (run != nullptr && run->signature == kSigText && ref->signature == kSigPabReference && IsDef(def) &&
        DefId(def) == PabRefId(ai)) {
      ai->pab_request.list_set[0] = ai->pab_request.list_clear[0] = 0;
      ImportParseParagraphRequest(ai, info, ListKindOf(info, item, 1));
      if (!MatchesRequest(ai, def)) {
        uint8_t bytes[kPabDefinitionMax] = {};
        const uint32_t n = def->length < kPabDefinitionMax ? def->length : kPabDefinitionMax;
        std::memcpy(bytes, def->data, n);
        ImportApplyParagraphRequest(ai, bytes);
        // Only the kind changes: the paragraph keeps the left margins of the list it is at, their offsets
        // included (applying the request to it indents it one level more, into the nested list just ended).
        for (size_t off : {size_t{14}, size_t{18}, size_t{70}, size_t{74}})
          if (off + 2 <= n) std::memcpy(bytes + off, def->data + off, 2);
        KeepDefinitionLength(bytes, n);
        std::memcpy(def->data, bytes, n);
        SetCurrent(ai, def);
      }
    }
    return kEntryWalk;
  }
  // The item's list style replaces the one the request holds; the rest of the request stays.
  ai->pab_request.list_set[0] = ai->pab_request.list_clear[0] = 0;
  ImportParseParagraphRequest(ai, info, ListKindOf(info, item, 1));
  const uint16_t level = info->list_level;
  cdrecord_info* listDef = level < 50 ? info->list_pabdefs[level] : nullptr;
  cdrecord_info* at = InsertPoint(info);
  const uint16_t pabref = PabRefId(ai);
  bool done = false;
  // 1. The definition just written for this reference.
  if (IsDef(at) && DefId(at) == pabref) {
    SetCurrent(ai, at);
    if (at->next != nullptr && at->next->signature == kSigPabReference) {
      Keep(info, AppendParagraph(info));
      done = true;
    }
  }
  if (!done) {
    const uint16_t currentId = le::U16(ai->current_pab, 4);
    if (MatchesRequest(ai, ai->current_pab, CurrentLength(ai))) {
      SetPabRefId(ai, currentId);
    } else if (listDef != nullptr && DefId(listDef) != currentId && MatchesRequest(ai, listDef)) {
      SetCurrent(ai, listDef);
      SetPabRefId(ai, DefId(listDef));
    } else {
      cdrecord_info* hit = nullptr;
      for (cdrecord_info* r = at; r != nullptr && listDef != nullptr; r = r->previous) {
        if (MatchesRequest(ai, r) && le::U16(r->data, 14) == le::U16(listDef->data, 14) && r->length >= 76 &&
            listDef->length >= 76 && le::U16(r->data, 70) == le::U16(listDef->data, 70) &&
            le::U16(r->data, 74) == le::U16(listDef->data, 74)) {
          hit = r;
          break;
        }
        if (r == listDef) break;
      }
      if (hit != nullptr) {
        SetCurrent(ai, hit);
        SetPabRefId(ai, DefId(hit));
      } else {
        NewDefinitionFromCurrent(ai);
        SetPabRefId(ai, le::U16(ai->current_pab, 4));
        Keep(info, Append(info, ai->current_pab, kSigPabDefinition, CurrentLength(ai)));
      }
    }
  }
  // 4.
  at = InsertPoint(info);
  const uint16_t id = PabRefId(ai);
  if (IsDef(at) && DefId(at) == id && at->next != nullptr && at->next->signature == kSigPabReference) {
    cdrecord_info* ref = at->next;
    info->records.insertion = ref;
    if (ref->next != nullptr && ref->next->signature == kSigText) info->records.insertion = ref->next;
  } else {
    if (at == nullptr || at->signature != kSigParagraph) Keep(info, AppendParagraph(info));
    Keep(info, AppendReference(info, id));
    Keep(info, AppendTextRunNode(nullptr, 0, ImportTextHeader(ai), info));
    info->para_text_count = 0;
    info->list_pabdef_written = 0;
  }
  return kEntryWalk;
}

void ImportListClosing(alter_info* ai, htmlimport_info* info, htmlnode_info* list, int) {
  // A list that held text but no item: that text is in the list's own paragraph, and what follows the list is not.
  if (info->list_pabdef_written && info->para_text_count > 0) info->list_pabdef_written = 0;
  if (!info->list_pabdef_written) {
    // 1. Lists ended here.
    uint32_t ended = 0;
    htmlnode_info* stop = list;
    while (stop != nullptr && (Is(stop, "li") || IsList(stop)) && NextSibling(info, stop) == nullptr) {
      if (IsList(stop)) ++ended;
      stop = stop->parent;
    }
    htmlnode_info* next = NextSibling(info, list);
    structstate_info* st = StructStateOf(info);
    const bool before = info->list_pabdefs[0] != nullptr || (st != nullptr && st->have_before_list);
    if (info->list_level < 2 && before) {
      // 2. The outermost list ends: the definition from before it is current again.
      if (info->list_pabdefs[0] != nullptr) {
        SetCurrent(ai, info->list_pabdefs[0]);
        SetPabRefId(ai, DefId(info->list_pabdefs[0]));
        // The space above and below that definition was its own paragraph's: blocks that follow start from the
        // spacing in force when the list opened.
        if (st != nullptr && st->have_before_list) std::memcpy(ai->current_pab + 10, st->before_list + 10, 4);
      } else {
        std::memcpy(ai->current_pab, st->before_list, kPabRecordSize);
        SetPabRefId(ai, st->before_list_id);
      }
      // (A list that follows opens its own paragraph.)
      if (next != nullptr && (next->element == nullptr || !(next->tag_flags & kTagParagraphBlock)) && !IsList(next)) {
        Keep(info, AppendParagraph(info));
        if (info->list_pabdefs[0] == nullptr && st->before_list_taken) {
          // The record of that id is the list's now: the paragraph refers to a copy of its own.
          uint8_t d[kPabDefinitionMax] = {};
          ImportNewParagraphDefinition(ai, d);
          std::memcpy(ai->current_pab, d, kPabRecordSize);
          Keep(info, Append(info, ai->current_pab, kSigPabDefinition, CurrentLength(ai)));
          SetPabRefId(ai, le::U16(ai->current_pab, 4));
        }
        Keep(info, AppendReference(info, PabRefId(ai)));
        Keep(info, AppendTextRunNode(nullptr, 0, ImportTextHeader(ai), info));
        info->para_text_count = 0;
      }
      info->list_pabdef_written = 0;
    } else if (stop != nullptr) {
      htmlnode_info* stopNext = NextSibling(info, stop);
      // Where the enclosing list ends here too (two or more lists end at once), its own closing writes what
      // follows: a continuation paragraph at each inner closing would only add empty paragraphs.
      const bool continuation = ended <= 1 && (Is(stop, "body") ||
                                (stopNext != nullptr && (stopNext->element == nullptr || IsList(stopNext) ||
                                                         !(stopNext->tag_flags & kTagParagraphBlock))));
      if (continuation) {
        // 3. A continuation paragraph for the enclosing list.
        const bool inTable = info->table_level >= 1;
        ImportResetParagraphRequest(ai, inTable);
        std::string text;
        char buffer[256];
        if (htmlnode_info* outer = FindAncestorByNames(list, "ul", "ol")) {
          text = ListKindOf(info, list, 2);
          int n = CountAncestorsByName(outer, "ul", "ol");
          if (ended > 0 && n >= static_cast<int>(ended - 1)) n -= static_cast<int>(ended - 1);
          double offset = n * 0.25 + 1.25;
          // The paragraph goes on in the enclosing list: it takes the margin that list wrote (a margin of the
          // list's own, or the margins of the lists around it, may put it elsewhere than its count of lists
          // says). Inside a table the offset written below loses 1in, so it is asked for 1in more here; half a
          // twip more, since the text is read back cut toward zero.
          if (const cdrecord_info* outerDef = EnclosingListDefinition(info, list, outer))
            offset = (le::U16(outerDef->data, 70) + (inTable ? 1440 : 0) + 0.5) / 1440.0;
          FormatC(buffer, sizeof buffer, " LeftMarginOffset='%f'", offset);
          text += buffer;
        } else {
          text = "-LIST_TYPE LeftMargin='1.000000'  FirstLineLeftMargin='1.000000' LeftMarginOffset='1.000000' "
                 "FirstLeftMarginOffset='1.000000'";
        }
        ImportParseParagraphRequest(ai, info, text);
        NewDefinitionFromCurrent(ai);
        if (stopNext != nullptr && !Is(stopNext, "div") && !Is(stopNext, "table") && !IsList(stopNext)) {
          Keep(info, AppendParagraph(info));
          const uint16_t length = CurrentLength(ai);
          if (inTable && length >= 76)
            for (size_t off : {size_t{70}, size_t{74}})
              if (le::U16(ai->current_pab, off) >= 1440)
                le::PutU16(ai->current_pab, off, static_cast<uint16_t>(le::U16(ai->current_pab, off) - 1440));
          FindHighestPABID(ai);
          le::PutU16(ai->current_pab, 62, static_cast<uint16_t>(le::U16(ai->current_pab, 62) & ~0x07FE));
          le::PutU16(ai->current_pab, 68, static_cast<uint16_t>(le::U16(ai->current_pab, 68) & ~0x3802));
          Keep(info, Append(info, ai->current_pab, kSigPabDefinition, length));
          SetPabRefId(ai, le::U16(ai->current_pab, 4));
          Keep(info, AppendReference(info, le::U16(ai->current_pab, 4)));
          Keep(info, AppendTextRunNode(nullptr, 0, ImportTextHeader(ai), info));
          info->para_text_count = 0;
          info->list_pabdef_written = Is(stopNext, "li") ? 1 : 0;
        }
      }
    }
  }
  if (info->list_level > 0) info->list_level = static_cast<uint16_t>(info->list_level - 1);
}

int ImportDefinitionList(alter_info* ai, htmlimport_info* info, htmlnode_info*, int) {
  Keep(info, AppendTextRunNode("", 1, ImportTextHeader(ai), info));  // a line break
  return kEntryWalk;
}

// ---- sections ----

namespace {

// The first colour of a gradient value (after the first comma, blanks skipped, at most 29 characters).
std::string GradientFirstColour(const std::string& v) {
  size_t i = v.find(',');
  if (i == std::string::npos) return std::string();
  ++i;
  while (i < v.size() && v[i] == ' ') ++i;
  std::string out;
  if (v.compare(i, 1, "#") == 0) {
    const size_t e = v.find_first_of("; ,)", i);
    out = v.substr(i, (e == std::string::npos ? v.size() : e) - i);
  } else if (v.compare(i, 3, "rgb") == 0) {
    const size_t e = v.find(')', i);
    out = v.substr(i, (e == std::string::npos ? v.size() : e + 1) - i);
  } else {
    const size_t e = v.find_first_of(",;)", i);
    out = v.substr(i, (e == std::string::npos ? v.size() : e) - i);
  }
  if (out.size() > 29) out.resize(29);
  return out;
}

}  // namespace

// Takes a record the import wrote out of its list again.
void DropImportRecord(htmlimport_info* info, cdrecord_info* r) {
  cdcursor_info& c = info->records;
  if (r->previous != nullptr) r->previous->next = r->next;
  else c.head = r->next;
  if (r->next != nullptr) r->next->previous = r->previous;
  else c.tail = r->previous;
  if (c.last == r) c.last = r->previous;
  if (c.insertion == r) c.insertion = r->previous;
  FreeRecordNode(r);
}

int ImportSectionDivEntry(alter_info* ai, htmlimport_info* info, htmlnode_info* div, int) {
  char first[kSectionTextSize] = {}, title[kSectionTitleSize] = {}, third[kSectionTextSize] = {};
  FONTID state{1, 0, 0, 10};
  uint32_t colour = 0;
  if (!RecognizeSection(info, div, first, title, third, &state, &colour)) return 0;
  LSXLsiSession* session = info->session;
  if (session == nullptr) return 0;
  std::string heading;
  std::string props;
  // The bar's text: the first text (an author), the third (a date) and the title, as far as they are given.
  if (third[0] != '\0') {
    heading = std::string(first) + "---" + third + "---" + title;
    props = "BorderStyle='PostReply' ";
  } else {
    props = "BorderStyle='None' ";
    heading = first[0] != '\0' ? std::string(first) + "---" + title : std::string(title);
  }
  std::snprintf(session->shared_text, kSharedTextSize, "%s", heading.c_str());
  session->text_length = static_cast<uint16_t>(std::strlen(session->shared_text));
  const char* cls = Attr(div, "class");
  const bool rtSection = cls != nullptr && NoCaseCmpN(cls, "RTSection", 9) == 0;
  if (rtSection) props = std::string("BorderStyle='#") + (cls + 9) + "' ";
  // Border colour.
  std::string border;
  bool emptyHr = false;
  if (rtSection) {
    if (htmlnode_info* table = FindDescendantByTag(div, kTagTable, 2, 1)) {
      if (table != div) {
        if (htmlnode_info* td = FindDescendantByTag(table, kTagTd, 3, 1)) {
          std::string bg;
          if (Css(info, td, "background", bg) && bg.find("linear-gradient(") != std::string::npos)
            border = GradientFirstColour(bg);
          if (border.empty()) Css(info, td, "background-color", border);
        }
      }
    }
  }
  if (border.empty()) {
    int owned = 0;
    if (const char* v = GetSectionContentStyle(div, "border-color", &owned)) {
      border = v;
      if (owned) FreeCssValue(v);
    }
  }
  if (border.empty()) {
    if (htmlnode_info* hr = FindDescendantByTag(div, kTagHr, 2, 1)) {
      if (const char* c = Attr(hr, "color")) {
        border = c;
        emptyHr = *c == '\0';
      }
    }
  }
  char buffer[128];
  if (!border.empty() || emptyHr) {
    props += "BorderColor='" + border + "' ";
  } else if (colour != 0) {
    std::snprintf(buffer, sizeof buffer, "BorderColor='#%02x%02x%02x'", colour & 0xFF, (colour >> 8) & 0xFF,
                  (colour >> 16) & 0xFF);
    props += buffer;
  } else {
    props += "BorderColor='#008080' ";
  }
  std::snprintf(session->scratch1, kScratchSize, "%s", props.c_str());
  sessionglobals_info* g = session->globals;
  if (g == nullptr) return 0;
  const char* savedAux = g->auxiliary_options;
  const char* savedStr1 = ai->str1;
  g->auxiliary_options = session->scratch1;
  ai->str1 = session->shared_text;
  const NotesStatus written = WriteCollapsibleSection(ai, &state, colour);
  Keep(info, written);
  g->auxiliary_options = savedAux;
  ai->str1 = savedStr1;
  // The div's closing step ends the section only when one was opened here.
  if (written == 0) div->element_record = info->records.last;
  // The div's content goes inside the section.
  cdrecord_info* r = info->records.last;
  if (r != nullptr) r = r->previous;
  while (r != nullptr && r->signature != kSigText && r->signature != 0xFFE4 && r->signature != 0xDE) r = r->previous;
  if (r != nullptr) info->records.insertion = r;
  return title[0] != '\0' ? 1 : 0;
}

void ImportSectionDivClosing(alter_info* ai, htmlimport_info* info, htmlnode_info* div, int) {
  if (div->element_record == nullptr) return;  // no section was opened at this div
  int nesting = 1;
  for (cdrecord_info* r = info->records.last; r != nullptr; r = r->previous) {
    if (r->signature == kSigHotspotEnd) ++nesting;
    else if (r->signature == kSigV4HotspotBegin) --nesting;
    else if (r->signature == kSigPabReference && nesting == 0) {
      SetPabRefId(ai, le::U16(r->data, 2));
      break;
    }
  }
  Keep(info, EndHotspotAfterBuilder(ai, kSigHotspotEnd, 1));
  // The section was written with the paragraph that follows it (its CDPARAGRAPH and reference after the content):
  // what follows the div goes into that paragraph, not before it (else it would move on to the item's end).
  // A block after the div starts that paragraph itself (our renderer writes the paragraph after a section as a
  // block of its own): then the section's is dropped, else each round trip would add one.
  cdrecord_info* at = InsertPoint(info);
  cdrecord_info* para = at != nullptr ? at->next : nullptr;
  if (info->status == 0 && para != nullptr && para->signature == kSigParagraph && para->next != nullptr &&
      para->next->signature == kSigPabReference) {
    cdrecord_info* ref = para->next;
    cdrecord_info* run = ref->next != nullptr && ref->next->signature == kSigText ? ref->next : nullptr;
    const htmlnode_info* next = NextSibling(info, div);
    if (next != nullptr && next->element != nullptr && (next->tag_flags & kTagParagraphBlock) &&
        next->first_child != nullptr && (run == nullptr || run->length <= 8)) {
      if (run != nullptr) DropImportRecord(info, run);
      DropImportRecord(info, ref);
      DropImportRecord(info, para);
    } else {
      info->records.insertion = run != nullptr ? run : ref;
      info->para_text_count = 0;
    }
  }
}

// ---- body ----

int ImportBodyEntry(alter_info* ai, htmlimport_info* info, htmlnode_info* body, int) {
  // A body inside a head met in the body is part of that head: no content either.
  if (FindAncestorByName(body, "head") == nullptr) info->in_head = 0;
  if (Attr(body, "class") == nullptr && info->lexer != nullptr) {
    std::string cls = std::string("RTF") + (ai != nullptr && ai->item_name != nullptr ? ai->item_name : "");
    SetNodeAttribute(info->lexer, body, "class", cls.c_str());
  }
  const char* bgcolor = Attr(body, "bgcolor");
  if (bgcolor == nullptr || *bgcolor == '\0' || NoCaseCmp(bgcolor, "transparent") == 0) return kEntryWalk;
  uint16_t index = 0, flags = 1;
  uint32_t value = 0;
  if (ParseColorName(bgcolor, &index, &value, &flags) != 0) return kEntryWalk;
  NOTEHANDLE note = ai != nullptr ? ai->note : NULLHANDLE;
  if (note == NULLHANDLE) return kEntryWalk;
  uint8_t record[8] = {210, 8, 0, 0, 0, 0, 0, 0};
  le::PutU16(record, 2, flags);
  record[4] = static_cast<uint8_t>(value);
  record[5] = static_cast<uint8_t>(value >> 8);
  record[6] = static_cast<uint8_t>(value >> 16);
  uint32_t length = 8;
  const uint8_t* canonical = record;
  if (ZeltoRTItem* item = BuilderItemOfRun(ai)) {
    if (const uint8_t* c = item->ConvertToCanonicalData(record, 210, &length)) canonical = c;
    else length = 8;
  }
  info->paper_color_length = length;
  // A second import replaces the colour (never a second value beside the old one).
  NotesDeleteItem(note, "$PaperColorEx");
  Keep(info, NotesAppendItem(note, 4, "$PaperColorEx", static_cast<NotesItemType>(1), canonical, length));
  info->paper_color_number = static_cast<double>(index);
  Keep(info, NotesSetItemNumber(note, "$PaperColor", info->paper_color_number));
  return kEntryWalk;
}

void ImportBodyClosing(alter_info* ai, htmlimport_info* info, htmlnode_info*, int) {
  ZeltoRTItem* item = BuilderItemOfRun(ai);
  if (item == nullptr || item->state == nullptr || item->state->attachments == nullptr) return;
  NOTEHANDLE note = ai->note;
  bool first = true;
  for (attachchain_info* a = item->state->attachments; a != nullptr; a = a->next) {
    if (a->referenced) continue;
    bool listed = false;
    if (note != NULLHANDLE && a->carried == 0) {
      const WORD count = NotesCountTextListEntries(note, "$DQSynchAtt");
      char entry[257];
      for (WORD i = 0; i < count && !listed; ++i) {
        const WORD n = NotesGetTextListEntry(note, "$DQSynchAtt", i, entry, 256);
        entry[n < 256 ? n : 256] = '\0';
        listed = std::strlen(entry) == std::strlen(a->name) && NoCaseCmp(entry, a->name) == 0;
      }
    }
    if (listed) {
      // Every removal is logged, whatever the debug level, so that a lost attachment can be traced.
      NotesLogText("Removing attachment '%s' because no longer referenced in rich text", 0, a->name);
      char name[257];
      std::snprintf(name, sizeof name, "%s", a->name);
      MatchAttachmentName(note, name, 0);
      a->referenced = 1;
      continue;
    }
    const size_t length = std::strlen(a->name);
    if (length >= 9 && std::strstr(a->name, ".icon.gif") != nullptr) continue;
    if (first) {
      Keep(info, AppendReference(info, PabRefId(ai) != 0 ? PabRefId(ai) : 1));
      Keep(info, AppendTextRunNode(nullptr, 0, ImportTextHeader(ai), info));
      first = false;
    }
    const char* display = a->variant[0] != '\0' ? a->variant : a->name;
    Keep(info, BuildAttachmentHotspot(display, a->name, display, 1, "AlreadyAttached='Yes'", ai));
    Keep(info, AppendTextRunNode(nullptr, 0, ImportTextHeader(ai), info));
    a->referenced = 1;
  }
}

// ---- pass-through spans ----

int ImportSpanEntry(alter_info*, htmlimport_info* info, htmlnode_info* span, int) {
  const char* cls = Attr(span, "class");
  if (!info->in_passthru && cls != nullptr && std::strcmp(cls, "NotesPassthruHTML") == 0) {
    info->in_passthru = 1;
    uint8_t r[8] = {};
    le::PutU16(r, 0, kSigHtmlBegin);
    le::PutU16(r, 2, 8);
    Keep(info, Append(info, r, kSigHtmlBegin, 8));
  }
  return kEntryWalk;
}

void ImportSpanClosing(alter_info*, htmlimport_info* info, htmlnode_info* span, int) {
  const char* cls = Attr(span, "class");
  if (!info->in_passthru || cls == nullptr || std::strcmp(cls, "NotesPassthruHTML") != 0) return;
  info->in_passthru = 0;
  for (htmlnode_info* a = span->parent; a != nullptr; a = a->parent) {
    const char* c = Is(a, "span") ? Attr(a, "class") : nullptr;
    if (c != nullptr && std::strcmp(c, "NotesPassthruHTML") == 0) {
      info->in_passthru = 1;  // the outer span ends the pass-through
      return;
    }
  }
  uint8_t r[8] = {};
  le::PutU16(r, 0, kSigHtmlEnd);
  le::PutU16(r, 2, 8);
  Keep(info, Append(info, r, kSigHtmlEnd, 8));
}

// ---- abbr, acronym ----

int ImportPopupEntry(alter_info* ai, htmlimport_info* info, htmlnode_info* element, int) {
  const char* title = Attr(element, "title");
  if (title == nullptr) return kEntryWalk;
  LSXLsiSession* session = info->session;
  structstate_info* st = StructStateOf(info);
  if (session == nullptr || st == nullptr) return kEntryWalk;
  std::string text = title;
  auto replaceAll = [&](const char* from, const char* to) {
    const size_t n = std::strlen(from);
    for (size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + std::strlen(to)))
      text.replace(p, n, to);
  };
  replaceAll("&nbsp;", " ");
  replaceAll("&#13;", "\r");
  replaceAll("&#10;", "\n");
  // The parser gives UTF-8; the pop-up's text is LMBCS like every text of the item. Kept up to what the session
  // text holds, cut before a character that would not fit whole.
  std::string lmbcs;
  Utf8ToLmbcs(text.data(), text.size(), lmbcs);
  if (lmbcs.size() > kSharedTextSize - 1) {
    const NotesCharsetInfo set = NotesGetLmbcsCharset();
    const auto window = static_cast<uint16_t>(std::min<size_t>(lmbcs.size(), 0xFFFE));
    uint16_t chars = 0, bytes = 0;
    NotesCountChars(set, lmbcs.data(), static_cast<uint16_t>(kSharedTextSize - 1), &chars);
    while (chars > 0 && (NotesCharBytes(set, lmbcs.data(), window, chars, &bytes) != 0 || bytes > kSharedTextSize - 1))
      --chars;
    lmbcs.resize(chars > 0 ? bytes : 0);
  }
  text = lmbcs;
  std::memcpy(session->shared_text, text.data(), text.size());
  session->shared_text[text.size()] = '\0';
  session->text_length = static_cast<uint16_t>(text.size());
  std::string w;
  int owned = 0;
  long borderLeft = 0;
  if (const char* v = GetCssProperty(element, "border-left-width", &owned, info->style_sheet, info->style_sheet2)) {
    borderLeft = std::strtol(v, nullptr, 10);
    if (owned) FreeCssValue(v);
  }
  NotesStatus s = borderLeft >= 1
                      ? BuildHotspot(1, 4, nullptr, 0, "LeaveHotspotUnfinished='Yes' AddBorder='yes'", 44, ai)
                      : BuildHotspot(1, 12, nullptr, 0, "LeaveHotspotUnfinished='Yes'", 28, ai);
  Keep(info, s);
  const size_t used = session->text_length != 0 ? session->text_length : 100;
  std::memset(session->shared_text, 0, used < kSharedTextSize ? used : kSharedTextSize);
  session->text_length = 0;
  // Only a hotspot this element opened is ended at its closing step.
  if (s == 0) st->open_popups.push_back(element);
  return kEntryWalk;
}

void ImportPopupClosing(alter_info* ai, htmlimport_info* info, htmlnode_info* element, int) {
  structstate_info* st = StructStateOf(info);
  if (st == nullptr || st->open_popups.empty() || st->open_popups.back() != element) return;
  st->open_popups.pop_back();
  Keep(info, EndHotspot(ai, kSigHotspotEnd, 1));
}
