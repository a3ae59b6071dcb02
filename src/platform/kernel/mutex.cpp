// The named mutex shared between processes (see kernel.h for what it promises).
//
// Layout: a POSIX shared-memory object holds a robust, process-shared, recursive pthread mutex. Companion files
// in /dev/shm: "<name>.lock", on which every open handle holds a shared flock, and "<name>.guard", held
// exclusively while a handle is made or the last one goes. A create that takes ".lock" exclusively knows that no
// handle exists anywhere: it makes the shared-memory object anew (a killed creator or an owner that closed all its
// handles leaves nothing behind that matters). The last close anywhere removes the object and ".lock".
//
// In a process, all handles of one name share one mapping. A mapping is never unmapped while a thread of the
// process owns the mutex: the kernel walks the owner thread's robust list at its exit (to mark the mutex
// abandoned), and that list points into the mapping.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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

struct Mapping {
  std::string name;
  Shared* shared = nullptr;
  std::atomic<pid_t> owner{0};  // the thread of this process that owns the mutex, 0: none here
  std::atomic<int> depth{0};
  ~Mapping() {
    // Owned by a thread of this process: its robust list still points here (see above).
    if (shared != nullptr && depth.load() == 0) ::munmap(shared, sizeof(Shared));
  }
};

struct Handle {
  int lockFd = -1;
  std::shared_ptr<Mapping> mapping;
  ~Handle() {
    if (lockFd >= 0) ::close(lockFd);
  }
};

struct State {
  std::mutex mutex;
  std::map<KERNELMUTEX, std::shared_ptr<Handle>> handles;
  std::map<std::string, std::weak_ptr<Mapping>> mappings;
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

std::string CompanionFolder() {
  struct stat st;
  return ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                                                                                                   : "/tmp";
}

std::string ShmName(const std::string& name) { return "/zelto-mutex." + name; }
std::string CompanionPath(const std::string& name, const char* kind) {
  return CompanionFolder() + "/zelto-mutex." + name + kind;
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

// Maps the shared-memory object; fresh: makes it anew with a newly initialised mutex.
std::shared_ptr<Mapping> MapShared(const std::string& name, bool fresh) {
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
  auto m = std::make_shared<Mapping>();
  m->name = name;
  m->shared = static_cast<Shared*>(p);
  if (fresh) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    const int rc = pthread_mutex_init(&m->shared->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) return nullptr;
    std::atomic_ref<uint32_t>(m->shared->magic).store(kMagic, std::memory_order_release);
  } else if (std::atomic_ref<uint32_t>(m->shared->magic).load(std::memory_order_acquire) != kMagic) {
    return nullptr;
  }
  return m;
}

std::shared_ptr<Handle> Find(KERNELMUTEX mutex) {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.handles.find(mutex);
  return it == s.handles.end() ? nullptr : it->second;
}

void NoteAcquired(Mapping* m, bool abandoned) {
  const pid_t me = ::gettid();
  if (abandoned || m->owner.load() != me) {
    m->owner.store(me);
    m->depth.store(1);
  } else {
    m->depth.fetch_add(1);
  }
}

}  // namespace

