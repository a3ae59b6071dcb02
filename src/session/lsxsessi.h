// The session: the library's client context (LSXLsiSession), its session-wide state record (sessionglobals_info)
// and the entry points of its tracked memory pool.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/api.h"
#include "session/export.h"

class LSXLsiSession;
class ZeltoRTItem;
class ZeltoRTChunk;
class ZeltoCollection;
class ExportFileSet;  // session/stagedfile.h
struct bookpictures_info;  // editing/exec_graphicprops.h
struct render_info;     // render context (renderer core)
struct linkmatch_info;  // link-matching key table (link matching)
struct zipstorage;      // the session's zip archive (images, attachments and zip archives)
struct cachedstuff_info;
struct pool_index;   // the pool's lookup tables (session/pool.cpp)
struct cache_index;  // the caches' lookup tables (session/cache.cpp)

// ---------------------------------------------------------------------------------------------------------------
// Memory pool
// ---------------------------------------------------------------------------------------------------------------

// Largest block that is platform memory; every larger request is a heap block.
constexpr uint32_t kPoolSegmentMax = 65406;
// Largest request the pool accepts.
constexpr uint32_t kPoolRequestMax = 4294967253u;

// Backing of a block.
enum : uint16_t {
  kBackingHandle = 1,    // NotesAllocHandle (old memory model)
  kBackingPool = 2,      // NotesAllocMemoryBlock
  kBackingHeap = 3,      // process heap (blocks above 65,406 bytes)
  kBackingConstant = 4,  // the shared constant block (one-byte requests)
};

// Header of one pool block.
struct memblock_info {
  uint32_t size;           // capacity in bytes: the size class, always even
  uint32_t uses;           // times taken; never decreases
  uint16_t line;           // source line of the current holder; 0 while free
  uint16_t backing;        // kBacking...
  char label[10];          // first nine characters of the holder's label; empty while free
  uint32_t segment;        // 1 when size <= 65,406 (platform memory), else 0
  LSXLsiSession* session;  // owning session
  uint32_t handle;         // platform memory handle or block (backing 1 and 2), else 0
  void* data;              // usable bytes; for backing 1 and 2 the locked pointer, null while unlocked
  memblock_info* next;     // next block of the session's list (largest first)
  memblock_info* prev;     // previous block of the list (null for the head), so a block leaves it in O(1)
  uint64_t serial;         // creation order within the session; newer blocks of a size stand first in the list
  uint32_t free_slot;      // while free: the block's place among the free blocks of its size (pool bookkeeping)
};

// Pointer face. line is the caller's source line, label its source-file name (or a cache name); label must not be
// null or empty. size 0, a null session or a null label give null. A one-byte request gives the shared empty text,
// which the caller must not change. zero != 0 zero-fills the whole block.
ZELTO_API void* TrackedAlloc(LSXLsiSession* session, int line, const char* label, uint32_t size, int zero);
// Tracked copy of text: count bytes (0 = the text's length), stopping early at a NUL, always terminated.
// The copy of an empty text is the shared empty text.
ZELTO_API char* TrackedStrDup(LSXLsiSession* session, int line, const char* label, const char* text, uint32_t count);
// Releases the block whose data is ptr; a pointer the pool did not hand out is logged and left alone.
ZELTO_API void TrackedFree(LSXLsiSession* session, int line, const char* label, void* ptr);

// Block face: take a block (its data pointer is block->data); size at most 65,406 for AllocTrackedBlock.
ZELTO_API memblock_info* AllocTrackedBlock(LSXLsiSession* session, int line, const char* label, uint32_t size,
                                           int zero);
ZELTO_API memblock_info* AllocTrackedBlockLarge(LSXLsiSession* session, int line, const char* label, uint32_t size,
                                                int zero);
ZELTO_API void ReleaseTrackedBlock(LSXLsiSession* session, memblock_info* block);

