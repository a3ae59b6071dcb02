// The recognised templates: loaded once from notes.ini, matched against a document's database (by path, replica id
// or design-template name) and form, with a per-replica cache of what matched.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "addin/addin_internal.h"
#include "platform/store/store.h"
#include "session/lsxsessi.h"
#include "session/nocase.h"

namespace {

constexpr NOTEID kIconNoteIndex = 0x8000 | kNoteClassIcon;

void* Alloc(uint32_t size) {
  LSXLsiSession* s = addin_globals.session;
  return s != nullptr ? s->ZeltoAllocPtr(__LINE__, "dqshared", size, 1) : nullptr;
}

char* AllocText(const std::string& text) {
  auto* out = static_cast<char*>(Alloc(static_cast<uint32_t>(text.size() + 1)));
  if (out != nullptr) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

// A notes.ini text of at most limit characters; empty when unset or refused for its length (logged).
std::string IniText(const std::string& name, uint16_t limit) { return IniSettingText(name.c_str(), limit); }

bool Unset(const std::string& value) { return value.empty() || value[0] == ' '; }

std::string WithoutBlanks(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != ' ') out += c;
  return out;
}

templateform_info* NewForm(const std::string& name, uint16_t kindFlag) {
  auto* f = static_cast<templateform_info*>(Alloc(sizeof(templateform_info)));
  if (f == nullptr) return nullptr;
  std::snprintf(f->name, sizeof f->name, "%s", name.substr(0, 32).c_str());
  f->flags = kindFlag;
  return f;
}

// Gives the form a copy of the field list (flag 4 or 8 added); nothing for an empty list or when memory is short.
void SetFieldList(templateform_info* f, const std::string& fields) {
  if (fields.empty()) return;
  f->field_list = AllocText(fields);
  if (f->field_list == nullptr) return;
  f->flags = static_cast<uint16_t>(f->flags | (f->flags & 1 ? 4 : 8));
  if (addin_globals.debug_level > 2) NotesLogText("DBG Drovantix: fieldnames=%s", NOERROR, f->field_list);
}

void PushForm(template_info* t, templateform_info* f) {
  f->next = t->forms;
  t->forms = f;
}

// The forms "MainTopic" and "Response", in that order.
void AddDiscussionForms(template_info* t, uint16_t kindFlag) {
  for (const char* name : {"Response", "MainTopic"}) {
    templateform_info* f = NewForm(name, kindFlag);
    if (f == nullptr) return;
    PushForm(t, f);
  }
}

void PushTemplate(template_info* t) {
  t->next = addin_globals.templates;
  addin_globals.templates = t;
}

// One summary line of a template with forms, at most 199 characters.
void LogTemplateLine(const template_info* t) {
  const uint16_t flags = t->forms->flags;
  const char* kind = (flags & 1) ? "XPage" : (flags & 2) ? "Classic" : "other";
  const char* what = t->name[0] == '<' ? "database" : t->name[0] == '[' ? "replica" : "template";
  char head[160];
  std::snprintf(head, sizeof head, "Drovantix: Recognize %s %s '%s', forms: ", kind, what, t->name);
  std::string line = head;
  bool first = true;
  for (const templateform_info* f = t->forms; f != nullptr; f = f->next) {
    const std::string sep = first ? "" : ", ";
    std::string piece;
    if (f->field_list != nullptr && line.size() + sep.size() + std::strlen(f->name) + std::strlen(f->field_list) + 3 <= 199)
      piece = std::string(f->name) + " (" + f->field_list + ")";
    else
      piece = std::string(f->name) + " (Body)";
    if (line.size() + sep.size() + piece.size() > 199) continue;
    line += sep + piece;
    first = false;
  }
  NotesLogText("%s", NOERROR, line.c_str());
}

// The document's form name ("$Title" of a form note), at most 63 characters; empty when it has none.
std::string FormName(NOTEHANDLE note) {
  WORD noteClass = 0;
  NotesGetNoteHeader(note, kNoteFieldClass, &noteClass);
  char name[64] = {};
  NotesGetItemText(note, noteClass == kNoteClassForm ? "$Title" : "Form", name, sizeof name);
  return name;
}

bool IsDiscussionForm(const std::string& form) {
  return NoCaseCmp(form.c_str(), "MainTopic") == 0 || NoCaseCmp(form.c_str(), "Response") == 0;
}

// The first form of the template that stands for any form or equals the form name.
templateform_info* FindForm(template_info* t, const std::string& form, bool trace) {
  for (templateform_info* f = t->forms; f != nullptr; f = f->next) {
    if (trace && addin_globals.debug_level > 1)
      NotesLogText("Drovantix: Checking form %s against form_->name '%s'", NOERROR, form.c_str(), f->name);
    if (f->name[0] == '*' || NoCaseCmp(f->name, form.c_str()) == 0) return f;
  }
  return nullptr;
}

// The form check of a template the cache (or a path) named.
template_info* CheckForms(template_info* t, NOTEHANDLE note, char* marker, templateform_info** form) {
  const uint16_t debug = addin_globals.debug_level;
  if (t->forms != nullptr && t->forms->name[0] == '*') {
    if (debug > 1) NotesLogText("Drovantix: Using '%s' with default form designation", NOERROR, t->name);
    *form = t->forms;
    return t;
  }
  const std::string name = FormName(note);
  if (name.empty()) {
    if (t->forms != nullptr) {
      std::snprintf(marker, kClientTextSize, "~");
      if (debug != 0)
        NotesLogText("Drovantix: Skipped %s in db %s of '%s' with no form in %s", NOERROR, "", "", t->name,
                     addin_globals.process_kind);
      return nullptr;
    }
    if (debug > 1) NotesLogText("Drovantix: Accepted '%s' with no form name", NOERROR, t->name);
    return t;
  }
  if (debug > 1) NotesLogText("Drovantix: Checking form %s against forms in '%s'", NOERROR, name.c_str(), t->name);
  if (templateform_info* f = FindForm(t, name, true); f != nullptr) {
    *form = f;
    return t;
  }
  if (t->forms == nullptr && IsDiscussionForm(name)) return t;
  return nullptr;
}

// The design-template name of the database: the text after "#2" in its icon note's "$TITLE"; empty when none.
// Read once per replica and kept, like the matches of the cache: opening the icon note at every document of a
// database that matches no template would cost each open of a web server far more than the open itself.
std::string DesignTemplateName(DBHANDLE db, const TIMEDATE& replica) {
  for (const designname_info* d = addin_globals.design_names; d != nullptr; d = d->next)
    if (std::memcmp(&d->replica_id, &replica, sizeof replica) == 0) return d->name;
  NOTEID iconId = 0;
  char title[101] = {};
  bool read = false;
  if (NotesGetSpecialNoteId(db, kIconNoteIndex, &iconId) == NOERROR) {
    NOTEHANDLE icon = NULLHANDLE;
    if (NotesOpenNote(db, iconId, 0, &icon) == NOERROR) {
      NotesGetItemText(icon, "$TITLE", title, sizeof title);
      NotesCloseNote(icon);
      read = true;
    }
  } else {
    read = true;  // the database has no icon note
  }
  const char* at = std::strstr(title, "#2");
  const std::string name = at != nullptr ? at + 2 : "";
  if (read) {
    auto* d = static_cast<designname_info*>(Alloc(sizeof(designname_info)));
    if (d != nullptr) {
      d->replica_id = replica;
      std::snprintf(d->name, sizeof d->name, "%s", name.c_str());
      d->next = addin_globals.design_names;
      addin_globals.design_names = d;
    }
  }
  return name;
}

// The replica id of an open database. The last few are kept by handle (a handle is never given to another
// database in the process), so that a decision does not read the database's information at every document.
void ReplicaId(DBHANDLE db, TIMEDATE* id) {
  struct Known {
    DBHANDLE db;
    TIMEDATE id;
  };
  static Known known[32];
  static unsigned next = 0;
  for (const Known& k : known)
    if (k.db == db && db != NULLHANDLE) {
      *id = k.id;
      return;
    }
  NotesReplicaInfo info{};
  if (NotesGetReplicaInfo(db, &info) != NOERROR) {
    *id = TIMEDATE{};
    return;
  }
  *id = info.ID;
  known[next++ % 32] = Known{db, info.ID};
}

}  // namespace

