// The import's own passes over the parsed tree, run after the parser's clean-up (see cleanup.h).
#include "import/cleanup.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "import/treequery.h"
#include "session/nocase.h"

namespace {

bool Is(const htmlnode_info* n, uint16_t tag) { return n != nullptr && n->element != nullptr && n->tag == tag; }
bool IsEmptyText(const htmlnode_info* n) { return n != nullptr && n->type == kHtmlText && n->start == n->end; }
const htmlnode_info* OnlyChild(const htmlnode_info* n) {
  return n != nullptr && n->first_child != nullptr && n->first_child == n->last_child ? n->first_child : nullptr;
}
// A font, span, div or p whose only child is an empty text or a br.
bool EmptyWrapper(const htmlnode_info* n) {
  if (!(Is(n, kTagFont) || Is(n, kTagSpan) || Is(n, kTagDiv) || Is(n, kTagP))) return false;
  const htmlnode_info* c = OnlyChild(n);
  return c != nullptr && (IsEmptyText(c) || Is(c, kTagBr));
}
// A div or p whose only child is a font or span holding only an empty text or a br.
bool EmptyBlockAroundWrapper(const htmlnode_info* n) {
  if (!(Is(n, kTagDiv) || Is(n, kTagP))) return false;
  const htmlnode_info* c = OnlyChild(n);
  return c != nullptr && (Is(c, kTagFont) || Is(c, kTagSpan)) && EmptyWrapper(c);
}

// A cell's last child that is an empty div or p naming spacing above or below it or between its lines, or, as the
// cell's only child, an alignment other than left: the cell's empty paragraph as our renderer writes it, which keeps
// its alignment and spacing (a browser shows that spacing after the cell's text too).
bool FormattedEmptyCellBlock(const htmlnode_info* n) {
  if (!(Is(n, kTagDiv) || Is(n, kTagP)) || n->next != nullptr) return false;
  const char* align = GetAttributeValue(n, "align");
  if (n->prev == nullptr && align != nullptr && align[0] != '\0' && NoCaseCmp(align, "left") != 0) return true;
  const char* style = GetAttributeValue(n, "style");
  if (style == nullptr) return false;
  for (const char* property : {"margin-top", "margin-bottom", "line-height"})
    if (StrStrNoCase(style, property) != nullptr) return true;
  return false;
}

// A div or p our renderer writes for an empty paragraph: a no-break space (or a blank) and a line break, in a span
// or not.
bool EmptyParagraphMarkBlock(const htmldoc_info* doc, const htmlnode_info* n) {
  if (!(Is(n, kTagDiv) || Is(n, kTagP))) return false;
  const htmlnode_info* in = Is(OnlyChild(n), kTagSpan) ? OnlyChild(n) : n;
  const htmlnode_info* t = in->first_child;
  if (t == nullptr || t->type != kHtmlText || !Is(t->next, kTagBr) || t->next->next != nullptr) return false;
  const uint32_t length = NodeTextLength(t);
  const char* text = NodeTextData(doc, t);
  return (length == 1 && (text[0] == ' ' || text[0] == '\xA0')) ||
         (length == 2 && std::memcmp(text, "\xC2\xA0", 2) == 0);
}

const htmlnode_info* PreviousSkippingEmptyText(const htmlnode_info* n) {
  const htmlnode_info* p = n->prev;
  while (p != nullptr && IsEmptyText(p)) p = p->prev;
  return p;
}

// Walks start, its following siblings and their subtrees in document order; `visit` may replace the node it is
// given and returns the node to look at next (null: go on in document order from the node given).
htmlnode_info* SkipSubtree(htmlnode_info* n, const htmlnode_info* top) {
  while (n != nullptr && n != top) {
    if (n->next != nullptr) return n->next;
    n = n->parent;
  }
  return nullptr;
}

// Walks start, its following siblings and (with descend) their subtrees in document order. `visit` returns the
// node to look at next, or null to go on in document order (also when it took the node out of the tree).
template <typename Visit>
void Walk(htmlnode_info* start, bool descend, Visit visit) {
  if (start == nullptr) return;
  htmlnode_info* top = start->parent;
  htmlnode_info* n = start;
  while (n != nullptr) {
    htmlnode_info* skip = descend ? SkipSubtree(n, top) : n->next;
    htmlnode_info* again = visit(n);
    if (again != nullptr) {
      n = again;
      continue;
    }
    const bool detached = n->parent == nullptr && top != nullptr;
    if (!descend || detached) {
      n = detached ? skip : n->next;
      continue;
    }
    n = NextNodeInTree(n, top);
  }
}

}  // namespace

