// The EPUB 3 book of a collection: ZeltoCollection::ExportToEPub and SaveAsEPubInternal.
//
// The book is built in memory as a zip archive, every entry below "EPUB/" but the two the format fixes:
//   mimetype                              stored, first, no extra field
//   EPUB/xhtml/FrontPages.xhtml, EndPages.xhtml   the front and end items
//   EPUB/images/<UNID>-<item><offset>.<ext>       the pictures of the chapters (where "../images/" leads)
//   EPUB/xhtml/<UNID>/<name>.gif          the pictures of attachment hotspots
//   EPUB/xhtml/<UNID>.xhtml               one chapter per document rendered
//   META-INF/container.xml, EPUB/css/stylesheet.css, EPUB/xhtml/titlepage.xhtml
//   EPUB/content.opf, EPUB/xhtml/toc<n>.xhtml, EPUB/xhtml/nav.xhtml
//   EPUB/images/cover.<ext>, EPUB/xhtml/icons/<icon>.gif (where the chapters' icon references lead),
//   EPUB/icons/tocicon.gif and the two theme pictures, EPUB/imageres/db<n>/<name>, EPUB/toc.ncx
// The package, the navigation document and the NCX list exactly the chapters and pages written. Every text is
// translated to UTF-8 and escaped for XML. Without AttachDBHandle= and AttachNoteHandle= the book is written to the
// path; with them it is attached to that note, named by the path's last component.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "chunk/alteraction.h"
#include "chunk/rtchunki.h"
#include "collection/archives.h"
#include "collection/collection.h"
#include "collection/collectioni.h"
#include "editing/exec_graphicprops.h"
#include "export/bookparts.h"
#include "export/itemexport.h"
#include "export/outfile.h"
#include "media/zipstorage.h"
#include "platform/api.h"
#include "platform/store/store.h"
#include "platform/text/charset.h"
#include "render/hotspot.h"
#include "render/values.h"
#include "richtext/loader.h"
#include "richtext/rtitemi.h"
#include "session/base64.h"
#include "session/colors.h"
#include "session/escape.h"
#include "session/log.h"
#include "session/lsxsessi.h"
#include "session/md5.h"
#include "session/nocase.h"
#include "session/property.h"

int (*g_collection_render_fault)(uint32_t documentNumber) = nullptr;

namespace archives {

std::string Option(LSXLsiSession* session, const std::string& options, const char* name, bool* found) {
  if (found != nullptr) *found = false;
  if (options.empty() || session == nullptr) return {};
  if (!GetPropertyString(options.c_str(), name, session->scratch1)) return {};
  if (found != nullptr) *found = true;
  std::string value = session->scratch1;
  session->scratch1[0] = '\0';
  return value;
}

std::string Extension(const std::string& path) {
  const size_t dot = path.rfind('.');
  return dot == std::string::npos ? std::string() : path.substr(dot);
}

std::string LastComponent(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string AttachmentNameOf(const std::string& fileName) {
  if (fileName.size() > 4096) return fileName;
  std::string out(fileName.size() * 3 + 8, '\0');
  uint16_t n = static_cast<uint16_t>(out.size());
  if (NotesTranslateText(kTranslateFromNative, fileName.data(), static_cast<uint16_t>(fileName.size()), out.data(),
                         &n) != NOERROR)
    return fileName;
  out.resize(n);
  return out;
}

}  // namespace archives

namespace {

using archives::Option;

constexpr uint16_t kExportError = 20014;
constexpr uint16_t kBadExtension = 20017;
constexpr uint16_t kRefused = 1028;
constexpr uint16_t kNoDatabase = 546;
constexpr NotesStatus kCatastrophic = 257;
constexpr const char* kChapterOptions = "Generation=Document StandardFontTags=No MoveStylesInline=No ";
constexpr const char* kDefaultDescription = "Collection of documents creating using the Vexil LSX.";
// The namespace of the collections' book identifiers (name-based UUIDs of their documents).
constexpr uint8_t kBookIdSpace[16] = {0x17, 0xdc, 0x9f, 0x65, 0xce, 0x2d, 0x4d, 0x0b,
                                      0xb4, 0x18, 0x43, 0xd2, 0x02, 0xfb, 0x1b, 0x42};
constexpr size_t kTocTextCut = 72;
constexpr size_t kTocTextKeep = 70;

// The pictures of the book's own pages.
constexpr const char* kTocIcon = "R0lGODlhEAAQAPAAADNmzAAAACH5BAAAAAAALAAAAAAQABAAAAIOhI+py+0Po5y02ouzPgUAOw==";
constexpr const char* kTitlebarLeft =
    "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAA0JCgsKCA0LCgsODg0PEyAVExISEyccHhcgLikxMC4pLSwzOko+MzZGNywtQFdBRkxOUlNSMj5a"
    "YVpQYEpRUk//2wBDAQ4ODhMREyYVFSZPNS01T09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT0//wAAR"
    "CAAYAAgDASIAAhEBAxEB/8QAFgABAQEAAAAAAAAAAAAAAAAAAAMG/8QAFRABAQAAAAAAAAAAAAAAAAAAABL/xAAVAQEBAAAAAAAAAAAAAAAA"
    "AAADAv/EABYRAQEBAAAAAAAAAAAAAAAAAAAREv/aAAwDAQACEQMRAD8A3sC8BtDi8ACq3//Z";
constexpr const char* kGradientTitleBar =
    "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAA0JCgsKCA0LCgsODg0PEyAVExISEyccHhcgLikxMC4pLSwzOko+MzZGNywtQFdBRkxOUlNSMj5a"
    "YVpQYEpRUk//2wBDAQ4ODhMREyYVFSZPNS01T09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT0//wAAR"
    "CAAYAAgDASIAAhEBAxEB/8QAFgABAQEAAAAAAAAAAAAAAAAAAAMH/8QAFRABAQAAAAAAAAAAAAAAAAAAABL/xAAVAQEBAAAAAAAAAAAAAAAA"
    "AAACA//EABYRAQEBAAAAAAAAAAAAAAAAAAAREv/aAAwDAQACEQMRAD8A0uxCw8jULAWidf/Z";

std::string Xml(const std::string& utf8) {
  std::string out;
  EscapeHtmlAttribute(out, utf8.data(), utf8.size());
  return out;
}

// True when the bytes read as UTF-8 throughout.
bool IsUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto u = static_cast<unsigned char>(text[i]);
    const size_t n = u < 0x80 ? 1 : (u & 0xE0) == 0xC0 ? 2 : (u & 0xF0) == 0xE0 ? 3 : (u & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || (n > 1 && u < 0xC2) || i + n > text.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// A title or category text of the collection (UTF-8 when the book sorted the collection itself; a caller's titles
// may hold HTML character references; an HTML export of the collection before leaves them in the platform's
// character set, which is taken back to UTF-8): control characters dropped, character references of XML kept, any
// other "&" escaped, "<" and ">" escaped, so the text is well-formed XML content whatever it holds.
std::string XmlFromTitle(LSXLsiSession* session, const std::string& stored) {
  const std::string text = IsUtf8(stored) ? stored : BookUtf8(session, stored);
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) continue;
    // U+FFFE, U+FFFF and surrogate halves are no characters of XML: dropped, as control characters are
    if (c == '\xEF' && i + 2 < text.size() && text[i + 1] == '\xBF' && (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) {
      i += 2;
      continue;
    }
    if (c == '\xED' && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0xA0) {
      i += 2;
      continue;
    }
    if (c == '<') { out += "&lt;"; continue; }
    if (c == '>') { out += "&gt;"; continue; }
    if (c == '"') { out += "&quot;"; continue; }
    if (c != '&') { out += c; continue; }
    const size_t semi = text.find(';', i);
    bool kept = false;
    if (semi != std::string::npos && semi - i <= 10) {
      const std::string ref = text.substr(i + 1, semi - i - 1);
      if (ref == "amp" || ref == "lt" || ref == "gt" || ref == "quot" || ref == "apos") kept = true;
      else if (ref.size() > 1 && ref[0] == '#') {
        kept = true;
        const bool hex = ref[1] == 'x' || ref[1] == 'X';
        for (size_t k = hex ? 2 : 1; k < ref.size(); ++k)
          if (!(hex ? std::isxdigit(static_cast<unsigned char>(ref[k])) : std::isdigit(static_cast<unsigned char>(ref[k])))) kept = false;
        if (ref.size() == (hex ? 2u : 1u)) kept = false;
        // a reference is kept only to a character XML has (else its "&" is escaped and it reads as written)
        if (kept) {
          const unsigned long v = std::strtoul(ref.c_str() + (hex ? 2 : 1), nullptr, hex ? 16 : 10);  // at most 8 digits
          kept = v == 0x9 || v == 0xA || v == 0xD || (v >= 0x20 && v <= 0xD7FF) || (v >= 0xE000 && v <= 0xFFFD) ||
                 (v >= 0x10000 && v <= 0x10FFFF);
        }
      }
    }
    out += kept ? "&" : "&amp;";
  }
  return out;
}

// A text of the tables of contents: more than 72 characters are cut to 70 and an ellipsis.
std::string TocText(const std::string& utf8Xml) {
  // count characters (UTF-8 lead bytes; a reference counts as one)
  std::vector<size_t> starts;
  for (size_t i = 0; i < utf8Xml.size();) {
    starts.push_back(i);
    if (utf8Xml[i] == '&') {
      const size_t semi = utf8Xml.find(';', i);
      i = semi == std::string::npos ? i + 1 : semi + 1;
    } else {
      ++i;
      while (i < utf8Xml.size() && (static_cast<unsigned char>(utf8Xml[i]) & 0xC0) == 0x80) ++i;
    }
  }
  if (starts.size() <= kTocTextCut) return utf8Xml;
  return utf8Xml.substr(0, starts[kTocTextKeep]) + "&#8230;";
}

// One document entry of the book.
struct chapter_info {
  zelto_collection* entry = nullptr;
  std::string unid;     // 32 hexadecimal digits
  std::string title;    // XML text
  uint16_t indent = 0;
  bool linked = false;
  bool written = false;
  std::set<std::string> links;  // the UNIDs of the book's documents its chapter links to
  CategoryNode* category = nullptr;
  std::string File() const { return unid + ".xhtml"; }
  // The text shown for it: its title, else its UNID.
  std::string Shown() const { return title.empty() ? unid : title; }
};

// The text of one generated file, written as one archive entry.
struct book_file {
  std::string text;
  void Line(const std::string& line) {
    text += line;
    text += "\r\n";
  }
};

class BookWriter {
 public:
  BookWriter(ZeltoCollection* c, const std::string& options, CollectionLinkDataCallback link)
      : c_(c), s_(c->session), options_(options), link_(link) {}
  ~BookWriter() {
    c_->left_out_documents = nullptr;
    c_->linked_documents = nullptr;
  }
  BookWriter(const BookWriter&) = delete;
  BookWriter& operator=(const BookWriter&) = delete;

