// The HTML page and MIME archive exports of a collection: the eight entry points and their engine,
// ZeltoCollection::SaveAsMIMEInternal.
//
// One run reads its own options, names its files from the output path, writes the contents pages (one per category
// and an index, or one list), then renders every document: one page or archive per document, or one single file
// holding them all with anchors and a navigation bar between them. Pages are built as rich text in scratch notes and
// written by the item exporters (HTML, or a MIME message for web and mail archives).
//
// Output goes to files named from the output path, or (without one) to the caller's buffer and text callback, or,
// for the attachment entry points, into memory and then onto a note as one attachment per output file.
//
// Files (B the base path, N its last component, S "_" unless N is empty, U the 32-digit UNID, E the extension):
//   document page        B S U E        (UseSubdirectory=Yes: B/U E, the folder B made first)
//   category page n      B S toc n E    (UseSubdirectory=Yes: B/toc n E)
//   category index       B E
//   contents list        the output path
//   single file          the output path (with IncludeTOC=, its contents list at its top)
#include <strings.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <unordered_set>
#include <vector>

#include "chunk/rtchunki.h"
#include "collection/archives.h"
#include "collection/collection.h"
#include "collection/collectioni.h"
#include "editing/alterinfo.h"
#include "export/mimewriter.h"
#include "export/outfile.h"
#include "media/attachments.h"
#include "media/imagechain.h"
#include "platform/api.h"
#include "platform/records/cdrecords.h"
#include "platform/store/objects.h"
#include "platform/store/store.h"
#include "platform/text/charset.h"
#include "platform/time/timedate.h"
#include "richtext/cdlist.h"
#include "richtext/itemcopy.h"
#include "richtext/loader.h"
#include "richtext/rtitemi.h"
#include "session/attachment.h"
#include "session/log.h"
#include "session/lsxsessi.h"
#include "session/base64.h"
#include "session/cnumbers.h"
#include "session/escape.h"
#include "session/itemtext.h"
#include "session/property.h"
#include "session/nocase.h"

namespace {

using archives::Option;

constexpr uint16_t kRefused = 1028;
constexpr uint16_t kBadExtension = 20017;
constexpr uint16_t kNotMade = 546;
constexpr uint16_t kNotRendered = 20014;
constexpr uint16_t kInterrupted = 257;
constexpr uint32_t kWorkBufferSize = 65406;
constexpr uint32_t kUnlimited = 0xFFFFFFFFu;
constexpr DWORD kOpenRawMime = 0x02000000;
constexpr const char* kHeading = "Justify='Center' Below='Double' ";
constexpr const char* kHeadingFont = "Bold 14pt";
constexpr const char* kList = "Justify='Left' Below='Single' ";
constexpr const char* kListFont = "Plain 10pt Default Sans Serif";
constexpr const char* kTextFont = "Plain 10pt";

constexpr const char* kHtmlMessage = "VEXIL: Invalid extension '%s' for HTML file.";
constexpr const char* kMailMessage = "VEXIL: Invalid extension '%s' for Mail Archive file. Should be '.eml'";
constexpr const char* kWebMessage = "VEXIL: Invalid extension '%s' for Web Archive file. Should be '.mht'";

// A title (in the platform's character set) as text of markup the renderer passes through unchanged: the
// characters beyond ASCII as character references, so the markup reads the same in any output character set;
// control characters left out; & < > " ' escaped.
std::string MarkupText(LSXLsiSession* session, const std::string& lmbcs) {
  std::string utf8(lmbcs.size() * 3 + 1, '\0');
  if (utf8.size() > 0xFFFE) utf8.resize(0xFFFE);
  utf8.resize(TranslateFromLMBCS(session, lmbcs.data(), static_cast<uint16_t>(lmbcs.size() < 4096 ? lmbcs.size() : 4096),
                                 utf8.data(), static_cast<uint16_t>(utf8.size()), CSID_UTF8, 0));
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const auto u = static_cast<unsigned char>(utf8[i]);
    if (u < 0x80) {
      if (u >= 0x20 && u != 0x7F) EscapeHtmlAttribute(out, utf8.data() + i, 1);
      ++i;
      continue;
    }
    const size_t n = (u & 0xE0) == 0xC0 ? 2 : (u & 0xF0) == 0xE0 ? 3 : (u & 0xF8) == 0xF0 ? 4 : 1;
    uint32_t cp = n == 2 ? u & 0x1F : n == 3 ? u & 0x0F : u & 0x07;
    bool whole = n > 1 && i + n <= utf8.size();
    for (size_t k = 1; whole && k < n; ++k) {
      const auto t = static_cast<unsigned char>(utf8[i + k]);
      whole = (t & 0xC0) == 0x80;
      cp = (cp << 6) | (t & 0x3F);
    }
    if (whole && cp >= 0xA0) out += "&#" + std::to_string(cp) + ";";
    i += whole ? n : 1;
  }
  return out;
}

// True (with the message reported and logged, 1028 / 20017 set) when the path's extension is one of the refused.
bool Refused(ZeltoCollection* c, const char* path, std::initializer_list<const char*> refused, const char* format) {
  if (path == nullptr) return false;
  const std::string ext = archives::Extension(path);
  for (const char* r : refused) {
    if (NoCaseCmp(ext.c_str(), r) != 0) continue;
    char message[512];
    std::snprintf(message, sizeof message, format, ext.c_str());
    ReportHostMessage(message);
    LogLine(0, "%s", message);
    c->status = kRefused;
    c->own_error = kBadExtension;
    return true;
  }
  return false;
}

const char* KindName(uint16_t kind) {
  return kind == 0 ? "HTML" : kind == 1 ? "Web Archive (.mht)" : "Mail Archive (.eml)";
}

std::string Unid(const UNIVERSALNOTEID& u) {
  char text[33];
  std::snprintf(text, sizeof text, "%08X%08X%08X%08X", u.File.Innards[1], u.File.Innards[0], u.Note.Innards[1],
                u.Note.Innards[0]);
  return text;
}

// Hundredths of a second from earlier to later, from the full date and time.
double Seconds(const TIMEDATE& later, const TIMEDATE& earlier) {
  const int64_t whole = NotesTimeDifference(&later, &earlier);
  const int64_t rest = ((static_cast<int64_t>(NotesTimeTicks(&later) % 100) -
                         static_cast<int64_t>(NotesTimeTicks(&earlier) % 100)) % 100 + 100) % 100;
  return static_cast<double>(whole * 100 + rest) / 100.0;
}

// A page under construction: a scratch note, its item and the chunk the page is built through.
struct page_item {
  NOTEHANDLE note = NULLHANDLE;
  ZeltoRTItem* item = nullptr;
  ZeltoRTChunk* chunk = nullptr;
};

// One output file made in memory (attachment entry points).
struct memory_file {
  std::string name;
  std::string bytes;
};

class ArchiveRun {
 public:
  ArchiveRun(ZeltoCollection* c, uint16_t kind) : c_(c), s_(c->session), kind_(kind != 0 && kind != 2 ? 1 : kind) {}
  ~ArchiveRun() {
    c_->left_out_documents = nullptr;
    c_->linked_documents = nullptr;
    c_->document_places = nullptr;
  }
  ArchiveRun(const ArchiveRun&) = delete;
  ArchiveRun& operator=(const ArchiveRun&) = delete;

  // Inputs of the run.
  std::string path;
  bool has_path = false;
  std::string content_type;
  bool has_content_type = false;
  std::string out_kind;
  bool has_out_kind = false;
  std::string options;
  std::string mime_options;
  bool mime_from_options = false;
  char* buffer = nullptr;       // the caller's buffer, or the engine's
  uint32_t* size = nullptr;     // the caller's length cell
  uint32_t used = 0;
  bool memory = false;          // outputs are made in memory (buffer, callback or attachments)
  std::vector<memory_file>* files = nullptr;  // attachment entry points: the outputs kept by name
  ZeltoRTItem* header = nullptr;
  ZeltoRTItem* footer = nullptr;

  void Run();
  // A document rendered (with its number in the pass) and the UNIDs of the run's documents it links to.
  struct rendered_document {
    zelto_collection* entry;
    uint32_t number;
    std::set<std::string> links;
    bool written;
  };
  // The status and own error of the first page that could not be written (0: none): that document is left out and
  // the run goes on.
  NotesStatus page_status = 0;
  uint16_t page_own_error = 0;

 private:
  std::string Opt(const char* name, bool* found = nullptr) { return Option(s_, options, name, found); }
  bool Fail(const char* prefix, NotesStatus st);
  bool MakePage(page_item& p, bool forDocuments);
  void DropPage(page_item& p);
  // `unid`: the document's, for a document's page (empty for other pages).
  bool WritePage(ZeltoRTItem* item, const std::string& target, const ORIGINATORID* originator, bool single,
                 const std::string& unid = std::string());
  void ReserveNames();
  void Deliver(const std::string& target, const std::string& bytes);
  std::string LinkTarget(const std::string& suffix, bool document) const;
  std::string FileOf(const std::string& suffix, bool inSubdirectory) const;
  // The name a document's page is written under. A run that hands its pages over as text has no file of its own,
  // but a page's saved pictures go into a folder named after it: the document's own folder in the attachment
  // folder (or image folder) the caller named.
  std::string PageTarget(const std::string& unid) const;
  void NewLine(ZeltoRTChunk* chunk);
  void ListLink(ZeltoRTChunk* chunk, const std::string& text, const std::string& target, uint16_t indent);
  void Title(ZeltoRTChunk* chunk);
  void ContentsPass();
  void CategoryPages();
  void IndexPage();
  void ContentsList(ZeltoRTChunk* chunk, bool capsuleLinks);
  void Survey();
  // Whether the document's body and attachments can be read whole; when not, it is logged and the run's status
  // tells of it.
  bool Readable(DBHANDLE db, NOTEID id, const std::string& unid);
  // A document found by its UNID that cannot be opened (a damaged stored value): logged, and the run's status tells
  // of it.
  void Unopenable(const std::string& unid, NotesStatus st);
  bool WillRender(const zelto_collection* e) const;
  void DocumentPass();
  // After the document pass: the pages that link to a document left out are made again, their links to it leading
  // nowhere; a page that cannot be made again is left out too (and so on, until no page links to one left out).
  void MendLinks();
  bool RenderAgain(rendered_document& r);
  void Progress(uint32_t number, const char* form, bool final);
  bool RenderDocument(zelto_collection* e, NOTEHANDLE doc, DBHANDLE db, const std::string& unid, const char* form);
  // The single file: the blocks that open and close the document of the current anchor.
  std::string CapsuleOpening() const;
  std::string CapsuleClosing() const;
  // The single file: the document of the current anchor could not be added (or only in part); its anchor stays, as
  // an empty block, so that every bar still leads somewhere, and its contents entry goes.
  void EmptyAnchor(bool opened);
  void SingleFile();

