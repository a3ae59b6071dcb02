/*
 * Builds and edits the node tree of an HTML document and answers questions about its elements. An
 * element's name is looked up in one table whose index is the tag number, and that number then
 * picks the element's precomputed flags. The document object owns nodes, attributes and strings in
 * blocks, so the tree functions change only pointers and free nothing. NewNode hands out a
 * detached node, the append and insert functions link it, and a node taken out of the tree stays
 * valid memory until the document is destroyed. The walks use loops or an explicit stack instead
 * of recursion, so deeply nested pages do not use up the call stack.
 */
#include "import/htmldom.h"

#include <strings.h>

#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "session/cssmodel.h"
#include "session/nocase.h"

namespace {

// The position of a name is its tag number, so the order has to match the kTag constants: a name
// inserted in the middle shifts the numbers after it. Entry 0 is the empty name and is left out of
// the lookup map and the flag table. Names are lower case because HtmlTagForName lowers its input
// before the lookup.
constexpr const char* kTagNames[] = {
    "", "a", "abbr", "acronym", "address", "align", "applet", "area", "b", "base", "basefont", "bdo", "bgsound",
    "big", "blink", "blockquote", "body", "br", "button", "caption", "center", "cite", "code", "col", "colgroup",
    "comment", "dd", "del", "dfn", "dir", "div", "dl", "dt", "em", "embed", "fieldset", "font", "form", "frame",
    "frameset", "h1", "h2", "h3", "h4", "h5", "h6", "head", "hr", "html", "i", "iframe", "ilayer", "img", "input",
    "ins", "isindex", "kbd", "keygen", "label", "layer", "legend", "li", "link", "listing", "map", "mathml",
    "marquee", "menu", "meta", "multicol", "nobr", "noembed", "noframes", "nolayer", "nosave", "noscript",
    "object", "ol", "optgroup", "option", "p", "param", "picture", "plaintext", "pre", "q", "rb", "rbc", "rp", "rt",
    "rtc", "ruby", "s", "samp", "script", "select", "server", "servlet", "small", "spacer", "span", "strike",
    "strong", "style", "sub", "sup", "svg", "table", "tbody", "td", "textarea", "tfoot", "th", "thead", "title",
    "tr", "tt", "u", "ul", "var", "wbr", "xmp", "nextid", "article", "aside", "audio", "bdi", "canvas", "command",
    "datalist", "details", "dialog", "figcaption", "figure", "footer", "header", "hgroup", "main", "mark",
    "menuitem", "meter", "nav", "output", "progress", "section", "source", "summary", "template", "time", "track",
    "video", "search"};
constexpr size_t kTagCount = sizeof(kTagNames) / sizeof(kTagNames[0]);

// Built on first use and then shared. The keys are views into the literals of kTagNames, which
// live as long as the program, so the map holds no copies.
const std::unordered_map<std::string_view, uint16_t>& TagMap() {
  static const std::unordered_map<std::string_view, uint16_t> map = [] {
    std::unordered_map<std::string_view, uint16_t> m;
    for (size_t i = 1; i < kTagCount; ++i) m.emplace(kTagNames[i], static_cast<uint16_t>(i));
    return m;
  }();
  return map;
}

bool NameIn(const char* name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (NoCaseCmp(name, n) == 0) return true;
  return false;
}

}  // namespace

// Node blocks are plain arrays, so the style declarations hanging off each node are freed by hand
// here. This goes through the blocks and not the tree, and so reaches nodes that were unlinked or
// discarded too.
htmldoc_info::~htmldoc_info() {
  for (size_t b = 0; b < node_blocks_.size(); ++b) {
    // Only the last block can be partly used; slots from nodes_used_ on were never handed out by
    // NewNode and are left alone.
    const size_t count = b + 1 == node_blocks_.size() ? nodes_used_ : kNodesPerBlock;
    for (size_t i = 0; i < count; ++i) FreeCssDeclarations(node_blocks_[b][i].style_cache);
  }
}

// Returns a node with no parent, siblings, children or attributes. Blocks are never resized, so
// node pointers stay valid as more nodes are added. A new block is made only when the counter
// equals kNodesPerBlock, so the counter has to start at that value for the first call to work.
htmlnode_info* htmldoc_info::NewNode(uint8_t type, const char* element, uint16_t tag) {
  if (nodes_used_ == kNodesPerBlock) {
    node_blocks_.emplace_back(new htmlnode_info[kNodesPerBlock]);
    nodes_used_ = 0;
  }
  htmlnode_info& node = node_blocks_.back()[nodes_used_++];
  std::memset(&node, 0, sizeof node);
  node.type = type;
  if (element != nullptr) {
    // A usable tag number from the caller saves the lookup; an unknown or out-of-range one is
    // worked out from the name.
    node.tag = tag != kTagUnknown && tag < kTagCount ? tag : HtmlTagForName(element);
    node.tag_flags = HtmlTagFlags(node.tag, element);
    // A known element spelt as the table spells it shares the table's name (names are never written to).
    node.element = node.tag != kTagUnknown && std::strcmp(kTagNames[node.tag], element) == 0
                       ? kTagNames[node.tag]
                       : Keep(element, std::strlen(element));
  }
  return &node;
}

