// Databases of the note store: files, connections, handles, paths and database-wide information.
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>

#include "platform/core/status.h"
#include "platform/host.h"
#include "platform/time/timedate.h"
#include "platform/store/store_internal.h"

namespace store {

namespace {

std::unordered_map<uint32_t, std::unique_ptr<Database>>& Databases() {
  static auto* t = new std::unordered_map<uint32_t, std::unique_ptr<Database>>();
  return *t;
}
std::unordered_map<uint32_t, std::unique_ptr<Note>>& Notes() {
  static auto* t = new std::unordered_map<uint32_t, std::unique_ptr<Note>>();
  return *t;
}
// Open connections by full path; a connection lives while a database or note handle holds it.
std::unordered_map<std::string, std::weak_ptr<Connection>>& Connections() {
  static auto* t = new std::unordered_map<std::string, std::weak_ptr<Connection>>();
  return *t;
}

uint32_t g_nextHandle = 1;

// Texts of the store's own statuses.
[[maybe_unused]] const bool g_statusTexts = [] {
  zelto_platform::RegisterStatusText(ERR_NOTE_CONFLICT, "Someone else saved this note since it was opened");
  zelto_platform::RegisterStatusText(ERR_NOTE_INCOMPLETE, "The note was opened with its summary items only");
  zelto_platform::RegisterStatusText(ERR_LIST_FULL, "The list has no room for another entry");
  zelto_platform::RegisterStatusText(ERR_NOT_DATABASE, "The file is not a database");
  zelto_platform::RegisterStatusText(ERR_DIRECTORY_HANDLE, "The handle is a directory, not a database");
  return true;
}();
PlatformStoreHook g_hook = nullptr;
void* g_hookContext = nullptr;

const char* const kSchema[] = {
    "CREATE TABLE db_info(key TEXT PRIMARY KEY, value BLOB)",
    "CREATE TABLE notes(note_id INTEGER PRIMARY KEY, unid BLOB NOT NULL UNIQUE, seq INTEGER NOT NULL,"
    " seq_time BLOB, note_class INTEGER NOT NULL, modified BLOB, parent_unid BLOB, title_fold TEXT,"
    " design_flags TEXT)",
    "CREATE INDEX notes_class ON notes(note_class)",
    // Items have row ids of their own (a value is read straight from its row with incremental blob I/O) and are
    // found by note and order through an index. Files of layout 1 keyed the items by (note_id, ord) WITHOUT ROWID;
    // they are still read and written (Connection::itemRowids).
    "CREATE TABLE items(item_id INTEGER PRIMARY KEY, note_id INTEGER NOT NULL, ord INTEGER NOT NULL,"
    " name BLOB NOT NULL, name_fold TEXT NOT NULL, flags INTEGER NOT NULL, type INTEGER NOT NULL, value BLOB)",
    "CREATE UNIQUE INDEX items_note ON items(note_id, ord)",
    // An object's row holds what it is and whom it belongs to; its bytes (size of them) lie in object_data under
    // the same id, in chunks of 1 MB numbered from 0, so that binding an object to its note, a one-column change,
    // never rewrites them, and a large object is written and read a chunk at a time. An object allocated and not
    // yet written has no chunks: it reads as zeros. Files of layout 2 kept the bytes in objects.data (without the
    // size column); they are still read and written (Connection::objectData).
    "CREATE TABLE objects(object_id INTEGER PRIMARY KEY, note_id INTEGER NOT NULL, object_type INTEGER NOT NULL,"
    " object_class INTEGER NOT NULL, compression INTEGER NOT NULL, file_size INTEGER NOT NULL,"
    " size INTEGER NOT NULL)",
    "CREATE INDEX objects_note ON objects(note_id)",
    "CREATE TABLE object_data(object_id INTEGER NOT NULL, chunk INTEGER NOT NULL, data BLOB NOT NULL,"
    " PRIMARY KEY(object_id, chunk))",
};

// Page size of the files this build creates. Attachments, pictures and rich text make values of many megabytes:
// every page is a write to the log and again to the file when the log is copied back, so large pages make a large
// value cost far fewer writes; a small note still fits a page or two.
constexpr const char kPageSizePragma[] = "PRAGMA page_size=16384";
// The connection's page cache: 64 MB at most, taken as pages are read. With the default 2 MB a database of 100,000
// notes no longer fits, and every note looked up by its UNID and opened reads its index and table pages from the
// file again, so the time per note grew with the database.
constexpr const char kCacheSizePragma[] = "PRAGMA cache_size=-65536";

// Data directory without a trailing "/".
std::string DataDirectory() {
  char buffer[4096];
  uint16_t n = HostGetDataDirectory(buffer, sizeof buffer);
  std::string dir(buffer, n);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir.empty() ? std::string(".") : dir;
}

// Turns a caller's path into the full path and the canonical one. Server prefixes "server!!" are dropped, "\"
// becomes "/". A relative path is taken below the data directory and may not leave it.
NotesStatus ResolvePath(const char* path, std::string* full, std::string* canonical) {
  if (path == nullptr || *path == '\0') return ERR_BAD_PATH;
  std::string p(path);
  size_t bang = p.find("!!");
  if (bang != std::string::npos) p = p.substr(bang + 2);
  for (char& c : p) {
    if (c == '\\') c = '/';
    if (static_cast<unsigned char>(c) < 0x20) return ERR_BAD_PATH;
  }
  if (p.empty()) return ERR_BAD_PATH;
  const std::string dir = DataDirectory();
  bool absolute = p[0] == '/';
  // Lexical normalisation of the segments.
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string::npos) end = p.size();
    std::string seg = p.substr(start, end - start);
    if (seg == "..") {
      if (parts.empty()) return ERR_BAD_PATH;
      parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    start = end + 1;
  }
  std::string joined;
  for (size_t i = 0; i < parts.size(); ++i) joined += (i ? "/" : "") + parts[i];
  if (absolute) {
    *full = "/" + joined;
  } else {
    *full = joined.empty() ? dir : dir + "/" + joined;
  }
  if (full->size() >= 1024) return ERR_BAD_PATH;
  // Canonical: relative to the data directory when the file lies below it.
  if (*full == dir) {
    *canonical = "";
  } else if (full->size() > dir.size() && full->compare(0, dir.size(), dir) == 0 && (*full)[dir.size()] == '/') {
    *canonical = full->substr(dir.size() + 1);
  } else {
    *canonical = *full;
  }
  return NOERROR;
}

bool CopyOut(const std::string& s, char* out, size_t size) {
  if (out == nullptr) return true;
  if (s.size() >= size) {
    out[0] = '\0';
    return false;
  }
  std::memcpy(out, s.data(), s.size());
  out[s.size()] = '\0';
  return true;
}

NotesStatus ReadInfo(Connection* conn, const char* key, std::string* value) {
  sqlite3_stmt* s = conn->Prepare("SELECT value FROM db_info WHERE key = ?");
  if (s == nullptr) return SqlStatus(sqlite3_errcode(conn->db));
  sqlite3_bind_text(s, 1, key, -1, SQLITE_STATIC);
  int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) {
    const void* p = sqlite3_column_blob(s, 0);
    value->assign(static_cast<const char*>(p ? p : ""), static_cast<size_t>(sqlite3_column_bytes(s, 0)));
    sqlite3_reset(s);
    return NOERROR;
  }
  sqlite3_reset(s);
  if (rc == SQLITE_DONE) return ERR_NOT_DATABASE;
  return rc == SQLITE_NOTADB ? ERR_NOT_DATABASE : SqlStatus(rc);
}

