// Zip archive in memory (see zipstorage.h).
#include "media/zipstorage.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <zlib.h>
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ctime>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>
#include <algorithm>

#include "media/attachments.h"
#include "platform/time/timedate.h"
#include "session/hooks.h"
#include "session/lsxsessi.h"
#include "session/nocase.h"
#include "session/stagedfile.h"

// A piece of an archive's file kept in memory: the reader asks for its headers a few bytes at a time.
struct zipfile_window {
  static constexpr uint32_t kSize = 65536;
  uint64_t start = 0;
  uint32_t length = 0;
  uint8_t bytes[kSize];
};

struct zipname_index {
  std::unordered_map<std::string, zipentry_info*> by_name;
};

// A deflated entry gathered whole before it is written: its name, its header fields and its bytes so far.
struct zipentry_pending {
  std::string name;
  zip_fileinfo info{};
  uLong flags = 0;
  std::vector<uint8_t> bytes;
};

uint32_t g_zip_growth_limit = 0;

namespace {

constexpr uint32_t kFilePiece = 65341;

// A buffer of this thread for the pieces of one archive call, made on first use and kept for the thread's later
// calls. It lives on the heap: an array in thread storage would sit in the static TLS block that every thread of a
// process linking the library carries on its stack, so that a thread with a small stack could not be created. Null
// when the memory is short.
template <size_t Size, int Use>
uint8_t* ThreadBuffer() {
  static thread_local std::unique_ptr<uint8_t[]> buffer;
  if (!buffer) buffer.reset(new (std::nothrow) uint8_t[Size]);
  return buffer.get();
}

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) { return static_cast<uint32_t>(U16(p)) | static_cast<uint32_t>(U16(p + 2)) << 16; }
uint64_t U64(const uint8_t* p) { return static_cast<uint64_t>(U32(p)) | static_cast<uint64_t>(U32(p + 4)) << 32; }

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
  Release(z->session, "ioapi", z->window);
  z->window = nullptr;
}

// Reads length bytes at the cursor of a file-backed archive: small reads through the window, large ones straight.
uint32_t ReadArchiveFile(zipstorage* z, void* target, uint32_t length) {
  if (length >= zipfile_window::kSize / 2) return ReadFileAt(z->file, z->cursor, target, length);
  zipfile_window* w = z->window;
  if (w == nullptr) {
    void* block = Allocate(z->session, "ioapi", sizeof(zipfile_window), false);
    if (block != nullptr) w = z->window = new (block) zipfile_window;
  }
  if (w == nullptr) return ReadFileAt(z->file, z->cursor, target, length);
  const uint64_t at = z->cursor;
  if (at < w->start || at + length > w->start + w->length) {
    w->start = at;
    w->length = ReadFileAt(z->file, at, w->bytes, zipfile_window::kSize);
    if (w->length < length) return ReadFileAt(z->file, at, target, length);  // the file's end (or an error)
  }
  std::memcpy(target, w->bytes + (at - w->start), length);
  return length;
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
  if (g_zip_growth_limit != 0 && size > g_zip_growth_limit) return false;
  // Bytes past the used length are never read: a write or seek past it clears the gap it leaves.
  auto* p = static_cast<uint8_t*>(Allocate(z->session, "ioapi", size, false));
  if (p == nullptr) return false;
  if (z->buffer != nullptr && z->used != 0) std::memcpy(p, z->buffer, z->used);
  Release(z->session, "ioapi", z->buffer);
  z->buffer = p;
  z->capacity = static_cast<uint32_t>(size);
  return true;
}

voidpf Open(voidpf opaque, const void*, int) {
  auto* z = static_cast<zipstorage*>(opaque);
  if (z->buffer == nullptr && z->file >= 0) return z;  // read from the file
  return z->buffer;
}
uLong Read(voidpf opaque, voidpf, void* target, uLong length) {
  auto* z = static_cast<zipstorage*>(opaque);
  if (z->cursor > z->used || z->used - z->cursor < length) return 0;
  if (z->buffer == nullptr) {
    const uint32_t got = z->file >= 0 ? ReadArchiveFile(z, target, static_cast<uint32_t>(length)) : 0;
    if (got != length) z->error = -1;
    z->cursor += got;
    return got;
  }
  std::memcpy(target, z->buffer + z->cursor, length);
  z->cursor += static_cast<uint32_t>(length);
  return length;
}
uLong Write(voidpf opaque, voidpf, const void* source, uLong length) {
  if (length > 0xFFFFFFFFul) return 0;
  return ZipStorageWriteBytes(static_cast<zipstorage*>(opaque), source, static_cast<uint32_t>(length));
}
ZPOS64_T Tell(voidpf opaque, voidpf) { return static_cast<zipstorage*>(opaque)->cursor; }
// Offsets are 64-bit (the zip64 interface); the memory archive holds less than 4 GB, so a seek past that fails.
long Seek(voidpf opaque, voidpf, ZPOS64_T offset, int origin) {
  auto* z = static_cast<zipstorage*>(opaque);
  uint64_t target;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: target = offset; break;
    case ZLIB_FILEFUNC_SEEK_CUR: target = static_cast<uint64_t>(z->cursor) + offset; break;
    case ZLIB_FILEFUNC_SEEK_END: target = static_cast<uint64_t>(z->used) + offset; break;
    default: return -1;
  }
  if (target >= 0xFFFFFFFFull) return -1;
  if (z->writer == nullptr) {
    // reading: within the used length only
    if (target > z->used) return -1;
  } else if (target > z->capacity) {
    const uint64_t shortfall = target - z->capacity;
    if (!Grow(z, shortfall < 1024 ? 1024 : shortfall)) return -1;
    std::memset(z->buffer + z->used, 0, static_cast<size_t>(target - z->used));
    z->used = static_cast<uint32_t>(target);
  } else if (origin == ZLIB_FILEFUNC_SEEK_END) {
    if (target > z->used) std::memset(z->buffer + z->used, 0, static_cast<size_t>(target - z->used));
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

void FillFunctions(zipstorage* z, zlib_filefunc64_def* f) {
  f->zopen64_file = Open;
  f->zread_file = Read;
  f->zwrite_file = Write;
  f->ztell64_file = Tell;
  f->zseek64_file = Seek;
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
  delete pending;
  if (writer) zipClose(static_cast<zipFile>(writer), nullptr);
  if (reader) unzClose(static_cast<unzFile>(reader));
  DropBytes(this);
  Release(session, "zeltozip", archive_name);
  ClearEntries(this);
}

void DeleteZipStorage(zipstorage* z) { delete z; }

namespace {

// The archive's part of the session's hook table, filled when the library is loaded.
const struct ArchiveSessionHook {
  ArchiveSessionHook() { session_hooks.delete_archive = &DeleteSessionArchive; }
} g_archive_session_hook;

}  // namespace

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
  if (z->cursor > z->used) std::memset(z->buffer + z->used, 0, z->cursor - z->used);
  std::memcpy(z->buffer + z->cursor, bytes, length);
  z->cursor += length;
  if (z->cursor > z->used) z->used = z->cursor;
  return length;
}

