// The steps the note workers share: field pairs, settings texts, the editor choice, the base path, the link passes,
// the marker items, the global session on demand and the report of a caught failure.
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <utility>

#include "addin/workers.h"
#include "chunk/rtchunki.h"
#include "platform/records/cdrecords.h"
#include "platform/records/recordkinds.h"
#include "platform/store/store.h"
#include "richtext/cdlist.h"
#include "richtext/dbaccess.h"
#include "richtext/loader.h"
#include "richtext/rtitemi.h"
#include "session/log.h"
#include "session/nocase.h"
#include "session/property.h"

// ---- debug lines ----

namespace {

std::string Format(const char* format, va_list args) {
  char small[512];
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

void WorkerTrace(int above, const char* format, ...) {
  if (addin_globals.debug_level <= above) return;
  va_list args;
  va_start(args, format);
  const std::string text = Format(format, args);
  va_end(args);
  NotesLogText("%s", NOERROR, text.c_str());
}

void WorkerTraceShown(int above, const char* format, ...) {
  if (addin_globals.debug_level <= above) return;
  va_list args;
  va_start(args, format);
  const std::string text = Format(format, args);
  va_end(args);
  NotesLogText("%s", NOERROR, text.c_str());
  ReportHostMessage(text.c_str());
}

// ---- field pairs ----

namespace {

// A field name is at most kFieldNameLimit bytes. Names are read whole (up to kNameRead - 1 bytes, enough to tell
// a longer one), never cut: a cut name would stand for another field than the one the list names.
constexpr size_t kFieldNameLimit = 31;
constexpr WORD kNameRead = 256;

std::string ReadName(NOTEHANDLE note, const char* item, WORD index) {
  char name[kNameRead] = {};
  if (index == 0) NotesGetItemText(note, item, name, sizeof name);
  else NotesGetTextListEntry(note, item, index, name, sizeof name);
  return name;
}

// A field list: its count and its names (with one entry, the single name, the default for an empty or missing
// one).
struct fieldlist_info {
  WORD count;
  std::vector<std::string> names;
};

fieldlist_info ReadFieldList(NOTEHANDLE note, const char* item, const char* fallback) {
  fieldlist_info list{NotesCountTextListEntries(note, item), {}};
  if (list.count <= 1) {
    list.count = 1;
    std::string single = ReadName(note, item, 0);
    list.names.push_back(single.empty() ? std::string(fallback) : single);
  } else {
    for (WORD i = 0; i < list.count; ++i) list.names.push_back(ReadName(note, item, i));
  }
  return list;
}

std::string Fold(std::string name) {
  for (char& c : name) c = static_cast<char>(FoldAsciiCase(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace

bool FieldNameRefused(const std::string& name) {
  if (name.empty() || name[0] != '$') return false;
  WorkerTrace(1, "Drovantix: Field '%s' is not converted: item names beginning with '$' are refused", name.c_str());
  return true;
}

bool FieldNameTooLong(const std::string& name) { return name.size() > kFieldNameLimit; }

std::vector<fieldpair_info> ReadFieldPairs(NOTEHANDLE note) {
  const fieldlist_info rich = ReadFieldList(note, "$DrovantixFlds", "Body");
  const fieldlist_info html = ReadFieldList(note, "$DrovantixFldsH", "BodyWeb");
  std::vector<fieldpair_info> pairs;
  for (WORD i = 0; i < rich.count; ++i) {
    fieldpair_info p;
    p.rich = rich.names[i];
    p.html = html.count == 1 ? html.names[0] : (i < html.count ? html.names[i] : std::string());
    p.long_name = FieldNameTooLong(p.rich) || FieldNameTooLong(p.html);
    p.refused = FieldNameRefused(p.rich) || FieldNameRefused(p.html);
    p.same = !p.rich.empty() && EqualsNoCase(p.rich, p.html);
    pairs.push_back(std::move(p));
  }
  // The workers treat the pairs before the first one with an empty name. Among them, a pair writes its rich-text
  // field and its HTML field: its rich-text field may be no other pair's, and its HTML field nobody else's, neither
  // another pair's HTML field nor any rich-text field the lists name. Every name of both lists counts, wherever it
  // stands: after an empty entry, past the end of the other list, in a pair left alone for its names. Each distinct
  // pair (item names compare without regard to ASCII case; the same pair named twice converts the same way twice)
  // is counted once per name, so that a long list costs one pass.
  size_t treated = 0;
  while (treated < pairs.size() && !pairs[treated].rich.empty() && !pairs[treated].html.empty()) ++treated;
  std::set<std::pair<std::string, std::string>> distinct;
  std::map<std::string, int> asRich, asHtml;
  for (const fieldpair_info& p : pairs) {
    const std::string r = Fold(p.rich), h = Fold(p.html);
    if (!distinct.emplace(r, h).second) continue;
    if (!r.empty()) ++asRich[r];
    if (!h.empty()) ++asHtml[h];
  }
  // HTML names past the end of the rich-text list pair with nothing: they write nothing, but stand for an HTML
  // field all the same.
  for (size_t k = rich.count; html.count > 1 && k < html.count; ++k) {
    const std::string h = Fold(html.names[k]);
    if (!h.empty() && distinct.emplace(std::string(), h).second) ++asHtml[h];
  }
  auto count = [](const std::map<std::string, int>& names, const std::string& name) {
    const auto it = names.find(name);
    return it == names.end() ? 0 : it->second;
  };
  for (size_t i = 0; i < treated; ++i) {
    fieldpair_info& p = pairs[i];
    if (p.refused || p.long_name) continue;
    const std::string r = Fold(p.rich), h = Fold(p.html);
    // Another pair's rich-text field: the pair itself counts when both its names are one field.
    p.shared = count(asRich, r) > 1 || count(asHtml, h) > 1 || count(asRich, h) > (p.same ? 1 : 0);
  }
  return pairs;
}

bool FieldPairShared(const fieldpair_info& pair) {
  if (pair.long_name) {
    NotesLogText("Drovantix: field pair '%s' and '%s' names a field longer than %d bytes: not converted",
                 NOERROR, pair.rich.c_str(), pair.html.c_str(), static_cast<int>(kFieldNameLimit));
    return true;
  }
  if (!pair.shared) return false;
  NotesLogText("Drovantix: field pair '%s' and '%s' shares a field with another pair: not converted", NOERROR,
               pair.rich.c_str(), pair.html.c_str());
  return true;
}

// ---- what a pair may write ----

namespace {

constexpr const char* kHTMLFieldsMark = "$DrovantixHTMLFields";

// Item names the platform gives a meaning of its own besides the "$" names: never a field to convert.
bool ReservedName(const std::string& name) { return EqualsNoCase(name, "Form"); }

// What an item of another kind holds, for the log line.
std::string KindWords(NotesItemType type) {
  switch (type) {
    case TYPE_NUMBER: return "a number";
    case TYPE_NUMBER_RANGE: return "a number list";
    case TYPE_TIME: return "a time";
    case TYPE_TIME_RANGE: return "a time list";
    case TYPE_TEXT: return "text";
    case TYPE_TEXT_LIST: return "a text list";
    case TYPE_FORMULA: return "a formula";
    case TYPE_MIME_PART: return "a MIME part";
    case TYPE_COMPOSITE: return "rich text";
    default: return "an item of type " + std::to_string(static_cast<unsigned>(type));
  }
}

// Whether the rich-text item can be read whole: a rewrite from a list read only in part would drop the rest.
bool ReadsWhole(NOTEHANDLE note, const std::string& field) {
  ItemPtr probe = NewWorkerItem();
  if (probe == nullptr) return false;
  cdlist_info* list = LoadRecordList(probe.get(), 0, note, field.c_str());
  if (list == nullptr) return false;
  const bool whole = list->load_status == NOERROR;
  DestroyRecordList(addin_globals.session, list);
  return whole;
}

// Why the field may not be a rich-text field the workers rewrite (empty: it may). mime: a MIME part is the field's
// own form (the XPages roads).
std::string RichFieldRefusal(NOTEHANDLE note, const std::string& field, bool mime) {
  if (ReservedName(field)) return "'" + field + "' is a reserved item";
  const NotesItemType type = GetItemDataType(note, field.c_str());
  if (type == 0) return {};
  if (type == TYPE_MIME_PART && mime) return {};
  if (type != TYPE_COMPOSITE) return "'" + field + "' holds " + KindWords(type) + ", not rich text";
  if (HTMLFieldMarked(note, field)) return "'" + field + "' holds the HTML of a rendering, not rich text";
  if (!ReadsWhole(note, field)) return "'" + field + "' was read only in part";
  return {};
}

// Why the field may not be the pair's HTML field (empty: it may): it must be missing, or rich text the workers'
// rendering wrote there (marked), read whole.
std::string HTMLFieldRefusal(NOTEHANDLE note, const std::string& field) {
  if (ReservedName(field)) return "'" + field + "' is a reserved item";
  const NotesItemType type = GetItemDataType(note, field.c_str());
  if (type == 0) return {};
  if (type != TYPE_COMPOSITE) return "'" + field + "' holds " + KindWords(type) + ", not HTML";
  if (!HTMLFieldMarked(note, field)) return "'" + field + "' holds rich text, not HTML";
  if (!ReadsWhole(note, field)) return "'" + field + "' was read only in part";
  return {};
}

}  // namespace

bool HTMLFieldMarked(NOTEHANDLE note, const std::string& field) {
  const WORD count = NotesCountTextListEntries(note, kHTMLFieldsMark);
  for (WORD i = 0; i < count; ++i) {
    char name[kNameRead] = {};
    NotesGetTextListEntry(note, kHTMLFieldsMark, i, name, sizeof name);
    if (EqualsNoCase(name, field)) return true;
  }
  return false;
}

void MarkHTMLField(NOTEHANDLE note, const std::string& field) {
  if (field.empty() || HTMLFieldMarked(note, field)) return;
  if (NotesGetItemInfo(note, field.c_str(), nullptr, nullptr, nullptr, nullptr) != NOERROR) return;
  NotesAppendTextListEntry(note, kHTMLFieldsMark, field.c_str(), static_cast<WORD>(field.size()), 0);
}

bool FieldPairSkipped(NOTEHANDLE note, const fieldpair_info& pair, bool xpages) {
  std::string why = RichFieldRefusal(note, pair.rich, xpages);
  if (why.empty() && !pair.same) why = HTMLFieldRefusal(note, pair.html);
  if (why.empty()) return false;
  NotesLogText("Drovantix: field pair '%s' and '%s' is not converted: %s", NOERROR, pair.rich.c_str(),
               pair.html.c_str(), why.c_str());
  return true;
}

bool XPageFieldSkipped(NOTEHANDLE note, const std::string& field) {
  const std::string why = RichFieldRefusal(note, field, true);
  if (why.empty()) return false;
  NotesLogText("Drovantix: field '%s' is not converted: %s", NOERROR, field.c_str(), why.c_str());
  return true;
}

std::string ReadXPageField(NOTEHANDLE note) {
  std::string field = ReadName(note, "$DrovantixFlds", 0);
  if (field.empty()) field = "Body";
  if (FieldNameTooLong(field)) {
    NotesLogText("Drovantix: field '%s' is longer than %d bytes: not converted", NOERROR, field.c_str(),
                 static_cast<int>(kFieldNameLimit));
    return std::string();
  }
  return FieldNameRefused(field) ? std::string() : field;
}

// ---- settings ----

const char* const kDocumentRefusedKeys[] = {
    "WikiServer=",    "WikiFilePath=", "BasePathname=",  "ImageDirectory=", "AttachmentDirectory=", "ImageFilePath=",
    "DBResource=",    "UseStyleSheet=", "FileNamesFld=", "DirectHandle=",   "AttachDBHandle=",      "AttachNoteHandle=",
    nullptr,
};

namespace {

constexpr WORD kSettingsBuffer = 2048;  // 2,047 characters

bool IsNameChar(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return AsciiAlnum(u) != 0 || c == '_' || c == '$' || c == '.' || c == '-';
}
bool IsQuote(char c) { return c == '\'' || c == '"' || c == '|' || c == '~'; }

// Removes every occurrence of the setting from text.
bool RemoveAll(std::string* text, const std::string& name) {
  bool removed = false;
  std::string buffer = *text;
  buffer.push_back('\0');
  while (RemoveProperty(buffer.data(), name.c_str()) != 0) removed = true;
  if (removed) text->assign(buffer.c_str());
  return removed;
}

}  // namespace

std::vector<std::string> SettingNames(const std::string& text) {
  std::vector<std::string> names;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    if (!IsNameChar(text[i])) {
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < n && IsNameChar(text[i])) ++i;
    if (i < n && text[i] == '=') {
      names.push_back(text.substr(start, i - start + 1));
      ++i;
      // Skip the value: quoted to the same quote character, else to the next blank.
      if (i < n && IsQuote(text[i])) {
        const char q = text[i];
        const size_t close = text.find(q, i + 1);
        i = close == std::string::npos ? n : close + 1;
      } else {
        while (i < n && text[i] != ' ' && text[i] != '\t') ++i;
      }
    }
  }
  return names;
}

settings_info ReadSettings(NOTEHANDLE note, SettingsVariant variant) {
  settings_info s{{}, {}, variant};
  // One byte more than the 2,047 characters tells a longer text, which is refused whole (a cut setting is another
  // setting), as the notes.ini text is.
  char buffer[kSettingsBuffer + 1] = {};
  const WORD length = NotesGetItemText(note, "$DrovantixProperties", buffer, sizeof buffer);
  if (length > kSettingsBuffer - 1) {
    NotesLogText("%s: item $DrovantixProperties is longer than %d characters: the setting is refused, not cut",
                 NOERROR, kProductWord, static_cast<int>(kSettingsBuffer - 1));
  } else {
    s.document = buffer;
  }
  ReadIniSetting("DrovantixProperties", kSettingsBuffer - 1, &s.ini);
  return s;
}

std::string SettingsText(const settings_info& s, const std::string& later) {
  const bool joinIni = s.variant == SettingsVariant::kOpen || s.document.empty();
  std::string document = s.document;
  for (int k = 0; kDocumentRefusedKeys[k] != nullptr; ++k) {
    if (RemoveAll(&document, kDocumentRefusedKeys[k]))
      WorkerTrace(1, "Drovantix: %s of $DrovantixProperties ignored: a document may not set it",
                  kDocumentRefusedKeys[k]);
  }
  // What the administrator or the worker sets, the document does not override.
  std::vector<std::string> fixed = SettingNames(later);
  if (joinIni) {
    const std::vector<std::string> admin = SettingNames(s.ini);
    fixed.insert(fixed.end(), admin.begin(), admin.end());
  }
  for (const std::string& name : fixed) RemoveAll(&document, name);
  document.erase(0, document.find_first_not_of(" \t"));
  // The cleaned document settings keep their place first; the whole stays within the 2,047 characters of a read.
  std::string text;
  if (s.variant == SettingsVariant::kOpen) {
    if (!s.document.empty()) {
      text = document + " " + s.ini;
    } else {
      text = s.ini;
    }
  } else {
    text = !s.document.empty() ? document : s.ini;
  }
  if (text.size() > kSettingsBuffer - 1) text.resize(kSettingsBuffer - 1);
  return text;
}

std::string QuotedValue(const std::string& value) {
  const char q = ChooseQuoteChar(value.c_str(), static_cast<int>(value.size()));
  return std::string(1, q) + value + q;
}

std::string ChooseEditor(std::string* settings, bool look, SettingsVariant variant) {
  std::string editor;
  bool fromSettings = false;
  if (look) {
    char value[kPropertyStringLimit + 1] = {};
    if (GetPropertyString(settings->c_str(), "DrovantixEditor=", value) != 0) {
      if (std::strlen(value) > 31) {
        // A cut name could be another editor's: the setting is left out.
        NotesLogText("%s: setting DrovantixEditor= is longer than 31 characters: the setting is refused, not cut",
                     NOERROR, kProductWord);
      } else {
        editor = value;
        fromSettings = true;
      }
    }
  }
  if (!fromSettings) {
    editor = "CKeditor";
    const std::string ini = IniSettingText("DrovantixEditor", 31);
    if (!ini.empty()) editor = ini;
    if (variant == SettingsVariant::kUpdate) *settings += " DrovantixEditor=" + QuotedValue(editor);
  }
  std::snprintf(addin_globals.editor_name, sizeof addin_globals.editor_name, "%s", editor.c_str());
  return editor;
}

std::string BasePathOf(const char* databasePath) {
  const char* path = databasePath != nullptr ? databasePath : "";
  if (const char* bang = std::strstr(path, "!!")) path = bang + 2;
  std::string base = path;
  for (char& c : base) {
    if (c == '\\') c = '/';
    else if (c == ' ') c = '+';
  }
  return base;
}

std::string BasePath(DBHANDLE db) {
  char path[kMaxPath] = {};
  NotesGetDatabasePath(db, path, nullptr);
  return BasePathOf(path);
}

// ---- passes ----

std::string SettingValue(const std::string& options, const char* name, size_t limit, bool* present) {
  if (present != nullptr) *present = false;
  std::string_view value;
  if (!FindPropertyValue(options.c_str(), name, &value, kPropertyStringLimit)) return {};
  if (value.size() > limit) {
    // A cut value names another view, field, server or database: the setting is left out, as if it were absent.
    NotesLogText("%s: setting %s is longer than %ld characters: the setting is refused, not cut", NOERROR, kProductWord,
                 name, static_cast<long>(limit));
    return {};
  }
  if (present != nullptr) *present = true;
  return std::string(value);
}

namespace {

constexpr uint16_t kPassValue = 131;

std::string Value(const std::string& options, const char* name, bool* present = nullptr) {
  return SettingValue(options, name, kPassValue, present);
}

struct passargs_info {
  std::string server, path, view, key, key2;
};

// Server, database path, key fields (steps 1, 2, 4 and 5 of the wiki pass).
passargs_info PassArguments(ZeltoRTItem* item, const std::string& options) {
  passargs_info a;
  a.key = Value(options, "WikiField=");
  if (!a.key.empty()) a.key2 = Value(options, "WikiField2=");
  else a.key = "Subject";
  bool serverGiven = false;
  const std::string server = Value(options, "WikiServer=", &serverGiven);
  if (!serverGiven) a.server = "@DbName";
  else if (server.empty()) a.server = item->server_name != nullptr ? item->server_name : "";
  else a.server = server;
  a.path = Value(options, "WikiFilePath=");
  if (a.path.empty()) a.path = item->database_path != nullptr ? item->database_path : "";
  return a;
}

NotesStatus Match(ZeltoRTChunk* chunk, ZeltoRTItem* item, bool link, const passargs_info& a,
                  const std::string& options) {
  const char* args[] = {a.server.c_str(), a.path.c_str(), a.view.c_str(), a.key.c_str(), a.key2.c_str()};
  AnnounceConversion(link ? "LinkMatching" : "WikiMatching", item->item_name, a.view.c_str(), options.c_str(), args);
  if (link)
    return chunk->LinkMatching(a.server.c_str(), a.path.c_str(), a.view.c_str(), a.key.c_str(), a.key2.c_str(),
                               options.c_str(), 0);
  return chunk->WikiMatching(a.server.c_str(), a.path.c_str(), a.view.c_str(), a.key.c_str(), a.key2.c_str(),
                             options.c_str());
}

}  // namespace

NotesStatus WikiLinkPass(ZeltoRTItem* item, const std::string& options, NOTEHANDLE) {
  const std::string view = Value(options, "WikiView=");
  if (view.empty()) return NOERROR;
  passargs_info a = PassArguments(item, options);
  a.view = view;
  ZeltoRTChunk* chunk = item->DefineChunk("Everything");
  if (chunk == nullptr) return NOERROR;
  char links[kPropertyShortLimit + 1] = {};
  const bool link = GetPropertyValue(options.c_str(), "Links=", links, kPropertyShortLimit) != 0 &&
                    EqualsNoCase(links, "Yes");
  const NotesStatus st = Match(chunk, item, link, a, options);
  item->Commit();
  delete chunk;
  return st;
}

NotesStatus AutoLinkPass(ZeltoRTItem* item, std::string* options, NOTEHANDLE) {
  int mode = 0;
  // Texts of one character; a longer one is refused (logged), not read as its first character.
  if (IniSettingText("DrovantixAutoLinks", 1) == "1") {
    mode = 2;
    *options += " OneWayOnly='yes' WikiDelimiters='(())' ";
  } else if (IniSettingText("DrovantixWikiLinks", 1) == "1") {
    mode = 1;
  }
  if (mode == 0) return NOERROR;
  passargs_info a = PassArguments(item, *options);
  a.view = Value(*options, "WikiView=");
  if (a.view.empty()) a.view = "($All)";
  ZeltoRTChunk* chunk = item->DefineChunk("Everything");
  if (chunk == nullptr) return NOERROR;
  const NotesStatus st = Match(chunk, item, mode == 2, a, *options);
  delete chunk;
  return st;
}

void RegexLinkPass(ZeltoRTItem* item, const std::string& options, NOTEHANDLE note, NotesStatus* status) {
  char expression[256] = {};
  if (NotesGetItemText(note, "$DrovantixRegex", expression, sizeof expression) == 0 || expression[0] == '\0')
    return;
  ZeltoRTChunk* chunk = item->DefineChunk("Everything");
  if (chunk == nullptr) return;
  char pattern[256] = {};
  NotesGetItemText(note, "$DrovantixRegexPattern", pattern, sizeof pattern);
  AnnounceConversion("RegexLink", item->item_name, expression, options.c_str());
  *status = chunk->RegexLink(expression, pattern, options.c_str(), 2819);
  char second[256] = {};
  if (NotesGetItemText(note, "$DrovantixRegex2", second, sizeof second) != 0 && second[0] != '\0') {
    char pattern2[256] = {};
    NotesGetItemText(note, "$DrovantixRegexPattern2", pattern2, sizeof pattern2);
    AnnounceConversion("RegexLink", item->item_name, second, options.c_str());
    *status = chunk->RegexLink(second, pattern2, options.c_str(), 2819);
    item->Commit();
  }
  delete chunk;
}

ItemPtr NewWorkerItem() {
  if (addin_globals.session == nullptr) return nullptr;
  return ItemPtr(new (std::nothrow) ZeltoRTItem(addin_globals.session));
}

void GraphicStoragePass(ZeltoRTItem* item, bool trace) {
  ChunkPtr chunk{item->DefineChunk("Graphic 1")};
  if (chunk == nullptr) return;
  int guard = 0;
  while (chunk->Exists() && ++guard < 1000000) {
    char storage[64] = "Not sure";
    if (chunk->GetPropertyText("GraphicStorage", storage, sizeof storage - 1) != 0 &&
        std::strcmp(storage, "Storage Link Attachment") == 0) {
      chunk->SetPropertyText("GraphicStorage", "inline", 0);
      if (trace && addin_globals.debug_level > 1) {
        char now[64] = {};
        if (chunk->GetPropertyText("GraphicStorage", now, sizeof now - 1) != 0)
          WorkerTrace(1, "Drovantix DBG: GraphicStorage setting is now %s at [line %d]", now, 9111);
        else
          WorkerTrace(1, "Drovantix DBG: Did not get GraphicStorage setting now at %s [line %d]", now, 9112);
        char format[64] = {};
        if (chunk->GetPropertyText("GraphicFormat", format, sizeof format - 1) != 0)
          WorkerTrace(1, "Drovantix DBG: GraphicFormat setting is now %s at [line %d]", format, 9113);
        else
          WorkerTrace(1, "Drovantix DBG: Did not get GraphicFormat setting now at %s [line %d]", format, 9114);
      }
    }
    if (!chunk->GetNextTarget(1)) break;
  }
}

// ---- marker items ----

void WriteMarker(NOTEHANDLE note, char* client, const char* prefix) {
  std::snprintf(client, kClientTextSize, "%s%s", prefix, addin_globals.role_label);
  NotesSetItemText(note, "$Drovantix", client, 0xFFFF);
}

void WriteAttachmentOptions(NOTEHANDLE note, const std::string& options) {
  char value[kPropertyShortLimit + 1] = {};
  if (GetPropertyValue(options.c_str(), "HideAttachments=", value, kPropertyShortLimit) != 0 &&
      EqualsNoCase(value, "Yes"))
    NotesSetItemText(note, "$V2AttachmentOptions", "0", 1);
}

void WriteDelayedImagesOK(NOTEHANDLE note) {
  NotesSetItemText(note, "$DelayedImagesOK", "ok", 2);
  NotesDeleteItem(note, "$DelayedImages");
}

NotesStatus WriteVersion(NOTEHANDLE note, const char* version) {
  return NotesSetItemText(note, "$DrovantixVersion", version, 0xFFFF);
}

// ---- the global session ----

bool WorkerSession(bool open) {
  std::lock_guard<std::recursive_mutex> lock(AddInStateMutex());
  if (addin_globals.session != nullptr) return true;
  if (!EnsureGlobalSession()) {
    if (open) ReportHostMessage("Drovantix: Processing disabled because of memory restrictions.");
    return false;
  }
  if (open && addin_globals.templates == nullptr) LoadRecognizedTemplates();
  return true;
}

// ---- a caught failure ----

NotesStatus ReportCaughtFailure(const char* message, DBHANDLE db, NOTEHANDLE note) {
  // A caught failure has no status whose text would tell it: the line says what it is.
  NotesLogText(message, NOERROR, kProductWord);
  char path[kMaxPath] = {};
  const NotesStatus st = NotesGetDatabasePath(db, path, nullptr);
  NotesLogText("[INF]Database: %s", NOERROR, path);
  ORIGINATORID oid{};
  NotesGetNoteHeader(note, kNoteFieldOriginatorId, &oid);
  NotesLogText("[INF]UNID: %08lX%08lX%08lX%08lX", NOERROR, static_cast<unsigned long>(oid.File.Innards[1]),
               static_cast<unsigned long>(oid.File.Innards[0]), static_cast<unsigned long>(oid.Note.Innards[1]),
               static_cast<unsigned long>(oid.Note.Innards[0]));
  return st;
}

NotesStatus RunWorker(WorkerBody body, const char* failure, void* context, DBHANDLE db, NOTEHANDLE note,
                      char* client, int32_t web, DWORD flags, WORD eventId) {
  if (note == NULLHANDLE || client == nullptr) return NOERROR;
  try {
    return body(context, db, note, client, web, flags, eventId);
  } catch (...) {
    ReportCaughtFailure(failure, db, note);
    return ERR_FILE_OPEN;
  }
}

// ---- the test hook ----

namespace {
std::atomic<AddInConversionHook> g_conversionHook{nullptr};
}  // namespace

void SetAddInConversionHook(AddInConversionHook hook) { g_conversionHook.store(hook, std::memory_order_release); }

void AnnounceConversion(const char* operation, const char* field, const char* target, const char* options,
                        const char* const* arguments) {
  const AddInConversionHook hook = g_conversionHook.load(std::memory_order_acquire);
  if (hook == nullptr) return;
  const addinconversion_info call{operation, field != nullptr ? field : "", target != nullptr ? target : "",
                                  options != nullptr ? options : "", arguments};
  hook(&call);
}

// ---- note handles recorded by the open worker ----

namespace {

std::mutex g_handlesMutex;
// Handles are never reused in a process; the entries of closed notes go when the table grows.
std::map<NOTEHANDLE, UNIVERSALNOTEID>& RecordedHandles() {
  static std::map<NOTEHANDLE, UNIVERSALNOTEID> handles;
  return handles;
}
constexpr size_t kRecordedPrune = 256;

bool UnidOf(NOTEHANDLE note, UNIVERSALNOTEID* unid) {
  ORIGINATORID oid{};
  if (NotesGetNoteHeader(note, kNoteFieldOriginatorId, &oid) != NOERROR) return false;
  unid->File = oid.File;
  unid->Note = oid.Note;
  return true;
}

bool SameUnid(const UNIVERSALNOTEID& a, const UNIVERSALNOTEID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

void RecordOpenedHandle(NOTEHANDLE note) {
  UNIVERSALNOTEID unid{};
  if (!UnidOf(note, &unid)) return;
  std::lock_guard<std::mutex> lock(g_handlesMutex);
  auto& handles = RecordedHandles();
  if (handles.size() >= kRecordedPrune) {
    for (auto it = handles.begin(); it != handles.end();) {
      WORD noteClass = 0;
      if (NotesGetNoteHeader(it->first, kNoteFieldClass, &noteClass) != NOERROR) it = handles.erase(it);
      else ++it;
    }
  }
  handles[note] = unid;
}

bool TakeRecordedHandle(double number, NOTEHANDLE saving, NOTEHANDLE* handle) {
  *handle = NULLHANDLE;
  if (!(number >= 1 && number <= 4294967295.0) || number != static_cast<double>(static_cast<uint32_t>(number)))
    return false;
  const NOTEHANDLE candidate = static_cast<NOTEHANDLE>(number);
  UNIVERSALNOTEID recorded{};
  {
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    auto& handles = RecordedHandles();
    const auto it = handles.find(candidate);
    if (it == handles.end()) return false;
    recorded = it->second;
    handles.erase(it);
  }
  UNIVERSALNOTEID now{}, saved{};
  if (candidate == saving || !UnidOf(candidate, &now) || !UnidOf(saving, &saved)) return false;
  if (!SameUnid(now, recorded) || !SameUnid(now, saved)) return false;
  *handle = candidate;
  return true;
}
