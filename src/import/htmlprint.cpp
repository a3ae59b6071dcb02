#include "import/htmlprint.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "import/htmlparse.h"
#include "import/treequery.h"
#include "richtext/writeback.h"
#include "richtext/hooks.h"
#include "session/escape.h"
#include "session/nocase.h"

namespace {

bool XmlNameStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}
bool XmlNameChar(unsigned char c) {
  return XmlNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}
bool IsXmlName(const char* name) {
  if (name == nullptr || !XmlNameStart(static_cast<unsigned char>(name[0]))) return false;
  for (const char* p = name; *p != '\0'; ++p)
    if (!XmlNameChar(static_cast<unsigned char>(*p))) return false;
  // one colon at most, not at the end: a prefix and a local name
  const char* colon = std::strchr(name, ':');
  return colon == nullptr || (std::strchr(colon + 1, ':') == nullptr && colon[1] != '\0' && colon != name);
}
// An attribute name HTML can hold: no blanks, quotes, "<", ">", "/", "=" or controls.
bool IsHtmlAttributeName(const char* name) {
  if (name == nullptr || *name == '\0') return false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p)
    if (*p <= 0x20 || *p == '"' || *p == '\'' || *p == '<' || *p == '>' || *p == '/' || *p == '=' || *p == 0x7F)
      return false;
  return true;
}

// Characters XML 1.0 cannot hold (controls other than tab, line feed and carriage return) are left out.
void AppendXmlSafe(std::string& out, const std::string& text) {
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 && u != '\t' && u != '\n' && u != '\r') continue;
    out += c;
  }
}

void Text(std::string& out, const char* text, size_t length, bool xhtml) {
  if (!xhtml) {
    EscapeHtmlText(out, text, length);
    return;
  }
  std::string escaped;
  EscapeHtmlText(escaped, text, length);
  AppendXmlSafe(out, escaped);
}

void RawText(std::string& out, const char* text, size_t length, bool xhtml) {
  if (!xhtml) {
    out.append(text, length);
    return;
  }
  std::string body(text, length);
  if (body.find_first_of("<&") == std::string::npos) {
    AppendXmlSafe(out, body);
    return;
  }
  // A CDATA section; "]]>" inside it is split over two sections.
  std::string wrapped = "<![CDATA[";
  for (size_t i = 0; i < body.size(); ++i) {
    if (body.compare(i, 3, "]]>") == 0) {
      wrapped += "]]]]><![CDATA[>";
      i += 2;
      continue;
    }
    wrapped += body[i];
  }
  wrapped += "]]>";
  AppendXmlSafe(out, wrapped);
}

void Attribute(std::string& out, const char* name, const char* v, bool xhtml) {
  out += ' ';
  out += name;
  out += "=\"";
  if (xhtml) {
    std::string escaped;
    EscapeHtmlAttribute(escaped, v, std::strlen(v), '"');
    AppendXmlSafe(out, escaped);
  } else {
    EscapeHtmlAttribute(out, v, std::strlen(v), '"');
  }
  out += '"';
}

// The class names an element had before the parser's clean-up added the last one, in place of a style attribute
// (appended after one blank, or the whole value when the element had no class): false when the value holds no name.
bool SplitAddedClass(const char* value, std::string* before, std::string* added) {
  if (value == nullptr) return false;
  const char* blank = std::strrchr(value, ' ');
  const char* name = blank != nullptr ? blank + 1 : value;
  if (*name == '\0') return false;
  if (added != nullptr) added->assign(name);
  if (before != nullptr) before->assign(value, blank != nullptr ? static_cast<size_t>(blank - value) : 0);
  return true;
}

// style: the style attribute the element's last class name stands for (null: the attributes as they are).
void StartTag(std::string& out, const htmlnode_info* n, bool xhtml, bool selfClose,
              const std::string* style = nullptr) {
  out += '<';
  out += n->element;
  bool hasXmlns = false;
  for (const htmlattr_info* a = n->attributes; a != nullptr; a = a->next) {
    if (xhtml ? !IsXmlName(a->name) : !IsHtmlAttributeName(a->name)) continue;
    if (style != nullptr && NoCaseCmp(a->name, "class") == 0) {
      // the first class attribute, the one the clean-up added to
      std::string before;
      SplitAddedClass(a->value, &before, nullptr);
      if (!before.empty()) Attribute(out, a->name, before.c_str(), xhtml);
      Attribute(out, "style", style->c_str(), xhtml);
      style = nullptr;
      continue;
    }
    if (xhtml) {
      // a repeated attribute name is not well-formed XML
      bool repeated = false;
      for (const htmlattr_info* b = n->attributes; b != a; b = b->next)
        if (std::strcmp(a->name, b->name) == 0) repeated = true;
      if (repeated) continue;
      if (std::strcmp(a->name, "xmlns") == 0) hasXmlns = true;
    }
    if (a->value == nullptr && !xhtml) {
      out += ' ';
      out += a->name;
      continue;
    }
    Attribute(out, a->name, a->value != nullptr ? a->value : a->name, xhtml);
  }
  if (xhtml && !hasXmlns && n->tag == kTagHtml) out += " xmlns=\"http://www.w3.org/1999/xhtml\"";
  out += selfClose ? " />" : ">";
}

void Doctype(std::string& out, const htmlnode_info* n, bool xhtml) {
  if (xhtml) {
    out += "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
           "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">";
    return;
  }
  const htmlattr_info* pub = FindAttribute(n, "PUBLIC");
  const htmlattr_info* sys = FindAttribute(n, "SYSTEM");
  out += "<!DOCTYPE ";
  out += n->element != nullptr && IsXmlName(n->element) ? n->element : "html";
  auto literal = [&](const char* v) {
    std::string clean;
    for (const char* p = v != nullptr ? v : ""; *p != '\0'; ++p)
      if (*p != '"' && *p != '>' && *p != '<') clean += *p;
    out += " \"";
    out += clean;
    out += '"';
  };
  if (pub != nullptr) {
    out += " PUBLIC";
    literal(pub->value);
    if (sys != nullptr && sys->value != nullptr && *sys->value != '\0') literal(sys->value);
  } else if (sys != nullptr && sys->value != nullptr && *sys->value != '\0') {
    out += " SYSTEM";
    literal(sys->value);
  }
  out += ">";
}

