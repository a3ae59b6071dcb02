// The files of a collection run as a user finds them: a document that cannot be rendered is logged and left out
// while every other document's files are named (a storage failure still names nothing); a file a document names
// for its attachment never takes a name the run writes for itself, whichever document comes first; a FIFO that
// nobody reads as the target of an export answers at once instead of holding the export for ever.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "chunk/rtchunki.h"
#include "collection/collection.h"
#include "platform/records/types.h"
#include "platform/store/store.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"
#include "testkit/cdbuilder.h"
#include "testkit/exporttargets.h"
#include "testkit/fixture.h"
#include "testkit/shell.h"
#include "testkit/storebuilder.h"

namespace {

using testkit::CdBuilder;
using testkit::Shell;
using testkit::TestDb;

std::string Md5(const std::string& bytes) {
  const std::string file = testing::TempDir() + "/runfiles-md5-" + std::to_string(getpid());
  std::FILE* f = std::fopen(file.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  const std::string sum = Shell("md5sum < '" + file + "' | cut -c1-32");
  unlink(file.c_str());
  return sum.substr(0, 32);
}

class RunFilesTest : public testkit::ZeltoTest {
 protected:
  void TearDown() override {
    session_.reset();
    testkit::ZeltoTest::TearDown();
  }
  // A saved document titled `title` whose Body holds text (or the raw `body` value when given), a PNG picture when
  // given, and the files attached by name (name, bytes); its UNID.
  std::string Document(TestDb& db, const std::string& title, const std::string& png = "",
                       const std::vector<std::pair<std::string, std::string>>& files = {},
                       const std::string& body = "") {
    std::string value = body;
    if (value.empty()) {
      CdBuilder b;
      b.Text("text of " + title);
      if (!png.empty()) b.Text(" picture ").Graphic(3, 8, 8, png);
      const auto records = b.Records();
      value.assign(records.begin(), records.end());
    }
    const NOTEID id = db.Note().Text("Title", title).Text("Subject", title).RichText("Body", value).Save();
    if (!files.empty()) {
      ZeltoRTItem item(session_.get());
      EXPECT_EQ(item.Connect("", db.path().c_str(), id, "Body", 0, nullptr), 0);
      ZeltoRTChunk* all = item.DefineChunk("Everything");
      EXPECT_NE(all, nullptr);
      for (const auto& [name, bytes] : files) {
        const std::string source = WriteFile("source-" + std::to_string(++sources_), bytes);
        EXPECT_EQ(all->AppendFileAttachment(source.c_str(), name.c_str(), 1, nullptr), 0) << name;
      }
      EXPECT_EQ(item.Save(), 0);
    }
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NotesOpenNote(db.handle(), id, 0, &note), 0);
    ORIGINATORID oid{};
    NotesGetNoteHeader(note, kNoteFieldOriginatorId, &oid);
    NotesCloseNote(note);
    char text[40];
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0],
                  oid.Note.Innards[1], oid.Note.Innards[0]);
    return text;
  }
  // Every local link (href) of every page below `dir` (HTML files, and the HTML parts of web archives, read by
  // Python's parsers): "<page>\t<href>\t<md5 of the file it opens, or missing>" lines. A link is resolved from its
  // page's folder; one that opens nothing there is resolved from `dir` too, as row files have written them.
  std::vector<std::string> Links(const std::string& dir) {
    const std::string script = WriteFile("links.py", R"PY(
import email, email.policy, hashlib, html.parser, os, sys, urllib.parse
root = sys.argv[1]
class Parser(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.links = []
    def handle_starttag(self, tag, attrs):
        self.links += [v for k, v in attrs if k == 'href' and v]
def texts(path):
    data = open(path, 'rb').read()
    if path.endswith('.mht'):
        m = email.message_from_bytes(data, policy=email.policy.default)
        return [p.get_content() for p in m.walk() if p.get_content_type() == 'text/html']
    return [data.decode('utf-8', 'replace')]
for folder, _, files in os.walk(root):
    for name in sorted(files):
        page = os.path.join(folder, name)
        if not name.endswith(('.html', '.htm', '.mht')):
            continue
        try:
            parts = texts(page)
        except Exception:
            continue
        for text in parts:
            p = Parser()
            p.feed(text)
            for href in p.links:
                u = urllib.parse.urlsplit(href)
                if u.scheme or u.netloc or not u.path:
                    continue
                rel = urllib.parse.unquote(u.path)
                target = os.path.join(folder, rel)
                if not os.path.isfile(target):
                    target = os.path.join(root, rel)
                md5 = hashlib.md5(open(target, 'rb').read()).hexdigest() if os.path.isfile(target) else 'missing'
                print(os.path.relpath(page, root), href, md5, sep='\t')
)PY");
    return testkit::Lines(Shell("python3 '" + script + "' '" + dir + "'"));
  }

  std::unique_ptr<LSXLsiSession> session_ = NewSession();
  int sources_ = 0;
};

