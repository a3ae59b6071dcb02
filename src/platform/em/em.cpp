// The Extension Manager's registry and dispatch.
//
// The table of registrations is guarded by one mutex, held only to look at the table and at each registration's
// count of running calls, never while a handler runs. A dispatch takes a snapshot of the matching registrations
// (shared pointers, so a registration removed meanwhile stays readable), and before each call checks under the
// mutex that the registration is still there and counts the call; NotesDeregisterHook removes the registration
// and waits until its count is down to the calls of its own thread (a handler that deregisters itself).
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/ini.h"
#include "platform/em/dispatch.h"
#include "platform/host.h"

namespace em {
namespace {

struct Registration {
  HEMREGISTRATION id = 0;
  WORD eid = 0;
  WORD flags = 0;
  EMHandler handler = nullptr;
  WORD recursionId = 0;
  bool removed = false;  // guarded by the table mutex
  int running = 0;       // calls in progress; guarded by the table mutex
};

struct Table {
  std::mutex mutex;
  std::condition_variable idle;
  std::vector<std::shared_ptr<Registration>> rows;
  HEMREGISTRATION nextId = 1;
  uint32_t failCountdown = 0;  // HostFailRegistration: the registration that fails, counted from 1
  NotesStatus failStatus = 0;
};

Table& TheTable() {
  static auto* t = new Table();
  return *t;
}

// Registrations per event id, read without the mutex on every note operation.
constexpr size_t kEventSlots = 128;
std::atomic<uint32_t> g_wanted[kEventSlots];

std::atomic<uint32_t> g_nextRecursionId{1};

// The calls running on this thread, innermost last.
struct Frame {
  WORD recursionId;
  const Registration* registration;
};
thread_local std::vector<Frame> t_frames;

bool OnStack(WORD recursionId) {
  for (const Frame& f : t_frames)
    if (f.recursionId == recursionId) return true;
  return false;
}

int OwnCalls(const Registration* r) {
  int n = 0;
  for (const Frame& f : t_frames)
    if (f.registration == r) ++n;
  return n;
}

bool Raised(WORD eid) {
  return eid == EM_NSFNOTEOPEN || eid == EM_NSFNOTEOPENBYUNID || eid == EM_NSFNOTEOPENEXTENDED ||
         eid == EM_NSFNOTEUPDATE || eid == EM_NSFNOTEUPDATEXTENDED;
}

thread_local std::string t_user;
thread_local bool t_userSet = false;

// notes.ini "UserName", read again when notes.ini was loaded again in this process or a second has passed (a
// change made by another process), not at every event: reading a setting looks at the file.
std::string IniUser() {
  thread_local std::string cached;
  thread_local uint64_t generation = ~uint64_t{0};
  thread_local std::chrono::steady_clock::time_point readAt;
  const auto now = std::chrono::steady_clock::now();
  if (generation != zelto_platform::IniGeneration() || now - readAt > std::chrono::seconds(1)) {
    char buffer[kMaxHostUserName];
    const uint16_t n = NotesIniGetText("UserName", buffer, sizeof buffer);
    cached.assign(buffer, n);
    generation = zelto_platform::IniGeneration();
    readAt = now;
  }
  return cached;
}

// Runs one handler; a C++ exception is the handler's fault, stopped here and taken as "continue".
NotesStatus Call(const Registration& r, EMRecord* record) {
  try {
    return r.handler(record);
  } catch (...) {
    NotesLogText("Extension Manager: handler of event %u threw an exception", 0, static_cast<unsigned>(r.eid));
    return ERR_EM_CONTINUE;
  }
}

}  // namespace

bool Wanted(WORD eid) { return eid < kEventSlots && g_wanted[eid].load(std::memory_order_acquire) != 0; }

NotesStatus Raise(WORD eid, WORD notification, NotesStatus status, const EMArgs& args) {
  if (!Wanted(eid)) return ERR_EM_CONTINUE;
  const WORD bit = notification == EM_BEFORE ? EM_REG_BEFORE : EM_REG_AFTER;
  Table& t = TheTable();
  std::vector<std::shared_ptr<Registration>> chosen;
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    for (const auto& r : t.rows)
      if (r->eid == eid && (r->flags & bit) != 0 && !OnStack(r->recursionId)) chosen.push_back(r);
  }
  if (chosen.empty()) return ERR_EM_CONTINUE;
  // The user's name lives for the whole dispatch: a handler may change the thread's user.
  const char* effective = EffectiveUser();
  const std::string user = effective != nullptr ? std::string(effective) : IniUser();
  NotesStatus answer = ERR_EM_CONTINUE;
  for (const auto& r : chosen) {
    {
      std::lock_guard<std::mutex> lock(t.mutex);
      if (r->removed) continue;
      ++r->running;
    }
    EMRecord record{};
    record.EId = eid;
    record.NotificationType = notification;
    record.Status = status;
    record.Args = args;
    record.UserName = user.c_str();
    t_frames.push_back(Frame{r->recursionId, r.get()});
    const NotesStatus result = Call(*r, &record);
    t_frames.pop_back();
    {
      std::lock_guard<std::mutex> lock(t.mutex);
      --r->running;
      if (r->removed) t.idle.notify_all();
    }
    if (notification == EM_BEFORE && result != ERR_EM_CONTINUE) {
      answer = result;
      break;
    }
  }
  return answer;
}

