// A zip archive built in a growing memory buffer through minizip's writer, over our own memory I/O functions.
// (Reading archives, listing, finding and extracting entries are not here yet.)
#pragma once

#include <cstdint>

#include "platform/api.h"

class LSXLsiSession;

struct zipstorage {
  explicit zipstorage(LSXLsiSession* owner) : session(owner) {}
  ~zipstorage();
  zipstorage(const zipstorage&) = delete;
  zipstorage& operator=(const zipstorage&) = delete;

  LSXLsiSession* session = nullptr;
  uint8_t* buffer = nullptr;
  uint32_t cursor = 0;   // offset of the read/write position
  void* writer = nullptr;
  uint32_t used = 0;
  uint32_t capacity = 0;
  int32_t error = 0;
  void* reader = nullptr;
  struct zipentry_info* entries = nullptr;
};

constexpr uint32_t kZipInitialCapacity = 16384;

// A fresh 16,384-byte buffer and an open writer. 0, or -1.
int ZipCreate(zipstorage* zip, int mode, const char* fileName);
// Writes into the archive's writer: openNew starts an entry named name (attributes 16 for a name ending in "/" or
// "\"), the bytes are written, close ends the entry; stored: no compression. -104 for a null name or bytes; else 0
// or the first minizip status.
int ZipAddEntry(zipstorage* zip, const char* name, const void* bytes, uint32_t length, int openNew, int close,
                int stored);
// Closes the writer; the buffer then holds the archive (used bytes).
int ZipCloseWriter(zipstorage* zip);
// Adds a disk file as one deflated entry; -1 when it cannot be opened or is empty, else the last ZipAddEntry status.
int ZipAddFile(LSXLsiSession* session, zipstorage* zip, const char* entryName, const char* path);
// The archive bytes as a "$FILE" attachment of the note (not saved); 257 when something is missing.
NotesStatus ZipAttachToNote(zipstorage* zip, DBHANDLE db, NOTEHANDLE note, const char* name);
// Memory I/O used by the writer (exposed for tests of the growth rule): write at the cursor, growing the buffer.
uint32_t ZipStorageWriteBytes(zipstorage* zip, const void* bytes, uint32_t length);

// ---- reading ----
// One entry name of a loaded archive, with its bytes once read.
struct zipentry_info {
  char* name = nullptr;
  uint32_t length = 0;
  uint16_t flags = 0;  // 1 listed, 2 data loaded
  uint8_t* data = nullptr;
  zipentry_info* next = nullptr;
};
struct ziparchive_reader;

// Largest entry size read into memory.
constexpr uint32_t kZipMaxEntrySize = 256u * 1024 * 1024;

// Copies the bytes as the archive. 257 for null or empty input.
int ZipLoadFromBuffer(zipstorage* zip, const void* bytes, uint32_t length);
// Opens the reader over the buffer. 0, or -1.
int ZipOpenReader(zipstorage* zip);
// Lists the central directory into zip->entries (replacing any list); the first entry.
zipentry_info* ZipListEntries(zipstorage* zip);
// Reads the entry's bytes: 0 read, 1 failed (CRC, truncation, size above the cap) or already loaded without force,
// 2 no such entry.
int ZipReadEntry(zipstorage* zip, zipentry_info* entry, int force);
// The entry matching a relative path (the path is rewritten in place), or null.
zipentry_info* ZipFindEntry(zipstorage* zip, char* path);
// Writes every entry below folder (which ends with "/"). Names that would leave it (absolute, drive letters, "..",
// empty components, 256 bytes or more) and entries that fail to read stop it with 1 before that entry; 2 when an
// entry cannot be found; 1 when a file cannot be created. A failed entry leaves no file.
int ZipExtractAll(zipstorage* zip, int force, const char* folder);

// Decodes the base64 text into the session's shared text and adds the bytes with ZipAddEntry (its flags). 263 when
// the decoded bytes would not fit the shared text (nothing is written).
int ZipAddText(LSXLsiSession* session, zipstorage* zip, const char* entryName, const char* base64, int openNew,
               int close, int stored);
