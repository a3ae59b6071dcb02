// What every export road of a collection does with a document or an attachment it cannot write: the road logs it
// by the document's UNID, names no file it did not write (no row cell, link, contents entry or manifest item leads
// to a missing file), writes the good documents as a clean run writes them, and answers a status that says that
// something was left out. A file a document names never takes a name of the run's own, and the names inside a book
// are unique whatever their case.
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
#include "testkit/cdbuilder.h"
#include "testkit/fixture.h"
#include "testkit/shell.h"
#include "testkit/storebuilder.h"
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
// as "<book>!<entry>"). Pages and archives: href and src of HTML (archives: their HTML parts, cid: references to
// their own parts); books: the manifest and the href and src of every page; row texts: every path that names a
// UNID.
constexpr const char* kLeftOutOracle = R"PY(
import email, email.policy, hashlib, html.parser, io, os, re, sys, unicodedata, urllib.parse, zipfile
root, texts = sys.argv[1], sys.argv[2:]
out = []
class Refs(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.refs = []
    def handle_starttag(self, tag, attrs):
        self.refs += [v for k, v in attrs if k in ('href', 'src') and v]
def refs_of(text):
    p = Refs()
    p.feed(text)
    return p.refs
def local(ref):
    u = urllib.parse.urlsplit(ref)
    if u.scheme or u.netloc or not u.path:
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
        out.append('sum\t' + rel + '!' + n + '\t' + hashlib.md5(z.read(n)).hexdigest())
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
        for ref in refs_of(text):
            if ref.startswith('cid:'):
                if ref[4:] not in cids:
                    out.append('missing\t' + rel + '\t' + ref)
                continue
            p = local(ref)
            if p is None or ref in cids:
                continue
            target = os.path.join(os.path.dirname(path), p)
            if not os.path.exists(target):
                out.append('missing\t' + rel + '\t' + ref)
def check_rows(path, base):
    text = open(path, 'rb').read().decode('utf-8', 'replace').replace('\\/', '/').replace('\\"', '"')
    for token in re.findall(r'[^\s"\'<>,;=()]*[0-9A-F]{32}[^\s"\'<>,;=()]*', text):
        if re.fullmatch(r'[0-9A-F]{32}', token) or token.startswith(('cid:', 'http')):
            continue
        target = token if token.startswith('/') else os.path.join(base, token)
        if not os.path.exists(target):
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
        out.append('sum\t' + rel + '\t' + hashlib.md5(open(path, 'rb').read()).hexdigest())
        if name.endswith(('.html', '.htm', '.mht', '.eml')):
            check_page(path)
        elif name.endswith(('.csv', '.json', '.xml')):
            check_rows(path, root)
for t in texts:
    check_rows(t, root)
print('\n'.join(out))
)PY";

enum class LeftOutFault { kBody, kAttachment, kFifo, kClash };

struct LeftOutRoad {
  const char* name;
  // Runs the road on the collection into the folder; for a Generate* call, the text it handed over goes to `text`.
  std::function<void(ZeltoCollection&, const std::string& dir, std::string* text)> run;
  bool generate = false;
  bool book = false;
};

class LeftOutTest : public testkit::ZeltoTest {
 protected:
  void TearDown() override {
    session_.reset();
    testkit::ZeltoTest::TearDown();
  }