void Comment(std::string& out, const char* value, bool xhtml) {
  std::string v = value != nullptr ? value : "";
  if (xhtml) {
    // "--" and a final "-" cannot stand in an XML comment
    std::string safe;
    for (char c : v) {
      if (c == '-' && !safe.empty() && safe.back() == '-') safe += ' ';
      safe += c;
    }
    if (!safe.empty() && safe.back() == '-') safe += ' ';
    out += "<!--";
    AppendXmlSafe(out, safe);
    out += "-->";
    return;
  }
  out += "<!--";
  out += v;
  out += "-->";
}

// Inside an svg or math element the parser keeps the text of a script or style as written: printed as it stands,
// it parses again to the same text.
bool InForeignContent(const htmlnode_info* n) {
  for (const htmlnode_info* p = n->parent; p != nullptr; p = p->parent)
    if (p->element != nullptr && (NoCaseCmp(p->element, "svg") == 0 || NoCaseCmp(p->element, "math") == 0))
      return true;
  return false;
}

bool NamedOneOf(const htmlnode_info* n, std::initializer_list<const char*> names) {
  if (n->element == nullptr) return false;
  for (const char* name : names)
    if (NoCaseCmp(n->element, name) == 0) return true;
  return false;
}

bool InPreformatted(const htmlnode_info* n) {
  for (const htmlnode_info* p = n->parent; p != nullptr; p = p->parent)
    if (NamedOneOf(p, {"pre", "listing", "xmp", "textarea"})) return true;
  return false;
}

// Text-level elements the parser keeps open across blocks: an open one is started again, as a copy, where content
// begins inside a block within it. Custom elements ("x-card") and prefixed ones ("o:p") are declared to the parser
// as text-level elements, and are copied the same way.
// Under a document type of an older HTML (one with a public identifier, or naming another root than "html"), the
// parser keeps an anchor open across blocks too; an HTML5 page (no document type, or "<!DOCTYPE html>") does not.
bool CopiesAnchors(const htmlnode_info* n) {
  const htmlnode_info* root = n;
  while (root->parent != nullptr) root = root->parent;
  for (const htmlnode_info* c = root->first_child; c != nullptr; c = c->next) {
    if (c->type != kHtmlDocType) continue;
    if (c->element == nullptr || std::strcmp(c->element, "html") != 0) return true;
    for (const htmlattr_info* a = c->attributes; a != nullptr; a = a->next)
      if (NoCaseCmp(a->name, "PUBLIC") == 0 && a->value != nullptr && a->value[0] != '\0') return true;
    return false;
  }
  return false;
}

bool IsReopenedInline(const htmlnode_info* n) {
  // Custom, namespaced and unknown elements: the parse takes each for a text-level element.
  if (n->element != nullptr && (std::strpbrk(n->element, "-:") != nullptr || n->tag == kTagUnknown)) return true;
  if (n->element != nullptr && NoCaseCmp(n->element, "a") == 0) return CopiesAnchors(n);
  return NamedOneOf(n, {"span", "font", "em", "strong", "b", "i", "u", "s", "strike", "small", "big", "code", "tt",
                        "kbd", "samp", "var", "cite", "dfn", "abbr", "acronym", "sub", "sup", "q", "mark", "bdi",
                        "bdo", "blink", "label", "meter", "nobr", "output", "progress", "ruby", "rb", "rbc", "rp",
                        "rt", "rtc", "time", "button", "marquee", "picture", "legend"});
}

bool EndsCopying(const htmlnode_info* n);

// A body element the parser keeps inside another element (a page pasted into a page).
bool IsInnerBody(const htmlnode_info* n) { return NamedOneOf(n, {"body"}) && !EndsCopying(n); }

// A table cell outside a row of a table (outside any table, or inside an ins or del within a cell): the parser
// starts copies in it as in a block.
bool IsStrayCell(const htmlnode_info* n) {
  if (!NamedOneOf(n, {"td", "th"})) return false;
  const htmlnode_info* row = n->parent;
  return row == nullptr || !NamedOneOf(row, {"tr"}) || row->parent == nullptr ||
         !NamedOneOf(row->parent, {"table", "tbody", "thead", "tfoot"});
}

bool IsBlockOf(const htmlnode_info* n) {
  return n->element != nullptr && ((n->tag_flags & kTagParagraphBlock) != 0 || IsInnerBody(n) || IsStrayCell(n) ||
                                   NamedOneOf(n, {"li", "dt", "dd", "address", "form", "fieldset", "section",
                                                  "article", "aside", "header", "footer", "nav", "main", "figure",
                                                  "figcaption", "details", "summary", "dl", "noscript", "hr",
                                                  "iframe", "map", "video", "audio"}));
}

bool EndsCopying(const htmlnode_info* n) {
  if (IsStrayCell(n)) return false;
  if (NamedOneOf(n, {"td", "th", "caption", "table"})) return true;
  if (!NamedOneOf(n, {"body", "html"})) return false;
  // The document's own body and html; a body or html element the parser keeps inside another element (a page
  // pasted into a page) is copied across like any block.
  for (const htmlnode_info* p = n->parent; p != nullptr; p = p->parent)
    if (p->element != nullptr && !NamedOneOf(p, {"html"})) return false;
  return true;
}

// An anchor around a table (directly or inside other elements: a list, a block) that holds an anchor in its cells.
// The parser never reads an anchor back inside another one: printed as it stands, the inner anchor's start tag is
// dropped (its link lost) and the table reshaped with every round. The outer anchor is ended before its first child
// holding such a table instead, as the parser ends it on meeting the inner one, so the print reads back to the tree
// it prints: the inner anchor keeps its place in its cell.
bool HoldsAnchorInTable(const htmlnode_info* n) {
  for (const htmlnode_info* d = n->first_child; d != nullptr && d != n; d = NextNodeInTree(d, n)) {
    if (!NamedOneOf(d, {"a"})) continue;
    for (const htmlnode_info* p = d->parent; p != nullptr; p = p->parent) {
      if (NamedOneOf(p, {"table"})) return true;
      if (p == n) break;
    }
  }
  return false;
}
bool EndsAnchorBefore(const htmlnode_info* n) {
  return n->parent != nullptr && NamedOneOf(n->parent, {"a"}) && n->element != nullptr && HoldsAnchorInTable(n);
}
// The first child of an anchor its end tag is written before (null: the anchor is printed whole).
const htmlnode_info* AnchorEndedAt(const htmlnode_info* n) {
  if (!NamedOneOf(n, {"a"})) return nullptr;
  for (const htmlnode_info* c = n->first_child; c != nullptr; c = c->next)
    if (EndsAnchorBefore(c)) return c;
  return nullptr;
}
// An anchor without attributes that would end before its first content is empty: the parser drops it, and so does
// the print.
bool AnchorLeftOut(const htmlnode_info* n) {
  const htmlnode_info* at = AnchorEndedAt(n);
  return at != nullptr && at == n->first_child && n->attributes == nullptr;
}

