/*
 * Collects the note ids of documents chosen by a selection formula, a whole view, the rows under a
 * view key or one thread, and separately turns a view's stored format into a linked list of column
 * descriptions. Ids go into an id table that the caller receives and, on request, into the global
 * array NoteIdArray. View reads go page by page through one moving position, each page passing
 * through a Gathering. An opened view stays in the session globals for later calls. The column
 * list is allocated through the session and is released with FreeViewColumns.
 */
#include "richtext/gather.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/formula/formula.h"
#include "platform/idtable/idtable.h"
#include "platform/ods/ods.h"
#include "platform/records/le.h"
#include "platform/records/types.h"
#include "platform/store/store.h"
#include "platform/view/view.h"
#include "session/log.h"
#include "session/lsxsessi.h"
#include "session/nocase.h"

// One result for the whole process: a call that asks for the array drops this pointer without
// deleting it, so ReleaseNoteIdArray must run between two such calls. It has room for
// kMaxNoteIdArray ids, of which the first NoteIdArrayCount are valid.
uint32_t* NoteIdArray = nullptr;
uint16_t NoteIdArrayCount = 0;

namespace {

constexpr char kViewPattern[] = "-G40n^";
constexpr char kLabel[] = "view";
constexpr NotesStatus kStop = 20032;

// Works without a session too: a null session or an empty product name gives the built-in name, so
// messages always have a prefix.
const char* Prefix(const LSXLsiSession* session) {
  return session != nullptr && session->product_name[0] != '\0' ? session->product_name : kZeltoProductName;
}

// The array of the current call: made on first use.
bool EnsureArray() {
  // An existing array is kept with its count, so later pages append behind earlier ones. The count
  // starts at 0 only when the array is new.
  if (NoteIdArray != nullptr) return true;
  NoteIdArray = new (std::nothrow) uint32_t[kMaxNoteIdArray];
  NoteIdArrayCount = 0;
  return NoteIdArray != nullptr;
}

// The session's cached view when it is an open view of this database and view note.
HCOLLECTION CachedView(LSXLsiSession* session, DBHANDLE db, NOTEID viewId) {
  if (session == nullptr || session->globals == nullptr) return 0;
  sessionglobals_info* g = session->globals;
  // Database and view note must both match, because a note id identifies a view only within its
  // own database.
  if (g->cached_view == 0 || g->cached_view_db != db || g->cached_view_id != viewId) return 0;
  DBHANDLE openDb = NULLHANDLE;
  NOTEID openId = 0;
  // The remembered ids are not enough: the handle itself is asked what it has open. If that fails
  // or names another view, the entry is forgotten and the caller opens the view anew.
  if (NotesGetCollectionInfo(g->cached_view, &openDb, &openId, nullptr) != NOERROR || openDb != db ||
      openId != viewId) {
    g->cached_view = 0;
    return 0;
  }
  return g->cached_view;
}

// Makes the opened view the session's cached view, closing the one it replaces. False without a session.
bool CacheView(LSXLsiSession* session, DBHANDLE db, NOTEID viewId, HCOLLECTION view) {
  // The result decides ownership: on true the session keeps the view open, on false the caller
  // must close it after reading.
  if (session == nullptr || session->globals == nullptr) return false;
  sessionglobals_info* g = session->globals;
  if (g->cached_view != 0 && g->cached_view != view) NotesCloseView(g->cached_view);
  g->cached_view = view;
  g->cached_view_db = db;
  g->cached_view_id = viewId;
  return true;
}

// Filters and stores the ids of successive pages. It borrows the id table, whose owner frees it,
// and writes to the global array only when wantArray is set.
class Gathering {
 public:
  Gathering(DHANDLE table, bool wantArray) : table_(table), wantArray_(wantArray) {}
  // Without a wanted array there is no limit. With one, reading stops at kMaxNoteIdArray ids, and
  // the id table then ends at the same point, since Take fills both together.
  bool Full() const { return wantArray_ && NoteIdArray != nullptr && NoteIdArrayCount >= kMaxNoteIdArray; }