NotesStatus ReadTimeInfo(Connection* conn, const char* key, TIMEDATE* out) {
  std::string v;
  NotesStatus st = ReadInfo(conn, key, &v);
  if (st != NOERROR) return st;
  if (v.size() != sizeof(TIMEDATE)) return ERR_BAD_DATA;
  std::memcpy(out, v.data(), sizeof(TIMEDATE));
  return NOERROR;
}

// Durability of saves, from notes.ini "StoreDurability": "full" (the default) writes every commit through to the
// disk before the save reports success, so a save reported done survives a power loss; "normal" leaves the last
// commits to the operating system (faster; a power loss may undo them, the database stays consistent). Any other
// value is logged and taken as "full".
const char* DurabilityPragma() {
  char buffer[64];
  uint16_t n = NotesIniGetText("StoreDurability", buffer, sizeof buffer);
  std::string value(buffer, n);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  size_t start = value.find_first_not_of(" \t");
  value = start == std::string::npos ? std::string() : value.substr(start);
  for (char& c : value) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (value == "normal") return "PRAGMA synchronous=NORMAL";
  if (!value.empty() && value != "full") {
    NotesLogText("Store: StoreDurability=%s is neither \"full\" nor \"normal\"; saves stay \"full\"", 0,
                 value.c_str());
  }
  return "PRAGMA synchronous=FULL";
}

