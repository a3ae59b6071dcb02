// Attachments, objects and OLE objects of the embedded note store (see objects.h for their life).
#include "platform/store/objects.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/store/objects_internal.h"
#include "platform/store/store_host.h"

namespace store {
namespace {

struct Pending {
  std::shared_ptr<Connection> conn;
  uint32_t id;
};

// Objects attached through each open note handle and not yet bound by a save. Guarded by Mutex().
std::map<NOTEHANDLE, std::vector<Pending>>& PendingObjects() {
  static auto* table = new std::map<NOTEHANDLE, std::vector<Pending>>();
  return *table;
}

NotesStatus ReadWholeFile(const char* path, std::string* out) {
  if (path == nullptr || *path == '\0') return ERR_BAD_ARGUMENT;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ERR_FILE_OPEN;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return ERR_FILE_OPEN;
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxObjectSize) {
    ::close(fd);
    return ERR_TOO_LARGE;
  }
  out->clear();
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return ERR_IO;
    }
    if (n == 0) break;
    if (out->size() + static_cast<size_t>(n) > kMaxObjectSize) {
      ::close(fd);
      return ERR_TOO_LARGE;
    }
    out->append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return NOERROR;
}

// Writes all n bytes to the file; ERR_IO when the file takes fewer.
NotesStatus WriteAll(int fd, const char* data, size_t n) {
  for (size_t done = 0; done < n;) {
    const ssize_t w = ::write(fd, data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return ERR_IO;
    done += static_cast<size_t>(w);
  }
  return NOERROR;
}

NotesStatus WriteWholeFile(const char* path, const std::string& data) {
  if (path == nullptr || *path == '\0') return ERR_BAD_ARGUMENT;
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return ERR_FILE_OPEN;
  const NotesStatus st = WriteAll(fd, data.data(), data.size());
  if (::close(fd) != 0 && st == NOERROR) return ERR_IO;
  return st;
}

// How a stored object is kept: its compression type (0: as given) and the size of the file it holds.
struct ObjectForm {
  uint16_t compression = 0;
  uint64_t file_size = 0;
};

// What the objects row says of an object.
struct ObjectRow {
  uint16_t type = 0;
  ObjectForm form;
  uint64_t size = 0;      // stored bytes
  NOTEID note = 0;        // 0: bound to no note yet
  bool hasBytes = false;  // false: allocated and never written (reads as zeros)
};

// Layout 3 keeps an object's bytes in rows of kObjectChunk bytes (the last one shorter), numbered from 0: written
// and read a chunk at a time, a large object never needs a block of its whole size on the way in or out.
constexpr size_t kObjectChunk = 1u << 20;

NotesStatus FindObject(Connection* conn, uint32_t id, ObjectRow* row) {
  sqlite3_stmt* s = conn->Prepare(
      conn->objectData
          ? "SELECT object_type, compression, file_size, size, note_id,"
            " EXISTS(SELECT 1 FROM object_data d WHERE d.object_id = o.object_id) FROM objects o WHERE object_id = ?"
          : "SELECT object_type, compression, file_size, length(data), note_id, data IS NOT NULL FROM objects"
            " WHERE object_id = ?");
  if (s == nullptr) return ERR_STORE;
  sqlite3_bind_int64(s, 1, id);
  int rc = sqlite3_step(s);
  NotesStatus st = NOERROR;
  if (rc == SQLITE_ROW) {
    row->type = static_cast<uint16_t>(sqlite3_column_int(s, 0));
    row->form.compression = static_cast<uint16_t>(sqlite3_column_int(s, 1));
    row->form.file_size = static_cast<uint64_t>(sqlite3_column_int64(s, 2));
    const sqlite3_int64 size = sqlite3_column_int64(s, 3);
    row->note = static_cast<NOTEID>(sqlite3_column_int64(s, 4));
    row->hasBytes = sqlite3_column_int(s, 5) != 0;
    if (size < 0 || size > kMaxObjectSize) st = ERR_BAD_DATA;
    row->size = static_cast<uint64_t>(size);
  } else {
    st = rc == SQLITE_DONE ? ERR_OBJECT_NOT_FOUND : SqlStatus(rc);
  }
  sqlite3_reset(s);
  return st;
}

// A stored row of an object's bytes: its row id (in object_data, or the objects row of layout 2), where its
// bytes start in the object and how many it holds.
struct Piece {
  sqlite3_int64 row = 0;
  uint64_t start = 0;
  size_t length = 0;
};

// The stored rows that hold the object's bytes [offset, offset + length), in order (the object has bytes and the
// range lies in it, length > 0). A chunk missing or of the wrong length is damage: ERR_BAD_DATA.
NotesStatus PiecesOf(Connection* conn, uint32_t id, const ObjectRow& row, uint64_t offset, size_t length,
                     std::vector<Piece>* pieces) {
  pieces->clear();
  if (!conn->objectData) {
    pieces->push_back(Piece{id, 0, static_cast<size_t>(row.size)});
    return NOERROR;
  }
  const uint64_t first = offset / kObjectChunk, last = (offset + length - 1) / kObjectChunk;
  sqlite3_stmt* s = conn->Prepare(
      "SELECT rowid, chunk, length(data) FROM object_data WHERE object_id = ? AND chunk BETWEEN ? AND ? ORDER BY chunk");
  if (s == nullptr) return ERR_STORE;
  sqlite3_bind_int64(s, 1, id);
  sqlite3_bind_int64(s, 2, static_cast<sqlite3_int64>(first));
  sqlite3_bind_int64(s, 3, static_cast<sqlite3_int64>(last));
  int rc;
  NotesStatus st = NOERROR;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    const uint64_t chunk = first + pieces->size();
    const uint64_t start = chunk * kObjectChunk;
    const size_t expected = static_cast<size_t>(std::min<uint64_t>(kObjectChunk, row.size - start));
    if (static_cast<uint64_t>(sqlite3_column_int64(s, 1)) != chunk ||
        sqlite3_column_int64(s, 2) != static_cast<sqlite3_int64>(expected)) {
      st = ERR_BAD_DATA;
      break;
    }
    pieces->push_back(Piece{sqlite3_column_int64(s, 0), start, expected});
  }
  sqlite3_reset(s);
  if (st == NOERROR && rc != SQLITE_DONE && rc != SQLITE_ROW) st = SqlStatus(rc);
  if (st == NOERROR && pieces->size() != last - first + 1) st = ERR_BAD_DATA;
  return st;
}

