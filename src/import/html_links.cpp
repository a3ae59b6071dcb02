// Folder import/: the HTML and MIME import. It may use editing/ and what lies below it.
//
// Links of the HTML import (see html_links.h).
#include "import/html_links.h"

#include <strings.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "builders/links.h"
#include "chunk/rtchunki.h"
#include "editing/alterinfo.h"
#include "import/bodywalker.h"
#include "import/csscascade.h"
#include "import/htmlimport.h"
#include "import/importnodes.h"
#include "import/treequery.h"
#include "import/walkstate.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/store/store.h"
#include "richtext/editrun.h"
#include "richtext/rtitemi.h"
#include "session/cnumbers.h"
#include "session/colors.h"
#include "session/log.h"
#include "session/nocase.h"

namespace {

constexpr NotesStatus kNoMemory = 263;
constexpr const char* kNoUnid = "00000000000000000000000000000000";

// The compare family's tests at a position of s.
bool StartsNoCase(const std::string& s, size_t at, const char* prefix) {
  return at <= s.size() && ::StartsNoCase(std::string_view(s).substr(at), NoCaseView(prefix));
}
bool HoldsNoCase(const std::string& s, const char* text) { return ContainsNoCase(s, NoCaseView(text)); }
bool Holds(const std::string& s, const char* text) { return s.find(text) != std::string::npos; }
// The character at a 0-based position, or '\0' at and past the end.
char At(const std::string& s, size_t i) { return i < s.size() ? s[i] : '\0'; }

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(ToUpperAscii(c));
  return s;
}

std::string ReplicaText(DBHANDLE db) {
  NotesReplicaInfo replica{};
  if (db == NULLHANDLE || NotesGetReplicaInfo(db, &replica) != 0) return "0000000000000000";
  char b[20];
  std::snprintf(b, sizeof b, "%08X%08X", replica.ID.Innards[1], replica.ID.Innards[0]);
  return b;
}

std::string UnidTextOf(NOTEHANDLE note) {
  ORIGINATORID oid{};
  if (note == NULLHANDLE || NotesGetNoteHeader(note, kNoteFieldOriginatorId, &oid) != 0) return std::string();
  char b[36];
  std::snprintf(b, sizeof b, "%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0], oid.Note.Innards[1],
                oid.Note.Innards[0]);
  return b;
}

// The UNID of the database's default view, worked out once per import.
const char* DefaultViewUnid(alter_info* ai, htmlimport_info* info) {
  if (info->default_view_unid[0] != '\0') return info->default_view_unid;
  std::snprintf(info->default_view_unid, sizeof info->default_view_unid, "%s", kNoUnid);
  const DBHANDLE db = ImportItemDatabase(ai);
  NOTEID id = 0;
  NOTEHANDLE view = NULLHANDLE;
  if (db != NULLHANDLE && NotesGetSpecialNoteId(db, kNoteClassDefault | kNoteClassView, &id) == 0 &&
      NotesOpenNote(db, id, 0, &view) == 0) {
    const std::string unid = UnidTextOf(view);
    if (unid.size() == 32) std::snprintf(info->default_view_unid, sizeof info->default_view_unid, "%s", unid.c_str());
    NotesCloseNote(view);
  }
  return info->default_view_unid;
}

// The chunk's link kind and six link texts for one builder call; what the chunk held before comes back after it.
class LinkTexts {
 public:
  explicit LinkTexts(alter_info* ai) : chunk_(RunChunkOf(ai)) {
    if (!usable()) return;
    for (int i = 0; i < kRunEventStrings; ++i) saved_[i] = chunk_.event_strings[i];
    saved_kind_ = *chunk_.link_kind;
  }
  ~LinkTexts() {
    if (!usable()) return;
    for (int i = 0; i < kRunEventStrings; ++i) chunk_.event_strings[i] = saved_[i];
    *chunk_.link_kind = saved_kind_;
  }
  LinkTexts(const LinkTexts&) = delete;
  LinkTexts& operator=(const LinkTexts&) = delete;
  bool usable() const { return chunk_.event_strings != nullptr && chunk_.link_kind != nullptr; }
  void Set(uint16_t kind, const std::string* texts[6]) {
    for (int i = 0; i < kRunEventStrings; ++i) {
      values_[i] = texts[i] != nullptr ? *texts[i] : std::string();
      chunk_.event_strings[i] = texts[i] != nullptr ? values_[i].data() : nullptr;
    }
    *chunk_.link_kind = kind;
  }
  uint16_t kind() const { return *chunk_.link_kind; }

 private:
  runchunk_info chunk_;
  char* saved_[kRunEventStrings] = {};
  uint16_t saved_kind_ = 0;
  std::string values_[kRunEventStrings];
};

// Whether the table has a row (and so becomes a table, its caption a setting of it rather than text).
bool TableHasRows(const htmlnode_info* table) {
  for (const htmlnode_info* c = table->first_child; c != nullptr; c = c->next) {
    if (c->element == nullptr) continue;
    if (c->tag == kTagTr) return true;
    if (c->tag == kTagThead || c->tag == kTagTbody || c->tag == kTagTfoot)
      for (const htmlnode_info* r = c->first_child; r != nullptr; r = r->next)
        if (r->element != nullptr && r->tag == kTagTr) return true;
  }
  return false;
}

// Whether a text node below `top` is no visible text: script, title, head and style sheet text are not written,
// and the caption of a table is the table's own setting.
bool HiddenText(const htmlnode_info* n, const htmlnode_info* top) {
  for (const htmlnode_info* p = n->parent; p != nullptr && p != top; p = p->parent) {
    if (p->element == nullptr) continue;
    if (p->tag == kTagScript || p->tag == kTagTitle || p->tag == kTagHead) return true;
    if (p->tag == kTagCaption && p->parent != nullptr && p->parent->element != nullptr &&
        p->parent->tag == kTagTable && TableHasRows(p->parent))
      return true;
    if (p->tag == kTagStyle) {
      const char* type = GetAttributeValue(p, "type");
      if (type == nullptr || type[0] == '\0' || NoCaseCmp(type, "text/css") == 0) return true;
    }
  }
  return false;
}