bool ZipReserve(zipstorage* z, uint64_t more) {
  if (z == nullptr || z->writer == nullptr || !Materialize(z)) return false;
  const uint64_t need = static_cast<uint64_t>(z->used) + more;
  if (need <= z->capacity) return true;
  return Grow(z, need - z->capacity);
}

int ZipCreate(zipstorage* z, int, const char*) {
  if (z == nullptr) return -1;
  delete z->pending;
  z->pending = nullptr;
  if (z->writer) zipClose(static_cast<zipFile>(z->writer), nullptr);
  z->writer = nullptr;
  DropBytes(z);
  z->buffer = static_cast<uint8_t*>(Allocate(z->session, "ioapi", kZipInitialCapacity, true));
  z->capacity = z->buffer ? kZipInitialCapacity : 0;
  z->used = 0;
  z->cursor = 0;
  z->error = 0;
  z->write_failed = 0;
  if (z->buffer == nullptr) return -1;
  zlib_filefunc64_def functions;
  FillFunctions(z, &functions);
  z->writer = zipOpen2_64(nullptr, APPEND_STATUS_CREATE, nullptr, &functions);
  return z->writer ? 0 : -1;
}

namespace {

// True for a name that holds bytes above 127 and reads as UTF-8 throughout (the names readers must be told are
// UTF-8; a pure ASCII name reads the same either way).
bool NeedsUtf8Flag(const char* name) {
  bool wide = false;
  for (const auto* p = reinterpret_cast<const unsigned char*>(name); *p;) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    wide = true;
    int follow;
    uint32_t code;
    if ((*p & 0xE0) == 0xC0) follow = 1, code = *p & 0x1F;
    else if ((*p & 0xF0) == 0xE0) follow = 2, code = *p & 0x0F;
    else if ((*p & 0xF8) == 0xF0) follow = 3, code = *p & 0x07;
    else return false;
    ++p;
    for (int i = 0; i < follow; ++i, ++p) {
      if ((*p & 0xC0) != 0x80) return false;
      code = code << 6 | (*p & 0x3F);
    }
    static const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (code < least[follow] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
  }
  return wide;
}

// The header fields of an entry started now: the call's local time, attributes 16 for a folder name.
zip_fileinfo EntryInfo(const char* name) {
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
  return info;
}

// General-purpose bit 11 for a UTF-8 name.
uLong EntryFlags(const char* name) { return NeedsUtf8Flag(name) ? 0x800 : 0; }

// Starts an entry in the writer; raw: the caller hands over deflated bytes and their check sum at the close.
int StartInWriter(zipstorage* z, const char* name, const zip_fileinfo& info, uLong flags, int stored, int raw,
                  bool zip64) {
  return zipOpenNewFileInZip4_64(static_cast<zipFile>(z->writer), name, &info, nullptr, 0, nullptr, 0, nullptr,
                                 stored ? 0 : Z_DEFLATED, z->compression_level, raw, -MAX_WBITS, DEF_MEM_LEVEL,
                                 Z_DEFAULT_STRATEGY, nullptr, 0, 0, flags, zip64 ? 1 : 0);
}

// libdeflate, loaded when the first entry is deflated: it deflates a whole entry in about half of zlib's time at
// the same level. Null when the library is missing (zlib then deflates every entry as it comes).
struct DeflateFunctions {
  decltype(&::libdeflate_alloc_compressor) alloc_compressor;
  decltype(&::libdeflate_deflate_compress) compress;
  decltype(&::libdeflate_deflate_compress_bound) compress_bound;
  decltype(&::libdeflate_free_compressor) free_compressor;
  decltype(&::libdeflate_crc32) crc32;
};
const DeflateFunctions* Deflate() {
  static const DeflateFunctions* loaded = []() -> const DeflateFunctions* {
    static DeflateFunctions functions{};
    static const char* const names[] = {"libdeflate_alloc_compressor", "libdeflate_deflate_compress",
                                        "libdeflate_deflate_compress_bound", "libdeflate_free_compressor",
                                        "libdeflate_crc32"};
    void* library = dlopen("libdeflate.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    void** slots = reinterpret_cast<void**>(&functions);
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
      slots[i] = dlsym(library, names[i]);
      if (slots[i] == nullptr) return nullptr;
    }
    return &functions;
  }();
  return loaded;
}

// Entries up to this size are gathered and deflated whole; a larger one goes on through zlib as it comes.
constexpr size_t kWholeEntryLimit = 16u << 20;
// An entry given in one call is deflated by libdeflate from this size on.
constexpr size_t kWholeEntryLeast = 64u << 10;

// zlib's level -1 is its level 6; libdeflate takes 1 to 12.
int WholeEntryLevel(int level) { return level >= 1 && level <= 9 ? level : 6; }

// This thread's compressor of the level, kept for the thread's later entries: making one costs more than deflating
// a small entry.
libdeflate_compressor* Compressor(const DeflateFunctions* d, int level) {
  struct Kept {
    const DeflateFunctions* functions = nullptr;
    libdeflate_compressor* compressor = nullptr;
    int level = 0;
    ~Kept() {
      if (compressor != nullptr) functions->free_compressor(compressor);
    }
  };
  static thread_local Kept kept;
  if (kept.compressor == nullptr || kept.level != level) {
    if (kept.compressor != nullptr) d->free_compressor(kept.compressor);
    kept.functions = d;
    kept.compressor = d->alloc_compressor(level);
    kept.level = level;
  }
  return kept.compressor;
}

// This thread's output block for deflated entries, grown as needed and kept; null when the memory is short.
uint8_t* DeflateOutput(size_t size) {
  static thread_local std::unique_ptr<uint8_t[]> block;
  static thread_local size_t capacity = 0;
  if (size > capacity) {
    block.reset(new (std::nothrow) uint8_t[size]);
    capacity = block ? size : 0;
  }
  return block.get();
}

// Writes an entry whose bytes are all at hand, deflated whole by libdeflate, and closes it.
int WriteWhole(zipstorage* z, const char* name, const zip_fileinfo& info, uLong flags, const uint8_t* bytes,
               size_t length) {
  const DeflateFunctions* d = Deflate();
  libdeflate_compressor* compressor = Compressor(d, WholeEntryLevel(z->compression_level));
  if (compressor == nullptr) return ZIP_INTERNALERROR;
  const size_t bound = d->compress_bound(compressor, length);
  uint8_t* out = DeflateOutput(bound);
  const size_t deflated = out != nullptr ? d->compress(compressor, bytes, length, out, bound) : 0;
  if (deflated == 0) return ZIP_INTERNALERROR;
  const uLong crc = d->crc32(0, bytes, length);
  auto* w = static_cast<zipFile>(z->writer);
  int st = StartInWriter(z, name, info, flags, 0, 1, false);
  if (st == 0) st = zipWriteInFileInZip(w, out, static_cast<unsigned>(deflated));
  if (st == 0) st = zipCloseFileInZipRaw64(w, length, crc);
  return st;
}

// Writes the gathered entry and closes it.
int WritePending(zipstorage* z) {
  std::unique_ptr<zipentry_pending> p(z->pending);
  z->pending = nullptr;
  if (p == nullptr) return 0;
  return WriteWhole(z, p->name.c_str(), p->info, p->flags, p->bytes.data(), p->bytes.size());
}

// A gathered entry grown past kWholeEntryLimit: started in the writer, its bytes so far deflated there.
int StreamPending(zipstorage* z) {
  std::unique_ptr<zipentry_pending> p(z->pending);
  z->pending = nullptr;
  int st = StartInWriter(z, p->name.c_str(), p->info, p->flags, 0, 0, false);
  if (st == 0 && !p->bytes.empty())
    st = zipWriteInFileInZip(static_cast<zipFile>(z->writer), p->bytes.data(), static_cast<unsigned>(p->bytes.size()));
  return st < 0 ? st : 0;
}

// Starts an entry in the writer (writing a gathered one first), zip64 fields in the local header when the entry may
// reach 4 GB.
int OpenEntry(zipstorage* z, const char* name, int stored, bool zip64) {
  int st = WritePending(z);
  if (st == 0) st = StartInWriter(z, name, EntryInfo(name), EntryFlags(name), stored, 0, zip64);
  if (st != 0) return st;
  return ZipRememberEntryName(z, name, nullptr, 0);
}

// Whether deflated entries are deflated whole by libdeflate.
bool DeflatesWhole(const zipstorage* z) { return z->compression_level != 0 && Deflate() != nullptr; }

// Starts a deflated entry that is gathered whole; false when libdeflate is missing or the memory short.
bool GatherEntry(zipstorage* z, const char* name) {
  if (!DeflatesWhole(z)) return false;
  auto* p = new (std::nothrow) zipentry_pending;
  if (p == nullptr) return false;
  p->name = name;
  p->info = EntryInfo(name);
  p->flags = EntryFlags(name);
  z->pending = p;
  return true;
}

// Entries of this size or more carry zip64 sizes from their local header on (deflate may add a little).
constexpr uint64_t kZip64EntrySize = 0xF0000000ull;

int AddEntry(zipstorage* z, const char* name, const void* bytes, uint32_t length, int openNew, int close, int stored) {
  if (name == nullptr || bytes == nullptr) return -104;
  if (z == nullptr || z->writer == nullptr) return -102;
  auto* w = static_cast<zipFile>(z->writer);
  // A deflated entry is gathered and deflated whole when it closes (or the next one opens), up to
  // kWholeEntryLimit; past that it goes on through zlib as it comes.
  if (openNew) {
    int st = WritePending(z);
    if (st != 0) return st;
    // An entry given whole in one call is deflated from the caller's bytes; a small one by zlib, which starts
    // about as fast as libdeflate on a few kilobytes.
    if (close && !stored && length >= kWholeEntryLeast && length <= kWholeEntryLimit && DeflatesWhole(z)) {
      st = ZipRememberEntryName(z, name, nullptr, 0);
      return st != 0 ? st : WriteWhole(z, name, EntryInfo(name), EntryFlags(name), static_cast<const uint8_t*>(bytes), length);
    }
    if (!stored && !close && GatherEntry(z, name)) {
      st = ZipRememberEntryName(z, name, nullptr, 0);
    } else {
      st = OpenEntry(z, name, stored, false);
    }
    if (st != 0) return st;
  }
  if (length > 0) {
    zipentry_pending* p = z->pending;
    if (p != nullptr && p->bytes.size() + length <= kWholeEntryLimit) {
      try {
        p->bytes.insert(p->bytes.end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + length);
      } catch (...) {
        return ZIP_INTERNALERROR;
      }
    } else {
      if (p != nullptr) {
        const int st = StreamPending(z);
        if (st != 0) return st;
      }
      const int st = zipWriteInFileInZip(w, bytes, length);
      if (st < 0) return st;
    }
  }
  if (close) {
    const int st = z->pending != nullptr ? WritePending(z) : zipCloseFileInZip(w);
    if (st != 0) return st;
  }
  return 0;
}

}  // namespace

