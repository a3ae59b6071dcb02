// The chunk document driver (ZeltoRTChunk::GenerateXML): the frame around the render of a chunk, the thread map of
// a collection export and the pass-thru marking of delimited text.
#include "export/chunkdoc.h"

#include <stdio_ext.h>
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>

#include "chunk/rtchunki.h"
#include "editing/actions.h"
#include "export/hooks.h"
#include "export/outfile.h"
#include "media/graphicimport.h"
#include "media/zipstorage.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/store/store.h"
#include "render/output.h"
#include "render/outputstage.h"
#include "render/renderinfo.h"
#include "render/values.h"
#include "render/walker.h"
#include "richtext/cdlist.h"
#include "richtext/loader.h"
#include "richtext/rtitemi.h"
#include "session/escape.h"
#include "session/itemtext.h"
#include "session/log.h"
#include "session/lsxsessi.h"
#include "session/property.h"
#include "session/hooks.h"
#include "session/stagedfile.h"
#include "session/nocase.h"

// Writes a chunk as a complete document. GenerateXML resets what an earlier document left in the
// render state, puts the opening tags and head into the output buffer, has AlterRichText render
// the body, adds what belongs before the closing tags and finally empties the buffer.
// MarkDelimitedPassthru changes the loaded records before the render, so they are discarded
// afterwards. LargeWrites stands between the render and the caller's file and has to finish before
// that file is flushed. The helpers share the settings and run state of the chunk's render_info
// and read their choices from one option string.
NotesStatus WriteFileDataToDisk(NOTEHANDLE note, const char* path);  // itemexport.cpp

namespace {

// The caller's file behind a stream of a large buffer for the length of a render: the output stage's pieces (a few
// KB each) reach the file in writes of kLargeWrite bytes, whose pages the system takes whole and at once rather
// than a few at a time for each piece. The bytes and their order are the file's as before, and all of them are in
// the file's own stream when the render ends.
constexpr size_t kLargeWrite = 256u << 10;

// Returning fewer bytes than asked, as fwrite does on a write error, makes the stream report a
// failure, which fclose passes on to Finish.
ssize_t WriteIntoCallerFile(void* file, const char* bytes, size_t n) {
  return static_cast<ssize_t>(std::fwrite(bytes, 1, n, static_cast<std::FILE*>(file)));
}

// The large buffer is optional: whenever a step of the constructor fails, stream_ is null and the
// run keeps writing straight to the caller's file. While stream_ is open, nothing else should
// write to that file, or the order of the bytes would change. The destructor calls Finish before
// the members go, because buffer_ has to outlive the stream that uses it.
class LargeWrites {
 public:
  LargeWrites(renderrun_info& run, std::FILE* file) : run_(run), file_(file) {
    run_.caller_file = file;
    if (file == nullptr) return;
    buffer_.reset(new (std::nothrow) char[kLargeWrite]);
    if (buffer_ == nullptr) return;
    stream_ = fopencookie(file, "w", cookie_io_functions_t{nullptr, &WriteIntoCallerFile, nullptr, nullptr});
    if (stream_ == nullptr) return;
    // setvbuf has to come before the first write to the stream. On failure the stream is closed
    // and nulled, so that Finish does not close it again.
    if (std::setvbuf(stream_, buffer_.get(), _IOFBF, kLargeWrite) != 0) {
      std::fclose(stream_);
      stream_ = nullptr;
      return;
    }
    // Only this render's thread writes into the stream: its writes need not take the stream's lock.
    __fsetlocking(stream_, FSETLOCKING_BYCALLER);
    run_.caller_file = stream_;
  }
  ~LargeWrites() { Finish(); }
  LargeWrites(const LargeWrites&) = delete;
  LargeWrites& operator=(const LargeWrites&) = delete;

  // What the render wrote goes on into the caller's file, which is the render's file again; false when a write
  // failed.
  bool Finish() {
    // Makes a second call harmless: GenerateXML calls Finish for its result, and the destructor
    // then finds nothing to do. True also when no large buffer was in use.
    if (stream_ == nullptr) return true;
    // Closing pushes the remaining bytes through WriteIntoCallerFile. The caller's file itself
    // stays open, as the stream was given no close function.
    const bool written = std::fclose(stream_) == 0;
    stream_ = nullptr;
    run_.caller_file = file_;
    return written;
  }

 private:
  renderrun_info& run_;
  std::FILE* file_;
  std::FILE* stream_ = nullptr;
  std::unique_ptr<char[]> buffer_;
};

}  // namespace

