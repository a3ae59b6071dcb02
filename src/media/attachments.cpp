// Folder media/: images, attachments, image resources, CD files, editor filters and zip archives. It may use
// richtext/ and what lies below it.
//
// File attachments of a note (see attachments.h).
#include "media/attachments.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "richtext/editrun.h"
#include "platform/ods/ods.h"
#include "platform/records/le.h"
#include "platform/store/objects.h"
#include "platform/store/store.h"
#include "platform/text/charset.h"
#include "platform/time/timedate.h"
#include "richtext/rtitemi.h"
#include "session/itemtext.h"
#include "session/lsxsessi.h"
#include "session/nocase.h"

namespace {

// Finds, lists, reads, creates, copies and removes the file attachments of a note. Each is a
// "$FILE" item whose value holds a type word, a FILEOBJECT and the name, and whose ObjectID leads
// to the bytes stored in the database. Lookups run through Walk, which decodes items with
// ReadEntry and lets a visitor decide when to stop; FindNamed builds the search by name on it.
// Creating and copying store the bytes first, then append the item, and free the new object when a
// step fails. MakeUniqueAttachmentName works from a per-thread cache of names, and AppendTextFile
// writes a text file into a rich-text run.
constexpr NotesStatus kWalkEnd = ERR_ITEM_NOT_FOUND;  // 546
constexpr uint16_t kValueBlockType = 0x8000;
constexpr uint16_t kFileItemFlags = 7;
constexpr uint32_t kCopyPiece = 16384;
// Room for a name with its terminator, so names have at most 255 bytes. Callers' buffers that
// receive a name without a capacity argument must be this large.
constexpr uint32_t kNameField = 256;
// From this length on, CopyAttachmentUnique drops the original stem and builds a short "att" name.
constexpr uint32_t kLongNameBytes = 24;
constexpr uint16_t kOpenFileError = 20029;

// One "$FILE" item as the walks see it.
struct FileEntry {
  // The item's block, which detaching, deleting and extracting take; callers use it after the walk
  // has ended.
  NotesBlockRef item{};
  FILEOBJECT fo{};
  std::string name;  // stored name (FileNameLength bytes)
};

// The lengths are compared first because the byte compare takes one length for both sides.
bool HasName(const FileEntry& e, const char* name, size_t length) {
  return e.name.size() == length && SameBytesNoCase(e.name.data(), name, length);
}

// ASCII letters only; digits, dots and bytes above 127 do not count, which matters to the
// placeholder test.
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Reads the item's value into e. false when the value cannot be locked or is not a file object.
bool ReadEntry(NotesBlockRef value, DWORD length, FileEntry* e) {
  const auto* base = static_cast<const uint8_t*>(NotesLockHandle(value.pool));
  if (base == nullptr) return false;
  // The block is an offset into the locked pool, so this pointer is valid until the unlock below.
  const uint8_t* v = base + value.block;
  // Lengths of the stored form, which can differ from sizeof of the structures in memory; offsets
  // into the value must use these.
  const uint16_t word = NotesOdsLength(ODS_WORD);
  const uint16_t foLength = NotesOdsLength(ODS_FILEOBJECT);
  bool ok = false;
  // The length is tested before the type word is read, so a value too short for both headers is
  // not touched.
  if (length >= static_cast<DWORD>(word) + foLength && le::U16(v) == TYPE_OBJECT) {
    const void* at = v + word;
    // The read moves `at` forward, so the name is found from v instead. The recorded name length
    // is checked against what is left of the value; the subtraction cannot wrap because of the
    // test above.
    if (NotesOdsRead(&at, ODS_FILEOBJECT, &e->fo, 1) == 0 &&
        e->fo.FileNameLength <= length - word - foLength) {
      // The stored name has no terminator, hence the explicit length.
      e->name.assign(reinterpret_cast<const char*>(v + word + foLength), e->fo.FileNameLength);
      ok = true;
    }
  }
  NotesUnlockHandle(value.pool);
  return ok;
}

// Walks the note's "$FILE" items; visit(entry) returns true to stop. A value that cannot be read is passed with
// readable false when wantUnreadable is set (else skipped). Returns 0 when visit stopped, else the walk's status.
template <typename Visit>
NotesStatus Walk(NOTEHANDLE note, Visit visit) {
  NotesBlockRef item{}, value{};
  NotesItemType type = 0;
  DWORD length = 0;
  NotesStatus st = NotesGetItemInfo(note, "$FILE", &item, &type, &value, &length);
  while (st == 0) {
    FileEntry e;
    e.item = item;
    // Unreadable items reach visit too, with readable false. The entry may then be partly filled,
    // so a visitor must test the flag before using name or fo.
    const bool readable = ReadEntry(value, length, &e);
    NotesBlockRef next{}, nextValue{};
    DWORD nextLength = 0;
    // the next item is located before visit may remove this one
    NotesStatus nextStatus = NotesGetNextItemInfo(note, item, "$FILE", &next, &type, &nextValue, &nextLength);
    if (visit(e, readable)) return 0;
    // When no item is left this is normally kWalkEnd, which callers take as the regular end of the
    // list.
    st = nextStatus;
    item = next;
    value = nextValue;
    length = nextLength;
  }
  return st;
}

// First readable attachment with the name.
NotesStatus FindNamed(NOTEHANDLE note, const char* name, size_t length, FileEntry* out) {
  // Returns 0 with *out filled, or the status that ended the walk: kWalkEnd when no readable item
  // has the name. Unreadable items are skipped, not reported.
  return Walk(note, [&](const FileEntry& e, bool readable) {
    if (!readable || !HasName(e, name, length)) return false;
    *out = e;
    return true;
  });
}

// Cuts to fit and always terminates: with a capacity of 256, a 300-byte name keeps 255 bytes. The
// capacity must be at least 1, since capacity - 1 would wrap at 0.
void CopyName(const std::string& name, char* out, size_t capacity) {
  const size_t n = name.size() < capacity - 1 ? name.size() : capacity - 1;
  std::memcpy(out, name.data(), n);
  out[n] = '\0';
}

// Universal id of the note as 32 hex digits.
std::string UnidText(NOTEHANDLE note) {
  ORIGINATORID oid{};
  NotesGetNoteHeader(note, kNoteFieldOriginatorId, &oid);
  char text[40];
  // The second word of each pair is printed first. Four words of eight digits plus the terminator
  // take 33 of the 40 bytes.
  std::snprintf(text, sizeof text, "%08lX%08lX%08lX%08lX", static_cast<unsigned long>(oid.File.Innards[1]),
                static_cast<unsigned long>(oid.File.Innards[0]), static_cast<unsigned long>(oid.Note.Innards[1]),
                static_cast<unsigned long>(oid.Note.Innards[0]));
  return text;
}

void LogReadError(NotesStatus st, const std::string& name, NOTEHANDLE note) {
  NotesLogText("%s: Error reading attached file %s in %s", st, "Drovantix", name.c_str(), UnidText(note).c_str());
}

// Builds the "$FILE" value (type word 3, FILEOBJECT, name) in a new block.
NotesStatus BuildValue(const FILEOBJECT& fo, const std::string& name, DHANDLE* block, DWORD* length) {
  // The counterpart of ReadEntry. The caller must have set fo.FileNameLength to the name's size:
  // the structure is written as given, and ReadEntry later trusts it to find the name's end.
  const uint16_t word = NotesOdsLength(ODS_WORD);
  const uint16_t foLength = NotesOdsLength(ODS_FILEOBJECT);
  *length = static_cast<DWORD>(word + foLength + name.size());
  // On success the block belongs to the caller, who hands it to NotesAppendObjectItem.
  NotesStatus st = NotesAllocHandle(kValueBlockType, *length, block);
  if (st != 0) return st;
  auto* p = static_cast<uint8_t*>(NotesLockHandle(*block));
  if (p == nullptr) {
    NotesFreeHandle(*block);
    return ERR_INVALID_HANDLE;
  }
  le::PutU16(p, 0, TYPE_OBJECT);
  // A separate cursor, because the write moves it; the name's place is computed from p.
  void* at = p + word;
  NotesOdsWrite(ODS_FILEOBJECT, &fo, &at, 1);
  std::memcpy(p + word + foLength, name.data(), name.size());
  NotesUnlockHandle(*block);
  return 0;
}

// Bytes delivered by the extraction, up to a limit.
// The extracted bytes, up to a limit; the buffer grows with what arrives (a recorded size is only the limit: a
// damaged attachment may record far more than it holds). One byte is kept free for the terminator.
struct Gather {
  // Holds room + 1 bytes from malloc or realloc; whoever set up the Gather frees it.
  char* buffer;
  uint32_t limit;
  uint32_t count;
  // Excludes the terminator's byte. The order count <= room <= limit holds after each piece.
  uint32_t room;
};

NotesStatus GatherPiece(const void* data, DWORD length, void* context) {
  auto* g = static_cast<Gather*>(context);
  // Bytes beyond the limit are dropped, yet 0 is returned, so the extraction runs on to its end
  // instead of failing.
  const uint32_t left = g->limit - g->count;
  const uint32_t n = length < left ? length : left;
  if (n == 0) return 0;
  if (g->count + n > g->room) {
    // With a limit of 10000 and pieces of 3000 bytes, room goes to 4096, then 8192, then from a
    // doubled 16384 down to 10000. The 64-bit arithmetic keeps doubling from overflowing, and the
    // cap cannot fall below count + n because n fits what is left.
    uint64_t room = g->room < 4096 ? 4096 : static_cast<uint64_t>(g->room) * 2;
    if (room < static_cast<uint64_t>(g->count) + n) room = static_cast<uint64_t>(g->count) + n;
    if (room > g->limit) room = g->limit;
    char* grown = static_cast<char*>(std::realloc(g->buffer, static_cast<size_t>(room) + 1));
    // A failed realloc leaves the old block in g->buffer, and ReadAttachmentToBuffer frees it when
    // the extraction returns this status.
    if (grown == nullptr) return 263;
    g->buffer = grown;
    g->room = static_cast<uint32_t>(room);
  }
  std::memcpy(g->buffer + g->count, data, n);
  g->count += n;
  return 0;
}

// The real-attachment rule shared by the list and HasRealAttachments: not a renderer part file.
bool IsPartFile(const std::string& name) {
  // The shortest name that qualifies is "mime.htm", 8 bytes; "MIME0012.HTM" qualifies too.
  return name.size() >= 8 && StartsNoCase(name, "mime") && EndsNoCase(name, ".htm");
}

bool IsEmptyPlaceholder(const FileEntry& e) {
  // Both conditions must hold: an empty "notes.txt" ends in a letter and is kept, while an empty
  // "clip.mp3" or an empty unnamed file counts as a placeholder.
  return e.fo.FileSize == 0 && (e.name.empty() || !IsLetter(e.name.back()));
}

// The ".NNN" numbering part before the extension removed; the name itself otherwise.
std::string VariantOf(const std::string& name) {
  // In "photo.001.jpg" the dots are at 9 and 5, three digits lie between them, and the result is
  // "photo.jpg". "photo.12.jpg" and "photo.abc.jpg" come back unchanged.
  const size_t last = name.rfind('.');
  // The test for 0 also keeps last - 1 below from wrapping.
  if (last == std::string::npos || last == 0) return name;
  const size_t before = name.rfind('.', last - 1);
  if (before == std::string::npos) return name;
  if (last - before - 1 != 3) return name;
  for (size_t i = before + 1; i < last; ++i)
    if (name[i] < '0' || name[i] > '9') return name;
  return name.substr(0, before) + name.substr(last);
}

}  // namespace

