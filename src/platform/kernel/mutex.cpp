// The named mutex shared between processes (see kernel.h for what it promises).
//
// Layout: a POSIX shared-memory object holds a robust, process-shared, recursive pthread mutex. Companion files
// in /dev/shm: "<name>.lock", on which every process with an open handle holds a shared flock, and "<name>.guard",
// held exclusively while a process makes its first handle or closes its last one. A create that takes ".lock" exclusively knows that no
// handle exists anywhere: it makes the shared-memory object anew (a killed creator or an owner that closed all its
// handles leaves nothing behind that matters). The last close anywhere removes the object, ".lock" and ".guard"; the
// handles of a process that is ending (killed, say) do not keep it from being the last.
//
// In a process, all handles of one name share one ".lock" descriptor and one mapping. A mapping is never unmapped while a thread of the
// process owns the mutex: the kernel walks the owner thread's robust list at its exit (to mark the mutex
// abandoned), and that list points into the mapping.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/kernel/kernel.h"

namespace {

constexpr uint32_t kMagic = 0x5A4D5458;  // "ZMTX"

struct Shared {
  pthread_mutex_t mutex;
  uint32_t magic;
};

// What a process holds of one name: one open ".lock" with its shared flock for all the process's handles, and
// the mapping they share.
struct Entry {
  std::string name;
  int lockFd = -1;
  Shared* shared = nullptr;
  int handles = 0;              // guarded by the state mutex
  std::atomic<pid_t> owner{0};  // the thread of this process that owns the mutex, 0: none here
  std::atomic<int> depth{0};
  ~Entry() {
    if (lockFd >= 0) ::close(lockFd);
    // Owned by a thread of this process: its robust list still points here (see above).
    if (shared != nullptr && depth.load() == 0) ::munmap(shared, sizeof(Shared));
  }
};

struct State {
  std::mutex mutex;
  std::map<KERNELMUTEX, std::shared_ptr<Entry>> handles;
  std::map<std::string, std::shared_ptr<Entry>> entries;  // names with open handles in this process
  std::map<std::string, int> guards;                      // ".guard" kept open per name while it is there
  KERNELMUTEX next = 1;
};

State& TheState() {
  static auto* s = new State();
  return *s;
}

bool ValidName(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  size_t n = 0;
  for (const char* p = name; *p != '\0'; ++p, ++n) {
    const char c = *p;
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '.';
    if (!ok || n >= kKernelMaxMutexName) return false;
  }
  return true;
}

// The folder and the scope are read by the last close of a handle, which may come from a library's destructor at
// the process's exit, after the static objects are destroyed: they are made once and never destroyed.
const std::string& CompanionFolder() {
  static const std::string* folder = [] {
    struct stat st;
    return new std::string(
        ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
  }();
  return *folder;
}

// The scope of the names: ZELTO_MUTEX_SCOPE when it is set and a valid name, else none. Names of one scope never
// meet those of another (tests that run at once keep their mutexes apart this way).
const std::string& Scope() {
  static const std::string* scope = [] {
    const char* s = std::getenv("ZELTO_MUTEX_SCOPE");
    return new std::string(s != nullptr && ValidName(s) && std::strlen(s) <= 64 ? std::string(s) + "." : std::string());
  }();
  return *scope;
}

std::atomic<uint32_t> g_creates{0};

std::string ShmName(const std::string& name) { return "/zelto-mutex." + Scope() + name; }
std::string CompanionPath(const std::string& name, const char* kind) {
  return CompanionFolder() + "/zelto-mutex." + Scope() + name + kind;
}

// Opens (making it when missing) a companion file of ours: a regular file owned by this user, mode 0600, never
// through a symbolic link.
int OpenCompanion(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int FlockRetry(int fd, int op) {
  int rc;
  do rc = ::flock(fd, op);
  while (rc != 0 && errno == EINTR);
  return rc;
}

// Maps the shared-memory object; fresh: makes it anew with a newly initialised mutex. Null on failure.
Shared* MapShared(const std::string& name, bool fresh) {
  const std::string shm = ShmName(name);
  int fd;
  if (fresh) {
    ::shm_unlink(shm.c_str());
    fd = ::shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    if (::ftruncate(fd, sizeof(Shared)) != 0) {
      ::close(fd);
      ::shm_unlink(shm.c_str());
      return nullptr;
    }
  } else {
    fd = ::shm_open(shm.c_str(), O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || st.st_size < static_cast<off_t>(sizeof(Shared))) {
      ::close(fd);
      return nullptr;
    }
  }
  void* p = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (p == MAP_FAILED) return nullptr;
  auto* shared = static_cast<Shared*>(p);
  if (fresh) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    const int rc = pthread_mutex_init(&shared->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc == 0) {
      std::atomic_ref<uint32_t>(shared->magic).store(kMagic, std::memory_order_release);
      return shared;
    }
  } else if (std::atomic_ref<uint32_t>(shared->magic).load(std::memory_order_acquire) == kMagic) {
    return shared;
  }
  ::munmap(p, sizeof(Shared));
  return nullptr;
}

int64_t MonotonicUs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Takes the flock exclusively, waiting until deadline (monotonic microseconds; -1: no limit). 0, or -1 with errno
// (ETIMEDOUT when the deadline passed).
int FlockUntil(int fd, int64_t deadline) {
  if (deadline < 0) return FlockRetry(fd, LOCK_EX);
  for (long pauseUs = 200;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EWOULDBLOCK && errno != EINTR) return -1;
    const int64_t left = deadline - MonotonicUs();
    if (left <= 0) {
      errno = ETIMEDOUT;
      return -1;
    }
    // The holder is inside a create or a close, which takes moments: short pauses, growing to 5 ms.
    const long us = std::min<long>(pauseUs, static_cast<long>(left));
    const struct timespec pause = {0, us * 1000L};
    ::nanosleep(&pause, nullptr);
    pauseUs = std::min<long>(pauseUs * 2, 5000);
  }
}

// Takes the ".guard" of a name exclusively: its descriptor, kept open by the process, or -1 (errno ETIMEDOUT when
// deadline passed first; see FlockUntil). The last close anywhere removes the file while it holds it, so a lock that
// lands on a file no longer at the path is given up and taken again on the one there now.
int LockGuard(State& s, const std::string& name, int64_t deadline = -1) {
  const std::string path = CompanionPath(name, ".guard");
  for (int attempt = 0; attempt < 1000; ++attempt) {
    auto it = s.guards.find(name);
    int fd = it != s.guards.end() ? it->second : OpenCompanion(path);
    if (fd < 0) return -1;
    s.guards[name] = fd;
    if (FlockUntil(fd, deadline) != 0) {
      if (errno == ETIMEDOUT) return -1;  // the descriptor stays kept for the next try
      break;
    }
    struct stat held, there;
    if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &there) == 0 && held.st_dev == there.st_dev &&
        held.st_ino == there.st_ino)
      return fd;
    ::flock(fd, LOCK_UN);
    ::close(fd);
    s.guards.erase(name);
  }
  auto it = s.guards.find(name);
  if (it != s.guards.end()) {
    ::close(it->second);
    s.guards.erase(it);
  }
  return -1;
}

