// The full-text index (SQLite FTS5) and the full-text search roles.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/core/memory.h"
#include "platform/core/status.h"
#include "platform/idtable/idtable.h"
#include "platform/search/search.h"
#include "platform/store/store_internal.h"
#include "platform/text/ascii.h"
#include "platform/text/lmbcs.h"

namespace {

[[maybe_unused]] const bool g_texts = [] {
  zelto_platform::RegisterStatusText(ERR_FT_QUERY, "The full-text query cannot be understood");
  return true;
}();

constexpr int kMaxQueryDepth = 32;

bool Indexed(NotesItemType type) {
  return type == TYPE_TEXT || type == TYPE_TEXT_LIST || type == TYPE_NUMBER || type == TYPE_NUMBER_RANGE ||
         type == TYPE_COMPOSITE;
}

// The index's table, in the file or (aside) in the connection's temporary schema; see IndexStaleOnTheSide.
#define ZELTO_FULLTEXT_COLUMNS " USING fts5(body, tokenize = 'unicode61')"
constexpr const char* kMakeIndex = "CREATE VIRTUAL TABLE IF NOT EXISTS fulltext" ZELTO_FULLTEXT_COLUMNS;
constexpr const char* kMakeIndexAside = "CREATE VIRTUAL TABLE IF NOT EXISTS temp.fulltext_fresh" ZELTO_FULLTEXT_COLUMNS;
#undef ZELTO_FULLTEXT_COLUMNS

NotesStatus InsertText(store::Connection* conn, NOTEID id, const std::string& text, bool aside = false) {
  sqlite3_stmt* s = conn->Prepare(aside ? "INSERT INTO temp.fulltext_fresh(rowid, body) VALUES(?, ?)"
                                        : "INSERT INTO fulltext(rowid, body) VALUES(?, ?)");
  if (s == nullptr) return ERR_STORE;
  sqlite3_bind_int64(s, 1, id);
  // The text outlives the statement's run (it is cleared from the statement before returning): not copied.
  sqlite3_bind_text(s, 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  int rc = sqlite3_step(s);
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  return rc == SQLITE_DONE ? NOERROR : store::SqlStatus(rc);
}

// Appends the text the index reads from one stored item value (its text and a line end; nothing for an item
// without text or of a type the index does not read) to out. Rich text is read where it lies; t is scratch.
void AppendStoredItemText(NotesItemType type, const void* p, size_t size, std::string& t, std::string* out) {
  if (!Indexed(type)) return;
  t.clear();
  if (type == TYPE_COMPOSITE) store::AppendRichTextPlain(static_cast<const uint8_t*>(p), size, '\n', &t);
  else t = store::ItemValueText(type, std::string(static_cast<const char*>(p ? p : ""), size), '\n');
  if (t.empty()) return;
  zelto_platform::lmbcs::AppendUtf8(t, *out);
  *out += '\n';
}

// Indexes the documents stored before the index existed.
NotesStatus IndexStoredDocuments(store::Connection* conn) {
  sqlite3_stmt* s = conn->Prepare(
      "SELECT i.note_id, i.type, i.value FROM items i JOIN notes n ON n.note_id = i.note_id"
      " WHERE n.note_class = 1 ORDER BY i.note_id, i.ord");
  if (s == nullptr) return ERR_STORE;
  std::vector<std::pair<NOTEID, std::string>> texts;
  std::string t;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    NOTEID id = static_cast<NOTEID>(sqlite3_column_int64(s, 0));
    if (texts.empty() || texts.back().first != id) texts.emplace_back(id, std::string());
    NotesItemType type = static_cast<NotesItemType>(sqlite3_column_int(s, 1));
    AppendStoredItemText(type, sqlite3_column_blob(s, 2), static_cast<size_t>(sqlite3_column_bytes(s, 2)), t,
                         &texts.back().second);
  }
  sqlite3_reset(s);
  if (rc != SQLITE_DONE) return store::SqlStatus(rc);
  for (const auto& [id, text] : texts) {
    NotesStatus st = InsertText(conn, id, text);
    if (st != NOERROR) return st;
  }
  return NOERROR;
}

// The text a stored note gives the index, as IndexStoredDocuments makes it. *document: the note is stored and is
// a document (others have no entry).
NotesStatus StoredDocumentText(store::Connection* conn, NOTEID id, bool* document, std::string* text) {
  text->clear();
  sqlite3_stmt* s = conn->Prepare("SELECT note_class FROM notes WHERE note_id = ?");
  if (s == nullptr) return ERR_STORE;
  sqlite3_bind_int64(s, 1, id);
  int rc = sqlite3_step(s);
  *document = rc == SQLITE_ROW && sqlite3_column_int(s, 0) == kNoteClassDocument;
  sqlite3_reset(s);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return store::SqlStatus(rc);
  if (!*document) return NOERROR;
  // The values' size (read from the rows' headers, not their bytes): about the text's, which is then made
  // without regrowing.
  s = conn->Prepare("SELECT sum(length(value)) FROM items WHERE note_id = ?");
  if (s == nullptr) return ERR_STORE;
  sqlite3_bind_int64(s, 1, id);
  if (sqlite3_step(s) == SQLITE_ROW) text->reserve(static_cast<size_t>(sqlite3_column_int64(s, 0)));
  sqlite3_reset(s);
  s = conn->Prepare("SELECT type, value FROM items WHERE note_id = ? ORDER BY ord");
  if (s == nullptr) return ERR_STORE;
  sqlite3_bind_int64(s, 1, id);
  std::string t;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW)
    AppendStoredItemText(static_cast<NotesItemType>(sqlite3_column_int(s, 0)), sqlite3_column_blob(s, 1),
                         static_cast<size_t>(sqlite3_column_bytes(s, 1)), t, text);
  sqlite3_reset(s);
  return rc == SQLITE_DONE ? NOERROR : store::SqlStatus(rc);
}

