/*
 * Walks the parsed tree through its parent, next and first_child links and reads attributes and
 * texts from it, changing nothing. Name tests go through NameIs, where a null name matches
 * nothing, so callers can leave out a second name. Ancestor searches begin at the parent, the two
 * element searches share SearchLevels, and the text searches skip a given after-node together with
 * its subtree. The bytes of a text come from the document through NodeTextData, so blank tests,
 * matches and GetNodeText need the document as well as the node.
 */
#include "import/treequery.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "import/htmlimport.h"
#include "platform/text/charset.h"
#include "session/nocase.h"

namespace {

bool NameIs(const htmlnode_info* n, const char* name) {
  return name != nullptr && n->element != nullptr && NoCaseCmp(n->element, name) == 0;
}
bool IsStartTag(const htmlnode_info* n) { return n->type == kHtmlStartTag || n->type == kHtmlStartEndTag; }
// A tab is not in the set: a text holding only a tab counts as non-blank, and GetNodeText does not
// trim tabs.
bool IsBlank(char c) { return c == ' ' || c == '\n' || c == '\r'; }

bool HasNonBlank(const htmldoc_info* doc, const htmlnode_info* n) {
  const char* t = NodeTextData(doc, n);
  for (uint32_t i = 0; i < NodeTextLength(n); ++i)
    if (!IsBlank(t[i])) return true;
  return false;
}

}  // namespace

const htmlattr_info* FindAttribute(const htmlnode_info* element, const char* name) {
  if (element == nullptr || name == nullptr) return nullptr;
  for (const htmlattr_info* a = element->attributes; a != nullptr; a = a->next)
    if (NoCaseCmp(a->name, name) == 0) return a;
  return nullptr;
}

const char* GetAttributeValue(const htmlnode_info* element, const char* name) {
  const htmlattr_info* a = FindAttribute(element, name);
  if (a == nullptr) return nullptr;
  return a->value != nullptr ? a->value : "";
}

// An empty value ends the search too, since only null means absent. name2 is tried only above a
// name1 ancestor: with "tr" and "table", a cell without a tr above it gets null even when its
// table has the attribute.
const char* GetInheritedAttribute(const htmlnode_info* element, const char* attribute, const char* name1,
                                  const char* name2) {
  const char* v = GetAttributeValue(element, attribute);
  if (v != nullptr || element == nullptr || name1 == nullptr) return v;
  const htmlnode_info* a = element->parent;
  while (a != nullptr && !(IsStartTag(a) && NameIs(a, name1))) a = a->parent;
  if (a == nullptr) return nullptr;
  // Only the nearest name1 ancestor is asked. When it lacks the attribute, the search goes on to
  // name2 and not to a name1 farther out.
  v = GetAttributeValue(a, attribute);
  if (v != nullptr || name2 == nullptr) return v;
  for (a = a->parent; a != nullptr; a = a->parent)
    if (IsStartTag(a) && NameIs(a, name2)) return GetAttributeValue(a, attribute);
  return nullptr;
}

htmlnode_info* FindAncestorByName(const htmlnode_info* node, const char* name) {
  if (node == nullptr) return nullptr;
  for (htmlnode_info* a = node->parent; a != nullptr; a = a->parent)
    if (NameIs(a, name)) return a;
  return nullptr;
}

htmlnode_info* FindAncestorByNames(const htmlnode_info* node, const char* name1, const char* name2) {
  if (node == nullptr) return nullptr;
  for (htmlnode_info* a = node->parent; a != nullptr; a = a->parent)
    if (NameIs(a, name1) || NameIs(a, name2)) return a;
  return nullptr;
}

// Unlike the two searches above, this one counts start tags only. An ancestor that fits both names
// counts once.
int CountAncestorsByName(const htmlnode_info* node, const char* name1, const char* name2) {
  int count = 0;
  if (node == nullptr) return 0;
  for (const htmlnode_info* a = node->parent; a != nullptr; a = a->parent)
    if (IsStartTag(a) && (NameIs(a, name1) || NameIs(a, name2))) ++count;
  return count;
}

