// The add-in loaded by the test host (tools/emhost) with the recording note worker: admission of the process,
// the handler's filters and answers, and the cross-process lock, each case with a notes.ini of its own.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "addin_hosts.h"
#include "testkit/fixture.h"

namespace addin_host_test {

using addin_hosts::Count;
using addin_hosts::Host;
using addin_hosts::ScopeObjects;

class AddinHost : public testkit::ZeltoTest {
 protected:
  void SetUp() override {
    ZeltoTest::SetUp();
    // Each test's hosts share a mutex scope of their own: tests running at once never meet.
    const std::string scope = "at" + std::to_string(::getpid()) + "-" + std::to_string(++counter_);
    ::setenv("ZELTO_MUTEX_SCOPE", scope.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("ZELTO_MUTEX_SCOPE");
    ZeltoTest::TearDown();
  }
  std::unique_ptr<Host> NewHost(const std::string& name, const std::map<std::string, std::string>& ini,
                                bool withAddin = true) {
    return std::make_unique<Host>(PathIn(name), ini, withAddin);
  }

 private:
  static inline int counter_ = 0;
};

// A database with one saved document (note id 4) that every open of the script finds.
const char* const kOneDocument =
    "create a.nsf\n"
    "db a.nsf\n"
    "new\n"
    "set Form Memo\n"
    "update 0x8000\n";  // the add-in leaves this save alone

TEST_F(AddinHost, AdmitsProcessesByModuleNameAndTaskList) {
  struct Case {
    const char* image;
    const char* tasks;  // null: not set
    const char* xpages; // null: not set
    const char* kind;   // null: skipped
    int web;
  };
  const Case cases[] = {
      {"/opt/zelto/http.bin", nullptr, nullptr, "HTTP", 1},
      {"/opt/zelto/server.bin", nullptr, nullptr, "SERVER", 0},
      {"/opt/zelto/notes.bin", nullptr, nullptr, nullptr, 0},
      {"/opt/zelto/amgr.bin", nullptr, nullptr, nullptr, 0},
      {"/opt/zelto/notes2.bin", nullptr, nullptr, nullptr, 0},
      {"/opt/zelto/http.bin", "@", nullptr, "HTTP", 1},
      {"/opt/zelto/server.bin", "@", nullptr, "SERVER", 0},
      {"/opt/zelto/notes.bin", "@", nullptr, "NOTES", 0},
      {"/opt/zelto/notes2.bin", "@", nullptr, "HTTP2", 1},
      {"/opt/zelto/amgr.bin", "@", nullptr, "AMGR", 0},
      {"/opt/zelto/amgr.bin", "amgr", nullptr, "AMGR", 0},
      {"/opt/zelto/http.bin", "AMGR", nullptr, nullptr, 0},
      {"/opt/zelto/server.bin", "AMGR", nullptr, nullptr, 0},
      {"/opt/zelto/notes.bin", "AMGR", nullptr, nullptr, 0},
      {"/opt/zelto/notes.bin", nullptr, "1", "NOTES", 0},
      {"/opt/zelto/notes2.bin", nullptr, "1", "HTTP2", 1},
      {"/opt/zelto/notes.bin", nullptr, "2", nullptr, 0},
      {"/opt/zelto/notes2.bin", "NOTES", nullptr, nullptr, 0},  // never kind NOTES
      {"/usr/sbin/http", nullptr, nullptr, "HTTP", 1},          // an executable without extension
      {"/usr/sbin/notes2", "NOTES2", nullptr, "HTTP2", 1},
      {"/usr/sbin/httpd", nullptr, nullptr, nullptr, 0},
  };
  std::vector<std::unique_ptr<Host>> hosts;
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::map<std::string, std::string> ini = {{"DrovantixDebug", "1"},
                                              {"DrovantixXPagesEnabled", cases[i].xpages ? cases[i].xpages : ""},
                                              {"DrovantixXPage1", "<apps/>;*;Body"}};
    if (cases[i].tasks != nullptr) ini["DrovantixServerTasks"] = cases[i].tasks;
    hosts.push_back(NewHost("case" + std::to_string(i), ini));
    hosts.back()->Start(std::string(kOneDocument) + "open 4\n", cases[i].image);
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    Host& h = *hosts[i];
    SCOPED_TRACE(std::string(c.image) + " tasks=" + (c.tasks ? c.tasks : "-") + " xpages=" + (c.xpages ? c.xpages : "-"));
    ASSERT_TRUE(h.Finish()) << h.Output();
    const std::string log = h.Log();
    const std::vector<std::string> worker = h.WorkerLines();
    if (c.kind == nullptr) {
      std::string upper = c.image;
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      if (upper.rfind('.') == std::string::npos || upper.rfind('.') < upper.rfind('/')) upper += ".";
      EXPECT_EQ(Count(log, "Drovantix (server): Process '" + upper + "' skipped"), 1u) << log;
      EXPECT_TRUE(worker.empty());
    } else {
      EXPECT_EQ(Count(log, "Drovantix (server): Process '" + std::string(c.kind) + "' allowed"), 1u) << log;
      const std::string web = " web=" + std::to_string(c.web) + " ";
      ASSERT_EQ(worker.size(), 1u);
      EXPECT_NE(worker[0].find("open eid=5 flags=0x0" + web), std::string::npos) << worker[0];
    }
    // The unload frees every block of the global session (templates included) before deleting it.
    EXPECT_EQ(Count(log, "ZeltoDeallocate all:"), 0u) << log;
  }
}

TEST_F(AddinHost, HandsEventsToTheWorkersUnderTheLockAndFiltersTheRest) {
  for (const char* answer : {"10672", "1"}) {
    SCOPED_TRACE(answer);
    auto h = NewHost(std::string("answer") + answer,
                     {{"DrovantixSemaphoreWait", "5"}, {"RecWorkerStatus", answer}});
    h->Start(std::string(kOneDocument) +
                 "mutexes\n"
                 "open 4 1\n"                 // summary only: left alone in a web process
                 "openext 4 0x2000000 0\n"   // raw MIME: left alone too
                 "open 404\n"                 // a failed open
                 "updateext 0x8000\n"         // flag 0x8000
                 "mutexes\n"
                 "openext 4 0 0\n"
                 "set Subject changed\n"
                 "update\n"
                 "close\n"
                 "mutexes\n",
             "/opt/zelto/http.bin");
    ASSERT_TRUE(h->Finish()) << h->Output();
    const std::string out = h->Output();
    // No mutex was touched before the first event a worker took.
    EXPECT_EQ(Count(out, "mutexes 0 count=0"), 2u) << out;
    // Each of the two events' workers probes the mutex once itself; the lock made its handle once and kept it.
    EXPECT_EQ(Count(out, "mutexes 0 count=3"), 1u) << out;
    const std::vector<std::string> worker = h->WorkerLines();
    ASSERT_EQ(worker.size(), 2u) << out;
    EXPECT_EQ(worker[0], "open eid=64 flags=0x0 web=1 lock=held");
    EXPECT_EQ(worker[1], "update eid=47 flags=0x0 web=1 lock=held");
    // The update worker's 10672 ends the save with that status; any other answer lets it go on.
    const std::string update = std::string(answer) == "10672" ? "t0 update 10672" : "t0 update 0";
    EXPECT_NE(out.find(update), std::string::npos) << out;
    EXPECT_EQ(Count(h->Log(), "semephore"), 0u);
  }
}

TEST_F(AddinHost, LockOffCreatesNoMutexAndWritesNoLockLine) {
  auto h = NewHost("off", {{"DrovantixSemaphoreWait", "0"}});
  h->Start(std::string(kOneDocument) + "open 4\nupdate\nmutexes\n", "/opt/zelto/server.bin");
  ASSERT_TRUE(h->Finish()) << h->Output();
  const std::vector<std::string> worker = h->WorkerLines();
  ASSERT_EQ(worker.size(), 2u);
  EXPECT_EQ(worker[0], "open eid=5 flags=0x0 web=0 lock=none");
  EXPECT_EQ(worker[1], "update eid=47 flags=0x0 web=0 lock=none");
  EXPECT_NE(h->Output().find("mutexes 0 count=2"), std::string::npos) << h->Output();  // the worker's own probes
  EXPECT_EQ(Count(h->Log(), "emaphore"), 0u) << h->Log();
}

// Six threads of one host pass the kept mutex from one event to the next: every release by its owner succeeds and
// no event waits out the wait (a release that let the next owner in before it cleared its own bookkeeping wiped the
// new owner's, whose release then failed and left the mutex held).
TEST_F(AddinHost, SixThreadsOfOneHostTakeAndGiveTheLockForEveryEvent) {
  auto setup = NewHost("threads", {});
  setup->Start(kOneDocument, "/opt/zelto/server.bin");
  ASSERT_TRUE(setup->Finish()) << setup->Output();
  auto h = NewHost("threads", {{"DrovantixSemaphoreWait", "5"}});
  h->Start("db a.nsf\nloop 60\nopen 4\nend\n", "/opt/zelto/server.bin", {"--threads", "6"});
  ASSERT_TRUE(h->Finish()) << h->Output();
  EXPECT_EQ(Count(h->Output(), " open 0 "), 360u) << h->Output();
  const std::vector<std::string> worker = h->WorkerLines();
  EXPECT_EQ(worker.size(), 360u);
  for (const std::string& line : worker) EXPECT_EQ(line, "open eid=5 flags=0x0 web=0 lock=held");
  const std::string log = h->Log();
  EXPECT_EQ(Count(log, "Drovantix: Unable to release semaphore"), 0u) << log;
  EXPECT_EQ(Count(log, "Drovantix: Locked semaphore timeout"), 0u) << log;
  EXPECT_EQ(Count(log, "Drovantix: Failed to lock semaphore"), 0u) << log;
}

// Settings that are not what they must be are logged with the value used: the wait is a number of seconds from 0
// (no lock) to 65535, and the character set one the system knows.
TEST_F(AddinHost, AWaitOrCharsetSettingOutOfItsRangeIsLoggedWithTheValueUsed) {
  struct Case {
    const char* wait;
    const char* charset;  // null: not set
    const char* lock;     // what the worker finds
    const char* logged;   // the line, null: no line
  };
  const Case cases[] = {
      {"abc", nullptr, "none", "'abc' is not a number of seconds from 0 to 65535: 0 is used"},
      {"-5", nullptr, "none", "'-5' is not a number of seconds from 0 to 65535: 0 is used"},
      {"65536", nullptr, "held", "'65536' is not a number of seconds from 0 to 65535: 65535 is used"},
      {"65566", nullptr, "held", "'65566' is not a number of seconds from 0 to 65535: 65535 is used"},
      {"99999999999999999999", nullptr, "held",
       "'99999999999999999999' is not a number of seconds from 0 to 65535: 65535 is used"},
      {"5s", nullptr, "held", "'5s' is not a number of seconds from 0 to 65535: 5 is used"},
      {"65535", "utf8", "held", nullptr},
      {"0", "UTF-8", "none", nullptr},
      {"5", "no-such-charset", "held", nullptr},
  };
  std::vector<std::unique_ptr<Host>> hosts;
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::map<std::string, std::string> ini = {{"DrovantixSemaphoreWait", cases[i].wait}};
    if (cases[i].charset != nullptr) ini["DrovantixCharset"] = cases[i].charset;
    hosts.push_back(NewHost("setting" + std::to_string(i), ini));
    // Each host a mutex scope of its own: a lock taken by one is not found by another.
    ::setenv("ZELTO_MUTEX_SCOPE", ("set" + std::to_string(::getpid()) + "-" + std::to_string(i)).c_str(), 1);
    hosts.back()->Start(std::string(kOneDocument) + "open 4\nopen 4\n", "/opt/zelto/server.bin");
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.wait) + " " + (c.charset != nullptr ? c.charset : "-"));
    ASSERT_TRUE(hosts[i]->Finish()) << hosts[i]->Output();
    const std::vector<std::string> worker = hosts[i]->WorkerLines();
    ASSERT_EQ(worker.size(), 2u);
    for (const std::string& line : worker) EXPECT_EQ(line, "open eid=5 flags=0x0 web=0 lock=" + std::string(c.lock));
    const std::string log = hosts[i]->Log();
    // Once, however many events read the setting.
    EXPECT_EQ(Count(log, "Drovantix: notes.ini DrovantixSemaphoreWait="), c.logged != nullptr ? 1u : 0u) << log;
    if (c.logged != nullptr) {
      EXPECT_EQ(Count(log, std::string("Drovantix: notes.ini DrovantixSemaphoreWait=") + c.logged), 1u) << log;
    }
    const bool unknown = c.charset != nullptr && std::string(c.charset) == "no-such-charset";
    EXPECT_EQ(Count(log, "Drovantix: notes.ini DrovantixCharset='no-such-charset' names no character set known here: "
                         "iso-8859-1 is used"),
              unknown ? 1u : 0u)
        << log;
  }
}

