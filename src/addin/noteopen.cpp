// The note-open worker: prepares a document the host has just opened so that the host presents it for editing in
// the right form. XPages: rich text becomes MIME for a web process and MIME becomes rich text again for a client or
// server; classic: each field pair's rich text is rendered into its HTML field for the configured web editor. The
// worker changes only the open note in memory; the host's own save stores it.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "addin/workers.h"
#include "chunk/rtchunki.h"
#include "media/attachments.h"
#include "platform/store/store.h"
#include "richtext/dbaccess.h"
#include "richtext/rtitemi.h"
#include "session/log.h"
#include "session/property.h"

namespace {

constexpr NotesStatus kContinue = ERR_EM_CONTINUE;  // 725
constexpr NotesStatus kNotConnected = 546;
// The blanks at both ends let this be appended to an option text without running into the setting
// before or after it.
constexpr const char* kPseudoClass = " UseJavascript='Pseudo' ExpandAll='Yes' ";

// Frees the whole chain from its head, so entries reached through next are only borrowed and must
// not be kept beyond the owning AttachmentList.
struct AttachmentListDeleter {
  void operator()(attachchain_info* list) const { FreeAttachmentList(list); }
};
using AttachmentList = std::unique_ptr<attachchain_info, AttachmentListDeleter>;

const char* Label() { return addin_globals.role_label; }
const char* Kind() { return addin_globals.process_kind; }

ItemPtr NewItem() { return NewWorkerItem(); }

// Names an item type for the trace in XPagesWeb. MIME, composite and text items are dealt with
// before that trace, so they need no name here.
const char* TypeName(NotesItemType type) {
  switch (type) {
    case TYPE_NUMBER: return "TYPE_NUMBER";
    case TYPE_NUMBER_RANGE: return "TYPE_NUMBER_RANGE";
    case TYPE_TIME: return "TYPE_TIME";
    case TYPE_TIME_RANGE: return "TYPE_TIME_RANGE";
    case TYPE_TEXT_LIST: return "TYPE_TEXT_LIST";
    case TYPE_FORMULA: return "TYPE_FORMULA";
    default: return "Other";
  }
}

// Read from notes.ini at each call, so a changed setting takes effect at the next conversion; zero
// or a negative number means off.
bool PseudoClass() { return NotesIniGetNumber("DrovantixPseudoClass") > 0; }

// The header line of the HTML part: utf-8 for the charset names "utf8" and "utf-8", iso-8859-1 otherwise.
std::string HtmlHeaderLine() {
  const bool utf8 = EqualsNoCase(addin_globals.charset_name, "utf8") || EqualsNoCase(addin_globals.charset_name, "utf-8");
  return std::string("Content-Type: text/html; charset=\"") + (utf8 ? "utf-8" : "iso-8859-1") + "\"";
}

// The in-place MIME conversion of the connected field.
NotesStatus ConvertFieldToMIME(ZeltoRTItem* item, const std::string& field, const std::string& header,
                               const char* plainHeader, const std::string& options) {
  AnnounceConversion("ConvertToMIME", field.c_str(), field.c_str(), options.c_str());
  // The length parameter has 16 bits. Holding it to 65535 keeps a longer text from wrapping round:
  // 65540 characters would otherwise be passed as a length of 4.
  const uint16_t length = static_cast<uint16_t>(options.size() > 0xFFFF ? 0xFFFF : options.size());
  return item->ConvertToMIME(field.c_str(), header.c_str(), plainHeader, "XHTML", options.c_str(), length,
                             options.c_str(), length, nullptr);
}

// Renders the connected field into the HTML field, which is then marked as the workers' own.
NotesStatus RenderFieldToHTML(ZeltoRTItem* item, NOTEHANDLE note, const std::string& field, const std::string& html,
                              const char* kind, const std::string& options) {
  AnnounceConversion("ConvertToHTML", field.c_str(), html.c_str(), options.c_str());
  const uint16_t length = static_cast<uint16_t>(options.size() > 0xFFFF ? 0xFFFF : options.size());
  const NotesStatus st = item->ConvertToHTML(html.c_str(), kind, options.c_str(), length, nullptr);
  // The mark is set whatever the conversion answered; the caller gets the conversion's own status
  // afterwards.
  MarkHTMLField(note, html);
  return st;
}

// The attachment hotspots of the connected field and the note's attachments put in step; status: the worker's.
void AttachmentPasses(ZeltoRTItem* item, NOTEHANDLE note, int32_t web, NotesStatus* status) {
  // Only the trace level differs here: hotspot messages appear from level 1 in a web process and
  // from level 2 elsewhere.
  const uint16_t hotspotTrace = web ? 1 : 2;
  attachchain_info* head = nullptr;
  *status = ListNoteAttachments(addin_globals.session, note, addin_globals.charset_id, &head, 0);
  // The list is owned from here on, so it is freed on each way out, an exception from the chunk
  // calls included. Its referenced flags carry the result of the hotspot pass to the append pass
  // below.
  AttachmentList list(head);

  // Hotspot pass.
  if (ChunkPtr chunk{item->DefineChunk("File 1")}) {
    // The counter ends the loop after 999999 rounds even if the chunk keeps reporting a target, so
    // a damaged field cannot hold the host's thread forever.
    int guard = 0;
    while (chunk->Exists() && ++guard < 1000000) {
      WorkerTrace(hotspotTrace, "Drovantix about to deal with attachment at %d in %s", 9101, kDQEdit);
      // Zero-filled, so a hotspot without a file name reads as the empty text and takes the
      // nameless branch below.
      char fileName[256] = {};
      chunk->GetPropertyText("Filename", fileName, 255);
      attachchain_info* entry = nullptr;
      if (fileName[0] != '\0') {
        if (web) WorkerTrace(1, "Drovantix 2a) attachment hotspot in RT '%s' at %d in %s", fileName, 9102, kDQEdit);
        // The first entry whose name matches without regard to case wins; a null entry after the
        // loop means that the note has no such attachment.
        for (attachchain_info* e = list.get(); e != nullptr; e = e->next) {
          if (EqualsNoCase(e->name, fileName)) {
            entry = e;
            break;
          }
        }
        if (entry != nullptr) {
          if (entry->referenced)
            NotesLogText("%s: File with internal name '%s' referenced twice", NOERROR, kProductWord, entry->name);
          // Keeps the append pass from giving this attachment a second hotspot. A second hotspot
          // for the same file is logged but stays in the field.
          entry->referenced = 1;
        }
      } else {
        if (web) WorkerTrace(1, "Drovantix 2b) attachment hotspot in RT no name at %d in %s", 9103, kDQEdit);
        // A nameless hotspot borrows the first entry just to count as matched, so it stays while
        // the note has attachments and is removed when the list is empty. The entry is not marked
        // referenced, so that attachment can still get a hotspot of its own below.
        entry = list.get();
      }
      if (entry != nullptr) {
        // Only a kept hotspot is stepped over here. After a removal the loop goes straight back to
        // Exists() without a step.
        if (!chunk->GetNextTarget(1)) break;
      } else {
        if (!web)
          WorkerTrace(2, "Drovantix removing hotspot for file '%s' at %d in %s because no matching attachment",
                      fileName, 9104, kDQEdit);
        *status = chunk->Remove();
        if (*status != NOERROR) break;  // a hotspot that cannot be removed would be met again
      }
    }
  }

  // Unreferenced attachments get a hotspot at the end of the field; pictures are left alone.
  ChunkPtr everything{item->DefineChunk("Everything")};
  // Runs after the hotspot pass because it relies on the referenced flags set there; run first, it
  // would append a hotspot for files that already have one.
  for (attachchain_info* e = list.get(); e != nullptr; e = e->next) {
    if (e->referenced) continue;
    const char* display = e->variant[0] != '\0' ? e->variant : e->name;
    // The extension comes from the variant name, or from the internal name when the variant has no
    // dot. With variant "photo" and name "photo.JPG" the test sees ".JPG", which matches without
    // regard to case, and the file is passed over.
    const char* dot = std::strrchr(e->variant, '.');
    if (dot == nullptr) dot = std::strrchr(e->name, '.');
    if (dot != nullptr && (EqualsNoCase(dot, ".gif") || EqualsNoCase(dot, ".jpg") || EqualsNoCase(dot, ".png") ||
                           EqualsNoCase(dot, ".jpeg")))
      continue;
    WorkerTrace(0, "%s: Attaching '%s' because not referenced", kProductWord, e->name);
    // The file is already in the note, which the last argument tells the call. Each append
    // overwrites the status, so the caller sees the result of the last one.
    if (everything != nullptr) *status = everything->AppendFileAttachment(e->name, display, 1, "AlreadyAttached='Yes'");
    WorkerTrace(web ? 2 : 0, "%s: Done attaching '%s' because not referenced", kProductWord, e->name);
  }
}

// Splits text at commas; leading blanks of each name skipped, empty names left out.
std::vector<std::string> SplitNames(const std::string& text) {
  std::vector<std::string> names;
  size_t start = 0;
  // The test includes start == size, so the text after a final comma counts as a name even when it
  // is empty: "A," gives "A" and "", and an empty text gives one empty name.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string name = text.substr(start, comma - start);
    const size_t first = name.find_first_not_of(' ');
    name = first == std::string::npos ? std::string() : name.substr(first);
    // An empty or blank name keeps its place as an empty string: "A, ,B" gives "A", "" and "B".
    // Blanks after a name stay part of it, so "A ,B" begins with "A ". Callers have to test for
    // empty names themselves.
    names.push_back(name);
    start = comma + 1;
  }
  return names;
}

