// Gathering documents into a collection: by view or folder (whole, by key, by response thread, late-bound), by
// full-text query, by selection formula, one document, an ID table, and the documents the collection's documents
// link to. Every view, formula and full-text run goes through one engine that hands each found document to
// AddSearchMatch, where the limits, the skip count, the duplicate test and the progress lines apply.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "collection/collection.h"
#include "collection/collectioni.h"
#include "editing/alterinfo.h"
#include "platform/formula/formula.h"
#include "platform/idtable/idtable.h"
#include "platform/records/le.h"
#include "platform/store/store.h"
#include "platform/view/view.h"
#include "richtext/dbaccess.h"
#include "richtext/gather.h"
#include "session/nocase.h"
#include "session/colors.h"
#include "session/log.h"
#include "session/property.h"

namespace {

constexpr char kViewPattern[] = "-G40n^";
// A marker, not a real view key: AddByView passes it along with a note id, and ReadView then
// gathers that note's thread. Without a note id ReadView looks it up like an ordinary key.
constexpr char kThreadKey[] = "<Thread>";
constexpr size_t kLinkSize = sizeof(NOTELINK);
constexpr char kAllDocuments[] = "SELECT @All";

const char* Prefix(const LSXLsiSession* session) {
  return session != nullptr && session->product_name[0] != '\0' ? session->product_name : kZeltoProductName;
}

bool IsZeroUnid(const UNIVERSALNOTEID& u) {
  static const UNIVERSALNOTEID zero{};
  return std::memcmp(&u, &zero, sizeof u) == 0;
}

// A decimal option value; false when absent or empty.
bool NumberOption(const char* options, const char* name, uint32_t* value) {
  // The buffer starts zeroed and the reader is offered one byte less than it holds, so strtoul
  // meets an end. On false the caller's value stays as it was, which lets callers preset a
  // default; text that is no number counts as 0 and still returns true.
  char buffer[24] = {};
  if (!GetPropertyValue(options, name, buffer, sizeof buffer - 1) || buffer[0] == '\0') return false;
  *value = static_cast<uint32_t>(std::strtoul(buffer, nullptr, 10));
  return true;
}

bool YesOption(const char* options, const char* name) {
  char buffer[12];
  return GetPropertyYesNo(options, name, buffer, 0) != 0;
}

// The id by which the collection knows a database.
bool DatabaseKey(DBHANDLE db, TIMEDATE* id) {
  NotesReplicaInfo info{};
  if (NotesGetReplicaInfo(db, &info) != NOERROR) return false;
  *id = info.ID;
  return true;
}

// The database's slot, registered with its server and path when new; false when the table is full (or the
// database has no id). The slot is the current one afterwards.
bool RegisterDatabase(ZeltoCollection* c, DBHANDLE db) {
  TIMEDATE id{};
  if (!DatabaseKey(db, &id)) return false;
  // A known database needs nothing more: its slot becomes the current one and keeps the server and
  // path of its first registration.
  if (c->GetAvailableDatabase(&id, 0)) return true;
  if (!c->MakeDatabaseAvailable(&id)) return false;
  const uint16_t slot = c->current_database;
  char canonical[kMaxPath + 1] = {};
  // The path is read only for a new slot. When it can't be read the slot still counts as
  // registered, with both texts left null, so users of these arrays must test for null.
  if (NotesGetDatabasePath(db, canonical, nullptr) == NOERROR) {
    char server[kMaxNetPath + 1] = {};
    char file[kMaxNetPath + 1] = {};
    if (NotesParseNetPath(canonical, server, file) == NOERROR) {
      // Both texts are heap copies held by the slot; ForgetNewestDatabase releases them with free,
      // so they must come from strdup or malloc.
      c->server_names[slot] = strdup(server);
      c->database_paths[slot] = strdup(file);
    }
  }
  return true;
}

// Takes back the slot that the last registration made, while it holds no open database: a link to a database that
// is not there (deleted, or never on this machine) does not keep one of the table's 14 places from the databases
// that are.
void ForgetNewestDatabase(ZeltoCollection* c) {
  // Only the last slot can go, because slots are known by index and taking one from the middle
  // would shift those behind it. A slot with an open handle or a form cache is in use and stays.
  if (c->database_count == 0) return;
  const uint16_t last = static_cast<uint16_t>(c->database_count - 1);
  if (c->database_handles[last] != NULLHANDLE || c->form_caches[last] != nullptr) return;
  std::free(c->database_paths[last]);
  std::free(c->server_names[last]);
  c->database_paths[last] = c->server_names[last] = nullptr;
  c->database_ids[last] = TIMEDATE{};
  c->database_count = last;
}

// True when the database is the file its slot (the current one) opens: note ids found in it hold there too.
bool SameFileAsSlot(ZeltoCollection* c, DBHANDLE db) {
  const uint16_t slot = c->current_database;
  if (slot >= kCollectionDbSlots) return false;
  char mine[kMaxPath + 1] = {}, theirs[kMaxPath + 1] = {};
  if (NotesGetDatabasePath(db, mine, nullptr) != NOERROR) return false;
  if (c->database_handles[slot] != NULLHANDLE)
    return NotesGetDatabasePath(c->database_handles[slot], theirs, nullptr) == NOERROR && std::strcmp(mine, theirs) == 0;
  char file[kMaxNetPath + 1] = {};
  return c->database_paths[slot] != nullptr && NotesParseNetPath(mine, nullptr, file) == NOERROR &&
         std::strcmp(file, c->database_paths[slot]) == 0;
}

// Keeps the handle in the current slot when the run added documents and the slot has none; otherwise closes it
// (a caller's handle is never kept nor closed). The growth of the document count.
unsigned long Finish(ZeltoCollection* c, DBHANDLE db, uint16_t slot, uint32_t before, bool ours) {
  // The count itself is the measure, so a run that stopped early on an error still reports what it
  // added. When the slot already has a handle, the one opened for this run is surplus and is
  // closed.
  const uint32_t added = c->document_count - before;
  if (ours) {
    if (added > 0 && slot < kCollectionDbSlots && c->database_handles[slot] == NULLHANDLE)
      c->database_handles[slot] = db;
    else
      NotesCloseDatabase(db);
  }
  return added;
}

// "MaxToAdd=" and its adjustment against MaxDocs.
void ApplyMaxToAdd(ZeltoCollection* c, const char* options) {
  uint32_t value = 0;
  // Without the option the collection's present MaxToAdd stays in force. A value set or lowered
  // here is stored on the collection, so it also applies to later calls.
  if (NumberOption(options, "MaxToAdd=", &value)) c->MaxToAdd = value;
  // The sum is formed in 64 bits because MaxToAdd may be near the 32-bit maximum: 5 documents plus
  // 0xFFFFFFFF would wrap to 4 and pass for a small total. Such a case, like an empty collection,
  // is left unadjusted, and AddSearchMatch tests MaxDocs for each hit anyway.
  if (c->document_count == 0 || static_cast<uint64_t>(c->document_count) + c->MaxToAdd > 0xFFFFFFFFull) return;
  if (c->document_count >= c->MaxDocs) {
    LogAndReport(0, "Collection already has %lu documents set in MaxDocs property",
                 static_cast<unsigned long>(c->MaxDocs));
  } else if (c->document_count + c->MaxToAdd >= c->MaxDocs) {
    // With 90 documents, MaxToAdd 20 and MaxDocs 100, the sum 110 passes the limit and MaxToAdd
    // becomes 10. The branch before this one ensures that the subtraction can't go below zero.
    c->MaxToAdd = c->MaxDocs - c->document_count;
    LogAndReport(0, "Adjusting MaxToAdd to %lu due to your MaxDocs limit of %lu",
                 static_cast<unsigned long>(c->MaxToAdd), static_cast<unsigned long>(c->MaxDocs));
  }
}

// Opens the database by name and registers it. False (status set, nothing left open) when either fails.
bool OpenAndRegister(ZeltoCollection* c, const char* server, const char* database, DBHANDLE* db, bool logFailure) {
  *db = NULLHANDLE;
  const NotesStatus st = OpenDatabaseByName(c->session, server, database, db);
  if (st != NOERROR) {
    c->status = st;
    if (logFailure)
      LogLine(st, "Failed to open database %s on %s", database,
              server != nullptr && server[0] != '\0' ? server : "Local");
    *db = NULLHANDLE;
    return false;
  }
  // An open database without a slot could not be kept for later use, so it is closed at once and
  // the caller gets a null handle.
  if (!RegisterDatabase(c, *db)) {
    NotesCloseDatabase(*db);
    *db = NULLHANDLE;
    return false;
  }
  return true;
}

// A note id in hexadecimal, optionally with the platform's two-letter prefix ("NT...").
NOTEID ParseNoteId(const char* text) {
  // "NT1A2" and "1A2" both give 0x1A2. A lone "N" moves on by one character only, so that the
  // pointer never passes the terminator; it gives 0.
  if (text[0] == 'N' || text[0] == 'n') text += text[1] != '\0' ? 2 : 1;
  return static_cast<NOTEID>(std::strtoul(text, nullptr, 16));
}

// The UNID of an open note.
UNIVERSALNOTEID UnidOf(NOTEHANDLE note) {
  ORIGINATORID oid{};
  NotesGetNoteHeader(note, kNoteFieldOriginatorId, &oid);
  UNIVERSALNOTEID unid;
  // The originator id begins with the 16 bytes of the UNID, followed by the sequence number and
  // time, so copying its front part is enough.
  std::memcpy(&unid, &oid, sizeof unid);
  return unid;
}

// A document entry for the link, unless the document is in the collection already. True when added.
bool AddDocumentEntry(ZeltoCollection* c, const NOTELINK& link, int wantBlock, bool skipChecks,
                      zelto_collection** added) {
  if (added != nullptr) *added = nullptr;
  // The test goes by the document's UNID alone. AddLinked passes skipChecks because it has made
  // its own test, which takes the replica id into account as well.
  if (!skipChecks && c->ExistsInCollection(&link.Note) != nullptr) return false;
  auto* e = new (std::nothrow) zelto_collection(c, &link, wantBlock);
  if (e == nullptr) return false;
  // Zero flags after construction mark an entry that did not come about; it is deleted here and
  // the caller sees the same result as for a duplicate.
  if (e->flags == 0) {
    delete e;
    return false;
  }
  if (added != nullptr) *added = e;
  return true;
}

// Special view names and the views they reach.
struct special_view {
  const char* name;
  const char* view;
};
constexpr special_view kSpecialViews[] = {{"All Documents", "($All)"}, {"Inbox", "($InBox)"},
                                          {"To Do", "($ToDo)"},        {"Sent", "($Sent)"},
                                          {"Drafts", "($Drafts)"},     {"Trash", "($Trash)"}};

NotesStatus FindGatherView(LSXLsiSession* session, DBHANDLE db, const char* text, NOTEID* viewId) {
  // Text of 32 hexadecimal digits is tried as a view's UNID first. If no note answers to it, the
  // search goes on by name, since a view may be named that way.
  if (std::strlen(text) == 32 && IsHexText(text, 32)) {
    UNIVERSALNOTEID unid{};
    DecodeCollectionUnidText(text, &unid);
    if (NotesGetNoteInfoByUnid(db, &unid, viewId, nullptr, nullptr, nullptr) == NOERROR) return NOERROR;
  }
  NotesStatus st = NotesFindDesignNoteByFlags(db, text, kNoteClassView, kViewPattern, viewId, 0);
  if (st == NOERROR) return NOERROR;
  LogLine(st, "Failed to find '%s' view", text);
  // The literal name has been tried by now, so a database's own view called "Inbox" wins over
  // "($InBox)". The special names match without regard to case, and when the substitute is missing
  // too, its error replaces the first one.
  for (const special_view& s : kSpecialViews) {
    if (NoCaseCmp(text, s.name) != 0) continue;
    const NotesStatus special = NotesFindDesignNoteByFlags(db, s.view, kNoteClassView, kViewPattern, viewId, 0);
    if (special == NOERROR) return NOERROR;
    st = special;
    break;
  }
  char message[600];
  std::snprintf(message, sizeof message, "%s: View '%s' not found", Prefix(session), text);
  ReportHostMessage(message);
  return st;
}

// Hands the rows of one read buffer (UNID and indent level, 18 bytes each) to AddSearchMatch; category rows (zero
// UNID) are no documents. 0, or the result that ends the run.
NotesStatus TakeRows(GatherContext* ctx, DHANDLE buffer, DWORD returned) {
  // The buffer belongs to this function from here on: it is unlocked and freed on each path that
  // got one, also when a hit ends the run.
  if (buffer == NULLHANDLE) return NOERROR;
  const auto* p = static_cast<const uint8_t*>(NotesLockHandle(buffer));
  NotesStatus st = NOERROR;
  // The row count is held to what the buffer can contain. A buffer of 45 bytes holds 2 whole rows,
  // whatever number the read reported.
  const DWORD available = p != nullptr ? NotesHandleSize(buffer) / 18 : 0;
  for (DWORD i = 0; i < returned && i < available; ++i) {
    UNIVERSALNOTEID unid;
    std::memcpy(&unid, p + i * 18, sizeof unid);
    // Category rows are dropped before AddSearchMatch, so they use up neither the skip count nor
    // done_counter.
    if (IsZeroUnid(unid)) continue;
    ctx->link.Note = unid;
    // Note id 0 says that the link already holds the UNID and no note need be opened. The indent
    // level follows the 16 UNID bytes: row 2 starts at byte 36 and has its level at byte 52.
    st = AddSearchMatch(ctx, 0, le::U16(p, i * 18 + 16));
    if (st != NOERROR) break;
  }
  NotesUnlockHandle(buffer);
  NotesFreeHandle(buffer);
  return st;
}

// One read from the position, with its rows handed on at once. The returned count includes
// category rows, because callers use it to page through the view and not to count documents.
NotesStatus ReadRows(GatherContext* ctx, HCOLLECTION view, COLLECTIONPOSITION* pos, WORD skipNav, DWORD skip,
                     WORD returnNav, DWORD count, DWORD* returned, WORD* signal) {
  DHANDLE buffer = NULLHANDLE;
  *returned = 0;
  *signal = 0;
  const NotesStatus st = NotesReadViewEntries(view, pos, skipNav, skip, returnNav, count,
                                              kReadMaskUnid | kReadMaskIndentLevel, &buffer, nullptr, nullptr,
                                              returned, signal);
  if (st != NOERROR) {
    if (buffer != NULLHANDLE) NotesFreeHandle(buffer);
    return st;
  }
  return TakeRows(ctx, buffer, *returned);
}

NotesStatus RunFullText(GatherContext* ctx, DBHANDLE db, const char* query) {
  DHANDLE search = NULLHANDLE;
  NotesStatus st = NotesOpenTextSearch(&search);
  if (st != NOERROR) return st;
  DHANDLE results = NULLHANDLE;
  st = NotesRunTextSearch(db, search, query, kFtSearchIdTable, 0, &results, nullptr);
  if (st == NOERROR && results != NULLHANDLE) {
    NOTEID id = 0;
    // The first scan call passes 1 to start at the beginning of the table, the later ones 0 to go
    // on from the last id. The hits come as note ids, so AddSearchMatch opens each note that isn't
    // skipped to learn its UNID.
    for (BOOL more = NotesScanIdTable(results, 1, &id); more; more = NotesScanIdTable(results, 0, &id)) {
      st = AddSearchMatch(ctx, id, 0);
      if (st != NOERROR) break;
    }
  }
  if (results != NULLHANDLE) NotesFreeHandle(results);
  NotesCloseTextSearch(search);
  // Reaching a limit is the normal end of a run, so it is reported as success. An interrupt or a
  // failed note open keeps its code.
  return st == kCollectionLimitReached ? NOERROR : st;
}

NotesStatus RunFormula(LSXLsiSession* session, GatherContext* ctx, DBHANDLE db, const char* text) {
  DHANDLE compiled = NULLHANDLE;
  WORD length = 0;
  // A null formula of length 0 makes the search take every document, so the select-all text needs
  // no compilation and no handle.
  const void* formula = nullptr;
  if (!StartsNoCase(text, kAllDocuments)) {
    // The formula ends with an empty text, so that its value is never the selection's.
    const std::string source = std::string(text) + "; \"\"";
    const NotesStatus st =
        NotesCompileFormula(source.data(), static_cast<DWORD>(source.size()), &compiled, &length, nullptr);
    if (st != NOERROR) {
      char message[600];
      std::snprintf(message, sizeof message, "%s: Selection formula '%.400s' does not compile", Prefix(session),
                    text);
      ReportHostMessage(message);
      return st;
    }
    formula = NotesLockHandle(compiled);
  }
  // The search calls back for each note, and a nonzero result from the callback ends it early.
  // That is how the limit and the user's interrupt stop the search, and why the limit code is
  // turned into success below.
  NotesStatus st = NotesSearchDatabase(db, formula, length, kSearchNoSummary, kNoteClassDocument, nullptr,
                                       CollectionSearchCallback, ctx, nullptr);
  if (compiled != NULLHANDLE) NotesFreeHandle(compiled);
  if (st == kCollectionLimitReached) st = NOERROR;
  if (st != NOERROR) {
    char error[201] = {};
    NotesErrorText(0, ErrorNumber(st), error, sizeof error);
    char message[800];
    std::snprintf(message, sizeof message, "%s: %s with formula '%.400s'", Prefix(session), error, text);
    ReportHostMessage(message);
  }
  return st;
}

// The late-bound entry for an open view: its first document row, then the entry, which owns the view from then on.
NotesStatus LateBind(ZeltoCollection* c, GatherContext* ctx, HCOLLECTION view, const char* key,
                     const NOTEID* threadNoteId, const char* options) {
  c->done_counter = 0;
  if (c->MaxToAdd == 0) {  // no room: an entry would count nothing and yet step through every row
    NotesCloseView(view);
    return kCollectionLimitReached;
  }
  COLLECTIONPOSITION pos;
  FirstRow(&pos);
  view_row row;
  bool got = false;
  // The first read takes the row at the start position; later ones step on by one until a row is
  // no category. A view that is empty, or holds nothing but categories, adds no entry and is
  // closed.
  for (bool step = false;; step = true) {
    if (ReadViewRow(view, &pos, step, &row, &got) != NOERROR || !got) {
      NotesCloseView(view);
      return NOERROR;
    }
    if ((row.id & kNoteIdCategory) == 0) break;
  }
  char form[kEntryTextSize] = {};
  GetPropertyValue(options, "RestrictToForm=", form, sizeof form - 1);
  ctx->link.Note = row.unid;
  auto* e = new (std::nothrow) zelto_collection(c, view, key, threadNoteId, &ctx->link, form);
  // An entry that failed has not taken the view over, so the view is closed here. On success it
  // must stay open, which is why AddNotesByViewOrFormula doesn't close it after a late-bound run.
  if (e == nullptr || e->flags == 0) {
    delete e;
    NotesCloseView(view);
  }
  return NOERROR;
}

NotesStatus ReadView(GatherContext* ctx, HCOLLECTION view, const char* key, const NOTEID* threadNoteId) {
  COLLECTIONPOSITION pos;
  FirstRow(&pos);
  DWORD returned = 0;
  WORD signal = 0;
  NotesStatus st = NOERROR;
  if (key != nullptr && std::strcmp(key, kThreadKey) == 0 && threadNoteId != nullptr) {
    DWORD rootRow = 0;
    bool found = false;
    // A note that is not in the view is no error: the function returns with nothing gathered.
    st = FindThreadRoot(view, *threadNoteId, &rootRow, &found);
    if (st != NOERROR || !found) return st;
    // Moves rootRow rows on from the first and reads that one row, the root: with rootRow 3 this
    // is the fourth row. The position then stands on the root, where the reading of its
    // descendants starts.
    st = ReadRows(ctx, view, &pos, kNavigateNext, rootRow, kNavigateNext, 1, &returned, &signal);
    if (st != NOERROR || returned == 0) return st;
    do {
      st = ReadRows(ctx, view, &pos, kNavigateNext, 1, kNavigateAllDescendants, kReturnAll, &returned, &signal);
    } while (st == NOERROR && returned > 0 && (signal & kSignalMoreToDo) != 0);
    return st;
  }
  DWORD count = kReturnAll;
  if (key != nullptr && key[0] != '\0') {
    // The lookup sets the position to the first matching row and count to the number of matches. A
    // null or empty key leaves both alone, and the whole view is read.
    st = NotesFindViewEntryByName(view, key, kFindByKey, &pos, &count);
    // A key without matches is an empty result and not a failure.
    if (ErrorNumber(st) == ERR_NOT_FOUND) return NOERROR;
    if (st != NOERROR) return st;
  }
  for (bool first = true; count > 0; first = false) {
    // The first read includes the row at the position. Afterwards the position stands on the last
    // row delivered, so later reads skip one row, or that document would come twice.
    st = ReadRows(ctx, view, &pos, first ? kNavigateCurrent : kNavigateNext, first ? 0 : 1, kNavigateNext, count,
                  &returned, &signal);
    if (st != NOERROR) return st;
    // With 500 matches and 200 rows returned, 300 remain for the next read, which keeps it from
    // running into rows of another key. The subtraction is capped because count is unsigned;
    // kReturnAll is a marker and is not counted down.
    if (count != kReturnAll) count -= returned < count ? returned : count;
    if ((signal & kSignalMoreToDo) == 0 || returned == 0) break;
  }
  return NOERROR;
}

}  // namespace