void UnwrapParagraphDivs(htmldoc_info*, htmlnode_info* node) {
  Walk(node, true, [](htmlnode_info* n) -> htmlnode_info* {
    if (Is(n, kTagDiv) && n->attributes == nullptr && Is(n->first_child, kTagP)) return RemoveKeepingChildren(n);
    return nullptr;
  });
}

void ReadOldListsAsLists(htmldoc_info*, htmlnode_info* node) {
  Walk(node, true, [](htmlnode_info* n) -> htmlnode_info* {
    if ((Is(n, kTagDir) || Is(n, kTagMenu)) && n->type == kHtmlStartTag) {
      n->tag = kTagUl;
      n->element = HtmlTagName(kTagUl);
      n->tag_flags = HtmlTagFlags(kTagUl, n->element);
    }
    return nullptr;
  });
}

void UnwrapTableSections(htmldoc_info*, htmlnode_info* node) {
  Walk(node, true, [](htmlnode_info* n) -> htmlnode_info* {
    if (Is(n, kTagThead) || Is(n, kTagTbody) || Is(n, kTagTfoot)) {
      return RemoveKeepingChildren(n);
    }
    return nullptr;
  });
}

void MendTableRows(htmldoc_info* doc, htmlnode_info* node) {
  Walk(node, true, [doc](htmlnode_info* n) -> htmlnode_info* {
    if (!Is(n, kTagTable)) return nullptr;
    auto isCell = [](const htmlnode_info* e) { return Is(e, kTagTd) || Is(e, kTagTh); };
    auto holdsRow = [](const htmlnode_info* e) {
      for (const htmlnode_info* d = e->first_child; d != nullptr; d = NextNodeInTree(d, e))
        if (Is(d, kTagTr)) return true;
      return false;
    };
    // An element other than a table's own holding rows stands for its content: its rows are the table's.
    for (htmlnode_info* c = n->first_child; c != nullptr;) {
      const bool own = Is(c, kTagTr) || isCell(c) || Is(c, kTagCaption) || Is(c, kTagCol) || Is(c, kTagColgroup) ||
                       Is(c, kTagTable);
      c = c->element != nullptr && !own && holdsRow(c) ? RemoveKeepingChildren(c) : c->next;
    }
    // What column settings hold follows them in the table.
    for (htmlnode_info* c = n->first_child; c != nullptr; c = c->next) {
      if (!Is(c, kTagCol) && !Is(c, kTagColgroup)) continue;
      std::vector<htmlnode_info*> held;
      for (htmlnode_info* d = c->first_child; d != nullptr; d = d->next) {
        if (!Is(c, kTagColgroup) || !Is(d, kTagCol)) held.push_back(d);
        else
          for (htmlnode_info* e = d->first_child; e != nullptr; e = e->next) held.push_back(e);
      }
      htmlnode_info* at = c;
      for (htmlnode_info* d : held) {
        UnlinkNode(d);
        InsertNodeAfter(at, d);
        at = d;
      }
    }
    // Cells standing in the table itself: each run of them makes a row.
    for (htmlnode_info* c = n->first_child; c != nullptr; c = c->next) {
      if (!isCell(c)) continue;
      htmlnode_info* row = doc->NewNode(kHtmlStartTag, HtmlTagName(kTagTr), kTagTr);
      if (row == nullptr) return nullptr;
      row->start = c->start;
      InsertNodeBefore(c, row);
      while (row->next != nullptr && isCell(row->next)) {
        htmlnode_info* cell = row->next;
        UnlinkNode(cell);
        AppendChildNode(row, cell);
        row->end = cell->end;
      }
      c = row;
    }
    bool rows = false;
    for (const htmlnode_info* c = n->first_child; c != nullptr && !rows; c = c->next) rows = Is(c, kTagTr);
    if (!rows) return nullptr;
    auto shown = [doc](const htmlnode_info* c) {
      return c->type == kHtmlText ? !IsBlankTextNode(doc, c) : c->element != nullptr;
    };
    htmlnode_info* first = nullptr;  // walked next: a table among the moved content has its own
    auto moveBefore = [&](htmlnode_info* c) {
      UnlinkNode(c);
      InsertNodeBefore(n, c);
      if (first == nullptr) first = c;
    };
    for (htmlnode_info* c = n->first_child; c != nullptr;) {
      htmlnode_info* next = c->next;
      if (Is(c, kTagTr)) {
        for (htmlnode_info* d = c->first_child; d != nullptr;) {
          htmlnode_info* after = d->next;
          if (Is(d, kTagTr)) {
            // A row begun inside a row ends it: the inner row and the cells after it follow as the next row.
            UnlinkNode(d);
            InsertNodeAfter(c, d);
            for (htmlnode_info* e = after; e != nullptr;) {
              htmlnode_info* following = e->next;
              UnlinkNode(e);
              AppendChildNode(d, e);
              e = following;
            }
            next = d;
            break;
          }
          if (!isCell(d) && shown(d)) moveBefore(d);
          d = after;
        }
      } else if (shown(c) && !Is(c, kTagCaption) && !Is(c, kTagColgroup) && !Is(c, kTagCol)) {
        moveBefore(c);
      }
      c = next;
    }
    return first;
  });
}

