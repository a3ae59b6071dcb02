// Connecting, creating and copying items.
#include "richtext/connect.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/ods/ods.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/store/store.h"
#include "richtext/dbaccess.h"
#include "richtext/fonttable.h"
#include "richtext/hooks.h"
#include "richtext/itemcopy.h"
#include "richtext/loader.h"
#include "richtext/rtitemi.h"
#include "session/log.h"
#include "session/lsxsessi.h"
#include "session/nocase.h"

namespace {

// The import's MIME conversion (richtext_hooks); 257 while there is none.
NotesStatus ConvertFromMime(ZeltoRTItem* item) {
  return richtext_hooks.convert_from_mime != nullptr ? richtext_hooks.convert_from_mime(item) : ERR_FILE_OPEN;
}

// Copies a name of 1 to 256 characters; otherwise leaves it empty and, when `error`, sets own error 20012.
void SetName(ZeltoRTItem* item, char** field, const char* value, bool error) {
  std::free(*field);
  *field = nullptr;
  const size_t n = value != nullptr ? strnlen(value, kItemNameMax + 1) : 0;
  if (n >= 1 && n <= kItemNameMax) {
    *field = strdup(value);
  } else {
    *field = strdup("");
    if (error) item->own_error = kConnectNameError;
  }
}

// Closes what an earlier connect owned, drops its cached records and clears the results of the last operation.
// Items that borrowed the closed note are detached first, as when the item is destroyed. An owned note equal to
// `keep` (the note the new connect is given) stays open and owned; returns whether that happened.
bool StartConnect(ZeltoRTItem* item, NOTEHANDLE keep = NULLHANDLE) {
  RefreshDebugLevel();
  rtitem_info* state = item->state;
  if (state != nullptr && state->commit_pending) item->Commit();  // appends held in memory go to the old note
  bool kept = false;
  if (state != nullptr && !state->borrowed_handles && item->note != NULLHANDLE && item->note == keep) {
    kept = true;
  } else if (state != nullptr && !state->borrowed_handles) {
    if (item->note != NULLHANDLE) {
      DetachBorrowers(item);
      NotesCloseNote(item->note);
    }
    if (item->db != NULLHANDLE) NotesCloseDatabase(item->db);
  }
  if (!kept) {
    item->note = NULLHANDLE;
    item->db = NULLHANDLE;
  }
  if (state != nullptr) {
    if (state->loaded != nullptr) DestroyRecordList(item->session, state->loaded);
    if (state->output != nullptr) DestroyRecordList(item->session, state->output);
    state->loaded = nullptr;
    state->output = nullptr;
    state->commit_status = 0;
  }
  item->connected = 0;
  item->last_status = 0;
  item->own_error = 0;
  return kept;
}

bool ItemExists(const ZeltoRTItem* item) {
  return item->note != NULLHANDLE && item->item_name != nullptr && item->item_name[0] != '\0' &&
         NotesGetItemInfo(item->note, item->item_name, nullptr, nullptr, nullptr, nullptr) == NOERROR;
}

// The common result rule.
NotesStatus Finish(const ZeltoRTItem* item) {
  if (item->last_status != 0) return item->last_status;
  return item->own_error != 0 ? ERR_FILE_OPEN : 0;
}

// Handles, server and path of an item in a note that is already open (the handles are borrowed).
void TakeOpenNote(ZeltoRTItem* item, NOTEHANDLE note) {
  item->note = note;
  DBHANDLE db = NULLHANDLE;
  NOTEID id = 0;
  NotesGetNoteHeader(note, kNoteFieldDatabase, &db);
  NotesGetNoteHeader(note, kNoteFieldId, &id);
  item->db = db;
  item->note_id = id;
  std::free(item->server_name);
  item->server_name = strdup("");
  char* path = item->session != nullptr ? item->session->scratch1 : nullptr;
  char local[kMaxPath + 1];
  if (path == nullptr) path = local;
  path[0] = '\0';
  if (NotesGetDatabasePath(db, path, nullptr) != NOERROR) path[0] = '\0';
  std::free(item->database_path);
  item->database_path = strdup(path);
  if (item->state != nullptr) item->state->borrowed_handles = 1;
}

// Opens the database and note named by the item's server and path, with owned handles, for a rich-text item that
// is not connected yet.
void OpenNamedNote(ZeltoRTItem* item, NOTEID noteId) {
  item->note_id = noteId;
  if (item->state != nullptr) {
    item->state->container_mode = kContainerRichText;
    item->state->borrowed_handles = 0;
  }
  item->last_status =
      OpenDatabaseAndNote(item->session, item->server_name, item->database_path, noteId, nullptr, nullptr, nullptr,
                          &item->db, &item->note, 0, item->auto_decrypt, &item->attachment_key);
  item->connected = 0;
}

// The start of a connect by server, database path, note ID and item name: the note opened, nothing connected.
void StartNamedConnect(ZeltoRTItem* item, const char* server, const char* database, NOTEID noteId,
                       const char* itemName) {
  StartConnect(item);
  SetName(item, &item->server_name, server, false);
  SetName(item, &item->database_path, database, true);
  SetName(item, &item->item_name, itemName, true);
  OpenNamedNote(item, noteId);
}

// The start of a connect to an item of a note that is already open: the handles are borrowed, nothing connected.
void StartBackendConnect(ZeltoRTItem* item, NOTEHANDLE openNote, const char* itemName, uint16_t mode) {
  const bool kept = StartConnect(item, openNote);
  TakeOpenNote(item, openNote);
  // The item's own note, given again, stays the item's to close.
  if (kept && item->state != nullptr) item->state->borrowed_handles = 0;
  SetName(item, &item->item_name, itemName, true);
  if (item->state != nullptr) item->state->container_mode = mode;
  item->connected = 0;
}

// The item's default chunk goes (the chunk engine destroys it).
void DropDefaultChunk(ZeltoRTItem* item) {
  ZeltoRTChunk* old = item->default_chunk;
  item->default_chunk = nullptr;
  if (old != nullptr && richtext_hooks.delete_chunk != nullptr) richtext_hooks.delete_chunk(old);
}

// The default chunk "Everything" on this item (the chunk engine's hook).
void EnsureDefaultChunk(ZeltoRTItem* item) {
  if (richtext_hooks.ensure_default_chunk != nullptr) richtext_hooks.ensure_default_chunk(item);
}

// The universal ID of the note as "%08lX%08lX%08lX%08lX" (file part high half first, then the note part).
void UnidText(NOTEHANDLE note, char* out, size_t size) {
  ORIGINATORID oid{};
  NotesGetNoteHeader(note, kNoteFieldOriginatorId, &oid);
  std::snprintf(out, size, "%08lX%08lX%08lX%08lX", static_cast<unsigned long>(oid.File.Innards[1]),
                static_cast<unsigned long>(oid.File.Innards[0]), static_cast<unsigned long>(oid.Note.Innards[1]),
                static_cast<unsigned long>(oid.Note.Innards[0]));
}

void ShowAndLog(const char* text) {
  ReportHostMessage(text);
  NotesLogText("%s", 0, text);
}

// Writes a blank value holding `text` in place of the item (deleting the old one) from a 65,406-byte block.
NotesStatus WriteBlank(ZeltoRTItem* item, const char* text, uint32_t textLength) {
  const uint32_t size = 2 + kPabLengthMargins + sizeof(CDPABREFERENCE) + sizeof(CDTEXT) + textLength + 2;
  if (size > kValueBlockBytes) return ERR_MEMORY;
  DHANDLE block = NULLHANDLE;
  uint8_t* p = nullptr;
  NotesStatus st = AllocLockedBlock(size, &block, &p);
  if (st != NOERROR) return st;
  const uint32_t length = BuildBlankRichTextValue(item, text, textLength, p, size);
  if (ItemExists(item)) NotesDeleteItem(item->note, item->item_name);
  NotesUnlockHandle(block);
  if (length == 0) {
    NotesFreeHandle(block);
    return ERR_MEMORY;
  }
  return NotesAppendItemFromBlock(item->note, 0, item->item_name, block, length);
}

// Appends the pieces of a file-resource value into p (sized by FileResourceValueLength); read(piece, n) fills
// n bytes and answers how many it gave.
template <class Read>
uint32_t WriteFileResource(uint8_t* p, const char* extension, uint32_t extensionLength, uint32_t size, Read read) {
  uint32_t at = 0;
  le::PutU16(p, at, TYPE_COMPOSITE);
  at += 2;
  uint32_t headerLength = sizeof(CDFILEHEADER) + extensionLength;
  if (headerLength & 1u) ++headerLength;
  CdWriteHeader(p + at, CdForm::Long, SIG_CD_FILEHEADER, headerLength);
  le::PutU16(p + at, offsetof(CDFILEHEADER, FileExtLen), static_cast<uint16_t>(extensionLength));
  le::PutU32(p + at, offsetof(CDFILEHEADER, FileDataSize), size);
  le::PutU32(p + at, offsetof(CDFILEHEADER, SegCount), (size + kFileSegmentPiece - 1) / kFileSegmentPiece);
  std::memcpy(p + at + sizeof(CDFILEHEADER), extension, extensionLength);
  at += headerLength;
  uint32_t done = 0;
  while (done < size) {
    const uint32_t want = size - done < kFileSegmentPiece ? size - done : kFileSegmentPiece;
    uint8_t* seg = p + at;
    const uint32_t got = read(seg + sizeof(CDFILESEGMENT), want);
    if (got == 0) break;
    CdWriteHeader(seg, CdForm::Long, SIG_CD_FILESEGMENT, sizeof(CDFILESEGMENT) + got);
    le::PutU16(seg, offsetof(CDFILESEGMENT, DataSize), static_cast<uint16_t>(got));
    le::PutU16(seg, offsetof(CDFILESEGMENT, SegSize), static_cast<uint16_t>((got + 1) & ~1u));
    at += sizeof(CDFILESEGMENT) + got;
    if (got & 1u) p[at++] = 0;
    done += got;
  }
  return at;
}

// A file-resource value from a reader of `size` bytes into the item, replacing it.
template <class Read>
NotesStatus CreateFileResource(ZeltoRTItem* item, const char* extension, uint32_t size, Read read) {
  const uint32_t extensionLength = extension != nullptr ? static_cast<uint32_t>(strnlen(extension, 0xFFFF)) : 0;
  if (size > kFileResourceMax || FileResourceValueLength(extensionLength, size) > kValueBlockBytes) return ERR_MEMORY;
  DHANDLE block = NULLHANDLE;
  uint8_t* p = nullptr;
  NotesStatus st = AllocLockedBlock(kValueBlockBytes, &block, &p);
  if (st != NOERROR) return st;
  st = NotesSetItemNumber(item->note, "$FileSize", size);
  const uint32_t length = WriteFileResource(p, extension ? extension : "", extensionLength, size, read);
  if (ItemExists(item)) NotesDeleteItem(item->note, item->item_name);
  NotesUnlockHandle(block);
  if (st != NOERROR) {
    NotesFreeHandle(block);
    return st;
  }
  return NotesAppendItemFromBlock(item->note, 0, item->item_name, block, length);
}

}  // namespace