// Whether the table is in the database's schema.
NotesStatus TableExists(store::Connection* conn, const char* name, bool* exists) {
  sqlite3_stmt* s = conn->Prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  if (s == nullptr) return ERR_STORE;
  sqlite3_bind_text(s, 1, name, -1, SQLITE_STATIC);
  int rc = sqlite3_step(s);
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  *exists = rc == SQLITE_ROW;
  return rc == SQLITE_ROW || rc == SQLITE_DONE ? NOERROR : store::SqlStatus(rc);
}

// Makes the index when the database has none yet, with the documents already stored, inside the caller's write
// transaction. An index made inside a transaction is known to stay only when that transaction commits
// (store::Commit), since a rollback takes it away again. *made: this call made it.
NotesStatus EnsureTable(store::Connection* conn, bool* made) {
  *made = false;
  if (conn->fulltextReady || conn->fulltextPending) return NOERROR;
  bool exists = false;
  NotesStatus st = TableExists(conn, "fulltext", &exists);
  if (st != NOERROR) return st;
  if (exists) {
    conn->fulltextReady = true;
    return NOERROR;
  }
  int rc = conn->Exec(kMakeIndex);
  st = rc == SQLITE_OK ? IndexStoredDocuments(conn) : store::SqlStatus(rc);
  if (st != NOERROR) return st;
  conn->fulltextPending = true;  // made for good by the commit, undone by a rollback
  *made = true;
  return NOERROR;
}