// Reads (out set) or writes (in set) the object's bytes [offset, offset + length) through incremental blob I/O on
// the rows that hold them: straight between the caller's block and the file's pages.
NotesStatus BlobCopy(Connection* conn, uint32_t id, const ObjectRow& row, uint64_t offset, size_t length, void* out,
                     const void* in) {
  if (length == 0) return NOERROR;
  std::vector<Piece> pieces;
  NotesStatus st = PiecesOf(conn, id, row, offset, length, &pieces);
  sqlite3_blob* blob = nullptr;
  const char* table = conn->objectData ? "object_data" : "objects";
  for (const Piece& piece : pieces) {
    if (st != NOERROR) break;
    const uint64_t from = std::max<uint64_t>(offset, piece.start);
    const uint64_t to = std::min<uint64_t>(offset + length, piece.start + piece.length);
    int rc = blob != nullptr ? sqlite3_blob_reopen(blob, piece.row)
                             : sqlite3_blob_open(conn->db, "main", table, "data", piece.row, in != nullptr, &blob);
    if (rc == SQLITE_OK && sqlite3_blob_bytes(blob) != static_cast<int>(piece.length)) rc = SQLITE_CORRUPT;
    const int n = static_cast<int>(to - from), at = static_cast<int>(from - piece.start);
    if (rc == SQLITE_OK && out != nullptr) rc = sqlite3_blob_read(blob, static_cast<char*>(out) + (from - offset), n, at);
    if (rc == SQLITE_OK && in != nullptr)
      rc = sqlite3_blob_write(blob, static_cast<const char*>(in) + (from - offset), n, at);
    if (rc != SQLITE_OK) st = SqlStatus(rc);
  }
  if (blob != nullptr) {
    const int rc = sqlite3_blob_close(blob);
    if (st == NOERROR && rc != SQLITE_OK) st = SqlStatus(rc);
  }
  return st;
}

// Copies length stored bytes of the object from offset into out (the range lies inside the object).
NotesStatus ReadBytes(Connection* conn, uint32_t id, const ObjectRow& row, uint64_t offset, size_t length,
                      void* out) {
  if (length == 0) return NOERROR;
  if (!row.hasBytes) {
    std::memset(out, 0, length);
    return NOERROR;
  }
  return BlobCopy(conn, id, row, offset, length, out, nullptr);
}

// Where the bytes of a new object come from: a block in memory, or an open file read from its start; none: zeros.
struct ByteSource {
  const void* data = nullptr;
  int fd = -1;
};

// Reads exactly n bytes of the file into buffer; ERR_IO when it ends sooner or cannot be read.
NotesStatus ReadFull(int fd, char* buffer, size_t n) {
  for (size_t done = 0; done < n;) {
    const ssize_t got = ::read(fd, buffer + done, n - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return ERR_IO;
    done += static_cast<size_t>(got);
  }
  return NOERROR;
}

// Stores the bytes of an object of layout 3 that has none yet, chunk by chunk, inside the caller's transaction:
// from the source, or zeros (then written in place) when source is null.
NotesStatus InsertChunks(Connection* conn, sqlite3_int64 id, const ByteSource* source, size_t size) {
  sqlite3_stmt* s = conn->Prepare(source != nullptr
                                      ? "INSERT INTO object_data(object_id, chunk, data) VALUES(?, ?, ?)"
                                      : "INSERT INTO object_data(object_id, chunk, data) VALUES(?, ?, zeroblob(?))");
  if (s == nullptr) return ERR_STORE;
  std::unique_ptr<char[]> buffer;
  if (source != nullptr && source->data == nullptr) {
    buffer.reset(new (std::nothrow) char[std::min(size, kObjectChunk)]);
    if (buffer == nullptr) return ERR_MEMORY;
  }
  for (size_t start = 0, chunk = 0; start < size; start += kObjectChunk, ++chunk) {
    const size_t n = std::min(kObjectChunk, size - start);
    sqlite3_bind_int64(s, 1, id);
    sqlite3_bind_int64(s, 2, static_cast<sqlite3_int64>(chunk));
    if (source == nullptr) {
      sqlite3_bind_int64(s, 3, static_cast<sqlite3_int64>(n));
    } else {
      const char* bytes = static_cast<const char*>(source->data) + start;
      if (source->data == nullptr) {
        NotesStatus st = ReadFull(source->fd, buffer.get(), n);
        if (st != NOERROR) return st;
        bytes = buffer.get();
      }
      sqlite3_bind_blob(s, 3, bytes, static_cast<int>(n), SQLITE_STATIC);
    }
    int rc = sqlite3_step(s);
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    if (rc != SQLITE_DONE) return SqlStatus(rc);
  }
  return NOERROR;
}

// The id of a new object, inside the caller's transaction: past every object the file holds and every one it
// ever gave (db_info "object_high", which every deletion of objects raises first: KeepObjectHigh). An id is never
// given twice, so a "$FILE" item whose object is gone finds no object rather than a newer one's bytes.
NotesStatus NextObjectId(Connection* conn, sqlite3_int64* id) {
  sqlite3_stmt* s = conn->Prepare(
      "SELECT MAX(COALESCE((SELECT MAX(object_id) FROM objects), 0),"
      " COALESCE((SELECT CAST(CAST(value AS TEXT) AS INTEGER) FROM db_info WHERE key = 'object_high'), 0)) + 1");
  if (s == nullptr) return ERR_STORE;
  const int rc = sqlite3_step(s);
  const sqlite3_int64 next = rc == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
  sqlite3_reset(s);
  if (rc != SQLITE_ROW) return SqlStatus(rc);
  if (next <= 0 || next > 0xFFFFFFFFll) return ERR_STORE;
  *id = next;
  return NOERROR;
}

// Adds an unbound object inside the caller's transaction: size bytes from the source or, with no source, size
// zeros that are not written (they read as zeros until written). Its id into *id.
NotesStatus InsertObjectRow(Connection* conn, uint16_t type, uint16_t objectClass, const ByteSource* source,
                            size_t size, uint32_t* id, uint16_t compression, uint64_t fileSize) {
  if (size > kMaxObjectSize) return ERR_TOO_LARGE;
  sqlite3_int64 rowid = 0;
  const NotesStatus next = NextObjectId(conn, &rowid);
  if (next != NOERROR) return next;
  sqlite3_stmt* s = conn->Prepare(
      conn->objectData
          ? "INSERT INTO objects(object_id, note_id, object_type, object_class, compression, file_size, size)"
            " VALUES(?, 0, ?, ?, ?, ?, ?)"
          : "INSERT INTO objects(object_id, note_id, object_type, object_class, compression, file_size, data)"
            " VALUES(?, 0, ?, ?, ?, ?, zeroblob(?))");
  if (s == nullptr) return ERR_STORE;
  sqlite3_bind_int64(s, 1, rowid);
  sqlite3_bind_int(s, 2, type);
  sqlite3_bind_int(s, 3, objectClass);
  sqlite3_bind_int(s, 4, compression);
  sqlite3_bind_int64(s, 5, static_cast<sqlite3_int64>(compression ? fileSize : size));
  sqlite3_bind_int64(s, 6, static_cast<sqlite3_int64>(size));
  int rc = sqlite3_step(s);
  sqlite3_reset(s);
  if (rc != SQLITE_DONE) return SqlStatus(rc);
  *id = static_cast<uint32_t>(rowid);
  if (source == nullptr || size == 0) return NOERROR;
  if (conn->objectData) return InsertChunks(conn, rowid, source, size);
  // Layout 2: the zeros of the row are written over, a piece at a time from a file.
  ObjectRow row;
  row.size = size;
  row.hasBytes = true;
  if (source->data != nullptr) return BlobCopy(conn, *id, row, 0, size, nullptr, source->data);
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[std::min(size, kObjectChunk)]);
  if (buffer == nullptr) return ERR_MEMORY;
  for (size_t start = 0; start < size; start += kObjectChunk) {
    const size_t n = std::min(kObjectChunk, size - start);
    NotesStatus st = ReadFull(source->fd, buffer.get(), n);
    if (st == NOERROR) st = BlobCopy(conn, *id, row, start, n, nullptr, buffer.get());
    if (st != NOERROR) return st;
  }
  return NOERROR;
}