// The class names of an element as a sorted set (the parser joins those of nested copies it merges).
std::vector<std::string> ClassNames(const char* value) {
  std::vector<std::string> names;
  std::string name;
  for (const char* p = value != nullptr ? value : "";; ++p) {
    if (*p == '\0' || *p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f') {
      if (!name.empty()) names.push_back(name);
      name.clear();
      if (*p == '\0') break;
      continue;
    }
    name += *p;
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

bool SameStart(const htmlnode_info* a, const htmlnode_info* b) {
  if (NoCaseCmp(a->element, b->element) != 0) return false;
  const htmlattr_info* x = a->attributes;
  const htmlattr_info* y = b->attributes;
  for (; x != nullptr && y != nullptr; x = x->next, y = y->next) {
    if (NoCaseCmp(x->name, y->name) != 0) return false;
    if ((x->value == nullptr) != (y->value == nullptr)) return false;
    if (x->value == nullptr) continue;
    if (NoCaseCmp(x->name, "class") == 0 ? ClassNames(x->value) != ClassNames(y->value)
                                           : std::strcmp(x->value, y->value) != 0)
      return false;
  }
  return x == nullptr && y == nullptr;
}

// A head element the parser leaves where it stands among the element's children, or among those of the copies
// nested first in it.
bool HoldsHeadElement(const htmlnode_info* n) {
  for (const htmlnode_info* e = n; e != nullptr;
       e = e->first_child != nullptr && IsReopenedInline(e->first_child) ? e->first_child : nullptr)
    for (const htmlnode_info* c = e->first_child; c != nullptr; c = c->next)
      if (NamedOneOf(c, {"meta", "link"})) return true;
  return false;
}

// An element that is the parser's copy of an enclosing one, started again where a block's content begins: the
// block's first child (or the only child of such a copy), the same element, with the same attributes, as one open
// around the block. Printed, the parser would start the copy again and nest the printed one inside it, one level
// more with every round: its start tag is left to the parser, and so is its end tag where it ends with the block
// (a copy followed by more of the block keeps its end tag, which ends the parser's copy there).
enum class Copy { kNone, kWhole, kStartOnly };

// What one print found so far (a copy's children look up their parent: a run of copies is judged once); for a
// copy the parser starts again after a copy holding a head element, how many levels of copies it starts there.
struct CopiesSeen : std::unordered_map<const htmlnode_info*, Copy> {
  std::unordered_map<const htmlnode_info*, int> levels;
  // Copies inside a copy whose end tag is printed that get end tags of their own (see ReopenedCopy).
  std::unordered_set<const htmlnode_info*> ended_in_print;
  const htmldoc_info* doc = nullptr;  // the texts
};

// The text-level elements that stand nested in one another from n down, each the only child of the one before,
// when they are two or more and none of them is written again inside the innermost (the parser's end tag of such an
// element inside its copy ends the copy it stands for too).
bool HoldsNestedInlines(const htmlnode_info* n) {
  std::vector<const htmlnode_info*> chain;
  for (const htmlnode_info* c = n; c != nullptr && IsReopenedInline(c); c = c->first_child) {
    chain.push_back(c);
    if (c->first_child == nullptr || c->first_child->next != nullptr) break;
  }
  if (chain.size() < 2) return false;
  const htmlnode_info* inner = chain.back();
  for (const htmlnode_info* d = inner->first_child; d != nullptr && d != inner; d = NextNodeInTree(d, inner))
    for (const htmlnode_info* c : chain)
      if (d->element != nullptr && NoCaseCmp(d->element, c->element) == 0) return false;
  return true;
}

// Nothing but text-level elements, without text, below n.
bool HoldsOnlyCopiesOfNothing(const htmlnode_info* n) {
  for (const htmlnode_info* d = n->first_child; d != nullptr; d = NextNodeInTree(d, n))
    if (d->type == kHtmlText ? d->end > d->start : !IsReopenedInline(d)) return false;
  return true;
}

// A copy in a block followed by a block whose content starts in a copy of the same element: the parser ended the
// first copy where that block starts, and the element stays open around both. An end tag printed for the first
// would end the element itself, and the block's copy would be lost.
bool EndedByNextBlock(const htmlnode_info* n) {
  const htmlnode_info* next = n->next;
  if (!IsBlockOf(n->parent) || next == nullptr || next->element == nullptr ||
      ((next->tag_flags & kTagParagraphBlock) == 0 && !NamedOneOf(next, {"table"})))
    return false;
  for (const htmlnode_info* c = next->first_child; c != nullptr && c->element != nullptr; c = c->first_child)
    if (SameStart(c, n)) return true;
  // An empty block ends the copy too, and the content after it starts in a copy again.
  if (next->first_child == nullptr && next->next != nullptr && next->next->element != nullptr &&
      SameStart(next->next, n))
    return true;
  return false;
}

struct ParserRules;
Copy ReopenedCopy(const htmlnode_info* n, CopiesSeen& seen, const ParserRules& rules);

// Whether the print writes an end tag of n's element in its block before n (the siblings before n are printed, their
// copies judged).
bool EndTagPrintedBefore(const htmlnode_info* n, CopiesSeen& seen, const ParserRules& rules) {
  for (const htmlnode_info* s = n->prev; s != nullptr; s = s->prev)
    for (const htmlnode_info* d = s; d != nullptr; d = NextNodeInTree(d, s))
      if (d->element != nullptr && NoCaseCmp(d->element, n->element) == 0 &&
          ReopenedCopy(d, seen, rules) != Copy::kWhole)
        return true;
  return false;
}

bool MergedCopyOf(const htmlnode_info* n, const htmlnode_info* p, const ParserRules& rules);
bool CleanedUp(const ParserRules& rules);

std::vector<const char*> MergedCopies(const htmlnode_info* n, const ParserRules& rules);

// A meta or link follows n, or the copies n ends with.
bool EndedAtHeadElement(const htmlnode_info* n) {
  for (const htmlnode_info* e = n; e != nullptr && IsReopenedInline(e); e = e->parent) {
    if (e->next != nullptr) return NamedOneOf(e->next, {"meta", "link"});
  }
  return false;
}

Copy ReopenedCopy(const htmlnode_info* n, CopiesSeen& seen, const ParserRules& rules) {
  if (!IsReopenedInline(n) || n->parent == nullptr) return Copy::kNone;
  if (const auto known = seen.find(n); known != seen.end()) return known->second;
  const htmlnode_info* block = n->parent;
  // Content the parser leaves in a list outside its items (after a head element that ended an item) starts in no
  // copies.
  if (NamedOneOf(block, {"ul", "ol"})) return seen[n] = Copy::kNone;
  // Comments, processing instructions, heads and their elements the parser leaves in a block start no content there:
  // a copy after them is still the first (a title or base is left only at the start of a body kept inside another
  // element).
  const htmlnode_info* before = n->prev;
  bool afterHeadElement = false;
  // A blank the parser moved out of the start of an element stands before it in the tree, not in the markup; an
  // empty copy left to the parser is not printed.
  while (before != nullptr && (before->type == kHtmlComment || before->type == kHtmlProcIns ||
                               NamedOneOf(before, {"meta", "link", "title", "base", "head"}) ||
                               (before->type == kHtmlText && before->opens_next != 0 && before->next == n) ||
                               (IsReopenedInline(before) && HoldsOnlyCopiesOfNothing(before) &&
                                ReopenedCopy(before, seen, rules) == Copy::kWhole))) {
    afterHeadElement = afterHeadElement || NamedOneOf(before, {"meta", "link"});
    before = before->prev;
  }
  // In a body kept inside another element, a meta or link starts the copies of the elements still open again (an
  // anchor with attributes before it ended the copies in place), and so does the end of an option; an end tag of the
  // element printed before in the block ended it for the parser.
  if (before != nullptr && (afterHeadElement || NamedOneOf(before, {"option"})) && IsInnerBody(block) &&
      !EndTagPrintedBefore(n, seen, rules))
    before = nullptr;
  // Content that begins after a block or a table ended is started in copies again, as at the block's start.
  if (before != nullptr && IsBlockOf(block) && (IsBlockOf(before) || NamedOneOf(before, {"table"})))
    before = nullptr;
  if (before != nullptr) {
    // After a copy whose end tag is printed, the parser starts again the elements that copy held open: an element
    // that follows such a copy in the block, the same as one the copy holds, is the parser's too.
    if (!IsBlockOf(block) || ReopenedCopy(before, seen, rules) != Copy::kStartOnly) return seen[n] = Copy::kNone;
    bool held = false;
    for (const htmlnode_info* c = before->first_child; c != nullptr && !held; c = c->first_child)
      held = c->element != nullptr && SameStart(c, n);
    // In a copy holding a head element the parser left in it (the copies inside it ended there), each end tag the
    // print writes for a copy, and the copy's own, ends the innermost element still open around the block rather
    // than its own: the parser starts that copy itself again too while such an element is left.
    if (!held && SameStart(before, n) && HoldsHeadElement(before)) {
      int open = 0;
      for (const htmlnode_info* p = block->parent; p != nullptr && !EndsCopying(p); p = p->parent)
        if (IsReopenedInline(p)) ++open;
      int ended = 1;
      for (const htmlnode_info* d = before->first_child; d != nullptr && d != before; d = NextNodeInTree(d, before))
        if (ReopenedCopy(d, seen, rules) == Copy::kStartOnly) ++ended;
      held = open > ended;
      if (held) seen.levels[n] = open - ended;
    }
    if (!held) return seen[n] = Copy::kNone;
  } else if (!IsBlockOf(block)) {
    // The only child of a copy but for comments and head elements after it, which the parser leaves outside it (a
    // head element ends the copy there, whatever follows); or, in a block of the page's own, the first child of a
    // copy followed by text only (the parser starts the copies of all the elements open around the block at once;
    // this one keeps its end tag, as in a block).
    const htmlnode_info* after = n->next;
    bool ended = false;
    while (after != nullptr && (after->type == kHtmlComment || NamedOneOf(after, {"meta", "link"}))) {
      ended = ended || after->type != kHtmlComment;
      after = after->next;
    }
    const Copy outer = ReopenedCopy(block, seen, rules);
    bool firstOfCopy = outer != Copy::kNone && after != nullptr && !ended;
    for (const htmlnode_info* t = after; t != nullptr && firstOfCopy; t = t->next) firstOfCopy = t->type == kHtmlText;
    const htmlnode_info* enclosing = block;
    while (enclosing != nullptr && !IsBlockOf(enclosing)) enclosing = enclosing->parent;
    if (firstOfCopy && (enclosing == nullptr || IsInnerBody(enclosing))) firstOfCopy = false;
    if ((after != nullptr && !ended && !firstOfCopy) || outer == Copy::kNone) return seen[n] = Copy::kNone;
    // The end tag of a copy printed while two or more copies of other elements are open inside it does not end it:
    // the parser ends those, starts them again inside it in reverse order and leaves it open. Such inner copies get
    // their end tags printed, innermost first, so the copy's own end tag ends it. (One inner copy the parser ends
    // and starts again after the copy, which the copies that follow rely on; a copy of the same element it ends
    // together with the copy.)
    // So does one whose outer copy is followed by another copy of that element: the parser would start the inner
    // copy again after the outer one ends, outside the next (its clean-up, which merges nested copies of one element,
    // leaves no such copy).
    const htmlnode_info* following = block->next;
    // (Blanks, comments and head elements may stand between them.)
    while (following != nullptr && (following->type == kHtmlComment || NamedOneOf(following, {"meta", "link"}) ||
                                    (seen.doc != nullptr && IsBlankTextNode(seen.doc, following))))
      following = following->next;
    const bool sameNext = !CleanedUp(rules) && following != nullptr && following->element != nullptr &&
                          SameStart(following, block);
    if (outer == Copy::kStartOnly && n->next == nullptr && NoCaseCmp(block->element, n->element) != 0 &&
        (seen.ended_in_print.count(block) != 0 || HoldsNestedInlines(n) || sameNext ||
         (EndedAtHeadElement(n) && !MergedCopies(n, rules).empty())))
      seen.ended_in_print.insert(n);
    if (const auto levels = seen.levels.find(block); levels != seen.levels.end()) {
      if (levels->second < 2) return seen[n] = Copy::kNone;
      seen.levels[n] = levels->second - 1;
    }
    while (!IsBlockOf(block)) block = block->parent;
  }
  for (const htmlnode_info* p = block->parent; p != nullptr && !EndsCopying(p); p = p->parent)
    if (p->element != nullptr && NoCaseCmp(p->element, n->element) == 0 && (SameStart(p, n) || MergedCopyOf(n, p, rules)))
      // (An empty copy, or one holding only empty copies, is one the parser started and ended at once: it makes it
      // again.)
      return seen[n] = (n->next == nullptr || HoldsOnlyCopiesOfNothing(n) || EndedByNextBlock(n)) &&
                               seen.ended_in_print.count(n) == 0
                           ? Copy::kWhole
                           : Copy::kStartOnly;
  return seen[n] = Copy::kNone;
}

// The style element the parser's clean-up wrote holds a rule for each class it gave elements in place of their
// style attributes (" p.c1 {color: red}" a line). Printed as it stands, a parse of the print reads those rules as
// the page's own and writes its own element again beside them, one more with every round; and an emphasis the parser
// copies into a block (a "b" open around a heading) it turns into a class of the block each time, one more name with
// every round. Such a class is printed back as the style attribute it stands for, and its rule left to the parser,
// which makes both again as they were.
struct ParserRules {
  const htmlnode_info* element = nullptr;  // the clean-up's style element
  struct Line {
    std::string text;  // without its line end
    std::string tag, name, properties;  // a class rule ("" otherwise)
    bool printed_back = false;          // an element's class is printed as its style: the parser makes the rule
  };
  std::vector<Line> lines;
  std::unordered_map<std::string, size_t> by_name;            // class name -> its rule's line
  std::unordered_map<const htmlnode_info*, size_t> styled;  // element -> the rule printed as its style
};

bool CleanedUp(const ParserRules& rules) { return rules.element != nullptr; }

// A style's declarations, blanks around the colon left out ("color: red; font-weight: bold" -> {"color:red",
// "font-weight:bold"}).
std::vector<std::string> Declarations(const std::string& style) {
  std::vector<std::string> out;
  for (size_t from = 0; from <= style.size();) {
    size_t end = style.find(';', from);
    if (end == std::string::npos) end = style.size();
    std::string d;
    for (size_t i = from; i < end; ++i)
      if (style[i] != ' ' && style[i] != '\t' && style[i] != '\n' && style[i] != '\r') d += style[i];
    if (!d.empty()) out.push_back(d);
    from = end + 1;
  }
  return out;
}

// Under the clean-up, the parser's copy of an enclosing element and its copy of a b or i open between them are
// merged into one element: the enclosing one's, with a class whose rule adds the bold or italic, and the b's or i's
// own style, to that element's own style ("<span>x<b><div>y" gives the div a span with a class for "font-weight:
// bold"). Printed back as a style, it nests inside the two copies the parser starts again, one more with every
// round.
bool MergedCopyOf(const htmlnode_info* n, const htmlnode_info* p, const ParserRules& rules) {
  const auto own = rules.styled.find(n);
  if (own == rules.styled.end() || FindAttribute(p, "style") != nullptr) return false;
  const auto pStyled = rules.styled.find(p);
  // The attributes but for the added class are the enclosing element's (class names compared as a set).
  auto start = [&](const htmlnode_info* e, bool styled) {
    std::vector<std::pair<std::string, const char*>> attributes;
    std::string names;
    bool firstClass = true;
    for (const htmlattr_info* a = e->attributes; a != nullptr; a = a->next) {
      if (a->value == nullptr || NoCaseCmp(a->name, "class") != 0) {
        attributes.emplace_back(a->name, a->value);
        continue;
      }
      std::string before = a->value;
      if (styled && firstClass) SplitAddedClass(a->value, &before, nullptr);  // the class the clean-up added to
      firstClass = false;
      names += before + ' ';
    }
    std::string sorted;
    for (const std::string& name : ClassNames(names.c_str())) sorted += name + ' ';
    return std::make_pair(attributes, sorted);
  };
  const auto ownStart = start(n, true);
  const auto enclosingStart = start(p, pStyled != rules.styled.end());
  if (ownStart.second != enclosingStart.second || ownStart.first.size() != enclosingStart.first.size()) return false;
  for (size_t i = 0; i < ownStart.first.size(); ++i) {
    const auto& [xName, xValue] = ownStart.first[i];
    const auto& [yName, yValue] = enclosingStart.first[i];
    if (NoCaseCmp(xName.c_str(), yName.c_str()) != 0 || (xValue == nullptr) != (yValue == nullptr)) return false;
    if (xValue != nullptr && std::strcmp(xValue, yValue) != 0) return false;
  }
  // The rule holds the enclosing element's style and the emphasis of a b or i open between the two.
  std::vector<std::string> enclosing;
  if (pStyled != rules.styled.end()) enclosing = Declarations(rules.lines[pStyled->second].properties);
  std::vector<std::string> emphasis;
  for (const htmlnode_info* e = n->parent; e != nullptr && e != p; e = e->parent) {
    if (NamedOneOf(e, {"b"})) emphasis.push_back("font-weight:bold");
    if (NamedOneOf(e, {"i"})) emphasis.push_back("font-style:italic");
    if (NamedOneOf(e, {"b", "i"})) {
      const auto styled = rules.styled.find(e);
      if (styled == rules.styled.end()) continue;
      for (const std::string& d : Declarations(rules.lines[styled->second].properties)) emphasis.push_back(d);
    }
  }
  const std::vector<std::string> merged = Declarations(rules.lines[own->second].properties);
  // (A declaration without a colon is not carried into the merged rule.)
  for (const std::string& d : enclosing)
    if (d.find(':') != std::string::npos && std::find(merged.begin(), merged.end(), d) == merged.end()) return false;
  bool added = false;
  for (const std::string& d : merged) {
    if (std::find(enclosing.begin(), enclosing.end(), d) != enclosing.end()) continue;
    if (std::find(emphasis.begin(), emphasis.end(), d) == emphasis.end()) return false;
    added = true;
  }
  return added;
}

// A copy the clean-up merged with the copies of a b or i open inside it (or a copy of such a merged copy): one element
// in the tree, more open to the parser. The b and i elements it stands for too, innermost first (none: no such copy).
std::vector<const char*> MergedCopies(const htmlnode_info* n, const ParserRules& rules) {
  if (rules.styled.count(n) == 0) return {};
  for (const htmlnode_info* p = n->parent; p != nullptr && !EndsCopying(p); p = p->parent) {
    if (p->element == nullptr || NoCaseCmp(p->element, n->element) != 0) continue;
    if (MergedCopyOf(n, p, rules)) {
      std::vector<const char*> names;
      for (const htmlnode_info* e = n->parent; e != p; e = e->parent)
        if (NamedOneOf(e, {"b", "i"})) names.push_back(e->element);
      return names;
    }
    if (SameStart(n, p)) return MergedCopies(p, rules);
  }
  return {};
}

void FindParserRules(const htmldoc_info* doc, ParserRules& rules) {
  const htmlnode_info* found = nullptr;
  for (const htmlnode_info* h = doc->root->first_child; h != nullptr && found == nullptr; h = h->next) {
    if (h->tag != kTagHtml || h->element == nullptr) continue;
    for (const htmlnode_info* head = h->first_child; head != nullptr && found == nullptr; head = head->next) {
      if (head->tag != kTagHead || head->element == nullptr) continue;
      for (const htmlnode_info* c = head->first_child; c != nullptr && found == nullptr; c = c->next)
        if (c->parser_rules != 0 && c->element != nullptr) found = c;
    }
  }
  if (found == nullptr) return;
  std::string text;
  for (const htmlnode_info* c = found->first_child; c != nullptr; c = c->next) {
    if (c->type != kHtmlText) return;  // not as the parser wrote it
    text.append(NodeTextData(doc, c), NodeTextLength(c));
  }
  rules.element = found;
  for (size_t from = 0; from < text.size();) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    ParserRules::Line line;
    line.text = text.substr(from, end - from);
    from = end + 1;
    // " tag.name {properties}"
    const std::string& t = line.text;
    const size_t dot = t.find('.');
    const size_t brace = dot == std::string::npos ? dot : t.find(" {", dot);
    if (t.size() > 1 && t[0] == ' ' && dot != std::string::npos && dot > 1 && brace != std::string::npos &&
        brace > dot + 1 && t.back() == '}' && t.find_first_of(" {}", 1) >= dot &&
        t.find_first_of(" \t", dot + 1) == brace) {
      line.tag = t.substr(1, dot - 1);
      line.name = t.substr(dot + 1, brace - dot - 1);
      line.properties = t.substr(brace + 2, t.size() - brace - 3);
      if (rules.by_name.count(line.name) == 0) rules.by_name[line.name] = rules.lines.size();
      else line.name.clear();
    }
    rules.lines.push_back(std::move(line));
  }
  if (rules.by_name.empty()) {
    rules.element = nullptr;
    return;
  }
  // Which elements print a class back as its style (those without a style attribute of their own).
  for (const htmlnode_info* n = doc->root; n != nullptr; n = NextNodeInTree(n, nullptr)) {
    if (n->element == nullptr) continue;
    const htmlattr_info* cls = FindAttribute(n, "class");
    if (cls == nullptr || cls->value == nullptr) continue;
    auto rule = [&](const std::string& name) -> ParserRules::Line* {
      const auto it = rules.by_name.find(name);
      if (it == rules.by_name.end() || NoCaseCmp(rules.lines[it->second].tag.c_str(), n->element) != 0)
        return nullptr;
      return &rules.lines[it->second];
    };
    std::string added;
    ParserRules::Line* back = nullptr;
    if (FindAttribute(n, "style") == nullptr && SplitAddedClass(cls->value, nullptr, &added) &&
        (back = rule(added)) != nullptr) {
      back->printed_back = true;
      rules.styled[n] = static_cast<size_t>(back - rules.lines.data());
    }
  }
}

// What the clean-up's style element prints: its lines but the rules left to the parser ("" prints nothing).
std::string ParserRulesText(const ParserRules& rules) {
  std::string text;
  for (const ParserRules::Line& line : rules.lines) {
    if (!line.name.empty() && line.printed_back) continue;
    text += line.text;
    text += '\n';
  }
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return {};
  return text;
}

void Node(std::string& out, const htmldoc_info* doc, const htmlnode_info* n, bool xhtml, bool opening,
          CopiesSeen& copies, const ParserRules& rules) {
  switch (n->type) {
    case kHtmlText: {
      const htmlnode_info* p = n->parent;
      const bool raw = p != nullptr && p->element != nullptr && (p->tag == kTagScript || p->tag == kTagStyle);
      // Text inside svg and math holds its references read, as any text does: it is written escaped (with its broken
      // letters as below).
      const bool foreign = !xhtml && InForeignContent(n);
      if (!raw && !foreign) {
        Text(out, NodeTextData(doc, n), NodeTextLength(n), xhtml);
      } else if (xhtml || !foreign) {
        RawText(out, NodeTextData(doc, n), NodeTextLength(n), xhtml);
      } else {
        // In svg or math (a script or style there too), a "<" before a letter beyond ASCII starts no tag, but the
        // parser reads the letter's first byte twice there (one more broken letter with every round): it is written
        // as a reference, which a reader shows as the same "<", and a broken letter as the replacement character the
        // parser reads it as.
        const auto* t = reinterpret_cast<const unsigned char*>(NodeTextData(doc, n));
        const size_t length = NodeTextLength(n);
        std::string text;
        for (size_t i = 0; i < length;) {
          const unsigned char c = t[i];
          if (c == '<' && i + 1 < length && t[i + 1] >= 0x80) {
            text += "&lt;";
            ++i;
            continue;
          }
          if (!raw && (c == '<' || c == '>' || c == '&')) {
            text += c == '<' ? "&lt;" : c == '>' ? "&gt;" : "&amp;";
            ++i;
            continue;
          }
          const size_t size = c < 0x80                  ? 1
                              : c >= 0xC2 && c <= 0xDF ? 2
                              : c >= 0xE0 && c <= 0xEF ? 3
                              : c >= 0xF0 && c <= 0xF4 ? 4
                                                       : 0;
          bool whole = size != 0 && i + size <= length;
          for (size_t k = 1; whole && k < size; ++k) whole = (t[i + k] & 0xC0) == 0x80;
          if (!whole) {
            text += "\xEF\xBF\xBD";
            ++i;
            continue;
          }
          text.append(reinterpret_cast<const char*>(t + i), size);
          i += size;
        }
        RawText(out, text.data(), text.size(), xhtml);
      }
      return;
    }
    case kHtmlComment:
      if (!opening) return;
      Comment(out, n->value, xhtml);
      // In preformatted text the parser drops a line end right after a comment: one that begins the text after it
      // is written twice.
      if (!xhtml && n->next != nullptr && n->next->type == kHtmlText && NodeTextLength(n->next) != 0 &&
          NodeTextData(doc, n->next)[0] == '\n' && InPreformatted(n))
        out += '\n';
      return;
    case kHtmlDocType:
      if (opening) Doctype(out, n, xhtml);
      return;
    case kHtmlCData:
      if (opening) {
        std::string v = n->value != nullptr ? n->value : "";
        RawText(out, v.data(), v.size(), xhtml);
        if (!xhtml) {
          out.resize(out.size() - v.size());
          out += "<![CDATA[" + v + "]]>";
        }
      }
      return;
    case kHtmlXmlDecl:
      if (!opening) return;
      if (xhtml) {
        // only as the very first thing, and in the encoding of the output
        if (out.empty()) out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
        return;
      }
      out += "<?xml";
      for (const htmlattr_info* a = n->attributes; a != nullptr; a = a->next) {
        if (!IsXmlName(a->name) || a->value == nullptr) continue;
        out += ' ';
        out += a->name;
        out += "=\"";
        EscapeHtmlAttribute(out, a->value, std::strlen(a->value), '"');
        out += '"';
      }
      out += "?>";
      return;
    case kHtmlProcIns:
      if (opening && n->value != nullptr) {
        const std::string v = n->value;
        if (xhtml) {
          const std::string target = v.substr(0, v.find_first_of(" \t\r\n"));
          if (!IsXmlName(target.c_str()) || NoCaseCmpN(target.c_str(), "xml", 3) == 0 ||
              v.find("?>") != std::string::npos)
            return;
        }
        out += "<?";
        if (xhtml) AppendXmlSafe(out, v);
        else out += v;
        out += "?>";
      }
      return;
    case kHtmlSection:
    case kHtmlAsp:
    case kHtmlJste:
    case kHtmlPhp:
      // Server and conditional markup: carried into HTML as written, left out of XML.
      if (!opening || xhtml || n->value == nullptr) return;
      out += n->type == kHtmlSection ? "<![" : n->type == kHtmlAsp ? "<%" : n->type == kHtmlJste ? "<#" : "<?";
      out += n->value;
      out += n->type == kHtmlSection ? "]>" : n->type == kHtmlAsp ? "%>" : n->type == kHtmlJste ? "#>" : "?>";
      return;
    default:
      break;
  }
  if (n->element == nullptr) return;
  // (XML needs both tags of an element it keeps: there a copy is left out only whole.)
  const Copy copy = ReopenedCopy(n, copies, rules);
  if (copy == Copy::kWhole || (copy == Copy::kStartOnly && opening && !xhtml)) return;
  // Written without an end tag: void elements, and elements written self-closed in the source ("<x/>").
  const bool voidElement =
      n->first_child == nullptr && ((n->tag_flags & kTagVoid) != 0 || n->type == kHtmlStartEndTag);
  if (xhtml && !IsXmlName(n->element)) return;  // the content is printed in its place
  const htmlnode_info* anchorEnd = AnchorEndedAt(n);
  if (anchorEnd != nullptr && (!opening || AnchorLeftOut(n))) return;
  if (opening && EndsAnchorBefore(n) && AnchorEndedAt(n->parent) == n && !AnchorLeftOut(n->parent) &&
      (!xhtml || IsXmlName(n->parent->element))) {
    out += "</";
    out += n->parent->element;
    out += '>';
  }
  if (opening) {
    const auto styled = rules.styled.find(n);
    StartTag(out, n, xhtml, voidElement && (xhtml || n->type == kHtmlStartEndTag),
             styled != rules.styled.end() ? &rules.lines[styled->second].properties : nullptr);
    // What the parser dropped at the start of a script or style is written back: parsed again, the content is the
    // same, wherever the element stands.
    if (!voidElement && n->dropped_start != 0 && (!xhtml || n->dropped_start == '\n'))
      out += static_cast<char>(n->dropped_start);
    return;
  }
  if (voidElement) return;
  // The end tag of a copy the clean-up merged with copies of a b or i, where a head element follows, ends those
  // first, innermost first: its own alone would end them for the parser only to start them again after the head
  // element, one level more with every read.
  if (copy == Copy::kStartOnly && !xhtml && EndedAtHeadElement(n))
    for (const char* name : MergedCopies(n, rules)) {
      out += "</";
      out += name;
      out += '>';
    }
  out += "</";
  out += n->element;
  out += '>';
}

}  // namespace