// Expects either a note id to be resolved here or, with id 0, a link whose UNID is filled in. Any
// result but NOERROR ends the run that called it, while entries added so far remain.
NotesStatus AddSearchMatch(GatherContext* ctx, NOTEID noteId, uint16_t indent) {
  ZeltoCollection* c = ctx->collection;
  // The limits are tested before anything else, so the run ends at the first hit beyond them.
  // Growth is measured from the start of the run: starting at 40 documents with MaxToAdd 10, it
  // stops at 50. Duplicates don't raise the count and so use up none of the allowance.
  if (c->document_count - ctx->count_at_start >= c->MaxToAdd || c->document_count >= c->MaxDocs)
    return kCollectionLimitReached;
  // Counts each hit within the limits, also those that are skipped or turn out to be duplicates.
  c->done_counter += 1;
  // Skipped hits leave before the note is opened, so a large skip count costs no note access. They
  // are not tested for duplicates.
  if (ctx->still_to_skip > 0) {
    ctx->still_to_skip -= 1;
    return NOERROR;
  }
  if (noteId != 0) {
    NOTEHANDLE note = NULLHANDLE;
    const NotesStatus st = NotesOpenNote(ctx->database, noteId, 0, &note);
    if (st != NOERROR) return st;
    ctx->link.Note = UnidOf(note);
    NotesCloseNote(note);
  }
  zelto_collection* added = nullptr;
  if (AddDocumentEntry(c, ctx->link, 0, ctx->skip_checks != 0, &added)) {
    added->indent = indent;
    // The note id is kept only when it is valid in the file that the slot opens. It is either the
    // argument or the one the formula search left in the context; view rows supply none, so their
    // entries get 0.
    if (ctx->note_ids_hold) added->note_id = noteId != 0 ? noteId : ctx->note_id;
  }
  // The interval applies to the size of the whole collection, not to this run. The test for an
  // interval above 0 also guards the division.
  if (ctx->report_interval > 0 && c->document_count > 0 && c->document_count % ctx->report_interval == 0) {
    char message[80];
    std::snprintf(message, sizeof message, "Collection now has %lu entries",
                  static_cast<unsigned long>(c->document_count));
    ReportHostMessage(message);
  }
  // The hook is optional and is asked after each hit that wasn't skipped.
  if (UserInterruptHook != nullptr && UserInterruptHook() != 0) {
    ReportHostMessage("VEXIL: Interrupted by user!");
    return kCollectionNotBuilt;
  }
  return NOERROR;
}

