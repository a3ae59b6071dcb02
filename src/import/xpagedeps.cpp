// The dependency walk over an XPage's XML source and the scan that parses the source for it.
#include "import/xpagedeps.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "import/htmlimport.h"
#include "platform/records/types.h"
#include "platform/store/store.h"
#include "richtext/dbaccess.h"
#include "richtext/hooks.h"
#include "richtext/rtitemi.h"
#include "session/log.h"
#include "session/property.h"
#include "session/nocase.h"

namespace {

// Finds the design elements named by a parsed XPage source, and reports or copies them.
// ScanDesignDependencies fills one htmlimport_info record with databases, ids and options, parses
// the text into it and passes it to ConvertXPageDependencies. CopyXPageDependencies walks a node
// tree with such a record: DependencyOf turns an element into a kind and a name, and
// HandleDependency looks that up in the source database. The record's target_db picks the mode: a
// null handle means telling the host, another handle means copying. A failed copy or deletion does
// not stop the walk; the first such status is kept.
constexpr WORD kDeleteUpdateFlags = 1;
// Sizes of the record's options buffer. Text of up to 800 bytes gets 1024; longer text gets its
// own length plus 201, so 801 bytes give 1002. Either way zeroed bytes are left after the text,
// and they terminate it.
constexpr size_t kOptionsCopySize = 1024;
constexpr size_t kOptionsLongText = 800;
constexpr size_t kOptionsSpare = 201;
constexpr char kXPagePattern[] = "*gK";
// Used twice in one lookup: DesignClassForPattern derives the note class from it, and the find
// call filters by it. Both must get the same pattern.
constexpr char kFileResourcePattern[] = "(+g=-/*";

// The kind selects the message texts in TextsOf and the find call in Lookup, and DependencyOf sets
// it from the tag. A new kind needs a case in all three.
enum class DependencyKind { kScriptLibrary, kFileResource, kForm, kView, kImageResource, kCustomControl };

// What an element kind names and the texts its outcomes are told with (%s: the dependency name).
struct dependencytexts_info {
  const char* found;              // report mode, after the name
  const char* missing;
  const char* missing_in_source;  // copy mode, logged with ERR_NOT_FOUND; null: nothing is logged
  const char* deletion_failed;
  const char* copy_failed;
  const char* success;
  const char* not_overwritten;
};

// The tables are function statics, so the returned reference stays valid and callers can hold it
// while they work.
const dependencytexts_info& TextsOf(DependencyKind kind) {
  static const dependencytexts_info kScript = {
      " exists", " does not exist in this database", nullptr,
      "Attempt to overwrite JS Script Library '%s' - deletion failed.",
      "Attempt to overwrite JS Script Library '%s' - copy failed.", "Successfully overwrote JS Script Library '%s'.",
      "JS Script Library '%s' exists - not overwritten."};
  static const dependencytexts_info kFile = {
      " exists", " does not exist in this database", "Dependency file resource '%s' not found in source db",
      "Attempt to overwrite file resource '%s' - deletion failed.",
      "Attempt to overwrite file resource '%s' - copy failed.", "Successfully overwrote file resource '%s'.",
      "File resource '%s' exists - not overwritten."};
  static const dependencytexts_info kForm = {
      " form exists", " form does not exist in this database", "Dependency form '%s' not found in source db",
      "Attempt to overwrite form '%s' - deletion failed.", "Attempt to overwrite form '%s' - copy failed.",
      "Successfully overwrote form '%s'.", "Form '%s' exists - not overwritten."};
  static const dependencytexts_info kView = {
      " view exists", " view does not exist in this database", "Dependency view '%s' not found in source db",
      "Attempt to overwrite view '%s' - deletion failed.", "Attempt to overwrite view '%s' - copy failed.",
      "Successfully overwrote view '%s'.", "View '%s' exists - not overwritten."};
  static const dependencytexts_info kImage = {
      " image resource exists", " image resource does not exist in this database",
      "Dependency image resource '%s' not found in source db",
      "Attempt to overwrite image resource '%s' - deletion failed.",
      "Attempt to overwrite image resource '%s' - copy failed.", "Successfully overwrote image resource '%s'.",
      "Image resource '%s' exists - not overwritten."};
  // The names put into these texts already end in ".xsp", because DependencyOf appends it. As for
  // script libraries, the null text means that a control missing from the source is passed over
  // silently in copy mode.
  static const dependencytexts_info kControl = {
      " exists", " does not exist in this database", nullptr,
      "Attempt to overwrite Custom Control '%s' - deletion failed.",
      "Attempt to overwrite Custom Control '%s' - copy failed.", "Successfully overwrote Custom Control '%s'.",
      "Custom Control '%s' exists - not overwritten."};
  switch (kind) {
    case DependencyKind::kScriptLibrary: return kScript;
    case DependencyKind::kFileResource: return kFile;
    case DependencyKind::kForm: return kForm;
    case DependencyKind::kView: return kView;
    case DependencyKind::kImageResource: return kImage;
    case DependencyKind::kCustomControl: break;
  }
  return kControl;
}

// One dependency met in the source.
struct dependency_info {
  DependencyKind kind;
  // Already stripped or extended the way the lookup wants it. Empty when the attribute was absent
  // or lacked its leading slash; Lookup then finds nothing.
  std::string name;
  bool client_side;  // script libraries: the client-side one
};

// The value of the element's last attribute of the name (names compare exactly); null without one.
const char* LastAttribute(const htmlnode_info* element, const char* name) {
  const char* value = nullptr;
  for (const htmlattr_info* a = element->attributes; a != nullptr; a = a->next) {
    // No early exit, so a later duplicate wins. An attribute without a value yields "", which
    // keeps it distinct from an absent one.
    if (a->name != nullptr && std::strcmp(a->name, name) == 0) value = a->value != nullptr ? a->value : "";
  }
  return value;
}

// The attribute's value without its leading slash; empty when absent or not beginning with one.
std::string AfterSlash(const htmlnode_info* element, const char* name) {
  const char* value = LastAttribute(element, name);
  // Takes off one slash: "/a/b.js" gives "a/b.js", while "b.js" gives an empty name and so counts
  // as not found.
  return value != nullptr && value[0] == '/' ? std::string(value + 1) : std::string();
}

// The dependency the element names, or false for an element that names none.
bool DependencyOf(const htmlnode_info* element, dependency_info* out) {
  // The tag must not be null; CopyXPageDependencies checks that before calling.
  const char* tag = element->element;
  out->client_side = false;
  if (std::strcmp(tag, "xp:script") == 0) {
    out->kind = DependencyKind::kScriptLibrary;
    out->name = AfterSlash(element, "src");
    const size_t n = out->name.size();
    // The script library is looked up without its extension: "/Utils.JSS" becomes "Utils". A name
    // that is just ".jss" is left whole, since cutting it would leave nothing.
    if (n > 4 && NoCaseCmp(out->name.c_str() + n - 4, ".jss") == 0) out->name.resize(n - 4);
    const char* client = LastAttribute(element, "clientSide");
    // Exact compare: "TRUE" or an empty value selects the library that is not client-side.
    out->client_side = client != nullptr && std::strcmp(client, "true") == 0;
  } else if (std::strcmp(tag, "xp:bundle") == 0) {
    out->kind = DependencyKind::kFileResource;
    out->name = AfterSlash(element, "src");
  } else if (std::strcmp(tag, "xp:duderuDocument") == 0) {
    out->kind = DependencyKind::kForm;
    // Form and view names are taken as written, with no slash expected or removed.
    const char* v = LastAttribute(element, "formName");
    out->name = v != nullptr ? v : "";
  } else if (std::strcmp(tag, "xp:duderuView") == 0) {
    out->kind = DependencyKind::kView;
    const char* v = LastAttribute(element, "viewName");
    out->name = v != nullptr ? v : "";
  } else if (std::strcmp(tag, "xp:image") == 0) {
    out->kind = DependencyKind::kImageResource;
    out->name = AfterSlash(element, "url");
  } else if (std::strncmp(tag, "xc:", 3) == 0) {
    out->kind = DependencyKind::kCustomControl;
    // The tag itself carries the name: "xc:header" is looked up as "header.xsp".
    out->name = std::string(tag + 3) + ".xsp";
  } else {
    // Kind and name are not set on this path, so a caller must not read them after false.
    return false;
  }
  return true;
}

// A name as the messages show it: a name too long to name anything is cut (on a character boundary) and marked.
std::string Shown(const std::string& name) {
  if (name.size() <= kDependencyNameLimit) return name;
  // The byte at the cut is the first one dropped. While it is a UTF-8 continuation byte the cut
  // moves back: with a two-byte character at offsets 254 and 255, the cut goes from 255 to 254 and
  // the whole character is left out.
  size_t cut = kDependencyNameLimit;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut) + "...";
}

