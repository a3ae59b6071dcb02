// The log line of a document a collection export leaves out names its reason once, with true words: on every road
// (pages, web and mail archives, the single file, rows in files and in buffers, the book), whatever makes the
// document unreadable.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "collection/collection.h"
#include "platform/records/types.h"
#include "platform/store/store.h"
#include "session/lsxsessi.h"
#include "testkit/cdbuilder.h"
#include "testkit/fixture.h"
#include "testkit/shell.h"
#include "testkit/storebuilder.h"
#include "rowtest.h"

namespace {

using testkit::Contains;
using testkit::Shell;
using testkit::TestDb;

// Gives the test one session and two ways to prepare documents: storing a readable memo, and
// overwriting a stored memo's Body with raw bytes. The test runs each export over a database
// holding one document that cannot be exported, then searches the captured log for that document's
// UNID and the platform's own status texts.
class LeftOutReasonTest : public testkit::ZeltoTest {
 protected:
  void TearDown() override {
    // The session is a member and would otherwise live until the fixture is destroyed, which is
    // after the base class's teardown.
    session_.reset();
    testkit::ZeltoTest::TearDown();
  }
  NOTEID Memo(TestDb& db, const std::string& title) {
    const auto r = testkit::CdBuilder().Text("text of " + title).Records();
    return db.Note().Text("Title", title).Text("Subject", title).RichText("Body", std::string(r.begin(), r.end())).Save();
  }
  // Replaces the note's Body by the value.
  void Damage(TestDb& db, NOTEID id, const std::string& value) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NotesOpenNote(db.handle(), id, 0, &note), 0);
    // Rich text may be stored as several items of one name, so deletion repeats until the call
    // reports an error; a Body left over would stand beside the damaged one.
    while (NotesDeleteItem(note, "Body") == NOERROR) {
    }
    ASSERT_EQ(NotesAppendItem(note, 0, "Body", TYPE_COMPOSITE, value.data(), static_cast<DWORD>(value.size())), 0);
    ASSERT_EQ(NotesUpdateNote(note, 0), 0);
    NotesCloseNote(note);
  }

  std::unique_ptr<LSXLsiSession> session_ = NewSession();
};