void CleanTableCellBlanks(htmldoc_info* doc, htmlnode_info* node) {
  Walk(node, true, [doc](htmlnode_info* n) -> htmlnode_info* {
    if ((Is(n, kTagTd) || Is(n, kTagTh)) && n->first_child != nullptr) {
      htmlnode_info* last = n->last_child;
      // An empty block after our renderer's empty paragraphs is the last of them, not a cell's closing blank.
      const bool lastOfEmptyParagraphs = (Is(last, kTagDiv) || Is(last, kTagP)) &&
                                         EmptyParagraphMarkBlock(doc, PreviousSkippingEmptyText(last));
      if ((Is(last, kTagBr) || ((EmptyWrapper(last) || EmptyBlockAroundWrapper(last)) && !FormattedEmptyCellBlock(last))) &&
          !lastOfEmptyParagraphs)
        UnlinkNode(last);
    }
    if (Is(n, kTagBr) && n->next != nullptr && n->next->type == kHtmlText && n->next->next != nullptr &&
        (n->next->next->tag_flags & kTagParagraphBlock) != 0 && n->next->next->element != nullptr) {
      htmlnode_info* blank = n->next;
      if (NodeTextLength(blank) == 1 && doc->text[blank->start] == ' ') {
        htmlnode_info* block = blank->next;
        UnlinkNode(blank);
        return block;
      }
    }
    if (Is(n, kTagLi) && Is(n->last_child, kTagBr)) UnlinkNode(n->last_child);
    if (Is(n, kTagBody) && n->last_child != nullptr) {
      htmlnode_info* last = n->last_child;
      if (IsEmptyText(last) || Is(last, kTagBr) || EmptyWrapper(last) || EmptyBlockAroundWrapper(last))
        UnlinkNode(last);
    }
    return nullptr;
  });
}

void ClampRowSpans(htmldoc_info* doc, htmlnode_info* node) {
  Walk(node, true, [doc](htmlnode_info* n) -> htmlnode_info* {
    if (!(Is(n, kTagTd) || Is(n, kTagTh))) return nullptr;
    const char* v = GetAttributeValue(n, "rowspan");
    if (v == nullptr) return nullptr;
    long value = std::strtol(v, nullptr, 10);
    if (value < 2) {
      RemoveNodeAttribute(n, "rowspan");
      return nullptr;
    }
    long rows = 0;
    for (const htmlnode_info* r = n->parent; r != nullptr && (Is(r, kTagTr) || Is(r, kTagTh)) && rows <= value;
         r = r->next) {
      ++rows;
      while (r->next != nullptr && r->next->type == kHtmlText && r->next->start == r->next->end) r = r->next;
    }
    if (rows < value) {
      if (rows >= 2) SetNodeAttribute(doc, n, "rowspan", std::to_string(rows).c_str());
      else RemoveNodeAttribute(n, "rowspan");
    }
    return nullptr;
  });
}

void UnwrapFormInputs(htmldoc_info*, htmlnode_info* node) {
  Walk(node, false, [](htmlnode_info* n) -> htmlnode_info* {
    if (Is(n, kTagForm) || Is(n, kTagInput)) return RemoveKeepingChildren(n);
    return nullptr;
  });
}

