// The EPUB 2 book of a rich-text item: SaveAsEPubInternal and its public wrapper ExportToEPub.
//
// The book is built in memory as a zip archive and attached to the item's note as "Drovantix.epub":
//   mimetype                   stored, first, no extra field
//   META-INF/container.xml     names content.opf
//   stylesheet.css, titlepage.xhtml
//   text/<UNID>.html           the chapter (the renderer's EPUB pictures are "../images/...", so it sits one
//                              folder below the root)
//   images/<UNID>-<item>...    the chapter's pictures (each written through AddImageToZip)
//   imageres/<name>            the named image resources the chapter shows
//   text/<UNID>/<name>.gif     the pictures of attachment hotspots
//   text/icons/<icon>.gif      the built-in link icons the chapter used
//   content.opf, toc.ncx       written last, so that the manifest lists every file above
// Every text written into content.opf and toc.ncx is translated to UTF-8 and escaped for XML.
#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "chunk/rtchunki.h"
#include "editing/exec_graphicprops.h"
#include "export/bookparts.h"
#include "export/itemexport.h"
#include "media/zipstorage.h"
#include "platform/api.h"
#include "platform/names/names.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/records/types.h"
#include "platform/store/store.h"
#include "platform/text/charset.h"
#include "render/hotspot.h"
#include "richtext/cdlist.h"
#include "richtext/loader.h"
#include "richtext/rtitemi.h"
#include "session/base64.h"
#include "session/escape.h"
#include "session/itemtext.h"
#include "session/log.h"
#include "session/lsxsessi.h"
#include "session/md5.h"
#include "session/property.h"

namespace {

constexpr uint16_t kExportError = 20014;
constexpr uint32_t kWorkBlockSize = 65406;
constexpr uint16_t kWorkBlockType = 0;
constexpr size_t kTitleBytes = 60;
constexpr const char* kBookName = "Drovantix.epub";
// The namespace of the books' name-based identifiers (the identifier books of every note once shared).
constexpr uint8_t kBookIdSpace[16] = {0xb5, 0xf4, 0x52, 0xfa, 0x42, 0x4d, 0x42, 0xb7,
                                      0xa1, 0x04, 0xc1, 0xc8, 0xe4, 0x17, 0x9a, 0xd4};
constexpr const char* kChapterFolder = "text/";
// What the chapter's render is given before the caller's options, so that the chapter is a strict XHTML document
// of the book: a whole document, with fonts and paragraph alignment as styles.
constexpr const char* kChapterOptions = "Generation=Document StandardFontTags=No MoveStylesInline=No ";
// A link to a document outside the book leads nowhere rather than to a script (which is no valid link in a book),
// unless the caller names a target.
constexpr const char* kBrokenLinkOption = " BrokenLinkURL=#";

// The 32 upper-case hexadecimal digits of a note's UNID, or empty.
std::string UnidOf(NOTEHANDLE note) {
  if (note == NULLHANDLE) return {};
  ORIGINATORID oid{};
  if (NotesGetNoteHeader(note, kNoteFieldOriginatorId, &oid) != NOERROR) return {};
  return UnidText(UNIVERSALNOTEID{oid.File, oid.Note});
}

// The book's identifier: a UUID of its own, made from the note's UNID so that the same note's book keeps it from
// one export to the next ("urn:uuid:..."). A note without a UNID (its header cannot be read) gets the namespace's
// own UUID.
std::string BookIdentifier(const std::string& unid) {
  char uuid[kUuidTextSize];
  if (unid.empty() || MD5NameUuid(kBookIdSpace, unid.data(), static_cast<uint32_t>(unid.size()), uuid) != 0)
    return "urn:uuid:b5f452fa-424d-42b7-a104-c1c8e4179ad4";
  return std::string("urn:uuid:") + uuid;
}

std::string XmlText(const std::string& utf8) {
  std::string out;
  EscapeHtmlText(out, utf8.data(), utf8.size());
  return out;
}

// An option's value (LMBCS), or empty.
std::string OptionValue(LSXLsiSession* session, const std::string& options, const char* name) {
  if (options.empty()) return {};
  if (!GetPropertyString(options.c_str(), name, session->scratch1)) return {};
  std::string value = session->scratch1;
  session->scratch1[0] = '\0';
  return value;
}

// Empty for a text of nothing but white space (a title readers show as empty), else the text.
std::string Shown(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos ? std::string() : text;
}

// A text item of the note, at most 60 bytes of UTF-8, or empty (also for one of white space only).
std::string NoteText(LSXLsiSession* session, NOTEHANDLE note, const char* name) {
  if (note == NULLHANDLE) return {};
  char text[1024] = {};
  const WORD n = NotesGetItemText(note, name, text, sizeof text);
  return Shown(CutUtf8Text(BookUtf8(session, std::string(text, n < sizeof text ? n : sizeof text - 1)), kTitleBytes));
}

// The text of one generated file, gathered in the run's work block and written as pieces of one archive entry.
class EntryWriter {
 public:
  EntryWriter(zipstorage* zip, char* block, uint32_t size) : zip_(zip), block_(block), size_(size) {}

