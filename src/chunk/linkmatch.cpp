// Link matching on a chunk or an item: the key table gathered from a view's documents, its session cache, the
// options, and the passes of the editing engine's link-matching action; the six wrappers and the regular
// expression methods, which accept their arguments and change nothing.
#include "chunk/linkmatch.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <unordered_set>
#include <vector>

#include "chunk/rtchunki.h"
#include "richtext/gather.h"
#include "platform/records/le.h"
#include "platform/records/types.h"
#include "platform/store/store.h"
#include "platform/time/timedate.h"
#include "platform/view/view.h"
#include "richtext/dbaccess.h"
#include "richtext/rtitemi.h"
#include "session/log.h"
#include "session/lsxsessi.h"
#include "session/property.h"
#include "session/hooks.h"
#include "session/nocase.h"

namespace {

constexpr const char* kLabel = "linkmatch";
// Answer for a missing database, view or key field, and for a key field formula that does not
// compile. A result or properties formula that does not compile gives 20014 instead.
constexpr NotesStatus kRefused = 20017;
constexpr NotesStatus kFormulaRefused = 20014;
constexpr NotesStatus kNoMemory = 263;
constexpr AlterActionCode kActionLinkMatching = 2386;
constexpr AlterActionCode kActionMergeTextRuns = 49;
constexpr uint16_t kKeywords = 2804;
// Upper bound for the loop in Passes, which otherwise goes on for as long as a pass leaves
// linkmatch_pass non-zero.
constexpr int kMaxPasses = 50;
constexpr uint16_t kDefaultMinLength = 3;
// A MinLength above this is not clamped to 132 but falls back to the default of 3.
constexpr uint16_t kMinLengthCap = 132;
constexpr size_t kKeywordTextMax = kSharedTextSize - 1;  // bytes of keywords the shared text takes
constexpr uint16_t kNoteClassView = 8;
constexpr const char* kViewFlagPattern = "-G40n^";

const char* MethodName(uint16_t code) {
  switch (code) {
    case 2801: return "AppendMatching";
    case 2802: return "HighlightMatching";
    case 2803: return "InsertMatching";
    case 2804: return "KeywordMatching";
    case 2805: return "PopupMatching";
    case 2806: return "ReplaceMatching";
    default: return "LinkMatching";
  }
}

bool Empty(const char* text) { return text == nullptr || text[0] == '\0'; }
// Only the first character decides: "@Trim(Subject)" is compiled as a formula, while "Subject" is
// taken as a plain field name or plain property text.
bool IsFormulaText(const char* text) { return text != nullptr && (text[0] == '"' || text[0] == '@' || text[0] == '('); }
// Null and empty count as equal, so a call that passes null for the server fits a cached table
// gathered with "".
bool SameText(const char* a, const char* b) { return NoCaseCmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0; }

// Text that is too long is cut to the field and still terminated; null is stored as an empty
// string.
void CopyCut(char* field, size_t size, const char* text) {
  std::snprintf(field, size, "%s", text != nullptr ? text : "");
}

// Compiles the text and starts an evaluation of it; the compiled block is freed once the evaluation runs.
NotesStatus StartFormula(const char* text, FORMULAHANDLE* compute) {
  *compute = 0;
  DHANDLE compiled = NULLHANDLE;
  WORD length = 0;
  NotesStatus status =
      NotesCompileFormula(text, static_cast<DWORD>(std::strlen(text)), &compiled, &length, nullptr);
  if (status != 0) return status;
  const void* bytes = NotesLockHandle(compiled);
  // A block that cannot be locked is reported as a memory error, so the caller gets a non-zero
  // status and `compute` keeps the 0 set above.
  status = bytes != nullptr ? NotesFormulaBegin(0, bytes, length, compute) : ERR_MEMORY;
  NotesUnlockHandle(compiled);
  NotesFreeHandle(compiled);
  return status;
}

// Takes the handle by address so that it can be zeroed, which makes a second call on the same
// handle do nothing.
void EndFormula(FORMULAHANDLE* compute) {
  if (*compute != 0) NotesFormulaEnd(*compute);
  *compute = 0;
}

// Frees the table's platform handles (the record and its pool buffers stay).
void DropHandles(linkmatch_info* table) {
  for (DHANDLE& list : table->key_lists) {
    if (list != NULLHANDLE) NotesFreeHandle(list);
    list = NULLHANDLE;
  }
  // A non-null doc_table means the block is still locked, and the lock must go before the handle
  // is freed. If the block was allocated but could not be locked, doc_table is null and only the
  // free is due.
  if (table->doc_table_handle != NULLHANDLE) {
    if (table->doc_table != nullptr) NotesUnlockHandle(table->doc_table_handle);
    NotesFreeHandle(table->doc_table_handle);
  }
  table->doc_table_handle = NULLHANDLE;
  table->doc_table = nullptr;
  table->key_count = 0;
}

// The zeroed time is what marks the cache as empty, since Run tests it through HasCacheTime. The
// cleared names go with it.
void ClearCache(sessionglobals_info* g) {
  g->linkmatch_server[0] = g->linkmatch_database[0] = g->linkmatch_view_name[0] = '\0';
  g->linkmatch_key_field[0] = g->linkmatch_result_formula[0] = '\0';
  g->linkmatch_time = TIMEDATE{};
}

// Whether a cache time is set (a gathered table's; all zero for none).
bool HasCacheTime(const TIMEDATE& t) { return t.Innards[0] != 0 || t.Innards[1] != 0; }

// Whether two moments fall in the same hour of the same local day.
bool SameHour(const TIMEDATE& a, const TIMEDATE& b) {
  NotesTimeFields x{}, y{};
  // A time that cannot be converted counts as another hour, so the caller gathers afresh instead
  // of trusting the cached table.
  if (NotesGmtToLocal(&a, &x) != 0 || NotesGmtToLocal(&b, &y) != 0) return false;
  // This compares clock hours, not elapsed time: 10:01 and 10:59 match, while 10:59 and 11:01 do
  // not, although they are two minutes apart.
  return x.year == y.year && x.month == y.month && x.day == y.day && x.hour == y.hour;
}

// Keys of the current list wait here until the list is full or the gathering ends, then go into a text list in
// one write.
class KeyGatherer {
 public:
  // The table must already have its first_letters buffer and its locked doc_table, with key_count
  // at 0, because Add writes straight into them.
  KeyGatherer(linkmatch_info* table, uint16_t minLength, bool wordBoundaries)
      : table_(table), min_(minLength), boundaries_(wordBoundaries) {}

