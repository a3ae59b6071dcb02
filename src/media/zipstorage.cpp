// Zip archive in memory (see zipstorage.h).
#include "media/zipstorage.h"

#include <fcntl.h>
#include <unistd.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <unordered_map>

#include "media/attachments.h"
#include "platform/time/timedate.h"
#include "session/lsxsessi.h"

struct zipname_index {
  std::unordered_map<std::string, zipentry_info*> by_name;
};

namespace {

constexpr uint32_t kFilePiece = 65341;

// Blocks of an archive: from the session's pool when there is one, else from the heap. A block always has at
// least two bytes (the pool hands out a shared, read-only text for one byte).
void* Allocate(LSXLsiSession* session, const char* label, uint64_t size, bool zero) {
  if (size < 2) size = 2;
  if (size > 0xFFFFFFFFull) return nullptr;
  if (session != nullptr && session->globals != nullptr)
    return TrackedAlloc(session, __LINE__, label, static_cast<uint32_t>(size), zero ? 1 : 0);
  return zero ? std::calloc(1, static_cast<size_t>(size)) : std::malloc(static_cast<size_t>(size));
}
void Release(LSXLsiSession* session, const char* label, void* p) {
  if (p == nullptr) return;
  if (session != nullptr && session->globals != nullptr)
    TrackedFree(session, __LINE__, label, p);
  else
    std::free(p);
}
char* CopyText(LSXLsiSession* session, const char* label, const char* text) {
  const size_t n = std::strlen(text);
  auto* p = static_cast<char*>(Allocate(session, label, n + 1, false));
  if (p != nullptr) std::memcpy(p, text, n + 1);
  return p;
}

std::string LowerKey(const char* name) {
  std::string key(name);
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

// Reads length bytes at offset of the archive's file; the count read (short on an error or the file's end).
uint32_t ReadFileAt(int file, uint64_t offset, void* target, uint32_t length) {
  uint32_t got = 0;
  while (got < length) {
    const ssize_t n = ::pread(file, static_cast<uint8_t*>(target) + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<uint32_t>(n);
  }
  return got;
}

// Frees the buffer and closes the archive's file.
void DropBytes(zipstorage* z) {
  Release(z->session, "ioapi", z->buffer);
  z->buffer = nullptr;
  if (z->file >= 0) ::close(z->file);
  z->file = -1;
}

// Brings a file-backed archive's bytes into the buffer; false (nothing changed) when they cannot be read.
bool Materialize(zipstorage* z) {
  if (z->file < 0) return true;
  auto* p = static_cast<uint8_t*>(Allocate(z->session, "ioapi", z->used, false));
  if (p == nullptr) return false;
  if (ReadFileAt(z->file, 0, p, z->used) != z->used) {
    Release(z->session, "ioapi", p);
    return false;
  }
  DropBytes(z);
  z->buffer = p;
  z->capacity = z->used;
  return true;
}

// Grows the buffer by extra bytes; false (nothing changed) when it cannot.
bool Grow(zipstorage* z, uint64_t extra) {
  if (!Materialize(z)) return false;
  const uint64_t size = static_cast<uint64_t>(z->capacity) + extra;
  if (size > 0xFFFFFFFFull) return false;
  auto* p = static_cast<uint8_t*>(Allocate(z->session, "ioapi", size, true));
  if (p == nullptr) return false;
  if (z->buffer) std::memcpy(p, z->buffer, z->used);
  Release(z->session, "ioapi", z->buffer);
  z->buffer = p;
  z->capacity = static_cast<uint32_t>(size);
  return true;
}

voidpf Open(voidpf opaque, const char*, int) {
  auto* z = static_cast<zipstorage*>(opaque);
  if (z->buffer == nullptr && z->file >= 0) return z;  // read from the file
  return z->buffer;
}
uLong Read(voidpf opaque, voidpf, void* target, uLong length) {
  auto* z = static_cast<zipstorage*>(opaque);
  if (z->cursor > z->used || z->used - z->cursor < length) return 0;
  if (z->buffer == nullptr) {
    const uint32_t got = z->file >= 0 ? ReadFileAt(z->file, z->cursor, target, static_cast<uint32_t>(length)) : 0;
    if (got != length) z->error = -1;
    z->cursor += got;
    return got;
  }
  std::memcpy(target, z->buffer + z->cursor, length);
  z->cursor += static_cast<uint32_t>(length);
  return length;
}
uLong Write(voidpf opaque, voidpf, const void* source, uLong length) {
  return ZipStorageWriteBytes(static_cast<zipstorage*>(opaque), source, static_cast<uint32_t>(length));
}
long Tell(voidpf opaque, voidpf) { return static_cast<long>(static_cast<zipstorage*>(opaque)->cursor); }
long Seek(voidpf opaque, voidpf, uLong offset, int origin) {
  auto* z = static_cast<zipstorage*>(opaque);
  uint64_t target;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: target = offset; break;
    case ZLIB_FILEFUNC_SEEK_CUR: target = static_cast<uint64_t>(z->cursor) + offset; break;
    case ZLIB_FILEFUNC_SEEK_END: target = static_cast<uint64_t>(z->used) + offset; break;
    default: return -1;
  }
  if (z->writer == nullptr) {
    // reading: within the used length only
    if (target > z->used) return -1;
  } else if (target > z->capacity) {
    const uint64_t shortfall = target - z->capacity;
    if (!Grow(z, shortfall < 1024 ? 1024 : shortfall)) return -1;
    z->used = static_cast<uint32_t>(target);
  } else if (origin == ZLIB_FILEFUNC_SEEK_END) {
    z->used = static_cast<uint32_t>(target);
  }
  z->cursor = static_cast<uint32_t>(target);
  z->error = 0;
  return 0;
}
int Close(voidpf opaque, voidpf) {
  auto* z = static_cast<zipstorage*>(opaque);
  z->cursor = 0;
  z->error = 0;
  return 0;
}
int Error(voidpf opaque, voidpf) { return static_cast<zipstorage*>(opaque)->error; }

void FillFunctions(zipstorage* z, zlib_filefunc_def* f) {
  f->zopen_file = Open;
  f->zread_file = Read;
  f->zwrite_file = Write;
  f->ztell_file = Tell;
  f->zseek_file = Seek;
  f->zclose_file = Close;
  f->zerror_file = Error;
  f->opaque = z;
}

}  // namespace

namespace {

void FreeEntries(zipentry_info* e) {
  while (e) {
    zipentry_info* next = e->next;
    Release(e->session, "zipstor", e->name);
    ReleaseZipEntryData(e);
    delete e;
    e = next;
  }
}

// Drops the entry list and its index.
void ClearEntries(zipstorage* z) {
  FreeEntries(z->entries);
  z->entries = z->entries_tail = nullptr;
  delete z->name_index;
  z->name_index = nullptr;
}

zipentry_info* NewEntry(zipstorage* z, const char* name) {
  auto* e = new (std::nothrow) zipentry_info;
  if (e == nullptr) return nullptr;
  e->session = z->session;
  e->name = CopyText(z->session, "zipstor", name);
  if (e->name == nullptr) {
    delete e;
    return nullptr;
  }
  return e;
}

// Links the entry at the end of the list and indexes its name (an earlier entry of an equal name keeps the slot).
void Link(zipstorage* z, zipentry_info* e) {
  e->previous = z->entries_tail;
  if (z->entries_tail)
    z->entries_tail->next = e;
  else
    z->entries = e;
  z->entries_tail = e;
  if (z->name_index == nullptr) z->name_index = new zipname_index;
  z->name_index->by_name.emplace(LowerKey(e->name), e);
}

}  // namespace

zipstorage::zipstorage(LSXLsiSession* owner) : session(owner) {
  NotesCurrentTime(&created);
  modified = created;
}

zipstorage::~zipstorage() {
  if (writer) zipClose(static_cast<zipFile>(writer), nullptr);
  if (reader) unzClose(static_cast<unzFile>(reader));
  DropBytes(this);
  Release(session, "zeltozip", archive_name);
  ClearEntries(this);
}

void DeleteZipStorage(zipstorage* z) { delete z; }

void DeleteSessionArchive(zipstorage* z) {
  if (z == nullptr) return;
  if (z->reader) unzClose(static_cast<unzFile>(z->reader));
  z->reader = nullptr;
  delete z;
}

const char* GetZipStorageName(zipstorage* z) { return z ? z->archive_name : nullptr; }

const char* SetZipStorageName(zipstorage* z, const char* name) {
  if (z == nullptr || name == nullptr || name[0] == '\0') return nullptr;
  char* copy = CopyText(z->session, "zeltozip", name);
  if (copy == nullptr) return nullptr;
  Release(z->session, "zeltozip", z->archive_name);
  z->archive_name = copy;
  return copy;
}

uint8_t* GetZipEntryData(zipentry_info* e) { return e ? e->data : nullptr; }

int SetZipEntryData(zipentry_info* e, const void* bytes, uint32_t length) {
  if (e == nullptr || e->data != nullptr) return 0;
  auto* p = static_cast<uint8_t*>(Allocate(e->session, "zipstor", static_cast<uint64_t>(length) + 1, false));
  if (p == nullptr) return 263;
  if (length) std::memcpy(p, bytes, length);
  p[length] = 0;
  e->data = e->cursor = p;
  e->length = length;
  e->capacity = length + 1;
  return 0;
}

void ReleaseZipEntryData(zipentry_info* e) {
  if (e == nullptr) return;
  Release(e->session, "zipstor", e->data);
  e->data = e->cursor = nullptr;
  e->length = e->capacity = 0;
}

int ZipRememberEntryName(zipstorage* z, const char* name, const void* bytes, uint32_t length) {
  if (z == nullptr || name == nullptr) return -1;
  zipentry_info* e = ZipLookupEntryName(z, name);
  if (e == nullptr) {
    e = NewEntry(z, name);
    if (e == nullptr) return 263;
    const uint16_t last = z->entries_tail ? z->entries_tail->ordinal : 0;
    e->ordinal = last == 0xFFFF ? last : static_cast<uint16_t>(last + 1);
    Link(z, e);
  }
  if (length > 0 && bytes != nullptr) {
    if (SetZipEntryData(e, bytes, length) != 0) return 263;
    e->flags = static_cast<uint16_t>((e->flags & ~(1 | 8)) | 2);
  } else {
    e->flags = static_cast<uint16_t>((e->flags & ~(1 | 2)) | 8);
  }
  return 0;
}

zipentry_info* ZipLookupEntryName(zipstorage* z, const char* name) {
  if (z == nullptr || name == nullptr || z->name_index == nullptr) return nullptr;
  auto it = z->name_index->by_name.find(LowerKey(name));
  return it == z->name_index->by_name.end() ? nullptr : it->second;
}

uint32_t ZipStorageWriteBytes(zipstorage* z, const void* bytes, uint32_t length) {
  if (!Materialize(z)) {
    z->error = -1;
    return 0;
  }
  const uint64_t need = static_cast<uint64_t>(z->cursor) + length;
  if (need > z->capacity) {
    const uint64_t shortfall = need - z->capacity;
    const uint64_t extra = shortfall < (z->capacity >> 1) ? (z->capacity >> 1) : need;
    if (!Grow(z, extra)) {
      z->error = -1;
      return 0;
    }
  }
  std::memcpy(z->buffer + z->cursor, bytes, length);
  z->cursor += length;
  if (z->cursor > z->used) z->used = z->cursor;
  return length;
}

int ZipCreate(zipstorage* z, int, const char*) {
  if (z == nullptr) return -1;
  if (z->writer) zipClose(static_cast<zipFile>(z->writer), nullptr);
  z->writer = nullptr;
  DropBytes(z);
  z->buffer = static_cast<uint8_t*>(Allocate(z->session, "ioapi", kZipInitialCapacity, true));
  z->capacity = z->buffer ? kZipInitialCapacity : 0;
  z->used = 0;
  z->cursor = 0;
  z->error = 0;
  if (z->buffer == nullptr) return -1;
  zlib_filefunc_def functions;
  FillFunctions(z, &functions);
  z->writer = zipOpen2(nullptr, APPEND_STATUS_CREATE, nullptr, &functions);
  return z->writer ? 0 : -1;
}

int ZipAddEntry(zipstorage* z, const char* name, const void* bytes, uint32_t length, int openNew, int close,
                int stored) {
  if (name == nullptr || bytes == nullptr) return -104;
  if (z == nullptr || z->writer == nullptr) return -102;
  auto* w = static_cast<zipFile>(z->writer);
  if (openNew) {
    zip_fileinfo info{};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
    info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
    info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
    info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
    info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
    info.tmz_date.tm_year = static_cast<uInt>(local.tm_year);
    const size_t n = std::strlen(name);
    const bool folder = n != 0 && (name[n - 1] == '/' || name[n - 1] == '\\');
    info.internal_fa = folder ? 16 : 0;
    info.external_fa = folder ? 16 : 0;
    int st = zipOpenNewFileInZip(w, name, &info, nullptr, 0, nullptr, 0, nullptr, stored ? 0 : Z_DEFLATED, -1);
    if (st != 0) return st;
    st = ZipRememberEntryName(z, name, nullptr, 0);
    if (st != 0) return st;
  }
  if (length > 0) {
    int st = zipWriteInFileInZip(w, bytes, length);
    if (st < 0) return st;
  }
  if (close) {
    int st = zipCloseFileInZip(w);
    if (st != 0) return st;
  }
  return 0;
}

int ZipCloseWriter(zipstorage* z) {
  if (z == nullptr || z->writer == nullptr) return -102;
  int st = zipClose(static_cast<zipFile>(z->writer), nullptr);
  z->writer = nullptr;
  return st;
}

int ZipAddFile(LSXLsiSession*, zipstorage* z, const char* entryName, const char* path) {
  FILE* f = path ? std::fopen(path, "rb") : nullptr;
  if (f == nullptr) return -1;
  uint32_t remaining = GetFileLength(fileno(f));
  if (remaining == 0) {
    std::fclose(f);
    return -1;
  }
  static thread_local char piece[kFilePiece];
  int st = 0;
  bool first = true;
  while (remaining > 0) {
    const size_t n = std::fread(piece, 1, remaining < kFilePiece ? remaining : kFilePiece, f);
    if (n == 0) break;
    remaining -= static_cast<uint32_t>(n);
    st = ZipAddEntry(z, entryName, piece, static_cast<uint32_t>(n), first, remaining == 0, 0);
    first = false;
    if (st != 0) break;
  }
  if (st == 0 && remaining != 0 && !first) st = ZipAddEntry(z, entryName, piece, 0, 0, 1, 0);
  std::fclose(f);
  return st;
}

NotesStatus ZipAttachToNote(zipstorage* z, DBHANDLE db, NOTEHANDLE note, const char* name) {
  if (z == nullptr || (z->buffer == nullptr && z->file < 0) || z->used == 0 || name == nullptr) return 257;
  if (!Materialize(z)) return 257;
  return CreateAttachmentBFB(db, note, name, z->buffer, z->used);
}

// ---- reading ----

namespace {

bool SafeName(const std::string& name) {
  if (name.empty() || name.size() >= 256) return false;
  if (name[0] == '/' || name[0] == '\\') return false;
  if (name.size() >= 2 && name[1] == ':') return false;
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      const std::string part = name.substr(start, i - start);
      const bool last = i == name.size() || i + 1 == name.size();
      if ((part.empty() && !(last && i == name.size())) || part == "..") return false;
      for (char c : part)
        if (static_cast<unsigned char>(c) < 0x20) return false;
      start = i + 1;
    }
  }
  return true;
}

}  // namespace

