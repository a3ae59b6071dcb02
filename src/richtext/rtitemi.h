// ZeltoRTItem: one rich-text item of one note, with its per-item state record rtitem_info.
//
// The item is constructed with its session, connected to an item of a note by the connect operations, read and
// changed through chunks (DefineChunk), and written back with Commit and Save. It owns its names, its non-default
// style texts, its rtitem_info (conversion buffers, record lists, style mappings, attachment chain) and its default
// chunk; it owns its database and note handles unless rtitem_info::borrowed_handles is set.
//
// Texts: item names, style texts and every other text argument are LMBCS (see chunk/rtchunki.h for the way from
// and to UTF-8); database paths are handed to the store as they are given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "richtext/fontspec.h"
#include "richtext/pabdef.h"
#include "platform/api.h"
#include "richtext/cdlist.h"
#include "richtext/exporttypes.h"
#include "session/colors.h"
#include "session/export.h"
#include "session/lsxsessi.h"

class ZeltoRTChunk;
struct timezone_ics_info;

// ---- default texts of the style and file fields (static: a field still pointing at one is never freed) ----
extern ZELTO_API const char kDefaultActionHotspotFont[];  // "DARKGREEN +UNDERLINE"
extern ZELTO_API const char kDefaultURLFont[];            // "BLUE +UNDERLINE"
extern ZELTO_API const char kDefaultHyperlinkFont[];      // "BLUE +UNDERLINE"
extern ZELTO_API const char kDefaultHighlightFont[];      // "RED +BOLD"
extern ZELTO_API const char kDefaultPermanentPenFont[];   // "BLUE +BOLD"
extern ZELTO_API const char kDefaultPopUpFont[];          // "Highlight"
extern ZELTO_API const char kDefaultImportExportFile[];   // "default.cd"

constexpr uint16_t kDefaultTableWidthTwips = 8640;  // 6 inches
constexpr uint16_t kFaceTableSize = 255;
constexpr uint16_t kStandardFaceCount = 8;
constexpr uint16_t kContainerRichText = 0;
constexpr uint16_t kContainerMimeInPlace = 3;

// Process-wide, unguarded: the SuppressMessages option of the item constructed last. (client_preference, the
// client preference of the item constructed last, is declared with the colour names in session/colors.h.)
extern ZELTO_API int suppress_messages_flag;

// A FONTID in memory: face id, attribute bits, palette colour index, point size.
struct rtitem_fontid {
  uint8_t face;
  uint8_t attrib;
  uint8_t color;
  uint8_t size;
};
static_assert(sizeof(rtitem_fontid) == 4);

// One entry of the item's face table, laid out as the platform's CDFACE (face id, family, 32-character name).
struct rtitem_face {
  uint8_t face;
  uint8_t family;
  char name[32];
};
static_assert(sizeof(rtitem_face) == 34);

// The CDTEXT header written in front of new text (signature 0xFF85, length 8, FONTID), host form.
struct rtitem_textheader {
  uint16_t signature;
  uint16_t length;
  rtitem_fontid font;
};
static_assert(sizeof(rtitem_textheader) == 8);

// One node of a style-mapping list. Renderer mappings are walked by the renderer (paragraphs and text runs);
// internal mappings (flags 0x10) are made by CreateInternalStyleMapping. Nodes come from the general heap
// (zero-filled; freed with std::free).
struct _StyleMapping_Info {
  rtitem_fontid font;
  char text[128];              // opening text, at most 127 characters
  char short_text[32];         // closing text, at most 31 characters
  uint16_t flags;
  // Renderer mappings: what a paragraph or a text run must be to take the mapping, and the texts around a group
  // of list paragraphs.
  char style_name[32];         // flag 0x0001: the paragraph's style name ("" for a paragraph without one)
  _CDPABDEFEXT pab_model;      // flag 0x0002: the model definition and its criteria
  uint16_t pab_wanted_lists;
  uint16_t pab_excluded_lists;
  pabgiven_info pab_given;
  fontspec_info font_spec;     // flag 0x0004: the font of the run (or of the paragraph's first run)
  fontspecflags_info font_spec_flags;
  char group_text[128];        // group opening text, at most 127 characters
  char group_short_text[32];   // group closing text, at most 31 characters
  _StyleMapping_Info* next;
};
constexpr uint16_t kStyleMappingByStyleName = 0x0001;
constexpr uint16_t kStyleMappingByParagraph = 0x0002;  // for text runs: keeps the mapping away from them
constexpr uint16_t kStyleMappingRenderer = 0x0004;     // by font; applies to text runs
constexpr uint16_t kStyleMappingInternal = 0x0010;
constexpr uint16_t kStyleMappingNoFontTags = 0x0020;   // runs write no font tags while the mapping is in force

