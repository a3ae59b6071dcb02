// The HTML import's own document tree. The parser (libtidy) builds and repairs a tree; it is copied into this one,
// on which every clean-up pass, query, CSS match, tree edit and the printer work.
//
// Texts are UTF-8 (raw bytes after a "raw" parse). The character data of all text nodes lies in one buffer of the
// document, in document order; every node records the range of that buffer it covers (a text node its own text,
// an element the texts of its subtree), so text nodes that follow each other with only tags between them lie next
// to each other in the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct cdrecord_info;
struct cssdeclarations_info;
struct htmlparseoptions_info;

// Node types (the parser's numbering).
constexpr uint8_t kHtmlRoot = 0;
constexpr uint8_t kHtmlDocType = 1;
constexpr uint8_t kHtmlComment = 2;
constexpr uint8_t kHtmlProcIns = 3;
constexpr uint8_t kHtmlText = 4;
constexpr uint8_t kHtmlStartTag = 5;
constexpr uint8_t kHtmlEndTag = 6;
constexpr uint8_t kHtmlStartEndTag = 7;
constexpr uint8_t kHtmlCData = 8;
constexpr uint8_t kHtmlSection = 9;
constexpr uint8_t kHtmlAsp = 10;
constexpr uint8_t kHtmlJste = 11;
constexpr uint8_t kHtmlPhp = 12;
constexpr uint8_t kHtmlXmlDecl = 13;

// Tag properties of our own tag table.
constexpr uint16_t kTagParagraphBlock = 0x0001;  // p, h1-h6, ul, ol, pre, blockquote, div, align, center
constexpr uint16_t kTagVoid = 0x0002;            // written without content and end tag
constexpr uint16_t kTagOptionalEnd = 0x0004;     // an end tag may be left out (li, p, td ...)
constexpr uint16_t kTagRawText = 0x0008;         // script, style: content is not markup
constexpr uint16_t kTagShownBlock = 0x0010;      // shown as a block of the text's flow (address, article, div, li, p,
                                                 // section ...: the blocks of the HTML standard's rendering rules
                                                 // outside tables)

// Tag identities: the parser's tag ids (0 for a name it does not know).
enum HtmlTag : uint16_t {
  kTagUnknown = 0, kTagA = 1, kTagAbbr = 2, kTagAcronym = 3, kTagAddress = 4, kTagAlign = 5, kTagApplet = 6,
  kTagArea = 7, kTagB = 8, kTagBase = 9, kTagBasefont = 10, kTagBdo = 11, kTagBgsound = 12, kTagBig = 13,
  kTagBlink = 14, kTagBlockquote = 15, kTagBody = 16, kTagBr = 17, kTagButton = 18, kTagCaption = 19,
  kTagCenter = 20, kTagCite = 21, kTagCode = 22, kTagCol = 23, kTagColgroup = 24, kTagComment = 25, kTagDd = 26,
  kTagDel = 27, kTagDfn = 28, kTagDir = 29, kTagDiv = 30, kTagDl = 31, kTagDt = 32, kTagEm = 33, kTagEmbed = 34,
  kTagFieldset = 35, kTagFont = 36, kTagForm = 37, kTagFrame = 38, kTagFrameset = 39, kTagH1 = 40, kTagH2 = 41,
  kTagH3 = 42, kTagH4 = 43, kTagH5 = 44, kTagH6 = 45, kTagHead = 46, kTagHr = 47, kTagHtml = 48, kTagI = 49,
  kTagIframe = 50, kTagIlayer = 51, kTagImg = 52, kTagInput = 53, kTagIns = 54, kTagIsindex = 55, kTagKbd = 56,
  kTagKeygen = 57, kTagLabel = 58, kTagLayer = 59, kTagLegend = 60, kTagLi = 61, kTagLink = 62, kTagListing = 63,
  kTagMap = 64, kTagMathml = 65, kTagMarquee = 66, kTagMenu = 67, kTagMeta = 68, kTagMulticol = 69,
  kTagNobr = 70, kTagNoembed = 71, kTagNoframes = 72, kTagNolayer = 73, kTagNosave = 74, kTagNoscript = 75,
  kTagObject = 76, kTagOl = 77, kTagOptgroup = 78, kTagOption = 79, kTagP = 80, kTagParam = 81,
  kTagPicture = 82, kTagPlaintext = 83, kTagPre = 84, kTagQ = 85, kTagRb = 86, kTagRbc = 87, kTagRp = 88,
  kTagRt = 89, kTagRtc = 90, kTagRuby = 91, kTagS = 92, kTagSamp = 93, kTagScript = 94, kTagSelect = 95,
  kTagServer = 96, kTagServlet = 97, kTagSmall = 98, kTagSpacer = 99, kTagSpan = 100, kTagStrike = 101,
  kTagStrong = 102, kTagStyle = 103, kTagSub = 104, kTagSup = 105, kTagSvg = 106, kTagTable = 107,
  kTagTbody = 108, kTagTd = 109, kTagTextarea = 110, kTagTfoot = 111, kTagTh = 112, kTagThead = 113,
  kTagTitle = 114, kTagTr = 115, kTagTt = 116, kTagU = 117, kTagUl = 118, kTagVar = 119, kTagWbr = 120,
  kTagXmp = 121,
};

struct htmlattr_info {
  const char* name;
  const char* value;     // null: written without a value
  htmlattr_info* next;
};