void PrintHtmlTreeOnce(const htmldoc_info* doc, const htmlnode_info* first, int xhtml, std::string& out,
                       const char* insertion) {
  if (doc == nullptr) return;
  const htmlnode_info* start = first != nullptr ? first : doc->root;
  if (start == nullptr) return;
  // Iterative walk over start and its following siblings (the root has none).
  CopiesSeen copies;
  copies.doc = doc;
  ParserRules rules;
  if (doc->root != nullptr) FindParserRules(doc, rules);
  const htmlnode_info* top = start->parent;
  const htmlnode_info* n = start;
  while (n != nullptr) {
    const bool ruleElement = n == rules.element;
    if (ruleElement) {
      const std::string text = ParserRulesText(rules);
      if (!text.empty() && (xhtml == 0 || IsXmlName(n->element))) {
        StartTag(out, n, xhtml != 0, false);
        RawText(out, text.data(), text.size(), xhtml != 0);
        out += "</";
        out += n->element;
        out += '>';
      }
    } else {
      Node(out, doc, n, xhtml != 0, true, copies, rules);
    }
    if (insertion != nullptr && n->tag == kTagBody && n->element != nullptr) {
      out += insertion;
      insertion = nullptr;
    }
    if (!ruleElement && n->first_child != nullptr) {
      n = n->first_child;
      continue;
    }
    if (!ruleElement && n->element != nullptr) Node(out, doc, n, xhtml != 0, false, copies, rules);
    while (n != nullptr && n->next == nullptr) {
      n = n->parent;
      if (n == top || n == nullptr) return;
      Node(out, doc, n, xhtml != 0, false, copies, rules);
    }
    n = n->next;
  }
}

