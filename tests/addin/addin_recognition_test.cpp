// Template recognition and the enable decision, asked by the recording note worker in the test host for each
// opened document: one host with the templates of notes.ini below, the documents in databases built here.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "addin_hosts.h"
#include "platform/store/store.h"
#include "testkit/fixture.h"
#include "testkit/storebuilder.h"

namespace addin_recognition_test {

using addin_hosts::Count;
using addin_hosts::Host;

// Builds small databases in the folder "rec", runs emhost over them with the recording worker, and
// compares what the worker logged for each opened document with the expected decision. Documents
// come from Document(), which opens their databases through Db(); Script() turns them into host
// commands and Decisions() cuts the worker log down to the part that is compared. The databases
// must be built first and dbs_ cleared before a host starts, since the host then opens the same
// files. Both tests reuse the one folder for a second host, so logs that are checked again are
// removed in between.
class AddinRecognition : public testkit::ZeltoTest {
 protected:
  // The process id in the scope keeps the lock names of test processes that run side by side
  // apart.
  void SetUp() override {
    ZeltoTest::SetUp();
    ::setenv("ZELTO_MUTEX_SCOPE", ("ar" + std::to_string(::getpid())).c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("ZELTO_MUTEX_SCOPE");
    ZeltoTest::TearDown();
  }
  // A document in the database at path (relative to the host folder "rec"), with its items; its note id.
  struct Doc {
    std::string db;
    NOTEID id;
  };
  // The path is kept with the note id because an id means something only inside its own database.
  Doc Document(const std::string& db, const std::vector<std::pair<std::string, std::string>>& items) {
    testkit::TestDb& d = Db(db);
    auto b = d.Note();
    for (const auto& [name, value] : items) b.Text(name, value);
    return {db, b.Save()};
  }
  // Creates the database on first use and returns the same one afterwards. The replica id counts
  // only in the creating call, so a database that needs one must be requested here before
  // Document() touches it.
  testkit::TestDb& Db(const std::string& path, const TIMEDATE* replica = nullptr) {
    auto& slot = dbs_[path];
    if (!slot) {
      const std::string full = "rec/" + path;
      // The "rec/" prefix guarantees a slash: "design.nsf" gives the folder "rec", "apps/a.nsf"
      // gives "rec/apps".
      const size_t slash = full.rfind('/');
      ::mkdir(PathIn(full.substr(0, slash)).c_str(), 0700);
      slot = std::make_unique<testkit::TestDb>(full, "Test database", replica);
    }
    return *slot;
  }
  // The script opening each document once.
  static std::string Script(const std::vector<Doc>& docs) {
    std::string script;
    // Each document gets a "db" line of its own, even when the one before it lies in the same
    // database.
    for (const Doc& d : docs) script += "db " + d.db + "\nopen " + std::to_string(d.id) + "\n";
    return script;
  }
  // The decision part of each worker line.
  static std::vector<std::string> Decisions(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& l : lines) {
      // Skips the blank, so the result starts at "decide=". A line without a decision is kept
      // whole and then fails the comparison visibly instead of vanishing.
      const size_t at = l.find(" decide=");
      out.push_back(at == std::string::npos ? l : l.substr(at + 1));
    }
    return out;
  }
  std::map<std::string, std::unique_ptr<testkit::TestDb>> dbs_;
};

TEST_F(AddinRecognition, TemplatesFormsAndMarkersDecideEachDocument) {
  // In text the second number comes first, each as eight hex digits: this replica is the
  // [00abcdef0badc0de] of DrovantixClassic1 below.
  const TIMEDATE replica = testkit::MakeTimedate(0x0BADC0DE, 0x00ABCDEF);
  Db("classic/r.nsf", &replica);
  // The part after "#2" is the name by which DrovantixXPage2 finds this database, whose path no
  // entry mentions.
  Db("design.nsf").Design(kNoteClassIcon, "Design application#2DesignT", nullptr);
  struct Case {
    std::string db;
    std::vector<std::pair<std::string, std::string>> items;
    std::string want;
  };
  // The classic entry configures no form, yet MainTopic and the lower-case "response" match it
  // while Memo does not. With the same Web-Server marker, "$DrovantixXPage" 3 gives $XPAGE, 7
  // gives File=auto and 0 leaves the marker's own client. The last two databases are refused
  // although their documents carry that marker.
  const std::vector<Case> cases = {
      {"apps/a.nsf", {{"Form", "Anything"}}, "decide=1 client=$XPAGE:Body template=<apps/> form=*"},
      {"apps/sub/b.nsf", {{"Form", "Memo"}}, "decide=1 client=$XPAGE:Body template=<apps/> form=*"},
      // the last configured form ("*") is tried first
      {"design.nsf", {{"Form", "Memo"}}, "decide=1 client=$XPAGE template=DesignT form=*"},
      {"classic/r.nsf", {{"Form", "MainTopic"}}, "decide=1 client=$CLASSIC template=[00abcdef0badc0de] form=-"},
      {"classic/r.nsf", {{"Form", "response"}}, "decide=1 client=$CLASSIC template=[00abcdef0badc0de] form=-"},
      // another form in that replica: no template; the document's own markers decide
      {"classic/r.nsf", {{"Form", "Memo"}, {"$Drovantix", "Web-Server"}}, "decide=1 client=Web-Server template=- form=-"},
      {"classic/r.nsf", {{"Form", "Memo"}}, "decide=0 client= template=- form=-"},
      {"gap/g.nsf", {{"Form", "Memo"}, {"$Drovantix", "Web-Server"}, {"$DrovantixXPage", "3"}},
       "decide=1 client=$XPAGE template=- form=-"},
      {"gap/g.nsf", {{"Form", "Memo"}, {"$Drovantix", "Web-Server"}, {"$DrovantixXPage", "7"}},
       "decide=1 client=File=auto template=- form=-"},
      {"gap/g.nsf", {{"Form", "Memo"}, {"$Drovantix", "Web-Server"}, {"$DrovantixXPage", "0"}},
       "decide=1 client=Web-Server template=- form=-"},
      // entry 4 follows the gap at 3: not loaded
      {"gap/g.nsf", {{"Form", "Memo"}}, "decide=0 client= template=- form=-"},
      {"names.nsf", {{"Form", "Person"}, {"$Drovantix", "Web-Server"}}, "decide=0 client= template=- form=-"},
      {"mail/user.box", {{"Form", "Memo"}, {"$Drovantix", "Web-Server"}}, "decide=0 client= template=- form=-"},
  };
  std::vector<Doc> docs;
  // The documents keep the order of the cases, so line i of the single-threaded run belongs to
  // case i.
  for (const Case& c : cases) docs.push_back(Document(c.db, c.items));
  dbs_.clear();
  // Entry 1 packs path, form and field into one setting; entry 2 spreads its forms and fields over
  // numbered settings.
  const std::map<std::string, std::string> ini = {
      {"DrovantixXPagesEnabled", "1"},
      {"DrovantixClassicEnabled", "1"},
      {"DrovantixXPage1", "<apps/>;*;Body"},
      {"DrovantixXPage2", "DesignT"},
      {"DrovantixXPage2Form1", "Memo"},
      {"DrovantixXPage2Fields1", "Body, Extra"},
      {"DrovantixXPage2Form2", "*"},
      {"DrovantixXPage4", "<gap/>;*"},
      {"DrovantixClassic1", "[00abcdef0badc0de]"},
      {"RecWorkerDecide", "1"},
  };
  auto one = std::make_unique<Host>(PathIn("rec"), ini);
  one->Start(Script(docs), "/opt/zelto/http.bin");
  ASSERT_TRUE(one->Finish()) << one->Output();
  const std::vector<std::string> got = Decisions(one->WorkerLines());
  // Stops here on a wrong count, because the loop below indexes got by case.
  ASSERT_EQ(got.size(), cases.size()) << one->Output();
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got[i], cases[i].want) << cases[i].db << " case " << i;
  const std::string log = one->Log();
  // The web process lists its templates; entry 4 is not among them.
  EXPECT_EQ(Count(log, "Drovantix: Recognize XPage database '<apps/>', forms: * (Body)"), 1u) << log;
  // Form 2 ("*") has no field setting and is listed with Body; it also stands before form 1, the
  // order in which they are tried.
  EXPECT_EQ(Count(log, "Drovantix: Recognize XPage template 'DesignT', forms: * (Body), Memo (Body, Extra)"), 1u)
      << log;
  EXPECT_EQ(Count(log, "<gap/>"), 0u);
  EXPECT_EQ(Count(log, "ZeltoDeallocate all:"), 0u);