struct htmlnode_info {
  htmlnode_info* parent;
  htmlnode_info* prev;
  htmlnode_info* next;
  htmlnode_info* first_child;
  htmlnode_info* last_child;
  const char* element;           // element name; null for texts, comments and the root
  const char* value;             // comments, processing instructions, CDATA, doctype: their content; else null
  htmlattr_info* attributes;
  uint32_t start;                // range of the document's text buffer (end exclusive)
  uint32_t end;
  uint16_t tag;                  // HtmlTag
  uint16_t tag_flags;            // kTag... properties
  uint8_t type;                  // kHtml...
  uint8_t dropped_start;         // script, style: the line end ('\n', '\f') the parser dropped before the content
  uint8_t opens_next;            // text: a blank the parser moved out of the start of the element after it
  uint8_t parser_rules;          // style: written by the parser's clean-up, the rules of the classes it gave elements
                                 // in place of their style attributes
  // The import's two slots, empty when the node is made and released with the tree.
  cssdeclarations_info* style_cache;  // parsed declarations of the style attribute (the cascade's cache)
  cdrecord_info* element_record;      // first record node emitted for the node
};

// Tree of one parse. Nodes, attributes and strings live in the document's arenas: a node taken out of the tree is
// no longer reachable but stays allocated until the document is freed.
struct htmldoc_info {
  htmlnode_info* root = nullptr;
  std::string text;              // character data of the text nodes, in document order
  int xml = 0;                   // parsed as XML
  int xhtml = 0;                 // the parse asked for XHTML output
  uint32_t errors = 0;           // the parser's counts of this parse
  uint32_t warnings = 0;
  // The settings of the parse that made the document (none for a document built otherwise): the printer reads its
  // print back with them.
  std::shared_ptr<const htmlparseoptions_info> parsed_with;

  htmldoc_info() = default;
  htmldoc_info(const htmldoc_info&) = delete;
  htmldoc_info& operator=(const htmldoc_info&) = delete;
  ~htmldoc_info();

  // A node; `tag`, when not 0, is the element's known identity (saves looking the name up).
  htmlnode_info* NewNode(uint8_t type, const char* element, uint16_t tag = 0);
  htmlattr_info* NewAttribute(const char* name, const char* value);
  const char* Keep(const char* text, size_t length);
  const char* Keep(const std::string& text) { return Keep(text.data(), text.size()); }

 private:
  static constexpr size_t kNodesPerBlock = 4096;  // blocks above the heap's mapping threshold
  static constexpr size_t kCharsPerBlock = 256 * 1024;
  std::vector<std::unique_ptr<htmlnode_info[]>> node_blocks_;
  size_t nodes_used_ = kNodesPerBlock;
  std::vector<std::unique_ptr<htmlattr_info[]>> attr_blocks_;
  size_t attrs_used_ = kNodesPerBlock;
  std::vector<std::unique_ptr<char[]>> char_blocks_;
  size_t chars_left_ = 0;
  char* chars_ = nullptr;
};

// Tag table: the identity and properties of an element name (case ignored; 0 and none for names it lacks).
uint16_t HtmlTagForName(const char* name);
uint16_t HtmlTagFlags(uint16_t tag, const char* name);
const char* HtmlTagName(uint16_t tag);

// Tree edits.
void AppendChildNode(htmlnode_info* parent, htmlnode_info* child);
void InsertNodeAfter(htmlnode_info* node, htmlnode_info* added);
void InsertNodeBefore(htmlnode_info* node, htmlnode_info* added);
void UnlinkNode(htmlnode_info* node);
// Removes and frees every child of the element.
void DiscardChildren(htmlnode_info* element);
// Takes the element out of the tree; its children take its place among its siblings. Returns its first child, or
// its next sibling when it had none.
htmlnode_info* RemoveKeepingChildren(htmlnode_info* element);
// Sets (adds or replaces) an attribute; a null value writes it without one.
void SetNodeAttribute(htmldoc_info* doc, htmlnode_info* element, const char* name, const char* value);
void RemoveNodeAttribute(htmlnode_info* element, const char* name);
// The node's text (a text node's character data) as a view into the buffer.
inline const char* NodeTextData(const htmldoc_info* doc, const htmlnode_info* node) {
  return doc->text.data() + node->start;
}
inline uint32_t NodeTextLength(const htmlnode_info* node) { return node->end > node->start ? node->end - node->start : 0; }
bool IsElementNode(const htmlnode_info* node);
// A text node whose text is empty or blanks (spaces, tabs, line ends, form feeds) only.
bool IsBlankTextNode(const htmldoc_info* doc, const htmlnode_info* node);
// Document order walk: the next node after `node` (children first), staying inside `top`'s subtree.
htmlnode_info* NextNodeInTree(const htmlnode_info* node, const htmlnode_info* top);
// 1 when every parent, sibling and child link of the tree agrees and no node is its own ancestor.
int CheckTreeIntegrity(const htmlnode_info* root);
// Depth of the deepest node below the root.
uint32_t TreeDepth(const htmlnode_info* root);
// The first element of the name (case ignored) in document order below root, or null.
htmlnode_info* FindFirstElement(htmlnode_info* root, const char* name);
// The document's body: the body element of the html element at the top, else the first body element below root
// (one the parser keeps inside the head, a page pasted in, comes before the document's own in document order).
htmlnode_info* DocumentBody(htmlnode_info* root);

// Deepest element nesting the import accepts (void elements and elements whose end tag may be left out do not
// count); deeper input is refused before the parser sees it.
constexpr uint32_t kHtmlNestingLimit = 512;
