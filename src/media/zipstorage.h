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