uint32_t BuildBlankRichTextValue(const ZeltoRTItem* item, const char* text, uint32_t textLength, uint8_t* block,
                                 uint32_t capacity) {
  const uint16_t pabLength = static_cast<uint16_t>(NotesOdsLength(ODS_CDPABDEFINITION) + 12);
  const uint16_t refLength = sizeof(CDPABREFERENCE);
  const uint32_t runLength = sizeof(CDTEXT) + textLength;
  const uint32_t total = 2 + pabLength + refLength + runLength + (runLength & 1u);
  if (block == nullptr || total > capacity || runLength > 0xFFFF) return 0;
  std::memset(block, 0, total);
  uint8_t* p = block;
  le::PutU16(p, 0, TYPE_COMPOSITE);
  p += 2;
  CdWriteHeader(p, CdForm::Word, SIG_CD_PABDEFINITION, pabLength);
  le::PutU16(p, offsetof(CDPABDEFINITION, PABID), 1);
  le::PutU16(p, offsetof(CDPABDEFINITION, LeftMargin), 1440);
  le::PutU16(p, offsetof(CDPABDEFINITION, FirstLineLeftMargin), 1440);
  le::PutU16(p, offsetof(CDPABDEFINITION, Tab), 720);
  le::PutU16(p, offsetof(CDPABDEFINITION, Flags), 0x0100);
  le::PutU16(p, offsetof(CDPABDEFINITION, Flags2), 0x0494);
  const uint16_t margins[6] = {1440, 0, 1440, 0, 0, 100};
  for (int i = 0; i < 6; ++i) le::PutU16(p, kPabExtLeftOffset + 2 * i, margins[i]);
  p += pabLength;
  CdWriteHeader(p, CdForm::Byte, SIG_CD_PABREFERENCE, refLength);
  le::PutU16(p, offsetof(CDPABREFERENCE, PABID), 1);
  p += refLength;
  CdWriteHeader(p, CdForm::Word, SIG_CD_TEXT, runLength);
  const rtitem_textheader& header = item->state->default_text_header;
  const FONTID font{header.font.face, header.font.attrib, header.font.color, header.font.size};
  std::memcpy(p + offsetof(CDTEXT, FontID), &font, sizeof font);
  if (textLength > 0) std::memcpy(p + sizeof(CDTEXT), text, textLength);
  p += runLength + (runLength & 1u);
  return static_cast<uint32_t>(p - block);
}

