// Read-only queries over the parsed tree of the HTML import.
#pragma once

#include <cstdint>

#include "import/htmldom.h"

struct htmlimport_info;

// The first attribute of the name (case ignored), or null.
const htmlattr_info* FindAttribute(const htmlnode_info* element, const char* name);
// Its value; "" for an attribute written without one; null when absent.
const char* GetAttributeValue(const htmlnode_info* element, const char* name);
// The element's value, else that of the nearest ancestor start tag named name1, else of the nearest start tag
// named name2 above that ancestor.
const char* GetInheritedAttribute(const htmlnode_info* element, const char* attribute, const char* name1,
                                  const char* name2);
// What browsers never show: an element the page marks hidden (one that "find in page" reveals aside), a template's
// content, the fallbacks for a missing plug-in or frame and what a frame holds, and the parentheses around ruby text
// (which browsers that show ruby leave out). Its content is neither text nor a line of the page.
bool IsNeverShown(const htmlnode_info* node);
// The nearest ancestor (from the parent up) with the element name (case ignored).
htmlnode_info* FindAncestorByName(const htmlnode_info* node, const char* name);
// The nearest ancestor named one of the two; the number of ancestors named one of the two.
htmlnode_info* FindAncestorByNames(const htmlnode_info* node, const char* name1, const char* name2);
int CountAncestorsByName(const htmlnode_info* node, const char* name1, const char* name2);
// The node itself when it has the tag, else a descendant within depth levels (texts skipped): depth first in child
// order, or (depthFirst 0) all children first and then their subtrees.
htmlnode_info* FindDescendantByTag(htmlnode_info* node, uint16_t tag, int depth, int depthFirst);
// Over the sibling chain from first: every sibling, then each sibling's subtree. With afterNode, hits are skipped
// until that node has been met (*passed, shared through the search).
htmlnode_info* FindElementByName(htmlnode_info* first, const char* name1, const char* name2,
                                 const htmlnode_info* afterNode, int* passed);
htmlnode_info* FindElementByAttribute(const htmlimport_info* info, htmlnode_info* first, const char* element,
                                      const char* attribute, const char* value, int contains);
// The first text node with text in document order from node (itself included), not afterNode, ending after
// minimumEnd (the after-node raises it to its end).
htmlnode_info* FindNextTextNode(htmlnode_info* node, const htmlnode_info* afterNode, uint32_t minimumEnd);
htmlnode_info* FindNextNonBlankTextNode(const htmldoc_info* doc, htmlnode_info* node, const htmlnode_info* afterNode,
                                        uint32_t minimumEnd);
htmlnode_info* MatchNextTextNode(const htmldoc_info* doc, htmlnode_info* node, const htmlnode_info* afterNode,
                                 const char* wanted, int prefix);
// The node's text translated into LMBCS (from the import's character set) into buffer (size bytes, always
// terminated); the default text when there is nothing. Returns the length written.
uint32_t GetNodeText(const htmlimport_info* info, const htmlnode_info* node, char* buffer, uint32_t size,
                     const char* defaultText, int trim, uint32_t skip);
