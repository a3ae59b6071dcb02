// The test host (tools/emhost) with the test add-in (addins/recorder.cpp), as several processes: the events an
// add-in receives, the named mutex across processes with a killed owner, a host killed in the middle of a save,
// and two hosts saving one note.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "testkit/childprocess.h"
#include "testkit/fixture.h"
#include "testkit/storebuilder.h"

// Named, not anonymous: the test files of a folder may be compiled together.
namespace em_host_test {

using Clock = std::chrono::steady_clock;

std::string BinaryDir() {
  const char* dir = std::getenv("ZELTO_TEST_BINARY_DIR");
  return dir != nullptr ? dir : ".";
}

// One emhost process with its standard output read through a pipe.
class Host {
 public:
  Host(const std::vector<std::string>& args, const std::string& script, const std::string& scriptPath) {
    std::ofstream(scriptPath) << script;
    std::vector<std::string> all = {BinaryDir() + "/tools/emhost"};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back(scriptPath);
    child_.Start(all);
  }
  // Reads output until a line contains text (true) or the time runs out or the output ends (false).
  bool WaitFor(const std::string& text, int ms = 60000) { return child_.WaitFor(text, ms); }
  // Waits for the process; its wait status.
  int Wait() { return child_.Wait(); }
  bool ExitedWell() { return child_.ExitedWell(); }
  bool Killed() { return child_.Killed(); }
  void Kill() { child_.Kill(); }
  const std::string& Output() const { return child_.Output(); }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(child_.Output());
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

