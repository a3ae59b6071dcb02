// What the item exports do to the places they write: a target that is a device is written in place and stays a
// device; an export that fails on a filesystem too small for it leaves the files of the earlier export there
// exactly as they were and adds none; names the document chose for its attachments are made visible file names
// that never replace a file the export did not write, nor the page itself; a killed export's temporary files are
// removed by the next export into the folder, while those of a live one stay.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "export_fixture.h"
#include "platform/records/cdrecords.h"
#include "testkit/exporttargets.h"
#include "testkit/shell.h"
#include "testkit/storedrender.h"

namespace {

using exporttest::ExportTest;
using testkit::CdBuilder;
using testkit::Shell;

class ExportTargetsTest : public ExportTest {
 protected:
  // A note of text and a PNG picture, with the files attached by name (name, bytes) and shown in the text.
  NOTEID Note(const std::string& text, const std::string& png,
              const std::vector<std::pair<std::string, std::string>>& files = {}) {
    CdBuilder b;
    b.Text(text);
    if (!png.empty()) b.Text(" picture ").Graphic(3, 8, 8, png);
    const NOTEID id = Store(b);
    if (files.empty()) return id;
    std::unique_ptr<ZeltoRTItem> item(Open(id));
    ZeltoRTChunk* all = item->DefineChunk("Everything");
    EXPECT_NE(all, nullptr);
    int n = 0;
    for (const auto& [name, bytes] : files) {
      const std::string source = WriteFile("source" + std::to_string(n++), bytes);
      EXPECT_EQ(all->AppendFileAttachment(source.c_str(), name.c_str(), 1, nullptr), 0) << name;
    }
    EXPECT_EQ(item->Save(), 0);
    return id;
  }
  NotesStatus Html(NOTEID id, const std::string& path) {
    std::unique_ptr<ZeltoRTItem> item(Open(id));
    return item->ExportToHTML(path.c_str(), "HTML", nullptr, 0, nullptr);
  }
  NotesStatus Mime(NOTEID id, const std::string& path) {
    std::unique_ptr<ZeltoRTItem> item(Open(id));
    return item->ExportToMIME(path.c_str(), nullptr, nullptr, "HTML", nullptr, 0, nullptr, 0, nullptr);
  }
  // The HTML part of a MIME file, decoded by Python's email package.
  static std::string HtmlPart(const std::string& file) {
    return Shell("/usr/bin/python3 -c \"$(cat <<'PY'\n"
                 "import email, email.policy, sys\n"
                 "m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)\n"
                 "print(''.join(p.get_content() for p in m.walk() if p.get_content_type() == 'text/html'))\n"
                 "PY\n)\" '" + file + "' 2>&1");
  }
  static std::string Png(const std::string& spec) { return Shell("convert " + spec + " -strip png:-"); }
};

// Every item export road to a device node in the test's folder: the node stays the device; the null device takes
// the bytes (status 0), the full one refuses them (non-zero); nothing else is left in the folder.
TEST_F(ExportTargetsTest, DeviceTargetsAreWrittenInPlace) {
  const std::string dir = PathIn("devices");
  mkdir(dir.c_str(), 0755);
  if (!testkit::MakeDeviceNode(dir + "/probe", 3)) GTEST_SKIP() << "mknod is not permitted here";
  unlink((dir + "/probe").c_str());
  const NOTEID text = Note("a plain note", "");
  const NOTEID data = Store(CdBuilder().File(".css", "body { color: red }"), "$FileData");
  struct Road {
    const char* name;
    std::function<NotesStatus(const std::string&)> run;
  } roads[] = {
      {"page.html", [&](const std::string& p) { return Html(text, p); }},
      {"message.eml", [&](const std::string& p) { return Mime(text, p); }},
      {"archive.mht", [&](const std::string& p) { return Mime(text, p); }},
      {"records.cd", [&](const std::string& p) {
         std::unique_ptr<ZeltoRTItem> item(Open(text));
         return item->Export(p.c_str(), ".CD");
       }},
      {"style.css", [&](const std::string& p) {
         std::unique_ptr<ZeltoRTItem> item(Open(data, "$FileData"));
         return item->Export(p.c_str(), nullptr);
       }},
  };
  std::string nodes;
  for (const Road& road : roads) {
    for (const unsigned kind : {3u, 7u}) {
      const std::string node = dir + "/" + (kind == 3 ? "null-" : "full-") + road.name;
      SCOPED_TRACE(node);
      ASSERT_TRUE(testkit::MakeDeviceNode(node, kind));
      const NotesStatus st = road.run(node);
      EXPECT_TRUE(testkit::IsDeviceNode(node, kind));
      if (kind == 3) EXPECT_EQ(st, 0);
      else EXPECT_NE(st, 0);
      nodes += std::string("./") + (kind == 3 ? "null-" : "full-") + road.name + "\n";
    }
  }
  EXPECT_EQ(Shell("cd '" + dir + "' && find . -mindepth 1 | LC_ALL=C sort"),
            Shell("printf '" + nodes + "' | LC_ALL=C sort"));
}

// Note A exported whole, then note B (a picture and an attachment too large for the place) to the same name: B's
// export answers non-zero and every file of A's export is as it was, with nothing added; for the page with its
// picture and attachment beside it, and for the web archive with its attachment beside it.
TEST_F(ExportTargetsTest, FailedExportKeepsTheEarlierOne) {
  const std::string small = Png("-size 8x8 xc:green");
  const std::string large = Png("-size 300x300 xc: +noise Random");
  ASSERT_GT(large.size(), 100000u);
  const NOTEID a = Note("note A", small, {{"a.bin", "bytes of A"}});
  const NOTEID b = Note("note B", large, {{"b.bin", large}, {"a.bin", "other bytes"}});
  struct Road {
    const char* target;
    std::function<NotesStatus(NOTEID, const std::string&)> run;
  } roads[] = {
      {"page.html", [&](NOTEID id, const std::string& p) { return Html(id, p); }},
      {"archive.mht", [&](NOTEID id, const std::string& p) { return Mime(id, p); }},
  };
  int n = 0;
  for (const Road& road : roads) {
    SCOPED_TRACE(road.target);
    const std::string dir = PathIn("small" + std::to_string(n++));
    testkit::SmallSpace space(dir, 64 * 1024);
    if (!space.usable()) GTEST_SKIP() << "neither a small filesystem nor a file-size limit can be had";
    const std::string target = dir + "/" + road.target;
    ASSERT_EQ(road.run(a, target), 0);
    const std::string before = testkit::Snapshot(dir);
    EXPECT_NE(before.find("a.bin"), std::string::npos) << before;
    space.Tighten();
    EXPECT_NE(road.run(b, target), 0);
    space.Loosen();
    EXPECT_EQ(testkit::Snapshot(dir), before);
  }
}

// An attachment the document names "../.bashrc", and ones named like the page, exported by each item road that
// writes attachments beside its output into a folder holding a ".bashrc": that file stays as it was, the
// attachment is written as "bashrc", the one named like the page under another name, and the page links them.
TEST_F(ExportTargetsTest, AttachmentNamesStayInsideAndVisible) {
  const NOTEID id = Note("see the files", "",
                         {{"../.bashrc", "attached rc"}, {"page.html", "attached html"}, {"page.mht", "attached mht"}});
  struct Road {
    const char* page;
    const char* renamed;  // the attachment named like the page, as written
    bool mime;
  } roads[] = {{"page.html", "page-1.html", false}, {"page.mht", "page-1.mht", true}};
  for (const Road& road : roads) {
    SCOPED_TRACE(road.page);
    const std::string dir = PathIn(std::string("home-") + road.page);
    mkdir(dir.c_str(), 0755);
    const std::string rc = WriteFile(std::string("home-") + road.page + "/.bashrc", "mine");
    const std::string page = dir + "/" + road.page;
    ASSERT_EQ(road.mime ? Mime(id, page) : Html(id, page), 0);
    EXPECT_EQ(ReadFile(rc), "mine");
    EXPECT_EQ(ReadFile(dir + "/bashrc"), "attached rc");
    EXPECT_EQ(ReadFile(dir + "/" + road.renamed), road.mime ? "attached mht" : "attached html");
    EXPECT_EQ(ReadFile(dir + (road.mime ? "/page.html" : "/page.mht")), road.mime ? "attached html" : "attached mht");
    const std::string html = road.mime ? HtmlPart(page) : ReadFile(page);
    EXPECT_NE(html.find("href=\"./bashrc\""), std::string::npos) << html;
    EXPECT_NE(html.find(std::string("href=\"./") + road.renamed + "\""), std::string::npos) << html;
    EXPECT_EQ(html.find(".bashrc"), std::string::npos) << html;
    EXPECT_EQ(Shell("cd '" + dir + "' && ls -A | LC_ALL=C sort | tr '\\n' ' '"),
              std::string(".bashrc bashrc page-1.") + (road.mime ? "mht" : "html") + " page.html page.mht ");
  }
  // A web archive asked not to save attachments to disk writes none beside it.
  const std::string dir = PathIn("home-named");
  mkdir(dir.c_str(), 0755);
  std::unique_ptr<ZeltoRTItem> item(Open(id));
  ASSERT_EQ(item->ExportToMIME((dir + "/page.mht").c_str(), nullptr, nullptr, "HTML", nullptr, 0,
                               "AttachmentHandling=NAME", 0, nullptr),
            0);
  EXPECT_EQ(Shell("cd '" + dir + "' && ls -A"), "page.mht\n");
}

// An output named without a folder (a file of the working folder) with attachments named in other scripts, with
// characters that end an address, and with dots alone: the page and the attachments are written in the working
// folder under visible names the page links (escaped); a second export, by the folder's full path, finds the same
// bytes there and writes no other file.
TEST_F(ExportTargetsTest, NamesWithoutFolderAndInOtherScripts) {
  const NOTEID id = Note("names", "",
                         {{testkit::LmbcsOf("../../.\xE6\x97\xA5\xE6\x9C\xAC.txt"), "nihon"},
                          {"a%b#c?.txt", "marks"},
                          {testkit::LmbcsOf("\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7.pdf"), "arabic"},
                          {"...", "dots"}});
  const std::string dir = PathIn("plain names");
  mkdir(dir.c_str(), 0755);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  const NotesStatus relative = Html(id, "page.html");
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(relative, 0);
  EXPECT_EQ(Html(id, dir + "/again.html"), 0);
  EXPECT_EQ(Shell("cd '" + dir + "' && ls -A | LC_ALL=C sort | tr '\\n' ' '"),
            "a%b#c?.txt again.html attachment page.html \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7.pdf "
            "\xE6\x97\xA5\xE6\x9C\xAC.txt ");
  EXPECT_EQ(ReadFile(dir + "/\xE6\x97\xA5\xE6\x9C\xAC.txt"), "nihon");
  EXPECT_EQ(ReadFile(dir + "/attachment"), "dots");
  for (const char* page : {"/page.html", "/again.html"})
    EXPECT_EQ(Shell("grep -o 'href=\"[^\"]*\"' '" + dir + page + "' | tr '\\n' ' '"),
              "href=\"./%E6%97%A5%E6%9C%AC.txt\" href=\"./a%25b%23c%3F.txt\" "
              "href=\"./%D9%85%D8%B1%D8%AD%D8%A8%D8%A7.pdf\" href=\"./attachment\" ")
        << page;
}

// Temporary files left by a killed export (its lock file no longer held, or gone) are removed by the next export
// into that folder; those of an export still running (its lock held) stay.
TEST_F(ExportTargetsTest, KilledExportsLeaveNoTemporaryFiles) {
  const std::string dir = PathIn("killed");
  mkdir(dir.c_str(), 0755);
  const std::string dead = "0123456789abcdef", gone = "00000000deadbeef", live = "fedcba9876543210";
  WriteFile("killed/.zelto-" + dead + ".lock", "");
  WriteFile("killed/.zelto-" + dead + "-1111111111111111.part", "half a page");
  WriteFile("killed/.zelto-" + gone + "-2222222222222222.part", "half a picture");
  WriteFile("killed/.zelto-" + live + ".lock", "");
  WriteFile("killed/.zelto-" + live + "-3333333333333333.part", "being written");
  WriteFile("killed/.zelto-notours.part", "someone else's");
  const int held = open((dir + "/.zelto-" + live + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  ASSERT_EQ(Html(Note("a note", ""), dir + "/page.html"), 0);
  EXPECT_EQ(Shell("cd '" + dir + "' && ls -A | LC_ALL=C sort | tr '\\n' ' '"),
            ".zelto-" + live + "-3333333333333333.part .zelto-" + live + ".lock .zelto-notours.part page.html ");
  close(held);
}

}  // namespace