// The text span of the element's text nodes in the document's text buffer, as UTF-8; where hidden text lies
// below it, the visible nodes' texts one after the other.
std::string LinkTextOf(const htmlimport_info* info, const htmlnode_info* element) {
  uint32_t start = 0, end = 0;
  bool any = false, hidden = false, moved = false;
  std::string visible;
  for (const htmlnode_info* n = NextNodeInTree(element, element); n != nullptr; n = NextNodeInTree(n, element)) {
    if (n->type != kHtmlText || NodeTextLength(n) == 0) continue;
    if (HiddenText(n, element)) {
      hidden = true;
      continue;
    }
    visible.append(info->lexer->text.data() + n->start, NodeTextLength(n));
    if (!any) start = n->start;
    // A text the clean-up moved (out of a table's rows) stands elsewhere in the page's text.
    if (any && n->start < end) moved = true;
    any = true;
    if (n->end > end) end = n->end;
  }
  if (hidden || moved) return visible;
  if (!any || end <= start) return std::string();
  return std::string(info->lexer->text.data() + start, end - start);
}

std::string ToLmbcs(const std::string& utf8) {
  std::string out;
  Utf8ToLmbcs(utf8.data(), utf8.size(), out);
  return out;
}

// At most 0xFFFF bytes, ending on a whole LMBCS character.
uint16_t TextLength16(const std::string& text) {
  return static_cast<uint16_t>(text.size() > 0xFF00 ? 0xFF00 : text.size());
}

htmlnode_info* FirstTextNodeIn(htmlnode_info* element) {
  for (htmlnode_info* n = NextNodeInTree(element, element); n != nullptr; n = NextNodeInTree(n, element))
    if (n->type == kHtmlText && NodeTextLength(n) != 0 && !HiddenText(n, element)) return n;
  return nullptr;
}

htmlnode_info* FindImageBelow(htmlnode_info* element) {
  for (htmlnode_info* n = NextNodeInTree(element, element); n != nullptr; n = NextNodeInTree(n, element))
    if (IsNamed(n, "img")) return n;
  return nullptr;
}

// A CSS value of the element, or "" (found false).
std::string CssOf(htmlimport_info* info, htmlnode_info* element, const char* name, bool* found) {
  int owned = 0;
  const char* v = GetCssProperty(element, name, &owned, info->style_sheet, info->style_sheet2);
  *found = v != nullptr;
  std::string out = v != nullptr ? v : "";
  if (owned) FreeCssValue(v);
  return out;
}

int RoundHalfUp(double v) { return static_cast<int>(WholeWithin(std::floor(v + 0.5), INT_MIN, INT_MAX)); }

// The font text of a URL link: its colour and the words of its decoration, size, style and weight.
void UrlLinkFontText(alter_info* ai, htmlimport_info* info, htmlnode_info* element) {
  bool found = false;
  std::string text = CssOf(info, element, "color", &found);
  if (!found || text.empty()) {
    const char* attribute = GetAttributeValue(element, "link");
    text = attribute != nullptr && attribute[0] != '\0' ? attribute : "Blue";
  }
  const std::string decoration = CssOf(info, element, "text-decoration", &found);
  if (!found) {
    text += " +Underline";
  } else if (NoCaseCmp(decoration.c_str(), "none") == 0) {
    text += " -Underline -Strikethrough";
  } else {
    if (HoldsNoCase(decoration, "underline")) text += " +Underline";
    if (HoldsNoCase(decoration, "line-through")) {
      text += " +Strikethrough";
      if (info->anchor_hotspot_open && !HoldsNoCase(decoration, "underline")) text += " -Underline";
    }
  }
  const std::string size = CssOf(info, element, "font-size", &found);
  if (found && !size.empty()) {
    const double number = ReadDoubleC(size.c_str());
    int points = 0;
    if (HoldsNoCase(size, "px")) {
      points = RoundHalfUp(number * 0.77);
    } else if (HoldsNoCase(size, "em")) {
      points = RoundHalfUp(number * info->base_point_size);
      if (points < 2) points = 2;
    } else if (HoldsNoCase(size, "pt")) {
      points = static_cast<int>(WholeWithin(number, INT_MIN, INT_MAX));
    } else if (HoldsNoCase(size, "pc")) {
      points = RoundHalfUp(number * 12);
      if (points < 2) points = 2;
    } else if (AsciiAlpha(static_cast<unsigned char>(size[0]))) {
      points = FontSizeFromKeyword(info, size.c_str(), ImportTextFont(ai)[3]);
    } else {
      points = static_cast<int>(WholeWithin(number, INT_MIN, INT_MAX));
    }
    text += " " + std::to_string(points) + "pt";
  }
  const std::string style = CssOf(info, element, "font-style", &found);
  if (found) {
    if (HoldsNoCase(style, "normal")) text += " -italic";
    else if (HoldsNoCase(style, "italic")) text += " +italic";
  }
  const std::string weight = CssOf(info, element, "font-weight", &found);
  if (found) {
    if (HoldsNoCase(weight, "normal") || HoldsNoCase(weight, "lighter")) text += " -bold";
    else if (HoldsNoCase(weight, "bold")) text += " +bold";
  }
  std::snprintf(info->font_color, sizeof info->font_color, "%s", text.c_str());
}

