// The entry points of the HTML import: an HTML file, an HTML text (parsed and converted, or parsed and kept for a
// later conversion) and the item's own HTML text records, each converted into the run's target with the import
// options; and the installation of the walkers and entry points.
#include "import/importentry.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "editing/alterinfo.h"
#include "editing/hooks.h"
#include "import/attachrefs.h"
#include "import/attachsync.h"
#include "import/bodywalker.h"
#include "import/mimeconvert.h"
#include "import/cssparse.h"
#include "import/htmlimport.h"
#include "import/walkstate.h"
#include "import/xpagedeps.h"
#include "media/zipstorage.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/store/store.h"
#include "richtext/fontspec.h"
#include "richtext/pabdef.h"
#include "richtext/rtitemi.h"
#include "session/itemtext.h"
#include "session/log.h"
#include "session/lsxsessi.h"
#include "session/property.h"
#include "session/hooks.h"
#include "session/nocase.h"

namespace {

// Turns HTML from a file, a buffer or rich-text records into records for the running import. One
// htmlimport_info carries the state: a copy of the options, the settings, the parsed tree, the
// style sheet and the record list. BaseSettings has to run before EditorSettings, then Convert
// passes the info to ConvertHtmlDocument, and CleanUp releases what the settings allocated or
// opened. A buffer is parsed before its settings are read, a file or rich text after the base
// settings. RegisterHtmlImport puts the entry points and the walker callbacks into the shared hook
// tables.
constexpr const char* kLabel = "htmlimport";
constexpr uint16_t kCannotReadFile = 20029;  // the chunk's own error when the HTML cannot be read
constexpr const char* kParseWords = "indent";

// `present` tells an option that is missing from one given with an empty value; both return an
// empty string. Null options count as having none.
std::string Option(const char* options, const char* name, bool* present = nullptr) {
  char value[4096];
  value[0] = '\0';
  const bool has = options != nullptr && GetPropertyValue(options, name, value, sizeof value - 1) != 0;
  if (present != nullptr) *present = has;
  return has ? std::string(value) : std::string();
}

// The parser's words: "indent" and the character-set settings of the options.
std::string ParseWords(const char* options) {
  std::string words = kParseWords;
  for (const char* name : {"CharEncoding=", "Charset="}) {
    bool present = false;
    const std::string v = Option(options, name, &present);
    // The words are separated by spaces, so a value holding a space or a quote would break the
    // list and is left out. CharEncoding=utf-8 gives "indent CharEncoding=utf-8".
    if (present && !v.empty() && v.find_first_of(" '\"") == std::string::npos) words += std::string(" ") + name + v;
  }
  return words;
}

bool Yes(const std::string& v) { return NoCaseCmp(v.c_str(), "Yes") == 0; }

ZeltoRTItem* RunItem(alter_info* ai) { return ai != nullptr ? ItemOfRun(ai) : nullptr; }

// The handle stored in the item wins; without one the database is taken from the item's note.
// NULLHANDLE means that there is no run item or that neither source gave a database.
DBHANDLE ItemDatabase(alter_info* ai) {
  ZeltoRTItem* item = RunItem(ai);
  if (item == nullptr) return NULLHANDLE;
  if (item->db != NULLHANDLE) return item->db;
  DBHANDLE db = NULLHANDLE;
  if (item->note != NULLHANDLE) NotesGetNoteHeader(item->note, 0, &db);
  return db;
}

void ReplicaText(DBHANDLE db, char* out, size_t size) {
  NotesReplicaInfo replica{};
  if (db == NULLHANDLE || NotesGetReplicaInfo(db, &replica) != 0) {
    out[0] = '\0';
    return;
  }
  // The second Innards word is printed first: Innards[1] = 1 and Innards[0] = 2 give
  // "ReplicaID=0000000100000002". A database without replica information gives an empty text
  // instead.
  std::snprintf(out, size, "ReplicaID=%08lX%08lX", static_cast<unsigned long>(replica.ID.Innards[1]),
                static_cast<unsigned long>(replica.ID.Innards[0]));
}

// Copies a value into a fixed field; a value longer than the field is not used (the default stays, logged).
void SetField(char* field, size_t size, const std::string& value, const char* name) {
  // The size includes the closing NUL: a field of 4 takes "abc" and refuses "abcd". Refusing
  // rather than cutting keeps a path or view name from silently becoming a different one.
  if (value.size() >= size) {
    LogLine(0, "HTML import: the %s value of %u characters is longer than %u and is not used", name,
            static_cast<unsigned>(value.size()), static_cast<unsigned>(size - 1));
    return;
  }
  std::memcpy(field, value.c_str(), value.size() + 1);
}

// ReadHtmlImportSettings casts its plain 0, 1 or 2 to this type, so the order of the values is
// part of that interface.
enum ImportKind { kFromFile, kFromText, kFromRichText };

// Settings 1 to 6 (starting definition, default font, size tables, heading formats, image database). The status of
// the step the editor settings depend on.
NotesStatus BaseSettings(const char* options, alter_info* ai, htmlimport_info* info) {
  // The id of the paragraph definition in force is read from bytes 4 and 5 of its record. Without
  // a run, or with an id of 0, the import starts at 1.
  uint16_t start = ai != nullptr ? le::U16(ai->current_pab, 4) : 1;
  if (start == 0) start = 1;
  info->starting_pabid = start;
  info->body_pabid = start;
  // Base size and size table.
  info->base_point_size = 10;
  static const uint8_t kSizes[7] = {8, 10, 12, 14, 18, 24, 32};
  std::memcpy(info->html_font_sizes, kSizes, 7);
  bool present = false;
  std::string v = Option(options, "BasePtSize=", &present);
  if (present && !v.empty()) {
    // Text that is not a number reads as 0 and so becomes 10, the default; other values are held
    // within 8 to 16. Thus "5" gives 8, "abc" gives 10 and "40" gives 16.
    long n = std::strtol(v.c_str(), nullptr, 10);
    if (n == 0) n = 10;
    if (n < 8) n = 8;
    if (n > 16) n = 16;
    info->base_point_size = static_cast<uint8_t>(n);
  }
  // Size1= to Size7= replace entries 0 to 6 of the table one by one, so a size that is not given
  // keeps its default.
  for (int i = 1; i <= 7; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "Size%d=", i);
    v = Option(options, name, &present);
    if (present && !v.empty()) info->html_font_sizes[i - 1] = static_cast<uint8_t>(std::strtol(v.c_str(), nullptr, 10));
  }
  // The item's default text font.
  uint8_t* font = ImportTextFont(ai);
  // This has to follow the reading of BasePtSize=, because the last byte of the font is the point
  // size. The same four bytes become the bottom of the font stack, at level 0.
  font[0] = 1;
  font[1] = 0;
  font[2] = 0;
  font[3] = info->base_point_size;
  std::memcpy(&info->font_stack[0], font, 4);
  info->font_color_stack[0] = 0;
  info->font_level = 0;
  // Heading formats.
  static const uint8_t kHeadingSizes[6] = {20, 16, 12, 10, 9, 7};
  NotesStatus status = 0;
  // Each heading keeps the bytes already in heading_fonts except for its second byte, set to 1,
  // and its size, from 20 points for H1 down to 7 for H6. HnFmt= is applied on top of that; a
  // format that cannot be parsed leaves the heading with these defaults.
  for (int i = 0; i < 6; ++i) {
    uint8_t h[4];
    std::memcpy(h, &info->heading_fonts[i], 4);
    h[1] = 1;
    h[3] = kHeadingSizes[i];
    char name[16];
    std::snprintf(name, sizeof name, "H%dFmt=", i + 1);
    v = Option(options, name, &present);
    if (present && !v.empty()) {
      fontspec_info spec[2]{};
      fontspecflags_info flags[2]{};
      status = ParseFontString(v.c_str(), nullptr, RunItem(ai), spec, flags);
      if (status == 0) {
        FONTID f;
        std::memcpy(&f, h, 4);
        ApplyFontSpec(&f, nullptr, nullptr, &spec[0], &flags[0]);
        std::memcpy(h, &f, 4);
      }
    }
    std::memcpy(&info->heading_fonts[i], h, 4);
  }
  // Image database.
  info->db_resource_handle = ItemDatabase(ai);
  info->db_resource_replica[0] = '\0';
  std::snprintf(info->image_view, sizeof info->image_view, "%s", "$DQIV");
  v = Option(options, "DBResource=", &present);
  if (present && !v.empty()) {
    // A db_resource_path that is not null marks a database opened here: CleanUp relies on it to
    // decide whether there is a handle to close. That is why the copy is freed and cleared again
    // when the open fails.
    info->db_resource_path = TrackedStrDup(info->session, __LINE__, kLabel, v.c_str(), 0);
    if (info->db_resource_path == nullptr) return 263;
    DBHANDLE db = NULLHANDLE;
    // The first character of the value is skipped for the open but kept for the view: "/lib.nsf"
    // opens "lib.nsf" and gives the view "/lib.nsf/$DQIV".
    status = NotesOpenDatabase(v.c_str() + 1, &db);
    if (status == 0) {
      info->db_resource_handle = db;
    } else {
      TrackedFree(info->session, __LINE__, kLabel, info->db_resource_path);
      info->db_resource_path = nullptr;
    }
    ReplicaText(info->db_resource_handle, info->db_resource_replica, sizeof info->db_resource_replica);
    char view[400];
    std::snprintf(view, sizeof view, "%s/$DQIV", v.c_str());
    SetField(info->image_view, sizeof info->image_view, view, "ImageView=");
  }
  v = Option(options, "ImageView=", &present);
  // Read after DBResource=, so an explicit view replaces the one derived from the database path.
  if (present && !v.empty()) SetField(info->image_view, sizeof info->image_view, v, "ImageView=");
  info->preserve_image_notes = Yes(Option(options, "PreserveImageNotes=")) ? 1 : 0;
  info->allow_zero_size = Yes(Option(options, "AllowZeroSize=")) ? 1 : 0;
  return status;
}