uint64_t FileResourceValueLength(uint32_t extensionLength, uint64_t size) {
  const uint64_t pieces = (size + kFileSegmentPiece - 1) / kFileSegmentPiece;
  return 2 + sizeof(CDFILEHEADER) + extensionLength + (extensionLength & 1u) + pieces * sizeof(CDFILESEGMENT) + size +
         pieces;  // at most one pad byte per piece
}

NotesStatus ZeltoRTItem::Connect(const char* server, const char* database, NOTEID noteId, const char* itemName,
                                 int create, const char* unused) {
  (void)unused;
  StartNamedConnect(this, server, database, noteId, itemName);
  if (last_status == NOERROR) {
    if (ItemExists(this)) {
      connected = 1;
      last_status = InitialFontTable();
    } else if (create && CreateBlankRichTextItem() == NOERROR) {
      connected = 1;
      last_status = InitialFontTable();
    }
  }
  return Finish(this);
}

NotesStatus ZeltoRTItem::Create(const char* server, const char* database, NOTEID noteId, const char* itemName,
                                int replace, const char* unused) {
  (void)unused;
  StartNamedConnect(this, server, database, noteId, itemName);
  if (last_status != NOERROR) return last_status;
  if (replace || !ItemExists(this)) CreateBlankRichTextItem();
  if (ItemExists(this)) {
    connected = 1;
    last_status = InitialFontTable();
  }
  return Finish(this);
}