// Eleven memos, two of them damaged (a Body of garbage bytes; a Body whose record header runs past the item's end),
// exported as pages, as a web archive and as a mail archive: the nine good documents' files are written, the two
// are logged and left out, and the run answers non-zero. The same collection with a document too large for the
// place fails whole: the files of the earlier run are as they were and nothing is added.
TEST_F(RunFilesTest, DamagedDocumentsAreLeftOut) {
  TestDb db("memos.nsf", "Memos");
  std::vector<std::string> good, damaged;
  for (int i = 0; i < 11; ++i) {
    const std::string title = "Memo " + std::to_string(10 + i);
    if (i == 3) damaged.push_back(Document(db, title, "", {}, std::string("\x01\x02garbage text of a memo", 22)));
    else if (i == 7) damaged.push_back(Document(db, title, "", {}, std::string("\x01\x00\x81\x00\xff\x7f\x00\x00", 8)));
    else good.push_back(Document(db, title));
  }
  TestDb big("big.nsf", "Big");
  Document(big, "Memo 99", Shell("convert -size 300x300 xc: +noise Random -strip png:-"));
  struct Road {
    const char* name;
    const char* ext;
    std::function<void(ZeltoCollection&, const std::string&)> run;
  } roads[] = {
      {"p.html", ".html", [](ZeltoCollection& c, const std::string& p) {
         c.ExportToHTML(p.c_str(), "HTML", "Title=Title", 0, nullptr, nullptr, nullptr);
       }},
      {"w.mht", ".mht", [](ZeltoCollection& c, const std::string& p) {
         c.ExportToWebArchive(p.c_str(), nullptr, "HTML", nullptr, 0, "Title=Title", 0, nullptr, nullptr, nullptr);
       }},
      {"m.eml", ".eml", [](ZeltoCollection& c, const std::string& p) {
         c.ExportToMailArchive(p.c_str(), nullptr, "HTML", nullptr, 0, "Title=Title", 0, nullptr, nullptr, nullptr);
       }},
  };
  int n = 0;
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    const std::string dir = PathIn("run" + std::to_string(n++));
    testkit::SmallSpace space(dir, 160 * 1024);
    const std::string stem = dir + "/" + std::string(road.name).substr(0, 1) + "_";
    ClearCaptures();
    {
      ZeltoCollection c(session_.get());
      ASSERT_EQ(c.AddByFormula("", db.path().c_str(), "", ""), 11u);
      road.run(c, dir + "/" + road.name);
      EXPECT_NE(c.status, 0);
    }
    for (const std::string& unid : good) EXPECT_TRUE(testkit::Contains(ReadFile(stem + unid + road.ext), "Memo"))
                                             << unid;
    for (const std::string& unid : damaged) {
      struct stat st {};
      EXPECT_NE(stat((stem + unid + road.ext).c_str(), &st), 0) << unid;
      EXPECT_EQ(CountLogContaining(unid), 1u) << unid;
    }
    EXPECT_EQ(Shell("cd '" + dir + "' && find . -name '.zelto*'"), "");
    // Too large for the place: nothing of this run is named.
    if (!space.usable()) continue;
    const std::string before = testkit::Snapshot(dir);
    ZeltoCollection c(session_.get());
    ASSERT_EQ(c.AddByFormula("", db.path().c_str(), "", ""), 11u);
    ASSERT_EQ(c.AddByFormula("", big.path().c_str(), "", ""), 1u);
    space.Tighten();
    road.run(c, dir + "/" + road.name);
    space.Loosen();
    EXPECT_NE(c.status, 0);
    EXPECT_EQ(testkit::Snapshot(dir), before);
  }
}