htmlnode_info* FindDescendantByTag(htmlnode_info* node, uint16_t tag, int depth, int depthFirst) {
  if (node == nullptr) return nullptr;
  // The node is tested before the depth limit, so depth 0 still finds the node itself. Depth first
  // with depth 2, the grandchildren are reached with depth 0 and are the last level tested.
  if (node->tag == tag && node->element != nullptr) return node;
  if (depth <= 0) return nullptr;
  if (depthFirst) {
    for (htmlnode_info* c = node->first_child; c != nullptr; c = c->next) {
      if (c->type == kHtmlText) continue;
      if (htmlnode_info* hit = FindDescendantByTag(c, tag, depth - 1, 1)) return hit;
    }
    return nullptr;
  }
  for (htmlnode_info* c = node->first_child; c != nullptr; c = c->next)
    if (c->type != kHtmlText && c->tag == tag && c->element != nullptr) return c;
  // The children have just been tested, so this goes straight to the grandchildren, two levels
  // down, hence depth - 2. Each grandchild's subtree is searched before the next grandchild is
  // looked at.
  for (htmlnode_info* c = node->first_child; c != nullptr; c = c->next) {
    if (c->type == kHtmlText || c->first_child == nullptr) continue;
    for (htmlnode_info* g = c->first_child; g != nullptr; g = g->next) {
      if (g->type == kHtmlText) continue;
      if (htmlnode_info* hit = FindDescendantByTag(g, tag, depth - 2, 0)) return hit;
    }
  }
  return nullptr;
}

namespace {

// Level order over a sibling chain: the siblings, then each sibling's subtree; `test` decides a hit.
template <typename Test>
htmlnode_info* SearchLevels(htmlnode_info* first, const htmlnode_info* afterNode, int* passed, Test test) {
  // The after-node itself is never a hit, but its subtree is still searched below. "After" means
  // later in this search order, not in the document: with siblings A and B and B as after-node, a
  // match inside A is returned, because B was met before A's subtree is entered.
  for (htmlnode_info* s = first; s != nullptr; s = s->next) {
    if (afterNode != nullptr && s == afterNode) {
      *passed = 1;
      continue;
    }
    if (test(s) && (afterNode == nullptr || *passed)) return s;
  }
  for (htmlnode_info* s = first; s != nullptr; s = s->next) {
    if (s->first_child == nullptr) continue;
    if (htmlnode_info* hit = SearchLevels(s->first_child, afterNode, passed, test)) return hit;
  }
  return nullptr;
}

}  // namespace

htmlnode_info* FindElementByName(htmlnode_info* first, const char* name1, const char* name2,
                                 const htmlnode_info* afterNode, int* passed) {
  int localPassed = 0;
  // The flag is not reset here, so a caller that passes its own can carry "already met" from one
  // sibling chain to the next.
  if (passed == nullptr) passed = &localPassed;
  if (name1 == nullptr) return nullptr;
  return SearchLevels(first, afterNode, passed,
                      [&](const htmlnode_info* n) { return NameIs(n, name1) || NameIs(n, name2); });
}

htmlnode_info* FindElementByAttribute(const htmlimport_info*, htmlnode_info* first, const char* element,
                                      const char* attribute, const char* value, int contains) {
  if (element == nullptr || attribute == nullptr || value == nullptr) return nullptr;
  int passed = 0;
  return SearchLevels(first, nullptr, &passed, [&](const htmlnode_info* n) {
    if (!NameIs(n, element)) return false;
    const char* v = GetAttributeValue(n, attribute);
    if (v == nullptr) return false;
    // An element without the attribute has already failed. With contains the value may stand
    // anywhere in the attribute's value, otherwise the whole value must be equal, case ignored
    // either way.
    if (!contains) return NoCaseCmp(v, value) == 0;
    return StrStrNoCase(v, value) != nullptr;
  });
}