NotesStatus CollectionSearchCallback(void* context, const NotesSearchMatch* match, const void*) {
  if (context == nullptr || match == nullptr) return ERR_BAD_ARGUMENT;
  // The search may also report notes that the formula did not select; these are passed over
  // without ending it.
  if ((match->SERetFlags & kSearchMatchSelected) == 0) return NOERROR;
  auto* ctx = static_cast<GatherContext*>(context);
  std::memcpy(&ctx->link.Note, &match->OriginatorID, sizeof ctx->link.Note);
  // The id travels in the context rather than as an argument, since an id argument would make
  // AddSearchMatch open the note for a UNID that is known already. It is cleared afterwards so
  // that no later hit inherits it.
  ctx->note_id = match->NoteID;
  const NotesStatus st = AddSearchMatch(ctx, 0, 0);
  ctx->note_id = 0;
  return st;
}

// Picks the kind of run in a fixed order: full text when asked for and not empty, then a selection
// formula, then a view. The database must be registered beforehand, because SameFileAsSlot relies
// on the current slot.
NotesStatus AddNotesByViewOrFormula(LSXLsiSession* session, ZeltoCollection* c, DBHANDLE db, const char* text,
                                    const char* key, const NOTEID* threadNoteId, int fullText, const char* options) {
  if (c == nullptr || db == NULLHANDLE || text == nullptr) return ERR_BAD_ARGUMENT;
  GatherContext ctx{};
  ctx.collection = c;
  ctx.database = db;
  DatabaseKey(db, &ctx.link.ReplicaID);
  ctx.count_at_start = c->document_count;
  ctx.still_to_skip = c->SkipInitial;
  c->done_counter = 0;
  NumberOption(options, "ReportInterval=", &ctx.report_interval);
  ctx.skip_checks = YesOption(options, "SkipChecks=") ? 1 : 0;
  // Late binding affects only the view path; full-text and formula runs ignore it.
  const bool late = YesOption(options, "LateBinding=");
  ctx.note_ids_hold = SameFileAsSlot(c, db);

  if (fullText && text[0] != '\0') return RunFullText(&ctx, db, text);
  if (IsSelectionFormula(text)) return RunFormula(session, &ctx, db, text);

  NOTEID viewId = 0;
  NotesStatus st = FindGatherView(session, db, text, &viewId);
  if (st != NOERROR) return st;
  HCOLLECTION view = 0;
  st = NotesOpenView(db, db, viewId, 0, &view);
  if (st != NOERROR) return st;
  if (late) return LateBind(c, &ctx, view, key, threadNoteId, options);
  st = ReadView(&ctx, view, key, threadNoteId);
  NotesCloseView(view);
  return st;
}