// Frees the prefix set before, so it can be called again for the same import. When memory runs out
// the prefix is left null and 263 is returned.
NotesStatus SetPrefix(htmlimport_info* info, const std::string& prefix) {
  if (info->local_resource_prefix != nullptr) TrackedFree(info->session, __LINE__, kLabel, info->local_resource_prefix);
  info->local_resource_prefix = TrackedStrDup(info->session, __LINE__, kLabel, prefix.c_str(), 0);
  return info->local_resource_prefix != nullptr ? 0 : 263;
}

// Has three outcomes: Yes sets the flag, No clears it, and a missing or different value leaves the
// default that the caller stored beforehand.
void ReadYesNo(const char* options, const char* name, uint32_t* flag) {
  bool present = false;
  const std::string v = Option(options, name, &present);
  if (!present) return;
  if (NoCaseCmp(v.c_str(), "Yes") == 0) *flag = 1;
  else if (NoCaseCmp(v.c_str(), "No") == 0) *flag = 0;
}

// The editor settings and the options read with them (only when the steps before them succeeded).
NotesStatus EditorSettings(const char* options, alter_info* ai, htmlimport_info* info, ImportKind kind,
                           const char* path) {
  bool prefixGiven = false;
  const std::string prefix = Option(options, "LocalResourcePrefix=", &prefixGiven);
  // An empty prefix is treated like a missing one here, but prefixGiven stays true for it, which
  // keeps the editor's prefix below from replacing "/images/".
  if (SetPrefix(info, prefixGiven && !prefix.empty() ? prefix : std::string("/images/")) != 0) return 263;
  std::string editor;
  // A file import has the editor on unless Drovantix=No. The other kinds take the value of
  // DrovantixEditor= as the editor's name, with CKEditor standing in for an empty value or "yes".
  if (kind == kFromFile) {
    const std::string v = Option(options, "Drovantix=");
    editor = NoCaseCmp(v.c_str(), "No") == 0 ? "No" : "CKEditor";
  } else {
    const std::string v = Option(options, "DrovantixEditor=");
    editor = v.empty() || v == "yes" ? "CKEditor" : v;
  }
  info->editor_lists = 1;
  info->resolve_local_resources = 1;
  info->resolve_doclinks = 1;
  // The comparison ignores case, but the prefix keeps the spelling of the option: "fckeditor"
  // gives "/fckeditor/". It replaces "/images/" just when the options hold no
  // LocalResourcePrefix=.
  if (NoCaseCmp(editor.c_str(), "CKeditor") == 0 || NoCaseCmp(editor.c_str(), "FCKeditor") == 0) {
    info->import_flags |= 1;
    if (!prefixGiven && SetPrefix(info, "/" + editor + "/") != 0) return 263;
  }
  if (kind == kFromFile) {
    bool present = false;
    std::string font = Option(options, "IconFont=", &present);
    // The ini setting is asked only when the option is missing; an option given as empty stays
    // empty.
    if (!present) {
      char ini[64] = {0};
      NotesIniGetText("DrovantixIconFont", ini, sizeof ini);
      font = ini;
    }
    std::snprintf(info->icon_font, sizeof info->icon_font, "%s", font.c_str());
    const std::string size = Option(options, "IconPtSize=", &present);
    // The size follows the same path: option first, ini number otherwise. 0 becomes 12 and the
    // rest is held within 8 to 72, so 4 gives 8 and 100 gives 72.
    long n = present ? std::strtol(size.c_str(), nullptr, 10) : NotesIniGetNumber("DrovantixIconPtSize");
    if (!present && n == 0) n = 12;
    if (n == 0) n = 12;
    if (n > 72) n = 72;
    if (n < 8) n = 8;
    info->icon_point_size = static_cast<uint32_t>(n);
    info->resolve_doclinks = 1;
    // Base path: the file's directory.
    info->base_pathname[0] = '\0';
    info->page_name[0] = '\0';
    if (path != nullptr) {
      // The last backslash is the cut, or the last slash when the path has no backslash.
      // "/tmp/a/page.html" gives the base "/tmp/a/", with its separator, and the page name
      // "page.html". A path without separators leaves both fields empty.
      const char* cut = std::strrchr(path, '\\');
      if (cut == nullptr) cut = std::strrchr(path, '/');
      if (cut != nullptr) {
        SetField(info->base_pathname, sizeof info->base_pathname, std::string(path, cut - path + 1), "base path");
        SetField(info->page_name, sizeof info->page_name, cut + 1, "page name");
      }
    }
    // File imports end here, so the options read below, such as ResolveLocalResources= and
    // AutoAttachFiles=, have no effect in this function for them.
    info->base_is_folder = 1;
    return 0;
  }
  // Text and rich-text imports.
  bool present = false;
  std::string base = Option(options, "BasePathname=", &present);
  // A text import without BasePathname= is based on the path of the item's database. An option
  // given as empty counts as given and keeps the base empty.
  if (!present && kind == kFromText) {
    char canonical[kMaxPath + 1] = {0};
    if (NotesGetDatabasePath(ItemDatabase(ai), canonical, nullptr) == 0) base.assign(canonical, strnlen(canonical, 255));
  }
  // Text imports get forward slashes throughout, so "mail\a.nsf" becomes "mail/a.nsf"; a rich-text
  // import keeps its base as given.
  if (kind == kFromText)
    for (char& c : base)
      if (c == '\\') c = '/';
  info->base_pathname[0] = '\0';
  SetField(info->base_pathname, sizeof info->base_pathname, base, "BasePathname=");
  // These two calls can override the value 1 stored above, which stays when the option is missing.
  ReadYesNo(options, "ResolveLocalResources=", &info->resolve_local_resources);
  ReadYesNo(options, "ResolveDoclinks=", &info->resolve_doclinks);
  if (kind == kFromRichText) info->allow_zero_size = Yes(Option(options, "AllowZeroSize=")) ? 1 : 0;
  const std::string attach = Option(options, "AutoAttachFiles=", &present);
  // On when the option is missing; once it is given, any value but Yes, even an empty one, turns
  // it off.
  info->auto_attach_files = !present || Yes(attach) ? 1 : 0;
  if (kind == kFromText) {
    const std::string blank = Option(options, "BlankAltString=", &present);
    // Text imports use "*" when no string or an empty one is given. The copy belongs to the info
    // until CleanUp frees it.
    info->blank_alt_text = TrackedStrDup(info->session, __LINE__, kLabel, blank.empty() ? "*" : blank.c_str(), 0);
    if (info->blank_alt_text == nullptr) return 263;
  }
  return 0;
}