  // One document's key text: split at grave accents, each piece cut, checked and stored.
  NotesStatus AddText(std::string text, NOTEID id) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n')) text.pop_back();
    // The minimum is at least 1 in this program path (LinkMatchRun sets it to 1 or more), so an
    // empty text ends here as well.
    if (text.size() < min_) return 0;
    size_t start = 0;
    // With "Alpha`Beta" (10 bytes) the first piece is 0 to 5 and start becomes 6; the second runs
    // to 10 and start becomes 11, which ends the loop. A trailing grave accent yields one last
    // empty piece, which the check below drops.
    while (start <= text.size() && !full_) {
      size_t end = text.find('`', start);
      if (end == std::string::npos) end = text.size();
      std::string piece = text.substr(start, end - start);
      start = end + 1;
      // The cut comes before the edge test, so the edges examined are those of the shortened key.
      if (piece.size() > kMaxKeyLength) piece.resize(kMaxKeyLength);
      // Taken before the trailing blanks are removed: with word boundaries on, a piece "Alpha " is
      // passed over, and without them it is stored as "Alpha".
      const bool edgesOk = !piece.empty() && IsAlnum(piece.front()) && IsAlnum(piece.back());
      while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t' || piece.back() == '\n')) piece.pop_back();
      if (piece.empty() || piece.size() < min_ || (boundaries_ && !edgesOk)) continue;
      const NotesStatus status = Add(piece, id);
      if (status != 0) return status;
    }
    return 0;
  }

  // Writes the list being filled.
  NotesStatus Finish() { return Flush(); }
  bool Full() const { return full_; }

 private:
  static bool IsAlnum(char c) {
    // Plain ASCII ranges keep the answer independent of the locale; a byte of 0x80 or more, such
    // as part of an accented letter, counts as no letter or digit.
    const unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
  }

  NotesStatus Add(const std::string& key, NOTEID id) {
    // key_count is the index for the writes below, and first_letters has kMaxKeys bytes, so this
    // test keeps the write inside the buffer. Reaching the limit is no error: further keys are
    // left out and AddText stops.
    if (table_->key_count >= kMaxKeys) {
      full_ = true;
      return 0;
    }
    // A key costs its bytes plus a two-byte length word. The first key "Alpha" takes the count
    // from 4 to 4 + 2 + 5 = 11. A key that would pass the limit first sends the waiting keys to
    // their list and then opens the next one.
    if (bytes_ + 2 + key.size() > kKeyListBytes) {
      const NotesStatus status = Flush();
      if (status != 0) return status;
      if (list_ + 1 >= kKeyLists) {
        full_ = true;
        return 0;
      }
      ++list_;
    }
    pending_.push_back(key);
    bytes_ += 2 + key.size();
    // The number runs on across the lists and is the key's one identity: first_letters and
    // doc_table use it as their index, and Run sizes the `used` array by the same count.
    const uint32_t number = table_->key_count++;
    const unsigned char first = static_cast<unsigned char>(key[0]);
    // Holds the first letter in lower case, or 0 when the key does not start with an ASCII letter:
    // "Beta" gives 'b' (66 + 32 = 98), "3rd" gives 0.
    table_->first_letters[number] =
        static_cast<char>((first >= 'A' && first <= 'Z') ? first + 32 : (first >= 'a' && first <= 'z') ? first : 0);
    table_->doc_table[number] = id;
    // A shortest of 0 means that no key has been stored yet, so the first key sets it whatever its
    // length.
    if (table_->shortest == 0 || table_->shortest > key.size()) table_->shortest = static_cast<uint16_t>(key.size());
    return 0;
  }