// ---------------------------------------------------------------------------------------------------------------
// The gathering methods
// ---------------------------------------------------------------------------------------------------------------

unsigned long ZeltoCollection::AddByView(const char* server, const char* database, const char* view, const char* key,
                                         const char* options) {
  if (database == nullptr || database[0] == '\0' || view == nullptr || view[0] == '\0') return 0;
  DBHANDLE db = NULLHANDLE;
  if (!OpenAndRegister(this, server, database, &db, false)) return 0;
  // Slot and count are noted before the run, because Finish needs the slot of this database and
  // the count from before the first addition.
  const uint16_t slot = current_database;
  const uint32_t before = document_count;
  ApplyMaxToAdd(this, options);
  uint32_t skip = 0;
  // Like MaxToAdd, the skip count is stored on the collection and stays until it is set again.
  if (NumberOption(options, "SkipInitial=", &skip)) SkipInitial = skip;
  // "FT:budget" runs a full-text search for "budget". The bare prefix has no query behind it and
  // is taken as a view name.
  if (std::strlen(view) > 3 && StartsNoCase(view, "FT:")) {
    AddNotesByViewOrFormula(session, this, db, view + 3, nullptr, nullptr, 1, options);
  } else if (key != nullptr && std::strlen(key) > 3 && StartsNoCase(key, "ID:")) {
    // With "ID:NT1A2" as the key, the run gathers the thread around note 0x1A2 of the view.
    const NOTEID thread = ParseNoteId(key + 3);
    AddNotesByViewOrFormula(session, this, db, view, kThreadKey, &thread, 0, options);
  } else {
    AddNotesByViewOrFormula(session, this, db, view, key, nullptr, 0, options);
  }
  return Finish(this, db, slot, before, true);
}