  // Takes the note ids of one read buffer (4 bytes per row).
  NotesStatus Take(DHANDLE buffer, DWORD rows) {
    if (buffer == NULLHANDLE || rows == 0) return NOERROR;
    if (wantArray_ && !EnsureArray()) return ERR_MEMORY;
    const auto* p = static_cast<const uint8_t*>(NotesLockHandle(buffer));
    if (p == nullptr) return ERR_MEMORY;
    NotesStatus st = NOERROR;
    // The row count is also bounded by the buffer's real size at 4 bytes per id: 10 reported rows
    // in a 32-byte buffer give 8 reads.
    const DWORD available = NotesHandleSize(buffer) / 4;
    for (DWORD i = 0; i < rows && i < available && !Full(); ++i) {
      NOTEID id = le::U32(p, i * 4);
      // Category rows stand for no document, so their ids are left out of both results. They still
      // count as rows wherever positions or remaining rows are counted.
      if ((id & kNoteIdCategory) != 0) continue;
      // The array gets one element per row, the table holds an id once: a document shown under two
      // categories appears twice in the array and once in the table.
      if (wantArray_) NoteIdArray[NoteIdArrayCount++] = id;
      st = NotesInsertId(table_, id, nullptr);
      if (st != NOERROR) break;
    }
    NotesUnlockHandle(buffer);
    return st;
  }

 private:
  DHANDLE table_;
  bool wantArray_;
};

// One read of note ids; the buffer is taken and freed.
NotesStatus ReadIds(HCOLLECTION view, COLLECTIONPOSITION* pos, WORD skipNav, DWORD skip, WORD returnNav, DWORD count,
                    Gathering* gathering, DWORD* returned, WORD* signal) {
  DHANDLE buffer = NULLHANDLE;
  // The call moves *pos along, so the next read continues from where this one ended.
  NotesStatus st = NotesReadViewEntries(view, pos, skipNav, skip, returnNav, count, kReadMaskNoteId, &buffer, nullptr,
                                        nullptr, returned, signal);
  if (st != NOERROR) return st;
  st = gathering->Take(buffer, *returned);
  if (buffer != NULLHANDLE) NotesFreeHandle(buffer);
  return st;
}

}  // namespace

// Tells a formula from a view name. The prefix alone is not enough: "Select Customers" is taken as
// a view name, while "SELECT Status = 1" is a formula because of its equals sign.
bool IsSelectionFormula(const char* text) {
  return text != nullptr && StartsNoCase(text, "SELECT ") &&
         (std::strchr(text, '@') != nullptr || std::strchr(text, '=') != nullptr);
}

// Walks the view from its first entry and gives the zero-based row of the root, usable as a skip
// count from that entry. If the root is not in the view, the result is NOERROR with *found false
// and *row untouched.
NotesStatus FindThreadRoot(HCOLLECTION view, NOTEID root, DWORD* row, bool* found) {
  *found = false;
  COLLECTIONPOSITION pos{};
  pos.Tumbler[0] = 1;
  DWORD counted = 0;
  for (bool first = true;; first = false) {
    DHANDLE buffer = NULLHANDLE;
    DWORD returned = 0;
    WORD signal = 0;
    // The first read starts on the current entry without skipping. Later reads skip 1, because the
    // position rests on the last row already returned, which would otherwise be counted twice.
    NotesStatus st = NotesReadViewEntries(view, &pos, first ? kNavigateCurrent : kNavigateNext, first ? 0 : 1,
                                          kNavigateNext, kReturnAll, kReadMaskNoteId, &buffer, nullptr, nullptr,
                                          &returned, &signal);
    if (st != NOERROR) return st;
    const auto* p = buffer != NULLHANDLE ? static_cast<const uint8_t*>(NotesLockHandle(buffer)) : nullptr;
    // The count runs on across pages and includes category rows: with 1000 rows in the first page
    // and the root third in the second, the row is 1002.
    for (DWORD i = 0; p != nullptr && i < returned && i < NotesHandleSize(buffer) / 4; ++i, ++counted) {
      if (le::U32(p, i * 4) == root) {
        *row = counted;
        *found = true;
        break;
      }
    }
    if (buffer != NULLHANDLE) {
      NotesUnlockHandle(buffer);
      NotesFreeHandle(buffer);
    }
    if (*found || returned == 0 || (signal & kSignalMoreToDo) == 0) return NOERROR;
  }
}