// A font text ("Blue +Underline 10pt -bold") applied to a FONTID: its first word as a colour name, then the words.
void ApplyLinkFontText(const char* text, uint8_t font[4]) {
  std::string words = text != nullptr ? text : "";
  size_t at = 0;
  bool first = true;
  while (at < words.size()) {
    while (at < words.size() && words[at] == ' ') ++at;
    size_t end = words.find(' ', at);
    if (end == std::string::npos) end = words.size();
    const std::string word = words.substr(at, end - at);
    at = end;
    if (word.empty()) continue;
    const char sign = word[0];
    if (sign == '+' || sign == '-') {
      const char* name = word.c_str() + 1;
      uint8_t bit = 0;
      if (NoCaseCmp(name, "bold") == 0) bit = 0x01;
      else if (NoCaseCmp(name, "italic") == 0) bit = 0x02;
      else if (NoCaseCmp(name, "underline") == 0) bit = 0x04;
      else if (NoCaseCmp(name, "strikethrough") == 0) bit = 0x08;
      if (sign == '+') font[1] |= bit;
      else font[1] &= static_cast<uint8_t>(~bit);
    } else if (std::isdigit(static_cast<unsigned char>(sign)) && HoldsNoCase(word, "pt")) {
      const int points = std::atoi(word.c_str());
      if (points > 0) font[3] = static_cast<uint8_t>(points > 255 ? 255 : points);
    } else if (first) {
      uint16_t index = 0, flags = 0;
      uint32_t value = 0;
      if (ParseColorName(word.c_str(), &index, &value, &flags) == 0) font[2] = static_cast<uint8_t>(index);
    }
    first = false;
  }
}

// A record of the link at the import's cursor.
NotesStatus WriteLinkRecord(alter_info* ai, htmlimport_info* info, std::string record, uint16_t signature) {
  if (record.size() & 1) record.push_back('\0');
  le::PutU16(reinterpret_cast<uint8_t*>(record.data()), 0, signature);
  le::PutU16(reinterpret_cast<uint8_t*>(record.data()), 2, static_cast<uint16_t>(record.size()));
  return WriteImportRecord(ai, info, record.data(), signature, static_cast<uint32_t>(record.size()));
}

NotesStatus WriteNamedAnchor(alter_info* ai, htmlimport_info* info, const std::string& name) {
  std::string lmbcs = ToLmbcs(name);
  if (lmbcs.size() > 255) lmbcs.resize(255);
  std::string record(10, '\0');
  le::PutU16(reinterpret_cast<uint8_t*>(record.data()), 4, static_cast<uint16_t>(lmbcs.size()));
  record += lmbcs;
  NotesStatus status = WriteLinkRecord(ai, info, record, SIG_CD_ANCHOR);
  if (status == 0) status = AppendTextRunNode("", 0, ImportTextHeader(ai), info);
  return status;
}

NotesStatus WriteTargetFrame(alter_info* ai, htmlimport_info* info, const std::string& target) {
  std::string lmbcs = ToLmbcs(target);
  if (lmbcs.size() > 255) lmbcs.resize(255);
  std::string record(12, '\0');
  le::PutU16(reinterpret_cast<uint8_t*>(record.data()), 4, static_cast<uint16_t>(lmbcs.size()));
  record += lmbcs;
  return WriteLinkRecord(ai, info, record, SIG_CD_TARGET);
}

// The text after the first number sign with every "%20" as a blank ("" without one).
std::string FragmentOf(const std::string& href) {
  const size_t hash = href.find('#');
  if (hash == std::string::npos || hash + 1 >= href.size()) return std::string();
  std::string out;
  for (size_t i = hash + 1; i < href.size(); ++i) {
    if (href.compare(i, 3, "%20") == 0) {
      out += ' ';
      i += 2;
    } else {
      out += href[i];
    }
  }
  return out;
}

struct AnchorParts {
  std::string href, name, cls, title, target;
};

AnchorParts ReadAnchorAttributes(const htmlnode_info* element) {
  AnchorParts p;
  for (const htmlattr_info* a = element->attributes; a != nullptr; a = a->next) {
    const char* v = a->value != nullptr ? a->value : "";
    if (NoCaseCmp(a->name, "href") == 0) p.href = v;
    else if (NoCaseCmp(a->name, "name") == 0) p.name = v;
    else if (NoCaseCmp(a->name, "class") == 0) p.cls = v;
    else if (NoCaseCmp(a->name, "title") == 0) p.title = v;
    else if (NoCaseCmp(a->name, "target") == 0) p.target = v;
  }
  if (StartsNoCase(p.href, 0, "~clipbrd.ncf")) p.href.erase(0, 12);
  return p;
}

// ---- the rows of the classification ----

// The key marker of a file link from an upload note, or npos.
size_t UploadKeyAt(const std::string& href, const std::string& cls) {
  if (NoCaseCmp(cls.c_str(), "Drovantix $FILE") != 0) return std::string::npos;
  const size_t modres = href.find("/xsp/.modres");
  if (modres != std::string::npos) {
    const char* file = StrStrNoCase(href.c_str() + modres, "/$File/");
    if (file != nullptr) return static_cast<size_t>(file - href.c_str());
  }
  const size_t zero = href.find("/0/");
  if (zero != std::string::npos) return zero;
  return href.find("/$DQIV/");
}