namespace {

constexpr const char* kLabel = "xchunkdoc";

const uint8_t kTocIcon[] = {
    0x47, 0x49, 0x46, 0x38, 0x37, 0x61, 0x10, 0x00, 0x10, 0x00, 0x91, 0x00, 0x00, 0xff, 0xff, 0xff, 0x00, 0x00,
    0x00, 0x00, 0x40, 0xa0, 0xa0, 0xa0, 0xa0, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x10, 0x00, 0x00, 0x02,
    0x39, 0x84, 0x8f, 0x69, 0xc1, 0xed, 0xbe, 0x86, 0x9c, 0x54, 0x86, 0xa8, 0xd0, 0xb8, 0x20, 0x0c, 0x21, 0x00,
    0xe0, 0x18, 0x6e, 0x58, 0x66, 0x98, 0xdd, 0x20, 0x86, 0x64, 0xc9, 0x79, 0x68, 0x1a, 0xb3, 0x60, 0x7b, 0x03,
    0xaa, 0x3c, 0xef, 0x9f, 0xfb, 0xd2, 0xd5, 0x66, 0x42, 0xcc, 0x6d, 0x74, 0xf0, 0x55, 0x96, 0xb1, 0x87, 0x93,
    0x41, 0xcc, 0x14, 0x00, 0x00, 0x3b};

// An absent option and an empty one look alike here. Callers that act on the option's presence ask
// OptionGiven first, as for Extension= and Doctype=.
std::string Option(const char* options, const char* name, uint16_t limit = 4095) {
  std::string_view value;
  if (!FindPropertyValue(options, name, &value, limit)) return std::string();
  return std::string(value);
}
bool OptionGiven(const char* options, const char* name) {
  char probe[2];
  return GetPropertyValue(options, name, probe, 1) != 0;
}
bool OptionYes(const char* options, const char* name) {
  char word[16];
  return GetPropertyYesNo(options, name, word, 0) != 0;
}

std::string Attr(const std::string& s) {
  std::string out;
  EscapeHtmlAttribute(out, s.data(), s.size());
  return out;
}

// A tracked copy of the text; false when memory runs out.
bool Keep(LSXLsiSession* session, char** field, const std::string& text) {
  // The old copy goes before the new one is made, so text must not refer to *field's memory; being
  // a std::string, it holds its own. If the copy fails, the field is left null, not dangling.
  if (*field != nullptr) TrackedFree(session, __LINE__, kLabel, *field);
  *field = TrackedStrDup(session, __LINE__, kLabel, text.c_str(), 0);
  return *field != nullptr;
}

// Exact case, first match. The result can be null for a listed name too, so callers test the text
// and not the name.
const char* ImageText(const render_info* ri, const char* name) {
  for (const _Image_Offset_Info* e = ri->settings.image_names; e != nullptr; e = e->next)
    if (std::strcmp(e->name, name) == 0) return e->text;
  return nullptr;
}

// Takes off one slash at most: "icons/" becomes "icons", but "icons//" becomes "icons/".
std::string WithoutTrailingSlash(std::string v) {
  if (!v.empty() && (v.back() == '\\' || v.back() == '/')) v.pop_back();
  return v;
}

// The link graphics of the document: false when a copy could not be made.
bool LinkGraphics(render_info* ri, LSXLsiSession* session, const char* options) {
  rendersettings_info& s = ri->settings;
  const struct {
    const char* option;
    const char* name;
    const char* local;
  } icons[4] = {{"DBLinkGraphic=", "_a_dblink", "icons/dblink.gif"},
                {"ViewLinkGraphic=", "_a_viewlink", "icons/viewlink.gif"},
                {"DoclinkGraphic=", "_a_doclink", "icons/doclink.gif"},
                {"AnchorLinkGraphic=", "_an_anchorlink", "icons/textlink.gif"}};
  for (int i = 0; i < 4; ++i) {
    std::string text;
    const std::string v = Option(options, icons[i].option);
    // Order of precedence: the local symbol file, the option, the text of the named picture. With
    // none of them the entry is skipped and link_graphics[i] keeps what it held before.
    if (s.local_symbols) text = icons[i].local;
    else if (!v.empty()) text = WithoutTrailingSlash(v);
    else if (const char* t = ImageText(ri, icons[i].name); t != nullptr) text = t;
    else continue;
    if (!Keep(session, &s.link_graphics[i], text)) return false;
  }
  char** others[4] = {&s.broken_link_graphic, &s.broken_link_url, &s.collapse_icon, &s.expand_icon};
  const char* names[4] = {"BrokenLinkGraphic=", "BrokenLinkURL=", "CollapseGraphic=", "ExpandGraphic="};
  for (int i = 0; i < 4; ++i) {
    // Unlike the link graphics above, these four do not keep an earlier value: one that is not
    // given is freed and set to null. Only the collapse icon (i == 2) can come from the picture
    // list.
    std::string v = Option(options, names[i]);
    if (!v.empty()) v = WithoutTrailingSlash(v);
    else if (i == 2 && ImageText(ri, "_a_collapse") != nullptr) v = ImageText(ri, "_a_collapse");
    if (v.empty()) {
      if (*others[i] != nullptr) TrackedFree(session, __LINE__, kLabel, *others[i]);
      *others[i] = nullptr;
    } else if (!Keep(session, others[i], v)) {
      return false;
    }
  }
  return true;
}

// The title of the document: Title=, else the "Title" and "Subject" items of the evaluation note, then the note.
std::string DocumentTitle(ZeltoRTItem* item, const char* options) {
  std::string title = Option(options, "Title=");
  if (!title.empty()) return title;
  // Both items of the evaluation note are tried before the item's own note, and Title before
  // Subject within each.
  NOTEHANDLE notes[2] = {item->eval_note, item->note};
  for (NOTEHANDLE n : notes) {
    if (n == NULLHANDLE) continue;
    for (const char* name : {"Title", "Subject"}) {
      char buffer[64] = "";
      // The buffer takes 63 bytes and a NUL, so a longer title is cut. An empty item counts as not
      // found and the search goes on.
      if (NotesGetItemText(n, name, buffer, sizeof buffer) > 0 && buffer[0] != '\0') return buffer;
    }
  }
  return std::string();
}

void StyleSheet(render_info* ri, ZeltoRTChunk* chunk, const char* options) {
  const std::string name = Option(options, "UseStyleSheet=");
  if (name.empty() || chunk->item == nullptr) return;
  // A temporary item that connects to the named file resource in the same database as the rendered
  // item. If the connection or the extraction fails, the document is rendered without the sheet
  // and no status is set.
  ZeltoRTItem* sheet = new ZeltoRTItem(chunk->session);
  if (sheet->ConnectFileResource(chunk->item->server_name, chunk->item->database_path, name.c_str(), nullptr) == 0 &&
      sheet->note != NULLHANDLE) {
    char* text = nullptr;
    uint32_t length = 0;
    if (ExtractItemText(sheet->note, "$FileData", &text, &length, 0, 1, 0, 0) == 0 && text != nullptr && length > 0) {
      const std::string exportPath = Option(options, "ExportStylesheet=");
      if (!exportPath.empty()) WriteFileDataToDisk(sheet->note, exportPath.c_str());
      if (session_hooks.parse_style_sheet != nullptr)
        session_hooks.parse_style_sheet(&ri->settings.style_sheet, text, length);
    }
    // The extracted text is released with free, and free accepts the null left by a failed
    // extraction. The sheet item is deleted last because its note is still used for the export
    // above.
    std::free(text);
  }
  delete sheet;
}

// The thread map of a collection export.
void ThreadMap(render_info* ri, ZeltoRTChunk* chunk, const char*, const std::string& value) {
  // Works in two passes over the collection: the first looks for the current document and the root
  // of its thread, the second lists entries from there. The div and span opened in between are
  // closed on both paths, so a document that is not in the collection leaves only an empty block.
  rendersettings_info& s = ri->settings;
  void* collection = ri->run.export_collection;
  int depth = 100;
  if (NoCaseCmp(value.c_str(), "Full") != 0) {
    // "Full" keeps 100. Any other value is read as a number and held between 3 and 30: "1" gives 3
    // and "50" gives 30. A word such as "Yes" reads as 0 and gives 15.
    depth = std::atoi(value.c_str());
    if (depth == 0) depth = 15;
    else if (depth < 3) depth = 3;
    else if (depth > 30) depth = 30;
  }
  ZeltoRTItem* item = chunk->item;
  char face[64] = "";
  item->FindFaceByID(item->default_font.face, face);
  std::string family = face;
  // Comparing 8 characters also catches faces such as "Wingdings 2". The entry titles are ordinary
  // text, which a symbol face would show as pictures.
  if ((s.option_flags6 & kOptReplaceWingdings) &&
      (NoCaseCmpN(face, "Wingding", 8) == 0 || NoCaseCmp(face, "Webdings") == 0 || NoCaseCmp(face, "Symbol") == 0))
    family = s.symbol_font_family;
  char head[256];
  // The size times ten serves as the percentage, so a default font of size 10 gives 100% and one
  // of size 12 gives 120%. The doubled percent signs are for snprintf.
  std::snprintf(head, sizeof head,
                "<div><br /><hr style='width:100%%' /><span style='font-size: %ld%%; font-family: ",
                static_cast<long>(item->default_font.size) * 10);
  Put(ri, head);
  std::string escapedFamily;
  EscapeHtmlAttribute(escapedFamily, family.data(), family.size(), '\'');
  Put(ri, escapedFamily + ", sans-serif;'>");
  const bool mimeMode = s.mime_output != 0;
  // The icon file is written only where the link below points to a file: MIME output uses a cid
  // reference instead. The two made flags keep the directories from being created again for each
  // document that shares these settings.
  if (!mimeMode && !(s.option_flags5 & kOptEPubOutput) && s.include_toc) {
    std::string dir = s.base_path;
    if (s.image_directory != nullptr && !s.image_directory_made) {
      MakeDirectoryPath(ExportPath(s.image_directory).c_str());
      s.image_directory_made = 1;
    }
    const std::string icons = ExportPath((dir.empty() ? std::string(".") : WithoutTrailingSlash(dir)).c_str()) + "/icons";
    if (!s.icons_dir_made) {
      MakeDirectoryPath(icons.c_str());
      s.icons_dir_made = 1;
    }
    const std::string icon = icons + "/tocicon.gif";
    // Cleared so that the errno given to DropExportFile comes from this icon and not from an
    // earlier call.
    errno = 0;
    const std::string staged = StageExportFile(ri->run.session, icon);  // named with the whole export
    if (staged.empty() || WriteBufferToFile(staged.c_str(), kTocIcon, sizeof kTocIcon) != NOERROR)
      DropExportFile(ri->run.session, icon, errno);
  }
  // The entries: the root of the thread of the current document, and the document.
  const std::string ext = s.export_extension[0] != '\0' ? s.export_extension : ".html";
  const char* prefix = s.collection_prefix != nullptr ? s.collection_prefix : "";
  bool found = false;
  const void* root = nullptr;
  threadmapentry_info rootEntry{};
  int k = 0;
  if (export_hooks.collection_next_entry != nullptr && collection != nullptr) {
    threadmapentry_info e{};
    for (const void* c = export_hooks.collection_next_entry(collection, nullptr, &e); c != nullptr;
         c = export_hooks.collection_next_entry(collection, c, &e)) {
      // An entry no deeper than the present root begins a new thread, and the count starts again.
      // With indents 0, 1, 2, 0, 1 and the document last, the fourth entry is the root and k ends
      // as 1: the document's distance from its root.
      if (root == nullptr || e.indent <= rootEntry.indent) {
        root = c;
        rootEntry = e;
        k = 0;
      }
      // Compares as many leading bytes of the originator ID as a UNID has; an originator ID begins
      // with the UNID.
      if (e.document && std::memcmp(&e.unid, ri->run.originator_id, sizeof e.unid) == 0) {
        found = true;
        break;
      }
      ++k;
    }
  }
  if (found) {
    const char* icon = mimeMode ? "cid:_a_tocicon" : "icons/tocicon.gif";
    if (s.include_toc) {
      std::string link;
      // Without a prefix the contents page is "toc" plus the extension. Otherwise it is the prefix
      // without its last character: "book_" leads to "book.html".
      if (prefix[0] == '\0') link = "<a href=\"toc" + Attr(ext) + "\">";
      else link = "<a href=\"" + Attr(std::string(prefix, std::strlen(prefix) - 1)) + Attr(ext) + "\">";
      link += std::string("<img src=\"") + icon +
              "\" height=\"16\" width=\"16\" alt=\"Table of Contents\" style=\"border:none;\" />Table of "
              "Contents</a><br /><br />";
      Put(ri, link);
    }
    // The listing starts half the depth after the root when the document lies deeper than that.
    const void* cursor = root;
    threadmapentry_info e = rootEntry;
    // With depth 15 and the document at k = 9, the listing starts 7 entries after the root and can
    // run up to entry 21, so the document is in view. With k at 7 or less it starts at the root.
    if (k > depth / 2) {
      for (int i = 0; i < depth / 2 && cursor != nullptr; ++i) cursor = export_hooks.collection_next_entry(collection, cursor, &e);
    }
    const bool xml = (s.option_flags3 & kOptUseXMLEntities) != 0;
    const char* indent = xml ? "&#160;&#160;&#160;" : "&nbsp;&nbsp;&nbsp;";
    while (cursor != nullptr && depth > 0) {
      std::string line;
      for (uint16_t i = 0; i < e.indent; ++i) line += indent;
      char unid[40];
      // The second half of each pair is printed first, which gives the usual 32-digit form of a
      // UNID. The link works only if the document's file carries the same name.
      std::snprintf(unid, sizeof unid, "%08X%08X%08X%08X", e.unid.File.Innards[1], e.unid.File.Innards[0],
                    e.unid.Note.Innards[1], e.unid.Note.Innards[0]);
      line += "<a href=\"" + Attr(prefix) + unid + Attr(ext) + "\">";
      const std::string title = e.document && e.title != nullptr && e.title[0] != '\0' ? e.title : "No Title";
      Put(ri, line);
      // The length parameter has 16 bits. Without the cap, a longer title would wrap round to a
      // short length.
      AppendFieldValueHTML(ri, title.c_str(), static_cast<uint16_t>(title.size() > 0xFFFF ? 0xFFFF : title.size()),
                           kValueDropLineBreaks);
      SyncOutputEnd(ri);
      const bool current = e.document && std::memcmp(&e.unid, ri->run.originator_id, sizeof e.unid) == 0;
      Put(ri, std::string(current ? (xml ? "&#160;&lt;&lt;&lt;" : "&nbsp;&lt;&lt;&lt;") : "") + "</a><br />");
      --depth;
      cursor = export_hooks.collection_next_entry(collection, cursor, &e);
      // An entry as shallow as the root belongs to the next thread, so the listing ends there even
      // when depth is not used up. The cursor is tested first because e describes an entry only
      // when one was returned.
      if (cursor != nullptr && e.indent <= rootEntry.indent) break;
    }
    Put(ri, "</span><hr style='width:100%' /><br /></div>");
  } else {
    Put(ri, "</span></div>");
  }
}

cdrecord_info* NewTextRun(const cdrecord_info* model, const std::string& text) {
  // The first 8 bytes of a text record are its header and font, so the new run looks like its
  // model. The model must hold at least 8 bytes, which RunIs has checked for both callers.
  std::string record(8, '\0');
  std::memcpy(record.data(), model->data, 8);
  record += text;
  // The copied header still has the model's length. For the default start marker, 21 characters
  // and "<" after the 8 fixed bytes make 30.
  le::PutU16(reinterpret_cast<uint8_t*>(record.data()), 2, static_cast<uint16_t>(record.size()));
  cdrecord_info* n = NewRecordNode(record.data(), SIG_CD_TEXT, static_cast<uint32_t>(record.size()));
  // Keeps the model's record number, so the new node still counts as part of the stored value the
  // model came from.
  if (n != nullptr) n->number = model->number;
  return n;
}

cdrecord_info* NewBracket(uint16_t signature, uint32_t number) {
  uint8_t record[8] = {};
  le::PutU16(record, 0, signature);
  le::PutU16(record, 2, 8);
  cdrecord_info* n = NewRecordNode(record, signature, 8);
  if (n != nullptr) n->number = number;
  return n;
}

// Length 10 is 8 fixed bytes and two characters, so a delimiter counts only when it is a text run
// of its own. "[<" inside a longer run is left alone.
bool RunIs(const cdrecord_info* n, const char* two) {
  return n->signature == SIG_CD_TEXT && n->length == 10 && n->data != nullptr && n->data[8] == two[0] &&
         n->data[9] == two[1];
}

// Replaces the node in the chain by `added`.
void Replace(cdlist_info* list, cdrecord_info* old, cdrecord_info* added) {
  // The new node is linked in, and the list's first and current pointers are moved to it, before
  // the old node is removed, so that neither is left on a removed node.
  InsertRecordNodeAfter(old, added);
  if (list->first == old) list->first = added;
  if (list->current == old) list->current = added;
  RemoveRecordNode(old);
}

}  // namespace