namespace {

NotesStatus ByFormula(LSXLsiSession* session, DBHANDLE db, const char* text, DHANDLE* table) {
  DHANDLE compiled = NULLHANDLE;
  WORD length = 0;
  const void* formula = nullptr;
  if (!StartsNoCase(text, "SELECT @All")) {
    std::string source = std::string(text) + "; \"\"";
    NotesStatus st = NotesCompileFormula(source.data(), static_cast<DWORD>(source.size()), &compiled, &length, nullptr);
    if (st != NOERROR) {
      LogAndReport(0, "%s: Selection formula '%s' does not compile", Prefix(session), text);
      return st;
    }
    formula = NotesLockHandle(compiled);
  }
  NotesStatus st = NotesSearchDatabase(db, formula, length, 0, kNoteClassDocument, nullptr, AddMatchToIDTable, table,
                                       nullptr);
  if (compiled != NULLHANDLE) NotesFreeHandle(compiled);
  // A search that ended with kStop counts as success, and the ids inserted so far are kept.
  if (st == kStop) st = NOERROR;
  if (st != NOERROR) {
    char error[201];
    NotesErrorText(0, ErrorNumber(st), error, sizeof error);
    LogAndReport(0, "%s: %s with formula '%s'", Prefix(session), error, text);
  }
  return st;
}

}  // namespace

// Resets pointer and count together, so a repeated call does nothing and the next use makes a new
// array.
void ReleaseNoteIdArray() {
  delete[] NoteIdArray;
  NoteIdArray = nullptr;
  NoteIdArrayCount = 0;
}

// Search callback whose context points to the id table's handle. A match without the selected flag
// is passed over with NOERROR so that the search goes on; a failed insert is returned to the
// search.
NotesStatus AddMatchToIDTable(void* context, const NotesSearchMatch* match, const void* summary) {
  (void)summary;
  if (context == nullptr || match == nullptr) return ERR_BAD_ARGUMENT;
  if ((match->SERetFlags & kSearchMatchSelected) == 0) return NOERROR;
  return NotesInsertId(*static_cast<DHANDLE*>(context), match->NoteID, nullptr);
}

