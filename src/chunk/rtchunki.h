// ZeltoRTChunk: one defined part of one rich-text item, with its state record chunkstate_info.
//
// A chunk keeps its clause list (chunkdef.h) and the canonical text of it, never a record position: every
// operation hands an action code to the editing engine through AlterRichText, which finds the chunk's targets
// again from the clauses. Chunks are registered in their session's live list and destroyed with the session, with
// their item, or by the caller.
//
// Texts. Every text a chunk method takes or gives back (the text to append, find or replace, labels, names, the
// quoted texts of a chunk definition, the text answers of the queries) is LMBCS, the character set of rich text;
// font, option and definition keywords are ASCII, which LMBCS writes unchanged. Text in UTF-8 goes in through
// NotesTranslateText(kTranslateFromNative, ...) and LMBCS comes back to UTF-8 through
// NotesTranslateText(kTranslateToNative, ...) (platform/text/charset.h, exported by libzelto_platform.so). Lengths
// count bytes unless a method says characters. Paths of files are handed to the file system as they are given.
#pragma once

#include <cstdint>
#include <cstdio>

#include "chunk/alteraction.h"
#include "chunk/chunkdef.h"
#include "platform/api.h"
#include "platform/records/types.h"
#include "richtext/exporttypes.h"
#include "session/export.h"
#include "session/lsxsessi.h"

class ZeltoRTItem;
struct inlineimage_info;
struct render_info;
struct zipstorage;

// One key entry of the editing engine's row sort (richtext/itemcopy.h).
struct chunksortkey_info;

// A node of the HTML import's list: four buffers allocated with malloc, the node with new. Freed when the state
// record is cleared.
struct chunkimport_node {
  char* buffers[4];
  chunkimport_node* next;
};

constexpr uint16_t kChunkStateTag = 2658;

struct chunkstate_info {
  uint16_t tag;             // always kChunkStateTag
  uint32_t engine_work;     // kept by the editing engine
  uint32_t linkmatch_pass;  // set while the link-matching family repeats its passes
  chunkdef_info* clauses;   // the chunk's clause list, owned
  uintptr_t slots[10];      // handles and pointers kept between calls by the merge engine and the field builders
  chunkimport_node* import_list;
  void* import_ptr1;
  void* import_ptr2;
  render_info* render;      // render context of the running export, not owned
  uint32_t simple;          // simple-definition flag of the whole clause list
  TextOutputCallback text_callback;
  QueryLinkDataCallback link_callback;
  QueryExportNamesCallback names_callback;
  uint32_t sortkey_count;
  chunksortkey_info* sortkeys;  // session pool array of sortkey_count entries
  zipstorage* zip_archive;      // the archive of an AddImageToZip or AddAttachmentsToZip run, only while it runs
  // The inline pictures of the MIME message whose HTML the chunk imports (import/mimereader.h), only while that
  // import runs; not owned.
  const inlineimage_info* inline_images;
};

constexpr int kEventStringSlots = 6;

class ZELTO_API ZeltoRTChunk : public SessionLinked {
 public:
  ZeltoRTChunk(LSXLsiSession* session, ZeltoRTItem* item);
  ~ZeltoRTChunk() override;
  ZeltoRTChunk(const ZeltoRTChunk&) = delete;
  ZeltoRTChunk& operator=(const ZeltoRTChunk&) = delete;

  // Hands one operation to the editing engine (status in `status`). extraDefinition, when given and parsable,
  // narrows this run only.
  void AlterRichText(AlterActionCode action, uint32_t n1, uint32_t n2, uint32_t n3, uint32_t n4, const char* text,
                     char* buffer, const char* extraDefinition, ZeltoRTChunk* source);
  // The MIME counterpart: performs no action on the item's content; saves the note when AutoSave is set.
  void AlterMIME(uint16_t n1, uint16_t n2, uint16_t n3, uint16_t n4, uint16_t n5, const char* text, char* buffer,
                 const char* extraDefinition, ZeltoRTChunk* source);

  // A new chunk of the same item: this chunk's clauses (without quoted texts) followed by the parsed text.
  ZeltoRTChunk* DefineSubChunk(const char* definition);
  // Narrows the chunk by the parsed clauses (1), or 0 when the text does not parse.
  int ZoomIn(const char* definition);
  // Undoes every zoom since the first ZoomIn.
  void ZoomOut();

