// Document collections: an ordered set of documents drawn from up to 14 databases, gathered from views, formulas,
// full-text searches, ID tables and document links, given titles and categories and sorted, so that the exports
// can walk them as one unit.
//
// A collection is made on a session and registered in its live-collection list; deleting the session deletes the
// collections still listed. Its members are public: a caller sets MaxToAdd, MaxDocs, SkipInitial, the callbacks
// and the answer members directly.
//
// Databases are identified by their replica id: the id that document links carry, and by which a database is
// found in the data directory. Documents are identified by their note UNID.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "platform/api.h"
#include "platform/records/types.h"
#include "session/export.h"
#include "session/lsxsessi.h"

class ZeltoCollection;
class ZeltoRTItem;
struct zelto_collection;
struct collection_index;  // the UNID index of the entries (collection.cpp)

// Slots of the database table; registration refuses the 15th database, so at most 14 are used.
constexpr uint16_t kCollectionDbSlots = 15;
constexpr uint16_t kCollectionMaxDatabases = 14;
constexpr uint32_t kCollectionNoLimit = 0xFFFFFFFFu;

// Statuses of the collection.
constexpr uint16_t kCollectionLimitReached = 20032;  // a gathering run stopped at MaxToAdd or MaxDocs
constexpr uint16_t kCollectionNullNote = 20024;      // AddDocBackend without a note
constexpr uint16_t kCollectionFieldCut = 20034;      // a row export cut a field at its size limit
constexpr uint16_t kCollectionNotBuilt = 257;        // also: a user interrupt, a late-bound entry in SetTitleAndCats

// Entry flags.
constexpr uint16_t kEntryDocument = 0x0001;
constexpr uint16_t kEntryLateBound = 0x0002;
constexpr uint16_t kEntryHasTitleBlock = 0x0010;

// Title and category texts: 63 characters and the terminator.
constexpr size_t kEntryTextSize = 64;

// Caller callbacks. Their results are ignored.
// A piece of output text (valid during the call only).
using CollectionTextCallback = uint16_t (*)(ZeltoCollection* collection, const char* text, uint16_t length);
// How to render a link: the handler answers through AnswerKind and AnswerText1..3 before it returns.
using CollectionLinkDataCallback = uint16_t (*)(ZeltoCollection* collection, uint16_t linkKind,
                                                const char* replicaText, uint16_t replicaLength,
                                                TIMEDATE* replicaId, UNIVERSALNOTEID* viewUnid,
                                                UNIVERSALNOTEID* noteUnid, const char* text1, uint16_t length1,
                                                const char* text2, uint16_t length2, const char* text3,
                                                uint16_t length3);
// The names under which an attachment or file is exported: AnswerText1 replaces name 1, AnswerText2 name 2.
using CollectionExportNamesCallback = uint16_t (*)(ZeltoCollection* collection, const char* kindText,
                                                   const char* name1, const char* name2);

struct CategoryNode;

// The title block of a document entry (zeroed when made).
struct EntryTitleBlock {
  char title[kEntryTextSize];
  CategoryNode* category;             // null: none
  zelto_collection* next_in_category;
  zelto_collection* linked_from;      // AddLinked: the entry whose "$Links" pointed here
};

// The block of a late-bound entry: an open view read one row per step (zeroed when made).
struct LateBoundViewBlock {
  HCOLLECTION view;             // owned by the entry
  COLLECTIONPOSITION position;
  NOTEID thread_note_id;        // 0: not a thread
  char key[132];
  char form[kEntryTextSize];
  uint32_t maximum_rows;        // MaxToAdd at construction; 0: no maximum
  uint32_t rows_read;           // documents returned in the current pass
};

// One category: its two texts and the chain of its entries (through next_in_category).
struct CategoryNode {
  char category1[kEntryTextSize];
  char category2[kEntryTextSize];
  zelto_collection* first_entry;
  zelto_collection* last_entry;
  CategoryNode* next;
};