void WriteFieldList(NOTEHANDLE note, const char* item, const std::vector<std::string>& names) {
  // The first name creates the list, so when it is empty nothing is written, even if later names
  // are filled. Later empty names are passed over: "A,,C" makes a list of the two entries A and C.
  if (names.empty() || names[0].empty()) return;
  NotesCreateTextList(note, item, names[0].c_str(), static_cast<WORD>(names[0].size()));
  for (size_t i = 1; i < names.size(); ++i)
    if (!names[i].empty())
      NotesAppendTextListEntry(note, item, names[i].c_str(), static_cast<WORD>(names[i].size()), 0);
}

// The state of one open event, handed by reference from Open to the path it chooses. Open fills it
// by position, so a new or moved member needs the same change there. The client text belongs to
// the caller and is written through this pointer.
struct OpenCall {
  DBHANDLE db;
  NOTEHANDLE note;
  char* client;
  int32_t web;
  DWORD flags;
  WORD eventId;
  addinmatch_info match;
  // What follows the $XPAGE, $CLASSIC or $PAGE prefix of the client text; empty when there is no
  // prefix.
  std::string templateText;
  // 1 when the field itself is to be MIME or rich text, 0 when rich text is rendered into a
  // separate HTML field. Classic may still raise it to 1 once the editor is known.
  int32_t xpages;
  // Notes how the latest step went; what Open hands back is the return value of the chosen path,
  // not this.
  NotesStatus status;
};

