// What every export road of a collection does with a document or an attachment it cannot write: the road logs it
// by the document's UNID, names no file it did not write (no row cell, link, contents entry or manifest item leads
// to a missing file), writes the good documents as a clean run writes them, and answers a status that says that
// something was left out. A file a document names never takes a name of the run's own, and the names inside a book
// are unique whatever their case. A run that fails whole (a full filesystem) leaves the folder as it was: no file
// and no folder of its own remains.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "chunk/rtchunki.h"
#include "collection/collection.h"
#include "platform/records/types.h"
#include "platform/store/store.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"
#include "collection/archives.h"
#include "testkit/cdbuilder.h"
#include "testkit/exporttargets.h"
#include "testkit/fixture.h"
#include "testkit/shell.h"
#include "testkit/sqlrows.h"
#include "testkit/storebuilder.h"
#include "linkeddocs.h"
#include "rowtest.h"

namespace {

using testkit::CdBuilder;
using testkit::Contains;
using testkit::Lines;
using testkit::Shell;
using testkit::TestDb;

constexpr const char* kBookCheckJar = "/usr/share/java/epubcheck.jar";

// The oracle of every run, on the folder of a run (and the text a Generate* call handed over, in a file beside it):
// "missing\t<where>\t<reference>" for each reference that leads to no file, "dup\t<name>" for names of a book that
// are equal after case folding and normalisation, and "sum\t<name>\t<md5>" for every file (the entries of a book
// as "<book>!<entry>"). The sum of a page is taken with the targets of its document links blanked (a link to a
// document left out leads elsewhere than in a clean run), an archive's over its parts decoded. Pages and archives: href, src and usemap of HTML (archives: their HTML parts, cid:
// references to their own parts; a fragment "#name" to an id or name of the same page); books: the manifest and
// the href and src of every page; row texts: every path that names a UNID (either slash). A document link written
// as outside an export of pages that link to each other ("__<replica>.nsf..."), to the database on a server, names
// no file of the run; nor does a row's address of a picture on the server ("/<database>.nsf/0/<UNID>/...").
constexpr const char* kLeftOutOracle = R"PY(
import email, email.policy, hashlib, html.parser, io, os, re, sys, unicodedata, urllib.parse, zipfile
root, texts = sys.argv[1], sys.argv[2:]
out = []
DOCLINK = re.compile(rb'href="(?:[^"]*[0-9A-F]{32}\.(?:html?|xhtml|mht|eml)(?:#[^"]*)?|javascript:alert\([^"]*|#)"')
def page_digest(name, data):
    if name.endswith(('.html', '.htm', '.xhtml')):
        return hashlib.md5(DOCLINK.sub(b'href=""', data)).hexdigest()
    if name.endswith(('.mht', '.eml')):
        h = hashlib.md5()
        for part in email.message_from_bytes(data, policy=email.policy.default).walk():
            if part.is_multipart():
                continue
            for k in ('Content-Type', 'Content-ID', 'Content-Location', 'Content-Disposition'):
                h.update(str(part.get(k, '')).encode('utf-8', 'surrogateescape'))
            payload = part.get_payload(decode=True) or b''
            h.update(DOCLINK.sub(b'href=""', payload) if part.get_content_type() == 'text/html' else payload)
        return h.hexdigest()
    return hashlib.md5(data).hexdigest()
class Refs(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.refs = []
        self.anchors = set()
    def handle_starttag(self, tag, attrs):
        self.refs += [v for k, v in attrs if k in ('href', 'src', 'usemap') and v]
        self.anchors |= {v for k, v in attrs if k in ('id', 'name') and v}
def refs_of(text):
    p = Refs()
    p.feed(text)
    return p.refs
def dead_fragments(text):
    p = Refs()
    p.feed(text)
    return [r for r in p.refs if r.startswith('#') and len(r) > 1 and urllib.parse.unquote(r[1:]) not in p.anchors]
def local(ref):
    u = urllib.parse.urlsplit(ref)
    if u.scheme or u.netloc or not u.path or re.match(r'(.*/)?__[0-9A-F]{16}\.nsf', u.path):
        return None
    return urllib.parse.unquote(u.path)
def check_book(path):
    rel = os.path.relpath(path, root)
    z = zipfile.ZipFile(path)
    names = z.namelist()
    seen = {}
    for n in names:
        key = unicodedata.normalize('NFC', n).casefold()
        if key in seen:
            out.append('dup\t' + rel + '!' + n)
        seen[key] = n
        out.append('sum\t' + rel + '!' + n + '\t' + page_digest(n, z.read(n)))
    have = set(names)
    opf = z.read('EPUB/content.opf').decode('utf-8')
    for href in re.findall(r'<item [^>]*href="([^"]*)"', opf):
        if 'EPUB/' + urllib.parse.unquote(href.replace('&amp;', '&')) not in have:
            out.append('missing\t' + rel + '!content.opf\t' + href)
    for n in names:
        if not n.endswith('.xhtml'):
            continue
        for ref in refs_of(z.read(n).decode('utf-8', 'replace')):
            p = local(ref)
            if p is None:
                continue
            target = os.path.normpath(os.path.join(os.path.dirname(n), p))
            if target not in have:
                out.append('missing\t' + rel + '!' + n + '\t' + ref)
def check_page(path):
    rel = os.path.relpath(path, root)
    data = open(path, 'rb').read()
    parts = []
    cids = set()
    if path.endswith(('.mht', '.eml')):
        m = email.message_from_bytes(data, policy=email.policy.default)
        for part in m.walk():
            if part.get('Content-ID'):
                cids.add(part.get('Content-ID').strip('<>'))
            if part.get('Content-Location'):
                cids.add(part.get('Content-Location'))
            if part.get_content_type() == 'text/html':
                parts.append(part.get_content())
    else:
        parts.append(data.decode('utf-8', 'replace'))
    for text in parts:
        for ref in dead_fragments(text):
            out.append('missing\t' + rel + '\t' + ref)
        for ref in refs_of(text):
            if ref.startswith('cid:'):
                if ref[4:] not in cids:
                    out.append('missing\t' + rel + '\t' + ref)
                continue
            p = local(ref)
            if p is None or ref in cids:
                continue
            target = os.path.join(os.path.dirname(path), p)
            if not (os.path.isfile(target) or os.path.isdir(target)):
                out.append('missing\t' + rel + '\t' + ref)
def check_rows(path, base):
    text = open(path, 'rb').read().decode('utf-8', 'replace').replace('\\/', '/').replace('\\"', '"')
    for token in re.findall(r'[^\s"\'<>,;=()]*[0-9A-F]{32}[^"\'<>,;=()\n]*', text):
        token = re.sub(r'\\+', '/', token.rstrip())
        if re.fullmatch(r'[0-9A-F]{32}', token) or token.startswith(('cid:', 'http')) or re.match(r'(.*/)?__[0-9A-F]{16}\.nsf', token) or re.match(r'/[^/]*\.nsf/0/', token):
            continue
        target = token if token.startswith('/') else os.path.join(base, token)
        if not (os.path.isfile(target) or os.path.isdir(target)):
            out.append('missing\t' + os.path.basename(path) + '\t' + token)
for folder, dirs, files in os.walk(root):
    for name in sorted(files):
        path = os.path.join(folder, name)
        if os.path.islink(path) or not os.path.isfile(path):
            continue
        rel = os.path.relpath(path, root)
        if name.endswith('.epub'):
            check_book(path)
            continue
        out.append('sum\t' + rel + '\t' + page_digest(name, open(path, 'rb').read()))
        if name.endswith(('.html', '.htm', '.mht', '.eml')):
            check_page(path)
        elif name.endswith(('.csv', '.json', '.xml')):
            check_rows(path, root)
for t in texts:
    check_rows(t, root)
print('\n'.join(out))
)PY";

enum class LeftOutFault {
  kBody,          // the Body's value is garbage
  kAttachment,    // the attachment's $FILE value is garbage
  kShortObject,   // the attachment's object holds fewer bytes than its file records
  kUnopenable,    // the store's row of the Body is damaged so that the note cannot be opened
  kFifo,          // the first file the clean run wrote for the document is a FIFO nobody reads
  kFolderTaken,   // a file of the caller's has the name of the document's folder (its pictures, its attachments)
  kReadOnly,      // the document's folder is there, on a read-only filesystem: no file can be made in it
  kClash,         // the document attaches files named like the next document's files and folders
  kThrow,         // the document's rendering throws
  kNotMade,       // the document's item cannot be made
  kFull,          // the document holds a picture larger than the room left on the filesystem
  kCutInHotspot,  // the Body's value ends at a record boundary inside its attachment's hotspot
  kHalfBody,      // the Body's value is cut in half, inside a record
  kNoFileItem,    // the attachment's $FILE item is gone, the Body's hotspot still names it
  kNulInName,     // the attachment's stored name (in $FILE and in the hotspot) holds a zero byte
  kNullBody,      // the store's row of the Body holds NULL in place of bytes
  kEmptyBody,     // the Body holds no records at all: an empty rich text, which is no fault
  kNumberBody,    // the Body's row is typed as a number, its bytes kept
  kUnknownType,   // the Body's row has a type word no item of the store has, its bytes kept
};

struct LeftOutRoad {
  const char* name;
  const char* output;  // the run's main output in its folder ("" for a Generate* call)
  // Runs the road on the collection into the folder; for a Generate* call, the text it handed over goes to `text`.
  std::function<void(ZeltoCollection&, const std::string& dir, std::string* text)> run;
  bool generate = false;
  bool book = false;
  bool page_text = false;  // the text handed over is a page: it is checked in the folder, as "generated.html"
  bool renders_rows = true;  // the rows render rich text (where the rendering fault is made)
  bool single = false;       // all documents go into one file (or one text handed over)
  const char* page_name = "generated.html";  // the name under which a page handed over is checked
  bool writes_files = true;  // false: everything goes into the text handed over
};

// The documents (by number in the run, from 1) whose rendering the hook fails, and how.
std::set<uint32_t> g_faulty_numbers;
int g_fault_kind = 0;
int FailRendering(uint32_t number) { return g_faulty_numbers.count(number) != 0 ? g_fault_kind : 0; }

// The text a Generate* call hands to its callback.
std::string* g_handed_text = nullptr;
uint16_t TakeText(ZeltoCollection*, const char* text, uint16_t length) {
  if (g_handed_text != nullptr) g_handed_text->append(text, length);
  return 0;
}

class LeftOutTest : public testkit::ZeltoTest, public ::testing::WithParamInterface<size_t> {
 protected:
  void TearDown() override {
    g_collection_render_fault = nullptr;
    g_faulty_numbers.clear();
    session_.reset();
    testkit::ZeltoTest::TearDown();
  }