bool AsciiLetter(uint8_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// The index's tokenizer (unicode61) makes words of letters and digits and folds ASCII letters to lower case, and
// the index keeps the words and their positions only: a text that differs from the indexed one only in the case
// of ASCII letters has the same entries. For such a text (the document saved again unchanged, or with a
// replacement that changes case only) the index stays as it is and only the entry's stored text (the full-text
// table's content row) is brought up to date, in place, where it differs: *done is then set. Otherwise (no entry
// yet, other text, or a table of another shape) the caller replaces the entry; the stored text may then have had
// case changes written already, which leave the entry's words as they were.
NotesStatus KeepEntryWhenSameWords(store::Connection* conn, NOTEID id, const std::string& text, bool* done) {
  *done = false;
  sqlite3_stmt* s = conn->Prepare("SELECT typeof(c0) = 'text' FROM fulltext_content WHERE id = ?");
  if (s == nullptr) return NOERROR;
  sqlite3_bind_int64(s, 1, id);
  int rc = sqlite3_step(s);
  const bool stored = rc == SQLITE_ROW && sqlite3_column_int(s, 0) == 1;
  sqlite3_reset(s);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return store::SqlStatus(rc);
  if (!stored) return NOERROR;
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(conn->db, "main", "fulltext_content", "c0", id, 1, &blob) != SQLITE_OK) {
    sqlite3_blob_close(blob);
    return NOERROR;
  }
  const size_t size = static_cast<size_t>(sqlite3_blob_bytes(blob));
  bool same = size == text.size();
  // Compared in pieces of at most 64 KB.
  constexpr size_t kPiece = 64 * 1024;
  std::vector<uint8_t> stored_piece;
  const auto* q = reinterpret_cast<const uint8_t*>(text.data());
  for (size_t off = 0; off < text.size() && same; off += kPiece) {
    const size_t n = std::min(kPiece, text.size() - off);
    stored_piece.resize(n);
    if (sqlite3_blob_read(blob, stored_piece.data(), static_cast<int>(n), static_cast<int>(off)) != SQLITE_OK) {
      same = false;
      break;
    }
    if (std::memcmp(stored_piece.data(), q + off, n) == 0) continue;
    for (size_t k = 0; k < n && same; ++k) {
      const uint8_t a = stored_piece[k], b = q[off + k];
      same = a == b || (AsciiLetter(a) && AsciiLetter(b) && (a | 0x20) == (b | 0x20));
    }
    if (same && sqlite3_blob_write(blob, q + off, static_cast<int>(n), static_cast<int>(off)) != SQLITE_OK)
      same = false;
  }
  sqlite3_blob_close(blob);
  *done = same;
  return NOERROR;
}

// Brings the entry of one note up to date with its stored text, inside the open write transaction: a document's
// text replaces its entry; a note that is gone or of another class has none.
NotesStatus RefreshEntry(store::Connection* conn, NOTEID id) {
  bool document = false;
  std::string text;
  NotesStatus st = StoredDocumentText(conn, id, &document, &text);
  if (st != NOERROR) return st;
  if (document) {
    bool done = false;
    st = KeepEntryWhenSameWords(conn, id, text, &done);
    if (st != NOERROR || done) return st;
  }
  sqlite3_stmt* s = conn->Prepare("DELETE FROM fulltext WHERE rowid = ?");
  if (s == nullptr) return ERR_STORE;
  sqlite3_bind_int64(s, 1, id);
  int rc = sqlite3_step(s);
  sqlite3_reset(s);
  if (rc != SQLITE_DONE) return store::SqlStatus(rc);
  if (!document) return NOERROR;
  return InsertText(conn, id, text);
}

// Whether notes were saved or deleted since their entries were last brought up to date (by this process or
// another: the table of stale entries is in the database).
NotesStatus AnyStale(store::Connection* conn, bool* any) {
  *any = false;
  if (!conn->staleReady && !conn->stalePending) {
    bool exists = false;
    NotesStatus st = TableExists(conn, "fulltext_stale", &exists);
    if (st != NOERROR || !exists) return st;
    conn->staleReady = true;
  }
  sqlite3_stmt* s = conn->Prepare("SELECT 1 FROM fulltext_stale LIMIT 1");
  if (s == nullptr) return ERR_STORE;
  int rc = sqlite3_step(s);
  sqlite3_reset(s);
  *any = rc == SQLITE_ROW;
  return rc == SQLITE_ROW || rc == SQLITE_DONE ? NOERROR : store::SqlStatus(rc);
}