unsigned long ZeltoCollection::AddByFTSearch(const char* server, const char* database, const char* query,
                                             const char* options) {
  if (database == nullptr || database[0] == '\0' || query == nullptr || query[0] == '\0') return 0;
  ApplyMaxToAdd(this, options);
  DBHANDLE db = NULLHANDLE;
  if (!OpenAndRegister(this, server, database, &db, false)) return 0;
  const uint16_t slot = current_database;
  const uint32_t before = document_count;
  AddNotesByViewOrFormula(session, this, db, query, nullptr, nullptr, 1, options);
  return Finish(this, db, slot, before, true);
}

unsigned long ZeltoCollection::AddByFormula(const char* server, const char* database, const char* formula,
                                            const char* options) {
  if (database == nullptr || database[0] == '\0') return 0;
  ApplyMaxToAdd(this, options);
  DBHANDLE db = NULLHANDLE;
  if (!OpenAndRegister(this, server, database, &db, false)) return 0;
  const uint16_t slot = current_database;
  const uint32_t before = document_count;
  // A missing or empty formula selects all documents.
  const char* text = formula != nullptr && formula[0] != '\0' ? formula : kAllDocuments;
  AddNotesByViewOrFormula(session, this, db, text, nullptr, nullptr, 0, options);
  return Finish(this, db, slot, before, true);
}

