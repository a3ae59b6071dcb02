// The render context (render_info): the one record that carries a conversion of rich text into HTML 4.01,
// XHTML 1.0 or plain text. It has two parts, in this order:
//   - the run part (renderrun_info): the state of the records being rendered; LSXLsiSession::ResetXMLProperties
//     frees its four owned blocks and clears it as a whole before a further run;
//   - the settings part (rendersettings_info): the conversion's settings, filled from the option text by
//     LSXLsiSession::PreprocessXMLProperties, the output buffer, the texts the context owns and the run state that
//     outlives a reset.
// A context is zero-filled when made (TrackedAlloc with zero set); every field's zero is its empty state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "platform/api.h"
#include "platform/records/types.h"
#include "render/scratch.h"
#include "session/renderstream.h"

class LSXLsiSession;
class ZeltoRTChunk;
class ZeltoRTItem;
class ZeltoCollection;
struct cdrecord_info;
struct csssheet_info;
struct cssrule_info;
struct zipstorage;
struct _Image_Offset_Info;

// Sizes of the per-level tables.
constexpr int kRenderTableLevels = 10;      // table nesting levels 0 to 9
constexpr int kRenderNestLevels = 50;       // list and hotspot levels
constexpr int kRenderPabNodes = 2048;       // first block of collected paragraph definitions (grows as needed)
constexpr int kRenderPabNodeLimit = 65535;  // collected paragraph definitions (entries 1 to 65,535)
constexpr int kRenderStyleNames = 256;      // collected style names (entries 1 to 255)
constexpr int kRenderStyleMappings = 10;
constexpr int kRenderInternTexts = 1024;
constexpr int kRenderPabClasses = 2048;        // first block of paragraph class rules (grows as needed)
constexpr int kRenderPabClassLimit = 65535;    // paragraph class rules
constexpr int kRenderPabIdLists = 512;
constexpr int kRenderBorderClasses = 64;
constexpr int kRenderPabRegistry = 512;        // first block of registered list definitions (grows as needed)
constexpr int kRenderPabRegistryLimit = 65535; // registered list definitions
constexpr int kRenderPabIds = 65536;           // tables with an entry per paragraph definition id

// Sizes of the settings' fixed texts.
constexpr size_t kRenderExtensionSize = 64;     // 63 characters
constexpr size_t kRenderBasePathSize = 256;     // 255 characters
constexpr size_t kRenderFaceNameSize = 32;      // generic face names
constexpr size_t kRenderFaceFamilySize = 64;    // substitutes and the symbol family
constexpr size_t kRenderIconFontSize = 64;
constexpr int kRenderFaces = 5;

using cdnode = cdrecord_info*;

// What the paragraph writer works out once per definition or class text of a run rather than once per paragraph
// (pabregistry.cpp, paragraph.cpp, itemstylemap.cpp). Each entry records what it was worked out from; a zero entry is unknown.
struct renderpabkept_info {
  // The governing definition (an index in pab_nodes, 0: none) of the references to id numbered from from up to
  // (not including) to, worked out over count collected nodes with the remap pairs at remap.
  struct governing_entry {
    const uint16_t* remap;
    uint32_t from, to;
    uint16_t remap_count, count, id, index;
    bool known;
  } governing[4];
  // The first registered definition of a (remapped) id, null for none.
  struct registered_entry {
    cdrecord_info* definition;
    uint16_t id;
    bool known;
  } registered[4];
  // The facts of the class text at facts_class (an interned text of the run): its length, where it names
  // "list-style-type: " (-1: nowhere), the list style type it names (paragraph.cpp's numbering), and whether it
  // names a list image, a padding-left and a margin-left.
  const char* facts_class;
  uint32_t facts_length;
  int32_t facts_type_at;
  uint8_t facts_style_type;
  bool facts_image, facts_padding, facts_margin;
  // The serials of the list item and list tag the thread keeps copies of, when they were made in this run (0: none).
  uint64_t item_serial, list_serial;
  // Whether the item renderer_item has a renderer list of style mappings (itemstylemap.h), when known.
  const ZeltoRTItem* renderer_item;
  bool renderer_known, renderer_list;
};

