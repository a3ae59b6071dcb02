// The hotspot writer: the records between a hotspot begin and its end become an anchor (URL, document link, script
// events, WikiLink), an abbr element (pop-up text), a note about a disabled script, or plain content.
#include "render/hotspot.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "chunk/rtchunki.h"
#include "platform/formula/formula.h"
#include "platform/records/cdrecords.h"
#include "platform/records/recordkinds.h"
#include "platform/store/store.h"
#include "platform/text/charset.h"
#include "platform/time/timetext.h"
#include "render/closetag.h"
#include "render/docids.h"
#include "builders/formulacontext.h"
#include "render/hooks.h"
#include "render/hotspot_internal.h"
#include "render/output.h"
#include "render/section.h"
#include "render/walker.h"
#include "render/writertable.h"
#include "richtext/rtitemi.h"
#include "session/escape.h"
#include "session/log.h"
#include "session/property.h"
#include "session/nocase.h"

using namespace hotspot_detail;

namespace {

// The signatures PXMLH and its helpers dispatch on. kSigBegin and kSigEnd bracket other records:
// both carry, in the word at offset 4, the signature of the record kind they enclose, which is how
// the code tells one bracket from another.
constexpr uint16_t kSigHotspotBegin = 0xFFA9;
constexpr uint16_t kSigV4HotspotBegin = 0xFFAD;
constexpr uint16_t kSigV5HotspotBegin = 0xFF7E;
constexpr uint16_t kSigHref = 0xFFF6;
constexpr uint16_t kSigLink2 = 0xFF91;
constexpr uint16_t kSigLinkExport2 = 0xFF92;
constexpr uint16_t kSigBar = 0xFFAC;
constexpr uint16_t kSigTarget = 0xFFF2;
constexpr uint16_t kSigIdName = 0xFF7A;
constexpr uint16_t kSigEvent = 0xFFF9;
constexpr uint16_t kSigScriptText = 0xFFDC;
constexpr uint16_t kSigButton = 0xFFAB;
constexpr uint16_t kSigBegin = 0xDD;
constexpr uint16_t kSigEnd = 0xDE;

// hotspot_level indexes section_bars, so RaiseLevel holds it at this value instead of letting
// deeper nesting push the index further up.
constexpr uint16_t kMaxHotspotLevel = 49;
// A literal URL is cut to this many bytes. The formula branches evaluate the uncut record data
// instead, since a shortened compiled formula would no longer be the same formula.
constexpr size_t kMaxAddress = 4095;

// Read once per PXMLH call and then used by the helpers in place of repeated GetDebugLevel calls.
// It is per thread, and a nested PXMLH call on the same thread simply refreshes it.
thread_local uint16_t g_debug = 0;

bool IsHotspotEndSig(uint16_t s) { return s == 0xAA || s == 0xAE || s == 0x7F; }
bool IsCellOrTableEndSig(uint16_t s) { return IsTableCellRecord(s) || IsTableEndRecord(s); }
// The scans that look ahead inside a hotspot stop here. Cell and table ends count as well, so a
// hotspot that has no end record in its cell does not pull in records of the next cell.
bool IsStopSig(uint16_t s) { return IsHotspotEndSig(s) || IsCellOrTableEndSig(s); }

void Next(render_info* ri) {
  if (ri->run.current_node != nullptr) ri->run.current_node = ri->run.current_node->next;
}

bool IsEndOf(const cdrecord_info* n, uint16_t sig) {
  return n != nullptr && n->signature == kSigEnd && RecU16(n, 4) == sig;
}

// Past a CDEND bracketing 0xAE when the call began at a CDBEGIN.
void PastBracketEnd(render_info* ri, const hotspotcall_info& call) {
  // Only a call that stepped over a CDBEGIN itself may consume the matching end; in other calls
  // that end belongs to the caller's bracket and must stay in place.
  if (call.bracketed && IsEndOf(ri->run.current_node, 0xAE)) Next(ri);
}

// The data of a hotspot begin record (at most what the record holds).
std::string HotspotData(const cdrecord_info* n) {
  // The data follow a 12-byte header and their declared length sits at offset 10. The early return
  // keeps the unsigned subtraction below from wrapping, and the clamp keeps the copy inside the
  // record: a 20-byte record that declares 30 bytes yields 8.
  if (n == nullptr || n->length <= 12) return {};
  size_t length = RecU16(n, 10);
  if (length > n->length - 12) length = n->length - 12;
  return std::string(reinterpret_cast<const char*>(n->data) + 12, length);
}

std::string UpToNul(const std::string& s) {
  const size_t z = s.find('\0');
  return z == std::string::npos ? s : s.substr(0, z);
}

void RaiseLevel(render_info* ri) {
  if (ri->run.hotspot_level < kMaxHotspotLevel) ri->run.hotspot_level++;
}
// Stops at zero because the level is unsigned: an unmatched hotspot end would otherwise wrap it to
// 65535 and spoil its use as an index.
void LowerLevel(render_info* ri) {
  if (ri->run.hotspot_level != 0) ri->run.hotspot_level--;
}

// The state of one call beyond what the attachment branch shares.
struct call_state : hotspotcall_info {
  uint16_t nested = 0;
  uint16_t level = 0;
  bool link_text_started = false;  // the anchor of this hotspot begins at link_text_offset
  uint32_t link_text_offset = 0;
  std::string anchor_tag;          // the anchor's own open tag, kept for re-opening it after nested content
  bool v4 = false;                 // a CDV4HOTSPOTBEGIN was met
  uint16_t section_level = 0;      // the hotspot level of the section this hotspot began (0: none)
  // Set when a frame target was written into the open tag. A link to the same note gets
  // target="_self" only while this is false, so the tag does not end up with two target
  // attributes.
  bool target_written = false;
  int same_note = 0;
};

// Remembers where the anchor's text will start in the output. The position is kept as an offset
// and is added to output_buffer only when the tag is read back in MarkAnchorOpenEnd.
void StartLinkText(render_info* ri, call_state& call) {
  SyncOutputEnd(ri);
  call.link_text_started = true;
  call.link_text_offset = RenderOutputUsed(ri);
}

// The anchor's open tag is complete: it is kept (the text from where the link began) for re-opening.
void MarkAnchorOpenEnd(render_info* ri, call_state& call) {
  if (!call.link_text_started) return;
  SyncOutputEnd(ri);
  const uint32_t used = RenderOutputUsed(ri);
  // If output was taken back to before the start of the link, there is no tag to copy. The empty
  // anchor_tag then tells Content not to open the anchor again.
  if (used >= call.link_text_offset)
    call.anchor_tag.assign(ri->settings.output_buffer + call.link_text_offset, used - call.link_text_offset);
  else
    call.anchor_tag.clear();
}

// Does nothing when the tag is not pending, so callers may use it without knowing whether the
// content has already closed the element.
void CloseUpTo(render_info* ri, const char* tag) {
  if (!HasPendingCloseTag(ri, tag, 0)) return;
  SyncOutputEnd(ri);
  EmitPendingCloseTags(ri, tag, 1, 1, 0, 0);
  SyncOutputEnd(ri);
}

// The first answer text of the link-data event for a URL (empty when unanswered).
std::string UrlLinkAnswer(render_info* ri, const std::string& address) {
  // The event goes to the exported collection when there is one, otherwise to the chunk. The
  // collection path needs both hooks, one to raise the event and one to fetch the answer. A null
  // answer becomes an empty string, which OpenUrlAnchor takes as "write no anchor".
  if (ri->run.export_collection != nullptr) {
    if (render_hooks.collection_raise_link_data == nullptr || render_hooks.collection_link_answer == nullptr) return {};
    render_hooks.collection_raise_link_data(ri->run.export_collection, 2, address.c_str(), nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
    const char* t1 = nullptr;
    const char* t2 = nullptr;
    const char* t3 = nullptr;
    render_hooks.collection_link_answer(ri->run.export_collection, &t1, &t2, &t3);
    return t1 != nullptr ? t1 : "";
  }
  ZeltoRTChunk* chunk = ri->run.rt_chunk;
  if (chunk == nullptr) return {};
  chunk->RaiseQueryLinkData("", 0, 2, address.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  return chunk->event_strings[0] != nullptr ? chunk->event_strings[0] : "";
}

// Attribute scan: frame targets and element attributes of the records after the begin record.
void ScanAttributes(render_info* ri, cdrecord_info* begin, call_state& call) {
  // Writes straight into an open tag, so it must run after the element's name and href are out and
  // before the closing ">". It only looks ahead: current_node stays where it is, and the main loop
  // meets the same records again later.
  for (cdrecord_info* m = begin != nullptr ? begin->next : nullptr; m != nullptr && !PastEnd(ri, m); m = m->next) {
    if (IsStopSig(m->signature)) break;
    if (m->signature == kSigTarget && m->length > 12) {
      size_t length = RecU16(m, 4);
      if (length > m->length - 12) length = m->length - 12;
      const char* text = reinterpret_cast<const char*>(m->data) + 12;
      // The name is limited to what the record holds before it is checked, and it is still escaped
      // after passing the check. Names that fail are left out, and the anchor then has no target
      // from this record.
      if (IsKnownFrameTarget(ri, text, length)) {
        std::string out = " target=\"";
        EscapeHtmlAttribute(out, text, length);
        out += "\"";
        Put(ri, out);
        call.target_written = true;
      }
    } else if (m->signature == kSigIdName) {
      WriteIdNameAttributes(m, ri);
    }
  }
}

// Opens the anchor of a URL. Returns false when nothing was opened (an unanswered link-data event or an empty
// address).
bool OpenUrlAnchor(render_info* ri, const std::string& address) {
  // Leaves the tag without its ">" so that the caller can add attributes, and leaves pushing the
  // "</a>" to the caller too. With the link-data event enabled, the answer replaces the address
  // entirely and is not passed through DocumentAddress.
  const rendersettings_info& s = ri->settings;
  std::string open;
  if (HasOpt(s.option_flags1, kOptRaiseUrlEvent)) {
    const std::string answer = UrlLinkAnswer(ri, address);
    if (answer.empty()) return false;
    open = "<a href=\"" + AddressAttr(answer, false) + "\"";
  } else {
    if (address.empty()) return false;
    open = "<a href=\"" + AddressAttr(DocumentAddress(ri, address), HasOpt(s.option_flags2, kOptURLEncodeFilenames)) +
           "\"";
  }
  Put(ri, open);
  return true;
}

// Event attribute names an anchor can carry; null for events it cannot.
const char* EventAttributeName(uint16_t event) {
  static const char* const kNames[] = {nullptr,       "onclick",     "ondblclick", "onmousedown", "onmouseup",
                                       "onmouseover", "onmousemove", "onmouseout", "onkeypress",  "onkeydown",
                                       "onkeyup",     "onfocus",     "onblur"};
  // Codes 1 to 12 index the table directly, whose slot 0 is only a filler. Code 0 and codes above
  // 21 fall through to "onclick", so an unknown event still gives a clickable anchor.
  if (event >= 1 && event <= 12) return kNames[event];
  if (event >= 13 && event <= 21) return nullptr;  // load, unload, header, submit, reset, change, error, help, select
  return "onclick";
}

// The script of an event record: its pieces in the script text records that follow, cut at its length.
std::string EventScript(cdrecord_info* event, cdrecord_info** last) {
  // The event record declares the total script length at offset 12, and the pieces follow in
  // consecutive script text records. With 300 declared and pieces of 200 and 150 bytes, the loop
  // takes 200, then 100, and stops. If the run of script records ends sooner, the script is simply
  // shorter. The last record used is handed back so the caller can go on after it.
  std::string script;
  uint32_t remaining = RecU32(event, 12);
  cdrecord_info* m = event;
  while (remaining != 0 && m->next != nullptr && m->next->signature == kSigScriptText) {
    m = m->next;
    uint32_t piece = RecU16(m, 6);
    // A record shorter than its 18-byte header contributes nothing; testing this first keeps the
    // subtraction in the next branch from wrapping.
    if (m->length < 18) piece = 0;
    else if (piece > m->length - 18) piece = m->length - 18;
    const uint32_t take = piece < remaining ? piece : remaining;
    script.append(reinterpret_cast<const char*>(m->data) + 18, take);
    remaining = piece < remaining ? remaining - piece : 0;
  }
  *last = m;
  return script;
}

// Trailing blanks, line ends and NULs are skipped first, so "a();\r\n" counts as terminated. An
// empty or blank script gives false.
bool EndsWithSemicolon(const std::string& script) {
  size_t e = script.size();
  while (e > 0 && (script[e - 1] == ' ' || script[e - 1] == '\t' || script[e - 1] == '\r' ||
                   script[e - 1] == '\n' || script[e - 1] == '\0'))
    --e;
  return e > 0 && script[e - 1] == ';';
}

// JavaScript events of an action hotspot as event attributes of one anchor. Scripts of one event, in several
// records, run one after the other from its one attribute.
void WriteEventAnchor(render_info* ri, cdrecord_info* begin, call_state& call) {
  // Scripts are gathered before anything is written, because HTML does not allow an attribute
  // twice in one tag and browsers keep the first. Records "a()" and "b();" for onclick become the
  // single value "a(); b();" followed by "return false;". The vector keeps the attributes in the
  // order their events first appear.
  std::vector<std::pair<const char*, std::string>> events;  // attribute name, scripts so far
  for (cdrecord_info* m = begin->next; m != nullptr && !PastEnd(ri, m); m = m->next) {
    if (IsStopSig(m->signature)) break;
    if (m->signature != kSigEvent || RecU16(m, 10) != 4) continue;
    const char* name = EventAttributeName(RecU16(m, 8));
    cdrecord_info* last = m;
    std::string script = EventScript(m, &last);
    // Jumps over the script records just read. This comes before the name test so that the pieces
    // of an event with no attribute name are passed over too.
    m = last;
    if (name == nullptr) continue;
    if (!EndsWithSemicolon(script)) script += "; ";
    auto same = std::find_if(events.begin(), events.end(),
                             [name](const auto& e) { return std::strcmp(e.first, name) == 0; });
    if (same != events.end()) same->second += script;
    else events.emplace_back(name, script);
  }
  for (const auto& [name, script] : events) {
    // The first event opens the anchor and the later ones only add an attribute to it. With no
    // usable event nothing is written and the content stays plain.
    if (call.link_open) {
      Put(ri, " ");
    } else {
      Put(ri, "<a href=\"\" ");
      ri->run.in_link = 1;
      PushPendingCloseTag(ri, "</a>");
      call.link_open = true;
    }
    std::string out = name;
    out += "=\"";
    out += AttrText(ri, script, Breaks::kLf);
    // The anchor has an empty href, which a browser would follow as a link to the current page.
    // Returning false cancels that, and it is why a separator must follow a script that lacks its
    // own semicolon.
    out += "return false;\"";
    Put(ri, out);
  }
  if (call.link_open) {
    Put(ri, ">");
    MarkAnchorOpenEnd(ri, call);
  }
}

namespace {

std::string WikiOption(const char* options, const char* name) {
  std::string_view value;
  return FindPropertyValue(options, name, &value, kPropertyStringLimit) ? std::string(value) : std::string();
}

// Percent-encoding of a URL path or query value: unreserved characters and "/" stay.
std::string PercentPath(const std::string& s) {
  // Bytes are taken as unsigned so that those above 127 give a high digit of 8 to 15 and not a
  // negative index. A space becomes "%20", and each byte of a multi-byte character is encoded on
  // its own.
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The resolver of a chunk's document: "ResolveWiki=", else the resolving agent (or with "UseJavaScript=" the
// form) of the item's database, under its path relative to the data directory.
std::string DocumentWikiResolver(render_info* ri, const char* options) {
  std::string url = WikiOption(options, "ResolveWiki=");
  if (!url.empty()) return url;
  const ZeltoRTItem* item = ri->run.rt_item;
  std::string db = item != nullptr && item->database_path != nullptr ? item->database_path : "";
  char dataDir[1024] = "";
  NotesGetDataDirectory(dataDir);
  const size_t n = std::strlen(dataDir);
  std::string rest = db;
  // The data directory is cut off whether or not an extra separator stands in front of it. With
  // "/local/data" as the directory, "/local/data/apps/x.nsf" is caught by the second test and
  // leaves "/apps/x.nsf". A path that does not start with the directory is kept whole.
  if (!rest.empty() && (rest[0] == '/' || rest[0] == '\\') && n > 0 && NoCaseCmpN(rest.c_str() + 1, dataDir, n) == 0)
    rest = rest.substr(n + 1);
  else if (n > 0 && NoCaseCmpN(rest.c_str(), dataDir, n) == 0)
    rest = rest.substr(n);
  for (char& c : rest)
    if (c == '\\') c = '/';
  while (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
  // Leading slashes were stripped above so that exactly one stands in front here, whichever way
  // the prefix was removed.
  const std::string path = "/" + PercentPath(rest);
  // The form comes from the options, then from the item's note, then falls back to "Document", so
  // the address always names one.
  std::string form = WikiOption(options, "Form=");
  if (form.empty() && item != nullptr && item->note != NULLHANDLE) {
    char buffer[257] = "";
    NotesGetItemText(item->note, "Form", buffer, sizeof buffer - 1);
    form = buffer;
  }
  if (form.empty()) form = "Document";
  for (char& c : form)
    if (c == '\\') c = '/';
  const std::string f = PercentPath(form);
  const std::string js = WikiOption(options, "UseJavaScript=");
  // Presence is tested apart from the value because WikiOption gives an empty string both for an
  // absent option and for one set to nothing. Set to nothing counts as on here; only "no" turns it
  // off.
  if (FindPropertyValue(options, "UseJavaScript=", nullptr, 1) && NoCaseCmp(js.c_str(), "no") != 0)
    return path + "/" + f + "?OpenForm";
  // The address is written as an attribute (its "&" becomes "&amp;" there).
  return path + "/ResolveWikiLink?OpenAgent&Form=" + f + "&WikiText=";
}

}  // namespace

// The WikiLink resolver: the context's; else, while a chunk's document is rendered, the one of its options and
// item; else the "ResolveWiki=" option (kept for the run).
const char* WikiResolver(render_info* ri) {
  // The first non-empty result is stored in the run and returned from then on, so changing the
  // options later has no effect while it is set. An empty result is not stored and is looked up
  // again at the next link.
  if (ri->run.wiki_resolver != nullptr) return ri->run.wiki_resolver;
  const std::string value =
      ri->run.wiki_options != nullptr ? DocumentWikiResolver(ri, ri->run.wiki_options) : OptionValue(ri, "ResolveWiki=");
  if (value.empty()) return nullptr;
  ri->run.wiki_resolver = TrackedStrDup(ri->run.session, __LINE__, "WikiResolver", value.c_str(),
                                        static_cast<uint32_t>(value.size()));
  return ri->run.wiki_resolver;
}

// A WikiLink: the CDIDNAME after `from` of class "WikiLink" (or an initial part of it) with a title. Returns
// true when the anchor was opened.
bool TryWikiLink(render_info* ri, cdrecord_info* from, call_state& call) {
  // All checks come before the first write. On false the output and the pending tags are
  // untouched, so HrefInHotspot can go on to write an ordinary document link for the same record.
  const char* resolver = WikiResolver(ri);
  if (resolver == nullptr) return false;
  cdrecord_info* id = nullptr;
  for (cdrecord_info* m = from != nullptr ? from->next : nullptr; m != nullptr && !PastEnd(ri, m); m = m->next) {
    if (IsStopSig(m->signature)) break;
    if (m->signature == kSigIdName) {
      id = m;
      break;
    }
  }
  // A 26-byte header holds four lengths, and the ID, class, style and title follow it in that
  // order. With lengths 3, 8, 0 and 5, the class begins at 29, the title at 37, and the record
  // must be at least 42 bytes long. The sum is checked before any of the text is read.
  if (id == nullptr || id->length < 26) return false;
  const size_t idLength = RecU16(id, 4), classLength = RecU16(id, 6), styleLength = RecU16(id, 8),
               titleLength = RecU16(id, 10);
  const size_t classAt = 26 + idLength, titleAt = classAt + classLength + styleLength;
  if (titleAt + titleLength > id->length) return false;
  const char* klass = reinterpret_cast<const char*>(id->data) + classAt;
  // Comparing just classLength characters is what accepts an initial part: "Wiki" with length 4
  // matches. Zero must be refused separately, since a comparison of no characters would match
  // everything.
  if (classLength == 0 || classLength > 8 || NoCaseCmpN(klass, "WikiLink", classLength) != 0 || titleLength == 0)
    return false;
  const char* title = reinterpret_cast<const char*>(id->data) + titleAt;
  const std::string useJs = OptionValue(ri, "UseJavaScript=");
  std::string out;
  if (useJs.empty() || NoCaseCmp(useJs.c_str(), "no") == 0) {
    std::string address = "http:";
    address += resolver;
    for (size_t i = 0; i < titleLength; ++i) {
      const auto c = static_cast<unsigned char>(title[i]);
      // The title is a query value, so a space becomes "+" and other reserved bytes are
      // percent-encoded: "Q&A page" is written as "Q%26A+page".
      if (c == ' ') {
        address += '+';
      } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '_' || c == '.' || c == '~') {
        address += static_cast<char>(c);
      } else {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        address += hex;
      }
    }
    out = "<a href=\"" + AddressAttr(address, false) + "\" class=\"WikiLink\" target=\"_top\">";
  } else {
    // The text is escaped twice, in this order: first for the JavaScript string, then the whole
    // script for the HTML attribute. The browser undoes them in reverse, decoding the attribute
    // before it parses the script.
    std::string script = "var newWin = window.open(\"";
    EscapeJavaScriptString(script, resolver, std::strlen(resolver));
    script += "\"); newWin.document.getElementsByName(\"Subject\")[0].value = \"";
    EscapeJavaScriptString(script, title, titleLength);
    script += "\";";
    out = "<a href=\"\" class=\"WikiLink\" onclick=\"";
    EscapeHtmlAttribute(out, script.data(), script.size());
    out += "; return false;\">";
  }
  Put(ri, out);
  MarkAnchorOpenEnd(ri, call);
  PushPendingCloseTag(ri, "</a>");
  call.link_open = true;
  return true;
}

// Renders the text run at current_node with the computed text in place of its own.
void RenderSubstitutedRun(render_info* ri, cdrecord_info* run, const std::string& text) {
  // Takes either the text record or the CDBEGIN in front of it. The replacement keeps the original
  // run's font, and the substitute flag is up only while the tags and the text are written.
  // current_node is not moved; the caller steps past the run.
  cdrecord_info* t = run;
  if (t->signature == kSigBegin) t = t->next;
  if (t == nullptr) return;
  ri->run.substitute_text_active = 1;
  WriteFontRunTags(RecFont(t, 4), nullptr, ri, 0, 0, t->signature == 0xFFE4 ? 1 : 0, 0);
  Put(ri, AttrText(ri, text, Breaks::kDrop));
  CloseRunInlineTags(ri);
  if (HasPendingCloseTag(ri, "</span>", 1)) CloseUpTo(ri, "</span>");
  ri->run.substitute_text_active = 0;
}

// Walks the buttons of a hotspot from its begin record to its end; true when it stopped at a hotspot end.
bool WalkButtons(render_info* ri, cdrecord_info* begin, call_state& call, bool keepStatus) {
  // Returns true when the hotspot end was reached and consumed and the level lowered. On false the
  // level is unchanged and current_node stands at a cell or table end, past the run's end, or at
  // null, for the main loop to deal with. Every button found is rendered even after one fails.
  cdrecord_info* m = begin;
  for (; m != nullptr && !PastEnd(ri, m); m = m->next) {
    if (m != begin && IsStopSig(m->signature)) break;
    if (m->signature != kSigButton) continue;
    if (HasOpt(ri->settings.option_flags4, kOptLogImprovements)) ri->settings.improvement_count++;
    ri->run.current_node = m;
    const NotesStatus st = CallRenderWriter(RenderSlot::kButton, ri, kSigButton, call.level);
    if (keepStatus && st != NOERROR) call.status = st;
  }
  ri->run.current_node = m;
  if (m == nullptr || PastEnd(ri, m) || !IsHotspotEndSig(m->signature)) return false;
  // Passes over adjoining end records but stops at a CDEND that closes 0xAA or 0xAE, so that
  // PastBracketEnd can still find the one belonging to the call's own bracket.
  while (m != nullptr && (IsHotspotEndSig(m->signature) || m->signature == kSigEnd)) {
    if (m->signature == kSigEnd && (RecU16(m, 4) == 0xAA || RecU16(m, 4) == 0xAE)) break;
    m = m->next;
  }
  ri->run.current_node = m;
  LowerLevel(ri);
  return true;
}

// An embedded control or view: handed to its writer, then the hotspot is passed over to its end.
void EmbeddedElement(render_info* ri, cdrecord_info* begin, uint16_t type, call_state& call, bool v4) {
  if (HasOpt(ri->settings.option_flags4, kOptLogImprovements)) ri->settings.improvement_count++;
  SyncOutputEnd(ri);
  ri->run.current_node = begin;
  CallRenderWriter(type == 19 ? RenderSlot::kEmbeddedView : RenderSlot::kEmbeddedControl, ri, begin->signature,
                   call.level);
  // The search for the end starts again from the begin record, wherever the element's writer left
  // current_node, so nothing inside the hotspot is rendered a second time as content.
  cdrecord_info* m = begin->next;
  while (m != nullptr && !PastEnd(ri, m) && m->signature != 0xAA && m->signature != 0xAE &&
         !IsCellOrTableEndSig(m->signature))
    m = m->next;
  if (v4) {
    while (m != nullptr && (IsHotspotEndSig(m->signature) || m->signature == kSigEnd || m->signature == 0xFFEA ||
                            m->signature == 0xFFF7))
      m = m->next;
  }
  ri->run.current_node = m;
  LowerLevel(ri);
  PastBracketEnd(ri, call);
}

// What a record handler tells the main loop. kNext steps to the following record unless the
// handler has already moved; kContinue takes current_node exactly as it stands; kReturn ends the
// call with the handler's status.
enum class Flow { kNext, kContinue, kReturn };

// CDHOTSPOTBEGIN.
Flow HotspotBegin(render_info* ri, call_state& call) {
  cdrecord_info* n = ri->run.current_node;
  // A CDHOTSPOTBEGIN directly after a CDV4HOTSPOTBEGIN describes the same hotspot, whose level
  // V4HotspotBegin has already raised. Counting it again would leave the level one too high after
  // the end.
  if (n->previous != nullptr && n->previous->signature != kSigV4HotspotBegin) RaiseLevel(ri);
  const uint16_t type = RecU16(n, 4);
  const uint32_t flags = RecU32(n, 6);
  const bool popup = type == 1 || type == 22;
  const std::string data = HotspotData(n);
  // A computed formula supplies the visible text: its result replaces the first text run and takes
  // over that run's font. A failure sets call.status, which ends the main loop, while an empty
  // result lets the original content be rendered.
  if (popup && (flags & kHotspotFormula) && (flags & kHotspotComputed)) {
    if (data.empty()) return Flow::kNext;
    std::string text;
    call.status = FormulaToText(ri, reinterpret_cast<const uint8_t*>(data.data()), data.size(), text);
    if (call.status != NOERROR || text.empty()) {
      ri->run.substitute_text_active = 0;
      return Flow::kNext;
    }
    cdrecord_info* m = n->next;
    for (; m != nullptr && !PastEnd(ri, m); m = m->next) {
      if (IsStopSig(m->signature)) break;
      if (IsTextSig(m->signature) || (m->signature == kSigBegin && IsTextSig(RecU16(m, 4)))) {
        RenderSubstitutedRun(ri, m, text);
        // Steps over the run just replaced: two records when it was a CDBEGIN with its text, one
        // when it was bare text. Otherwise the original text would follow its replacement.
        m = m->signature == kSigBegin && m->next != nullptr ? m->next->next : m->next;
        // The records of the run's bracket are passed over with it.
        while (m != nullptr && (IsEndOf(m, 0xFF85) || IsEndOf(m, 0xFFE4))) m = m->next;
        ri->run.current_node = m;
        if (m != nullptr && IsHotspotEndSig(m->signature)) {
          LowerLevel(ri);
          Next(ri);
        }
        SyncOutputEnd(ri);
        PastBracketEnd(ri, call);
        return Flow::kReturn;
      }
    }
    // No text run was found to take the font from, so the computed text is written plainly and the
    // loop goes on with the remaining records.
    ri->run.substitute_text_active = 0;
    Put(ri, AttrText(ri, text, Breaks::kDrop));
    return Flow::kNext;
  }
  if (popup && !(flags & kHotspotComputed)) {
    if (data.empty()) return Flow::kNext;
    std::string text;
    if (flags & kHotspotFormula) {
      call.status = FormulaToText(ri, reinterpret_cast<const uint8_t*>(data.data()), data.size(), text);
      if (call.status != NOERROR) return Flow::kNext;
    } else {
      // Trailing NULs are dropped so that they do not reach the title attribute. Formula data are
      // passed on untouched, since their length matters to the evaluation.
      text = data;
      while (!text.empty() && text.back() == '\0') text.pop_back();
    }
    const bool standard = HasOpt(ri->settings.option_flags1, kOptStandardFontTags);
    const bool highlight = (flags & 0x100000) != 0;
    const bool noBorder = (flags & kHotspotNoBorder) != 0;
    std::string style;
    // Highlighting takes precedence over the border. Without standard font tags, a plain popup
    // gets "text-decoration: none;border:1px solid black;"; with them it gets just the grey
    // background. Standard tags with no border and no highlight leave the style empty, and the
    // attribute is then omitted.
    if (!standard) style = "text-decoration: none;";
    if (highlight) style += "background-color:#ffff00;";
    else if (!noBorder) style += standard ? "background-color:#c0c0c0;" : "border:1px solid black;";
    std::string out = "<abbr title=\"" + AttrText(ri, text, Breaks::kCrLf) + "\"";
    if (!style.empty()) out += " style=\"" + style + "\"";
    out += ">";
    Put(ri, out);
    PushPendingCloseTag(ri, "</abbr>");
    // link_open also stands for the abbr element, which stops a link record inside the popup from
    // opening its own anchor in the main loop. popup_open tells HotspotEnd which tag to close.
    call.link_open = true;
    call.popup_open = true;
    return Flow::kNext;
  }
  if (type == 4 || type == 10) {
    ProcessFileHotspot(ri, &call);
    // The attachment branch either leaves the begin record in place, in which case the loop steps
    // on, or has moved to where rendering must resume, and that position must not be stepped over.
    return ri->run.current_node == n ? Flow::kNext : Flow::kContinue;
  }
  if (type == 1) {
    // Reached when the popup is marked computed but carries no formula, as the other combinations
    // returned above. Its content is skipped without output up to 0xAA, which the main loop then
    // handles as the hotspot end.
    cdrecord_info* m = n->next;
    while (m != nullptr && m->signature != 0xAA) m = m->next;
    ri->run.current_node = m;
    return Flow::kContinue;
  }
  if (type == 3) {
    WalkButtons(ri, n, call, false);
    return Flow::kContinue;
  }
  if (type == 28 || type == 19) {
    EmbeddedElement(ri, n, type, call, false);
    return Flow::kReturn;
  }
  return Flow::kNext;
}

// The Notes link of a CDV4HOTSPOTBEGIN: the link records inside give the anchor, the text runs its content.
void NotesLinkHotspot(render_info* ri, cdrecord_info* begin, call_state& call) {
  // Works in two passes over the same records: the first completes the open tag from the link,
  // target and name records, the second renders the text runs. The tag has to be finished first
  // because attributes may come after text in the record order.
  SyncOutputEnd(ri);
  call.same_note = 0;
  call.target_written = false;
  bool opened = false;
  cdrecord_info* m = begin->next;
  for (; m != nullptr && !PastEnd(ri, m); m = m->next) {
    const uint16_t s = m->signature;
    if (IsStopSig(s)) break;
    if (!opened && (s == kSigLinkExport2 || s == kSigLink2 || (s == kSigHref && RecU16(m, 8) == 2))) {
      // ProcessXMLDoclink works on current_node, so the link record is put there for the call and
      // the old position restored. The ">" it wrote is taken back so that the attributes found
      // later in this pass still land inside the tag.
      cdrecord_info* keep = ri->run.current_node;
      ri->run.current_node = m;
      int sameNote = 0;
      ProcessXMLDoclink(ri, call.nested, call.level, 0, &sameNote);
      ri->run.current_node = keep;
      if (sameNote) call.same_note = 1;
      if (OutputEndsWith(ri, ">")) TakeBackOutput(ri, 1);
      opened = true;
    } else if (s == kSigTarget && opened && m->length > 12) {
      size_t length = RecU16(m, 4);
      if (length > m->length - 12) length = m->length - 12;
      const char* text = reinterpret_cast<const char*>(m->data) + 12;
      if (IsKnownFrameTarget(ri, text, length)) {
        std::string out = " target=\"";
        EscapeHtmlAttribute(out, text, length);
        Put(ri, out + "\"");
        call.target_written = true;
      }
    } else if (s == kSigIdName && opened) {
      WriteIdNameAttributes(m, ri);
    }
  }
  if (opened) {
    if (call.same_note && !call.target_written) Put(ri, " target=\"_self\"");
    Put(ri, ">");
    ri->run.in_link = 1;
  }
  for (cdrecord_info* t = begin->next; t != nullptr && !PastEnd(ri, t); t = t->next) {
    if (IsStopSig(t->signature)) break;
    if (!IsTextSig(t->signature)) continue;
    ri->run.current_node = t;
    ProcessXMLText(ri, kSigV4HotspotBegin, 0);
    cdrecord_info* after = ri->run.current_node;
    // The text writer may have passed over following runs of the same font.
    if (after != nullptr && after != t->next) {
      // The loop's own step then lands on the record where the text writer stopped, so runs it has
      // already merged are not written twice.
      t = after->previous;
      if (t == nullptr) break;
    }
  }
  // m still marks the stop found by the first pass, so the walk resumes from there regardless of
  // where the last text run left current_node.
  ri->run.current_node = m;
  if (m != nullptr && IsHotspotEndSig(m->signature)) {
    LowerLevel(ri);
    Next(ri);
  } else if (m != nullptr && IsCellOrTableEndSig(m->signature) && ri->run.hotspot_level != 0 &&
             ri->run.section_bars[ri->run.hotspot_level] == nullptr) {
    // At a cell or table end no hotspot end will come to lower the level, so it is done here. A
    // level that holds a section bar is left alone, since it belongs to that section.
    LowerLevel(ri);
  }
  if (opened) {
    // This anchor is opened and closed within the function and was not put on the pending list, so
    // it is closed directly and not through CloseUpTo.
    Put(ri, "</a>");
    ri->run.in_link = 0;
  }
  PastBracketEnd(ri, call);
}

// CDV4HOTSPOTBEGIN.
Flow V4HotspotBegin(render_info* ri, call_state& call) {
  cdrecord_info* n = ri->run.current_node;
  // The link text may already have begun at an enclosing CDV5HOTSPOTBEGIN; that earlier offset is
  // kept.
  if (!call.link_text_started) StartLinkText(ri, call);
  RaiseLevel(ri);
  // The slot may still hold the bar of an earlier section at the same depth, and NotesLinkHotspot
  // would take it for one of this hotspot. It is cleared after the raise so that the new level's
  // slot is the one reset.
  ri->run.section_bars[ri->run.hotspot_level] = nullptr;
  const uint16_t type = RecU16(n, 4);
  const uint32_t flags = RecU32(n, 6);
  call.v4 = true;
  if (type == 12 || type == 13) {
    RememberSectionBar(ri, n);
    call.section_level = ri->run.hotspot_level;
    return Flow::kNext;  // the section writer renders the bar when the loop meets it
  }
  if (type == 3) {
    if (WalkButtons(ri, n, call, true)) {
      PastBracketEnd(ri, call);
      return Flow::kReturn;
    }
    return Flow::kContinue;
  }
  if (type == 28 || type == 35 || type == 19) {
    EmbeddedElement(ri, n, type, call, true);
    return Flow::kReturn;
  }
  // Anchors cannot be nested in HTML, so inside an open link the content continues without another
  // one. The suppress option gives the same plain result.
  if (call.link_open || HasOpt(ri->settings.option_flags3, kOptSuppressLinks)) return Flow::kNext;
  if (type == 11 && (flags & kHotspotURL)) {
    std::string address = UpToNul(HotspotData(n));
    if (address.size() > kMaxAddress) address.resize(kMaxAddress);
    if (flags & kHotspotFormula) {
      // The data are read afresh because compiled formula bytes may contain NULs, at which UpToNul
      // has cut the literal address.
      const std::string compiled = HotspotData(n);
      call.status = FormulaToText(ri, reinterpret_cast<const uint8_t*>(compiled.data()), compiled.size(), address);
      if (call.status != NOERROR) return Flow::kNext;
    }
    if (OpenUrlAnchor(ri, address)) {
      // The order matters: attributes go in before the ">", and the tag is kept only once it is
      // complete, so that Content can reopen the anchor with its target and names.
      ri->run.in_link = 1;
      ScanAttributes(ri, n, call);
      Put(ri, ">");
      MarkAnchorOpenEnd(ri, call);
      PushPendingCloseTag(ri, "</a>");
      call.link_open = true;
    } else {
      // No anchor was opened, so the remembered start is dropped and later text is not mistaken
      // for an open tag.
      call.link_text_started = false;
    }
    return Flow::kNext;
  }
  if (type == 11 && (flags & kHotspotNotesLink)) {
    NotesLinkHotspot(ri, n, call);
    return Flow::kReturn;
  }
  // Instead of an anchor, a note is left in pending_note, cut to that buffer's size. It lists the
  // script kinds in record order: a single JavaScript event gives " (disabled JavaScript script)".
  if (type == 2 && IsVamoLinks(ri)) {
    call.link_text_started = false;
    std::string note = " (disabled ";
    if (flags & 0x200000) {
      for (cdrecord_info* m = n->next; m != nullptr && !PastEnd(ri, m); m = m->next) {
        if (IsStopSig(m->signature)) break;
        if (m->signature != kSigEvent) continue;
        if (RecU16(m, 10) == 4) note += "JavaScript ";
        else if (RecU16(m, 10) == 3) note += "DuderuScript ";
      }
    } else if (flags & kHotspotScript) {
      note += "DuderuScript ";
    }
    note += "script)";
    std::snprintf(ri->settings.pending_note, sizeof ri->settings.pending_note, "%s", note.c_str());
    return Flow::kNext;
  }
  if (type == 2 && (flags & 0x200000)) {
    WriteEventAnchor(ri, n, call);
    return Flow::kNext;
  }
  if (type == 2 && (flags & kHotspotFormula)) TryWikiLink(ri, n, call);
  return Flow::kNext;
}

// CDV5HOTSPOTBEGIN: dropped whole when it has no content.
Flow V5HotspotBegin(render_info* ri, call_state& call) {
  // Looks ahead to the 0xAE end for something worth showing. An anchor around nothing would be an
  // empty link, so a hotspot holding only link and target records and empty runs is passed over
  // before any output is made. No level has been raised yet, so none is lowered.
  cdrecord_info* n = ri->run.current_node;
  bool content = false;
  cdrecord_info* m = n->next;
  for (; m != nullptr && m->signature != 0xAE; m = m->next) {
    const uint16_t s = m->signature;
    if (s == kSigV4HotspotBegin) {
      const uint16_t t = RecU16(m, 4);
      if (t == 12 || t == 13 || t == 3) {
        content = true;
        break;
      }
      continue;
    }
    if (IsTextSig(s)) {
      // The first 8 bytes are the record header and the font, so a record of that length has no
      // characters in it.
      if (m->length > 8) {
        content = true;
        break;
      }
      continue;
    }
    if ((s == kSigBegin || s == kSigEnd) && IsTextSig(RecU16(m, 4))) continue;
    if (s == kSigHref || s == 0xD2 || s == kSigV5HotspotBegin || s == kSigTarget) continue;
    content = true;
    break;
  }
  // Without an end record m is null and there is no place to skip to, so the hotspot is processed
  // normally even when nothing in it counted as content.
  if (!content && m != nullptr) {
    ri->run.current_node = m->next;
    PastBracketEnd(ri, call);
    return Flow::kReturn;
  }
  if (!call.link_text_started) StartLinkText(ri, call);
  return Flow::kNext;
}

// CDHREF inside a hotspot.
void HrefInHotspot(render_info* ri, call_state& call) {
  cdrecord_info* n = ri->run.current_node;
  const uint16_t kind = RecU16(n, 8);
  if (kind == 1) {
    CdHrefLayout parts;
    std::string address;
    // If the record cannot be split into its parts, the address stays empty, and OpenUrlAnchor
    // then writes no anchor unless the link-data event supplies one. A formula failure sets
    // call.status and so ends the main loop.
    if (n->data != nullptr && CdHrefParts(n->data, n->length, &parts)) {
      size_t length = parts.data_length;
      if (length > kMaxAddress) length = kMaxAddress;
      address.assign(reinterpret_cast<const char*>(n->data) + parts.data, length);
      if (RecU32(n, 4) & kHrefFormula) {
        const std::string compiled(reinterpret_cast<const char*>(n->data) + parts.data, parts.data_length);
        call.status = FormulaToText(ri, reinterpret_cast<const uint8_t*>(compiled.data()), compiled.size(), address);
        if (call.status != NOERROR) return;
      } else {
        address = UpToNul(address);
      }
    }
    if (!HasOpt(ri->settings.option_flags3, kOptSuppressLinks) && OpenUrlAnchor(ri, address)) {
      ri->run.in_link = 1;
      PushPendingCloseTag(ri, "</a>");
      ScanAttributes(ri, n, call);
      Put(ri, ">");
      MarkAnchorOpenEnd(ri, call);
      call.link_open = true;
    }
    return;
  }
  if (kind != 2) return;
  ri->run.in_link = 1;
  if (g_debug > 2) LogTraceAbove(2, "PXMLH - About to ProcessXMLDoclink #2");
  // A WikiLink takes precedence over the document link. The attempt writes nothing when it fails,
  // so the ordinary link can follow.
  if (TryWikiLink(ri, n, call)) return;
  // An anchor that is open and still awaits its close tag is left as it is. Otherwise the document
  // link is written, its ">" taken back, the attributes added and the tag closed again.
  if (!call.link_open || !HasPendingCloseTag(ri, "</a>", 1)) {
    int sameNote = 0;
    call.status = ProcessXMLDoclink(ri, call.nested, call.level, 0, &sameNote);
    PushPendingCloseTag(ri, "</a>");
    call.link_open = true;
    if (OutputEndsWith(ri, ">")) TakeBackOutput(ri, 1);
    call.target_written = false;
    ScanAttributes(ri, n, call);
    if (sameNote && !call.target_written) Put(ri, " target=\"_self\"");
    Put(ri, ">");
    MarkAnchorOpenEnd(ri, call);
  }
}

// The last record of the content that begins at n: up to the next paragraph record or the hotspot's end, never
// inside a bracketed block, a table or a nested hotspot.
cdrecord_info* ContentLimit(render_info* ri, cdrecord_info* n) {
  // A paragraph record is rendered on its own. The walker then returns after each paragraph, which
  // gives Content the chance to reopen an anchor the paragraph closed.
  if (n->signature == 0x81 || n->signature == 0x83 || n->signature == 0xFF82) return n;
  int depth = 0;
  cdrecord_info* last = n;
  for (cdrecord_info* m = n; m != nullptr && !PastEnd(ri, m); m = m->next) {
    const uint16_t s = m->signature;
    // The stop test applies only outside nested blocks and not to n itself, so the result is at
    // least n. For a text run, a CDBEGIN, another text run, its CDEND and then 0x81, depth goes 0,
    // 1, 1, 0 and the CDEND is returned.
    if (m != n && depth == 0 && (s == 0x81 || s == 0x83 || s == 0xFF82 || IsStopSig(s) || s == kSigHref ||
                                 s == kSigLink2 || s == kSigLinkExport2 || s == kSigBar))
      break;
    if (s == kSigBegin || s == 0xA3 || s == 0xCF || s == kSigHotspotBegin || s == kSigV4HotspotBegin ||
        s == kSigV5HotspotBegin) {
      // A CDHOTSPOTBEGIN right after a CDV4HOTSPOTBEGIN ends with it at the second end record.
      ++depth;
    } else if ((s == kSigEnd || s == 0xA5 || s == 0xD1 || IsHotspotEndSig(s)) && depth > 0) {
      --depth;
    }
    last = m;
  }
  return last;
}

// Content: the walker renders it, a paragraph at a time; an anchor the content closed is opened again (or its bare
// close taken back).
void Content(render_info* ri, call_state& call) {
  const bool pendingBefore = HasPendingCloseTag(ri, "</a>", 0) != 0;
  cdrecord_info* at = ri->run.current_node;
  cdrecord_info* end = ri->run.end_node;
  // The walk is bounded by narrowing end_node for its duration. The saved value must be put back
  // afterwards, because PastEnd checks in the main loop depend on the real end of the run.
  ri->run.end_node = ContentLimit(ri, at);
  call.status = PrXMLStr(ri, call.nested, static_cast<uint16_t>(call.level + 1), kWalkRenderAndFinish);
  ri->run.end_node = end;
  // PXMLH does not step after Content, so a walk that consumed nothing would bring the same record
  // back forever.
  if (call.status == NOERROR && ri->run.current_node == at) Next(ri);  // the walk must move on
  if (pendingBefore && !HasPendingCloseTag(ri, "</a>", 0) && call.link_open && !call.anchor_tag.empty()) {
    SyncOutputEnd(ri);
    const std::string bare = call.anchor_tag + "</a>";
    // When the output ends in the open tag directly followed by "</a>", nothing was shown inside,
    // and removing those 4 characters reopens the anchor without leaving an empty one. In other
    // cases the kept tag is written again. Either way its close tag becomes pending once more.
    if (OutputEndsWith(ri, bare)) TakeBackOutput(ri, 4);
    else Put(ri, call.anchor_tag);
    PushPendingCloseTag(ri, "</a>");
  }
}

// Hotspot end: the open element is closed; the call returns.
void HotspotEnd(render_info* ri, call_state& call) {
  if (g_debug > 2) LogTraceAbove(2, "PXMLH - #5");
  // Sections are closed while hotspot_level is still that of this hotspot; only then is the level
  // lowered and the open element closed.
  CloseRichSection(ri);
  CloseSectionBlocks(ri, 1);
  LowerLevel(ri);
  if (call.link_open) {
    if (call.popup_open && HasPendingCloseTag(ri, "</abbr>", 0)) {
      CloseUpTo(ri, "</abbr>");
      call.popup_open = false;
    } else {
      CloseUpTo(ri, "</a>");
    }
  }
  // A caption wrapper the graphics writer did not close.
  if (call.wrapper_close != nullptr && HasPendingCloseTag(ri, call.wrapper_close, 0)) CloseUpTo(ri, call.wrapper_close);
  ri->settings.in_attachment_hotspot = 0;
  ri->run.in_link = 0;
  SyncOutputEnd(ri);
  cdrecord_info* n = ri->run.current_node;
  // Two 0xAA records in a row end the same hotspot and are both passed, followed by a CDEND if one
  // comes next. current_node is then the first record after the hotspot, where the caller goes on.
  if (n->signature == 0xAA && n->next != nullptr && n->next->signature == 0xAA) Next(ri);
  Next(ri);
  if (ri->run.current_node != nullptr && ri->run.current_node->signature == kSigEnd) Next(ri);
}

// The added level means hotspots reached through the writer table run with a level above zero, so
// PXMLH returns to its caller at a table or cell end and does not step over it.
NotesStatus HotspotWriter(render_info* ri, uint16_t nested, uint16_t level) {
  return PXMLH(ri, nested, static_cast<uint16_t>(level + 1));
}

NotesStatus DocumentLinkWriter(render_info* ri, uint16_t nested, uint16_t level) {
  // Asks for the debug level directly because g_debug is set only on entry to PXMLH, which this
  // writer does not go through.
  if (GetDebugLevel() > 2) LogTraceAbove(2, "PrXMLStr - About to ProcessXMLDoclink");
  const NotesStatus st = ProcessXMLDoclink(ri, nested, level, 1, nullptr);
  if (GetDebugLevel() > 2) LogTraceAbove(2, "PrXMLStr - Done with ProcessXMLDoclink");
  Next(ri);
  return st;
}

NotesStatus ImageMapWriter(render_info* ri, uint16_t nested, uint16_t level) {
  return WriteImageMap(ri, ri->run.current_node, nested, level);
}

}  // namespace

namespace hotspot_detail {
uint16_t HotspotDebugLevel() { return g_debug; }
}  // namespace hotspot_detail

// Renders one hotspot from current_node to its end and leaves current_node after it. The loop
// dispatches on the signature, and the handlers move through the shared run state in ri. Content
// goes to the walker, which can come back here through HotspotWriter for a nested hotspot. A
// status other than NOERROR stops the loop.
NotesStatus PXMLH(render_info* ri, uint16_t nested, uint16_t level) {
  if (ri == nullptr) return ERR_BAD_ARGUMENT;
  g_debug = GetDebugLevel();
  if (g_debug > 2) LogTraceAbove(2, "PXMLH - IN");
  call_state call;
  call.nested = nested;
  call.level = level;
  ri->settings.in_attachment_hotspot = 0;
  // The bracket is remembered because the function that finishes the hotspot may have to step over
  // its CDEND.
  if (ri->run.current_node != nullptr && ri->run.current_node->signature == kSigBegin) {
    call.bracketed = true;
    Next(ri);
  }
  while (call.status == NOERROR) {
    cdrecord_info* n = ri->run.current_node;
    if (n == nullptr || PastEnd(ri, n)) break;
    const uint16_t s = n->signature;
    Flow flow = Flow::kNext;
    switch (s) {
      case kSigHotspotBegin:
        flow = HotspotBegin(ri, call);
        break;
      case kSigV4HotspotBegin:
        flow = V4HotspotBegin(ri, call);
        break;
      case kSigV5HotspotBegin:
        flow = V5HotspotBegin(ri, call);
        break;
      case kSigHref:
        HrefInHotspot(ri, call);
        break;
      case kSigLink2:
      case kSigLinkExport2:
        if (!call.link_open) {
          // The close tag is pending before the link is written. For a link within the same note
          // the final ">" is replaced by the target attribute and a new ">".
          PushPendingCloseTag(ri, "</a>");
          if (g_debug > 2) LogTraceAbove(2, "PXMLH - About to ProcessXMLDoclink #3");
          int sameNote = 0;
          call.status = ProcessXMLDoclink(ri, nested, level, 0, &sameNote);
          if (sameNote) {
            if (OutputEndsWith(ri, ">")) TakeBackOutput(ri, 1);
            Put(ri, " target=\"_self\">");
          }
          call.link_open = true;
        }
        break;
      case kSigBar: {
        call.status = WriteSectionBar(ri, 1, call.v4 ? 1 : 0);
        flow = Flow::kContinue;
        break;
      }
      case 0xFF85:
      case 0xFFE4:
      case 0xFF82:
      case 0xFFFB:
      case 0x81:
      case 0x83:
      case 0x99:
      case 0xA3:
      case 0xCF:
        Content(ri, call);
        flow = Flow::kContinue;
        break;
      case kSigBegin: {
        const uint16_t b = RecU16(n, 4);
        // A bracket around a link or a section bar is just stepped over, so the record inside it
        // reaches its own case. Other brackets are rendered as content.
        if (b == kSigLink2 || b == kSigLinkExport2 || b == kSigBar) break;
        Content(ri, call);
        flow = Flow::kContinue;
        break;
      }
      case kSigEnd: {
        const uint16_t b = RecU16(n, 4);
        // The ends of link, bar and text brackets are stepped over. A CDEND of another kind closes
        // something outside this call, so the call returns with current_node still on it.
        if (b == kSigLink2 || b == kSigLinkExport2 || b == kSigBar || IsTextSig(b)) break;
        if (g_debug > 2) LogTraceAbove(2, "PXMLH - OUT");
        return NOERROR;
      }
      case 0xAA:
      case 0xAE:
      case 0x7F:
        HotspotEnd(ri, call);
        flow = Flow::kReturn;
        break;
      case 0xA5:
      case 0xD1:
        // A nested call leaves the cell or table end in place for the caller that is rendering the
        // table. At level zero the record is stepped over.
        if (level != 0) {
          if (g_debug > 2) LogTraceAbove(2, "PXMLH - OUT");
          return call.status;
        }
        break;
      case 0x6F:
        call.status = CallRenderWriter(RenderSlot::kLanguageBegin, ri, nested, level);
        flow = Flow::kContinue;
        break;
      case 0x6E:
        call.status = CallRenderWriter(RenderSlot::kLanguageEnd, ri, nested, level);
        flow = Flow::kContinue;
        break;
      default:
        break;
    }
    if (flow == Flow::kReturn) {
      if (g_debug > 2) LogTraceAbove(2, "PXMLH - OUT");
      return call.status;
    }
    if (flow == Flow::kNext && ri->run.current_node != nullptr) {
      // A writer that moved on already leaves the node where it stopped.
      if (ri->run.current_node == n) Next(ri);
    }
  }
  // The records ran out before the hotspot's end: the section it began is closed all the same.
  if (call.section_level != 0 && call.section_level == ri->run.hotspot_level) {
    CloseRichSection(ri);
    CloseSectionBlocks(ri, 1);
  }
  if (g_debug > 2) LogTraceAbove(2, "PXMLH - OUT");
  PastBracketEnd(ri, call);
  return call.status;
}

int IsKnownFrameTarget(const render_info* ri, const char* text, size_t length) {
  if (ri == nullptr || text == nullptr || length == 0) return 0;
  // The text is measured by length and need not end in a NUL. Plain names may contain letters,
  // digits, "_" and "-", and are refused for EPUB. A name starting with "_" must be one of the
  // four reserved ones, in any case: "_TOP" is accepted, "_top1" is not.
  if (text[0] != '_') {
    if (IsEpub(ri)) return 0;
    for (size_t i = 0; i < length; ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '-';
      if (!ok) return 0;
    }
    return 1;
  }
  return (length == 6 && NoCaseCmpN(text, "_blank", 6) == 0) || (length == 4 && NoCaseCmpN(text, "_top", 4) == 0) ||
                 (length == 5 && NoCaseCmpN(text, "_self", 5) == 0) ||
                 (length == 7 && NoCaseCmpN(text, "_parent", 7) == 0)
             ? 1
             : 0;
}

// Enters the three writers in the table by slot; HotspotWriter is the entry that makes nested
// hotspots recursive.
void ListHotspotWriters(RenderWriterFn* table) {
  ListRenderWriter(table, RenderSlot::kHotspot, &HotspotWriter);
  ListRenderWriter(table, RenderSlot::kDocumentLink, &DocumentLinkWriter);
  ListRenderWriter(table, RenderSlot::kImageMap, &ImageMapWriter);
}