  ZeltoCollection* c_;
  LSXLsiSession* s_;
  uint16_t kind_;
  std::string ext_;
  std::string slash_;
  uint32_t image_limit_ = 0;
  bool subdir_ = false;
  uint16_t capsule_ = 2;
  bool chapters_ = false;
  uint32_t contents_ = 0;
  uint32_t interval_ = 0;
  bool exact_ = false;
  std::string base_;
  std::string name_part_;
  size_t options_end_ = 0;
  TIMEDATE start_{};
  TIMEDATE interval_start_{};
  int32_t links_ = 0;
  uint32_t number_ = 0;
  bool ended_ = false;
  NOTEHANDLE work_ = NULLHANDLE;
  // The documents the document pass will find (database and UNID), known before any contents page is written, so
  // that contents lists and the single file's links lead only to pages and anchors that are written.
  std::unordered_set<std::string> rendered_;
  bool surveyed_ = false;
  // The documents whose pages the document pass wrote: the contents pages, written after it, lead only to them.
  std::unordered_set<std::string> written_;
  bool last_written_ = false;
  // The documents rendered, in order; the UNIDs of the run's documents that have no page (or, in the single file,
  // no place) for a link to lead to.
  std::vector<rendered_document> rendered_documents_;
  std::set<std::string> left_out_;
  std::map<std::string, uint32_t> places_;  // the single file: each document's anchor number, by UNID
  // A run without a path: the folder named by AttachmentDirectory= (else empty), and whether a document's pictures
  // go into a folder of its own there (or in the one ImageDirectory= names).
  std::string page_folder_;
  bool own_folders_ = false;
  std::set<uint32_t> toc_written_;  // the category pages written (by number): the index page leads only to them
  uint32_t anchor_ = 0;         // the single file: the anchor number of the document being added
  uint32_t anchors_ = 0;        // and the number of documents it holds
  page_item single_;            // the single file under construction (capsule setting 1)
  bool single_ok_ = false;
  // The single file's contents entries by anchor number (the link markup as written), and the anchors whose
  // document could not be added: their entries are taken out when the file is finished.
  std::map<uint32_t, std::string> capsule_links_;
  std::vector<uint32_t> empty_anchors_;
  uint32_t failures_ = 0;
};

bool ArchiveRun::Fail(const char* prefix, NotesStatus st) {
  char text[1024] = "";
  NotesErrorText(0, static_cast<NotesStatus>(st & 0x3FFF), text, sizeof text);
  std::string message = std::string(prefix) + text;
  if (message.size() > 1024) message.resize(1024);
  ReportHostMessage(message.c_str());
  LogLine(0, "VEXIL: run not made: %s", message.c_str());
  c_->CloseAllDatabases();
  c_->status = kNotMade;
  c_->own_error = kBadExtension;
  ended_ = true;
  return false;
}

bool ArchiveRun::MakePage(page_item& p, bool forDocuments) {
  const DBHANDLE db = c_->database_handles[c_->current_database];
  const NotesStatus st = NotesCreateNote(db, &p.note);
  if (st != NOERROR) return Fail("RenderWithForm: ", st);
  p.item = new ZeltoRTItem(s_);
  const NotesStatus made = p.item->CreateBackend(p.note, "Body", 1);
  if (made != NOERROR || !p.item->connected) {
    delete p.item;
    p.item = nullptr;
    NotesCloseNote(p.note);
    p.note = NULLHANDLE;
    return Fail("CreateTOC: ", made != NOERROR ? made : ERR_MEMORY);
  }
  p.item->eval_note = forDocuments ? p.note : NULLHANDLE;
  p.item->suppress_messages = 1;
  suppress_messages_flag = 1;
  p.chunk = p.item->DefineChunk("Everything");
  return p.chunk != nullptr || Fail("CreateTOC: ", ERR_MEMORY);
}

void ArchiveRun::DropPage(page_item& p) {
  try {
    delete p.chunk;
    delete p.item;
  } catch (...) {
    LogLine(0, "[INF]Unable to clean up rich text item");
  }
  p.chunk = nullptr;
  p.item = nullptr;
  if (p.note != NULLHANDLE) NotesCloseNote(p.note);
  p.note = NULLHANDLE;
}

// The file name of an output with this suffix ("_<UNID>", "_toc1", ""), below the base path; document and category
// pages go into the subdirectory when it is on.
std::string ArchiveRun::FileOf(const std::string& suffix, bool inSubdirectory) const {
  if (!has_path) return "0";
  if (inSubdirectory && subdir_ && !name_part_.empty()) return base_ + "/" + suffix.substr(suffix.empty() ? 0 : 1) + ext_;
  return base_ + suffix + ext_;
}

std::string ArchiveRun::PageTarget(const std::string& unid) const {
  if (has_path || kind_ != 0 || !own_folders_) return FileOf((name_part_.empty() ? "" : "_") + unid, true);
  return (page_folder_.empty() ? std::string() : page_folder_ + "/") + unid + ext_;
}

// A link from one output file to another (all but document pages are in the folder of the base path); with the
// subdirectory on, a link to a document page leads into it.
std::string ArchiveRun::LinkTarget(const std::string& suffix, bool document) const {
  if (document && subdir_ && !name_part_.empty() && !suffix.empty()) return name_part_ + "/" + suffix.substr(1) + ext_;
  return name_part_ + suffix + ext_;
}

void ArchiveRun::Deliver(const std::string& target, const std::string& bytes) {
  if (files != nullptr) {
    const std::string name = archives::LastComponent(target);
    for (memory_file& f : *files)
      if (f.name == name) {
        f.bytes = bytes;  // a page made again
        return;
      }
    files->push_back({name, bytes});
    return;
  }
  for (size_t done = 0; done < bytes.size();) {
    const size_t piece = bytes.size() - done > 0xFFF0 ? 0xFFF0 : bytes.size() - done;
    c_->RaiseActOnText(bytes.data() + done, static_cast<uint16_t>(piece));
    done += piece;
  }
  if (buffer == nullptr) return;
  const uint32_t room = used + 1 < kWorkBufferSize ? kWorkBufferSize - 1 - used : 0;
  const uint32_t n = bytes.size() < room ? static_cast<uint32_t>(bytes.size()) : room;
  std::memcpy(buffer + used, bytes.data(), n);
  used += n;
  buffer[used] = '\0';
  // Without a text callback the buffer is the only place the output goes: what does not fit is a failure.
  if (n < bytes.size() && c_->text_callback == nullptr && c_->status == 0) {
    c_->status = ERR_MEMORY;
    c_->own_error = kBadExtension;
  }
}

// The page write: the item exporter of the archive kind, to the target file, or into memory. False when the page
// could not be written: it is logged and left out (the single file ends the run's success instead).
bool ArchiveRun::WritePage(ZeltoRTItem* item, const std::string& target, const ORIGINATORID* originator,
                           bool single, const std::string& unid) {
  const uint16_t dbIndex = static_cast<uint16_t>(c_->current_database + 1);
  const char* kindText = has_out_kind ? out_kind.c_str() : nullptr;
  const uint16_t length = static_cast<uint16_t>(options.size() > 0xFFFF ? 0xFFFF : options.size());
  const std::string& mimeOptions = mime_from_options ? options : mime_options;
  const uint16_t mimeLength = static_cast<uint16_t>(mimeOptions.size() > 0xFFFF ? 0xFFFF : mimeOptions.size());
  char* bytes = nullptr;
  size_t count = 0;
  std::FILE* stream = nullptr;
  if (memory) {
    stream = open_memstream(&bytes, &count);
    if (stream == nullptr) {
      if (c_->status == 0) c_->status = ERR_MEMORY;
      return false;
    }
  }
  uint16_t attachments = 0, images = 0;
  if (kind_ == 0) {
    item->SaveAsHTMLInternal(target.c_str(), kindText, options.c_str(), length, nullptr, nullptr, 1, c_, nullptr,
                             nullptr, nullptr, dbIndex, stream, &attachments, &images);
  } else {
    item->SaveAsMimeInternal(target.c_str(), has_content_type ? content_type.c_str() : nullptr, nullptr, kindText,
                             mimeOptions.c_str(), mimeLength, options.c_str(), length, nullptr, nullptr, 1, 1, c_,
                             nullptr, nullptr, single ? nullptr : originator, dbIndex, 0, stream, &attachments,
                             &images);
  }
  // The writer's own error alone (a file it could not open) is a failure too.
  const NotesStatus written = item->last_status != NOERROR ? item->last_status
                              : item->own_error != 0      ? ERR_FILE_OPEN
                                                          : NOERROR;
  if (stream != nullptr) {
    std::fclose(stream);
    if (written == NOERROR) Deliver(target, std::string(bytes, count));
    std::free(bytes);
  }
  if (written == NOERROR) return true;
  ++failures_;
  if (single) {
    LogLine(written, "VEXIL: Single file '%s' not written (own error %u)", target.c_str(),
            static_cast<unsigned>(item->own_error));
    if (c_->status == 0) {
      c_->status = written;
      c_->own_error = item->own_error;
    }
    return false;
  }
  // One page that cannot be rendered (a damaged document) does not cost the others theirs.
  char text[256] = "";
  NotesErrorText(0, static_cast<NotesStatus>(written & 0x3FFF), text, sizeof text);
  // A document is named by its UNID (a run into memory has no file name to tell).
  if (!unid.empty())
    LogLine(written, "VEXIL: %s: '%s' not written, left out of the run (own error %u): %s", unid.c_str(),
            target.c_str(), static_cast<unsigned>(item->own_error), text);
  else
    LogLine(written, "VEXIL: '%s' not written, left out of the run (own error %u): %s", target.c_str(),
            static_cast<unsigned>(item->own_error), text);
  if (page_status == 0) {
    page_status = written;
    page_own_error = item->own_error;
  }
  return false;
}