  NotesStatus Run(const std::string& path, ZeltoRTItem* front, ZeltoRTItem* end);
  // The status of the first document left out of the book (0: none).
  NotesStatus left_out() const { return left_out_; }
  // Documents left out by an earlier making of the book (logged then, with the first status): they get no chapter,
  // and no link leads to them.
  void LeaveOutAlready(const std::set<std::string>& unids, NotesStatus status) {
    left_out_earlier_ = unids;
    if (!unids.empty()) left_out_ = status;
  }
  // After Run: a chapter written links to a document left out, so the book was not finished; it is to be made
  // again without the documents of `unids`.
  bool must_make_again() const { return again_; }
  const std::set<std::string>& unids_left_out() const { return left_out_earlier_; }

 private:
  std::string Opt(const char* name, bool* found = nullptr) { return Option(s_, options_, name, found); }
  std::string Utf8Opt(const char* name, bool* found = nullptr) { return BookUtf8(s_, Opt(name, found)); }
  int AddFile(const std::string& name, const std::string& text) {
    const int st = ZipAddEntry(zip_, name.c_str(), text.data(), static_cast<uint32_t>(text.size()), 1, 1, 0);
    if (st != 0 && failed_ == 0) failed_ = st;
    return st;
  }
  int AddBase64(const std::string& name, const char* base64) {
    std::vector<uint8_t> bytes(std::strlen(base64));
    const uint32_t n = Base64Decode(base64, bytes.data(), static_cast<uint32_t>(bytes.size()),
                                    static_cast<uint32_t>(bytes.size()));
    const int st = ZipAddEntry(zip_, name.c_str(), bytes.data(), n, 1, 1, 0);
    if (st != 0 && failed_ == 0) failed_ = st;
    return st;
  }
  void ManifestItem(const std::string& href, const std::string& id, const std::string& type,
                    const char* properties = nullptr) {
    manifest_ += "    <item href=\"" + Xml(href) + "\" id=\"" + id + "\" media-type=\"" + type + "\"";
    if (properties != nullptr) manifest_ += std::string(" properties=\"") + properties + "\"";
    manifest_ += "/>\r\n";
  }
  bool RenderItemPage(ZeltoRTItem* item, const std::string& entry, uint16_t dbIndex, const char* page);
  bool RenderDocument(chapter_info& ch, uint32_t number);
  // A document that gets no chapter (it cannot be opened or read whole, its rendering failed): logged with its
  // UNID; the book is made without it and the export answers the first such status.
  void LeaveOut(const chapter_info& ch, NotesStatus status, const char* why);
  // The archive could not take an entry of this chapter whole (memory ran out): an entry of the book would be cut
  // or empty, so no book is written; logged once, with the chapter's UNID.
  void LogUnwritable(const chapter_info& ch);
  std::string HtmlHead(const std::string& title, bool epubPrefix);
  std::string ThemeHeader(const std::string& title);
  void WritePackage(const std::string& path);
  void WriteNavigation();
  void WriteNcx();
  void WriteMedia();
  std::vector<const chapter_info*> Listed() const {
    std::vector<const chapter_info*> out;
    for (const chapter_info& ch : chapters_)
      if (ch.written) out.push_back(&ch);
    return out;
  }
  bool ExpandedIn(const chapter_info& ch) const { return ch.indent < base_indent_ + expand_; }