// The notes whose entries are stale, in order.
NotesStatus StaleIds(store::Connection* conn, std::vector<NOTEID>* ids) {
  ids->clear();
  sqlite3_stmt* s = conn->Prepare("SELECT note_id FROM fulltext_stale ORDER BY note_id");
  if (s == nullptr) return ERR_STORE;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) ids->push_back(static_cast<NOTEID>(sqlite3_column_int64(s, 0)));
  sqlite3_reset(s);
  return rc == SQLITE_DONE ? NOERROR : store::SqlStatus(rc);
}

// A connection that may only read the file (one this process cannot write) cannot bring stale entries up to
// date there. The stale notes' stored text goes into an index of the connection's own instead (in its temporary
// schema, made again for every search), which the search reads beside the file's index without the stale
// entries: it finds the same documents as after a catch-up.
NotesStatus IndexStaleOnTheSide(store::Connection* conn) {
  int rc = conn->Exec(kMakeIndexAside);
  if (rc == SQLITE_OK) rc = conn->Exec("DELETE FROM temp.fulltext_fresh");
  if (rc != SQLITE_OK) return store::SqlStatus(rc);
  std::vector<NOTEID> ids;
  NotesStatus st = StaleIds(conn, &ids);
  std::string text;
  for (size_t i = 0; i < ids.size() && st == NOERROR; ++i) {
    bool document = false;
    st = StoredDocumentText(conn, ids[i], &document, &text);
    if (st == NOERROR && document) st = InsertText(conn, ids[i], text, true);
  }
  return st;
}

// Brings the index up to date before it is read: makes it when the database has none, and brings the entry of
// every note marked stale up to date, all in one write transaction (the caller's when one is open). Every note
// saved before the call is then found by its stored text. On a connection that may only read an existing index,
// *aside is set instead and the stale notes are indexed on the side (IndexStaleOnTheSide).
NotesStatus CatchUp(store::Connection* conn, bool* aside) {
  *aside = false;
  bool any = false;
  NotesStatus st = AnyStale(conn, &any);
  if (st != NOERROR) return st;
  if (!any && (conn->fulltextReady || conn->fulltextPending)) return NOERROR;
  if (any && sqlite3_db_readonly(conn->db, "main") == 1) {
    bool exists = conn->fulltextReady;
    if (!exists && (st = TableExists(conn, "fulltext", &exists)) != NOERROR) return st;
    if (exists) {
      *aside = true;
      return IndexStaleOnTheSide(conn);
    }
  }
  const bool own = sqlite3_get_autocommit(conn->db) != 0;
  st = own ? store::BeginWrite(conn) : NOERROR;
  if (st != NOERROR) return st;
  bool made = false;
  st = EnsureTable(conn, &made);
  // Read again under the write lock: another process may have brought the entries up to date meanwhile.
  if (st == NOERROR) st = AnyStale(conn, &any);
  if (st == NOERROR && any && !made) {
    std::vector<NOTEID> ids;
    st = StaleIds(conn, &ids);
    for (size_t i = 0; i < ids.size() && st == NOERROR; ++i) st = RefreshEntry(conn, ids[i]);
  }
  // An index made just now holds every stored document already.
  if (st == NOERROR && any) {
    int rc = conn->Exec("DELETE FROM fulltext_stale");
    if (rc != SQLITE_OK) st = store::SqlStatus(rc);
  }
  if (own) {
    if (st == NOERROR) st = store::Commit(conn);
    else store::Rollback(conn);
  }
  return st;
}

// ---- query translation ----

struct Token {
  enum Kind { Word, Phrase, And, Or, Not, Open, Close, End } kind;
  std::string text;  // UTF-8
  bool prefix = false;
};

// The index's own tokenizer, run over query words so that they are split and folded exactly as the indexed text
// is. It lives in a private in-memory connection of the process (tokenizing needs no database).
class QueryTokenizer {
 public:
  static QueryTokenizer& Get() {
    static QueryTokenizer instance;
    return instance;
  }