// The names this run will write for itself (pages, contents pages, the navigation bar), kept from the names the
// documents choose for their attachments, whichever document comes first.
void ArchiveRun::ReserveNames() {
  ExportFileSet* set = CurrentExportFiles(s_);
  if (set != nullptr && !has_path && own_folders_ && !page_folder_.empty()) {
    // Pages handed over as text: each document's pictures go into a folder named by its UNID.
    set->Reserve(page_folder_ + "/", [](const std::string& leaf) {
      if (leaf.size() != 32) return false;
      for (const char ch : leaf)
        if (!std::isxdigit(static_cast<unsigned char>(ch))) return false;
      return true;
    });
  }
  if (set == nullptr || !has_path || memory) return;
  const std::string sep = name_part_.empty() ? "" : "_";
  const std::string stem = name_part_ + sep;
  const std::string ext = ext_;
  auto isUnid = [](const std::string& t, size_t from, size_t count) {
    if (count != 32) return false;
    for (size_t i = from; i < from + count; ++i)
      if (!std::isxdigit(static_cast<unsigned char>(t[i]))) return false;
    return true;
  };
  auto isToc = [](const std::string& t, size_t from, size_t count) {
    if (count < 4 || t.compare(from, 3, "toc") != 0) return false;
    for (size_t i = from + 3; i < from + count; ++i)
      if (!std::isdigit(static_cast<unsigned char>(t[i]))) return false;
    return true;
  };
  const size_t slash = base_.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : base_.substr(0, slash + 1);
  const std::string output = archives::LastComponent(path);
  const bool documentsHere = !(subdir_ && !name_part_.empty());
  // A page's pictures go into the folder named as the page without its extension: that name is the run's too.
  set->Reserve(folder, [=](const std::string& leaf) {
    if (leaf == output || leaf == name_part_ + ext || leaf == name_part_ || leaf == "capsulenavbar.jpg") return true;
    if (leaf.size() <= stem.size() || leaf.compare(0, stem.size(), stem) != 0) return false;
    if (documentsHere && isUnid(leaf, stem.size(), leaf.size() - stem.size())) return true;
    if (leaf.size() <= stem.size() + ext.size() || leaf.compare(leaf.size() - ext.size(), ext.size(), ext) != 0)
      return isToc(leaf, stem.size(), leaf.size() - stem.size());
    const size_t middle = leaf.size() - stem.size() - ext.size();
    return isToc(leaf, stem.size(), middle) || (documentsHere && isUnid(leaf, stem.size(), middle));
  });
  if (!documentsHere)
    set->Reserve(base_ + "/", [=](const std::string& leaf) {
      if (isUnid(leaf, 0, leaf.size())) return true;
      return leaf.size() > ext.size() && leaf.compare(leaf.size() - ext.size(), ext.size(), ext) == 0 &&
             isUnid(leaf, 0, leaf.size() - ext.size());
    });
}

// The newline rule of contents lists: a paragraph break after every tenth link, else a line break.
void ArchiveRun::NewLine(ZeltoRTChunk* chunk) {
  if (links_ % 10 == 0) chunk->AppendNewLines(0, 1);
  else chunk->AppendNewLines(1, 0);
}

void ArchiveRun::ListLink(ZeltoRTChunk* chunk, const std::string& text, const std::string& target, uint16_t indent) {
  if (indent > 0) {
    const std::string blanks(static_cast<size_t>(indent) * 2, ' ');
    chunk->AppendText(blanks.c_str(), static_cast<uint16_t>(blanks.size()), kTextFont);
  }
  const std::string shown = text.empty() ? target : text;
  chunk->AppendLink(shown.c_str(), static_cast<uint16_t>(shown.size()), target.c_str(), nullptr, nullptr, nullptr, 0,
                    nullptr, 0, nullptr, 0);
}

// The title of an index page or contents list: TOCTitle=, or "Table of Contents", cut to 95 characters.
void ArchiveRun::Title(ZeltoRTChunk* chunk) {
  bool found = false;
  std::string title = Opt("TOCTitle=", &found);
  if (!found) title = "Table of Contents";
  if (title.size() > 95) title.resize(95);
  if (title.empty()) return;
  chunk->AppendParagraph(kHeading, kHeadingFont, nullptr, 0);
  chunk->AppendText(title.c_str(), static_cast<uint16_t>(title.size()), kHeadingFont);
}

void ArchiveRun::ContentsPass() {
  bool categories = false;
  for (CategoryNode* n = c_->first_category; n != nullptr; n = n->next)
    if (n->category1[0] != '\0' || n->category2[0] != '\0') categories = true;
  if (categories) {
    CategoryPages();
    if (!ended_) IndexPage();
    return;
  }
  page_item p;
  if (!MakePage(p, false)) return;
  ContentsList(p.chunk, false);
  WritePage(p.item, has_path ? path : "0", nullptr, false);
  ++c_->done_counter;
  DropPage(p);
}

void ArchiveRun::CategoryPages() {
  const std::string sep = name_part_.empty() ? "" : "_";
  uint32_t n = 0;
  bool prefixFound = false;
  const std::string prefix = Opt("TOCPrefix=", &prefixFound);
  for (CategoryNode* node = c_->first_category; node != nullptr && !ended_; node = node->next) {
    ++n;
    page_item p;
    if (!MakePage(p, false)) return;
    c_->document_error_mark = 0;
    try {
      p.chunk->AppendParagraph(kHeading, kHeadingFont, nullptr, 0);
      std::string heading = prefixFound ? prefix : "Contents - ";
      heading += node->category1[0] != '\0' ? node->category1 : "[n/a]";
      if (node->category2[0] != '\0') heading += std::string(" / ") + node->category2;
      if (!heading.empty()) {
        p.chunk->AppendParagraph(kHeading, kHeadingFont, nullptr, 0);
        p.chunk->AppendText(heading.c_str(), static_cast<uint16_t>(heading.size()), kHeadingFont);
      }
      p.chunk->AppendParagraph(kList, kListFont, nullptr, 0);
      for (int sweep = 0; sweep < 2; ++sweep) {
        for (zelto_collection* e = node->first_entry; e != nullptr;) {
          const EntryTitleBlock* b = e->TitleBlock();
          if (b == nullptr) break;
          if ((b->linked_from != nullptr) == (sweep == 1) && WillRender(e)) {
            ++links_;
            const std::string text = sweep == 1 ? std::string("Link: ") + b->title : std::string(b->title);
            ListLink(p.chunk, text, LinkTarget(sep + Unid(e->link.Note), true), e->indent);
            NewLine(p.chunk);
          }
          e = b->next_in_category;
        }
      }
      if (WritePage(p.item, FileOf(sep + "toc" + std::to_string(n), false), nullptr, false))
        toc_written_.insert(n);
      if (c_->log_file != nullptr && c_->logging_level >= 2)
        std::fputs("Completed rendering table of contents.\n", c_->log_file);
    } catch (...) {
      LogLine(kInterrupted, "%s: Catastrophic error while rendering table of contents. Operation aborted. [Line %d]",
              "VEXIL", __LINE__);
      if (c_->log_file != nullptr && c_->logging_level >= 1)
        std::fputs("Catastrophic error while rendering table of contents. Operation aborted.\n", c_->log_file);
      c_->document_error_mark = 1;
      suppress_messages_flag = 0;
    }
    DropPage(p);
  }
}

void ArchiveRun::IndexPage() {
  const std::string sep = name_part_.empty() ? "" : "_";
  page_item p;
  if (!MakePage(p, false)) return;
  try {
    Title(p.chunk);
    p.chunk->AppendParagraph(kList, kListFont, nullptr, 0);
    links_ = 0;
    std::string previous;
    uint32_t n = 0;
    for (CategoryNode* node = c_->first_category; node != nullptr; node = node->next) {
      ++n;
      const std::string target = LinkTarget(sep + "toc" + std::to_string(n), false);
      // A category page that was not written is named without a link.
      const bool written = toc_written_.count(n) != 0;
      auto entry = [&](const std::string& text) {
        if (written) ListLink(p.chunk, text, target, 0);
        else p.chunk->AppendText(text.c_str(), static_cast<uint16_t>(text.size()), kTextFont);
      };
      const std::string cat1 = node->category1;
      const std::string cat2 = node->category2;
      if (!cat1.empty() && cat1 != previous) {
        if (!cat2.empty()) p.chunk->AppendText(cat1.c_str(), static_cast<uint16_t>(cat1.size()), kTextFont);
        else entry(cat1);
        ++links_;
        previous = cat1;
      }
      if (!cat2.empty()) {
        p.chunk->AppendText("  ", 2, kTextFont);
        entry(cat2);
        ++links_;
      } else if (cat1.empty()) {
        // The documents without a category.
        entry("[n/a]");
        ++links_;
      }
      NewLine(p.chunk);
    }
    WritePage(p.item, FileOf("", false), nullptr, false);
  } catch (...) {
    LogLine(kInterrupted, "%s: Catastrophic error while rendering table of contents. Operation aborted. [Line %d]",
            "VEXIL", __LINE__);
    if (c_->log_file != nullptr && c_->logging_level >= 1)
      std::fputs("Catastrophic error while rendering table of contents.\n", c_->log_file);
    c_->document_error_mark = 42;
    suppress_messages_flag = 0;
  }
  DropPage(p);
}