  // Move to another instance of the last clause; 1 when the chunk then names an existing target.
  int GetNextTarget(int32_t ignored = 0);
  int GetPreviousTarget(int32_t ignored = 0);
  int GetLastTarget(int32_t ignored = 0);
  // How many instances of the kind the chunk holds; -1 when the kind text does not parse.
  int32_t GetCount(const char* kindText);
  // 1 when the chunk's target exists in the item.
  int Exists();
  // Removes the chunk's content (and the attachments inside it); returns the status.
  NotesStatus Remove();

  // Append and insert operations (defined in rtchunk_append.cpp): each prepares its arguments and hands one
  // append action to the editing engine; the result is the chunk's status unless stated otherwise.
  NotesStatus AppendAnchor(const char* name, uint16_t length);
  NotesStatus AppendField(const char*, const char*, const char*, const char*, uint16_t, const char*, uint16_t,
                          const char*, uint16_t, const char*, const char*, uint16_t, const char*, const char*);
  NotesStatus AppendFileAttachment(const char* path, const char* name, int n, const char* options);
  NotesStatus AppendGraphic(const char* source, const char* data, const char* options);
  NotesStatus AppendHotspot(const char* type, const char* code, uint16_t codeLength, const char* options,
                            const char* label, uint16_t labelLength);
  NotesStatus AppendHTML(const char* source, const char* data, const char* options);
  NotesStatus AppendLayer(const char* top, const char* left, const char* height, const char* width, uint16_t n,
                          const char* text1, const char* extra, const char* hideFormula, uint16_t formulaLength);
  NotesStatus AppendLink(const char* text1, uint16_t n1, const char* target, const char* text4, const char* text5,
                         const char* text6, uint16_t n2, const char* text8, uint16_t n3, const char* text10,
                         uint16_t n4);
  NotesStatus AppendNewLines(uint16_t count, int n);
  NotesStatus AppendPageBreak();
  NotesStatus AppendParagraph(const char* text1, const char* text2, const char* hideFormula, uint16_t formulaLength);
  NotesStatus InsertParagraph(const char* text1, const char* text2, const char* hideFormula, uint16_t formulaLength);
  NotesStatus AppendParagraphInternal(const char* text1, const char* text2, const char* hideFormula,
                                      uint16_t formulaLength, int position);
  NotesStatus AppendTabs(uint16_t count);
  // Exactly `length` bytes of LMBCS text (0: an empty run); a text that ends (a NUL) within `length`, or a null text
  // with a length, is refused with ERR_BAD_ARGUMENT and nothing is stored. New lines are AppendNewLines.
  NotesStatus AppendText(const char* text, uint16_t length, const char* font);
  NotesStatus InsertText(const char* text, uint16_t length, const char* font);
  NotesStatus SetImageHotspot(const char* codeType, const char* code, uint16_t codeLength, const char* options,
                              const char* name, uint16_t n);
  // Text, font and paragraph changes (rtchunk_append_change.cpp).
  NotesStatus ReplaceTextQuick(const char* find, uint16_t findLength, const char* replacement,
                               uint16_t replacementLength, const char* scope);
  NotesStatus ChangeFont(const char* font, const char* options, int n);
  NotesStatus ChangeParagraph(const char* settings, const char* options, int n);
  NotesStatus Highlight(int n);
  NotesStatus HighlightText(const char* text, uint16_t length);
  int FontInUse(const char* font);
  // 1 when the chunk holds at least one character of text, else 0.
  int ContainsText();

  // Changes, removals, repairs and conversions (rtchunk_change.cpp). Each returns the chunk's status unless stated.
  // ChangeTable passes at most `length` bytes of the options (a copy; the caller's text is not changed).
  NotesStatus ChangeTable(const char* options, uint16_t length);
  NotesStatus SetText(const char* definition, const char* text, uint16_t length, const char* options);
  NotesStatus RemoveFields(const char* names, uint16_t length);
  NotesStatus RemoveHotspots();
  NotesStatus RemoveLinks(int n);
  NotesStatus RemoveSections();
  NotesStatus RefreshAttachmentIcon(int n, const char* options);
  NotesStatus ResetGraphicDimensions(int n, const char* options);
  NotesStatus RenameAttachment(const char* name, int n, const char* options);
  // out, when given, receives the editor text: it must hold 4,096 bytes.
  NotesStatus SwitchRTFieldsToHTMLEditor(int n, const char* options, char* out);
  NotesStatus SwitchRTFieldToNotSaveAsMIME(const char* field);
  void ExpandPabDefs(const char* options);
  void ConvertBitmaps(const char* options);
  void ConvertInPlaceToHTML(const char* options);
  // Renders the design element's rich text of the item as HTML in place, through the export (the chunk's hook
  // table, chunk/hooks.h; 257 while the export is not linked in).
  NotesStatus GenerateHTMLForDesignInPlace(const char* options, uint16_t length);

