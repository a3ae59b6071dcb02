// The single file of a collection (Capsule=Yes: every document in one page, or in one web or mail archive) whose
// page cannot be written: the filesystem under it is full, or memory runs out while it is made. The run says so,
// the log names the file, and whatever had the file's name before stays as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "collection/collection.h"
#include "platform/host.h"
#include "platform/records/cdrecords.h"
#include "session/lsxsessi.h"
#include "testkit/cdbuilder.h"
#include "testkit/exporttargets.h"
#include "testkit/fixture.h"
#include "testkit/shell.h"
#include "testkit/storebuilder.h"
#include "rowtest.h"

namespace {

using testkit::CdBuilder;
using testkit::Contains;
using testkit::Shell;
using testkit::TestDb;

class SingleFileTest : public testkit::ZeltoTest, public ::testing::WithParamInterface<size_t> {
 protected:
  void TearDown() override {
    HostLimitMemory(0);
    testkit::ZeltoTest::TearDown();
  }
  static std::string Bytes(const CdBuilder& b) {
    const auto r = b.Records();
    return std::string(r.begin(), r.end());
  }
};

enum class Road { kHtml, kXhtml, kWebArchive, kMailArchive };

// The single file of the database's documents at path, made by a session of its own (so that the memory a run
// takes does not depend on what an earlier run left in its session); the collection's status.
NotesStatus Export(const TestDb& db, Road road, const std::string& path, uint64_t memoryLimit = 0) {
  auto session = std::make_unique<LSXLsiSession>();
  ZeltoCollection c(session.get());
  if (c.AddByFormula("", db.path().c_str(), "", "") != 3u) return 0xFFFF;
  // The pictures go into the page itself, so that the page is what the run writes.
  const char* options = "Title=Title Capsule=Yes DataImages=Yes";
  if (memoryLimit != 0) HostLimitMemory(HostLiveMemoryBytes() + memoryLimit);
  switch (road) {
    case Road::kHtml: c.ExportToHTML(path.c_str(), "HTML", options, 0, nullptr, nullptr, nullptr); break;
    case Road::kXhtml: c.ExportToHTML(path.c_str(), "XHTML", options, 0, nullptr, nullptr, nullptr); break;
    case Road::kWebArchive:
      c.ExportToWebArchive(path.c_str(), nullptr, "HTML", nullptr, 0, options, 0, nullptr, nullptr, nullptr);
      break;
    case Road::kMailArchive:
      c.ExportToMailArchive(path.c_str(), nullptr, "HTML", nullptr, 0, options, 0, nullptr, nullptr, nullptr);
      break;
  }
  HostLimitMemory(0);
  return c.status;
}

// What the file shows: the page, or the decoded text parts of the archive.
std::string Shown(const std::string& path) {
  return Shell("python3 - '" + path + "' <<'EOF'\n"
               "import email, email.policy, sys\n"
               "data = open(sys.argv[1], 'rb').read()\n"
               "if not sys.argv[1].endswith(('.eml', '.mht')): print(data.decode('utf-8', 'replace')); sys.exit()\n"
               "m = email.message_from_bytes(data, policy=email.policy.default)\n"
               "for p in m.walk():\n"
               "    if p.get_content_maintype() == 'text': print(p.get_content())\n"
               "EOF\n");
}

struct RoadCase {
  Road road;
  const char* name;
  const char* file;
};
const RoadCase kRoads[] = {{Road::kHtml, "HTML", "single.html"},
                           {Road::kXhtml, "XHTML", "single.xhtml"},
                           {Road::kWebArchive, "web archive", "single.mht"},
                           {Road::kMailArchive, "mail archive", "single.eml"}};

// Every road that writes a single file (one test each) x {the filesystem under it is full, memory runs out while
// the page is made} x a large picture in the first, the middle, the last or every document. Memory runs out at
// limits just below what the run needs (found by halving, within 4 KB), where the documents are taken up and the
// page is written: at each one the run either writes the file whole, or answers non-zero and logs once that the
// single file was not written while the folder keeps what it held (the earlier file, byte for byte, and nothing
// else), or writes the file without documents it logs by UNID as left out. A full filesystem, and some memory
// limit on each road, fail the page writer itself: "Single file '<path>' not written" is logged. Without a fault
// the file holds every document, and so does a file written with status 0 at any limit. Limits far below the need
// (one to eight ninths of it) keep the same rule; there the run may also fail before its page writer, logged.
TEST_P(SingleFileTest, APageThatCannotBeWrittenKeepsTheEarlierFile) {
  const std::string noise = Shell("convert -size 300x300 xc: +noise Random -strip png:-");
  ASSERT_GT(noise.size(), 200000u);
  const std::string small = Shell("convert -size 4x3 xc:green -strip png:-");
  ASSERT_FALSE(small.empty());
  const std::pair<const char*, std::vector<int>> places[] = {
      {"first", {0}}, {"middle", {1}}, {"last", {2}}, {"every", {0, 1, 2}}};
  int n = 0;
  for (const auto& [placeName, faulty] : places) {
    TestDb db(std::string("single-") + placeName + ".nsf", "Single");
    std::vector<std::string> unids;
    for (int i = 0; i < 3; ++i) {
      const bool big = std::find(faulty.begin(), faulty.end(), i) != faulty.end();
      CdBuilder body;
      body.Text("words of document " + std::to_string(i));
      body.Paragraph().Graphic(kImagePNG, big ? 300 : 4, big ? 300 : 3, big ? noise : small);
      unids.push_back(rowtest::UnidOf(db, db.Note().Text("Title", "Doc " + std::to_string(i)).RichText("Body", Bytes(body)).Save()));
    }
    {
      const RoadCase& r = kRoads[GetParam()];
      SCOPED_TRACE(std::string(r.name) + ", " + placeName);
      // Without the fault (and room enough), the file is written with every document.
      {
        const std::string dir = PathIn("whole" + std::to_string(++n));
        Shell("mkdir -p '" + dir + "'");
        EXPECT_EQ(Export(db, r.road, dir + "/" + r.file), 0);
        const std::string text = Shown(dir + "/" + r.file);
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(Contains(text, "words of document " + std::to_string(i))) << i;
      }
      // One run into a folder that holds an earlier single file; a full filesystem when small is given.
      bool pageWriterFailed = false;
      // wide: a limit far below the need, where the run may fail before the page writer (the run itself not made).
      auto run = [&](uint64_t memoryLimit, bool small, bool check = true, bool wide = false) {
        const std::string dir = PathIn("run" + std::to_string(++n));
        std::optional<testkit::SmallSpace> space;
        if (small) {
          space.emplace(dir, 160 * 1024);
          if (!space->usable()) return false;
        } else {
          Shell("mkdir -p '" + dir + "'");
        }
        const std::string path = dir + "/" + r.file;
        WriteFile("run" + std::to_string(n) + "/" + r.file, "the earlier single file");
        const std::string before = testkit::Snapshot(dir);
        ClearCaptures();
        if (space) space->Tighten();
        const NotesStatus status = Export(db, r.road, path, memoryLimit);
        if (space) space->Loosen();
        SCOPED_TRACE("memory limit " + std::to_string(memoryLimit) + (small ? ", full filesystem" : ""));
        if (status == 0) {
          // It fitted: every document is in the file.
          if (check) {
            const std::string text = Shown(path);
            for (int i = 0; i < 3; ++i)
              EXPECT_TRUE(Contains(text, "words of document " + std::to_string(i))) << "document " << i << " missing";
          }
          return true;
        }
        if (!check) return false;
        if (testkit::Snapshot(dir) == before) {
          if (wide)
            EXPECT_GE(CountLogContaining("VEXIL: Single file") + CountLogContaining("VEXIL: run not made"), 1u);
          else
            EXPECT_EQ(CountLogContaining("VEXIL: Single file"), 1u);
          pageWriterFailed = pageWriterFailed || CountLogContaining("VEXIL: Single file '" + path + "' not written") == 1;
        } else {
          // Written without the documents it could not take up: each of them logged by its UNID.
          const std::string text = Shown(path);
          for (int i = 0; i < 3; ++i)
            if (!Contains(text, "words of document " + std::to_string(i)))
              EXPECT_GE(CountLogContaining(unids[i]), 1u) << "document " << i << " left out without a word";
        }
        return false;
      };
      // A full filesystem.
      if (run(0, true)) ADD_FAILURE() << "the single file was written on a full filesystem";
      EXPECT_TRUE(pageWriterFailed) << "the full filesystem did not fail the page";
      // The least memory the run needs (within 4 KB), then limits below it.
      uint64_t low = 4096, high = 16u << 20;
      ASSERT_TRUE(run(high, false));
      while (high - low > 4096) {
        const uint64_t middle = (low + high) / 2;
        (run(middle, false, false) ? high : low) = middle;
      }
      pageWriterFailed = false;
      for (uint64_t below = 8192; below <= 96 * 1024 && below < high; below += 8192) run(high - below, false);
      EXPECT_TRUE(pageWriterFailed) << "no memory limit failed the page itself";
      // Limits far below the need: the file is written whole, or without documents each logged by its UNID, or
      // not at all (the earlier file kept, the failure logged).
      for (uint64_t ninths = 1; ninths <= 8; ++ninths) run(high * ninths / 9, false, true, true);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, SingleFileTest, ::testing::Range<size_t>(0, std::size(kRoads)),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           std::string name = kRoads[info.param].name;
                           for (char& ch : name) if (ch == ' ') ch = '_';
                           return name;
                         });

}  // namespace