// The contents list without categories: the header item, the title, a link per document (to its file, or to its
// anchor in the single file), the footer item.
void ArchiveRun::ContentsList(ZeltoRTChunk* chunk, bool capsuleLinks) {
  const std::string sep = name_part_.empty() ? "" : "_";
  if (!capsuleLinks && header != nullptr && header->connected) {
    chunk->AppendRTItem(header);
    chunk->AppendParagraph(kList, kListFont, nullptr, 0);
  }
  Title(chunk);
  chunk->AppendParagraph(kList, kListFont, nullptr, 0);
  links_ = 0;
  NotesCurrentTime(&interval_start_);
  uint32_t position = 0;
  for (zelto_collection* e = NextCollectionDocument(c_->first_entry, 1, 1); e != nullptr;
       e = NextCollectionDocument(e, 0, 1)) {
    if (!WillRender(e)) continue;
    ++position;
    std::string text;
    if (const EntryTitleBlock* b = e->TitleBlock()) {
      text = b->linked_from != nullptr ? std::string("Link: ") + b->title : std::string(b->title);
    } else if (const LateBoundViewBlock* v = e->ViewBlock()) {
      if (!c_->GetAvailableDatabase(&e->link.ReplicaID, 1)) continue;
      const DBHANDLE db = c_->database_handles[c_->current_database];
      NOTEID id = 0;
      NOTEHANDLE doc = NULLHANDLE;
      if (db == NULLHANDLE || NotesGetNoteInfoByUnid(db, &e->link.Note, &id, nullptr, nullptr, nullptr) != NOERROR ||
          NotesOpenNoteWithOptions(db, id, kOpenRawMime, 0, nullptr, &doc) != NOERROR)
        continue;
      char form[64] = "", title[64] = "";
      NotesGetItemText(doc, "Form", form, sizeof form);
      const bool other = v->form[0] != '\0' && NoCaseCmp(form, v->form) != 0;
      if (!other && NotesGetItemText(doc, "Title", title, sizeof title) == 0)
        NotesGetItemText(doc, "Subject", title, sizeof title);
      NotesCloseNote(doc);
      if (other) continue;
      text = title;
      if (text.empty()) text = "Document " + std::to_string(links_ + 2);
    } else {
      continue;
    }
    ++links_;
    if (capsuleLinks) {
      // A link to the document's anchor in the same file, as markup the renderer passes through.
      // Each in a paragraph of its own, so that it stays one text run.
      std::string markup = "[";
      for (uint16_t i = 0; i < e->indent; ++i) markup += "&nbsp;&nbsp;";
      std::string link = "<a href=\"#capsuleDoc" + std::to_string(position) + "\">";
      link += MarkupText(c_->session, text);
      link += "</a>";
      capsule_links_[position] = link;
      markup += link + "]";
      chunk->AppendParagraph(kList, kListFont, nullptr, 0);
      chunk->AppendText(markup.c_str(), static_cast<uint16_t>(markup.size()), kTextFont);
    } else {
      ListLink(chunk, text, LinkTarget(sep + Unid(e->link.Note), true), e->indent);
      NewLine(chunk);
    }
  }
  if (!capsuleLinks && footer != nullptr && footer->connected) {
    chunk->AppendNewLines(0, 1);
    chunk->AppendRTItem(footer);
  }
}

void ArchiveRun::Progress(uint32_t number, const char* form, bool final) {
  if (interval_ == 0 || c_->last_entry == nullptr) return;
  if (!final && number % interval_ != 0 && number <= c_->document_count) return;
  char line[512];
  const LateBoundViewBlock* v = c_->first_entry != nullptr ? c_->first_entry->ViewBlock() : nullptr;
  if (v != nullptr && c_->done_counter < c_->document_count && (v->key[0] != '\0' || v->form[0] != '\0')) {
    std::snprintf(line, sizeof line,
                  "%ld of %ld rows in view, %ld documents rendered to %s. Only those matching %s were exported.",
                  static_cast<long>(number), static_cast<long>(c_->document_count),
                  static_cast<long>(c_->done_counter), KindName(kind_), v->key[0] != '\0' ? "key" : "form");
  } else if (final) {
    std::snprintf(line, sizeof line, "%ld of %ld documents rendered to %s", static_cast<long>(number),
                  static_cast<long>(c_->document_count), KindName(kind_));
  } else {
    TIMEDATE now{};
    NotesCurrentTime(&now);
    FormatC(line, sizeof line,
            "%ld of %ld documents rendered to %s after %3.2f total seconds, %3.2f seconds this interval "
            "[form: %s]",
            static_cast<long>(number), static_cast<long>(c_->document_count), KindName(kind_), Seconds(now, start_),
            Seconds(now, interval_start_), form);
    interval_start_ = now;
  }
  ReportHostMessage(line);
  LogLine(0, "%s", line);
}

// One document of the document pass, rendered and written (settings 0 and 2) or added to the single file (1).
// False when the run must end.
bool ArchiveRun::RenderDocument(zelto_collection* e, NOTEHANDLE doc, DBHANDLE db, const std::string& unid,
                                const char* form) {
  const EntryTitleBlock* block = e->TitleBlock();
  const std::string title = block != nullptr ? block->title : "";
  const int fault = g_collection_render_fault != nullptr ? g_collection_render_fault(number_) : 0;
  const bool native = GetPropertyYesNo(options.c_str(), "NativeRender=", s_->scratch3, 0) != 0;
  // The form.
  char formName[133] = "";
  NotesGetItemText(doc, "Form", formName, sizeof formName);
  NOTEHANDLE formNote = NULLHANDLE;
  char colour[8] = "", background[16] = "";
  if (formName[0] != '\0' || (c_->RenderWithForm != nullptr && c_->RenderWithForm[0] != '\0'))
    formNote = c_->RenderFormHandle(formName, exact_ ? "" : kind_ == 0 ? "-HTML" : kind_ == 1 ? "-MHT" : "-EML",
                                    colour, background);
  if (std::strlen(colour) == 7 && NoCaseCmp(colour, "#ffffff") != 0) options += std::string(" bgcolor='") + colour + "'";
  if (background[0] != '\0') options += std::string(" BackgroundImgNoteID='") + background + "'";

  ZeltoRTItem* item = new ZeltoRTItem(s_);
  NOTEHANDLE temp = NULLHANDLE;
  NotesStatus st = NOERROR;
  if (fault == 2) {
    st = kNotMade;
  } else if (formNote != NULLHANDLE || native) {
    st = NotesCreateNote(db, &temp);
    if (st == NOERROR) st = item->CreateBackend(temp, "Body", 1);
    if (st == NOERROR) st = item->RenderNoteBackend(doc, formNote, options.c_str());
  } else {
    st = item->ConnectBackend(doc, "Body", 1);
  }
  last_written_ = false;
  if (st != NOERROR) {
    char text[1024] = "";
    NotesErrorText(0, static_cast<NotesStatus>(st & 0x3FFF), text, sizeof text);
    std::string message = title.empty() ? std::string("RenderWithForm: ") : "RenderWithForm [" + title + "]: ";
    message += text;
    if (message.size() > 1024) message.resize(1024);
    ReportHostMessage(message.c_str());
    // The document is left out: logged by its UNID, and the run's status tells of it.
    LogLine(st, "VEXIL: %s: no item to render, left out of the run: %s", unid.c_str(), text);
    if (page_status == 0) {
      page_status = st;
      page_own_error = kNotRendered;
    }
  }
  bool keepGoing = true;
  bool pageWritten = true;
  bool capsule_opened = false;  // the single file: the document's opening block is in it
  bool capsule_added = false;   // and the whole document
  if (st == NOERROR && item->connected) {
    try {
      item->eval_note = doc;
      item->suppress_messages = 1;
      suppress_messages_flag = 1;
      if (fault == 1) throw std::runtime_error("forced rendering fault");
      if (capsule_ == 1) {
        // The single file: the document's opening block, its rich text, its closing block.
        if (single_ok_) {
          char markup[1200];
          std::snprintf(markup, sizeof markup, "[<!--$hDB=%ld$unid=%s-->]", static_cast<long>(db), unid.c_str());
          const std::string open = CapsuleOpening();
          ZeltoRTChunk* ch = single_.chunk;
          NotesStatus added = ch->AppendParagraph(kList, kListFont, nullptr, 0);
          if (added == NOERROR) added = ch->AppendText(markup, static_cast<uint16_t>(std::strlen(markup)), kTextFont);
          if (added == NOERROR) added = ch->AppendParagraph(kList, kListFont, nullptr, 0);
          if (added == NOERROR) added = ch->AppendText(open.c_str(), static_cast<uint16_t>(open.size()), kTextFont);
          if (added == NOERROR) added = ch->AppendParagraph(kList, kListFont, nullptr, 0);
          capsule_opened = added == NOERROR;
          NotesStatus copied = NOERROR;
          if (added == NOERROR) copied = ch->AppendRTItem(item);
          if (added == NOERROR && copied == NOERROR) {
            const std::string close = CapsuleClosing();
            ch->AppendParagraph(kList, kListFont, nullptr, 0);
            ch->AppendText(close.c_str(), static_cast<uint16_t>(close.size()), kTextFont);
            capsule_added = true;
            last_written_ = true;
          } else if (added == NOERROR) {
            // The document's rich text could not be copied (a table or hotspot that never ends, damaged records):
            // the copy that failed left the single file as it was, so the document alone is left out, in its own
            // name, and its place stays an empty block.
            char text[256] = "";
            NotesErrorText(0, static_cast<NotesStatus>(copied & 0x3FFF), text, sizeof text);
            LogLine(copied, "VEXIL: %s: cannot be added to the single file, left out: %s", unid.c_str(), text);
            if (page_status == 0) {
              page_status = copied;
              page_own_error = kNotRendered;
            }
          } else {
            // The single file is given up (no file is written): the caller learns it from the status.
            single_ok_ = false;
            LogLine(added, "VEXIL: Single file not written: document %s could not be added to it", unid.c_str());
            if (c_->status == 0) {
              c_->status = added;
              c_->own_error = kNotRendered;
            }
          }
        }
      } else {
        if (item->default_chunk == nullptr) item->DefineChunk("Everything");
        if (item->default_chunk != nullptr) item->default_chunk->ConvertBitmaps("");
        c_->RaiseActOnResult(item);
        ORIGINATORID oid{};
        NotesGetNoteHeader(doc, kNoteFieldOriginatorId, &oid);
        pageWritten = WritePage(item, PageTarget(unid), &oid, false, unid);
        last_written_ = pageWritten;
      }
      if (c_->log_file != nullptr && c_->logging_level >= 1)
        std::fprintf(c_->log_file, pageWritten ? "%s: processed successfully\n" : "%s: not written, left out\n",
                     unid.c_str());
    } catch (...) {
      LogLine(kInterrupted, "%s: Catastrophic error while generating %s for rendered document. Operation aborted. "
              "[Line %d]", "VEXIL", kind_ == 0 ? "HTML" : "MIME", __LINE__);
      LogLine(0, "[INF]UNID: %s", unid.c_str());
      if (c_->log_file != nullptr && c_->logging_level >= 1)
        std::fprintf(c_->log_file, "%s: Catastrophic error while rendering %s.\n", unid.c_str(),
                     kind_ == 0 ? "HTML" : "MIME");
      c_->document_error_mark = 42;
      suppress_messages_flag = 0;
    }
  }
  // A document of the single file that is not in it (no item to render, a rendering that threw) keeps its anchor
  // as an empty block; the single file given up needs none.
  if (capsule_ == 1 && single_ok_ && !capsule_added) EmptyAnchor(capsule_opened);
  (void)form;
  try {
    delete item;
  } catch (...) {
    LogLine(0, "[INF]Unable to clean up rich text item");
  }
  if (temp != NULLHANDLE) NotesCloseNote(temp);
  return keepGoing;
}

