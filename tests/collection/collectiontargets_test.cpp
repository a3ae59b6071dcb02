// What the collection exports do to the places they write: a target that is a device is written in place and
// stays a device; a run that fails on a filesystem too small for it leaves the files of the earlier run there
// exactly as they were and adds none; names the documents chose for their attachments become visible file names
// that never replace a file the run did not write.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chunk/rtchunki.h"
#include "collection/collection.h"
#include "platform/records/types.h"
#include "platform/store/objects.h"
#include "platform/store/store.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"
#include "testkit/cdbuilder.h"
#include "testkit/exporttargets.h"
#include "testkit/fixture.h"
#include "testkit/shell.h"
#include "testkit/storebuilder.h"
#include "linkeddocs.h"

namespace {

using testkit::CdBuilder;
using testkit::Shell;
using testkit::TestDb;

class CollectionTargetsTest : public testkit::ZeltoTest {
 protected:
  void TearDown() override {
    session_.reset();
    testkit::ZeltoTest::TearDown();
  }
  // A document titled `title` whose Body holds text, a PNG picture (when given) and the files attached by name
  // (name, bytes).
  void Document(TestDb& db, const std::string& title, const std::string& png,
                const std::vector<std::pair<std::string, std::string>>& files) {
    CdBuilder body;
    body.Text("text of " + title);
    if (!png.empty()) body.Text(" picture ").Graphic(3, 8, 8, png);
    const auto records = body.Records();
    const NOTEID id = db.Note()
                          .Text("Title", title)
                          .Text("Subject", title)
                          .RichText("Body", std::string(records.begin(), records.end()))
                          .Save();
    if (!files.empty()) collectiontest::AttachFiles(session_.get(), db, id, DataDir(), files);
  }
  // The roads of a collection's file exports; each answers the collection's status.
  struct Road {
    const char* name;
    std::function<NotesStatus(ZeltoCollection&, const std::string&)> run;
  };
  static std::vector<Road> Roads() {
    return {
        {"rows.csv", [](ZeltoCollection& c, const std::string& p) {
           c.ExportToCSV(p.c_str(), "", "Title,Body", "", "FieldTitles=Yes", 0, nullptr);
           return c.status;
         }},
        {"rows.json", [](ZeltoCollection& c, const std::string& p) {
           c.ExportToJSON(p.c_str(), "", "Title,Body", "", "", 0, nullptr);
           return c.status;
         }},
        {"rows.xml", [](ZeltoCollection& c, const std::string& p) {
           c.ExportToXML(p.c_str(), "", "Title,Body", "", "RTFieldsToFiles=Yes", 0, nullptr);
           return c.status;
         }},
        {"book.epub", [](ZeltoCollection& c, const std::string& p) {
           c.ExportToEPub(p.c_str(), "", "Title=Title", 0, nullptr, nullptr, nullptr);
           return c.status;
         }},
        {"site.html", [](ZeltoCollection& c, const std::string& p) {
           c.ExportToHTML(p.c_str(), "HTML", "Title=Title IncludeTOC=Yes", 0, nullptr, nullptr, nullptr);
           return c.status;
         }},
        {"single.html", [](ZeltoCollection& c, const std::string& p) {
           c.ExportToHTML(p.c_str(), "HTML", "Title=Title Capsule=Yes", 0, nullptr, nullptr, nullptr);
           return c.status;
         }},
        {"site.mht", [](ZeltoCollection& c, const std::string& p) {
           c.ExportToWebArchive(p.c_str(), nullptr, "HTML", nullptr, 0, "Title=Title IncludeTOC=Yes", 0, nullptr,
                                nullptr, nullptr);
           return c.status;
         }},
        {"single.mht", [](ZeltoCollection& c, const std::string& p) {
           c.ExportToWebArchive(p.c_str(), nullptr, "HTML", nullptr, 0, "Title=Title Capsule=Yes", 0, nullptr,
                                nullptr, nullptr);
           return c.status;
         }},
        {"single.eml", [](ZeltoCollection& c, const std::string& p) {
           c.ExportToMailArchive(p.c_str(), nullptr, "HTML", nullptr, 0, "Title=Title Capsule=Yes", 0, nullptr,
                                 nullptr, nullptr);
           return c.status;
         }},
    };
  }
  static std::string Png(const std::string& spec) { return Shell("convert " + spec + " -strip png:-"); }
  static std::string Listing(const std::string& dir) {
    return Shell("cd '" + dir + "' && find . -mindepth 1 | LC_ALL=C sort | tr '\\n' ' '");
  }