NotesStatus GetAttachmentName(NOTEHANDLE note, const char* name, uint16_t nameLength, char* output,
                              uint32_t capacity) {
  if (name == nullptr || output == nullptr) return 257;
  // A nameLength of 0 means that the name is NUL-terminated; this holds for FindAttachmentItem as
  // well.
  const size_t length = nameLength ? nameLength : std::strlen(name);
  FileEntry e;
  NotesStatus st = FindNamed(note, name, length, &e);
  if (st != 0) return st;
  // A name that does not fit with its terminator is refused, not cut. What is copied out is the
  // stored spelling, which may differ in case from the one asked for.
  if (e.name.size() + 1 > capacity) return 263;
  CopyName(e.name, output, capacity);
  return 0;
}

NotesStatus FindAttachmentItem(NOTEHANDLE note, const char* name, uint16_t nameLength, NotesBlockRef* item,
                               FILEOBJECT* object) {
  if (name == nullptr) return 257;
  const size_t length = nameLength ? nameLength : std::strlen(name);
  FileEntry e;
  NotesStatus st = FindNamed(note, name, length, &e);
  if (st != 0) return st;
  // Both outputs are optional, so the call can serve as a plain existence test.
  if (item != nullptr) *item = e.item;
  if (object != nullptr) *object = e.fo;
  return 0;
}