std::string ArchiveRun::CapsuleOpening() const {
  const uint32_t count = anchors_;
  const uint32_t previous = anchor_ > 1 ? anchor_ - 1 : 1;
  const uint32_t next = anchor_ + 1 <= count ? anchor_ + 1 : count;
  if (chapters_)
    return "[<a name='capsuleDoc" + std::to_string(anchor_) + "'></a><div id='DcapsuleDoc" + std::to_string(anchor_) +
           "'></div>]";
  std::string open;
  char b[4096];
  if (anchor_ > 1) {
    std::snprintf(b, sizeof b, "<hr width='100%%'%s>", slash_.c_str());
    open += b;
  }
  std::snprintf(b, sizeof b, "<a name='capsuleDoc%u'></a>", anchor_);
  open += b;
  const char* image = CapsuleBarBase64();
  if (2176 > image_limit_) {
    std::snprintf(b, sizeof b,
                  "<img src=\"%s\" height=\"24\" width=\"95\" alt=\"Capsule Nav Bar\" border=\"0\" "
                  "align='top' usemap=\"#capsulemap%u\"%s><span style=\"font-size: 16pt; font-family: "
                  "Arial; \">%u / %u</span>",
                  kind_ == 0 ? "capsulenavbar.jpg" : "cid:_a_capsulenavbar", anchor_, slash_.c_str(), anchor_, count);
    open += b;
  } else {
    open += "<img src=\"data:image/jpeg;base64,";
    open += image;
    std::snprintf(b, sizeof b,
                  "\" height=\"24\" width=\"95\" alt=\"Capsule Nav Bar\" border=\"0\" align='top' "
                  "usemap=\"#capsulemap%u\"%s><span style=\"font-size: 16pt; font-family: Arial;\">%u / "
                  "%u</span>",
                  anchor_, slash_.c_str(), anchor_, count);
    open += b;
  }
  std::snprintf(b, sizeof b, "<map name=\"capsulemap%u\" id=\"capsulemap%u\">", anchor_, anchor_);
  open += b;
  std::snprintf(b, sizeof b,
                "<area shape=\"rect\" coords=\"3,4,24,20\" alt=\"#1 (first)\" href=\"#capsuleDoc1\"%s>"
                "<area shape=\"rect\" coords=\"25,4,46,20\" alt=\"#%u\" href=\"#capsuleDoc%u\"%s>"
                "<area shape=\"rect\" coords=\"47,4,68,20\" alt=\"#%u\" href=\"#capsuleDoc%u\"%s>"
                "<area shape=\"rect\" coords=\"69,4,90,20\" alt=\"#%u (last)\" href=\"#capsuleDoc%u\"%s>",
                slash_.c_str(), previous, previous, slash_.c_str(), next, next, slash_.c_str(), count, count,
                slash_.c_str());
  open += b;
  std::snprintf(b, sizeof b, "</map><div id='DcapsuleDoc%u'>", anchor_);
  open += b;
  return "[" + open + "]";
}

std::string ArchiveRun::CapsuleClosing() const {
  return chapters_ ? "[<!--capsuleDoc" + std::to_string(anchor_) + "-->]"
                   : "[</div><!--capsuleDoc" + std::to_string(anchor_) + "-->]";
}

void ArchiveRun::EmptyAnchor(bool opened) {
  empty_anchors_.push_back(anchor_);
  try {
    ZeltoRTChunk* ch = single_.chunk;
    NotesStatus added = NOERROR;
    if (!opened) {
      const std::string open = CapsuleOpening();
      added = ch->AppendParagraph(kList, kListFont, nullptr, 0);
      if (added == NOERROR) added = ch->AppendText(open.c_str(), static_cast<uint16_t>(open.size()), kTextFont);
    }
    const std::string close = CapsuleClosing();
    if (added == NOERROR) added = ch->AppendParagraph(kList, kListFont, nullptr, 0);
    if (added == NOERROR) added = ch->AppendText(close.c_str(), static_cast<uint16_t>(close.size()), kTextFont);
    if (added == NOERROR) return;
    single_ok_ = false;
    LogLine(added, "VEXIL: Single file not written: the place of document %u could not be kept", anchor_);
    if (c_->status == 0) {
      c_->status = added;
      c_->own_error = kNotRendered;
    }
  } catch (...) {
    single_ok_ = false;
    LogLine(kInterrupted, "VEXIL: Single file not written: the place of document %u could not be kept", anchor_);
    if (c_->status == 0) {
      c_->status = kInterrupted;
      c_->own_error = kNotRendered;
    }
  }
}

// The key of a document: its database's replica id and its UNID.
std::string DocumentKey(const NOTELINK& link) {
  return std::string(reinterpret_cast<const char*>(&link.ReplicaID), sizeof link.ReplicaID) +
         std::string(reinterpret_cast<const char*>(&link.Note), sizeof link.Note);
}

// Finds the documents the document pass will render, as it finds them (database, UNID, the form a late-bound
// entry asks for). A document deleted since the collection was gathered is not among them.
void ArchiveRun::Survey() {
  surveyed_ = true;
  rendered_.clear();
  places_.clear();
  anchors_ = 0;
  for (zelto_collection* e = NextCollectionDocument(c_->first_entry, 1, 1); e != nullptr;
       e = NextCollectionDocument(e, 0, 1)) {
    if (!c_->GetAvailableDatabase(&e->link.ReplicaID, 1)) continue;
    const DBHANDLE db = c_->database_handles[c_->current_database];
    NOTEID id = 0;
    if (db == NULLHANDLE || NotesGetNoteInfoByUnid(db, &e->link.Note, &id, nullptr, nullptr, nullptr) != NOERROR)
      continue;
    // A document that cannot be opened is left out here (and said so), so that no link leads to it.
    NOTEHANDLE doc = NULLHANDLE;
    const NotesStatus opened = NotesOpenNoteWithOptions(db, id, kOpenRawMime, 0, nullptr, &doc);
    if (opened != NOERROR) {
      Unopenable(Unid(e->link.Note), opened);
      continue;
    }
    char form[64] = "";
    NotesGetItemText(doc, "Form", form, sizeof form);
    NotesCloseNote(doc);
    const LateBoundViewBlock* v = e->ViewBlock();
    if (v != nullptr && v->form[0] != '\0' && NoCaseCmp(form, v->form) != 0) continue;
    // The single file numbers its documents before it takes them up: one whose body or attachments cannot be
    // read whole is left out here, so that no link or bar leads to it.
    if (capsule_ == 1 && !Readable(db, id, Unid(e->link.Note))) continue;
    rendered_.insert(DocumentKey(e->link));
    places_[Unid(e->link.Note)] = ++anchors_;
  }
}

void ArchiveRun::Unopenable(const std::string& unid, NotesStatus st) {
  char text[256] = "";
  NotesErrorText(0, static_cast<NotesStatus>(st & 0x3FFF), text, sizeof text);
  LogLine(st, "VEXIL: %s: cannot be opened, left out of the run: %s", unid.c_str(), text);
  if (page_status == 0) {
    page_status = st;
    page_own_error = kNotRendered;
  }
}

bool ArchiveRun::Readable(DBHANDLE db, NOTEID id, const std::string& unid) {
  NOTEHANDLE doc = NULLHANDLE;
  if (NotesOpenNoteWithOptions(db, id, kOpenRawMime, 0, nullptr, &doc) != NOERROR) return true;
  NotesStatus st = NOERROR;
  const char* what = "its body";
  std::set<std::string> shown;  // the names of the attachments its body shows
  {
    ZeltoRTItem item(s_);
    if (item.ConnectBackend(doc, "Body", 1) == NOERROR && item.connected && item.state != nullptr) {
      item.RecordsAsLoaded();
      st = item.state->loaded == nullptr ? ERR_MEMORY : item.state->loaded->load_status;
      // Its pictures go into the single file with it: one whose segments fall short of its header is no picture.
      for (const cdrecord_info* n = st == NOERROR ? item.state->loaded->first : nullptr; n != nullptr; n = n->next) {
        if (n->signature == SIG_CD_IMAGEHEADER && ImageSegmentsFallShort(n)) {
          st = ERR_BAD_DATA;
          what = "a picture";
          break;
        }
        // The attachments its file hotspots show, by the name the hotspot gives.
        if ((n->signature == SIG_CD_HOTSPOTBEGIN || n->signature == SIG_CD_V4HOTSPOTBEGIN) &&
            n->length > sizeof(CDHOTSPOTBEGIN) && n->data != nullptr) {
          uint16_t kind = 0;
          std::memcpy(&kind, n->data + 4, 2);
          if (kind != kHotspotFile && kind != kHotspotFile2) continue;
          const char* text = reinterpret_cast<const char*>(n->data) + sizeof(CDHOTSPOTBEGIN);
          const size_t room = n->length - sizeof(CDHOTSPOTBEGIN);
          if (const size_t len = strnlen(text, room); len != 0) shown.insert(std::string(text, len));
        }
      }
    }
  }
  // Its attachments go into the single file with it: each must be read whole as well.
  NotesBlockRef ref{}, value{};
  NotesItemType type = 0;
  DWORD length = 0;
  for (NotesStatus found = NotesGetItemInfo(doc, "$FILE", &ref, &type, &value, &length);
       st == NOERROR && found == NOERROR; found = NotesGetNextItemInfo(doc, ref, "$FILE", &ref, &type, &value, &length)) {
    st = ExtractWholeToCallback(doc, ref, nullptr, [](const void*, DWORD, void*) { return NotesStatus{0}; }, nullptr);
    if (st != NOERROR) what = "an attachment";
  }
  // And each attachment its body shows must be one it holds: one file of all documents cannot show a file that is
  // not there (a $FILE item gone, a stored name that is not the one shown).
  for (const std::string& name : shown) {
    if (st != NOERROR || FindAttachmentItem(doc, name.c_str(), nullptr)) continue;
    st = ERR_BAD_DATA;
    what = "an attachment it shows";
  }
  NotesCloseNote(doc);
  if (st == NOERROR) return true;
  char text[256] = "";
  NotesErrorText(0, static_cast<NotesStatus>(st & 0x3FFF), text, sizeof text);
  LogLine(st, "VEXIL: %s: %s cannot be read whole, left out of the single file: %s", unid.c_str(), what, text);
  if (page_status == 0) {
    page_status = st;
    page_own_error = kNotRendered;
  }
  return false;
}