// ---- XPages, web process ----

// The round trip of a field that is MIME already.
NotesStatus MimeRoundTrip(OpenCall& c, const std::string& field) {
  // The field's MIME is first brought in step with the note's attachments. Only if that changed
  // something is the field opened as rich text, committed and converted to MIME again. A note with
  // the version item or without real attachments is left untouched.
  WorkerTrace(1, "Drovantix DBG: Web server part #2a (MIME)");
  try {
    if (NotesGetItemInfo(c.note, "$DrovantixVersion", nullptr, nullptr, nullptr, nullptr) == NOERROR) return kContinue;
    if (HasRealAttachments(nullptr, c.note) == 0) return kContinue;
    WorkerTrace(1, "Drovantix DBG: Web server part #2a2");
    uint32_t changed = 0;
    {
      // This object lives in a block of its own, so it is destroyed before the second one connects
      // to the same field as rich text.
      ItemPtr item = NewItem();
      if (item == nullptr) return kContinue;
      item->ConnectMimeBackend(c.note, field.c_str(), 0, nullptr);
      if (item->connected) {
        AnnounceConversion("SynchronizeAttachments", field.c_str(), field.c_str(), "");
        item->SynchronizeAttachments(c.note, addin_globals.charset_id, &changed);
      }
    }
    // The count stays 0 when the field did not connect as well as when nothing needed a change;
    // either way the existing MIME is kept as it is.
    if (changed == 0) return kContinue;
    c.status = NOERROR;
    ItemPtr item = NewItem();
    if (item == nullptr) return kContinue;
    item->ConnectBackend(c.note, field.c_str(), 1);
    if (!item->connected) {
      c.status = kNotConnected;
      WorkerTrace(2, "%s: Could not connect backend", kProductWord);
    } else {
      WriteDelayedImagesOK(c.note);
      // The rich text is written to the note before the in-place conversion below; the order must
      // not be turned round.
      item->Commit();
    }
    // The charset named here must agree with the header line passed to the conversion below, which
    // is fixed to iso-8859-1 too and does not follow the configured charset.
    std::string options = " CSSBorders='Yes' XPage='Yes' charset='iso-8859-1' Overwrite='Yes' ForceSave='No' ";
    if (PseudoClass()) options += kPseudoClass;
    if (item->connected) {
      // The conversion is prepared with a chunk over the whole field; one is defined only if the
      // connection did not leave one already.
      if (item->default_chunk == nullptr) item->default_chunk = item->DefineChunk("Everything");
      // The conversion replaces the field in place; a commit afterwards would write the rich text back over it.
      ConvertFieldToMIME(item.get(), field, "Content-Type: text/html; charset=\"iso-8859-1\"", nullptr, options);
    }
    return kContinue;
  } catch (...) {
    // The exception ends here: it is reported and noted in the status, and the caller still gets
    // 725.
    c.status = ReportCaughtFailure("%s: Catastrophic error while converting roundtrip. Process aborted.", c.db, c.note);
    return kContinue;
  }
}

// The rich-text field becomes MIME.
NotesStatus RichTextToMIME(OpenCall& c, const std::string& field) {
  try {
    WorkerTrace(1, "Drovantix DBG: Web server part getting new rtItem");
    ItemPtr item = NewItem();
    if (item == nullptr) return NOERROR;
    c.status = NOERROR;
    WorkerTrace(1, "Drovantix DBG: About to ConnectBackend %s - %s [line %d]", field.c_str(), c.client, 9120);
    item->ConnectBackend(c.note, field.c_str(), 1);
    if (!item->connected) return NOERROR;
    // Hotspots are put in step while the field is still rich text; after the conversion further
    // down there would be no rich text left to hold them.
    AttachmentPasses(item.get(), c.note, c.web, &c.status);

    const settings_info settings = ReadSettings(c.note, SettingsVariant::kOpen);
    char fixed[512];
    std::snprintf(fixed, sizeof fixed,
                  " CSSBorders='Yes' IconFont=%s charset=%s CSID=%ld Overwrite='Yes' ForceSave='No' ",
                  QuotedValue(addin_globals.icon_font).c_str(), QuotedValue(addin_globals.charset_name).c_str(),
                  static_cast<long>(addin_globals.charset_id));
    // The pieces are joined in this order because each ends with a blank, so the next setting's
    // name starts clear of the previous value.
    std::string later = fixed;
    if (PseudoClass()) later += kPseudoClass;
    later += "XPage='Yes' ";
    // The settings text is placed first and is built with the text that will follow it at hand, so
    // both uses of this string must stay the same.
    std::string options = SettingsText(settings, later) + later;

    GraphicStoragePass(item.get(), true);
    if (item->default_chunk == nullptr) item->default_chunk = item->DefineChunk("Everything");
    // Graphic sizes and bitmaps are worked on through the chunk over the whole field, and both
    // steps come before the conversion, which takes the field as they leave it.
    if (ZeltoRTChunk* chunk = item->default_chunk) {
      WorkerTrace(1, "Drovantix DBG: About to ResetGraphicDimensions at #%d", 9121);
      chunk->ResetGraphicDimensions(1, nullptr);
      WorkerTrace(1, "Drovantix DBG: Done with ResetGraphicDimensions at #%d", 9122);
      WorkerTrace(1, "Drovantix DBG: About to ConvertBitmaps at #%d", 9123);
      chunk->ConvertBitmaps("");
      WorkerTrace(1, "Drovantix DBG: Done with ConvertBitmaps at #%d", 9124);
    }
    WorkerTrace(1, "Drovantix DBG: Past ConvertBitmaps at #%d", 9125);
    WorkerTrace(1, "Drovantix DBG: About ConvertToMime at #%d", 9126);
    // This replaces the field in place and is the last step on the item. No Commit follows, since
    // that would write the rich text back over the new MIME.
    ConvertFieldToMIME(item.get(), field, HtmlHeaderLine(), nullptr, options);
    WorkerTrace(1, "Drovantix DBG: Finished ConvertToMime at #%d", 9127);
    WorkerTrace(1, "Drovantix (%s): OPEN: %s converted to MIME [line %d]", Kind(), field.c_str(), 9128);
    WorkerTrace(1, "Drovantix DBG: Exiting because done with XPAGE check");
    return NOERROR;
  } catch (...) {
    // Unlike the round trip, this path hands the reported status back to its caller.
    const NotesStatus st = ReportCaughtFailure(
        "%s: Catastrophic error while converting to MIME in Open event. Process aborted.", c.db, c.note);
    if (addin_globals.version_text[0] != '\0') WriteVersion(c.note, addin_globals.version_text);
    return st;
  }
}