void ConfigureConnection(sqlite3* db) {
  sqlite3_busy_timeout(db, 10000);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA foreign_keys=OFF", nullptr, nullptr, nullptr);
  sqlite3_exec(db, kCacheSizePragma, nullptr, nullptr, nullptr);
}

// The shared connection of a database file, opened when needed. The file must exist and be a store database.
NotesStatus GetConnection(const std::string& full, std::shared_ptr<Connection>* out) {
  auto& conns = Connections();
  auto it = conns.find(full);
  if (it != conns.end()) {
    if (auto c = it->second.lock()) {
      *out = c;
      return NOERROR;
    }
    conns.erase(it);
  }
  auto conn = std::make_shared<Connection>();
  conn->path = full;
  int rc = sqlite3_open_v2(full.c_str(), &conn->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    if (conn->db != nullptr) sqlite3_close_v2(conn->db);
    conn->db = nullptr;
    rc = sqlite3_open_v2(full.c_str(), &conn->db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) return rc == SQLITE_CANTOPEN ? ERR_DB_NOT_FOUND : SqlStatus(rc);
  }
  sqlite3_busy_timeout(conn->db, 10000);
  std::string schema;
  NotesStatus st = ReadInfo(conn.get(), "schema", &schema);
  if (st != NOERROR) return st == ERR_STORE ? ERR_NOT_DATABASE : st;
  conn->itemRowids = schema != "1";
  conn->objectData = std::atoi(schema.c_str()) >= 3;
  ConfigureConnection(conn->db);
  conns[full] = conn;
  *out = conn;
  return NOERROR;
}

void PutTimeInfo(sqlite3_stmt* s, const char* key, const TIMEDATE& t) {
  sqlite3_reset(s);
  sqlite3_bind_text(s, 1, key, -1, SQLITE_STATIC);
  BindBlob(s, 2, &t, sizeof t);
  sqlite3_step(s);
}