  // Builds the list by hand: four bytes of type and count, one length word per key, then the texts
  // end to end without terminators. For "Alpha" and "Beta" the lengths lie at 4 and 6, the texts
  // start at 4 + 2 * 2 = 8 and 13, and the list ends at 17, the same sum Add keeps in bytes_.
  NotesStatus Flush() {
    size_t textBytes = 0;
    for (const std::string& k : pending_) textBytes += k.size();
    DHANDLE handle = NULLHANDLE;
    void* list = nullptr;
    WORD size = 0;
    NotesStatus status = NotesAllocTextList(static_cast<WORD>(pending_.size()), static_cast<WORD>(textBytes), 1,
                                            &handle, &list, &size);
    if (status != 0) return status;
    auto* p = static_cast<uint8_t*>(list);
    size_t at = 4 + 2 * pending_.size();
    for (size_t i = 0; i < pending_.size(); ++i) {
      le::PutU16(p, 4 + 2 * i, static_cast<uint16_t>(pending_[i].size()));
      std::memcpy(p + at, pending_[i].data(), pending_[i].size());
      at += pending_[i].size();
    }
    NotesUnlockHandle(handle);
    // From here the table owns the handle, and DropHandles frees it.
    table_->key_lists[list_] = handle;
    pending_.clear();
    // The next list starts with its own four header bytes already counted.
    bytes_ = 4;
    return 0;
  }

  linkmatch_info* table_;
  uint16_t min_;
  bool boundaries_;
  std::vector<std::string> pending_;
  size_t bytes_ = 4;  // type word and count
  int list_ = 0;
  bool full_ = false;
};

// The arguments and the differences between the chunk and the item forms.
struct MatchCall {
  ZeltoRTChunk* chunk;
  // Decides where statuses are stored and how some messages are worded. The item form also skips
  // the wiki delimiters, passes the server name as given, and keeps passing after a single match.
  bool item_form;
  // The texts are borrowed from the caller and not copied, so they must stay valid until the run
  // ends.
  const char* server;
  const char* database;
  const char* view;
  const char* key_field;
  const char* result;
  const char* properties;
  uint16_t code;
};

class LinkMatchRun {
 public:
  explicit LinkMatchRun(const MatchCall& call)
      : c_(call), chunk_(call.chunk), item_(call.chunk->item), session_(call.chunk->session),
        g_(session_->globals) {}
  // Early returns of Run rely on this to end formulas, close the database and restore the options.
  // After a normal end Run has already called Cleanup, and cleaned_ turns this call into a no-op.
  ~LinkMatchRun() { Cleanup(); }

  NotesStatus Run();

 private:
  void SetStatus(NotesStatus status) {
    if (c_.item_form) item_->last_status = status;
    else chunk_->status = status;
  }
  // The format must hold exactly one %s, for the method name. The refusal is reported as a message
  // and a return value; the status of the chunk or item is left as it was. Clearing the time keeps
  // the next call from using the cached table.
  NotesStatus Refuse(const char* format) {
    char message[kMessageTextSize];
    std::snprintf(message, sizeof message, format, method_);
    ReportHostMessage(message);
    g_->linkmatch_time = TIMEDATE{};
    return kRefused;
  }
  // Stores the status and hands the same value back, so callers can write `return Fail(status)`.
  // The cache time is cleared for the same reason as in Refuse.
  NotesStatus Fail(NotesStatus status) {
    SetStatus(status);
    g_->linkmatch_time = TIMEDATE{};
    return status;
  }
  NotesStatus CheckAndCompile();
  NotesStatus Gather();
  NotesStatus ReadViewIdentity();
  void Passes();
  void Cleanup();

  MatchCall c_;
  ZeltoRTChunk* chunk_;
  ZeltoRTItem* item_;
  LSXLsiSession* session_;
  sessionglobals_info* g_;
  const char* method_ = "LinkMatching";
  char* keywords_ = nullptr;
  char* options_ = nullptr;
  uint16_t min_length_ = kDefaultMinLength;
  // Belongs to the session globals, not to the run. Since FreeNoteHandles deletes the record, this
  // pointer must be set to null after each such call or Cleanup would write into freed memory.
  linkmatch_info* table_ = nullptr;
  FORMULAHANDLE key_formula_ = 0, result_formula_ = 0, properties_formula_ = 0;
  bool db_open_ = false;
  // Gather obtained the document id array, so Cleanup has to release it.
  bool gathered_ = false;
  bool cached_ = false;
  bool cleaned_ = false;
  bool options_taken_ = false;          // current_options belongs to this call until the end
  const char* prior_options_ = nullptr;  // what it held before
};