// One form opened for rendering in a database slot. A name that led to no form keeps its entry (note id 0, no
// note, empty colour), so that it is not looked up again.
struct FormCacheEntry {
  char* name;            // the document form name, compared without regard to case
  NOTEID form_note_id;   // 0: none found
  char colour[8];        // "#rrggbb"; empty when no form was found
  NOTEHANDLE form_note;  // 0: none open
  FormCacheEntry* next;
};

// One entry of a collection: a document, or a late-bound range of a view.
struct ZELTO_API zelto_collection {
  void* block;              // EntryTitleBlock (document with kEntryHasTitleBlock) or LateBoundViewBlock
  uint16_t flags;           // kEntry...; 0 for an empty entry
  // replica id, view UNID (zero unless from "$Links"), note UNID; aligned, so that its ids are read in place
  alignas(8) NOTELINK link;
  uint32_t documents;       // 1 for a document; the rows a late-bound entry counted; 0 when empty
  uint16_t indent;          // response depth in the view it was read from
  zelto_collection* next;
  ZeltoCollection* owner;
  NOTEID note_id;           // a document's note id in the database it was gathered from, when known (else 0)

  // A document entry (with a title block when wantBlock is 1), appended to the collection. Without a collection
  // or a link, or when the block cannot be made, the entry stays empty (flags 0) and is not linked.
  zelto_collection(ZeltoCollection* collection, const NOTELINK* link, int wantBlock);
  // A late-bound entry over an open view: counts the view's documents (category rows never count) up to the
  // collection's MaxToAdd and is appended. A zero view leaves it empty and unlinked (the caller keeps the view).
  zelto_collection(ZeltoCollection* collection, HCOLLECTION view, const char* key, const NOTEID* threadNoteId,
                   const NOTELINK* link, const char* form);
  ~zelto_collection();
  zelto_collection(const zelto_collection&) = delete;
  zelto_collection& operator=(const zelto_collection&) = delete;

  EntryTitleBlock* TitleBlock() const {
    return (flags & kEntryHasTitleBlock) != 0 ? static_cast<EntryTitleBlock*>(block) : nullptr;
  }
  LateBoundViewBlock* ViewBlock() const {
    return (flags & kEntryLateBound) != 0 ? static_cast<LateBoundViewBlock*>(block) : nullptr;
  }
};

// 0 when the entry is not a document entry; 1 when it has (or now got) its title block; 0 when it cannot be made.
ZELTO_API int AllocEntryAux(zelto_collection* entry);

// The entry that stands for the next document, or null at the end of the collection. Start with the first entry
// and first 1, then pass each returned entry back with first 0. A late-bound entry is returned once per document
// row of its view, with the row's UNID in its link key; category rows are never returned.
ZELTO_API zelto_collection* NextCollectionDocument(zelto_collection* entry, int first, int acceptAll);

class ZELTO_API ZeltoCollection : public SessionLinked {
 public:
  explicit ZeltoCollection(LSXLsiSession* session);
  ~ZeltoCollection() override;
  ZeltoCollection(const ZeltoCollection&) = delete;
  ZeltoCollection& operator=(const ZeltoCollection&) = delete;

  // ---- gathering: each returns the number of documents added (the growth of the document count) ----
  // view: a view or folder name, a 32-hex view UNID, "All Documents", "Inbox", "To Do", "Sent", "Drafts",
  // "Trash", or "FT:" and a full-text query. key: empty, a key, or "ID:" and a hexadecimal note id (optionally
  // with the two-letter note-id prefix) for that document's response thread.
  unsigned long AddByView(const char* server, const char* database, const char* view, const char* key,
                          const char* options);
  unsigned long AddByFTSearch(const char* server, const char* database, const char* query, const char* options);
  // An empty formula is "SELECT @All"; a text that is not a selection formula is taken as a view name.
  unsigned long AddByFormula(const char* server, const char* database, const char* formula, const char* options);
  // The caller's database handle: kept by the caller, never entered in the table.
  unsigned long AddByFormulaInternal(DBHANDLE db, const char* formula, const char* options);
  // document: a 32-character UNID or a hexadecimal note id ("NT..." accepted). 1 when added, else 0.
  unsigned long AddDoc(const char* server, const char* database, const char* document);
  // An open note of the caller. 1 when added, else 0; a null handle sets status and own error 20024.
  unsigned long AddDocBackend(NOTEHANDLE note);
  // Every note of the ID table (MaxToAdd, MaxDocs and SkipInitial do not apply).
  unsigned long AddIDTable(DBHANDLE db, DHANDLE idTable);
  // The documents the collection's documents link to ("$Links"), followed transitively within the limits.
  unsigned long AddLinked(const char* unused);