// 16 hexadecimal digits at the position: a replica id (anything else there is no Notes address: the link builder
// would take a target holding a colon, slash or full stop for a URL).
bool IsReplicaAt(const std::string& s, size_t at) {
  if (at > s.size() || s.size() - at < 16) return false;
  for (size_t i = at; i < at + 16; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

bool IsDatabaseRelative(const htmlimport_info* info, const std::string& href) {
  if (!info->resolve_doclinks || At(href, 0) != '/' || At(href, 1) == '/') return false;
  if (HoldsNoCase(href, "$FILE")) return false;
  const size_t base = std::strlen(info->base_pathname);
  if (base != 0 && StartsNoCase(href, 1, info->base_pathname)) return true;
  return StartsNoCase(href, 0, "/__") && href.size() > 21 && StartsNoCase(href, 19, ".nsf") && IsReplicaAt(href, 3);
}

// The position of "/__" of a replica-id address, or npos.
size_t ReplicaFormAt(const std::string& href) {
  for (size_t at = href.find("/__"); at != std::string::npos; at = href.find("/__", at + 1))
    if (href.size() - at >= 22 && StartsNoCase(href, at + 19, ".nsf") && IsReplicaAt(href, at + 3)) return at;
  return std::string::npos;
}

size_t NotesUrlSlash(const std::string& href) {
  if (!StartsNoCase(href, 0, "notes://")) return std::string::npos;
  const size_t slash = href.find('/', 8);
  if (slash == std::string::npos || href.size() - slash < 17 || !IsReplicaAt(href, slash + 1)) return std::string::npos;
  return slash;
}

// The view and note of the rest of a database-relative address (C).
void ReadDatabaseRelativeRest(alter_info* ai, htmlimport_info* info, std::string rest, std::string* view,
                              std::string* note) {
  bool form = false;
  const bool openDocument = HoldsNoCase(rest, "OpenDocument");
  if (rest.size() >= 33 &&
      ((openDocument && rest[32] == '/') ||
       (HoldsNoCase(rest, "OpenView") && (rest[32] == '?' || rest[32] == '!')) ||
       (rest.size() >= 65 && rest[32] == '/' && (rest.size() == 65 || rest[65] == '#')))) {
    *view = Upper(rest.substr(0, 32));
    rest.erase(0, 33);
    form = true;
  } else if (rest.size() >= 33 && rest.compare(0, 2, "0/") == 0 && openDocument) {
    *view = DefaultViewUnid(ai, info);
    rest.erase(0, 2);
    form = true;
  }
  if (!form || rest.size() < 32) return;
  const char c = At(rest, 32);
  if (rest.size() == 32 || c == '#' || (HoldsNoCase(rest, "OpenDocument") && (c == '?' || c == '!' || c == '#')))
    *note = Upper(rest.substr(0, 32));
}

// The view and note of the rest of a replica-id address (D).
void ReadReplicaRest(const std::string& href, std::string rest, std::string* view, std::string* note) {
  if (StartsNoCase(href, 0, "notes:") && rest.size() >= 32) {
    const char c = At(rest, 32);
    if (rest.size() == 32 || c == '/' || c == '?') {
      *view = rest.substr(0, 32);
      if (rest.size() == 32) return;
      rest.erase(0, 33);
      const char d = At(rest, 32);
      if (rest.size() >= 32 && (rest.size() == 32 || d == '?' || d == '!' || d == '#')) *note = rest.substr(0, 32);
      return;
    }
  }
  if (rest.size() > 32 && ((HoldsNoCase(rest, "OpenDocument") && rest[32] == '/') ||
                           (HoldsNoCase(rest, "OpenView") && (rest[32] == '?' || rest[32] == '!')))) {
    *view = Upper(rest.substr(0, 32));
    rest.erase(0, 33);
    const char d = At(rest, 32);
    if (rest.size() >= 32 && HoldsNoCase(rest, "OpenDocument") && (d == '?' || d == '!' || d == '#'))
      *note = Upper(rest.substr(0, 32));
  }
}

// Builds the Notes link the texts describe; the texts go back to what the chunk held.
NotesStatus BuildNotesLink(alter_info* ai, uint16_t kind, const std::string* texts[6], const std::string* text) {
  LinkTexts slots(ai);
  if (!slots.usable()) return 257;
  slots.Set(kind, texts);
  return BuildClickHereLinkAndEnd(text != nullptr ? text->c_str() : nullptr,
                                  text != nullptr ? TextLength16(*text) : 0, ai, 1);
}

// The text of a link written as our pages write one, spans holding the text runs (<a href><span style>text</span>
// <span style><b>more</b></span></a>): the first text, from which each run is written in its own spans' font, not
// in the one current before the link.
htmlnode_info* SpanWrappedLinkText(htmlimport_info* info, htmlnode_info* element) {
  bool spans = false;
  for (htmlnode_info* n = element->first_child; n != nullptr; n = n->next) {
    if (n->type == kHtmlText && NodeTextLength(n) == 0) continue;
    if (!IsNamed(n, "span")) return nullptr;
    spans = true;
  }
  (void)info;
  return spans ? FirstTextNodeIn(element) : nullptr;
}

// A Notes link with text: the text in its span's font when our pages wrote it so.
NotesStatus BuildSpanWrappedTextLink(alter_info* ai, htmlimport_info* info, htmlnode_info* element,
                                     const std::string* texts[6], const std::string& text) {
  info->node_cursor = SpanWrappedLinkText(info, element);
  if (info->node_cursor == nullptr) return BuildNotesLink(ai, 3, texts, &text);
  uint8_t header[8];
  std::memcpy(header, ImportTextHeader(ai), sizeof header);
  const NotesStatus status = BuildNotesLink(ai, 3, texts, &text);
  // The colour and the underline are the link's own; the text after it goes on in the face, size and weight of
  // the link's text.
  uint8_t* font = ImportTextHeader(ai) + 4;
  font[1] = static_cast<uint8_t>((font[1] & ~0x0C) | (header[5] & 0x0C));
  font[2] = header[6];
  return status;
}

NotesStatus AnchorLink(alter_info* ai, htmlimport_info* info, const AnchorParts& p, const std::string& linkText,
                       const std::string& noteUnid, htmlnode_info* element) {
  const std::string target = ReplicaText(ImportItemDatabase(ai));
  const std::string view = DefaultViewUnid(ai, info);
  const std::string anchor = p.href.substr(1);
  const std::string none = "*NONE*";
  if (linkText.empty()) {
    // Content without text: an image the link stands on becomes a link without text, the image skipped once.
    if (FindImageBelow(element) == nullptr) return 0;
    const std::string* texts[6] = {&target, &view, &noteUnid, nullptr, &none, &anchor};
    const NotesStatus status = BuildNotesLink(ai, 1, texts, nullptr);
    info->skip_next_image = 1;
    return status;
  }
  const std::string text = ToLmbcs(linkText);
  const std::string* texts[6] = {&target, &view, &noteUnid, &text, &none, &anchor};
  const NotesStatus status = BuildSpanWrappedTextLink(ai, info, element, texts, text);
  info->anchor_hotspot_open = 0;
  info->in_anchor_text = 1;
  return status;
}

NotesStatus DatabaseRelativeLink(alter_info* ai, htmlimport_info* info, const AnchorParts& p,
                                 const std::string& linkText, const std::string& fragment, htmlnode_info* element) {
  const std::string& href = p.href;
  const size_t base = std::strlen(info->base_pathname);
  std::string target;
  size_t restAt = 0;
  if (base != 0 && StartsNoCase(href, 1, info->base_pathname)) {
    target = ReplicaText(ImportItemDatabase(ai));
    restAt = 1 + base + 1;
  } else {
    target = href.substr(3, 16);
    restAt = 23;
  }
  std::string rest = restAt < href.size() ? href.substr(restAt) : std::string();
  if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
  std::string view = kNoUnid, note = kNoUnid;
  ReadDatabaseRelativeRest(ai, info, rest, &view, &note);
  const bool imageFirst = IsNamed(element->first_child, "img");
  const bool withText = element->first_child != nullptr && !imageFirst && !linkText.empty();
  const std::string comment = ToLmbcs(p.title);
  const std::string* texts[6] = {&target, &view, &note, comment.empty() ? nullptr : &comment, nullptr,
                                 fragment.empty() ? nullptr : &fragment};
  NotesStatus status = 0;
  if (withText) {
    const std::string text = ToLmbcs(linkText);
    status = BuildSpanWrappedTextLink(ai, info, element, texts, text);
    info->in_anchor_text = 1;
  } else {
    status = BuildNotesLink(ai, 1, texts, nullptr);
    if (imageFirst) info->skip_next_image = 1;
  }
  // The builder ended the link it wrote (or wrote the link record alone): nothing stays open.
  info->anchor_hotspot_open = 0;
  return status;
}

NotesStatus ReplicaLink(alter_info* ai, htmlimport_info* info, const AnchorParts& p, const std::string& fragment,
                        htmlnode_info* element, size_t replicaAt, size_t notesSlash) {
  const std::string& href = p.href;
  std::string target, rest;
  if (replicaAt != std::string::npos) {
    target = href.substr(replicaAt + 3, 16);
    rest = href.substr(replicaAt + 23);
  } else {
    target = href.substr(notesSlash + 1, 16);
    rest = href.substr(notesSlash + 17);
  }
  if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
  uint16_t kind = 1;
  std::string text;
  if (element->first_child != nullptr) {
    if (FindImageBelow(element) != nullptr) {
      info->skip_next_image = 1;
    } else {
      htmlnode_info* node = FirstTextNodeIn(element);
      if (node == nullptr) return 0;
      const char* doclink = info->doclink_text != nullptr ? info->doclink_text : "Link";
      const uint32_t length = NodeTextLength(node);
      if (length == std::strlen(doclink) && NoCaseCmpN(NodeTextData(info->lexer, node), doclink, length) == 0) {
        htmlnode_info* first = element->first_child;
        const bool wrapped = IsNamed(first, "span") && first->first_child == node && node->next == nullptr;
        UnlinkNode(node);
        if (wrapped) UnlinkNode(first);
      } else {
        text = ToLmbcs(std::string(NodeTextData(info->lexer, node), length));
        if (info->font_color[0] == '\0') std::snprintf(info->font_color, sizeof info->font_color, "BLUE +UNDERLINE");
        kind = 3;
        info->in_anchor_text = 1;
        info->node_cursor = node;
      }
    }
  }
  std::string view = kNoUnid, note = kNoUnid;
  ReadReplicaRest(href, rest, &view, &note);
  const std::string comment = ToLmbcs(p.title);
  const std::string* texts[6] = {&target, &view, &note, comment.empty() ? nullptr : &comment, nullptr,
                                 fragment.empty() ? nullptr : &fragment};
  const NotesStatus status = BuildNotesLink(ai, kind, texts, kind == 3 ? &text : nullptr);
  info->node_cursor = nullptr;
  // The builder ended the link it wrote (or wrote the link record alone): nothing stays open.
  info->anchor_hotspot_open = 0;
  return status;
}

// ---- addresses, read as browsers read them ----

// The parts of an address. A scheme is one only where its name is a scheme's name (a letter, then letters, digits,
// "+", "-" or "."): "sub/a:b" and "x.html?q=a:b" are relative paths.
struct AddressParts {
  bool has_scheme = false, has_host = false, has_query = false, has_fragment = false;
  std::string scheme, host, path, query, fragment;
};

size_t SchemeEnd(const std::string& s) {
  const size_t colon = s.find_first_of(":/?#");
  if (colon == std::string::npos || s[colon] != ':' || colon == 0 || !AsciiAlpha(static_cast<unsigned char>(s[0])))
    return std::string::npos;
  for (size_t i = 1; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (!AsciiAlnum(c) && c != '+' && c != '-' && c != '.') return std::string::npos;
  }
  return colon;
}

AddressParts SplitAddress(const std::string& s) {
  AddressParts a;
  size_t at = 0;
  const size_t colon = SchemeEnd(s);
  if (colon != std::string::npos) {
    a.has_scheme = true;
    a.scheme = s.substr(0, colon);
    at = colon + 1;
  }
  if (s.compare(at, 2, "//") == 0) {
    a.has_host = true;
    size_t end = s.find_first_of("/?#", at + 2);
    if (end == std::string::npos) end = s.size();
    a.host = s.substr(at + 2, end - at - 2);
    at = end;
  }
  size_t end = s.find_first_of("?#", at);
  if (end == std::string::npos) end = s.size();
  a.path = s.substr(at, end - at);
  at = end;
  if (at < s.size() && s[at] == '?') {
    end = s.find('#', at);
    if (end == std::string::npos) end = s.size();
    a.has_query = true;
    a.query = s.substr(at + 1, end - at - 1);
    at = end;
  }
  if (at < s.size() && s[at] == '#') {
    a.has_fragment = true;
    a.fragment = s.substr(at + 1);
  }
  return a;
}

std::string JoinAddress(const AddressParts& a) {
  std::string s;
  if (a.has_scheme) s += a.scheme + ":";
  if (a.has_host) s += "//" + a.host;
  s += a.path;
  if (a.has_query) s += "?" + a.query;
  if (a.has_fragment) s += "#" + a.fragment;
  return s;
}

// The path without its "." and ".." segments (a ".." above the root stays at the root).
std::string RemoveDotSegments(const std::string& path) {
  std::string out;
  size_t i = 0;
  const size_t n = path.size();
  auto next = [&](const char* t) { return path.compare(i, std::strlen(t), t) == 0; };
  auto rest = [&](const char* t) { return n - i == std::strlen(t) && next(t); };
  auto dropLastSegment = [&] {
    const size_t slash = out.rfind('/');
    out.erase(slash == std::string::npos ? 0 : slash);
  };
  while (i < n) {
    if (next("../")) {
      i += 3;
    } else if (next("./") || next("/./")) {
      i += 2;
    } else if (rest("/.")) {
      out += '/';
      i = n;
    } else if (next("/../")) {
      i += 3;
      dropLastSegment();
    } else if (rest("/..")) {
      dropLastSegment();
      out += '/';
      i = n;
    } else if (rest(".") || rest("..")) {
      i = n;
    } else {
      size_t end = path.find('/', i + 1);
      if (end == std::string::npos) end = n;
      out.append(path, i, end - i);
      i = end;
    }
  }
  return out;
}

// Schemes whose addresses browsers read relative to a base of the same scheme even when the scheme is written
// ("http:g" from an http page is "g").
bool HierarchicalScheme(const std::string& scheme) {
  for (const char* name : {"http", "https", "ftp", "file", "ws", "wss"})
    if (NoCaseCmp(scheme.c_str(), name) == 0) return true;
  return false;
}

// The address a reference leads to from a base address; an address with a scheme of its own stays as written.
std::string ResolveAddress(const AddressParts& b, const std::string& reference) {
  AddressParts r = SplitAddress(reference);
  if (r.has_scheme && b.has_scheme && !r.has_host && NoCaseCmp(r.scheme.c_str(), b.scheme.c_str()) == 0 &&
      HierarchicalScheme(r.scheme))
    r.has_scheme = false;
  if (r.has_scheme) return reference;
  AddressParts t;
  t.has_scheme = b.has_scheme;
  t.scheme = b.scheme;
  if (r.has_host) {
    t.has_host = true;
    t.host = r.host;
    t.path = RemoveDotSegments(r.path);
    t.has_query = r.has_query;
    t.query = r.query;
  } else {
    t.has_host = b.has_host;
    t.host = b.host;
    if (r.path.empty()) {
      t.path = b.path;
      t.has_query = r.has_query || b.has_query;
      t.query = r.has_query ? r.query : b.query;
    } else {
      if (r.path[0] == '/') {
        t.path = RemoveDotSegments(r.path);
      } else if (b.has_host && b.path.empty()) {
        t.path = RemoveDotSegments("/" + r.path);
      } else {
        const size_t slash = b.path.rfind('/');
        t.path = RemoveDotSegments((slash == std::string::npos ? std::string() : b.path.substr(0, slash + 1)) + r.path);
      }
      t.has_query = r.has_query;
      t.query = r.query;
    }
  }
  t.has_fragment = r.has_fragment;
  t.fragment = r.fragment;
  return JoinAddress(t);
}

// An address attribute's value as browsers use it: without the blanks and control characters around it, and
// without tabs and line ends inside it.
std::string CleanAddress(const std::string& value) {
  size_t from = 0, to = value.size();
  while (from < to && static_cast<unsigned char>(value[from]) <= 0x20) ++from;
  while (to > from && static_cast<unsigned char>(value[to - 1]) <= 0x20) --to;
  std::string out;
  for (size_t i = from; i < to; ++i)
    if (value[i] != '\t' && value[i] != '\n' && value[i] != '\r') out += value[i];
  return out;
}

// The address of the page itself, from which its relative links lead: the page's file (its folder and name, a
// path whatever characters it holds; a drive's letter its scheme) or a base address with a scheme and host (read
// as a folder: "http://h/docs" is "http://h/docs/"). False for a database's path or no base, under which relative
// paths are joined to the base path as they are.
bool PageAddress(const htmlimport_info* info, AddressParts* page) {
  std::string base = info->base_pathname;
  if (base.empty()) return false;
  if (base.back() != '/' && base.back() != '\\') base += '/';
  *page = AddressParts();
  if (info->base_is_folder) {
    for (char& c : base)
      if (c == '\\') c = '/';
    if (base.size() >= 2 && AsciiAlpha(static_cast<unsigned char>(base[0])) && base[1] == ':') {
      page->has_scheme = true;
      page->scheme = base.substr(0, 1);
      base.erase(0, 2);
    }
    page->path = base + info->page_name;
    return true;
  }
  *page = SplitAddress(base);
  return page->has_scheme && page->has_host;
}

// The address the page's base element names (the first one with an href), read from the page's own address;
// "" when the page has none, or when it names a script or data (browsers then keep the page's own address).
const char* DocumentBase(htmlimport_info* info) {
  if (info->base_element_read) return info->document_base;
  info->base_element_read = 1;
  info->document_base[0] = '\0';
  for (const htmlnode_info* n = info->document; n != nullptr; n = NextNodeInTree(n, info->document)) {
    if (n->element == nullptr || NoCaseCmp(n->element, "base") != 0) continue;
    const char* href = GetAttributeValue(n, "href");
    if (href == nullptr) continue;
    // A base element's own relative address is read from the page's address (under a database's path, from that
    // path as a folder).
    AddressParts from;
    bool fromPage = PageAddress(info, &from);
    if (!fromPage && info->base_pathname[0] != '\0') {
      from = AddressParts();
      from.path = info->base_pathname;
      if (from.path.back() != '/') from.path += '/';
      fromPage = true;
    }
    const std::string clean = CleanAddress(href);
    const std::string base = fromPage ? ResolveAddress(from, clean) : clean;
    if (AddressScheme(base.c_str()) == "data" || !IsKeptLinkAddress(base.c_str())) break;
    if (base.size() >= sizeof info->document_base) {
      NotesLogText("HTML import: the page's base address of %u characters is too long and is not used", 0,
                   static_cast<unsigned>(base.size()));
      break;
    }
    std::memcpy(info->document_base, base.c_str(), base.size() + 1);
    break;
  }
  return info->document_base;
}

// From the page's file, a site or the page's base element, every reference leads where a browser takes it: a root
// path from the root of the site or file system, a query or fragment from the page's own address. False (and
// nothing resolved) for a page under a database's path or without a base.
bool PageLinkAddress(htmlimport_info* info, const std::string& href, std::string* address) {
  const char* documentBase = DocumentBase(info);
  AddressParts page;
  if (documentBase[0] != '\0') page = SplitAddress(documentBase);
  else if (!PageAddress(info, &page)) return false;
  *address = ResolveAddress(page, CleanAddress(href));
  return true;
}

// `written` is the href as the page has it (before the editor's rewrite of "../").
NotesStatus UrlLink(alter_info* ai, htmlimport_info* info, const AnchorParts& p, const std::string& written,
                    const std::string& linkText, htmlnode_info* element) {
  const std::string& href = p.href;
  const std::string base = info->base_pathname;
  std::string url;
  if (PageLinkAddress(info, written, &url)) {
    // (resolved from the page's own address)
  } else if (SchemeEnd(href) != std::string::npos || base.empty()) {
    url = href;
  } else if (At(href, 0) == '/' && At(href, 1) != '/' && !StartsNoCase(href, 1, base.c_str())) {
    // Under a database's path, a root path is joined to it.
    url = base + (base.back() == '/' ? href.substr(1) : href);
  } else {
    // A relative address is joined to the base path with one "/" between them. One that already lies under the
    // base path (read back from a rendering of an earlier import) is kept, so the join is made once.
    const bool baseEndsInSlash = base.back() == '/';
    const bool underBase = StartsNoCase(href, 0, base.c_str()) &&
                           (baseEndsInSlash || At(href, base.size()) == '/' || At(href, base.size()) == '\0');
    const char c = At(href, 0);
    const bool relative =
        c != '\0' && c != '/' && c != '\\' && c != '?' && c != '#' && static_cast<unsigned char>(c) > 0x20;
    url = relative && !underBase ? base + (baseEndsInSlash ? "" : "/") + href : href;
  }
  if (url.size() > 0xFF00) return kNoMemory;
  UrlLinkFontText(ai, info, element);
  const std::string text = ToLmbcs(linkText);
  NotesStatus status = BuildURLLink(text.c_str(), TextLength16(text), url.c_str(), static_cast<uint16_t>(url.size()),
                                    ai, 1);
  if (status != 0) return status;
  status = AppendTextRunNode("", 0, ImportTextHeader(ai), info);
  info->anchor_hotspot_open = 1;
  if (status == 0 && !p.target.empty()) status = WriteTargetFrame(ai, info, p.target);
  return status;
}

}  // namespace

bool ResolveImportAddress(htmlimport_info* info, const char* href, std::string* address) {
  const std::string written = href != nullptr ? href : "";
  return info != nullptr && CleanAddress(written)[0] != '#' && PageLinkAddress(info, written, address);
}

NotesStatus WriteImportNamedAnchor(alter_info* ai, htmlimport_info* info, const char* name) {
  return WriteNamedAnchor(ai, info, name);
}

DBHANDLE ImportItemDatabase(alter_info* ai) {
  ZeltoRTItem* item = ai != nullptr ? BuilderItemOfRun(ai) : nullptr;
  if (item == nullptr) return NULLHANDLE;
  if (item->db != NULLHANDLE) return item->db;
  DBHANDLE db = NULLHANDLE;
  if (item->note != NULLHANDLE && NotesGetNoteHeader(item->note, kNoteFieldDatabase, &db) == 0) return db;
  return NULLHANDLE;
}

NOTEHANDLE ImportItemNote(alter_info* ai) {
  ZeltoRTItem* item = ai != nullptr ? BuilderItemOfRun(ai) : nullptr;
  return item != nullptr ? item->note : NULLHANDLE;
}

const inlineimage_info* ImportInlineImages(alter_info* ai) {
  return ai != nullptr && ai->chunk != nullptr && ai->chunk->state != nullptr ? ai->chunk->state->inline_images
                                                                               : nullptr;
}

std::string AddressScheme(const char* address) {
  std::string scheme;
  for (const char* p = address; p != nullptr && *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c <= 0x20 || c == 0x7F) continue;
    if (c == ':') return scheme;
    if (!AsciiAlnum(c) && c != '+' && c != '-' && c != '.') return std::string();
    scheme += static_cast<char>(FoldAsciiCase(c));
  }
  return std::string();
}

