// Kernel services in one process: module name, ids, temporary files, the path form, and the named mutex between
// threads (the tests across processes are in em_host_test.cpp).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/kernel.h"
#include "testkit/fixture.h"
#include "testkit/scratchdir.h"

// Named, not anonymous: the test files of a folder may be compiled together.
namespace kernel_test {

using Clock = std::chrono::steady_clock;

class Kernel : public testkit::ZeltoTest {
 protected:
  // A mutex name of this test run, so that runs side by side do not meet.
  static std::string Name(const char* what) { return std::string("zt-") + std::to_string(getpid()) + "-" + what; }
};

TEST_F(Kernel, ModuleNameProcessAndThreadIds) {
  char buffer[4096];
  ::unsetenv("ZELTO_PROCESS_IMAGE");
  const WORD n = KernelGetModuleFileName(buffer, sizeof buffer);
  char exe[4096];
  const ssize_t len = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(len, 0);
  EXPECT_EQ(std::string(buffer, n), std::string(exe, static_cast<size_t>(len)));
  ::setenv("ZELTO_PROCESS_IMAGE", "/opt/host/nhttp.bin", 1);
  EXPECT_EQ(KernelGetModuleFileName(buffer, sizeof buffer), 19);
  EXPECT_STREQ(buffer, "/opt/host/nhttp.bin");
  EXPECT_EQ(KernelGetModuleFileName(buffer, 19), 0);  // no room for the terminator
  EXPECT_STREQ(buffer, "");
  ::unsetenv("ZELTO_PROCESS_IMAGE");

  EXPECT_EQ(KernelGetProcessId(), static_cast<DWORD>(getpid()));
  EXPECT_EQ(KernelGetThreadId(), static_cast<DWORD>(gettid()));
  DWORD other = 0;
  pid_t otherTid = 0;
  std::thread([&] {
    other = KernelGetThreadId();
    otherTid = gettid();
  }).join();
  EXPECT_EQ(other, static_cast<DWORD>(otherTid));
  EXPECT_NE(other, KernelGetThreadId());
}

TEST_F(Kernel, TemporaryFilesAreDistinctPrivateAndInTheTemporaryDirectory) {
  ::mkdir(PathIn("tmp").c_str(), 0700);
  testkit::ScopedTmpDir tmp(PathIn("tmp"));
  char dir[512];
  ASSERT_GT(KernelGetTempPath(dir, sizeof dir), 0);
  EXPECT_EQ(std::string(dir), PathIn("tmp") + "/");

  constexpr int kThreads = 8, kEach = 125;
  std::mutex m;
  std::set<std::string> names;
  std::vector<std::string> problems;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        char path[512];
        int fd = -1;
        const NotesStatus st = KernelCreateTempFile(nullptr, "VQ", t % 2 ? ".cd" : nullptr, path, sizeof path,
                                                    t % 4 == 0 ? &fd : nullptr);
        struct stat sb {};
        std::lock_guard<std::mutex> lock(m);
        if (st != NOERROR) problems.push_back("status " + std::to_string(st));
        else if (::stat(path, &sb) != 0 || (sb.st_mode & 0777) != 0600) problems.push_back(std::string(path));
        names.insert(path);
        if (fd >= 0) ::close(fd);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_TRUE(problems.empty()) << problems.front();
  EXPECT_EQ(names.size(), static_cast<size_t>(kThreads * kEach));
  for (const std::string& name : names) {
    EXPECT_EQ(name.rfind(std::string(dir) + "VQ", 0), 0u) << name;
    ::unlink(name.c_str());
  }

  char path[32];
  EXPECT_EQ(KernelCreateTempFile(nullptr, "../VQ", nullptr, path, sizeof path, nullptr), ERR_BAD_NAME);
  EXPECT_EQ(KernelCreateTempFile(nullptr, "VQ", "/x", path, sizeof path, nullptr), ERR_BAD_NAME);
  EXPECT_EQ(KernelCreateTempFile(nullptr, "VQ", nullptr, path, 8, nullptr), ERR_BUFFER_SMALL);
  EXPECT_EQ(KernelCreateTempFile(PathIn("no-such-folder").c_str(), "VQ", nullptr, path, sizeof path, nullptr),
            ERR_BUFFER_SMALL);
  char longPath[512];
  EXPECT_EQ(KernelCreateTempFile(PathIn("no-such-folder").c_str(), "VQ", nullptr, longPath, sizeof longPath,
                                 nullptr),
            ERR_IO);
  ASSERT_EQ(KernelCreateTempDirectory("zelto-", longPath, sizeof longPath), NOERROR);
  struct stat sb {};
  ASSERT_EQ(::stat(longPath, &sb), 0);
  EXPECT_TRUE(S_ISDIR(sb.st_mode));
  EXPECT_EQ(sb.st_mode & 0777, 0700u);
  ::rmdir(longPath);
}

TEST_F(Kernel, PortablePaths) {
  testkit::ScopedTmpDir tmp(PathIn("t"));
  const std::string temp = PathIn("t") + "/";
  struct Case {
    const char* in;
    std::string out;
  };
  for (const Case& c : {Case{"c:\\temp\\mime1.htm", temp + "mime1.htm"}, Case{"C:\\TEMP\\", temp},
                        Case{"c:/Temp\\x\\y.eml", temp + "x/y.eml"}, Case{"c:\\temporary\\a", "c:/temporary/a"},
                        Case{"d:\\temp\\a", "d:/temp/a"}, Case{"data\\html\\файл.htm", "data/html/файл.htm"},
                        Case{"", ""}, Case{"c:\\te", "c:/te"}}) {
    char out[512];
    ASSERT_EQ(KernelPortablePath(c.in, out, sizeof out), NOERROR) << c.in;
    EXPECT_EQ(std::string(out), c.out) << c.in;
  }
  char small[4];
  EXPECT_EQ(KernelPortablePath("a\\b\\c", small, sizeof small), ERR_BUFFER_SMALL);
  EXPECT_EQ(KernelPortablePath(nullptr, small, sizeof small), ERR_BAD_ARGUMENT);
}

TEST_F(Kernel, MutexNamesAreChecked) {
  KERNELMUTEX m = 7;
  BOOL created = 7;
  for (const std::string& bad : {std::string(""), std::string("a/b"), std::string("a b"), std::string("Ω"),
                                 std::string("a\\b"), std::string(kKernelMaxMutexName + 1, 'a')}) {
    EXPECT_EQ(KernelMutexCreate(bad.c_str(), 1, &created, &m), ERR_BAD_NAME) << bad;
    EXPECT_EQ(m, 0u);
    EXPECT_EQ(created, 0);
  }
  EXPECT_EQ(KernelMutexCreate(nullptr, 1, &created, &m), ERR_BAD_NAME);
  EXPECT_EQ(KernelMutexCreate("ok", 1, &created, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(KernelMutexWait(12345, 0), kKernelWaitFailed);
  EXPECT_EQ(KernelMutexRelease(12345), ERR_INVALID_HANDLE);
  EXPECT_EQ(KernelMutexClose(12345), ERR_INVALID_HANDLE);
}

TEST_F(Kernel, MutexBetweenThreads) {
  const std::string name = Name("threads");
  KERNELMUTEX a = 0, b = 0;
  BOOL created = 0;
  ASSERT_EQ(KernelMutexCreate(name.c_str(), 1, &created, &a), NOERROR);
  EXPECT_EQ(created, 1);  // new, and this thread owns it
  ASSERT_EQ(KernelMutexCreate(name.c_str(), 1, &created, &b), NOERROR);
  EXPECT_EQ(created, 0);  // it existed: no ownership given
  for (const char* object : {"", ".lock", ".guard"}) {
    struct stat sb {};
    ASSERT_EQ(::stat(("/dev/shm/zelto-mutex." + name + object).c_str(), &sb), 0) << object;
    EXPECT_EQ(sb.st_mode & 0777, 0600u) << object;
  }

  // Another thread: a 200 ms wait on the held mutex times out, not before 200 ms and long before the mutex is free
  // (the bound leaves room for a loaded machine's scheduling); its release changes nothing.
  std::thread([&] {
    const auto start = Clock::now();
    EXPECT_EQ(KernelMutexWait(b, 200), kKernelWaitTimeout);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_GE(ms, 200);
    EXPECT_LT(ms, 2000);
    EXPECT_EQ(KernelMutexWait(b, 0), kKernelWaitTimeout);
    EXPECT_EQ(KernelMutexRelease(b), ERR_BAD_ARGUMENT);
  }).join();

  // The owner may wait again; each wait is matched by a release.
  EXPECT_EQ(KernelMutexWait(a, 0), kKernelWaitAcquired);
  EXPECT_EQ(KernelMutexRelease(a), NOERROR);
  EXPECT_EQ(KernelMutexRelease(a), NOERROR);
  EXPECT_EQ(KernelMutexRelease(a), ERR_BAD_ARGUMENT);

  // A thread that ends while owning it abandons it: the next waiter is told and owns it; later waits are plain.
  std::thread([&] { EXPECT_EQ(KernelMutexWait(b, kKernelInfinite), kKernelWaitAcquired); }).join();
  EXPECT_EQ(KernelMutexWait(a, 1000), kKernelWaitAbandoned);
  EXPECT_EQ(KernelMutexRelease(a), NOERROR);
  EXPECT_EQ(KernelMutexWait(b, 0), kKernelWaitAcquired);
  EXPECT_EQ(KernelMutexRelease(b), NOERROR);

  // Closing a handle while owning keeps the ownership; another handle's wait does not get it.
  EXPECT_EQ(KernelMutexWait(a, 0), kKernelWaitAcquired);
  EXPECT_EQ(KernelMutexClose(a), NOERROR);
  std::thread([&] { EXPECT_EQ(KernelMutexWait(b, 50), kKernelWaitTimeout); }).join();
  EXPECT_EQ(KernelMutexRelease(b), NOERROR);  // the same thread, through the other handle
  EXPECT_EQ(KernelMutexClose(b), NOERROR);
  EXPECT_EQ(KernelMutexClose(b), ERR_INVALID_HANDLE);

  // With every handle gone, a create makes it anew.
  ASSERT_EQ(KernelMutexCreate(name.c_str(), 0, &created, &a), NOERROR);
  EXPECT_EQ(created, 1);
  std::thread([&] { EXPECT_EQ(KernelMutexWait(a, 0), kKernelWaitAcquired); }).join();  // made free, then abandoned
  EXPECT_EQ(KernelMutexWait(a, 0), kKernelWaitAbandoned);
  EXPECT_EQ(KernelMutexRelease(a), NOERROR);
  EXPECT_EQ(KernelMutexClose(a), NOERROR);
  // The object and the companion files went with the last handle.
  for (const char* object : {"", ".lock", ".guard"})
    EXPECT_NE(::access(("/dev/shm/zelto-mutex." + name + object).c_str(), F_OK), 0) << object;
}

// A process stopped while it holds a name's ".guard" (making its first handle or closing its last) holds up every
// create of the name. A create within a limit gives up after it, with ERR_TIMED_OUT and nothing made; once the guard
// is free, the create succeeds and the last close removes everything. (The guard is held here through a descriptor
// of its own, as another process holds it.)
TEST_F(Kernel, ACreateWithinALimitGivesUpOnAGuardHeldTooLong) {
  const std::string name = Name("guarded");
  const std::string guardPath = "/dev/shm/zelto-mutex." + name + ".guard";
  const int held = ::open(guardPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  KERNELMUTEX m = 0;
  BOOL created = 0;
  const auto start = Clock::now();
  EXPECT_EQ(KernelMutexCreateWithin(name.c_str(), 1, &created, &m, 200), ERR_TIMED_OUT);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  EXPECT_GE(ms, 200);
  EXPECT_LT(ms, 2000);
  EXPECT_EQ(m, 0u);
  EXPECT_EQ(created, 0);
  EXPECT_NE(::access(("/dev/shm/zelto-mutex." + name).c_str(), F_OK), 0);
  ASSERT_EQ(::flock(held, LOCK_UN), 0);
  ::close(held);
  ASSERT_EQ(KernelMutexCreateWithin(name.c_str(), 1, &created, &m, 200), NOERROR);
  EXPECT_EQ(created, 1);
  EXPECT_EQ(KernelMutexRelease(m), NOERROR);
  EXPECT_EQ(KernelMutexClose(m), NOERROR);
  for (const char* object : {"", ".lock", ".guard"})
    EXPECT_NE(::access(("/dev/shm/zelto-mutex." + name + object).c_str(), F_OK), 0) << object;
}

// Threads passing one handle's mutex on to each other: every release by the owner succeeds, and the mutex keeps
// them apart (a plain counter only they change comes out exact). Nested waits and releases in between.
TEST_F(Kernel, MutexPassedBetweenThreadsIsReleasedEveryTime) {
  const std::string name = Name("passed");
  KERNELMUTEX m = 0;
  BOOL created = 0;
  ASSERT_EQ(KernelMutexCreate(name.c_str(), 0, &created, &m), NOERROR);
  long counter = 0;
  std::atomic<int> failedReleases{0}, failedWaits{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3000; ++i) {
        if (KernelMutexWait(m, 10000) != kKernelWaitAcquired) {
          ++failedWaits;
          continue;
        }
        const bool nested = (i + t) % 7 == 0;
        if (nested && KernelMutexWait(m, 0) != kKernelWaitAcquired) ++failedWaits;
        const long seen = counter;
        counter = seen + 1;
        if (nested && KernelMutexRelease(m) != NOERROR) ++failedReleases;
        if (KernelMutexRelease(m) != NOERROR) ++failedReleases;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failedReleases.load(), 0);
  EXPECT_EQ(failedWaits.load(), 0);
  EXPECT_EQ(counter, 18000);
  EXPECT_EQ(KernelMutexWait(m, 0), kKernelWaitAcquired);  // nobody holds it
  EXPECT_EQ(KernelMutexRelease(m), NOERROR);
  EXPECT_EQ(KernelMutexClose(m), NOERROR);
}

}  // namespace kernel_test
