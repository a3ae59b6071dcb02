// The enable decision: whether a document may be edited through the add-in, and how (the client text).
#include <strings.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "addin/addin_internal.h"
#include "platform/store/store.h"
#include "session/nocase.h"

namespace {

// A notes.ini level: a text of at most 2 characters taken as a number; fallback when it is not set or is longer.
int16_t Level(const char* name, int16_t fallback) {
  // A value that is unset, empty or longer than two characters gives the fallback.
  // DrovantixEnabled=100 is refused and yields 1, not 100. A two-character text that is no number,
  // such as "ab", is read and gives 0 through atoi, which switches the feature off.
  std::string text;
  if (ReadIniSetting(name, 2, &text) != IniSetting::kRead) return fallback;  // a longer text is refused (logged)
  return static_cast<int16_t>(std::atoi(text.c_str()));
}

// The settings every decision reads: read again when a second has passed since the last read (state mutex held).
// Reading notes.ini looks at the file each time, which a web server's every open would pay four times over.
struct Settings {
  uint16_t debug;
  int16_t enabled, xpages, classic;
};
// Kept outside CurrentSettings so that ForgetDecisionSettings can clear it and force a new read
// within the same second.
bool g_settingsRead = false;  // state mutex held

// Returns a reference to one static copy, so the caller must hold the state mutex for as long as
// it uses the result. A changed notes.ini can take up to a second to show. With nothing set,
// enabled is 1 but xpages and classic are 0, and Decide then stops at its "Nothing enabled" test.
const Settings& CurrentSettings() {
  static Settings settings{};
  bool& read = g_settingsRead;
  static std::chrono::steady_clock::time_point readAt;
  const auto now = std::chrono::steady_clock::now();
  if (!read || now - readAt >= std::chrono::seconds(1)) {
    settings.debug = static_cast<uint16_t>(NotesIniGetNumber("DrovantixDebug"));
    settings.enabled = Level("DrovantixEnabled", 1);
    settings.xpages = Level("DrovantixXPagesEnabled", 0);
    settings.classic = Level("DrovantixClassicEnabled", 0);
    read = true;
    readAt = now;
  }
  return settings;
}

// Stores a level, logging its change with the three texts given.
void TrackLevel(int16_t* last, int16_t level, uint16_t debug, const char* on, const char* switched,
                const char* off) {
  // Going from 0 to 1 logs `on`, 1 to 2 logs `switched` with the new number, 2 to 0 logs `off`,
  // and an unchanged level logs nothing. The level is stored even with debugging off, so a change
  // made then is not reported later.
  if (debug != 0) {
    if (level != 0 && *last == 0) NotesLogText(on, NOERROR, kProductWord);
    else if (level != 0 && level != *last) NotesLogText(switched, NOERROR, kProductWord, level);
    else if (level == 0 && *last != 0) NotesLogText(off, NOERROR, kProductWord);
  }
  *last = level;
}

// Returns 1 with the client text filled in, or 0. A recognised template settles the answer first;
// the note's own items count only when no template matches. The state mutex must be held, because
// the last match, the levels and the template list are shared.
int Decide(DBHANDLE db, NOTEHANDLE note, char* client, addinmatch_info* match) {
  addinglobals_info& g = addin_globals;
  WORD noteClass = 0;
  // The class must equal the document class exactly; a note with further class bits set is
  // declined.
  if (NotesGetNoteHeader(note, kNoteFieldClass, &noteClass) != NOERROR || noteClass != kNoteClassDocument) return 0;
  char path[kMaxPath] = {};
  if (NotesGetDatabasePath(db, path, nullptr) != NOERROR) return 0;
  const size_t pathLength = std::strlen(path);
  // These comparisons take the whole path, so a names.nsf in a subdirectory passes here. Refusing
  // before the settings are read keeps such databases out of the level tracking and the template
  // match.
  if (path[0] == '~' || NoCaseCmp(path, "log.nsf") == 0 || NoCaseCmp(path, "names.nsf") == 0 ||
      NoCaseCmp(path, "dbdirman.nsf") == 0 ||
      (pathLength > 5 && (EndsNoCase(path, ".ndk") || EndsNoCase(path, ".box"))))
    return 0;

  const Settings& settings = CurrentSettings();
  g.debug_level = settings.debug;
  const uint16_t debug = g.debug_level;
  // The client text is printed before anything is written to it, so the caller has to pass a
  // terminated string, not a raw buffer.
  if (debug > 3) NotesLogText("hDB inside NoteIsDrovantixEditEnabled is %ld for %s", NOERROR, static_cast<long>(db), client);

  const int16_t enabled = settings.enabled;
  // Start-up normally fills the list. While it is still empty, each enabled decision tries to load
  // it again.
  if (enabled != 0 && g.templates == nullptr) LoadRecognizedTemplates();
  // Tracked before the test for 0, so that switching the add-in off is logged as well.
  TrackLevel(&g.enabled_level, enabled, debug, "%s: Processing enabled", "%s: Processing level switched to %d",
             "%s: Processing disabled");
  if (enabled == 0) {
    if (debug > 3) NotesLogText("%s: Not enabled, so skipping out", NOERROR, kProductWord);
    return 0;
  }
  TrackLevel(&g.xpages_level, settings.xpages, debug, "%s: XPages editing enabled",
             "%s: XPages editing level switched to %d", "%s: XPages editing disabled");
  TrackLevel(&g.classic_level, settings.classic, debug, "%s: Classic web editing enabled",
             "%s: Recoginition of Classic level switched to %d", "%s: Classic web editing disabled");
  if (g.xpages_level == 0 && g.classic_level == 0) {
    NotesLogText("%s: Nothing enabled - skipping out", NOERROR, kProductWord);
    return 0;
  }

  g.last_form = nullptr;
  const bool system = IsSystemDatabase(path);
  if (debug > 1 && !system) NotesLogText("DBG About to match templates with %s", NOERROR, path);
  // The marker starts as the path and goes to the matcher, which can change it. A leading '~' seen
  // further down must come from the matcher, since paths that begin with '~' have already been
  // refused.
  char marker[kClientTextSize];
  std::snprintf(marker, sizeof marker, "%s", path);
  template_info* matched = nullptr;
  templateform_info* form = nullptr;
  // Shortcut for the head of the list only; the other templates are left to the matcher. The
  // comparison covers 63 characters because a template name holds no more than that before its
  // terminator. No form is looked up on this route.
  if (g.templates != nullptr && NoCaseCmpN(g.templates->name, path, 63) == 0) {
    matched = g.templates;
  } else {
    matched = MatchRecognizedTemplate(db, note, marker, &form);
  }
  g.last_template = matched;
  g.last_form = form;
  // The caller receives pointers into the global template list. It must not free them, and they
  // become invalid once CleanupAddInGlobals has run.
  if (match != nullptr) {
    match->matched_template = matched;
    match->matched_form = form;
  }
  if (debug > 1) {
    if (matched != nullptr)
      NotesLogText("DBG Matched filepath='%s' with template_->name='%s'", NOERROR, path, matched->name);
    else if (marker[0] != '~' && marker[0] != '^' && !system && !(pathLength > 5 && (EndsNoCase(path, ".ndk") ||
                                                                                       EndsNoCase(path, ".box"))))
      NotesLogText("DBG Did not match filepath='%s'", NOERROR, path);
  }

  // With either marker character, the note must carry a non-empty $Drovantix text to be considered
  // further. Without one it is refused here, before its $DrovantixXPage item is looked at.
  if (matched == nullptr && (marker[0] == '~' || marker[0] == '^')) {
    char own[kClientTextSize] = {};
    if (NotesGetItemText(note, "$Drovantix", own, sizeof own) == 0) {
      if (debug > 2 && marker[0] == '~') NotesLogText("Drovantix DBG: Not Matched", NOERROR);
      return 0;
    }
    std::snprintf(client, kClientTextSize, "%s", own);
  } else if (debug > 1) {
    NotesLogText("Drovantix DBG: Matched '%s'", NOERROR, matched != nullptr ? matched->name : "(null)");
  }

  if (matched != nullptr) {
    if (debug > 2) {
      if (form == nullptr) NotesLogText("Drovantix: Matched template '%s' with Std form", NOERROR, matched->name);
      else NotesLogText("Drovantix: Matched template '%s' with '%s' form", NOERROR, matched->name, form->name);
    }
    const bool xpages = matched->kind == 1;
    if (matched->kind != 1 && matched->kind != 2) return 0;
    // A recognised template whose own level is 0 ends in a refusal; there is no fall-back to the
    // note's items.
    if ((xpages ? g.xpages_level : g.classic_level) == 0) return 0;
    const char* word = xpages ? "$XPAGE" : "$CLASSIC";
    // An XPages form with the field list "Body" gives "$XPAGE:Body"; a classic template without a
    // matched form gives "$CLASSIC".
    if (form == nullptr || form->field_list == nullptr || form->field_list[0] == '\0')
      std::snprintf(client, kClientTextSize, "%s", word);
    else
      std::snprintf(client, kClientTextSize, "%s:%s", word, form->field_list);
    return 1;
  }

  char marked[3] = {};
  const WORD markedLength = NotesGetItemText(note, "$DrovantixXPage", marked, sizeof marked);
  if (g.xpages_level != 0 && debug > 2 && (markedLength > 0 || debug > 3))
    NotesLogText("Drovantix: $DrovantixXPage value is '%s'", NOERROR, marked);
  // From here on a result of 0 leaves the client text empty, whereas the refusals above leave the
  // caller's text as it was.
  client[0] = '\0';
  // Values 1 to 4 give "$XPAGE" and higher ones, such as 12, give "File=auto". A value of 0, or a
  // text that is no number, falls through to the classic test.
  if (g.xpages_level != 0 && markedLength > 0 && std::atoi(marked) > 0) {
    const int value = std::atoi(marked);
    if (debug != 0) NotesLogText("Drovantix recognize marked xpage with value '%s'", NOERROR, marked);
    if (value <= 4) {
      std::snprintf(client, kClientTextSize, "$XPAGE");
      if (debug > 1) NotesLogText("Drovantix marked $XPAGE '%s'", NOERROR, marked);
    } else {
      std::snprintf(client, kClientTextSize, "File=auto");
      if (debug > 1) NotesLogText("Drovantix marked temp file '%s'", NOERROR, marked);
    }
    return 1;
  }
  // The presence of the item decides, not its content: an empty $Drovantix that gets this far
  // still returns 1, with an empty client text.
  if (g.classic_level != 0 && NotesGetItemInfo(note, "$Drovantix", nullptr, nullptr, nullptr, nullptr) == NOERROR) {
    NotesGetItemText(note, "$Drovantix", client, kClientTextSize);
    if (debug > 1) NotesLogText("Drovantix classic web editing", NOERROR);
    if (debug > 2)
      NotesLogText("Drovantix %s (%s): In NoteIsDrovantixEditEnabled, dq_client is '%s'", NOERROR, g.role_label,
                   g.process_kind, client);
    return 1;
  }
  if (debug > 1) {
    NotesLogText("Drovantix xpages %senabled, classic %senabled", NOERROR, g.xpages_level ? "" : "NOT ",
                 g.classic_level ? "" : "NOT ");
    NotesLogText("Drovantix tmpbuf='%s', dq_client='%s'", NOERROR, marker, client);
  }
  return 0;
}

}  // namespace

