// The cross-process lock: one named mutex serialises the event workers of every thread and process that runs the
// add-in, waiting at most notes.ini "DrovantixSemaphoreWait" seconds (0: no lock).
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "addin/addin_internal.h"
#include "platform/time/timedate.h"

const char* const kAddInMutexName = "Drovantix";

namespace {

constexpr const char* kWaitSetting = "DrovantixSemaphoreWait";
constexpr long kWaitMost = 65535;  // a 16-bit number of seconds

// The wait setting in seconds, 0 (no lock, also when unset) to 65535. A text that is not such a number is logged,
// once until the setting changes, with the value used: what a number at its start says held to the range, else 0.
long ReadWaitSetting() {
  // A text longer than 127 characters is refused (logged) and counts as unset.
  std::string value;
  ReadIniSetting(kWaitSetting, 127, &value);
  const char* text = value.c_str();
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '\0') return 0;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  long used = 0;
  bool digits = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    digits = true;
    if (used <= kWaitMost) used = used * 10 + (*p - '0');  // past the range it grows no more
  }
  while (*p == ' ' || *p == '\t') ++p;
  const bool valid = digits && *p == '\0' && used <= kWaitMost && (!negative || used == 0);
  if (negative) used = 0;
  if (used > kWaitMost) used = kWaitMost;
  // Never destroyed: an event may come while the process ends.
  static auto* logMutex = new std::mutex();
  static auto* logged = new std::string();
  std::lock_guard<std::mutex> lock(*logMutex);
  if (valid) {
    logged->clear();
  } else if (*logged != text) {
    *logged = text;
    NotesLogText("%s: notes.ini %s='%s' is not a number of seconds from 0 to %ld: %ld is used", NOERROR, kProductWord,
                 kWaitSetting, text, kWaitMost, used);
  }
  return used;
}

// The wait setting, read again when a second has passed since the last read: it can change without a restart, and
// an event does not pay for a read of notes.ini.
long WaitSeconds() {
  static std::atomic<long> value{0};
  static std::atomic<int64_t> readAt{0};
  static std::atomic<bool> read{false};
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  if (!read.load(std::memory_order_acquire) || now - readAt.load(std::memory_order_relaxed) >= 1000) {
    value.store(ReadWaitSetting(), std::memory_order_relaxed);
    readAt.store(now, std::memory_order_relaxed);
    read.store(true, std::memory_order_release);
  }
  return value.load(std::memory_order_relaxed);
}

// The process's handle of the named mutex, made by the first event that takes the lock and kept until the library
// is unloaded: an event only waits for the mutex and releases it. Making a handle costs a shared-memory object and
// lock files; closing the last one removes them again, which every event would otherwise pay for.
std::mutex& KeptMutexLock() {
  static auto* m = new std::mutex();
  return *m;
}
KERNELMUTEX g_kept = 0;  // guarded by KeptMutexLock()

// The kept handle, made within milliseconds when there is none (0 and the status of the make when it fails).
KERNELMUTEX KeptMutex(DWORD milliseconds, NotesStatus* status) {
  *status = NOERROR;
  std::lock_guard<std::mutex> lock(KeptMutexLock());
  if (g_kept != 0) return g_kept;
  BOOL created = 0;
  KERNELMUTEX m = 0;
  *status = KernelMutexCreateWithin(kAddInMutexName, 0, &created, &m, milliseconds);
  if (*status != NOERROR) return 0;
  g_kept = m;
  return m;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int LockAddInMutex(KERNELMUTEX* mutex) {
  *mutex = 0;
  const long seconds = WaitSeconds();
  if (seconds == 0) return 0;
  // Every wait of this event, making the handle included, ends within the setting's time.
  const DWORD wait = static_cast<DWORD>(seconds) * 1000u;
  const int64_t began = NowMs();
  NotesStatus made = NOERROR;
  const KERNELMUTEX m = KeptMutex(wait, &made);
  if (m == 0) {
    if (made == ERR_TIMED_OUT)
      NotesLogText("%s: Unable to attach to semephore within %ld seconds - proceeding with processing [pid=%ld tid=%ld]",
                   NOERROR, kProductWord, seconds, static_cast<long>(KernelGetProcessId()),
                   static_cast<long>(KernelGetThreadId()));
    else
      NotesLogText("%s: Unable to attach to semephore - proceeding with processing", NOERROR, kProductWord);
    return 0;
  }
  // Free at once: this event is the owner, as the first handle's maker was.
  switch (KernelMutexWait(m, 0)) {
    case kKernelWaitAcquired:
    case kKernelWaitAbandoned:
      *mutex = m;
      return 1;
    default:
      break;
  }
  NotesLogText("%s: Attached semephore, but not initial owner", NOERROR, kProductWord);
  const long pid = static_cast<long>(KernelGetProcessId());
  const long tid = static_cast<long>(KernelGetThreadId());
  TIMEDATE start;
  NotesCurrentTime(&start);
  const int64_t spent = NowMs() - began;
  const DWORD left = spent >= static_cast<int64_t>(wait) ? 0 : static_cast<DWORD>(wait - spent);
  switch (KernelMutexWait(m, left)) {
    case kKernelWaitAcquired:
      *mutex = m;
      return 1;
    case kKernelWaitAbandoned: {
      // The owner ended without releasing: the wait made the mutex consistent and this thread owns it, so the
      // event runs under the lock and releases it like any other.
      TIMEDATE now;
      NotesCurrentTime(&now);
      if (NotesTimeDifference(&now, &start) >= 1000)
        NotesLogText("%s: Locked semaphore thread abandoned - proceeding [pid=%ld tid=%ld]", NOERROR, kProductWord,
                     pid, tid);
      *mutex = m;
      return 1;
    }
    case kKernelWaitTimeout:
      NotesLogText("%s: Locked semaphore timeout - proceeding [pid=%ld tid=%ld]", NOERROR, kProductWord, pid, tid);
      return 0;
    default:
      NotesLogText("%s: Failed to lock semaphore", NOERROR, kProductWord);
      return 0;
  }
}

void UnlockAddInMutex(KERNELMUTEX* mutex, int locked) {
  if (!locked || *mutex == 0) return;
  if (KernelMutexRelease(*mutex) != NOERROR) NotesLogText("%s: Unable to release semaphore", NOERROR, kProductWord);
  *mutex = 0;
}

void CloseAddInMutex() {
  std::lock_guard<std::mutex> lock(KeptMutexLock());
  if (g_kept == 0) return;
  KernelMutexClose(g_kept);
  g_kept = 0;
}