// Inserts a new unbound object in a transaction of its own; its id into *id. Nothing saved depends on it yet, so
// its commit does not wait for the disk: the save that binds it does.
NotesStatus InsertObject(Connection* conn, uint16_t type, uint16_t objectClass, const ByteSource* source,
                         size_t size, uint32_t* id, uint16_t compression = 0, uint64_t fileSize = 0) {
  ObjectWrite unbound(conn);
  NotesStatus st = BeginWrite(conn);
  if (st != NOERROR) return st;
  uint32_t made = 0;
  st = InsertObjectRow(conn, type, objectClass, source, size, &made, compression, fileSize);
  if (st != NOERROR) {
    Rollback(conn);
    return st;
  }
  st = Commit(conn);
  if (st == NOERROR) *id = made;
  return st;
}

// The stored bytes of an object (all of it); ERR_OBJECT_NOT_FOUND when there is none.
NotesStatus LoadObject(Connection* conn, uint32_t id, std::string* data, uint16_t* type = nullptr,
                       ObjectForm* form = nullptr) {
  ReadTransaction read(conn);  // the row and its bytes from one state of the file
  if (read.status() != NOERROR) return read.status();
  ObjectRow row;
  NotesStatus st = FindObject(conn, id, &row);
  if (st != NOERROR) return st;
  data->resize(static_cast<size_t>(row.size));
  st = ReadBytes(conn, id, row, 0, data->size(), data->data());
  if (st != NOERROR) {
    data->clear();
    return st;
  }
  if (type) *type = row.type;
  if (form) *form = row.form;
  return NOERROR;
}

// The file bytes of an object: its stored bytes, inflated when it is kept compressed (a zlib stream, padding
// after the stream's end ignored). A stream that does not inflate to the recorded file size is ERR_BAD_DATA.
NotesStatus LoadFileBytes(Connection* conn, uint32_t id, std::string* data) {
  std::string stored;
  ObjectForm form;
  NotesStatus st = LoadObject(conn, id, &stored, nullptr, &form);
  if (st != NOERROR) return st;
  if (form.compression == 0) {
    data->swap(stored);
    return NOERROR;
  }
  if (form.file_size > kMaxObjectSize) return ERR_BAD_DATA;
  data->assign(static_cast<size_t>(form.file_size), '\0');
  uLongf outLength = static_cast<uLongf>(form.file_size);
  uLong inLength = static_cast<uLong>(stored.size());
  int rc = uncompress2(reinterpret_cast<Bytef*>(data->data()), &outLength,
                       reinterpret_cast<const Bytef*>(stored.data()), &inLength);
  // A file of 0 bytes inflates to nothing; zlib then reports a full (empty) buffer.
  if ((rc != Z_OK && !(rc == Z_BUF_ERROR && form.file_size == 0)) || outLength != form.file_size) {
    data->clear();
    return ERR_BAD_DATA;
  }
  return NOERROR;
}

// Host settings of the extraction (tests): the piece size of the callback, and extractions to a file that fail.
std::atomic<uint32_t> g_piece_size{kExtractPieceSize};
std::atomic<uint32_t> g_failing_file_extractions{0};
std::atomic<uint32_t> g_failing_callback_extractions{0};
std::atomic<uint32_t> g_failing_file_attachments{0};
std::atomic<uint32_t> g_writes_before_failure{0xFFFFFFFFu};

// The write hook: true when this write is the one to fail.
bool WriteMustFail() {
  for (uint32_t left = g_writes_before_failure.load(); left != 0xFFFFFFFFu;) {
    uint32_t next = left == 0 ? 0xFFFFFFFFu : left - 1;
    if (g_writes_before_failure.compare_exchange_weak(left, next)) return left == 0;
  }
  return false;
}

NotesStatus DeleteObjectRow(Connection* conn, uint32_t id, bool onlyUnbound) {
  const NotesStatus kept = KeepObjectHigh(conn);
  if (kept != NOERROR) return kept;
  sqlite3_stmt* s = conn->Prepare(onlyUnbound ? "DELETE FROM objects WHERE object_id = ? AND note_id = 0"
                                              : "DELETE FROM objects WHERE object_id = ?");
  if (s == nullptr) return ERR_STORE;
  sqlite3_bind_int64(s, 1, id);
  int rc = sqlite3_step(s);
  sqlite3_reset(s);
  if (rc != SQLITE_DONE) return SqlStatus(rc);
  if (!conn->objectData || sqlite3_changes(conn->db) == 0) return NOERROR;
  s = conn->Prepare("DELETE FROM object_data WHERE object_id = ?");  // every chunk
  if (s == nullptr) return ERR_STORE;
  sqlite3_bind_int64(s, 1, id);
  rc = sqlite3_step(s);
  sqlite3_reset(s);
  return rc == SQLITE_DONE ? NOERROR : SqlStatus(rc);
}

// The value of a live item (type word first) and its length, or null.
const uint8_t* ItemValue(const Item& item, uint32_t* length) {
  if (item.deleted || item.value == NULLHANDLE) return nullptr;
  const uint8_t* p = static_cast<const uint8_t*>(NotesLockHandle(item.value));
  if (p == nullptr) return nullptr;
  NotesUnlockHandle(item.value);  // the block stays valid while the note holds it
  *length = item.length;
  return p;
}