// The pointer leads to static data: it stays valid and must not be freed. A null length is
// allowed.
const uint8_t* TocIconGif(size_t* length) {
  if (length != nullptr) *length = sizeof kTocIcon;
  return kTocIcon;
}

NotesStatus MarkDelimitedPassthru(LSXLsiSession*, cdlist_info* list, const char* start, const char* end) {
  if (list == nullptr) return NOERROR;
  // Null selects the default marker. GenerateXML passes null for an empty option, so markers
  // cannot be switched off that way.
  const std::string startMarker = start != nullptr ? start : "<!--DelimitedStart-->";
  const std::string endMarker = end != nullptr ? end : "<!--DelimitedEnd-->";
  bool inside = false;
  for (cdrecord_info* n = list->first; n != nullptr; n = n->next) {
    // Pass-thru records already in the item drive the same flag, so an opening delimiter within
    // existing pass-thru text does not open a second level.
    if (n->signature == SIG_CD_HTMLBEGIN) {
      inside = true;
    } else if (n->signature == SIG_CD_HTMLEND) {
      inside = false;
    } else if (!inside && RunIs(n, "[<")) {
      cdrecord_info* begin = NewBracket(SIG_CD_HTMLBEGIN, n->number);
      cdrecord_info* run = NewTextRun(n, startMarker + "<");
      // Both nodes are made before the list is touched, so a failure leaves this delimiter as it
      // was. Delimiters handled earlier stay replaced, and the caller has to discard the list.
      if (begin == nullptr || run == nullptr) {
        if (begin != nullptr) FreeRecordNode(begin);
        if (run != nullptr) FreeRecordNode(run);
        return ERR_MEMORY;
      }
      InsertRecordNodeBefore(n, begin);
      // Inserting before a node does not move the list's start, so it is done here. Replace then
      // finds that n is no longer the first node and leaves begin in that place.
      if (list->first == n) list->first = begin;
      Replace(list, n, run);
      // The old node has left the chain, so the loop has to go on from its replacement.
      n = run;
      inside = true;
    } else if (inside && RunIs(n, ">]")) {
      cdrecord_info* run = NewTextRun(n, ">" + endMarker);
      cdrecord_info* close = NewBracket(SIG_CD_HTMLEND, n->number);
      if (close == nullptr || run == nullptr) {
        if (close != nullptr) FreeRecordNode(close);
        if (run != nullptr) FreeRecordNode(run);
        return ERR_MEMORY;
      }
      // The run takes the delimiter's place first and the closing record follows it, so ">" and
      // the end marker stay inside the pass-thru. A whole stretch reads: begin record, start
      // marker and "<", the content, ">" and end marker, end record.
      Replace(list, n, run);
      InsertRecordNodeAfter(run, close);
      n = run;  // the CDHTMLEND that follows clears the flag
    }
    // Pass-thru still open at the last record is closed here, whether a delimiter or a record of
    // the item opened it. When ">]" was the last run, n->next is already the new end record, so no
    // second one is added.
    if (n->next == nullptr && inside) {
      cdrecord_info* close = NewBracket(SIG_CD_HTMLEND, n->number);
      if (close == nullptr) return ERR_MEMORY;
      InsertRecordNodeAfter(n, close);
      break;
    }
  }
  return NOERROR;
}