void PrintHtmlTree(const htmldoc_info* doc, const htmlnode_info* first, int xhtml, std::string& out,
                   const char* insertion) {
  if (doc == nullptr) return;
  if (xhtml != 0 || doc->xml != 0 || doc->parsed_with == nullptr || (first != nullptr && first != doc->root)) {
    PrintHtmlTreeOnce(doc, first, xhtml, out, insertion);
    return;
  }
  // The print is read back and printed again until it reads back to itself. The rules above leave the parser's own
  // copies to it, so that nearly every page does at once; a few shapes of broken markup (anchors in anchors through
  // pages kept inside pages, copies the clean-up merged into a class) the parser reads back one round later in a
  // shape it then keeps, and a few go back and forth between two shapes. Some lose one copy a round: in a run of
  // list items that each hold a copy of an emphasis element with other attributes than the one open around the
  // list, the parser nests the printed copy inside its own and its clean-up dissolves it, the first of the run with
  // every read, until the run is gone. Printed as it stands, such a page would change with every save. So the
  // reading goes on until a print comes round again. Of prints that come round again, the shortest (then the first
  // in byte order) is printed: whichever of them a print starts from, it ends on the same one. A page that does not
  // settle within the bounds (rounds, and a print grown to twice the first: what settles loses copies, what grows
  // with every read never settles) is printed as it stands, one print: the reading would only carry it further.
  constexpr size_t kRounds = 256;
  std::vector<std::string> prints(1);
  PrintHtmlTreeOnce(doc, nullptr, 0, prints[0], nullptr);
  const size_t grown = 2 * prints[0].size() + 4096;
  size_t chosen = 0;
  // The document a print is of: doc for the first, else the parse of the print before it.
  auto parse = [&](const std::string& print) -> std::unique_ptr<htmldoc_info> {
    htmlinput_info* input = OpenBufferInput(print.data(), static_cast<uint32_t>(print.size()));
    if (input == nullptr) return nullptr;
    htmldoc_info* parsed = nullptr;
    const NotesStatus status = ParseHtmlToDom(input, *doc->parsed_with, &parsed);
    CloseHtmlInput(input);
    std::unique_ptr<htmldoc_info> owned(parsed);
    return status == 0 ? std::move(owned) : nullptr;
  };
  while (prints.size() <= kRounds) {
    const std::unique_ptr<htmldoc_info> again = parse(prints.back());
    if (again == nullptr) break;
    std::string reprinted;
    PrintHtmlTreeOnce(again.get(), nullptr, 0, reprinted, nullptr);
    const auto seen = std::find(prints.begin(), prints.end(), reprinted);
    if (seen != prints.end()) {
      chosen = static_cast<size_t>(seen - prints.begin());
      for (size_t k = chosen + 1; k < prints.size(); ++k)
        if (prints[k].size() < prints[chosen].size() ||
            (prints[k].size() == prints[chosen].size() && prints[k] < prints[chosen]))
          chosen = k;
      break;
    }
    if (reprinted.size() > grown) break;
    prints.push_back(std::move(reprinted));
  }
  if (insertion == nullptr) {
    out += prints[chosen];
    return;
  }
  if (chosen == 0) {
    PrintHtmlTreeOnce(doc, nullptr, 0, out, insertion);
    return;
  }
  const std::unique_ptr<htmldoc_info> source = parse(prints[chosen - 1]);
  PrintHtmlTreeOnce(source != nullptr ? source.get() : doc, nullptr, 0, out, insertion);
}

