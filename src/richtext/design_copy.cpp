// The dependencies of the design element an item is connected to: reported, or copied into another database with
// the element, the database theme's style sheets and (through the import's scan) what its source text names.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/records/types.h"
#include "platform/store/store.h"
#include "richtext/dbaccess.h"
#include "richtext/hooks.h"
#include "richtext/rtitemi.h"
#include "session/itemtext.h"
#include "session/log.h"
#include "session/lsxsessi.h"
#include "session/property.h"

namespace {

constexpr NotesStatus kNotDesign = 257;
constexpr NotesStatus kNoScanner = 257;
constexpr NotesStatus kSameReplica = 1283;
constexpr WORD kIconNote = kNoteClassDefault | kNoteClassIcon;
constexpr WORD kDeleteFlags = 1;
constexpr size_t kNameSize = 257;   // a theme or style-sheet name: 256 bytes (UTF-8 names of non-Latin scripts)
constexpr size_t kTitleSize = 1024;  // a title with its aliases; its first name is the element's name
constexpr char kThemeSuffix[] = ".theme";
constexpr size_t kThemeSuffixLength = 6;

// A text cut to its buffer may end inside a character: that character's bytes are dropped.
void DropCutCharacter(char* text, size_t size) {
  const size_t n = std::strlen(text);
  if (n + 1 < size) return;
  size_t start = n;
  while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) --start;
  if (start == 0) return;
  const unsigned lead = static_cast<unsigned char>(text[start - 1]);
  const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (lead >= 0x80 && n - (start - 1) < need) text[start - 1] = '\0';
}

void SayV(bool logged, NotesStatus status, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  ReportHostMessage(text);
  if (logged) NotesLogText("%s", status, text);
}

// A line shown to the host, and logged with the status when `logged`.
void Say(bool logged, NotesStatus status, const char* format, ...) __attribute__((format(printf, 3, 4)));
void Say(bool logged, NotesStatus status, const char* format, ...) {
  va_list args;
  va_start(args, format);
  SayV(logged, status, format, args);
  va_end(args);
}

// A trace line of the copy: shown and logged as plain text.
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Trace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  SayV(true, 0, format, args);
  va_end(args);
}

// Where the theme step copies to (null: it reports only).
struct copytarget_info {
  DBHANDLE db;
  TIMEDATE source_replica;
  TIMEDATE db_id;
  TIMEDATE replica;
  bool overwrite;
};

// Copies the source note in and, when a different note of the name was there, deletes that one after the copy;
// when it cannot be deleted the copy is taken out again, so the destination keeps one element of the name.
// Returns the copy's status, or the deletion's; *step says which failed (0 copy, 1 deletion).
NotesStatus CopyOver(DBHANDLE source, NOTEID noteId, const copytarget_info& to, NOTEID existing, int* step) {
  NOTEID copied = 0;
  *step = 0;
  NotesStatus st = NotesCopyNoteToDatabase(source, nullptr, &to.source_replica, noteId, to.db, &to.db_id,
                                           &to.replica, &copied, nullptr);
  if (st != 0) return st;
  *step = 1;
  if (existing != 0 && existing != copied) {
    st = NotesDeleteNote(to.db, existing, kDeleteFlags);
    if (st != 0 && copied != 0) NotesDeleteNote(to.db, copied, kDeleteFlags);
  }
  return st;
}

// The style sheets the theme lists: reported, or copied over existing ones when overwriting.
NotesStatus WalkStyleSheets(LSXLsiSession* session, DBHANDLE source, NOTEHANDLE theme, const copytarget_info* to) {
  NotesStatus last = 0;
  const WORD count = NotesCountTextListEntries(theme, "$CSSFILES");
  for (WORD i = 0; i < count; ++i) {
    char name[kNameSize] = "";
    NotesGetTextListEntry(theme, "$CSSFILES", i, name, sizeof name);
    DropCutCharacter(name, sizeof name);
    NOTEID sourceId = 0;
    if (!FindStyleSheet(session, source, name, &sourceId)) {
      Say(false, 0, "%s stylesheet does not exist", name);
      continue;
    }
    if (to == nullptr) {
      Say(false, 0, "%s stylesheet exists", name);
      continue;
    }
    NOTEID existing = 0;
    if (!FindStyleSheet(session, to->db, name, &existing)) continue;
    if (!to->overwrite) {
      Say(true, last, "Style sheet '%s' exists - not overwritten.", name);
      continue;
    }
    int step = 0;
    last = CopyOver(source, sourceId, *to, existing, &step);
    if (last == 0) Say(true, 0, "Successfully overwrote style sheet '%s'.", name);
    else if (step == 1) Say(true, last, "Attempt to overwrite style sheet '%s' - deletion failed.", name);
    else Say(true, last, "Attempt to overwrite style sheet '%s' - copy failed.", name);
  }
  return last;
}