// Checks the arguments first, then starts the formulas, then takes over the current options. A
// formula started before a later step fails stays in its member, where Cleanup ends it.
NotesStatus LinkMatchRun::CheckAndCompile() {
  if (Empty(c_.database)) return Refuse("VEXIL: %s method passed an invalid database filepath.");
  if (Empty(c_.view)) return Refuse("VEXIL: %s method passed an invalid view name.");
  if (Empty(c_.key_field)) return Refuse("VEXIL: %s missing reference fieldname.");
  if (IsFormulaText(c_.key_field)) {
    const NotesStatus status = StartFormula(c_.key_field, &key_formula_);
    if (status != 0) {
      const char* kind = c_.code == kActionLinkMatching ? "URL" : "result";
      char message[kMessageTextSize];
      if (c_.item_form) {
        std::snprintf(message, sizeof message, "VEXIL: %s %s fieldname formula failed to compile.", method_, kind);
        ReportHostMessage(message);
        NotesLogText("VEXIL: ", status);
      } else {
        std::snprintf(message, sizeof message, "%s: %s %s fieldname formula failed to compile.",
                      session_->product_name, method_, kind);
        ReportHostMessage(message);
        NotesLogText("%s", status, message);
      }
      // The stored status is the compiler's own, while the caller receives 20017.
      Fail(status);
      return kRefused;
    }
  }
  if (!Empty(c_.result)) {
    const NotesStatus status = StartFormula(c_.result, &result_formula_);
    if (status != 0) {
      Fail(status);
      return kFormulaRefused;
    }
  }
  // The old pointer is saved before the slot is cleared, and options_taken_ tells Cleanup that
  // there is something to put back. Both must precede the returns below.
  prior_options_ = g_->current_options;
  options_taken_ = true;
  g_->current_options = nullptr;
  // With a formula, options_ stays null, so the options this run reads itself (MinLength,
  // MatchText, SingleMatch and others) keep their defaults.
  if (IsFormulaText(c_.properties)) {
    const NotesStatus status = StartFormula(c_.properties, &properties_formula_);
    if (status != 0) {
      ReportHostMessage("VEXIL: LinkMatching properties formula failed to compile.");
      Fail(status);
      return kFormulaRefused;
    }
  } else if (!Empty(c_.properties)) {
    // A tracked copy is needed because Cleanup frees whatever current_options holds at the end;
    // the caller's own text must not end up there.
    options_ = TrackedStrDup(session_, __LINE__, kLabel, c_.properties, 0);
    if (options_ == nullptr) return kNoMemory;
    g_->current_options = options_;
  }
  char value[kPropertyShortLimit + 1];
  if (options_ != nullptr && GetPropertyValue(options_, "MinLength=", value, kPropertyShortLimit)) {
    const long n = std::strtol(value, nullptr, 10);
    // "MinLength=5" gives 5, "MinLength=0" or a text without a number gives 1, and "MinLength=200"
    // gives 3.
    min_length_ = n <= 0 ? 1 : n > kMinLengthCap ? kDefaultMinLength : static_cast<uint16_t>(n);
  }
  return 0;
}

// Each step runs only while the status is still 0, so the first failure is the one returned. The
// results go to the globals; the replica data is copied before the view is looked up and stays
// there even if that look-up fails.
NotesStatus LinkMatchRun::ReadViewIdentity() {
  NotesReplicaInfo replica{};
  NotesStatus status = NotesGetReplicaInfo(g_->open_db, &replica);
  NOTEID viewId = 0;
  if (status == 0) std::memcpy(g_->open_replica_info, &replica, sizeof replica);
  if (status == 0) status = NotesFindDesignNoteByFlags(g_->open_db, c_.view, kNoteClassView, kViewFlagPattern, &viewId, 0);
  ORIGINATORID oid{};
  if (status == 0) status = NotesGetNoteInfo(g_->open_db, viewId, &oid, nullptr, nullptr);
  if (status == 0) std::memcpy(g_->linkmatch_view_oid, &oid, sizeof oid);
  return status;
}