int StripMozDeclarations(std::string& style) {
  int changed = 0;
  size_t at = 0;
  while ((at = style.find("-moz", at)) != std::string::npos) {
    const char before = at > 0 ? style[at - 1] : ' ';
    if (before != ' ' && before != ';' && before != '{' && before != '\n' && before != '\t') {
      at += 4;
      continue;
    }
    // up to its semicolon, or (the last of a rule block or of the text) up to the block's end
    const size_t semicolon = style.find_first_of(";}", at);
    if (semicolon == std::string::npos) style.erase(at);
    else style.erase(at, semicolon - at + (style[semicolon] == ';' ? 1 : 0));
    changed = 1;
  }
  return changed;
}

int MergeAdjacentSpans(htmldoc_info* doc, htmlnode_info* node, htmlnode_info** next) {
  if (!Is(node, kTagSpan)) return 0;
  htmlnode_info* other = node->next;
  const htmlnode_info* t1 = OnlyChild(node);
  const htmlnode_info* t2 = OnlyChild(other);
  if (!Is(other, kTagSpan) || t1 == nullptr || t2 == nullptr || t1->type != kHtmlText || t2->type != kHtmlText)
    return 0;
  const htmlattr_info* a = node->attributes;
  const htmlattr_info* b = other->attributes;
  for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
    if (std::strcmp(a->name, b->name) != 0) return 0;
    if ((a->value == nullptr) != (b->value == nullptr)) return 0;
    if (a->value != nullptr && std::strcmp(a->value, b->value) != 0) return 0;
  }
  if (a != nullptr || b != nullptr) return 0;
  htmlnode_info* text = node->first_child;
  if (text->end == t2->start) {
    text->end = t2->end;
  } else {
    // not neighbours in the buffer: the joined text gets a range of its own
    std::string joined(NodeTextData(doc, text), NodeTextLength(text));
    joined.append(NodeTextData(doc, t2), NodeTextLength(t2));
    text->start = static_cast<uint32_t>(doc->text.size());
    doc->text += joined;
    text->end = static_cast<uint32_t>(doc->text.size());
  }
  node->end = other->end > node->end ? other->end : node->end;
  UnlinkNode(other);
  if (next != nullptr) *next = node;
  return 1;
}

int AbsorbTrailingSpace(htmldoc_info* doc, htmlnode_info* node, htmlnode_info** next) {
  if (!(Is(node, kTagSpan) || Is(node, kTagFont))) return 0;
  htmlnode_info* blank = node->next;
  if (next != nullptr) *next = node->next;
  if (blank == nullptr || blank->type != kHtmlText || NodeTextLength(blank) != 1 ||
      doc->text[blank->start] != ' ' || node->first_child == nullptr || node->first_child->type != kHtmlText ||
      NodeTextLength(node->first_child) == 0)
    return 1;
  htmlnode_info* after = blank->next;
  UnlinkNode(blank);
  if (node->first_child->end == blank->start) {
    node->first_child->end = blank->end;
  } else {
    AppendChildNode(node, blank);  // the blank stays the element's last character
  }
  node->end = blank->end;
  if (next != nullptr) *next = after;
  return 1;
}

htmlnode_info* CleanImportedNode(htmldoc_info* doc, htmlnode_info* node) {
  if (node == nullptr || node->element == nullptr) return nullptr;
  const char* style = GetAttributeValue(node, "style");
  if (style != nullptr && std::strstr(style, "-moz") != nullptr) {
    std::string s(style);
    if (StripMozDeclarations(s)) SetNodeAttribute(doc, node, "style", s.c_str());
  }
  htmlnode_info* next = nullptr;
  if (MergeAdjacentSpans(doc, node, &next)) return next;
  htmlnode_info* blank = node->next;
  if (AbsorbTrailingSpace(doc, node, &next)) {
    // The parser moves a span's trailing blank behind it; once taken back in, the span may merge with the next.
    if (blank != nullptr && blank->parent == nullptr && Is(node, kTagSpan)) return node;
    return next;
  }
  return nullptr;
}