// The database theme named in the icon note and its style sheets. Returns the status of its last platform step.
NotesStatus ThemeStep(LSXLsiSession* session, DBHANDLE source, const copytarget_info* to) {
  NOTEID iconId = 0;
  NotesStatus st = NotesGetSpecialNoteId(source, kIconNote, &iconId);
  if (st != 0) return st;
  NOTEHANDLE open = NULLHANDLE;
  st = NotesOpenNote(source, iconId, 0, &open);
  if (st != 0) return st;
  char theme[kNameSize + kThemeSuffixLength] = "";
  NotesItemToText(open, "$DBTheme", theme, kNameSize, ',');
  DropCutCharacter(theme, kNameSize);
  NOTEID themeId = 0;
  int which = 0;
  if (FindTheme(session, source, theme, &themeId)) {
    which = 1;
  } else if (std::strchr(theme, '.') != nullptr) {
    Say(false, 0, "Theme for database ='%s' does not exist", theme);
  } else {
    std::strcat(theme, kThemeSuffix);
    if (FindTheme(session, source, theme, &themeId)) {
      which = 2;
    } else {
      Say(false, 0, "Theme for database ='%.*s' does not exist", static_cast<int>(std::strlen(theme) - kThemeSuffixLength),
          theme);
    }
  }
  if (which != 0) {
    Say(false, 0, "Theme(%d) for database ='%s' exists", which, theme);
    NotesCloseNote(open);
    open = NULLHANDLE;
    st = NotesOpenNote(source, themeId, 0, &open);
    if (st != 0) {
      open = NULLHANDLE;
      Say(false, 0, "Unable to determine CSS files");
    } else {
      st = WalkStyleSheets(session, source, open, to);
    }
  }
  if (open != NULLHANDLE) NotesCloseNote(open);
  return st;
}

// The element's "$FileData" text (a file resource's bytes), or an empty text.
std::string FileDataText(NOTEHANDLE note) {
  char* text = nullptr;
  uint32_t length = 0;
  std::string out;
  if (ExtractItemText(note, "$FileData", &text, &length, 0, 1, 0, 0) == 0 && text != nullptr) out.assign(text, length);
  std::free(text);
  return out;
}

}  // namespace

NotesStatus ZeltoRTItem::FindDependencies(const char* options) {
  if (note == NULLHANDLE || db == NULLHANDLE) return kNotDesign;
  const std::string text = FileDataText(note);
  NotesStatus scan = 0;
  if (!text.empty()) {
    scan = richtext_hooks.scan_design_dependencies != nullptr
               ? richtext_hooks.scan_design_dependencies(session, db, NULLHANDLE, nullptr, nullptr, nullptr,
                                                         text.data(), static_cast<uint32_t>(text.size()), options)
               : kNoScanner;
  }
  const NotesStatus theme = ThemeStep(session, db, nullptr);
  return scan != 0 ? scan : theme;
}

