// Wiki matching: delimited titles in a chunk's text become links to the documents of a view (the engine's wiki
// action), titles the view lacks become hotspots that compose a new document with that title, and the links and
// hotspots of an earlier run are turned back into markup first, so that a run can be repeated.
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "chunk/linkmatch.h"
#include "chunk/lookups.h"
#include "chunk/rtchunki.h"
#include "platform/records/types.h"
#include "platform/store/store.h"
#include "richtext/dbaccess.h"
#include "richtext/rtitemi.h"
#include "session/log.h"
#include "session/lsxsessi.h"
#include "session/nocase.h"
#include "session/property.h"

namespace {

constexpr const char* kLabel = "wikimatch";
constexpr NotesStatus kRefused = 20017;
constexpr NotesStatus kNoMemory = 263;
constexpr AlterActionCode kActionWiki = 2816;
constexpr size_t kTagMax = 31;
constexpr size_t kFormMax = 255;
constexpr uint16_t kElementTextMax = 1024;
constexpr size_t kWikiTextMax = 256;   // a rebuilt span
constexpr size_t kFormulaMax = 1024;   // a compose formula
// Ends a loop whose element keeps existing without the walk getting anywhere.
constexpr int kMaxElements = 100000;   // bound on the elements one loop visits
constexpr uint16_t kNoteClassView = 8;
constexpr const char* kViewFlagPattern = "-G40n^";

bool Empty(const char* text) { return text == nullptr || text[0] == '\0'; }

// A formula string literal: the text in double quotes, its quotation marks and back slashes escaped.
std::string Literal(const std::string& text) {
  // For example, the text a"b becomes "a\"b", outer quotes included, ready to be placed in a
  // formula.
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// These values apply when the properties string does not set them. The rest of the code takes the
// delimiter lengths from the strings, not from a constant.
struct WikiOptions {
  std::string open = "((", close = "))";
  std::string tag;
  bool one_way = false;
  bool resolve = true;
  std::string form;
};

// Holds the state of one run. The database, view and properties pointers are borrowed from the
// caller and must outlive the object. While it works it replaces the session-wide current options
// and open database, so both have to be given back on each way out.
class WikiRun {
 public:
  WikiRun(ZeltoRTChunk* chunk, const char* server, const char* database, const char* view, const char* keyField,
          const char* result, const char* properties)
      : chunk_(chunk), item_(chunk->item), session_(chunk->session), g_(chunk->session->globals),
        server_(server != nullptr ? server : ""), database_(database), view_(view), key_field_(keyField),
        result_(result),
        properties_(properties) {}
  // Covers the early returns of Run, where the session would otherwise keep this run's options.
  ~WikiRun() { ReleaseOptions(); }

  NotesStatus Run();

 private:
  void ReadOptions();
  void ReleaseOptions() {
    // The flag makes a second call harmless and protects options this run never took over.
    if (!options_taken_) return;
    if (g_->current_options != nullptr) TrackedFree(session_, __LINE__, kLabel, const_cast<char*>(g_->current_options));
    g_->current_options = prior_options_;
    options_taken_ = false;
  }
  void CloseDatabase() {
    // The handle lives in the session globals, so clearing it afterwards lets a repeated call do
    // nothing.
    if (g_->open_db != NULLHANDLE) NotesCloseDatabase(g_->open_db);
    g_->open_db = NULLHANDLE;
  }
  bool IsWikiClass(const std::string& klass, bool links) const;
  void Unlink(const char* definition, const char* scope, bool links);
  bool RebuildText(ZeltoRTChunk* element);
  void ComposeHotspots();
  bool ComposeOne(ZeltoRTChunk* span, const std::string& text);

  ZeltoRTChunk* chunk_;
  ZeltoRTItem* item_;
  LSXLsiSession* session_;
  sessionglobals_info* g_;
  std::string server_;
  const char* database_;
  const char* view_;
  const char* key_field_;
  const char* result_;
  const char* properties_;
  WikiOptions o_;
  bool options_taken_ = false;
  const char* prior_options_ = nullptr;
};

void WikiRun::ReadOptions() {
  const char* options = g_->current_options;
  if (options == nullptr) return;
  // One scratch buffer serves all the string options, so each value must be copied out before the
  // next is read.
  char* value = session_->scratch2;
  if (GetPropertyString(options, "Tag=", value)) {
    std::string tag = value;
    // Both "kb:" and "kb" give the tag kb. A tag longer than 31 bytes is ignored and the run
    // proceeds untagged.
    if (!tag.empty() && tag.back() == ':') tag.pop_back();
    if (!tag.empty() && tag.size() <= kTagMax) o_.tag = tag;
  }
  // The four bytes are split in half: "[[]]" opens with "[[" and closes with "]]". Any other
  // length keeps the default pair.
  if (GetPropertyString(options, "WikiDelimiters=", value) && std::strlen(value) == 4) {
    o_.open.assign(value, 2);
    o_.close.assign(value + 2, 2);
  }
  char yes[kPropertyShortLimit + 1];
  o_.one_way = GetPropertyYesNo(options, "OneWayOnly=", yes, 0) != 0;
  if (GetPropertyValue(options, "ResolveTags=", yes, kPropertyShortLimit))
    o_.resolve = yes[0] == '\0' || NoCaseCmp(yes, "yes") == 0;
  if (GetPropertyString(options, "Form=", value)) o_.form.assign(value, strnlen(value, kFormMax));
}

// A run with tag kb accepts only the class WikiLinkkb, so elements made under other tags stay
// untouched. An untagged run accepts the bare WikiLink and, for links only, the listed suffixes
// such as WikiLinkhttp.
bool WikiRun::IsWikiClass(const std::string& klass, bool links) const {
  if (!StartsNoCase(klass, "WikiLink")) return false;
  const std::string rest = klass.substr(8);
  if (!o_.tag.empty()) return NoCaseCmp(rest.c_str(), o_.tag.c_str()) == 0;
  if (rest.empty()) return true;
  if (!links) return false;
  for (const char* kind : {"google", "http", "https", "vexil", "file", "attach"})
    if (NoCaseCmp(rest.c_str(), kind) == 0) return true;
  return false;
}

// The markup of a wiki element from its text and its HTML title, set as its text. false when it would not fit.
bool WikiRun::RebuildText(ZeltoRTChunk* element) {
  char text[kElementTextMax + 1] = {};
  element->GetPropertyText("Text", text, kElementTextMax);
  const std::string shown = text;
  // The title preserves what the visible text may have lost: the anchor and the real title behind
  // a different label.
  const std::string title = element->GetHTMLValue("Title", nullptr);
  std::string markup = o_.open;
  if (!o_.tag.empty()) markup += o_.tag + ":";
  if (title.empty() || title == shown) {
    markup += shown;
  } else {
    markup += title;
    const std::string cut = title.substr(0, title.find('#'));
    // Title "Plans" shown as "our plans" becomes ((Plans|our plans)). Title "Plans#q3" shown as
    // "Plans" becomes ((Plans#q3)), since the label is just the title without its anchor.
    if (!cut.empty() && cut != shown) markup += "|" + shown;
  }
  markup += o_.close;
  // Checked before the text is set, so markup that is too long leaves the element as it was.
  if (markup.size() > kWikiTextMax) return false;
  return element->SetPropertyText("Text", markup.c_str(), static_cast<uint16_t>(markup.size())) == 1;
}

void WikiRun::Unlink(const char* definition, const char* scope, bool links) {
  // The sub-chunk belongs to this method, which walks it across the elements and deletes it at the
  // end.
  ZeltoRTChunk* element = chunk_->DefineSubChunk(definition);
  if (element == nullptr) return;
  for (int visited = 0; visited < kMaxElements && element->Exists(); ++visited) {
    const std::string klass = element->GetHTMLValue("Class", scope);
    bool removed = false;
    // The markup is written before the link or hotspot is removed, because the title it is built
    // from is read from that element.
    if (IsWikiClass(klass, links) && RebuildText(element)) {
      const NotesStatus status = links ? element->RemoveLinks(1) : element->RemoveHotspots();
      removed = status == 0;
    }
    // After a removal the same sub-chunk is tested again without advancing, so an element that
    // moves into the freed number is not stepped over.
    if (!removed && !element->GetNextTarget()) break;
  }
  delete element;
}

// One compose hotspot for a span the engine left as text. false leaves the span as it is.
bool WikiRun::ComposeOne(ZeltoRTChunk* span, const std::string& text) {
  // With tag kb, "((kb:Plans#q3|our plans))" has a lead of 5 bytes. The inner text is
  // "Plans#q3|our plans", the title "Plans#q3", the bare title "Plans" and the shown text "our
  // plans".
  const size_t lead = o_.open.size() + (o_.tag.empty() ? 0 : o_.tag.size() + 1);
  // Guards the unsigned subtractions below and the index of the colon after the tag.
  if (text.size() < lead + o_.close.size()) return false;
  if (text.compare(0, o_.open.size(), o_.open) != 0 ||
      text.compare(text.size() - o_.close.size(), o_.close.size(), o_.close) != 0)
    return false;
  if (!o_.tag.empty() && (NoCaseCmpN(text.c_str() + o_.open.size(), o_.tag.c_str(), o_.tag.size()) != 0 ||
                          text[o_.open.size() + o_.tag.size()] != ':'))
    return false;
  const std::string inner = text.substr(lead, text.size() - lead - o_.close.size());
  // The title ends at the first "|"; the last "#" before it marks the anchor.
  const size_t bar = inner.find('|');
  const std::string title = inner.substr(0, bar);
  const size_t hash = title.rfind('#');
  // A "#" in first place counts as part of the title, so "#5" stays whole instead of leaving
  // nothing.
  const std::string bare = hash == std::string::npos || hash == 0 ? title : title.substr(0, hash);
  std::string shown;
  if (bar != std::string::npos) {
    // Closing characters left at the end of the label are dropped down to one last character:
    // "((Plans|our plans)))" is shown as "our plans".
    shown = inner.substr(bar + 1);
    while (shown.size() > 1 && shown.back() == o_.close[0]) shown.pop_back();
  } else {
    shown = bare;
  }
  if (bare.empty() || shown.empty() || shown.size() > kWikiTextMax) return false;
  // Spans of the engine's own kinds (links, attachments, searches) that it left as text are not titles.
  for (const char* kind : {"http:", "https:", "file:", "mailto:", "attach:", "google:", "vexil:"})
    if (StartsNoCase(bare, kind)) return false;

  // The form is the first non-empty one of the Form option, the tag, the Form item of the item's
  // note, and "Document".
  std::string form = o_.form;
  if (form.empty()) form = o_.tag;
  if (form.empty() && item_->note != NULLHANDLE) {
    char stored[kFormMax + 1] = {};
    NotesGetItemText(item_->note, "Form", stored, sizeof stored);
    form = stored;
  }
  if (form.empty()) form = "Document";
  std::string formula = "@Command([Compose]; ";
  // A server value starting with "@" goes in unquoted as a formula expression and must supply the
  // whole first argument, since the database is then not added.
  if (!server_.empty() && server_[0] == '@') formula += server_;
  else formula += Literal(server_) + ":" + Literal(database_);
  formula += "; " + Literal(form) + "); ";
  formula += "@Command([EditGoToField]; " + Literal("Subject") + "); ";
  formula += "@Command([EditInsertText]; " + Literal(bare) + ");";
  if (formula.size() > kFormulaMax) return false;

  const char quote = ChooseQuoteChar(title.c_str(), static_cast<int>(title.size()));
  // The title goes into the property list unescaped, so a title containing the chosen quote would
  // end the value early.
  if (title.find(quote) != std::string::npos) return false;  // no quote character is free
  // The class is spelled the way IsWikiClass recognises it, and the title keeps its anchor, so a
  // later run can turn this hotspot back into markup.
  const std::string properties = "HotspotHTMLClass='WikiLink" + o_.tag + "' HotspotHTMLTitle=" + quote + title + quote;
  // The hotspot is added before the span's text is emptied; if adding it fails, the markup is
  // still in place.
  if (span->AppendHotspot("FORMULA ACTION", formula.c_str(), static_cast<uint16_t>(formula.size()),
                          properties.c_str(), shown.c_str(), static_cast<uint16_t>(shown.size())) != 0)
    return false;
  return span->SetPropertyText("Text", "", 0) == 1;
}

void WikiRun::ComposeHotspots() {
  const char quote = ChooseQuoteChar(o_.open.c_str(), static_cast<int>(o_.open.size()));
  // The opening delimiter has to be quoted inside the definition below; without a free quote
  // character no hotspots are composed.
  if (o_.open.find(quote) != std::string::npos) return;
  const std::string definition = std::string("Text starts ") + quote + o_.open + quote + " 1";
  ZeltoRTChunk* span = chunk_->DefineSubChunk(definition.c_str());
  if (span == nullptr) return;
  for (int visited = 0; visited < kMaxElements && span->Exists(); ++visited) {
    bool made = false;
    // Text already within a hotspot is passed over, so no hotspot is nested in another.
    if (span->GetPropertyNumber("InsideHotspot") == 0) {
      char text[kElementTextMax + 1] = {};
      span->GetPropertyText("Text", text, kElementTextMax);
      made = ComposeOne(span, text);
    }
    // A span that was composed has been emptied and no longer starts with the delimiter, so the
    // sub-chunk is tested again before it is moved.
    if (!made && !span->GetNextTarget()) break;
  }
  delete span;
}

NotesStatus WikiRun::Run() {
  // Used only before the options are taken over, so there is nothing to undo apart from resetting
  // the match time.
  auto refuse = [this](const char* message) {
    ReportHostMessage(message);
    g_->linkmatch_time = TIMEDATE{};
    return kRefused;
  };
  if (Empty(database_)) return refuse("VEXIL: WikiMatching method passed an invalid database filepath.");
  if (Empty(view_)) return refuse("VEXIL: WikiMatching method passed an invalid view name.");
  if (Empty(key_field_)) return refuse("VEXIL: WikiMatching missing reference fieldname.");

  prior_options_ = g_->current_options;
  // Set before the copy is made, so that a failed allocation still puts the earlier options back
  // through the destructor.
  options_taken_ = true;
  g_->current_options = nullptr;
  if (!Empty(properties_)) {
    char* copy = TrackedStrDup(session_, __LINE__, kLabel, properties_, 0);
    if (copy == nullptr) return kNoMemory;
    g_->current_options = copy;
  }
  ReadOptions();

  DBHANDLE db = NULLHANDLE;
  // An "@" server is a formula for the composed hotspot, not a name that can be opened, so the
  // database is then opened with an empty server name.
  NotesStatus status = OpenDatabaseByName(session_, server_.empty() || server_[0] == '@' ? "" : server_.c_str(),
                                          database_, &db);
  if (status != 0) {
    chunk_->status = status;
    g_->linkmatch_time = TIMEDATE{};
    return status;
  }
  // Stored in the globals because CloseDatabase works on that handle; every exit from here on has
  // to call it.
  g_->open_db = db;
  // Only a run without a result formula records the replica and view identity. Each step runs only
  // if the one before succeeded, so the first failure is the status returned.
  if (Empty(result_)) {
    NotesReplicaInfo replica{};
    status = NotesGetReplicaInfo(db, &replica);
    NOTEID viewId = 0;
    if (status == 0) std::memcpy(g_->open_replica_info, &replica, sizeof replica);
    if (status == 0) status = NotesFindDesignNoteByFlags(db, view_, kNoteClassView, kViewFlagPattern, &viewId, 0);
    ORIGINATORID oid{};
    if (status == 0) status = NotesGetNoteInfo(db, viewId, &oid, nullptr, nullptr);
    if (status != 0) {
      CloseDatabase();
      chunk_->status = status;
      FreeNoteHandles(session_);
      return status;
    }
    std::memcpy(g_->linkmatch_view_oid, &oid, sizeof oid);
  }

  chunk_->status = 0;
  // These settings belong to the item and the chunk and outlast the run. There is no return
  // between here and where they are put back; a new early exit would have to restore them too.
  const uint16_t cacheRecords = item_->cache_records;
  const uint16_t autoMerge = item_->auto_merge_text;
  const uint16_t wildcards = chunk_->text_wildcards;
  item_->cache_records = 1;
  item_->auto_merge_text = 0;

  // Earlier links and hotspots are undone first, so that their rebuilt markup is there for the
  // highlighting and matching below.
  if (!o_.one_way) {
    Unlink("ActionHotspot 1", "ActionFormula", false);
    Unlink("HyperLink 1", "Hyperlink", true);
  }
  // Every delimited span in black without underlining.
  chunk_->text_wildcards = 1;
  const char* highlight = item_->highlight_font;
  item_->highlight_font = "-Underline Black";
  // With the default delimiters this is "((*))", which needs the wildcard option switched on
  // above.
  const std::string pattern = o_.open + "*" + o_.close;
  chunk_->HighlightText(pattern.c_str(), static_cast<uint16_t>(pattern.size()));
  item_->highlight_font = highlight;

  // One-way runs perform the wiki action even when ResolveTags is not yes. With both options off,
  // the spans are only highlighted.
  if (o_.one_way || o_.resolve) {
    // A local copy, because the call takes a writable pointer and the stored tag is still needed
    // by ComposeHotspots.
    std::string tag = o_.tag;
    chunk_->state->linkmatch_pass = 0;
    chunk_->AlterRichText(kActionWiki, kActionWiki, 0, 0, 0, view_, tag.empty() ? nullptr : tag.data(), nullptr,
                          nullptr);
    // Has to follow the wiki action: only spans it left as text should become compose hotspots.
    if (!o_.one_way) ComposeHotspots();
  }

  item_->auto_merge_text = autoMerge;
  chunk_->text_wildcards = wildcards;
  item_->Commit();
  // Restored only after Commit, so the commit still runs with record caching set to 1.
  item_->cache_records = cacheRecords;
  CloseDatabase();
  ReleaseOptions();
  return 0;
}

}  // namespace

NotesStatus ZeltoRTChunk::WikiMatching(const char* server, const char* database, const char* view,
                                       const char* keyField, const char* resultFormula, const char* properties) {
  // The WikiRun constructor dereferences the chunk's session at once, and Run uses the globals,
  // item and state without checking them again.
  if (session == nullptr || session->globals == nullptr || item == nullptr || state == nullptr) return ERR_FILE_OPEN;
  WikiRun run(this, server, database, view, keyField, resultFormula, properties);
  return run.Run();
}