// Trims free blocks (force != 0: every free block; cutoff 0: none).
ZELTO_API void ZeltoFreeUpExcess(LSXLsiSession* session, int force, uint32_t cutoff);
// Session end: reports every block in use and frees every block (onlyWhenInUse != 0: nothing unless one is in use).
ZELTO_API void ZeltoDeallocate(LSXLsiSession* session, int onlyWhenInUse);

// ---------------------------------------------------------------------------------------------------------------
// Session-wide state
// ---------------------------------------------------------------------------------------------------------------

constexpr size_t kSegmentBufferSize = 65406;   // one-segment, record-writer, render and collection buffers
constexpr size_t kSharedTextSize = 65342;      // the session's shared text
constexpr size_t kScratchSize = 4096;          // each of the three scratch buffers
constexpr size_t kEpubManifestSize = 65406;    // the manifest text of an EPUB export
constexpr size_t kMessageTextSize = 512;
constexpr size_t kProductNameSize = 32;
constexpr uint32_t kOneSegCopyMax = 65404;     // largest count CopyFromOneSegBuffer copies
constexpr size_t kVQNameTableSize = 3300;      // caller's VQ name table: 25 names of 64 bytes, replacements at 1,600
constexpr size_t kVQNameTextSize = 4096;       // caller's VQ name text, 3,300 bytes after the table
constexpr size_t kVQReplacementOffset = 1600;  // replacement names within the name table
constexpr size_t kVQNameSize = 64;
constexpr int kVQMaxNames = 25;
constexpr int kMaxRowLabels = 20;
constexpr int kMaxTableColumns = 64;

// One record per session, created by the constructor and deleted by the destructor. Fields that the item, chunk,
// builder, engine and import code fill are named after their use; their meaning is given where they are used.
// Renumbering of face ids after a merge of another note's font table: by the position of a face in the other table,
// its id there and its id in this note (255 while unknown). changed_position is 0 when no id changes, else one
// more than the position of the last face whose id differs. One per session; every merge overwrites it.
constexpr uint16_t kFontRemapSize = 255;
struct fontremap_info {
  uint16_t changed_position;
  uint8_t old_ids[kFontRemapSize];
  uint8_t new_ids[kFontRemapSize];
};

struct sessionglobals_info {
  // character sets
  uint32_t lmbcs_charset;   // NotesGetLmbcsCharset
  uint32_t output_charset;  // loaded character-set information of the render output; 0: copy untranslated

  // link-matching cache
  linkmatch_info* linkmatch;
  HCOLLECTION linkmatch_view;
  char linkmatch_server[256];
  char linkmatch_database[256];
  char linkmatch_view_name[256];
  char linkmatch_key_field[64];
  char linkmatch_result_formula[64];
  uint16_t linkmatch_count;
  uint8_t linkmatch_view_oid[28];
  TIMEDATE linkmatch_time;  // moment the cached table was gathered; all zero for no cache

  // the view GetNoteIDTable keeps open for keyed lookups (0: none), with its database and view note
  HCOLLECTION cached_view;
  DBHANDLE cached_view_db;
  NOTEID cached_view_id;

  // cached render context of the option CacheContext=
  render_info* cached_render;
  // the default chunk of the new item an HTML export writes into (set only while that export runs)
  ZeltoRTChunk* receiving_chunk;
  // the files the running file export writes beside its main output, committed with it (session/stagedfile.h)
  ExportFileSet* export_files;

  // record writer and one-segment buffers
  uint8_t writer_buffer[kSegmentBufferSize];
  uint8_t oneseg_buffer[kSegmentBufferSize];