bool IsSystemDatabase(const char* path) {
  for (const char* name : {"log.nsf", "names.nsf", "dbdirman.nsf", "webadmin.nsf", "admin4.nsf", "bookmark.nsf"})
    if (NoCaseCmp(path, name) == 0) return true;
  return false;
}

void LoadRecognizedTemplates() {
  addinglobals_info& g = addin_globals;
  if (g.debug_level > 2) NotesLogText("Drovantix DBG: Checking for recognized template", NOERROR);
  bool builtins = false;
  const std::string discussion = IniText("DrovantixRecognizeDiscussion", 2);
  if (!discussion.empty() && std::atoi(discussion.c_str()) > 0) {
    // Only a setting that is not there is written: one refused for its length is the administrator's, kept as it is.
    std::string xpages;
    if (ReadIniSetting("DrovantixXPagesEnabled", 2, &xpages) == IniSetting::kUnset)
      NotesIniSetText("DrovantixXPagesEnabled", "1");
    for (const char* name : {"StdR85Discussion", "StdR9Discussion", "StdR10Discussion"}) {
      auto* t = static_cast<template_info*>(Alloc(sizeof(template_info)));
      if (t == nullptr) {
        NotesLogText("DBG Could not allocate %s", NOERROR, name);
        return;
      }
      std::snprintf(t->name, sizeof t->name, "%s", name);
      t->kind = 1;
      AddDiscussionForms(t, 1);
      PushTemplate(t);
    }
    builtins = true;
  }
  const bool classicOn = NotesIniGetNumber("DrovantixClassicEnabled") != 0;
  int i;
  if (NotesIniGetNumber("DrovantixXPagesEnabled") != 0) i = 1;
  else if (classicOn) i = 100;
  else i = 198;
  if (i < 198 && g.debug_level > 2) NotesLogText("Drovantix DBG: Starting with i=%d", NOERROR, i);

  while (i < 198) {
    const bool xpages = i < 100;
    const std::string variable =
        xpages ? "DrovantixXPage" + std::to_string(i) : "DrovantixClassic" + std::to_string(i - 99);
    std::string value;
    if (ReadIniSetting(variable.c_str(), 63, &value) == IniSetting::kRefused) {
      // Too long to be read whole (logged): a cut entry would name other forms and fields. The entries after it
      // are still read.
      ++i;
      continue;
    }
    if (Unset(value)) {
      if (xpages && classicOn) {
        i = 100;
        continue;
      }
      break;
    }
    while (!value.empty() && value.back() == ' ') value.pop_back();
    auto* t = static_cast<template_info*>(Alloc(sizeof(template_info)));
    if (t == nullptr) {
      NotesLogText("DBG Could not allocate %s", NOERROR, value.c_str());
      break;
    }
    t->kind = xpages ? 1 : 2;
    const uint16_t kindFlag = xpages ? 1 : 2;
    const size_t semi = value.find(';');
    std::snprintf(t->name, sizeof t->name, "%s", value.substr(0, semi).c_str());
    if (semi == std::string::npos) {
      for (int m = 1; m <= 98; ++m) {
        const std::string formVariable = variable + "Form" + std::to_string(m);
        std::string formName;
        if (ReadIniSetting(formVariable.c_str(), 32, &formName) == IniSetting::kRefused) continue;
        if (Unset(formName)) {
          if (builtins && xpages && m == 1 && t->forms == nullptr) AddDiscussionForms(t, kindFlag);
          break;
        }
        const std::string fieldsVariable = variable + "Fields" + std::to_string(m);
        std::string fields;
        // A field list too long to be read whole (logged) leaves the form out: without it the form would convert
        // the default fields, which its configuration does not name.
        if (ReadIniSetting(fieldsVariable.c_str(), 80, &fields) == IniSetting::kRefused) continue;
        templateform_info* f = NewForm(formName, kindFlag);
        if (f == nullptr) break;
        if (Unset(fields)) fields = WithoutBlanks(fields);
        SetFieldList(f, fields);
        PushForm(t, f);
      }
    } else {
      const std::string rest = value.substr(semi + 1);
      const size_t second = rest.find(';');
      const std::string formPart = rest.substr(0, second);
      const std::string fields =
          second == std::string::npos ? "" : WithoutBlanks(rest.substr(second + 1).substr(0, 80));
      for (size_t start = 0; start <= formPart.size();) {
        size_t comma = formPart.find(',', start);
        if (comma == std::string::npos) comma = formPart.size();
        const std::string piece = formPart.substr(start, comma - start);
        start = comma + 1;
        if (piece.empty()) continue;  // "name;;fields": no form, not a form without a name
        if (piece.size() > 32) {
          // A cut name would be another form's.
          NotesLogText("%s: form '%s' of notes.ini %s is longer than 32 characters: the form is refused, not cut",
                       NOERROR, kProductWord, piece.c_str(), variable.c_str());
          continue;
        }
        templateform_info* f = NewForm(piece, kindFlag);
        if (f == nullptr) break;
        SetFieldList(f, fields);
        PushForm(t, f);
      }
    }
    if (t->name[0] == '\0') {
      for (templateform_info* f = t->forms; f != nullptr;) {
        templateform_info* next = f->next;
        if (f->field_list != nullptr) g.session->ZeltoDeallocPtr(f->field_list);
        g.session->ZeltoDeallocPtr(f);
        f = next;
      }
      g.session->ZeltoDeallocPtr(t);
    } else {
      PushTemplate(t);
    }
    ++i;
  }

  if (NoCaseCmpN(g.process_kind, "http", 4) == 0)
    for (const template_info* t = g.templates; t != nullptr; t = t->next)
      if (t->forms != nullptr) LogTemplateLine(t);
}