bool IsKeptLinkAddress(const char* address) {
  const std::string scheme = AddressScheme(address);
  for (const char* script : {"javascript", "vbscript", "livescript", "jscript", "mocha"})
    if (scheme == script) return false;
  if (scheme != "data") return true;
  // Data a browser would show as a page or a drawing may hold scripts: html, xml, svg and script types.
  std::string type;
  const char* p = address;
  while (*p != '\0' && *p != ':') ++p;
  for (p = *p == ':' ? p + 1 : p; *p != '\0' && *p != ',' && *p != ';'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c > 0x20 && c != 0x7F) type += static_cast<char>(FoldAsciiCase(c));
  }
  for (const char* active : {"html", "xml", "svg", "script"})
    if (type.find(active) != std::string::npos) return false;
  return true;
}

bool IsAllowedLinkAddress(const char* address) {
  const std::string scheme = AddressScheme(address);
  static const char* const kAllowed[] = {"", "http", "https", "ftp", "mailto", "news", "notes"};
  for (const char* allowed : kAllowed)
    if (scheme == allowed) return true;
  return false;
}

NotesStatus ConvertAnchor(alter_info* ai, htmlimport_info* info, htmlnode_info* element) {
  const std::string linkText = LinkTextOf(info, element);
  AnchorParts p = ReadAnchorAttributes(element);
  const std::string noteUnid = UnidTextOf(ImportItemNote(ai));
  const std::string fragment = FragmentOf(p.href);

  NotesStatus status = 0;
  if (!p.name.empty() && !info->link_goes_on) {
    // The anchor marks its place; what the element holds is content like any other (its text stays).
    status = WriteNamedAnchor(ai, info, p.name);
  }
  if (status != 0 || GetAttributeValue(element, "href") == nullptr) return status;
  if (element->first_child == nullptr && !HoldsNoCase(p.href, "$FILE")) return 0;
  // The editor's "../" climbs to the database (for its links into the database); a web address is read from the
  // page's own address as written.
  const std::string written = p.href;
  if ((info->import_flags & 1) != 0) {
    if (p.href.compare(0, 6, "../../") == 0) p.href.erase(0, 5);
    else if (p.href.compare(0, 3, "../") == 0) p.href.erase(0, 2);
  }
  // Our renderer writes links by replica id relative to the page ("__<replica id>.nsf/..."): read as "/__".
  if (info->resolve_doclinks && p.href.size() > 20 && p.href.compare(0, 2, "__") == 0 && StartsNoCase(p.href, 18, ".nsf"))
    p.href.insert(0, 1, '/');
  const std::string& href = p.href;
  anchorlink_info link{element, href, p.title, noteUnid, std::string::npos};

  if (At(href, 0) == '#') return AnchorLink(ai, info, p, linkText, noteUnid, element);
  link.key_at = UploadKeyAt(href, p.cls);
  if (link.key_at != std::string::npos) return ConvertUploadFileLink(ai, info, link);
  if (IsDatabaseRelative(info, href)) return DatabaseRelativeLink(ai, info, p, linkText, fragment, element);
  if (info->resolve_doclinks) {
    const size_t replicaAt = ReplicaFormAt(href);
    const size_t notesSlash = replicaAt == std::string::npos ? NotesUrlSlash(href) : std::string::npos;
    if (replicaAt != std::string::npos || notesSlash != std::string::npos)
      return ReplicaLink(ai, info, p, fragment, element, replicaAt, notesSlash);
  }
  const bool unidHeld = !noteUnid.empty() && HoldsNoCase(href, noteUnid.c_str());
  if (StartsNoCase(href, 0, "xsp/.modres/duderu/OpenAttachment/") && Holds(href, "/") && !Holds(href, "?") &&
      unidHeld)
    return ConvertOpenAttachmentLink(ai, info, link);
  if (info->auto_attach_files && HoldsNoCase(href, "$File/") && !Holds(href, "?") && unidHeld)
    return ConvertNoteFileLink(ai, info, link);
  if (info->auto_attach_files && info->image_view[0] != '\0' && info->base_pathname[0] != '\0' &&
      HoldsNoCase(href, "$File") && HoldsNoCase(href, info->image_view) && HoldsNoCase(href, info->base_pathname))
    return ConvertImageViewFileLink(ai, info, link);
  if (!IsKeptLinkAddress(href.c_str())) {
    NotesLogText("HTML import: the link to '%.200s' was kept as text: its address scheme is not allowed", 0,
                 href.c_str());
    return 0;
  }
  return UrlLink(ai, info, p, written, linkText, element);
}