 private:
  testkit::ChildProcess child_;
};

class EmHost : public testkit::ZeltoTest {
 protected:
  std::string Script(const std::string& name) { return PathIn(name + ".script"); }
  static std::string MutexName(const char* what) {
    return std::string("zt-") + std::to_string(getpid()) + "-" + what;
  }
  // Every handle of the mutex is closed: its object and companion files are gone.
  static void Forget(const std::string& mutexName) {
    for (const char* object : {"", ".lock", ".guard"})
      EXPECT_NE(::access(("/dev/shm/zelto-mutex." + mutexName + object).c_str(), F_OK), 0) << mutexName << object;
  }
  static std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // The word after "key=" in a line.
  static std::string Field(const std::string& line, const std::string& key) {
    const size_t at = line.find(" " + key + "=");
    if (at == std::string::npos) return "";
    const size_t from = at + key.size() + 2;
    return line.substr(from, line.find(' ', from) - from);
  }
};

TEST_F(EmHost, EachOperationReachesTheAddinWithItsRecord) {
  const std::string log = PathIn("recorder.log");
  SetIni("HostAddins", BinaryDir() + "/tests/addins/libzelto_test_recorder.so");
  SetIni("RecorderLog", log);
  SetIni("UserName", "CN=Ini User/O=Acme");
  const std::string script =
      "create em.nsf\n"
      "db em.nsf\n"
      "new\n"
      "set Subject Grüße\n"
      "update\n"      // 47 before and after
      "unid\n"
      "close\n"
      "user CN=Ярослава Ким/O=Acme\n"
      "open 4 0x400\n"  // 5
      "updateext 0x200000\n"  // 102 before and after
      "open 404\n"      // 5 with a failure
      "openext 4 0x2000000 9\n"  // 64
      "user\n"
      "unload\n"        // the add-in deregisters: nothing arrives afterwards
      "open 4\n"
      "update\n";
  Host host({"--image", "/opt/host/nserver.bin"}, script, Script("dispatch"));
  ASSERT_TRUE(host.ExitedWell()) << host.Output();
  const std::vector<std::string> out = host.Lines();
  ASSERT_GE(out.size(), 17u) << host.Output();
  EXPECT_EQ(out[0], "host addins 0 loaded=1");
  const std::string unid = out[6].substr(std::string("t0 unid 0 ").size());
  ASSERT_EQ(unid.size(), 32u) << out[6];
  const std::string openHandle = Field(out[9], "note");
  ASSERT_FALSE(openHandle.empty()) << out[9];
  const std::string extHandle = Field(out[12], "note");
  const std::string newHandle = Field(out[3], "note");
  ASSERT_EQ(out[3].rfind("t0 new 0 ", 0), 0u) << out[3];
  const std::string dbHandle = Field(out[2], "db");

  // The same note by its UNID, in a second host.
  Host second({}, "db em.nsf\nopenunid " + unid + " 1\nopenunid 0123456789ABCDEF0123456789ABCDEF\n",
              Script("unid"));
  ASSERT_TRUE(second.ExitedWell()) << second.Output();
  const std::string unidHandle = Field(second.Lines().at(2), "note");
  const std::string secondDb = Field(second.Lines().at(1), "db");

  const std::vector<std::string> seen = ReadLines(log);
  const std::string ini = " user=CN=Ini User/O=Acme";
  const std::string ya = " user=CN=Ярослава Ким/O=Acme";
  const std::vector<std::string> expected = {
      "attach",
      "main 0 registered=5",
      "event eid=47 type=0 status=0 db=0 id=0 unid=- flags=0x0 since=0 sincetime=0 handle=0 note=" + newHandle +
          " uflags=0x0" +
          ini,
      "event eid=47 type=1 status=0 db=0 id=0 unid=- flags=0x0 since=0 sincetime=0 handle=0 note=" + newHandle +
          " uflags=0x0" +
          ini,
      "event eid=5 type=1 status=0 db=" + dbHandle +
          " id=4 unid=- flags=0x400 since=0 sincetime=0 handle=" + openHandle + " note=0 uflags=0x0" + ya,
      "event eid=102 type=0 status=0 db=0 id=0 unid=- flags=0x0 since=0 sincetime=0 handle=0 note=" + openHandle +
          " uflags=0x200000" + ya,
      "event eid=102 type=1 status=0 db=0 id=0 unid=- flags=0x0 since=0 sincetime=0 handle=0 note=" + openHandle +
          " uflags=0x200000" + ya,
      "event eid=5 type=1 status=3006 db=" + dbHandle +
          " id=404 unid=- flags=0x0 since=0 sincetime=0 handle=0 note=0 uflags=0x0" + ya,
      "event eid=64 type=1 status=0 db=" + dbHandle +
          " id=4 unid=- flags=0x2000000 since=9 sincetime=1 handle=" + extHandle + " note=0 uflags=0x0" + ya,
      "detach",
      // The second host.
      "attach",
      "main 0 registered=5",
      "event eid=10 type=1 status=0 db=" + secondDb + " id=0 unid=" + unid +
          " flags=0x1 since=0 sincetime=0 handle=" + unidHandle + " note=0 uflags=0x0" + ini,
      "event eid=10 type=1 status=3006 db=" + secondDb + " id=0 unid=0123456789ABCDEF0123456789ABCDEF flags=0x0 since=0 "
      "sincetime=0 handle=0 note=0 uflags=0x0" + ini,
      "detach",
  };
  EXPECT_EQ(seen, expected);
}

TEST_F(EmHost, AddinLoadingReportsFailuresAndAnAddinStopsAtARefusedRegistration) {
  SetIni("HostAddins", " " + BinaryDir() + "/tests/addins/libzelto_test_recorder.so , ./no-such-addin.so");
  SetIni("RecorderLog", PathIn("rec.log"));
  SetIni("RecorderHooks", "5:2,10:2,64:2,11:1,47:1");
  Host host({"--no-addins"}, "addins\naddins\nunload\n", Script("load"));
  ASSERT_TRUE(host.ExitedWell()) << host.Output();
  const std::vector<std::string> out = host.Lines();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], "t0 addins 257 loaded=1");  // the second name cannot be loaded
  EXPECT_EQ(out[1], "t0 addins 257 loaded=0");  // the first is not loaded twice
  // The fourth row is an event the platform does not raise: rows 0-2 stay registered, the last is not tried.
  EXPECT_EQ(ReadLines(PathIn("rec.log")),
            (std::vector<std::string>{"attach", "main 3016 registered=3", "detach"}));
  EXPECT_NE(LogFileText().find("no-such-addin.so cannot be loaded"), std::string::npos);
}