template_info* MatchRecognizedTemplate(DBHANDLE db, NOTEHANDLE note, char* marker, templateform_info** form) {
  addinglobals_info& g = addin_globals;
  const uint16_t debug = g.debug_level;
  marker[0] = '\0';
  *form = nullptr;
  if (g.templates == nullptr) {
    if (debug > 2) NotesLogText("DBG: No recognized templates", NOERROR);
    return nullptr;
  }
  WORD noteClass = 0;
  NotesGetNoteHeader(note, kNoteFieldClass, &noteClass);
  if (noteClass != kNoteClassDocument && noteClass != kNoteClassForm) return nullptr;
  NotesReplicaInfo replica{};
  ReplicaId(db, &replica.ID);

  for (replicamatch_info* m = g.match_cache; m != nullptr; m = m->next) {
    if (std::memcmp(&m->replica_id, &replica.ID, sizeof replica.ID) != 0) continue;
    ++m->use_count;
    if (m->matched != nullptr) {
      if (debug > 1 && m->use_count < 10)
        NotesLogText("Drovantix: Matched db of '%s' with %ld uses in %s", NOERROR, m->matched->name,
                     static_cast<long>(m->use_count), g.process_kind);
      return CheckForms(m->matched, note, marker, form);
    }
    if (debug >= 3) {
      char path[kMaxPath] = {};
      NotesGetDatabasePath(db, path, nullptr);
      if (!IsSystemDatabase(path)) NotesLogText("Drovantix: No template for db '%s'", NOERROR, path);
      else std::snprintf(marker, kClientTextSize, "^");
    }
    if (marker[0] != '^') std::snprintf(marker, kClientTextSize, "~");
    return nullptr;
  }

  char path[kMaxPath] = {};
  if (NotesGetDatabasePath(db, path, nullptr) != NOERROR) return nullptr;
  std::snprintf(marker, kClientTextSize, "<%s", path);
  const size_t pathLength = std::strlen(path);
  if (path[0] == '~' || IsSystemDatabase(path) || (pathLength > 4 && (EndsNoCase(path, ".ndk") ||
                                                                      EndsNoCase(path, ".box")))) {
    if (path[0] == '~') marker[1] = '^';
    auto* entry = static_cast<replicamatch_info*>(Alloc(sizeof(replicamatch_info)));
    if (entry != nullptr) {
      entry->use_count = 1;
      entry->replica_id = replica.ID;
      entry->next = g.match_cache;
      g.match_cache = entry;
    }
    return nullptr;
  }
  std::snprintf(marker, kClientTextSize, "<%s>", path);
  const std::string formName = FormName(note);
  if (formName.empty()) {
    std::snprintf(marker, kClientTextSize, "~");
    return nullptr;
  }
  char replicaText[24];
  std::snprintf(replicaText, sizeof replicaText, "[%08X%08X]", replica.ID.Innards[1], replica.ID.Innards[0]);
  bool designRead = false;
  std::string designName;
  bool pathTried = false;

  for (template_info* t = g.templates; t != nullptr; t = t->next) {
    bool matched = false;
    const size_t nameLength = std::strlen(t->name);
    if (t->name[0] == '[') {
      matched = NoCaseCmp(t->name, replicaText) == 0;
    } else if (t->name[0] == '<' && nameLength > 2) {
      pathTried = true;
      if (NotesGetDatabasePath(db, path, nullptr) != NOERROR) {
        std::snprintf(marker, kClientTextSize, "~");
        return nullptr;
      }
      std::snprintf(marker, kClientTextSize, "%s", path);
      std::string prefix(t->name + 1, nameLength - 1);
      if (!prefix.empty() && prefix.back() == '>') prefix.pop_back();
      if (NoCaseCmpN(path, prefix.c_str(), prefix.size()) == 0) {
        if (template_info* hit = CheckForms(t, note, marker, form); hit != nullptr) return hit;
      }
      std::snprintf(marker, kClientTextSize, "~");
      continue;
    } else {
      if (!designRead) {
        designName = DesignTemplateName(db, replica.ID);
        designRead = true;
      }
      matched = !designName.empty() && NoCaseCmp(t->name, designName.c_str()) == 0;
    }
    if (!matched) continue;
    if (t->forms != nullptr && t->forms->name[0] == '*') {
      if (debug > 1) NotesLogText("Drovantix: Acceptying '%s' with default form designation", NOERROR, t->name);
      *form = t->forms;
      return t;
    }
    const std::string again = FormName(note);
    if (again.empty()) {
      std::snprintf(marker, kClientTextSize, "~");
      return nullptr;
    }
    templateform_info* f = FindForm(t, again, false);
    if (f == nullptr && !(t->forms == nullptr && IsDiscussionForm(again))) {
      std::snprintf(marker, kClientTextSize, "~");
      return nullptr;
    }
    auto* entry = static_cast<replicamatch_info*>(Alloc(sizeof(replicamatch_info)));
    if (entry == nullptr) {
      std::snprintf(marker, kClientTextSize, "~");
      return nullptr;
    }
    entry->use_count = 1;
    entry->replica_id = replica.ID;
    entry->matched = t;
    replicamatch_info** tail = &g.match_cache;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = entry;
    *form = f;
    return t;
  }
  if (pathTried) std::snprintf(marker, kClientTextSize, "~");
  return nullptr;
}
