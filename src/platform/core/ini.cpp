// notes.ini: Name=Value lines, found through ZELTO_INI. Reread whenever the file changes; written atomically.
#include "platform/core/ini.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/host.h"
#include "platform/inichange.h"

namespace zelto_platform {
namespace {

// Keeps one process-wide copy of the settings file as name and value pairs, and rewrites the file
// when a setting changes. A lookup takes the mutex, works out the path, compares the file's stat
// data with what the last load saw, and parses again only on a difference. A write edits the lines
// of the file itself, not the cached pairs, and then loads the result. Functions ending in Locked
// expect the caller to hold the mutex, which is not recursive, so code that holds it must not call
// IniPath, IniLookup or DataDirectory.
struct IniState {
  std::mutex mutex;
  bool overridden = false;
  std::string overridePath;
  // what was loaded
  std::string loadedPath;
  bool loaded = false;
  struct timespec mtime{};
  // -1 records that stat failed at the last load, so RefreshLocked does not load a missing file
  // again on each lookup.
  off_t size = -1;
  ino_t inode = 0;
  // In file order with duplicates kept, so a scan from the front finds the first occurrence.
  std::vector<std::pair<std::string, std::string>> entries;
};

IniState& State() {
  // Never destroyed, so calls made during static destruction still find a usable mutex.
  static IniState* state = new IniState;
  return *state;
}

// Folds only A to Z by hand: the result does not depend on the locale, and bytes above 127 must
// match exactly.
bool NameEquals(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

// Splits one line into a name and a value; false for blank lines, comments and section headers.
bool ParseLine(const std::string& raw, std::string* name, std::string* value) {
  std::string line = raw;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::string t = Trim(line);
  // Tested on the trimmed line, so an indented comment or header is skipped too.
  if (t.empty() || t[0] == ';' || t[0] == '#' || t[0] == '[') return false;
  // The first '=' splits the line, so a value may hold more of them: "A=b=c" gives "A" and "b=c".
  size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  *name = Trim(line.substr(0, eq));
  if (name->empty()) return false;
  *value = line.substr(eq + 1);
  // Blanks around the value are kept: "Name = x" gives " x". A caller that does not want them
  // trims the value itself.
  if (!value->empty() && value->back() == '\r') value->pop_back();
  return true;
}

// An override wins even when it is an empty string, while an empty environment variable counts as
// unset. The variable is read on each call, so RefreshLocked notices when it changes.
std::string PathLocked(IniState& s) {
  if (s.overridden) return s.overridePath;
  const char* env = std::getenv("ZELTO_INI");
  if (env != nullptr && *env != '\0') return env;
  return "./notes.ini";
}

std::atomic<uint64_t> g_generation{0};

void LoadLocked(IniState& s, const std::string& path) {
  // Rises on each load, even if the file is missing or unchanged. A thread that sees the new
  // number early and then looks a setting up waits on the mutex until the load is over.
  g_generation.fetch_add(1, std::memory_order_release);
  s.entries.clear();
  s.loadedPath = path;
  s.loaded = true;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    s.size = -1;
    s.inode = 0;
    s.mtime = {};
    return;
  }
  // Taken before the file is read: a change made between the two differs from these values, so the
  // next refresh loads again.
  s.size = st.st_size;
  s.inode = st.st_ino;
  s.mtime = st.st_mtim;
  std::ifstream in(path, std::ios::binary);
  std::string line, name, value;
  while (std::getline(in, line)) {
    if (ParseLine(line, &name, &value)) s.entries.emplace_back(name, value);
  }
}

// Reloads when the path or the file changed since the last load.
void RefreshLocked(IniState& s) {
  std::string path = PathLocked(s);
  if (!s.loaded || path != s.loadedPath) {
    LoadLocked(s, path);
    return;
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // The file was there at the last load and is gone now. One load clears the entries and sets
    // size to -1.
    if (s.size != -1) LoadLocked(s, path);
    return;
  }
  // The inode helps to catch a file replaced by a rename when its size and time happen to match.
  if (st.st_size != s.size || st.st_ino != s.inode || st.st_mtim.tv_sec != s.mtime.tv_sec ||
      st.st_mtim.tv_nsec != s.mtime.tv_nsec) {
    LoadLocked(s, path);
  }
}

// "notes.ini" gives ".", "/notes.ini" gives "/" and "/a/notes.ini" gives "/a".
std::string DirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Works on the text alone: in "/w", "./a" becomes "/w/a", but "../a" becomes "/w/../a".
std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
  std::string base = cwd;
  if (path.empty() || path == ".") return base;
  std::string rest = path;
  while (rest.rfind("./", 0) == 0) rest.erase(0, 2);
  if (rest.empty()) return base;
  return base + "/" + rest;
}

std::string StripTrailingSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

bool ValidName(const char* name) {
  // A line starting with "#" is a comment, so such a name could never be read back.
  if (name == nullptr || *name == '\0' || *name == '#') return false;
  for (const char* p = name; *p; ++p) {
    // '=' would end the name early and a line break would split the line. '[' and ';' are refused
    // anywhere in the name, not just in front.
    if (*p == '=' || *p == '\n' || *p == '\r' || *p == '[' || *p == ';') return false;
  }
  // ParseLine trims names, so one with outer blanks would be read back as a different name.
  return Trim(name) == name;
}

// Needs a non-null value; WriteSetting treats null as a removal and skips this check. An empty
// value passes.
bool ValidValue(const char* value) {
  for (const char* p = value; *p; ++p) {
    if (*p == '\n' || *p == '\r') return false;  // one setting per line: a value never adds lines
  }
  return true;
}

// The bytes of the file; true with nothing read when it does not exist, false when it exists but cannot be read.
bool ReadWholeFile(const std::string& path, std::string* out) {
  out->clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out->append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

// Rewrites notes.ini with the setting changed (value null: removed). Atomic: a temporary file in the same folder,
// renamed over the old one, under an exclusive lock on the folder so that two writers do not lose each other's change.
NotesStatus WriteSetting(const char* name, const char* value) {
  if (!ValidName(name) || (value != nullptr && !ValidValue(value))) return ERR_BAD_ARGUMENT;
  IniState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  std::string path = PathLocked(s);
  std::string dir = DirName(path);
  // The folder is locked, not the file, because the rename puts another inode at the path: a lock
  // on the old file would not hold back a writer that opens the new one.
  int dirfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) return ERR_INI_WRITE;
  ::flock(dirfd, LOCK_EX);

  // The settings already there are kept: a file that exists but cannot be read refuses the write, rather than
  // being replaced by the one setting.
  std::vector<std::string> lines;
  std::string old;
  if (!ReadWholeFile(path, &old)) {
    ::flock(dirfd, LOCK_UN);
    ::close(dirfd);
    return ERR_INI_WRITE;
  }
  {
    std::istringstream in(old);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
  }
  bool done = false;
  std::string n, v;
  // The first match is rewritten in place with the caller's spelling and later duplicates are
  // dropped. Setting A to 5 in the lines a=1, B=2, A=3 leaves A=5, B=2. With a null value, done
  // stays false and each match is erased.
  for (size_t i = 0; i < lines.size(); ++i) {
    if (ParseLine(lines[i], &n, &v) && NameEquals(n, name)) {
      if (!done && value != nullptr) {
        lines[i] = std::string(name) + "=" + value;
        done = true;
      } else {
        lines.erase(lines.begin() + static_cast<long>(i));
        // The next line has moved into slot i. At i = 0 the unsigned index wraps, and ++i brings
        // it back to 0.
        --i;
      }
    }
  }
  if (!done && value != nullptr) lines.push_back(std::string(name) + "=" + value);

  std::string tmpl = dir + "/.notes.ini.XXXXXX";
  // mkstemp writes the chosen name into its argument, so it needs a writable buffer ending in NUL.
  // The rename and unlink below use that name.
  std::vector<char> tmp(tmpl.begin(), tmpl.end());
  tmp.push_back('\0');
  int fd = ::mkstemp(tmp.data());
  NotesStatus status = NOERROR;
  if (fd < 0) {
    status = ERR_INI_WRITE;
  } else {
    std::string text;
    // A last line that had no line break gets one here; untouched lines keep their own '\r'.
    for (const std::string& l : lines) text += l + "\n";
    size_t off = 0;
    while (off < text.size()) {
      ssize_t w = ::write(fd, text.data() + off, text.size() - off);
      if (w < 0) {
        if (errno == EINTR) continue;
        status = ERR_INI_WRITE;
        break;
      }
      // write may take fewer bytes than asked; the loop goes on from there.
      off += static_cast<size_t>(w);
    }
    struct stat st;
    // mkstemp makes the file with mode 0600, so the old file's mode is carried over, or 0644 is
    // set for a new file.
    if (status == NOERROR && ::stat(path.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
    else if (status == NOERROR) ::fchmod(fd, 0644);
    // The data must reach the disk before the rename, or a crash could leave the path naming an
    // incomplete file.
    if (status == NOERROR && ::fsync(fd) != 0) status = ERR_INI_WRITE;
    // The close comes first in the condition so that it runs even after an earlier failure.
    if (::close(fd) != 0 && status == NOERROR) status = ERR_INI_WRITE;
    if (status == NOERROR && ::rename(tmp.data(), path.c_str()) != 0) status = ERR_INI_WRITE;
    if (status != NOERROR) ::unlink(tmp.data());
  }
  ::flock(dirfd, LOCK_UN);
  ::close(dirfd);
  // Loaded after a failed write too, still under the mutex, so the cache follows whatever is at
  // the path now.
  LoadLocked(s, path);
  return status;
}

// All or nothing, since a cut path would name another place: size 8 takes up to 7 characters, and
// a longer text leaves an empty string and returns 0.
uint16_t CopyOut(const std::string& text, char* buffer, uint16_t size) {
  if (buffer == nullptr || size == 0) return 0;
  if (text.size() > static_cast<size_t>(size - 1)) {
    buffer[0] = '\0';
    return 0;
  }
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return static_cast<uint16_t>(text.size());
}

}  // namespace

uint64_t IniGeneration() { return g_generation.load(std::memory_order_acquire); }

std::string IniPath() {
  IniState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return PathLocked(s);
}

bool IniLookup(const std::string& name, std::string* value) {
  IniState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Costs one stat call when nothing has changed.
  RefreshLocked(s);
  for (const auto& e : s.entries) {
    if (NameEquals(e.first, name)) {
      if (value != nullptr) *value = e.second;
      return true;
    }
  }
  return false;
}

// With the file at "/w/notes.ini", "Directory=data/" gives "/w/data" and "Directory=/srv/d" gives
// "/srv/d"; a missing or blank value gives "/w".
std::string DataDirectory() {
  std::string iniDir = Absolute(DirName(IniPath()));
  std::string dir;
  if (IniLookup("Directory", &dir)) {
    dir = Trim(dir);
    if (!dir.empty()) {
      if (dir[0] != '/') dir = iniDir + "/" + dir;
      return StripTrailingSlash(dir);
    }
  }
  return StripTrailingSlash(iniDir);
}

}  // namespace zelto_platform

using namespace zelto_platform;

extern "C" {

PLATFORM_API long NotesIniGetNumber(const char* name) {
  if (name == nullptr || *name == '\0') return 0;
  std::string value;
  if (!IniLookup(name, &value)) return 0;
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would spoil a
  // good number.
  errno = 0;
  char* end = nullptr;
  long n = std::strtol(value.c_str(), &end, 10);
  // Text without a leading number and numbers out of range give 0, just like an unset name.
  // Trailing text is ignored: "12abc" gives 12.
  if (end == value.c_str() || errno == ERANGE) return 0;
  return n;
}

PLATFORM_API uint16_t NotesIniGetText(const char* name, char* buffer, uint16_t size) {
  if (buffer == nullptr || size == 0) return 0;
  // Emptied first, so the returns of 0 below leave a valid string.
  buffer[0] = '\0';
  if (name == nullptr || *name == '\0') return 0;
  std::string value;
  if (!IniLookup(name, &value)) return 0;
  value.resize(std::strlen(value.c_str()));  // a text ends at a NUL byte in the file
  // A long value is cut here, unlike in CopyOut: "hello" with size 4 gives "hel" and returns 3.
  size_t len = value.size() < static_cast<size_t>(size - 1) ? value.size() : static_cast<size_t>(size - 1);
  std::memcpy(buffer, value.data(), len);
  buffer[len] = '\0';
  return static_cast<uint16_t>(len);
}

PLATFORM_API NotesStatus NotesIniSetText(const char* name, const char* value) {
  return WriteSetting(name, value);
}

PLATFORM_API NotesStatus NotesIniSetNumber(const char* name, long value) {
  // Room enough for a 64-bit long: at most 20 characters with the sign, plus the NUL.
  char text[32];
  std::snprintf(text, sizeof text, "%ld", value);
  return WriteSetting(name, text);
}

PLATFORM_API NotesStatus NotesIniReload(void) {
  IniState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Loads without comparing, so the generation rises even if the file is the same.
  LoadLocked(s, PathLocked(s));
  return NOERROR;
}

PLATFORM_API uint64_t PlatformIniGeneration(void) {
  IniState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Checks the file first, so a change made by another process is counted in the number returned.
  RefreshLocked(s);
  return IniGeneration();
}

// Takes no mutex and does not look at the file: a change on disk shows only after some other call
// has loaded it.
PLATFORM_API uint64_t PlatformIniGenerationLoaded(void) { return IniGeneration(); }

PLATFORM_API NotesStatus HostSetIniPath(const char* path) {
  IniState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Null drops the override, so the environment variable or the default path applies again.
  s.overridden = path != nullptr;
  s.overridePath = path != nullptr ? path : "";
  LoadLocked(s, PathLocked(s));
  return NOERROR;
}

PLATFORM_API uint16_t HostGetIniPath(char* buffer, uint16_t size) { return CopyOut(IniPath(), buffer, size); }

PLATFORM_API uint16_t HostGetDataDirectory(char* buffer, uint16_t size) {
  return CopyOut(DataDirectory(), buffer, size);
}

}  // extern "C"