NotesStatus ZeltoRTItem::CopyWithDependencies(const char* server, const char* path, const char* designName,
                                              const char* options) {
  Trace("CwD: Entering with '%s'", designName != nullptr ? designName : "");
  Trace("CwD: Step 1");
  Trace("CwD: Step 2");
  if (state == nullptr || !state->design_element || note == NULLHANDLE || db == NULLHANDLE || path == nullptr ||
      path[0] == '\0')
    return kNotDesign;
  Trace("CwD: Step 3");
  char value[kPropertyShortLimit + 1];
  const bool overwrite = options != nullptr && GetPropertyYesNo(options, "Overwrite=", value, 0) != 0;
  Trace("CwD: Step 4 - properties=%s", options != nullptr ? options : "");

  NotesReplicaInfo sourceReplica{};
  NotesGetReplicaInfo(db, &sourceReplica);
  DBHANDLE destination = NULLHANDLE;
  NotesStatus st = 0;
  if (server != nullptr && server[0] != '\0') {
    char netPath[kMaxNetPath] = "";
    st = NotesBuildNetPath(nullptr, server, path, netPath);
    if (st == 0) st = NotesOpenDatabase(netPath, &destination);
  } else {
    st = NotesOpenDatabase(path, &destination);
  }
  Trace("CwD: Step 5");
  if (st != 0) {
    NotesLogText("VEXIL: CopyWithDependencies unable to open destination database", st);
    return st;
  }
  auto finish = [&destination](NotesStatus result) {
    NotesCloseDatabase(destination);
    return result;
  };

  Trace("CwD: Step 6");
  copytarget_info to{destination, sourceReplica.ID, {}, {}, overwrite};
  NotesReplicaInfo destinationReplica{};
  NotesGetReplicaInfo(destination, &destinationReplica);
  NotesGetDatabaseId(destination, &to.db_id);
  to.replica = destinationReplica.ID;
  Trace("CwD: Step 7");
  if (std::memcmp(&sourceReplica.ID, &destinationReplica.ID, sizeof(TIMEDATE)) == 0) {
    NotesLogText("VEXIL: CopyWithDependencies source and target databases must not be same or replicas", 0);
    return finish(kSameReplica);
  }

  Trace("CwD: Step 8");
  char name[kTitleSize] = "";
  if (designName != nullptr && designName[0] != '\0') {
    std::snprintf(name, sizeof name, "%s", designName);
  } else {
    NotesItemToText(note, "$TITLE", name, sizeof name, ',');
    DropCutCharacter(name, sizeof name);
    if (char* comma = std::strchr(name, ',')) *comma = '\0';
  }
  // "Name|Alias": the lookup finds an element by any one of its names, so it is given the first.
  if (char* bar = std::strchr(name, '|')) *bar = '\0';
  if (name[0] == '\0') return finish(0);
  Trace("CwD: Step 9 formname='%s'", name);

  // The source text is read before anything is written: without the import's scan a copy would be incomplete.
  const std::string text = FileDataText(note);
  if (!text.empty() && richtext_hooks.scan_design_dependencies == nullptr) return finish(kNoScanner);

  // An element of the same kind and name in the destination: the flag pattern the item was connected with.
  NOTEID existing = 0;
  bool found = false;
  if (state->design_pattern[0] != '\0') {
    found = NotesFindDesignNoteByFlags(destination, name, DesignClassForPattern(state->design_pattern),
                                       state->design_pattern, &existing, 0) == 0;
  } else if (state->image_data) {
    found = GetImageResourceSize(session, destination, name, &existing, nullptr, nullptr) != 0;
  }
  Trace("CwD: Step 10 - found=%s", found ? "True" : "False");
  if (found && !overwrite) {
    Trace("CwD: Step 13 - Aborting since no overwrite");
    NotesLogText("Design element '%s' was found, but not overwritten.", 0, name);
    return finish(0);
  }

  // The new element comes in first; the old one goes only after the copy succeeded.
  Trace("CwD: Step 14 - Ready to copy main design element");
  int step = 0;
  NotesStatus first = CopyOver(db, note_id, to, found ? existing : 0, &step);
  if (found && step == 1) {
    Trace("CwD: Step 11 - About to delete existing design element");
    if (first != 0) {
      NotesLogText("Attempt to delete design element '%s' failed.", first, name);
      return finish(first);
    }
    Trace("CwD: Step 12 - Deleted existing design element");
  }

  Trace("CwD: Step 15 - Ready to retrieve XSP");
  Trace("CwD: Step 16 - Retrieved XSP with total length of %ld", static_cast<long>(text.size()));
  if (!text.empty()) {
    st = richtext_hooks.scan_design_dependencies(session, db, destination, &to.source_replica, &to.db_id,
                                                 &to.replica, text.data(), static_cast<uint32_t>(text.size()),
                                                 options);
    if (first == 0) first = st;
  }
  st = ThemeStep(session, db, &to);
  if (first == 0) first = st;
  return finish(first);
}