NotesStatus ListAttachmentNames(NOTEHANDLE note, std::vector<std::string>* names) {
  if (names == nullptr) return 257;
  names->clear();
  NotesStatus st = Walk(note, [&](const FileEntry& e, bool readable) {
    // Unreadable items are left out silently. If the walk itself fails, the names gathered before
    // that stay in the vector.
    if (readable) names->push_back(e.name);
    return false;
  });
  return st == kWalkEnd ? 0 : st;
}

NotesStatus AppendFileObjectItem(NOTEHANDLE note, const FILEOBJECT& object, const char* name) {
  if (name == nullptr || std::strlen(name) >= kNameField) return 257;
  // Works on a copy, so the caller's object keeps its own name length. The other fields, ObjectID
  // among them, go into the item as given: the stored bytes must already exist.
  FILEOBJECT fo = object;
  fo.FileNameLength = static_cast<uint16_t>(std::strlen(name));
  DHANDLE value = NULLHANDLE;
  DWORD valueLength = 0;
  NotesStatus st = BuildValue(fo, name, &value, &valueLength);
  if (st == 0) st = NotesAppendObjectItem(note, kFileItemFlags, "$FILE", value, valueLength);
  return st;
}

int FindAttachmentByName(NOTEHANDLE note, char* name, int fillFirst, int translate) {
  if (name == nullptr) return 0;
  char text[kNameField] = {};
  size_t length = std::strlen(name);
  // The name asked for is cut to 255 bytes before it is compared.
  if (length > kNameField - 1) length = kNameField - 1;
  std::memcpy(text, name, length);
  // Stored names are LMBCS, so a UTF-8 name has to be translated before the bytes can match. If
  // the character set cannot be loaded or the translation fails, the search goes on with the bytes
  // as passed.
  if (translate && length != 0) {
    NotesCharsetInfo cs = 0;
    if (NotesLoadCharset(kCharsetUtf8, &cs) == 0) {
      char out[kNameField] = {};
      // Goes in as the room available and comes back as the length produced.
      uint16_t outLength = kNameField - 1;
      if (NotesTranslateCharset(text, static_cast<uint16_t>(length), out, &outLength, kTranslateSetToLmbcs, cs) ==
          0) {
        length = outLength < kNameField ? outLength : kNameField - 1;
        std::memcpy(text, out, length);
        text[length] = '\0';
      }
      NotesUnloadCharset(cs);
    }
  }
  int found = 0;
  Walk(note, [&](const FileEntry& e, bool readable) {
    if (!readable) return false;
    if (length == 0) {
      // An empty name without fillFirst matches nothing; the walk ends at the first readable item
      // with found still 0.
      if (!fillFirst) return true;
      // Writes into the caller's name, which must therefore have room for kNameField bytes.
      CopyName(e.name, name, kNameField);
      found = 1;
      return true;
    }
    if (!HasName(e, text, length)) return false;
    found = 1;
    return true;
  });
  return found;
}