// One entry of an attachment chain (the note's attachments, or those written by the MIME conversions).
// Zero-filled heap allocation (NewAttachmentChainNode); the item frees its chain with FreeAttachmentChain.
struct attachchain_info {
  char variant[256];          // the stored name without a numbering part, LMBCS (may be empty)
  char name[256];             // the stored name, LMBCS
  char native_variant[256];   // the variant in the caller's character set
  char native_name[256];      // the stored name in the caller's character set
  uint32_t referenced;        // used or written
  uint32_t carried;           // a part of the MIME message being imported carries it: it stays, linked or not
  attachchain_info* next;
};

// The platform's attachment key, filled when an encrypted note is decrypted on open and passed to extractions.
struct rtitem_attachment_key {
  uint8_t bytes[16];
};

struct rtitem_info {
  uint16_t container_mode;          // kContainerRichText, or kContainerMimeInPlace for a MIME item edited in place
  uint32_t borrowed_handles;        // 1: the note and database handles are the caller's or another item's
  memblock_info* conversion_block1; // pooled 65,406-byte block of the record conversions, null when none held
  uint8_t* conversion_data1;
  memblock_info* conversion_block2; // second pooled block (conversions and the font table)
  uint8_t* conversion_data2;
  cdlist_info* loaded;              // the item's records in memory, null when not loaded
  cdlist_info* output;              // output segments of the record writer
  cdlist_info* import_lists[2];     // lists of the item's HTML conversion, read by the engine's merge
  rtitem_face faces[kFaceTableSize];
  uint16_t face_count;
  _StyleMapping_Info* renderer_mappings;
  _StyleMapping_Info* internal_mappings;
  uint16_t force_to_window;
  rtitem_textheader default_text_header;
  uint32_t design_element;          // the item belongs to a design note
  uint16_t image_data;              // the connected item is "$ImageData"
  uint32_t merge_request;           // a merge of text runs is due
  uint32_t client_preference;       // 1 Notes client, 0 web
  uint32_t record_filter;           // 1: the record writer leaves out records of signature 0xFF68
  attachchain_info* attachments;    // attachment chain
  // 1 while the records in memory (loaded) hold appends not yet written into the note: written by the next Commit,
  // by Save, before the item's records are dropped, and before anyone reads this item of the note or saves the
  // note (the store's item-read hook).
  int32_t commit_pending;
  NotesStatus commit_status;        // set when a write left the note's item neither old nor new; while it is not
                                    // 0, Save refuses to store the note. CleanupTraces and the connect operations
                                    // clear it.
  char design_pattern[16];          // design-flag pattern of the design connect that opened the element, or empty
};

// The link of the session's live-item list is SessionLinked::session_next; the session deletes every item still
// registered when it ends.
class ZELTO_API ZeltoRTItem : public SessionLinked {
 public:
  explicit ZeltoRTItem(LSXLsiSession* session);
  ~ZeltoRTItem() override;
  ZeltoRTItem(const ZeltoRTItem&) = delete;
  ZeltoRTItem& operator=(const ZeltoRTItem&) = delete;

  // Drops everything that ties the item to its note; closes its handles only when they are not borrowed.
  void CleanupTraces();
  // A new chunk of this item, or null when the item is not connected or the definition does not parse.
  // Defined with the chunk object.
  ZeltoRTChunk* DefineChunk(const char* definition);
  // Writes the loaded record list back into the item and frees it. Returns the status (0 when no list was
  // loaded), which also becomes the last status. A failed write leaves the note's item as it was; the records go
  // then, unless they hold appends the note lacks (they stay, for the next write). A list the loader read only in
  // part is dropped without touching the note (ERR_BAD_DATA).
  NotesStatus Commit();
  // As Commit, but the record list stays loaded (as the records of the note's item) for the operations that follow:
  // appends at the end of the item then add to it without reading or walking it again.
  NotesStatus CommitKeepingRecords();
  // The records in memory hold appends the note's item does not have yet (see rtitem_info::commit_pending).
  void SetCommitPending();
  // The records in memory no longer wait to be written (they are dropped or written over): the store's read hook
  // leaves the item alone from now on.
  void LetGoOfPendingRecords();
  // Drops the records in memory when someone changed the item in the note since they were read or written (another
  // item object, a blank or a copy written over it, NotesSetItemText, a delete): they no longer say what it holds.
  // Records that hold what the note lacks (CacheRecords, appends not yet written) stay.
  void DropStaleRecords();
  // Records the engine wrote (an edit kept them in memory) lack what the loader gives its nodes (text views, the
  // positions of pictures in the stored values, table sizes, cell owners): for a reader that needs those, they go,
  // after the appends they hold went into the note. Not with CacheRecords (the records are the item then).
  // A failed write of the appends answers its status and leaves the records where they were.
  NotesStatus ReleaseWrittenRecords();
  // The item's records as the loader reads them from the note, for a reader (exports, renders): stale or
  // engine-written records go first (above), then the item is read when none are in memory. Null when it cannot be.
  cdlist_info* RecordsAsLoaded();
  // Commits when CacheRecords is on, then saves the note. A note whose commit failed is not saved.
  NotesStatus Save();
  void CleanupArgBuffer(uint16_t) {}