  static std::string Records(const CdBuilder& b) {
    const auto r = b.Records();
    return std::string(r.begin(), r.end());
  }
  std::string UnidOf(TestDb& db, NOTEID id) {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NotesOpenNote(db.handle(), id, 0, &note), 0);
    const std::string unid = rowtest::UnidOf(note);
    NotesCloseNote(note);
    return unid;
  }
  void Attach(TestDb& db, NOTEID id, const std::vector<std::pair<std::string, std::string>>& files) {
    ZeltoRTItem item(session_.get());
    ASSERT_EQ(item.Connect("", db.path().c_str(), id, "Body", 0, nullptr), 0);
    ZeltoRTChunk* all = item.DefineChunk("Everything");
    ASSERT_NE(all, nullptr);
    for (const auto& [name, bytes] : files) {
      const std::string source = WriteFile("source-" + std::to_string(++sources_), bytes);
      ASSERT_EQ(all->AppendFileAttachment(source.c_str(), name.c_str(), 1, nullptr), 0) << name;
    }
    ASSERT_EQ(item.Save(), 0);
  }
  // Three memos, each with text, a picture and an attachment of its own.
  void Memos(TestDb& db, std::vector<NOTEID>* ids, std::vector<std::string>* unids) {
    for (int i = 0; i < 3; ++i) {
      CdBuilder b;
      b.Text("text of memo " + std::to_string(i) + " picture ").Graphic(3, 8, 8, png_);
      const std::string title = "Memo " + std::to_string(i);
      const NOTEID id = db.Note().Text("Title", title).Text("Subject", title).RichText("Body", Records(b)).Save();
      Attach(db, id, {{"notes-" + std::to_string(i) + ".txt", "attached notes of memo " + std::to_string(i)}});
      ids->push_back(id);
      unids->push_back(UnidOf(db, id));
    }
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
  // The oracle's lines of a run's folder.
  std::vector<std::string> Oracle(const std::string& dir, const std::string& text) {
    static std::string script;
    if (script.empty()) script = WriteFile("leftout-oracle.py", kLeftOutOracle);
    return Lines(Shell("python3 '" + script + "' '" + dir + "'" + (text.empty() ? "" : " '" + text + "'")));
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
  int sources_ = 0;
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
  auto generate = [](uint16_t format) {
    return [=](ZeltoCollection& c, const std::string& dir, std::string* text) {
      const std::string options = "RTFieldsToFiles=Yes AttachmentDirectory='" + dir + "'";
      std::vector<char> buffer(65406, '\0');
      if (format == 1) c.GenerateCSV("", "Title,Body", "", options.c_str(), 0, buffer.data(), nullptr, nullptr);
      else if (format == 2) c.GenerateJSON("", "Title,Body", "", options.c_str(), 0, buffer.data(), nullptr, nullptr);
      else c.GenerateXML("", "Title,Body", "", options.c_str(), 0, buffer.data(), nullptr, nullptr);
      *text = buffer.data();
    };
  };
  return {
      {"pages", archive("p.html", 0, "Title=Title")},
      {"contents pages", archive("t.html", 0, "Title=Title IncludeTOC=Yes")},
      {"web archive", archive("w.mht", 1, "Title=Title")},
      {"web archive with contents", archive("wt.mht", 1, "Title=Title IncludeTOC=Yes")},
      {"mail archive", archive("m.eml", 2, "Title=Title")},
      {"single file", archive("s.html", 0, "Title=Title Capsule=Yes IncludeTOC=Yes")},
      {"csv", rows("rows.csv", 1, "")},
      {"csv with field files", rows("rows.csv", 1, "RTFieldsToFiles=Yes")},
      {"json", rows("rows.json", 2, "")},
      {"json with field files", rows("rows.json", 2, "RTFieldsToFiles=Yes")},
      {"xml", rows("rows.xml", 16, "")},
      {"xml with field files", rows("rows.xml", 16, "RTFieldsToFiles=Yes")},
      {"GenerateCSV", generate(1), true},
      {"GenerateJSON", generate(2), true},
      {"GenerateXML", generate(16), true},
      {"epub", [](ZeltoCollection& c, const std::string& dir,
                  std::string*) { c.ExportToEPub((dir + "/book.epub").c_str(), "", "Title=Title", 0, nullptr, nullptr, nullptr); },
       false, true},
  };
}

// Every road x {damaged Body, damaged attachment, a file name taken by a FIFO nobody reads, an attachment named
// like another document's file or folder} x {first, middle, last, every document}, against a clean run of the
// same documents: the good documents' files are the clean run's, every reference of every output leads to a file
// that is there, every document left out is logged by its UNID, and the status is non-zero exactly when something
// was left out.
TEST_F(LeftOutTest, EveryRoadLeavesOutWhatItCannotWrite) {
  const std::vector<LeftOutRoad> roads = LeftOutRoads();
  const struct {
    LeftOutFault fault;
    const char* name;
  } faults[] = {{LeftOutFault::kBody, "damaged Body"},
                {LeftOutFault::kAttachment, "damaged attachment"},
                {LeftOutFault::kFifo, "name taken by a FIFO"},
                {LeftOutFault::kClash, "attachment named like another document's file"}};
  const std::vector<std::pair<const char*, std::vector<int>>> positions = {
      {"first", {0}}, {"middle", {1}}, {"last", {2}}, {"every", {0, 1, 2}}};
  int dbs = 0;
  bool bookChecked = false;
  for (const auto& f : faults) {
    for (const auto& [where, faulty] : positions) {
      TestDb db("memos" + std::to_string(++dbs) + ".nsf", "Memos");
      std::vector<NOTEID> ids;
      std::vector<std::string> unids;
      Memos(db, &ids, &unids);
      const std::string base = PathIn("run" + std::to_string(dbs));
      auto run = [&](const LeftOutRoad& road, const std::string& dir, NotesStatus* status) {
        Shell("mkdir -p '" + dir + "'");
        std::string text;
        ZeltoCollection c(session_.get());
        EXPECT_EQ(c.AddByFormula("", db.path().c_str(), "", ""), 3u);
        road.run(c, dir, &text);
        *status = c.status;
        std::string textFile;
        if (road.generate) {
          textFile = dir + ".text";
          std::FILE* out = std::fopen(textFile.c_str(), "wb");
          std::fwrite(text.data(), 1, text.size(), out);
          std::fclose(out);
        }
        return Oracle(dir, textFile);
      };
      // The clean runs.
      std::map<std::string, std::vector<std::string>> clean;
      for (const LeftOutRoad& road : roads) {
        SCOPED_TRACE(std::string(road.name) + ", clean");
        NotesStatus st = 0;
        clean[road.name] = run(road, base + "/clean-" + std::to_string(&road - roads.data()), &st);
        EXPECT_EQ(st, 0);
        for (const std::string& line : clean[road.name])
          EXPECT_EQ(line.rfind("missing", 0), std::string::npos)
              << line << (road.book ? Shell("unzip -p '" + base + "/clean-" + std::to_string(&road - roads.data()) + "/book.epub' 'EPUB/xhtml/*.xhtml' EPUB/content.opf") : "");
      }
      // The fault, on the documents of this row.
      std::set<int> bad(faulty.begin(), faulty.end());
      if (f.fault == LeftOutFault::kBody)
        for (int i : faulty) Damage(db, ids[i], "Body", TYPE_COMPOSITE, std::string("\x01\x02garbage text of a memo", 22));
      if (f.fault == LeftOutFault::kAttachment)
        for (int i : faulty) Damage(db, ids[i], "$FILE", TYPE_OBJECT, "0123456789");
      for (const LeftOutRoad& road : roads) {
        SCOPED_TRACE(std::string(road.name) + ", " + f.name + ", " + where);
        const std::string dir = base + "/road-" + std::to_string(&road - roads.data());
        Shell("mkdir -p '" + dir + "'");
        const auto& cleanLines = clean[road.name];
        // Names of the clean run that belong to a document (its UNID in the name).
        auto namesOf = [&](int i) {
          std::vector<std::string> names;
          for (const auto& [name, sum] : Sums(cleanLines))
            if (Contains(name, unids[i])) names.push_back(name);
          return names;
        };
        std::vector<std::string> fifos;
        bool leftOut = f.fault == LeftOutFault::kBody || (f.fault == LeftOutFault::kAttachment && !road.book);
        if (f.fault == LeftOutFault::kFifo) {
          if (road.book) continue;  // a book is made in memory: no document has a file of its own to take
          // A road whose documents have no file of their own (the single file) has nothing to take.
          if (namesOf(faulty.front()).empty()) continue;
          for (int i : faulty) {
            const std::vector<std::string> names = namesOf(i);
            ASSERT_FALSE(names.empty()) << unids[i];
            const std::string fifo = dir + "/" + names.front();
            Shell("mkdir -p \"$(dirname '" + fifo + "')\" && mkfifo '" + fifo + "'");
            fifos.push_back(fifo);
          }
          leftOut = true;
        }
        if (f.fault == LeftOutFault::kClash && &road == &roads.front()) {
          // Each faulty document attaches a file named as the next document's file or folder of every road.
          for (int i : faulty) {
            std::vector<std::pair<std::string, std::string>> files;
            const int next = (i + 1) % 3;
            std::set<std::string> leaves;
            for (const LeftOutRoad& r : roads)
              for (const auto& [name, sum] : Sums(clean[r.name])) {
                if (!Contains(name, unids[next]) || Contains(name, "!")) continue;
                const size_t slash = name.find('/');
                leaves.insert(slash == std::string::npos ? name : name.substr(0, slash));
                leaves.insert(name.substr(name.rfind('/') + 1));
              }
            for (const std::string& leaf : leaves) files.push_back({leaf, "attached as " + leaf});
            // And three whose pictures a book holds in one folder, equal but for case and extension.
            Attach(db, ids[i], {{"Report.txt", "report one"}, {"report.txt", "report two"}, {"report.pdf", "report three"}});
            Attach(db, ids[i], files);
          }
        }
        ClearCaptures();
        NotesStatus status = 0;
        const std::vector<std::string> lines = run(road, dir, &status);
        std::string listing;
        for (const std::string& line : lines) listing += line + "\n";
        if (leftOut) EXPECT_NE(status, 0) << listing;
        else EXPECT_EQ(status, 0) << listing;
        for (const std::string& line : lines) {
          EXPECT_EQ(line.rfind("missing", 0), std::string::npos) << line;
          EXPECT_EQ(line.rfind("dup", 0), std::string::npos) << line;
        }
        if (leftOut)
          for (int i : faulty) {
            std::string log;
            for (const std::string& l : LogLines()) log += l + "\n";
            EXPECT_GE(CountLogContaining(unids[i]), 1u) << unids[i] << " is not logged:\n" << log;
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
        EXPECT_EQ(Shell("cd '" + dir + "' && find . -name '.zelto*'"), "");
        if (road.book && f.fault == LeftOutFault::kClash && !bookChecked) {
          bookChecked = true;
          EXPECT_EQ(EpubCheck(dir + "/book.epub"), "");
        }
      }
    }
  }
}

}  // namespace