namespace {

// kind 0: any text; 1: non-blank; both skip afterNode and require end > minimumEnd (except the start node).
htmlnode_info* NextText(const htmldoc_info* doc, htmlnode_info* node, const htmlnode_info* afterNode,
                        uint32_t* minimumEnd, bool nonBlank, bool isStart) {
  for (htmlnode_info* n = node; n != nullptr; n = n->next) {
    if (n == afterNode) {
      // minimumEnd is shared by all levels of the recursion, so an after-node deep in one branch
      // also moves the limit for its parent's later siblings. With a limit of 10 and an after-node
      // ending at 40, a later text must end at 41 or beyond.
      if (n->end > *minimumEnd) *minimumEnd = n->end;
    } else if (n->type == kHtmlText && n->end > n->start) {
      const bool self = isStart && n == node;
      if ((self || n->end > *minimumEnd) && (!nonBlank || doc == nullptr || HasNonBlank(doc, n))) return n;
    } else if (n->first_child != nullptr) {
      htmlnode_info* hit = NextText(doc, n->first_child, afterNode, minimumEnd, nonBlank, false);
      if (hit != nullptr && hit->end > *minimumEnd) return hit;
    }
    if (isStart) return nullptr;  // the node itself (and its subtree) only at the top level
  }
  return nullptr;
}

}  // namespace

htmlnode_info* FindNextTextNode(htmlnode_info* node, const htmlnode_info* afterNode, uint32_t minimumEnd) {
  if (node == nullptr) return nullptr;
  uint32_t minimum = minimumEnd;
  if (node == afterNode) return nullptr;
  // When the start node is itself a text it is the only candidate, and minimumEnd is not applied
  // to it. For an element the search covers its subtree and never its siblings.
  if (node->type == kHtmlText) return node->end > node->start ? node : nullptr;
  return NextText(nullptr, node->first_child, afterNode, &minimum, false, false);
}

htmlnode_info* FindNextNonBlankTextNode(const htmldoc_info* doc, htmlnode_info* node, const htmlnode_info* afterNode,
                                        uint32_t minimumEnd) {
  if (node == nullptr || doc == nullptr) return nullptr;
  uint32_t minimum = minimumEnd;
  if (node == afterNode) return nullptr;
  if (node->type == kHtmlText) return node->end > node->start && HasNonBlank(doc, node) ? node : nullptr;
  return NextText(doc, node->first_child, afterNode, &minimum, true, false);
}

namespace {

// 1 hit (in *hit), 0 nothing here, -1 the level gave up.
int MatchLevel(const htmldoc_info* doc, htmlnode_info* first, const htmlnode_info* afterNode, const char* wanted,
               size_t wantedLength, int prefix, htmlnode_info** hit) {
  // Blank and empty texts are passed over, but the first other text decides its level: it matches
  // or the level gives up. The after-node is skipped with its subtree.
  for (htmlnode_info* n = first; n != nullptr; n = n->next) {
    if (n == afterNode) continue;
    if (n->type == kHtmlText) {
      const uint32_t len = NodeTextLength(n);
      if (len == 0) continue;
      // The length test comes first so that the compare never reads beyond the node's text. The
      // compare is by bytes, so case counts here, unlike in the name searches.
      if (len == wantedLength || (prefix && len >= wantedLength)) {
        if (std::memcmp(NodeTextData(doc, n), wanted, wantedLength) == 0) {
          *hit = n;
          return 1;
        }
        return -1;
      }
      if (HasNonBlank(doc, n)) return -1;
      continue;
    }
    if (n->first_child != nullptr) {
      // A -1 from below ends only that lower level. Looking for "ab" in <b>x</b><b>ab</b>, the
      // first b gives up and the second still gives the hit.
      int r = MatchLevel(doc, n->first_child, afterNode, wanted, wantedLength, prefix, hit);
      if (r == 1) return 1;
    }
  }
  return 0;
}

}  // namespace

htmlnode_info* MatchNextTextNode(const htmldoc_info* doc, htmlnode_info* node, const htmlnode_info* afterNode,
                                 const char* wanted, int prefix) {
  if (doc == nullptr || node == nullptr || wanted == nullptr) return nullptr;
  htmlnode_info* hit = nullptr;
  const size_t n = std::strlen(wanted);
  if (node->type == kHtmlText) {
    if (node == afterNode) return nullptr;
    const uint32_t len = NodeTextLength(node);
    if ((len == n || (prefix && len >= n)) && len > 0 && std::memcmp(NodeTextData(doc, node), wanted, n) == 0)
      return node;
    return nullptr;
  }
  return MatchLevel(doc, node->first_child, afterNode, wanted, n, prefix, &hit) == 1 ? hit : nullptr;
}