unsigned long ZeltoCollection::AddByFormulaInternal(DBHANDLE db, const char* formula, const char* options) {
  if (db == NULLHANDLE) return 0;
  ApplyMaxToAdd(this, options);
  if (!RegisterDatabase(this, db)) return 0;
  const uint32_t before = document_count;
  const char* text = formula != nullptr && formula[0] != '\0' ? formula : kAllDocuments;
  AddNotesByViewOrFormula(session, this, db, text, nullptr, nullptr, 0, options);
  // The handle belongs to the caller, so Finish neither stores it in the slot nor closes it.
  return Finish(this, db, current_database, before, false);
}

unsigned long ZeltoCollection::AddDoc(const char* server, const char* database, const char* document) {
  if (database == nullptr || database[0] == '\0' || document == nullptr || document[0] == '\0') return 0;
  DBHANDLE db = NULLHANDLE;
  if (!OpenAndRegister(this, server, database, &db, true)) return 0;
  const uint16_t slot = current_database;
  const uint32_t before = document_count;
  alignas(8) NOTELINK link{};
  DatabaseKey(db, &link.ReplicaID);
  NotesStatus st = NOERROR;
  // The form of the text decides: 32 hexadecimal digits are a UNID, anything else is read as a
  // note id and the note is opened to obtain its UNID.
  if (std::strlen(document) == 32 && IsHexText(document, 32)) {
    DecodeCollectionUnidText(document, &link.Note);
    // A UNID that names no document of the database is not added.
    st = NotesGetNoteInfoByUnid(db, &link.Note, nullptr, nullptr, nullptr, nullptr);
  } else {
    NOTEHANDLE note = NULLHANDLE;
    st = NotesOpenNote(db, ParseNoteId(document), 0, &note);
    if (st == NOERROR) {
      link.Note = UnidOf(note);
      NotesCloseNote(note);
    }
  }
  if (st != NOERROR) {
    status = st;
    // This path doesn't reach Finish, so the handle opened above has to be closed here.
    NotesCloseDatabase(db);
    return 0;
  }
  AddDocumentEntry(this, link, 0, false, nullptr);
  return Finish(this, db, slot, before, true);
}

