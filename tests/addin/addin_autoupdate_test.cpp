// AutoUpdate through the test host: saving an AutoUpdate form copies the marked design elements of the resource
// database and unpacks its marked zip file resource once, for a user notes.ini allows.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "addin_hosts.h"
#include "media/zipstorage.h"
#include "platform/store/store.h"
#include "testkit/cdbuilder.h"
#include "testkit/exporttargets.h"
#include "testkit/fixture.h"
#include "testkit/storebuilder.h"

namespace addin_autoupdate_test {

using addin_hosts::Count;
using addin_hosts::Host;

std::string Zip(const std::vector<std::pair<std::string, std::string>>& entries, int stored = 0) {
  zipstorage zip(nullptr);
  EXPECT_EQ(ZipCreate(&zip, 0, nullptr), 0);
  for (const auto& [name, bytes] : entries)
    EXPECT_EQ(ZipAddEntry(&zip, name.c_str(), bytes.data(), static_cast<uint32_t>(bytes.size()), 1, 1, stored), 0);
  EXPECT_EQ(ZipCloseWriter(&zip), 0);
  return std::string(reinterpret_cast<const char*>(zip.buffer), zip.used);
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

class AddinAutoUpdate : public testkit::ZeltoTest {
 protected:
  void SetUp() override {
    ZeltoTest::SetUp();
    ::setenv("ZELTO_MUTEX_SCOPE", ("au" + std::to_string(::getpid())).c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("ZELTO_MUTEX_SCOPE");
    ZeltoTest::TearDown();
  }
  // The host folder `name` with its resource database res.nsf (a form "NewForm|nf" marked for update, the file
  // resource "pkg/app.zip" holding archive, and "notes.txt" marked for install) and its target t.nsf with the
  // AutoUpdate form; the form's note id.
  NOTEID Prepare(const std::string& name, const std::string& archive) {
    ::mkdir(PathIn(name).c_str(), 0700);
    {
      testkit::TestDb res(name + "/res.nsf");
      res.Note().Class(kNoteClassForm).Text("$TITLE", "NewForm|nf").Text("$Comment", "Drovantix AutoUpdate").Save();
      testkit::CdBuilder file;
      file.File("zip", archive, 1000);
      const std::vector<uint8_t> records = file.Records();
      res.Note()
          .Class(kNoteClassForm)
          .Text("$TITLE", "pkg/app.zip")
          .Text("$Comment", "Drovantix AutoInstall")
          .RichText("$FileData", std::string_view(reinterpret_cast<const char*>(records.data()), records.size()))
          .Save();
      testkit::CdBuilder text;
      text.File("txt", "plain", 1000);
      const std::vector<uint8_t> textRecords = text.Records();
      res.Note()
          .Class(kNoteClassForm)
          .Text("$TITLE", "notes.txt")
          .Text("$Comment", "Drovantix AutoInstall")
          .RichText("$FileData",
                    std::string_view(reinterpret_cast<const char*>(textRecords.data()), textRecords.size()))
          .Save();
    }
    testkit::TestDb target(name + "/t.nsf");
    return target.Note().Class(kNoteClassForm).Text("$TITLE", "Drovantix AutoUpdate").Text("$Body", "original").Save();
  }
  // What the target database holds afterwards: the form's title and body text, and whether NewForm and notes.txt
  // are there.
  struct Target {
    std::string title, body;
    bool newForm = false, notesTxt = false;
    NOTEID newFormId = 0;
  };
  Target Read(const std::string& name, NOTEID form) {
    Target t;
    DBHANDLE db = NULLHANDLE;
    EXPECT_EQ(NotesOpenDatabase((name + "/t.nsf").c_str(), &db), 0);
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NotesOpenNote(db, form, 0, &note), 0);
    char text[4096] = {};
    NotesGetItemText(note, "$TITLE", text, sizeof text);
    t.title = text;
    NotesItemToText(note, "$Body", text, sizeof text, '\n');
    t.body = text;
    NotesCloseNote(note);
    t.newForm = NotesFindDesignNote(db, "NewForm", kNoteClassForm, &t.newFormId) == 0;
    NOTEID other = 0;
    t.notesTxt = NotesFindDesignNote(db, "notes.txt", kNoteClassForm, &other) == 0;
    NotesCloseDatabase(db);
    return t;
  }
  std::unique_ptr<Host> Run(const std::string& name, const std::map<std::string, std::string>& ini,
                            const std::string& script) {
    auto h = std::make_unique<Host>(PathIn(name), ini);
    h->Start(script, "/opt/zelto/server.bin");
    return h;
  }
};

TEST_F(AddinAutoUpdate, AnAllowedSaveInstallsOnceAndReplacesOnRequest) {
  const NOTEID form = Prepare("ok", Zip({{"pkg/x", "x-bytes"}, {"pkg/sub/y", "y-bytes"}}));
  const std::string save = "open " + std::to_string(form) + "\nupdate\nclose\n";
  auto h = Run("ok",
               {{"DrovantixAutoUpdateDB", "res.nsf"},
                {"DrovantixAutoUpdateUsers", "CN=Bob/O=Acme; Ярослава Ким/Acme"},
                {"DrovantixDebug", "1"}},
               "user CN=Ярослава Ким/O=Acme\ndb t.nsf\n" + save + save + "open " + std::to_string(form) +
                   "\nset $TITLE Drovantix AutoUpdate Replace\nupdate\nclose\n");
  ASSERT_TRUE(h->Finish()) << h->Output() << h->Log();
  const std::string log = h->Log();
  EXPECT_EQ(Count(log, "Drovantix: Auto installing 'pkg/app.zip' under data directory..."), 1u) << log;
  EXPECT_EQ(Count(log, "Drovantix: Finished auto installing 'pkg/app.zip' under data directory."), 1u) << log;
  EXPECT_EQ(Count(log, "Drovantix: Adding design element 'NewForm'"), 2u) << log;  // the first run and the replace
  EXPECT_EQ(Count(log, "notes.txt"), 0u);
  EXPECT_EQ(addin_hosts::ReadText(PathIn("ok/pkg/x")), "x-bytes");
  EXPECT_EQ(addin_hosts::ReadText(PathIn("ok/pkg/sub/y")), "y-bytes");
  const Target t = Read("ok", form);
  EXPECT_EQ(t.title, "Drovantix AutoUpdate Complete");
  EXPECT_TRUE(t.newForm);
  EXPECT_FALSE(t.notesTxt);
  // debug level 1: the last run's report replaced the body
  EXPECT_EQ(t.body.find("original"), std::string::npos) << t.body;
  EXPECT_NE(t.body.find("Drovantix: Deleting existing design element 'NewForm'"), std::string::npos) << t.body;
  EXPECT_NE(t.body.find("Drovantix: Adding design element 'NewForm'"), std::string::npos) << t.body;
  for (const std::string& line : h->WorkerLines()) EXPECT_EQ(line.rfind("open ", 0), 0u) << line;
}

TEST_F(AddinAutoUpdate, RefusedRunsChangeNothingAndSayIncomplete) {
  struct Case {
    std::string name;
    std::string archive;
    std::map<std::string, std::string> ini;
    std::string user;
    std::string logLine;
    std::string title;
  };
  const std::string evil = Zip({{"pkg/x", "x"}, {"../evil", "e"}, {"/abs-zelto-test", "a"}});
  const std::string good = Zip({{"pkg/x", "x"}});
  const std::vector<Case> cases = {
      {"hostile", evil, {{"DrovantixAutoUpdateDB", "res.nsf"}, {"DrovantixAutoUpdateUsers", "Admin/Acme"}},
       "CN=Admin/O=Acme", "Drovantix: Auto Install file resource 'pkg/app.zip' failed during install",
       "Drovantix AutoUpdate Incomplete"},
      {"unlisted", good, {{"DrovantixAutoUpdateDB", "res.nsf"}, {"DrovantixAutoUpdateUsers", "Admin/Acme, Bob"}},
       "CN=Eve/O=Acme", "Drovantix: AutoUpdate not allowed for 'CN=Eve/O=Acme'", "Drovantix AutoUpdate Incomplete"},
      {"nobody", good, {{"DrovantixAutoUpdateDB", "res.nsf"}}, "CN=Admin/O=Acme",
       "Drovantix: AutoUpdate not allowed for 'CN=Admin/O=Acme'", "Drovantix AutoUpdate Incomplete"},
      {"missing", good, {{"DrovantixAutoUpdateDB", "missing.nsf"}, {"DrovantixAutoUpdateUsers", "Admin/Acme"}},
       "CN=Admin/O=Acme", "Drovantix: Auto update resource database 'missing.nsf' not found or inaccessible",
       "Drovantix AutoUpdate Incomplete"},
      // no resource database: the form is an update like any other, for the update worker
      {"unset", good, {{"DrovantixAutoUpdateUsers", "Admin/Acme"}}, "CN=Admin/O=Acme", "", "Drovantix AutoUpdate"},
  };
  std::vector<std::unique_ptr<Host>> hosts;
  std::vector<NOTEID> forms;
  for (const Case& c : cases) {
    forms.push_back(Prepare(c.name, c.archive));
    hosts.push_back(Run(c.name, c.ini,
                        "user " + c.user + "\ndb t.nsf\nopen " + std::to_string(forms.back()) + "\nupdate\nclose\n"));
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(hosts[i]->Finish()) << hosts[i]->Output() << hosts[i]->Log();
    const std::string log = hosts[i]->Log();
    if (!c.logLine.empty()) EXPECT_EQ(Count(log, c.logLine), 1u) << log;
    const Target t = Read(c.name, forms[i]);
    EXPECT_EQ(t.title, c.title);
    EXPECT_EQ(t.body, "original");  // debug level 0 leaves the body
    EXPECT_FALSE(Exists(PathIn(c.name + "/pkg")));
    const bool copied = c.name == "hostile";  // the design element comes before the archive
    EXPECT_EQ(t.newForm, copied);
    std::vector<std::string> worker;
    for (const std::string& line : hosts[i]->WorkerLines())
      if (line.rfind("open ", 0) != 0) worker.push_back(line);
    if (c.name == "unset") {
      ASSERT_EQ(worker.size(), 1u);
      EXPECT_EQ(worker[0], "update eid=47 flags=0x0 web=0 lock=none");
    } else {
      EXPECT_TRUE(worker.empty());
    }
  }
  EXPECT_FALSE(Exists(PathIn("evil")));
  EXPECT_FALSE(Exists("/abs-zelto-test"));
}

// A damaged archive resource whose first entries name the data directory's own files (notes.ini, the resource
// database, another database) and whose last entry fails its CRC: the install fails, and every file that was in the
// data directory keeps its bytes (md5sum) and nothing is added there but the host's own logs.
TEST_F(AddinAutoUpdate, ADamagedArchiveLeavesTheDataDirectoryAsItWas) {
  const std::string damaged = "this entry has a damaged crc\n";
  std::string archive = Zip({{"notes.ini", "[Notes]\nDirectory=/nowhere\n"},
                             {"res.nsf", "not a database"},
                             {"names.nsf", "not a database either"},
                             {"pkg/x", "x"},
                             {"pkg/bad.txt", damaged}},
                            1);
  archive[archive.find(damaged) + 5] ^= 0x20;
  const NOTEID form = Prepare("damaged", archive);
  testkit::TestDb("damaged/names.nsf").Note().Text("Subject", "a database of the data directory").Save();
  const std::string dir = PathIn("damaged");
  Host h(dir, {{"DrovantixAutoUpdateDB", "res.nsf"}, {"DrovantixAutoUpdateUsers", "Admin/Acme"}});
  // Every name below the data directory and the MD5 sum of every file, but those the run writes itself: t.nsf (the
  // form is saved there), the host's log, script and worker log, and the add-in's lock of installs.
  auto state = [&dir] {
    return testkit::Shell("cd '" + dir + "' && (find . -mindepth 1 -printf '%y %p\\n'; " +
                          "find . -type f -exec md5sum {} +) | LC_ALL=C sort | grep -v -e ' ./t.nsf$' " +
                          "-e ' ./log.txt$' -e ' ./worker.log$' -e ' ./host.script$' -e ' ./.drovantix-install.lock$'");
  };
  const std::string before = state();
  EXPECT_NE(before.find(" ./notes.ini\n"), std::string::npos) << before;
  EXPECT_NE(before.find(" ./names.nsf\n"), std::string::npos) << before;
  h.Start("user CN=Admin/O=Acme\ndb t.nsf\nopen " + std::to_string(form) + "\nupdate\nclose\n",
          "/opt/zelto/server.bin");
  ASSERT_TRUE(h.Finish()) << h.Output() << h.Log();
  EXPECT_EQ(Count(h.Log(), "Drovantix: Auto Install file resource 'pkg/app.zip' failed during install"), 1u) << h.Log();
  EXPECT_EQ(Read("damaged", form).title, "Drovantix AutoUpdate Incomplete");
  EXPECT_EQ(state(), before);
}

}  // namespace addin_autoupdate_test