// On success the caller owns *idTable; on failure it is NULLHANDLE. A nonzero thread note id takes
// precedence over the key, and without either the whole view is read. Only wantArray equal to 1
// requests the array. No match is a success with an empty table, and on the view path the array
// may then still be null, so go by NoteIdArrayCount.
NotesStatus GetNoteIDTable(LSXLsiSession* session, DBHANDLE db, const char* viewOrFormula, const char* key,
                           const NOTEID* threadNoteId, DHANDLE* idTable, int wantArray) {
  if (idTable == nullptr) return ERR_BAD_ARGUMENT;
  *idTable = NULLHANDLE;
  if (db == NULLHANDLE || viewOrFormula == nullptr) return ERR_BAD_ARGUMENT;
  DHANDLE table = NULLHANDLE;
  NotesStatus st = NotesCreateIdTable(sizeof(NOTEID), &table);
  if (st != NOERROR) return st;
  const bool madeArray = wantArray == 1;
  if (madeArray) {
    // A new array for this call; the caller released the one of an earlier call.
    NoteIdArray = nullptr;
    NoteIdArrayCount = 0;
  }
  // Every failure after the table exists must leave through here, or the table and a partly filled
  // array would stay allocated.
  auto fail = [&](NotesStatus status) {
    NotesFreeHandle(table);
    if (madeArray) ReleaseNoteIdArray();
    return status;
  };

  if (IsSelectionFormula(viewOrFormula)) {
    st = ByFormula(session, db, viewOrFormula, &table);
    if (st != NOERROR) return fail(st);
    if (madeArray) {
      if (!EnsureArray()) return fail(ERR_MEMORY);
      NOTEID id = 0;
      // The array is copied from the finished table, so ids are not repeated in it. Only the array
      // stops at kMaxNoteIdArray here; the table keeps all matches.
      for (BOOL more = NotesScanIdTable(table, 1, &id); more && NoteIdArrayCount < kMaxNoteIdArray;
           more = NotesScanIdTable(table, 0, &id))
        NoteIdArray[NoteIdArrayCount++] = id;
    }
    *idTable = table;
    return NOERROR;
  }

  NOTEID viewId = 0;
  st = NotesFindDesignNoteByFlags(db, viewOrFormula, kNoteClassView, kViewPattern, &viewId, 0);
  if (st != NOERROR) {
    LogAndReport(0, "%s: View '%s' not found", Prefix(session), viewOrFormula);
    return fail(st);
  }
  HCOLLECTION view = CachedView(session, db, viewId);
  bool cached = view != 0;
  if (!cached) {
    st = NotesOpenView(db, db, viewId, 0, &view);
    if (st != NOERROR) return fail(st);
    // From here on, cached means that the session holds the view. Without session globals it stays
    // false and close() closes the view.
    cached = CacheView(session, db, viewId, view);
  }
  auto close = [&]() {
    if (!cached) NotesCloseView(view);
  };

  Gathering gathering(table, madeArray);
  COLLECTIONPOSITION pos{};
  pos.Tumbler[0] = 1;
  DWORD returned = 0;
  WORD signal = 0;
  if (threadNoteId != nullptr && *threadNoteId != 0) {
    DWORD rootRow = 0;
    bool found = false;
    // The search uses its own position, so pos still stands on the first entry and rootRow can be
    // skipped from there: a root in the fourth row gives 3.
    st = FindThreadRoot(view, *threadNoteId, &rootRow, &found);
    if (st == NOERROR && found) {
      // The root alone, then everything below it.
      st = ReadIds(view, &pos, kNavigateNext, rootRow, kNavigateNext, 1, &gathering, &returned, &signal);
      for (bool more = st == NOERROR && returned == 1; more && !gathering.Full();) {
        st = ReadIds(view, &pos, kNavigateNext, 1, kNavigateAllDescendants, kReturnAll, &gathering, &returned,
                     &signal);
        more = st == NOERROR && (signal & kSignalMoreToDo) != 0;
      }
    }
  } else {
    DWORD count = kReturnAll;
    bool any = true;
    if (key != nullptr && *key != '\0') {
      st = NotesFindViewEntryByName(view, key, kFindByKey, &pos, &count);
      // An unknown key is an empty result, not an error. The flag any keeps the loop from reading
      // the view from its start instead.
      if (ErrorNumber(st) == ERR_NOT_FOUND) {
        st = NOERROR;
        any = false;
      }
    }
    for (bool first = true; st == NOERROR && any && count > 0 && !gathering.Full(); first = false) {
      st = ReadIds(view, &pos, first ? kNavigateCurrent : kNavigateNext, first ? 0 : 1, kNavigateNext, count,
                   &gathering, &returned, &signal);
      // A key search limits the rows to its matches: of 500, a page of 300 leaves 200 for the next
      // read. The subtraction is capped so that the unsigned count cannot wrap, and kReturnAll is
      // left as it is.
      if (count != kReturnAll) count -= returned < count ? returned : count;
      if ((signal & kSignalMoreToDo) == 0) break;
    }
  }
  close();
  if (st != NOERROR) return fail(st);
  *idTable = table;
  return NOERROR;
}

// ---- view columns ----

namespace {

// Reads `count` structures of `type` within the value; false when they do not fit.
bool ReadStruct(const uint8_t** p, const uint8_t* end, uint16_t type, void* out) {
  const void* at = *p;
  // The cursor moves only after a successful read, and never takes bytes at or beyond end.
  if (NotesOdsReadBounded(&at, static_cast<size_t>(end - *p), type, out, 1) != NOERROR) return false;
  *p = static_cast<const uint8_t*>(at);
  return true;
}

// The target must hold 64 bytes. Longer names are cut: of 80 bytes, 63 are kept and the terminator
// follows.
void CopyName(char* out, const uint8_t* p, size_t n) {
  size_t k = n < 63 ? n : 63;
  std::memcpy(out, p, k);
  out[k] = '\0';
}

// The source bytes have a length but no terminator, so one byte more is allocated for it. An empty
// value becomes an empty string; null means that memory ran out.
char* PoolCopy(LSXLsiSession* session, const void* bytes, size_t n) {
  auto* out = static_cast<char*>(TrackedAlloc(session, __LINE__, kLabel, static_cast<uint32_t>(n + 1), 1));
  if (out == nullptr) return nullptr;
  if (n > 0) std::memcpy(out, bytes, n);
  out[n] = '\0';
  return out;
}

}  // namespace