NotesStatus ZeltoRTItem::CopyItem(const char* server, const char* database, NOTEID noteId, const char* itemName,
                                  int unused) {
  (void)server;
  (void)unused;
  if (database == nullptr || *database == '\0' || itemName == nullptr || *itemName == '\0') return kConnectNameError;
  // The current server and path stay; keep copies, since the restart frees nothing of them but the handles.
  StartConnect(this);
  OpenNamedNote(this, noteId);
  return Finish(this);
}

NotesStatus ZeltoRTItem::ConnectBackend(NOTEHANDLE openNote, const char* itemName, int create) {
  StartBackendConnect(this, openNote, itemName, kContainerRichText);
  if (ItemExists(this)) {
    NotesItemType type = GetItemDataType(note, item_name);
    if (type == TYPE_COMPOSITE) {
      connected = 1;
    } else if (type == TYPE_MIME_PART) {
      DetachFilesBySuffix(note, ".icon.gif");
      LogTraceAbove(1, "Drovantix ConvertFromMIMEBackend by ConnectBackend converted %s [line %d]", item_name, 5590);
      NotesStatus st = ConvertFromMime(this);
      if (st == kMimeTablesTooDeep) {
        last_status = st;
        return st;
      }
      type = GetItemDataType(note, item_name);
      if (type == TYPE_COMPOSITE) {
        connected = 1;
      } else {
        char unid[40];
        UnidText(note, unid, sizeof unid);
        char text[160];
        std::snprintf(text, sizeof text, "Cannot connect to item of type %ld in note %s.  Not rich text!",
                      static_cast<long>(type), unid);
        ShowAndLog(text);
        // The item stays as stored and unconnected; the conversion's failure (no readable text part, a damaged
        // part, a character set or memory missing) is the connect's result.
        last_status = st;
        return st;
      }
    } else {
      ConnectBackendInternal(this, item_name);
      return last_status;
    }
  } else if (create && CreateBlankRichTextItem() == NOERROR) {
    connected = 1;
  }
  if (connected) InitialFontTable();
  if (last_status != 0) return last_status;
  if (own_error != 0) return ERR_FILE_OPEN;
  EnsureDefaultChunk(this);
  return 0;
}