std::string DumpHtmlTree(const htmldoc_info* doc) {
  std::string out;
  if (doc == nullptr || doc->root == nullptr) return out;
  std::vector<std::pair<const htmlnode_info*, int>> stack{{doc->root, 0}};
  while (!stack.empty()) {
    auto [n, depth] = stack.back();
    stack.pop_back();
    out += std::to_string(depth);
    out += ' ';
    out += std::to_string(n->type);
    if (n->element != nullptr) {
      out += ' ';
      out += n->element;
    }
    for (const htmlattr_info* a = n->attributes; a != nullptr; a = a->next) {
      out += ' ';
      out += a->name;
      if (a->value != nullptr) {
        out += "=\"";
        out += a->value;
        out += '"';
      }
    }
    if (n->type == kHtmlText) {
      out += " | ";
      out.append(NodeTextData(doc, n), NodeTextLength(n));
    } else if (n->value != nullptr) {
      out += " | ";
      out += n->value;
    }
    out += '\n';
    std::vector<const htmlnode_info*> children;
    for (const htmlnode_info* c = n->first_child; c != nullptr; c = c->next) children.push_back(c);
    for (size_t i = children.size(); i-- > 0;) stack.push_back({children[i], depth + 1});
  }
  return out;
}

namespace {

class TreePrinter : public HtmlPartPrinter {
 public:
  int32_t OutputEncoding() const override { return 171; }
  NotesStatus Print(void* document, void* firstNode, htmlsink_info* sink) override {
    const auto* doc = static_cast<const htmldoc_info*>(document);
    if (doc == nullptr || sink == nullptr) return 257;
    std::string out;
    PrintHtmlTree(doc, static_cast<const htmlnode_info*>(firstNode), doc->xhtml, out, sink->insertion);
    sink->insertion = nullptr;
    for (char c : out) PutBufferOutputChar(static_cast<unsigned char>(c), sink);
    return sink->error;
  }
};

TreePrinter g_printer;

// The import's part of the item's hook table, filled when the library is loaded.
struct PrinterInstaller {
  PrinterInstaller() { richtext_hooks.html_part_printer = &g_printer; }
};
PrinterInstaller g_install;

}  // namespace