  std::unique_ptr<LSXLsiSession> session_ = NewSession();
};

// Every collection export road to a device node in the test's folder (the contents list of the pages and web
// archives, whose document pages go beside it): the node stays the device; the null device takes the bytes
// (status 0), the full one refuses them (non-zero).
TEST_F(CollectionTargetsTest, DeviceTargetsAreWrittenInPlace) {
  const std::string dir = PathIn("devices");
  mkdir(dir.c_str(), 0755);
  if (!testkit::MakeDeviceNode(dir + "/probe", 3)) GTEST_SKIP() << "mknod is not permitted here";
  unlink((dir + "/probe").c_str());
  TestDb a("a.nsf", "Alpha");
  Document(a, "Doc 1", "", {});
  for (const Road& road : Roads()) {
    for (const unsigned kind : {3u, 7u}) {
      const std::string node = dir + "/" + (kind == 3 ? "null-" : "full-") + road.name;
      SCOPED_TRACE(node);
      ASSERT_TRUE(testkit::MakeDeviceNode(node, kind));
      ZeltoCollection c(session_.get());
      ASSERT_EQ(c.AddByFormula("", a.path().c_str(), "", ""), 1u);
      const NotesStatus st = road.run(c, node);
      EXPECT_TRUE(testkit::IsDeviceNode(node, kind));
      if (kind == 3) EXPECT_EQ(st, 0);
      else EXPECT_NE(st, 0);
    }
  }
  EXPECT_EQ(Shell("cd '" + dir + "' && find . -mindepth 1 -name '.zelto*'"), "");
}

// Document A exported whole by a road, then document B (a picture and an attachment too large for the place) by
// the same road to the same name: the run answers non-zero and every file of A's run is as it was, with nothing
// added.
TEST_F(CollectionTargetsTest, FailedRunKeepsTheEarlierOne) {
  const std::string small = Png("-size 8x8 xc:green");
  const std::string large = Png("-size 300x300 xc: +noise Random");
  ASSERT_GT(large.size(), 100000u);
  TestDb a("a.nsf", "Alpha"), b("b.nsf", "Beta");
  Document(a, "Doc A", small, {{"a.bin", "bytes of A"}});
  Document(b, "Doc B", large, {{"b.bin", large}, {"a.bin", "other bytes"}});
  int n = 0;
  for (const Road& road : Roads()) {
    SCOPED_TRACE(road.name);
    const std::string dir = PathIn("small" + std::to_string(n++));
    testkit::SmallSpace space(dir, 96 * 1024);
    if (!space.usable()) GTEST_SKIP() << "neither a small filesystem nor a file-size limit can be had";
    const std::string target = dir + "/" + road.name;
    {
      ZeltoCollection c(session_.get());
      ASSERT_EQ(c.AddByFormula("", a.path().c_str(), "", ""), 1u);
      ASSERT_EQ(road.run(c, target), 0);
    }
    const std::string before = testkit::Snapshot(dir);
    ZeltoCollection c(session_.get());
    ASSERT_EQ(c.AddByFormula("", b.path().c_str(), "", ""), 1u);
    space.Tighten();
    const NotesStatus st = road.run(c, target);
    space.Loosen();
    EXPECT_NE(st, 0);
    EXPECT_EQ(testkit::Snapshot(dir), before);
  }
}

// A document's attachment named "../.bashrc", exported by every collection road that writes attachments into a
// folder holding a ".bashrc": that file stays as it was; the attachment is written as "bashrc" and the page (or
// the rich-text file of the row) links it there.
TEST_F(CollectionTargetsTest, AttachmentNamesStayInsideAndVisible) {
  TestDb a("a.nsf", "Alpha");
  Document(a, "Doc 1", "", {{"../.bashrc", "attached rc"}});
  struct Case {
    const char* name;
    const char* folder;  // where the attachments go, below the output's folder
    std::function<void(ZeltoCollection&, const std::string&)> run;
  } cases[] = {
      {"site.html", "", [](ZeltoCollection& c, const std::string& p) {
         c.ExportToHTML(p.c_str(), "HTML", "Title=Title", 0, nullptr, nullptr, nullptr);
       }},
      {"site.mht", "", [](ZeltoCollection& c, const std::string& p) {
         c.ExportToWebArchive(p.c_str(), nullptr, "HTML", nullptr, 0, "Title=Title", 0, nullptr, nullptr, nullptr);
       }},
      {"rows.xml", "rows_files/", [](ZeltoCollection& c, const std::string& p) {
         c.ExportToXML(p.c_str(), "", "Title,Body", "", "RTFieldsToFiles=Yes", 0, nullptr);
       }},
      {"rows.csv", "rows_files/", [](ZeltoCollection& c, const std::string& p) {
         c.ExportToCSV(p.c_str(), "", "Title,Body", "", "", 0, nullptr);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string dir = PathIn(std::string("home-") + k.name);
    Shell("mkdir -p '" + dir + "/" + k.folder + "'");
    const std::string rc = WriteFile(std::string("home-") + k.name + "/" + k.folder + ".bashrc", "mine");
    ZeltoCollection c(session_.get());
    ASSERT_EQ(c.AddByFormula("", a.path().c_str(), "", ""), 1u);
    k.run(c, dir + "/" + k.name);
    ASSERT_EQ(c.status, 0);
    EXPECT_EQ(ReadFile(rc), "mine");
    EXPECT_EQ(ReadFile(dir + "/" + k.folder + "bashrc"), "attached rc") << Listing(dir);
    // The links of the pages, rows and rich-text files (quoted-printable in the archives, escaped in XML, quotes
    // doubled in CSV), each with the path it names from its file's folder after "=": one to "bashrc" in the
    // attachments' folder, none to ".bashrc".
    const std::string script = WriteFile("links.py", R"PY(
import html, os, quopri, re, sys
for name in sys.argv[1:]:
    text = html.unescape(quopri.decodestring(open(name, 'rb').read()).decode('utf-8', 'replace'))
    print(' '.join(l + '=' + os.path.normpath(os.path.join(os.path.dirname(name), l))
                   for l in re.findall(r'href="+([^"]*bashrc)', text)))
)PY");
    const std::string links =
        Shell("cd '" + dir + "' && python3 '" + script + "' $(find . -type f ! -name '*bashrc')");
    EXPECT_NE(links.find("bashrc"), std::string::npos) << links;
    EXPECT_EQ(links.find("/.bashrc"), std::string::npos) << links;
    EXPECT_NE(links.find("=" + std::string(k.folder) + "bashrc"), std::string::npos) << links;
  }
}

// An attachment named "../.bashrc" extracted by a row export that repeats by attachment, into the document's folder
// holding a ".bashrc": that file stays as it was; the attachment is written as "bashrc" and the row names it.
TEST_F(CollectionTargetsTest, RepeatedAttachmentNamesStayVisible) {
  TestDb db("rows.nsf");
  const std::string src = WriteFile("payload.bin", "attached rc");
  std::string unid;
  {
    auto b = db.Note();
    b.Text("Subject", "with a file");
    ASSERT_EQ(NotesAttachFile(b.handle(), "$FILE", 5, src.c_str(), "../.bashrc", 0), 0);
    ORIGINATORID oid{};
    NotesGetNoteHeader(b.handle(), kNoteFieldOriginatorId, &oid);
    char text[40];
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0],
                  oid.Note.Innards[1], oid.Note.Innards[0]);
    unid = text;
    b.Save();
  }
  const std::string folder = PathIn("out/" + unid);
  Shell("mkdir -p '" + folder + "'");
  const std::string rc = WriteFile("out/" + unid + "/.bashrc", "mine");
  ZeltoCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", db.path().c_str(), "", ""), 1u);
  const std::string list = PathIn("out/list.csv");
  c.ExportToCSV(list.c_str(), "", "Subject", "", "RepeatBy=attach SkipExtracts=No", 0, nullptr);
  ASSERT_EQ(c.status, 0);
  EXPECT_EQ(ReadFile(rc), "mine");
  EXPECT_EQ(ReadFile(folder + "/bashrc"), "attached rc");
  EXPECT_NE(ReadFile(list).find(unid + "\\bashrc"), std::string::npos) << ReadFile(list);
}

// A run whose documents each put their pictures into a folder of their own holds the files of every folder until
// it ends, with few descriptors: 150 pages with their picture folders are written under a limit of 24 descriptors
// more than the process has open.
TEST_F(CollectionTargetsTest, ManyFoldersFewDescriptors) {
  TestDb a("a.nsf", "Alpha");
  const std::string png = Png("-size 4x4 xc:blue");
  for (int i = 0; i < 150; ++i) Document(a, "Doc " + std::to_string(i), png, {});
  ZeltoCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", a.path().c_str(), "", ""), 150u);
  const std::string dir = PathIn("many");
  mkdir(dir.c_str(), 0755);
  size_t open = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++open;
    closedir(d);
  }
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = open + 24;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  c.ExportToHTML((dir + "/site.html").c_str(), "HTML", "Title=Title", 0, nullptr, nullptr, nullptr);
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(Shell("cd '" + dir + "' && find . -mindepth 2 -type f | wc -l"), "150\n");
  EXPECT_EQ(Shell("cd '" + dir + "' && find . -name '.zelto*' | wc -l"), "0\n");
}

}  // namespace