  // The index's words of a UTF-8 text, folded, in order. False when the tokenizer is not available.
  bool Words(std::string_view text, std::vector<std::string>* words) {
    words->clear();
    std::lock_guard<std::mutex> lock(mutex_);
    if (tokenizer_ == nullptr) return false;
    if (text.empty()) return true;
    auto add = [](void* ctx, int flags, const char* token, int n, int, int) -> int {
      if ((flags & FTS5_TOKEN_COLOCATED) == 0) static_cast<std::vector<std::string>*>(ctx)->emplace_back(token, n);
      return SQLITE_OK;
    };
    return methods_.xTokenize(tokenizer_, words, FTS5_TOKENIZE_QUERY, text.data(), static_cast<int>(text.size()),
                              add) == SQLITE_OK;
  }

 private:
  QueryTokenizer() {
    if (sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK)
      return;
    fts5_api* api = nullptr;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT fts5(?1)", -1, &s, nullptr) == SQLITE_OK) {
      sqlite3_bind_pointer(s, 1, &api, "fts5_api_ptr", nullptr);
      sqlite3_step(s);
    }
    sqlite3_finalize(s);
    void* user = nullptr;
    if (api == nullptr || api->xFindTokenizer(api, "unicode61", &user, &methods_) != SQLITE_OK) return;
    if (methods_.xCreate(user, nullptr, 0, &tokenizer_) != SQLITE_OK) tokenizer_ = nullptr;
  }
  ~QueryTokenizer() {
    if (tokenizer_ != nullptr) methods_.xDelete(tokenizer_);
    sqlite3_close(db_);
  }

  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  fts5_tokenizer methods_{};
  Fts5Tokenizer* tokenizer_ = nullptr;
};