NotesStatus ZeltoRTItem::ConnectMimeBackend(NOTEHANDLE openNote, const char* itemName, int unused,
                                            const char* unusedText) {
  (void)unused;
  (void)unusedText;
  StartBackendConnect(this, openNote, itemName, kContainerMimeInPlace);
  if (ItemExists(this)) {
    const NotesItemType type = GetItemDataType(note, item_name);
    if (type == TYPE_MIME_PART) {
      connected = 1;
    } else {
      char text[96];
      std::snprintf(text, sizeof text, "Cannot connect to item of type %ld.  Not MIME!", static_cast<long>(type));
      ShowAndLog(text);
    }
  }
  if (connected) InitialFontTable();
  if (last_status != 0) return last_status;
  if (own_error != 0) return ERR_FILE_OPEN;
  if (connected) {
    EnsureDefaultChunk(this);
  } else {
    DropDefaultChunk(this);
  }
  return 0;
}

NotesStatus ZeltoRTItem::CreateBackend(NOTEHANDLE openNote, const char* itemName, int replace) {
  StartBackendConnect(this, openNote, itemName, kContainerRichText);
  if (replace || !ItemExists(this)) CreateBlankRichTextItem();
  if (ItemExists(this)) {
    connected = 1;
    InitialFontTable();
  }
  if (last_status != 0) return last_status;
  if (own_error != 0) return ERR_FILE_OPEN;
  EnsureDefaultChunk(this);
  return 0;
}

void ZeltoRTItem::ConnectBackendInternal(ZeltoRTItem* other, const char* itemName) {
  ConnectBackendInternalExt(other, itemName, kContainerRichText);
}