  // ---- connecting, creating and copying items (connect.cpp) ----
  // Every connect first closes the handles an earlier connect of this item owned and clears the last status and
  // the own error. Results: the last status when not 0, else 257 when the own error is set, else 0.
  NotesStatus Connect(const char* server, const char* database, NOTEID noteId, const char* itemName, int create,
                      const char* unused);
  NotesStatus Create(const char* server, const char* database, NOTEID noteId, const char* itemName, int replace,
                     const char* unused);
  NotesStatus CopyItem(const char* server, const char* database, NOTEID noteId, const char* itemName, int unused);
  NotesStatus ConnectBackend(NOTEHANDLE openNote, const char* itemName, int create);
  NotesStatus ConnectMimeBackend(NOTEHANDLE openNote, const char* itemName, int unused, const char* unusedText);
  NotesStatus CreateBackend(NOTEHANDLE openNote, const char* itemName, int replace);
  void ConnectBackendInternal(ZeltoRTItem* other, const char* itemName);
  void ConnectBackendInternalExt(ZeltoRTItem* other, const char* itemName, uint16_t mode);
  void ReconnectBackendInternal();
  NotesStatus CopyBackend(NOTEHANDLE target, const char* targetName, int replace);
  NotesStatus CopyFromBackend(NOTEHANDLE source, const char* sourceName, int unused);
  NotesStatus CreateBlankRichTextItem();
  NotesStatus CreateFileResourceRichTextItem(const char* extension, const char* path);
  NotesStatus CreateFileResourceRichTextItemFromBuffer(const char* extension, const void* data, uint32_t length);

  // ---- attachments of a MIME body (media/attachsynch.cpp, carried out by the HTML and MIME import) ----
  // Brings the note's attachments and the attachment links of the HTML part of the item's MIME body in step
  // (links retargeted or added, attachments the user unlinked removed, "$DQSynchAtt" kept) and writes the part back;
  // *changed is 1 when the HTML changed. 0, or the failing status (257 without the import).
  NotesStatus SynchronizeAttachments(NOTEHANDLE unused, uint16_t charset, uint32_t* changed);
  // Writes the inline pictures of the item's MIME body into the folder and points the HTML part's cid: sources
  // at the files; *converted counts the sources changed. 0, or the failing status (257 without the import).
  NotesStatus ConvertCIDToDisk(const char* directory, uint32_t* converted);

  // ---- conversions into the item (import/mimeconvert.cpp) ----
  // Does nothing and returns 0.
  NotesStatus ConvertFromHTML(const char* a1, const char* a2, uint32_t n, const char* a3, const char* a4,
                              uint16_t m);
  // Replaces the item by the HTML that the item sourceItem of the item's own note holds as text (what a web editor
  // saved), imported with the options (length 0: up to the NUL; UseStyleSheet= names a file resource of the
  // database) and, with a prefix, LocalResourcePrefix='<prefix>'. 0; 20029 the source held nothing; 20014
  // another failure of the import; 257 a source or target that cannot be read.
  NotesStatus ConvertFromHTMLBackend(NOTEHANDLE unused, const char* sourceItem, const char* options,
                                     uint16_t optionsLength, const char* prefix, uint16_t prefixLength);
  // Replaces the item's native MIME parts (of the item's name in the item's note) by rich text: the HTML part,
  // else the plain part; cid: pictures as graphics, inline application parts as attachments. 14409 for a picture
  // of another kind or tables nested too deeply (the item unchanged); else the status of the conversion: 0 done,
  // 1028 no text part, 257 / 263 decoding (the item unchanged, its default chunk kept, the message shown).
  NotesStatus ConvertFromMIMEBackend(NOTEHANDLE unused, const char* itemName, const char* options, uint16_t n1,
                                     const char* text, uint16_t n2);