  void Begin(const char* name) {
    name_ = name;
    used_ = 0;
    opened_ = false;
  }
  void Line(std::string_view text) {
    Add(text);
    Add("\r\n");
  }
  void Add(std::string_view text) {
    while (!text.empty()) {
      if (used_ == size_) Flush(false);
      const size_t n = text.size() < size_ - used_ ? text.size() : size_ - used_;
      std::memcpy(block_ + used_, text.data(), n);
      used_ += static_cast<uint32_t>(n);
      text.remove_prefix(n);
    }
  }
  // Writes what is left and closes the entry.
  void End() { Flush(true); }
  int status() const { return status_; }

 private:
  void Flush(bool close) {
    static const char kNone = 0;
    const int st = ZipAddEntry(zip_, name_.c_str(), used_ != 0 ? block_ : &kNone, used_, !opened_, close ? 1 : 0, 0);
    if (st != 0 && status_ == 0) status_ = st;
    opened_ = true;
    used_ = 0;
  }

  zipstorage* zip_;
  char* block_;
  uint32_t size_;
  uint32_t used_ = 0;
  bool opened_ = false;
  std::string name_;
  int status_ = 0;
};

void AddManifestItem(std::string& manifest, const std::string& href, const std::string& id, const char* type) {
  manifest += "    <item href=\"";
  EscapeHtmlAttribute(manifest, href.data(), href.size());
  manifest += "\" id=\"";
  manifest += id;
  manifest += "\" media-type=\"";
  manifest += type;
  manifest += "\"/>\r\n";
}

// The pictures of the chapter where the renderer's references lead ("../images/" from the chapter, named by the
// note's UNID, the item's name and the graphic's place in the item) and the named image resources it shows
// ("../imageres/"), with their manifest items. A picture the archive refuses gives its status; a resource that
// cannot be found is given a placeholder picture, since the chapter shows it.
NotesStatus AddPictures(ZeltoRTItem* item, zipstorage* zip, const std::string& unid, std::string& manifest) {
  std::vector<BookPicture> pictures;
  const NotesStatus st = AddItemGraphicsToZip(item, zip, "images/", unid, nullptr, 0, &pictures);
  if (st != NOERROR) return st;
  int n = 0;
  for (const BookPicture& p : pictures) AddManifestItem(manifest, p.entry, "img" + std::to_string(++n), p.media_type);
  _Image_Offset_Info* resources = nullptr;
  CollectImageOffsets(item, &resources, 0);
  item->last_status = NOERROR;
  item->own_error = 0;
  int r = 0;
  NotesStatus status = NOERROR;
  for (const _Image_Offset_Info* e = resources; e != nullptr && status == NOERROR; e = e->next) {
    const std::string entry = ImageResourceEntry("", 0, e->name);
    const char* type = nullptr;
    int added = AddImageResourceEntry(item->session, zip, entry, item->db, e->name, &type);
    if (added == 1028) added = AddPlaceholderPicture(zip, entry, &type);
    if (added != 0) status = ERR_IO;
    else AddManifestItem(manifest, entry, "res" + std::to_string(++r), type);
  }
  FreeImageOffsets(resources);
  return status;
}

// Whether the records hold anything ConvertBitmaps changes: a platform bitmap or a graphic kept as an attachment.
bool HoldsBitmaps(const cdlist_info* list) {
  if (list == nullptr) return false;
  for (const cdrecord_info* n = list->first; n != nullptr; n = n->next)
    if (n->signature == SIG_CD_BITMAPHEADER || n->signature == SIG_CD_STORAGELINK) return true;
  return false;
}

// The book's generated files and the chapter's pictures and icons into the archive; 0, or the first failure.
NotesStatus WriteBook(ZeltoRTItem* item, zipstorage* zip, char* block, const std::string& options,
                      QueryLinkDataCallback link) {
  LSXLsiSession* session = item->session;
  ZeltoRTChunk* chunk = item->default_chunk;
  const NOTEHANDLE source = item->eval_note != NULLHANDLE ? item->eval_note : item->note;
  const std::string chapterName = UnidOf(item->note) + ".html";
  const std::string chapterPath = kChapterFolder + chapterName;
  const std::string sourceUnid = UnidOf(source);
  const std::string bookId = BookIdentifier(UnidOf(item->note));
  EntryWriter w(zip, block, kWorkBlockSize);
  int failed = 0;
  auto done = [&]() {
    w.End();
    if (w.status() != 0 && failed == 0) failed = w.status();
  };

  // mimetype: stored, first.
  if (ZipAddEntry(zip, "mimetype", "application/epub+zip", 20, 1, 1, 1) != 0) return ERR_IO;

  w.Begin("META-INF/container.xml");
  w.Line("<?xml version=\"1.0\"?>");
  w.Line("<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">");
  w.Line("   <rootfiles>");
  w.Line("      <rootfile full-path=\"content.opf\" media-type=\"application/oebps-package+xml\"/>");
  w.Line("   </rootfiles>");
  w.Line("</container>");
  done();

  w.Begin("stylesheet.css");
  w.Line("@namespace h \"http://www.w3.org/1999/xhtml\";");
  w.Line("a {");
  w.Line("    color: inherit;");
  w.Line("    text-decoration: inherit;");
  w.Line("    cursor: default");
  w.Line("    }");
  w.Line("a[href] {");
  w.Line("    color: blue;");
  w.Line("    text-decoration: underline;");
  w.Line("    cursor: pointer");
  w.Line("    }");
  done();

  w.Begin("titlepage.xhtml");
  w.Line("<?xml version='1.0' encoding='utf-8'?>");
  w.Line("<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\">");
  w.Line("    <head>");
  w.Line("        <meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"/>");
  w.Line("        <title>Default EPub Cover</title>");
  w.Line("        <style type=\"text/css\" title=\"override_css\">");
  w.Line("            @page {padding: 0pt; margin:0pt}");
  w.Line("            body { text-align: center; padding:0pt; margin: 0pt; }");
  w.Line("            div { margin: 0pt; padding: 0pt; }");
  w.Line("        </style>");
  w.Line("    </head>");
  w.Line("    <body>");
  w.Line("        <div>");
  w.Line("        </div>");
  w.Line("    </body>");
  w.Line("</html>");
  done();
  if (failed != 0) return ERR_IO;

  // The chapter: a whole document whatever the options ask (settings given first win).
  int32_t icons[4] = {0, 0, 0, 0};
  int32_t fifth = 0;
  std::string chapterOptions = std::string(kChapterOptions) + options;
  if (OptionValue(session, options, "BrokenLinkURL=").empty()) chapterOptions += kBrokenLinkOption;
  const uint16_t optionLength =
      static_cast<uint16_t>(chapterOptions.size() > 0xFFFF ? 0xFFFF : chapterOptions.size());
  // The attachments' pictures get the names the chapter gives them.
  const BookPicturesScope attachmentPictures(session);
  chunk->GenerateHTMLToEPub(zip, chapterPath.c_str(), chapterOptions.c_str(), optionLength, nullptr, nullptr,
                            nullptr, link, icons, &fifth, nullptr, nullptr, 0);
  if (chunk->status != NOERROR) return chunk->status;

  // Pictures and the pictures of attachment hotspots, with their manifest items.
  std::string manifest;
  item->RecordsAsLoaded();
  // The pictures are most of a large item's bytes and deflate hardly at all: room for them at once.
  if (item->state->loaded != nullptr) {
    uint64_t bytes = 0;
    for (const cdrecord_info* n = item->state->loaded->first; n != nullptr; n = n->next) bytes += n->length;
    ZipReserve(zip, bytes);
  }
  const NotesStatus pictures = AddPictures(item, zip, sourceUnid, manifest);
  if (pictures != NOERROR) return pictures;
  std::vector<char> attachmentItems(kEpubManifestSize, '\0');
  session->globals->epub_manifest = attachmentItems.data();
  const NotesStatus attached = chunk->AddAttachmentsToZip(zip, (kChapterFolder + sourceUnid).c_str());
  session->globals->epub_manifest = nullptr;
  if (attached != NOERROR) return attached;
  manifest += attachmentItems.data();

  // The built-in link icons the chapter used, where its references lead.
  const int32_t used[5] = {icons[0], icons[1], icons[2], icons[3], fifth};
  for (int i = 0; i < 5; ++i) {
    const char* relative = nullptr;
    const char* base64 = nullptr;
    size_t length = 0;
    if (used[i] == 0 || !BuiltInLinkIcon(i, &relative, &base64, &length)) continue;
    uint8_t gif[2048];
    const uint32_t n = Base64Decode(base64, gif, static_cast<uint32_t>(length), sizeof gif);
    const std::string path = kChapterFolder + std::string(relative);
    if (n == 0 || ZipAddEntry(zip, path.c_str(), gif, n, 1, 1, 0) != 0) return ERR_IO;
    AddManifestItem(manifest, path, "icon" + std::to_string(i + 1), "image/gif");
  }

  // content.opf
  const std::string title = NoteText(session, source, "Title");
  const std::string subject = title.empty() ? NoteText(session, source, "Subject") : std::string();
  const std::string noteTitle = !title.empty() ? title : !subject.empty() ? subject : std::string("Document 1");
  auto option = [&](const char* name) { return BookUtf8(session, OptionValue(session, options, name)); };
  const std::string description = option("dc:description=");
  std::string language = option("dc:language=");
  if (language.empty()) language = "en";
  std::string creator = option("dc:creator=");
  if (creator.empty()) creator = BookUserName(session);
  std::string bookTitle = Shown(option("dc:title="));
  if (bookTitle.empty()) bookTitle = noteTitle;
  const std::string producer = option("BookProducedBy=");

  w.Begin("content.opf");
  w.Line("<?xml version='1.0' encoding='utf-8'?>");
  w.Line("<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\" unique-identifier=\"uuid_id\">");
  w.Line("  <metadata xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:opf=\"http://www.idpf.org/2007/opf\" "
         "xmlns:dcterms=\"http://purl.org/dc/terms/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">");
  w.Line("    <dc:publisher>Vexil LSX</dc:publisher>");
  if (!description.empty()) w.Line("    <dc:description>" + XmlText(description) + "</dc:description>");
  w.Line("    <dc:language>" + XmlText(language) + "</dc:language>");
  if (!creator.empty()) w.Line("    <dc:creator opf:role=\"aut\">" + XmlText(creator) + "</dc:creator>");
  w.Line("    <dc:title>" + XmlText(bookTitle) + "</dc:title>");
  if (!producer.empty()) w.Line("    <dc:contributor opf:role=\"bkp\">" + XmlText(producer) + "</dc:contributor>");
  w.Line(std::string("    <dc:identifier id=\"uuid_id\" opf:scheme=\"uuid\">") + bookId + "</dc:identifier>");
  w.Line("  </metadata>");
  w.Line("  <manifest>");
  w.Line("    <item href=\"stylesheet.css\" id=\"css\" media-type=\"text/css\"/>");
  w.Line("    <item href=\"titlepage.xhtml\" id=\"titlepage\" media-type=\"application/xhtml+xml\"/>");
  w.Line("    <item href=\"" + chapterPath + "\" id=\"html1\" media-type=\"application/xhtml+xml\"/>");
  w.Add(manifest);
  w.Line("    <item href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\" id=\"ncx\"/>");
  w.Line("  </manifest>");
  w.Line("  <spine toc=\"ncx\">");
  w.Line("    <itemref idref=\"titlepage\"/>");
  w.Line("    <itemref idref=\"html1\"/>");
  w.Line("  </spine>");
  w.Line("  <guide>");
  w.Line("    <reference href=\"titlepage.xhtml\" type=\"cover\" title=\"Cover\"/>");
  w.Line("  </guide>");
  w.Line("</package>");
  done();

  w.Begin("toc.ncx");
  w.Line("<?xml version=\"1.0\" encoding=\"utf-8\"?>");
  w.Line("<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\" xml:lang=\"en\">");
  w.Line("  <head>");
  w.Line(std::string("    <meta content=\"") + bookId + "\" name=\"dtb:uid\"/>");
  w.Line("    <meta content=\"2\" name=\"dtb:depth\"/>");
  w.Line("    <meta content=\"Vexil LSX\" name=\"dtb:generator\"/>");
  w.Line("    <meta content=\"0\" name=\"dtb:totalPageCount\"/>");
  w.Line("    <meta content=\"0\" name=\"dtb:maxPageNumber\"/>");
  w.Line("  </head>");
  w.Line("  <docTitle>");
  w.Line("    <text>Trial EPub</text>");
  w.Line("  </docTitle>");
  w.Line("  <navMap><navPoint id=\"cc58dae4-df40-4062-90bd-113bd1154bd4\" playOrder=\"1\"><navLabel><text>" +
         XmlText(noteTitle) + "</text></navLabel><content src=\"" + chapterPath + "\"/></navPoint></navMap>");
  w.Line("</ncx>");
  done();
  if (failed != 0) return ERR_IO;
  // An entry the archive could not take whole (memory ran out while a picture was written) is cut or empty, while
  // the chapter and the manifest name it: such a book is not handed on.
  if (zip->write_failed != 0) return ERR_IO;
  return ZipCloseWriter(zip) != 0 ? ERR_IO : NOERROR;
}

// A book that is not attached, for any reason, is logged with the note's UNID (and why, when it is known); the
// note keeps the books it had.
void LogNotWritten(NOTEHANDLE note, NotesStatus status, const std::string& why) {
  const std::string unid = UnidOf(note);
  const char* who = unid.empty() ? "(no UNID)" : unid.c_str();
  if (!why.empty()) LogLine(status, "VEXIL: %s: %s, so no EPUB is written", who, why.c_str());
  else LogLine(status, "VEXIL: %s: EPUB not written", who);
}

}  // namespace

void ZeltoRTItem::SaveAsEPubInternal(const char*, const char*, const char* options, uint16_t length,
                                     QueryLinkDataCallback link) {
  last_status = NOERROR;
  own_error = 0;
  const std::string opts =
      options != nullptr ? std::string(options, length != 0 ? strnlen(options, length) : std::strlen(options)) : "";
  // 1. The evaluation note.
  const std::string evalHandle = OptionValue(session, opts, "EvalHandle=");
  eval_note = evalHandle.empty() ? NULLHANDLE : static_cast<NOTEHANDLE>(std::strtoul(evalHandle.c_str(), nullptr, 0));
  // 3. The records.
  if (!ReadyRecords(this)) {
    last_status = ERR_MEMORY;
    own_error = kExportError;
    LogNotWritten(note, last_status, {});
    return;
  }
  // 4. The work block.
  DHANDLE handle = NULLHANDLE;
  const NotesStatus allocated = NotesAllocHandle(kWorkBlockType, kWorkBlockSize, &handle);
  if (allocated != NOERROR) {
    last_status = allocated;
    own_error = kExportError;
    LogNotWritten(note, last_status, {});
    return;
  }
  char* block = static_cast<char*>(NotesLockHandle(handle));
  // A message stored as MIME parts is the chapter as rich text (the note itself is left as it is).
  const StoredMessageItem message(this);
  ZeltoRTItem* source = message.item();
  if (message.stored()) source->eval_note = eval_note;
  // 5. Platform bitmaps (and graphics kept as attachments) become images first; an item without them is left as
  // it is loaded.
  NotesStatus status = message.status();
  std::string why;  // what kept the book from being whole, for the log
  if (status == NOERROR && HoldsBitmaps(source->state->loaded)) source->default_chunk->ConvertBitmaps("");
  if (status == NOERROR) source->RecordsAsLoaded();
  if (status == NOERROR) status = block == nullptr ? ERR_MEMORY : source->state->loaded == nullptr ? ERR_MEMORY : NOERROR;
  // A picture that cannot be read whole (kept in an attachment whose object is damaged or gone, or short of
  // segments) would be an entry of the book that is no picture, or none at all while the chapter shows it.
  if (status == NOERROR) {
    why = PictureNotWhole(source);
    if (!why.empty()) status = ERR_BAD_DATA;
  }
  if (status == NOERROR) {
    zipstorage zip(session);
    // A book is mostly pictures, which deflate hardly shrinks: the fastest level.
    zip.compression_level = 1;
    status = ZipCreate(&zip, 0, nullptr) != 0 ? ERR_MEMORY : WriteBook(source, &zip, block, opts, link);
    if (zip.write_failed != 0) {
      if (status == NOERROR) status = ERR_IO;
      why = "an entry of its EPUB could not be written whole (archive status " + std::to_string(zip.write_failed) + ")";
    }
    // A book that could not be finished is not attached.
    if (status == NOERROR) status = ZipAttachToNote(&zip, db, note, kBookName);
  }
  if (block != nullptr) NotesUnlockHandle(handle);
  NotesFreeHandle(handle);
  if (status != NOERROR) {
    last_status = status;
    own_error = kExportError;
    LogNotWritten(note, status, why);
  }
}

NotesStatus ZeltoRTItem::ExportToEPub(const char* fileName, const char* kind, const char* options, uint16_t length,
                                      QueryLinkDataCallback link) {
  SaveAsEPubInternal(fileName, kind, options, length, link);
  return last_status;
}