  // ---- titles, categories and sorting ----
  uint16_t SetTitleAndCats(const char* title, const char* category1, const char* category2, const char* options);
  uint16_t SortCollection(const char* title, const char* category1, const char* category2, const char* options);

  // ---- row exports: CSV, JSON (plain and its flavours), XML and RSS 2.0 ----
  // The outcome is in status and own_error. path: the output file ("" or null: export.csv/.json/.xml in the working
  // directory); fieldList: the columns ("*", "" or null: every item of the documents); linkedFieldList: the columns
  // of the related documents; options: the run's option text (optionsLength 0: all of it). A path whose extension
  // belongs to another format is refused (status 1028, own error 20017).
  void ExportToCSV(const char* path, const char* markup, const char* fieldList, const char* linkedFieldList,
                   const char* options, uint16_t optionsLength, CollectionLinkDataCallback linkCallback);
  void ExportToJSON(const char* path, const char* markup, const char* fieldList, const char* linkedFieldList,
                    const char* options, uint16_t optionsLength, CollectionLinkDataCallback linkCallback);
  void ExportToXML(const char* path, const char* markup, const char* fieldList, const char* linkedFieldList,
                   const char* options, uint16_t optionsLength, CollectionLinkDataCallback linkCallback);
  // The export as a stream: into outBuffer (65,406 bytes; may be null), or to the text callback with
  // OutputToEvent= (Yes, or a threshold in bytes).
  void GenerateCSV(const char* markup, const char* fieldList, const char* linkedFieldList, const char* options,
                   uint16_t optionsLength, char* outBuffer, CollectionLinkDataCallback linkCallback,
                   CollectionTextCallback textCallback);
  void GenerateJSON(const char* markup, const char* fieldList, const char* linkedFieldList, const char* options,
                    uint16_t optionsLength, char* outBuffer, CollectionLinkDataCallback linkCallback,
                    CollectionTextCallback textCallback);
  void GenerateXML(const char* markup, const char* fieldList, const char* linkedFieldList, const char* options,
                   uint16_t optionsLength, char* outBuffer, CollectionLinkDataCallback linkCallback,
                   CollectionTextCallback textCallback);
  // The engine of the six row exports (format 1 CSV, 2 JSON, 16 XML; toFile 1 for a file).
  void SaveAsIterInternal(const char* path, const char* markup, const char* fieldList, const char* linkedFieldList,
                          uint16_t format, const char* options, uint16_t optionsLength, char* outBuffer, int toFile,
                          CollectionLinkDataCallback linkCallback, CollectionTextCallback textCallback);

  // ---- entries and databases ----
  // The first entry whose note UNID equals the given one, or null.
  zelto_collection* ExistsInCollection(const UNIVERSALNOTEID* unid) const;
  // 1: registered (or already known: the current slot is then unchanged); 0: the table is full.
  int MakeDatabaseAvailable(const TIMEDATE* databaseId);
  // 0 when the id is not registered (current slot 0); else 1 with its slot current, opened on request (a failed
  // open leaves the handle 0: test database_handles[current_database]).
  int GetAvailableDatabase(const TIMEDATE* databaseId, int open);
  void OpenAllDatabases();
  void CloseAllDatabases();