bool ArchiveRun::WillRender(const zelto_collection* e) const {
  return !surveyed_ || rendered_.count(DocumentKey(e->link)) != 0;
}

void ArchiveRun::DocumentPass() {
  const DBHANDLE firstDb = c_->database_handles[c_->current_database];
  if (NotesCreateNote(firstDb, &work_) != NOERROR) {
    Fail("RenderWithForm: ", ERR_MEMORY);
    return;
  }
  if (capsule_ == 1) {
    if (!MakePage(single_, true)) {
      NotesCloseNote(work_);
      work_ = NULLHANDLE;
      return;
    }
    single_ok_ = true;
    if (contents_ != 0) {
      // The contents list at the top of the single file, leading to the documents' anchors.
      ContentsList(single_.chunk, true);
      single_.chunk->AppendNewLines(0, 1);
    }
  }
  char form[64] = "";
  for (zelto_collection* e = NextCollectionDocument(c_->first_entry, 1, 1); e != nullptr;
       e = NextCollectionDocument(e, 0, 1)) {
    ++number_;
    if (!WillRender(e) || !c_->GetAvailableDatabase(&e->link.ReplicaID, 1)) continue;
    const DBHANDLE db = c_->database_handles[c_->current_database];
    if (db == NULLHANDLE) continue;
    NOTEID id = 0;
    NOTEHANDLE doc = NULLHANDLE;
    if (NotesGetNoteInfoByUnid(db, &e->link.Note, &id, nullptr, nullptr, nullptr) != NOERROR) continue;
    const NotesStatus opened = NotesOpenNoteWithOptions(db, id, kOpenRawMime, 0, nullptr, &doc);
    if (opened != NOERROR) {
      Unopenable(Unid(e->link.Note), opened);
      continue;
    }
    form[0] = '\0';
    NotesGetItemText(doc, "Form", form, sizeof form);
    const LateBoundViewBlock* v = e->ViewBlock();
    if (v != nullptr && v->form[0] != '\0' && NoCaseCmp(form, v->form) != 0) {
      NotesCloseNote(doc);
      continue;
    }
    ++c_->done_counter;
    ++anchor_;
    Progress(number_, form, false);
    rendered_documents_.push_back({e, number_, {}, false});
    c_->linked_documents = &rendered_documents_.back().links;
    RenderDocument(e, doc, db, Unid(e->link.Note), form);
    c_->linked_documents = nullptr;
    rendered_documents_.back().written = last_written_;
    if (last_written_) written_.insert(DocumentKey(e->link));
    options.resize(options_end_);
    NotesCloseNote(doc);
    if (UserInterruptHook != nullptr && UserInterruptHook() != 0) {
      c_->status = kInterrupted;
      ReportHostMessage("VEXIL: Interrupted by user!");
      if (capsule_ == 1) DropPage(single_);
      NotesCloseNote(work_);
      work_ = NULLHANDLE;
      ended_ = true;
      return;
    }
  }
  Progress(number_, form, true);
  if (capsule_ == 1) SingleFile();
  NotesCloseNote(work_);
  work_ = NULLHANDLE;
}

void ArchiveRun::MendLinks() {
  // Text handed to the caller's callback or buffer cannot be taken back.
  if (memory && files == nullptr) return;
  for (zelto_collection* e = NextCollectionDocument(c_->first_entry, 1, 1); e != nullptr;
       e = NextCollectionDocument(e, 0, 1))
    left_out_.insert(Unid(e->link.Note));
  for (const rendered_document& r : rendered_documents_)
    if (r.written) left_out_.erase(Unid(r.entry->link.Note));
  // A page made again links to none of those left out; one that cannot be made again is left out as well, and
  // the pages that link to it are made again in turn.
  for (bool again = !left_out_.empty(); again && !ended_;) {
    again = false;
    for (rendered_document& r : rendered_documents_) {
      if (!r.written) continue;
      bool dead = false;
      for (const std::string& target : r.links) dead = dead || left_out_.count(target) != 0;
      if (!dead || RenderAgain(r)) continue;
      left_out_.insert(Unid(r.entry->link.Note));
      again = true;
    }
  }
}

bool ArchiveRun::RenderAgain(rendered_document& r) {
  zelto_collection* e = r.entry;
  const std::string unid = Unid(e->link.Note);
  bool written = false;
  NotesStatus opened = ERR_NOT_FOUND;
  if (c_->GetAvailableDatabase(&e->link.ReplicaID, 1)) {
    const DBHANDLE db = c_->database_handles[c_->current_database];
    NOTEID id = 0;
    NOTEHANDLE doc = NULLHANDLE;
    if (db != NULLHANDLE && NotesGetNoteInfoByUnid(db, &e->link.Note, &id, nullptr, nullptr, nullptr) == NOERROR)
      opened = NotesOpenNoteWithOptions(db, id, kOpenRawMime, 0, nullptr, &doc);
    if (opened == NOERROR) {
      char form[64] = "";
      NotesGetItemText(doc, "Form", form, sizeof form);
      r.links.clear();
      c_->linked_documents = &r.links;
      const uint32_t number = number_;
      number_ = r.number;
      RenderDocument(e, doc, db, unid, form);
      number_ = number;
      c_->linked_documents = nullptr;
      written = last_written_;
      options.resize(options_end_);
      NotesCloseNote(doc);
    }
  }
  if (written) return true;
  if (opened != NOERROR) Unopenable(unid, opened);
  // The page of the first pass goes with it.
  r.written = false;
  written_.erase(DocumentKey(e->link));
  const std::string page = PageTarget(unid);
  if (files != nullptr) {
    const std::string name = archives::LastComponent(page);
    for (auto f = files->begin(); f != files->end(); ++f)
      if (f->name == name) {
        files->erase(f);
        break;
      }
  } else if (ExportFileSet* set = CurrentExportFiles(s_)) {
    set->Drop(page);
  }
  return false;
}

// The single file: header item at the top, footer item at the end, written to the output path.
void ArchiveRun::SingleFile() {
  if (!single_ok_) {
    DropPage(single_);
    return;
  }
  ZeltoRTChunk* ch = single_.chunk;
  // A document whose place is empty has no contents entry: its link goes, the line stays.
  for (const uint32_t anchor : empty_anchors_) {
    const auto link = capsule_links_.find(anchor);
    if (link == capsule_links_.end()) continue;
    const std::string& text = link->second;
    ch->ReplaceTextQuick(text.c_str(), static_cast<uint16_t>(text.size()), "", 0, nullptr);
  }
  if (header != nullptr && header->connected) {
    ch->InsertParagraph(kList, kListFont, nullptr, 0);
    ch->InsertRTItem(header);
  }
  if (footer != nullptr && footer->connected) {
    ch->AppendNewLines(0, 1);
    char marker[64];
    std::snprintf(marker, sizeof marker, "[<!--$hNote=%ld-->]", static_cast<long>(footer->note));
    ch->AppendText(marker, static_cast<uint16_t>(std::strlen(marker)), kTextFont);
    ch->AppendParagraph(kList, kListFont, nullptr, 0);
    ch->AppendRTItem(footer);
  }
  single_.item->eval_note = header != nullptr && header->connected ? header->note : single_.note;
  if (single_.item->default_chunk != nullptr) single_.item->default_chunk->ConvertBitmaps("");
  c_->RaiseActOnResult(single_.item);
  // The footer's marker names its note: the one note handle the page's markers may name.
  c_->marker_note = footer != nullptr && footer->connected ? footer->note : NULLHANDLE;
  WritePage(single_.item, has_path ? path : "0", nullptr, true);
  c_->marker_note = NULLHANDLE;
  DropPage(single_);
  // The navigation bar the HTML file refers to, beside it.
  if (kind_ == 0 && has_path && !memory && !chapters_ && 2176 > image_limit_) {
    const std::string folder = path.find('/') == std::string::npos ? "" : path.substr(0, path.rfind('/') + 1);
    const char* text = CapsuleBarBase64();
    std::vector<uint8_t> jpeg(std::strlen(text));
    const uint32_t n = Base64Decode(text, jpeg.data(), static_cast<uint32_t>(jpeg.size()),
                                    static_cast<uint32_t>(jpeg.size()));
    std::FILE* f = OpenExportFile((folder + "capsulenavbar.jpg").c_str(), "wb", CurrentExportFiles(c_->session));
    const bool written = f != nullptr && std::fwrite(jpeg.data(), 1, n, f) == n;
    if ((f == nullptr || !CloseExportFile(f, written) || !written) && c_->status == 0) {
      c_->status = ERR_IO;
      c_->own_error = kBadExtension;
    }
  }
}