// Fetches the view's document ids, readies an empty table, then reads the key text of each
// document into it. On a failure after the table is ready, the whole table is freed, so no
// half-filled one can be taken for a cached one.
NotesStatus LinkMatchRun::Gather() {
  DHANDLE ids = NULLHANDLE;
  NotesStatus status = GetNoteIDTable(session_, g_->open_db, c_.view, nullptr, nullptr, &ids, 1);
  if (status != 0) return Fail(status);
  gathered_ = true;
  // The loop below reads the ids from NoteIdArray, so the separate id table is not needed.
  if (ids != NULLHANDLE) NotesFreeHandle(ids);
  if (table_ == nullptr) {
    table_ = new linkmatch_info{};
    table_->session = session_;
    // Entered in the globals at once, because FreeNoteHandles finds the table there when a later
    // step fails.
    g_->linkmatch = table_;
  }
  if (table_->first_letters == nullptr) {
    table_->first_letters = static_cast<char*>(TrackedAlloc(session_, __LINE__, kLabel, kMaxKeys, 1));
    if (table_->first_letters == nullptr) return Fail(kNoMemory);
  }
  // DropHandles leaves this buffer in place, so a reused table still has the letters of the
  // previous gathering.
  std::memset(table_->first_letters, 0, kMaxKeys);
  DropHandles(table_);
  status = NotesAllocHandle(kMemBlockType, kDocTableBytes, &table_->doc_table_handle);
  if (status == 0) {
    // The block stays locked for the table's whole life, since doc_table points into it;
    // DropHandles unlocks it.
    table_->doc_table = static_cast<NOTEID*>(NotesLockHandle(table_->doc_table_handle));
    if (table_->doc_table == nullptr) status = ERR_MEMORY;
  }
  if (status != 0) {
    FreeNoteHandles(session_);
    table_ = nullptr;
    return Fail(status);
  }
  std::memset(table_->doc_table, 0, kDocTableBytes);
  table_->shortest = 0;
  table_->key_count = 0;
  g_->linkmatch_count = 0;

  KeyGatherer keys(table_, min_length_, chunk_->search_word_boundaries != 0);
  const uint16_t count = NoteIdArrayCount > kMaxNoteIdArray ? kMaxNoteIdArray : NoteIdArrayCount;
  std::unordered_set<NOTEID> seen;  // a document listed more than once gives its keys once
  for (uint16_t i = 0; i < count && NoteIdArray != nullptr && !keys.Full(); ++i) {
    const NOTEID id = NoteIdArray[i];
    if (!seen.insert(id).second) continue;
    NOTEHANDLE note = NULLHANDLE;
    // A document that cannot be opened is skipped and does not fail the gathering.
    if (NotesOpenNote(g_->open_db, id, 0, &note) != 0) continue;
    // The globals hold the handle only while the note is open; it is set back to null right after
    // the close.
    g_->open_note = note;
    std::string text;
    if (key_formula_ == 0) {
      // The grave accent separates the values of a multi-value field, and AddText splits at the
      // same character: the values Alpha and Beta arrive as "Alpha`Beta" and become two keys.
      const WORD length = NotesItemToText(note, c_.key_field, session_->shared_text, kSharedTextSize, '`');
      text.assign(session_->shared_text, length);
    } else {
      uint16_t type = 0;
      session_->shared_text[0] = '\0';
      // If the evaluation fails, the text stays empty and AddText passes over the document.
      if (EvaluateFormulaText(session_, note, nullptr, 0, key_formula_, &type, session_->shared_text, kSharedTextSize,
                              0, 0xFFFF, 0) == 0)
        text = session_->shared_text;
    }
    status = keys.AddText(text, id);
    NotesCloseNote(note);
    g_->open_note = NULLHANDLE;
    if (status != 0) break;
  }
  const NotesStatus finish = keys.Finish();
  // An error from the loop takes precedence over one from the final write.
  if (status == 0) status = finish;
  g_->linkmatch_count = static_cast<uint16_t>(table_->key_count);
  // The identity of the view is read only for a call without a result formula.
  if (status == 0 && Empty(c_.result)) status = ReadViewIdentity();
  if (status != 0) {
    FreeNoteHandles(session_);
    table_ = nullptr;
    return Fail(status);
  }
  return 0;
}

// Runs the engine's link-matching action again and again until a pass leaves linkmatch_pass at 0,
// with the item's record caching forced on and text merging off. Merging and committing, where the
// item's settings ask for them, then happen once at the end instead of in each pass.
void LinkMatchRun::Passes() {
  SetStatus(0);
  const uint16_t cacheRecords = item_->cache_records;
  const uint16_t autoMerge = item_->auto_merge_text;
  const uint16_t wildcards = chunk_->text_wildcards;
  item_->cache_records = 1;
  item_->auto_merge_text = 0;
  // A MIME item edited in place is not matched: its runs go to the MIME road, which leaves it as it is.
  const bool mime = c_.item_form && item_->state != nullptr && item_->state->container_mode == kContainerMimeInPlace;
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    // Reset before each pass, so a value left by the pass before cannot keep the loop going.
    chunk_->state->linkmatch_pass = 0;
    if (mime)
      chunk_->AlterMIME(kActionLinkMatching, c_.code, 0, 0, 0, Empty(c_.result) ? nullptr : c_.result, keywords_,
                        nullptr, nullptr);
    else
      chunk_->AlterRichText(kActionLinkMatching, c_.code, 0, 0, 0, Empty(c_.result) ? nullptr : c_.result,
                            keywords_, nullptr, nullptr);
    if (c_.item_form) item_->last_status = chunk_->status;
    if (chunk_->state->linkmatch_pass == 0) break;
    // In the chunk form one pass is enough for a single match; this includes keyword calls, for
    // which Run sets single_match too.
    if (table_->single_match && !c_.item_form) break;
  }
  // Must be restored before the test below, which asks for the item's own setting and not for the
  // 0 used during the passes.
  item_->auto_merge_text = autoMerge;
  chunk_->text_wildcards = wildcards;
  if (c_.code != kKeywords && item_->auto_merge_text && !mime)
    chunk_->AlterRichText(kActionMergeTextRuns, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  // Restored after the merge, so the merge still runs with caching on, and before the next test:
  // an item that was not caching gets its Commit here.
  item_->cache_records = cacheRecords;
  if (c_.code != kKeywords && !item_->cache_records) item_->Commit();
}

