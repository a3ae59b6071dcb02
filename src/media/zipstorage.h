// A zip archive held in a growing memory buffer, written through minizip's writer or read through its reader, both
// over our own memory I/O functions, with the list of its entry names (and the bytes of entries once read).
//
// Every block of an archive with a session comes from the session's pool (and must be freed before the session
// ends); an archive without a session uses the heap.
#pragma once

#include <cstdint>

#include "platform/api.h"

class LSXLsiSession;
struct zipname_index;
struct zipfile_window;

struct zipstorage {
  explicit zipstorage(LSXLsiSession* owner);
  // Closes the writer and the reader when open, frees the buffer, the name and every entry.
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
  TIMEDATE created{};          // construction time, or the file's creation time (its change time without one)
  TIMEDATE modified{};         // construction time, or the file's modification time
  char* archive_name = nullptr;  // path the archive was loaded from, or null
  zipentry_info* entries_tail = nullptr;
  zipname_index* name_index = nullptr;  // entries by lower-cased name (the first of equal names)
  // An archive loaded from a file is read from the file as the reader needs it (buffer null, `used` its size);
  // its bytes come into the buffer only when something needs them there (writing, attaching).
  int file = -1;
  struct zipfile_window* window = nullptr;  // the last piece read from the file
  int compression_level = -1;  // deflate level of the entries written (zlib's 1-9; -1 its default)
  // The deflated entry being written while it is gathered whole (see ZipAddEntry), or null.
  struct zipentry_pending* pending = nullptr;
  // The first status of an entry that ZipAddEntry could not write whole (0: every entry written): an archive that
  // holds a cut or empty entry is not one to hand on.
  int write_failed = 0;
};

// Tests: when not 0, a memory archive does not grow past this many bytes, as when memory runs out.
extern uint32_t g_zip_growth_limit;

// Frees the archive and everything it holds.
void DeleteZipStorage(zipstorage* zip);
// The session's archive at the end of the session (the session's hook table, session/hooks.h): the reader is
// closed and the archive deleted.
void DeleteSessionArchive(zipstorage* zip);
const char* GetZipStorageName(zipstorage* zip);
// Keeps a copy of a non-empty name (the previous one is freed); the copy, or null for a null or empty name.
const char* SetZipStorageName(zipstorage* zip, const char* name);

constexpr uint32_t kZipInitialCapacity = 16384;

// A fresh 16,384-byte buffer and an open writer. 0, or -1.
int ZipCreate(zipstorage* zip, int mode, const char* fileName);
// Writes into the archive's writer: openNew starts an entry named name (attributes 16 for a name ending in "/" or
// "\"), the bytes are written, close ends the entry; stored: no compression. -104 for a null name or bytes; else 0
// or the first minizip status. A failure is also kept in the archive's write_failed.
int ZipAddEntry(zipstorage* zip, const char* name, const void* bytes, uint32_t length, int openNew, int close,
                int stored);
// Closes the writer; the buffer then holds the archive (used bytes), with zip64 end records when it has 65,535
// entries or more. Entries are written with bit 11 (UTF-8) set when their names are UTF-8 and not ASCII; an
// archive in memory stays below 4 GB (a write past that fails).
int ZipCloseWriter(zipstorage* zip);
// Adds a disk file as one deflated entry (zip64 sizes for a file of nearly 4 GB or more); -1 when it cannot be
// opened or is empty, else 0 or the first minizip status.
int ZipAddFile(LSXLsiSession* session, zipstorage* zip, const char* entryName, const char* path);
// The archive bytes as a "$FILE" attachment of the note (not saved); 257 when something is missing.
NotesStatus ZipAttachToNote(zipstorage* zip, DBHANDLE db, NOTEHANDLE note, const char* name);
// Memory I/O used by the writer (exposed for tests of the growth rule): write at the cursor, growing the buffer.
uint32_t ZipStorageWriteBytes(zipstorage* zip, const void* bytes, uint32_t length);
// Makes room in a memory archive for `more` bytes past those written, so a writer that knows roughly how much it
// will add grows the buffer once; false (nothing changed) when the memory is not there. A hint only: writes past it
// still grow the buffer.
bool ZipReserve(zipstorage* zip, uint64_t more);

// ---- reading ----
// One entry name of an archive, with its bytes once read.
struct zipentry_info {
  LSXLsiSession* session = nullptr;
  char* name = nullptr;
  uint32_t length = 0;
  uint32_t capacity = 0;
  uint16_t ordinal = 0;  // 1-based position of an entry the writer added (0 for listed entries; stays at 65,535)
  uint16_t flags = 0;    // 1 listed, 2 data loaded, 8 written without its data kept, 0x10 stored name was cut
  uint8_t* cursor = nullptr;
  uint8_t* data = nullptr;
  zipentry_info* next = nullptr;
  zipentry_info* previous = nullptr;
  uint64_t directory_offset = 0;  // listed entries: where the reader finds the entry (directory_index above 0)
  uint64_t directory_index = 0;   // 1-based
};