// The object id of a "$FILE" value (type word 3, FILEOBJECT, name), checked against the value's length.
bool FileObjectOf(const uint8_t* value, uint32_t length, FILEOBJECT* fo, std::string* name) {
  if (length < 2 + sizeof(FILEOBJECT) || le::U16(value) != TYPE_OBJECT) return false;
  std::memcpy(fo, value + 2, sizeof *fo);
  if (fo->FileNameLength > length - 2 - sizeof(FILEOBJECT)) return false;
  if (name) name->assign(reinterpret_cast<const char*>(value + 2 + sizeof(FILEOBJECT)), fo->FileNameLength);
  return true;
}

// The object id and file-object name of a "$OLEOBJINFO" value (type word, CDOLEOBJINFO, names).
bool OleInfoOf(const uint8_t* value, uint32_t length, uint32_t* id, std::string* name) {
  if (length < 2 + sizeof(CDOLEOBJINFO) || le::U16(value, 2) != SIG_CD_OLEOBJINFO) return false;
  const uint8_t* rec = value + 2;
  uint16_t nameLength = le::U16(rec, offsetof(CDOLEOBJINFO, FileObjectNameLength));
  if (nameLength > length - 2 - sizeof(CDOLEOBJINFO)) return false;
  *id = le::U32(rec, kOleInfoObjectIdOffset);
  if (name) name->assign(reinterpret_cast<const char*>(rec + sizeof(CDOLEOBJINFO)), nameLength);
  return true;
}

// Ids of every object the note's live items name.
std::set<uint32_t> ReferencedObjects(const Note& note) {
  std::set<uint32_t> ids;
  for (const Item& item : note.items) {
    uint32_t length = 0;
    const uint8_t* v = ItemValue(item, &length);
    if (v == nullptr) continue;
    if (item.type == TYPE_OBJECT) {
      FILEOBJECT fo;
      if (FileObjectOf(v, length, &fo, nullptr) && fo.ObjectID != 0) ids.insert(static_cast<uint32_t>(fo.ObjectID));
    } else if (SameName(item.name, "$OLEOBJINFO")) {
      uint32_t id = 0;
      if (OleInfoOf(v, length, &id, nullptr) && id != 0) ids.insert(id);
    }
  }
  return ids;
}

// Resolves an item ref of a note to its "$FILE" file object.
NotesStatus FindFileItem(NOTEHANDLE note, NotesBlockRef item, Note** noteOut, FILEOBJECT* fo) {
  if (item.pool != note) return ERR_BAD_ARGUMENT;
  Note* n = FindNote(note);
  if (n == nullptr) return ERR_INVALID_HANDLE;
  if (item.block >= n->items.size() || n->items[item.block].deleted) return ERR_ITEM_NOT_FOUND;
  uint32_t length = 0;
  const uint8_t* v = ItemValue(n->items[item.block], &length);
  if (v == nullptr || !FileObjectOf(v, length, fo, nullptr)) return ERR_BAD_DATA;
  *noteOut = n;
  return NOERROR;
}

// Hands the file bytes of the attachment that the "$FILE" item names to sink, in order, in reads of a multiple of
// `unit` bytes (about a chunk): each read is made under the store's lock, sink runs without it, so no block of
// the whole file is needed. A compressed attachment is inflated whole first. ERR_... of the first failure; the
// sink's own status stops the extraction and is returned.
template <typename Sink>
NotesStatus ExtractStream(NOTEHANDLE note, NotesBlockRef item, size_t unit, DWORD flags, Sink&& sink) {
  std::shared_ptr<Connection> conn;  // kept while the sink runs, even if the note closes
  uint32_t id = 0;
  ObjectRow row;
  std::string inflated;
  {
    Guard lock(Mutex());
    Note* n = nullptr;
    FILEOBJECT fo;
    NotesStatus st = FindFileItem(note, item, &n, &fo);
    if (st != NOERROR) return st;
    conn = n->conn;
    id = fo.ObjectID;
    st = FindObject(conn.get(), id, &row);
    // A stored item names an object that its note's save bound to that note: one of another note is damage (an
    // object id changed or reused), never this attachment's file.
    if (st == NOERROR && n->items[item.block].row != 0 && row.note != 0 && row.note != n->id) st = ERR_BAD_DATA;
    if (st == NOERROR && (flags & kExtractWhole) != 0) {
      if ((fo.CompressionType != 0) != (row.form.compression != 0)) st = ERR_BAD_DATA;
      if (row.form.compression == 0 && row.size != fo.FileSize) st = ERR_BAD_DATA;
    }
    if (st == NOERROR && row.form.compression != 0) st = LoadFileBytes(conn.get(), id, &inflated);
    if (st == NOERROR && (flags & kExtractWhole) != 0 && row.form.compression != 0 && inflated.size() != fo.FileSize)
      st = ERR_BAD_DATA;
    if (st != NOERROR) return st;
  }
  if (row.form.compression != 0) {
    for (size_t at = 0; at < inflated.size(); at += unit) {
      NotesStatus st = sink(inflated.data() + at, std::min(unit, inflated.size() - at));
      if (st != NOERROR) return st;
    }
    return NOERROR;
  }
  const size_t step = unit >= kObjectChunk ? unit : kObjectChunk / unit * unit;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[std::max<size_t>(1, std::min<uint64_t>(step, row.size))]);
  if (buffer == nullptr) return ERR_MEMORY;
  for (uint64_t at = 0; at < row.size;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(step, row.size - at));
    {
      Guard lock(Mutex());
      ObjectRow now;
      NotesStatus st = FindObject(conn.get(), id, &now);
      if (st == NOERROR && now.size != row.size) st = ERR_BAD_DATA;  // changed under the reader
      if (st == NOERROR) st = ReadBytes(conn.get(), id, now, at, n, buffer.get());
      if (st != NOERROR) return st;
    }
    NotesStatus st = sink(buffer.get(), n);
    if (st != NOERROR) return st;
    at += n;
  }
  return NOERROR;
}

// Slot of the "$OLEOBJINFO" item that describes objectName, -1 when none.
long FindOleInfo(const Note& note, const char* objectName, uint32_t* id) {
  for (size_t i = 0; i < note.items.size(); ++i) {
    const Item& item = note.items[i];
    if (item.deleted || !SameName(item.name, "$OLEOBJINFO")) continue;
    uint32_t length = 0;
    const uint8_t* v = ItemValue(item, &length);
    std::string name;
    if (v != nullptr && OleInfoOf(v, length, id, &name) && name == objectName) return static_cast<long>(i);
  }
  return -1;
}

std::string LastPathPart(const char* path) {
  std::string p(path);
  size_t cut = p.find_last_of("/\\");
  return cut == std::string::npos ? p : p.substr(cut + 1);
}

