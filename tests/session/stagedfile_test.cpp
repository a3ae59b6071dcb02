// The files of an export run: a commit that cannot name every file takes back what it named (a replaced file is
// put back, a new one removed, a device left alone); names a document chose are made visible file names and never
// take a name that is there already; nested runs hand their files to the outer one.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>

#include "session/lsxsessi.h"
#include "session/stagedfile.h"
#include "testkit/fixture.h"
#include "testkit/exporttargets.h"
#include "testkit/shell.h"

namespace {

class StagedFileTest : public testkit::ZeltoTest {
 protected:
  void TearDown() override {
    session_.reset();
    ZeltoTest::TearDown();
  }
  std::string Listing(const std::string& dir) {
    return testkit::Shell("cd '" + dir + "' && find . -mindepth 1 | LC_ALL=C sort | tr '\\n' ' '");
  }
  static void Put(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  std::unique_ptr<LSXLsiSession> session_ = NewSession();
};

TEST_F(StagedFileTest, SafeFileNames) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"../.bashrc", "bashrc"}, {"a\\b\\..\\c.txt", "c.txt"}, {"..", ""}, {".", ""}, {" . x. ", "x"},
               {"c:report.pdf", "creport.pdf"}, {"tab\there.txt", "tabhere.txt"}, {"/etc/", ""},
               {"\xE6\x97\xA5\xE6\x9C\xAC.txt", "\xE6\x97\xA5\xE6\x9C\xAC.txt"}};
  for (const auto& c : cases) EXPECT_EQ(SafeFileName(c.in), c.out) << c.in;
  // Cut between characters, before the extension.
  std::string longName;
  for (int i = 0; i < 150; ++i) longName += "\xC3\xA9";
  const std::string cut = SafeFileName(longName + ".pdf");
  EXPECT_LE(cut.size(), 200u);
  EXPECT_EQ(cut.substr(cut.size() - 6), "\xC3\xA9.pdf");
}

// Four files, the last of which cannot take its name (a folder is there by then): the file that was replaced has
// its old bytes again, the new one is gone, the device stays a device, and no temporary file is left.
TEST_F(StagedFileTest, FailedCommitTakesBackWhatItNamed) {
  const std::string dir = PathIn("out");
  mkdir(dir.c_str(), 0755);
  Put(dir + "/old.html", "old page");
  Put(dir + "/blocked", "a file for now");
  const bool device = testkit::MakeDeviceNode(dir + "/null", 3);
  {
    ExportFileSet files(session_.get());
    for (const char* name : {"old.html", "new.png", "null", "blocked"}) {
      if (std::string(name) == "null" && !device) continue;
      const std::string temp = files.Stage(dir + "/" + name);
      ASSERT_FALSE(temp.empty()) << name;
      Put(temp, std::string("new ") + name);
    }
    // Before the commit, a folder with a file in it takes the last name.
    unlink((dir + "/blocked").c_str());
    mkdir((dir + "/blocked").c_str(), 0755);
    Put(dir + "/blocked/inside", "x");
    EXPECT_EQ(files.Commit(), ERR_IO);
  }
  EXPECT_EQ(ReadFile(dir + "/old.html"), "old page");
  EXPECT_TRUE(!device || testkit::IsDeviceNode(dir + "/null", 3));
  EXPECT_EQ(Listing(dir), std::string("./blocked ./blocked/inside ") + (device ? "./null " : "") + "./old.html ");
}