int MatchAttachmentName(NOTEHANDLE note, char* name, int fillFirst) {
  if (name == nullptr) return 0;
  const size_t length = std::strlen(name);
  // The last dot splits the name into a beginning and an ending for the looser match below.
  const char* dot = std::strrchr(name, '.');
  int removed = 0;
  Walk(note, [&](const FileEntry& e, bool readable) {
    if (!readable) return false;
    bool match = false;
    if (length == 0) {
      if (!fillFirst) return true;
      CopyName(e.name, name, kNameField);
      match = true;
    } else if (dot == nullptr) {
      // Without a dot the whole name must be equal, apart from case.
      match = HasName(e, name, length);
    } else {
      // With a dot, a stored name matches when it starts with the part before it, ends with the
      // part after it and is no shorter than the name given: "photo.jpg" matches "photo.jpg" and
      // also "photo_2.jpg".
      const size_t baseLength = static_cast<size_t>(dot - name);
      match = length <= e.name.size() && StartsNoCase(e.name, std::string_view(name, baseLength)) && EndsNoCase(e.name, dot + 1);
    }
    if (!match) return false;
    // The first match is detached and the walk stops there, so one call removes one attachment at
    // most. The result is 1 only if the detach succeeded.
    removed = NotesDetachFile(note, e.item) == 0 ? 1 : 0;
    return true;
  });
  return removed;
}

NotesStatus GetAttachmentSize(DBHANDLE db, NOTEHANDLE note, const char* name, uint32_t* size, int storedSize) {
  // With nowhere to put the size the call succeeds without looking, so 0 does not prove that the
  // attachment exists.
  if (size == nullptr) return 0;
  if (name == nullptr) return 257;
  FileEntry e;
  NotesStatus st = FindNamed(note, name, std::strlen(name), &e);
  if (st != 0) return st;
  // Only the exact value 1 asks for the stored size; anything else gives the size recorded in the
  // item. The two can differ, for instance when the stored bytes are compressed.
  if (storedSize != 1) {
    *size = e.fo.FileSize;
    return 0;
  }
  DWORD stored = 0;
  st = NotesGetObjectSize(db, e.fo.ObjectID, e.fo.ObjectType, &stored);
  if (st == 0) *size = stored;
  return st;
}

NotesStatus GetAttachmentCompression(DBHANDLE, NOTEHANDLE note, const char* name, uint16_t* compression) {
  if (compression == nullptr) return 0;
  if (name == nullptr) return 257;
  FileEntry e;
  NotesStatus st = FindNamed(note, name, std::strlen(name), &e);
  if (st == 0) *compression = e.fo.CompressionType;
  return st;
}

NotesStatus GetAttachmentTimesAndSize(NOTEHANDLE note, const char* name, TIMEDATE* created, TIMEDATE* modified,
                                      uint32_t* size) {
  if (note == NULLHANDLE || name == nullptr || (created == nullptr && modified == nullptr && size == nullptr))
    return 0;
  const size_t length = std::strlen(name);
  // The visitor never stops the walk, so among several attachments of the same name the last one
  // supplies the values. The status is the one that ended the walk, whether or not a name matched.
  return Walk(note, [&](const FileEntry& e, bool readable) {
    if (readable && HasName(e, name, length)) {
      if (created) *created = e.fo.FileCreated;
      if (modified) *modified = e.fo.FileModified;
      if (size) *size = e.fo.FileSize;
    }
    return false;
  });
}