// ---------------------------------------------------------------------------------------------------------------
// The driver
// ---------------------------------------------------------------------------------------------------------------

void ZeltoRTChunk::GenerateXML(int32_t unused, int32_t mime, const char* extraDefinition, const char* kind,
                               const char* options, uint16_t optionLength, char* buffer, uint32_t* size,
                               uint16_t unused2, std::FILE* file, void* unused3, const char* fileName,
                               ZeltoCollection* collection, TextOutputCallback text, QueryLinkDataCallback link) {
  // The null also clears a names callback that an earlier call left in the state.
  GenerateXML(unused, mime, extraDefinition, kind, options, optionLength, buffer, size, unused2, file, unused3,
              fileName, collection, text, link, nullptr);
}

// The outcome is reported through the members status and own_error, the output length through
// *size. The frame, the body and the closing part are written in that order to one buffer, and
// later steps inspect its tail, so a new step that writes output has to respect the position it is
// put in.
void ZeltoRTChunk::GenerateXML(int32_t, int32_t mime, const char* extraDefinition, const char* kind,
                               const char* options, uint16_t optionLength, char* buffer, uint32_t* size, uint16_t,
                               std::FILE* file, void*, const char* fileName, ZeltoCollection* collection,
                               TextOutputCallback text, QueryLinkDataCallback link, QueryExportNamesCallback names) {
  own_error = 0;
  if (state == nullptr) return;
  state->text_callback = text;
  state->link_callback = link;
  state->names_callback = names;
  if (extraDefinition == nullptr) extraDefinition = "";
  if (kind == nullptr) kind = "HTML";
  // A length of 0 means not given: the text is then read up to its NUL, within 0xFFFF bytes. The
  // copy guarantees a NUL even when the caller's text of optionLength bytes has none.
  std::string optionText = options != nullptr ? std::string(options, strnlen(options, optionLength ? optionLength : 0xFFFF)) : "";
  const char* opts = optionText.c_str();
  render_info* ri = state->render;
  if (ri == nullptr || item == nullptr) {
    status = kAlterNoEngine;
    return;
  }
  rendersettings_info& s = ri->settings;
  renderrun_info& r = ri->run;
  r.session = session;
  r.rt_item = item;
  r.rt_chunk = this;
  (void)fileName;
  const uint32_t savedExportFlags = s.export_flags;
  s.mime_output = mime;
  r.export_collection = collection;
  // Being a local object, it also empties its buffer and puts the caller's file back into the run
  // on the early returns below.
  LargeWrites writes(r, file);

  // The output buffer: the caller's (cleared) or one of the pool.
  if (buffer != nullptr && size != nullptr && *size > 1) {
    // Taken only when there is room for more than the closing NUL; a size of 0 or 1 gets a buffer
    // of kRenderOutputSize instead. *size is read as the capacity here and overwritten with the
    // length at the end.
    s.output_buffer = buffer;
    r.output_capacity = *size;
    std::memset(buffer, 0, *size);
  } else {
    // The text in it always ends with a NUL at the write position (RenderOutputAppend and every step that moves
    // the position write one): the 64 KB need no clearing, only the first byte.
    s.output_buffer = static_cast<char*>(TrackedAlloc(session, __LINE__, kLabel, kRenderOutputSize, 0));
    if (s.output_buffer == nullptr) {
      status = ERR_MEMORY;
      return;
    }
    s.output_buffer[0] = '\0';
    r.output_capacity = 0;
  }
  r.streams.pos3 = s.output_buffer;
  r.output_length = 0;

  // The render state outlives a single call, so what a collection export left in it is cleared
  // before a document without one is rendered.
  if (collection == nullptr) {
    s.include_toc = 0;
    s.capsule_mode = 0;
    if (s.collection_prefix != nullptr) {
      TrackedFree(session, __LINE__, kLabel, s.collection_prefix);
      s.collection_prefix = nullptr;
      if (s.export_extension[0] != '.') std::snprintf(s.export_extension, sizeof s.export_extension, ".html");
    }
  }
  StyleSheet(ri, this, opts);
  if (OptionGiven(opts, "Extension=")) {
    const std::string ext = Option(opts, "Extension=", 63);
    // An option given without a value stores the word "none", which does not begin with a dot.
    std::snprintf(s.export_extension, sizeof s.export_extension, "%s", ext.empty() ? "none" : ext.c_str());
  } else if (s.export_extension[0] != '.') {
    // Puts such a dotless leftover, like the "none" of an earlier call, back to ".html"; an
    // extension that begins with a dot is kept.
    std::snprintf(s.export_extension, sizeof s.export_extension, ".html");
  }

  // Pass-thru HTML between the delimiters, in the loaded records only.
  bool marked = false;
  if (OptionYes(opts, "MarkDelimitedHTML=") && item->state != nullptr) {
    // Unsaved changes are committed first, because the marked list is destroyed after the render
    // and they would go with it.
    if (item->modified && item->state->loaded != nullptr) item->Commit();
    item->RecordsAsLoaded();
    if (item->state->loaded != nullptr) {
      const std::string start = Option(opts, "DelimitedHTMLStart=");
      const std::string end = Option(opts, "DelimitedHTMLEnd=");
      if (MarkDelimitedPassthru(session, item->state->loaded, start.empty() ? nullptr : start.c_str(),
                                end.empty() ? nullptr : end.c_str()) != NOERROR)
        status = ERR_MEMORY;
      // Set even when the marking failed part of the way: a half-marked list must not stay with
      // the item either.
      marked = true;
    }
  }

  // The wiki link resolver of this document is made when its first wiki link asks (r.wiki_options below).
  if (r.wiki_resolver != nullptr) {
    TrackedFree(session, __LINE__, kLabel, r.wiki_resolver);
    r.wiki_resolver = nullptr;
  }
  if (!LinkGraphics(ri, session, opts)) {
    status = ERR_MEMORY;
    s.export_flags = savedExportFlags;
    return;
  }

  // The frame before the body.
  const bool fragment = (s.option_flags1 & kOptFragment) != 0;
  const bool sparse = (s.option_flags1 & kOptSparse) != 0;
  const bool zipOutput = r.zip_archive != nullptr && r.zip_entry_name != nullptr;
  const bool xhtml = s.output_kind == kOutputXhtml10;
  const std::string charset = Option(opts, "Charset=", 63);
  if (OptionGiven(opts, "Preface=")) {
    Put(ri, Option(opts, "Preface="));
  } else if (!fragment && !sparse) {
    // XML without a declared encoding is taken as UTF-8, so outside a zip entry only XHTML in
    // another charset needs the declaration.
    if (zipOutput) Put(ri, "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n");
    else if (xhtml && !charset.empty() && NoCaseCmp(charset.c_str(), "UTF8") != 0 &&
             NoCaseCmp(charset.c_str(), "UTF-8") != 0)
      Put(ri, "<?xml version=\"1.0\" encoding=\"" + Attr(charset) + "\" ?>");
  }
  // Plain output gets no doctype, opening tag or head; Preface= and Postscript= still apply to it.
  if (s.output_kind != kOutputPlain) {
    if (OptionGiven(opts, "Doctype=")) {
      Put(ri, Option(opts, "Doctype="));
    } else if (!fragment && !sparse && !zipOutput) {
      Put(ri, xhtml ? "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
                      "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">"
                    : "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">");
    }
    const bool openingGiven = OptionGiven(opts, "OpeningTag=");
    if (openingGiven || fragment) {
      // VamoLinks= wins over the text of OpeningTag=. A fragment with neither writes nothing here.
      if (OptionYes(opts, "VamoLinks=")) Put(ri, "<html>");
      else if (openingGiven) Put(ri, Option(opts, "OpeningTag="));
    } else if (sparse && !zipOutput) {
      Put(ri, "<html>");
    } else {
      if (zipOutput) {
        Put(ri, "<html xmlns=\"http://www.w3.org/1999/xhtml\">");
      } else {
        const std::string lang = Option(opts, "LanguageAbbrev=", 63);
        Put(ri, std::string(xhtml ? "<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"" : "<html lang=\"") +
                    Attr(lang.empty() ? "en" : lang) + "\">");
      }
      const std::time_t now = std::time(nullptr);
      std::tm local{};
      localtime_r(&now, &local);
      char comment[128];
      std::string product;
      EscapeHtmlText(product, session->product_name, std::strlen(session->product_name));
      // "--" may not stand inside an XML comment. The search starts again after each replacement,
      // so overlapping pairs are caught too: "---" becomes "- --" and then "- - -".
      for (size_t at = product.find("--"); at != std::string::npos; at = product.find("--")) product.replace(at, 2, "- -");
      std::snprintf(comment, sizeof comment, "<!-- %s, %.2d/%.2d/%.4d -->", product.c_str(), local.tm_mon + 1,
                    local.tm_mday, local.tm_year + 1900);
      Put(ri, comment);
    }
    if (OptionGiven(opts, "HeadTag=")) {
      Put(ri, Option(opts, "HeadTag="));
    } else if (!fragment) {
      Put(ri, "<head><title>");
      std::string title = DocumentTitle(item, opts);
      if (title.empty() && zipOutput) {
        // A book chapter is XHTML whose title may not be empty: an untitled one is named as the book's contents
        // name it, by its entry's name (the document's UNID).
        const char* base = std::strrchr(r.zip_entry_name, '/');
        // An entry "text/ABC.xhtml" gives the title "ABC". A dot in first place is not taken as
        // the start of an extension, so the title does not become empty that way.
        title = base != nullptr ? base + 1 : r.zip_entry_name;
        const size_t dot = title.rfind('.');
        if (dot != std::string::npos && dot > 0) title.resize(dot);
      }
      SyncOutputEnd(ri);
      AppendFieldValueHTML(ri, title.c_str(), static_cast<uint16_t>(title.size()), kValueDropLineBreaks);
      SyncOutputEnd(ri);
      Put(ri, "</title>");
      const std::string base = Option(opts, "BaseHREF=");
      if (!base.empty()) Put(ri, "<base href=\"" + Attr(base) + "\"" + s.empty_tag_suffix + ">");
      if (!charset.empty())
        Put(ri, "<meta http-equiv=\"content-type\" content=\"text/html; charset=" + Attr(charset) + "\" " +
                    (xhtml ? "/" : "") + ">");
      const char* def = definition != nullptr ? definition : "";
      std::string abstract;
      // The definition "Everything" adds no information and is left out. Otherwise the two parts
      // are joined: "Table 1" and "Cell 2" give "Table 1; Cell 2".
      if (std::strcmp(def, "Everything") != 0) {
        abstract = def;
        if (extraDefinition[0] != '\0') abstract += std::string("; ") + extraDefinition;
      } else if (extraDefinition[0] != '\0') {
        abstract = extraDefinition;
      }
      if (!abstract.empty())
        Put(ri, "<meta name=\"ABSTRACT\" content=\"" + Attr(abstract) + "\"" + s.empty_tag_suffix + ">");
    }
    // A head closed by HeadTag= is opened again for the renderer's styles.
    SyncOutputEnd(ri);
    const size_t used = RenderOutputUsed(ri);
    // The length test makes sure that 7 bytes lie before the write position. The closing tag is
    // removed by moving the position back onto it; the document is closed further below if the
    // render adds nothing.
    if (used > 10 && NoCaseCmpN(r.streams.pos3 - 7, "</head>", 7) == 0) {
      r.streams.pos3 -= 7;
      *r.streams.pos3 = '\0';
    }
  }
  // When the frame did not fit the buffer, no body is rendered after it.
  if (r.streams.overflow) {
    status = ERR_MEMORY;
    s.export_flags = savedExportFlags;
    return;
  }

  // The body.
  status = 0;
  SyncOutputEnd(ri);
  const uint32_t frameLength = RenderOutputUsed(ri);
  // Both flags are taken before the render, so that they describe the frame alone. Tags written by
  // the body would make the answers wrong for the closing step.
  const bool htmlOpened = std::strstr(s.output_buffer, "<html") != nullptr || std::strstr(s.output_buffer, "<HTML") != nullptr;
  const bool headOpened = std::strstr(s.output_buffer, "<head") != nullptr && std::strstr(s.output_buffer, "</head>") == nullptr;
  render_info* before = state->render;
  // Points into the local optionText, so it has to be set back to null before this function
  // returns.
  r.wiki_options = opts;
  const std::string design = Option(opts, "DesignToHTML=");
  if (!OptionGiven(opts, "DesignToHTML=") || NoCaseCmp(design.c_str(), "No") == 0) {
    AlterRichText(kActionRender, 0, 0, 0, 0, nullptr, nullptr, extraDefinition[0] != '\0' ? extraDefinition : nullptr,
                  nullptr);
  } else {
    // "Yes" and "Inline" select mode 1, and any other value except "No" selects mode 2. An absent
    // option took the ordinary render above.
    const uint32_t mode = NoCaseCmp(design.c_str(), "Yes") == 0 || NoCaseCmp(design.c_str(), "Inline") == 0 ? 1 : 2;
    AlterRichText(kActionGenerateXML, mode, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  }
  // The code below goes on with ri, so the chunk is put back on the same render state whatever the
  // action left there.
  state->render = before;
  r.wiki_options = nullptr;
  if (marked && item->state != nullptr && item->state->loaded != nullptr && !item->modified) {
    // The marked records are not the item's: the next operation reads it again.
    DestroyRecordList(session, item->state->loaded);
    // Without this the item would keep a pointer to the destroyed list, and RecordsAsLoaded or the
    // next render would use it.
    item->state->loaded = nullptr;
  }

  // The frame after the body. A chunk without content renders nothing: the document is closed here. So is one whose
  // item could not be read at all (damaged stored values): the status tells it, and the document stays well-formed.
  SyncOutputEnd(ri);
  // An unchanged length shows that the render added nothing to the frame. The head is closed only
  // if headOpened says so, which also covers the "</head>" taken off above. A fragment is not
  // closed, as it is meant to stand inside another document.
  if ((status == 0 || status == ERR_BAD_DATA) && s.output_kind != kOutputPlain &&
      RenderOutputUsed(ri) == frameLength && r.part_file == nullptr && !(s.option_flags1 & kOptFragment)) {
    if (headOpened) Put(ri, "</head>");
    // A book's chapter is strict XHTML, whose body holds at least one block.
    if (htmlOpened) Put(ri, zipOutput ? "<body><div></div></body></html>" : "<body></body></html>");
  }
  if (s.output_kind != kOutputPlain) {
    // What follows the body goes inside it: the end of the document the renderer wrote is put back after it.
    std::string documentEnd;
    for (const char* end : {"</body></html>\r\n", "</body></html>\n", "</body></html>"}) {
      const size_t n = std::strlen(end);
      const uint32_t used = RenderOutputUsed(ri);
      if (used >= n && NoCaseCmpN(r.streams.pos3 - n, end, n) == 0) {
        // Copied out first, because the NUL written at the new position overwrites the first byte
        // of the ending. When no ending matches, documentEnd stays empty and nothing is put back.
        documentEnd.assign(r.streams.pos3 - n, n);
        r.streams.pos3 -= n;
        *r.streams.pos3 = '\0';
        break;
      }
    }
    if (fragment) {
      // At most one closing div is written. A Capsule= value with a colon decides first; otherwise
      // an AjaxID= counts only if it has no space, quote, ampersand or "<".
      const std::string capsule = Option(opts, "Capsule=");
      const std::string ajax = Option(opts, "AjaxID=", 255);
      if (capsule.find(':') != std::string::npos) Put(ri, "</div>");
      else if (!ajax.empty() && ajax.find_first_of(" \"&'<") == std::string::npos) Put(ri, "</div>");
    }
    if (collection != nullptr && OptionGiven(opts, "Threadmap=")) {
      const std::string map = Option(opts, "Threadmap=", 63);
      if (NoCaseCmp(map.c_str(), "No") != 0) ThreadMap(ri, this, opts, map);
    }
    SyncOutputEnd(ri);
    Put(ri, documentEnd);
  }
  if (OptionGiven(opts, "Postscript=")) Put(ri, Option(opts, "Postscript="));
  SyncOutputEnd(ri);
  r.output_length = RenderOutputUsed(ri);
  // The session's field has 16 bits, so a text of 70000 bytes is recorded there as 65535, while
  // *size receives the full length.
  session->text_length = static_cast<uint16_t>(r.output_length > 0xFFFF ? 0xFFFF : r.output_length);
  if (size != nullptr) *size = r.output_length;
  if (r.streams.overflow && status == 0) status = ERR_MEMORY;

  // A zip entry gets what is left and is closed.
  if (zipOutput) {
    if (r.output_length != 0) {
      const NotesStatus st = RunOutputStage(ri, 1);
      if (st != NOERROR && status == 0) status = st;
    }
    // The call stands before the status test on purpose: the entry is closed even after a failed
    // render, and an earlier error is not overwritten. With the operands swapped, a failure would
    // leave the entry open.
    if (ZipAddEntry(r.zip_archive, r.zip_entry_name, "", 0, r.zip_new_entry != 0, 1, 0) != 0 && status == 0)
      status = ERR_IO;
    r.zip_new_entry = 0;
  }
  // The caller's file has every byte written into it so far (the output stage lets the stream buffer them): a
  // status of 0 means they reached the file.
  if (!writes.Finish() && status == 0) status = ERR_IO;
  // Must follow Finish, which moves the large buffer's bytes into this stream; flushing earlier
  // would miss them. The file is left open for the caller.
  if (file != nullptr && std::fflush(file) != 0 && status == 0) status = ERR_IO;
  s.export_flags = savedExportFlags;
}