  // element state: answers and hand-over fields of the chunk operations and the editing engine
  uint16_t query_result1;  // existence / navigation answer
  uint16_t query_result2;  // counting answer
  char element_text1[255];
  char element_text2[255];
  int32_t result_flag;
  uint32_t result_count;   // also the first-record word
  uint32_t result_last;    // also the last-record word
  uint16_t result_type;
  uint16_t result_pabid;
  uint16_t match_count;
  const char* current_options;  // option text of the operation under way
  const char* auxiliary_options;  // a second option text a caller hands to the builders (section options); none
  uint16_t hotspot_type;
  uint32_t hotspot_code_kind;
  char* row_labels[kMaxRowLabels];  // tracked copies of per-row or per-column option texts
  uint16_t column_widths[kMaxTableColumns];
  uint16_t column_width_flags[kMaxTableColumns];
  uint32_t table_width;
  DBHANDLE merge_db;        // source of a merge
  NOTEHANDLE merge_note;
  char* merge_item;
  NOTEHANDLE render_note;   // note being rendered
  uint16_t cell_color_index;
  uint32_t cell_color_rgb;
  uint16_t cell_left_margin;
  uint16_t cell_right_margin;
  TIMEDATE element_time;    // time slot of the element queries
  fontremap_info font_remap;   // font-id remapping of the last font-table merge
  void* element_pointers[8];   // further pointers of the builders and the import
  uint32_t element_words[8];
  // The parameters of the content type of the MIME part decoded last, as Name='value' settings (the HTML import's
  // charset hint), while a MIME conversion runs; empty otherwise.
  char mime_part_parameters[1024];
  TIMEDATE engine_time;     // editing engine's time value; the platform's minimum after initialisation

  // open handles
  DBHANDLE open_db;
  uint8_t open_replica_info[20];
  NOTEHANDLE open_note;
  uint16_t open_word1;
  uint16_t open_word2;

  // render buffer
  char render_buffer[kSegmentBufferSize];

  // engine state
  uint16_t engine_count;
  char* engine_item_name;
  uint32_t engine_word1;
  uint32_t engine_word2;
  uint8_t engine_bytes[10];
  uint16_t engine_word3;
  uint32_t engine_word4;

  // memory model (the pool)
  int32_t old_memory_model;  // 1: platform handles instead of pool memory
  int32_t keep_locked;       // 1 (default): free platform blocks stay locked

  // record-writer table: room for 1,000 pointers at the host's pointer size
  uint8_t writer_table[1000 * sizeof(void*)];
  uint32_t writer_table_count;

  // builder state
  uint8_t builder_state[124];

  // pool: the shared constant block
  memblock_info* constant_block;

  // document export
  void* export_state;

  // named output caches
  cachedstuff_info* caches;

  // the session's zip archive
  zipstorage* archive;
  // the manifest items of the EPUB export under way (kEpubManifestSize bytes, terminated; owned by the export),
  // else null
  char* epub_manifest;
  // the pictures of the attachments of the book chapter being written (editing/exec_graphicprops.h; owned by the
  // export), else null: the archive writer and the chapter's renderer give each attachment the same picture name
  bookpictures_info* epub_pictures;

  // pool: block list, largest first
  memblock_info* blocks;

  // VQ namespace (areas belong to the caller)
  char* vq_names;        // name table, kVQNameTableSize bytes
  uint16_t vq_count;
  char vq_domain[256];
  char* vq_name_text;    // name text, kVQNameTextSize bytes

  // collections
  uint8_t collection_buffer[kSegmentBufferSize];
  uint32_t collection_word;

  // lookup tables that keep the pool's and the caches' operations independent of the number of blocks and
  // segments; made on first use, dropped with the blocks and segments they index
  pool_index* pool_lookup;
  cache_index* cache_lookup;
};

// ---------------------------------------------------------------------------------------------------------------
// The session object
// ---------------------------------------------------------------------------------------------------------------

// Base of the objects a session keeps in its live lists (ZeltoRTItem, ZeltoRTChunk, ZeltoCollection): the list's
// link field and a virtual destructor, so that a session can delete whatever is still registered when it ends.
// A registered object's destructor removes it from its list.
class ZELTO_API SessionLinked {
 public:
  virtual ~SessionLinked() = default;
  SessionLinked* session_next = nullptr;  // next object of the same live list
};

