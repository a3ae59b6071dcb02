// Zip archive in memory (see zipstorage.h).
#include "media/zipstorage.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "media/attachments.h"

namespace {

constexpr uint32_t kFilePiece = 65341;

// Grows the buffer by extra bytes; false (nothing changed) when it cannot.
bool Grow(zipstorage* z, uint64_t extra) {
  const uint64_t size = static_cast<uint64_t>(z->capacity) + extra;
  if (size > 0xFFFFFFFFull) return false;
  auto* p = static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(size)));
  if (p == nullptr) return false;
  if (z->buffer) std::memcpy(p, z->buffer, z->used);
  std::free(z->buffer);
  z->buffer = p;
  z->capacity = static_cast<uint32_t>(size);
  return true;
}

voidpf Open(voidpf opaque, const char*, int) {
  auto* z = static_cast<zipstorage*>(opaque);
  return z->buffer;
}
uLong Read(voidpf opaque, voidpf, void* target, uLong length) {
  auto* z = static_cast<zipstorage*>(opaque);
  if (z->cursor > z->used || z->used - z->cursor < length) return 0;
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

void FreeZipEntries(zipentry_info* e);

zipstorage::~zipstorage() {
  if (writer) zipClose(static_cast<zipFile>(writer), nullptr);
  if (reader) unzClose(static_cast<unzFile>(reader));
  FreeZipEntries(entries);
  std::free(buffer);
}

uint32_t ZipStorageWriteBytes(zipstorage* z, const void* bytes, uint32_t length) {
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
  std::free(z->buffer);
  z->buffer = static_cast<uint8_t*>(std::calloc(1, kZipInitialCapacity));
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
  if (z == nullptr || z->buffer == nullptr || z->used == 0 || name == nullptr) return 257;
  return CreateAttachmentBFB(db, note, name, z->buffer, z->used);
}

// ---- reading ----

namespace {

void FreeEntries(zipentry_info* e) {
  while (e) {
    zipentry_info* next = e->next;
    std::free(e->name);
    std::free(e->data);
    delete e;
    e = next;
  }
}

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

void FreeZipEntries(zipentry_info* e) { FreeEntries(e); }

int ZipLoadFromBuffer(zipstorage* z, const void* bytes, uint32_t length) {
  if (z == nullptr || bytes == nullptr || length == 0) return 257;
  auto* p = static_cast<uint8_t*>(std::malloc(length));
  if (p == nullptr) return 263;
  std::memcpy(p, bytes, length);
  std::free(z->buffer);
  z->buffer = p;
  z->used = z->capacity = length;
  z->cursor = 0;
  return 0;
}

int ZipOpenReader(zipstorage* z) {
  if (z == nullptr || z->buffer == nullptr) return -1;
  if (z->reader) unzClose(static_cast<unzFile>(z->reader));
  z->error = 0;
  zlib_filefunc_def functions;
  FillFunctions(z, &functions);
  z->reader = unzOpen2(nullptr, &functions);
  return z->reader ? 0 : -1;
}

zipentry_info* ZipListEntries(zipstorage* z) {
  if (z == nullptr || z->reader == nullptr) return nullptr;
  FreeEntries(z->entries);
  z->entries = nullptr;
  zipentry_info** tail = &z->entries;
  auto* r = static_cast<unzFile>(z->reader);
  for (int st = unzGoToFirstFile(r); st == UNZ_OK; st = unzGoToNextFile(r)) {
    unz_file_info info;
    char name[257] = {};  // minizip does not terminate a name it cuts
    if (unzGetCurrentFileInfo(r, &info, name, 256, nullptr, 0, nullptr, 0) != UNZ_OK) break;
    if (name[0] == '\0') continue;
    auto* e = new zipentry_info;
    e->name = strdup(name);
    e->flags = info.size_filename >= 256 ? 1 | 0x10 : 1;  // 0x10: the stored name was cut
    *tail = e;
    tail = &e->next;
  }
  return z->entries;
}

int ZipReadEntry(zipstorage* z, zipentry_info* e, int force) {
  if (z == nullptr || e == nullptr || z->reader == nullptr) return 2;
  auto* r = static_cast<unzFile>(z->reader);
  if (unzLocateFile(r, e->name, 2) != UNZ_OK) return 2;
  unz_file_info info;
  if (unzGetCurrentFileInfo(r, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return 1;
  if (e->flags & 2) {
    if (!force) return 1;
    std::free(e->data);
    e->data = nullptr;
    e->length = 0;
    e->flags &= static_cast<uint16_t>(~2);
  }
  if (info.uncompressed_size > kZipMaxEntrySize) return 1;
  const uint32_t size = static_cast<uint32_t>(info.uncompressed_size);
  auto* data = static_cast<uint8_t*>(std::calloc(1, size + 1));
  if (data == nullptr) return 1;
  if (unzOpenCurrentFile(r) != UNZ_OK) {
    std::free(data);
    return 1;
  }
  uint32_t got = 0;
  while (got < size) {
    int n = unzReadCurrentFile(r, data + got, size - got);
    if (n <= 0) break;
    got += static_cast<uint32_t>(n);
  }
  // a byte past the recorded size means the size lied
  char extra;
  const bool longer = got == size && unzReadCurrentFile(r, &extra, 1) > 0;
  const int closed = unzCloseCurrentFile(r);
  if (got != size || longer || closed != UNZ_OK) {
    std::free(data);
    return 1;
  }
  e->data = data;
  e->length = size;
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
  for (zipentry_info* e = z->entries; e; e = e->next)
    if (strcasecmp(e->name, p) == 0) return e;
  for (zipentry_info* e = z->entries; e; e = e->next) {
    const size_t m = std::strlen(e->name);
    if (m <= n && strcasecmp(e->name, p + n - m) == 0) return e;
  }
  return nullptr;
}

int ZipExtractAll(zipstorage* z, int force, const char* folder) {
  if (z == nullptr || folder == nullptr) return 2;
  for (zipentry_info* e = z->entries; e; e = e->next) {
    const std::string name = e->name;
    if ((e->flags & 0x10) || !SafeName(name)) return 1;
    const int read = ZipReadEntry(z, e, force);
    if (read == 2) return 2;
    if (read != 0 && !(e->flags & 2)) return 1;
    std::string path = std::string(folder) + name;
    for (size_t i = std::strlen(folder); i < path.size(); ++i)
      if (path[i] == '\\') path[i] = '/';
    // folders on the way
    for (size_t i = std::strlen(folder); i < path.size(); ++i)
      if (path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0755);
    if (path.back() == '/') continue;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 1;
    const bool ok = e->length == 0 || std::fwrite(e->data, 1, e->length, f) == e->length;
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