void LinkMatchRun::Cleanup() {
  if (cleaned_) return;
  cleaned_ = true;
  // Views are closed before the database they were opened in, further down.
  if (g_->linkmatch_view != 0) NotesCloseView(g_->linkmatch_view);
  g_->linkmatch_view = 0;
  if (g_->cached_view != 0) {
    NotesCloseView(g_->cached_view);
    g_->cached_view = 0;
    g_->cached_view_db = NULLHANDLE;
    g_->cached_view_id = 0;
  }
  EndFormula(&key_formula_);
  EndFormula(&result_formula_);
  EndFormula(&properties_formula_);
  if (table_ != nullptr) {
    // On an early return the table can live on in the globals, so it must not keep handles just
    // ended or a pointer to the caller's text.
    table_->key_formula = table_->result_formula = table_->properties_formula = 0;
    table_->result_text = nullptr;
  }
  if (gathered_) ReleaseNoteIdArray();
  if (db_open_) {
    NotesCloseDatabase(g_->open_db);
    g_->open_db = NULLHANDLE;
  }
  // The properties text, or the last match's properties that took its place.
  if (options_taken_ && g_->current_options != nullptr)
    TrackedFree(session_, __LINE__, kLabel, const_cast<char*>(g_->current_options));
  // After the free above, this puts back the pointer that was current before the call.
  if (options_taken_) g_->current_options = prior_options_;
  if (keywords_ != nullptr) TrackedFree(session_, __LINE__, kLabel, keywords_);
  keywords_ = nullptr;
}

}  // namespace