  static std::string Records(const CdBuilder& b) {
    const auto r = b.Records();
    return std::string(r.begin(), r.end());
  }
  void Attach(TestDb& db, NOTEID id, const std::vector<std::pair<std::string, std::string>>& files) {
    collectiontest::AttachFiles(session_.get(), db, id, DataDir(), files);
  }
  // Three memos, each with text, a picture, an attachment of its own and a document link to each of the others;
  // those of `big` with a picture of 300 by 300 pixels of noise instead.
  void Memos(TestDb& db, std::vector<NOTEID>* ids, std::vector<std::string>* unids, const std::set<int>& big = {}) {
    for (int i = 0; i < 3; ++i) {
      CdBuilder b;
      if (big.count(i) != 0) {
        if (big_png_.empty()) big_png_ = Shell("convert -size 300x300 xc: +noise Random -strip png:-");
        b.Text("text of memo " + std::to_string(i) + " picture ").Graphic(3, 300, 300, big_png_);
      } else {
        b.Text("text of memo " + std::to_string(i) + " picture ").Graphic(3, 8, 8, png_);
      }
      const std::string title = "Memo " + std::to_string(i);
      const NOTEID id = db.Note().Text("Title", title).Text("Subject", title).RichText("Body", Records(b)).Save();
      Attach(db, id, {{"notes-" + std::to_string(i) + ".txt", "attached notes of memo " + std::to_string(i)}});
      ids->push_back(id);
      unids->push_back(rowtest::UnidOf(db, id));
    }
    for (int i = 0; i < 3; ++i)
      collectiontest::AppendDocumentLinks(session_.get(), db, ids->at(i), {unids->at((i + 1) % 3), unids->at((i + 2) % 3)});
  }
  // Replaces the note's item by a value of garbage bytes.
  void Damage(TestDb& db, NOTEID id, const char* item, NotesItemType type, const std::string& garbage) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NotesOpenNote(db.handle(), id, 0, &note), 0);
    while (NotesDeleteItem(note, item) == NOERROR) {
    }
    ASSERT_EQ(NotesAppendItem(note, 0, item, type, garbage.data(), static_cast<DWORD>(garbage.size())), 0);
    ASSERT_EQ(NotesUpdateNote(note, 0), 0);
    NotesCloseNote(note);
  }
  // Damages the store's rows of a note past the platform (SQL on the file).
  void DamageRows(TestDb& db, const std::string& sql) {
    db.Close();
    testkit::SqlRows(PathIn(db.path()), sql.c_str());
    db.Reopen();
  }
  // The stored bytes of the note's item (its first value), past the platform.
  std::string StoredValue(TestDb& db, NOTEID id, const char* item) {
    db.Close();
    const std::vector<std::string> rows = testkit::SqlRows(
        PathIn(db.path()), ("select hex(value) from items where note_id = " + std::to_string(id) +
                            " and cast(name as text) = '" + item + "' order by ord limit 1").c_str());
    db.Reopen();
    std::string bytes;
    if (rows.empty()) return bytes;
    for (size_t i = 0; i + 1 < rows[0].size(); i += 2) bytes += static_cast<char>(std::stoi(rows[0].substr(i, 2), nullptr, 16));
    return bytes;
  }
  // Stores the bytes as the note's item (every value of that name), past the platform.
  void StoreValue(TestDb& db, NOTEID id, const char* item, const std::string& bytes) {
    std::string hex;
    char two[3];
    for (unsigned char ch : bytes) {
      std::snprintf(two, sizeof two, "%02X", ch);
      hex += two;
    }
    DamageRows(db, "update items set value = X'" + hex + "' where note_id = " + std::to_string(id) +
                       " and cast(name as text) = '" + item + "'");
  }
  // The offset of the end of each whole record of a rich-text value (without its type word), in order.
  static std::vector<std::pair<size_t, uint16_t>> RecordEnds(const std::string& v) {
    std::vector<std::pair<size_t, uint16_t>> ends;
    const auto* p = reinterpret_cast<const uint8_t*>(v.data());
    for (size_t at = 0; at + 2 <= v.size();) {
      uint16_t sig = static_cast<uint16_t>(p[at] | (p[at + 1] << 8));
      size_t length = 0;
      if ((sig >> 8) == 0xFF) {
        if (at + 4 > v.size()) break;
        length = p[at + 2] | (p[at + 3] << 8);
      } else if ((sig >> 8) == 0) {
        if (at + 6 > v.size()) break;
        length = p[at + 2] | (p[at + 3] << 8) | (size_t(p[at + 4]) << 16) | (size_t(p[at + 5]) << 24);
      } else {
        length = sig >> 8;
        sig = sig & 0xFF;
      }
      if (length < 2 || at + length > v.size()) break;
      at += length + (length & 1);
      ends.push_back({at, sig});
    }
    return ends;
  }
  // The oracle's lines of a run's folder.
  std::vector<std::string> Oracle(const std::string& dir, const std::string& text) {
    if (script_.empty()) script_ = WriteFile("leftout-oracle.py", kLeftOutOracle);
    return Lines(Shell("python3 '" + script_ + "' '" + dir + "'" + (text.empty() ? "" : " '" + text + "'") + " 2>&1"));
  }
  // Every folder and file below `dir` (files with their MD5 sums), sorted.
  static std::string SnapshotWithFolders(const std::string& dir) {
    return Shell("cd '" + dir + "' && { find . -mindepth 1 -type d | sed 's/^/folder /'; "
                 "find . -mindepth 1 ! -type d -exec md5sum {} +; } | LC_ALL=C sort");
  }
  // Runs the road on the three memos of the database into the folder: its status, and the oracle's lines.
  std::vector<std::string> Run(const LeftOutRoad& road, TestDb& db, const std::string& dir, NotesStatus* status) {
    Shell("mkdir -p '" + dir + "'");
    std::string text;
    {
      ZeltoCollection c(session_.get());
      EXPECT_EQ(c.AddByFormula("", db.path().c_str(), "", ""), 3u);
      road.run(c, dir, &text);
      *status = c.status;
    }
    std::string textFile;
    if (road.page_text) {
      std::FILE* out = std::fopen((dir + "/" + road.page_name).c_str(), "wb");
      std::fwrite(text.data(), 1, text.size(), out);
      std::fclose(out);
    } else if (road.generate) {
      textFile = dir + ".text";
      std::FILE* out = std::fopen(textFile.c_str(), "wb");
      std::fwrite(text.data(), 1, text.size(), out);
      std::fclose(out);
    }
    return Oracle(dir, textFile);
  }
  // md5 sums by file name (a book's entries as "<book>!<entry>").
  static std::map<std::string, std::string> Sums(const std::vector<std::string>& oracle) {
    std::map<std::string, std::string> sums;
    for (const std::string& line : oracle) {
      if (line.rfind("sum\t", 0) != 0) continue;
      const size_t tab = line.rfind('\t');
      sums[line.substr(4, tab - 4)] = line.substr(tab + 1);
    }
    return sums;
  }
  std::string EpubCheck(const std::string& book) {
    if (testkit::System(("test -r " + std::string(kBookCheckJar) + " && command -v java > /dev/null").c_str()) != 0)
      return "";
    const std::string out = Shell("java -jar " + std::string(kBookCheckJar) + " '" + book + "' 2>&1");
    std::string report = Contains(out, "EPUBCheck completed") ? "" : "did not complete: " + out;
    for (const std::string& line : Lines(out))
      if (line.rfind("ERROR", 0) == 0 || line.rfind("WARNING", 0) == 0 || line.rfind("FATAL", 0) == 0)
        report += line + "\n";
    return report;
  }

  std::unique_ptr<LSXLsiSession> session_ = NewSession();
  std::string png_ = Shell("convert -size 8x8 xc:red png:-");
  std::string big_png_;
  std::string script_;
};