void ArchiveRun::Run() {
  // 2.-5. Closing slash, callbacks, inline-image limit.
  // Every XHTML kind ("XHTML", "XHTML 1.0") closes the empty elements the engine writes.
  slash_ = has_out_kind && NoCaseCmpN(out_kind.c_str(), "xhtml", 5) == 0 ? " /" : "";
  if (c_->text_callback == nullptr) {
    std::vector<char> o(options.begin(), options.end());
    o.push_back('\0');
    while (RemoveProperty(o.data(), "OutputToEvent=") || RemoveProperty(o.data(), "OutputAllToEvent=")) {
    }
    options = o.data();
    std::vector<char> m(mime_options.begin(), mime_options.end());
    m.push_back('\0');
    while (RemoveProperty(m.data(), "OutputToEvent=") || RemoveProperty(m.data(), "OutputAllToEvent=")) {
    }
    mime_options = m.data();
  }
  const std::string images = Opt("DataImages=");
  if (images.empty() || NoCaseCmp(images.c_str(), "No") == 0) image_limit_ = 0;
  else if (NoCaseCmp(images.c_str(), "Yes") == 0) image_limit_ = 8192;
  else if (NoCaseCmpN(images.c_str(), "Max", 3) == 0) image_limit_ = kUnlimited;
  else {
    const unsigned long n = std::strtoul(images.c_str(), nullptr, 10);
    image_limit_ = n < 256 ? 256 : static_cast<uint32_t>(n > kUnlimited ? kUnlimited : n);
  }
  // 6. Start.
  NotesCurrentTime(&start_);
  c_->done_counter = 0;
  // 8. Titles, categories and order; the titles are kept in the platform's character set, as rich text holds it.
  {
    std::vector<char> sortOptions(options.begin(), options.end());
    sortOptions.push_back('\0');
    while (RemoveProperty(sortOptions.data(), "Charset=")) {
    }
    const std::string sorted = std::string(sortOptions.data()) + " Charset='LMBCS'";
    c_->SortCollection(nullptr, nullptr, nullptr, sorted.c_str());
  }
  // 9.-12. Extension, subdirectory, capsule, contents.
  if (kind_ == 1) ext_ = ".mht";
  else if (kind_ == 2) ext_ = ".eml";
  else if (!has_path) ext_ = ".html";
  else if (FindTextNoCase(path.c_str(), ".html") != nullptr) ext_ = ".html";
  else if (FindTextNoCase(path.c_str(), ".xhtml") != nullptr) ext_ = ".xhtml";
  else if (FindTextNoCase(path.c_str(), ".htm") != nullptr) ext_ = ".htm";
  else ext_ = ".html";
  char yesNo[16];
  subdir_ = GetPropertyYesNo(mime_from_options ? options.c_str() : mime_options.c_str(), "UseSubdirectory=", yesNo,
                             0) != 0;
  bool found = false;
  const std::string capsule = Opt("Capsule=", &found);
  if (!found) {
    capsule_ = 2;
    options += " Capsule='2'";
  } else if (NoCaseCmp(capsule.c_str(), "No") == 0) {
    capsule_ = 0;
  } else if (NoCaseCmp(capsule.c_str(), "Yes") == 0) {
    capsule_ = 1;
  } else if (NoCaseCmpN(capsule.c_str(), "chap", 4) == 0) {
    // Chapter anchors belong to the single file.
    capsule_ = 1;
    chapters_ = true;
  } else {
    const long n = std::strtol(capsule.c_str(), nullptr, 10);
    capsule_ = static_cast<uint16_t>(n <= 0 ? 0 : n >= 2 ? 2 : 1);
  }
  const std::string toc = Opt("IncludeTOC=");
  if (NoCaseCmp(toc.c_str(), "Yes") == 0) contents_ = 1;
  else if (!toc.empty() && toc[0] >= '1' && toc[0] <= '9') {
    const unsigned long n = std::strtoul(toc.c_str(), nullptr, 10);
    contents_ = c_->document_count < n ? 0 : static_cast<uint32_t>(n);
  }
  // 13. The first entry's database.
  if (c_->first_entry == nullptr || !c_->GetAvailableDatabase(&c_->first_entry->link.ReplicaID, 1) ||
      c_->database_handles[c_->current_database] == NULLHANDLE)
    return;
  // 14.-15. Report interval and form.
  interval_ = static_cast<uint32_t>(std::strtoul(Opt("ReportInterval=").c_str(), nullptr, 10));
  const std::string renderWith = Opt("RenderWithForm=");
  if (NoCaseCmp(renderWith.c_str(), "Exact") == 0) exact_ = true;
  else if (!renderWith.empty() && NoCaseCmp(renderWith.c_str(), "Yes") != 0 &&
           NoCaseCmp(renderWith.c_str(), "No") != 0)
    c_->SetRenderWithForm(renderWith.c_str());
  // 16. Naming.
  if (has_path) {
    base_ = path;
    bool prefixFound = false;
    const std::string prefix = Opt("CollectionPrefix=", &prefixFound);
    const size_t slash = base_.rfind('/');
    if (prefixFound) {
      if (slash != std::string::npos) base_ = base_.substr(0, slash + 1) + prefix;
    } else {
      const size_t dot = base_.rfind('.');
      if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base_.resize(dot);
    }
    name_part_ = archives::LastComponent(base_);
    // A name the platform cannot hold ends the run before anything is written.
    const std::string longest = base_ + "_" + std::string(32, 'F') + ext_;
    bool tooLong = longest.size() >= PATH_MAX;
    for (size_t from = 0; from <= longest.size() && !tooLong;) {
      size_t to = longest.find('/', from);
      if (to == std::string::npos) to = longest.size();
      if (to - from > NAME_MAX) tooLong = true;
      from = to + 1;
    }
    if (tooLong) {
      char message[600];
      std::snprintf(message, sizeof message, "VEXIL: Output path too long: '%.500s'", path.c_str());
      ReportHostMessage(message);
      LogLine(0, "%s", message);
      c_->status = kRefused;
      c_->own_error = kBadExtension;
      return;
    }
    if (subdir_ && !name_part_.empty()) MakeDirectoryPath((base_ + "/").c_str());
  }
  // 17. The engine's settings for the renderer; pages are whole documents unless the caller asks otherwise.
  if (Opt("Generation=").empty()) options.insert(0, "Generation=Document ");
  options += " PreserveSpaces='yes' CollectionPrefix='" + name_part_ + "' Extension='" + ext_ + "'";
  if (!has_path && kind_ == 0) {
    // Pages handed over as text: a document's pictures go into its own folder in the folder the caller named for
    // the attachments (or the pictures); with neither, they go into the text itself, never into the process's
    // working folder.
    std::string folder = Opt("AttachmentDirectory=");
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    page_folder_ = folder;
    bool images = false;
    Opt("ImageDirectory=", &images);
    bool data = false;
    Opt("DataImages=", &data);
    own_folders_ = !folder.empty() || images;
    if (!own_folders_ && !data) options += " DataImages='Max'";
    // Nothing of a page goes to disk where the caller named no folder: an attachment is linked at its address in
    // the database (as the renderer links it in text it hands over), and so is a picture the caller keeps out of
    // the text; a setting of the caller's that saves nothing stays.
    std::string handling;
    const auto keeps = [&](const char* key, std::initializer_list<const char*> nothingSaved) {
      bool given = false;
      handling = Opt(key, &given);
      if (!given) return false;
      for (const char* word : nothingSaved)
        if (FindTextNoCase(handling.c_str(), word) != nullptr) return true;
      return false;
    };
    if (folder.empty() && !keeps("AttachmentHandling=", {"IGNORE", "NAME", "REF"}))
      options.insert(0, "AttachmentHandling='Link' ");
    if (!own_folders_ && data && !keeps("ImageHandling=", {"IGNORE"})) options.insert(0, "ImageHandling='Link' ");
    // The single file handed over as text has no file name of its own, nor a folder beside it for its pictures
    // and its navigation bar: they go into the text (its attachments still go where the caller named).
    if (capsule_ == 1 && !data) {
      if (own_folders_) options += " DataImages='Max'";
      image_limit_ = kUnlimited;
    }
  }
  options_end_ = options.size();
  ReserveNames();
  // 18.-20. The passes.
  NotesCurrentTime(&interval_start_);
  if (contents_ != 0 || capsule_ == 1) Survey();
  // A document link leads to no document the run leaves out: in the single file, to none it does not take up.
  c_->left_out_documents = &left_out_;
  if (capsule_ == 1) c_->document_places = &places_;
  if (capsule_ == 1)
    for (zelto_collection* e = NextCollectionDocument(c_->first_entry, 1, 1); e != nullptr;
         e = NextCollectionDocument(e, 0, 1))
      if (!WillRender(e)) left_out_.insert(Unid(e->link.Note));
  // The documents first: a contents page leads only to the pages written (a document left out has no entry).
  if (!ended_) DocumentPass();
  if (!ended_ && capsule_ != 1) MendLinks();
  if (!ended_ && capsule_ == 2 && contents_ != 0) {
    rendered_ = written_;
    ContentsPass();
  }
}