// The run part.
struct renderrun_info {
  LSXLsiSession* session;            // the owning session (written by option processing)
  cdnode current_node;
  void* current_cell;
  cdnode end_node;
  const void* survey;                // the document frame's record survey while the frame is written (survey.h)
  // While a walk runs on the context: what the walker, the run writer and the paragraph writer keep per thread,
  // this thread's (walker.h, RenderKeptSlot). A thread-local variable of the shared library costs a call to the
  // runtime at every use; the walk looks them up once. Null outside a walk (the writers then look them up).
  void* thread_kept[3];
  zipstorage* zip_archive;
  const char* zip_entry_name;
  uint32_t zip_new_entry;
  uint32_t in_link;
  uint16_t html_into_rich_text;
  cdnode section_bars[kRenderNestLevels];
  uint16_t max_pab_id;
  uint32_t table_full_width[kRenderTableLevels];
  uint32_t table_in_div[kRenderTableLevels];
  uint32_t table_fixed_layout[kRenderTableLevels];
  uint32_t mail_header_tabs;
  uint32_t no_borders[kRenderTableLevels];
  uint16_t table_width[kRenderTableLevels];
  int16_t table_border_mode[kRenderTableLevels];
  char cell_background[kRenderTableLevels][20];
  cdnode table_level_cells[kRenderTableLevels];
  uint32_t base_font_pass;
  uint32_t newline_on_paragraph;     // written by option processing
  uint32_t table_open;
  uint32_t row_open;
  uint32_t leave_open;
  uint32_t paragraph_open;
  uint32_t substitute_text_active;
  uint32_t direction_set;            // "ForceDirection=" (written by option processing)
  cdnode* pab_nodes;                 // owned block of pab_node_capacity nodes (entry 0 unused)
  uint32_t pab_node_capacity;
  uint16_t pab_node_count;
  // The collected definitions ordered for look-ups by id (pabregistry.cpp): owned, pab_order_count keys of
  // remapped id << 16 | index, made over pab_node_count nodes with the remap pairs at pab_order_remap; null when
  // there are few definitions or it is not made yet.
  uint32_t* pab_order;
  const uint16_t* pab_order_remap;
  uint16_t pab_order_count, pab_order_nodes, pab_order_remap_count;
  bool pab_order_numbered;           // the collected nodes' numbers grow with their index
  uint16_t cur_pab_index;
  uint16_t prev_pab_index;
  renderpabkept_info pab_kept;        // (reset with the run and with the run tables)
  cdnode style_name_nodes[kRenderStyleNames];
  void* style_mapping_in_force;
  uint16_t open_style_mapping_count;
  void* open_style_mappings[kRenderStyleMappings];
  uint32_t language_set;
  uint32_t language_id;
  char language_tag[32];
  char part_file_name[256];
  uint8_t originator_id[28];
  uint16_t pab_class_count;
  uint16_t intern_count;
  uint16_t hidden_pab_count;
  uint16_t hide_formula_count;
  uint16_t hide_flag_count;
  uint32_t output_capacity;
  uint32_t output_length;            // bytes in the output buffer
  // Render streams 1 and 2 (stream_1, stream_2) and the write position of stream 3 (output_end, streams.pos3).
  // Stream 3's area and the output kind belong to the settings: RenderStreams links them before a write.
  renderstreams_info streams;
  // The renderer's working texts (bounded scratch streams, freed by the reset).
  scratchstream_info stream_1;
  scratchstream_info stream_2;
  uint8_t base64_held[57];           // bytes an intermediate base64 flush left for the next one (a line's worth)
  uint8_t base64_held_length;
  uint32_t ics_column;               // octets on the current line of iCalendar text (it goes on across flushes)
  const char* nbsp_text;             // "&nbsp;" or "&#160;" (written by option processing)
  void* resume_cell[kRenderTableLevels];
  uint32_t resume_pending[kRenderTableLevels];
  uint16_t hotspot_level;
  cdnode list_level_nodes[kRenderNestLevels];
  uint16_t list_level;
  uint8_t font_face_counts[256];
  uint8_t font_size_counts[256];
  uint8_t font_color_counts[256];
  uint32_t has_caption_tables;
  uint32_t has_click_tables;
  uint32_t has_tabbed_tables;
  uint32_t has_sections;
  char* intern_table[kRenderInternTexts];
  // The paragraph class rules (frame.cpp), pab_class_count of them: owned arrays of pab_class_capacity texts and
  // ids, and an owned table of kRenderPabIds entries giving for each remapped id 1 + the index of its first rule
  // (0: none).
  const char** pab_class_texts;
  uint16_t* pab_class_ids;
  uint16_t* pab_class_first;
  uint32_t pab_class_capacity;
  uint16_t hidden_pab_ids[kRenderPabIdLists];
  uint16_t hide_formula_pab_ids[kRenderPabIdLists];
  int32_t hide_formula_results[kRenderPabIdLists];
  uint16_t hide_flag_pab_ids[kRenderPabIdLists];
  char* border_class_texts[kRenderBorderClasses];
  char border_class_codes[kRenderBorderClasses][5];
  char* wiki_resolver;               // owned
  // While a chunk's document is rendered: the option text it was asked with, from which the address of the wiki
  // link resolver is made when the first wiki link needs it (wiki_resolver still null).
  const char* wiki_options;
  uint16_t border_class_count;
  uint16_t table_count;
  uint16_t table_numbers[kRenderTableLevels];
  uint32_t table_tabbed[kRenderTableLevels];
  uint32_t table_caption[kRenderTableLevels];
  uint32_t table_click[kRenderTableLevels];
  uint16_t table_tab_count[kRenderTableLevels];
  uint16_t table_row_count[kRenderTableLevels];
  uint16_t section_counter;
  uint16_t paragraphs_suppressed;
  // The registered list definitions (pabregistry.cpp), pab_registry_count of them in the order registered: owned
  // arrays of pab_registry_capacity nodes and of, for each, 1 + the next entry with the same definition id (0:
  // none), and an owned table of kRenderPabIds entries giving for each definition id 1 + its first entry.
  cdnode* pab_registry;
  uint16_t* pab_registry_next;
  uint16_t* pab_registry_first;
  uint32_t pab_registry_capacity;
  uint16_t pab_registry_count;
  cdnode current_pretable;
  cdnode table_begin_node;
  cdnode table_label_font;
  uint16_t cell_padding_h[kRenderTableLevels];
  uint16_t cell_padding_v[kRenderTableLevels];
  FONTID current_run_font;
  // output descriptor: the write position is streams.pos3
  uint16_t part_file_count;
  uint16_t attachment_number;
  FILE* part_file;                   // the spilled output, in memory (open_memstream into the two below)
  char* part_file_bytes;             // its bytes once part_file is closed (malloc'd; the closer frees them)
  size_t part_file_size;
  FILE* caller_file;
  void* pending_close_tags;
  void* spare_close_tags;            // popped nodes kept for the next pushes; freed with the pending ones
  void* anchor_ids;                  // the ids of the anchors written (docids.cpp); freed with the run
  uint16_t last_pab_id;
  ZeltoRTChunk* rt_chunk;
  ZeltoRTItem* rt_item;
  ZeltoCollection* export_collection;
  uint16_t layer_base_level;
  uint16_t* pab_remap_from;          // owned
  uint16_t* pab_remap_to;            // owned
  uint16_t pab_remap_count;
  // The remap pairs ordered for look-ups by id (pabregistry.cpp): owned, pab_remap_order_count keys of from id
  // << 16 | pair index, made over the pairs at pab_remap_order_of; null when there are few pairs or it is not
  // made yet (a new set of pairs clears pab_remap_order_of).
  uint32_t* pab_remap_order;
  const uint16_t* pab_remap_order_of;
  uint16_t pab_remap_order_count;
  uint32_t hidden_cell_mark;         // set by a paragraph reference whose paragraph is hidden in a table cell
  // FaceNameOf's last answer for each of its two kinds (the item's faces and the settings' face map stay as they
  // are while a run renders): the item and face asked, the symbol font group the answer set (0: none), the name.
  const ZeltoRTItem* face_cache_item[2];
  uint16_t face_cache_face[2];       // the face + 1; 0: nothing kept
  uint16_t face_cache_group[2];
  uint16_t face_cache_length[2];     // of the name
  char face_cache_name[2][kRenderFaceFamilySize];
  // A collection's single file holds many documents: each one's ids carry a prefix of their own ("d<n>-"), so
  // that the ids two documents share stay apart. Empty outside that file and before its first document.
  char id_prefix[16];
  uint32_t id_documents;             // documents begun by the collection markers
  UNIVERSALNOTEID id_document;       // the document the prefix belongs to (zero: none)
};