htmlattr_info* htmldoc_info::NewAttribute(const char* name, const char* value) {
  if (attrs_used_ == kNodesPerBlock) {
    attr_blocks_.emplace_back(new htmlattr_info[kNodesPerBlock]);
    attrs_used_ = 0;
  }
  htmlattr_info& attr = attr_blocks_.back()[attrs_used_++];
  attr.name = Keep(name, std::strlen(name));
  attr.value = value != nullptr ? Keep(value, std::strlen(value)) : nullptr;
  attr.next = nullptr;
  return &attr;
}

// Copies length bytes and adds a terminator, so the text need not be terminated itself. The copy
// lives as long as the document, and a replaced string is not reclaimed before then.
const char* htmldoc_info::Keep(const char* text, size_t length) {
  if (length + 1 > chars_left_) {
    // A string needing more than a quarter of a block gets an allocation of its exact size, so the
    // free rest of the current block is not thrown away for it. A smaller string starts a new
    // shared block, and at most a quarter of a block is lost at the end of the old one.
    const size_t size = length + 1 > kCharsPerBlock / 4 ? length + 1 : kCharsPerBlock;
    char_blocks_.emplace_back(new char[size]);
    if (size != kCharsPerBlock) {
      // a large string gets a block of its own; the current block stays the one in use
      char* own = char_blocks_.back().get();
      std::memcpy(own, text, length);
      own[length] = '\0';
      return own;
    }
    chars_ = char_blocks_.back().get();
    chars_left_ = size;
  }
  char* out = chars_;
  if (length > 0) std::memcpy(out, text, length);
  out[length] = '\0';
  chars_ += length + 1;
  chars_left_ -= length + 1;
  return out;
}

uint16_t HtmlTagForName(const char* name) {
  if (name == nullptr || *name == '\0') return kTagUnknown;
  // Holds names of up to 23 characters plus the terminator. Longer names cannot match, since the
  // table's names are all shorter.
  char lower[24];
  size_t n = std::strlen(name);
  if (n >= sizeof lower) return kTagUnknown;
  // Runs to n inclusive to copy the terminator as well. Only ASCII letters are lowered,
  // independent of the locale: "TBODY" becomes "tbody".
  for (size_t i = 0; i <= n; ++i)
    lower[i] = static_cast<char>((name[i] >= 'A' && name[i] <= 'Z') ? name[i] + 32 : name[i]);
  const auto& map = TagMap();
  auto it = map.find(std::string_view(lower, n));
  return it == map.end() ? static_cast<uint16_t>(kTagUnknown) : it->second;
}

const char* HtmlTagName(uint16_t tag) { return tag < kTagCount ? kTagNames[tag] : ""; }

namespace {

// Compares the name with each list, ignoring case, which is slow enough that known tags go through
// KnownTagFlags instead. Names outside the tag table, such as "v:imagedata", can still get flags
// here.
uint16_t FlagsOfName(const char* name) {
  uint16_t flags = 0;
  if (NameIn(name, {"area", "base", "basefont", "br", "col", "embed", "frame", "hr", "img", "input", "isindex",
                    "keygen", "link", "meta", "param", "source", "track", "wbr", "spacer", "bgsound", "nextid",
                    "v:imagedata", "w:wrap"}))
    flags |= kTagVoid;
  if (NameIn(name, {"li", "p", "dt", "dd", "tr", "td", "th", "option", "optgroup", "thead", "tbody", "tfoot",
                    "colgroup", "rp", "rt", "rb", "rtc", "html", "head", "body"}))
    flags |= kTagOptionalEnd;
  if (NameIn(name, {"script", "style", "xmp", "plaintext", "listing", "textarea", "title"})) flags |= kTagRawText;
  // The elements the HTML standard's rendering rules display as blocks (display: block or list-item) in the flow of
  // the text; the table and its parts are blocks of their own kind.
  if (NameIn(name, {"address", "article", "aside", "blockquote", "center", "details", "dialog", "dir", "div", "dl",
                    "dd", "dt", "fieldset", "figcaption", "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5",
                    "h6", "header", "hgroup", "hr", "legend", "li", "listing", "main", "menu", "nav", "ol", "p",
                    "plaintext", "pre", "search", "section", "summary", "ul", "xmp"}))
    flags |= kTagShownBlock;
  return flags;
}

// The properties of every known tag, worked out once.
const uint16_t* KnownTagFlags() {
  static const auto table = [] {
    std::vector<uint16_t> t(kTagCount, 0);
    for (size_t i = 1; i < kTagCount; ++i) t[i] = FlagsOfName(kTagNames[i]);
    // This flag is set by tag number and not in FlagsOfName, so an element outside the tag table
    // never has it.
    for (uint16_t tag : {kTagP, kTagH1, kTagH2, kTagH3, kTagH4, kTagH5, kTagH6, kTagUl, kTagOl, kTagPre,
                         kTagBlockquote, kTagDiv, kTagAlign, kTagCenter})
      t[tag] |= kTagParagraphBlock;
    return t;
  }();
  return table.data();
}

}  // namespace