// Document A attaches files named as document B's page ("pg_<B>.html"), web archive ("wa_<B>.mht"), field file
// ("<B>_Body.htm") and picture in a row run ("<B>_Body_<place>.png"); A and B go, in both orders, to pages, to a web
// archive and to CSV with field files. B's file holds B, each attachment is written whole under a name of its own,
// and every link of every page opens the file holding the bytes it names.
TEST_F(RunFilesTest, AttachmentsNeverTakeTheRunsOwnNames) {
  const std::string png = Shell("convert -size 8x8 xc:red png:-");
  for (const bool aFirst : {true, false}) {
    SCOPED_TRACE(aFirst ? "A first" : "B first");
    TestDb db(aFirst ? "ab.nsf" : "ba.nsf", "Pair");
    const std::string b = Document(db, aFirst ? "Second B" : "First B", png);
    // The name of B's picture in a row run, from a run of B alone.
    const std::string alone = PathIn(std::string(aFirst ? "ab" : "ba") + "-alone");
    Shell("mkdir -p '" + alone + "'");
    {
      ZeltoCollection c(session_.get());
      ASSERT_EQ(c.AddDoc("", db.path().c_str(), b.c_str()), 1u);
      c.ExportToCSV((alone + "/rows.csv").c_str(), "", "Title,Body", "", "RTFieldsToFiles=Yes", 0, nullptr);
      ASSERT_EQ(c.status, 0);
    }
    const std::vector<std::string> pictures =
        testkit::Lines(Shell("cd '" + alone + "/rows_files' && ls " + b + "_Body_*.png"));
    ASSERT_EQ(pictures.size(), 1u);
    const std::string& picture = pictures[0];
    const std::vector<std::pair<std::string, std::string>> files = {
        {"pg_" + b + ".html", "attached page name"},
        {"wa_" + b + ".mht", "attached archive name"},
        {b + "_Body.htm", "attached field file name"},
        {picture, "attached picture name"},
    };
    const std::string a = Document(db, aFirst ? "First A" : "Second A", "", files);
    std::vector<std::string> sums;
    for (const auto& file : files) sums.push_back(Md5(file.second));
    struct Road {
      const char* name;
      std::string page_of_a, page_of_b;  // below the output's folder
      std::function<void(ZeltoCollection&, const std::string&)> run;
    } roads[] = {
        {"pg.html", "pg_" + a + ".html", "pg_" + b + ".html", [](ZeltoCollection& c, const std::string& p) {
           c.ExportToHTML(p.c_str(), "HTML", "Title=Title", 0, nullptr, nullptr, nullptr);
         }},
        {"wa.mht", "wa_" + a + ".mht", "wa_" + b + ".mht", [](ZeltoCollection& c, const std::string& p) {
           c.ExportToWebArchive(p.c_str(), nullptr, "HTML", nullptr, 0, "Title=Title", 0, nullptr, nullptr,
                                nullptr);
         }},
        {"rows.csv", "rows_files/" + a + "_Body.htm", "rows_files/" + b + "_Body.htm",
         [](ZeltoCollection& c, const std::string& p) {
           c.ExportToCSV(p.c_str(), "", "Title,Body", "", "RTFieldsToFiles=Yes", 0, nullptr);
         }},
    };
    for (const Road& road : roads) {
      SCOPED_TRACE(road.name);
      const std::string dir = PathIn(std::string(aFirst ? "ab-" : "ba-") + road.name);
      Shell("mkdir -p '" + dir + "'");
      ZeltoCollection c(session_.get());
      for (const std::string& unid : aFirst ? std::vector<std::string>{a, b} : std::vector<std::string>{b, a})
        ASSERT_EQ(c.AddDoc("", db.path().c_str(), unid.c_str()), 1u);
      road.run(c, dir + "/" + road.name);
      ASSERT_EQ(c.status, 0);
      const std::string listing = Shell("cd '" + dir + "' && find . -type f | LC_ALL=C sort");
      std::string pageOfB = ReadFile(dir + "/" + road.page_of_b);
      EXPECT_TRUE(testkit::Contains(pageOfB, "text of")) << listing;
      EXPECT_FALSE(testkit::Contains(pageOfB, "attached")) << listing;
      // Every link opens a file; those of A's page open each attachment's bytes.
      std::map<std::string, int> fromA;
      for (const std::string& line : Links(dir)) {
        EXPECT_EQ(line.find("\tmissing"), std::string::npos) << line << "\n" << listing;
        if (line.compare(0, road.page_of_a.size() + 1, road.page_of_a + "\t") == 0) ++fromA[line.substr(line.rfind('\t') + 1)];
      }
      // And each attachment is a file of its own in the folder.
      const std::string snapshot = testkit::Snapshot(dir);
      for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(fromA.count(sums[i]), 1u) << files[i].first << "\n" << listing;
        EXPECT_TRUE(testkit::Contains(snapshot, sums[i])) << files[i].first << "\n" << snapshot;
      }
    }
  }
}