// 1 and the note id when the database holds the dependency, else 0.
int Lookup(LSXLsiSession* session, DBHANDLE db, const dependency_info& d, NOTEID* id) {
  // Filters before the database is asked: 255 bytes pass, 256 do not. The id is left untouched on
  // this path.
  if (d.name.empty() || d.name.size() > kDependencyNameLimit) return 0;
  const char* name = d.name.c_str();
  switch (d.kind) {
    case DependencyKind::kScriptLibrary: return FindJavaScriptLibrary(session, db, name, id, d.client_side ? 1 : 0);
    case DependencyKind::kFileResource:
      return NotesFindDesignNoteByFlags(db, name, DesignClassForPattern(kFileResourcePattern), kFileResourcePattern,
                                        id, 0) == NOERROR
                 ? 1
                 : 0;
    case DependencyKind::kForm: return FindForm(session, db, name, id);
    case DependencyKind::kView: return FindView(session, db, name, id);
    // Serves as an existence test here; beyond the hit and the note id nothing is asked for, hence
    // the two nulls.
    case DependencyKind::kImageResource: return GetImageResourceSize(session, db, name, id, nullptr, nullptr);
    case DependencyKind::kCustomControl: return FindCustomControl(session, db, name, id);
  }
  return 0;
}

void Tell(const std::string& text) { ReportHostMessage(text.c_str()); }