  // ---- design elements (design_connect.cpp, design_copy.cpp) ----
  // Connects to the item itemName of the design element designName (found by the flag pattern) of the database,
  // or of an unsaved copy of it named newName; a missing item is created blank. The item owns what it opens.
  NotesStatus ConnectFormBody(const char* server, const char* path, const char* designName, const char* newName,
                              const char* flagPattern, const char* itemName);
  // As ConnectFormBody through a database handle that stays the caller's (0: the item's own database from an
  // earlier connect); the item's server and path stay as they are.
  NotesStatus ConnectFormBodyInDB(DBHANDLE database, const char* designName, const char* newName,
                                  const char* flagPattern, const char* itemName);
  NotesStatus ConnectForm(const char* server, const char* path, const char* name, const char* newName);
  NotesStatus ConnectSubform(const char* server, const char* path, const char* name, const char* newName);
  NotesStatus ConnectPage(const char* server, const char* path, const char* name, const char* newName);
  NotesStatus ConnectSharedField(const char* server, const char* path, const char* name, const char* newName);
  NotesStatus ConnectFrameSet(const char* server, const char* path, const char* name, const char* newName);
  NotesStatus ConnectImageResource(const char* server, const char* path, const char* name, const char* newName);
  NotesStatus ConnectFileResource(const char* server, const char* path, const char* name, const char* newName);
  NotesStatus ConnectXPage(const char* server, const char* path, const char* name, const char* newName);
  NotesStatus ConnectCustomControl(const char* server, const char* path, const char* name, const char* newName);
  // Reports what the connected design element depends on (messages to the host only).
  NotesStatus FindDependencies(const char* options);
  // Copies the connected design element into another database with what it depends on.
  NotesStatus CopyWithDependencies(const char* server, const char* path, const char* designName, const char* options);

  // ---- the font table and the style mappings (fonttable.cpp) ----
  // Loads the face table from the note's "$Fonts": 0 (also when there is none: the eight standard entries), 257
  // for a "$Fonts" of another data type (the table is left as it is), or the status of reading the value.
  NotesStatus InitialFontTable();
  // Rebuilds the face table from a CDFONTTABLE record in stored form of `length` bytes (null: the standard entries
  // only). At most 246 faces are taken, and never more than the record holds. Returns 0.
  NotesStatus RecordFontFaces(const void* table, uint32_t length);
  // The face id of a font name, adding the face to the note's "$Fonts" when missing. The CSS generic families give
  // their standard faces; other names are cleaned (letters, digits and blanks, at most 31) and spelt as the
  // canonical face names. 0 (the default face) for an empty name, when the note's table is full (the next id would
  // be 255 or more), when "$Fonts" cannot be read or written, or when memory runs out.
  uint8_t AddToFontTable(const char* name, uint8_t family);
  // AddToFontTable with family 0 when the item is connected, otherwise 0.
  uint8_t DefineFont(const char* name);
  // Merges the other note's "$Fonts" into this note's and fills the session's font-id remapping. 0, 257 for a
  // "$Fonts" of another data type, 263 when memory runs out, or the status of a platform call.
  NotesStatus MergeFontTables(NOTEHANDLE other);
  // Merges a CDFONTTABLE record in stored form of `length` bytes into this note's "$Fonts" (the 16-bit number is
  // not used). Results as MergeFontTables.
  NotesStatus MergeWithCDFONTTABLE(const void* table, uint16_t unused, uint32_t length);
  // Does nothing; 0.
  NotesStatus MapFontTable(const char* text, uint16_t word, uint32_t number, void* pointer);
  // 1 and the face name (leading blanks removed) of the first entry with that id, or 0 and an empty text. out
  // holds at least 32 bytes.
  int FindFaceByID(uint8_t id, char* out) const;
  // Every face name in table order joined by "," into out (capacity outSize; cut when it does not fit). 1.
  int ListFontFaces(char* out, size_t outSize) const;
  // The faces as an RTF font table into out (capacity outSize; cut when it does not fit). With wingdings given, it
  // receives the RTF font number of the Wingdings face (3 when the table has none, which is then added as \f3). 1.
  int ListFontFacesAsRTF(char* out, size_t outSize, uint16_t* wingdings) const;
  // Appends an internal mapping (flags 0x10) with the FONTID (as its 32-bit number) and the two texts (cut to 127
  // and 31 characters). Nothing happens when memory runs out.
  void CreateInternalStyleMapping(const char* first, const char* second, uint32_t fontId);
  // The first node of the chosen list (which != 0 the internal list, 0 the renderer list) with flags 4 or 0x10 and
  // the same FONTID, or null.
  _StyleMapping_Info* GetStyleMappingByFontID(uint32_t fontId, int which);