std::vector<HEMREGISTRATION> RegistrationsIn(const void* moduleBase) {
  std::vector<HEMREGISTRATION> found;
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  for (const auto& r : t.rows) {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(r->handler), &info) != 0 && info.dli_fbase == moduleBase)
      found.push_back(r->id);
  }
  return found;
}

const char* EffectiveUser() { return t_userSet ? t_user.c_str() : nullptr; }

}  // namespace em

using namespace em;

extern "C" {

PLATFORM_API NotesStatus NotesCreateRecursionId(WORD* recursionId) {
  if (recursionId == nullptr) return ERR_BAD_ARGUMENT;
  *recursionId = 0;
  uint32_t id = g_nextRecursionId.load();
  do {
    if (id > 0xFFFF) return ERR_HANDLES_EXHAUSTED;
  } while (!g_nextRecursionId.compare_exchange_weak(id, id + 1));
  *recursionId = static_cast<WORD>(id);
  return NOERROR;
}

PLATFORM_API NotesStatus NotesRegisterHook(WORD eid, WORD flags, EMHandler handler, WORD recursionId,
                                           HEMREGISTRATION* registration) {
  if (registration == nullptr) return ERR_BAD_ARGUMENT;
  *registration = 0;
  if (handler == nullptr || flags == 0 || (flags & ~(EM_REG_BEFORE | EM_REG_AFTER)) != 0) return ERR_BAD_ARGUMENT;
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (t.failCountdown != 0 && --t.failCountdown == 0) return t.failStatus;
  if (!Raised(eid)) return ERR_NOT_SUPPORTED;
  if (t.nextId == 0) return ERR_HANDLES_EXHAUSTED;
  auto r = std::make_shared<Registration>();
  r->id = t.nextId++;
  r->eid = eid;
  r->flags = flags;
  r->handler = handler;
  r->recursionId = recursionId;
  t.rows.push_back(r);
  g_wanted[eid].fetch_add(1, std::memory_order_release);
  *registration = r->id;
  return NOERROR;
}

PLATFORM_API NotesStatus NotesDeregisterHook(HEMREGISTRATION registration) {
  Table& t = TheTable();
  std::unique_lock<std::mutex> lock(t.mutex);
  auto it = std::find_if(t.rows.begin(), t.rows.end(),
                         [&](const std::shared_ptr<Registration>& r) { return r->id == registration; });
  if (it == t.rows.end()) return ERR_INVALID_HANDLE;
  std::shared_ptr<Registration> r = *it;
  t.rows.erase(it);
  r->removed = true;
  g_wanted[r->eid].fetch_sub(1, std::memory_order_release);
  const int own = OwnCalls(r.get());
  t.idle.wait(lock, [&] { return r->running <= own; });
  return NOERROR;
}

PLATFORM_API void HostFailRegistration(uint32_t nth, NotesStatus status) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.failCountdown = status == NOERROR ? 0 : nth;
  t.failStatus = status;
}

PLATFORM_API uint32_t HostHookRegistrations(void) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  return static_cast<uint32_t>(t.rows.size());
}

PLATFORM_API NotesStatus HostSetEffectiveUser(const char* name) {
  if (name == nullptr || *name == '\0') {
    t_user.clear();
    t_userSet = false;
    return NOERROR;
  }
  const size_t n = std::char_traits<char>::length(name);
  if (n >= kMaxHostUserName) return ERR_BAD_ARGUMENT;
  t_user.assign(name, n);
  t_userSet = true;
  return NOERROR;
}

}  // extern "C"