// UseStyleSheet=: the file resource's content becomes the import's style sheet.
void UseStyleSheet(const char* options, alter_info* ai, htmlimport_info* info) {
  // No failure in here ends the import: without a name, a run item or a session nothing is tried,
  // and a resource that is not found is just traced.
  const std::string name = Option(options, "UseStyleSheet=");
  ZeltoRTItem* target = RunItem(ai);
  if (name.empty() || target == nullptr || info->session == nullptr) return;
  ZeltoRTItem* resource = new ZeltoRTItem(info->session);
  char path[kMaxPath + 1] = {0};
  NotesGetDatabasePath(ItemDatabase(ai), path, nullptr);
  // The resource is looked up through a temporary item, by name, in the database the run's item
  // belongs to. The item is deleted on both branches below.
  if (resource->ConnectFileResource("", path, name.c_str(), nullptr) == 0 && resource->note != NULLHANDLE) {
    char* text = nullptr;
    uint32_t length = 0;
    if (ExtractItemText(resource->note, "$FileData", &text, &length, 0, 1, 0, 0) == 0 && text != nullptr) {
      ParseStyleSheet(&info->style_sheet, text, length);
    }
    std::free(text);
  } else {
    LogTraceAbove(2, "HTML import: style sheet resource '%s' not found", name.c_str());
  }
  delete resource;
}