  ZeltoCollection* c_;
  LSXLsiSession* s_;
  std::string options_;
  CollectionLinkDataCallback link_;
  zipstorage* zip_ = nullptr;
  int failed_ = 0;
  bool unwritable_ = false;
  NotesStatus left_out_ = NOERROR;
  std::set<std::string> left_out_earlier_;
  bool again_ = false;
  std::string lang_ = "en";
  std::string toc_title_;      // XML
  bool toc_ = false;
  uint32_t toc_after_ = 0;
  uint16_t expand_ = 1;
  uint16_t base_indent_ = 0;
  bool tocicon_ = false;
  bool theme_ = false;
  bool title_page_ = false;
  std::string cover_ext_;      // ".jpg", ".png", ".gif" of the cover entry written, or empty
  std::string cover_type_;
  bool front_ = false, end_ = false;
  std::vector<chapter_info> chapters_;
  std::vector<CategoryNode*> categories_;
  bool has_categories_ = false;
  _Image_Offset_Info* images_ = nullptr;
  std::vector<BookPicture> pictures_;
  int32_t icons_[4] = {0, 0, 0, 0};
  int32_t broken_ = 0;
  std::string extras_;
  std::string manifest_;
  std::string chapter_options_;
  std::string identifier_;
  std::string db_title_;
};

std::string BookWriter::HtmlHead(const std::string& title, bool epubPrefix) {
  std::string h = "<?xml version='1.0' encoding='utf-8'?>\r\n<!DOCTYPE html>\r\n<html xmlns=\"http://www.w3.org/1999/xhtml\"";
  if (epubPrefix) h += " xmlns:epub=\"http://www.idpf.org/2007/ops\"";
  h += " xml:lang=\"" + Xml(lang_) + "\" lang=\"" + Xml(lang_) + "\">\r\n<head>\r\n<meta charset=\"utf-8\"/>\r\n<title>" +
       title + "</title>\r\n<link rel=\"stylesheet\" type=\"text/css\" href=\"../css/stylesheet.css\"/>\r\n</head>\r\n";
  return h;
}

// The themed page header: the theme pictures as CSS backgrounds, the first database's title and the page title.
std::string BookWriter::ThemeHeader(const std::string& title) {
  return "<div class=\"theme\">\r\n<div class=\"theme-top\"></div>\r\n<div class=\"theme-bar\">" + db_title_ +
         "</div>\r\n<div class=\"theme-title\">" + title + "</div>\r\n</div>\r\n";
}

// A front or end page: its pictures and image resources gathered, then rendered into the entry. A page whose rich
// text or pictures cannot be read whole is left out as a chapter is (logged, the book's status tells of it): false,
// and nothing of it is written.
bool BookWriter::RenderItemPage(ZeltoRTItem* item, const std::string& entry, uint16_t dbIndex, const char* page) {
  const bool ready = ReadyRecords(item);
  if (ready) {
    item->default_chunk->ConvertBitmaps("");
    item->RecordsAsLoaded();
  }
  NotesStatus loaded = !ready || item->state->loaded == nullptr ? ERR_MEMORY : item->state->loaded->load_status;
  if (!ready && item->last_status != NOERROR) loaded = item->last_status;
  std::string why = loaded != NOERROR ? std::string("its rich text cannot be read whole") : PictureNotWhole(item);
  if (!why.empty()) {
    if (loaded == NOERROR) loaded = ERR_BAD_DATA;
    char text[256] = "";
    NotesErrorText(0, static_cast<NotesStatus>(loaded & 0x3FFF), text, sizeof text);
    LogLine(loaded, "VEXIL: the book's %s left out of the EPUB (%s): %s", page, why.c_str(), text);
    if (left_out_ == NOERROR) left_out_ = loaded;
    return false;
  }
  CollectImageOffsets(item, &images_, dbIndex);
  ORIGINATORID oid{};
  NotesGetNoteHeader(item->note, kNoteFieldOriginatorId, &oid);
  AddItemGraphicsToZip(item, zip_, "EPUB/images/", UnidText(UNIVERSALNOTEID{oid.File, oid.Note}), &images_, dbIndex,
                       &pictures_);
  // The page colour of the item's note: its form's when the note is a form, else its own.
  char colour[8] = "";
  if (NotesGetItemInfo(item->note, "$Info", nullptr, nullptr, nullptr, nullptr) == NOERROR)
    GetFormPaperColorText(item->note, colour);
  else
    GetPaperColorText(item->note, colour);
  std::string options = chapter_options_;
  if (std::strlen(colour) == 7 && NoCaseCmp(colour, "#ffffff") != 0) options += std::string(" bgcolor='") + colour + "'";
  item->default_chunk->GenerateHTMLToEPub(zip_, entry.c_str(), options.c_str(),
                                          static_cast<uint16_t>(options.size() > 0xFFFF ? 0xFFFF : options.size()),
                                          nullptr, nullptr, c_, nullptr, icons_, &broken_, images_, &oid, 0);
  return true;
}

void BookWriter::LeaveOut(const chapter_info& ch, NotesStatus status, const char* why) {
  if (status == NOERROR) status = ERR_BAD_DATA;
  char text[256] = "";
  NotesErrorText(0, static_cast<NotesStatus>(status & 0x3FFF), text, sizeof text);
  LogLine(status, "VEXIL: %s: left out of the EPUB (%s): %s", ch.unid.c_str(), why, text);
  if (left_out_ == NOERROR) left_out_ = status;
}

void BookWriter::LogUnwritable(const chapter_info& ch) {
  if (unwritable_) return;
  unwritable_ = true;
  LogLine(ERR_MEMORY, "VEXIL: %s: its chapter could not be written into the EPUB whole (archive status %d), so no "
          "EPUB is written", ch.unid.c_str(), zip_->write_failed);
}

// One document's chapter; false when it got none.
bool BookWriter::RenderDocument(chapter_info& ch, uint32_t number) {
  zelto_collection* e = ch.entry;
  if (left_out_earlier_.count(ch.unid) != 0) return false;
  // An entry that failed before this chapter is not this chapter's.
  if (zip_->write_failed != 0) unwritable_ = true;
  if (!c_->GetAvailableDatabase(&e->link.ReplicaID, 1) || c_->database_handles[c_->current_database] == NULLHANDLE) {
    LeaveOut(ch, kNoDatabase, "its database cannot be opened");
    return false;
  }
  const uint16_t slot = c_->current_database;
  const DBHANDLE db = c_->database_handles[slot];
  NOTEHANDLE note = NULLHANDLE;
  const NotesStatus opened = NotesOpenNoteByUnid(db, &e->link.Note, 0, &note);
  if (opened != NOERROR) {
    LeaveOut(ch, opened, "it cannot be opened");
    return false;
  }
  const int fault = g_collection_render_fault != nullptr ? g_collection_render_fault(number) : 0;
  bool done = false;
  ZeltoRTItem* item = nullptr;
  NOTEHANDLE temp = NULLHANDLE;
  try {
    item = new ZeltoRTItem(s_);
    std::string renderWith = Opt("RenderWithForm=");
    const bool formOff = NoCaseCmp(renderWith.c_str(), "No") == 0;
    const bool exact = NoCaseCmp(renderWith.c_str(), "Exact") == 0;
    std::string docOptions = chapter_options_;
    NotesStatus st = NOERROR;
    if (!formOff) {
      char form[133] = "";
      NotesGetItemText(note, "Form", form, sizeof form);
      NOTEHANDLE formNote = NULLHANDLE;
      char colour[8] = "", background[16] = "";
      if (form[0] != '\0' || (c_->RenderWithForm != nullptr && c_->RenderWithForm[0] != '\0'))
        formNote = c_->RenderFormHandle(form, exact ? "" : "-EPUB", colour, background);
      if (std::strlen(colour) == 7 && NoCaseCmp(colour, "#ffffff") != 0)
        docOptions += std::string(" bgcolor='") + colour + "'";
      if (background[0] != '\0') docOptions += std::string(" BackgroundImgNoteID='") + background + "'";
      if (fault == 2) {
        st = kNoDatabase;
      } else if (formNote != NULLHANDLE) {
        st = NotesCreateNote(db, &temp);
        if (st == NOERROR) st = item->CreateBackend(temp, "Body", 1);
        if (st == NOERROR) st = item->RenderNoteBackend(note, formNote, options_.c_str());
      } else {
        st = item->ConnectBackend(note, "Body", 1);
      }
      if (st != NOERROR) {
        char text[1024] = "";
        NotesErrorText(0, st, text, sizeof text);
        std::string message = ch.title.empty() ? std::string("RenderWithForm: ")
                                                : "RenderWithForm [" + ch.title + "]: ";
        message += text;
        if (message.size() > 1024) message.resize(1024);
        ReportHostMessage(message.c_str());
        LeaveOut(ch, st, "it cannot be rendered");
      }
    } else {
      st = item->ConnectBackend(note, NotesGetItemInfo(note, "BodyEpub", nullptr, nullptr, nullptr, nullptr) ==
                                              NOERROR ? "BodyEpub" : "Body", 1);
    }
    if (st == NOERROR && item->connected) {
      if (fault == 1) throw std::runtime_error("forced rendering fault");
      item->eval_note = note;
      if (item->default_chunk != nullptr) item->default_chunk->ConvertBitmaps("");
      item->RecordsAsLoaded();
      // A body that cannot be read whole gives no chapter (nor pictures or attachments): nothing of it is written.
      const NotesStatus loaded = item->state->loaded == nullptr ? ERR_MEMORY : item->state->loaded->load_status;
      if (loaded != NOERROR || item->default_chunk == nullptr) {
        LeaveOut(ch, loaded != NOERROR ? loaded : ERR_MEMORY, "its body cannot be read whole");
        delete item;
        if (temp != NULLHANDLE) NotesCloseNote(temp);
        NotesCloseNote(note);
        return false;
      }
      // A picture that cannot be read whole (kept in an attachment whose object is damaged or gone, or short of
      // segments) would be an entry of the book that is no picture, or none at all while the chapter shows it.
      if (const std::string why = PictureNotWhole(item); !why.empty()) {
        LeaveOut(ch, ERR_BAD_DATA, why.c_str());
        delete item;
        if (temp != NULLHANDLE) NotesCloseNote(temp);
        NotesCloseNote(note);
        return false;
      }
      c_->RaiseActOnResult(item);
      CollectImageOffsets(item, &images_, slot);
      if (icons_[2] == 0) {
        if (ZeltoRTChunk* links = item->DefineChunk("Doclink 1")) {
          if (links->Exists()) icons_[0] = icons_[1] = icons_[2] = icons_[3] = 1;
          delete links;
        }
      }
      ORIGINATORID oid{};
      NotesGetNoteHeader(note, kNoteFieldOriginatorId, &oid);
      // A picture that cannot be written would leave the chapter showing an entry the book does not hold.
      const NotesStatus pictures =
          AddItemGraphicsToZip(item, zip_, "EPUB/images/", ch.unid, &images_, slot, &pictures_);
      if (pictures != NOERROR) {
        LeaveOut(ch, pictures, "its pictures cannot be written");
        if (zip_->write_failed != 0) LogUnwritable(ch);
        delete item;
        if (temp != NULLHANDLE) NotesCloseNote(temp);
        NotesCloseNote(note);
        return false;
      }
      std::vector<char> extras(kEpubManifestSize, '\0');
      const BookPicturesScope attachmentPictures(s_);
      s_->globals->epub_manifest = extras.data();
      item->default_chunk->AddAttachmentsToZip(zip_, ("EPUB/xhtml/" + ch.unid).c_str());
      const std::string entry = "EPUB/xhtml/" + ch.File();
      const auto before = zip_->used;
      c_->linked_documents = &ch.links;
      item->default_chunk->GenerateHTMLToEPub(zip_, entry.c_str(), docOptions.c_str(),
                                              static_cast<uint16_t>(docOptions.size() > 0xFFFF ? 0xFFFF : docOptions.size()),
                                              nullptr, nullptr, c_, nullptr, icons_, &broken_, images_, &oid,
                                              static_cast<uint16_t>(slot + 1));
      c_->linked_documents = nullptr;
      s_->globals->epub_manifest = nullptr;
      extras_ += extras.data();
      // A chapter written with a complaint is in the book, so it is listed too; the complaint is logged.
      const NotesStatus rendered = item->default_chunk->status;
      done = rendered == NOERROR || zip_->used != before;
      if (!done) LeaveOut(ch, rendered, "its rendering failed");
      else if (rendered != NOERROR && rendered != kAlterQueryUnchanged)
        LeaveOut(ch, rendered, "its chapter was written in part");
      if (zip_->write_failed != 0) LogUnwritable(ch);
    }
  } catch (...) {
    s_->globals->epub_manifest = nullptr;
    c_->linked_documents = nullptr;
    LogLine(0, "%s: Catastrophic error while generating EPUB for rendered document. Operation aborted. [Line %d]",
            "VEXIL", __LINE__);
    LogLine(0, "[INF]UNID: %s", ch.unid.c_str());
    c_->document_error_mark = 42;
    if (left_out_ == NOERROR) left_out_ = kCatastrophic;
    done = false;
  }
  delete item;
  if (temp != NULLHANDLE) NotesCloseNote(temp);
  NotesCloseNote(note);
  return done;
}

NotesStatus BookWriter::Run(const std::string& path, ZeltoRTItem* front, ZeltoRTItem* end) {
  // 1. Preparation.
  const EntryTitleBlock* firstBlock = c_->first_entry != nullptr ? c_->first_entry->TitleBlock() : nullptr;
  const EntryTitleBlock* lastBlock = c_->last_entry != nullptr ? c_->last_entry->TitleBlock() : nullptr;
  if ((firstBlock == nullptr || firstBlock->title[0] == '\0') && (lastBlock == nullptr || lastBlock->title[0] == '\0')) {
    // The titles and categories come as UTF-8 unless the caller names a character set.
    std::string sortOptions = options_;
    bool charset = false;
    Option(s_, options_, "Charset=", &charset);
    if (!charset) sortOptions += " Charset='UTF-8'";
    c_->SortCollection(nullptr, nullptr, nullptr, sortOptions.c_str());
  }
  bool found = false;
  std::string includeToc = Opt("IncludeTOC=", &found);
  uint32_t tocMinimum = 1;
  if (found) {
    if (NoCaseCmp(includeToc.c_str(), "No") == 0) tocMinimum = 0;
    else if (NoCaseCmp(includeToc.c_str(), "Yes") == 0) tocMinimum = 1;
    else if (std::atol(includeToc.c_str()) > 0) tocMinimum = static_cast<uint32_t>(std::atol(includeToc.c_str()));
  }
  toc_ = tocMinimum != 0 && c_->document_count >= tocMinimum;
  if (toc_) toc_after_ = static_cast<uint32_t>(std::strtoul(Opt("TOCPositionAfter=").c_str(), nullptr, 10));
  expand_ = static_cast<uint16_t>(std::atoi(Opt("Expand=").c_str()));
  if (expand_ == 0) expand_ = 1;
  bool threadmap = false;
  const std::string threadmapValue = Opt("Threadmap=", &threadmap);
  tocicon_ = toc_ && threadmap && NoCaseCmp(threadmapValue.c_str(), "No") != 0;
  if (c_->first_entry == nullptr || !c_->GetAvailableDatabase(&c_->first_entry->link.ReplicaID, 1) ||
      c_->database_handles[c_->current_database] == NULLHANDLE)
    return kNoDatabase;
  const DBHANDLE firstDb = c_->database_handles[c_->current_database];
  const uint32_t interval = static_cast<uint32_t>(std::strtoul(Opt("ReportInterval=").c_str(), nullptr, 10));
  if (toc_) theme_ = !Opt("UseTheme=").substr(0, 63).empty();
  const std::string renderWith = Opt("RenderWithForm=");
  if (!renderWith.empty() && NoCaseCmp(renderWith.c_str(), "Yes") != 0 && NoCaseCmp(renderWith.c_str(), "No") != 0 &&
      NoCaseCmp(renderWith.c_str(), "Exact") != 0)
    c_->SetRenderWithForm(renderWith.c_str());
  std::string language = Utf8Opt("dc:language=");
  if (!language.empty()) lang_ = language;
  bool tocTitleFound = false;
  const std::string tocTitle = Utf8Opt("TOCTitle=", &tocTitleFound);
  toc_title_ = tocTitleFound ? Xml(tocTitle) : std::string("Table of Contents");
  if (theme_) {
    char info[kDbInfoSize] = "", title[128] = "";
    if (NotesGetDatabaseInfo(firstDb, info) == NOERROR) NotesParseDatabaseInfo(info, kDbInfoTitle, title, sizeof title);
    db_title_ = Xml(BookUtf8(s_, title));
  }
  // The chapters are whole XHTML documents; the renderer's thread map is left out of them (it would follow the
  // document's end and lead to pages the book does not hold).
  std::vector<char> chapterOptions(std::strlen(kChapterOptions) + options_.size() + 32, '\0');
  std::snprintf(chapterOptions.data(), chapterOptions.size(), "%s%s", kChapterOptions, options_.c_str());
  while (RemoveProperty(chapterOptions.data(), "Threadmap=")) {
  }
  chapter_options_ = chapterOptions.data();
  if (Opt("BrokenLinkURL=").empty()) chapter_options_ += " BrokenLinkURL=#";

  // The chapters to be, in the collection's order.
  for (zelto_collection* e = c_->first_entry; e != nullptr; e = e->next) {
    const UNIVERSALNOTEID& u = e->link.Note;
    if ((e->flags & kEntryDocument) == 0 ||
        (u.File.Innards[0] == 0 && u.File.Innards[1] == 0 && u.Note.Innards[0] == 0 && u.Note.Innards[1] == 0))
      continue;
    chapter_info ch;
    ch.entry = e;
    ch.unid = UnidText(u);
    ch.indent = e->indent;
    if (const EntryTitleBlock* b = e->TitleBlock()) {
      ch.title = XmlFromTitle(s_, b->title);
      ch.linked = b->linked_from != nullptr;
      ch.category = b->category;
    }
    chapters_.push_back(ch);
  }
  if (!chapters_.empty()) {
    base_indent_ = chapters_.front().indent;
    // The book's identifier is a name-based UUID of the chapters' UNIDs in order: the same documents in the same
    // order make the same book on every export, any other set or order another one.
    std::string unids;
    for (const chapter_info& ch : chapters_) unids += ch.unid;
    char uuid[kUuidTextSize];
    if (MD5NameUuid(kBookIdSpace, unids.data(), static_cast<uint32_t>(unids.size()), uuid) == 0)
      identifier_ = std::string("urn:uuid:") + uuid;
  }
  for (CategoryNode* n = c_->first_category; n != nullptr; n = n->next) {
    categories_.push_back(n);
    if (n->category1[0] != '\0') has_categories_ = true;
  }
  if (!has_categories_) categories_.clear();

  // 2. The archive.
  zipstorage zip(s_);
  zip_ = &zip;
  if (ZipCreate(&zip, 0, nullptr) != 0) return ERR_MEMORY;
  if (ZipAddEntry(&zip, "mimetype", "application/epub+zip", 20, 1, 1, 1) != 0) return ERR_IO;

  // 3. Front and end pages.
  if (front != nullptr && front->connected) {
    front_ = RenderItemPage(front, "EPUB/xhtml/FrontPages.xhtml", c_->current_database, "front pages") &&
             front->default_chunk != nullptr && front->default_chunk->status == NOERROR;
  }

  // 4. Chapters.
  c_->left_out_documents = &left_out_earlier_;
  uint32_t counted = 0;
  for (chapter_info& ch : chapters_) {
    ++counted;
    if (interval != 0 && (counted % interval == 0 || counted >= c_->document_count)) {
      char line[128];
      std::snprintf(line, sizeof line, "%lu of %lu rendered to EPUB", static_cast<unsigned long>(counted),
                    static_cast<unsigned long>(c_->document_count));
      ReportHostMessage(line);
      LogLine(0, "%s", line);
    }
    if (counted % 100 == 0 && NotesTaskShouldStop()) break;
    if (counted % 1000 == 0) ZeltoFreeUpExcess(s_, 0, 4096);
    ch.written = RenderDocument(ch, counted);
  }
  // A chapter that links to a document left out after it was written leads to no chapter: the book is made again,
  // without the documents left out.
  std::set<std::string> leftOut = left_out_earlier_;
  for (const chapter_info& ch : chapters_)
    if (!ch.written) leftOut.insert(ch.unid);
  for (const chapter_info& ch : chapters_) {
    if (!ch.written) continue;
    for (const std::string& target : ch.links) again_ = again_ || leftOut.count(target) != 0;
  }
  if (again_) {
    left_out_earlier_ = leftOut;
    FreeImageOffsets(images_);
    images_ = nullptr;
    return NOERROR;
  }
  if (end != nullptr && end->connected) {
    end_ = RenderItemPage(end, "EPUB/xhtml/EndPages.xhtml", c_->current_database, "end pages") &&
           end->default_chunk != nullptr && end->default_chunk->status == NOERROR;
  }

  // 5.-10. Fixed files, media, package, pages.
  book_file container;
  container.Line("<?xml version=\"1.0\"?>");
  container.Line("<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">");
  container.Line("   <rootfiles>");
  container.Line("      <rootfile full-path=\"EPUB/content.opf\" media-type=\"application/oebps-package+xml\"/>");
  container.Line("   </rootfiles>");
  container.Line("</container>");
  AddFile("META-INF/container.xml", container.text);
  book_file css;
  css.Line("@namespace h \"http://www.w3.org/1999/xhtml\";");
  for (const char* l : {"a {", "    color: inherit;", "    text-decoration: inherit;", "    cursor: default", "    }",
                        "a[href] {", "    color: blue;", "    text-decoration: underline;", "    cursor: pointer",
                        "    }", "ol.toc { list-style-type: none; }",
                        "div.titlepage { text-align: center; margin: 0pt; padding: 0pt; }",
                        "img.cover { height: 100%; }"})
    css.Line(l);
  // The theme: its two pictures as backgrounds of the page header.
  if (theme_)
    for (const char* l : {"div.theme { border: 1px solid #000000; background: rgb(206,225,252); }",
                          "div.theme-top { height: 24px; background-image: url(../icons/titlebarLeft.jpg); "
                          "background-repeat: repeat-x; }",
                          "div.theme-bar { background-image: url(../icons/GradientTitleBar.jpg); background-repeat: "
                          "repeat-x; color: rgb(128,128,128); font-family: Arial; }",
                          "div.theme-title { font-size: 140%; font-family: Arial; background: rgb(255,255,255); "
                          "border: 1px solid #e1e1e1; }"})
      css.Line(l);
  AddFile("EPUB/css/stylesheet.css", css.text);
  WriteMedia();
  const std::string titlePage = Utf8Opt("TitlePage=");
  if (!titlePage.empty()) {
    title_page_ = true;
    book_file t;
    t.text = HtmlHead(Xml(titlePage), false);
    t.Line("<body>");
    t.Line("<div class=\"titlepage\">");
    if (!cover_ext_.empty())
      t.Line("<img class=\"cover\" src=\"../images/cover" + cover_ext_ + "\" alt=\"" + Xml(titlePage) + "\"/>");
    t.Line("<p style=\"font-size: 1.4em;\"><b>" + Xml(titlePage) + "</b></p>");
    t.Line("</div>");
    t.Line("</body>");
    t.Line("</html>");
    AddFile("EPUB/xhtml/titlepage.xhtml", t.text);
  }
  WriteNavigation();
  WritePackage(path);
  WriteNcx();
  FreeImageOffsets(images_);
  images_ = nullptr;
  ZeltoFreeUpExcess(s_, 1, 4096);
  // An entry that could not be written whole (the chapters' pictures and pages are written straight into the
  // archive) makes the book unfit to hand on.
  if (failed_ == 0 && zip.write_failed != 0) failed_ = zip.write_failed;
  if (failed_ != 0) return ERR_IO;
  if (ZipCloseWriter(&zip) != 0) return ERR_IO;
  // 12. The book to the note named by both handle options, else to the path.
  const unsigned long dbHandle = std::strtoul(Opt("AttachDBHandle=").c_str(), nullptr, 10);
  const unsigned long noteHandle = std::strtoul(Opt("AttachNoteHandle=").c_str(), nullptr, 10);
  if (dbHandle != 0 && noteHandle != 0) {
    return ZipAttachToNote(&zip, static_cast<DBHANDLE>(dbHandle), static_cast<NOTEHANDLE>(noteHandle),
                           archives::AttachmentNameOf(archives::LastComponent(path)).c_str());
  }
  std::FILE* f = OpenExportFile(path.c_str(), "wb");
  const bool wrote = f != nullptr && std::fwrite(zip.buffer, 1, zip.used, f) == zip.used;
  if (f != nullptr && CloseExportFile(f, wrote) && wrote) return NOERROR;
  // The book is made whole in memory; only its file could not be written (no room, no such folder): said so.
  LogLine(ERR_IO, "VEXIL: The EPUB '%s' could not be written", path.c_str());
  return ERR_IO;
}

// Cover, icons, theme pictures and image resources.
void BookWriter::WriteMedia() {
  const std::string cover = Opt("CoverImg=");
  const std::string coverRes = Opt("CoverImgRes=");
  if (!cover.empty()) {
    std::string lower = cover;
    for (char& ch : lower) ch = static_cast<char>(FoldAsciiCase(ch));
    const char* ext = lower.find(".jp") != std::string::npos    ? ".jpg"
                      : lower.find(".png") != std::string::npos ? ".png"
                      : lower.find(".gif") != std::string::npos ? ".gif"
                                                                : nullptr;
    if (ext != nullptr) {
      const std::string file = ExportPath(cover.c_str());
      uint8_t head[16] = {};
      const char* type = nullptr;
      if (std::FILE* f = std::fopen(file.c_str(), "rb")) {
        const size_t n = std::fread(head, 1, sizeof head, f);
        std::fclose(f);
        type = ImageMediaTypeOf(head, n);
      }
      const std::string realExt = type == nullptr ? ext : std::strcmp(type, "image/png") == 0 ? ".png"
                                                     : std::strcmp(type, "image/gif") == 0 ? ".gif" : ".jpg";
      if (type != nullptr && ZipAddFile(s_, zip_, ("EPUB/images/cover" + realExt).c_str(), file.c_str()) == 0) {
        cover_ext_ = realExt;
        cover_type_ = type;
      }
    }
  } else if (!coverRes.empty()) {
    // The resource of the first database of the collection that holds it, under the name of its kind.
    for (uint16_t slot = 0; slot < kCollectionDbSlots && cover_ext_.empty(); ++slot) {
      const DBHANDLE db = c_->database_handles[slot];
      if (db == NULLHANDLE) continue;
      const char* type = ImageResourceMediaType(s_, db, coverRes);
      if (type == nullptr) continue;
      const std::string ext = std::strcmp(type, "image/png") == 0 ? ".png" : std::strcmp(type, "image/gif") == 0 ? ".gif" : ".jpg";
      const char* kind = nullptr;
      if (AddImageResourceEntry(s_, zip_, "EPUB/images/cover" + ext, db, coverRes, &kind) == 0) {
        cover_ext_ = ext;
        cover_type_ = type;
      }
    }
  }
  // Link icons where the chapters' references lead ("icons/" beside them); the broken-link icon always.
  static const char* const kIds[5] = {"dblink", "viewlink", "doclink", "anchorlink", "brokenlink"};
  const int32_t used[5] = {icons_[0], icons_[1], icons_[2], icons_[3], 1};
  for (int i = 0; i < 5; ++i) {
    const char* relative = nullptr;
    const char* base64 = nullptr;
    size_t length = 0;
    if (used[i] == 0 || !BuiltInLinkIcon(i, &relative, &base64, &length)) continue;
    const std::string entry = "EPUB/xhtml/" + std::string(relative);
    if (AddBase64(entry, std::string(base64, length).c_str()) == 0)
      ManifestItem(entry.substr(5), kIds[i], "image/gif");
  }
  if (tocicon_ && AddBase64("EPUB/icons/tocicon.gif", kTocIcon) == 0)
    ManifestItem("icons/tocicon.gif", "tocicon", "image/gif");
  if (theme_) {
    if (AddBase64("EPUB/icons/titlebarLeft.jpg", kTitlebarLeft) == 0)
      ManifestItem("icons/titlebarLeft.jpg", "titlebarLeft", "image/jpeg");
    if (AddBase64("EPUB/icons/GradientTitleBar.jpg", kGradientTitleBar) == 0)
      ManifestItem("icons/GradientTitleBar.jpg", "GradientTitleBar", "image/jpeg");
  }
  // Pictures of the chapters, then the image resources, each once.
  int k = 0;
  for (const BookPicture& p : pictures_) ManifestItem(p.entry.substr(5), "imgemb" + std::to_string(++k), p.media_type);
  std::set<std::string> written;
  k = 0;
  for (const _Image_Offset_Info* e = images_; e != nullptr; e = e->next) {
    if (e->resource_flag != 1 || e->db_index >= kCollectionDbSlots) continue;
    const DBHANDLE db = c_->database_handles[e->db_index];
    if (db == NULLHANDLE) continue;
    const std::string entry = ImageResourceEntry("EPUB/", static_cast<uint16_t>(e->db_index + 1), e->name);
    if (!written.insert(entry).second) continue;
    const char* type = nullptr;
    // A resource that is gone still has the chapter's reference: a placeholder answers it.
    int added = AddImageResourceEntry(s_, zip_, entry, db, e->name, &type);
    if (added == 1028) added = AddPlaceholderPicture(zip_, entry, &type);
    if (added == 0) ManifestItem(entry.substr(5), "imgres" + std::to_string(++k), type);
  }
  // The attachment pictures' items, their paths relative to the package.
  for (size_t at = extras_.find("href=\"EPUB/"); at != std::string::npos; at = extras_.find("href=\"EPUB/", at))
    extras_.erase(at + 6, 5);
  manifest_ += extras_;
}

void BookWriter::WriteNavigation() {
  // Category pages.
  if (toc_) {
    for (size_t n = 0; n < categories_.size(); ++n) {
      const CategoryNode* node = categories_[n];
      const std::string c1 = node->category1[0] != '\0' ? XmlFromTitle(s_, node->category1) : std::string("[n/a]");
      const std::string c2 = XmlFromTitle(s_, node->category2);
      const std::string label = c2.empty() ? c1 : c1 + " / " + c2;
      book_file p;
      p.text = HtmlHead("TOC - " + label, true);
      p.Line("<body>");
      if (theme_) p.text += ThemeHeader("Contents - " + label);
      p.Line("<nav epub:type=\"toc\" id=\"toc\">");
      p.Line("<h2>Contents - " + label + "</h2>");
      p.Line("<ol class=\"toc\">");
      for (int pass = 0; pass < 2; ++pass)
        for (const chapter_info* ch : Listed()) {
          if (ch->category != node || ch->linked != (pass == 1)) continue;
          std::string indent;
          for (uint16_t i = base_indent_; i < ch->indent; ++i) indent += "&#160;&#160;&#160;";
          p.Line("<li>" + indent + "<a href=\"" + ch->File() + "\">" +
                 TocText((ch->linked ? "Link: " : "") + ch->Shown()) + "</a></li>");
        }
      p.Line("</ol>");
      p.Line("</nav>");
      p.Line("</body>");
      p.Line("</html>");
      AddFile("EPUB/xhtml/toc" + std::to_string(n + 1) + ".xhtml", p.text);
    }
  }
  // The navigation document, always.
  book_file nav;
  nav.text = HtmlHead(categories_.empty() || !toc_ ? "EPub File Generated By Vexil" : "EPub File Generated By Vexil LSX",
                      true);
  nav.Line("<body>");
  if (theme_) nav.text += ThemeHeader(toc_title_);
  else nav.Line("<h1>" + toc_title_ + "</h1>");
  nav.Line("<nav epub:type=\"toc\" id=\"toc\">");
  nav.Line("<h2>" + toc_title_ + "</h2>");
  nav.Line("<ol>");
  const std::vector<const chapter_info*> listed = Listed();
  if (toc_ && !categories_.empty()) {
    for (size_t n = 0; n < categories_.size(); ++n) {
      const CategoryNode* node = categories_[n];
      const std::string c1 = node->category1[0] != '\0' ? XmlFromTitle(s_, node->category1) : std::string("[n/a]");
      const std::string c2 = XmlFromTitle(s_, node->category2);
      nav.Line("<li><a href=\"toc" + std::to_string(n + 1) + ".xhtml\">" + (c2.empty() ? c1 : c1 + " / " + c2) +
               "</a></li>");
    }
  } else {
    int depth = 0;
    bool open = false;
    for (const chapter_info* ch : listed) {
      if (ch->linked || !ExpandedIn(*ch)) continue;
      int level = ch->indent > base_indent_ ? ch->indent - base_indent_ : 0;
      if (level > depth + 1 || !open) level = open ? depth + 1 : 0;
      if (open && level > depth) {
        nav.Line("<ol>");
      } else if (open) {
        nav.Line("</li>");
        for (int d = depth; d > level; --d) nav.Line("</ol></li>");
      }
      depth = level;
      open = true;
      nav.text += std::string(static_cast<size_t>(3 * level), ' ') + "<li><a href=\"" + ch->File() + "\">" +
                  TocText(ch->Shown()) + "</a>\r\n";
    }
    if (open) {
      nav.Line("</li>");
      for (int d = depth; d > 0; --d) nav.Line("</ol></li>");
    }
    if (!open) nav.Line("<li><a href=\"nav.xhtml\">" + toc_title_ + "</a></li>");
  }
  nav.Line("</ol>");
  nav.Line("</nav>");
  nav.Line("</body>");
  nav.Line("</html>");
  AddFile("EPUB/xhtml/nav.xhtml", nav.text);
}

void BookWriter::WritePackage(const std::string& path) {
  std::string description = Utf8Opt("dc:description=");
  if (description.empty()) description = kDefaultDescription;
  std::string creator = Utf8Opt("dc:creator=");
  if (creator.empty()) creator = BookUserName(s_);
  std::string title = Xml(Utf8Opt("dc:title="));
  if (title.empty() && chapters_.size() == 1) title = chapters_.front().title;
  if (title.empty() && chapters_.size() != 1) title = "EPub File: " + Xml(BookUtf8(s_, path));
  if (title.empty()) title = "Untitled collection";
  const std::string producer = Utf8Opt("BookProducedBy=");
  char modified[32];
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(modified, sizeof modified, "%Y-%m-%dT%H:%M:%SZ", &utc);

  book_file opf;
  opf.Line("<?xml version='1.0' encoding='utf-8'?>");
  opf.Line("<package xmlns=\"http://www.idpf.org/2007/opf\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"");
  opf.Line("       version=\"3.0\" xml:lang=\"" + Xml(lang_) + "\" unique-identifier=\"uuid_id\">");
  opf.Line("  <metadata xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:opf=\"http://www.idpf.org/2007/opf\" "
           "xmlns:dcterms=\"http://purl.org/dc/terms/\">");
  opf.Line("    <dc:publisher>Vexil LSX</dc:publisher>");
  opf.Line("    <dc:description>" + Xml(description) + "</dc:description>");
  opf.Line("    <dc:language>" + Xml(lang_) + "</dc:language>");
  opf.Line(std::string("    <meta property=\"dcterms:modified\">") + modified + "</meta>");
  if (!creator.empty()) {
    opf.Line("    <dc:creator id=\"author\">" + Xml(creator) + "</dc:creator>");
    opf.Line("    <meta refines=\"#author\" property=\"role\" scheme=\"marc:relators\">aut</meta>");
  }
  opf.Line("    <dc:title>" + title + "</dc:title>");
  if (!cover_ext_.empty()) opf.Line("    <meta name=\"cover\" content=\"cover\"/>");
  if (!producer.empty()) {
    opf.Line("    <dc:contributor id=\"producer\">" + Xml(producer) + "</dc:contributor>");
    opf.Line("    <meta refines=\"#producer\" property=\"role\" scheme=\"marc:relators\">bkp</meta>");
  }
  opf.Line("    <dc:identifier id=\"uuid_id\">" + identifier_ + "</dc:identifier>");
  opf.Line("    <dc:subject>Notes/Duderu content</dc:subject>");
  opf.Line("  </metadata>");
  opf.Line("  <manifest>");
  if (!cover_ext_.empty())
    opf.Line("    <item href=\"images/cover" + cover_ext_ + "\" id=\"cover\" media-type=\"" + cover_type_ +
             "\" properties=\"cover-image\"/>");
  // The table-of-contents group: the navigation document and the category pages.
  std::string group = "    <item href=\"xhtml/nav.xhtml\" id=\"html_toc\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>\r\n";
  std::string spineGroup = toc_ ? "    <itemref idref=\"html_toc\"/>\r\n" : "";
  if (toc_) {
    for (size_t n = 1; n <= categories_.size(); ++n) {
      group += "    <item href=\"xhtml/toc" + std::to_string(n) + ".xhtml\" id=\"html_toc" + std::to_string(n) +
               "\" media-type=\"application/xhtml+xml\"/>\r\n";
      spineGroup += "    <itemref idref=\"html_toc" + std::to_string(n) + "\"/>\r\n";
    }
  }
  const std::vector<const chapter_info*> listed = Listed();
  const size_t groupAfter = toc_after_ > listed.size() ? listed.size() : toc_after_;
  std::string spine;
  if (title_page_) {
    opf.Line("    <item href=\"xhtml/titlepage.xhtml\" id=\"titlepage\" media-type=\"application/xhtml+xml\"/>");
    spine += "    <itemref idref=\"titlepage\"/>\r\n";
  }
  if (front_) {
    opf.Line("    <item href=\"xhtml/FrontPages.xhtml\" id=\"frontpages\" media-type=\"application/xhtml+xml\"/>");
    spine += "    <itemref idref=\"frontpages\"/>\r\n";
  }
  if (groupAfter == 0) {
    opf.text += group;
    spine += spineGroup;
  }
  for (size_t i = 0; i < listed.size(); ++i) {
    opf.Line("    <item href=\"xhtml/" + listed[i]->File() + "\" id=\"html" + std::to_string(i + 1) +
             "\" media-type=\"application/xhtml+xml\"/>");
    spine += "    <itemref idref=\"html" + std::to_string(i + 1) + "\"/>\r\n";
    if (groupAfter == i + 1) {
      opf.text += group;
      spine += spineGroup;
    }
  }
  if (end_) {
    opf.Line("    <item href=\"xhtml/EndPages.xhtml\" id=\"endpages\" media-type=\"application/xhtml+xml\"/>");
    spine += "    <itemref idref=\"endpages\"/>\r\n";
  }
  opf.text += manifest_;
  opf.Line("    <item href=\"css/stylesheet.css\" id=\"default_css\" media-type=\"text/css\"/>");
  opf.Line("    <item href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\" id=\"ncx\"/>");
  opf.Line("  </manifest>");
  opf.Line("  <spine toc=\"ncx\">");
  if (spine.empty()) spine = "    <itemref idref=\"html_toc\"/>\r\n";
  opf.text += spine;
  opf.Line("  </spine>");
  opf.Line("  <guide>");
  if (title_page_) opf.Line("    <reference href=\"xhtml/titlepage.xhtml\" type=\"cover\" title=\"Cover\"/>");
  if (front_) opf.Line("    <reference href=\"xhtml/FrontPages.xhtml\" type=\"title-page\" title=\"Title page\"/>");
  if (end_) opf.Line("    <reference href=\"xhtml/EndPages.xhtml\" type=\"epigraph\" title=\"Title page\"/>");
  opf.Line("    <reference href=\"xhtml/nav.xhtml\" type=\"toc\" title=\"Table of Contents\"/>");
  opf.Line("  </guide>");
  opf.Line("</package>");
  AddFile("EPUB/content.opf", opf.text);
}

void BookWriter::WriteNcx() {
  std::string docTitle = Xml(Utf8Opt("dc:title="));
  if (docTitle.empty() && chapters_.size() == 1) docTitle = chapters_.front().title;
  if (docTitle.empty()) docTitle = "Untitled collection";
  book_file ncx;
  ncx.Line("<?xml version=\"1.0\" encoding=\"utf-8\"?>");
  ncx.Line("<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\" xml:lang=\"" + Xml(lang_) + "\">");
  ncx.Line("  <head>");
  ncx.Line("    <meta content=\"" + identifier_ + "\" name=\"dtb:uid\"/>");
  ncx.Line("    <meta content=\"2\" name=\"dtb:depth\"/>");
  ncx.Line("    <meta content=\"Vexil LSX\" name=\"dtb:generator\"/>");
  ncx.Line("    <meta content=\"0\" name=\"dtb:totalPageCount\"/>");
  ncx.Line("    <meta content=\"0\" name=\"dtb:maxPageNumber\"/>");
  ncx.Line("  </head>");
  ncx.Line("  <docTitle>");
  ncx.Line("    <text>" + docTitle + "</text>");
  ncx.Line("  </docTitle>");
  ncx.Line("  <navMap>");
  int order = 0, ids = 0;
  // Points that lead to the same place share their play order.
  std::vector<std::pair<std::string, int>> orders;
  auto point = [&](const std::string& indent, const std::string& label, const std::string& src, bool close) {
    int play = 0;
    for (const auto& o : orders)
      if (o.first == src) play = o.second;
    if (play == 0) {
      play = ++order;
      orders.emplace_back(src, play);
    }
    ncx.Line(indent + "<navPoint id=\"vexl-" + std::to_string(++ids) + "\" playOrder=\"" + std::to_string(play) + "\">");
    ncx.Line(indent + "  <navLabel>");
    ncx.Line(indent + "    <text>" + label + "</text>");
    ncx.Line(indent + "  </navLabel>");
    ncx.Line(indent + "  <content src=\"" + src + "\"/>");
    if (close) ncx.Line(indent + "</navPoint>");
  };
  if (toc_) point("    ", toc_title_, "xhtml/nav.xhtml", true);
  if (toc_ && !categories_.empty()) {
    for (size_t n = 0; n < categories_.size(); ++n) {
      const CategoryNode* node = categories_[n];
      const std::string c1 = node->category1[0] != '\0' ? XmlFromTitle(s_, node->category1) : std::string("n/a");
      const std::string c2 = XmlFromTitle(s_, node->category2);
      const std::string src = "xhtml/toc" + std::to_string(n + 1) + ".xhtml";
      point("    ", c1, src, c2.empty());
      if (!c2.empty()) {
        point("      ", c2, src, true);
        ncx.Line("    </navPoint>");
      }
    }
  } else {
    const std::vector<const chapter_info*> listed = Listed();
    for (int pass = 0; pass < 2; ++pass) {
      int depth = -1;
      for (const chapter_info* ch : listed) {
        if (ch->linked != (pass == 1) || !ExpandedIn(*ch)) continue;
        int level = ch->indent > base_indent_ ? ch->indent - base_indent_ : 0;
        if (level > depth + 1) level = depth + 1;
        if (level > 31) level = 31;
        for (int d = depth; d >= level; --d) ncx.Line(std::string(static_cast<size_t>(4 + 2 * d), ' ') + "</navPoint>");
        depth = level;
        point(std::string(static_cast<size_t>(4 + 2 * level), ' '),
              TocText((ch->linked ? "Link: " : "") + ch->Shown()),
              "xhtml/" + ch->File(), false);
      }
      for (int d = depth; d >= 0; --d) ncx.Line(std::string(static_cast<size_t>(4 + 2 * d), ' ') + "</navPoint>");
    }
    if (order == 0) point("    ", toc_title_, "xhtml/nav.xhtml", true);
  }
  ncx.Line("  </navMap>");
  ncx.Line("</ncx>");
  AddFile("EPUB/toc.ncx", ncx.text);
}

}  // namespace

void ZeltoCollection::ExportToEPub(const char* path, const char* unused, const char* options, uint16_t length,
                                   CollectionLinkDataCallback link, ZeltoRTItem* front, ZeltoRTItem* end) {
  if (path != nullptr) {
    const std::string ext = archives::Extension(path);
    for (const char* refused : {".mht", ".eml", ".json", ".csv", ".htm", ".html"}) {
      if (NoCaseCmp(ext.c_str(), refused) != 0) continue;
      char message[512];
      std::snprintf(message, sizeof message, "VEXIL: Invalid extension '%s' for EPUB file. Should be '.epub'",
                    ext.c_str());
      ReportHostMessage(message);
      LogLine(0, "%s", message);
      status = kRefused;
      own_error = kBadExtension;
      return;
    }
  }
  SaveAsEPubInternal(path, unused, options, length, link, front, end);
}

void ZeltoCollection::SaveAsEPubInternal(const char* path, const char*, const char* options, uint16_t length,
                                         CollectionLinkDataCallback link, ZeltoRTItem* front, ZeltoRTItem* end) {
  // The export's own copy of the options: the caller's text is never changed.
  const std::string opts =
      options != nullptr ? std::string(options, length != 0 ? strnlen(options, length) : std::strlen(options)) : "";
  std::string target = path != nullptr && path[0] != '\0' ? ExportPath(path) : std::string();
  if (target.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    target = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/export.epub";
  }
  if (link != nullptr) link_data_callback = link;
  NotesStatus st = NOERROR;
  NotesStatus leftOut = NOERROR;
  // Made again (at most once for each document left out) while a chapter links to a document left out.
  std::set<std::string> unidsLeftOut;
  for (bool again = true; again;) {
    again = false;
    BookWriter writer(this, opts, link_data_callback);
    writer.LeaveOutAlready(unidsLeftOut, leftOut);
    try {
      st = writer.Run(target, front, end);
      leftOut = writer.left_out();
      again = st == NOERROR && writer.must_make_again();
      unidsLeftOut = writer.unids_left_out();
    } catch (...) {
      st = ERR_MEMORY;
    }
  }
  CloseAllDatabases();
  // The book was made without the documents left out (each logged by its UNID).
  if (st == NOERROR && leftOut != NOERROR) {
    status = leftOut;
    own_error = kExportError;
    return;
  }
  if (st != NOERROR) {
    LogLine(st, "VEXIL: EPUB '%s' not written", target.c_str());
    status = st;
    own_error = kExportError;
  }
}