// Joins the mutex of a name that has no handle in this process: under the guard, takes ".lock" shared, and makes
// the mutex anew when no handle exists anywhere (fresh).
NotesStatus Join(State& s, const std::string& name, std::shared_ptr<Entry>* out, bool* fresh, int64_t deadline) {
  const int guard = LockGuard(s, name, deadline);
  if (guard < 0) return errno == ETIMEDOUT ? ERR_TIMED_OUT : ERR_IO;
  auto entry = std::make_shared<Entry>();
  entry->name = name;
  entry->lockFd = OpenCompanion(CompanionPath(name, ".lock"));
  NotesStatus st = entry->lockFd >= 0 ? NOERROR : ERR_IO;
  if (st == NOERROR) {
    *fresh = ::flock(entry->lockFd, LOCK_EX | LOCK_NB) == 0;
    // Under the guard no one else holds ".lock" exclusively, so this does not wait.
    if (FlockRetry(entry->lockFd, LOCK_SH) != 0) st = ERR_IO;
  }
  if (st == NOERROR) {
    entry->shared = MapShared(name, *fresh);
    if (entry->shared == nullptr) st = ERR_IO;
  }
  ::flock(guard, LOCK_UN);
  if (st == NOERROR) *out = std::move(entry);
  return st;
}