  // ---- options by name and the item's small utilities (itemprops.cpp) ----
  // Number options: yes/no switches 0 or 1, DefaultTableWidth in inches, Handle the note handle; 0 otherwise.
  double GetPropertyNumber(const char* name);
  // Read-only rows are refused with a message to the host; the result is always 0.
  NotesStatus SetPropertyNumber(const char* name, double value);
  // Text values are not read back by name: the result is empty text and 0 for every name.
  uint16_t GetPropertyText(const char* name, char* out, uint16_t size);
  // 1 when a text row was set; length 0 means the value's own length. A null value with "Name=" text in name: 1.
  int SetPropertyText(const char* name, const char* value, uint16_t length);
  // The text to keep in a style field: the default, the current text, or a new owned copy (null: no memory, the
  // current text is kept).
  const char* SetPropertyTextWithDefault(const char* text, uint16_t length, const char* current,
                                         const char* defaultText);
  NotesStatus CalculateRTItemCRC(char* out, uint16_t lengthDigits, uint16_t sumDigits);
  // The formula text of a formula item, at most size-1 bytes and terminated; its length, 0 when there is none.
  uint16_t GetFormulaItem(const char* name, char* out, uint16_t size);
  // Replaces the item by the compiled text; length 0 deletes it. A text that does not compile: 257, own error
  // 20017, the message shown and logged, the item unchanged.
  NotesStatus SetFormulaItem(const char* name, const char* text, uint16_t length);
  // Replaces "$Header" (header != 0) or "$Footer" by one header record; 1028 for a text too long for a record.
  NotesStatus ResetHeaderFooter(int header, const char* text, uint32_t fontid, const char* face);
  // Replaces "$HTMLCode" and the "$HTMLHeadTag" formula so that a browser edits the field with a script editor.
  // Field and toolbar names may hold letters, digits, "_", "$", "-" and "." only (else 1028).
  NotesStatus SetupAlternateEditor(const char* ignored, const char* field, uint16_t fieldLength, const char* toolbar);

  // ---- a document through its form, and stored forms (formrender.cpp) ----
  // Fills this item with the document rendered through its form (null: the form its "Form" item names, else the
  // database's default form): the form's body with its subforms inlined, each rich-text field filled with the
  // document's content of that field, and the form evaluated against the document; the form's paper colour,
  // background and link items are added to this item's note. Options: "NativeRender=" (Yes: the platform renders),
  // "FormulaTrue=". The status is also the last status; no document: 546 with own error 20014.
  NotesStatus RenderNoteBackend(NOTEHANDLE document, NOTEHANDLE form, const char* options);
  // Inlines the subforms of the form body this item holds, each subform once (computed subforms and further
  // references are removed). 0, or the status of the first inlining or removal that failed (that reference stays).
  NotesStatus FlattenForm(NOTEHANDLE document);
  // Removes the stored form from this item's note ("RemoveFields=Yes": also the fields it lists; "Form=": the form
  // name to set when the note has none). The note is not saved.
  NotesStatus UnstoreForm(const char* options);
  // The note's form name (buffer of 64 bytes); fromDefault (may be null) is 1 when it is the default form's. 551
  // when not connected, 20017 without a buffer.
  NotesStatus GetFormName(char* buffer, int32_t* fromDefault);
  // The note's rich-text item names (and MIME parts, and "$" names, when asked) joined by ",", into a buffer of
  // 4,097 bytes. 551 when not connected, 20017 without a buffer.
  NotesStatus GetRTFields(char* buffer, int includeMime, int includeDollarNames);
  // The container mode: 0 rich text, 3 a MIME item edited in place.
  uint16_t GetContainerType();
  // Changes nothing; 0.
  NotesStatus ReplaceTextInFileResource(const char* find, const char* replacement);

  // Link matching over the whole item through its default chunk (chunk/linkmatch.cpp); the last status is the
  // item's.
  NotesStatus LinkMatching(const char* server, const char* database, const char* view, const char* keyField,
                           const char* resultFormula, const char* properties, uint16_t code);