// Characters that separate the words of a query: ASCII blanks and the other spaces of Unicode.
bool IsBlank(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool IsOperatorChar(char32_t c) { return c == '"' || c == '(' || c == ')' || c == '&' || c == '|' || c == '!'; }

// Splits a UTF-8 query into terms and operators. Operators and quotes are whole ASCII characters only (in UTF-8
// no byte of another character can be taken for one).
bool Tokenize(std::string_view q, std::vector<Token>* out) {
  namespace lmbcs = zelto_platform::lmbcs;
  const auto* p = reinterpret_cast<const uint8_t*>(q.data());
  size_t i = 0;
  auto next = [&](size_t at, char32_t* c) { return lmbcs::Utf8Decode(p + at, q.size() - at, c); };
  while (i < q.size()) {
    char32_t c;
    size_t n = next(i, &c);
    if (IsBlank(c)) {
      i += n;
    } else if (c == '"') {
      size_t close = q.find('"', i + 1);
      if (close == std::string_view::npos) return false;
      Token t{Token::Phrase, std::string(q.substr(i + 1, close - i - 1))};
      i = close + 1;
      if (i < q.size() && q[i] == '*') {
        t.prefix = true;
        ++i;
      }
      out->push_back(std::move(t));
    } else if (c == '(' || c == ')' || c == '&' || c == '|' || c == '!') {
      out->push_back(Token{c == '(' ? Token::Open : c == ')' ? Token::Close : c == '&' ? Token::And
                           : c == '|' ? Token::Or : Token::Not, ""});
      i += n;
    } else {
      size_t start = i;
      while (i < q.size()) {
        char32_t d;
        size_t m = next(i, &d);
        if (IsBlank(d) || IsOperatorChar(d)) break;
        i += m;
      }
      std::string w(q.substr(start, i - start));
      std::string upper = w;
      for (char& ch : upper) ch = zelto_platform::ascii::ToUpper(ch);  // the operators are ASCII words, in any LC_CTYPE
      if (upper == "AND") {
        out->push_back(Token{Token::And, ""});
      } else if (upper == "OR") {
        out->push_back(Token{Token::Or, ""});
      } else if (upper == "NOT") {
        out->push_back(Token{Token::Not, ""});
      } else {
        Token t{Token::Word, w};
        if (w.size() > 1 && w.back() == '*') {
          t.prefix = true;
          t.text.pop_back();
        }
        out->push_back(std::move(t));
      }
    }
  }
  out->push_back(Token{Token::End, ""});
  return true;
}

class QueryParser {
 public:
  explicit QueryParser(std::vector<Token> tokens) : t_(std::move(tokens)) {}
  // An expression in the engine's syntax; empty when it has no terms. False when the query is malformed.
  bool Parse(std::string* out) {
    if (!Or(out, 0)) return false;
    return t_[pos_].kind == Token::End;
  }

 private:
  bool Or(std::string* out, int depth) {
    std::vector<std::string> parts;
    for (;;) {
      std::string part;
      if (!And(&part, depth)) return false;
      if (!part.empty()) parts.push_back(part);
      if (t_[pos_].kind != Token::Or) break;
      ++pos_;
    }
    out->clear();
    for (size_t i = 0; i < parts.size(); ++i) *out += (i ? " OR " : "") + parts[i];
    if (parts.size() > 1) *out = "(" + *out + ")";
    return true;
  }

  bool And(std::string* out, int depth) {
    std::vector<std::string> positive, negative;
    bool any = false;
    for (;;) {
      Token::Kind k = t_[pos_].kind;
      if (k == Token::And) {
        if (!any) return false;
        ++pos_;
        k = t_[pos_].kind;
        if (k == Token::End || k == Token::Close || k == Token::Or || k == Token::And) return false;
        continue;
      }
      if (k == Token::End || k == Token::Close || k == Token::Or) break;
      bool negated = false;
      while (t_[pos_].kind == Token::Not) {
        negated = !negated;
        ++pos_;
      }
      std::string operand;
      if (!Primary(&operand, depth)) return false;
      any = true;
      if (operand.empty()) continue;
      (negated ? negative : positive).push_back(operand);
    }
    if (!any) return false;
    if (positive.empty() && !negative.empty()) return false;
    out->clear();
    for (size_t i = 0; i < positive.size(); ++i) *out += (i ? " AND " : "") + positive[i];
    if (positive.size() > 1 || !negative.empty()) *out = "(" + *out;
    for (const auto& n : negative) *out += " NOT " + n;
    if (positive.size() > 1 || !negative.empty()) *out += ")";
    return true;
  }

  bool Primary(std::string* out, int depth) {
    const Token& tok = t_[pos_];
    if (tok.kind == Token::Open) {
      if (depth >= kMaxQueryDepth) return false;
      ++pos_;
      if (!Or(out, depth + 1)) return false;
      if (t_[pos_].kind != Token::Close) return false;
      ++pos_;
      return true;
    }
    if (tok.kind == Token::Word || tok.kind == Token::Phrase) {
      ++pos_;
      std::vector<std::string> words;
      if (!QueryTokenizer::Get().Words(tok.text, &words)) return false;
      out->clear();
      if (words.empty()) return true;  // punctuation only: no term
      // Quoted for the engine (a quote inside is doubled), so nothing in the words is read as syntax.
      *out = "\"";
      for (size_t i = 0; i < words.size(); ++i) {
        if (i) *out += ' ';
        for (char ch : words[i]) *out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
      }
      *out += "\"";
      if (tok.prefix) *out += " *";
      return true;
    }
    return false;
  }

  std::vector<Token> t_;
  size_t pos_ = 0;
};

}  // namespace

namespace store {

NotesStatus MarkFullTextStale(Connection* conn, NOTEID id) {
  if (!conn->staleReady && !conn->stalePending) {
    int rc = conn->Exec("CREATE TABLE IF NOT EXISTS fulltext_stale(note_id INTEGER PRIMARY KEY)");
    if (rc != SQLITE_OK) return SqlStatus(rc);
    conn->stalePending = true;  // known to stay once the transaction commits
  }
  sqlite3_stmt* s = conn->Prepare("INSERT OR IGNORE INTO fulltext_stale(note_id) VALUES(?)");
  if (s == nullptr) return ERR_STORE;
  sqlite3_bind_int64(s, 1, id);
  int rc = sqlite3_step(s);
  sqlite3_reset(s);
  return rc == SQLITE_DONE ? NOERROR : SqlStatus(rc);
}

}  // namespace store