// Whether the process is ending or gone: no longer in /proc, a zombie, or past the start of its exit (the kernel's
// PF_EXITING flag of its main thread). A process that cannot be read counts as gone.
bool ProcessEnding(long pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char text[1024];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return true;
  text[n] = '\0';
  // "pid (name) state ppid pgrp session tty tpgid flags ...": the name may hold blanks and parentheses.
  const char* close = std::strrchr(text, ')');
  if (close == nullptr) return true;
  char state = 0;
  unsigned long flags = 0;
  if (std::sscanf(close + 1, " %c %*d %*d %*d %*d %*d %lu", &state, &flags) != 2) return true;
  constexpr unsigned long kExiting = 0x4;  // PF_EXITING
  return state == 'Z' || state == 'X' || (flags & kExiting) != 0;
}

// Who holds the file's flock besides the caller's try, from /proc/locks: a living process (this one included), only
// processes that are ending, or nobody (a holder that ended between the try and the reading). A process killed a
// moment ago keeps its files until its memory is torn down, well after the kernel let the next owner of the mutex
// in. A table that cannot be read counts as a living holder.
enum class Holders { kLiving, kEnding, kNone };

Holders FlockHolders(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return Holders::kLiving;
  std::FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return Holders::kLiving;
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  bool ending = false, living = false;
  char line[512];
  while (!living && std::fgets(line, sizeof line, locks) != nullptr) {
    char kind[16] = {}, mode[16] = {}, access[16] = {}, file[64] = {};
    long pid = 0;
    // "1: FLOCK  ADVISORY  READ  1234 00:1a:5678 0 EOF"; a waiting request ("1: -> FLOCK ...") holds nothing.
    if (std::strstr(line, "->") != nullptr) continue;
    if (std::sscanf(line, "%*s %15s %15s %15s %ld %63s", kind, mode, access, &pid, file) != 5) continue;
    if (std::strcmp(kind, "FLOCK") != 0 || std::strcmp(file, wanted) != 0) continue;
    if (pid == static_cast<long>(::getpid()) || !ProcessEnding(pid)) living = true;
    else ending = true;
  }
  std::fclose(locks);
  return living ? Holders::kLiving : ending ? Holders::kEnding : Holders::kNone;
}

// After the process's last handle of a name went: when no handle exists anywhere, removes the shared objects and,
// last, the guard (whoever waits for it then takes the one made anew). Handles of processes that are ending do not
// count: their flocks go within moments, which are waited for (at most kEndingWaitMs), so that the last process
// to close removes the objects also after another was killed, whenever its files go: before the try, between the
// try and the reading of the table, or after. The guard is waited for as long at most: a process stopped while it
// holds it keeps the objects for the last close that comes after it.
constexpr int kEndingWaitMs = 10000;

void Leave(State& s, const std::string& name) {
  const int64_t deadline = MonotonicUs() + int64_t{kEndingWaitMs} * 1000;
  const int guard = LockGuard(s, name, deadline);
  if (guard < 0) return;
  const std::string lockPath = CompanionPath(name, ".lock");
  const int fd = OpenCompanion(lockPath);
  bool last = false;
  if (fd >= 0) {
    for (;;) {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        ::shm_unlink(ShmName(name).c_str());
        ::unlink(lockPath.c_str());
        last = true;
        break;
      }
      if (MonotonicUs() >= deadline || FlockHolders(fd) == Holders::kLiving) break;
      const struct timespec pause = {0, 2000000L};
      ::nanosleep(&pause, nullptr);
    }
    ::close(fd);
  }
  if (last) ::unlink(CompanionPath(name, ".guard").c_str());
  ::flock(guard, LOCK_UN);
  if (last) {
    ::close(guard);
    s.guards.erase(name);
  }
}

std::shared_ptr<Entry> Find(KERNELMUTEX mutex) {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.handles.find(mutex);
  return it == s.handles.end() ? nullptr : it->second;
}

void NoteAcquired(Entry* e, bool abandoned) {
  const pid_t me = ::gettid();
  if (abandoned || e->owner.load() != me) {
    e->owner.store(me);
    e->depth.store(1);
  } else {
    e->depth.fetch_add(1);
  }
}

}  // namespace