  // 16 threads deciding at once, with the lock off, give the same answers.
  std::remove((PathIn("rec") + "/worker.log").c_str());
  // The same folder and settings serve again; with the first run's worker log gone, the lines
  // counted below come from this run alone.
  auto many = std::make_unique<Host>(PathIn("rec"), ini);
  many->Start(Script(docs), "/opt/zelto/http.bin", {"--threads", "16"});
  ASSERT_TRUE(many->Finish()) << many->Output();
  std::vector<std::string> all = Decisions(many->WorkerLines());
  // Every thread runs the whole script: 16 times 13 cases make 208 lines.
  ASSERT_EQ(all.size(), 16 * cases.size());
  std::vector<std::string> want;
  for (int t = 0; t < 16; ++t)
    for (const Case& c : cases) want.push_back(c.want);
  // Threads write their lines in no fixed order, so both sides are sorted and compared as
  // collections; which document a line came from no longer shows.
  std::sort(all.begin(), all.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(all, want);
  // Names the differing entries. One missing or extra answer shifts those after it, so the first
  // difference tells the most.
  if (all != want)
    for (size_t i = 0; i < all.size() && i < want.size(); ++i)
      if (all[i] != want[i]) ADD_FAILURE() << i << ": " << all[i] << " / " << want[i];
}

TEST_F(AddinRecognition, LevelsSwitchTheDecisionOff) {
  // Two documents of one database, so that a message written per document can be told from one
  // written per process.
  std::vector<Doc> docs = {Document("apps/a.nsf", {{"Form", "Memo"}}), Document("apps/a.nsf", {{"Form", "Memo"}})};
  dbs_.clear();
  // "DrovantixEnabled" unset counts as 1; both editing levels 0: every document says so.
  auto none = std::make_unique<Host>(PathIn("rec"), std::map<std::string, std::string>{
                                                        {"DrovantixXPagesEnabled", "0"},
                                                        {"DrovantixClassicEnabled", "0"},
                                                        {"DrovantixXPage1", "<apps/>;*;Body"},
                                                        {"RecWorkerDecide", "1"}});
  none->Start(Script(docs), "/opt/zelto/server.bin");
  ASSERT_TRUE(none->Finish()) << none->Output();
  // One message for each of the two opens.
  EXPECT_EQ(Count(none->Log(), "Drovantix: Nothing enabled - skipping out"), 2u) << none->Log();
  for (const std::string& d : Decisions(none->WorkerLines())) EXPECT_EQ(d, "decide=0 client= template=- form=-");

  std::remove((PathIn("rec") + "/worker.log").c_str());
  // The host's data directory is its own folder, so the first host's two messages would otherwise
  // still be in the log and break the zero count below.
  std::remove((PathIn("rec") + "/log.txt").c_str());
  // DrovantixEnabled at 0 overrules the XPages level and the matching template, and does so
  // without the message, even with debugging on.
  auto off = std::make_unique<Host>(PathIn("rec"), std::map<std::string, std::string>{
                                                       {"DrovantixEnabled", "0"},
                                                       {"DrovantixXPagesEnabled", "1"},
                                                       {"DrovantixDebug", "1"},
                                                       {"DrovantixXPage1", "<apps/>;*;Body"},
                                                       {"RecWorkerDecide", "1"}});
  off->Start(Script(docs), "/opt/zelto/server.bin");
  ASSERT_TRUE(off->Finish()) << off->Output();
  EXPECT_EQ(Count(off->Log(), "Nothing enabled"), 0u);
  for (const std::string& d : Decisions(off->WorkerLines())) EXPECT_EQ(d, "decide=0 client= template=- form=-");
}

}  // namespace addin_recognition_test