namespace zelto_platform::search {

NotesStatus TranslateQuery(const char* query, std::string* out) {
  out->clear();
  if (query == nullptr) return ERR_FT_QUERY;
  // The query is platform text: read as Unicode before anything in it is taken for an operator.
  const std::string text = zelto_platform::lmbcs::ToUtf8(query);
  std::vector<Token> tokens;
  if (!Tokenize(text, &tokens)) return ERR_FT_QUERY;
  QueryParser parser(std::move(tokens));
  if (!parser.Parse(out) || out->empty()) return ERR_FT_QUERY;
  return NOERROR;
}

}  // namespace zelto_platform::search

extern "C" {

PLATFORM_API NotesStatus NotesOpenTextSearch(DHANDLE* search) {
  if (search == nullptr) return ERR_BAD_ARGUMENT;
  return zelto_platform::AllocMemory(zelto_platform::MemKind::Other, 4, search);
}

PLATFORM_API NotesStatus NotesCloseTextSearch(DHANDLE search) { return NotesFreeHandle(search); }

PLATFORM_API NotesStatus NotesRunTextSearch(DBHANDLE db, DHANDLE search, const char* query, DWORD options, WORD limit,
                                            DHANDLE* results, DWORD* matches) {
  if (results) *results = NULLHANDLE;
  if (matches) *matches = 0;
  zelto_platform::MemKind kind;
  if (zelto_platform::MemoryKind(search, &kind) != NOERROR || kind != zelto_platform::MemKind::Other)
    return ERR_INVALID_HANDLE;
  std::string expression;
  NotesStatus st = zelto_platform::search::TranslateQuery(query, &expression);
  if (st != NOERROR) return st;
  std::vector<NOTEID> found;
  {
    store::Guard lock(store::Mutex());
    store::Database* d = nullptr;
    st = store::ResolveDatabase(db, &d);
    if (st != NOERROR) return st;
    store::Connection* conn = d->conn.get();
    bool aside = false;
    st = CatchUp(conn, &aside);
    if (st != NOERROR) return st;
    sqlite3_stmt* s = conn->Prepare(
        aside ? "SELECT rowid FROM fulltext WHERE fulltext MATCH ?1 AND rowid NOT IN (SELECT note_id FROM"
                " fulltext_stale) UNION SELECT rowid FROM temp.fulltext_fresh WHERE fulltext_fresh MATCH ?1"
                " ORDER BY 1"
              : "SELECT rowid FROM fulltext WHERE fulltext MATCH ? ORDER BY rowid");
    if (s == nullptr) return ERR_STORE;
    sqlite3_bind_text(s, 1, expression.data(), static_cast<int>(expression.size()), SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      found.push_back(static_cast<NOTEID>(sqlite3_column_int64(s, 0)));
      if (limit != 0 && found.size() >= limit) break;
    }
    sqlite3_reset(s);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) return rc == SQLITE_ERROR ? ERR_FT_QUERY : store::SqlStatus(rc);
  }
  if ((options & kFtSearchIdTable) != 0 && results != nullptr) {
    DHANDLE table = NULLHANDLE;
    st = NotesCreateIdTable(sizeof(NOTEID), &table);
    if (st != NOERROR) return st;
    for (NOTEID id : found) {
      st = NotesInsertId(table, id, nullptr);
      if (st != NOERROR) {
        NotesFreeHandle(table);
        return st;
      }
    }
    *results = table;
  }
  if (matches) *matches = static_cast<DWORD>(found.size());
  return NOERROR;
}

}  // extern "C"