namespace {

NotesStatus LinkMatchRun::Run() {
  if (g_ == nullptr || item_ == nullptr || chunk_->state == nullptr) return ERR_FILE_OPEN;
  // A code outside 2801 to 2806 is treated as the general link matching, so the later comparisons
  // see one known value.
  if (c_.code < 2801 || c_.code > 2806) c_.code = kActionLinkMatching;
  method_ = MethodName(c_.code);
  if (c_.code == kKeywords) {
    keywords_ = static_cast<char*>(TrackedAlloc(session_, __LINE__, kLabel, kSegmentBufferSize, 1));
    if (keywords_ == nullptr) return kNoMemory;
  }
  NotesStatus status = CheckAndCompile();
  if (status != 0) return status;

  // Wiki delimiters: the delimited spans are set in black without underlining first.
  char* value = session_->scratch2;
  if (!c_.item_form && options_ != nullptr && GetPropertyString(options_, "WikiDelimiters=", value) &&
      std::strlen(value) == 4) {
    char pattern[8];
    // Needs exactly four characters, two to open and two to close: "[[]]" becomes the wildcard
    // pattern "[[*]]".
    std::snprintf(pattern, sizeof pattern, "%.2s*%.2s", value, value + 2);
    chunk_->text_wildcards = 1;
    // The font setting is swapped for this one call and put back right after it.
    const char* highlight = item_->highlight_font;
    item_->highlight_font = "-Underline Black";
    chunk_->HighlightText(pattern, 5);
    item_->highlight_font = highlight;
  }

  // The cached table serves a call with the same arguments in the same hour.
  table_ = g_->linkmatch;
  TIMEDATE now;
  NotesCurrentTime(&now);
  // A call without a result formula accepts a table whatever result formula it was gathered with.
  // With one, the two must agree, ignoring case like the other arguments.
  cached_ = item_->cache_link_matching != 0 && table_ != nullptr && table_->key_lists[0] != NULLHANDLE &&
            table_->doc_table_handle != NULLHANDLE && SameText(c_.server, g_->linkmatch_server) &&
            SameText(c_.database, g_->linkmatch_database) && SameText(c_.view, g_->linkmatch_view_name) &&
            SameText(c_.key_field, g_->linkmatch_key_field) &&
            (Empty(c_.result) || SameText(c_.result, g_->linkmatch_result_formula)) &&
            HasCacheTime(g_->linkmatch_time) && SameHour(now, g_->linkmatch_time);
  if (!cached_) {
    // Only the handles go; Gather reuses the record and its letter buffer. The cache data is
    // cleared before anything else can fail, so an abandoned call leaves no valid cache behind.
    if (table_ != nullptr) DropHandles(table_);
    ClearCache(g_);
  }

  const char* server = c_.server != nullptr ? c_.server : "";
  // The chunk form takes "@DbName" as an empty server name.
  if (!c_.item_form && NoCaseCmp(server, "@DbName") == 0) server = "";
  DBHANDLE db = NULLHANDLE;
  status = OpenDatabaseByName(session_, server, c_.database, &db);
  if (status != 0) return Fail(status);
  g_->open_db = db;
  // Set as soon as the database is open, so that the returns below leave the closing to Cleanup.
  db_open_ = true;

  if (!cached_) {
    status = Gather();
    if (status != 0) return status;
  } else {
    NotesReplicaInfo replica{};
    if (NotesGetReplicaInfo(db, &replica) == 0) std::memcpy(g_->open_replica_info, &replica, sizeof replica);
    // The view is not looked up again: the run that gathered the table saved its identity there.
    // The replica data, in contrast, is read afresh from the database just opened.
    std::memcpy(g_->linkmatch_view_oid, table_->view_oid, sizeof table_->view_oid);
  }

  // A cached table still has the array of the run before, so it is replaced. The new one has four
  // bytes per key and room for at least one, so that a table without keys does not ask for zero
  // bytes.
  if (table_->used != nullptr) TrackedFree(session_, __LINE__, kLabel, table_->used);
  table_->used = static_cast<uint32_t*>(
      TrackedAlloc(session_, __LINE__, kLabel, 4 * (table_->key_count > 0 ? table_->key_count : 1), 1));
  if (table_->used == nullptr) return Fail(kNoMemory);

  // Set anew each time, because a cached table carries the mode of the previous call.
  table_->match_mode = kMatchWholeWords;
  if (options_ != nullptr && GetPropertyString(options_, "MatchText=", value)) {
    // Only the leading letters are compared, ignoring case, so "Starts" and "startswith" choose
    // the same mode. Any other value leaves whole words.
    if (NoCaseCmpN(value, "Starts", 6) == 0) table_->match_mode = kMatchStarts;
    else if (NoCaseCmpN(value, "Ends", 4) == 0) table_->match_mode = kMatchEnds;
    else if (NoCaseCmpN(value, "Substr", 6) == 0) table_->match_mode = kMatchAnywhere;
    char yes[kPropertyShortLimit + 1];
    if (GetPropertyValue(options_, "ReplaceExtra=", yes, kPropertyShortLimit))
      table_->replace_extra = NoCaseCmp(yes, "Yes") == 0 ? 1 : 0;
  }
  char yes[kPropertyShortLimit + 1];
  table_->single_match = (options_ != nullptr && GetPropertyYesNo(options_, "SingleMatch=", yes, 0)) ||
                         c_.code == kKeywords;
  // The table only lends the formulas to the passes; the run still owns them and ends them in
  // Cleanup.
  table_->key_formula = key_formula_;
  table_->result_formula = result_formula_;
  table_->properties_formula = properties_formula_;
  table_->result_text = Empty(c_.result) ? nullptr : c_.result;

  Passes();

  // Cache bookkeeping: a gathered table is kept for the next call when caching is on; a cached one is used once.
  if (gathered_ && item_->cache_link_matching) {
    // This is the moment taken before the gathering. If a call starts at 10:59 and ends at 11:03,
    // a call at 11:05 gathers again.
    g_->linkmatch_time = now;
    CopyCut(g_->linkmatch_server, sizeof g_->linkmatch_server, c_.server);
    CopyCut(g_->linkmatch_database, sizeof g_->linkmatch_database, c_.database);
    CopyCut(g_->linkmatch_view_name, sizeof g_->linkmatch_view_name, c_.view);
    CopyCut(g_->linkmatch_key_field, sizeof g_->linkmatch_key_field, c_.key_field);
    CopyCut(g_->linkmatch_result_formula, sizeof g_->linkmatch_result_formula, c_.result);
    std::memcpy(table_->view_oid, g_->linkmatch_view_oid, sizeof table_->view_oid);
    // The kept table outlives this call, while Cleanup ends the formulas and the result text
    // belongs to the caller.
    table_->key_formula = table_->result_formula = table_->properties_formula = 0;
    table_->result_text = nullptr;
  } else {
    FreeNoteHandles(session_);
  }
  // In one branch the table is deleted and in the other it is already tidied, so Cleanup must not
  // touch it.
  table_ = nullptr;

  if (keywords_ != nullptr) {
    // The length stops one byte short of the shared buffer, which leaves room for the terminator
    // written below.
    const size_t length = strnlen(keywords_, kKeywordTextMax);
    std::memcpy(session_->shared_text, keywords_, length);
    session_->shared_text[length] = '\0';
    session_->text_length = static_cast<uint16_t>(length);
  }
  Cleanup();
  // Says that the set-up went through; a status reported by the passes is not returned here.
  return 0;
}

}  // namespace

