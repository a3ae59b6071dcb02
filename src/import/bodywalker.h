// The body walker of the HTML import: one pass over the parsed tree that turns every element into rich-text records
// at the import's record cursor (htmlimport_info::records), and the table of per-element entries through which the
// converters of links, images, tables, lists, sections, form fields and layers join the walk.
//
// The walker itself handles text, br, font, style, script, button, the blocks div, p, pre, blockquote and center,
// the headings h1 to h6, hr and head. Every other element with a converter of its own is reached through the
// entries below; an entry left empty walks the element as plain content (its text is kept, block-like elements are
// kept apart by a paragraph break) and logs one line at debug level 3.
#pragma once

#include <strings.h>

#include <cstdint>
#include <string>

#include "import/htmldom.h"
#include "platform/api.h"
#include "session/nocase.h"

struct alter_info;
struct htmlimport_info;

// What an element's entry asks the walker to do next.
enum BodyWalkStep : int {
  kWalkChildren = 0,  // walk the children (unless info->skip_children was set), then run the closing entry
  kWalkSkip = 1,      // go on with the next sibling at once: no children, no closing entry
  kWalkLeave = 2,     // return from this sibling list: the remaining siblings are not walked
  kWalkHandled = 3,   // (section entry only) the element was handled: no paragraph of its own; children and
                      // closing entry as kWalkChildren
};

// (run, import, element, depth of the element's children) -> a BodyWalkStep.
using BodyEntryFn = int (*)(alter_info* ai, htmlimport_info* info, htmlnode_info* element, int depth);
// (run, import, element, depth of the element's children): the element's closing step, after its children.
using BodyCloseFn = void (*)(alter_info* ai, htmlimport_info* info, htmlnode_info* element, int depth);

// Per-element entries of the walk. Process-wide; filled by the installers below. Null: the element is walked as
// plain content. An entry keeps its failures out of info->status unless the import must end: a status there (the
// first failed record append or writer call) ends the walk and the import with it, and the item is left unchanged.
struct htmlbodyentries_info {
  // a: link or named anchor. May set info->anchor_hotspot_open (a link hotspot stays open over the children) and
  // info->in_anchor_text (text nodes are skipped). The walker's own closing step of that a ends the hotspot; an a
  // nested in it is not passed here (but for a named anchor) and its closing leaves the link going on.
  BodyEntryFn anchor;
  // body: page colour and class at entry; attachments the text did not place at the end.
  BodyEntryFn body;
  BodyCloseFn body_end;
  // span: pass-through HTML begin and end.
  BodyEntryFn span;
  BodyCloseFn span_end;
  // img, v:imagedata (info->skip_next_image is handled by the walker before the entry is called).
  BodyEntryFn image;
  // table (may answer kWalkSkip), tr (may answer kWalkSkip), td and th (may answer kWalkLeave).
  BodyEntryFn table;
  BodyCloseFn table_end;
  BodyEntryFn row;
  BodyEntryFn cell;
  // ul, ol: list entry and end; li: list item.
  BodyEntryFn list;
  BodyCloseFn list_end;
  BodyEntryFn list_item;
  // dl: line breaks at entry and end.
  BodyEntryFn definition_list;
  BodyCloseFn definition_list_end;
  // input, textarea.
  BodyEntryFn form_field;
  // abbr, acronym: pop-up hotspot from the title.
  BodyEntryFn popup;
  BodyCloseFn popup_end;
  // div entry: collapsible-section markup. kWalkHandled when a section with a title was written (the paragraph
  // rules of the div are then left out), kWalkChildren to go on with them.
  BodyEntryFn section;
  // div closing step of a div whose class begins with "RTSection" (and is no header or content div of a section).
  BodyCloseFn section_end;
  // A positioned div that is not hidden: a layer. Its children are walked and the div closing step runs.
  BodyEntryFn layer;
};

// The table the walker reads.
htmlbodyentries_info* BodyWalkerEntries();
// The installers of the entries, called once when the import is registered (a session is made): each fills the
// entries of its converters. Lists, tables, sections, body, span, dl, abbr and acronym
// (bodyentries_structure.cpp); links, images, form fields and layers (bodyentries_inline.cpp).
void InstallStructureEntries(htmlbodyentries_info* entries);
void InstallInlineEntries(htmlbodyentries_info* entries);

// Walks node and its following siblings with their subtrees (depth 1 for the document). Record statuses are kept
// in info->status: the first failing record append ends the walk (the remaining nodes are not converted).
void ConvertBodyNode(alter_info* ai, htmlimport_info* info, htmlnode_info* node, int depth);

// ---- helpers the entries share with the walker ----

// Whether a block names right to left as its own direction: by its dir attribute, else by its direction property.
bool BlockNamesRightToLeft(htmlimport_info* info, htmlnode_info* node);

// Whether an element shows right to left: the direction it names, else the nearest one named up the tree.
bool ShowsRightToLeftOf(htmlimport_info* info, htmlnode_info* node);

// A paragraph whose count of text (the run lengths plus 20 for each run) is above this ends at its next line break.
constexpr uint32_t kParagraphTextMax = 16000;

// The plain-content separation of a block-like element walked without its converter: when the paragraph holds
// text, a paragraph break (CDPARAGRAPH, CDPABREFERENCE of the current definition, an empty run).
void WritePlainBreak(alter_info* ai, htmlimport_info* info);
// Writes one record at the import's cursor (through the run's writer, whose record target is the cursor while an
// import runs); a failure is kept in info->status (the first one wins) and returned.
NotesStatus WriteImportRecord(alter_info* ai, htmlimport_info* info, const void* record, uint16_t signature,
                              uint32_t length);
// The element is a paragraph block (p, h1 to h6, ul, ol, pre, blockquote, div, align, center).
bool IsParagraphBlock(const htmlnode_info* node);
// Whether the line break after the text node ends the text's own run (the closing break of a paragraph whose run
// follows a link, as our renderer writes it).
bool BreakEndsTextRun(const htmlimport_info* info, const htmlnode_info* node);
// The bytes of the no-break space our renderer wrote at the end of such a text when the break was a run of its own
// (not a character of the text); 0 when there is none.
uint32_t RenderedSpaceBeforeBreak(const htmlimport_info* info, const htmlnode_info* node);
// Element name comparisons (case ignored); false for texts and other nodes without a name. The walkers ask it many
// times for each piece of text: most names differ in their first letter, which is told without a call.
inline bool IsNamed(const htmlnode_info* node, const char* name) {
  return node != nullptr && node->element != nullptr && (node->element[0] | 0x20) == (name[0] | 0x20) &&
         NoCaseCmp(node->element, name) == 0;
}

// ---- the paragraph machinery, for the entries that start paragraphs of their own (lists) ----

// Before a paragraph style is parsed (inside a table or not).
void ImportResetParagraphRequest(alter_info* ai, bool inTable);
// Parses a paragraph style text into the run's request.
void ImportParseParagraphRequest(alter_info* ai, htmlimport_info* info, const std::string& text);
// Applies the request to a definition (kPabDefinitionMax bytes).
void ImportApplyParagraphRequest(alter_info* ai, uint8_t* definition);
// A copy of the current definition with the next free id.
void ImportNewParagraphDefinition(alter_info* ai, uint8_t* out);