  // ---- the chunk as a document (src/export/) ----
  // The document driver: the frame before the body, the render of the chunk (or, with DesignToHTML=, the design
  // conversion), the frame after it. kind: "HTML" (also null), "HTML 4.01", "XHTML", "XHTML 1.0", "Plain Text" or
  // "Passthrough". The output is left in the render context's buffer, its byte length in *size (when given) and
  // the session's text_length; full pieces went to the FILE, the text callback, the zip entry or a part file.
  void GenerateXML(int32_t unused, int32_t mime, const char* extraDefinition, const char* kind, const char* options,
                   uint16_t optionLength, char* buffer, uint32_t* size, uint16_t unused2, std::FILE* file,
                   void* unused3, const char* fileName, ZeltoCollection* collection, TextOutputCallback text,
                   QueryLinkDataCallback link, QueryExportNamesCallback names);
  void GenerateXML(int32_t unused, int32_t mime, const char* extraDefinition, const char* kind, const char* options,
                   uint16_t optionLength, char* buffer, uint32_t* size, uint16_t unused2, std::FILE* file,
                   void* unused3, const char* fileName, ZeltoCollection* collection, TextOutputCallback text,
                   QueryLinkDataCallback link);
  // The chunk as a document. The text left in the output buffer as a copy from the session pool (free it with the
  // session's ZeltoDeallocPtr), or null when nothing is left (what went to the FILE or the text callback is not
  // repeated). An option length of 0 means the whole option text.
  char* GenerateHTML(const char* extraDefinition, const char* kind, const char* options, uint16_t length,
                     ZeltoCollection* collection, std::FILE* file, TextOutputCallback text,
                     QueryLinkDataCallback link, QueryExportNamesCallback names);
  char* GenerateHTML(const char* extraDefinition, const char* kind, const char* options, uint16_t length,
                     ZeltoCollection* collection, void* text, void* link, void* names);
  char* GenerateHTML(const char* extraDefinition, const char* kind, const char* options, uint16_t length,
                     ZeltoCollection* collection, std::FILE* file, void* text, void* link);
  char* GenerateHTML(const char* extraDefinition, const char* kind, const char* options, uint16_t length,
                     ZeltoCollection* collection, void* text, void* link);
  // The chunk as the body of a MIME part: into the caller's buffer (*size: its length in, the output length out)
  // or the FILE; output that outgrows the buffer without a FILE spills into a part kept in memory (no file is
  // written) that is attached to the note as "$FILE" (its name in nameBuffer, 64 bytes; empty when nothing was
  // attached). linkIcons (four ints) and
  // collapse are copied in and out: which built-in icons the render referred to.
  void GenerateHTMLToMime(int32_t unused, int32_t mime, const char* kind, const char* options, uint16_t length,
                          char* buffer, uint32_t* size, uint16_t unused2, char* nameBuffer, std::FILE* file,
                          const char* fileName, ZeltoCollection* collection, TextOutputCallback text,
                          QueryLinkDataCallback link, int32_t* linkIcons, int32_t* collapse,
                          _Image_Offset_Info* images, const ORIGINATORID* originator, uint16_t dbIndex);
  // The chunk as one XHTML chapter into the archive's entry. Always "" (the pool's empty text).
  char* GenerateHTMLToEPub(zipstorage* archive, const char* entryName, const char* options, uint16_t length,
                           char* unused, uint32_t* unusedLength, ZeltoCollection* collection,
                           QueryLinkDataCallback link, int32_t* linkIcons, int32_t* collapse,
                           _Image_Offset_Info* images, const ORIGINATORID* originator, uint16_t dbIndex);
  NotesStatus ExportGraphic(const char* path, const char* options);
  NotesStatus ExtractOLEFile(const char* path, const char* options);
  // The repairs return the low 16 bits of the engine's count of findings or repairs.
  uint16_t Fixup(uint16_t flags, const char* options);
  uint16_t FixupGraphics(uint16_t flags, const char* options);
  uint16_t VerifyGraphics(uint16_t flags);
  NotesStatus SortByRow(uint16_t column, int n, int numeric, int reverse, const char* options);