unsigned long ZeltoCollection::AddDocBackend(NOTEHANDLE note) {
  if (note == NULLHANDLE) {
    status = own_error = kCollectionNullNote;
    return 0;
  }
  DBHANDLE db = NULLHANDLE;
  // The handle comes from the note's header and is only borrowed: it goes into no slot and is not
  // closed.
  if (NotesGetNoteHeader(note, kNoteFieldDatabase, &db) != NOERROR || !RegisterDatabase(this, db)) return 0;
  alignas(8) NOTELINK link{};
  DatabaseKey(db, &link.ReplicaID);
  link.Note = UnidOf(note);
  return AddDocumentEntry(this, link, 0, false, nullptr) ? 1 : 0;
}

unsigned long ZeltoCollection::AddIDTable(DBHANDLE callerDb, DHANDLE idTable) {
  if (callerDb == NULLHANDLE) return 0;
  DBHANDLE db = NULLHANDLE;
  // Opens a handle of its own on the caller's database, so Finish may keep it in the slot however
  // long the caller's own handle lives.
  if (NotesReopenDatabase(callerDb, &db) != NOERROR) return 0;
  if (!RegisterDatabase(this, db)) {
    NotesCloseDatabase(db);
    return 0;
  }
  const uint16_t slot = current_database;
  const uint32_t before = document_count;
  alignas(8) NOTELINK link{};
  DatabaseKey(db, &link.ReplicaID);
  NOTEID id = 0;
  for (BOOL more = idTable != NULLHANDLE && NotesScanIdTable(idTable, 1, &id); more;
       more = NotesScanIdTable(idTable, 0, &id)) {
    NOTEHANDLE note = NULLHANDLE;
    // The first id that can't be opened ends the scan; documents added before it stay and are
    // counted.
    if (NotesOpenNote(db, id, 0, &note) != NOERROR) break;
    link.Note = UnidOf(note);
    NotesCloseNote(note);
    AddDocumentEntry(this, link, 0, false, nullptr);
  }
  return Finish(this, db, slot, before, true);
}