// Frees the handles, both pool buffers and the record, then clears the session's pointer, so a
// second call does nothing. A caller with its own copy of the pointer must drop it.
void FreeNoteHandles(LSXLsiSession* session) {
  if (session == nullptr || session->globals == nullptr || session->globals->linkmatch == nullptr) return;
  linkmatch_info* table = session->globals->linkmatch;
  DropHandles(table);
  if (table->used != nullptr) TrackedFree(session, __LINE__, kLabel, table->used);
  if (table->first_letters != nullptr) TrackedFree(session, __LINE__, kLabel, table->first_letters);
  delete table;
  session->globals->linkmatch = nullptr;
}

namespace {

// The link matching's part of the session's hook table, filled when the library is loaded.
const struct LinkMatchSessionHook {
  // Runs during static initialisation, so the session code can reach the deletion through its hook
  // table without calling this code by name.
  LinkMatchSessionHook() { session_hooks.delete_link_match = &DeleteSessionLinkMatch; }
} g_link_match_session_hook;

}  // namespace

// A table that is still the session's current one goes through FreeNoteHandles, which also clears
// the session's pointer; otherwise that pointer is left alone. A null table is accepted.
void DeleteSessionLinkMatch(LSXLsiSession* session, linkmatch_info* table) {
  if (session != nullptr && session->globals != nullptr && session->globals->linkmatch == table) {
    FreeNoteHandles(session);
    return;
  }
  if (table == nullptr) return;
  DropHandles(table);
  delete table;
}

NotesStatus ZeltoRTChunk::LinkMatching(const char* server, const char* database, const char* view,
                                       const char* keyField, const char* resultFormula, const char* properties,
                                       uint16_t code) {
  // The run object lives for this one call, and its destructor does the clean-up on each way out.
  LinkMatchRun run({this, false, server, database, view, keyField, resultFormula, properties, code});
  return run.Run();
}

// This and the next five methods differ only in the code they pass, 2801 to 2806, which Run turns
// into the method name for messages and hands to the engine with the action.
NotesStatus ZeltoRTChunk::AppendMatching(const char* server, const char* database, const char* view,
                                         const char* keyField, const char* resultFormula, const char* properties) {
  return LinkMatching(server, database, view, keyField, resultFormula, properties, 2801);
}
NotesStatus ZeltoRTChunk::HighlightMatching(const char* server, const char* database, const char* view,
                                            const char* keyField, const char* resultFormula, const char* properties) {
  return LinkMatching(server, database, view, keyField, resultFormula, properties, 2802);
}
NotesStatus ZeltoRTChunk::InsertMatching(const char* server, const char* database, const char* view,
                                         const char* keyField, const char* resultFormula, const char* properties) {
  return LinkMatching(server, database, view, keyField, resultFormula, properties, 2803);
}
NotesStatus ZeltoRTChunk::KeywordMatching(const char* server, const char* database, const char* view,
                                          const char* keyField, const char* resultFormula, const char* properties) {
  return LinkMatching(server, database, view, keyField, resultFormula, properties, 2804);
}
NotesStatus ZeltoRTChunk::PopupMatching(const char* server, const char* database, const char* view,
                                        const char* keyField, const char* resultFormula, const char* properties) {
  return LinkMatching(server, database, view, keyField, resultFormula, properties, 2805);
}
NotesStatus ZeltoRTChunk::ReplaceMatching(const char* server, const char* database, const char* view,
                                          const char* keyField, const char* resultFormula, const char* properties) {
  return LinkMatching(server, database, view, keyField, resultFormula, properties, 2806);
}

NotesStatus ZeltoRTChunk::RegexLink(const char*, const char*, const char*, uint16_t) { return 0; }
NotesStatus ZeltoRTChunk::RegexHighlight(const char* a, const char* b, const char* c) { return RegexLink(a, b, c, 2817); }
NotesStatus ZeltoRTChunk::RegexKeywords(const char* a, const char* b, const char* c) { return RegexLink(a, b, c, 2818); }
NotesStatus ZeltoRTChunk::RegexPopup(const char* a, const char* b, const char* c) { return RegexLink(a, b, c, 2820); }
NotesStatus ZeltoRTChunk::RegexReplace(const char* a, const char* b, const char* c) { return RegexLink(a, b, c, 2821); }

NotesStatus ZeltoRTItem::LinkMatching(const char* server, const char* database, const char* view,
                                      const char* keyField, const char* resultFormula, const char* properties,
                                      uint16_t code) {
  // The item form works through the item's default chunk; without one there is nothing to run on,
  // and the error is both stored and returned.
  if (default_chunk == nullptr) {
    last_status = ERR_FILE_OPEN;
    return ERR_FILE_OPEN;
  }
  LinkMatchRun run({default_chunk, true, server, database, view, keyField, resultFormula, properties, code});
  return run.Run();
}