  // ---- exports of the item (src/export/) ----
  // The item's default chunk as an HTML or XHTML document: into the file named by target (toFile; "" is
  // "export.htm"; "<stdout>.x" is standard output), the caller's FILE, the caller's buffer (at most
  // min(*bufferLength, 65,394) bytes), the text callback, or a new item of the note named by target. The outcome is
  // in last_status and own_error; *bufferLength is cleared at the end.
  void SaveAsHTMLInternal(const char* target, const char* kind, const char* options, uint16_t length, char* buffer,
                          uint32_t* bufferLength, int32_t toFile, ZeltoCollection* collection,
                          TextOutputCallback text, QueryLinkDataCallback link, const ORIGINATORID* originator,
                          uint16_t dbIndex, std::FILE* file, uint16_t* attachments, uint16_t* images);
  void SaveAsHTMLInternal(const char* target, const char* kind, const char* options, uint16_t length, char* buffer,
                          uint32_t* bufferLength, int32_t toFile, ZeltoCollection* collection,
                          TextOutputCallback text, QueryLinkDataCallback link, const ORIGINATORID* originator,
                          uint16_t dbIndex, uint16_t* attachments, uint16_t* images);
  // The item rendered into the item `target` of its note (Overwrite=Yes replaces one that exists). last_status.
  NotesStatus ConvertToHTML(const char* target, const char* kind, const char* options, uint16_t length,
                            QueryLinkDataCallback link);
  // The item as a document in the file. last_status.
  NotesStatus ExportToHTML(const char* fileName, const char* kind, const char* options, uint16_t length,
                           QueryLinkDataCallback link);
  // The item as a document attached to its note under fileName (IncludeAsField=Yes: the text item "HTML").
  NotesStatus ExportToHTMLAttachment(const char* fileName, const char* kind, const char* options, uint16_t length,
                                     QueryLinkDataCallback link);
  // The item as a document for a caller that has a buffer and its length, or a FILE; without a text callback the
  // pieces go to the session's "ActOnText" cache (emptied first for part 0).
  NotesStatus GenerateHTMLForRTItem(uint16_t part, const char* kind, const char* options, uint16_t length,
                                    char* buffer, uint32_t* bufferLength, TextOutputCallback text,
                                    QueryLinkDataCallback link, std::FILE* file, uint16_t* attachments,
                                    uint16_t* images);
  NotesStatus GenerateHTMLForRTItem(uint16_t part, const char* kind, const char* options, uint16_t length,
                                    char* buffer, uint32_t* bufferLength, TextOutputCallback text,
                                    QueryLinkDataCallback link, uint16_t* attachments, uint16_t* images);
  // "$FileData" to the file at path; other items through an export filter or, for ".CD", as a CD file. 0; 257
  // for a "$FileData" that cannot be written; 1028 when no filter and no ".CD" extension fit.
  NotesStatus Export(const char* path, const char* fileType);
  // The item's image number (from 1) as base64 in the session's "ActOnText" cache, its length in *length: 1; 0
  // when there is no such image.
  int RetrieveImageForHTML(uint16_t number, uint32_t* length);
  // The collections' JSON of the item's document (itemNames "*": every item, empty: this one), as a block of the
  // session's pool: the caller frees it with the session's ZeltoDeallocPtr, never with free() (the session frees
  // what is left when it ends, and would free it a second time).
  // Null, with last_status not 0, when no whole JSON is made: 3011 when it would pass the 65,406 bytes of its block,
  // 3006 for a note its database does not hold.
  char* GetJSON(const char* itemNames, const char* options);
  // The item as an EPUB 2 book of one chapter, attached to its note as "Drovantix.epub" (the note is not saved):
  // package, container, style sheet, title page, the chapter rendered as XHTML with the pictures and icons it refers
  // to, and the NCX table of contents. Options: "dc:title=", "dc:creator=", "dc:description=", "dc:language=",
  // "BookProducedBy=", "EvalHandle=" and the chapter's conversion options. fileName and kind are not used (the book
  // is not written to a file). The outcome is in last_status and own_error (20014 for every failure).
  void SaveAsEPubInternal(const char* fileName, const char* kind, const char* options, uint16_t length,
                          QueryLinkDataCallback link);
  NotesStatus ExportToEPub(const char* fileName, const char* kind, const char* options, uint16_t length,
                           QueryLinkDataCallback link);