NotesStatus MakeOptionsCopy(htmlimport_info* info, const char* options, const char* extra) {
  // The new text is built before the old copy is freed, so `options` may itself point at
  // info->options.
  const std::string text = std::string(options != nullptr ? options : "") + (extra != nullptr ? extra : "");
  std::free(info->options);
  // Allocates 201 zeroed bytes beyond the text: one for the closing NUL and 200 spare. Options of
  // 3 characters get a block of 204, and options_size records the whole block, not the length of
  // the text.
  info->options = static_cast<char*>(std::calloc(1, text.size() + 201));
  if (info->options == nullptr) return 263;
  std::memcpy(info->options, text.c_str(), text.size());
  info->options_size = static_cast<uint32_t>(text.size() + 201);
  return 0;
}

// Runs after failed conversions as well as good ones, so each pointer is tested first. The fields
// are reset afterwards because an info kept by the caller outlives this call.
void CleanUp(htmlimport_info* info, alter_info* ai) {
  LSXLsiSession* s = info->session;
  if (info->local_resource_prefix != nullptr) TrackedFree(s, __LINE__, kLabel, info->local_resource_prefix);
  info->local_resource_prefix = nullptr;
  if (info->db_resource_path != nullptr) {
    TrackedFree(s, __LINE__, kLabel, info->db_resource_path);
    info->db_resource_path = nullptr;
    info->db_resource_replica[0] = '\0';
    // The handle may be the item's own database, which the import did not open and must not close.
    // After the close the field goes back to that database.
    if (info->db_resource_handle != NULLHANDLE && info->db_resource_handle != ItemDatabase(ai))
      NotesCloseDatabase(info->db_resource_handle);
    info->db_resource_handle = ItemDatabase(ai);
  }
  if (info->blank_alt_text != nullptr) TrackedFree(s, __LINE__, kLabel, info->blank_alt_text);
  info->blank_alt_text = nullptr;
  std::free(info->options);
  info->options = nullptr;
  info->options_size = 0;
  FreeCssSheet(info->style_sheet);
  FreeCssSheet(info->style_sheet2);
  info->style_sheet = info->style_sheet2 = nullptr;
  if (ai != nullptr) ai->running_import = nullptr;
}