  // Queries (rtchunk_query.cpp). The text answers live in the session's shared text until its next operation.
  // GetText copies at most size - 1 bytes and a terminating zero; returns the length copied.
  uint32_t GetText(const char* definition, char* buffer, uint32_t size, int n, const char* options);
  const char* GetCellBorder(const char* side);
  const char* GetEncodedValue(uint16_t size, uint16_t flag, uint16_t encoding);
  const char* GetHTMLValue(const char* attribute, const char* scope);
  const char* GetTableProperties(const char* name);
  const char* GetTargetProperties(const char* kind, const char* name);
  int32_t GetRichTextStat(uint16_t which);
  uint32_t FindNamedChunk(int start, const char* kind, const char* name, uint16_t length, const char* mode,
                          const char* extra);
  uint32_t FindTextChunk(int start, const char* text, uint16_t length, const char* mode, const char* font);
  NotesStatus AddImageToZip(zipstorage* archive, const char* name);
  NotesStatus AddAttachmentsToZip(zipstorage* archive, const char* name);
  // The digest (32 lower-case hexadecimal characters and a zero) into digest, which must hold 33 bytes.
  NotesStatus GetTextMD5(char* digest);
  NotesStatus GetRichTextMD5(char* digest);

  // Tables, rows and merges (rtchunk_table.cpp).
  NotesStatus AppendFormBody(const char* form);
  NotesStatus AppendPageBody(const char* page);
  NotesStatus AppendSubformBody(const char* subform, int n);
  NotesStatus AppendImportFile(const char* path, const char* options);
  NotesStatus AppendRenderedNote(NOTEHANDLE note, const char* form, const char* unused);
  // labels: 20 entries (or null).
  NotesStatus AppendRow(int n, uint16_t row, const char* const* labels);
  NotesStatus AppendRTChunk(const char* server, const char* database, NOTEID noteId, const char* itemName,
                            const char* definition, int position);
  NotesStatus AppendRTItem(const char* server, const char* database, NOTEID noteId, const char* itemName);
  NotesStatus AppendRTItem(ZeltoRTItem* source);
  NotesStatus InsertRTItem(ZeltoRTItem* source);
  NotesStatus AppendRTItemInternal(ZeltoRTItem* source, int position, uint16_t base);
  // columnOptions: an entry per column (or null); the first 20 are read.
  NotesStatus AppendTable(uint16_t rows, uint16_t columns, int relativeWidths, const char* tableOptions,
                          const char* const* columnOptions);

  // Link and wiki matching (linkmatch.cpp, wikimatch.cpp): the words of the chunk that match the keys of a view's
  // documents become links, pop-ups, highlights or results, or are collected as keywords in the session's shared
  // text. code: 2386 link (any unknown code), 2801 append, 2802 highlight, 2803 insert, 2804 keywords, 2805 pop-up,
  // 2806 replace. 0 once the engine's passes ran (their outcome in status); 20017, 20014, 263 or a platform status.
  NotesStatus LinkMatching(const char* server, const char* database, const char* view, const char* keyField,
                           const char* resultFormula, const char* properties, uint16_t code);
  NotesStatus AppendMatching(const char* server, const char* database, const char* view, const char* keyField,
                             const char* resultFormula, const char* properties);
  NotesStatus HighlightMatching(const char* server, const char* database, const char* view, const char* keyField,
                                const char* resultFormula, const char* properties);
  NotesStatus InsertMatching(const char* server, const char* database, const char* view, const char* keyField,
                             const char* resultFormula, const char* properties);
  NotesStatus KeywordMatching(const char* server, const char* database, const char* view, const char* keyField,
                              const char* resultFormula, const char* properties);
  NotesStatus PopupMatching(const char* server, const char* database, const char* view, const char* keyField,
                            const char* resultFormula, const char* properties);
  NotesStatus ReplaceMatching(const char* server, const char* database, const char* view, const char* keyField,
                              const char* resultFormula, const char* properties);
  // Delimited wiki titles become links to the view's documents, or compose hotspots for titles it lacks.
  NotesStatus WikiMatching(const char* server, const char* database, const char* view, const char* keyField,
                           const char* resultFormula, const char* properties);
  // Regular-expression matching is not offered: these accept their arguments, change nothing and return 0.
  NotesStatus RegexLink(const char* text1, const char* text2, const char* text3, uint16_t code);
  NotesStatus RegexHighlight(const char* text1, const char* text2, const char* text3);
  NotesStatus RegexKeywords(const char* text1, const char* text2, const char* text3);
  NotesStatus RegexPopup(const char* text1, const char* text2, const char* text3);
  NotesStatus RegexReplace(const char* text1, const char* text2, const char* text3);