  // The item as an RFC 822/MIME message (export/mimewriter.cpp): header fields, then the multipart levels (mixed
  // for attachments, related for the pictures and icons the HTML refers to by "cid:", alternative for the plain-text,
  // HTML and calendar versions). Destinations: the stream when given; else with a buffer (capacity in
  // *bufferLength, the bytes left in it out) the buffer, full buffers handed to the text callback (with a
  // collection: the collection's callback), a1 the decimal part number (0 the whole message); else with toFile the
  // file named by a1 ("" is "export.mht", "<stdout>.x" standard output); else the note itself, as MIME part items
  // named a1 (Overwrite=Yes replaces an item of that name). MIME options: Exp*= header switches, Envelope=, JSON=,
  // charset=, QuotedPrintable=, ContentTransferEncoding=, AttachmentLinks=, UseAttachedImages=, AltMimeField=,
  // AltMimeHeader=, MultiPart=, SkipHTML=, MimeTrack=, ProcName=, ForceSave=. The outcome is in last_status and
  // own_error; *attachments counts the attachments met, *images the pictures written.
  void SaveAsMimeInternal(const char* a1, const char* htmlType, const char* plainType, const char* kind,
                          const char* mimeOptions, uint16_t mimeLength, const char* options, uint16_t optionsLength,
                          char* buffer, uint32_t* bufferLength, int32_t convertFirst, int32_t toFile,
                          ZeltoCollection* collection, TextOutputCallback text, QueryLinkDataCallback link,
                          const ORIGINATORID* originator, uint16_t document, uint16_t forceMixed, std::FILE* stream,
                          uint16_t* attachments, uint16_t* images);
  void SaveAsMimeInternal(const char* a1, const char* htmlType, const char* plainType, const char* kind,
                          const char* mimeOptions, uint16_t mimeLength, const char* options, uint16_t optionsLength,
                          char* buffer, uint32_t* bufferLength, int32_t convertFirst, int32_t toFile,
                          ZeltoCollection* collection, TextOutputCallback text, QueryLinkDataCallback link,
                          const ORIGINATORID* originator, uint16_t document);
  void SaveAsMimeInternal(const char* a1, const char* htmlType, const char* plainType, const char* kind,
                          const char* mimeOptions, uint16_t mimeLength, const char* options, uint16_t optionsLength,
                          char* buffer, uint32_t* bufferLength, int32_t convertFirst, int32_t toFile,
                          ZeltoCollection* collection, TextOutputCallback text, QueryLinkDataCallback link,
                          const ORIGINATORID* originator, uint16_t document, uint16_t* attachments, uint16_t* images);
  // The message to the stream (forceMixed != 0 opens the mixed level), or without one in place as MIME part items
  // named a1. The result is last_status, 257 when only the own error is set.
  NotesStatus ConvertToMIME(const char* a1, const char* htmlType, const char* plainType, const char* kind,
                            const char* mimeOptions, uint16_t mimeLength, const char* options, uint16_t optionsLength,
                            QueryLinkDataCallback link, uint16_t forceMixed, std::FILE* stream);
  NotesStatus ConvertToMIME(const char* a1, const char* htmlType, const char* plainType, const char* kind,
                            const char* mimeOptions, uint16_t mimeLength, const char* options, uint16_t optionsLength,
                            QueryLinkDataCallback link);
  // The message into the file a1.
  NotesStatus ExportToMIME(const char* a1, const char* htmlType, const char* plainType, const char* kind,
                           const char* mimeOptions, uint16_t mimeLength, const char* options, uint16_t optionsLength,
                           QueryLinkDataCallback link);
  // The message (part 0) or one part into the caller's buffer; without a text callback (and collection) the pieces
  // go to the session's "ActOnText" cache, emptied first for part 0. With a stream the message goes to it.
  NotesStatus GenerateMIMEForRTItem(uint16_t part, const char* htmlType, const char* plainType, const char* kind,
                                    const char* mimeOptions, uint16_t mimeLength, const char* options,
                                    uint16_t optionsLength, char* buffer, uint32_t* bufferLength,
                                    ZeltoCollection* collection, TextOutputCallback text, QueryLinkDataCallback link,
                                    std::FILE* unused, uint16_t* attachments, uint16_t* images);
  NotesStatus GenerateMIMEForRTItem(uint16_t part, const char* htmlType, const char* plainType, const char* kind,
                                    const char* mimeOptions, uint16_t mimeLength, const char* options,
                                    uint16_t optionsLength, char* buffer, uint32_t* bufferLength,
                                    TextOutputCallback text, QueryLinkDataCallback link, std::FILE* stream,
                                    uint16_t* attachments, uint16_t* images);
  NotesStatus GenerateMIMEForRTItem(uint16_t part, const char* htmlType, const char* plainType, const char* kind,
                                    const char* mimeOptions, uint16_t mimeLength, const char* options,
                                    uint16_t optionsLength, char* buffer, uint32_t* bufferLength,
                                    TextOutputCallback text, QueryLinkDataCallback link, uint16_t* attachments,
                                    uint16_t* images);

  // The memo header block of the item's evaluation note (From, To, Cc, Bcc, date and subject beside the letterhead
  // picture) as HTML into output (outputSize bytes, terminated); with a stream the block is also written to it and
  // the output emptied. The letterhead ("Logo", else "StdNotesLtr25", as a bare file name with ".gif" when it has
  // no extension) and "spacer.gif" are exported beside basePath (a file path whose folder receives them; a path
  // ending in '/' is the folder) when missing. head: the block starts with "<head><title>subject</title></head>
  // <body>". 0; 263 (ERR_MEMORY, output emptied, nothing written) when the block does not fit; ERR_BAD_ARGUMENT
  // without an output or an open note.
  NotesStatus WrapMailFields(const char* basePath, char* output, uint32_t outputSize, std::FILE* stream, int head);
  // The calendar note as iCalendar text (export/icalendar.h) to the stream: its VCALENDAR header when *header is
  // set (then cleared), one component, "END:VCALENDAR" with end; zones keeps one VTIMEZONE block per zone across
  // calls. An empty outputName becomes "export.mht" with toFile, else the item's name (none: 546, own error
  // 20014). The outcome is in last_status and own_error (an attendee without a directory address is no failure).
  void SaveAsICSInternal(const char* outputName, const char* unused1, const char* options, uint16_t unused2,
                         const char* unused3, uint16_t unused4, uint16_t unused5, int32_t toFile,
                         ZeltoCollection* unused6, TextOutputCallback unused7, QueryLinkDataCallback unused8,
                         const ORIGINATORID* unused9, uint16_t unused10, std::FILE* stream, int* header,
                         timezone_ics_info* zones, int end);
  // The public calendar export: as SaveAsICSInternal to the stream; without a stream the object goes to the text
  // callback in pieces (null: the session's "ActOnText" cache, emptied first) and stays in the session's shared
  // text when it fits. last_status.
  NotesStatus GenerateICSForRTItem(const char* unused1, const char* options, uint16_t length, const char* unused2,
                                   uint16_t unused3, TextOutputCallback text, QueryLinkDataCallback link,
                                   std::FILE* stream, int* header, timezone_ics_info* zones, int end);