void ZeltoRTItem::ConnectBackendInternalExt(ZeltoRTItem* other, const char* itemName, uint16_t mode) {
  if (mode != kContainerRichText && mode != kContainerMimeInPlace) {
    connected = 0;
    last_status = ERR_FILE_OPEN;
    return;
  }
  const NOTEHANDLE otherNote = other != nullptr ? other->note : NULLHANDLE;
  if (otherNote == NULLHANDLE) {
    connected = 0;
    last_status = 259;
    return;
  }
  const bool owned = state != nullptr && !state->borrowed_handles && note == otherNote;
  if (other != this) StartConnect(this, otherNote);
  TakeOpenNote(this, otherNote);
  if (owned && state != nullptr) state->borrowed_handles = 0;
  if (itemName != nullptr && (item_name == nullptr || std::strcmp(item_name, itemName) != 0))
    SetName(this, &item_name, itemName, true);
  if (state != nullptr) {
    state->image_data = 0;
    state->design_element = 0;
    if (item_name != nullptr && NoCaseCmpN(item_name, "$Body", 5) == 0) state->design_element = 1;
    if (item_name != nullptr && NoCaseCmp(item_name, "$ImageData") == 0) {
      state->design_element = 1;
      state->image_data = 1;
    }
    state->container_mode = mode;
  }
  connected = 0;
  if (ItemExists(this)) {
    const NotesItemType type = GetItemDataType(note, item_name);
    if ((type == TYPE_COMPOSITE && mode == kContainerRichText) ||
        (type == TYPE_MIME_PART && mode == kContainerMimeInPlace)) {
      connected = 1;
    } else if (type == TYPE_MIME_PART && mode == kContainerRichText) {
      LogTraceAbove(1, "Drovantix ConvertFromMIMEBackend by ConnectBackendInternal converted %s [line %d]", item_name,
                    5995);
      const NotesStatus st = ConvertFromMime(this);
      if (GetItemDataType(note, item_name) == TYPE_COMPOSITE) connected = 1;
      // A conversion that left the item as stored leaves its failure as the last status.
      if (st == kMimeTablesTooDeep || (st != 0 && !connected)) last_status = st;
    } else if (mode == kContainerRichText && !ItemHasTextForm(note, item_name)) {
      // A value with no text (a type without one, or damaged past its type's shape) stays as stored, unconnected.
      last_status = ERR_BAD_DATA;
    } else if (mode == kContainerRichText) {
      // The value becomes the text of the new rich text (list entries joined by ",").
      char* text = session != nullptr ? session->shared_text : nullptr;
      char local[1];
      uint16_t length = 0;
      if (text != nullptr) {
        const uint16_t size = static_cast<uint16_t>(
            kItemTextTakeOver + 1 < sizeof session->shared_text ? kItemTextTakeOver + 1 : sizeof session->shared_text);
        length = NotesItemToText(note, item_name, text, size, ',');
        session->text_length = length;
      } else {
        text = local;
        local[0] = '\0';
      }
      NotesDeleteItem(note, item_name);
      NotesStatus st = WriteBlank(this, text, length);
      if (st == NOERROR) connected = 1;
      else last_status = st;
    }
    if (!connected) {
      char message[96];
      std::snprintf(message, sizeof message, "Cannot connect to item of type %ld.  Not rich text",
                    static_cast<long>(type));
      ShowAndLog(message);
    }
  }
  if (!connected || mode != kContainerRichText) return;
  InitialFontTable();
  EnsureDefaultChunk(this);
}

void ZeltoRTItem::ReconnectBackendInternal() {
  DropDefaultChunk(this);
  connected = 0;
  if (!ItemExists(this) && CreateBlankRichTextItem() != NOERROR) return;
  connected = 1;
  InitialFontTable();
  EnsureDefaultChunk(this);
}