class ZELTO_API LSXLsiSession {
 public:
  LSXLsiSession();
  ~LSXLsiSession();
  LSXLsiSession(const LSXLsiSession&) = delete;
  LSXLsiSession& operator=(const LSXLsiSession&) = delete;

  void InitializeGlobalVariables();

  // live lists (newest first); removing an object that is not registered changes nothing
  // (ZeltoRTItem, ZeltoRTChunk and ZeltoCollection derive from SessionLinked)
  void AddToRTITEMList(SessionLinked* item);
  void RemoveFromRTITEMList(SessionLinked* item);
  void AddToRTCHUNKList(SessionLinked* chunk);
  void RemoveFromRTCHUNKList(SessionLinked* chunk);
  void AddToCOLLList(SessionLinked* collection);
  void RemoveFromCOLLList(SessionLinked* collection);

  // one-segment buffer
  void* GetOneSegBuffer();
  int CopyFromOneSegBuffer(uint16_t count, void* destination);

  // VQ namespace
  void SetVQNameSpace(char* area);
  void ClearVQNameSpace();
  void UnsetVQNameSpace();

  // memory pool, exported face
  void* ZeltoAllocPtr(int line, const char* label, uint32_t size, int zero);
  void ZeltoDeallocPtr(void* ptr);

  // named output caches (defined with the caches)
  cachedstuff_info* CreateCachedStuff(uint32_t capacity, const char* name);
  uint32_t CopyToCachedStuff(uint32_t count, const char* name, const void* bytes, uint16_t kind);
  cachedstuff_info* GetCacheBuffer(uint32_t count, const char* name);
  cachedstuff_info* GetNextCache(const char* name, cachedstuff_info* segment);
  int CachedStuffExists(const char* name);
  uint32_t LengthOfCachedStuff(const char* name);
  uint32_t CopyFromCachedStuff(uint32_t bufferSize, const char* name, void* buffer);
  uint32_t CopyFromCachedStuffToField(const char* name, NOTEHANDLE note, const char* itemName);
  uint32_t TranslateFromCachedStuff(uint32_t bufferSize, const char* name, void* buffer, uint16_t charset);
  int MultibyteCharactersInCachedStuff(const char* name, int includeWholeCopies);
  void CleanUpCachedStuff(const char* name);
  void CleanUpPartialCachedStuff(cachedstuff_info* segment);

  // conversion options (defined with the conversion options)
  void PreprocessXMLProperties(void* context, int32_t unused, int32_t mime, const char* doctype, const char* options,
                               uint16_t unusedLength, int32_t toFile, const char* fileName);
  void ResetXMLProperties(render_info* context);
  void CleanupXMLProperties(render_info* context);

  // design elements (defined with the design-element creation)
  ZeltoRTItem* CreateDesignElement(const char* kind, const char* server, const char* database, const char* name,
                                   const char* options);

  // ---- fields, in order ----
  uint16_t own_error = 0;    // own error number of the last session operation
  uint16_t second_word = 0;  // reserved; 0
  double version = 5.6;
  uint16_t text_length = 0;  // length of shared_text
  char shared_text[kSharedTextSize];
  char message_text[kMessageTextSize];
  char scratch1[kScratchSize];  // option values read by GetPropertyString; pool and error log lines
  char scratch2[kScratchSize];  // option values of the session's own methods, property texts, file names
  char scratch3[kScratchSize];  // process name, attachment names
  char product_name[kProductNameSize];  // prefixes memory-failure and import-abort messages
  uint32_t mime_counter1 = 0;
  uint32_t mime_counter2 = 0;
  SessionLinked* items = nullptr;        // live ZeltoRTItem list
  SessionLinked* chunks = nullptr;       // live ZeltoRTChunk list
  SessionLinked* collections = nullptr;  // live ZeltoCollection list
  sessionglobals_info* globals = nullptr;
};

// Product name the session starts with.
inline constexpr const char kZeltoProductName[] = "Zelto";