// The settings part. Texts marked owned are session-pool copies, freed by LSXLsiSession::CleanupXMLProperties; a
// null text means the option was not given.
struct rendersettings_info {
  uint16_t improvement_count;
  char* option_text;                 // owned: the conversion option text, set by the caller
  char* output_buffer;               // stream 3; owned by the conversion entry unless the caller's
  const char* final_close_text;
  uint16_t line_length;              // 0: no wrapping
  uint32_t flush_size;               // 0: no flushing
  uint32_t output_charset_info;
  uint8_t replica_id[8];
  FONTID global_font;
  uint16_t output_csid;              // "CharsetNum=", "Charset="
  uint16_t tab_width;                // "PreserveTabs="
  uint16_t output_kind;              // kOutputPlain, kOutputHtml401, kOutputXhtml10
  const char* empty_tag_suffix;      // "" or " /"
  uint32_t mime_output;
  uint16_t capsule_mode;             // "Capsule=": 0, 1, 2
  uint32_t originator_id_given;
  uint16_t attachment_kind;          // 0 ignore, 1 default, 2 disk, 4 name only, 8 reference
  char export_extension[kRenderExtensionSize];
  uint32_t in_attachment_hotspot;
  char attachment_name[256];
  char attachment_href[256];
  char attachment_caption[256];
  char attachment_caption_html[256];
  uint32_t clear_break_pending;
  uint32_t line_height_set;
  char pending_note[132];
  uint32_t image_directory_made;
  uint32_t attachment_dir_made;
  uint32_t icons_dir_made;
  char* collapse_icon;               // owned, filled by the document drivers
  char* expand_icon;                 // owned, filled by the document drivers
  void* pending_anchor;
  const char* style_open_text;       // "{" with "UseCurlyBracesInline=" YES, else ""
  const char* style_close_text;      // "}" likewise
  uint16_t font_size_thresholds[6];  // "Font1=" to "Font6="
  uint16_t style_name_count;         // cleared by the reset with the run part
  uint16_t cur_style_name_index;
  uint16_t table_level;
  uint16_t layer_depth;
  DBHANDLE resource_db;              // the image database of "ImageServer=" / "ImageFilePath=", owned
  uint32_t option_flags1;
  uint32_t option_flags2;
  uint32_t option_flags3;
  uint32_t option_flags4;
  uint32_t option_flags5;
  uint32_t option_flags6;
  uint32_t option_flags7;
  uint16_t css3_features;            // "CSS3="
  uint32_t export_flags;             // the output encodings and data formats
  uint32_t formula_true_flags;       // "FormulaTrue="
  uint32_t quote_pending;
  uint16_t collection_db_index;
  char face_names[kRenderFaces][kRenderFaceNameSize];        // font_face_map: generic face names
  char face_substitutes[kRenderFaces][kRenderFaceFamilySize];  // font_face_map: their family lists
  char symbol_font_family[kRenderFaceFamilySize];
  uint32_t link_icon_used[5];
  uint32_t capsule_image_written;
  uint32_t mime_conversion;
  uint32_t marker_note_open;
  uint32_t break_owed[kRenderTableLevels];
  uint32_t right_to_left;
  uint16_t symbol_font_group;
  char icon_font[kRenderIconFontSize];
  uint32_t icon_point_size;          // 8 to 72
  csssheet_info* named_styles;       // owned; null until the import's style sheets are built here
  void* paragraph_style_rule;
  void* rich_text_writer;
  // The caller's text target of a render into the caller's memory: each flush hands it the text (not owned; set
  // and cleared by that render). Its status stops the render.
  NotesStatus (*text_target)(void* context, const char* text, uint32_t length);
  void* text_target_context;