// A host that took the lock ends cleanly, whatever the length of its mutex scope (the names built from it are read
// by the add-in's unload at exit), and as the last one removes every object of the mutex.
TEST_F(AddinHost, AHostThatTookTheLockEndsCleanlyAndLeavesNothingBehind) {
  for (const size_t length : {9u, 15u, 16u, 41u}) {
    std::string scope = "q" + std::to_string(::getpid());
    scope.resize(length, 'x');
    SCOPED_TRACE(scope);
    ::setenv("ZELTO_MUTEX_SCOPE", scope.c_str(), 1);
    auto h = NewHost("scope" + std::to_string(length), {{"DrovantixSemaphoreWait", "5"}});
    h->Start(std::string(kOneDocument) + "open 4\nupdate\n", "/opt/zelto/server.bin");
    ASSERT_TRUE(h->Finish()) << h->Output();  // a sanitizer's report ends the process with a failure
    const std::vector<std::string> worker = h->WorkerLines();
    ASSERT_EQ(worker.size(), 2u);
    EXPECT_EQ(worker[0], "open eid=5 flags=0x0 web=0 lock=held");
    EXPECT_EQ(ScopeObjects(scope), std::vector<std::string>{});
  }
}

// Times are taken between output lines of the host, so a slow start of a loaded machine does not count; the
// holder keeps the mutex far longer than any bound below.
TEST_F(AddinHost, WaitsForAnotherHostThenProceedsAfterTheTimeout) {
  auto holder = NewHost("holder", {}, false);
  holder->Start("lock Drovantix 0\nsleep 120000\n", "", {"--no-addins"});
  ASSERT_TRUE(holder->WaitFor("t0 lock 0 created")) << holder->Output();
  auto h = NewHost("waiter", {{"DrovantixSemaphoreWait", "2"}});
  h->Start(std::string(kOneDocument) + "open 4\n", "/opt/zelto/server.bin");
  ASSERT_TRUE(h->WaitFor("t0 update 0")) << h->Output();
  const auto before = Host::Clock::now();
  ASSERT_TRUE(h->WaitFor("t0 open 0")) << h->Output();
  const auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(Host::Clock::now() - before).count();
  EXPECT_GE(waited, 1900);
  EXPECT_LT(waited, 60000);  // not the holder's time
  ASSERT_TRUE(h->Finish()) << h->Output() << h->Log();
  const std::string log = h->Log();
  EXPECT_EQ(Count(log, "Drovantix: Attached semephore, but not initial owner"), 1u) << log;
  EXPECT_EQ(Count(log, "Drovantix: Locked semaphore timeout - proceeding [pid="), 1u) << log;
  EXPECT_EQ(h->WorkerLines().size(), 1u);
  holder->Kill();
  holder->Finish();
  // The killed holder was the last to hold the mutex: the next host to take and close it removes what it left.
  auto next = NewHost("next", {}, false);
  next->Start("lock Drovantix 0\nunlock Drovantix\n", "", {"--no-addins"});
  ASSERT_TRUE(next->Finish()) << next->Output();
  EXPECT_EQ(ScopeObjects(std::getenv("ZELTO_MUTEX_SCOPE")), std::vector<std::string>{});
}

TEST_F(AddinHost, AKilledOwnerLetsTheNextEventTakeTheLockAtOnce) {
  auto holder = NewHost("holder", {}, false);
  holder->Start("lock Drovantix 0\nsleep 120000\n", "", {"--no-addins"});
  ASSERT_TRUE(holder->WaitFor("t0 lock 0 created")) << holder->Output();
  holder->Kill();
  holder->Finish();
  // A wait of 60 s: any event that waited for the dead owner would take that long.
  auto h = NewHost("next", {{"DrovantixSemaphoreWait", "60"}});
  h->Start(std::string(kOneDocument) + "open 4\nopen 4\nopen 4\n", "/opt/zelto/server.bin");
  ASSERT_TRUE(h->Finish()) << h->Output() << h->Log();
  EXPECT_LT(h->ElapsedMs(), 50000);
  const std::vector<std::string> worker = h->WorkerLines();
  ASSERT_EQ(worker.size(), 3u);
  for (const std::string& line : worker) EXPECT_EQ(line, "open eid=5 flags=0x0 web=0 lock=held");
  EXPECT_EQ(Count(h->Log(), "emaphore"), 0u) << h->Log();
}

}  // namespace addin_host_test