// The run's paragraph records as the walkers write them.
void PrepareRun(alter_info* ai, htmlimport_info* info) {
  // Both records start with a signature byte followed by their length in bytes: 2 for the bare
  // paragraph record, 4 for the reference, which also holds the definition's id.
  ai->paragraph_record[0] = static_cast<uint8_t>(SIG_CD_PARAGRAPH);
  ai->paragraph_record[1] = 2;
  ai->current_pab_reference[0] = static_cast<uint8_t>(SIG_CD_PABREFERENCE);
  ai->current_pab_reference[1] = 4;
  SetPabRefId(ai, info->starting_pabid);
  if (le::U16(ai->current_pab, 0) != SIG_CD_PABDEFINITION) {
    // No definition in force where the import inserts: the defaults of a new paragraph.
    InitCurrentPABDefinition(info->starting_pabid, 0, ai);
  }
}

// Converts the parsed document into the run's target: walkers, records written, result mapped.
NotesStatus Convert(alter_info* ai, htmlimport_info* info) {
  if (ai == nullptr) return 257;
  PrepareRun(ai, info);
  ai->running_import = info;
  // Starts from an empty list and a zero status, since a kept info may carry values from earlier
  // work.
  info->records = cdcursor_info{};
  info->status = 0;
  info->para_text_count = 0;
  // The writer is pointed at the import's list just for the conversion. The old target must be put
  // back before returning, because the callers may free the info that holds this list.
  cdcursor_info* savedTarget = ai->writer.record_target;
  ai->writer.record_target = &info->records;
  const NotesStatus result = ConvertHtmlDocument(kParseWords, ai, info);
  ai->writer.record_target = savedTarget;
  // Nodes a failed conversion left unwritten.
  for (cdrecord_info* r = info->records.head; r != nullptr;) {
    cdrecord_info* next = r->next;
    FreeRecordNode(r);
    r = next;
  }
  info->records = cdcursor_info{};
  ai->running_import = nullptr;
  // ConvertHtmlDocument's 2 is reported as 257 and its 1 counts as success; other values are
  // passed on unchanged.
  if (result == 2) return 257;
  if (result == 1) return 0;
  return result;
}

// A run has an 8-byte head: signature, length and the 4 bytes of its font at offset 4. Length 8 is
// therefore an empty run and anything above it holds text.
bool IsRunRecord(const cdrecord_info* r) {
  return (r->signature == SIG_CD_TEXT || r->signature == SIG_CD_BIDI_TEXT) && r->length >= 8;
}