// A FIFO that nobody reads as the target of each road (item HTML, MIME, EPUB 3 of a collection, rows): the export
// answers non-zero and logs the target; the FIFO stays a FIFO. Each export runs in a child process under a
// watchdog, so that an export that would wait for ever fails the test instead of holding it.
TEST_F(RunFilesTest, FifoWithoutReaderAnswersAtOnce) {
  TestDb db("fifo.nsf", "Fifo");
  CdBuilder body;
  body.Text("text of the only memo");
  const auto records = body.Records();
  const NOTEID id = db.Note()
                        .Text("Title", "Only memo")
                        .RichText("Body", std::string(records.begin(), records.end()))
                        .Save();
  const std::string dir = PathIn("fifos");
  Shell("mkdir -p '" + dir + "'");
  using Run = std::function<NotesStatus(LSXLsiSession*, const std::string&, NOTEID, const std::string&)>;
  struct Road {
    const char* name;
    Run run;
  } roads[] = {
      {"item.html", [](LSXLsiSession* s, const std::string& database, NOTEID note, const std::string& p) {
         ZeltoRTItem item(s);
         const NotesStatus st = item.Connect("", database.c_str(), note, "Body", 0, nullptr);
         return st != 0 ? st : item.ExportToHTML(p.c_str(), "HTML", nullptr, 0, nullptr);
       }},
      {"item.mht", [](LSXLsiSession* s, const std::string& database, NOTEID note, const std::string& p) {
         ZeltoRTItem item(s);
         const NotesStatus st = item.Connect("", database.c_str(), note, "Body", 0, nullptr);
         return st != 0 ? st : item.ExportToMIME(p.c_str(), nullptr, nullptr, "HTML", nullptr, 0, nullptr, 0, nullptr);
       }},
      {"book.epub", [](LSXLsiSession* s, const std::string& database, NOTEID, const std::string& p) {
         ZeltoCollection c(s);
         c.AddByFormula("", database.c_str(), "", "");
         c.ExportToEPub(p.c_str(), "", "Title=Title", 0, nullptr, nullptr, nullptr);
         return c.status;
       }},
      {"rows.csv", [](LSXLsiSession* s, const std::string& database, NOTEID, const std::string& p) {
         ZeltoCollection c(s);
         c.AddByFormula("", database.c_str(), "", "");
         c.ExportToCSV(p.c_str(), "", "Title,Body", "", "", 0, nullptr);
         return c.status;
       }},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    const std::string fifo = dir + "/" + road.name;
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(out[0]);
      alarm(20);  // the watchdog: an export that waits for ever ends here, killed
      const NotesStatus st = road.run(session_.get(), db.path(), id, fifo);
      const std::string report =
          std::to_string(st) + " " + std::to_string(CountLogContaining("'" + fifo + "' cannot take the output"));
      if (write(out[1], report.data(), report.size()) < 0) _exit(3);
      _exit(0);
    }
    close(out[1]);
    int wst = 0;
    ASSERT_EQ(waitpid(child, &wst, 0), child);
    char buffer[64] = {};
    const ssize_t got = read(out[0], buffer, sizeof buffer - 1);
    close(out[0]);
    ASSERT_TRUE(WIFEXITED(wst)) << "the export did not end by itself (signal " << WTERMSIG(wst) << ")";
    ASSERT_GT(got, 0);
    unsigned status = 0, logged = 0;
    ASSERT_EQ(std::sscanf(buffer, "%u %u", &status, &logged), 2) << buffer;
    EXPECT_NE(status, 0u);
    EXPECT_GE(logged, 1u);
    struct stat st {};
    EXPECT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
  }
  EXPECT_EQ(Shell("cd '" + dir + "' && find . -name '.zelto*'"), "");
}

}  // namespace