void CleanImportedTree(htmldoc_info* doc) {
  if (doc == nullptr || doc->root == nullptr) return;
  for (htmlnode_info* n = doc->root; n != nullptr; n = NextNodeInTree(n, nullptr)) {
    if (n->type == kHtmlText && n->parent != nullptr && n->parent->tag == kTagStyle && n->parent->element != nullptr) {
      // The parser's clean-up turned style attributes into rules of a style element: their "-moz" declarations.
      std::string css(NodeTextData(doc, n), NodeTextLength(n));
      if (css.find("-moz") != std::string::npos && StripMozDeclarations(css)) {
        n->start = static_cast<uint32_t>(doc->text.size());
        doc->text += css;
        n->end = static_cast<uint32_t>(doc->text.size());
      }
      continue;
    }
    if (n->element == nullptr) continue;
    // A merged span tries its new neighbour again.
    while (CleanImportedNode(doc, n) == n) {
    }
  }
}

namespace {

bool SectionStarts(const htmlnode_info* n, const char* text) {
  return n != nullptr && n->type == kHtmlSection && n->value != nullptr &&
         std::strncmp(n->value, text, std::strlen(text)) == 0;
}

// From an "if" section up to its "endif" (nested ones included): every node but the texts is dropped. Returns the
// node after the "endif".
htmlnode_info* PruneSection(htmlnode_info* n) {
  size_t open = 0;
  while (n != nullptr) {
    htmlnode_info* next = n->next;
    if (n->type == kHtmlSection) {
      if (SectionStarts(n, "if")) ++open;
      else if (SectionStarts(n, "endif") && open > 0) --open;
      UnlinkNode(n);
      if (open == 0) return next;
    } else if (n->type != kHtmlText) {
      UnlinkNode(n);
    }
    n = next;
  }
  return nullptr;
}

void DropSections(htmlnode_info* n) {
  while (n != nullptr) {
    if (n->type == kHtmlSection) {
      if (SectionStarts(n, "if") && !SectionStarts(n, "if !vml")) {
        n = PruneSection(n);
        continue;
      }
      htmlnode_info* next = n->next;
      UnlinkNode(n);
      n = next;
      continue;
    }
    if (n->first_child != nullptr) DropSections(n->first_child);
    n = n->next;
  }
}

bool IsNamed(const htmlnode_info* n, const char* name) {
  return n != nullptr && n->element != nullptr && NoCaseCmp(n->element, name) == 0;
}

// Word's attributes: style, lang, its own classes ("Mso..."; "Code" stays), sizes of rows and cells, "x:..." ones.
void PurgeWordAttributes(htmlnode_info* n) {
  const bool cell = Is(n, kTagTd) || Is(n, kTagTh) || Is(n, kTagTr);
  htmlattr_info** link = &n->attributes;
  while (*link != nullptr) {
    const htmlattr_info* a = *link;
    bool drop = NoCaseCmp(a->name, "style") == 0 || NoCaseCmp(a->name, "lang") == 0 ||
                NoCaseCmpN(a->name, "x:", 2) == 0 ||
                (cell && (NoCaseCmp(a->name, "height") == 0 || NoCaseCmp(a->name, "width") == 0));
    if (NoCaseCmp(a->name, "class") == 0)
      drop = a->value != nullptr && std::strcmp(a->value, "Code") != 0 && std::strncmp(a->value, "Mso", 3) == 0;
    if (drop) *link = a->next;
    else link = &(*link)->next;
  }
}

// 1 unordered, 2 ordered list paragraph of Word; 0 none.
int WordListParagraph(const htmlnode_info* n) {
  if (!Is(n, kTagP)) return 0;
  const char* cls = GetAttributeValue(n, "class");
  const char* style = GetAttributeValue(n, "style");
  if (cls != nullptr && std::strcmp(cls, "MsoListNumber") == 0) return 2;
  if ((cls != nullptr && std::strcmp(cls, "MsoListBullet") == 0) ||
      (style != nullptr && std::strstr(style, "mso-list:") != nullptr))
    return 1;
  return 0;
}

void CleanWordElements(htmldoc_info* doc, htmlnode_info* n) {
  htmlnode_info* list = nullptr;
  while (n != nullptr) {
    if (n->type == kHtmlComment || Is(n, kTagStyle) || Is(n, kTagMeta) ||
        (Is(n, kTagLink) && GetAttributeValue(n, "rel") != nullptr &&
         std::strcmp(GetAttributeValue(n, "rel"), "File-List") == 0)) {
      htmlnode_info* next = n->next;
      UnlinkNode(n);
      n = next;
      continue;
    }
    if (Is(n, kTagHtml)) n->attributes = nullptr;
    if (Is(n, kTagSpan) || Is(n, kTagFont) || IsNamed(n, "o:p")) {
      n = RemoveKeepingChildren(n);
      continue;
    }
    if (Is(n, kTagP) && n->first_child == nullptr) {
      htmlnode_info* next = n->next;
      UnlinkNode(n);
      n = next;
      continue;
    }
    if (const int kind = WordListParagraph(n)) {
      const uint16_t listTag = kind == 2 ? kTagOl : kTagUl;
      if (list == nullptr || list->tag != listTag || list->next != n) {
        list = doc->NewNode(kHtmlStartTag, HtmlTagName(listTag), listTag);
        list->start = list->end = n->start;
        InsertNodeBefore(n, list);
      }
      htmlnode_info* next = n->next;
      UnlinkNode(n);
      n->tag = kTagLi;
      n->element = HtmlTagName(kTagLi);
      n->tag_flags = HtmlTagFlags(kTagLi, n->element);
      AppendChildNode(list, n);
      list->end = n->end;
      PurgeWordAttributes(n);
      if (n->first_child != nullptr) CleanWordElements(doc, n->first_child);
      n = next;
      continue;
    }
    list = nullptr;
    if (IsElementNode(n)) PurgeWordAttributes(n);
    if (n->first_child != nullptr) CleanWordElements(doc, n->first_child);
    n = n->next;
  }
}

// Elements that mean nothing once empty: inline formatting, and paragraphs and divisions without attributes.
bool PrunedWhenEmpty(const htmlnode_info* n) {
  if (!IsElementNode(n) || n->first_child != nullptr) return false;
  switch (n->tag) {
    case kTagB: case kTagI: case kTagU: case kTagS: case kTagStrike: case kTagEm: case kTagStrong: case kTagSmall:
    case kTagBig: case kTagSub: case kTagSup: case kTagTt: case kTagFont: case kTagSpan:
      return true;
    case kTagP: case kTagDiv:
      return n->attributes == nullptr;
    default:
      return false;
  }
}

void DropEmptyElements(htmlnode_info* n) {
  while (n != nullptr) {
    htmlnode_info* next = n->next;
    if (n->first_child != nullptr) DropEmptyElements(n->first_child);
    if ((n->type == kHtmlText && n->start == n->end) || PrunedWhenEmpty(n)) UnlinkNode(n);
    n = next;
  }
}

}  // namespace

