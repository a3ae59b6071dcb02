// The engine side of wiki matching (action 2816): delimited spans in text runs become links.
#include "editing/exec_wiki.h"

#include <cstring>
#include <string>
#include <strings.h>

#include "builders/attachment.h"
#include "builders/links.h"
#include "chunk/lookups.h"
#include "richtext/gather.h"
#include "editing/actions.h"
#include "editing/alterinfo.h"
#include "editing/exec_linkmatch.h"
#include "editing/pending_workers.h"
#include "media/attachments.h"
#include "platform/idtable/idtable.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/records/recordkinds.h"
#include "platform/view/view.h"
#include "richtext/cdlist.h"
#include "session/lsxsessi.h"
#include "session/nocase.h"
#include "session/property.h"

namespace {

constexpr uint32_t kTextHead = 8;
constexpr size_t kTitleMax = 256;
constexpr const char* kSearchAddressSetting = "WikiSearchAddress";  // notes.ini: the web-search address
constexpr const char* kHelpAddressSetting = "WikiHelpAddress";      // notes.ini: the online help address

// The text percent-encoded: every byte but RFC 3986's unreserved characters written as "%XX".
void AppendPercentEncoded(const std::string& text, std::string* out) {
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char ch : text) {
    if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '.' ||
        ch == '_' || ch == '~') {
      *out += static_cast<char>(ch);
    } else {
      *out += '%';
      *out += kHex[ch >> 4];
      *out += kHex[ch & 0xF];
    }
  }
}

// Looks the title up in the view; the note id of its first document, or 0.
NOTEID FindTitle(alter_info* ai, const std::string& key) {
  sessionglobals_info* g = ai->session->globals;
  if (g == nullptr || g->open_db == NULLHANDLE) return 0;
  const char* view = ai->str1 != nullptr && ai->str1[0] != '\0' ? ai->str1 : "$VQWL";
  DHANDLE table = NULLHANDLE;
  NOTEID id = 0;
  if (GetNoteIDTable(ai->session, g->open_db, view, key.c_str(), nullptr, &table, 0) == 0 && table != NULLHANDLE) {
    if (!NotesScanIdTable(table, 1, &id)) id = 0;
    NotesFreeHandle(table);
  }
  if (g->cached_view != 0) {
    NotesCloseView(g->cached_view);
    g->cached_view = 0;
    g->cached_view_db = NULLHANDLE;
    g->cached_view_id = 0;
  }
  return id;
}

// A URL link in place of the span; with no display text, the target shown without its scheme.
NotesStatus UrlSpan(alter_info* ai, const std::string& target, std::string display, bool given, size_t cut) {
  if (!given) {
    display = target.substr(cut);
    size_t lead = 0;
    while (lead < display.size() && (display[lead] == '/' || display[lead] == ':')) ++lead;
    display.erase(0, lead);
  }
  return BuildURLLinkAndEnd(display.c_str(), static_cast<uint16_t>(display.size()), target.c_str(),
                            static_cast<uint16_t>(target.size()), ai);
}

