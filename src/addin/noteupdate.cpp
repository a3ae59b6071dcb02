// The note-update worker: runs before the host writes a document and brings the note into the form in which it is
// stored. XPages: a MIME field becomes rich text (saved at once) and, for a web process, MIME again; "File="
// documents get the first attachment's name and an icon; classic: the edited HTML field becomes rich text again
// (attachments it no longer offers removed), or the rich text is rendered again into its HTML field.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "addin/workers.h"
#include "chunk/rtchunki.h"
#include "media/attachments.h"
#include "media/attachsynch.h"
#include "media/imageexport.h"
#include "platform/assist/icondraw.h"
#include "platform/store/store.h"
#include "richtext/dbaccess.h"
#include "richtext/rtitemi.h"
#include "session/cnumbers.h"
#include "session/log.h"
#include "session/property.h"

namespace {

// The status XPagesMime leaves when its new item could not connect to the field. It is assigned
// and also passed to the log call, so the log and the caller see the same value.
constexpr NotesStatus kNotConnected = 546;
constexpr const char* kUpdateVersion = "4.4";
// The blank at each end matters: the text is appended as it stands to an option string, and
// without the blanks the first or last option would run into its neighbour.
constexpr const char* kPseudoClass = " UseJavascript='Pseudo' ExpandAll='Yes' ";
// The most characters kept of the client text. Writing a NUL at index 138 leaves characters 0 to
// 137.
constexpr size_t kClientCut = 138;
constexpr uint32_t kIconBuffer = 8192;

const char* Label() { return addin_globals.role_label; }
const char* Kind() { return addin_globals.process_kind; }

ItemPtr NewItem() { return NewWorkerItem(); }

bool Exists(NOTEHANDLE note, const char* item) {
  return NotesGetItemInfo(note, item, nullptr, nullptr, nullptr, nullptr) == NOERROR;
}

// The conversion calls take 16-bit option lengths, so a longer text is clamped instead of
// wrapping. For 70000 characters the result is 65535; a plain cast would give 4464.
uint16_t Length(const std::string& text) { return static_cast<uint16_t>(text.size() > 0xFFFF ? 0xFFFF : text.size()); }

// Converts the connected field in place: the field named as the source is also the target. The
// same option text is passed twice, each time with its clamped length, and plain may be null when
// no text/plain header is wanted.
NotesStatus ToMIME(ZeltoRTItem* item, const std::string& field, const std::string& header, const char* plain,
                   const std::string& options) {
  AnnounceConversion("ConvertToMIME", field.c_str(), field.c_str(), options.c_str());
  return item->ConvertToMIME(field.c_str(), header.c_str(), plain, "XHTML", options.c_str(), Length(options),
                             options.c_str(), Length(options), nullptr);
}

// Renders the connected field into the HTML field of the note, which is then marked as the workers' own.
NotesStatus ToHTML(ZeltoRTItem* item, const std::string& field, const std::string& html, const char* kind,
                   const std::string& options) {
  AnnounceConversion("ConvertToHTML", field.c_str(), html.c_str(), options.c_str());
  const NotesStatus st = item->ConvertToHTML(html.c_str(), kind, options.c_str(), Length(options), nullptr);
  MarkHTMLField(item->note, html);
  return st;
}

// The worker's own save: never forced, so a note another process saved since it was opened is not overwritten
// (the conflict becomes the worker's status).
NotesStatus SaveNote(NOTEHANDLE note) { return NotesUpdateNote(note, 0); }

// The state of one update, handed by reference from step to step. client points at the caller's
// own buffer, so cutting or rewriting it is seen by the caller. xpages starts from the client
// text, but Classic can still set it when the chosen editor is an XPage one. status holds the
// outcome of the latest step: the XPages functions return it, while FileDocument and Classic use
// it between steps and for logging and return NOERROR.
struct UpdateCall {
  DBHANDLE db;
  NOTEHANDLE note;
  char* client;
  int32_t web;
  int32_t xpages;
  NotesStatus status;
};

// ---- XPages ----

NotesStatus XPagesMime(UpdateCall& c, const std::string& field) {
  // Decides in a web process whether the MIME makes the trip through rich text. It stays 0 when
  // none of the three conditions below holds, when no item could be made or when an exception is
  // caught; the note then gets only its version and the field stays as it is. Outside a web
  // process it is not consulted and the conversion always goes ahead.
  uint32_t changed = 0;
  if (c.web) {
    c.status = RemoveEmptyAttachments(c.note, 1);
    // One reason is enough: the INI switch, the $DQSynchAtt item on the note, or a real
    // attachment. The tests stop at the first that holds, so the attachments are looked at last.
    if (NotesIniGetNumber("DrovantixWebAttachments") != 0 || Exists(c.note, "$DQSynchAtt") ||
        HasRealAttachments(nullptr, c.note) != 0) {
      try {
        ItemPtr item = NewItem();
        if (item != nullptr) {
          item->ConnectMimeBackend(c.note, field.c_str(), 0, nullptr);
          if (item->connected) {
            WorkerTrace(2, "%s: About to synch attachments", kProductWord);
            AnnounceConversion("SynchronizeAttachments", field.c_str(), field.c_str(), "");
            uint32_t differed = 0;
            item->SynchronizeAttachments(c.note, addin_globals.charset_id, &differed);
          }
          changed = 1;
          WorkerTrace(1, "%s: After Synchronize, neeed to convert? %s", kProductWord, changed ? "True" : "False");
        }
      } catch (...) {
        c.status = ReportCaughtFailure(
            "%s: Catastrophic error while synchronizing attachments in Update event. Process aborted.", c.db, c.note);
      }
    }
    WriteVersion(c.note, kUpdateVersion);
    if (changed == 0) return NOERROR;
  }
  c.status = NOERROR;
  // A fresh item is made although the synchronizing step had one: that one was connected through
  // ConnectMimeBackend and is already destroyed, while this one uses ConnectBackend so that its
  // Commit stores the field as rich text.
  if (ItemPtr item = NewItem()) {
    WorkerTrace(2, "%s: After Synchronize, converting", kProductWord);
    item->ConnectBackend(c.note, field.c_str(), 1);
    if (!item->connected) {
      c.status = kNotConnected;
      if (addin_globals.debug_level > 2) NotesLogText("%s: Could not connect backend", kNotConnected, kProductWord);
    } else {
      WorkerTrace(2, "%s: After Synchronize and convert, commit", kProductWord);
      // The order counts. The commit puts the rich text into the note, the save then stores it,
      // and only afterwards may a web process turn the field back into MIME. Converting first
      // would make the save store MIME instead of rich text.
      item->Commit();
      WriteDelayedImagesOK(c.note);
      c.status = SaveNote(c.note);
      if (addin_globals.debug_level > 2 || c.status != NOERROR)
        NotesLogText("%s: Could not update", c.status, kProductWord);
      if (c.web) {
        // The outcome of this conversion goes only to the log; c.status keeps the result of the
        // save, and that is what the caller gets.
        const NotesStatus st = ToMIME(item.get(), field, "Content-Type: text/html; charset=\"iso-8859-1\"", nullptr,
                                      " CVTB='No' XPage='Yes' charset='iso-8859-1' Overwrite='Yes' ForceSave='No' ");
        if (addin_globals.debug_level > 2) NotesLogText("%s: Converted %s back to MIME", st, kProductWord, field.c_str());
        // The conversion replaced the field in place; a commit now would write the rich text back over it.
      }
    }
  }
  WriteVersion(c.note, kUpdateVersion);
  return c.status;
}

// Turns a rich-text field into MIME for a web process, without the save that XPagesMime makes.
// Outside a web process it returns before touching the note, so not even the version is written. A
// field that cannot be connected is left alone, yet the version is still stamped.
NotesStatus XPagesRichText(UpdateCall& c, const std::string& field) {
  if (!c.web) return NOERROR;
  try {
    if (ItemPtr item = NewItem()) {
      c.status = NOERROR;
      item->ConnectBackend(c.note, field.c_str(), 1);
      if (item->connected) {
        // Graphics and bitmaps are dealt with before ToMIME, because the conversion replaces the
        // field and works from the item as it stands at that moment. The default chunk can be
        // null, hence the test.
        GraphicStoragePass(item.get(), false);
        if (item->default_chunk != nullptr) item->default_chunk->ConvertBitmaps("");
        const settings_info settings = ReadSettings(c.note, SettingsVariant::kUpdate);
        char fixed[512];
        std::snprintf(fixed, sizeof fixed,
                      " IconFont=%s CSSBorders='Yes' XPage='Yes' charset=%s CSID=%ld Overwrite='Yes' ForceSave='No' ",
                      QuotedValue(addin_globals.icon_font).c_str(), QuotedValue(addin_globals.charset_name).c_str(),
                      static_cast<long>(addin_globals.charset_id));
        const std::string options = SettingsText(settings, fixed) + fixed;
        // The header names one of two character sets only. "UTF8" and "utf-8" both give utf-8; any
        // other name, for example windows-1252, gives iso-8859-1 in the header while the charset
        // option still carries the configured name.
        const bool utf8 =
            EqualsNoCase(addin_globals.charset_name, "utf8") || EqualsNoCase(addin_globals.charset_name, "utf-8");
        ToMIME(item.get(), field,
               std::string("Content-Type: text/html; charset=\"") + (utf8 ? "utf-8" : "iso-8859-1") + "\"", nullptr,
               options);
      }
    }
  } catch (...) {
    c.status = ReportCaughtFailure("%s: Catastrophic error while converting to MIME in Update event. Process aborted.",
                                   c.db, c.note);
  }
  WriteVersion(c.note, kUpdateVersion);
  return c.status;
}

// Picks the road by the data type of the field. MIME goes to XPagesMime and composite rich text to
// XPagesRichText. An item reported as type 0 is deleted, and that case, like any other type that
// gets this far, ends with just the version stamp. Without a field name the note is not touched at
// all.
NotesStatus XPages(UpdateCall& c) {
  const std::string field = ReadXPageField(c.note);
  c.status = NOERROR;
  if (field.empty()) return NOERROR;
  const NotesItemType type = GetItemDataType(c.note, field.c_str());
  // Only the field's own rich text or MIME is converted; any other item is left as it is (logged). Rich text is
  // converted by a web process only; elsewhere there is nothing to judge.
  if ((type != TYPE_COMPOSITE || c.web) && XPageFieldSkipped(c.note, field)) {
    WriteVersion(c.note, kUpdateVersion);
    return NOERROR;
  }
  if (type == TYPE_MIME_PART) return XPagesMime(c, field);
  if (type == TYPE_COMPOSITE) return XPagesRichText(c, field);
  if (type == 0) NotesDeleteItem(c.note, field.c_str());
  WriteVersion(c.note, kUpdateVersion);
  return c.status;
}

// ---- "File=" documents ----

NotesStatus FileDocument(UpdateCall& c, const std::string& settings) {
  WorkerTrace(1, "Drovantix DBG: dq_client is '%s' at %d in %s", c.client, 9201, kDQEdit);
  // The cut comes before the split, so a long file name loses its end and possibly its extension.
  // With the five characters of "File=" in front, 133 characters of the name remain.
  if (std::strlen(c.client) > kClientCut) c.client[kClientCut] = '\0';
  const char* equals = std::strchr(c.client, '=');
  const std::string fileName = equals != nullptr ? equals + 1 : "";
  const char* dot = std::strrchr(fileName.c_str(), '.');
  const std::string extension = dot != nullptr ? dot + 1 : "";

  char* custom = nullptr;
  int heap = 0;
  char iconName[kPropertyStringLimit + 1] = {};
  // A FileIcon setting takes precedence over the extension. If its image cannot be encoded, the
  // extension's icon is not tried as a second choice; custom simply stays null and is passed on
  // like that.
  if (!settings.empty() && GetPropertyString(settings.c_str(), "FileIcon=", iconName) != 0 && iconName[0] != '\0') {
    custom = EncodeImageResource(addin_globals.session, c.db, iconName, nullptr, nullptr, &heap, "CUSTOM,",
                                 kBase64CrLf, 0, nullptr);
  } else if (!extension.empty()) {
    char resource[300];
    std::snprintf(resource, sizeof resource, "custom/fileicon/%s.gif", extension.c_str());
    custom = EncodeImageResource(addin_globals.session, c.db, resource, nullptr, nullptr, &heap, "CUSTOM,",
                                 kBase64CrLf, 0, nullptr);
  }
  const std::string font = SettingValue(settings, "IconFont=", 131);

  std::vector<uint8_t> icon(kIconBuffer);
  // Goes in as the capacity of the buffer and comes back as the size of the finished icon, which
  // is the size given to the attachment calls below.
  uint32_t length = kIconBuffer;
  c.status = AnnotateGifToBuffer(custom, fileName.c_str(), icon.data(), &length, 1, 12,
                                 extension.empty() ? nullptr : extension.c_str(), nullptr, font.c_str(), nullptr, nullptr);
  // Released here, ahead of the early return, so that a failed annotation does not leak the
  // encoded image. heap was filled in by the encoder and has to go back with the pointer.
  if (custom != nullptr) FreeEncodedImageResource(addin_globals.session, custom, heap);
  WorkerTrace(1, "Drovantix DBG: About to CreateAttachmentBFB at %d in %s", 9202, kDQEdit);
  // Without an icon there is nothing to attach, but the write of the document is not held up.
  if (c.status != NOERROR) return NOERROR;
  c.status = CreateAttachmentBFB(c.db, c.note, "icon.gif", icon.data(), length);
  WorkerTrace(1, "Drovantix DBG: Finished CreateAttachmentBFB at %d in %s", 9203, kDQEdit);
  double number = 0;
  if (NotesGetItemNumber(c.note, "$DrovantixHandle", &number)) {
    WorkerTrace(1, "Drovantix DBG: Got the handle %ld not hNote of %ld before CreateAttachmentBFB at %d in %s",
                WholeWithin(number, LONG_MIN, LONG_MAX), static_cast<long>(c.note), 9204, kDQEdit);
    NOTEHANDLE opened = NULLHANDLE;
    // The number comes from an item of the note, so it is not used as a handle directly: only when
    // TakeRecordedHandle accepts it does opened become usable. That second note gets the same icon
    // and is saved and closed here, as this function is then responsible for it. The note being
    // updated is not saved here, since the host is about to write it.
    if (number != 0 && TakeRecordedHandle(number, c.note, &opened)) {
      CreateAttachmentBFB(c.db, opened, "icon.gif", icon.data(), length);
      const NotesStatus saved = SaveNote(opened);
      if (saved != NOERROR) NotesLogText("%s: Could not update", saved, kProductWord);
      NotesCloseNote(opened);
      c.status = NOERROR;
    } else if (number != 0) {
      WorkerTrace(0, "%s: $DrovantixHandle %ld is not a note this process opened for this document; skipped",
                  kProductWord, WholeWithin(number, LONG_MIN, LONG_MAX));
    }
  }
  return NOERROR;
}

// ---- classic ----

// Renders the field into the HTML field, the names of the rendered attachments into "<html>$a".
void RenderWithAttachmentNames(ZeltoRTItem* item, NOTEHANDLE note, const fieldpair_info& pair, const char* kind,
                               const std::string& options, bool match) {
  // A copy, because the caller uses the same options again for its other steps and for the next
  // pair.
  std::string rendering = options;
  if (match) {
    const std::string names = pair.html + "$a";
    // The list is deleted first so that names from an earlier rendering do not linger. For an HTML
    // field "BodyHTML" the item is "BodyHTML$a". MatchAttachments reads the same item, so it has
    // to run before this.
    NotesDeleteItem(note, names.c_str());
    rendering += " FileNamesFld=" + QuotedValue(names);
  }
  ToHTML(item, pair.rich, pair.html, kind, rendering);
}

// Sets the PassthruHTML property on the finished HTML field. It opens that field through a second
// item, since the caller's item is connected to the rich-text field. A missing PassthruHTML
// option, or the value No, ends the call before anything is opened. fromHtml tells which road
// called: the road from HTML has its version stamped here, the other one stamps it itself.
void MarkPassthru(NOTEHANDLE note, const fieldpair_info& pair, const std::string& options, bool fromHtml) {
  char value[kPropertyStringLimit + 1] = {};
  if (GetPropertyString(options.c_str(), "PassthruHTML=", value) == 0 || EqualsNoCase(value, "No")) return;
  WorkerTrace(2, "Drovantix(3): Handling PasstrhuHTML");
  ItemPtr second = NewItem();
  if (second == nullptr) return;
  WorkerTrace(2, "Drovantix(3): PasstrhuHTML ConnectBackend");
  WorkerTrace(2, "About to handle passthruHTML - Connecting to hNote=%ld fieldname=%s", static_cast<long>(note),
              pair.html.c_str());
  second->ConnectBackend(note, pair.html.c_str(), 1);
  WorkerTrace(2, "About to handle passthruHTML - Done with ConnectBackend");
  if (second->connected) {
    WorkerTrace(2, "About to handle passthruHTML - Connected");
    if (fromHtml) second->cache_records = 0;
    // The property needs a chunk to sit on. If the item has none, one covering "Everything" is
    // defined and handed to the item, not held in a ChunkPtr as in MatchAttachments.
    if (second->default_chunk == nullptr) second->default_chunk = second->DefineChunk("Everything");
    if (second->default_chunk != nullptr) {
      WorkerTrace(2, "Drovantix(3): About to SetPropertyNumber");
      second->default_chunk->SetPropertyNumber("PassthruHTML", -1);
      WorkerTrace(2, "Drovantix(3): Done with SetPropertyNumber");
    }
    second->Commit();
    WorkerTrace(2, "About to handle passthruHTML - Finished with Commit");
  } else {
    WorkerTrace(2, "About to handle passthruHTML - Not Connected");
  }
  second.reset();
  WorkerTrace(2, "Past passthruHTML");
  if (fromHtml) WriteVersion(note, kUpdateVersion);
}

// Removes the attachments the attachment-names item lists that no file hotspot of the rebuilt field names any
// more. Names are compared whole and exactly; an attachment still named by a hotspot is never removed.
void MatchAttachments(ZeltoRTItem* item, NOTEHANDLE note, const fieldpair_info& pair, NotesStatus* status) {
  const std::string namesItem = pair.html + "$a";
  const WORD count = NotesCountTextListEntries(note, namesItem.c_str());
  // The hotspots' file names, read once.
  std::vector<std::string> linked;
  // Walks the file hotspots one target after another and collects their names. The guard ends the
  // loop after 999999 passes even if the chunk keeps reporting a next target.
  if (ChunkPtr chunk{item->DefineChunk("File 1")}) {
    int guard = 0;
    while (chunk->Exists() && ++guard < 1000000) {
      char name[kPropertyStringLimit + 1] = {};
      chunk->GetPropertyText("FileName", name, kPropertyStringLimit);
      linked.emplace_back(name);
      if (!chunk->GetNextTarget(1)) break;
    }
  } else {
    // With no chunk the hotspots cannot be read, and an empty list would make each attachment look
    // unlinked. So nothing is removed. A chunk that exists but finds no hotspot is another matter:
    // then all listed names are removed.
    return;
  }
  for (WORD i = 0; i < count; ++i) {
    char entry[1024] = {};
    NotesGetTextListEntry(note, namesItem.c_str(), i, entry, sizeof entry);
    if (entry[0] == '\0') continue;
    bool still = false;
    // Case counts. With a hotspot for "Report.pdf", a listed "report.pdf" does not match and is
    // removed.
    for (const std::string& name : linked)
      if (name == entry) still = true;
    if (still) continue;
    // 1 when removed: the worker's status keeps the removal's outcome as the matching call gives it.
    *status = static_cast<NotesStatus>(RemoveAttachmentByName(note, entry));
  }
}

// Goes through the field pairs of the note and converts each in the direction the client text
// calls for. A client starting with "Web" means the HTML field was edited: the rich text is
// rebuilt from it and rendered again, or, with an XPage editor, the rich text is converted without
// reading the HTML. Any other client gets the rich text rendered into the HTML field. Settings and
// options are worked out once and shared by all pairs.
NotesStatus Classic(UpdateCall& c, const settings_info& read) {
  // The editor is chosen from the settings as read; a name that does not come from them is appended to them.
  std::string probe = SettingsText(read, "");
  // Remembers where the settings end, so that whatever ChooseEditor appends can be cut out again.
  // If the text grows from 40 to 60 characters, appended is the last 20; if it does not grow,
  // appended is empty.
  const size_t probed = probe.size();
  const std::string editor = ChooseEditor(&probe, true, SettingsVariant::kUpdate);
  const std::string appended = probe.substr(probed);
  std::string fixed = " HideAttachments='Yes' CSSBorders='Yes' ";
  if (EqualsNoCase(editor, "CKeditor")) {
    fixed += " LocalResourcePrefix='/ckeditor/' PassthruHTML='All' CreateRTItem='Yes' AddFontColor='yes' ";
  } else if (StartsNoCase(editor, "XPage")) {
    fixed += " StandardFontTags='No' ";
    // Update has already chosen this function, so the flag does not lead to XPages(). It selects
    // the XPage branches below, lets a pair with one shared field through and changes what
    // FieldPairSkipped is asked. This option set has no PassthruHTML, so MarkPassthru does nothing
    // unless the settings supply one.
    c.xpages = 1;
  } else {
    fixed += " PassthruHTML='All' CreateRTItem='Yes' StandardFontTags='No' AddFontColor='yes' ";
  }
  if (NotesIniGetNumber("DrovantixPseudoClass") > 0) fixed += kPseudoClass;
  fixed += " Overwrite='Yes' ForceSave='No' OutputToEvent='Yes' OutputAllToEvent='Yes' VamoLinksTabs='yes' "
           "BasePathname=" +
           QuotedValue(BasePath(c.db)) + " ";
  const std::string options = SettingsText(read, appended + fixed) + appended + fixed;

  char matchValue[kPropertyShortLimit + 1] = {};
  // Matching is on unless it is switched off: a lookup that returns 0 counts as yes, and a value
  // other than Yes, such as No, turns it off.
  const bool match = GetPropertyValue(options.c_str(), "MatchAttachments=", matchValue, kPropertyShortLimit) == 0 ||
                     EqualsNoCase(matchValue, "Yes");

  for (const fieldpair_info& pair : ReadFieldPairs(c.note)) {
    // An empty name ends the whole list, while a refused or shared pair is merely passed over and
    // the next one is still tried.
    if (pair.rich.empty() || pair.html.empty()) break;
    if (pair.refused || FieldPairShared(pair)) continue;
    // The XPages roads convert the rich-text field in place and skip only the HTML field; the classic roads read one
    // field and write the other, which for one field would lose it.
    if (pair.same && !c.xpages) {
      NotesLogText("Drovantix: field pair '%s' and '%s' names one field: not converted", NOERROR, pair.rich.c_str(),
                   pair.html.c_str());
      continue;
    }
    // Every road below writes the HTML field or rebuilds the rich-text field from it: an item of another kind, a
    // reserved name, rich text of the user's where the HTML goes, or an item read only in part leaves the pair
    // alone.
    if (FieldPairSkipped(c.note, pair, c.xpages != 0)) continue;
    // The try block sits inside the loop, so an exception in one pair is reported and the
    // remaining pairs still get their turn.
    try {
      ItemPtr item = NewItem();
      WorkerTrace(1, "Drovantix DBG: UPDATE At %d", 9210);
      if (item == nullptr) {
        WorkerTraceShown(1, "Drovantix(2) %s (%s): new ZeltoRTItem failed", Label(), Kind());
        continue;
      }
      WorkerTrace(1, "Drovantix DBG: UPDATE At %d", 9211);
      WorkerTraceShown(1, "Drovantix(2) %s (%s): ConnectBackend to %s", Label(), Kind(), pair.rich.c_str());
      c.status = NOERROR;
      item->ConnectBackend(c.note, pair.rich.c_str(), 1);
      if (!item->connected) {
        WorkerTraceShown(1, "Drovantix(2) %s (%s): ConnectBackend done> Not Connected", Label(), Kind());
        continue;
      }
      WorkerTraceShown(1, "Drovantix(2) %s (%s): ConnectBackend done> Connected", Label(), Kind());
      // When both names are the same field there is no separate HTML field. The steps that render
      // or mark one depend on this flag, so that they do not overwrite the rich text.
      const bool differ = !EqualsNoCase(pair.rich, pair.html);
      if (StartsNoCase(c.client, "Web")) {
        WorkerTraceShown(1, "Drovantix(2) %s (%s): ConvertFromHTMLBackend to %s from %s", Label(), Kind(),
                         pair.rich.c_str(), pair.html.c_str());
        item->cache_records = 1;
        WorkerTrace(2, "Drovantix(3): About to ConvertFromHTMLBackend");
        if (c.xpages && c.web) {
          // In a web process with an XPage editor the rich text is committed and rendered, but not
          // turned into MIME; the branch after this one does that for the other processes.
          item->Commit();
          if (differ) {
            WorkerTrace(2, "Drovantix(3a): About to ConvertToHTML");
            ToHTML(item.get(), pair.rich, pair.html, "XHTML", options);
            WorkerTrace(1, "Drovantix (%s): %s converted to HTML in %s [line %d]", Kind(), pair.rich.c_str(),
                        pair.html.c_str(), 9212);
            item->Commit();
          }
        } else if (c.xpages) {
          if (differ) {
            WorkerTrace(2, "Drovantix(3b): About to ConvertToHTML");
            ToHTML(item.get(), pair.rich, pair.html, "XHTML", options);
            WorkerTrace(1, "Drovantix (%s): %s converted to HTML in %s [line %d]", Kind(), pair.rich.c_str(),
                        pair.html.c_str(), 9213);
            item->Commit();
          }
          std::string mimeOptions = options;
          if (FindTextNoCase(c.client, "$XPAGE") != nullptr) mimeOptions += "XPage='Yes' ";
          // This comes last in its branch, after the rendering and its commit, because it replaces
          // the rich-text field itself. A later commit of the item would put the rich text back.
          ToMIME(item.get(), pair.rich, "Content-Type: text/html; charset=\"us-ascii\"",
                 "Content-Type: text/plain; charset=\"us-ascii\"", mimeOptions);
          WorkerTrace(1, "Drovantix (%s): UPDATE: %s converted to MIME [line %d]", Kind(), pair.rich.c_str(), 9214);
        } else {
          // The HTML is converted into the item, then committed, and only then are attachments
          // matched, links processed and the HTML rendered afresh. The new HTML field thus shows
          // the rebuilt rich text, including the links.
          c.status = ConvertFromHTMLField(item.get(), c.note, pair.html.c_str(), options);
          WorkerTrace(1, "Drovantix (%s): ConvertFromHTMLBackend converted %s from HTML to %s [line %d]", Kind(),
                      pair.html.c_str(), pair.rich.c_str(), 9215);
          WriteDelayedImagesOK(c.note);
          item->Commit();
          // Runs only after a successful conversion, because it judges by the hotspots of the
          // rebuilt field; after a failed one, missing hotspots would cost attachments that are
          // still wanted. It also has to come before the rendering, which deletes the list of
          // names it reads.
          if (match && c.status == NOERROR) MatchAttachments(item.get(), c.note, pair, &c.status);
          const NotesStatus wiki = WikiLinkPass(item.get(), options, c.note);
          // A wiki pass without an error leaves the earlier status standing, so a failed
          // conversion is not hidden by it.
          if (wiki != NOERROR) c.status = wiki;
          RegexLinkPass(item.get(), options, c.note, &c.status);
          if (differ) {
            WorkerTrace(2, "Drovantix(3c): About to ConvertToHTML");
            RenderWithAttachmentNames(item.get(), c.note, pair, "HTML", options, match);
            WorkerTrace(1, "Drovantix (%s): %s converted to HTML in %s [line %d]", Kind(), pair.rich.c_str(),
                        pair.html.c_str(), 9216);
            item->Commit();
          }
        }
        if (differ) {
          WorkerTrace(2, "Drovantix(3): Finished Commit");
          MarkPassthru(c.note, pair, options, true);
        }
        if (addin_globals.debug_level > 1) {
          char done[160];
          std::snprintf(done, sizeof done, "Drovantix %s (%s): ConvertFromHTMLBackend done", Label(), Kind());
          NotesLogText("%s", c.status, done);
          ReportHostMessage(done);
        }
        // The "Web-" prefix is longer than the bare "Web", so a client text that carries it is
        // turned away at the start of Update in a web process.
        WriteMarker(c.note, c.client, "Web-");
        WriteAttachmentOptions(c.note, options);
        WorkerTraceShown(1, "Drovantix %s (%s): Set dq_client to '%s'", Label(), Kind(), c.client);
      } else if (differ) {
        WorkerTraceShown(1, "Drovantix(2) %s (%s): ConvertToHTML %s to %s", Label(), Kind(), pair.rich.c_str(),
                         pair.html.c_str());
        const NotesStatus wiki = WikiLinkPass(item.get(), options, c.note);
        if (wiki != NOERROR) c.status = wiki;
        RegexLinkPass(item.get(), options, c.note, &c.status);
        RenderWithAttachmentNames(item.get(), c.note, pair, "HTML", options, match);
        WorkerTrace(1, "Drovantix (%s): %s converted to HTML in %s [line %d]", Kind(), pair.rich.c_str(),
                    pair.html.c_str(), 9217);
        WorkerTrace(2, "Drovantix(2) %s (%s): ConvertToHTML %s to %s - Finished with sError=%ld", Label(), Kind(),
                    pair.rich.c_str(), pair.html.c_str(), static_cast<long>(item->last_status));
        // RenderWithAttachmentNames returns nothing, so the outcome of the rendering is taken from
        // the item.
        c.status = item->last_status;
        WorkerTrace(2, "About to handle passthruHTML");
        MarkPassthru(c.note, pair, options, false);
        WorkerTrace(2, "About to handle $V2Attachments");
        WriteAttachmentOptions(c.note, options);
        WorkerTraceShown(1, "Drovantix(2) %s (%s): ConvertToHTML done", Label(), Kind());
        WriteMarker(c.note, c.client, "Notes-");
        WriteVersion(c.note, kUpdateVersion);
        WorkerTraceShown(1, "Drovantix %s (%s): Set dq_client to '%s'", Label(), Kind(), c.client);
      }
    } catch (...) {
      c.status = ReportCaughtFailure(
          "%s: Catastrophic error while synchronizing attachments in Update event. Process aborted.", c.db, c.note);
    }
  }
  return NOERROR;
}

// Checks whether the note concerns this worker, sets up the call and hands it to one of three
// roads: XPages, FileDocument or Classic. Each test that fails returns NOERROR, so the host goes
// on with its write.
NotesStatus Update(void*, DBHANDLE db, NOTEHANDLE note, char* client, int32_t web, DWORD flags, WORD eventId) {
  if (!NoteIsDrovantixEditEnabled(db, note, client, flags)) return NOERROR;
  addin_globals.debug_level = static_cast<uint16_t>(NotesIniGetNumber("DrovantixDebug"));
  WorkerTrace(0, "Drovantix DBG: UPDATE At %d with charset='%s'", 9220, addin_globals.charset_name);
  if (addin_globals.debug_level > 2) {
    const int type = static_cast<int>(GetItemDataType(note, "Body"));
    char mimeName[256] = "mime.htm";
    const char* event = eventId == EM_NSFNOTEUPDATE ? "NoteUpdate" : "NoteUdateExtended";
    if (FindAttachmentByName(note, mimeName, 0, 0))
      NotesLogText("Drovantix DBG %s (%s): UPDATE: mime.htm exists! [%d] dwFlags=%0lX, %s", NOERROR, Label(), Kind(),
                   type, static_cast<unsigned long>(flags), event);
    else
      NotesLogText("Drovantix DBG %s (%s): UPDATE: mime.htm does not exist [%d] dwFlags=%0lX, %s", NOERROR, Label(),
                   Kind(), type, static_cast<unsigned long>(flags), event);
  }
  // The search for "$XPAGE" is case-sensitive and finds it anywhere in the client text. client
  // must not be null here.
  UpdateCall c{db, note, client, web, std::strstr(client, "$XPAGE") != nullptr ? 1 : 0, NOERROR};
  if (!c.xpages) {
    // A client text longer than the bare word already carries the mark of this kind of process,
    // and the work is not repeated. A web process goes on with "Web" but stops at "Web-" plus
    // anything; other processes treat "Notes" and "Notes-" alike. A "Web-" text in a process that
    // is not web still passes and takes the road from HTML.
    if (web && StartsNoCase(client, "Web") && std::strlen(client) > 3) return NOERROR;
    if (!web && StartsNoCase(client, "Notes") && std::strlen(client) > 5) return NOERROR;
  }
  if (!WorkerSession(false)) return NOERROR;
  // Held until Update returns, so that conversions on different threads run one after another. The
  // mutex is recursive, so a nested call on the same thread does not block itself.
  std::lock_guard<std::recursive_mutex> lock(AddInStateMutex());
  if (c.xpages) return XPages(c);

  const settings_info read = ReadSettings(note, SettingsVariant::kUpdate);
  const std::string settings = SettingsText(read, "");
  if (StartsNoCase(client, "Image=") || StartsNoCase(client, "File=")) {
    const char* equals = std::strchr(client, '=');
    // Replaces "auto" by the first attachment's name. With "plan.pdf", "File=auto" becomes
    // "File=plan.pdf": keep is 5, and the name is written from there. first starts out empty, so
    // if no name is stored the text ends at the equals sign.
    if (equals != nullptr && EqualsNoCase(equals + 1, "auto")) {
      char first[256] = {};
      c.status = GetFirstAttachmentName(note, first, sizeof first);
      const size_t keep = static_cast<size_t>(equals + 1 - client);
      // Writes into the caller's buffer, which must therefore hold kClientTextSize characters. The
      // bound leaves out the prefix that is kept.
      std::snprintf(client + keep, kClientTextSize - keep, "%s", first);
      if (std::strlen(client) > kClientCut) client[kClientCut] = '\0';
      // Stored after the cut, so the item and the buffer hold the same text.
      NotesSetItemText(note, "$Drovantix", client, 0xFFFF);
    }
    // An "Image=" text shares the name lookup above but then goes on to Classic like an ordinary
    // document.
    if (StartsNoCase(client, "File=")) return FileDocument(c, settings);
  }
  return Classic(c, read);
}

}  // namespace

NotesStatus ProcessNoteUpdateWorker(void* context, DBHANDLE db, NOTEHANDLE note, char* client, int32_t web,
                                    DWORD flags, WORD eventId) {
  // RunWorker makes the call to Update and is given the text for a catastrophic failure along with
  // the unchanged arguments.
  return RunWorker(Update, "%s: Catastrophic error while synchronizing attachments in Update event. Process aborted.",
                   context, db, note, client, web, flags, eventId);
}

NotesStatus ProcessNoteUpdate(void* context, DBHANDLE db, NOTEHANDLE note, char* client, int32_t web, DWORD flags,
                              WORD eventId) {
  return ProcessNoteUpdateWorker(context, db, note, client, web, flags, eventId);
}

// The HTML field's conversion back into the connected rich-text field (the import's conversion).
NotesStatus ConvertFromHTMLField(ZeltoRTItem* item, NOTEHANDLE note, const char* htmlField, const std::string& options) {
  // As in ToHTML, the rich-text field is named first and the HTML field second, although here the
  // data flows the other way.
  AnnounceConversion("ConvertFromHTMLBackend", item->item_name, htmlField, options.c_str());
  return item->ConvertFromHTMLBackend(note, htmlField, options.c_str(), Length(options), nullptr, 0);
}
