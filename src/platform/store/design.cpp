// Design lookup: design notes found by name, class and design-flag pattern.
//
// Flag-pattern rule. A design note's "$Flags" text is a set of one-character flags. A pattern selects notes by
// those flags:
// - a leading "(" is ignored;
// - the rest is a run of segments, each starting with an operator character and holding the flag characters up
//   to the next operator character:
//     "+"  the flags contain at least one of the segment's characters,
//     "-"  the flags contain none of them,
//     "*"  the flags contain all of them;
// - a segment without characters constrains nothing (so "*" alone, and "(+-*W" up to its "*W", match anything);
// - characters before the first operator constrain nothing; a null or empty pattern matches every note;
// - characters compare exactly (letter case counts).
// Examples with the "$Flags" values design notes carry: forms ("") pass "-FQMUGXWy#i:|@0nK;g~%z^", which rejects
// subforms ("CUA3"), pages ("C34WQ") and image resources ("34CiQ"); "+U" and "(+U-40n*" accept "CUA3";
// "(+-*W" accepts "C34WQ"; "+i" accepts "34CiQ"; "(+g=-/*" accepts "345CgQ", "345Cg>Q" and "D34C=Q"; "+=" accepts
// "D34C=Q"; "*g;" needs both "g" and ";"; "-G40n^" accepts any view without those flags.
//
// Names: "$TITLE" (a text, or a text list whose entries all count) may hold "name|alias|..."; the name or any
// alias matches without regard to ASCII case, blanks around each part ignored.
#include "platform/store/store_internal.h"

namespace {

bool IsOperator(char c) { return c == '+' || c == '-' || c == '*'; }

std::string Fold(const std::string& s) {
  std::string f = s;
  for (char& c : f) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return f;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

bool TitleMatches(const std::string& titleFold, const std::string& nameFold) {
  size_t start = 0;
  while (start <= titleFold.size()) {
    size_t bar = titleFold.find('|', start);
    if (bar == std::string::npos) bar = titleFold.size();
    if (Trim(titleFold.substr(start, bar - start)) == nameFold) return true;
    start = bar + 1;
  }
  return false;
}

NotesStatus Find(DBHANDLE db, const char* name, WORD noteClass, const char* pattern, NOTEID* noteId) {
  if (noteId != nullptr) *noteId = 0;
  if (name == nullptr || *name == '\0') return ERR_BAD_ARGUMENT;
  using namespace store;
  Guard lock(Mutex());
  Database* d = nullptr;
  NotesStatus st = ResolveDatabase(db, &d);
  if (st != NOERROR) return st;
  const std::string wanted = Trim(Fold(name));
  sqlite3_stmt* s = d->conn->Prepare(
      "SELECT note_id, title_fold, design_flags FROM notes WHERE (note_class & 32767) = ? AND title_fold IS NOT NULL"
      " ORDER BY note_id");
  if (s == nullptr) return ERR_STORE;
  sqlite3_bind_int(s, 1, noteClass & 0x7FFF);
  NOTEID found = 0;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    const char* title = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
    const char* flags = reinterpret_cast<const char*>(sqlite3_column_text(s, 2));
    if (title == nullptr || !TitleMatches(title, wanted)) continue;
    if (!DesignFlagsMatch(pattern, flags != nullptr ? flags : "")) continue;
    found = static_cast<NOTEID>(sqlite3_column_int64(s, 0));
    break;
  }
  sqlite3_reset(s);
  if (found == 0) return (rc == SQLITE_ROW || rc == SQLITE_DONE) ? ERR_NOT_FOUND : SqlStatus(rc);
  if (noteId != nullptr) *noteId = found;
  return NOERROR;
}

}  // namespace

bool DesignFlagsMatch(const char* pattern, const char* flags) {
  if (pattern == nullptr) return true;
  if (flags == nullptr) flags = "";
  const std::string f(flags);
  const char* p = pattern;
  if (*p == '(') ++p;
  while (*p != '\0' && !IsOperator(*p)) ++p;
  while (*p != '\0') {
    const char op = *p++;
    std::string set;
    while (*p != '\0' && !IsOperator(*p)) set += *p++;
    if (set.empty()) continue;
    size_t present = 0;
    for (char c : set) {
      if (f.find(c) != std::string::npos) ++present;
    }
    if (op == '+' && present == 0) return false;
    if (op == '-' && present != 0) return false;
    if (op == '*' && present != set.size()) return false;
  }
  return true;
}

extern "C" {

PLATFORM_API NotesStatus NotesFindDesignNote(DBHANDLE db, const char* name, WORD noteClass, NOTEID* noteId) {
  return Find(db, name, noteClass, nullptr, noteId);
}

PLATFORM_API NotesStatus NotesFindDesignNoteByFlags(DBHANDLE db, const char* name, WORD noteClass,
                                                    const char* pattern, NOTEID* noteId, DWORD options) {
  (void)options;
  return Find(db, name, noteClass, pattern, noteId);
}

PLATFORM_API NotesStatus NotesFindPrivateDesignNote(DBHANDLE db, const char* name, WORD noteClass, NOTEID* noteId) {
  (void)name;
  (void)noteClass;
  if (noteId != nullptr) *noteId = 0;
  store::Guard lock(store::Mutex());
  return store::FindDatabase(db) == nullptr ? ERR_INVALID_HANDLE : ERR_NOT_FOUND;
}

}  // extern "C"
