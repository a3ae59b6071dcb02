// Database, note and design-element access.
#include "richtext/dbaccess.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/records/le.h"
#include "platform/store/store.h"
#include "platform/time/timedate.h"
#include "richtext/rtitemi.h"
#include "session/log.h"
#include "session/lsxsessi.h"
#include "session/property.h"
#include "session/nocase.h"

// Opens databases, notes and design elements through the platform calls and returns plain handles
// that the caller must close. Names go through one lookup, FindDesign, which the finders, the
// openers and the creation of design notes share. A note opened under a new name becomes an
// unsaved copy with its own identity, while CreateDesignElementNote saves its note and closes
// everything before it returns. A failed open leaves the output handle null, so cleanup can test
// handles against 0. User messages go to the host, and a session, when there is one, supplies the
// message buffer and holds the last status text.
const char kFormFlagPattern[] = "-FQMUGXWy#i:|@0nK;g~%z^";
const char kCustomControlFlagPattern[] = "*g;";
const char kXPageFlagPattern[] = "+g-K[];`";
const char kDuderuScriptLibFlagPattern[] = "(+s-jh.*";
const char kPageFlagPattern[] = "(+-*W";
const char kStyleSheetFlagPattern[] = "+=";
const char kSubformFlagPattern[] = "(+U-40n*";
const char kThemeFlagPattern[] = "*~Cg";
const char kViewFlagPattern[] = "-G40n^";

// Both sizes include the terminating zero: 23 pattern characters make 24, and 8 make 9. An
// accidental edit that changes the length of either pattern stops the build.
static_assert(sizeof(kFormFlagPattern) == 24 && sizeof(kXPageFlagPattern) == 9);