NotesStatus ReadAttachmentToBuffer(NOTEHANDLE note, const char* name, char** buffer, uint32_t* size,
                                   int deleteItem) {
  if (buffer == nullptr || name == nullptr) return 257;
  *buffer = nullptr;
  FileEntry e;
  NotesStatus st = FindNamed(note, name, std::strlen(name), &e);
  if (st != 0) return st;
  // never more than the store keeps, whatever the recorded size says
  const uint32_t limit = e.fo.FileSize < kMaxObjectSize ? e.fo.FileSize : kMaxObjectSize;
  // Starts with the terminator's byte alone, so an empty attachment still yields a valid empty
  // string. The caller releases the result with std::free.
  Gather g{static_cast<char*>(std::malloc(1)), limit, 0, 0};
  if (g.buffer == nullptr) return 263;
  st = NotesExtractFileToCallback(note, e.item, nullptr, 0, GatherPiece, &g);
  if (st != 0) {
    LogReadError(st, e.name, note);
    std::free(g.buffer);
    return st;
  }
  char* data = g.buffer;
  data[g.count] = '\0';
  *buffer = data;
  // The count of bytes that arrived, which can be lower than the size the item records.
  if (size) *size = g.count;
  // Reached only after the bytes are in memory; a failed read leaves the item in place. The status
  // of the deletion is not passed on.
  if (deleteItem) NotesDeleteItemByBlock(note, e.item);
  return 0;
}

NotesStatus GetFirstAttachmentName(NOTEHANDLE note, char* output, uint32_t capacity) {
  if (output == nullptr || capacity == 0) return 257;
  // Walk returns 0 whenever the visitor stops it, so a buffer that is too small has to be carried
  // out in this separate result.
  NotesStatus result = 0;
  NotesStatus st = Walk(note, [&](const FileEntry& e, bool readable) {
    if (!readable) return false;
    if (e.name.size() + 1 > capacity) result = 263;
    else CopyName(e.name, output, capacity);
    return true;
  });
  return st != 0 ? st : result;
}

NotesStatus CreateAttachmentBFB(DBHANDLE db, NOTEHANDLE note, const char* name, const void* data, uint32_t length) {
  // Null data is accepted for a length of 0, which makes an empty attachment.
  if (name == nullptr || (data == nullptr && length != 0) || std::strlen(name) >= kNameField) return 257;
  DWORD objectId = 0;
  NotesStatus st = NotesAllocObject(db, length, 1, 0, &objectId);
  // The mask keeps the low 14 bits, the error code itself, without the flag bits above it.
  if (st != 0) return st & 0x3FFF;
  // the bytes first: a failed write leaves no item behind
  if (length != 0) {
    DHANDLE bytes = NULLHANDLE;
    st = NotesAllocHandle(kValueBlockType, length, &bytes);
    if (st == 0) {
      void* p = NotesLockHandle(bytes);
      std::memcpy(p, data, length);
      NotesUnlockHandle(bytes);
      st = NotesWriteObject(db, objectId, bytes, 0, length);
      NotesFreeHandle(bytes);
    }
    if (st != 0) {
      // No item refers to the object yet, so it would be left behind unreachable if it were not
      // freed here.
      NotesFreeObject(db, objectId);
      return st & 0x3FFF;
    }
  }
  FILEOBJECT fo{};
  fo.ObjectType = kObjectTypeFile;
  // The link from the item to its bytes.
  fo.ObjectID = objectId;
  // Cannot be truncated, since names of 256 bytes or more were refused at the start.
  fo.FileNameLength = static_cast<uint16_t>(std::strlen(name));
  fo.FileSize = length;
  NotesCurrentTime(&fo.FileCreated);
  fo.FileModified = fo.FileCreated;
  DHANDLE value = NULLHANDLE;
  DWORD valueLength = 0;
  st = BuildValue(fo, name, &value, &valueLength);
  // The item is added to the open note only; saving the note is left to the caller.
  if (st == 0) st = NotesAppendObjectItem(note, kFileItemFlags, "$FILE", value, valueLength);
  if (st != 0) {
    NotesFreeObject(db, objectId);
    return st & 0x3FFF;
  }
  return 0;
}