// Copies the source's element into the target; an element the target had (another note) goes only once the copy is
// in, and when it cannot go the copy is taken out again, so the target keeps exactly one of the two. Returns 0 or
// the failed step's status.
NotesStatus CopyDependency(htmlimport_info* info, const dependency_info& d, NOTEID sourceId, bool present,
                           NOTEID existing) {
  const dependencytexts_info& texts = TextsOf(d.kind);
  const char* name = d.name.c_str();
  NOTEID copied = 0;
  // The three ids go by position: source replica, target database, target replica, in the order
  // ScanDesignDependencies stored them.
  NotesStatus st = NotesCopyNoteToDatabase(info->source_db, nullptr, info->copy_settings[0], sourceId, info->target_db,
                                           info->copy_settings[1], info->copy_settings[2], &copied, nullptr);
  if (st != NOERROR) {
    NotesLogText(texts.copy_failed, st, name);
    return st;
  }
  // When the copy has come in under the old note's id, deleting that id would remove the new copy,
  // so the deletion is skipped.
  if (present && existing != copied) {
    st = NotesDeleteNote(info->target_db, existing, kDeleteUpdateFlags);
    if (st != NOERROR) {
      // Takes the new copy out again. The status of this second deletion is dropped, because the
      // caller needs the one that made the replacement fail.
      if (copied != 0) NotesDeleteNote(info->target_db, copied, kDeleteUpdateFlags);
      NotesLogText(texts.deletion_failed, st, name);
      return st;
    }
  }
  NotesLogText(texts.success, NOERROR, name);
  return NOERROR;
}

// One dependency: reported, or copied. Returns 0 or the status of a failed copy or deletion.
NotesStatus HandleDependency(htmlimport_info* info, const dependency_info& d) {
  const dependencytexts_info& texts = TextsOf(d.kind);
  NOTEID sourceId = 0;
  // The source is searched in both modes: in report mode this is the answer, in copy mode it
  // supplies the note to copy.
  const bool inSource = Lookup(info->session, info->source_db, d, &sourceId) != 0;
  if (info->target_db == NULLHANDLE) {
    Tell(Shown(d.name) + (inSource ? texts.found : texts.missing));
    return NOERROR;
  }
  if (!inSource) {
    // A dependency missing from the source is logged at most and does not count as a failure, so
    // the scan's status stays 0.
    if (texts.missing_in_source != nullptr) NotesLogText(texts.missing_in_source, ERR_NOT_FOUND, Shown(d.name).c_str());
    return NOERROR;
  }
  NOTEID existing = 0;
  const bool present = Lookup(info->session, info->target_db, d, &existing) != 0;
  if (present && info->overwrite_design == 0) {
    // The name goes out without Shown because a successful Lookup proves that it is within the
    // length limit.
    NotesLogText(texts.not_overwritten, NOERROR, d.name.c_str());
    return NOERROR;
  }
  return CopyDependency(info, d, sourceId, present, existing);
}

// The first gotoPage of a custom control that begins with a slash: where the page lives is told to the host.
void ReportGotoPage(htmlimport_info* info, const htmlnode_info* element) {
  // Values without a leading slash are passed over and the search goes on; the return below ends
  // it at the first one that has it.
  for (const htmlattr_info* a = element->attributes; a != nullptr; a = a->next) {
    if (a->name == nullptr || std::strcmp(a->name, "gotoPage") != 0 || a->value == nullptr || a->value[0] != '/')
      continue;
    const std::string page = a->value + 1;
    // An empty or overlong page name skips both lookups and is told as not existing.
    const bool fits = !page.empty() && page.size() <= kDependencyNameLimit;
    const char* text = " does not exist in this database  (via gotoPage)";
    // Custom controls are tried before XPages, so a name that both have is told as a custom
    // control. The source database is searched in both modes, and the page itself is not copied.
    if (fits && FindCustomControl(info->session, info->source_db, page.c_str(), nullptr))
      text = " exists (cc via gotoPage)";
    else if (fits && FindDesignElementByName(info->session, info->source_db, page.c_str(), nullptr))
      text = " exists (xpage via gotoPage)";
    Tell(Shown(page) + text);
    return;
  }
}