int ZipAddEntry(zipstorage* z, const char* name, const void* bytes, uint32_t length, int openNew, int close,
                int stored) {
  const int st = AddEntry(z, name, bytes, length, openNew, close, stored);
  if (st != 0 && z != nullptr && z->write_failed == 0) z->write_failed = st;
  return st;
}

namespace {

// minizip writes a zip64 end record only for an archive past 4 GB; with 65,535 entries or more its end record
// says 65,535 and nothing says how many there are. Such an archive gets its zip64 end record and locator here,
// before the end record, with the count taken from the central directory.
int AddZip64EndRecord(zipstorage* z) {
  if (z->buffer == nullptr || z->used < 22) return 0;
  uint8_t* e = z->buffer + z->used - 22;
  if (U32(e) != 0x06054b50 || U16(e + 20) != 0 || U16(e + 10) != 0xFFFF) return 0;
  if (z->used >= 42 && U32(e - 20) == 0x07064b50) return 0;  // minizip wrote one
  const uint64_t cdOffset = U32(e + 16), cdSize = U32(e + 12);
  const uint64_t cdEnd = z->used - 22;
  if (cdOffset + cdSize != cdEnd) return ZIP_INTERNALERROR;
  uint64_t count = 0;
  for (uint64_t at = cdOffset; at < cdEnd; ++count) {
    const uint8_t* h = z->buffer + at;
    if (cdEnd - at < 46 || U32(h) != 0x02014b50) return ZIP_INTERNALERROR;
    at += 46ull + U16(h + 28) + U16(h + 30) + U16(h + 32);
  }
  uint8_t record[56 + 20 + 22] = {};
  auto put = [](uint8_t* p, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(record, 0x06064b50, 4);
  put(record + 4, 44, 8);
  put(record + 12, 45, 2);
  put(record + 14, 45, 2);
  put(record + 24, count, 8);
  put(record + 32, count, 8);
  put(record + 40, cdSize, 8);
  put(record + 48, cdOffset, 8);
  put(record + 56, 0x07064b50, 4);
  put(record + 64, cdEnd, 8);
  put(record + 72, 1, 4);
  std::memcpy(record + 76, e, 22);
  z->cursor = static_cast<uint32_t>(cdEnd);
  return ZipStorageWriteBytes(z, record, sizeof record) == sizeof record ? 0 : ZIP_ERRNO;
}

}  // namespace

int ZipCloseWriter(zipstorage* z) {
  if (z == nullptr || z->writer == nullptr) return -102;
  const int pending = WritePending(z);
  int st = zipClose(static_cast<zipFile>(z->writer), nullptr);
  if (st == 0) st = pending;
  z->writer = nullptr;
  if (st == 0) st = AddZip64EndRecord(z);
  return st;
}

int ZipAddFile(LSXLsiSession*, zipstorage* z, const char* entryName, const char* path) {
  if (entryName == nullptr) return -104;
  if (z == nullptr || z->writer == nullptr) return -102;
  FILE* f = path ? std::fopen(path, "rb") : nullptr;
  if (f == nullptr) return -1;
  struct stat st {};
  uint64_t remaining = ::fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  if (remaining == 0) {
    std::fclose(f);
    return -1;
  }
  char* piece = reinterpret_cast<char*>(ThreadBuffer<kFilePiece, 0>());
  if (piece == nullptr) {
    std::fclose(f);
    return ZIP_INTERNALERROR;
  }
  int status = OpenEntry(z, entryName, 0, remaining >= kZip64EntrySize);
  auto* w = static_cast<zipFile>(z->writer);
  while (status == 0 && remaining > 0) {
    const size_t n = std::fread(piece, 1, remaining < kFilePiece ? remaining : kFilePiece, f);
    if (n == 0) break;
    remaining -= n;
    if (zipWriteInFileInZip(w, piece, static_cast<unsigned>(n)) < 0) status = ZIP_ERRNO;
  }
  if (status == 0) status = zipCloseFileInZip(w);
  std::fclose(f);
  return status;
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

namespace {

// length bytes at offset of the archive (buffer or file); false when they are not all there.
bool ReadArchiveAt(zipstorage* z, uint64_t offset, void* target, uint32_t length) {
  if (offset > z->used || z->used - offset < length) return false;
  if (z->buffer != nullptr) {
    std::memcpy(target, z->buffer + offset, length);
    return true;
  }
  return z->file >= 0 && ReadFileAt(z->file, offset, target, length) == length;
}


// The zip64 values of a central directory extra field (id 1), in their fixed order, for the fields that hold all
// ones. False for an extra field that runs past its length or a zip64 field too short for what it must hold.
bool ApplyZip64Extra(const uint8_t* extra, uint32_t extraLength, uint64_t* uncompressed, uint64_t* compressed,
                     uint64_t* local, uint32_t* disk) {
  for (uint32_t x = 0; x + 4 <= extraLength;) {
    const uint8_t* f = extra + x;
    const uint32_t id = U16(f), length = U16(f + 2);
    if (x + 4 + length > extraLength) return false;
    if (id == 1) {
      uint32_t k = 0;
      auto take = [&](uint64_t* value) {
        if (k + 8 > length) return false;
        *value = U64(f + 4 + k);
        k += 8;
        return true;
      };
      if (*uncompressed == 0xFFFFFFFF && !take(uncompressed)) return false;
      if (*compressed == 0xFFFFFFFF && !take(compressed)) return false;
      if (*local == 0xFFFFFFFF && !take(local)) return false;
      if (*disk == 0xFFFF && k + 4 <= length) *disk = U32(f + 4 + k);
    }
    x += 4 + length;
  }
  return true;
}

// The archive's shape, checked before the reader is opened: the end record closes the file (its comment runs to
// the last byte); a zip64 end record, when its locator is there, stands right before the locator and agrees with
// the end record; the central directory ends where the end records begin and holds exactly the entries they
// count, each within the directory, with its local data before the directory and apart from every other entry's.
bool ArchiveIsWhole(zipstorage* z) {
  const uint64_t size = z->used;
  if (size < 22) return false;
  const uint32_t tail = static_cast<uint32_t>(size < 22 + 65535 ? size : 22 + 65535);
  std::string bytes(tail, '\0');
  auto* t = reinterpret_cast<uint8_t*>(bytes.data());
  if (!ReadArchiveAt(z, size - tail, t, tail)) return false;
  int64_t found = -1;
  for (int64_t i = tail - 22; i >= 0; --i)
    if (t[i] == 'P' && t[i + 1] == 'K' && t[i + 2] == 5 && t[i + 3] == 6 &&
        static_cast<uint64_t>(i) + 22 + U16(t + i + 20) == tail) {
      found = i;
      break;
    }
  if (found < 0) return false;
  const uint8_t* e = t + found;
  const uint64_t end = size - tail + static_cast<uint64_t>(found);  // offset of the end record
  if (U16(e + 4) != 0 || U16(e + 6) != 0 || U16(e + 8) != U16(e + 10)) return false;
  uint64_t count = U16(e + 10), cdSize = U32(e + 12), cdOffset = U32(e + 16), cdEnd = end;
  uint8_t locator[20];
  if (end >= 20 && ReadArchiveAt(z, end - 20, locator, 20) && U32(locator) == 0x07064b50) {
    const uint64_t at = U64(locator + 8);
    uint8_t r[56];
    if (U32(locator + 4) != 0 || U32(locator + 16) > 1 || at > end - 20 || end - 20 - at < 56 ||
        !ReadArchiveAt(z, at, r, 56) || U32(r) != 0x06064b50 || at + 12 + U64(r + 4) != end - 20)
      return false;
    if (U32(r + 16) != 0 || U32(r + 20) != 0 || U64(r + 24) != U64(r + 32)) return false;
    const uint64_t count64 = U64(r + 32), size64 = U64(r + 40), offset64 = U64(r + 48);
    if ((count != 0xFFFF && count != count64) || (cdSize != 0xFFFFFFFF && cdSize != size64) ||
        (cdOffset != 0xFFFFFFFF && cdOffset != offset64))
      return false;
    count = count64, cdSize = size64, cdOffset = offset64, cdEnd = at;
  } else if (cdSize == 0xFFFFFFFF || cdOffset == 0xFFFFFFFF) {
    return false;  // a zip64 archive without its zip64 end record
  }
  if (cdOffset > cdEnd || cdEnd - cdOffset != cdSize || cdSize > 0xFFFFFFFFull) return false;
  std::string directory(static_cast<size_t>(cdSize), '\0');
  const auto* d = reinterpret_cast<const uint8_t*>(directory.data());
  if (z->buffer != nullptr)
    d = z->buffer + cdOffset;
  else if (!ReadArchiveAt(z, cdOffset, directory.data(), static_cast<uint32_t>(cdSize)))
    return false;
  std::vector<std::pair<uint64_t, uint64_t>> spans;  // local header offset, least end of its data
  uint64_t at = 0, entries = 0;
  while (at < cdSize) {
    if (cdSize - at < 46 || U32(d + at) != 0x02014b50) return false;
    const uint8_t* h = d + at;
    const uint32_t nameLength = U16(h + 28), extraLength = U16(h + 30);
    const uint64_t record = 46ull + nameLength + extraLength + U16(h + 32);
    if (cdSize - at < record) return false;
    uint64_t uncompressed = U32(h + 24), compressed = U32(h + 20), local = U32(h + 42);
    uint32_t disk = U16(h + 34);
    if (!ApplyZip64Extra(h + 46 + nameLength, extraLength, &uncompressed, &compressed, &local, &disk)) return false;
    if (uncompressed == 0xFFFFFFFF || compressed == 0xFFFFFFFF || local == 0xFFFFFFFF || disk != 0) return false;
    const uint64_t least = local + 30 + nameLength + compressed;
    if (least < local || least > cdOffset) return false;
    spans.emplace_back(local, least);
    ++entries;
    at += record;
  }
  if (entries != count) return false;
  std::sort(spans.begin(), spans.end());
  for (size_t i = 1; i < spans.size(); ++i)
    if (spans[i].first < spans[i - 1].second) return false;  // entries that share their bytes
  return true;
}

}  // namespace

int ZipOpenReader(zipstorage* z) {
  if (z == nullptr || (z->buffer == nullptr && z->file < 0)) return -1;
  if (z->reader) unzClose(static_cast<unzFile>(z->reader));
  z->reader = nullptr;
  z->error = 0;
  if (!ArchiveIsWhole(z)) return -1;
  zlib_filefunc64_def functions;
  FillFunctions(z, &functions);
  z->reader = unzOpen2_64(nullptr, &functions);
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
    unz_file_info64 info;
    // A name is at most 255 bytes: the buffer holds 256 with the terminator, which minizip leaves out of a name it
    // cuts.
    char name[256] = {};
    if (unzGetCurrentFileInfo64(r, &info, name, sizeof name - 1, nullptr, 0, nullptr, 0) != UNZ_OK) break;
    if (name[0] == '\0') continue;
    zipentry_info* e = NewEntry(z, name);
    if (e == nullptr) break;
    e->flags = info.size_filename >= 256 ? 1 | 0x10 : 1;  // 0x10: the stored name was cut
    unz64_file_pos position{};
    if (unzGetFilePos64(r, &position) == UNZ_OK) {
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
int GoToEntry(unzFile r, const zipentry_info* e, unz_file_info64* info, bool* patched = nullptr) {
  if (patched != nullptr) *patched = false;
  bool found = false;
  if (e->directory_index != 0) {
    unz64_file_pos position{};
    position.pos_in_zip_directory = e->directory_offset;
    position.num_of_file = e->directory_index - 1;
    found = unzGoToFilePos64(r, &position) == UNZ_OK;
  }
  if (!found && unzLocateFile(r, e->name, 2) != UNZ_OK) return 2;
  constexpr uint32_t kExtraSize = 65536;
  uint8_t* extra = ThreadBuffer<kExtraSize, 1>();
  if (extra == nullptr || unzGetCurrentFileInfo64(r, info, nullptr, 0, extra, kExtraSize, nullptr, 0) != UNZ_OK)
    return 1;
  // minizip (1.1) on a 64-bit host does not take the sizes of the zip64 extra field: they are taken here
  if (info->uncompressed_size == 0xFFFFFFFF || info->compressed_size == 0xFFFFFFFF) {
    uint64_t uncompressed = info->uncompressed_size, compressed = info->compressed_size, local = 0;
    uint32_t disk = 0;
    const uint32_t n = info->size_file_extra < kExtraSize ? static_cast<uint32_t>(info->size_file_extra) : 0;
    if (!ApplyZip64Extra(extra, n, &uncompressed, &compressed, &local, &disk) || uncompressed == 0xFFFFFFFF ||
        compressed == 0xFFFFFFFF)
      return 1;
    info->uncompressed_size = uncompressed;
    info->compressed_size = compressed;
    if (patched != nullptr) *patched = true;
  }
  return 0;
}

// Reads the current entry, of size bytes by its directory, into target (size bytes), or in pieces handed to put
// when target is null. True only when exactly size bytes came and their CRC is crc. patched: the sizes are not
// minizip's own (see GoToEntry).
template <class Put>
bool ReadCurrent(unzFile r, uint64_t size, uint32_t crc, bool patched, uint8_t* target, Put put) {
  if (unzOpenCurrentFile(r) != UNZ_OK) return false;
  uLong sum = crc32(0, nullptr, 0);
  constexpr uint32_t kPieceSize = 256 * 1024;
  uint8_t* piece = ThreadBuffer<kPieceSize, 2>();
  if (piece == nullptr) {
    unzCloseCurrentFile(r);
    return false;
  }
  uint64_t got = 0;
  bool ok = true;
  while (got < size) {
    const uint64_t left = size - got;
    const uint32_t want = target ? static_cast<uint32_t>(left < 0x40000000 ? left : 0x40000000)
                                 : static_cast<uint32_t>(left < kPieceSize ? left : kPieceSize);
    const int n = unzReadCurrentFile(r, target ? target + got : piece, want);
    if (n <= 0) break;
    sum = crc32(sum, target ? target + got : piece, static_cast<uInt>(n));
    if (!target && !put(piece, static_cast<uint32_t>(n))) {
      ok = false;
      break;
    }
    got += static_cast<uint32_t>(n);
  }
  // a byte past the recorded size means the size lied (minizip's own bound is wrong when the sizes were patched)
  char extra;
  const bool longer = ok && got == size && !patched && unzReadCurrentFile(r, &extra, 1) > 0;
  const int closed = unzCloseCurrentFile(r);
  // the CRC is checked here too: minizip checks it only when its own idea of the size was used up
  return ok && got == size && !longer && closed == UNZ_OK && sum == crc;
}

bool NoPieces(const uint8_t*, uint32_t) { return false; }

}  // namespace

int ZipReadEntry(zipstorage* z, zipentry_info* e, int force) {
  if (z == nullptr || e == nullptr || z->reader == nullptr) return 2;
  auto* r = static_cast<unzFile>(z->reader);
  unz_file_info64 info;
  bool patched = false;
  const int at = GoToEntry(r, e, &info, &patched);
  if (at != 0) return at;
  if (e->flags & 2) {
    if (!force) return 1;
    ReleaseZipEntryData(e);
    e->flags &= static_cast<uint16_t>(~2);
  }
  if (info.uncompressed_size > kZipMaxEntrySize) return 1;
  // The declared size is checked against the bytes that are to hold it before it is allocated: a stored entry
  // holds exactly its size, a deflated one at most 1,032 bytes for each compressed byte (deflate's largest ratio).
  const uint64_t held = info.compressed_size;
  const uint64_t most = info.compression_method == 0 ? held : (held > (1ull << 32) ? ~0ull : held * 1032 + 1032);
  if (info.uncompressed_size > most) return 1;
  const uint32_t size = static_cast<uint32_t>(info.uncompressed_size);
  auto* data = static_cast<uint8_t*>(Allocate(e->session, "zipstor", static_cast<uint64_t>(size) + 1, false));
  if (data == nullptr) return 1;
  data[size] = 0;
  if (!ReadCurrent(r, size, static_cast<uint32_t>(info.crc), patched, data, NoPieces)) {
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
    if (m <= n && NoCaseCmp(e->name, p + n - m) == 0) return e;
  }
  return nullptr;
}

namespace {

// The folder rel (components joined by "/") below the open folder root, opened one component at a time and never
// through a symbolic link; with made, a missing component is made first (and noted there). -1 when a component is
// a link or no folder, or cannot be made or opened.
int OpenFolderBelow(int root, const std::string& rel, std::vector<std::string>* made) {
  int fd = ::fcntl(root, F_DUPFD_CLOEXEC, 0);
  size_t from = 0;
  while (fd >= 0 && from < rel.size()) {
    size_t end = rel.find('/', from);
    if (end == std::string::npos) end = rel.size();
    const std::string part = rel.substr(from, end - from);
    if (!part.empty()) {
      if (made != nullptr && ::mkdirat(fd, part.c_str(), 0755) == 0) made->push_back(rel.substr(0, end));
      const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      ::close(fd);
      fd = next;
    }
    from = end + 1;
  }
  return fd;
}

// One extraction's files, staged as an export's are: each entry is written to a temporary file in its folder
// (CreateStagedFileAt), and only when every entry is written do they take their names, each by one rename. A file
// that was there is swapped with its new bytes in one step (its old bytes kept under the temporary name), so that
// it is replaced whole or not at all; when a later step fails, every file named so far is put back (a replaced file
// gets its old bytes again, a new one goes), the temporaries go, and so do the folders the extraction made. Every
// step goes through descriptors of folders opened one component at a time, never through a link.
class StagedExtraction {
 public:
  explicit StagedExtraction(int root) : root_(root) {}
  ~StagedExtraction() {
    if (!done_) TakeBack();
    if (folder_ >= 0) ::close(folder_);
    if (root_ >= 0) ::close(root_);
  }
  StagedExtraction(const StagedExtraction&) = delete;
  StagedExtraction& operator=(const StagedExtraction&) = delete;

  int root() const { return root_; }
  std::vector<std::string>* made() { return &made_; }

  // A temporary file for the entry `rel` (leaf `leaf` of the folder `folderRel`, open as `parent`), open for
  // writing; -1 when the name is taken by anything but a regular file (a link, a folder, a device, a pipe) or no
  // temporary file can be made. A later entry of the same name takes the place of an earlier one.
  int Stage(int parent, const std::string& folderRel, const std::string& leaf, const std::string& rel) {
    struct stat st {};
    const bool there = ::fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (there && !S_ISREG(st.st_mode)) return -1;
    if (!there && errno != ENOENT) return -1;
    File f{rel, folderRel, leaf, {}, {}, false, false, 0, 0};
    const int fd = CreateStagedFileAt(parent, 0644, &f.temp_leaf, &f.temp);
    if (fd < 0) return -1;
    if (there) ::fchmod(fd, st.st_mode & 07777);  // a replaced file keeps its permissions
    const auto known = index_.find(rel);
    if (known != index_.end()) Remove(files_[known->second]);
    index_[rel] = files_.size();
    files_.push_back(std::move(f));
    return fd;
  }

  // The file last staged was written: the identity of its bytes, so that a put-back removes only those.
  void Written(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
      files_.back().device = st.st_dev;
      files_.back().inode = st.st_ino;
    }
  }

  // Every staged file under its name, in the order of the archive; false (everything taken back) when one cannot
  // be named.
  bool Commit() {
    for (File& f : files_) {
      if (f.temp_leaf.empty()) continue;
      const int parent = Folder(f.folder);
      if (parent < 0 || !Name(parent, f)) {
        TakeBack();
        return false;
      }
    }
    // Done: the replaced files' old bytes go.
    for (File& f : files_)
      if (f.replaced && !f.temp_leaf.empty()) {
        const int parent = Folder(f.folder);
        if (parent >= 0) ::unlinkat(parent, f.temp_leaf.c_str(), 0);
        ReleaseStagedFile(f.temp);
        f.temp_leaf.clear();
      }
    done_ = true;
    return true;
  }

 private:
  struct File {
    std::string rel, folder, leaf;
    std::string temp_leaf;  // the temporary file's name in the folder: the new bytes, or after a swap the old ones
    std::string temp;       // its path, as the staging knows it
    bool named;             // the new bytes have the entry's name
    bool replaced;          // by a swap with a file that was there
    dev_t device;
    ino_t inode;
  };

  // The folder `rel` below the root, open (the last one asked for stays open).
  int Folder(const std::string& rel) {
    if (folder_ >= 0 && folder_rel_ == rel) return folder_;
    if (folder_ >= 0) ::close(folder_);
    folder_ = OpenFolderBelow(root_, rel, nullptr);
    folder_rel_ = rel;
    return folder_;
  }

  // A temporary file that will not be named goes.
  void Remove(File& f) {
    if (f.temp_leaf.empty()) return;
    const int parent = Folder(f.folder);
    if (parent >= 0) ::unlinkat(parent, f.temp_leaf.c_str(), 0);
    ReleaseStagedFile(f.temp);
    f.temp_leaf.clear();
  }

  // Gives the new bytes the entry's name: swapped with a regular file that is there, or linked under a free name.
  bool Name(int parent, File& f) {
    struct stat st {};
    if (::fstatat(parent, f.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (!S_ISREG(st.st_mode)) return false;
      if (::renameat2(parent, f.temp_leaf.c_str(), parent, f.leaf.c_str(), RENAME_EXCHANGE) == 0) {
        f.named = f.replaced = true;
        return true;
      }
      if (errno != EINVAL && errno != ENOSYS) return false;
      // A filesystem that cannot swap: the old file is kept under a second temporary name, then replaced.
      std::string keepLeaf, keep;
      const int fd = CreateStagedFileAt(parent, 0600, &keepLeaf, &keep);
      if (fd < 0) return false;
      ::close(fd);
      if (::unlinkat(parent, keepLeaf.c_str(), 0) != 0 ||
          ::linkat(parent, f.leaf.c_str(), parent, keepLeaf.c_str(), 0) != 0) {
        ::unlinkat(parent, keepLeaf.c_str(), 0);
        ReleaseStagedFile(keep);
        return false;
      }
      if (::renameat(parent, f.temp_leaf.c_str(), parent, f.leaf.c_str()) != 0) {
        ::unlinkat(parent, keepLeaf.c_str(), 0);
        ReleaseStagedFile(keep);
        return false;
      }
      ReleaseStagedFile(f.temp);
      f.temp_leaf = keepLeaf;
      f.temp = keep;
      f.named = f.replaced = true;
      return true;
    }
    if (errno != ENOENT) return false;
    // A free name: taken only while it is free (linkat never replaces).
    if (::renameat2(parent, f.temp_leaf.c_str(), parent, f.leaf.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno != EINVAL && errno != ENOSYS) return false;
      if (::linkat(parent, f.temp_leaf.c_str(), parent, f.leaf.c_str(), 0) != 0) return false;
      ::unlinkat(parent, f.temp_leaf.c_str(), 0);
    }
    ReleaseStagedFile(f.temp);
    f.temp_leaf.clear();
    f.named = true;
    return true;
  }

  // Puts back what was named (in reverse order), removes the temporaries and the folders made.
  void TakeBack() {
    for (auto f = files_.rbegin(); f != files_.rend(); ++f) {
      if (!f->named) {
        Remove(*f);
        continue;
      }
      const int parent = Folder(f->folder);
      if (parent < 0) continue;
      if (f->replaced) {
        if (::renameat(parent, f->temp_leaf.c_str(), parent, f->leaf.c_str()) == 0) {
          ReleaseStagedFile(f->temp);
          f->temp_leaf.clear();
        } else {
          Remove(*f);
        }
      } else {
        struct stat st {};
        if (::fstatat(parent, f->leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == f->device &&
            st.st_ino == f->inode)
          ::unlinkat(parent, f->leaf.c_str(), 0);
      }
      f->named = false;
    }
    files_.clear();
    index_.clear();
    if (folder_ >= 0) ::close(folder_);
    folder_ = -1;
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      const size_t slash = it->rfind('/');
      const bool top = slash == std::string::npos;
      const int parent = OpenFolderBelow(root_, top ? std::string() : it->substr(0, slash), nullptr);
      if (parent < 0) continue;
      ::unlinkat(parent, it->c_str() + (top ? 0 : slash + 1), AT_REMOVEDIR);
      ::close(parent);
    }
    made_.clear();
  }

  int root_;
  int folder_ = -1;
  std::string folder_rel_;
  std::vector<File> files_;
  std::unordered_map<std::string, size_t> index_;
  std::vector<std::string> made_;  // folders made, as paths below the root
  bool done_ = false;
};

// Writes the pieces of an entry to a file descriptor; runs of zero bytes become holes (the file is cut to its
// length at the end), so a sparse entry stays sparse on disk.
struct SparseWriter {
  int fd;
  uint64_t length = 0;
  bool hole = false;  // the file ends in a hole not yet given its length
  bool Put(const uint8_t* bytes, uint32_t n) {
    static const uint8_t zeros[4096] = {};
    uint32_t at = 0;
    while (at < n) {
      uint32_t run = n - at < sizeof zeros ? n - at : static_cast<uint32_t>(sizeof zeros);
      if (std::memcmp(bytes + at, zeros, run) == 0) {
        if (::lseek(fd, static_cast<off_t>(run), SEEK_CUR) < 0) return false;
        hole = true;
      } else {
        for (uint32_t done = 0; done < run;) {
          const ssize_t w = ::write(fd, bytes + at + done, run - done);
          if (w < 0 && errno == EINTR) continue;
          if (w <= 0) return false;
          done += static_cast<uint32_t>(w);
        }
        hole = false;
      }
      at += run;
      length += run;
    }
    return true;
  }
  bool Finish() { return !hole || ::ftruncate(fd, static_cast<off_t>(length)) == 0; }
};

// The bytes one extraction may write (notes.ini ZipMaxExtractBytes, default 4 GB) and how many times the
// archive's size they may come to (ZipMaxExpansion, default 100; 0 lifts it). The ratio applies only to
// extractions of more than kExpansionGrace bytes.
constexpr uint64_t kDefaultExtractBytes = 4ull << 30;
constexpr uint64_t kDefaultExpansion = 100;
constexpr uint64_t kExpansionGrace = 64ull << 20;

uint64_t Setting(const char* name, uint64_t fallback) {
  char text[32] = {};
  if (NotesIniGetText(name, text, sizeof text) == 0) return fallback;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (end == text || errno == ERANGE || text[0] == '-') return fallback;
  return v;
}

}  // namespace

int ZipExtractAll(zipstorage* z, int force, const char* folder) {
  if (z == nullptr || folder == nullptr || z->reader == nullptr) return 2;
  auto* r = static_cast<unzFile>(z->reader);
  // the sizes the directory gives, held to the caps before anything is written
  const uint64_t maxBytes = Setting("ZipMaxExtractBytes", kDefaultExtractBytes);
  const uint64_t maxExpansion = Setting("ZipMaxExpansion", kDefaultExpansion);
  uint64_t total = 0;
  for (zipentry_info* e = z->entries; e; e = e->next) {
    if ((e->flags & 0x10) || !SafeName(e->name)) return 1;
    uint64_t size = e->length;
    if (!((e->flags & 2) && !force)) {
      unz_file_info64 info{};
      const int at = GoToEntry(r, e, &info);
      if (at != 0) return at;
      size = info.uncompressed_size;
    }
    total += size;
    if (total > maxBytes) return 1;
  }
  const uint64_t archive = z->used != 0 ? z->used : 1;
  if (maxExpansion != 0 && total > kExpansionGrace && total / archive >= maxExpansion) return 1;

  // Everything is written below the folder through descriptors: a symbolic link already there (to a file or to
  // a folder) is never followed, and only regular files are written.
  const int root = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return 1;
  StagedExtraction staged(root);
  std::string parentRel;  // the folder open in parent, below the extraction's folder
  int parent = -1;
  struct ParentCloser {
    int* fd;
    ~ParentCloser() {
      if (*fd >= 0) ::close(*fd);
    }
  } closer{&parent};
  uint64_t written = 0;
  for (zipentry_info* e = z->entries; e; e = e->next) {
    std::string rel = e->name;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    // folders on the way
    const size_t slash = rel.rfind('/');
    const std::string folderRel = slash == std::string::npos ? std::string() : rel.substr(0, slash);
    if (parent < 0 || folderRel != parentRel) {
      if (parent >= 0) ::close(parent);
      parent = OpenFolderBelow(staged.root(), folderRel, staged.made());
      parentRel = folderRel;
      if (parent < 0) return 1;
    }
    const bool loaded = (e->flags & 2) && !force;
    unz_file_info64 info{};
    bool patched = false;
    if (!loaded) {
      const int at = GoToEntry(r, e, &info, &patched);
      if (at != 0) return at;
    }
    if (rel.back() == '/') continue;
    const uint64_t size = loaded ? e->length : info.uncompressed_size;
    if (size > maxBytes - written) return 1;  // the directory's sizes were checked; this holds them to it
    written += size;
    const std::string leaf = rel.substr(slash == std::string::npos ? 0 : slash + 1);
    // Never written through a link, nor onto a device or a pipe: the name must be free or a regular file.
    const int fd = staged.Stage(parent, folderRel, leaf, rel);
    if (fd < 0) return 1;
    SparseWriter out{fd};
    bool ok;
    if (loaded) {
      ok = e->length == 0 || out.Put(e->data, e->length);
    } else {
      // streamed to the file: memory stays bounded whatever the entry's size
      ok = ReadCurrent(r, size, static_cast<uint32_t>(info.crc), patched, nullptr,
                       [&out](const uint8_t* bytes, uint32_t n) { return out.Put(bytes, n); });
    }
    ok = ok && out.Finish();
    staged.Written(fd);
    if (::close(fd) != 0 || !ok) return 1;
  }
  return staged.Commit() ? 0 : 1;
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