// Clears the flag only; the reading happens in the next decision. StartUp calls this with the
// state mutex already held, which works because the mutex is recursive.
void ForgetDecisionSettings() {
  std::lock_guard<std::recursive_mutex> lock(AddInStateMutex());
  g_settingsRead = false;
}

int NoteIsDrovantixEditEnabled(DBHANDLE db, NOTEHANDLE note, char* client, DWORD /*flags*/,
                               addinmatch_info* match) {
  // Reset before any test, so that a refusal or a caught exception never leaves the caller with
  // pointers from an earlier call.
  if (match != nullptr) *match = addinmatch_info{nullptr, nullptr};
  if (db == NULLHANDLE || note == NULLHANDLE || client == nullptr) return 0;
  try {
    std::lock_guard<std::recursive_mutex> lock(AddInStateMutex());
    // The template list lives in the global session's pool, so no decision can run without that
    // session.
    if (addin_globals.session == nullptr && !EnsureGlobalSession()) return 0;
    return Decide(db, note, client, match);
  } catch (...) {
    NotesLogText("%s: Catastrophic error in the enable decision", NOERROR, kProductWord);  // no status text tells it
    return 0;
  }
}

int32_t AddInTemplateKind(const template_info* matched) { return matched != nullptr ? matched->kind : 0; }
