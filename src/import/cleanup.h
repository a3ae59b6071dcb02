// The import's own passes over the parsed tree, run after the parser's clean-up.
#pragma once

#include "import/htmldom.h"

// Each pass walks the node, its following siblings and (unless said) their descendants.
// A div without attributes whose first child is a p is replaced by its children.
void UnwrapParagraphDivs(htmldoc_info* doc, htmlnode_info* node);
// thead, tbody and tfoot are replaced by their children.
// dir and menu elements are shown as the bulleted lists they are: they become ul elements.
void ReadOldListsAsLists(htmldoc_info* doc, htmlnode_info* node);
void UnwrapTableSections(htmldoc_info* doc, htmlnode_info* node);
// What a parser leaves in a table inside svg or math, mended as a browser reads it: the rows an element other than
// the table's own holds are the table's; what column settings hold follows them; cells standing in the table itself
// get a row; a row begun inside a row follows it, with the cells after it; what a table with rows holds
// outside its rows and cells, captions and column settings (text and other elements, tables among them) is moved
// before the table, in its order.
void MendTableRows(htmldoc_info* doc, htmlnode_info* node);
// Trailing br and empty wrappers of table cells, list items and the body; a blank between a br and a block.
void CleanTableCellBlanks(htmldoc_info* doc, htmlnode_info* node);
// An empty a element without a link whose name an earlier a of the page holds is removed (nothing shows it, and
// links to the name lead to the first); so is an empty div or span that holds only such a name as its id.
void DropRepeatedEmptyAnchors(htmldoc_info* doc, htmlnode_info* node);
// rowspan of td and th bounded by the rows that follow.
void ClampRowSpans(htmldoc_info* doc, htmlnode_info* node);
// form and input elements among the node and its following siblings (not below) replaced by their children.
void UnwrapFormInputs(htmldoc_info* doc, htmlnode_info* node);
// The presentational clean-up of one element: "-moz" declarations, equal adjacent spans, a following blank.
// Returns the node where the clean-up goes on.
htmlnode_info* CleanImportedNode(htmldoc_info* doc, htmlnode_info* node);
// Runs CleanImportedNode over the whole tree.
void CleanImportedTree(htmldoc_info* doc);
int MergeAdjacentSpans(htmldoc_info* doc, htmlnode_info* node, htmlnode_info** next);
int AbsorbTrailingSpace(htmldoc_info* doc, htmlnode_info* node, htmlnode_info** next);
// The Word 2000 clean-up, on any document: Word's conditional sections pruned (their texts kept), its style
// verbiage (style and meta elements, comments) dropped, span and font elements replaced by their content, "o:p"
// replaced by its content, empty paragraphs dropped, Word's list paragraphs made list items of ul or ol, and the
// style, lang and Word class attributes removed; then the elements left empty are dropped.
void CleanWordMarkup(htmldoc_info* doc);
// Removes every "-moz" declaration from a style text; 1 when something was removed.
int StripMozDeclarations(std::string& style);
