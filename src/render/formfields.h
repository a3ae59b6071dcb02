// The writers of a form's interactive parts: fields (a CDFIELD with its companion records), keyword option lists,
// buttons, embedded controls and embedded views, and the passthrough HTML blocks that reach the output unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/api.h"
#include "render/renderinfo.h"
#include "render/writertable.h"

struct cdrecord_info;

// Modes of ProcessXMLKeyword.
constexpr uint16_t kKeywordTextInputs = 0;     // text inputs of the selected options
constexpr uint16_t kKeywordCheckedBoxes = 1;   // checked boxes of the selected options
constexpr uint16_t kKeywordAllBoxes = 2;       // a box for every option, checked by its state

// The working copy of an option text or a name: longer texts are cut at a whole character.
constexpr size_t kOptionTextLimit = 4095;

// Renders the field group at current_node (a CDBEGIN bracketing a CDFIELD or CDEMBEDDEDCTL, or the CDFIELD of an
// unbracketed group) as a disabled input, a select or a fieldset of boxes, filled from the session's rendered note.
// When the render writes back into rich text with html_into_rich_text 2, the group's records are copied instead.
// current_node ends after the group's CDEND (bracketed) or on the group's last record (unbracketed). Always 0.
NotesStatus ProcessXMLField(render_info* ri, uint16_t nestedDatatype);

// Renders a keyword options record (keyword, or current_node when null) in the mode. 257 without a record;
// otherwise 0. current_node is not moved.
NotesStatus ProcessXMLKeyword(render_info* ri, cdrecord_info* keyword, uint16_t mode);

// The CDBUTTON at current_node: its label in its font, inside the button markup. Always 0.
NotesStatus ProcessXMLButton(render_info* ri);
// The embedded control of the CDV4HOTSPOTBEGIN (type 28 or 35) at current_node. 0; 257 for a control type that is
// not rendered (nothing written).
NotesStatus ProcessXMLEmbeddedCtl(render_info* ri);
// The embedded view of the CDV4HOTSPOTBEGIN (type 19) at current_node: a box holding a row of the view's column
// titles. 0; 0x404 when the view's columns cannot be read (nothing written).
NotesStatus ProcessXMLEmbeddedView(render_info* ri);

// Copies the passthrough block that begins at current_node into the output unchanged; current_node ends on the
// block's CDHTMLEND (or where the walk stopped). Always 0.
NotesStatus ProcessXMLPassthru(render_info* ri, uint16_t signature);

// The label and value of an option text ("Label | value"): the label before the first bar without trailing blanks,
// the value after it without leading blanks (each the whole text when that leaves nothing); without a bar (or with
// the bar first) both are the whole text, the value without leading blanks. hasBar tells which.
void SplitOptionText(const char* text, size_t length, std::string* label, std::string* value, bool* hasBar);

// Lists the field, keyword, button, control, view and passthrough writers in the writer table.
void ListFormWriters(RenderWriterFn* table);
