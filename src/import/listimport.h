// Body-walker rules for the HTML structures that have rich-text counterparts of their own: ordered, unordered and
// check lists (list paragraphs with bullets or numbering), definition lists (line breaks), the collapsible sections
// our renderer writes (native sections), the body (page colour; at its end, attachments the text did not place),
// pass-through spans (pass-through HTML) and abbr / acronym (pop-up hotspots showing their title).
#pragma once

#include <cstdint>

#include "import/htmldom.h"
#include "platform/api.h"

struct alter_info;
struct htmlimport_info;

// The list paragraph style keyword of a list, an item or a closing list (rule 0 entry, 1 item, 2 closing), or ""
// (an item outside a list).
const char* ListKindOf(htmlimport_info* info, htmlnode_info* element, int rule);

// Entries return kEntryWalk / kEntrySkip / kEntryLeave (tableimport.h).
int ImportListEntry(alter_info* ai, htmlimport_info* info, htmlnode_info* list, int depth);
void ImportListClosing(alter_info* ai, htmlimport_info* info, htmlnode_info* list, int depth);
int ImportListItemEntry(alter_info* ai, htmlimport_info* info, htmlnode_info* item, int depth);
int ImportDefinitionList(alter_info* ai, htmlimport_info* info, htmlnode_info* dl, int depth);  // entry and closing

// Section part of the div entry: 1 when the div was recognised as a section and its title ends the block entry
// (the paragraph rules are not to follow), else 0. The closing step closes a section div.
int ImportSectionDivEntry(alter_info* ai, htmlimport_info* info, htmlnode_info* div, int depth);
void ImportSectionDivClosing(alter_info* ai, htmlimport_info* info, htmlnode_info* div, int depth);

int ImportBodyEntry(alter_info* ai, htmlimport_info* info, htmlnode_info* body, int depth);
void ImportBodyClosing(alter_info* ai, htmlimport_info* info, htmlnode_info* body, int depth);

int ImportSpanEntry(alter_info* ai, htmlimport_info* info, htmlnode_info* span, int depth);
void ImportSpanClosing(alter_info* ai, htmlimport_info* info, htmlnode_info* span, int depth);

int ImportPopupEntry(alter_info* ai, htmlimport_info* info, htmlnode_info* element, int depth);  // abbr, acronym
void ImportPopupClosing(alter_info* ai, htmlimport_info* info, htmlnode_info* element, int depth);