  // Named properties (chunkprops.h holds the table). The getters' buffer holds length + 1 bytes: a text is cut to
  // length bytes and terminated. mode 1 asks for a number in *number, mode 0 for text in buffer; data goes to the
  // engine as the run's second text. The result is the number of text bytes delivered (0 for number answers).
  uint16_t GetPropertyInternal(const char* name, char* buffer, uint16_t length, double* number, uint16_t mode,
                               const char* data);
  double GetPropertyNumber(const char* name);
  uint16_t GetPropertyText(const char* name, char* buffer, uint16_t length);
  // As above, but a number answer reports the length of its text.
  uint16_t GetPropertyText(const char* name, char* buffer, uint16_t length, const char* ignored1,
                           const char* ignored2);
  // 1 when the property was set, 0 otherwise (unknown name, refusal with a host message, or a failed run: the
  // chunk's status then tells why, 257 when the engine's worker is not built). With value null, name is an option
  // string of Name=value settings and the first settable row it names is applied (without the read-only check).
  int SetPropertyNumber(const char* name, double value);
  int SetPropertyText(const char* name, const char* value, uint16_t length);

  // Event-return strings, slots 1 to 6.
  void SetEventRetString(uint16_t type, const char* text, uint16_t length);
  void CleanupEventRetString(uint16_t type);
  // Events of the renderer, passed to the caller's callbacks.
  void RaiseActOnText(const char* text, uint16_t length);
  void RaiseQueryLinkData(const char* ignoredText, uint16_t ignoredNumber, uint16_t linkType, const char* replicaText,
                          const char* viewUnidText, const char* noteUnidText, const char* text1, const char* text2,
                          const char* text3);
  void RaiseQueryExportNames(const char* kindText, const char* name1, const char* name2);
  int RaiseReplaceHTMLScripting(const char* text1, const char* text2, const char* text3, const char* text4,
                                const char* text5);

  // Canonical text of a clause list into a 4,096-byte buffer. Returns 0, or 1028 when it does not fit.
  static NotesStatus CalculateDefinition(const chunkdef_info* list, char* out);

  // Prints the clause list as the new definition text; false (status 1028) when it does not fit.
  bool Reprint();
  void SetLastKindFromClauses();

  // Cuts the chunk off its item: no item, no clauses, no definition texts, no event-return strings.
  void DetachFromItem();

  // ---- fields, in order (the list link is SessionLinked::session_next) ----
  LSXLsiSession* session;
  ZeltoRTItem* item;               // null after the item dropped its ties to its note
  char* definition;                // canonical text of the clause list, owned
  char* saved_definition;          // canonical text from before the first zoom, owned; null when not zoomed
  int16_t last_kind;               // ChunkKind of the last clause
  NotesStatus status;              // status of the last operation
  uint16_t own_error;              // library error number of the last operation
  uint16_t accent_sensitive;       // AccentSensitive, default 1
  uint16_t case_sensitive;         // CaseSensitive
  uint16_t regular_expression;     // RegularExpression
  uint16_t search_word_boundaries; // SearchWordBoundaries
  uint16_t set_implied_properties; // SetImpliedProperties
  uint16_t text_wildcards;         // TextWildcards
  uint32_t append;                 // 1 (default): new content at the end of the chunk; 0 at its start
  uint16_t link_kind;              // set by the link builders, read by the renderer after a link-data event
  char* event_strings[kEventStringSlots];  // slots 1 to 6
  chunkstate_info* state;

 private:
  // Runs the existence query after clearing the query-result words; true when a target was found.
  bool QueryExists();
  // The highest instance number the clause (the last of the list) reaches in one counting walk of the chunk.
  uint32_t HighestInstance(chunkdef_info* last);
};

// Reads the record range of a chunk without changing the item: the engine's locate action (action 1 with first
// number 0) and its result slots. first and last receive the first and last record numbers of the chunk, 0 when
// it is not found. Returns the chunk's status. Property reads of the record range go through here, never through
// action 1 with a property id as first number (2321 would remove the chunk's attachments).
ZELTO_API NotesStatus LocateChunk(ZeltoRTChunk* chunk, uint32_t* first, uint32_t* last);

// Frees what a state record owns (clause list, import list, sort keys through the session pool) and zeroes it
// back to its initial form (tag kept).
ZELTO_API void ClearChunkState(LSXLsiSession* session, chunkstate_info* state);