// Chooses by what the field holds now: MIME goes through the attachment round trip, rich text is
// converted to MIME, and anything else is only traced and answered with 725. The session is made
// first, and without one nothing is touched.
NotesStatus XPagesWeb(OpenCall& c, const std::string& field) {
  WorkerTrace(1, "Drovantix DBG: Web server part #1");
  c.status = NOERROR;
  WorkerTrace(1, "Drovantix DBG: Web server part getting gSession");
  if (!WorkerSession(true)) return NOERROR;
  if (field.empty()) return kContinue;
  // Only the field's own rich text or MIME is converted; any other item is left as it is (logged).
  if (XPageFieldSkipped(c.note, field)) return kContinue;
  const NotesItemType type = GetItemDataType(c.note, field.c_str());
  if (type == TYPE_MIME_PART) return MimeRoundTrip(c, field);
  if (type == TYPE_COMPOSITE) {
    WorkerTrace(1, "Drovantix DBG: Web server part #2b (Composite)");
    return RichTextToMIME(c, field);
  }
  if (type == TYPE_TEXT) {
    // Read for the trace alone, so it does not matter that a longer text does not fit the buffer.
    char text[600] = {};
    NotesGetItemText(c.note, field.c_str(), text, sizeof text);
    WorkerTrace(1, "Drovantix DBG: Web server part #2c: '%s'", text);
  } else {
    WorkerTrace(1, "Drovantix DBG: Web server part #2c Skip OUT (%d %s)", static_cast<int>(type), TypeName(type));
  }
  return kContinue;
}

// ---- XPages, client or server process ----

NotesStatus XPagesClient(OpenCall& c, const std::string& field) {
  // Only a process whose kind contains NOTES or SERVER, in either case of letters, converts to
  // rich text; in another kind the note stays as it was opened.
  if (!ContainsNoCase(Kind(), "NOTES") && !ContainsNoCase(Kind(), "SERVER")) {
    WorkerTrace(1, "Drovantix DBG: Exiting because done with XPAGE check");
    return NOERROR;
  }
  WorkerTrace(1, "Drovantix DBG: Non-Web server part %s", Kind());
  if (field.empty()) return NOERROR;
  // Rich text is already what this process needs. Testing it first spares such a note the session,
  // the connection and a needless commit.
  if (GetItemDataType(c.note, field.c_str()) == TYPE_COMPOSITE) {
    WorkerTrace(2, "Drovantix (%s): OPEN: Drovantix not necessary as %s is in rich text", Kind(), field.c_str());
    return NOERROR;
  }
  // The connection would turn any item into rich text: only the field's MIME is its own to convert (a missing
  // field is made empty); any other item is left as it is (logged).
  if (XPageFieldSkipped(c.note, field)) return NOERROR;
  if (!WorkerSession(true)) return NOERROR;
  try {
    ItemPtr item = NewItem();
    if (item == nullptr) return NOERROR;
    c.status = NOERROR;
    WorkerTrace(1, "About to ConnectBackend [line %d]", 9130);
    item->ConnectBackend(c.note, field.c_str(), 1);
    WorkerTrace(1, "Done with ConnectBackend %s [line %d]", item->connected ? "Connected" : "Not Connected", 9131);
    if (!item->connected) return NOERROR;
    WriteDelayedImagesOK(c.note);
    // Open takes this path only when web is 0, so the passes trace at their non-web level and log
    // each hotspot they remove.
    AttachmentPasses(item.get(), c.note, c.web, &c.status);
    std::string options;
    // The auto-link pass fills options, which the regex pass then reads, so the two cannot change
    // places. A success here leaves an earlier failure in the status alone.
    const NotesStatus linked = AutoLinkPass(item.get(), &options, c.note);
    if (linked != NOERROR) c.status = linked;
    RegexLinkPass(item.get(), options, c.note, &c.status);
    // Comes last so that the hotspots and links added above are part of the rich text written to
    // the open note.
    item->Commit();
    if (addin_globals.debug_level > 2) ReportHostMessage("Converted to rich text by Drovantix (open)");
    WorkerTrace(1, "Drovantix DBG: Exiting because done with XPAGE check");
    return NOERROR;
  } catch (...) {
    ReportCaughtFailure("%s: Catastrophic error while converting to rich text in Open event. Process aborted.", c.db,
                        c.note);
    return NOERROR;
  }
}