NotesStatus ZeltoRTItem::CopyBackend(NOTEHANDLE target, const char* targetName, int replace) {
  if (target == NULLHANDLE || targetName == nullptr || *targetName == '\0') return ERR_NOT_FOUND;
  const bool existed = GetItemDataType(target, targetName) != 0 ||
                       NotesGetItemInfo(target, targetName, nullptr, nullptr, nullptr, nullptr) == NOERROR;
  // An existing target is replaced only when asked; a missing one receives the copy.
  if (existed && !replace) return 0;
  ZeltoRTItem* temp = new (std::nothrow) ZeltoRTItem(session);
  if (temp == nullptr || temp->state == nullptr) {
    delete temp;
    return ERR_FILE_OPEN;
  }
  // The temporary item borrows the target note without writing anything into it: the copy itself replaces the
  // target item once it is complete, so a failed copy leaves the target as it was.
  StartBackendConnect(temp, target, targetName, kContainerRichText);
  if (existed && GetItemDataType(target, targetName) == TYPE_COMPOSITE) {
    temp->connected = 1;
    temp->InitialFontTable();
  }
  const int sameNote = db == temp->db && note == temp->note;
  NotesStatus st = CopyRichTextItem(this, temp, sameNote, 0);
  if (st == NOERROR) {
    temp->modified = 1;
    if (temp->auto_save || (sameNote && auto_save)) st = NotesUpdateNote(target, kUpdateForce);
  } else if (st == kCopyNothing) {
    st = 0;
  }
  delete temp;
  return st;
}

NotesStatus ZeltoRTItem::CopyFromBackend(NOTEHANDLE source, const char* sourceName, int unused) {
  (void)unused;
  if (source == NULLHANDLE || sourceName == nullptr || *sourceName == '\0') return ERR_NOT_FOUND;
  ZeltoRTItem* temp = new (std::nothrow) ZeltoRTItem(session);
  if (temp == nullptr || temp->state == nullptr) {
    delete temp;
    return ERR_FILE_OPEN;
  }
  temp->ConnectBackend(source, sourceName, 0);
  if (!temp->connected) {
    delete temp;
    return ERR_FILE_OPEN;
  }
  const int sameNote = db == temp->db && note == temp->note;
  // The copy removes this item's old value (and the objects it owns) only once the whole source was copied.
  NotesStatus st = CopyRichTextItem(temp, this, sameNote, 0);
  delete temp;
  return st == kCopyNothing ? 0 : st;
}

NotesStatus ZeltoRTItem::CreateBlankRichTextItem() {
  if (note == NULLHANDLE || state == nullptr) return ERR_INVALID_HANDLE;
  return WriteBlank(this, nullptr, 0);
}

NotesStatus ZeltoRTItem::CreateFileResourceRichTextItem(const char* extension, const char* path) {
  if (note == NULLHANDLE || state == nullptr) return ERR_INVALID_HANDLE;
  if (path == nullptr) return 259;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 259;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return 259;
  }
  if (st.st_size > static_cast<off_t>(kFileResourceMax)) {
    ::close(fd);
    return ERR_MEMORY;
  }
  // At most the measured size is read, whatever the file does meanwhile.
  NotesStatus status = CreateFileResource(this, extension, static_cast<uint32_t>(st.st_size),
                                          [fd](uint8_t* out, uint32_t n) -> uint32_t {
                                            uint32_t got = 0;
                                            while (got < n) {
                                              ssize_t r = ::read(fd, out + got, n - got);
                                              if (r < 0 && errno == EINTR) continue;
                                              if (r <= 0) break;
                                              got += static_cast<uint32_t>(r);
                                            }
                                            return got;
                                          });
  ::close(fd);
  return status;
}

NotesStatus ZeltoRTItem::CreateFileResourceRichTextItemFromBuffer(const char* extension, const void* data,
                                                                  uint32_t length) {
  if (note == NULLHANDLE || state == nullptr) return ERR_INVALID_HANDLE;
  if (length > kFileResourceMax) return ERR_MEMORY;
  if (data == nullptr && length > 0) return ERR_BAD_ARGUMENT;
  const uint8_t* from = static_cast<const uint8_t*>(data);
  uint32_t offset = 0;
  return CreateFileResource(this, extension, length, [from, &offset](uint8_t* out, uint32_t n) -> uint32_t {
    std::memcpy(out, from + offset, n);
    offset += n;
    return n;
  });
}

void RestartItemConnect(ZeltoRTItem* item) { StartConnect(item); }