uint32_t GetNodeText(const htmlimport_info* info, const htmlnode_info* node, char* buffer, uint32_t size,
                     const char* defaultText, int trim, uint32_t skip) {
  if (buffer == nullptr || size == 0) return 0;
  const char* text = nullptr;
  uint32_t length = 0;
  const htmldoc_info* doc = info != nullptr ? info->lexer : nullptr;
  // The end is checked against the document's text before any byte is read; a node that reaches
  // beyond it gets the default text.
  if (node != nullptr && node->type == kHtmlText && doc != nullptr && node->end <= doc->text.size()) {
    text = NodeTextData(doc, node);
    length = NodeTextLength(node);
    // A skip that would leave nothing is ignored: of 5 bytes, skip 2 leaves 3, while skip 5 keeps
    // all 5. Trimming comes afterwards, so blanks right behind the skipped part go too.
    if (skip < length) {
      text += skip;
      length -= skip;
    }
    if (trim) {
      while (length > 0 && IsBlank(*text)) {
        ++text;
        --length;
      }
      while (length > 0 && IsBlank(text[length - 1])) --length;
    }
  }
  // Also reached when trimming removed everything. The default is copied as it is, without
  // translation, and cut to size - 1 bytes.
  if (text == nullptr || length == 0) {
    const char* d = defaultText != nullptr ? defaultText : "";
    size_t n = std::strlen(d);
    if (n > size - 1) n = size - 1;
    std::memcpy(buffer, d, n);
    buffer[n] = '\0';
    return static_cast<uint32_t>(n);
  }
  // info cannot be null from here on: text is set only when a document was found through it.
  const uint16_t csid = info->charset_id != 0 ? info->charset_id : CSID_UTF8;
  NotesCharsetInfo set = 0;
  uint32_t written = 0;
  if (NotesLoadCharset(csid, &set) == 0) {
    // Translated in pieces that fit the 16-bit lengths of the translation.
    uint32_t done = 0;
    bool failed = false;
    // One byte stays reserved for the terminator. Without shortening, 20000 bytes go through as
    // pieces of 8000, 8000 and 4000.
    while (done < length && written + 1 < size) {
      uint16_t piece = static_cast<uint16_t>(length - done > 8000 ? 8000 : length - done);
      // Only a piece with more text behind it is shortened, so that a character is not split
      // between two pieces. If the count cannot be had, the full piece is used.
      if (piece < length - done) {
        uint16_t bytes = 0;
        if (NotesCharBytes(set, text + done, piece, 0xFFFF, &bytes) == 0 && bytes > 0 && bytes <= piece) piece = bytes;
      }
      uint32_t room = size - 1 - written;
      uint16_t out = static_cast<uint16_t>(room > 65535 ? 65535 : room);
      NotesStatus s = NotesTranslateCharset(text + done, piece, buffer + written, &out, kTranslateSetToLmbcs, set);
      // The output is counted before the status is checked, so what a failing piece did produce is
      // kept and the text ends there.
      written += out;
      if (s != 0) {
        failed = out == 0 && written == 0;
        break;
      }
      done += piece;
    }
    NotesUnloadCharset(set);
    if (failed) written = 0;
  }
  // Nothing was translated, for instance because the character set did not load: the source bytes
  // are copied unchanged, up to size - 1.
  if (written == 0) {
    written = length < size - 1 ? length : size - 1;
    std::memcpy(buffer, text, written);
  }
  buffer[written] = '\0';
  return written;
}

// Judges the node alone, not its ancestors, so a walker has to ask at each element it enters.
bool IsNeverShown(const htmlnode_info* node) {
  if (node == nullptr || node->element == nullptr || node->type == kHtmlText) return false;
  for (const char* name : {"template", "rp", "noembed", "noframes", "iframe"})
    if (NoCaseCmp(node->element, name) == 0) return true;
  // Apart from "until-found" the value does not matter: even hidden="false" hides the element.
  const char* hidden = GetAttributeValue(node, "hidden");
  if (hidden == nullptr || NoCaseCmp(hidden, "until-found") == 0) return false;
  // These elements stay shown although they carry the attribute.
  for (const char* name : {"html", "body", "head", "embed"})
    if (NoCaseCmp(node->element, name) == 0) return false;
  return true;
}