extern "C" {

PLATFORM_API NotesStatus KernelMutexCreate(const char* name, BOOL initialOwner, BOOL* created, KERNELMUTEX* mutex) {
  return KernelMutexCreateWithin(name, initialOwner, created, mutex, kKernelInfinite);
}

PLATFORM_API NotesStatus KernelMutexCreateWithin(const char* name, BOOL initialOwner, BOOL* created,
                                                 KERNELMUTEX* mutex, DWORD milliseconds) {
  const int64_t deadline = milliseconds == kKernelInfinite ? -1 : MonotonicUs() + int64_t{milliseconds} * 1000;
  if (created != nullptr) *created = 0;
  if (mutex == nullptr) return ERR_BAD_ARGUMENT;
  *mutex = 0;
  if (!ValidName(name)) return ERR_BAD_NAME;
  g_creates.fetch_add(1, std::memory_order_relaxed);
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  std::shared_ptr<Entry>& entry = s.entries[name];
  bool fresh = false;
  if (entry == nullptr) {
    // A handle of this process holds ".lock" shared, so the mutex exists: only the first handle joins.
    const NotesStatus st = Join(s, name, &entry, &fresh, deadline);
    if (st != NOERROR) {
      s.entries.erase(name);
      return st;
    }
  }
  ++entry->handles;
  if (fresh) {
    bool mine = true;
    if (initialOwner) {
      mine = pthread_mutex_trylock(&entry->shared->mutex) == 0;
      if (mine) NoteAcquired(entry.get(), false);
    }
    if (created != nullptr) *created = mine ? 1 : 0;
  }
  *mutex = s.next++;
  s.handles[*mutex] = entry;
  return NOERROR;
}

PLATFORM_API KernelWaitResult KernelMutexWait(KERNELMUTEX mutex, DWORD milliseconds) {
  std::shared_ptr<Entry> e = Find(mutex);
  if (e == nullptr) return kKernelWaitFailed;
  pthread_mutex_t* m = &e->shared->mutex;
  int rc;
  if (milliseconds == 0) {
    rc = pthread_mutex_trylock(m);
  } else if (milliseconds == kKernelInfinite) {
    rc = pthread_mutex_lock(m);
  } else {
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += milliseconds / 1000;
    until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
      until.tv_sec += 1;
      until.tv_nsec -= 1000000000L;
    }
    do rc = pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &until);
    while (rc == EINTR);
  }
  switch (rc) {
    case 0:
      NoteAcquired(e.get(), false);
      return kKernelWaitAcquired;
    case EOWNERDEAD:
      // The previous owner ended while holding it: this thread owns it now and makes it usable again.
      if (pthread_mutex_consistent(m) != 0) {
        pthread_mutex_unlock(m);
        return kKernelWaitFailed;
      }
      NoteAcquired(e.get(), true);
      return kKernelWaitAbandoned;
    case EBUSY:
    case ETIMEDOUT:
      return kKernelWaitTimeout;
    default:
      return kKernelWaitFailed;
  }
}

PLATFORM_API NotesStatus KernelMutexRelease(KERNELMUTEX mutex) {
  std::shared_ptr<Entry> e = Find(mutex);
  if (e == nullptr) return ERR_INVALID_HANDLE;
  const pid_t me = ::gettid();
  if (e->owner.load() != me) return ERR_BAD_ARGUMENT;
  // The bookkeeping is the owner's alone while it holds the mutex: it is given up before the unlock, since the
  // next owner, of this process too, writes its own the moment the unlock lets it in.
  const int depth = e->depth.load();
  if (depth <= 1) {
    e->depth.store(0);
    e->owner.store(0);
  } else {
    e->depth.store(depth - 1);
  }
  if (pthread_mutex_unlock(&e->shared->mutex) != 0) {
    // Still held (the unlock changed nothing): the bookkeeping is this thread's again.
    e->owner.store(me);
    e->depth.store(depth);
    return ERR_BAD_ARGUMENT;
  }
  return NOERROR;
}

PLATFORM_API NotesStatus KernelMutexClose(KERNELMUTEX mutex) {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.handles.find(mutex);
  if (it == s.handles.end()) return ERR_INVALID_HANDLE;
  std::shared_ptr<Entry> e = std::move(it->second);
  s.handles.erase(it);
  if (--e->handles > 0) return NOERROR;
  // The process's last handle: ".lock" is closed (and the mapping goes, unless a thread here owns the mutex)
  // once no wait of another thread still uses it.
  const std::string name = e->name;
  s.entries.erase(name);
  e.reset();
  Leave(s, name);
  return NOERROR;
}

PLATFORM_API uint32_t KernelMutexCreateCount(void) { return g_creates.load(std::memory_order_relaxed); }

}  // extern "C"