uint16_t HtmlTagFlags(uint16_t tag, const char* name) {
  if (tag != kTagUnknown && tag < kTagCount) return KnownTagFlags()[tag];
  return name != nullptr ? FlagsOfName(name) : 0;
}

bool IsElementNode(const htmlnode_info* node) {
  return node != nullptr && (node->type == kHtmlStartTag || node->type == kHtmlStartEndTag) && node->element != nullptr;
}

// Takes the node out together with its subtree; its own child pointers are untouched. Where a
// sibling is missing, the parent's first_child or last_child is moved instead, so both ends of the
// list stay right.
void UnlinkNode(htmlnode_info* node) {
  if (node == nullptr) return;
  htmlnode_info* parent = node->parent;
  if (node->prev != nullptr) node->prev->next = node->next;
  else if (parent != nullptr) parent->first_child = node->next;
  if (node->next != nullptr) node->next->prev = node->prev;
  else if (parent != nullptr) parent->last_child = node->prev;
  node->parent = node->prev = node->next = nullptr;
}

// The child must be detached already: its old neighbours are not updated, so a node still linked
// elsewhere needs UnlinkNode first. The same holds for the two insert functions below.
void AppendChildNode(htmlnode_info* parent, htmlnode_info* child) {
  child->parent = parent;
  child->next = nullptr;
  child->prev = parent->last_child;
  if (parent->last_child != nullptr) parent->last_child->next = child;
  else parent->first_child = child;
  parent->last_child = child;
}

void InsertNodeAfter(htmlnode_info* node, htmlnode_info* added) {
  added->parent = node->parent;
  added->prev = node;
  added->next = node->next;
  if (node->next != nullptr) node->next->prev = added;
  else if (node->parent != nullptr) node->parent->last_child = added;
  node->next = added;
}

void InsertNodeBefore(htmlnode_info* node, htmlnode_info* added) {
  added->parent = node->parent;
  added->next = node;
  added->prev = node->prev;
  if (node->prev != nullptr) node->prev->next = added;
  else if (node->parent != nullptr) node->parent->first_child = added;
  node->prev = added;
}

// Each child is cut loose from its parent and siblings but keeps its own subtree. The next pointer
// is read before it is cleared, or the loop would stop after the first child.
void DiscardChildren(htmlnode_info* element) {
  if (element == nullptr) return;
  for (htmlnode_info* c = element->first_child; c != nullptr;) {
    htmlnode_info* next = c->next;
    c->parent = c->prev = c->next = nullptr;
    c = next;
  }
  element->first_child = element->last_child = nullptr;
}

// Puts the children in the element's place: x, e(a, b), y becomes x, a, b, y. Returns the node at
// which a walk should go on, here a, or the following sibling (possibly null) when there are no
// children.
htmlnode_info* RemoveKeepingChildren(htmlnode_info* element) {
  if (element == nullptr) return nullptr;
  htmlnode_info* first = element->first_child;
  htmlnode_info* after = element->next;
  htmlnode_info* parent = element->parent;
  if (first == nullptr) {
    UnlinkNode(element);
    return after;
  }
  htmlnode_info* last = element->last_child;
  for (htmlnode_info* c = first; c != nullptr; c = c->next) c->parent = parent;
  first->prev = element->prev;
  last->next = element->next;
  if (element->prev != nullptr) element->prev->next = first;
  else if (parent != nullptr) parent->first_child = first;
  if (element->next != nullptr) element->next->prev = last;
  else if (parent != nullptr) parent->last_child = last;
  element->parent = element->prev = element->next = element->first_child = element->last_child = nullptr;
  return first;
}

