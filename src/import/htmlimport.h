// The working record of one HTML import (`htmlimport_info`), the parse and conversion drivers, and the entry table
// through which the conversion reaches the tree walkers and the attachment rewrite.
#pragma once

#include <cstdint>
#include <cstdio>

#include "import/htmldom.h"
#include "import/htmlparse.h"
#include "platform/api.h"
#include "richtext/cdlist.h"
#include "session/cssmodel.h"

class LSXLsiSession;
struct alter_info;

constexpr int kImportTableLevels = 10;  // level 0 unused, 1 to 9
constexpr int kImportGridRows = 256;
constexpr int kImportGridColumns = 64;
constexpr uint32_t kTableRowsLimit = 255;  // rows of one rich-text table

// One slot of a table level's span grid.
struct importgridcell_info {
  uint8_t span_cols;
  uint8_t span_rows;
  uint16_t cell_flags;  // 2 block origin, 4 hidden by a column span, 8 hidden by a row span
};

struct structstate_info;  // tables, lists and sections (import/structstate.h)

struct htmlimport_info {
  LSXLsiSession* session;
  htmldoc_info* lexer;          // the parse: the document with the parser's counts (owns the tree)
  htmlnode_info* document;      // root of the parsed and repaired tree
  void* list_context;           // walker context: current list context and two stacks
  void* walker_stack1;
  void* walker_stack2;
  cdcursor_info records;        // the record-node list the walkers build
  uint16_t charset_id;          // input character set (171 UTF-8 when nothing names one)
  uint8_t read_as_utf8;         // the parse read the text into UTF-8 from a set the parser has no reader for
  uint16_t import_flags;        // bit 0: the editor is CKeditor or FCKeditor
  uint16_t status;              // last status of the walkers
  uint32_t resolve_local_resources;
  uint32_t resolve_doclinks;
  uint32_t auto_attach_files;
  uint32_t suppress_black_background;
  uint32_t allow_zero_size;
  uint32_t rtl_text;
  uint32_t word2000_document;
  uint32_t editor_lists;
  uint32_t retrieve_url_images;
  uint32_t preserve_image_notes;
  uint32_t body_first_block;
  uint32_t in_pre, in_passthru, in_head, in_style_text, in_anchor_text, anchor_has_image, anchor_hotspot_open;
  htmlnode_info* anchor_element;  // the a whose link is in effect (its text written or its hotspot open), or null
  htmlnode_info* link_to_open;  // a link whose hotspot opens at its next text or picture (after a break), or null
  uint32_t link_goes_on;        // that link's hotspot is opening: the anchor name it carries is written already
  uint32_t skip_children, skip_next_image, heading_restore, page_break_pending, list_pabdef_written;
  uint32_t cell_border_set;
  structstate_info* structure;  // tables, lists and sections: made on first use, released with the record
  NOTEHANDLE marker_note;       // note on which delayed images are marked (entry points leave it empty)
  char* options;                // the import's option text copy
  uint32_t options_size;        // bytes of that copy
  uint32_t heading_fonts[6];    // FONTIDs of H1 to H6
  char icon_font[64];
  uint32_t icon_point_size;
  char* blank_alt_text;
  // tables
  int32_t table_level;          // 0 outside tables, at most 9
  uint8_t table_rows;
  uint8_t table_cols;
  importgridcell_info (*level_cells)[kImportGridRows][kImportGridColumns];  // kImportTableLevels grids, on demand
  uint32_t level_caption_table[kImportTableLevels];
  uint32_t level_tabbed_table[kImportTableLevels];
  uint32_t level_click_table[kImportTableLevels];
  uint16_t level_pabid[kImportTableLevels];
  cdrecord_info* level_node[kImportTableLevels];
  uint16_t cell_border_attr;
  uint16_t cell_border_width;
  cdrecord_info* cell_record;
  cdrecord_info* cell_pabdef;
  cdrecord_info* cell_color_record;
  cdrecord_info* saved_insert_after;
  uint16_t saved_pabid;
  uint16_t body_pabid;
  char base_pathname[512];
  uint32_t base_is_folder;  // the base path is the folder of the page's file (a root path starts at the file system's)
  char page_name[256];      // the name of the page's file in that folder ("" when the page came from no file)
  uint32_t base_element_read;      // the page's base element was looked for (document_base holds what it names)
  char document_base[1024];        // the address the page's base element names, resolved; "" for none
  char image_view[334];
  char walker_text[64];
  char* local_resource_prefix;
  char* db_resource_path;
  char db_resource_replica[28];
  DBHANDLE db_resource_handle;
  // dependency scan
  DBHANDLE source_db;
  DBHANDLE target_db;
  uint32_t overwrite_design;
  const char* exclude_position;
  const TIMEDATE* copy_settings[3];  // handed to the note copy: source replica id, target id, target replica id
  // style sheets
  csssheet_info* style_sheet;
  csssheet_info* style_sheet2;
  uint16_t starting_pabid;
  // fonts
  uint8_t base_point_size;
  uint8_t html_font_sizes[7];
  uint16_t heading_size;
  uint32_t saved_font;
  uint32_t saved_text_color;
  uint32_t font_stack[10];
  uint32_t font_color_stack[10];
  uint16_t font_level;
  char font_color[64];
  char face_names[10][33];
  uint8_t face_ids[10];
  uint16_t face_count;
  uint32_t face_index;
  uint32_t para_text_count;
  // The run of the last empty paragraph our renderer marked (a no-break space and a line break): that paragraph is
  // one of the page's, not an opening one that a table after it may take for its own.
  const cdrecord_info* empty_paragraph_run;
  uint16_t point_size_override;
  // lists
  cdrecord_info* list_pabdefs[50];
  uint16_t list_level;
  // unit factors
  float pixel_multiplier;       // twips per pixel (15)
  float em_multiplier;          // inches per em (0.15)
  float inches_per_cm;
  float inches_per_mm;
  float inches_per_point;
  // page colour
  double paper_color_number;
  void* paper_color_data;
  uint32_t paper_color_length;
  // texts
  char* passthru_start;
  char* passthru_end;
  char* doclink_text;
  char default_view_unid[33];
  void* walker_pointers[4];
  cdlist_info* source_records;
  cdlist_info* target_records;
  uint32_t first_record_flag;
  // text colour of the walk (what font elements, headings and text runs set and restore)
  uint32_t text_color_value;
  uint16_t text_color_index;
  // links: the text node a link builder writes as the link's text (set for one builder call, then cleared)
  htmlnode_info* node_cursor;
  uint32_t anchor_file_hotspot;  // the open link hotspot is a file hotspot (its end is CDHOTSPOTEND)
};