std::vector<LeftOutRoad> LeftOutRoads() {
  auto archive = [](const char* file, int kind, const char* options) {
    return [=](ZeltoCollection& c, const std::string& dir, std::string*) {
      const std::string p = dir + "/" + file;
      if (kind == 0) c.ExportToHTML(p.c_str(), "HTML", options, 0, nullptr, nullptr, nullptr);
      else if (kind == 1) c.ExportToWebArchive(p.c_str(), nullptr, "HTML", nullptr, 0, options, 0, nullptr, nullptr, nullptr);
      else c.ExportToMailArchive(p.c_str(), nullptr, "HTML", nullptr, 0, options, 0, nullptr, nullptr, nullptr);
    };
  };
  auto rows = [](const char* file, uint16_t format, const char* options) {
    return [=](ZeltoCollection& c, const std::string& dir, std::string*) {
      const std::string p = dir + "/" + file;
      if (format == 1) c.ExportToCSV(p.c_str(), "", "Title,Body", "", options, 0, nullptr);
      else if (format == 2) c.ExportToJSON(p.c_str(), "", "Title,Body", "", options, 0, nullptr);
      else c.ExportToXML(p.c_str(), "", "Title,Body", "", options, 0, nullptr);
    };
  };
  auto generate = [](uint16_t format, const char* more = "") {
    return [=](ZeltoCollection& c, const std::string& dir, std::string* text) {
      const std::string options = std::string(more) + "RTFieldsToFiles=Yes AttachmentDirectory='" + dir + "'";
      std::vector<char> buffer(65406, '\0');
      if (format == 1) c.GenerateCSV("", "Title,Body", "", options.c_str(), 0, buffer.data(), nullptr, nullptr);
      else if (format == 2) c.GenerateJSON("", "Title,Body", "", options.c_str(), 0, buffer.data(), nullptr, nullptr);
      else c.GenerateXML("", "Title,Body", "", options.c_str(), 0, buffer.data(), nullptr, nullptr);
      *text = buffer.data();
    };
  };
  return {
      {"pages", "p.html", archive("p.html", 0, "Title=Title")},
      {"contents_pages", "t.html", archive("t.html", 0, "Title=Title IncludeTOC=Yes")},
      {"web_archive", "w.mht", archive("w.mht", 1, "Title=Title")},
      {"web_archive_with_contents", "wt.mht", archive("wt.mht", 1, "Title=Title IncludeTOC=Yes")},
      {"mail_archive", "m.eml", archive("m.eml", 2, "Title=Title")},
      // Pages whose document links lead to each other's pages.
      {"linked_pages", "lp.html", archive("lp.html", 0, "Title=Title Capsule=No")},
      {"linked_contents_pages", "lt.html", archive("lt.html", 0, "Title=Title Capsule=No IncludeTOC=Yes")},
      {"linked_web_archive", "lw.mht", archive("lw.mht", 1, "Title=Title Capsule=No IncludeTOC=Yes")},
      {"linked_mail_archive", "lm.eml", archive("lm.eml", 2, "Title=Title Capsule=No")},
      {"single_file", "s.html", archive("s.html", 0, "Title=Title Capsule=Yes IncludeTOC=Yes"), false, false, false,
       true, true},
      {"single_web_archive", "sw.mht", archive("sw.mht", 1, "Title=Title Capsule=Yes IncludeTOC=Yes"), false, false,
       false, true, true},
      {"single_mail_archive", "sm.eml", archive("sm.eml", 2, "Title=Title Capsule=Yes"), false, false, false, true,
       true},
      // The single file handed over as text keeps its pictures in it: its files are its attachments alone.
      {"GenerateHTML_single_file", "", [](ZeltoCollection& c, const std::string& dir, std::string* text) {
         const std::string options = "Title=Title Capsule=Yes AttachmentDirectory='" + dir + "'";
         std::vector<char> buffer(65406, '\0');
         uint32_t size = 0;
         g_handed_text = text;
         c.GenerateHTML("HTML", options.c_str(), 0, buffer.data(), &size, nullptr, &TakeText, nullptr, nullptr);
         g_handed_text = nullptr;
       }, true, false, true, true, true, "generated.html", false},
      {"GenerateWebArchive_single_file", "", [](ZeltoCollection& c, const std::string&, std::string* text) {
         std::vector<char> buffer(65406, '\0');
         uint32_t size = 0;
         g_handed_text = text;
         c.GenerateWebArchive(nullptr, "HTML", nullptr, 0, "Title=Title Capsule=Yes", 0, buffer.data(), &size, nullptr,
                              &TakeText, nullptr, nullptr);
         g_handed_text = nullptr;
       }, true, false, true, true, true, "generated.mht", false},
      {"csv", "rows.csv", rows("rows.csv", 1, "")},
      {"csv_with_field_files", "rows.csv", rows("rows.csv", 1, "RTFieldsToFiles=Yes")},
      // A row for each attachment, extracted beside the rows.
      {"csv_attachment_rows", "rows.csv", rows("rows.csv", 1, "RepeatBy=attach SkipExtracts=No"), false, false, false,
       false},
      // The same rows handed over as text: the attachments and the field files that count them go into the folder
      // the caller names.
      {"GenerateCSV_attachment_rows", "", [](ZeltoCollection& c, const std::string& dir, std::string* text) {
         const std::string options = "RepeatBy=attach SkipExtracts=No AttachmentDirectory='" + dir + "'";
         std::vector<char> buffer(65406, '\0');
         c.GenerateCSV("", "Title,Body", "", options.c_str(), 0, buffer.data(), nullptr, nullptr);
         *text = buffer.data();
       }, true, false, false, false},
      // A row for each picture of the Body.
      {"csv_chunk_rows", "rows.csv", rows("rows.csv", 1, "RepeatBy=Chunk RepeatChunk='Graphic *'")},
      {"json_chunk_rows", "rows.json", rows("rows.json", 2, "RepeatBy=Chunk RepeatChunk='Graphic *'")},
      {"xml_chunk_rows", "rows.xml", rows("rows.xml", 16, "RepeatBy=Chunk RepeatChunk='Graphic *'")},
      // Rows of pictures write no file: a picture is named by its address on the server.
      {"GenerateCSV_chunk_rows", "", generate(1, "RepeatBy=Chunk RepeatChunk='Graphic *' "), true, false, false, true,
       false, "generated.html", false},
      {"json", "rows.json", rows("rows.json", 2, "")},
      {"json_with_field_files", "rows.json", rows("rows.json", 2, "RTFieldsToFiles=Yes")},
      {"xml", "rows.xml", rows("rows.xml", 16, "")},
      {"xml_with_field_files", "rows.xml", rows("rows.xml", 16, "RTFieldsToFiles=Yes")},
      {"GenerateCSV", "", generate(1), true},
      {"GenerateJSON", "", generate(2), true},
      {"GenerateXML", "", generate(16), true},
      {"GenerateHTML", "", [](ZeltoCollection& c, const std::string& dir, std::string* text) {
         const std::string options = "Title=Title AttachmentDirectory='" + dir + "'";
         std::vector<char> buffer(65406, '\0');
         uint32_t size = 0;
         g_handed_text = text;
         c.GenerateHTML("HTML", options.c_str(), 0, buffer.data(), &size, nullptr, &TakeText, nullptr, nullptr);
         g_handed_text = nullptr;
       }, true, false, true},
      {"epub", "book.epub", [](ZeltoCollection& c, const std::string& dir,
                  std::string*) { c.ExportToEPub((dir + "/book.epub").c_str(), "", "Title=Title", 0, nullptr, nullptr, nullptr); },
       false, true},
  };
}