  // Settings of the conversion options beyond the renderer's own list.
  char* driver_work_text;            // owned, filled by the document drivers
  char* indentation_text;            // owned: 1,023 blanks while indentation_switch is set
  uint32_t force_font_size;          // "ForceFontSize="
  uint32_t force_font_face;          // "ForceFontFace="
  uint32_t force_font_color;         // "ForceFontColor="
  uint32_t indentation_switch;
  uint16_t image_handling;           // 0 ignore, 1 default, 2 disk, 4 image resource
  char* image_url_directory;         // owned, "ImageURLDirectory="
  char* attachment_url_directory;    // owned
  char* inplace_image_url_directory;       // owned
  char* inplace_attachment_url_directory;  // owned
  char* image_directory;             // owned
  char* attachment_directory;        // owned
  char* default_subdirectory;        // owned
  char* resource_path;               // owned, back slashes
  char* db_resource_path;            // owned, forward slashes
  char* attachment_graphic;          // owned
  const char* form_name;
  uint32_t attachment_text_in_link;
  uint32_t attachment_link_without_image;
  char* link_url_directory;          // owned
  char* broken_link_url;             // owned, filled by the document drivers
  char* broken_link_graphic;         // owned, filled by the document drivers
  char* delimited_html_start;        // owned, filled by the document drivers
  char* delimited_html_end;          // owned, filled by the document drivers
  char* passthru_start_marker;       // owned, never filled by option processing
  char* passthru_end_marker;         // owned
  char* bullet_graphics[4];          // owned: "CSSBulletGraphic=", circle, square, check
  char* link_graphics[4];            // owned: database, view, document, text link graphics (document drivers)
  char* open_url_suffixes[5];        // owned: "OpenDatabaseString=" ... "OpenElementString="
  char* css_colors[6];               // owned: "CSSCaptionNoSelBackgroundColor=" ... "CSSTabSelTextColor="
  char* export_stylesheet;           // owned
  char* css_links[4];                // owned: "IncludeCSSLink=" ... "IncludeCSSLink4="
  char* script_links[4];             // owned: "IncludeJavaScript=" ... "IncludeJavaScript4="
  char* onload_text;                 // owned
  char* blank_alt_text;              // owned
  char* file_names_field;            // owned
  char* see_attached_message;        // owned
  char* collection_prefix;           // owned
  uint32_t data_export;              // CSV, JSON, formula language, iCalendar
  uint32_t data_image_limit;         // "DataImages=": 0 none, 4,294,967,295 no limit
  uint32_t local_symbols;            // "LocalDuderuSymbols="
  uint32_t include_toc;              // "IncludeTOC="
  char base_path[kRenderBasePathSize];
  // What the option pass derived into the run part, so that a reused context derives it again after its reset.
  uint32_t derived_newline_on_paragraph;
  uint32_t derived_direction_set;
  // The render action renders several targets into one output (each left open, finished once at the end).
  uint32_t several_targets;
  // The kind of element the render action's chunk names (its last clause); a column chunk (6) writes no row starts.
  uint16_t chunk_kind;
  // A run in mode 1 left the document open: the next run continues it without a new prologue.
  uint32_t document_open;
  // The document drivers' inputs: the caller's named images (not owned) and the rules of the "UseStyleSheet="
  // style sheet (owned).
  const _Image_Offset_Info* image_names;
  csssheet_info* style_sheet;
};