bool MakeParents(const std::string& full) {
  for (size_t i = 1; i < full.size(); ++i) {
    if (full[i] != '/') continue;
    std::string part = full.substr(0, i);
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

std::recursive_mutex& Mutex() {
  static auto* m = new std::recursive_mutex();
  return *m;
}

Connection::~Connection() {
  for (auto& [sql, stmt] : statements) sqlite3_finalize(stmt);
  if (db != nullptr) sqlite3_close_v2(db);
}

sqlite3_stmt* Connection::Prepare(const char* sql) {
  auto it = statements.find(sql);
  if (it != statements.end()) {
    sqlite3_reset(it->second);
    sqlite3_clear_bindings(it->second);
    return it->second;
  }
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
    sqlite3_finalize(s);
    return nullptr;
  }
  statements[sql] = s;
  return s;
}

int Connection::Exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// The page cache while large values are read through it: room for the trees' paths and the pages being read
// (16 pages of 16 KB), each taken again for the next page instead of fresh memory.
constexpr const char kReadThroughCachePragma[] = "PRAGMA cache_size=-256";

ReadThroughPages::ReadThroughPages(Connection* conn, bool on) : conn_(on ? conn : nullptr) {
  if (conn_ != nullptr) conn_->Exec(kReadThroughCachePragma);
}

void ReadThroughPages::TurnOn(Connection* conn) {
  if (conn_ != nullptr || conn == nullptr) return;
  conn_ = conn;
  conn_->Exec(kReadThroughCachePragma);
}

ReadThroughPages::~ReadThroughPages() {
  if (conn_ != nullptr) conn_->Exec(kCacheSizePragma);
}

uint32_t NewHandle() { return g_nextHandle++; }

Database* FindDatabase(DBHANDLE handle) {
  auto it = Databases().find(handle);
  return it == Databases().end() ? nullptr : it->second.get();
}

Note* FindNoteAsIs(NOTEHANDLE handle) {
  auto it = Notes().find(handle);
  return it == Notes().end() ? nullptr : it->second.get();
}

Note* FindNote(NOTEHANDLE handle) {
  Note* note = FindNoteAsIs(handle);
  if (note == nullptr || note->released == 0) return note;
  for (Item& item : note->items) {
    if (item.released && !item.deleted) MakeResident(note, &item);
  }
  return note;
}

NOTEHANDLE AddNote(std::unique_ptr<Note> note) {
  NOTEHANDLE h = NewHandle();
  Notes()[h] = std::move(note);
  return h;
}

void RemoveNote(NOTEHANDLE handle) {
  auto it = Notes().find(handle);
  if (it == Notes().end()) return;
  for (Item& item : it->second->items) {
    if (item.value != NULLHANDLE) NotesFreeHandle(item.value);
  }
  for (DHANDLE h : it->second->retired) NotesFreeHandle(h);
  if (it->second->responses != NULLHANDLE) NotesFreeHandle(it->second->responses);
  Notes().erase(it);
}

NotesStatus ResolveDatabase(DBHANDLE handle, Database** db) {
  Database* d = FindDatabase(handle);
  if (d == nullptr) return ERR_INVALID_HANDLE;
  if (d->directory) return ERR_DIRECTORY_HANDLE;
  *db = d;
  return NOERROR;
}

TIMEDATE Now() {
  TIMEDATE t;
  NotesCurrentTime(&t);
  return t;
}

uint64_t Random64() {
  uint64_t v = 0;
  if (getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) {
    static std::atomic<uint64_t> counter{0x9E3779B97F4A7C15ull};
    v = counter.fetch_add(0x9E3779B97F4A7C15ull) ^
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  return v;
}

// The note part of a new universal id: the current time, but always later than the last one given out in this
// process, so that notes made within one hundredth of a second still have note parts of their own (readers tell
// notes apart by it: a sent copy keeps it, pictures' content ids carry it).
TIMEDATE NextNotePart() {
  static std::atomic<uint64_t> last{0};
  const TIMEDATE now = Now();
  uint64_t next = (static_cast<uint64_t>(now.Innards[1]) << 32) | now.Innards[0];
  uint64_t seen = last.load();
  for (;;) {
    uint64_t candidate = next;
    if (candidate <= seen) {
      candidate = seen + 1;
      // Ticks run to a day's 8,640,000 hundredths; past it the next day begins.
      if (static_cast<uint32_t>(candidate) >= 8640000u) candidate = ((candidate >> 32) + 1) << 32;
    }
    if (last.compare_exchange_weak(seen, candidate)) {
      next = candidate;
      break;
    }
  }
  return MakeTime(static_cast<uint32_t>(next), static_cast<uint32_t>(next >> 32));
}

ORIGINATORID FreshOriginatorId() {
  ORIGINATORID oid;
  std::memset(&oid, 0, sizeof oid);
  uint64_t r = Random64();
  TIMEDATE file = MakeTime(static_cast<uint32_t>(r), static_cast<uint32_t>(r >> 32));
  TIMEDATE now = NextNotePart();
  std::memcpy(&oid.File, &file, sizeof file);
  std::memcpy(&oid.Note, &now, sizeof now);
  return oid;
}

NotesStatus SqlStatus(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return NOERROR;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERR_STORE_BUSY;
    case SQLITE_READONLY:
      return ERR_READ_ONLY;
    case SQLITE_NOTADB:
      return ERR_NOT_DATABASE;
    case SQLITE_CORRUPT:
      return ERR_BAD_DATA;
    case SQLITE_NOMEM:
      return ERR_MEMORY;
    case SQLITE_TOOBIG:
      return ERR_TOO_LARGE;
    default:
      return ERR_STORE;
  }
}

void RunHook(const char* point) {
  if (g_hook != nullptr) g_hook(point, g_hookContext);
}

NotesStatus BeginWrite(Connection* conn) {
  int rc = conn->Exec("BEGIN IMMEDIATE");
  return rc == SQLITE_OK ? NOERROR : SqlStatus(rc);
}

NotesStatus Commit(Connection* conn) {
  int rc = conn->Exec("COMMIT");
  if (rc != SQLITE_OK) {
    Rollback(conn);
    return SqlStatus(rc);
  }
  if (conn->fulltextPending) conn->fulltextReady = true;
  if (conn->stalePending) conn->staleReady = true;
  conn->fulltextPending = false;
  conn->stalePending = false;
  return NOERROR;
}

ObjectWrite::ObjectWrite(Connection* conn) : conn_(conn) {
  // The pager takes these settings only outside a transaction.
  if (sqlite3_get_autocommit(conn_->db) == 0) return;
  conn_->Exec("PRAGMA synchronous=NORMAL");
  set_ = true;
}

ObjectWrite::~ObjectWrite() {
  if (!set_) return;
  conn_->Exec(conn_->durability);
}

void Rollback(Connection* conn) {
  conn->Exec("ROLLBACK");
  conn->fulltextPending = false;  // what the transaction made is gone
  conn->stalePending = false;
}

namespace {

// Runs a statement without parameters or rows through the connection's kept statements: a read transaction is begun
// and ended for most reads, and compiling "BEGIN" and "COMMIT" again each time would cost more than running them.
int RunKept(Connection* conn, const char* sql) {
  sqlite3_stmt* s = conn->Prepare(sql);
  if (s == nullptr) return conn->Exec(sql);
  const int rc = sqlite3_step(s);
  sqlite3_reset(s);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

constexpr const char kBeginRead[] = "BEGIN";
constexpr const char kEndRead[] = "COMMIT";

}  // namespace

ReadTransaction::ReadTransaction(Connection* conn) : conn_(conn) {
  if (conn_ == nullptr || conn_->db == nullptr) {
    status_ = ERR_STORE;
    return;
  }
  if (sqlite3_get_autocommit(conn_->db) == 0) return;  // joins the transaction already open
  int rc = RunKept(conn_, kBeginRead);
  if (rc != SQLITE_OK) {
    status_ = SqlStatus(rc);
    return;
  }
  began_ = true;
}

ReadTransaction::~ReadTransaction() {
  if (!began_) return;
  if (RunKept(conn_, kEndRead) != SQLITE_OK) conn_->Exec("ROLLBACK");
}

}  // namespace store

using namespace store;

extern "C" {

PLATFORM_API NotesStatus PlatformCreateDatabase(const char* path, const char* title, const TIMEDATE* replicaId) {
  Guard lock(Mutex());
  std::string full, canonical;
  NotesStatus st = ResolvePath(path, &full, &canonical);
  if (st != NOERROR) return st;
  if (!MakeParents(full)) return ERR_IO;
  int fd = open(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno == EEXIST ? ERR_DB_EXISTS : ERR_IO;
  close(fd);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(full.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  auto fail = [&](NotesStatus s) {
    if (db != nullptr) sqlite3_close_v2(db);
    unlink(full.c_str());
    return s;
  };
  if (rc != SQLITE_OK) return fail(SqlStatus(rc));
  // Set before anything is written: the file keeps it.
  sqlite3_exec(db, kPageSizePragma, nullptr, nullptr, nullptr);
  ConfigureConnection(db);
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return fail(ERR_STORE);
  for (const char* sql : kSchema) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return fail(ERR_STORE);
  }
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT INTO db_info(key, value) VALUES(?, ?)", -1, &s, nullptr) != SQLITE_OK) {
    sqlite3_finalize(s);
    return fail(ERR_STORE);
  }
  // Ids are TIMEDATEs of the creation day; the time-of-day word is random so that two databases created at the
  // same moment still differ.
  TIMEDATE now = Now();
  TIMEDATE dbId = MakeTime(static_cast<uint32_t>(Random64() % 8640000), Words(now, 1));
  TIMEDATE replica = replicaId != nullptr ? *replicaId
                                          : MakeTime(static_cast<uint32_t>(Random64() % 8640000), Words(now, 1));
  PutTimeInfo(s, "database_id", dbId);
  PutTimeInfo(s, "replica_id", replica);
  PutTimeInfo(s, "created", now);
  const std::string t = title != nullptr ? title : "";
  const struct {
    const char* key;
    std::string value;
  } texts[] = {{"schema", kStoreLayout}, {"title", t}, {"next_note_id", "4"}};
  for (const auto& kv : texts) {
    sqlite3_reset(s);
    sqlite3_bind_text(s, 1, kv.key, -1, SQLITE_STATIC);
    BindBlob(s, 2, kv.value.data(), kv.value.size());
    if (sqlite3_step(s) != SQLITE_DONE) {
      sqlite3_finalize(s);
      return fail(ERR_STORE);
    }
  }
  sqlite3_finalize(s);
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return fail(ERR_STORE);
  sqlite3_close_v2(db);
  return NOERROR;
}

PLATFORM_API void PlatformSetStoreHook(PlatformStoreHook hook, void* context) {
  Guard lock(Mutex());
  g_hook = hook;
  g_hookContext = context;
}

PLATFORM_API NotesStatus PlatformGetStoreSynchronous(DBHANDLE db, int* level) {
  if (level == nullptr) return ERR_BAD_ARGUMENT;
  *level = -1;
  Guard lock(Mutex());
  Database* d = nullptr;
  NotesStatus st = ResolveDatabase(db, &d);
  if (st != NOERROR) return st;
  sqlite3_stmt* s = d->conn->Prepare("PRAGMA synchronous");
  if (s == nullptr) return ERR_STORE;
  int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) *level = sqlite3_column_int(s, 0);
  sqlite3_reset(s);
  return rc == SQLITE_ROW ? NOERROR : SqlStatus(rc);
}

PLATFORM_API uint32_t PlatformOpenStoreHandles(void) {
  Guard lock(Mutex());
  return static_cast<uint32_t>(Databases().size() + Notes().size());
}

PLATFORM_API NotesStatus NotesOpenDatabase(const char* path, DBHANDLE* db) {
  if (db == nullptr) return ERR_BAD_ARGUMENT;
  *db = NULLHANDLE;
  Guard lock(Mutex());
  auto d = std::make_unique<Database>();
  NotesStatus st = ResolvePath(path, &d->full, &d->canonical);
  if (st != NOERROR) return st;
  struct stat sb;
  if (stat(d->full.c_str(), &sb) != 0) return ERR_DB_NOT_FOUND;
  if (S_ISDIR(sb.st_mode)) {
    d->directory = true;
  } else {
    if (!S_ISREG(sb.st_mode)) return ERR_NOT_DATABASE;
    st = GetConnection(d->full, &d->conn);
    if (st != NOERROR) return st;
    d->conn->durability = DurabilityPragma();
    d->conn->Exec(d->conn->durability);
  }
  DBHANDLE h = NewHandle();
  Databases()[h] = std::move(d);
  *db = h;
  return NOERROR;
}

PLATFORM_API NotesStatus NotesCloseDatabase(DBHANDLE db) {
  Guard lock(Mutex());
  auto it = Databases().find(db);
  if (it == Databases().end()) return ERR_INVALID_HANDLE;
  Databases().erase(it);
  return NOERROR;
}

PLATFORM_API NotesStatus NotesReopenDatabase(DBHANDLE db, DBHANDLE* newDb) {
  if (newDb == nullptr) return ERR_BAD_ARGUMENT;
  *newDb = NULLHANDLE;
  Guard lock(Mutex());
  Database* d = FindDatabase(db);
  if (d == nullptr) return ERR_INVALID_HANDLE;
  auto copy = std::make_unique<Database>(*d);
  DBHANDLE h = NewHandle();
  Databases()[h] = std::move(copy);
  *newDb = h;
  return NOERROR;
}

PLATFORM_API NotesStatus NotesBuildNetPath(const char* port, const char* server, const char* file, char* out) {
  (void)port;
  if (out == nullptr || file == nullptr) return ERR_BAD_ARGUMENT;
  out[0] = '\0';
  std::string s = (server != nullptr && *server != '\0') ? std::string(server) + "!!" + file : std::string(file);
  return CopyOut(s, out, kMaxNetPath) ? NOERROR : ERR_BAD_PATH;
}

PLATFORM_API NotesStatus NotesParseNetPath(const char* netPath, char* server, char* file) {
  if (netPath == nullptr) return ERR_BAD_ARGUMENT;
  std::string p(netPath);
  size_t bang = p.find("!!");
  std::string srv = bang == std::string::npos ? "" : p.substr(0, bang);
  std::string f = bang == std::string::npos ? p : p.substr(bang + 2);
  if (srv.size() >= kMaxNetPath || f.size() >= kMaxNetPath) {
    if (server) server[0] = '\0';
    if (file) file[0] = '\0';
    return ERR_BAD_PATH;
  }
  CopyOut(srv, server, kMaxNetPath);
  CopyOut(f, file, kMaxNetPath);
  return NOERROR;
}

PLATFORM_API NotesStatus NotesGetDatabasePath(DBHANDLE db, char* canonical, char* expanded) {
  if (canonical) canonical[0] = '\0';
  if (expanded) expanded[0] = '\0';
  Guard lock(Mutex());
  Database* d = FindDatabase(db);
  if (d == nullptr) return ERR_INVALID_HANDLE;
  if (!CopyOut(d->canonical, canonical, kMaxPath) || !CopyOut(d->full, expanded, kMaxPath)) return ERR_BAD_PATH;
  return NOERROR;
}

PLATFORM_API NotesStatus NotesGetDatabaseId(DBHANDLE db, TIMEDATE* id) {
  if (id == nullptr) return ERR_BAD_ARGUMENT;
  Guard lock(Mutex());
  Database* d = nullptr;
  NotesStatus st = ResolveDatabase(db, &d);
  if (st != NOERROR) return st;
  return ReadTimeInfo(d->conn.get(), "database_id", id);
}

PLATFORM_API NotesStatus NotesGetReplicaInfo(DBHANDLE db, NotesReplicaInfo* info) {
  if (info == nullptr) return ERR_BAD_ARGUMENT;
  Guard lock(Mutex());
  Database* d = nullptr;
  NotesStatus st = ResolveDatabase(db, &d);
  if (st != NOERROR) return st;
  std::memset(info, 0, sizeof *info);
  Connection* conn = d->conn.get();
  if (conn == nullptr) return ReadTimeInfo(conn, "replica_id", &info->ID);
  if (!conn->replicaKnown) {
    st = ReadTimeInfo(conn, "replica_id", &conn->replica);
    if (st != NOERROR) return st;
    conn->replicaKnown = true;
  }
  info->ID = conn->replica;
  return NOERROR;
}

PLATFORM_API NotesStatus NotesLocateByReplicaId(DBHANDLE directory, const TIMEDATE* replicaId, char* path,
                                                WORD size) {
  if (replicaId == nullptr || path == nullptr || size == 0) return ERR_BAD_ARGUMENT;
  path[0] = '\0';
  Guard lock(Mutex());
  Database* d = FindDatabase(directory);
  if (d == nullptr) return ERR_INVALID_HANDLE;
  if (!d->directory) return ERR_BAD_ARGUMENT;
  const std::string dataDir = DataDirectory();
  std::string found;
  // Depth-bounded walk; every regular file that opens as a store database is asked for its replica id.
  std::function<void(const std::string&, int)> walk = [&](const std::string& dir, int depth) {
    if (!found.empty() || depth > 4) return;
    DIR* dp = opendir(dir.c_str());
    if (dp == nullptr) return;
    std::vector<std::string> files, dirs;
    while (dirent* e = readdir(dp)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string full = dir + "/" + name;
      struct stat sb;
      if (lstat(full.c_str(), &sb) != 0) continue;
      if (S_ISDIR(sb.st_mode)) dirs.push_back(full);
      else if (S_ISREG(sb.st_mode) && sb.st_size >= 512) files.push_back(full);
    }
    closedir(dp);
    std::sort(files.begin(), files.end());
    std::sort(dirs.begin(), dirs.end());
    for (const std::string& f : files) {
      char magic[16] = {};
      int fd = open(f.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      ssize_t n = read(fd, magic, sizeof magic);
      close(fd);
      if (n != 16 || std::memcmp(magic, "SQLite format 3", 16) != 0) continue;
      std::shared_ptr<Connection> conn;
      if (GetConnection(f, &conn) != NOERROR) continue;
      TIMEDATE rid;
      if (ReadTimeInfo(conn.get(), "replica_id", &rid) == NOERROR && std::memcmp(&rid, replicaId, sizeof rid) == 0) {
        found = f;
        return;
      }
    }
    for (const std::string& sub : dirs) walk(sub, depth + 1);
  };
  walk(d->full, 0);
  if (found.empty()) return ERR_DB_NOT_FOUND;
  std::string rel = found;
  if (rel.size() > dataDir.size() && rel.compare(0, dataDir.size(), dataDir) == 0 && rel[dataDir.size()] == '/')
    rel = rel.substr(dataDir.size() + 1);
  return CopyOut(rel, path, size) ? NOERROR : ERR_BUFFER_SMALL;
}

PLATFORM_API NotesStatus NotesGetSpecialNoteId(DBHANDLE db, WORD index, NOTEID* noteId) {
  if (noteId == nullptr) return ERR_BAD_ARGUMENT;
  *noteId = 0;
  if ((index & kNoteClassDefault) == 0) return ERR_BAD_ARGUMENT;
  Guard lock(Mutex());
  Database* d = nullptr;
  NotesStatus st = ResolveDatabase(db, &d);
  if (st != NOERROR) return st;
  const int cls = index & 0x7FFF;
  sqlite3_stmt* s = d->conn->Prepare(
      "SELECT note_id FROM notes WHERE note_class = ? OR (? AND (note_class & 32767) = ?)"
      " ORDER BY (note_class & 32768) DESC, note_id LIMIT 1");
  if (s == nullptr) return ERR_STORE;
  sqlite3_bind_int(s, 1, cls | kNoteClassDefault);
  sqlite3_bind_int(s, 2, cls == kNoteClassIcon ? 1 : 0);
  sqlite3_bind_int(s, 3, cls);
  int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) *noteId = static_cast<NOTEID>(sqlite3_column_int64(s, 0));
  sqlite3_reset(s);
  if (rc == SQLITE_ROW) return NOERROR;
  return rc == SQLITE_DONE ? ERR_NOT_FOUND : SqlStatus(rc);
}

PLATFORM_API NotesStatus NotesGetDatabaseInfo(DBHANDLE db, char* info) {
  if (info == nullptr) return ERR_BAD_ARGUMENT;
  info[0] = '\0';
  Guard lock(Mutex());
  Database* d = nullptr;
  NotesStatus st = ResolveDatabase(db, &d);
  if (st != NOERROR) return st;
  std::string title;
  st = ReadInfo(d->conn.get(), "title", &title);
  if (st != NOERROR) return st;
  for (char& c : title) {
    if (c == '\n' || c == '\0') c = ' ';
  }
  std::string all = title.substr(0, kDbInfoSize - 4) + "\n\n\n";
  CopyOut(all, info, kDbInfoSize);
  return NOERROR;
}

PLATFORM_API NotesStatus NotesParseDatabaseInfo(const char* info, WORD what, char* buffer, WORD size) {
  if (info == nullptr || buffer == nullptr || size == 0) return ERR_BAD_ARGUMENT;
  buffer[0] = '\0';
  if (what > kDbInfoDesignClass) return ERR_BAD_ARGUMENT;
  size_t len = strnlen(info, kDbInfoSize);
  std::string all(info, len);
  size_t start = 0;
  for (WORD i = 0; i < what; ++i) {
    size_t nl = all.find('\n', start);
    if (nl == std::string::npos) return NOERROR;
    start = nl + 1;
  }
  size_t end = all.find('\n', start);
  std::string field = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (field.size() >= size) field.resize(size - 1);
  CopyOut(field, buffer, size);
  return NOERROR;
}

PLATFORM_API WORD NotesGetDataDirectory(char* path) {
  if (path == nullptr) return 0;
  std::string dir = DataDirectory();
  if (!CopyOut(dir, path, kMaxPath)) return 0;
  return static_cast<WORD>(dir.size());
}

PLATFORM_API WORD NotesGetProgramDirectory(char* path) {
  if (path != nullptr) path[0] = '\0';
  return 0;
}

}  // extern "C"