// A paragraph that holds named anchors and no text is written as the anchors between empty spans in the font of
// its empty runs, and so is an empty paragraph that ends the item or that has a border (where no mark of an empty
// line is written); a reading of that page drops empty spans: read back, those runs take the font of the text
// before them. So they are given that font here too (the font a heading's end restores, or the one in force when a
// table was laid out, would otherwise come back as another).
// The paragraph's records: definitions, references, empty runs and anchors alone.
void TextlessParagraphsTakeFontBefore(cdrecord_info* head) {
  // Carried across paragraph and table boundaries and never reset, so an empty paragraph can take
  // its font from text several paragraphs earlier. It points into a record of the list, not at a
  // copy.
  const uint8_t* before = nullptr;  // the FONTID of the last run holding text
  cdrecord_info* from = head;       // the paragraph's first record
  bool anchor = false, run = false, other = false, border = false;
  for (cdrecord_info* r = head;; r = r->next) {
    // The end of the list counts as a boundary too; otherwise the last paragraph would never be
    // looked at.
    const bool boundary = r == nullptr || r->signature == SIG_CD_PARAGRAPH || r->signature == SIG_CD_TABLEBEGIN ||
                          r->signature == SIG_CD_TABLECELL || r->signature == SIG_CD_TABLEEND;
    if (boundary) {
      // Example: text in font A, a paragraph mark, then an anchor and an 8-byte run in font B. At
      // the next boundary anchor is true and other is false, so the run is rewritten to font A.
      // Empty runs without an anchor qualify with a border or at the end of the list, and without
      // earlier text nothing changes.
      if ((anchor || (run && (border || r == nullptr))) && !other && before != nullptr)
        for (cdrecord_info* e = from; e != r; e = e->next)
          if (IsRunRecord(e)) std::memcpy(e->data + 4, before, 4);
      if (r == nullptr) return;
      from = r->next;
      anchor = run = other = border = false;
      continue;
    }
    // Text both supplies the font for later paragraphs and sets `other`, which excludes its own
    // paragraph from the change.
    if (IsRunRecord(r) && r->length > 8) {
      before = r->data + 4;
      other = true;
    } else if (IsRunRecord(r)) {
      run = true;
    } else if (r->signature == SIG_CD_ANCHOR) {
      anchor = true;
    } else if (r->signature == SIG_CD_BORDERINFO) {
      border = true;
    } else if (!IsRunRecord(r) && r->signature != SIG_CD_PABDEFINITION && r->signature != SIG_CD_PABREFERENCE) {
      other = true;
    }
  }
}

// An empty right-to-left run that ends the records (the paragraph after a closing table of a right-to-left page)
// becomes a left-to-right one: it holds nothing, and the item's own end, a left-to-right run, goes on in it.
void EndInLeftToRightRun(htmlimport_info* info) {
  // The walk goes on from the tail to the node that has no successor, so that the record tested
  // really is the last one.
  cdrecord_info* last = info->records.tail;
  while (last != nullptr && last->next != nullptr) last = last->next;
  if (last == nullptr || last->signature != SIG_CD_BIDI_TEXT || last->length != 8) return;
  // The signature is held twice, in the node and in the first two bytes of the record, and the two
  // have to agree.
  last->signature = SIG_CD_TEXT;
  le::PutU16(last->data, 0, SIG_CD_TEXT);
}

NotesStatus ConvertBody(alter_info* ai, htmlimport_info* info, htmlnode_info* body, int depth) {
  if (ai == nullptr) {
    // Nothing to write into.
    info->status = 257;
    return 257;
  }
  ConvertBodyNode(ai, info, body, depth);
  // The two corrections work on the finished list and are skipped after a failure, when Convert
  // frees whatever records are left.
  if (info->status == 0) TextlessParagraphsTakeFontBefore(info->records.head);
  if (info->status == 0) EndInLeftToRightRun(info);
  return info->status;
}

// Installed as the walker for the head. It returns 0 whenever there is a run, so a status left in
// the info by the head does not show in its result.
NotesStatus ConvertHead(alter_info* ai, htmlimport_info* info, htmlnode_info* head, int depth) {
  if (ai == nullptr) return 257;
  ConvertHeadNode(ai, info, head, depth);
  return 0;
}

void SetOwnError(alter_info* ai, uint16_t error) {
  if (ai != nullptr) ai->own_error = error;
}

}  // namespace