void CleanWordMarkup(htmldoc_info* doc) {
  if (doc == nullptr || doc->root == nullptr) return;
  DropSections(doc->root);
  CleanWordElements(doc, doc->root);
  DropEmptyElements(doc->root);
}

void DropRepeatedEmptyAnchors(htmldoc_info*, htmlnode_info* node) {
  std::vector<htmlnode_info*> repeated;
  try {
    std::unordered_set<std::string> names;
    Walk(node, true, [&](htmlnode_info* n) -> htmlnode_info* {
      // The name an a names, or the id of an empty div or span that holds only it (the mark of a place).
      const bool mark = (Is(n, kTagDiv) || Is(n, kTagSpan)) && n->first_child == nullptr &&
                        n->attributes != nullptr && n->attributes->next == nullptr &&
                        NoCaseCmp(n->attributes->name, "id") == 0 && n->attributes->value != nullptr &&
                        n->attributes->value[0] != '\0';
      const char* name = Is(n, kTagA) ? GetAttributeValue(n, "name") : mark ? n->attributes->value : nullptr;
      // A link to the name leads to the first place holding it (our pages' ids do not tell names apart by the case
      // of their letters): an empty one after it marks nothing.
      if (name == nullptr) return nullptr;
      std::string folded = name;
      for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (!names.insert(folded).second && n->first_child == nullptr && FindAttribute(n, "href") == nullptr)
        repeated.push_back(n);
      return nullptr;
    });
  } catch (...) {
    return;  // without memory to keep the names, the anchors stay as they are
  }
  for (htmlnode_info* n : repeated) {
    // The block or formatting the anchor alone held is empty with it gone, as the parse leaves none.
    htmlnode_info* parent = n->parent;
    UnlinkNode(n);
    while (parent != nullptr && PrunedWhenEmpty(parent)) {
      htmlnode_info* up = parent->parent;
      UnlinkNode(parent);
      parent = up;
    }
  }
}