int ZipLoadFromBuffer(zipstorage* z, const void* bytes, uint32_t length) {
  if (z == nullptr || bytes == nullptr || length == 0) return 257;
  auto* p = static_cast<uint8_t*>(Allocate(z->session, "zeltozip", length, false));
  if (p == nullptr) return 263;
  std::memcpy(p, bytes, length);
  DropBytes(z);
  z->buffer = p;
  z->used = z->capacity = length;
  z->cursor = 0;
  return 0;
}

namespace {

// A file time as the local calendar time it shows, converted with the current zone and daylight-saving setting.
TIMEDATE FileTime(time_t seconds) {
  TIMEDATE t{};
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return t;
  NotesTimeFields f{};
  f.year = local.tm_year + 1900;
  f.month = local.tm_mon + 1;
  f.day = local.tm_mday;
  f.weekday = local.tm_wday + 1;
  f.hour = local.tm_hour;
  f.minute = local.tm_min;
  f.second = local.tm_sec;
  BOOL dst = 0;
  NotesCurrentTimeZone(&f.zone, &dst);
  f.dst = dst;
  NotesLocalToGmt(&f, &t);
  return t;
}

}  // namespace

NotesStatus ZipLoadFromFile(zipstorage* z, const char* path) {
  if (z == nullptr || path == nullptr) return 257;
  const int file = ::open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0) return 257;
  struct stat st {};
  const bool statOk = ::fstat(file, &st) == 0;
  const off_t size = statOk ? st.st_size : ::lseek(file, 0, SEEK_END);
  if (size < 0 || (statOk && !S_ISREG(st.st_mode)) || static_cast<uint64_t>(size) >= 0xFFFFFFFFull) {
    ::close(file);
    return size >= 0 && static_cast<uint64_t>(size) >= 0xFFFFFFFFull ? 263 : 257;
  }
  DropBytes(z);
  z->file = file;
  z->used = z->capacity = static_cast<uint32_t>(size);
  z->cursor = 0;
  ::posix_fadvise(file, 0, 0, POSIX_FADV_SEQUENTIAL);
  if (!statOk) return 269;
  z->modified = FileTime(st.st_mtime);
  z->created = z->modified;
  struct statx sx {};
  if (::statx(AT_FDCWD, path, 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
    z->created = FileTime(static_cast<time_t>(sx.stx_btime.tv_sec));
  SetZipStorageName(z, path);
  return 0;
}

int ZipOpenReader(zipstorage* z) {
  if (z == nullptr || (z->buffer == nullptr && z->file < 0)) return -1;
  if (z->reader) unzClose(static_cast<unzFile>(z->reader));
  z->error = 0;
  zlib_filefunc_def functions;
  FillFunctions(z, &functions);
  z->reader = unzOpen2(nullptr, &functions);
  return z->reader ? 0 : -1;
}

zipentry_info* ZipListEntries(zipstorage* z, int) { return ZipListEntries(z); }

int ZipCloseReader(zipstorage* z) {
  if (z == nullptr || z->reader == nullptr) return UNZ_PARAMERROR;
  return unzCloseCurrentFile(static_cast<unzFile>(z->reader));
}

zipentry_info* ZipListEntries(zipstorage* z) {
  if (z == nullptr || z->reader == nullptr) return nullptr;
  ClearEntries(z);
  auto* r = static_cast<unzFile>(z->reader);
  for (int st = unzGoToFirstFile(r); st == UNZ_OK; st = unzGoToNextFile(r)) {
    unz_file_info info;
    char name[257] = {};  // minizip does not terminate a name it cuts
    if (unzGetCurrentFileInfo(r, &info, name, 256, nullptr, 0, nullptr, 0) != UNZ_OK) break;
    if (name[0] == '\0') continue;
    zipentry_info* e = NewEntry(z, name);
    if (e == nullptr) break;
    e->flags = info.size_filename >= 256 ? 1 | 0x10 : 1;  // 0x10: the stored name was cut
    unz_file_pos position{};
    if (unzGetFilePos(r, &position) == UNZ_OK) {
      e->directory_offset = position.pos_in_zip_directory;
      e->directory_index = static_cast<uint64_t>(position.num_of_file) + 1;
    }
    Link(z, e);
  }
  return z->entries;
}

namespace {

// Makes the entry the reader's current one and reads its file info: 0, 2 when it is not in the archive, 1 when its
// info cannot be read. A listed entry is reached directly, another one by its name.
int GoToEntry(unzFile r, const zipentry_info* e, unz_file_info* info) {
  bool found = false;
  if (e->directory_index != 0) {
    unz_file_pos position{};
    position.pos_in_zip_directory = static_cast<uLong>(e->directory_offset);
    position.num_of_file = static_cast<uLong>(e->directory_index - 1);
    found = unzGoToFilePos(r, &position) == UNZ_OK;
  }
  if (!found && unzLocateFile(r, e->name, 2) != UNZ_OK) return 2;
  return unzGetCurrentFileInfo(r, info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK ? 0 : 1;
}

// Reads the current entry, of size bytes by its directory, into target (size bytes), or in pieces handed to put
// when target is null. True only when exactly size bytes came and the CRC matched.
template <class Put>
bool ReadCurrent(unzFile r, uint32_t size, uint8_t* target, Put put) {
  if (unzOpenCurrentFile(r) != UNZ_OK) return false;
  static thread_local uint8_t piece[65536];
  uint32_t got = 0;
  bool ok = true;
  while (got < size) {
    const uint32_t want = target ? size - got : (size - got < sizeof piece ? size - got : sizeof piece);
    const int n = unzReadCurrentFile(r, target ? target + got : piece, want);
    if (n <= 0) break;
    if (!target && !put(piece, static_cast<uint32_t>(n))) {
      ok = false;
      break;
    }
    got += static_cast<uint32_t>(n);
  }
  // a byte past the recorded size means the size lied
  char extra;
  const bool longer = ok && got == size && unzReadCurrentFile(r, &extra, 1) > 0;
  const int closed = unzCloseCurrentFile(r);
  return ok && got == size && !longer && closed == UNZ_OK;
}

bool NoPieces(const uint8_t*, uint32_t) { return false; }

}  // namespace

int ZipReadEntry(zipstorage* z, zipentry_info* e, int force) {
  if (z == nullptr || e == nullptr || z->reader == nullptr) return 2;
  auto* r = static_cast<unzFile>(z->reader);
  unz_file_info info;
  const int at = GoToEntry(r, e, &info);
  if (at != 0) return at;
  if (e->flags & 2) {
    if (!force) return 1;
    ReleaseZipEntryData(e);
    e->flags &= static_cast<uint16_t>(~2);
  }
  if (info.uncompressed_size > kZipMaxEntrySize) return 1;
  const uint32_t size = static_cast<uint32_t>(info.uncompressed_size);
  auto* data = static_cast<uint8_t*>(Allocate(e->session, "zipstor", static_cast<uint64_t>(size) + 1, false));
  if (data == nullptr) return 1;
  data[size] = 0;
  if (!ReadCurrent(r, size, data, NoPieces)) {
    Release(e->session, "zipstor", data);
    return 1;
  }
  e->data = e->cursor = data;
  e->length = size;
  e->capacity = size + 1;
  e->flags |= 2;
  return 0;
}

zipentry_info* ZipFindEntry(zipstorage* z, char* path) {
  if (z == nullptr || path == nullptr) return nullptr;
  char style = 0;
  for (zipentry_info* e = z->entries; e && !style; e = e->next)
    style = std::strchr(e->name, '/') ? '/' : std::strchr(e->name, '\\') ? '\\' : 0;
  if (style)
    for (char* p = path; *p; ++p)
      if (*p == '/' || *p == '\\') *p = style;
  const char* p = path;
  if (p[0] == '.' && (p[1] == '/' || p[1] == '\\')) p += 2;
  while (p[0] == '.' && p[1] == '.' && (p[2] == '/' || p[2] == '\\')) p += 3;
  const size_t n = std::strlen(p);
  if (zipentry_info* e = ZipLookupEntryName(z, p)) return e;
  for (zipentry_info* e = z->entries; e; e = e->next) {
    const size_t m = std::strlen(e->name);
    if (m <= n && strcasecmp(e->name, p + n - m) == 0) return e;
  }
  return nullptr;
}

int ZipExtractAll(zipstorage* z, int force, const char* folder) {
  if (z == nullptr || folder == nullptr || z->reader == nullptr) return 2;
  auto* r = static_cast<unzFile>(z->reader);
  const size_t prefix = std::strlen(folder);
  std::string made;  // the folder made last
  for (zipentry_info* e = z->entries; e; e = e->next) {
    const std::string name = e->name;
    if ((e->flags & 0x10) || !SafeName(name)) return 1;
    std::string path = std::string(folder) + name;
    for (size_t i = prefix; i < path.size(); ++i)
      if (path[i] == '\\') path[i] = '/';
    // folders on the way
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash >= prefix && path.compare(0, slash, made) != 0) {
      for (size_t i = prefix; i <= slash; ++i)
        if (path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0755);
      made = path.substr(0, slash);
    }
    const bool loaded = (e->flags & 2) && !force;
    unz_file_info info{};
    if (!loaded) {
      const int at = GoToEntry(r, e, &info);
      if (at != 0) return at;
      if (info.uncompressed_size > kZipMaxEntrySize) return 1;
    }
    if (path.back() == '/') continue;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 1;
    bool ok;
    if (loaded) {
      ok = e->length == 0 || std::fwrite(e->data, 1, e->length, f) == e->length;
    } else {
      // streamed to the file: memory stays bounded whatever the entry's size
      ok = ReadCurrent(r, static_cast<uint32_t>(info.uncompressed_size), nullptr,
                       [f](const uint8_t* bytes, uint32_t n) { return std::fwrite(bytes, 1, n, f) == n; });
    }
    if (std::fclose(f) != 0 || !ok) {
      std::remove(path.c_str());
      return 1;
    }
  }
  return 0;
}

#include "session/base64.h"
#include "session/lsxsessi.h"

int ZipAddText(LSXLsiSession* session, zipstorage* z, const char* entryName, const char* base64, int openNew,
               int close, int stored) {
  if (session == nullptr || base64 == nullptr || entryName == nullptr) return -104;
  const size_t length = std::strlen(base64);
  if (length / 4 * 3 + 3 > kSharedTextSize) return 263;
  auto* out = reinterpret_cast<uint8_t*>(session->shared_text);
  const uint32_t n = Base64Decode(base64, out, static_cast<uint32_t>(length), kSharedTextSize);
  return ZipAddEntry(z, entryName, out, n, openNew, close, stored);
}

#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "richtext/cdlist.h"
#include "richtext/dbaccess.h"
#include "richtext/loader.h"
#include "richtext/rtitemi.h"

int ZipAddImageResource(LSXLsiSession* session, zipstorage* z, const char* entryName, const char* server,
                        const char* database, const char* resource) {
  if (session == nullptr) return 263;
  auto* item = new (std::nothrow) ZeltoRTItem(session);
  if (item == nullptr) return 263;
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  int status = 1028;
  cdlist_info* list = nullptr;
  if (resource != nullptr && resource[0] != '\0' &&
      OpenDatabaseAndNote(session, server ? server : "", database ? database : "", 0, resource, "+i", nullptr, &db,
                          &note, 0, 0, nullptr) == 0)
    list = LoadRecordList(item, 0, note, "$ImageData");
  if (list != nullptr) {
    cdrecord_info* node = list->first;
    while (node != nullptr && node->signature != SIG_CD_IMAGEHEADER) node = node->next;
    if (node != nullptr) node = node->next;
    // a PNG's extended header stands between the image header and the segments
    if (node != nullptr && node->signature == SIG_CD_IMAGEHEADER2) node = node->next;
    if (node != nullptr && node->signature == SIG_CD_IMAGESEGMENT) {
      status = 0;
      bool first = true;
      for (; node != nullptr && node->signature == SIG_CD_IMAGESEGMENT && status == 0; node = node->next) {
        if (node->length < sizeof(CDIMAGESEGMENT) || node->data == nullptr) break;
        uint32_t size = le::U16(node->data, offsetof(CDIMAGESEGMENT, DataSize));
        const uint32_t room = node->length - static_cast<uint32_t>(sizeof(CDIMAGESEGMENT));
        if (size > room) size = room;
        status = ZipAddEntry(z, entryName, node->data + sizeof(CDIMAGESEGMENT), size,
                             first ? 1 : 0, 0, 0);
        first = false;
      }
    }
    DestroyRecordList(session, list);
  }
  CloseNoteAndDatabase(db, note);
  delete item;
  return status;
}