// One road (a test of its own, so that the roads run side by side) x {damaged Body, damaged attachment, an
// attachment's object shorter than its file, a note that cannot be opened, a file name taken by a FIFO nobody
// reads, a document's folder name taken by a file of the caller's (which stays as it was), an attachment named
// like another document's file or folder, a rendering that throws, an item that cannot
// be made, a full filesystem, a Body cut at a record boundary inside its attachment's hotspot or in half inside a
// record, an attachment whose $FILE item is gone or whose stored name holds a zero byte, a Body stored as NULL, as a
// number or with a type word the store does not know, and an empty rich text (no fault)} x {first, middle, last,
// every document}, against a clean run of the same documents:
// the good documents' files are the clean run's, every reference of every output leads to a file (or, within a
// page, an anchor) that is there, every document left out is logged by its UNID, and the status is non-zero
// exactly when something was left out (a thrown rendering, caught, keeps 0 outside a book). A run that fails whole
// on a full filesystem leaves its folder as it was, folders too.
TEST_P(LeftOutTest, EveryFaultAndPlace) {
  const std::vector<LeftOutRoad> roads = LeftOutRoads();
  const LeftOutRoad& road = roads.at(GetParam());
  const bool chunkRows = Contains(road.name, "chunk_rows");
  const struct {
    LeftOutFault fault;
    const char* name;
  } faults[] = {{LeftOutFault::kBody, "damaged Body"},
                {LeftOutFault::kAttachment, "damaged attachment"},
                {LeftOutFault::kShortObject, "attachment shorter than its file"},
                {LeftOutFault::kUnopenable, "note that cannot be opened"},
                {LeftOutFault::kFifo, "name taken by a FIFO"},
                {LeftOutFault::kFolderTaken, "folder name taken by a file"},
                {LeftOutFault::kReadOnly, "folder on a read-only filesystem"},
                {LeftOutFault::kClash, "attachment named like another document's file"},
                {LeftOutFault::kThrow, "rendering that throws"},
                {LeftOutFault::kNotMade, "item that cannot be made"},
                {LeftOutFault::kFull, "full filesystem"},
                {LeftOutFault::kCutInHotspot, "Body cut inside its attachment's hotspot"},
                {LeftOutFault::kHalfBody, "Body cut in half"},
                {LeftOutFault::kNoFileItem, "attachment's $FILE item gone"},
                {LeftOutFault::kNulInName, "zero byte in the attachment's stored name"},
                {LeftOutFault::kNullBody, "NULL stored as the Body"},
                {LeftOutFault::kEmptyBody, "empty rich text"},
                {LeftOutFault::kNumberBody, "Body stored as a number"},
                {LeftOutFault::kUnknownType, "Body of a type the store does not know"}};
  const std::vector<std::pair<const char*, std::vector<int>>> positions = {
      {"first", {0}}, {"middle", {1}}, {"last", {2}}, {"every", {0, 1, 2}}};
  int dbs = 0;
  // The faults that change no stored document share one database and its clean run.
  std::unique_ptr<TestDb> shared;
  std::vector<NOTEID> sharedIds;
  std::vector<std::string> sharedUnids, sharedClean;
  for (const auto& f : faults) {
    for (const auto& [where, faulty] : positions) {
      SCOPED_TRACE(std::string(road.name) + ", " + f.name + ", " + where);
      const std::string base = PathIn("run" + std::to_string(++dbs));
      std::set<int> bad(faulty.begin(), faulty.end());
      if (f.fault == LeftOutFault::kFull) {
        if (!road.writes_files) continue;  // no file to fill the filesystem with
        // Earlier files in the folder: one of the caller's, and the output the run would replace.
        TestDb db("full" + std::to_string(dbs) + ".nsf", "Memos");
        std::vector<NOTEID> ids;
        std::vector<std::string> unids;
        Memos(db, &ids, &unids, bad);
        const std::string dir = base + "/full";
        Shell("mkdir -p '" + base + "'");
        testkit::SmallSpace space(dir, 160 * 1024);
        if (!space.usable()) continue;
        WriteFile("run" + std::to_string(dbs) + "/full/earlier.txt", "a file of the caller's");
        if (road.output[0] != '\0') WriteFile("run" + std::to_string(dbs) + "/full/" + road.output, "earlier output");
        const std::string before = SnapshotWithFolders(dir);
        NotesStatus status = 0;
        std::string text;
        space.Tighten();
        {
          ZeltoCollection c(session_.get());
          EXPECT_EQ(c.AddByFormula("", db.path().c_str(), "", ""), 3u);
          road.run(c, dir, &text);
          status = c.status;
        }
        space.Loosen();
        EXPECT_NE(status, 0);
        if (!road.generate) {
          EXPECT_EQ(SnapshotWithFolders(dir), before);
          continue;
        }
        // A Generate* call has handed its text over as it made it: the files it names are there, whole; those it
        // could not write it does not name.
        // A page handed over is checked as a page in the folder, other text as rows beside it.
        const std::string textFile = road.page_text ? dir + "/" + road.page_name : base + "/full.text";
        std::FILE* out = std::fopen(textFile.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
        for (const std::string& line : Oracle(dir, road.page_text ? "" : textFile))
          EXPECT_EQ(line.rfind("missing", 0), std::string::npos) << line;
        for (int i = 0; i < 3; ++i)
          if (bad.count(i) == 0) EXPECT_TRUE(Contains(text, unids[i])) << unids[i] << " is not named:\n" << text;
        continue;
      }
      const bool mutates = f.fault == LeftOutFault::kBody || f.fault == LeftOutFault::kAttachment ||
                           f.fault == LeftOutFault::kShortObject || f.fault == LeftOutFault::kUnopenable ||
                           f.fault == LeftOutFault::kClash || f.fault >= LeftOutFault::kCutInHotspot;
      std::unique_ptr<TestDb> own;
      std::vector<NOTEID> ownIds;
      std::vector<std::string> ownUnids, ownClean;
      if (mutates || shared == nullptr) {
        auto& db = mutates ? own : shared;
        auto& ids = mutates ? ownIds : sharedIds;
        auto& unids = mutates ? ownUnids : sharedUnids;
        auto& clean = mutates ? ownClean : sharedClean;
        db = std::make_unique<TestDb>("memos" + std::to_string(dbs) + ".nsf", "Memos");
        Memos(*db, &ids, &unids);
        NotesStatus st = 0;
        const std::string cleanDir = base + "/clean";
        clean = Run(road, *db, cleanDir, &st);
        EXPECT_EQ(st, 0);
        for (const std::string& line : clean)
          EXPECT_EQ(line.rfind("missing", 0), std::string::npos)
              << line << (road.book ? Shell("unzip -p '" + cleanDir + "/book.epub' EPUB/content.opf") : "");
      }
      TestDb& db = mutates ? *own : *shared;
      const std::vector<NOTEID>& ids = mutates ? ownIds : sharedIds;
      const std::vector<std::string>& unids = mutates ? ownUnids : sharedUnids;
      const std::vector<std::string>& cleanLines = mutates ? ownClean : sharedClean;
      // Names of the clean run that belong to a document (its UNID in the name).
      auto namesOf = [&](int i) {
        std::vector<std::string> names;
        for (const auto& [name, sum] : Sums(cleanLines))
          if (Contains(name, unids[i])) names.push_back(name);
        return names;
      };
      // The fault, on the documents of this row.
      const std::string dir = base + "/road";
      Shell("mkdir -p '" + dir + "'");
      std::vector<std::string> fifos, taken;
      std::vector<std::unique_ptr<testkit::ReadOnlyFolder>> readOnly;
      bool leftOut = true;
      bool failing = true;  // the status says so
      switch (f.fault) {
        case LeftOutFault::kBody:
          for (int i : faulty)
            Damage(db, ids[i], "Body", TYPE_COMPOSITE, std::string("\x01\x02garbage text of a memo", 22));
          break;
        case LeftOutFault::kAttachment:
        case LeftOutFault::kShortObject:
          if (f.fault == LeftOutFault::kAttachment)
            for (int i : faulty) Damage(db, ids[i], "$FILE", TYPE_OBJECT, "0123456789");
          else
            for (int i : faulty)
              DamageRows(db, "update object_data set data = substr(data, 1, 10) where object_id in (select object_id "
                             "from objects where note_id = " + std::to_string(ids[i]) + "); update objects set size = "
                             "10 where note_id = " + std::to_string(ids[i]));
          // A book holds pictures of attachments, not their bytes; a row of a picture holds no attachment.
          leftOut = failing = !road.book && !chunkRows;
          break;
        case LeftOutFault::kUnopenable:
          for (int i : faulty)
            DamageRows(db, "update items set value = cast(value as text) where note_id = " + std::to_string(ids[i]) +
                           " and cast(name as text) = 'Body'");
          break;
        case LeftOutFault::kFifo:
          if (road.book) continue;  // a book is made in memory: no document has a file of its own to take
          // A road whose documents have no file of their own (the single file) has nothing to take.
          if (namesOf(faulty.front()).empty()) continue;
          for (int i : faulty) {
            // The first file the run names after the document itself (a page, a field file); an attachment's
            // name that is taken only makes the attachment take another.
            const std::vector<std::string> names = namesOf(i);
            ASSERT_FALSE(names.empty()) << unids[i];
            std::string name = names.front();
            for (const std::string& n : names)
              if (Contains(n.substr(n.rfind('/') + 1), unids[i])) {
                name = n;
                break;
              }
            const std::string fifo = dir + "/" + name;
            Shell("mkdir -p \"$(dirname '" + fifo + "')\" && mkfifo '" + fifo + "'");
            fifos.push_back(fifo);
          }
          break;
        case LeftOutFault::kFolderTaken:
        case LeftOutFault::kReadOnly: {
          // The first folder the clean run made for the document (named after it); a road without one is passed.
          std::vector<std::string> folders;
          for (int i : faulty) {
            std::string folder;
            for (const std::string& n : namesOf(i)) {
              const size_t slash = n.rfind('/');
              if (slash != std::string::npos && Contains(n.substr(0, slash), unids[i]) && !Contains(n, "!")) {
                folder = n.substr(0, slash);
                break;
              }
            }
            if (folder.empty()) break;
            folders.push_back(folder);
          }
          if (folders.size() != faulty.size()) continue;
          if (f.fault == LeftOutFault::kReadOnly) {
            for (const std::string& folder : folders) {
              Shell("mkdir -p '" + dir + "/" + folder + "'");
              readOnly.push_back(std::make_unique<testkit::ReadOnlyFolder>(dir + "/" + folder));
              if (!readOnly.back()->usable()) break;
            }
            if (!readOnly.back()->usable()) continue;
            break;
          }
          for (const std::string& folder : folders) {
            Shell("mkdir -p \"$(dirname '" + dir + "/" + folder + "')\"");
            const std::string file = dir + "/" + folder;
            std::FILE* out = std::fopen(file.c_str(), "wb");
            ASSERT_NE(out, nullptr) << file;
            std::fputs("a file of the caller's", out);
            std::fclose(out);
            taken.push_back(file);
          }
          break;
        }
        case LeftOutFault::kClash:
          // Each faulty document attaches a file named as the next document's every file and folder, and three
          // whose pictures a book holds in one folder, equal but for case and extension.
          for (int i : faulty) {
            std::vector<std::pair<std::string, std::string>> files;
            const int next = (i + 1) % 3;
            std::set<std::string> leaves;
            for (const auto& [name, sum] : Sums(cleanLines)) {
              if (!Contains(name, unids[next]) || Contains(name, "!")) continue;
              const size_t slash = name.find('/');
              leaves.insert(slash == std::string::npos ? name : name.substr(0, slash));
              // Not the names inside a folder that is the document's UNID alone (its attachments, extracted by
              // their own names: in a shared folder those are numbered apart in the order met).
              if (name.rfind(unids[next] + "/", 0) != 0) leaves.insert(name.substr(name.rfind('/') + 1));
            }
            for (const std::string& leaf : leaves) files.push_back({leaf, "attached as " + leaf});
            Attach(db, ids[i], {{"Report.txt", "report one"}, {"report.txt", "report two"}, {"report.pdf", "report three"}});
            // And names a book cannot hold as they stand: blanks, and names whose ids differ only in punctuation.
            Attach(db, ids[i],
                   {{" lead.txt", "lead"}, {"two words.txt", "two"}, {"x.y.txt", "x.y"}, {"x_y.txt", "x_y"}});
            Attach(db, ids[i], files);
          }
          leftOut = failing = false;
          break;
        case LeftOutFault::kThrow:
        case LeftOutFault::kNotMade:
          if (!road.renders_rows) continue;
          g_faulty_numbers.clear();
          for (int i : faulty) g_faulty_numbers.insert(static_cast<uint32_t>(i + 1));
          g_fault_kind = f.fault == LeftOutFault::kThrow ? 1 : 2;
          g_collection_render_fault = &FailRendering;
          // The catch-all of a document's rendering keeps the run going with status 0; a book tells of it.
          if (f.fault == LeftOutFault::kThrow) failing = road.book;
          break;
        case LeftOutFault::kFull:
          break;
        case LeftOutFault::kCutInHotspot:
        case LeftOutFault::kHalfBody:
          for (int i : faulty) {
            const std::string v = StoredValue(db, ids[i], "Body");
            size_t cut = (v.size() / 2) | 1;  // records lie at even offsets: an odd one is inside a record
            if (f.fault == LeftOutFault::kCutInHotspot) {
              // At the end of the record before the end of the file hotspot: every record kept is whole.
              cut = 0;
              bool inFile = false;
              size_t start = 0;
              for (const auto& [end, sig] : RecordEnds(v)) {
                if ((sig == 0xFFA9 || sig == 0xFFAD) && (v[start + 4] == 4 || v[start + 4] == 10)) inFile = true;
                if (inFile && (sig == 0xAA || sig == 0xAE)) {
                  cut = start;
                  break;
                }
                start = end;
              }
              ASSERT_NE(cut, 0u) << "no file hotspot in the Body of " << unids[i];
            }
            StoreValue(db, ids[i], "Body", v.substr(0, cut));
          }
          // A body that ends inside a hotspot is rendered with the hotspot closed; only one file that holds every
          // document cannot take it.
          if (f.fault == LeftOutFault::kCutInHotspot) leftOut = failing = road.single;
          break;
        case LeftOutFault::kNoFileItem:
        case LeftOutFault::kNulInName:
          for (int i : faulty) {
            if (f.fault == LeftOutFault::kNoFileItem) {
              DamageRows(db, "delete from items where note_id = " + std::to_string(ids[i]) +
                                 " and cast(name as text) = '$FILE'");
              continue;
            }
            const std::string from = "notes-" + std::to_string(i), to = std::string("not\0s-", 6) + std::to_string(i);
            for (const char* item : {"$FILE", "Body"}) {
              std::string v = StoredValue(db, ids[i], item);
              for (size_t at; (at = v.find(from)) != std::string::npos;) v.replace(at, from.size(), to);
              StoreValue(db, ids[i], item, v);
            }
          }
          // A book holds pictures of attachments, not their bytes; a row of a picture holds no attachment.
          leftOut = failing = !road.book && !chunkRows;
          break;
        case LeftOutFault::kNullBody:
        case LeftOutFault::kEmptyBody:
        case LeftOutFault::kNumberBody:
        case LeftOutFault::kUnknownType:
          for (int i : faulty)
            DamageRows(db, std::string("update items set ") +
                               (f.fault == LeftOutFault::kNullBody    ? "value = NULL"
                                : f.fault == LeftOutFault::kEmptyBody ? "value = X''"
                                : f.fault == LeftOutFault::kNumberBody ? "type = 768"
                                                                       : "type = 21") +
                               " where note_id = " + std::to_string(ids[i]) + " and cast(name as text) = 'Body'");
          if (f.fault == LeftOutFault::kEmptyBody) leftOut = failing = false;
          break;
      }
      ClearCaptures();
      NotesStatus status = 0;
      const std::vector<std::string> lines = Run(road, db, dir, &status);
      g_collection_render_fault = nullptr;
      std::string listing;
      for (const std::string& line : lines) listing += line + "\n";
      std::string log;
      for (const std::string& l : LogLines()) log += l + "\n";
      if (failing) EXPECT_NE(status, 0) << listing << log;
      else EXPECT_EQ(status, 0) << listing << log;
      for (const std::string& line : lines) {
        EXPECT_EQ(line.rfind("missing", 0), std::string::npos) << line;
        EXPECT_EQ(line.rfind("dup", 0), std::string::npos) << line;
      }
      if (leftOut) {
        for (int i : faulty) EXPECT_GE(CountLogContaining(unids[i]), 1u) << unids[i] << " is not logged:\n" << log;
      }
      // The good documents' files are the clean run's.
      const std::map<std::string, std::string> sums = Sums(lines);
      for (int i = 0; i < 3; ++i) {
        if (bad.count(i) != 0) continue;
        for (const std::string& name : namesOf(i)) {
          const auto found = sums.find(name);
          ASSERT_NE(found, sums.end()) << name << "\n" << listing;
          EXPECT_EQ(found->second, Sums(cleanLines).at(name)) << name;
        }
      }
      for (const std::string& fifo : fifos) {
        struct stat st {};
        EXPECT_EQ(lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << fifo;
        unlink(fifo.c_str());
      }
      for (const std::string& file : taken) EXPECT_EQ(ReadFile(file), "a file of the caller's") << file;
      EXPECT_EQ(Shell("cd '" + dir + "' && find . -name '.zelto*'"), "");
      if (road.book && f.fault == LeftOutFault::kClash && faulty.size() == 3) {
        EXPECT_EQ(EpubCheck(dir + "/book.epub"), "");
      }
      // The two other chapters link to the one left out.
      if (road.book && f.fault == LeftOutFault::kBody && faulty == std::vector<int>{1}) {
        EXPECT_EQ(EpubCheck(dir + "/book.epub"), "");
      }
    }
  }
}

// Contents pages by category, each memo a category of its own, on pages and a web archive: a category page whose
// name a FIFO nobody reads takes is not written, and the index names its category without a link; the other
// category pages are linked, and the run answers non-zero.
TEST_F(LeftOutTest, IndexLeadsOnlyToCategoryPagesWritten) {
  TestDb db("categories.nsf", "Memos");
  std::vector<NOTEID> ids;
  std::vector<std::string> unids;
  Memos(db, &ids, &unids);
  for (const auto& [name, kind] : {std::pair<std::string, int>{"t.html", 0}, {"w.mht", 1}}) {
    SCOPED_TRACE(name);
    const std::string dir = PathIn("categories-" + std::to_string(kind));
    Shell("mkdir -p '" + dir + "'");
    const std::string stem = name.substr(0, 1), ext = name.substr(1);
    Shell("mkfifo '" + dir + "/" + stem + "_toc2" + ext + "'");
    ClearCaptures();
    NotesStatus status = 0;
    {
      ZeltoCollection c(session_.get());
      ASSERT_EQ(c.AddByFormula("", db.path().c_str(), "", ""), 3u);
      const char* options = "Title=Title IncludeTOC=Yes Category1=Subject";
      if (kind == 0) c.ExportToHTML((dir + "/" + name).c_str(), "HTML", options, 0, nullptr, nullptr, nullptr);
      else
        c.ExportToWebArchive((dir + "/" + name).c_str(), nullptr, "HTML", nullptr, 0, options, 0, nullptr, nullptr,
                             nullptr);
      status = c.status;
    }
    EXPECT_NE(status, 0);
    unlink((dir + "/" + stem + "_toc2" + ext).c_str());
    std::string listing;
    for (const std::string& line : Oracle(dir, "")) {
      listing += line + "\n";
      EXPECT_EQ(line.rfind("missing", 0), std::string::npos) << line;
    }
    for (const char* page : {"_toc1", "_toc3"}) EXPECT_TRUE(Contains(listing, "sum\t" + stem + page + ext)) << listing;
    EXPECT_TRUE(Contains(listing, "sum\t" + name)) << listing;
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, LeftOutTest, ::testing::Range<size_t>(0, LeftOutRoads().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) { return LeftOutRoads()[info.param].name; });

}  // namespace