// Runs every road against every fault, 11 × 4 = 44 exports.
TEST_F(LeftOutReasonTest, EveryRoadLogsTheReasonOfALeftOutDocumentOnce) {
  using Road = std::function<void(ZeltoCollection&, const std::string&)>;
  // The returned road captures by copy because it runs after this call has ended; copying the
  // pointers is enough, as they point to string literals.
  auto archive = [](const char* file, int kind, const char* options) -> Road {
    return [=](ZeltoCollection& c, const std::string& dir) {
      const std::string p = dir + "/" + file;
      if (kind == 0) c.ExportToHTML(p.c_str(), "HTML", options, 0, nullptr, nullptr, nullptr);
      else if (kind == 1) c.ExportToWebArchive(p.c_str(), nullptr, "HTML", nullptr, 0, options, 0, nullptr, nullptr, nullptr);
      else c.ExportToMailArchive(p.c_str(), nullptr, "HTML", nullptr, 0, options, 0, nullptr, nullptr, nullptr);
    };
  };
  // Only 1 and 2 are compared; the 16 passed for XML falls to the last branch.
  auto rows = [](const char* file, uint16_t format, const char* options) -> Road {
    return [=](ZeltoCollection& c, const std::string& dir) {
      const std::string p = dir + "/" + file;
      if (format == 1) c.ExportToCSV(p.c_str(), "", "Title,Body", "", options, 0, nullptr);
      else if (format == 2) c.ExportToJSON(p.c_str(), "", "Title,Body", "", options, 0, nullptr);
      else c.ExportToXML(p.c_str(), "", "Title,Body", "", options, 0, nullptr);
    };
  };
  const std::vector<std::pair<const char*, Road>> roads = {
      {"pages", archive("p.html", 0, "Title=Title")},
      {"contents pages", archive("t.html", 0, "Title=Title IncludeTOC=Yes")},
      {"web archive", archive("w.mht", 1, "Title=Title")},
      {"mail archive", archive("m.eml", 2, "Title=Title")},
      {"single file", archive("s.html", 0, "Title=Title Capsule=Yes IncludeTOC=Yes")},
      {"csv", rows("rows.csv", 1, "")},
      {"csv with field files", rows("rows.csv", 1, "RTFieldsToFiles=Yes")},
      {"json", rows("rows.json", 2, "")},
      {"xml", rows("rows.xml", 16, "")},
      {"GenerateCSV",
       [](ZeltoCollection& c, const std::string&) {
         std::vector<char> buffer(65406, '\0');
         c.GenerateCSV("", "Title,Body", "", "", 0, buffer.data(), nullptr, nullptr);
       }},
      {"epub",
       [](ZeltoCollection& c, const std::string& dir) {
         c.ExportToEPub((dir + "/book.epub").c_str(), "", "Title=Title", 0, nullptr, nullptr, nullptr);
       }},
  };
  // Every text the platform has for a status.
  std::set<std::string> reasons;
  // Collects the texts to search for; statuses sharing a text merge in the set, and the fallback
  // text is dropped because no line may count it as a reason.
  for (NotesStatus st = 1; st < 0x4000; ++st) {
    char text[256] = "";
    NotesErrorText(0, st, text, sizeof text);
    if (std::string(text) != "Unknown error") reasons.insert(text);
  }
  // Counts occurrences that do not overlap; the text must not be empty, since the search advances
  // by its length.
  auto count = [](const std::string& line, const std::string& text) {
    size_t n = 0;
    for (size_t at = line.find(text); at != std::string::npos; at = line.find(text, at + text.size())) ++n;
    return n;
  };
  // The lengths are given explicitly because the values hold zero bytes, at which a plain C string
  // would end: the first would shrink from 10 bytes to 3.
  const struct {
    const char* name;
    std::string body;  // the damaged Body's value (empty: the document is deleted after the gathering)
  } faults[] = {
      {"record longer than its value", std::string("\x85\xFF\x30\x00\0\0\0\0ab", 10)},
      {"record of length 1", std::string("\x85\xFF\x01\x00\0\0\0\0ab", 10)},
      {"32-bit record length over 64 KB", std::string("\x01\x00\x85\xFF\x30\x00\0\0\0\0ab", 12)},
      {"deleted after the gathering", ""},
  };
  int dbs = 0;
  for (const auto& f : faults) {
    TestDb db("reasons" + std::to_string(++dbs) + ".nsf", "Memos");
    std::vector<NOTEID> ids;
    for (const char* t : {"Memo 0", "Memo 1", "Memo 2"}) ids.push_back(Memo(db, t));
    // The middle memo is damaged once, before any gathering, and all roads then share it; the
    // memos around it stay readable.
    if (!f.body.empty()) Damage(db, ids[1], f.body);
    for (const auto& [name, run] : roads) {
      SCOPED_TRACE(std::string(name) + ", " + f.name);
      const std::string dir = PathIn("reasons" + std::to_string(dbs) + "/" + name);
      // The quotes are needed because some road names, and so their directories, contain blanks.
      Shell("mkdir -p '" + dir + "'");
      std::string unid = rowtest::UnidOf(db, ids[1]);
      ZeltoCollection c(session_.get());
      if (f.body.empty()) {
        // A memo of its own for this road, gathered and then deleted.
        const NOTEID id = Memo(db, "Memo gone");
        // Read while the note still exists, since the log is searched for it after the deletion.
        unid = rowtest::UnidOf(db, id);
        // Three lasting memos and this one make 4; deleting it afterwards brings the next road
        // back to the same count.
        EXPECT_EQ(c.AddByFormula("", db.path().c_str(), "", ""), 4u);
        ASSERT_EQ(NotesDeleteNote(db.handle(), id, 0), 0);
      } else {
        EXPECT_EQ(c.AddByFormula("", db.path().c_str(), "", ""), 3u);
      }
      // A damaged memo keeps its UNID across roads, so lines from an earlier road would otherwise
      // satisfy this one's check.
      ClearCaptures();
      run(c, dir);
      std::string log;
      for (const std::string& l : LogLines()) log += l + "\n";
      size_t reasoned = 0;  // lines of the document that give a reason
      for (const std::string& line : LogLines()) {
        if (!Contains(line, unid)) continue;
        EXPECT_FALSE(Contains(line, "Unknown error")) << line;
        bool given = false;
        for (const std::string& reason : reasons) {
          EXPECT_LE(count(line, reason), 1u) << reason << " in " << line;
          // A flag, not a sum: one status text may lie within another, and a line matching several
          // still counts as one.
          given = given || count(line, reason) == 1;
        }
        if (given) ++reasoned;
      }
      // For the deleted document neither an error status nor a log line is required; only the
      // wording of lines that do name it is checked.
      if (!f.body.empty()) {
        EXPECT_NE(c.status, 0);
        EXPECT_GE(reasoned, 1u) << unid << " is not logged with its reason:\n" << log;
      }
    }
  }
}

}  // namespace