// Passes its arguments on unchanged; its address is what goes into the hook table.
NotesStatus ScanHook(LSXLsiSession* session, DBHANDLE source, DBHANDLE destination, const TIMEDATE* sourceReplicaId,
                     const TIMEDATE* destinationDbId, const TIMEDATE* destinationReplicaId, const char* text,
                     uint32_t length, const char* options) {
  return ScanDesignDependencies(session, source, destination, sourceReplicaId, destinationDbId, destinationReplicaId,
                                text, length, options);
}

}  // namespace

int FindDesignElementByName(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* noteId) {
  if (name == nullptr || name[0] == '\0') return 0;
  // A local id keeps the caller's *noteId untouched when the lookup fails.
  NOTEID id = 0;
  if (NotesFindDesignNoteByFlags(db, name, kNoteClassForm, kXPagePattern, &id, 0) != NOERROR) return 0;
  if (noteId != nullptr) *noteId = id;
  return 1;
}

// The last parameter is unused: the walk steps with NextNodeInTree instead of recursing, so it
// keeps no depth.
NotesStatus CopyXPageDependencies(htmlimport_info* info, htmlnode_info* node, int) {
  if (info == nullptr) return NOERROR;
  NotesStatus first = NOERROR;
  for (htmlnode_info* top = node; top != nullptr; top = top->next) {
    // Bounded by top, so the inner loop stays in one subtree and the outer loop moves on to the
    // siblings.
    for (htmlnode_info* n = top; n != nullptr; n = NextNodeInTree(n, top)) {
      // End tags are left out, as they would handle the same element a second time.
      if ((n->type != kHtmlStartTag && n->type != kHtmlStartEndTag) || n->element == nullptr) continue;
      dependency_info d;
      if (!DependencyOf(n, &d)) continue;
      const NotesStatus st = HandleDependency(info, d);
      // Later failures do not replace the first: statuses 0, 5, 0, 7 return 5.
      if (first == NOERROR) first = st;
      // Runs after the control itself, whatever came of copying it.
      if (d.kind == DependencyKind::kCustomControl) ReportGotoPage(info, n);
    }
  }
  return first;
}

NotesStatus ScanDesignDependencies(LSXLsiSession* session, DBHANDLE source, DBHANDLE target,
                                   const TIMEDATE* sourceReplicaId, const TIMEDATE* targetDbId,
                                   const TIMEDATE* targetReplicaId, const char* text, uint32_t length,
                                   const char* options) {
  // Checked before anything is allocated. The source replica id may be null even with a target.
  if (target != NULLHANDLE && (targetDbId == nullptr || targetReplicaId == nullptr)) return 257;
  htmlimport_info* info = NewHtmlImportInfo(session);
  if (info == nullptr) return 263;
  info->source_db = source;
  info->target_db = target;
  info->copy_settings[0] = sourceReplicaId;
  info->copy_settings[1] = targetDbId;
  info->copy_settings[2] = targetReplicaId;
  char value[kPropertyShortLimit + 1];
  // Without options the record keeps the overwrite setting it was made with; with options that
  // lack the entry, the default 0 means existing elements are kept.
  if (options != nullptr) info->overwrite_design = GetPropertyYesNo(options, "Overwrite=", value, 0) != 0 ? 1 : 0;
  const size_t optionsLength = options != nullptr ? std::strlen(options) : 0;
  const size_t size = optionsLength > kOptionsLongText ? optionsLength + kOptionsSpare : kOptionsCopySize;
  // Zeroed memory is needed: the copy below brings no terminator along.
  info->options = static_cast<char*>(std::calloc(1, size));
  if (info->options == nullptr) {
    FreeHtmlImportInfo(info);
    return 263;
  }
  info->options_size = static_cast<uint32_t>(size);
  if (optionsLength != 0) std::memcpy(info->options, options, optionsLength);
  // An empty source names nothing (the parser would read a length of 0 as "up to the NUL").
  if (text == nullptr || length == 0) {
    FreeHtmlImportInfo(info);
    // Zero length is success even for a null text; a null text with a length is 259.
    return text == nullptr && length != 0 ? 259 : NOERROR;
  }
  NotesStatus result = ParseXmlBuffer(text, length, "indent", info);
  if (result == NOERROR) {
    result = ConvertXPageDependencies(info);
    // Result 1 counts as done and 2 becomes 257; other values, such as the status of a failed
    // copy, pass through unchanged.
    if (result == 1) result = NOERROR;
    else if (result == 2) result = 257;
  }
  FreeHtmlImportInfo(info);
  return result;
}

void RegisterDesignDependencyScan() {
  // An entry already there is kept, so repeated calls change nothing.
  if (richtext_hooks.scan_design_dependencies == nullptr) richtext_hooks.scan_design_dependencies = &ScanHook;
}