// The parts of the conversion that later pieces provide (null: not built). Each returns a status.
struct htmlimport_walkers {
  // (run, import, head element or root, depth)
  NotesStatus (*convert_head)(alter_info* ai, htmlimport_info* info, htmlnode_info* head, int depth);
  // (run, import, body element or root, depth): builds info->records
  NotesStatus (*convert_body)(alter_info* ai, htmlimport_info* info, htmlnode_info* body, int depth);
  // (run, import, node, depth): the attachment-reference rewrite in the mode of the run's action code
  NotesStatus (*rewrite_attachments)(alter_info* ai, htmlimport_info* info, htmlnode_info* node, int depth);
  // (import, document, depth): the XPage dependency copy
  NotesStatus (*copy_xpage_dependencies)(htmlimport_info* info, htmlnode_info* document, int depth);
};
void SetHtmlImportWalkers(const htmlimport_walkers* walkers);
const htmlimport_walkers* GetHtmlImportWalkers();

// A new zero-filled record for the session (263: null); FreeHtmlImportInfo releases it and what it still holds.
htmlimport_info* NewHtmlImportInfo(LSXLsiSession* session);
void FreeHtmlImportInfo(htmlimport_info* info);
// Releases what the record holds and clears it (the session stays): a kept record made ready for a new parse.
void ClearHtmlImportInfo(htmlimport_info* info);
// Releases the parse (tree and counts) the record holds.
void ReleaseHtmlParse(htmlimport_info* info);

// ---- parse drivers ----
NotesStatus ParseXmlFile(const char* path, const char* words, htmlimport_info* info);
NotesStatus ParseXmlBuffer(const char* buffer, uint32_t length, const char* words, htmlimport_info* info);
NotesStatus ParseHtmlFile(const char* path, const char* words, htmlimport_info* info);
NotesStatus ParseHtmlRichText(cdlist_info* records, const char* words, htmlimport_info* info);
NotesStatus ParseHtmlBuffer(const char* buffer, uint32_t length, const char* words, int checks,
                            htmlimport_info* info, alter_info* ai);

// ---- conversion drivers ----
// 2 when the parse counted errors, 1 warnings only, else the status of the conversion.
NotesStatus ConvertHtmlDocument(const char* words, alter_info* ai, htmlimport_info* info);
NotesStatus ConvertAttachmentReferences(const char* options, alter_info* ai, htmlimport_info* info);
NotesStatus ConvertXPageDependencies(htmlimport_info* info);

// ---- helpers of the drivers ----
// 1 and the charset name (at most 32 characters) in out (33 bytes), else 0 and out empty.
int GetMetaCharset(htmlnode_info* document, char* out);
// An img whose src begins with "http:" or "https:" at the node, its following siblings or below them.
int HasRemoteImages(const htmlnode_info* node);
// Tables nested more than `limit` (0: 8) deep below the node and its following siblings.
int TableNestingExceeds(const htmlnode_info* node, int limit, int depth);
int HasOnlyAttributePairs(const htmlnode_info* element, const char* name1, const char* value1, const char* name2,
                          const char* value2, int lenient);
// Escapes the pass-through runs of the record list (between the record's pass-thru markers) as HTML text.
NotesStatus EscapePassthruRuns(cdlist_info* records, htmlimport_info* info);

// The parse words' parser settings (exposed for the tests and the benchmark).
void ReadParseWords(const char* words, int html, htmlparseoptions_info* options);
// The "char-encoding" that a CharEncoding= / Charset= value names; -1 when it names none.
int EncodingForName(const char* value);
// The character set to read a page (`page`, its bytes) in that the caller names none for: the one a meta element
// names (charset, or the content of an http-equiv Content-Type) in its first 1024 bytes, else the first such meta
// element of the page as a browser reads it, else windows-1252 when the page is no UTF-8 at all (`noUtf8`: bytes
// beyond ASCII, not one UTF-8 letter among them); "" for UTF-8 (a byte-order mark, a page that names it, or any
// other page).
std::string PageCharset(const uint8_t* page, size_t length, bool noUtf8);
// Whether the bytes are no UTF-8 at all, as PageCharset takes it.
bool BytesAreNoUtf8(const uint8_t* data, size_t length);
