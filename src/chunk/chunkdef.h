// The chunk-definition language: clauses such as "Table 2; Row 1-3" or "Text Substring 'abc' *" that name a part
// of a rich-text item, their parsed form (a list of chunkdef_info clauses) and the kind-name lookups.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/api.h"
#include "session/export.h"

class LSXLsiSession;

// How a clause relates to the element of its kind.
enum ChunkRelation : int16_t {
  CHUNK_REL_EVERYTHING = 1,
  CHUNK_REL_CONTAINS = 2,
  CHUNK_REL_INSIDE = 3,
  CHUNK_REL_OUTSIDE = 4,
  CHUNK_REL_BEFORE = 5,
  CHUNK_REL_AFTER = 6,
  CHUNK_REL_START = 7,
  CHUNK_REL_END = 8,
};

// The kind of element a clause names; chunk_kind_names is indexed by it.
enum ChunkKind : int16_t {
  CHUNK_EVERYTHING = 0,
  CHUNK_TABLE = 1,
  CHUNK_HOTSPOT = 2,
  CHUNK_BUTTON = 3,
  CHUNK_SECTION = 4,
  CHUNK_ROW = 5,
  CHUNK_COLUMN = 6,
  CHUNK_FILE = 7,
  CHUNK_DOCLINK = 8,
  CHUNK_TEXT = 9,
  CHUNK_STYLIZEDTEXT = 10,
  CHUNK_RAWTEXT = 11,
  CHUNK_RECORD = 12,
  CHUNK_OLEOBJECT = 13,
  CHUNK_ANCHOR = 14,
  CHUNK_GRAPHIC = 15,
  CHUNK_HYPERLINK = 16,
  CHUNK_ACTIONHOTSPOT = 17,
  CHUNK_POPUP = 18,
  CHUNK_FIELD = 19,
  CHUNK_EVENT = 20,
  CHUNK_PARAGRAPH = 21,
  CHUNK_XML = 22,
  CHUNK_SUBFORM = 23,
  CHUNK_COMPUTEDTEXT = 24,
  CHUNK_HTML = 25,
  CHUNK_XHTML = 26,
  CHUNK_HR = 27,
  CHUNK_PASSTHRUHTML = 28,
  CHUNK_LAYER = 29,
  CHUNK_LAYOUTREGION = 30,
  CHUNK_URLLINK = 31,
  CHUNK_IMAGEMAP = 32,
  CHUNK_GRAPHICHOTSPOT = 33,
  CHUNK_IGNORED = 34,
  CHUNK_NONBLANKTEXT = 35,
  CHUNK_PARAGRAPHLIST = 36,
  CHUNK_DELIMITEDHTML = 37,
  CHUNK_PAGEBREAK = 38,
  CHUNK_TAGGEDTEXT = 39,
  CHUNK_TEXTPARAGRAPH = 40,
  CHUNK_BULLETLIST = 41,
  CHUNK_NUMBERLIST = 42,
  CHUNK_PRESECTIONPARAGRAPH = 43,
  CHUNK_PRETABLEPARAGRAPH = 44,
  CHUNK_PRERTFIELDPARAGRAPH = 45,
  CHUNK_RTFIELD = 46,
};

constexpr int kChunkKindCount = 47;

// How the clause's quoted text is compared with the element (5 is not used).
enum ChunkQualifier : int16_t {
  CHUNK_QUAL_NONE = 0,
  CHUNK_QUAL_EQUALS = 1,
  CHUNK_QUAL_STARTS = 2,
  CHUNK_QUAL_ENDS = 3,
  CHUNK_QUAL_SUBSTR = 4,
  CHUNK_QUAL_ID = 6,
  CHUNK_QUAL_NAME = 7,
  CHUNK_QUAL_FONT = 8,
  CHUNK_QUAL_NOTFONT = 9,
};

// Printed names of the kinds, indexed by ChunkKind.
extern ZELTO_API const char* const chunk_kind_names[kChunkKindCount];

constexpr uint32_t kChunkMaxInstances = 100;     // instance entries per clause
constexpr size_t kChunkDefinitionBufferSize = 4096;  // a definition or canonical text holds at most 4,095 characters
constexpr NotesStatus kChunkBadDefinition = 1028;

// One clause. Zero-filled when created; clauses are singly linked in definition order and the list belongs to
// whoever holds its head. Free a list with FreeChunkDefinition.
struct chunkdef_info {
  int16_t relation;   // ChunkRelation
  int16_t kind;       // ChunkKind
  uint32_t instance_count;  // 0: every instance ("*"); else the used entries of the two arrays
  uint32_t instance_start[kChunkMaxInstances];  // first instance of each entry, counted from 1
  uint32_t range_end[kChunkMaxInstances];       // above the start: the entry is start..end; else one instance
  char* text;          // owned quoted text in the case written, or null
  uint32_t text_given;  // 1 when the clause carries a quoted text
  int16_t qualifier;   // ChunkQualifier
  uint8_t font_spec[26];  // FONT / NOTFONT: filled by the editing engine at the start of each run
  uint8_t font_mask[36];
  chunkdef_info* next;

  // Matching state kept by the matchers during one run of the editing engine, reset at the start of each run.
  uint32_t instance_counter;
  uint32_t closed;
  uint32_t container;
  uint32_t resume_record;
  uint32_t snap_hotspot_depth;
  uint32_t snap_layer_depth;
  uint32_t snap_table_level;
  uint32_t snap_block_flag;
  uint32_t snap_begin_depth;
  uint32_t element_instance;  // instance number of the element the clause is in (its end is tested against it)
  uint32_t counted_record;    // record whose element the counter counted last (one count per record)
  uint8_t run_font[4];
  chunkdef_info* run_next;
  chunkdef_info* run_prev;
};

// Parses a definition text into a new clause list continuing from `previous` (the clause the text follows, or
// null). Returns null for a malformed text, a text longer than 4,095 characters, a clause with more than 100
// instance entries, or a text without any clause; nothing is left allocated then. `simple`, when given, is set to
// 1 on entry and cleared by any clause that is not CONTAINS with one single instance.
ZELTO_API chunkdef_info* ParseChunkDefinition(LSXLsiSession* session, const chunkdef_info* previous, const char* text,
                                              uint32_t* simple = nullptr);

// Frees a clause list with its quoted texts.
ZELTO_API void FreeChunkDefinition(chunkdef_info* list);

// Last clause of a list (null for an empty list).
ZELTO_API chunkdef_info* LastChunkClause(chunkdef_info* list);
ZELTO_API const chunkdef_info* LastChunkClause(const chunkdef_info* list);

// The quote character the printer puts around a quoted text: the first of the double quote, the apostrophe and
// the vertical bar (the parser's quote characters) that the text does not contain.
ZELTO_API char ChooseDefinitionQuote(const char* text);

// Writes the canonical text of a clause list into `out` (capacity `size`, always terminated when size > 0).
// Returns 0, or 1028 when the text does not fit (the output then holds what fitted).
ZELTO_API NotesStatus PrintChunkDefinition(const chunkdef_info* list, char* out, size_t size);

// Name of a kind below 47, else the default text.
ZELTO_API const char* GetChunkKindName(int kind, const char* defaultText);
// First kind (table order) whose name is a case-insensitive prefix of the text; 0 when none.
ZELTO_API int16_t FindChunkKindByPrefix(const char* text);
// Kind whose name equals the text ignoring case; 0 when none.
ZELTO_API int16_t FindChunkKindByName(const char* text);