// Offset, inside an item value (type word first), of the object id it holds; 0 when the item names no object.
size_t ObjectIdOffset(const Item& item, uint32_t* id) {
  uint32_t length = 0;
  const uint8_t* v = ItemValue(item, &length);
  if (v == nullptr) return 0;
  if (item.type == TYPE_OBJECT) {
    FILEOBJECT fo;
    if (!FileObjectOf(v, length, &fo, nullptr) || fo.ObjectID == 0) return 0;
    *id = fo.ObjectID;
    return 2 + offsetof(FILEOBJECT, ObjectID);
  }
  if (SameName(item.name, "$OLEOBJINFO") && OleInfoOf(v, length, id, nullptr) && *id != 0)
    return 2 + kOleInfoObjectIdOffset;
  return 0;
}

}  // namespace

NotesStatus PrepareNoteObjects(Connection* conn, Note* note, Connection* source) {
  for (Item& item : note->items) {
    uint32_t id = 0;
    const size_t at = ObjectIdOffset(item, &id);
    if (at == 0) continue;
    uint32_t copy = 0;
    if (source != nullptr && source != conn) {
      std::string data;
      uint16_t type = 0;
      ObjectForm form;
      if (LoadObject(source, id, &data, &type, &form) != NOERROR) continue;  // nothing to carry
      const ByteSource bytes{data.data()};
      NotesStatus st = InsertObjectRow(conn, type, 1, &bytes, data.size(), &copy, form.compression, form.file_size);
      if (st != NOERROR) return st;
    } else {
      sqlite3_stmt* s = conn->Prepare("SELECT note_id FROM objects WHERE object_id = ?");
      if (s == nullptr) return ERR_STORE;
      sqlite3_bind_int64(s, 1, id);
      int rc = sqlite3_step(s);
      const NOTEID owner = rc == SQLITE_ROW ? static_cast<NOTEID>(sqlite3_column_int64(s, 0)) : 0;
      sqlite3_reset(s);
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) return SqlStatus(rc);
      if (rc == SQLITE_DONE || owner == 0 || owner == note->id) continue;
      sqlite3_int64 rowid = 0;
      const NotesStatus next = NextObjectId(conn, &rowid);
      if (next != NOERROR) return next;
      s = conn->Prepare(
          conn->objectData
              ? "INSERT INTO objects(object_id, note_id, object_type, object_class, compression, file_size, size)"
                " SELECT ?, 0, object_type, object_class, compression, file_size, size FROM objects WHERE object_id = ?"
              : "INSERT INTO objects(object_id, note_id, object_type, object_class, compression, file_size, data)"
                " SELECT ?, 0, object_type, object_class, compression, file_size, data FROM objects"
                " WHERE object_id = ?");
      if (s == nullptr) return ERR_STORE;
      sqlite3_bind_int64(s, 1, rowid);
      sqlite3_bind_int64(s, 2, id);
      rc = sqlite3_step(s);
      sqlite3_reset(s);
      if (rc != SQLITE_DONE) return SqlStatus(rc);
      if (conn->objectData) {
        s = conn->Prepare(
            "INSERT INTO object_data(object_id, chunk, data) SELECT ?, chunk, data FROM object_data WHERE object_id = ?");
        if (s == nullptr) return ERR_STORE;
        sqlite3_bind_int64(s, 1, rowid);
        sqlite3_bind_int64(s, 2, id);
        rc = sqlite3_step(s);
        sqlite3_reset(s);
        if (rc != SQLITE_DONE) return SqlStatus(rc);
      }
      copy = static_cast<uint32_t>(rowid);
    }
    uint8_t* v = static_cast<uint8_t*>(NotesLockHandle(item.value));
    if (v == nullptr) return ERR_BAD_DATA;
    le::PutU32(v, at, copy);
    NotesUnlockHandle(item.value);
  }
  return NOERROR;
}

NotesStatus BindNoteObjects(Connection* conn, NOTEHANDLE handle, const Note& note, NOTEID noteId) {
  const std::set<uint32_t> referenced = ReferencedObjects(note);
  for (uint32_t id : referenced) {
    sqlite3_stmt* s = conn->Prepare("UPDATE objects SET note_id = ? WHERE object_id = ? AND note_id IN (0, ?)");
    if (s == nullptr) return ERR_STORE;
    sqlite3_bind_int64(s, 1, noteId);
    sqlite3_bind_int64(s, 2, id);
    sqlite3_bind_int64(s, 3, noteId);
    int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) return SqlStatus(rc);
  }
  std::vector<uint32_t> stale;
  sqlite3_stmt* s = conn->Prepare("SELECT object_id FROM objects WHERE note_id = ?");
  if (s == nullptr) return ERR_STORE;
  sqlite3_bind_int64(s, 1, noteId);
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    uint32_t id = static_cast<uint32_t>(sqlite3_column_int64(s, 0));
    if (referenced.count(id) == 0) stale.push_back(id);
  }
  sqlite3_reset(s);
  if (rc != SQLITE_DONE) return SqlStatus(rc);
  for (uint32_t id : stale) {
    NotesStatus st = DeleteObjectRow(conn, id, false);
    if (st != NOERROR) return st;
  }
  auto it = PendingObjects().find(handle);
  if (it != PendingObjects().end()) {
    for (const Pending& p : it->second) {
      if (p.conn.get() != conn || referenced.count(p.id) != 0) continue;
      NotesStatus st = DeleteObjectRow(conn, p.id, true);
      if (st != NOERROR) return st;
    }
  }
  return NOERROR;
}

void ReleaseNoteObjects(NOTEHANDLE handle) {
  auto it = PendingObjects().find(handle);
  if (it == PendingObjects().end()) return;
  for (const Pending& p : it->second) {
    // An object's row and its bytes go together.
    Connection* conn = p.conn.get();
    ObjectWrite unbound(conn);
    if (BeginWrite(conn) != NOERROR) continue;
    if (DeleteObjectRow(conn, p.id, true) == NOERROR) Commit(conn);
    else Rollback(conn);
  }
  PendingObjects().erase(it);
}