  // Style-mapping lists: which != 0 the internal list, 0 the renderer list.
  void ClearStyleMappings(int which);

  // Stored (canonical) and host forms of one CD record (defined in canonical.cpp). The converted record lies in
  // the item's first conversion buffer and stays valid until the next conversion on this item.
  static uint16_t CanonicalLength(uint16_t signature, uint16_t recordLength);
  static uint16_t NonCanonicalLength(uint16_t signature, uint16_t recordLength);
  uint8_t* ConvertFromCanonicalData(const void* record, uint16_t signature, uint32_t* length);
  uint8_t* ConvertToCanonicalData(const void* record, uint16_t signature, uint32_t* length);
  NotesStatus ParseParagraphString(const char* text1, const char* text2, struct _CDPABDEFEXT* definitions, uint16_t* setFlags, uint16_t* clearFlags, uint16_t* setFlags2, uint16_t* clearFlags2, uint16_t* setFlags3, uint16_t* clearFlags3, uint32_t* listSet, uint32_t* listClear, int32_t* shiftLeft, int32_t* shiftRight, int32_t* shiftLeftPercent, int32_t* shiftRightPercent, struct pabgiven_info* given);  // richtext/pabstring.h

  // ---- fields, in order ----
  // The three name texts are owned heap texts (malloc/strdup), freed with std::free; the seven style and file
  // texts point at their static defaults or at owned heap copies (SetItemStyleText).
  LSXLsiSession* session;
  ZeltoRTChunk* default_chunk;
  char* server_name;
  char* database_path;
  char* item_name;
  DBHANDLE db;
  NOTEID note_id;
  NOTEHANDLE note;
  NOTEHANDLE eval_note;
  const char* action_hotspot_font;
  uint16_t auto_decrypt;
  uint16_t auto_merge_text;
  uint16_t auto_save;
  uint16_t cache_records;
  uint16_t cache_link_matching;
  uint16_t import_native_images;
  const char* url_font;
  const char* hyperlink_font;
  const char* highlight_font;
  const char* permanent_pen_font;
  const char* popup_font;
  uint16_t permanent_pen;
  const char* import_export_file;
  uint16_t suppress_messages;
  rtitem_fontid default_font;
  uint16_t default_table_width;
  uint16_t connected;
  uint16_t modified;
  NotesStatus last_status;
  uint16_t own_error;
  rtitem_attachment_key attachment_key;
  rtitem_info* state;

 private:
  void FreeRecordLists();
  void ReleaseConversionBuffers();
};

// Sets a style or file text field to an owned heap copy (null: back to nothing), freeing the previous text unless
// it is one of the static defaults. Returns 0, or 263 when memory runs out.
ZELTO_API NotesStatus SetItemStyleText(const char** field, const char* text);
// Frees a style or file text unless it is one of the static defaults.
ZELTO_API void FreeItemStyleText(const char* text);

// Zero-filled heap node for an attachment chain, or null.
ZELTO_API attachchain_info* NewAttachmentChainNode();
// Frees every node of the item state's attachment chain and clears its head.
ZELTO_API void FreeAttachmentChain(rtitem_info* state);

// Items of the owner's session that borrow the owner's note (and database) lose it: they are cleaned up as when the
// owner, which closes that note, goes away.
ZELTO_API void DetachBorrowers(ZeltoRTItem* owner);

// 1 when the database has an image resource of the name (a query part after the last '?', else the last '!', is not
// part of it), else 0. noteId (may be null) receives its note ID. With both width and height given, a width or
// height that is 0 on entry receives the image's pixel size. The name is not changed.
ZELTO_API int GetImageResourceSize(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* noteId,
                                   uint16_t* width, uint16_t* height);

// Frees a list made by the loader or the record writer (FreeRecordList, then the header with TrackedFree).
ZELTO_API void DestroyRecordList(LSXLsiSession* session, cdlist_info* list);

// Shows the platform's text of a status to the user (message routine of the host), in the session's first
// scratch buffer.
ZELTO_API void ReportStatusText(LSXLsiSession* session, NotesStatus status);