NotesStatus CopyAttachmentUnique(DBHANDLE db, NOTEHANDLE source, NOTEHANDLE target, const char* name,
                                 char* newName) {
  if (name == nullptr || newName == nullptr) return 257;
  const size_t length = std::strlen(name);
  // Too long to be stored, so it is answered like a name that is not there.
  if (length >= kNameField) return kStatusNotFoundCopy;
  FileEntry src;
  NotesStatus st = FindNamed(source, name, length, &src);
  if (st == kWalkEnd) return kStatusNotFoundCopy;
  if (st != 0) return st;

  // a free name in the target note
  auto taken = [&](const std::string& candidate) {
    // Case is ignored here, so "Report.pdf" in the target blocks "report.pdf".
    FileEntry e;
    return FindNamed(target, candidate.data(), candidate.size(), &e) == 0;
  };
  // The wanted name is kept if it is free in the target; numbering starts only on a clash.
  std::string chosen = name;
  if (taken(chosen)) {
    const char* dot = std::strrchr(name, '.');
    const std::string extension = dot ? dot : "";
    const std::string stem(name, length - extension.size());
    chosen.clear();
    for (uint32_t n = 2; n <= kMaxUniqueNumber && chosen.empty(); ++n) {
      // "report.pdf" has 10 bytes and becomes "report_2.pdf", then "report_3.pdf".
      // "quarterly-sales-figures.xlsx" has 28 and becomes "att2.xlsx".
      std::string candidate = length < kLongNameBytes ? stem + "_" + std::to_string(n) + extension
                                                      : "att" + std::to_string(n) + extension;
      if (candidate.size() < kNameField && !taken(candidate)) chosen = candidate;
    }
    // No number up to kMaxUniqueNumber gave a free name; nothing has been allocated yet.
    if (chosen.empty()) return kStatusNotFoundCopy;
  }

  DWORD storedSize = 0;
  // The stored size, not FileSize: the bytes are copied in their stored form without unpacking.
  // One database handle serves both objects, so source and target must be notes of that database.
  st = NotesGetObjectSize(db, src.fo.ObjectID, src.fo.ObjectType, &storedSize);
  if (st != 0) return st;
  DWORD objectId = 0;
  st = NotesAllocObject(db, storedSize, 1, 0, &objectId);
  if (st != 0) return st & 0x3FFF;

  // the stored bytes, piece by piece, before the note changes
  for (DWORD offset = 0; offset < storedSize && st == 0;) {
    // Bounds the memory used per round: 40000 bytes are copied as 16384, 16384 and 7232.
    const DWORD piece = storedSize - offset < kCopyPiece ? storedSize - offset : kCopyPiece;
    DHANDLE read = NULLHANDLE;
    st = NotesReadObject(db, src.fo.ObjectID, offset, piece, &read);
    if (st != 0) {
      LogReadError(st, src.name, source);
      // A failed read has delivered no block, so the release at the end of the round must be
      // skipped.
      break;
    }
    DHANDLE write = NULLHANDLE;
    st = NotesAllocHandle(kValueBlockType, piece, &write);
    if (st == 0) {
      std::memcpy(NotesLockHandle(write), NotesLockHandle(read), piece);
      NotesUnlockHandle(read);
      NotesUnlockHandle(write);
      st = NotesWriteObject(db, objectId, write, offset, piece);
      NotesFreeHandle(write);
    }
    NotesFreeHandle(read);
    offset += piece;
  }
  if (st != 0) {
    NotesFreeObject(db, objectId);
    return st;
  }

  FILEOBJECT fo{};
  fo.ObjectType = src.fo.ObjectType;
  fo.ObjectID = objectId;
  fo.FileNameLength = static_cast<uint16_t>(chosen.size());
  fo.HostType = src.fo.HostType;
  // Must match the source, because the stored bytes were copied as they are; another value would
  // make them be unpacked wrongly.
  fo.CompressionType = src.fo.CompressionType;
  fo.FileAttributes = src.fo.FileAttributes;
  fo.Flags = src.fo.Flags;
  // The recorded size also comes from the source, not from storedSize.
  fo.FileSize = src.fo.FileSize;
  DHANDLE value = NULLHANDLE;
  DWORD valueLength = 0;
  st = BuildValue(fo, chosen, &value, &valueLength);
  if (st == 0) st = NotesAppendObjectItem(target, kFileItemFlags, "$FILE", value, valueLength);
  if (st != 0) {
    NotesFreeObject(db, objectId);
    return st & 0x3FFF;
  }
  // Filled in before the save, so the caller has the new name even when the update returns an
  // error. The buffer needs kNameField bytes.
  CopyName(chosen, newName, kNameField);
  // Not forced: a target another process saved since it was opened keeps that save (the conflict is the answer).
  return NotesUpdateNote(target, 0);
}

NotesStatus ListNoteAttachments(LSXLsiSession* session, NOTEHANDLE note, uint16_t charset, attachchain_info** list,
                                int variants, const std::vector<std::string>* keep) {
  if (list == nullptr) return 257;
  attachchain_info* head = nullptr;
  // Points at the link to fill next, so nodes are appended in item order without a special case
  // for the first.
  attachchain_info** tail = &head;
  NotesStatus result = 0;
  NotesStatus st = Walk(note, [&](const FileEntry& e, bool readable) {
    if (!readable) {
      // One unreadable item ends the listing with 263.
      result = 263;
      return true;
    }
    if (IsPartFile(e.name)) return false;
    // Needs at least one character before the nine of ".icon.gif".
    if (e.name.size() >= 10 && EndsNoCase(e.name, ".icon.gif")) return false;
    // A name in keep, compared without case, shields a placeholder from the removal below.
    bool kept = false;
    if (keep != nullptr)
      for (const std::string& k : *keep)
        kept = kept || (k.size() == e.name.size() && SameBytesNoCase(k.data(), e.name.data(), k.size()));
    if (!kept && IsEmptyPlaceholder(e)) {
      // Listing changes the note: placeholders are detached on the way. Walk has already located
      // the next item, so it can go on.
      NotesDetachFile(note, e.item);
      return false;
    }
    auto* node = NewAttachmentChainNode();
    if (node == nullptr) {
      result = 263;
      return true;
    }
    *tail = node;
    tail = &node->next;
    CopyName(e.name, node->name, sizeof node->name);
    const uint16_t nativeLength = TranslateFromLMBCS(session, node->name, kTextTerminated, node->native_name,
                                                     sizeof node->native_name, charset, 0);
    if (variants) {
      const std::string variant = VariantOf(node->name);
      // The variant is used only when the numbering part was really removed and the translated
      // name has more than 5 units as counted by TranslateFromLMBCS; otherwise both variant fields
      // repeat the name.
      if (nativeLength > 5 && variant != node->name) {
        CopyName(variant, node->variant, sizeof node->variant);
        TranslateFromLMBCS(session, node->variant, kTextTerminated, node->native_variant,
                           sizeof node->native_variant, charset, 0);
      } else {
        CopyName(node->name, node->variant, sizeof node->variant);
        std::memcpy(node->native_variant, node->native_name, sizeof node->native_variant);
      }
    }
    return false;
  });
  *list = head;
  // The list has been handed over before the status is judged, so the caller must release it with
  // FreeAttachmentList after an error as well.
  if (result != 0) return result;
  return st == kWalkEnd || st == 0 ? 0 : st;
}