extern "C" {

PLATFORM_API NotesStatus KernelMutexCreate(const char* name, BOOL initialOwner, BOOL* created, KERNELMUTEX* mutex) {
  if (created != nullptr) *created = 0;
  if (mutex == nullptr) return ERR_BAD_ARGUMENT;
  *mutex = 0;
  if (!ValidName(name)) return ERR_BAD_NAME;
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  const int guard = OpenCompanion(CompanionPath(name, ".guard"));
  if (guard < 0) return ERR_IO;
  if (FlockRetry(guard, LOCK_EX) != 0) {
    ::close(guard);
    return ERR_IO;
  }
  auto handle = std::make_shared<Handle>();
  handle->lockFd = OpenCompanion(CompanionPath(name, ".lock"));
  NotesStatus st = handle->lockFd >= 0 ? NOERROR : ERR_IO;
  bool fresh = false;
  if (st == NOERROR) {
    fresh = ::flock(handle->lockFd, LOCK_EX | LOCK_NB) == 0;
    // Under the guard no one else holds ".lock" exclusively, so this does not wait.
    if (FlockRetry(handle->lockFd, LOCK_SH) != 0) st = ERR_IO;
  }
  if (st == NOERROR) {
    std::shared_ptr<Mapping> m = fresh ? nullptr : s.mappings[name].lock();
    if (m == nullptr) m = MapShared(name, fresh);
    if (m == nullptr) st = ERR_IO;
    else {
      s.mappings[name] = m;
      handle->mapping = m;
    }
  }
  ::close(guard);
  if (st != NOERROR) return st;
  if (fresh) {
    bool mine = true;
    if (initialOwner) {
      mine = pthread_mutex_trylock(&handle->mapping->shared->mutex) == 0;
      if (mine) NoteAcquired(handle->mapping.get(), false);
    }
    if (created != nullptr) *created = mine ? 1 : 0;
  }
  *mutex = s.next++;
  s.handles[*mutex] = std::move(handle);
  return NOERROR;
}

PLATFORM_API KernelWaitResult KernelMutexWait(KERNELMUTEX mutex, DWORD milliseconds) {
  std::shared_ptr<Handle> h = Find(mutex);
  if (h == nullptr) return kKernelWaitFailed;
  pthread_mutex_t* m = &h->mapping->shared->mutex;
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
      NoteAcquired(h->mapping.get(), false);
      return kKernelWaitAcquired;
    case EOWNERDEAD:
      // The previous owner ended while holding it: this thread owns it now and makes it usable again.
      if (pthread_mutex_consistent(m) != 0) {
        pthread_mutex_unlock(m);
        return kKernelWaitFailed;
      }
      NoteAcquired(h->mapping.get(), true);
      return kKernelWaitAbandoned;
    case EBUSY:
    case ETIMEDOUT:
      return kKernelWaitTimeout;
    default:
      return kKernelWaitFailed;
  }
}

PLATFORM_API NotesStatus KernelMutexRelease(KERNELMUTEX mutex) {
  std::shared_ptr<Handle> h = Find(mutex);
  if (h == nullptr) return ERR_INVALID_HANDLE;
  Mapping* map = h->mapping.get();
  if (map->owner.load() != ::gettid()) return ERR_BAD_ARGUMENT;
  if (pthread_mutex_unlock(&map->shared->mutex) != 0) return ERR_BAD_ARGUMENT;
  if (map->depth.fetch_sub(1) == 1) map->owner.store(0);
  return NOERROR;
}

PLATFORM_API NotesStatus KernelMutexClose(KERNELMUTEX mutex) {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.handles.find(mutex);
  if (it == s.handles.end()) return ERR_INVALID_HANDLE;
  std::shared_ptr<Handle> h = std::move(it->second);
  s.handles.erase(it);
  const std::string name = h->mapping->name;
  std::shared_ptr<Mapping> keep = h->mapping;
  const bool lastHere = keep.use_count() == 2;  // this handle's and the copy above
  h.reset();  // closes ".lock": this handle's shared lock goes
  if (!lastHere) return NOERROR;
  // An owned mapping stays mapped (see above) but is no longer handed out.
  s.mappings.erase(name);
  keep.reset();
  // The last handle anywhere removes the shared objects.
  const int guard = OpenCompanion(CompanionPath(name, ".guard"));
  if (guard < 0) return NOERROR;
  if (FlockRetry(guard, LOCK_EX) == 0) {
    const std::string lockPath = CompanionPath(name, ".lock");
    const int fd = OpenCompanion(lockPath);
    if (fd >= 0) {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        ::shm_unlink(ShmName(name).c_str());
        ::unlink(lockPath.c_str());
      }
      ::close(fd);
    }
  }
  ::close(guard);
  return NOERROR;
}

}  // extern "C"
