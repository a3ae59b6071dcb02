// The printer of the HTML import's tree: HTML 4.01 or XHTML 1.0 in UTF-8, the write-back's HTML part printer.
#pragma once

#include <string>

#include "import/htmldom.h"

// Prints from `first` on (following next links; the whole document when first is null). With xhtml, the output is
// well-formed XML: void elements closed with " />", valueless attributes written name="name", raw text and
// comments kept well-formed, names that XML cannot hold left out. `insertion`, when given, is written once at the
// start of the body element's content.
// An HTML print of a whole parsed document reads back to a document that prints the same bytes.
void PrintHtmlTree(const htmldoc_info* doc, const htmlnode_info* first, int xhtml, std::string& out,
                   const char* insertion = nullptr);
// One print of the tree as it stands (the rules that leave the parser's own copies to it, without the read back).
void PrintHtmlTreeOnce(const htmldoc_info* doc, const htmlnode_info* first, int xhtml, std::string& out,
                       const char* insertion = nullptr);

// One line per node in document order ("depth type name attributes | text"): two trees with the same dump have
// the same nodes, names, attributes and texts.
std::string DumpHtmlTree(const htmldoc_info* doc);