// An add-in named without a folder is the file beside notes.ini, not a library of that name the system's search
// would find first; a relative path is taken from that folder; the log names the file each one came from.
TEST_F(EmHost, AddinNamesAreTakenFromTheFolderOfNotesIni) {
  const std::string folder = IniPath().substr(0, IniPath().rfind('/'));
  const std::string recorder = BinaryDir() + "/tests/addins/libzelto_test_recorder.so";
  auto copy = [](const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    return out.good();
  };
  ASSERT_EQ(::mkdir((folder + "/lib").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((folder + "/elsewhere").c_str(), 0700), 0);
  ASSERT_TRUE(copy(recorder, folder + "/rec.so"));
  ASSERT_TRUE(copy(recorder, folder + "/lib/rec.so"));
  // What the system's search finds first under the bare name: a file that is no library (loading it fails).
  std::ofstream(folder + "/elsewhere/rec.so") << "not a library\n";
  char real[PATH_MAX];
  ASSERT_NE(::realpath(folder.c_str(), real), nullptr);
  const std::string base = real;
  const char* before = std::getenv("LD_LIBRARY_PATH");
  const std::string saved = before != nullptr ? before : "";
  ::setenv("LD_LIBRARY_PATH", (folder + "/elsewhere").c_str(), 1);
  struct Case {
    std::string name, file;
  };
  const Case cases[] = {{"rec.so", base + "/rec.so"},
                        {"lib/rec.so", base + "/lib/rec.so"},
                        {"./lib/../rec.so", base + "/rec.so"},
                        {folder + "/lib/rec.so", base + "/lib/rec.so"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetIni("HostAddins", c.name);
    SetIni("RecorderLog", PathIn("rec" + std::to_string(n) + ".log"));
    Host host({"--no-addins"}, "addins\nunload\n", Script("names" + std::to_string(n)));
    ASSERT_TRUE(host.ExitedWell()) << host.Output();
    EXPECT_EQ(host.Lines().at(0), "t0 addins 0 loaded=1");
    EXPECT_EQ(ReadLines(PathIn("rec" + std::to_string(n) + ".log")).at(0), "attach");
    const std::string log = LogFileText();
    const size_t at = log.rfind(" loaded from ");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.substr(at + 13, log.find('\n', at) - at - 13), c.file) << log;
    ++n;
  }
  if (before != nullptr)
    ::setenv("LD_LIBRARY_PATH", saved.c_str(), 1);
  else
    ::unsetenv("LD_LIBRARY_PATH");
}

TEST_F(EmHost, AScriptRunsOnSeveralThreadsAtOnce) {
  testkit::TestDb db("threads.nsf");
  ASSERT_EQ(db.Note().Text("Subject", "x").Save(), 4u);
  db.Close();
  const std::string log = PathIn("threads.log");
  SetIni("HostAddins", BinaryDir() + "/tests/addins/libzelto_test_recorder.so");
  SetIni("RecorderLog", log);
  SetIni("RecorderHooks", "5:2");
  Host host({"--threads", "4"}, "db threads.nsf\nloop 25\nopen 4\nclose\nend\n", Script("threads"));
  ASSERT_TRUE(host.ExitedWell()) << host.Output();
  int opens[4] = {};
  for (const std::string& line : host.Lines())
    for (int t = 0; t < 4; ++t)
      if (line.rfind("t" + std::to_string(t) + " open 0 ", 0) == 0) ++opens[t];
  for (int t = 0; t < 4; ++t) EXPECT_EQ(opens[t], 25) << t;
  int events = 0;
  for (const std::string& line : ReadLines(log)) events += line.rfind("event eid=5 type=1 status=0 ", 0) == 0;
  EXPECT_EQ(events, 100);
}

TEST_F(EmHost, TheModuleNameIsTheImageGiven) {
  Host host({"--no-addins", "--image", "/opt/Host Dir/NHTTP.EXE"}, "image\n", Script("image"));
  ASSERT_TRUE(host.ExitedWell());
  const std::string line = host.Lines().at(0);
  EXPECT_EQ(line.rfind("t0 image 0 /opt/Host Dir/NHTTP.EXE pid=", 0), 0u) << line;
}

TEST_F(EmHost, ANamedMutexSerialisesEightProcesses) {
  const std::string name = MutexName("count");
  const std::string counter = PathIn("counter.txt");
  std::ofstream(counter) << "0\n";
  const std::string script = "loop 200\nlock " + name + " 60000\nbump " + counter + " 1\nunlock " + name + "\nend\n";
  std::vector<std::unique_ptr<Host>> hosts;
  // A script file each: a host still reading a shared one would see it cut short by the next host's write.
  for (int i = 0; i < 8; ++i)
    hosts.push_back(std::make_unique<Host>(std::vector<std::string>{"--no-addins"}, script,
                                           Script("count" + std::to_string(i))));
  for (auto& h : hosts) {
    ASSERT_TRUE(h->ExitedWell()) << h->Output();
    EXPECT_EQ(h->Output().find("timeout"), std::string::npos);
    EXPECT_EQ(h->Output().find("abandoned"), std::string::npos);
  }
  long value = 0;
  std::ifstream(counter) >> value;
  EXPECT_EQ(value, 1600);
  // Every process has ended: the mutex is made anew.
  KERNELMUTEX m = 0;
  BOOL created = 0;
  ASSERT_EQ(KernelMutexCreate(name.c_str(), 1, &created, &m), NOERROR);
  EXPECT_EQ(created, 1);
  EXPECT_EQ(KernelMutexRelease(m), NOERROR);
  EXPECT_EQ(KernelMutexClose(m), NOERROR);
  Forget(name);
}

TEST_F(EmHost, AMutexHeldByAnotherProcessTimesOutAndIsAbandonedWhenItsOwnerIsKilled) {
  const std::string name = MutexName("held");
  Host owner({"--no-addins"}, "lock " + name + " 0\nsleep 60000\n", Script("held"));
  ASSERT_TRUE(owner.WaitFor("t0 lock 0 created")) << owner.Output();

  KERNELMUTEX m = 0;
  BOOL created = 1;
  ASSERT_EQ(KernelMutexCreate(name.c_str(), 1, &created, &m), NOERROR);
  EXPECT_EQ(created, 0);
  const auto start = Clock::now();
  EXPECT_EQ(KernelMutexWait(m, 200), kKernelWaitTimeout);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  // Not before its time, and long before the owner's 60 s (room for a loaded machine's scheduling).
  EXPECT_GE(ms, 200);
  EXPECT_LT(ms, 2000);

  // A second process waits too; the owner is killed: exactly one waiter is told it was abandoned.
  Host waiter({"--no-addins"}, "lock " + name + " 20000\nunlock " + name + "\n", Script("waiter"));
  ::usleep(100 * 1000);
  owner.Kill();
  ASSERT_TRUE(owner.Killed());
  const KernelWaitResult mine = KernelMutexWait(m, 20000);
  EXPECT_EQ(KernelMutexRelease(m), NOERROR);
  ASSERT_TRUE(waiter.ExitedWell()) << waiter.Output();
  const bool waiterAbandoned = waiter.Output().find("abandoned") != std::string::npos;
  EXPECT_TRUE(mine == kKernelWaitAbandoned || mine == kKernelWaitAcquired);
  EXPECT_NE(waiterAbandoned, mine == kKernelWaitAbandoned) << waiter.Output();
  // Later waits succeed at once: far sooner than the time they are given.
  const auto again = Clock::now();
  EXPECT_EQ(KernelMutexWait(m, 10000), kKernelWaitAcquired);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - again).count(), 1000);
  EXPECT_EQ(KernelMutexRelease(m), NOERROR);
  EXPECT_EQ(KernelMutexClose(m), NOERROR);

  // A process killed while holding it, with no other handle left: the next create makes it anew.
  Host last({"--no-addins"}, "lock " + name + " 0\nsleep 60000\n", Script("last"));
  ASSERT_TRUE(last.WaitFor("t0 lock 0 created")) << last.Output();
  last.Kill();
  ASSERT_TRUE(last.Killed());
  ASSERT_EQ(KernelMutexCreate(name.c_str(), 1, &created, &m), NOERROR);
  EXPECT_EQ(created, 1);
  EXPECT_EQ(KernelMutexRelease(m), NOERROR);
  EXPECT_EQ(KernelMutexClose(m), NOERROR);
  Forget(name);
}