// The entry's bytes, or null.
uint8_t* GetZipEntryData(zipentry_info* entry);
// Copies the bytes (and a zero byte after them) when the entry holds none yet; otherwise nothing. 0, or 263.
int SetZipEntryData(zipentry_info* entry, const void* bytes, uint32_t length);
// Drops the entry's bytes.
void ReleaseZipEntryData(zipentry_info* entry);
// Adds the name to the archive's entry list unless an entry of that name (without regard to case) is there; with
// bytes, they are kept in the entry (flag 2), else the entry is marked written (flag 8). Constant time per call.
// 0, -1 for a null archive or name, 263 when memory runs out.
int ZipRememberEntryName(zipstorage* zip, const char* name, const void* bytes, uint32_t length);
// The entry of that name compared without regard to case (the first of equal names), or null.
zipentry_info* ZipLookupEntryName(zipstorage* zip, const char* name);

// Largest entry size read into memory.
constexpr uint32_t kZipMaxEntrySize = 256u * 1024 * 1024;

// Copies the bytes as the archive. 257 for null or empty input.
int ZipLoadFromBuffer(zipstorage* zip, const void* bytes, uint32_t length);
// Takes the file as the archive (kept open and read as needed, never copied whole first), takes its times and keeps
// its path as the archive name. 257 for a null argument or a file that cannot be opened or is not a regular file;
// 263 when the file is 4 GB or more; 269 when the file's status cannot be read. A file that changes or fails while
// it is read makes that read fail (the entry gives its read error), never a read past what the file holds.
NotesStatus ZipLoadFromFile(zipstorage* zip, const char* path);
// Opens the reader over the buffer. 0, or -1 for a damaged archive: its end record must close the file, a zip64
// end record (when its locator is there) must agree with it, and the central directory must end where they begin,
// hold exactly the entries they count and place every entry's data before it, apart from the others'.
int ZipOpenReader(zipstorage* zip);
// Lists the central directory into zip->entries (replacing any list); the first entry.
zipentry_info* ZipListEntries(zipstorage* zip);
zipentry_info* ZipListEntries(zipstorage* zip, int unused);
// Closes the reader's current entry: 0, -105 when an entry read whole fails its CRC, -102 when no reader or no
// entry is open. The reader itself stays open until the archive is deleted.
int ZipCloseReader(zipstorage* zip);
// Reads the entry's bytes: 0 read, 1 failed (CRC, truncation, size above the cap) or already loaded without force,
// 2 no such entry.
int ZipReadEntry(zipstorage* zip, zipentry_info* entry, int force);
// The entry matching a relative path (the path is rewritten in place), or null.
zipentry_info* ZipFindEntry(zipstorage* zip, char* path);
// Writes every entry below folder (which ends with "/"). 1 before anything is written for a name that would leave
// it (absolute, drive letters, "..", empty components, 256 bytes or more) and for entries whose sizes together
// pass notes.ini ZipMaxExtractBytes (default 4 GB) or, past 64 MB, ZipMaxExpansion times the archive's size
// (default 100; 0 lifts it); 2 when an entry cannot be found; 1 when an entry fails to read or a file cannot be
// created. Nothing is written through a symbolic link: the folders on the way are opened one at a time and a link
// among them (to a folder anywhere) answers 1, as does a name that is there already as a link, a folder, a device
// or a pipe; an existing regular file is replaced. Whenever it answers non-zero, the files it wrote and the folders
// it made are removed again. Entries are streamed to their files, runs of zeros as holes (an entry whose bytes are
// already loaded is written from them unless force is set); nothing is kept.
int ZipExtractAll(zipstorage* zip, int force, const char* folder);

// Decodes the base64 text into the session's shared text and adds the bytes with ZipAddEntry (its flags). 263 when
// the decoded bytes would not fit the shared text (nothing is written).
int ZipAddText(LSXLsiSession* session, zipstorage* zip, const char* entryName, const char* base64, int openNew,
               int close, int stored);

// Adds the image data of an image resource (the design element named resource in the database server!!path) as
// one deflated entry, left open: the data of its image segments, which follow its image header (or the extended
// header of a PNG). 0; 263 when no item object can be made; 1028 when the resource cannot be opened or holds no
// image header followed by an image segment; else the first ZipAddEntry status.
int ZipAddImageResource(LSXLsiSession* session, zipstorage* zip, const char* entryName, const char* server,
                        const char* database, const char* resource);