// Changes the first attribute of that name, ignoring case, and keeps its position; a new one goes
// to the end, so source order is preserved. A null value is stored as null, distinct from an empty
// string.
void SetNodeAttribute(htmldoc_info* doc, htmlnode_info* element, const char* name, const char* value) {
  for (htmlattr_info* a = element->attributes; a != nullptr; a = a->next) {
    if (NoCaseCmp(a->name, name) == 0) {
      a->value = value != nullptr ? doc->Keep(value, std::strlen(value)) : nullptr;
      return;
    }
  }
  htmlattr_info* added = doc->NewAttribute(name, value);
  htmlattr_info** tail = &element->attributes;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = added;
}

void RemoveNodeAttribute(htmlnode_info* element, const char* name) {
  // Walks by the address of the link, so the first attribute needs no special case. After a
  // removal the link stays put and the attribute that moved up is tested next, which removes
  // duplicates as well.
  for (htmlattr_info** a = &element->attributes; *a != nullptr;) {
    if (NoCaseCmp((*a)->name, name) == 0) *a = (*a)->next;
    else a = &(*a)->next;
  }
}

// Document order: first child, then next sibling, then the next sibling of the nearest ancestor
// that has one. The climb ends at top, so siblings of top are never visited; null marks the end.
htmlnode_info* NextNodeInTree(const htmlnode_info* node, const htmlnode_info* top) {
  if (node->first_child != nullptr) return node->first_child;
  while (node != nullptr && node != top) {
    if (node->next != nullptr) return node->next;
    node = node->parent;
  }
  return nullptr;
}

int CheckTreeIntegrity(const htmlnode_info* root) {
  if (root == nullptr) return 0;
  if (root->parent != nullptr) return 0;
  std::vector<const htmlnode_info*> stack{root};
  size_t visited = 0;
  while (!stack.empty()) {
    const htmlnode_info* node = stack.back();
    stack.pop_back();
    if (++visited > (1u << 30)) return 0;
    const htmlnode_info* prev = nullptr;
    for (const htmlnode_info* c = node->first_child; c != nullptr; c = c->next) {
      // The prev check also ends a sibling list that loops back: the node met again would need two
      // different prev values.
      if (c->parent != node || c->prev != prev || c == node) return 0;
      prev = c;
      stack.push_back(c);
    }
    if (node->last_child != prev) return 0;
  }
  return 1;
}

// Counts levels below root: a lone root gives 0, and html with body with p gives 2.
uint32_t TreeDepth(const htmlnode_info* root) {
  uint32_t depth = 0, deepest = 0;
  for (const htmlnode_info* n = root; n != nullptr;) {
    if (n->first_child != nullptr) {
      n = n->first_child;
      if (++depth > deepest) deepest = depth;
      continue;
    }
    // Climbs out of finished subtrees, one level less per step, until a node has a next sibling or
    // root is reached.
    while (n != nullptr && n != root && n->next == nullptr) {
      n = n->parent;
      --depth;
    }
    if (n == nullptr || n == root) break;
    n = n->next;
  }
  return deepest;
}

htmlnode_info* FindFirstElement(htmlnode_info* root, const char* name) {
  for (htmlnode_info* n = root; n != nullptr; n = NextNodeInTree(n, root))
    if (n->element != nullptr && NoCaseCmp(n->element, name) == 0 && n->type != kHtmlEndTag) return n;
  return nullptr;
}

// Node text is a range of offsets into the document's text, cut off here at the text's end. An
// empty range counts as blank; a no-break space does not.
bool IsBlankTextNode(const htmldoc_info* doc, const htmlnode_info* node) {
  if (node == nullptr || node->type != kHtmlText) return false;
  for (uint32_t i = node->start; i < node->end && i < doc->text.size(); ++i) {
    const char c = doc->text[i];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f') return false;
  }
  return true;
}

// Prefers a body directly under an html child of root, so one nested elsewhere and met earlier
// does not win. Otherwise takes the first body in document order, or null.
htmlnode_info* DocumentBody(htmlnode_info* root) {
  if (root == nullptr) return nullptr;
  auto named = [](const htmlnode_info* n, const char* name) {
    return n->element != nullptr && n->type != kHtmlEndTag && NoCaseCmp(n->element, name) == 0;
  };
  for (htmlnode_info* html = root->first_child; html != nullptr; html = html->next) {
    if (!named(html, "html")) continue;
    for (htmlnode_info* c = html->first_child; c != nullptr; c = c->next)
      if (named(c, "body")) return c;
  }
  return FindFirstElement(root, "body");
}