  // ---- rendering support ----
  // Replaces RenderWithForm by a heap copy of pattern (null or empty: documents are rendered with their own form).
  void SetRenderWithForm(const char* pattern);
  // The open form with which the current database's document of that form is rendered, or 0. colour (8 bytes,
  // may be null) receives its paper colour; backgroundImage (may be null, 16 bytes) the form's note id in decimal
  // when the form has a background image.
  NOTEHANDLE RenderFormHandle(const char* formName, const char* suffix, char* colour, char* backgroundImage);
  void RaiseActOnResult(ZeltoRTItem* item);
  void RaiseActOnText(const char* text, uint16_t length);
  // The answer members are cleared before the callback is asked.
  void RaiseQueryLinkData(const char* unusedText, uint16_t unusedNumber, uint16_t linkKind, const char* replicaText,
                          const char* viewUnidText, const char* noteUnidText, const char* text1, const char* text2,
                          const char* text3);
  void RaiseQueryExportNames(const char* kindText, const char* name1, const char* name2);

  // ---- archive exports ----
  // HTML pages, web archives (.mht) and mail archives (.eml) of the collection: one page or archive per document
  // (Capsule= absent, 0 or 2), or one single file with anchors and a navigation bar (Capsule=Yes; "chap..." for
  // plain chapter anchors), with contents pages (IncludeTOC=: one page per category and an index, or one list; in
  // the single file, a list at its top). Each entry point that takes a path refuses the extensions of the other
  // kinds (1028 / 20017, with the message to the host and the log). Output goes to files named from the path, or
  // (Generate...) to the text callback and into the buffer (65,406 bytes; the length cell holds its used length),
  // or (...Attachment) onto the note named by AttachDBHandle= and AttachNoteHandle=, one attachment per output file.
  // The caller's option texts are never changed; an empty collection writes nothing and leaves the status.
  void ExportToHTML(const char* path, const char* kind, const char* options, uint16_t length,
                    CollectionLinkDataCallback link, ZeltoRTItem* header, ZeltoRTItem* footer);
  void ExportToHTMLAttachment(const char* path, const char* kind, const char* options, uint16_t length,
                              CollectionLinkDataCallback link, ZeltoRTItem* header, ZeltoRTItem* footer);
  void GenerateHTML(const char* kind, const char* options, uint16_t length, char* buffer, uint32_t* size,
                    CollectionLinkDataCallback link, ZeltoRTItem* header, ZeltoRTItem* footer);
  void GenerateHTML(const char* kind, const char* options, uint16_t length, char* buffer, uint32_t* size,
                    CollectionLinkDataCallback link, CollectionTextCallback text, ZeltoRTItem* header,
                    ZeltoRTItem* footer);
  void ExportToMailArchive(const char* path, const char* contentType, const char* kind, const char* mimeOptions,
                           uint16_t mimeLength, const char* options, uint16_t length, CollectionLinkDataCallback link,
                           ZeltoRTItem* header, ZeltoRTItem* footer);
  void ExportToWebArchive(const char* path, const char* contentType, const char* kind, const char* mimeOptions,
                          uint16_t mimeLength, const char* options, uint16_t length, CollectionLinkDataCallback link,
                          ZeltoRTItem* header, ZeltoRTItem* footer);
  void ExportToWebArchiveAttachment(const char* path, const char* contentType, const char* kind,
                                    const char* mimeOptions, uint16_t mimeLength, const char* options, uint16_t length,
                                    CollectionLinkDataCallback link, ZeltoRTItem* header, ZeltoRTItem* footer);
  void GenerateWebArchive(const char* contentType, const char* kind, const char* mimeOptions, uint16_t mimeLength,
                          const char* options, uint16_t length, char* buffer, uint32_t* size,
                          CollectionLinkDataCallback link, CollectionTextCallback text, ZeltoRTItem* header,
                          ZeltoRTItem* footer);
  void SaveAsMIMEInternal(const char* path, uint16_t archiveKind, const char* contentType, const char* kind,
                          const char* mimeOptions, uint16_t mimeLength, const char* options, uint16_t length,
                          char* buffer, uint32_t* size, int32_t toFiles, CollectionLinkDataCallback link,
                          ZeltoRTItem* header, ZeltoRTItem* footer);
  // The collection as one EPUB 3 book. A path ending in ".mht", ".eml", ".json", ".csv", ".htm" or ".html" is
  // refused (1028 / 20017). With AttachDBHandle= and AttachNoteHandle= the book is attached to that note, named by
  // the path's last component; otherwise it is written to the path ($TMPDIR/export.epub without one). front and
  // end (may be null) give the book's first and last pages. Status and own error tell failures.
  void ExportToEPub(const char* path, const char* unused, const char* options, uint16_t length,
                    CollectionLinkDataCallback link, ZeltoRTItem* front, ZeltoRTItem* end);
  void SaveAsEPubInternal(const char* path, const char* unused, const char* options, uint16_t length,
                          CollectionLinkDataCallback link, ZeltoRTItem* front, ZeltoRTItem* end);