int AnchorLinkEntry(alter_info* ai, htmlimport_info* info, htmlnode_info* element, int depth) {
  (void)depth;
  cdrecord_info* const before = info->records.last;
  const NotesStatus status = ConvertAnchor(ai, info, element);
  info->node_cursor = nullptr;
  if (status != 0 && info->status == 0) {
    // A link refused before anything was written (a builder's refusal, a note that cannot be found) is left out
    // and its text stays; a failure after records were written, or without memory, ends the import, and the item
    // is left as it was.
    const bool refused = info->records.last == before && status != kNoMemory;
    if (refused) NotesLogText("HTML import: a link was left out", status);
    else info->status = status;
  }
  return kWalkChildren;
}

int WriteImportLinkText(editrun_info* run, const char* text, uint32_t length, NotesStatus* status) {
  alter_info* ai = static_cast<alter_info*>(run);
  htmlimport_info* info = ai != nullptr ? ai->running_import : nullptr;
  if (info == nullptr) return 0;
  *status = 0;
  htmlnode_info* cursor = info->node_cursor;
  if (cursor != nullptr && cursor->type == kHtmlText) {
    // The link's text nodes, from the one recorded on, each with the fonts of its own elements.
    htmlnode_info* top = cursor->parent;
    while (top != nullptr && !IsNamed(top, "a")) top = top->parent;
    for (htmlnode_info* n = cursor; n != nullptr && *status == 0; n = NextNodeInTree(n, top)) {
      if (n->type == kHtmlText && NodeTextLength(n) != 0 && !HiddenText(n, top)) {
        *status = ConvertTextRun(ai, info, n);
        if (info->records.last != nullptr) info->records.insertion = info->records.last;
      }
      if (top == nullptr) break;
    }
    return 1;
  }
  uint8_t header[8];
  std::memcpy(header, ImportTextHeader(ai), sizeof header);
  ApplyLinkFontText(info->font_color[0] != '\0' ? info->font_color : "Blue +Underline", header + 4);
  *status = AppendTextRunNode(text != nullptr ? text : "", text != nullptr ? length : 0, header, info);
  return 1;
}