// One text run: a span becomes its link (*replaced), anything else stays text.
NotesStatus WikiSpan(uint8_t* record, uint32_t length, alter_info* ai, bool* replaced) {
  const std::string tag = ai->str2 != nullptr ? ai->str2 : "";
  const uint32_t tagLength = tag.empty() ? 0 : static_cast<uint32_t>(tag.size()) + 1;
  if (length < tagLength + 13 || length < kTextHead) return 0;
  const std::string text(reinterpret_cast<const char*>(record) + kTextHead, length - kTextHead);
  const std::string open(ai->wiki_open, strnlen(ai->wiki_open, 2));
  const std::string close(ai->wiki_close, strnlen(ai->wiki_close, 2));
  if (open.size() != 2 || close.size() != 2 || text.size() < 4 || text.compare(0, 2, open) != 0 ||
      text.compare(text.size() - 2, 2, close) != 0)
    return 0;
  std::string inner = text.substr(2, text.size() - 4);
  if (!tag.empty()) {
    if (inner.size() < tag.size() + 1 || NoCaseCmpN(inner.data(), tag.data(), tag.size()) != 0) return 0;
    inner.erase(0, tag.size() + 1);
  }
  if (ai->writer.link_flag || ai->writer.hotspot_kind_1_22_open) return 0;

  // The target, its anchor and the display text.
  size_t anchor = std::string::npos;
  std::string target = inner, display;
  bool given = false;
  for (size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '#') anchor = i;
    if (inner[i] == '|') {
      target = inner.substr(0, i);
      display = inner.substr(i + 1);
      while (display.size() > 1 && display.back() == close[0]) display.pop_back();
      given = true;
      break;
    }
  }
  if (anchor != std::string::npos && anchor >= target.size()) anchor = std::string::npos;
  if (!given) display = anchor != std::string::npos && anchor > 0 ? target.substr(0, anchor) : target;

  NotesStatus status = 0;
  if ((StartsNoCase(target, "http:") || StartsNoCase(target, "https:") || StartsNoCase(target, "file:")) &&
      target.size() >= 6) {
    status = UrlSpan(ai, target, display, given, 5);
  } else if (StartsNoCase(target, "mailto:") && target.size() >= 7) {
    status = UrlSpan(ai, target, display, given, 6);
  } else if ((StartsNoCase(target, "google:") && target.size() >= 8) ||
             (StartsNoCase(target, "vexil:") && target.size() >= 7)) {
    // Search and help addresses come from notes.ini; without one the span stays text.
    const bool search = StartsNoCase(target, "google:");
    char address[512] = {};
    NotesIniGetText(search ? kSearchAddressSetting : kHelpAddressSetting, address, sizeof address);
    if (address[0] == '\0') return 0;
    const std::string rest = target.substr(search ? 7 : 6);
    std::string url = address;
    AppendPercentEncoded(rest, &url);
    if (!given) display = rest;
    status = BuildURLLinkAndEnd(display.c_str(), static_cast<uint16_t>(display.size()), url.c_str(),
                                static_cast<uint16_t>(url.size()), ai);
  } else if (StartsNoCase(target, "attach:") && target.size() >= 8) {
    // A file hotspot for an attachment the note already has; a span naming none stays text.
    const std::string path = target.substr(7);
    const size_t slash = path.find_last_of("/\\");
    char name[256] = {};
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty() || base == "." || base == "..") return 0;
    std::memcpy(name, base.data(), base.size() < 255 ? base.size() : 255);
    if (!FindAttachmentByName(ai->note, name, 0, 1)) return 0;
    status = BuildAttachmentHotspot(path.c_str(), name, given ? display.c_str() : name, 1, "AlreadyAttached='Yes'",
                                    ai);
    if (status == 0) MarkItemModified(ai);
  } else if (StartsNoCase(target, "attach:") || StartsNoCase(target, "google:") || StartsNoCase(target, "vexil:")) {
    return 0;  // search or help spans without a query stay text
  } else {
    const std::string key = anchor != std::string::npos && anchor > 0 ? target.substr(0, anchor) : target;
    if (key.empty() || target.size() > kTitleMax) return 0;
    const char quote = ChooseQuoteChar(target.c_str(), static_cast<int>(target.size()));
    if (target.find(quote) != std::string::npos) return 0;  // no quote character is free
    const NOTEID id = FindTitle(ai, key);
    if (id == 0) return 0;
    std::string options = std::string("Class='WikiLink$3' Title=") + quote + target + quote + " ";
    if (anchor != std::string::npos && anchor > 0) {
      std::string a = target.substr(anchor + 1);
      for (char& c : a)
        if (c == ' ' || c == ':' || c == '"') c = '_';
      if (a.find('\'') != std::string::npos) return 0;
      options += "Anchor='" + a + "'";
    }
    status = BuildLinkHotspot(key.c_str(), nullptr, id, options.c_str(), ai);
    if (status == 0) MarkItemModified(ai);
  }
  if (status != 0) return status;
  *replaced = true;  // the span's text is replaced by its link
  return 0;
}

NotesStatus WikiWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai, execframe_info* frame) {
  cdrecord_info* node = ai->current_node;
  if (node == nullptr || (node->flags & kRecordNew) != 0) return 0;
  // A span inside a colour or effect bracket: the bracket is held and replayed around a run that stays.
  if (HoldTextBracket(record, signature, length, ai, frame)) return 0;
  // Right-to-left runs (CDBIDI_TEXT) hold spans as CDTEXT runs do; a link made there keeps the run's kind.
  if (!IsTextRunRecord(signature)) return 0;
  bool replaced = false;
  ai->link_text_header = record;
  NotesStatus status = WikiSpan(record, length, ai, &replaced);
  ai->link_text_header = nullptr;
  if (status == 0) status = EndTextRun(ai, frame, replaced);
  if (status != 0) frame->return_now = 1;
  return status;
}

}  // namespace

void ListWikiWorker(executorworkers_info* table) {
  table->code[kActionWikiMatching] = WikiWorker;
}