// Names a document chose: the first free "<stem>-<n><extension>" beside a file that is there or that another owner
// of the run took; the same owner finds its file again, in an inner run too; a file holding the same bytes is taken
// as it is. The inner run's files are named when the outer one commits.
TEST_F(StagedFileTest, DocumentNamesNeverTakeAnotherFile) {
  const std::string dir = PathIn("names");
  mkdir(dir.c_str(), 0755);
  Put(dir + "/a.txt", "someone's");
  Put(dir + "/same.txt", "these bytes");
  ExportFileSet outer(session_.get());
  outer.Claim(dir + "/page.html");
  ExportFileSet::Named n;
  auto same = [](const std::string& path) { return testkit::Shell("cat '" + path + "'") == "these bytes"; };
  ASSERT_TRUE(StageNewExportFile(session_.get(), dir + "/a.txt", "one", same, &n));
  EXPECT_EQ(n.path, dir + "/a-1.txt");
  Put(n.write_to, "one's");
  ASSERT_TRUE(StageNewExportFile(session_.get(), dir + "/a.txt", "two", same, &n));
  EXPECT_EQ(n.path, dir + "/a-2.txt");
  Put(n.write_to, "two's");
  ASSERT_TRUE(StageNewExportFile(session_.get(), dir + "/page.html", "three", same, &n));
  EXPECT_EQ(n.path, dir + "/page-1.html");
  Put(n.write_to, "three's");
  ASSERT_TRUE(StageNewExportFile(session_.get(), dir + "/same.txt", "four", same, &n));
  EXPECT_EQ(n.path, dir + "/same.txt");
  EXPECT_EQ(n.write_to, "");
  {
    ExportFileSet inner(session_.get());
    ASSERT_TRUE(StageNewExportFile(session_.get(), dir + "/a.txt", "two", same, &n));
    EXPECT_EQ(n.path, dir + "/a-2.txt");
    EXPECT_EQ(n.write_to, "");
    ASSERT_TRUE(StageNewExportFile(session_.get(), dir + "/b.txt", "five", same, &n));
    Put(n.write_to, "five's");
    EXPECT_EQ(inner.Commit(), 0);
  }
  EXPECT_EQ(testkit::Shell("cd '" + dir + "' && ls | tr '\\n' ' '"), "a.txt same.txt ");  // nothing named yet
  EXPECT_EQ(outer.Commit(), 0);
  EXPECT_EQ(Listing(dir), "./a-1.txt ./a-2.txt ./a.txt ./b.txt ./page-1.html ./same.txt ");
  EXPECT_EQ(ReadFile(dir + "/a.txt"), "someone's");
  EXPECT_EQ(ReadFile(dir + "/b.txt"), "five's");
}

// A run reserves the names it writes later ("run_<digits>.html" in its folder, spelled there another way): a name
// a document chooses inside a nested export never takes one of them, and the file the run writes later under it is
// its own. A staged file dropped and staged again under the same name is named once, with the later bytes.
TEST_F(StagedFileTest, ReservedNamesStayTheRuns) {
  const std::string dir = PathIn("reserved");
  mkdir(dir.c_str(), 0755);
  ExportFileSet run(session_.get());
  run.Reserve(dir + "/./", [](const std::string& leaf) {
    return leaf.size() > 9 && leaf.compare(0, 4, "run_") == 0 && leaf.compare(leaf.size() - 5, 5, ".html") == 0 &&
           leaf.find_first_not_of("0123456789", 4) == leaf.size() - 5;
  });
  ExportFileSet::Named n;
  {
    ExportFileSet page(session_.get());
    ASSERT_TRUE(StageNewExportFile(session_.get(), dir + "/run_2.html", "doc 1", nullptr, &n));
    EXPECT_EQ(n.path, dir + "/run_2-1.html");
    Put(n.write_to, "attachment");
    ASSERT_TRUE(StageNewExportFile(session_.get(), dir + "/run_x.html", "doc 1", nullptr, &n));
    EXPECT_EQ(n.path, dir + "/run_x.html");
    Put(n.write_to, "not reserved");
    EXPECT_EQ(page.Commit(), 0);
  }
  {
    ExportFileSet page(session_.get());
    std::string temp = StageExportFile(session_.get(), dir + "/run_2.html");
    ASSERT_FALSE(temp.empty());
    Put(temp, "first try");
    DropExportFile(session_.get(), dir + "/run_2.html");
    temp = StageExportFile(session_.get(), dir + "/run_2.html");
    ASSERT_FALSE(temp.empty());
    Put(temp, "page 2");
    EXPECT_EQ(page.Commit(), 0);
  }
  EXPECT_EQ(run.Commit(), 0);
  EXPECT_EQ(Listing(dir), "./run_2-1.html ./run_2.html ./run_x.html ");
  EXPECT_EQ(ReadFile(dir + "/run_2.html"), "page 2");
  EXPECT_EQ(ReadFile(dir + "/run_2-1.html"), "attachment");
}

}  // namespace