// ---- classic ----

struct editor_row {
  const char* name;
  const char* settings;  // null: nothing appended
  bool xpages;
  // Lets one row cover a family of names: with "XPage" the editor "XPages" matches too. Rows
  // without it need the whole name, so "JavaScript" does not match "Java".
  bool prefix;  // compare the first five characters only
};
const editor_row kOpenEditors[] = {
    {"CKeditor", " LocalResourcePrefix='/ckeditor/' PassthruHTML='All' CreateRTItem='Yes' AddFontColor='yes' ", false,
     false},
    {"FCKeditor",
     " LocalResourcePrefix='/fckeditor/editor/' PassthruHTML='All' CreateRTItem='Yes' StandardFontTags='No' "
     "AddFontColor='yes' ",
     false, false},
    {"EditLive",
     " LocalResourcePrefix='/webfolder/'  PassthruHTML='All' CreateRTItem='Yes' StandardFontTags='No' "
     "AddFontColor='yes' ",
     false, false},
    {"TinyMCE",
     " LocalResourcePrefix='/TinyMCEResourceDB.nsf/'  PassthruHTML='All' CreateRTItem='Yes' StandardFontTags='No' "
     "AddFontColor='yes' ",
     false, false},
    {"Xinha",
     " LocalResourcePrefix='/Xinha/'  PassthruHTML='All' CreateRTItem='Yes' StandardFontTags='No' "
     "AddFontColor='yes' ",
     false, false},
    {"XPage", nullptr, true, true},
    {"Best Fit for OS", nullptr, true, false},
    {"Java", nullptr, true, false},
};

// The editor's settings (appended to fixed) and the XPages flag; an unknown editor becomes "NONE".
void ApplyOpenEditor(const std::string& editor, std::string* fixed, int32_t* xpages) {
  // The first matching row ends the search, so a prefix row placed earlier would hide later rows
  // that begin with the same letters. Reaching the end of the table means that the editor is
  // unknown or empty.
  for (const editor_row& row : kOpenEditors) {
    const bool same = row.prefix ? StartsNoCase(editor, row.name) : EqualsNoCase(editor, row.name);
    if (!same) continue;
    if (row.settings != nullptr) *fixed += row.settings;
    if (row.xpages) *xpages = 1;
    return;
  }
  *fixed += " PassthruHTML='All' CreateRTItem='Yes' AddFontColor='yes' ";
  // This changes the process-wide editor name, not just this call's; Open holds the state mutex
  // while Classic runs.
  std::snprintf(addin_globals.editor_name, sizeof addin_globals.editor_name, "%s", "NONE");
}