void FreeAttachmentList(attachchain_info* list) {
  while (list != nullptr) {
    // Read before the node is freed, since the link lies inside it.
    attachchain_info* next = list->next;
    std::free(list);
    list = next;
  }
}

int HasRealAttachments(void*, NOTEHANDLE note) {
  int real = 0;
  Walk(note, [&](const FileEntry& e, bool readable) {
    // Ends the search, so the answer is 0 if no real attachment came before the unreadable item.
    if (!readable) return true;
    if (IsPartFile(e.name) || (e.name.size() == 13 && SameBytesNoCase(e.name.data(), "unchecked.gif", 13))) return false;
    // The exact opposite of IsEmptyPlaceholder; the two must be changed together, or files that
    // count as real here would be removed there.
    if (e.fo.FileSize != 0 || (!e.name.empty() && IsLetter(e.name.back()))) {
      real = 1;
      return true;
    }
    return false;
  });
  return real;
}

NotesStatus RemoveEmptyAttachments(NOTEHANDLE note, int flag) {
  if (!flag) return 0;
  NotesStatus result = 0;
  NotesStatus st = Walk(note, [&](const FileEntry& e, bool readable) {
    if (!readable) {
      result = 263;
      return true;
    }
    if (IsEmptyPlaceholder(e)) {
      // The first detach that fails ends the walk and its status is returned; placeholders removed
      // before it stay removed.
      NotesStatus d = NotesDetachFile(note, e.item);
      if (d != 0) {
        result = d;
        return true;
      }
    }
    return false;
  });
  if (result != 0) return result;
  return st == kWalkEnd || st == 0 ? 0 : st;
}

uint32_t GetFileLength(int fd) {
  struct stat st;
  // A failed fstat gives 0, which a caller cannot tell from an empty file.
  if (::fstat(fd, &st) != 0 || st.st_size < 0) return 0;
  // Sizes beyond 32 bits are capped at 4294967295 instead of wrapping.
  return st.st_size > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
}

NotesStatus AppendTextFile(const char* path, uint16_t lineBufferSize, editrun_info* ai) {
  if (ai == nullptr || ai->session == nullptr) return 257;
  FILE* f = path ? std::fopen(path, "r") : nullptr;
  if (f == nullptr) {
    // The error is recorded in two places, the run's chunk (when it has a slot for it) and the run
    // itself, besides the status returned.
    if (uint16_t* own = RunChunkOf(ai).own_error) *own = kOpenFileError;
    ai->own_error = kOpenFileError;
    return 259;
  }
  // fgets keeps one byte for the terminator, so a size below 2 would leave no room for text and
  // the loop could not advance. The upper bound is the size of the session's shared buffer, whose
  // contents this call overwrites.
  uint32_t size = lineBufferSize < 2 ? 2 : lineBufferSize;
  if (size > kSharedTextSize) size = kSharedTextSize;
  char* text = ai->session->shared_text;
  const void* header = nullptr;
  ZeltoRTItem* item = RunChunkOf(ai).item;
  if (item != nullptr && item->state != nullptr) header = &item->state->default_text_header;
  while (std::fgets(text, static_cast<int>(size), f) != nullptr) {
    // Cuts at the line end, also for "\r\n". A line longer than the buffer arrives in pieces, each
    // becoming a paragraph: at size 10, a line of 20 characters gives 9, 9 and 2.
    const size_t n = std::strcspn(text, "\r\n");
    text[n] = '\0';
    NotesStatus st = WriteTextRun(text, static_cast<uint32_t>(n), header, &ai->writer);
    if (st != 0) {
      std::fclose(f);
      return st;
    }
    // a paragraph break unless this piece ended the file
    if (std::feof(f)) break;
    // The paragraph record ends the current paragraph, and the reference that follows gives the
    // next one its paragraph attributes. A file whose last line ends in a newline gets this break
    // after it too, because fgets stops at the newline before the end is seen.
    WriteCDRecord(ai->paragraph_record, SIG_CD_PARAGRAPH, sizeof ai->paragraph_record, &ai->writer);
    st = WriteCDRecord(ai->current_pab_reference, SIG_CD_PABREFERENCE, sizeof ai->current_pab_reference,
                       &ai->writer);
    if (st != 0) {
      std::fclose(f);
      return st;
    }
  }
  std::fclose(f);
  return 0;
}