  // Position (from 1) of the document with this UNID in the collection's document order; 0 when not in it.
  uint32_t DocumentPosition(const UNIVERSALNOTEID* unid) const;
  // The next collection of the session's list (the list's link is SessionLinked::session_next).
  ZeltoCollection* Next() const { return static_cast<ZeltoCollection*>(session_next); }

  // ---- members, in order ----
  uint16_t status = 0;     // last failing operation's status (platform or library); 0 when none
  uint16_t own_error = 0;  // the library's own error number beside it
  LSXLsiSession* session = nullptr;
  char* server_names[kCollectionDbSlots] = {};     // per slot, heap copies; null when none
  char* database_paths[kCollectionDbSlots] = {};
  uint32_t document_count = 0;        // documents the entries stand for
  uint32_t MaxToAdd = kCollectionNoLimit;
  uint32_t SkipInitial = 0;
  uint32_t MaxDocs = kCollectionNoLimit;
  uint32_t done_counter = 0;          // documents handled by the operation under way
  uint16_t current_database = 0;
  CategoryNode* first_category = nullptr;
  CategoryNode* last_category = nullptr;
  DBHANDLE database_handles[kCollectionDbSlots] = {};
  TIMEDATE database_ids[kCollectionDbSlots] = {};
  uint16_t database_count = 0;
  FormCacheEntry* form_caches[kCollectionDbSlots] = {};
  char* RenderWithForm = nullptr;     // form pattern ("*" = the document's form) or a 32-hex form UNID; heap copy
  uint16_t AnswerKind = 0;
  uint16_t answer_word2 = 0;
  const char* AnswerText1 = nullptr;  // texts owned by the caller
  const char* AnswerText2 = nullptr;
  const char* AnswerText3 = nullptr;
  void* answer_words[3] = {};
  zelto_collection* first_entry = nullptr;
  zelto_collection* last_entry = nullptr;
  uint32_t reserved1 = 0;
  CollectionTextCallback text_callback = nullptr;
  CollectionLinkDataCallback link_data_callback = nullptr;
  CollectionExportNamesCallback export_names_callback = nullptr;
  uint32_t reserved2 = 0;
  uint32_t document_error_mark = 0;
  std::FILE* log_file = nullptr;
  uint16_t logging_level = 0;

  // ---- the library's bookkeeping ----
  collection_index* index = nullptr;  // UNID index of the entries
  NOTEHANDLE marker_note = NULLHANDLE;  // while a single file is written: the note its "$hNote" marker names
  // While an export renders its documents (null otherwise): the UNIDs (32 hexadecimal digits) of the documents it
  // left out, to which a document link leads nowhere; and the UNIDs of the export's documents that the document
  // being rendered links to.
  const std::set<std::string>* left_out_documents = nullptr;
  std::set<std::string>* linked_documents = nullptr;
  // While a single file is made (null otherwise): the number of each document's place in it, by UNID; a link
  // leads to that place.
  const std::map<std::string, uint32_t>* document_places = nullptr;
  // While a row export runs: it writes no page of a document, so a document link leads to none (it is written as
  // one to a document outside the run).
  bool rows_running = false;
};