// callerRecord must have room for 16 bytes; they are cleared once the view format is found, and
// the title font goes into the first four on success. Null is returned on failure, but also for a
// view whose columns are all skipped.
viewcolumn_info* ReadViewColumns(LSXLsiSession* session, DBHANDLE db, const char* viewName, void* callerRecord,
                                 int wantFormulas) {
  if (db == NULLHANDLE || viewName == nullptr || callerRecord == nullptr || *viewName == '\0') return nullptr;
  const char* prefix = Prefix(session);
  char message[600];
  auto report = [&](const char* format, const char* name) {
    if (name != nullptr) {
      std::snprintf(message, sizeof message, format, prefix, name);
    } else {
      std::snprintf(message, sizeof message, format, prefix);
    }
    ReportHostMessage(message);
  };
  NOTEID viewId = 0;
  NotesStatus st = NotesFindPrivateDesignNote(db, viewName, kNoteClassView, &viewId);
  if (st != NOERROR) st = NotesFindDesignNoteByFlags(db, viewName, kNoteClassView, kViewPattern, &viewId, 0);
  if (st != NOERROR && std::strchr(viewName, ';') != nullptr) {
    std::string name(viewName);
    // Semicolons become commas one at a time from the left, with a lookup after each: "A;B;C" is
    // tried as "A,B;C" and then as "A,B,C".
    for (size_t at = name.find(';'); st != NOERROR && at != std::string::npos; at = name.find(';')) {
      name[at] = ',';
      st = NotesFindDesignNoteByFlags(db, name.c_str(), kNoteClassView, kViewPattern, &viewId, 0);
    }
  }
  if (st != NOERROR) {
    report("%s: Unable to find specified view '%s' in database.", viewName);
    return nullptr;
  }
  NOTEHANDLE note = NULLHANDLE;
  if (NotesOpenNote(db, viewId, 0, &note) != NOERROR) {
    report("%s: Unable to find specified view note for '%s' in database.", viewName);
    return nullptr;
  }
  NotesItemType type = 0;
  NotesBlockRef ref{};
  DWORD length = 0;
  // The length must cover the two leading bytes skipped below, and the value must lie wholly
  // within its pool. The sum is made in 64 bits so that it cannot wrap.
  if (NotesGetItemInfo(note, "$ViewFormat", nullptr, &type, &ref, &length) != NOERROR || type != TYPE_VIEW_FORMAT ||
      length < 2 || NotesHandleSize(ref.pool) < static_cast<uint64_t>(ref.block) + length) {
    report("%s: Unable to open specified view selection formula.", nullptr);
    NotesCloseNote(note);
    return nullptr;
  }
  std::memset(callerRecord, 0, 16);
  const auto* base = static_cast<const uint8_t*>(NotesLockHandle(ref.pool));
  if (base == nullptr) {
    NotesCloseNote(note);
    return nullptr;
  }
  const uint8_t* p = base + ref.block + 2;
  const uint8_t* end = base + ref.block + length;
  viewcolumn_info* first = nullptr;
  viewcolumn_info* last = nullptr;
  bool ok = true;
  bool incompatible = false;
  VIEW_FORMAT_HEADER header{};
  VIEW_TABLE_FORMAT tableFormat{};
  if (!ReadStruct(&p, end, ODS_VIEW_FORMAT_HEADER, &header) || header.Version != kViewFormatVersion ||
      (header.Flags & 0xF0) != 0 || !ReadStruct(&p, end, ODS_VIEW_TABLE_FORMAT, &tableFormat)) {
    incompatible = true;
  }
  std::vector<VIEW_COLUMN_FORMAT> columns;
  if (!incompatible) {
    const size_t columnSize = NotesOdsLength(ODS_VIEW_COLUMN_FORMAT);
    // Checked before the vector is sized, so a damaged column count cannot cause a huge
    // allocation. It also guarantees room for the column reads that follow, whose results are not
    // tested.
    if (columnSize == 0 || static_cast<size_t>(end - p) / columnSize < tableFormat.Columns) {
      incompatible = true;
    } else {
      columns.resize(tableFormat.Columns);
      for (auto& c : columns) ReadStruct(&p, end, ODS_VIEW_COLUMN_FORMAT, &c);
    }
  }
  for (size_t i = 0; !incompatible && ok && i < columns.size(); ++i) {
    const VIEW_COLUMN_FORMAT& c = columns[i];
    // The fixed structures of all columns come first, then each column's texts packed in this
    // order. Lengths 4, 6, 10 and 5 give need 25, with the title at offset 4, the formula at 10
    // and the constant at 20.
    const size_t need = static_cast<size_t>(c.ItemNameLength) + c.TitleLength + c.FormulaLength + c.ConstantValueLength;
    if (static_cast<size_t>(end - p) < need) {
      incompatible = true;
      break;
    }
    const uint8_t* item = p;
    const uint8_t* title = item + c.ItemNameLength;
    const uint8_t* formula = title + c.TitleLength;
    const uint8_t* constant = formula + c.FormulaLength;
    // Must come before the skip below: an omitted column's texts still occupy their bytes, and the
    // next column would otherwise start inside them.
    p += need;
    if ((c.Flags1 & (kColumnIcon | kColumnResponse)) != 0 || (c.Flags2 & kColumnTotals) != 0) continue;
    auto* info = static_cast<viewcolumn_info*>(TrackedAlloc(session, __LINE__, kLabel, sizeof(viewcolumn_info), 1));
    if (info == nullptr) {
      ok = false;
      break;
    }
    CopyName(info->item_name, item, c.ItemNameLength);
    CopyName(info->title, title, c.TitleLength);
    info->font = FontIdToU32(c.FontID);
    info->width = static_cast<uint16_t>(c.DisplayWidth * 4);
    // Linked before its formula and constant are copied, so that if a copy fails, FreeViewColumns
    // reaches this entry too.
    if (last != nullptr) last->next = info;
    else first = info;
    last = info;
    if (wantFormulas) {
      if (c.FormulaLength > 0) {
        DHANDLE text = NULLHANDLE;
        WORD textLength = 0;
        if (NotesDecompileFormula(formula, c.FormulaLength, &text, &textLength) == NOERROR) {
          info->formula = PoolCopy(session, NotesLockHandle(text), textLength);
          NotesFreeHandle(text);
          if (info->formula == nullptr) ok = false;
        }
      }
      if (ok && c.ConstantValueLength > 0) {
        info->constant_value = PoolCopy(session, constant, c.ConstantValueLength);
        if (info->constant_value == nullptr) ok = false;
      }
    }
  }
  VIEW_TABLE_FORMAT2 table2{};
  // This structure follows the last column's texts, so p is right only after all columns were
  // walked. If it does not fit, the finished list is given up as well.
  if (!incompatible && ok && !ReadStruct(&p, end, ODS_VIEW_TABLE_FORMAT2, &table2)) incompatible = true;
  // Nothing in the list points into the item, since names and texts were copied, so the note can
  // be closed before the list is returned.
  NotesUnlockHandle(ref.pool);
  NotesCloseNote(note);
  if (incompatible || !ok) {
    if (incompatible) report("%s: View format incompatible.", nullptr);
    FreeViewColumns(session, first);
    return nullptr;
  }
  le::PutU32(callerRecord, 0, FontIdToU32(table2.TitleFont));
  return first;
}

void FreeViewColumns(LSXLsiSession* session, viewcolumn_info* first) {
  while (first != nullptr) {
    // The link is read before its entry is freed. A null list is accepted and does nothing.
    viewcolumn_info* next = first->next;
    if (first->formula != nullptr) TrackedFree(session, __LINE__, kLabel, first->formula);
    if (first->constant_value != nullptr) TrackedFree(session, __LINE__, kLabel, first->constant_value);
    TrackedFree(session, __LINE__, kLabel, first);
    first = next;
  }
}