// Works in three stages: decide from the client text and the force item whether the note still
// needs work, build one option text for the whole note, then treat the field pairs one after
// another. A failure in one pair does not keep the next from being tried.
NotesStatus Classic(OpenCall& c) {
  // Only whether the item is empty matters, so room for three characters and the ending zero is
  // enough.
  char forceOpen[4] = {};
  if (c.web) {
    WorkerTrace(1, "Drovantix DBG: Inside web_server check");
    WorkerTrace(1, "Drovantix DBG: Outside DROVANTIX_FORCEOPEN check");
    NotesGetItemText(c.note, "$DrovantixForceOpen", forceOpen, sizeof forceOpen);
    if (forceOpen[0] == '\0') {
      WorkerTrace(1, "Drovantix DBG: Inside DROVANTIX_FORCEOPEN check TRUE");
      // A BodyWeb item means that the HTML is already there, so a web process leaves the note
      // alone unless the force item has a text.
      if (NotesGetItemInfo(c.note, "BodyWeb", nullptr, nullptr, nullptr, nullptr) == NOERROR) return NOERROR;
    } else {
      WorkerTrace(1, "Drovantix DBG: Inside DROVANTIX_FORCEOPEN check FALSE");
    }
  } else {
    WorkerTrace(1, "Drovantix DBG: Inside non-web_server check");
    WorkerTrace(1, "Drovantix DBG: Before hNote check, hNote=%ld", static_cast<long>(c.note));
    NotesGetItemText(c.note, "$DrovantixForceOpen", forceOpen, sizeof forceOpen);
    if (forceOpen[0] == '\0') {
      WorkerTrace(1, "Drovantix DBG: At %d, read_mode=null", 9140);
      WorkerTrace(1, "Drovantix DBG: At %d, dq_client=%s", 9141, c.client);
      if (StartsNoCase(c.client, "Auto")) {
        // Cuts the text in the caller's buffer to its first four characters: "AutoSave" becomes
        // "Auto". The marker written later is built from this shortened text.
        c.client[4] = '\0';
      } else if (StartsNoCase(c.client, "Notes")) {
        WorkerTrace(1, "Drovantix DBG: At %d returning", 9142);
        return NOERROR;
      } else if (StartsNoCase(c.client, "Web") && std::strlen(c.client) > 3) {
        // Plain "Web" is three characters long and goes on to be converted; anything longer, such
        // as "Web2", stops here unless the force item is set.
        return NOERROR;
      }
    }
  }

  WorkerTrace(1, "Drovantix DBG: About to check gSession_ at %d", 9143);
  if (addin_globals.session == nullptr) WorkerTrace(1, "Drovantix DBG: gSession_ was null at %d", 9144);
  else WorkerTrace(1, "Drovantix DBG: gSession_ was NOT null at %d", 9145);
  if (!WorkerSession(true)) return NOERROR;

  WorkerTrace(1, "Drovantix DBG: before properties at %d", 9146);
  const settings_info settings = ReadSettings(c.note, SettingsVariant::kOpen);
  // The editor is looked up in the settings as they will stand before the worker's own settings.
  std::string lookup = SettingsText(settings, "");
  // The lookup text is passed by pointer and may come back changed, so the options further down
  // are built afresh from the settings and not from it.
  const std::string editor = ChooseEditor(&lookup, !lookup.empty(), SettingsVariant::kOpen);
  std::string fixed = " HideAttachments='Yes' PreserveImageNotes='Yes' ";
  // Appends the editor's own settings and may set xpages to 1 for an XPages editor, even though
  // the client text had no such prefix. It must therefore run before the pairs are looked at.
  ApplyOpenEditor(editor, &fixed, &c.xpages);
  fixed += " Overwrite='Yes' ForceSave='No' OutputToEvent='Yes' ImageHandling='In-Place' OutputAllToEvent='Yes' "
           "VamoLinksTabs='yes' BasePathname=" +
           QuotedValue(BasePath(c.db)) + " ";
  if (PseudoClass()) fixed += kPseudoClass;
  const std::string options = SettingsText(settings, fixed) + fixed;

  // An empty name ends the loop, while a refused, shared or skipped pair is passed over and the
  // next one is tried.
  for (const fieldpair_info& pair : ReadFieldPairs(c.note)) {
    WorkerTrace(1, "Drovantix DBG: At %d with fieldname='%s', fieldname2='%s'", 9150, pair.rich.c_str(),
                pair.html.c_str());
    // A pair without its HTML field (a list of HTML fields shorter than the rich-text list) would render the field
    // over itself, and the update worker stops there: so does the open.
    if (pair.rich.empty() || pair.html.empty()) break;
    if (pair.refused || FieldPairShared(pair)) continue;
    // Rendering a field into itself would write its HTML over the rich text, and a conversion back would read the
    // rich text as HTML and delete it as "the HTML field": such a pair is left alone.
    if (pair.same && !c.xpages) {
      NotesLogText("Drovantix: field pair '%s' and '%s' names one field: not converted", NOERROR, pair.rich.c_str(),
                   pair.html.c_str());
      continue;
    }
    // The pair writes its rich-text field and its HTML field, nothing else: an item of another kind, a reserved
    // name, rich text of the user's where the HTML goes, or an item read only in part leaves the pair alone.
    if (FieldPairSkipped(c.note, pair, c.xpages != 0)) continue;
    // With xpages set, the first pair that gets this far decides the whole call: both branches
    // below return, and neither converts a field. That is also why one field in both roles is let
    // through above in this case.
    if (c.xpages && c.web) {
      WorkerTrace(1, "Drovantix DBG: At %d", 9151);
      const NotesItemType type = GetItemDataType(c.note, pair.rich.c_str());
      if (type == TYPE_MIME_PART) {
        WorkerTrace(1, "Drovantix DBG: At %d", 9152);
        WorkerTraceShown(1, "Drovantix %s (%s): '%s' already in MIME format.  No need for conversion.", Label(), Kind(),
                         pair.rich.c_str());
        RemoveEmptyAttachments(c.note, 1);
        return NOERROR;
      }
      WorkerTrace(1, "Drovantix DBG: (web_server && mime_conversion) Skip OUT (Other: %d)", static_cast<int>(type));
      return kContinue;
    }
    if (c.xpages) {
      const NotesItemType type = GetItemDataType(c.note, pair.rich.c_str());
      if (type == TYPE_COMPOSITE) {
        WorkerTraceShown(1, "Drovantix %s (%s): '%s' already in RICHTEXT format.  No need for conversion.", Label(),
                         Kind(), pair.rich.c_str());
        return NOERROR;
      }
      WorkerTrace(1, "Drovantix DBG: (!web_server && mime_conversion) Skip OUT (Other: %d)", static_cast<int>(type));
      return kContinue;
    }
    WorkerTrace(1, "Drovantix DBG: (!web_server && !mime_conversion) drop through for some reason");
    try {
      // Each pair gets an object of its own, destroyed at the end of its round, so no state of one
      // field reaches the next.
      ItemPtr item = NewItem();
      if (item == nullptr) {
        WorkerTraceShown(1, "Drovantix %s (%s): new ZeltoRTItem failed", Label(), Kind());
        continue;
      }
      c.status = NOERROR;
      WorkerTraceShown(1, "Drovantix %s (%s): ConnectBackend to %s", Label(), Kind(), pair.rich.c_str());
      item->ConnectBackend(c.note, pair.rich.c_str(), 1);
      if (!item->connected) {
        WorkerTraceShown(1, "Drovantix %s (%s): ConnectBackend done> Not Connected", Label(), Kind());
        continue;
      }
      WorkerTraceShown(1, "Drovantix %s (%s): ConnectBackend done> Connected", Label(), Kind());
      item->auto_merge_text = 1;
      if (c.web) {
        WorkerTraceShown(1, "Drovantix %s (%s): ConvertToHTML %s to %s", Label(), Kind(), pair.rich.c_str(),
                         pair.html.c_str());
        // Links are made in the rich text before it is rendered, so that the HTML contains them.
        // This branch calls no Commit, unlike the one for a client or server.
        const NotesStatus wiki = WikiLinkPass(item.get(), options, c.note);
        if (wiki != NOERROR) c.status = wiki;
        RegexLinkPass(item.get(), options, c.note, &c.status);
        c.status = RenderFieldToHTML(item.get(), c.note, pair.rich, pair.html, "HTML", options);
        WorkerTrace(1, "Drovantix (%s): %s converted to HTML in %s [line %d]", Kind(), pair.rich.c_str(),
                    pair.html.c_str(), 9153);
        WriteAttachmentOptions(c.note, options);
        WorkerTraceShown(1, "Drovantix %s (%s): ConvertToHTML done", Label(), Kind());
        // Open turns away client texts that begin with "Web-" or "Notes-", the two prefixes handed
        // over in this function, so a note so marked is not converted again.
        WriteMarker(c.note, c.client, "Web-");
        if (addin_globals.version_text[0] != '\0') c.status = WriteVersion(c.note, addin_globals.version_text);
        WorkerTraceShown(1, "Drovantix %s (%s): Set dq_client to '%s' with templstr='%s'", Label(), Kind(), c.client,
                         c.templateText.c_str());
      } else {
        WorkerTraceShown(1, "Drovantix %s (%s): ConvertFromHTMLBackend to %s from %s", Label(), Kind(),
                         pair.rich.c_str(), pair.html.c_str());
        // Only a client text that begins with "Web" or "$XPAGE" has its HTML read back into rich
        // text. For other texts the rich text is taken as it stands, so HTML from elsewhere does
        // not replace it.
        if (StartsNoCase(c.client, "Web") || StartsNoCase(c.client, "$XPAGE")) {
          c.status = ConvertFromHTMLField(item.get(), c.note, pair.html.c_str(), options);
          WorkerTrace(1, "Drovantix (%s): ConvertFromHTMLBackend converted %s from HTML to %s [line %d]", Kind(),
                      pair.html.c_str(), pair.rich.c_str(), 9154);
          WriteDelayedImagesOK(c.note);
          item->Commit();
        }
        const NotesStatus wiki = WikiLinkPass(item.get(), options, c.note);
        if (wiki != NOERROR) c.status = wiki;
        RegexLinkPass(item.get(), options, c.note, &c.status);
        // Without a matched template the HTML field is deleted instead of rendered, and the call
        // ends with 1 at this pair.
        if (c.match.matched_template == nullptr) {
          NotesDeleteItem(c.note, pair.html.c_str());
          return 1;
        }
        RenderFieldToHTML(item.get(), c.note, pair.rich, pair.html, "HTML", options);
        WorkerTrace(1, "Drovantix (%s): %s converted to HTML in %s [line %d]", Kind(), pair.rich.c_str(),
                    pair.html.c_str(), 9155);
        item->Commit();
        WriteMarker(c.note, c.client, "Notes-");
        WriteAttachmentOptions(c.note, options);
        WorkerTraceShown(1, "Drovantix %s (%s): Set dq_client to '%s'", Label(), Kind(), c.client);
      }
    } catch (...) {
      // Caught inside the loop, so the failure is reported for this pair and the loop moves on to
      // the next.
      c.status = ReportCaughtFailure("%s: Catastrophic error while converting to HTML in Open event. Process aborted.",
                                     c.db, c.note);
    }
  }
  return NOERROR;
}