// The engine behind every entry point; files: the attachment entry points' outputs (null otherwise).
void RunEngine(ZeltoCollection* c, const char* path, uint16_t kind, const char* contentType, const char* outputKind,
               const char* mimeOptions, uint16_t mimeLength, const char* options, uint16_t length, char* buffer,
               uint32_t* size, int32_t toFiles, CollectionTextCallback text, CollectionLinkDataCallback link,
               ZeltoRTItem* header, ZeltoRTItem* footer, std::vector<memory_file>* files,
               const std::function<bool(std::vector<memory_file>&)>& attach = nullptr) {
  ArchiveRun run(c, kind);
  run.has_path = path != nullptr;
  if (path != nullptr) run.path = path;
  run.has_content_type = contentType != nullptr;
  if (contentType != nullptr) run.content_type = contentType;
  run.has_out_kind = outputKind != nullptr;
  if (outputKind != nullptr) run.out_kind = outputKind;
  // 1. Copies of the option texts; the caller's are never changed.
  if (options != nullptr) run.options.assign(options, strnlen(options, length != 0 ? length : 0xFFFF));
  if (mimeOptions != nullptr) run.mime_options.assign(mimeOptions, strnlen(mimeOptions, mimeLength != 0 ? mimeLength : 0xFFFF));
  else run.mime_from_options = true;
  // 3. Callbacks.
  if (link != nullptr) c->link_data_callback = link;
  if (text != nullptr) c->text_callback = text;
  // 7. Work buffer.
  std::vector<char> own;
  if (buffer != nullptr && size != nullptr) {
    run.buffer = buffer;
    run.size = size;
    run.used = *size < kWorkBufferSize ? *size : kWorkBufferSize - 1;
    run.memory = true;
  } else if (toFiles == 0 || path == nullptr) {
    own.assign(kWorkBufferSize, '\0');
    run.buffer = own.data();
    run.memory = true;
  }
  if (files != nullptr) {
    run.files = files;
    run.memory = true;
  }
  run.header = header;
  run.footer = footer;
  // Every file of the run (pages, pictures, attachments) takes its name only when the run went through (a page
  // that could not be written is left out, a storage failure names nothing); the status the collection had before
  // stays when it succeeded whole.
  const NotesStatus earlier = c->status;
  const uint16_t earlierOwn = c->own_error;
  c->status = 0;
  bool whole = true;
  {
    ExportFileSet written(c->session);
    // Pages handed over as text as they are made: a file they name stays.
    if (run.memory && files == nullptr) written.HandTextOver();
    try {
      run.Run();
    } catch (...) {
      LogLine(kInterrupted, "%s: Catastrophic error while generating %s for rendered document. Operation aborted. "
              "[Line %d]", "VEXIL", kind == 0 ? "HTML" : "MIME", __LINE__);
      c->document_error_mark = 42;
      suppress_messages_flag = 0;
      whole = false;
      if (c->status == 0) c->status = kInterrupted;  // nothing is named: no success to report
    }
    // The attachment entry points: the files the pages name are kept only when pages were attached (a run that
    // attaches nothing leaves no file it made for them).
    if (whole && attach != nullptr && files != nullptr) {
      // A run that ended attaches nothing; the reason it ended, or that its documents were left out, is the status.
      NotesStatus reason = c->status != 0 ? c->status : run.page_status;
      uint16_t reasonOwn = c->status != 0 ? c->own_error : run.page_own_error;
      if (c->status != 0) files->clear();
      if (!attach(*files)) {
        whole = false;
        if (files->empty() && reason != 0) {
          c->status = reason;
          c->own_error = reasonOwn;
        }
      }
    }
    // A page left out does not keep the others from their names; the status tells of it.
    if (whole && c->status == 0) {
      c->status = written.Commit();
      if (c->status != 0) {
        c->own_error = kBadExtension;
      } else if (run.page_status != 0) {
        c->status = run.page_status;
        c->own_error = run.page_own_error;
      } else if (written.left_out() != 0) {
        // An attachment left out of a page (logged with its document's UNID and its name).
        c->status = written.left_out();
        c->own_error = kNotRendered;
      }
    }
  }
  if (whole && c->status == 0) {
    c->status = earlier;
    c->own_error = earlierOwn;
  }
  // 21. The final length.
  if (buffer != nullptr && size != nullptr) *size = run.used;
}

// The attachment entry points: every output of the run attached to the note named by the options. Status 0 means
// the pages were attached; a run that attaches nothing (no open note named, nothing rendered, every attachment
// refused) fails and leaves on disk no picture or attachment it saved for them.
void AttachOutputs(ZeltoCollection* c, const char* path, uint16_t kind, const char* contentType, const char* outputKind,
                   const char* mimeOptions, uint16_t mimeLength, const char* options, uint16_t length,
                   CollectionLinkDataCallback link, ZeltoRTItem* header, ZeltoRTItem* footer) {
  const std::string opts = options != nullptr ? std::string(options, strnlen(options, length != 0 ? length : 0xFFFF)) : "";
  const unsigned long dbNumber = std::strtoul(Option(c->session, opts, "AttachDBHandle=").c_str(), nullptr, 10);
  const unsigned long noteNumber = std::strtoul(Option(c->session, opts, "AttachNoteHandle=").c_str(), nullptr, 10);
  const std::string name = path != nullptr ? path : "";
  const auto attach = [&](std::vector<memory_file>& files) {
    // The two numbers must name an open note of that open database.
    DBHANDLE noteDb = NULLHANDLE;
    const bool known = dbNumber != 0 && noteNumber != 0 &&
                       NotesGetNoteHeader(static_cast<NOTEHANDLE>(noteNumber), kNoteFieldDatabase, &noteDb) == NOERROR &&
                       noteDb == static_cast<DBHANDLE>(dbNumber);
    size_t total = 0;
    for (const memory_file& f : files) total += f.bytes.size();
    if (!known || total == 0) {
      LogLine(0, "%s: failed to attach file '%s' with length %ld at %d in %s", "VEXIL", name.c_str(),
              static_cast<long>(total), __LINE__, "colli");
      c->status = !known ? ERR_INVALID_HANDLE : ERR_NOT_FOUND;
      c->own_error = kNotRendered;
      return false;
    }
    size_t attached = 0;
    NotesStatus refused = NOERROR;
    for (const memory_file& f : files) {
      const NotesStatus st = CreateAttachmentBFB(static_cast<DBHANDLE>(dbNumber), static_cast<NOTEHANDLE>(noteNumber),
                                                 archives::AttachmentNameOf(f.name).c_str(), f.bytes.data(),
                                                 static_cast<uint32_t>(f.bytes.size()));
      if (kind == 0 || st != NOERROR) {
        // A failed attach: the line ends with the status's text, once.
        LogLine(st, "%s: attached file '%s' with length %ld at %d in %s", "VEXIL", f.name.c_str(),
                static_cast<long>(f.bytes.size()), __LINE__, "colli");
      }
      if (st == NOERROR) ++attached;
      else if (refused == NOERROR) refused = st;
    }
    if (attached == 0) {
      c->status = refused;
      c->own_error = kBadExtension;
      return false;
    }
    // A page the note did not take is one left out; the status tells of it.
    if (refused != NOERROR)
      if (ExportFileSet* set = CurrentExportFiles(c->session)) set->LeftOut(refused);
    return true;
  };
  std::vector<memory_file> files;
  RunEngine(c, path, kind, contentType, outputKind, mimeOptions, mimeLength, options, length, nullptr, nullptr, 0,
            nullptr, link, header, footer, &files, attach);
}

}  // namespace

void ZeltoCollection::SaveAsMIMEInternal(const char* path, uint16_t archiveKind, const char* contentType,
                                         const char* kind, const char* mimeOptions, uint16_t mimeLength,
                                         const char* options, uint16_t length, char* buffer, uint32_t* size,
                                         int32_t toFiles, CollectionLinkDataCallback link, ZeltoRTItem* header,
                                         ZeltoRTItem* footer) {
  RunEngine(this, path, archiveKind, contentType, kind, mimeOptions, mimeLength, options, length, buffer, size,
            toFiles, nullptr, link, header, footer, nullptr);
}

void ZeltoCollection::ExportToHTML(const char* path, const char* kind, const char* options, uint16_t length,
                                   CollectionLinkDataCallback link, ZeltoRTItem* header, ZeltoRTItem* footer) {
  if (Refused(this, path, {".mht", ".eml", ".epub", ".json", ".csv"}, kHtmlMessage)) return;
  RunEngine(this, path, 0, nullptr, kind, nullptr, 0, options, length, nullptr, nullptr, 1, nullptr, link, header,
            footer, nullptr);
}

void ZeltoCollection::ExportToHTMLAttachment(const char* path, const char* kind, const char* options, uint16_t length,
                                             CollectionLinkDataCallback link, ZeltoRTItem* header,
                                             ZeltoRTItem* footer) {
  if (Refused(this, path, {".mht", ".eml", ".epub", ".json", ".csv"}, kHtmlMessage)) return;
  AttachOutputs(this, path, 0, nullptr, kind, nullptr, 0, options, length, link, header, footer);
}

void ZeltoCollection::GenerateHTML(const char* kind, const char* options, uint16_t length, char* buffer,
                                   uint32_t* size, CollectionLinkDataCallback link, ZeltoRTItem* header,
                                   ZeltoRTItem* footer) {
  RunEngine(this, nullptr, 0, nullptr, kind, nullptr, 0, options, length, buffer, size, 0, nullptr, link, header,
            footer, nullptr);
}

void ZeltoCollection::GenerateHTML(const char* kind, const char* options, uint16_t length, char* buffer,
                                   uint32_t* size, CollectionLinkDataCallback link, CollectionTextCallback text,
                                   ZeltoRTItem* header, ZeltoRTItem* footer) {
  RunEngine(this, nullptr, 0, nullptr, kind, nullptr, 0, options, length, buffer, size, 0, text, link, header, footer,
            nullptr);
}

void ZeltoCollection::ExportToMailArchive(const char* path, const char* contentType, const char* kind,
                                          const char* mimeOptions, uint16_t mimeLength, const char* options,
                                          uint16_t length, CollectionLinkDataCallback link, ZeltoRTItem* header,
                                          ZeltoRTItem* footer) {
  if (Refused(this, path, {".mht", ".htm", ".html", ".xhtml", ".epub", ".json", ".csv"}, kMailMessage)) return;
  RunEngine(this, path, 2, contentType, kind, mimeOptions, mimeLength, options, length, nullptr, nullptr, 1, nullptr,
            link, header, footer, nullptr);
}

void ZeltoCollection::ExportToWebArchive(const char* path, const char* contentType, const char* kind,
                                         const char* mimeOptions, uint16_t mimeLength, const char* options,
                                         uint16_t length, CollectionLinkDataCallback link, ZeltoRTItem* header,
                                         ZeltoRTItem* footer) {
  if (Refused(this, path, {".eml", ".htm", ".html", ".xhtml", ".epub", ".json", ".csv"}, kWebMessage)) return;
  RunEngine(this, path, 1, contentType, kind, mimeOptions, mimeLength, options, length, nullptr, nullptr, 1, nullptr,
            link, header, footer, nullptr);
}

void ZeltoCollection::ExportToWebArchiveAttachment(const char* path, const char* contentType, const char* kind,
                                                   const char* mimeOptions, uint16_t mimeLength, const char* options,
                                                   uint16_t length, CollectionLinkDataCallback link,
                                                   ZeltoRTItem* header, ZeltoRTItem* footer) {
  if (Refused(this, path, {".eml", ".htm", ".html", ".xhtml", ".epub", ".json", ".csv"}, kWebMessage)) return;
  AttachOutputs(this, path, 1, contentType, kind, mimeOptions, mimeLength, options, length, link, header, footer);
}

void ZeltoCollection::GenerateWebArchive(const char* contentType, const char* kind, const char* mimeOptions,
                                         uint16_t mimeLength, const char* options, uint16_t length, char* buffer,
                                         uint32_t* size, CollectionLinkDataCallback link, CollectionTextCallback text,
                                         ZeltoRTItem* header, ZeltoRTItem* footer) {
  RunEngine(this, nullptr, 1, contentType, kind, mimeOptions, mimeLength, options, length, buffer, size, 0, text,
            link, header, footer, nullptr);
}
