// The host's side of add-ins: loading the libraries notes.ini lists and calling their entry point, unloading
// them, and the task-stop request.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/em/dispatch.h"
#include "platform/host.h"

namespace {

struct Addin {
  std::string path;
  void* module = nullptr;
};

std::mutex& AddinMutex() {
  static auto* m = new std::mutex();
  return *m;
}
std::vector<Addin>& Loaded() {
  static auto* v = new std::vector<Addin>();
  return *v;
}

std::atomic<bool> g_stop{false};

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// The names of notes.ini "HostAddins=", each resolved as HostLoadAddins says.
std::vector<std::string> AddinPaths() {
  std::vector<char> buffer(8192);
  const uint16_t n = NotesIniGetText("HostAddins", buffer.data(), static_cast<uint16_t>(buffer.size()));
  std::string list(buffer.data(), n);
  std::string folder;
  char ini[4096];
  if (HostGetIniPath(ini, sizeof ini) > 0) {
    folder = ini;
    const size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? "." : folder.substr(0, slash);
  }
  std::vector<std::string> paths;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find_first_of(",;", start);
    if (end == std::string::npos) end = list.size();
    std::string name = Trim(list.substr(start, end - start));
    if (!name.empty()) {
      if (name[0] != '/' && !folder.empty()) {
        // A relative path is taken from the folder of notes.ini. A bare name is looked for there first; only when
        // no such file is there does it go to the system's library search.
        const std::string beside = folder + "/" + name;
        if (name.find('/') != std::string::npos || ::access(beside.c_str(), F_OK) == 0) name = beside;
      }
      paths.push_back(name);
    }
    start = end + 1;
  }
  return paths;
}

}  // namespace

extern "C" {

PLATFORM_API NotesStatus HostLoadAddins(uint32_t* loaded) {
  if (loaded != nullptr) *loaded = 0;
  std::lock_guard<std::mutex> lock(AddinMutex());
  NotesStatus first = NOERROR;
  for (const std::string& path : AddinPaths()) {
    bool already = false;
    for (const Addin& a : Loaded()) already = already || a.path == path;
    if (already) continue;
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      const char* why = dlerror();
      NotesLogText("Host: add-in %s cannot be loaded: %s", ERR_FILE_OPEN, path.c_str(), why != nullptr ? why : "");
      if (first == NOERROR) first = ERR_FILE_OPEN;
      continue;
    }
    using Entry = NotesStatus (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(module, "MainEntryPoint"));
    if (entry == nullptr) {
      NotesLogText("Host: add-in %s has no MainEntryPoint", ERR_NOT_FOUND, path.c_str());
      dlclose(module);
      if (first == NOERROR) first = ERR_NOT_FOUND;
      continue;
    }
    Loaded().push_back(Addin{path, module});
    if (loaded != nullptr) ++*loaded;
    // The file the loader took it from, which the log names: a path of the list may lead elsewhere.
    std::string file = path;
    char real[PATH_MAX];
    if (Dl_info info{}; dladdr(reinterpret_cast<void*>(entry), &info) != 0 && info.dli_fname != nullptr)
      file = info.dli_fname;
    if (::realpath(file.c_str(), real) != nullptr) file = real;
    NotesLogText("Host: add-in %s loaded from %s", NOERROR, path.c_str(), file.c_str());
    const NotesStatus st = entry();
    NotesLogText("Host: add-in %s started", st, path.c_str());
  }
  return first;
}

PLATFORM_API NotesStatus HostUnloadAddins(void) {
  std::lock_guard<std::mutex> lock(AddinMutex());
  std::vector<Addin>& all = Loaded();
  while (!all.empty()) {
    Addin a = all.back();
    all.pop_back();
    // The registrations whose handler lies in the module, taken before it goes.
    std::vector<HEMREGISTRATION> mine;
    Dl_info info{};
    if (void* entry = dlsym(a.module, "MainEntryPoint"); entry != nullptr && dladdr(entry, &info) != 0)
      mine = em::RegistrationsIn(info.dli_fbase);
    dlclose(a.module);
    // Still loaded (another reference holds it): its handlers stay valid.
    if (void* again = dlopen(a.path.c_str(), RTLD_NOW | RTLD_NOLOAD); again != nullptr) {
      dlclose(again);
      continue;
    }
    for (HEMREGISTRATION r : mine)
      if (NotesDeregisterHook(r) == NOERROR)
        NotesLogText("Host: add-in %s left hook registration %u behind: deregistered", 0, a.path.c_str(), r);
  }
  return NOERROR;
}

PLATFORM_API void HostRequestTaskStop(BOOL stop) { g_stop.store(stop != 0); }

PLATFORM_API BOOL NotesTaskShouldStop(void) { return g_stop.load() ? 1 : 0; }

}  // extern "C"