namespace {

// Formats a message into the session's first scratch buffer (a local one without a session) and shows it.
void Show(LSXLsiSession* session, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Longer texts are cut to kScratchSize. With a session the text is built in scratch1, so an
// argument must not itself point into scratch1: vsnprintf may not read from the buffer it writes.
void Show(LSXLsiSession* session, const char* format, ...) {
  char local[kScratchSize];
  char* buffer = session != nullptr ? session->scratch1 : local;
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, kScratchSize, format, args);
  va_end(args);
  ReportHostMessage(buffer);
}

// The platform's text of a status into the session's message area (when there is a session).
void LoadStatusText(LSXLsiSession* session, NotesStatus status) {
  // The size passed on comes from sizeof, so message_text has to remain an array member; with a
  // pointer this would become the size of the pointer.
  if (session != nullptr)
    NotesErrorText(0, ErrorNumber(status), session->message_text, static_cast<uint16_t>(sizeof session->message_text));
}

// Null and "" count as the same thing, so callers may pass either for an argument they leave out.
bool Empty(const char* text) { return text == nullptr || *text == '\0'; }

// An empty pattern selects the lookup by name and class alone; otherwise the design flags must
// match too. *id is written only on success, and id may be null when just the existence matters,
// as in NameCopy.
NotesStatus FindDesign(DBHANDLE db, const char* name, uint16_t noteClass, const char* pattern, NOTEID* id) {
  NOTEID found = 0;
  NotesStatus st = Empty(pattern) ? NotesFindDesignNote(db, name, noteClass, &found)
                                  : NotesFindDesignNoteByFlags(db, name, noteClass, pattern, &found, 0);
  if (st == NOERROR && id != nullptr) *id = found;
  return st;
}

// Turns the lookup's status into 1 or 0, so every failure reads as "not found" here. An empty name
// answers 0 without a lookup, and *noteId keeps its old value whenever the answer is 0.
int Finder(DBHANDLE db, const char* name, uint16_t noteClass, const char* pattern, NOTEID* noteId) {
  if (Empty(name)) return 0;
  NOTEID id = 0;
  if (FindDesign(db, name, noteClass, pattern, &id) != NOERROR) return 0;
  if (noteId != nullptr) *noteId = id;
  return 1;
}

// Acts only when the caller asked for decryption and the note is sealed; otherwise key is not
// touched. The status of the decryption is not passed on, so the openers return the note either
// way.
void Decrypt(NOTEHANDLE note, int decrypt, rtitem_attachment_key* key) {
  if (decrypt && NotesIsNoteSealed(note)) NotesDecryptNote(note, 0, key);
}

// The limit counts bytes, not characters.
std::string Cut(const std::string& text, size_t limit) { return text.size() > limit ? text.substr(0, limit) : text; }

// Gives the unsaved copy its name and flags (steps of a copy under a new name).
NotesStatus NameCopy(LSXLsiSession* session, DBHANDLE db, NOTEHANDLE copy, const char* flagPattern,
                     const char* newName) {
  // Without a session or its globals there are no options, and the copy is then treated as if
  // "DesignToHTML=" were not set.
  const char* options = session != nullptr && session->globals != nullptr ? session->globals->current_options
                                                                          : nullptr;
  // One byte more than the limit leaves room for the terminating zero. The same buffer serves the
  // later yes/no options as work space.
  char value[kPropertyShortLimit + 1];
  // True when the option is present with a value other than "No" in any case. It also implies that
  // options is not null, which the two GetPropertyYesNo calls below depend on.
  const bool designToHtml =
      options != nullptr && GetPropertyValue(options, "DesignToHTML=", value, kPropertyShortLimit) &&
      NoCaseCmp(value, "No") != 0;
  std::string name = Cut(newName, kCopyNameMax);
  if (!designToHtml) {
    // Tries the plain name first, then the name with 1, 2 and so on appended, until a lookup no
    // longer succeeds. With "Order" and "Order1" taken, the copy becomes "Order2". With
    // DesignToHTML on, this search is skipped and the name is used as given, cut to kCopyNameMax.
    for (int n = 0; n <= kCopyNameCandidates; ++n) {
      std::string candidate = n == 0 ? Cut(newName, kCopyNameMax) : Cut(newName + std::to_string(n), kCopyNameMax);
      name = candidate;
      if (FindDesign(db, candidate.c_str(), kNoteClassForm, flagPattern, nullptr) != NOERROR) break;
    }
  }
  // "$Flags": 'w' and 'n' removed from its first 64 characters, then one letter appended.
  char letter = 0;
  // A copy made without DesignToHTML gets 'n'. With it, HideFromWeb is asked first and wins over
  // HideFromNotes; when neither is on, letter stays 0 and "$Flags" is left as copied.
  if (!designToHtml) letter = 'n';
  else if (GetPropertyYesNo(options, "HideFromWeb=", value, 0)) letter = 'n';
  else if (GetPropertyYesNo(options, "HideFromNotes=", value, 0)) letter = 'w';
  NotesStatus st = NOERROR;
  if (letter != 0) {
    char flags[512];
    WORD n = NotesGetItemText(copy, "$Flags", flags, sizeof flags);
    std::string kept;
    // Removing old letters first keeps the new one from being doubled or contradicted: "CnQw" with
    // letter 'n' becomes "CQn". Characters from index 64 on are kept whatever they are, and with n
    // at 0 the item holds just the letter.
    for (WORD i = 0; i < n; ++i)
      if (i >= 64 || (flags[i] != 'w' && flags[i] != 'n')) kept.push_back(flags[i]);
    kept.push_back(letter);
    st = NotesSetItemText(copy, "$Flags", kept.c_str(), static_cast<WORD>(kept.size()));
  }
  // Both items receive the same name, the one found free above. Nothing is saved here; the changes
  // live in the open copy.
  if (st == NOERROR) st = NotesSetItemText(copy, "$TITLE", name.c_str(), static_cast<WORD>(name.size()));
  if (st == NOERROR) st = NotesSetItemText(copy, "$$ScriptName", name.c_str(), static_cast<WORD>(name.size()));
  return st;
}

// Base name of a design name: after the last '/', else after the last '\'; the whole name otherwise.
std::string BaseName(const std::string& name) {
  size_t cut = name.rfind('/');
  // A backslash counts only when there is no slash at all, so "a\b/c.gif" gives "c.gif" and
  // "a/b\c.gif" gives "b\c.gif".
  if (cut == std::string::npos) cut = name.rfind('\\');
  // A name that ends in the separator has nothing after it, so "images/" comes back whole instead
  // of empty.
  if (cut == std::string::npos || cut + 1 >= name.size()) return name;
  return name.substr(cut + 1);
}

// Extension from the last '.' on, lower case; empty without a '.'.
std::string Extension(const std::string& name) {
  size_t dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  // Lowering only A to Z keeps the result independent of the locale; the comparisons in
  // WriteDesignItems expect lower case with the dot, such as ".css".
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

// The length is passed as a WORD, so the text must stay below 65536 bytes.
NotesStatus SetText(NOTEHANDLE note, const char* name, const std::string& text) {
  return NotesSetItemText(note, name, text.c_str(), static_cast<WORD>(text.size()));
}

// The document record of a form's "$Info" in stored form.
NotesStatus AppendInfo(NOTEHANDLE note) {
  // Starting from zeros leaves the fields not set below at 0. The le helpers write at byte
  // offsets, so the layout does not depend on the padding of a struct.
  uint8_t rec[24] = {};
  le::PutU8(rec, 0, 0x86);
  le::PutU8(rec, 1, sizeof rec);
  le::PutU16(rec, 2, 1);       // paper colour
  le::PutU16(rec, 4, 0x0080);  // form flags
  le::PutU16(rec, 12, 1);      // paper colour, palette form
  // Deleting first leaves the note with a single "$Info". The status is ignored because a new note
  // normally has no such item.
  NotesDeleteItem(note, "$Info");
  return NotesAppendItem(note, 0, "$Info", TYPE_COMPOSITE, rec, sizeof rec);
}

// The items of a new design note of the kind; kDesignKindUnknown for another kind.
NotesStatus WriteDesignItems(NOTEHANDLE note, const char* kind, const std::string& name) {
  // The order matters twice: the index into names is cast to Kind, and the kinds up to
  // kSharedField are the ones that get "$Info". A new kind has to be placed with both in mind, and
  // the loop bound of 6 adjusted.
  enum Kind { kForm, kSubform, kPage, kSharedField, kImage, kFile, kNone } k = kNone;
  const char* const names[] = {"Form", "Subform", "Page", "Shared Field", "Image Resource", "File Resource"};
  for (int i = 0; i < 6; ++i)
    if (kind != nullptr && NoCaseCmp(kind, names[i]) == 0) k = static_cast<Kind>(i);
  // Leaves before any item is written, so an unknown kind does not change the note.
  if (k == kNone) return kDesignKindUnknown;
  NotesStatus st = SetText(note, "$TITLE", name);
  if (st == NOERROR && k <= kSharedField) st = AppendInfo(note);
  // A default for all kinds; the file resource branch below sets "6" afterwards.
  if (st == NOERROR) st = SetText(note, "$DesignerVersion", "5");
  const std::string base = BaseName(name);
  const std::string ext = Extension(name);
  switch (k) {
    case kForm:
    case kSharedField:
      if (st == NOERROR) st = SetText(note, "$Flags", "");
      break;
    case kSubform:
      if (st == NOERROR) st = SetText(note, "$Flags", "CUA3");
      break;
    case kPage:
      if (st == NOERROR) st = SetText(note, "$Flags", "C34WQ");
      break;
    case kImage:
      if (st == NOERROR) st = SetText(note, "$Flags", "34CiQ");
      if (st == NOERROR) st = SetText(note, "$ImageNames", base);
      if (st == NOERROR) st = NotesSetItemNumber(note, "$ImagesWide", 1);
      if (st == NOERROR) st = NotesSetItemNumber(note, "$ImagesHigh", 1);
      if (st == NOERROR) st = NotesSetItemNumber(note, "$ImagesColorize", 0);
      break;
    case kFile: {
      const bool html = ext == ".htm" || ext == ".html";
      // The extension picks the flags, with ".css" tested first. For "site/Index.HTM" the
      // extension is ".htm", so html is true: the note gets "345Cg>Q", "$FileNames" is "Index.HTM"
      // and "$MimeType" is "text/html". A ".css" file gets its own flags but no "$MimeType".
      if (st == NOERROR) st = SetText(note, "$Flags", ext == ".css" ? "D34C=Q" : html ? "345Cg>Q" : "345CgQ");
      if (st == NOERROR) st = SetText(note, "$FlagsExt", "D");
      if (st == NOERROR) st = SetText(note, "$FileNames", base);
      if (st == NOERROR) st = SetText(note, "$DesignerVersion", "6");
      if (st == NOERROR && (html || ext == ".txt")) st = SetText(note, "$MimeType", html ? "text/html" : "text/plain");
      if (st == NOERROR) {
        TIMEDATE now;
        NotesCurrentTime(&now);
        // As with "$Info", the old item goes first so that only one remains. The time is stored as
        // the raw TIMEDATE value.
        NotesDeleteItem(note, "$FileModDT");
        st = NotesAppendItem(note, kItemSummary, "$FileModDT", TYPE_TIME, &now, sizeof now);
      }
      break;
    }
    default:
      break;
  }
  return st;
}

}  // namespace

uint16_t DesignClassForPattern(const char* pattern) {
  // The whole string has to be "*". A longer pattern that merely starts with it, such as "*g;",
  // still means the form class, and so does null.
  return pattern != nullptr && std::strcmp(pattern, "*") == 0 ? kNoteClassField : kNoteClassForm;
}

NotesStatus OpenDatabaseByName(LSXLsiSession* session, const char* server, const char* path, DBHANDLE* db) {
  // Cleared before any check, so the caller sees a null handle on every failing path.
  if (db != nullptr) *db = NULLHANDLE;
  if (Empty(path)) {
    ReportHostMessage("VEXIL: Invalid database name");
    return ERR_NOT_FOUND;
  }
  if (db == nullptr) return ERR_BAD_ARGUMENT;
  char netPath[kDbPathBufferSize] = {};
  const char* open = path;
  // A server name that is empty or starts with a blank means a local database, and path is then
  // opened as it stands.
  if (!Empty(server) && server[0] != ' ') {
    NotesStatus st = NotesBuildNetPath(nullptr, server, path, netPath);
    if (st != NOERROR) {
      LoadStatusText(session, st);
      ReportHostMessage("VEXIL: Invalid server-database name");
      return st;
    }
    // netPath must outlive this block because open points into it; that is why it is declared
    // outside.
    open = netPath;
  }
  NotesStatus st = NotesOpenDatabase(open, db);
  if (st != NOERROR) {
    ReportHostMessage("VEXIL: Unable to open database.");
    LoadStatusText(session, st);
    *db = NULLHANDLE;
  }
  return st;
}

NotesStatus OpenNoteOrDesignElement(LSXLsiSession* session, DBHANDLE db, NOTEID noteId, const char* designName,
                                    const char* flagPattern, const char* newName, NOTEHANDLE* note, DWORD openFlags,
                                    int decrypt, rtitem_attachment_key* key) {
  if (note == nullptr) return ERR_BAD_ARGUMENT;
  *note = NULLHANDLE;
  // A design name takes precedence: the ID found replaces the noteId passed in, which is used only
  // when there is no name.
  if (!Empty(designName)) {
    NOTEID id = 0;
    NotesStatus st = FindDesign(db, designName, DesignClassForPattern(flagPattern), flagPattern, &id);
    if (st != NOERROR) {
      if (!suppress_messages_flag) Show(session, "VEXIL: Unable to find design element '%s'.", designName);
      return st;
    }
    noteId = id;
  }
  NOTEHANDLE opened = NULLHANDLE;
  // Both ways of opening include kOpenExpand; openFlags of 0 merely selects the simpler call.
  NotesStatus st = openFlags == 0 ? NotesOpenNote(db, noteId, kOpenExpand, &opened)
                                  : NotesOpenNoteWithOptions(db, noteId, openFlags | kOpenExpand, 0, nullptr, &opened);
  if (st != NOERROR) {
    ReportHostMessage("VEXIL: Unable to find note using NoteID.");
    char text[1025];
    NotesErrorText(0, ErrorNumber(st), text, sizeof text);
    ReportHostMessage(text);
    return st;
  }
  // Done before copying, so a copy is taken from the decrypted note.
  Decrypt(opened, decrypt, key);
  if (Empty(newName)) {
    *note = opened;
    return NOERROR;
  }
  NOTEHANDLE copy = NULLHANDLE;
  st = NotesCopyNote(opened, &copy);
  // The original is closed whether or not the copy succeeded, so from here on there is just one
  // note to look after.
  NotesCloseNote(opened);
  if (st != NOERROR) return st;
  ORIGINATORID oid{};
  // A new originator ID and a note ID of 0 detach the copy from its source. Without them, a later
  // save would address the original note instead of adding a new one.
  st = NotesNewOriginatorId(db, &oid);
  if (st == NOERROR) st = NotesSetNoteHeader(copy, kNoteFieldOriginatorId, &oid);
  const NOTEID none = 0;
  if (st == NOERROR) st = NotesSetNoteHeader(copy, kNoteFieldId, &none);
  if (st == NOERROR) st = NameCopy(session, db, copy, flagPattern, newName);
  // A half-prepared copy is closed here and *note stays null, so the caller has nothing to
  // release.
  if (st != NOERROR) {
    NotesCloseNote(copy);
    return st;
  }
  *note = copy;
  return NOERROR;
}

NotesStatus OpenDatabaseAndNote(LSXLsiSession* session, const char* server, const char* path, NOTEID noteId,
                                const char* designName, const char* flagPattern, const char* newName, DBHANDLE* db,
                                NOTEHANDLE* note, DWORD openFlags, int decrypt, rtitem_attachment_key* key) {
  if (db == nullptr || note == nullptr) return ERR_BAD_ARGUMENT;
  *note = NULLHANDLE;
  NotesStatus st = OpenDatabaseByName(session, server, path, db);
  if (st != NOERROR) return st;
  st = OpenNoteOrDesignElement(session, *db, noteId, designName, flagPattern, newName, note, openFlags, decrypt, key);
  // Gives back the database opened above, so the caller owns either both handles or neither.
  if (st != NOERROR) {
    NotesCloseDatabase(*db);
    *db = NULLHANDLE;
    *note = NULLHANDLE;
  }
  return st;
}

NotesStatus OpenNoteByUNID(LSXLsiSession* session, DBHANDLE db, const UNIVERSALNOTEID* unid, NOTEHANDLE* note,
                           WORD openFlags, int decrypt, rtitem_attachment_key* key) {
  (void)session;
  if (note == nullptr) return ERR_BAD_ARGUMENT;
  *note = NULLHANDLE;
  NOTEHANDLE opened = NULLHANDLE;
  // A null ID takes the same path as a failed open, including the message. Unlike in
  // OpenNoteOrDesignElement, openFlags is passed on unchanged, so a caller that wants expansion
  // has to ask for it.
  NotesStatus st = unid == nullptr ? ERR_BAD_ARGUMENT : NotesOpenNoteByUnid(db, unid, openFlags, &opened);
  if (st != NOERROR) {
    ReportHostMessage("VEXIL: Unable to find note using Universal ID.");
    return st;
  }
  Decrypt(opened, decrypt, key);
  *note = opened;
  return NOERROR;
}

NotesItemType GetItemDataType(NOTEHANDLE note, const char* itemName) {
  // The answer 0 covers a null note, an empty name and a failed query alike.
  if (note == NULLHANDLE || Empty(itemName)) return 0;
  NotesItemType type = 0;
  if (NotesGetItemInfo(note, itemName, nullptr, &type, nullptr, nullptr) != NOERROR) return 0;
  return type;
}

NotesStatus CloseNoteAndDatabase(DBHANDLE db, NOTEHANDLE note) {
  // The note goes first because it belongs to the open database. Either handle may be null, which
  // lets callers use this after a partly failed open.
  if (note != NULLHANDLE) NotesCloseNote(note);
  if (db != NULLHANDLE) NotesCloseDatabase(db);
  return NOERROR;
}

// On success the block stays locked, and the caller must unlock and free it; *p is valid only
// while the lock is held. *p is null on every failure.
NotesStatus AllocLockedBlock(uint32_t size, DHANDLE* handle, uint8_t** p) {
  *p = nullptr;
  NotesStatus st = NotesAllocHandle(kMemBlockType, size, handle);
  if (st != NOERROR) return st;
  *p = static_cast<uint8_t*>(NotesLockHandle(*handle));
  if (*p == nullptr) {
    NotesFreeHandle(*handle);
    *handle = NULLHANDLE;
    return ERR_MEMORY;
  }
  return NOERROR;
}

// The finders ignore the session and differ only in note class and flag pattern.
int FindCustomControl(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* id) {
  return Finder(db, name, kNoteClassForm, kCustomControlFlagPattern, id);
}
int FindXPage(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* id) {
  return Finder(db, name, kNoteClassForm, kXPageFlagPattern, id);
}
int FindForm(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* id) {
  return Finder(db, name, kNoteClassForm, kFormFlagPattern, id);
}
int FindDuderuScriptLibrary(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* id) {
  // Script libraries are looked up in the filter class, not the form class.
  return Finder(db, name, kNoteClassFilter, kDuderuScriptLibFlagPattern, id);
}
int FindJavaScriptLibrary(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* id, int client) {
  // A nonzero client selects "+h", zero selects "+.".
  return Finder(db, name, kNoteClassFilter, client ? "+h" : "+.", id);
}
int FindPage(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* id) {
  return Finder(db, name, kNoteClassForm, kPageFlagPattern, id);
}
int FindSharedField(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* id) {
  // The null pattern makes this a lookup by name and class alone, as the field class already tells
  // shared fields apart.
  return Finder(db, name, kNoteClassField, nullptr, id);
}
int FindStyleSheet(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* id) {
  return Finder(db, name, kNoteClassForm, kStyleSheetFlagPattern, id);
}
int FindSubform(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* id) {
  return Finder(db, name, kNoteClassForm, kSubformFlagPattern, id);
}
int FindTheme(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* id) {
  return Finder(db, name, kNoteClassForm, kThemeFlagPattern, id);
}
int FindView(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* id) {
  // The only finder that searches the view class.
  return Finder(db, name, kNoteClassView, kViewFlagPattern, id);
}

NotesStatus CreateDesignElementNote(LSXLsiSession* session, const char* kind, const char* server, const char* path,
                                    const char* designName, const char* flagPattern, const char* itemName,
                                    int overwrite) {
  DBHANDLE db = NULLHANDLE;
  NotesStatus st = OpenDatabaseByName(session, server, path, &db);
  if (st != NOERROR) {
    if (!suppress_messages_flag)
      Show(session, "VEXIL: Database '%s' on server '%s' could not be accessed.", path ? path : "",
           server ? server : "");
    return st;
  }
  const std::string name = designName != nullptr ? designName : "";
  const uint16_t noteClass = DesignClassForPattern(flagPattern);
  NOTEID id = 0;
  // An empty name is not looked up, so it leads to a new note each time.
  const bool found = !name.empty() && FindDesign(db, name.c_str(), noteClass, flagPattern, &id) == NOERROR;
  NOTEHANDLE note = NULLHANDLE;
  if (found) {
    // The existing note has not been opened yet, so only the database needs closing.
    if (!overwrite) {
      if (!suppress_messages_flag) Show(session, "VEXIL: %s '%s' already exists.", kind ? kind : "", name.c_str());
      NotesCloseDatabase(db);
      return kDesignElementExists;
    }
    // Overwriting keeps the existing note and its other items: just itemName is removed, and kind
    // is not checked on this path. An item that was not there is no error.
    st = NotesOpenNote(db, id, kOpenExpand, &note);
    if (st == NOERROR && !Empty(itemName)) {
      NotesStatus del = NotesDeleteItem(note, itemName);
      if (del != NOERROR && del != ERR_ITEM_NOT_FOUND) st = del;
    }
  } else {
    st = NotesCreateNote(db, &note);
    if (st == NOERROR) st = WriteDesignItems(note, kind, name);
    // The class comes from the pattern, not from kind, so the caller must pass a pair that fits,
    // such as "*" with "Shared Field".
    if (st == NOERROR) st = NotesSetNoteHeader(note, kNoteFieldClass, &noteClass);
  }
  // Saved only when every step before succeeded. After an unknown kind, for example, the new note
  // is closed unsaved and the database stays unchanged.
  if (st == NOERROR) st = NotesUpdateNote(note, 0);
  CloseNoteAndDatabase(db, note);
  return st;
}