struct render_info {
  renderrun_info run;
  rendersettings_info settings;
};

// The context's streams, with stream 3 pointed at the settings' output buffer and output kind.
inline renderstreams_info* RenderStreams(render_info* ri) {
  ri->run.streams.output = ri->settings.output_buffer;
  ri->run.streams.output_kind = ri->settings.output_kind;
  return &ri->run.streams;
}

static_assert(std::is_trivially_copyable_v<render_info> && std::is_standard_layout_v<render_info>);
static_assert(offsetof(render_info, run) == 0 && offsetof(renderrun_info, session) == 0);

// ---- option flag bits ----
// option_flags1
constexpr uint32_t kOptForceParagraphs = 0x1;
constexpr uint32_t kOptFragment = 0x2;
constexpr uint32_t kOptImagesFromOwnDatabase = 0x4;
constexpr uint32_t kOptStandardFontTags = 0x8;
constexpr uint32_t kOptRaiseDocLinkEvent = 0x10;
constexpr uint32_t kOptRaiseUrlEvent = 0x20;
constexpr uint32_t kOptPreserveSpaces = 0x40;
constexpr uint32_t kOptWAICompliant = 0x200;
constexpr uint32_t kOptAddNewlinesCRLF = 0x400;
constexpr uint32_t kOptAddNewlinesNL = 0x800;
constexpr uint32_t kOptTranslation = 0x1000;
constexpr uint32_t kOptOutputToEvent = 0x2000;
constexpr uint32_t kOptCSSBorders = 0x4000;
constexpr uint32_t kOptMakeURLHotspots = 0x8000;
constexpr uint32_t kOptSparse = 0x10000;
constexpr uint32_t kOptSupportGMail = 0x20000;
// option_flags2
constexpr uint32_t kOptMoveStylesInline = 0x1;
constexpr uint32_t kOptEncapsulateTable = 0x2;
constexpr uint32_t kOptImageRelativeToPage = 0x4;
constexpr uint32_t kOptHideFullPercent = 0x8;
constexpr uint32_t kOptTabbedTablesInCSS = 0x100;
constexpr uint32_t kOptSectionsInCSS = 0x200;
constexpr uint32_t kOptNoExtendedSpecialCharacters = 0x400;
constexpr uint32_t kOptStandardMode = 0x800;
constexpr uint32_t kOptRespectHiddenFormulas = 0x2000;
constexpr uint32_t kOptDoclinksRelative = 0x4000;
constexpr uint32_t kOptURLEncodeFilenames = 0x8000;
constexpr uint32_t kOptOpenFormElement = 0x10000;
constexpr uint32_t kOptDisableDoclinks = 0x20000;
// option_flags3
constexpr uint32_t kOptOutputAllToEvent = 0x1;
constexpr uint32_t kOptAutoQuoteHTMLParams = 0x2;
constexpr uint32_t kOptPassthruMarkers = 0x4;
constexpr uint32_t kOptFillEmptyTableCells = 0x8;
constexpr uint32_t kOptSuppressImages = 0x10;
constexpr uint32_t kOptSuppressAttachments = 0x20;
constexpr uint32_t kOptSuppressLinks = 0x40;
constexpr uint32_t kOptPreviewMode = 0x100;
constexpr uint32_t kOptWebMode = 0x200;
constexpr uint32_t kOptUseXMLEntities = 0x800;
constexpr uint32_t kOptSuppressFontFace = 0x1000;
constexpr uint32_t kOptSuppressFontSize = 0x2000;
constexpr uint32_t kOptSuppressFontAttr = 0x4000;
constexpr uint32_t kOptSuppressFontColor = 0x8000;
// option_flags4
constexpr uint32_t kOptSparseTable = 0x1;
constexpr uint32_t kOptAutoTagTable = 0x2;
constexpr uint32_t kOptAutoTagRow = 0x4;
constexpr uint32_t kOptAutoTagCell = 0x8;
constexpr uint32_t kOptAutoClassTable = 0x10;
constexpr uint32_t kOptAutoClassRow = 0x20;
constexpr uint32_t kOptAutoClassColumn = 0x40;
constexpr uint32_t kOptAutoClassSection = 0x80;
constexpr uint32_t kOptUsePTags = 0x100;
constexpr uint32_t kOptAllowEmptyDivs = 0x200;
constexpr uint32_t kOptSuppressDivInfo = 0x400;
constexpr uint32_t kOptRelativeIndents = 0x800;
constexpr uint32_t kOptHybridFontTags = 0x1000;
constexpr uint32_t kOptSparseTableWidth = 0x2000;
constexpr uint32_t kOptCheckParaIDs = 0x4000;
constexpr uint32_t kOptLogImprovements = 0x8000;
constexpr uint32_t kOptAddFontColor = 0x10000;
// option_flags5
constexpr uint32_t kOptCaptionTablesInCSS = 0x1;
constexpr uint32_t kOptSupportOutlook = 0x2;
constexpr uint32_t kOptOpenFormData = 0x10;
constexpr uint32_t kOptVamoLinksSections = 0x20;
constexpr uint32_t kOptVamoLinksTabs = 0x40;
constexpr uint32_t kOptVamoLinksMode = 0x80;
constexpr uint32_t kOptXPage = 0x100;
constexpr uint32_t kOptEPubOutput = 0x200;
constexpr uint32_t kOptRelativePtSize = 0x400;
constexpr uint32_t kOptRestoreCSSRefs = 0x800;
constexpr uint32_t kOptRelativePtSizePercent = 0x1000;
constexpr uint32_t kOptAttachmentLinks = 0x2000;
constexpr uint32_t kOptVamoLinksListStyle = 0x4000;
constexpr uint32_t kOptWebServerTask = 0x8000;
constexpr uint32_t kOptOnClickTablesInCSS = 0x10000;
// option_flags6
constexpr uint32_t kOptSuppressSectionLines = 0x2;
constexpr uint32_t kOptImageMD5AsName = 0x4;
constexpr uint32_t kOptAttachmentMD5AsName = 0x8;
constexpr uint32_t kOptRenderBegin = 0x10;
constexpr uint32_t kOptUseFileReference = 0x40;
constexpr uint32_t kOptUseImageResourceRef = 0x80;
constexpr uint32_t kOptConsolidatePABIDS = 0x100;
constexpr uint32_t kOptUseAttachCaption = 0x200;
constexpr uint32_t kOptUseAttachCaptionFig = 0x400;
constexpr uint32_t kOptPseudoJavaScript = 0x800;
constexpr uint32_t kOptExpandAll = 0x1000;
constexpr uint32_t kOptReplaceWingdings = 0x2000;
constexpr uint32_t kOptWrapMailFields = 0x4000;
constexpr uint32_t kOptTextButtons = 0x8000;
// option_flags7
constexpr uint32_t kOptImageUNIDAsFolder = 0x1;
constexpr uint32_t kOptImageUseName = 0x2;
constexpr uint32_t kOptImageNoOverwrite = 0x4;
constexpr uint32_t kOptImageResourceToDisk = 0x8;
constexpr uint32_t kOptImageUNIDAsPrefix = 0x100;
constexpr uint32_t kOptRaiseImageNamesEvent = 0x200;
constexpr uint32_t kOptRaiseFileNamesEvent = 0x400;
constexpr uint32_t kOptAttachmentUNIDAsFolder = 0x800;
constexpr uint32_t kOptAttachmentUNIDAsPrefix = 0x1000;
constexpr uint32_t kOptImageUNIDFldAsFolder = 0x2000;
constexpr uint32_t kOptAttachmentUNIDFldAsFolder = 0x4000;
// export_flags
constexpr uint32_t kExportQuotedPrintable = 0x1;
constexpr uint32_t kExportJSON = 0x8;
constexpr uint32_t kExportBase64 = 0x10;
constexpr uint32_t kExportCSV = 0x20;
constexpr uint32_t kExportCSVFieldSizeLimit = 0x40;
constexpr uint32_t kExportAttachedFileNewlineNL = 0x80;
constexpr uint32_t kExportICS = 0x200;
constexpr uint32_t kExportNoICSImages = 0x800;
constexpr uint32_t kExportFormulaLanguage = 0x1000;
constexpr uint32_t kExportXML = 0x2000;