// ---- names in use, kept between calls ----

namespace {

std::string LowerName(const std::string& name) {
  std::string key(name);
  // The cast to unsigned char keeps bytes above 127 from turning negative. Case folding covers
  // ASCII only.
  for (char& c : key) c = static_cast<char>(FoldAsciiCase(static_cast<unsigned char>(c)));
  return key;
}

// The attachment names of the note asked about last (lower-cased), the last "$FILE" item taken in, and per
// extension the number to try first. Items are only ever added at a note's end, so the items after the last one
// taken in are the new ones; a cache of another note, or whose last item is no longer where it was, is built
// again from a whole walk. Names of attachments removed since stay in it (a name is only ever skipped too often).
struct NameCache {
  bool valid = false;
  // Handle and note id are compared together, since a handle value can be given out again for
  // another note.
  NOTEHANDLE note = NULLHANDLE;
  NOTEID id = 0;
  bool has_last = false;
  // Where CatchUp resumes; it is used only after LastItemStillThere has confirmed it.
  NotesBlockRef last{};
  std::string last_name;
  std::unordered_set<std::string> names;
  // Keyed by the lower-cased extension, so ".GIF" and ".gif" share one counter.
  std::unordered_map<std::string, uint32_t> next;
};
// One cache per thread, so no locking is needed; it covers a single note, and switching between
// notes rebuilds it.
thread_local NameCache t_names;

bool LastItemStillThere(const NameCache& c) {
  char itemName[16] = {};
  NotesItemType type = 0;
  NotesBlockRef value{};
  DWORD length = 0;
  // The block may be gone or hold another item by now, so the item name is checked first and then
  // the attachment's name.
  if (NotesQueryItem(c.last, itemName, sizeof itemName, nullptr, nullptr, &type, &value, &length) != 0 ||
      std::strcmp(itemName, "$FILE") != 0)
    return false;
  FileEntry e;
  return ReadEntry(value, length, &e) && e.name == c.last_name;
}

// Brings the cache up to the note's items.
void CatchUp(NOTEHANDLE note) {
  NameCache& c = t_names;
  NOTEID id = 0;
  NotesGetNoteHeader(note, kNoteFieldId, &id);
  if (!(c.valid && c.note == note && c.id == id && (!c.has_last || LastItemStillThere(c)))) {
    // Resets the numbering counters along with the names.
    c = NameCache{};
    c.valid = true;
    c.note = note;
    c.id = id;
  }
  NotesBlockRef item{}, value{};
  NotesItemType type = 0;
  DWORD length = 0;
  // Starts right after the last item taken in, or at the first item for a fresh cache, so repeated
  // calls on a growing note read just the additions.
  NotesStatus st = c.has_last ? NotesGetNextItemInfo(note, c.last, "$FILE", &item, &type, &value, &length)
                              : NotesGetItemInfo(note, "$FILE", &item, &type, &value, &length);
  for (; st == 0; st = NotesGetNextItemInfo(note, item, "$FILE", &item, &type, &value, &length)) {
    FileEntry e;
    // An unreadable item does not become the resume point; if nothing readable follows, it is
    // tried again on the next call.
    if (!ReadEntry(value, length, &e)) continue;
    c.names.insert(LowerName(e.name));
    c.has_last = true;
    c.last = item;
    c.last_name = e.name;
  }
}

}  // namespace

bool MakeUniqueAttachmentName(NOTEHANDLE note, const std::string& name, const std::string& extension, uint32_t limit,
                              std::string* out) {
  CatchUp(note);
  NameCache& c = t_names;
  // The insert tests and reserves in one step. The name counts as used from now on, even if the
  // caller never attaches a file under it.
  if (c.names.insert(LowerName(name)).second) {
    *out = name;
    return true;
  }
  const std::string key = LowerName(extension);
  // A new extension starts at 0. With "pic.gif" taken, the first clash gives "Att0.gif" and the
  // next "Att1.gif", without trying 0 again.
  uint32_t& n = c.next[key];
  for (; n < limit; ++n) {
    const std::string candidate = "Att" + std::to_string(n) + extension;
    if (candidate.size() <= 255 && c.names.insert(LowerName(candidate)).second) {
      *out = candidate;
      // Moves past the number just used; the return would otherwise skip the loop's own increment.
      ++n;
      return true;
    }
  }
  // Numbers below the limit are used up: *out is untouched and the counter stays where it is, so
  // the next clash with this extension and limit fails at once.
  return false;
}