// Modes 0 and 1 parse first, and mode 1 returns with the tree and the options copy still in
// `kept`. Mode 2 skips to the conversion, using the options of this call. An info created here is
// freed on every way out, while `kept` stays with the caller.
NotesStatus ImportHtmlText(const char* html, uint32_t length, const char* options, alter_info* ai,
                           htmlimport_info* kept, uint16_t mode) {
  if (mode > 2 || (mode != 0 && kept == nullptr)) return 257;
  // Taken before the info is cleared, since the session may come from `kept` itself; it is stored
  // again right after the clearing.
  LSXLsiSession* session = ai != nullptr ? ai->session : (kept != nullptr ? kept->session : nullptr);
  htmlimport_info* info = kept != nullptr ? kept : NewHtmlImportInfo(session);
  if (info == nullptr) return 263;
  NotesStatus status = 0;
  if (mode != 2) {
    ClearHtmlImportInfo(info);
    info->session = session;
    info->resolve_doclinks = 1;
    status = MakeOptionsCopy(info, options, nullptr);
    // A length of 0 means text up to its NUL, so "ab" measures 2. Null or empty HTML measures 0
    // and becomes 259 without reaching the parser.
    const uint32_t measured = html == nullptr ? 0 : (length != 0 ? length : static_cast<uint32_t>(std::strlen(html)));
    if (status == 0) {
      const std::string words = ParseWords(options);
      status = measured == 0 ? 259 : ParseHtmlBuffer(html, measured, words.c_str(), 1, info, ai);
    }
    if (status == 259 && mode == 0) SetOwnError(ai, kCannotReadFile);
    if (status != 0 || mode == 1) {
      if (status != 0) {
        std::free(info->options);
        info->options = nullptr;
      }
      if (kept == nullptr) FreeHtmlImportInfo(info);
      return status;
    }
  }
  // Copied again because mode 2 may bring other options than the call that parsed the text.
  status = MakeOptionsCopy(info, options, nullptr);
  if (status == 0) {
    const NotesStatus base = BaseSettings(info->options, ai, info);
    // Memory failure is the one base status that ends the import. Any other nonzero value just
    // skips the editor settings, and the conversion goes on without them.
    if (base == 263) status = 263;
    else if (base == 0) status = EditorSettings(info->options, ai, info, kFromText, nullptr);
  }
  if (status == 0) {
    UseStyleSheet(info->options, ai, info);
    status = Convert(ai, info);
  }
  CleanUp(info, ai);
  ReleaseHtmlParse(info);
  if (kept == nullptr) FreeHtmlImportInfo(info);
  return status;
}

NotesStatus ImportHtmlFile(const char* path, const char* options, alter_info* ai) {
  LSXLsiSession* session = ai != nullptr ? ai->session : nullptr;
  // An open archive of the session: the file is one of its entries.
  if (session != nullptr && session->globals != nullptr && session->globals->archive != nullptr && path != nullptr) {
    // The lookup works on a writable copy, so the caller's path stays untouched.
    std::string name = path;
    zipentry_info* entry = ZipFindEntry(session->globals->archive, name.data());
    if (entry == nullptr || ZipReadEntry(session->globals->archive, entry, 0) == 2 || GetZipEntryData(entry) == nullptr)
      return 1028;
    // An archive entry is imported as text in mode 0. Its base path therefore comes from
    // BasePathname= or the item's database, not from `path`.
    return ImportHtmlText(reinterpret_cast<const char*>(GetZipEntryData(entry)), entry->length, options, ai, nullptr,
                          0);
  }
  htmlimport_info* info = NewHtmlImportInfo(session);
  if (info == nullptr) return 263;
  NotesStatus status = MakeOptionsCopy(info, options, nullptr);
  // Kept apart from status so that a failed setting, other than for memory, skips EditorSettings
  // without stopping the file from being parsed.
  NotesStatus base = 0;
  if (status == 0) {
    base = BaseSettings(info->options, ai, info);
    if (base == 263) status = 263;
  }
  if (status == 0 && base == 0) status = EditorSettings(info->options, ai, info, kFromFile, path);
  if (status == 0) {
    UseStyleSheet(info->options, ai, info);
    const std::string words = ParseWords(options);
    status = ParseHtmlFile(path, words.c_str(), info);
    if (status == 259) SetOwnError(ai, kCannotReadFile);
  }
  if (status == 0) status = Convert(ai, info);
  CleanUp(info, ai);
  FreeHtmlImportInfo(info);
  return status;
}