// Runs in a fixed order: decide whether the note is enabled, drop notes already treated, read the
// prefix of the client text, write the field lists it names, and then hand over to the XPages or
// classic path under the state mutex.
NotesStatus Open(void*, DBHANDLE db, NOTEHANDLE note, char* client, int32_t web, DWORD flags, WORD eventId) {
  addin_globals.debug_level = static_cast<uint16_t>(NotesIniGetNumber("DrovantixDebug"));
  OpenCall c{db, note, client, web, flags, eventId, {nullptr, nullptr}, {}, 0, NOERROR};
  // The handler passes an empty client text, so what is tested from here on is what this call
  // leaves in it. It also fills the match, whose template decides the kind when the text has no
  // prefix.
  if (!NoteIsDrovantixEditEnabled(db, note, client, flags, &c.match)) {
    WorkerTrace(3, "Drovantix %s (%s): OPEN: Not Drovantix enabled", Label(), Kind());
    return NOERROR;
  }
  // The decision refreshed the level from its own reading of notes.ini.
  addin_globals.debug_level = static_cast<uint16_t>(NotesIniGetNumber("DrovantixDebug"));
  if (StartsNoCase(client, "Image=") || StartsNoCase(client, "File=")) return NOERROR;
  if (StartsNoCase(client, "Web-") || StartsNoCase(client, "Notes-")) return NOERROR;
  WorkerTrace(0, "Drovantix %s (%s): OPEN: dq_client=%s", Label(), Kind(), client);
  if (addin_globals.debug_level > 2) {
    const int type = static_cast<int>(GetItemDataType(note, "Body"));
    // A writable buffer, not a literal, because the search takes the name as a plain character
    // array.
    char mimeName[256] = "mime.htm";
    const char* event = eventId == EM_NSFNOTEOPEN ? "NoteOpen" : eventId == EM_NSFNOTEOPENBYUNID ? "NoteOpenByUNID"
                                                                                                 : "NoteOpenExtended";
    if (FindAttachmentByName(note, mimeName, 0, 0))
      NotesLogText("Drovantix DBG %s (%s): OPEN: mime.htm exists! [%d] dwFlags=%0lX, %s", NOERROR, Label(), Kind(),
                   type, static_cast<unsigned long>(flags), event);
    else
      NotesLogText("Drovantix DBG %s (%s): OPEN: mime.htm does not exist [%d] dwFlags=%0lX, %s", NOERROR, Label(),
                   Kind(), type, static_cast<unsigned long>(flags), event);
  }
  if (FindTextNoCase(client, "$XPAGE") != nullptr) {
    // The handle is put into the note as a number, and it is recorded on the add-in's side only if
    // that worked, so no handle is recorded that the note does not carry.
    const NotesStatus st = NotesSetItemNumber(note, "$DrovantixHandle", static_cast<double>(note));
    if (st == NOERROR) RecordOpenedHandle(note);
    if (addin_globals.debug_level > 1)
      NotesLogText("Drovantix %s (%s): OPEN: Handle set as %ld", st, Label(), Kind(), static_cast<long>(note));
  }

  // A copy, because Classic may shorten the client buffer; the prefix tests below need the text as
  // the decision left it.
  const std::string text = client;
  // Searching backwards from position 0 can match only at the start, so this is a case-sensitive
  // prefix test. "$XPAGE:Body" leaves ":Body" as the template text.
  if (text.rfind("$XPAGE", 0) == 0) {
    c.xpages = 1;
    c.templateText = text.substr(6);
  } else if (text.rfind("$CLASSIC", 0) == 0) {
    c.templateText = text.substr(8);
  } else if (text.rfind("$PAGE", 0) == 0) {
    c.templateText = text.substr(5);
    NotesLogText("DBG Drovantix page with dq_client='%s' and thus templstr='%s'", NOERROR, client,
                 c.templateText.c_str());
  } else {
    // Without a prefix the template text stays empty, so no field lists are written below and the
    // matched template alone sets the kind.
    c.xpages = AddInTemplateKind(c.match.matched_template) == 1 ? 1 : 0;
  }

  // A leading colon means that field names follow. ":Body,Notes;BodyWeb,NotesWeb" gives the
  // rich-text names Body and Notes, and after the first semicolon the HTML names BodyWeb and
  // NotesWeb.
  if (!c.templateText.empty() && c.templateText[0] == ':') {
    std::string names = c.templateText.substr(1);
    std::string htmlPart;
    bool hasHtml = false;
    const size_t semicolon = names.find(';');
    if (semicolon != std::string::npos) {
      // The HTML part has to be copied out before the next step cuts the string at the semicolon.
      htmlPart = names.substr(semicolon + 1);
      names.resize(semicolon);
      hasHtml = true;
    }
    const std::vector<std::string> rich = SplitNames(names);
    if (!rich.empty() && !rich[0].empty()) {
      WriteFieldList(note, "$DrovantixFlds", rich);
      // The HTML list is written only beside a rich-text list and only in classic mode; with
      // xpages the field is converted in place and needs no partner.
      if (c.xpages == 0 && hasHtml && !htmlPart.empty()) WriteFieldList(note, "$DrovantixFldsH", SplitNames(htmlPart));
    }
  }

  // Read after the lists are written, so the lookup works on the note as this event has set it up.
  const std::string field = ReadXPageField(note);
  WorkerTrace(1, "Drovantix: XPage OPENS with fieldname=%s", field.c_str());
  // The cross-process lock may be switched off or time out, so the threads of this process are
  // kept apart by this mutex for the rest of the call. It is recursive, so code below may take it
  // again on the same thread.
  std::lock_guard<std::recursive_mutex> lock(AddInStateMutex());
  if (text.rfind("$XPAGE", 0) == 0) {
    WorkerTrace(1, "Drovantix DBG: Inside XPAGE check (%s)", web ? "web server" : "not web server");
    // Needs the $XPAGE prefix itself: a note that is XPages only by its template or editor goes to
    // Classic, which then just checks the field's format.
    return web ? XPagesWeb(c, field) : XPagesClient(c, field);
  }
  WorkerTrace(1, "Drovantix DBG: Not XPAGE check - dq_client %s", client);
  WorkerTrace(1, "Drovantix DBG: Past XPAGE check");
  return Classic(c);
}

}  // namespace

NotesStatus ProcessNoteOpenWorker(void* context, DBHANDLE db, NOTEHANDLE note, char* client, int32_t web,
                                  DWORD flags, WORD eventId) {
  // Open has no handler for exceptions outside the conversions, so it is run through RunWorker
  // together with the message for such a failure.
  return RunWorker(Open, "%s: Catastrophic error while converting to HTML in Open event. Process aborted.", context,
                   db, note, client, web, flags, eventId);
}

NotesStatus ProcessNoteOpen(void* context, DBHANDLE db, NOTEHANDLE note, char* client, int32_t web, DWORD flags,
                            WORD eventId) {
  // Passes everything on unchanged, so both entry points behave alike and a change belongs in
  // Open.
  return ProcessNoteOpenWorker(context, db, note, client, web, flags, eventId);
}