unsigned long ZeltoCollection::AddLinked(const char*) {
  if (first_entry == nullptr || document_count >= MaxDocs) return 0;
  const uint32_t before = document_count;
  // Tested in both loops, so that one document with many links can't carry the collection beyond
  // MaxDocs or MaxToAdd.
  auto stop = [&] { return document_count >= MaxDocs || document_count - before >= MaxToAdd; };
  for (zelto_collection* e = first_entry; e != nullptr && !stop(); e = e->next) {
    // Entries without this flag, such as late-bound views, have no single document whose links
    // could be read.
    if ((e->flags & kEntryDocument) == 0) continue;
    if (!GetAvailableDatabase(&e->link.ReplicaID, 1)) continue;
    const uint16_t slot = current_database;
    const DBHANDLE db = database_handles[slot];
    if (db == NULLHANDLE) continue;
    NOTEHANDLE note = NULLHANDLE;
    if (NotesOpenNoteByUnid(db, &e->link.Note, 0, &note) != NOERROR) continue;
    NotesBlockRef value{};
    DWORD length = 0;
    if (NotesGetItemInfo(note, "$Links", nullptr, nullptr, &value, &length) == NOERROR && length >= 4) {
      const auto* v = static_cast<const uint8_t*>(NotesLockHandle(value.pool));
      std::string links;
      // The value must lie wholly inside its pool before its count and links are read. The links
      // are then copied out, so the pool is unlocked before other databases and notes are touched.
      if (v != nullptr && NotesHandleSize(value.pool) >= static_cast<uint64_t>(value.block) + length) {
        // The count is held to the links the value really holds.
        const uint32_t stated = le::U16(v + value.block, 2);
        // The links start 4 bytes into the value. If it states 5 links but has room for 2, only 2
        // are copied.
        const uint32_t held = static_cast<uint32_t>((length - 4) / kLinkSize);
        links.assign(reinterpret_cast<const char*>(v + value.block + 4), (stated < held ? stated : held) * kLinkSize);
      }
      if (v != nullptr) NotesUnlockHandle(value.pool);
      for (size_t at = 0; at + kLinkSize <= links.size() && !stop(); at += kLinkSize) {
        alignas(8) NOTELINK link;
        // Bytes inside the string have no guaranteed alignment, so each link is copied into an
        // aligned structure before its fields are used.
        std::memcpy(&link, links.data() + at, kLinkSize);
        // Remembers the table size, so that a slot is given back only if this link created it. A
        // database that was registered earlier keeps its slot even when it can't be opened now.
        const uint16_t registered = database_count;
        const bool known = MakeDatabaseAvailable(&link.ReplicaID) && GetAvailableDatabase(&link.ReplicaID, 1);
        const DBHANDLE target = known ? database_handles[current_database] : NULLHANDLE;
        if (target == NULLHANDLE && database_count > registered) ForgetNewestDatabase(this);
        // Looking up the target moved the current slot; it is set back to the source document's
        // database before the link is judged.
        current_database = slot;
        if (target == NULLHANDLE || HasEntryOf(this, link.ReplicaID, link.Note)) continue;
        // A link to a document that is not in its database adds nothing.
        if (NotesGetNoteInfoByUnid(target, &link.Note, nullptr, nullptr, nullptr, nullptr) != NOERROR) continue;
        zelto_collection* added = nullptr;
        // The test by replica id and UNID was made above, so the entry's own test is skipped. The
        // block is requested because linked_from, which records the document holding the link, is
        // stored in it.
        if (AddDocumentEntry(this, link, 1, true, &added)) added->TitleBlock()->linked_from = e;
      }
    }
    NotesCloseNote(note);
  }
  return document_count - before;
}