NotesStatus ImportHtmlFromRichText(cdlist_info* source, cdlist_info* target, const char* options, alter_info* ai) {
  LSXLsiSession* session = ai != nullptr ? ai->session : nullptr;
  htmlimport_info* info = NewHtmlImportInfo(session);
  if (info == nullptr) return 263;
  // The parser gets the whole options text here instead of the list built by ParseWords, so the
  // word "indent" is appended to it.
  NotesStatus status = MakeOptionsCopy(info, options, " indent");
  if (status == 0 && BaseSettings(info->options, ai, info) == 263) status = 263;
  if (status == 0) {
    info->preserve_image_notes = Yes(Option(info->options, "PreserveImageNotes=")) ? 1 : 0;
    // Comes after BaseSettings, which has already taken the starting id from the definition in
    // force.
    if (ai != nullptr) InitCurrentPABDefinition(1, 0, ai);
    info->source_records = source;
    info->target_records = target;
    UseStyleSheet(info->options, ai, info);
    status = ParseHtmlRichText(source, info->options, info);
    if (status == 259) SetOwnError(ai, kCannotReadFile);
  }
  // The editor settings are read after the parse here, and even when the base settings returned a
  // status other than 263.
  if (status == 0) status = EditorSettings(info->options, ai, info, kFromRichText, nullptr);
  if (status == 0) status = Convert(ai, info);
  CleanUp(info, ai);
  FreeHtmlImportInfo(info);
  return status;
}

// Nothing is cleaned up here: the prefix, resource path and blank alt text that the settings
// allocate remain in `info`.
NotesStatus ReadHtmlImportSettings(const char* options, int kind, const char* path, alter_info* ai,
                                   htmlimport_info* info) {
  if (info == nullptr) return 257;
  NotesStatus status = BaseSettings(options, ai, info);
  if (status == 263) return status;
  if (status == 0) status = EditorSettings(options, ai, info, static_cast<ImportKind>(kind), path);
  return status;
}

namespace {

// Fits ImportHtmlText to the hook's signature. The const is cast away because parsing and
// converting both change the kept info.
NotesStatus EntryText(const char* html, uint32_t length, const char* options, alter_info* ai, const void* kept,
                      uint16_t mode) {
  return ImportHtmlText(html, length, options, ai, static_cast<htmlimport_info*>(const_cast<void*>(kept)), mode);
}

NotesStatus EntryRichText(cdlist_info* list, cdsegment_info*, const char* options, alter_info* ai) {
  // The source is the item's HTML text records; its earlier content (when it was converted before) the target.
  ZeltoRTItem* item = RunItem(ai);
  cdlist_info* source = list;
  cdlist_info* target = nullptr;
  if (item != nullptr && item->state != nullptr) {
    // The list passed in serves as the source when the item has no import list of its own. The
    // target stays null without an item state.
    if (item->state->import_lists[0] != nullptr) source = item->state->import_lists[0];
    target = item->state->import_lists[1];
  }
  return ImportHtmlFromRichText(source, target, options, ai);
}

const htmlimport_entrypoints kEntryPoints = {&ImportHtmlFile, &EntryText, &EntryRichText};
// Static because SetHtmlImportWalkers is given its address, which also serves as the mark that the
// walkers are installed.
htmlimport_walkers g_walkers{};

// The import's part of the session's hook table, filled when the library is loaded.
const struct ImportSessionHook {
  // Stores nothing but the function pointer during static initialization; the registration itself
  // waits until the hook is called.
  ImportSessionHook() { session_hooks.start_import = &RegisterHtmlImport; }
} g_import_session_hook;

}  // namespace

void RegisterHtmlImport() {
  RegisterMimeImport();
  RegisterAttachmentSync();
  RegisterDesignDependencyScan();
  htmlimport_entrypoints& entries = editing_hooks.html_import;
  // The table is filled as a whole and just when all three entries are empty, so entry points
  // installed by someone else are not mixed with these.
  if (entries.import_file == nullptr && entries.import_text == nullptr && entries.import_rich_text == nullptr)
    entries = kEntryPoints;
  // Skips the installation on repeated calls. The first time, a table that is already installed is
  // copied, so its entries other than the four set below are kept.
  if (GetHtmlImportWalkers() != &g_walkers) {
    if (const htmlimport_walkers* installed = GetHtmlImportWalkers()) g_walkers = *installed;
    g_walkers.convert_head = &ConvertHead;
    g_walkers.convert_body = &ConvertBody;
    g_walkers.rewrite_attachments = &RewriteAttachmentReferences;
    g_walkers.copy_xpage_dependencies = &CopyXPageDependencies;
    SetHtmlImportWalkers(&g_walkers);
    InstallStructureEntries(BodyWalkerEntries());
    InstallInlineEntries(BodyWalkerEntries());
  }
}
