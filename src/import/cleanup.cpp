// Folder import/: the HTML and MIME import. It may use editing/ and what lies below it.
//
// The import's own passes over the parsed tree, run after the parser's clean-up (see cleanup.h).
#include "import/cleanup.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "import/treequery.h"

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

void UnwrapTableSections(htmldoc_info*, htmlnode_info* node) {
  Walk(node, true, [](htmlnode_info* n) -> htmlnode_info* {
    if (Is(n, kTagThead) || Is(n, kTagTbody) || Is(n, kTagTfoot)) {
      return RemoveKeepingChildren(n);
    }
    return nullptr;
  });
}

void CleanTableCellBlanks(htmldoc_info* doc, htmlnode_info* node) {
  Walk(node, true, [doc](htmlnode_info* n) -> htmlnode_info* {
    if ((Is(n, kTagTd) || Is(n, kTagTh)) && n->first_child != nullptr) {
      htmlnode_info* last = n->last_child;
      if (Is(last, kTagBr) || EmptyWrapper(last) || EmptyBlockAroundWrapper(last)) UnlinkNode(last);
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