namespace {

// Stores the bytes as a new object of the open note's database, bound to the note by its save or removed when it
// is closed unsaved; *out (when given) is the note. The caller holds the store's lock.
NotesStatus AddPendingObject(NOTEHANDLE note, uint16_t type, const ByteSource& source, size_t size, Note** out,
                             uint32_t* id, uint16_t compression = 0, uint64_t fileSize = 0) {
  Note* n = FindNoteAsIs(note);
  if (n == nullptr) return ERR_INVALID_HANDLE;
  NotesStatus st = InsertObject(n->conn.get(), type, 1, &source, size, id, compression, fileSize);
  if (st != NOERROR) return st;
  PendingObjects()[note].push_back(Pending{n->conn, *id});
  if (out != nullptr) *out = n;
  return NOERROR;
}

// Stores the stored form of a file (its bytes, or a compressed stream of fileSize bytes) as a new object and
// appends the item that names it.
NotesStatus AttachBytes(NOTEHANDLE note, const std::string& item, const std::string& name, const ByteSource& stored,
                        size_t storedSize, uint16_t compression, uint64_t fileSize) {
  Guard lock(Mutex());
  uint32_t id = 0;
  NotesStatus st = AddPendingObject(note, kObjectTypeFile, stored, storedSize, nullptr, &id, compression, fileSize);
  if (st != NOERROR) return st;
  FILEOBJECT fo{};
  fo.ObjectType = kObjectTypeFile;
  fo.ObjectID = id;
  fo.FileNameLength = static_cast<uint16_t>(name.size());
  fo.CompressionType = compression;
  fo.FileSize = static_cast<uint32_t>(compression ? fileSize : storedSize);
  fo.FileCreated = Now();
  fo.FileModified = fo.FileCreated;
  std::string value(reinterpret_cast<const char*>(&fo), sizeof fo);
  value += name;
  return NotesAppendItem(note, kItemSummary, item.c_str(), TYPE_OBJECT, value.data(),
                         static_cast<DWORD>(value.size()));
}

}  // namespace

NotesStatus KeepObjectHigh(Connection* conn) {
  sqlite3_stmt* s = conn->Prepare(
      "INSERT OR REPLACE INTO db_info(key, value)"
      " SELECT 'object_high', CAST(CAST(high AS TEXT) AS BLOB) FROM (SELECT MAX(object_id) AS high FROM objects)"
      " WHERE high > COALESCE((SELECT CAST(CAST(value AS TEXT) AS INTEGER) FROM db_info"
      " WHERE key = 'object_high'), 0)");
  if (s == nullptr) return ERR_STORE;
  const int rc = sqlite3_step(s);
  sqlite3_reset(s);
  return rc == SQLITE_DONE ? NOERROR : SqlStatus(rc);
}

}  // namespace store

using namespace store;

extern "C" {

PLATFORM_API NotesStatus NotesAttachFile(NOTEHANDLE note, const char* itemName, WORD itemNameLength,
                                         const char* path, const char* attachmentName, WORD encoding) {
  (void)encoding;
  if (itemName == nullptr || itemNameLength == 0 || path == nullptr || *path == '\0') return ERR_BAD_ARGUMENT;
  for (uint32_t left = g_failing_file_attachments.load(); left != 0;)
    if (g_failing_file_attachments.compare_exchange_weak(left, left - 1)) return ERR_IO;
  std::string name = attachmentName != nullptr && *attachmentName != '\0' ? std::string(attachmentName)
                                                                            : LastPathPart(path);
  if (name.empty() || name.size() > 0xFFFF - 2 - sizeof(FILEOBJECT)) return ERR_BAD_NAME;
  std::string item(itemName, strnlen(itemName, itemNameLength));
  if (item.empty()) return ERR_BAD_ARGUMENT;
  // The file's bytes go from the file into the object in pieces.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ERR_FILE_OPEN;
  struct stat sb {};
  NotesStatus st = NOERROR;
  if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) st = ERR_FILE_OPEN;
  else if (static_cast<uint64_t>(sb.st_size) > kMaxObjectSize) st = ERR_TOO_LARGE;
  if (st == NOERROR) st = AttachBytes(note, item, name, ByteSource{nullptr, fd}, static_cast<size_t>(sb.st_size), 0, 0);
  ::close(fd);
  return st;
}

PLATFORM_API NotesStatus NotesExtractFile(NOTEHANDLE note, NotesBlockRef item, const char* path, const void* key) {
  return NotesExtractFileWithFlags(note, item, path, key, 0);
}

PLATFORM_API NotesStatus NotesExtractFileWithFlags(NOTEHANDLE note, NotesBlockRef item, const char* path,
                                                   const void* key, DWORD flags) {
  (void)key;
  if (path == nullptr || *path == '\0') return ERR_BAD_ARGUMENT;
  for (uint32_t left = g_failing_file_extractions.load(); left != 0;)
    if (g_failing_file_extractions.compare_exchange_weak(left, left - 1)) return ERR_IO;
  int fd = -1;  // made when the first bytes are ready, so a failure to find them makes no file
  NotesStatus st = ExtractStream(note, item, kObjectChunk, flags, [&](const char* data, size_t n) -> NotesStatus {
    if (fd < 0) fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return ERR_FILE_OPEN;
    return WriteAll(fd, data, n);
  });
  if (st == NOERROR && fd < 0) {  // an empty attachment: an empty file
    fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return ERR_FILE_OPEN;
  }
  if (fd >= 0 && ::close(fd) != 0 && st == NOERROR) st = ERR_IO;
  if (st != NOERROR && fd >= 0) ::unlink(path);  // no partial file is left as if it were the attachment
  return st;
}

PLATFORM_API NotesStatus NotesExtractFileToCallback(NOTEHANDLE note, NotesBlockRef item, const void* key,
                                                    DWORD flags, NotesExtractCallback callback, void* context) {
  (void)key;
  if (callback == nullptr) return ERR_BAD_ARGUMENT;
  for (uint32_t left = g_failing_callback_extractions.load(); left != 0;)
    if (g_failing_callback_extractions.compare_exchange_weak(left, left - 1)) return ERR_IO;
  const size_t piece = g_piece_size.load();
  return ExtractStream(note, item, piece, flags, [&](const char* data, size_t n) -> NotesStatus {
    for (size_t at = 0; at < n; at += piece) {
      NotesStatus st = callback(data + at, static_cast<DWORD>(std::min(piece, n - at)), context);
      if (st != NOERROR) return st;
    }
    return NOERROR;
  });
}