TEST_F(EmHost, AHostKilledInTheMiddleOfASaveLeavesThePreviousSave) {
  testkit::TestDb db("killed.nsf");
  const NOTEID id = db.Note().Text("Subject", "first").Text("Body", "first body").Save();
  ASSERT_EQ(id, 4u);
  db.Close();
  for (const char* point : {"update:note-written", "update:items-written"}) {
    SCOPED_TRACE(point);
    Host host({"--no-addins"},
              std::string("db killed.nsf\nopen 4\nset Subject second\nset Extra new item\ndieat ") + point +
                  "\nupdate\n",
              Script("killed"));
    ASSERT_TRUE(host.Killed()) << host.Output();
    EXPECT_EQ(host.Output().find("t0 update"), std::string::npos);
    db.Reopen();
    const std::vector<testkit::ItemSnapshot> items = [&] {
      NOTEHANDLE n = NULLHANDLE;
      EXPECT_EQ(NotesOpenNote(db.handle(), id, 0, &n), NOERROR);
      auto all = testkit::ReadItems(n);
      NotesCloseNote(n);
      return all;
    }();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].name, "Subject");
    EXPECT_EQ(items[0].value, "first");
    EXPECT_EQ(items[1].value, "first body");
    db.Close();
  }
}

TEST_F(EmHost, TwoHostsSavingOneNote) {
  testkit::TestDb db("two.nsf");
  const NOTEID id = db.Note().Text("Subject", "start").Save();
  ASSERT_EQ(id, 4u);
  db.Close();
  // The slow host reads the note first and saves it after the quick one saved it: it waits for a named mutex this
  // process holds until then.
  const std::string gate = MutexName("gate");
  KERNELMUTEX m = 0;
  BOOL created = 0;
  ASSERT_EQ(KernelMutexCreate(gate.c_str(), 1, &created, &m), NOERROR);
  ASSERT_EQ(created, 1);
  Host slow({"--no-addins"},
            "db two.nsf\nopen 4\nlock " + gate + " 60000\nset Subject slow\nset Who slow\nupdate\nunlock " + gate +
                "\n",
            Script("slow"));
  ASSERT_TRUE(slow.WaitFor("t0 open 0"));
  Host quick({"--no-addins"}, "db two.nsf\nopen 4\nset Subject quick\nset Who quick\nset More quick\nupdate\n",
             Script("quick"));
  ASSERT_TRUE(quick.ExitedWell()) << quick.Output();
  EXPECT_EQ(KernelMutexRelease(m), NOERROR);
  ASSERT_TRUE(slow.ExitedWell()) << slow.Output();
  EXPECT_EQ(KernelMutexClose(m), NOERROR);
  Forget(gate);
  EXPECT_NE(quick.Output().find("t0 update 0 "), std::string::npos) << quick.Output();
  EXPECT_NE(slow.Output().find("t0 update 3040 "), std::string::npos) << slow.Output();
  db.Reopen();
  NOTEHANDLE n = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db.handle(), id, 0, &n), NOERROR);
  const auto items = testkit::ReadItems(n);
  NotesCloseNote(n);
  ASSERT_EQ(items.size(), 3u);
  for (const auto& item : items) EXPECT_EQ(item.value, "quick") << item.name;

  // Both hosts saving again and again with the force flag: the stored note is always one whole save.
  const std::string loop = "db two.nsf\nloop 40\nopen 4\nset Subject @\nset Who @\nset More @\nupdate 1\nend\n";
  auto script = [&](const char* who) {
    std::string s = loop;
    for (size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, who);
    return s;
  };
  Host a({"--no-addins"}, script("alpha"), Script("alpha"));
  Host b({"--no-addins"}, script("beta"), Script("beta"));
  int checks = 0;
  while (checks < 150) {
    ASSERT_EQ(NotesOpenNote(db.handle(), id, 0, &n), NOERROR);
    const auto now = testkit::ReadItems(n);
    NotesCloseNote(n);
    ASSERT_EQ(now.size(), 3u);
    for (const auto& item : now) ASSERT_EQ(item.value, now[0].value) << "a save of two hosts mixed";
    ++checks;
    ::usleep(2000);
  }
  ASSERT_TRUE(a.ExitedWell()) << a.Output();
  ASSERT_TRUE(b.ExitedWell()) << b.Output();
  EXPECT_EQ(a.Output().find(" update 3"), std::string::npos) << a.Output();
  EXPECT_EQ(b.Output().find(" update 3"), std::string::npos) << b.Output();
}

}  // namespace em_host_test
