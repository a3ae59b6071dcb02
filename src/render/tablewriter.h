// The table writer of the renderer: one rich-text table (with the tables nested in it) as an HTML table element,
// its rows and cells, and the tabbed, caption and click forms. Shared between the files of the table writer.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/api.h"
#include "render/renderinfo.h"
#include "render/writertable.h"
#include "richtext/cdlist.h"

// State of one table call (a nested table gets its own).
struct tablecall_info {
  bool has_other = false;
  std::string other_text;          // the attributes record's other attributes, trimmed
  bool has_caption = false;
  std::string caption_text;
  cdrecord_info* idname_node = nullptr;
  cdrecord_info* border_node = nullptr;
  bool started_on_bracket = false;
  bool seen_table_begin = false;   // CDIDNAME records are read only before it
  bool style_present = false;
  bool first_row_merged = false;
  bool all_borders_single = true;
  int datatable_kind = 0;
  long id_border = -1;              // notes.ini "DrovantixEnableIDBorder", read once per call
  NotesStatus status = 0;
};

// Renders the table at current_node (its pre-table record, the bracket around it or its table begin; or a cell of
// a table continued from an earlier run) and leaves current_node after the table's end.
NotesStatus PrXMLTbl(render_info* ri, uint16_t nestedDatatype, uint16_t nestingLevel);

// Lists the table writers in the writer table.
void ListTableWriters(RenderWriterFn* table);

// A table of the outermost level left open at the end of a run that keeps the document open: the cell is closed,
// "</table>" ends the output for now and the table's close tags leave the pending stack (table_open, row_open).
// The next run's first cell takes them back.
void SuspendOpenTable(render_info* ri);

// ---- shared pieces (table.cpp) ----
bool OtherGives(const tablecall_info& call, const char* key);
// Closes through the pending stack at the output's end.
int CloseTo(render_info* ri, const char* tag, int requirePresent, int tableGuard, int listGuard);
void StyleAdd(render_info* ri, const std::string& text);
// Writes the collected declarations as the element's style attribute (quoted for their text) and clears them.
void PutStyleAttribute(render_info* ri);
bool StyleHas(render_info* ri, const char* property);
inline unsigned TwipsToPixels(unsigned twips) { return twips * 96u / 1440u; }
inline uint16_t TableLevel(const render_info* ri) {
  return ri->settings.table_level < kRenderTableLevels ? ri->settings.table_level : kRenderTableLevels - 1;
}
inline bool IsEpub(const render_info* ri) { return (ri->settings.option_flags5 & kOptEPubOutput) != 0; }
// The first-row column widths of a table level (twips; 0 ends them).
uint16_t* ColumnWidths(uint16_t level);
// The pre-table record and the table begin of a cell (its loader extras, else the context's last pre-table).
cdrecord_info* PretableOf(const render_info* ri, const cdrecord_info* cell);
cdrecord_info* TableBeginOf(const cdrecord_info* cell);
// Copies the other attributes of an attributes record (CDIDNAME or its cell form), trimmed; false when empty.
bool ReadOtherAttributes(const cdrecord_info* idname, std::string* out);
// A text of the attributes record: 0 id, 1 class, 2 style, 3 title, 4 other, 5 name (empty when out of bounds).
std::string IdNameText(const cdrecord_info* idname, int which);
// Takes "Key=" out of the text; true with its value when it was there.
bool TakeSetting(std::string* text, const char* key, std::string* value);
// Attribute value (apostrophe-quoted form); the author's other attributes as name="value" pairs.
std::string AttrValue(const std::string& text);
// Attribute text already escaped for its quote: LMBCS characters beyond ASCII as references, control bytes out.
std::string AsciiAttribute(const std::string& escaped);
// An author's id as a valid id token of the current document, made as every id of the document is
// (MakeElementId, behind the document's prefix in a collection's single file).
std::string IdValue(const render_info* ri, const std::string& text);
// The author's other attributes as name="value" pairs (an id among them made as IdValue makes it).
std::string RawAttributes(const render_info* ri, const std::string& text, const std::string& written,
                          std::initializer_list<const char*> later);

// ---- the cell handler (tablecell.cpp) ----
// 0 and *returnNow clear: back to the record loop; *returnNow set: PrXMLTbl returns the status.
NotesStatus RenderTableCell(render_info* ri, tablecall_info& call, uint16_t nestedDatatype, uint16_t nestingLevel,
                            bool* returnNow);
// The background colour of a cell: attribute text into attrs, declarations into the style text.
void WriteCellBackground(render_info* ri, cdrecord_info* cell, std::string* attrs, bool gradientFromStart);

// ---- tabbed, caption and click tables (tabbed.cpp) ----
// At the pre-table record: the kind of the table, its counts and the tab list.
NotesStatus TablePretableKinds(render_info* ri, cdrecord_info* pretable);
// At a row start, before the row element: the static tab header row and the caption header row.
NotesStatus WriteTableHeaderRows(render_info* ri, cdrecord_info* position, cdrecord_info* cell);
// After "<tr": the row attributes of the three kinds; false when the table is plain.
bool WriteSpecialRowAttributes(render_info* ri, tablecall_info& call, cdrecord_info* position, cdrecord_info* cell);