PLATFORM_API NotesStatus NotesAppendObjectItem(NOTEHANDLE note, WORD itemFlags, const char* name, DHANDLE block,
                                               DWORD valueLength) {
  NotesStatus st = NOERROR;
  {
    Guard lock(Mutex());
    Note* n = FindNoteAsIs(note);
    const uint32_t size = NotesHandleSize(block);
    if (n == nullptr) {
      st = ERR_INVALID_HANDLE;
    } else if (name == nullptr || valueLength > size) {
      st = ERR_BAD_ARGUMENT;
    } else {
      const uint8_t* p = static_cast<const uint8_t*>(NotesLockHandle(block));
      FILEOBJECT fo;
      if (p == nullptr) {
        st = ERR_INVALID_HANDLE;
      } else {
        if (!FileObjectOf(p, valueLength, &fo, nullptr) || fo.ObjectID == 0) st = ERR_BAD_DATA;
        NotesUnlockHandle(block);
      }
      if (st == NOERROR) {
        sqlite3_stmt* s = n->conn->Prepare("SELECT 1 FROM objects WHERE object_id = ?");
        if (s == nullptr) {
          st = ERR_STORE;
        } else {
          sqlite3_bind_int64(s, 1, fo.ObjectID);
          int rc = sqlite3_step(s);
          sqlite3_reset(s);
          st = rc == SQLITE_ROW ? NOERROR : rc == SQLITE_DONE ? ERR_OBJECT_NOT_FOUND : SqlStatus(rc);
        }
      }
    }
  }
  if (st != NOERROR) {
    NotesFreeHandle(block);
    return st;
  }
  return NotesAppendItemFromBlock(note, itemFlags, name, block, valueLength);
}

PLATFORM_API NotesStatus NotesDetachFile(NOTEHANDLE note, NotesBlockRef item) {
  Guard lock(Mutex());
  Note* n = nullptr;
  FILEOBJECT fo;
  NotesStatus st = FindFileItem(note, item, &n, &fo);
  if (st != NOERROR) return st;
  return NotesDeleteItemByBlock(note, item);
}

PLATFORM_API NotesStatus NotesReadObject(DBHANDLE db, DWORD objectId, DWORD offset, DWORD length, DHANDLE* handle) {
  if (handle == nullptr) return ERR_BAD_ARGUMENT;
  *handle = NULLHANDLE;
  Guard lock(Mutex());
  Database* d = nullptr;
  NotesStatus st = ResolveDatabase(db, &d);
  if (st != NOERROR) return st;
  Connection* conn = d->conn.get();
  ReadTransaction read(conn);
  if (read.status() != NOERROR) return read.status();
  ObjectRow row;
  st = FindObject(conn, objectId, &row);
  if (st != NOERROR) return st;
  if (offset > row.size) return ERR_BAD_ARGUMENT;
  const uint64_t n = length == kObjectReadAll ? row.size - offset : length;
  if (n > row.size - offset) return ERR_BAD_ARGUMENT;
  DHANDLE h = NULLHANDLE;
  uint8_t* p = nullptr;
  st = AllocLockedHandle(static_cast<uint32_t>(n ? n : 1), &h, &p, n != 0);
  if (st != NOERROR) return st;
  st = ReadBytes(conn, objectId, row, offset, static_cast<size_t>(n), p);
  NotesUnlockHandle(h);
  if (st != NOERROR) {
    NotesFreeHandle(h);
    return st;
  }
  *handle = h;
  return NOERROR;
}

PLATFORM_API NotesStatus NotesGetObjectSize(DBHANDLE db, DWORD objectId, WORD objectType, DWORD* size) {
  if (size == nullptr) return ERR_BAD_ARGUMENT;
  *size = 0;
  Guard lock(Mutex());
  Database* d = nullptr;
  NotesStatus st = ResolveDatabase(db, &d);
  if (st != NOERROR) return st;
  ObjectRow row;
  st = FindObject(d->conn.get(), objectId, &row);
  if (st != NOERROR) return st;
  if (objectType != kObjectTypeAny && objectType != row.type && !(objectType == 1 && row.type == kObjectTypeFile))
    return ERR_OBJECT_NOT_FOUND;
  *size = static_cast<DWORD>(row.size);
  return NOERROR;
}

PLATFORM_API NotesStatus NotesAllocObject(DBHANDLE db, DWORD size, WORD objectClass, WORD privileges,
                                          DWORD* objectId) {
  (void)privileges;
  if (objectId == nullptr) return ERR_BAD_ARGUMENT;
  *objectId = 0;
  if (size > kMaxObjectSize) return ERR_TOO_LARGE;
  Guard lock(Mutex());
  Database* d = nullptr;
  NotesStatus st = ResolveDatabase(db, &d);
  if (st != NOERROR) return st;
  uint32_t id = 0;
  st = InsertObject(d->conn.get(), kObjectTypeFile, objectClass, nullptr, size, &id);
  if (st == NOERROR) *objectId = id;
  return st;
}

PLATFORM_API NotesStatus NotesWriteObject(DBHANDLE db, DWORD objectId, DHANDLE handle, DWORD offset, DWORD length) {
  Guard lock(Mutex());
  Database* d = nullptr;
  NotesStatus st = ResolveDatabase(db, &d);
  if (st != NOERROR) return st;
  if (length > NotesHandleSize(handle)) return ERR_BAD_ARGUMENT;
  if (WriteMustFail()) return ERR_IO;
  const void* p = NotesLockHandle(handle);
  if (p == nullptr) return ERR_INVALID_HANDLE;
  Connection* conn = d->conn.get();
  // The bytes of an object no saved note names yet reach the disk with the save that binds it.
  ObjectRow row;
  st = FindObject(conn, objectId, &row);
  std::unique_ptr<ObjectWrite> unbound;
  if (st == NOERROR && row.note == 0) unbound = std::make_unique<ObjectWrite>(conn);
  if (st == NOERROR) st = BeginWrite(conn);
  if (st == NOERROR) st = FindObject(conn, objectId, &row);  // as the transaction sees it
  if (st == NOERROR && static_cast<uint64_t>(offset) + length > row.size) st = ERR_BAD_ARGUMENT;
  // The first write of an allocated object stores its bytes (layout 3 keeps none until then): at once when the
  // write covers the whole object, else zeros that the write then changes.
  if (st == NOERROR && !row.hasBytes && length != 0) {
    const bool whole = offset == 0 && length == row.size;
    const ByteSource bytes{p};
    st = InsertChunks(conn, objectId, whole ? &bytes : nullptr, static_cast<size_t>(row.size));
    row.hasBytes = true;
    if (whole) length = 0;
  }
  if (st == NOERROR) st = BlobCopy(conn, objectId, row, offset, length, nullptr, p);
  NotesUnlockHandle(handle);
  if (st != NOERROR) {
    if (sqlite3_get_autocommit(conn->db) == 0) Rollback(conn);
    return st;
  }
  return Commit(conn);
}

PLATFORM_API NotesStatus NotesFreeObject(DBHANDLE db, DWORD objectId) {
  Guard lock(Mutex());
  Database* d = nullptr;
  NotesStatus st = ResolveDatabase(db, &d);
  if (st != NOERROR) return st;
  Connection* conn = d->conn.get();
  st = BeginWrite(conn);
  if (st != NOERROR) return st;
  sqlite3_stmt* s = conn->Prepare("SELECT 1 FROM objects WHERE object_id = ?");
  if (s == nullptr) st = ERR_STORE;
  if (st == NOERROR) {
    sqlite3_bind_int64(s, 1, objectId);
    int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc == SQLITE_DONE) st = ERR_OBJECT_NOT_FOUND;
    else if (rc != SQLITE_ROW) st = SqlStatus(rc);
  }
  if (st == NOERROR) st = DeleteObjectRow(conn, objectId, false);
  if (st == NOERROR) return Commit(conn);
  Rollback(conn);
  return st;
}

PLATFORM_API NotesStatus NotesAttachOleObject(NOTEHANDLE note, const char* path, const char* objectName,
                                              const char* description, const char* itemName, const void* classId,
                                              WORD displayFormat, DWORD flags) {
  if (path == nullptr || objectName == nullptr || *objectName == '\0') return ERR_BAD_ARGUMENT;
  const std::string name(objectName);
  const std::string desc(description ? description : "");
  const std::string field(itemName ? itemName : "");
  const size_t tail = name.size() + desc.size() + field.size();
  if (tail > 0xFFFF - sizeof(CDOLEOBJINFO) - 2) return ERR_BAD_NAME;
  std::string data;
  NotesStatus st = ReadWholeFile(path, &data);
  if (st != NOERROR) return st;
  Guard lock(Mutex());
  Note* n = nullptr;
  uint32_t id = 0;
  st = AddPendingObject(note, kObjectTypeOle, ByteSource{data.data()}, data.size(), &n, &id);
  if (st != NOERROR) return st;
  // Replaces an entry of the same name.
  uint32_t oldId = 0;
  long old = FindOleInfo(*n, objectName, &oldId);
  if (old >= 0) NotesDeleteItemByBlock(note, NotesBlockRef{note, static_cast<uint32_t>(old)});
  std::string value(sizeof(CDOLEOBJINFO), '\0');
  uint8_t* rec = reinterpret_cast<uint8_t*>(value.data());
  le::PutU16(rec, 0, SIG_CD_OLEOBJINFO);
  le::PutU16(rec, 2, static_cast<uint16_t>(sizeof(CDOLEOBJINFO) + tail));
  le::PutU16(rec, offsetof(CDOLEOBJINFO, FileObjectNameLength), static_cast<uint16_t>(name.size()));
  le::PutU16(rec, offsetof(CDOLEOBJINFO, DescriptionLength), static_cast<uint16_t>(desc.size()));
  le::PutU16(rec, offsetof(CDOLEOBJINFO, FieldNameLength), static_cast<uint16_t>(field.size()));
  if (classId != nullptr) std::memcpy(rec + offsetof(CDOLEOBJINFO, ClassId), classId, 16);
  le::PutU16(rec, offsetof(CDOLEOBJINFO, DisplayFormat), displayFormat);
  le::PutU32(rec, offsetof(CDOLEOBJINFO, Flags), flags & 0x5u);
  le::PutU32(rec, kOleInfoObjectIdOffset, id);
  value += name + desc + field;
  if (value.size() & 1u) value.push_back('\0');
  return NotesAppendItem(note, 0, "$OLEOBJINFO", TYPE_COMPOSITE, value.data(), static_cast<DWORD>(value.size()));
}

PLATFORM_API NotesStatus NotesExtractOleObject(NOTEHANDLE note, const char* objectName, const char* path) {
  if (objectName == nullptr || path == nullptr || *path == '\0') return ERR_BAD_ARGUMENT;
  std::string data;
  {
    Guard lock(Mutex());
    Note* n = FindNote(note);
    if (n == nullptr) return ERR_INVALID_HANDLE;
    uint32_t id = 0;
    if (FindOleInfo(*n, objectName, &id) < 0) return ERR_OBJECT_NOT_FOUND;
    NotesStatus st = LoadObject(n->conn.get(), id, &data);
    if (st != NOERROR) return st;
  }
  return WriteWholeFile(path, data);
}

PLATFORM_API NotesStatus NotesRemoveOleObject(NOTEHANDLE note, const char* objectName, WORD flags) {
  (void)flags;
  if (objectName == nullptr) return ERR_BAD_ARGUMENT;
  Guard lock(Mutex());
  Note* n = FindNote(note);
  if (n == nullptr) return ERR_INVALID_HANDLE;
  uint32_t id = 0;
  long slot = FindOleInfo(*n, objectName, &id);
  if (slot < 0) return ERR_OBJECT_NOT_FOUND;
  return NotesDeleteItemByBlock(note, NotesBlockRef{note, static_cast<uint32_t>(slot)});
}

PLATFORM_API NotesStatus PlatformAttachFileCompressed(NOTEHANDLE note, const char* path, const char* attachmentName,
                                                     WORD compressionType, DWORD storedSize) {
  if (path == nullptr || *path == '\0' || compressionType == 0) return ERR_BAD_ARGUMENT;
  std::string name = attachmentName != nullptr && *attachmentName != '\0' ? std::string(attachmentName)
                                                                            : LastPathPart(path);
  if (name.empty() || name.size() > 0xFFFF - 2 - sizeof(FILEOBJECT)) return ERR_BAD_NAME;
  std::string data;
  NotesStatus st = ReadWholeFile(path, &data);
  if (st != NOERROR) return st;
  std::string stored(compressBound(static_cast<uLong>(data.size())), '\0');
  uLongf length = static_cast<uLongf>(stored.size());
  if (compress2(reinterpret_cast<Bytef*>(stored.data()), &length, reinterpret_cast<const Bytef*>(data.data()),
                static_cast<uLong>(data.size()), Z_BEST_SPEED) != Z_OK)
    return ERR_MEMORY;
  stored.resize(length);
  if (storedSize != 0) {
    if (storedSize < length || storedSize > kMaxObjectSize) return ERR_BAD_ARGUMENT;
    stored.resize(storedSize, '\0');  // padding after the stream's end
  }
  return AttachBytes(note, "$FILE", name, ByteSource{stored.data()}, stored.size(), compressionType, data.size());
}

PLATFORM_API void PlatformSetExtractPieceSize(DWORD size) { g_piece_size.store(size == 0 ? kExtractPieceSize : size); }

PLATFORM_API void PlatformFailFileExtractions(DWORD count) { g_failing_file_extractions.store(count); }
PLATFORM_API void PlatformFailCallbackExtractions(DWORD count) { g_failing_callback_extractions.store(count); }
PLATFORM_API void PlatformFailFileAttachments(DWORD count) { g_failing_file_attachments.store(count); }

PLATFORM_API void PlatformFailObjectWriteAfter(DWORD count) { g_writes_before_failure.store(count); }

}  // extern "C"
