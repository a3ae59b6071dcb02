#include "session/stagedfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <set>

#include "session/log.h"
#include "session/lsxsessi.h"

namespace {

constexpr const char* kPrefix = ".zelto-";
constexpr size_t kIdLength = 16;
constexpr unsigned kMaxNameTries = 10000;

std::string Slashed(const std::string& path) {
  std::string p = path;
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

// The folder part of a path, with its "/" ("" for the working folder).
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The folder as its one absolute spelling (symbolic links resolved), with its "/": the folder a temporary file is
// made in and the key of its lock; "" (errno set) when it cannot be resolved.
std::string Canonical(const std::string& folder) {
  char* real = realpath(folder.empty() ? "." : folder.c_str(), nullptr);
  if (real == nullptr) return {};
  std::string out = real;
  std::free(real);
  if (out.empty() || out.back() != '/') out += '/';
  return out;
}

// Sixteen hex digits no other writer can foresee.
std::string RandomPart() {
  unsigned char bytes[8] = {};
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    static unsigned counter = 0;
    const unsigned long long mixed = (static_cast<unsigned long long>(getpid()) << 32) ^
                                     static_cast<unsigned long long>(++counter) ^
                                     reinterpret_cast<unsigned long long>(&bytes);
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(mixed >> (8 * i));
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

bool IsHex(const std::string& text, size_t from, size_t count) {
  if (text.size() < from + count) return false;
  for (size_t i = from; i < from + count; ++i)
    if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f'))) return false;
  return true;
}

// The process's file-creation mask, read without changing it.
mode_t ProcessUmask() {
  mode_t mask = 022;
  if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[128];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      unsigned value = 0;
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = static_cast<mode_t>(value);
        break;
      }
    }
    std::fclose(f);
  }
  return mask;
}

// ---- the folders this process has temporary files in ----
//
// A process proves that it is alive by holding a lock (flock) on a lock file. In every folder where it has
// temporary files, "<folder>/.zelto-<process>.lock" names a file it holds locked: on one filesystem one file, whose
// further names are hard links, so that one descriptor serves every folder there (a run of many folders does not
// run out of descriptors); where links cannot be made, a lock file of the folder's own.

struct HeldLock {
  int fd;
  dev_t device;
  std::string name;                // a name the file has now (one of the folders' lock names)
  std::set<std::string> folders;  // the folders whose lock name is this file
};

struct FolderEntry {
  HeldLock* lock;
  size_t users;  // temporary files in the folder
};

std::mutex folders_lock;
pid_t folders_pid = 0;
std::string process_id;  // the <process> part of this process's names

std::map<std::string, FolderEntry>& Folders() {
  static auto* folders = new std::map<std::string, FolderEntry>;
  return *folders;
}

std::list<HeldLock>& Locks() {
  static auto* locks = new std::list<HeldLock>;
  return *locks;
}

std::string LockName(const std::string& folder, const std::string& id) { return folder + kPrefix + id + ".lock"; }

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes the temporary files of this kind in the folder whose process is gone: those of a lock file nobody holds
// (and the lock file), and those whose lock file is no longer there. A process makes its lock name in a folder
// before its first temporary file there and removes it after its last, so a temporary file without one is no live
// export's.
void Sweep(const std::string& folder) {
  DIR* d = opendir(folder.empty() ? "." : folder.c_str());
  if (d == nullptr) return;
  std::vector<std::string> locks, parts;
  const size_t prefix = std::strlen(kPrefix);
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.compare(0, prefix, kPrefix) != 0 || !IsHex(name, prefix, kIdLength)) continue;
    const std::string rest = name.substr(prefix + kIdLength);
    const std::string id = name.substr(prefix, kIdLength);
    if (id == process_id) continue;
    if (rest == ".lock") locks.push_back(name);
    else if (rest.size() == 1 + kIdLength + 5 && rest[0] == '-' && IsHex(rest, 1, kIdLength) &&
             rest.compare(1 + kIdLength, 5, ".part") == 0)
      parts.push_back(name);
  }
  closedir(d);
  auto removeParts = [&](const std::string& id) {
    for (const std::string& p : parts)
      if (p.compare(prefix, kIdLength, id) == 0) unlink((folder + p).c_str());
  };
  for (const std::string& lock : locks) {
    const std::string path = folder + lock;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {}, named {};
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
        lstat(path.c_str(), &named) == 0 && SameFile(held, named)) {
      removeParts(lock.substr(prefix, kIdLength));
      unlink(path.c_str());
    }
    close(fd);
  }
  for (const std::string& p : parts) {
    struct stat st {};
    if (lstat(LockName(folder, p.substr(prefix, kIdLength)).c_str(), &st) != 0 && errno == ENOENT)
      unlink((folder + p).c_str());
  }
}

// The lock name `path` made a name of the held lock file: true when it is (and still is, after a sweep of another
// process may have taken a new name away).
bool LinkLock(HeldLock& lock, const std::string& path) {
  if (link(lock.name.c_str(), path.c_str()) != 0) return false;
  struct stat held {}, named {};
  if (fstat(lock.fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && SameFile(held, named)) return true;
  return false;
}

// A new lock file at `path`, held: null when it cannot be made.
HeldLock* NewLock(const std::string& path, dev_t device) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    // Held, and still the file of that name (a sweep of another process, which holds it for a moment, may have
    // removed it in between).
    struct stat held {}, named {};
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 &&
        SameFile(held, named)) {
      Locks().push_back(HeldLock{fd, device, path, {}});
      return &Locks().back();
    }
    close(fd);
    usleep(1000u << attempt);
  }
  errno = EAGAIN;
  return nullptr;
}

// This process takes one more temporary file in the folder: its lock name there is made with the first (and the
// folder swept).
bool EnterFolder(const std::string& folder) {
  std::lock_guard<std::mutex> hold(folders_lock);
  if (folders_pid != getpid()) {
    // A new process (or one made by fork): names and locks of its own.
    for (HeldLock& l : Locks()) close(l.fd);
    Locks().clear();
    Folders().clear();
    process_id = RandomPart();
    folders_pid = getpid();
  }
  auto found = Folders().find(folder);
  if (found != Folders().end()) {
    ++found->second.users;
    return true;
  }
  struct stat st {};
  if (stat(folder.empty() ? "." : folder.c_str(), &st) != 0) return false;
  const std::string path = LockName(folder, process_id);
  HeldLock* lock = nullptr;
  for (HeldLock& l : Locks())
    if (l.device == st.st_dev && LinkLock(l, path)) {
      lock = &l;
      break;
    }
  if (lock == nullptr) lock = NewLock(path, st.st_dev);
  if (lock == nullptr) return false;
  lock->folders.insert(folder);
  Sweep(folder);
  Folders()[folder] = FolderEntry{lock, 1};
  return true;
}

// One temporary file of the folder fewer: with the last, the folder's lock name goes (and the lock file with its
// last name).
void LeaveFolder(const std::string& folder) {
  std::lock_guard<std::mutex> hold(folders_lock);
  if (folders_pid != getpid()) return;
  auto found = Folders().find(folder);
  if (found == Folders().end() || --found->second.users != 0) return;
  HeldLock* lock = found->second.lock;
  const std::string path = LockName(folder, process_id);
  unlink(path.c_str());
  Folders().erase(found);
  lock->folders.erase(folder);
  if (lock->folders.empty()) {
    close(lock->fd);
    for (auto l = Locks().begin(); l != Locks().end(); ++l)
      if (&*l == lock) {
        Locks().erase(l);
        break;
      }
    return;
  }
  if (lock->name == path) lock->name = LockName(*lock->folders.begin(), process_id);
}

std::string ProcessId() {
  std::lock_guard<std::mutex> hold(folders_lock);
  return process_id;
}

// A new temporary name in the folder (the folder entered already).
std::string TempName(const std::string& folder) {
  return folder + kPrefix + ProcessId() + "-" + RandomPart() + ".part";
}

// A link to the file at `path` under a temporary name, so that it can be put back; "" when none can be made.
std::string KeepCopy(const std::string& path) {
  const std::string folder = Canonical(FolderOf(path));
  if (folder.empty() || !EnterFolder(folder)) return {};
  for (int attempt = 0; attempt < 64; ++attempt) {
    const std::string name = TempName(folder);
    if (link(path.c_str(), name.c_str()) == 0) return name;
    if (errno != EEXIST) break;
  }
  LeaveFolder(folder);
  return {};
}

// The bytes of the temporary file written into the special file at `path`, in place. -1: `path` is not (or no
// longer) a special file; 0 failed; 1 done.
int CopyIntoSpecial(const std::string& temp, const std::string& path) {
  const int to = OpenSpecialFile(path, 0);
  if (to < 0) return 0;
  struct stat st {};
  if (fstat(to, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
    close(to);
    return -1;
  }
  const int from = open(temp.c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = from >= 0 && CopyFileBytes(from, to);
  if (from >= 0) close(from);
  if (close(to) != 0) ok = false;
  return ok ? 1 : 0;
}

// "<folder><stem>-<n><extension>" of a path.
std::string Numbered(const std::string& path, unsigned n) {
  const std::string folder = FolderOf(path);
  const std::string leaf = path.substr(folder.size());
  size_t dot = leaf.rfind('.');
  if (dot == std::string::npos || dot == 0) dot = leaf.size();
  return folder + leaf.substr(0, dot) + "-" + std::to_string(n) + leaf.substr(dot);
}

bool IsContinuation(uint8_t c) { return c >= 0x80 && c <= 0xBF; }

}  // namespace

std::string SafeFileName(const std::string& name) {
  size_t from = 0;
  for (size_t i = 0; i < name.size(); ++i)
    if (name[i] == '/' || name[i] == '\\') from = i + 1;
  std::string out;
  for (size_t i = from; i < name.size(); ++i) {
    const uint8_t c = static_cast<uint8_t>(name[i]);
    if (c < 0x20 || c == 0x7F || c == ':') continue;
    if (out.empty() && (c == '.' || c == ' ')) continue;
    out += static_cast<char>(c);
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
  if (out.size() > 200) {
    // The extension stays: the cut falls before it.
    size_t dot = out.rfind('.');
    if (dot == std::string::npos || dot == 0 || out.size() - dot > 16) dot = out.size();
    const std::string extension = out.substr(dot);
    size_t cut = 200 - extension.size();
    while (cut > 0 && IsContinuation(static_cast<uint8_t>(out[cut]))) --cut;
    out.resize(cut);
    out += extension;
  }
  return out;
}

bool IsSpecialFile(const std::string& path) {
  struct stat st {};
  return stat(Slashed(path).c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

bool CopyFileBytes(int from, int to) {
  char block[65536];
  for (;;) {
    const ssize_t n = read(from, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(to, block + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
    }
  }
}

int OpenSpecialFile(const std::string& path, int flags) {
  const std::string p = Slashed(path);
  // Opened without waiting: a FIFO that nobody reads answers at once (ENXIO) instead of holding the export for ever.
  const int fd = open(p.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | flags);
  if (fd < 0) {
    const int saved = errno;
    if (saved == ENXIO)
      LogLine(0, "VEXIL: '%s' cannot take the output now: nothing reads from it", p.c_str());
    errno = saved;
    return -1;
  }
  // Written as any file once open: a reader that is slow makes the writes wait, not fail.
  const int now = fcntl(fd, F_GETFL);
  if (now < 0 || fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

int CreateStagedFile(const std::string& path, std::string* temp) {
  const std::string p = Slashed(path);
  const size_t slash = p.rfind('/');
  if (p.empty() || slash == p.size() - 1) {
    errno = p.empty() ? ENOENT : EISDIR;
    return -1;
  }
  const std::string folder = Canonical(FolderOf(p));
  if (folder.empty()) return -1;
  // A file that is replaced keeps its permissions; a new one gets those a plain creation would give it.
  struct stat st {};
  bool replaces = false;
  if (stat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return -1;
    }
    replaces = S_ISREG(st.st_mode);
  }
  if (!EnterFolder(folder)) return -1;
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string name = TempName(folder);
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      const int saved = errno;
      LeaveFolder(folder);
      errno = saved;
      return -1;
    }
    fchmod(fd, replaces ? st.st_mode & 07777 : 0666 & ~ProcessUmask());
    *temp = std::move(name);
    return fd;
  }
  LeaveFolder(folder);
  errno = EEXIST;
  return -1;
}

bool CommitStagedFile(const std::string& temp, const std::string& path) {
  const std::string p = Slashed(path);
  bool done = false;
  int saved = 0;
  const int special = IsSpecialFile(p) ? CopyIntoSpecial(temp, p) : -1;
  if (special >= 0) {
    done = special == 1;
    saved = done ? 0 : (errno != 0 ? errno : EIO);
    unlink(temp.c_str());
  } else if (rename(temp.c_str(), p.c_str()) == 0) {
    done = true;
  } else {
    saved = errno;
    unlink(temp.c_str());
  }
  LeaveFolder(FolderOf(temp));
  errno = saved;
  return done;
}

void RemoveStagedFile(const std::string& temp) {
  if (temp.empty()) return;
  unlink(temp.c_str());
  LeaveFolder(FolderOf(temp));
}

int CreateStagedFileAt(int folder, mode_t mode, std::string* leaf, std::string* temp) {
  // The folder's one spelling, as the descriptor holds it: the key of the folder's lock.
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
  char real[PATH_MAX + 1];
  const ssize_t n = readlink(link, real, PATH_MAX);
  if (n <= 0 || real[0] != '/') {
    if (n > 0) errno = ENOENT;  // a folder removed meanwhile
    return -1;
  }
  std::string path(real, static_cast<size_t>(n));
  if (path.back() != '/') path += '/';
  if (!EnterFolder(path)) return -1;
  for (int attempt = 0; attempt < 64; ++attempt) {
    const std::string tempLeaf = TempName(std::string());
    const int fd = openat(folder, tempLeaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      const int saved = errno;
      LeaveFolder(path);
      errno = saved;
      return -1;
    }
    *leaf = tempLeaf;
    *temp = path + tempLeaf;
    return fd;
  }
  LeaveFolder(path);
  errno = EEXIST;
  return -1;
}

void ReleaseStagedFile(const std::string& temp) {
  if (!temp.empty()) LeaveFolder(FolderOf(temp));
}

namespace {
// The innermost export file set of this thread: it keeps the folders made while it is.
thread_local ExportFileSet* g_innermost_set = nullptr;
}  // namespace

ExportFileSet::ExportFileSet(LSXLsiSession* session)
    : session_(session != nullptr && session->globals != nullptr ? session : nullptr), outer_(nullptr) {
  if (session_ != nullptr) {
    outer_ = session_->globals->export_files;
    session_->globals->export_files = this;
  }
  thread_outer_ = g_innermost_set;
  g_innermost_set = this;
}

ExportFileSet::~ExportFileSet() {
  Discard();
  if (session_ != nullptr && session_->globals != nullptr && session_->globals->export_files == this)
    session_->globals->export_files = outer_;
  if (g_innermost_set == this) g_innermost_set = thread_outer_;
}

void ExportFileSet::LeftOut(NotesStatus status) {
  if (status == NOERROR) status = ERR_BAD_DATA;
  for (ExportFileSet* s = this; s != nullptr; s = s->outer_)
    if (s->left_out_ == NOERROR) s->left_out_ = status;
}

void ExportFileSet::MadeFolder(const std::string& path) { folders_.push_back(Slashed(path)); }

void NoteFolderMade(const std::string& path) {
  if (g_innermost_set != nullptr) g_innermost_set->MadeFolder(path);
}

void ExportLeftOut(LSXLsiSession* session, NotesStatus status) {
  if (ExportFileSet* set = CurrentExportFiles(session)) set->LeftOut(status);
}

ExportFileSet::Entry* ExportFileSet::Find(const std::string& path) {
  const auto found = index_.find(path);
  return found != index_.end() ? &files_[found->second] : nullptr;
}

const ExportFileSet::Entry* ExportFileSet::FindInChain(const std::string& path) const {
  for (const ExportFileSet* s = this; s != nullptr; s = s->outer_) {
    const auto found = s->index_.find(path);
    if (found != s->index_.end()) return &s->files_[found->second];
  }
  return nullptr;
}

bool ExportFileSet::ReservedInChain(const std::string& folder, const std::string& leaf) const {
  for (const ExportFileSet* s = this; s != nullptr; s = s->outer_)
    for (const Reservation& r : s->reserved_)
      if (r.folder == folder && r.own(leaf)) return true;
  return false;
}

ExportFileSet::Entry& ExportFileSet::Add(Entry entry) {
  index_[entry.path] = files_.size();
  files_.push_back(std::move(entry));
  return files_.back();
}

void ExportFileSet::Clear() {
  for (Entry& e : files_)
    if (e.fifo >= 0) close(e.fifo);
  files_.clear();
  index_.clear();
}

void ExportFileSet::Reserve(const std::string& folder, std::function<bool(const std::string& leaf)> own) {
  std::string f = Slashed(folder);
  if (!f.empty() && f.back() != '/') f += '/';
  std::string canonical = Canonical(f);
  reserved_.push_back({canonical.empty() ? f : canonical, std::move(own)});
}

std::string ExportFileSet::Stage(const std::string& path) {
  const std::string p = Slashed(path);
  Entry* known = Find(p);
  if (known != nullptr && !known->temp.empty()) return known->temp;
  int fifo = known != nullptr ? known->fifo : -1;
  struct stat st {};
  if (fifo < 0 && stat(p.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
    fifo = OpenSpecialFile(p, 0);
    if (fifo < 0) return {};
  }
  std::string temp;
  const int fd = CreateStagedFile(p, &temp);
  if (fd < 0) {
    const int saved = errno;
    if (fifo >= 0 && (known == nullptr || known->fifo != fifo)) close(fifo);
    errno = saved;
    return {};
  }
  close(fd);
  if (known != nullptr) {
    known->temp = temp;
    known->fifo = fifo;
  } else {
    Entry e{temp, p, {}};
    e.fifo = fifo;
    Add(std::move(e));
  }
  return temp;
}

bool ExportFileSet::StageNew(const std::string& path, const std::string& owner,
                             const std::function<bool(const std::string&)>& same, Named* out) {
  const std::string p = Slashed(path);
  // The folder as reservations name it (the numbered names stay in it).
  std::string folder;
  bool anyReserved = false;
  for (const ExportFileSet* s = this; s != nullptr && !anyReserved; s = s->outer_) anyReserved = !s->reserved_.empty();
  if (anyReserved) {
    folder = Canonical(FolderOf(p));
    if (folder.empty()) folder = FolderOf(p);
  }
  for (unsigned n = 0; n < kMaxNameTries; ++n) {
    const std::string candidate = n == 0 ? p : Numbered(p, n);
    if (anyReserved && ReservedInChain(folder, candidate.substr(FolderOf(candidate).size()))) continue;
    if (const Entry* e = FindInChain(candidate)) {
      if (owner.empty() || e->owner != owner) continue;
      // The same file, written (or found) before in this export.
      out->path = candidate;
      out->write_to.clear();
      return true;
    }
    struct stat st {};
    if (lstat(candidate.c_str(), &st) == 0) {
      if (S_ISREG(st.st_mode) && same && same(candidate)) {
        Add({{}, candidate, owner});
        out->path = candidate;
        out->write_to.clear();
        return true;
      }
      continue;
    }
    if (errno != ENOENT) return false;
    const std::string temp = Stage(candidate);
    if (temp.empty()) return false;
    Find(candidate)->owner = owner;
    out->path = candidate;
    out->write_to = temp;
    return true;
  }
  errno = EEXIST;
  return false;
}

void ExportFileSet::Claim(const std::string& path) {
  const std::string p = Slashed(path);
  if (Find(p) == nullptr) Add({{}, p, {}});
}

void ExportFileSet::Adopt(const std::string& temp, const std::string& path) {
  const std::string p = Slashed(path);
  Entry* known = Find(p);
  if (known == nullptr) {
    Add({temp, p, {}});
    return;
  }
  RemoveStagedFile(known->temp);
  known->temp = temp;
}

NotesStatus ExportFileSet::Commit() {
  if (failed_) {
    Discard();
    return ERR_IO;
  }
  if (outer_ != nullptr) {
    // Inside another export: the files are that export's, named when it ends.
    for (Entry& e : files_) {
      if (e.path.empty()) continue;  // dropped
      if (Entry* o = outer_->Find(e.path)) {
        if (!e.temp.empty()) {
          RemoveStagedFile(o->temp);
          o->temp = e.temp;
        }
        if (!e.owner.empty()) o->owner = e.owner;
        if (e.fifo >= 0 && e.fifo != o->fifo) {
          if (o->fifo >= 0) close(o->fifo);
          o->fifo = e.fifo;
        }
      } else {
        outer_->Add(std::move(e));
      }
      e.fifo = -1;  // the outer set's now
    }
    Clear();
    outer_->folders_.insert(outer_->folders_.end(), folders_.begin(), folders_.end());
    folders_.clear();
    return NOERROR;
  }
  // What each rename did, so that it can be taken back.
  struct Done {
    std::string path;
    std::string kept;  // the replaced file, linked under a temporary name
    bool created;
    struct stat named;
  };
  std::vector<Done> done;
  bool failed = false;
  size_t at = 0;
  for (; at < files_.size() && !failed; ++at) {
    Entry& e = files_[at];
    if (e.temp.empty()) continue;
    const std::string temp = std::move(e.temp);
    e.temp.clear();
    if (e.fifo >= 0) {
      // The FIFO held open since it was staged takes the bytes; nothing to take back.
      const int from = open(temp.c_str(), O_RDONLY | O_CLOEXEC);
      bool ok = from >= 0 && CopyFileBytes(from, e.fifo);
      if (from >= 0) close(from);
      if (close(e.fifo) != 0) ok = false;
      e.fifo = -1;
      RemoveStagedFile(temp);
      failed = !ok;
      continue;
    }
    if (IsSpecialFile(e.path)) {
      // Written into in place; nothing to take back.
      failed = !CommitStagedFile(temp, e.path);
      continue;
    }
    Done d{e.path, {}, true, {}};
    struct stat before {};
    if (lstat(e.path.c_str(), &before) == 0) {
      d.created = false;
      d.kept = KeepCopy(e.path);
    }
    lstat(temp.c_str(), &d.named);
    if (rename(temp.c_str(), e.path.c_str()) == 0) {
      LeaveFolder(FolderOf(temp));
      done.push_back(std::move(d));
    } else {
      RemoveStagedFile(temp);
      RemoveStagedFile(d.kept);
      failed = true;
    }
  }
  if (!failed) {
    for (const Done& d : done) RemoveStagedFile(d.kept);
    Clear();
    folders_.clear();
    return NOERROR;
  }
  for (auto d = done.rbegin(); d != done.rend(); ++d) {
    struct stat now {};
    if (!d->kept.empty()) {
      if (rename(d->kept.c_str(), d->path.c_str()) == 0) LeaveFolder(FolderOf(d->kept));
      else RemoveStagedFile(d->kept);
    } else if (d->created && lstat(d->path.c_str(), &now) == 0 && SameFile(now, d->named)) {
      unlink(d->path.c_str());
    }
  }
  Discard();
  return ERR_IO;
}

void ExportFileSet::Drop(const std::string& path) {
  const auto found = index_.find(Slashed(path));
  if (found == index_.end()) return;
  Entry& e = files_[found->second];
  RemoveStagedFile(e.temp);
  if (e.fifo >= 0) close(e.fifo);
  e = Entry{};
  index_.erase(found);
}

void ExportFileSet::Fail() {
  for (ExportFileSet* s = this; s != nullptr; s = s->outer_) {
    if (s->hands_text_over_) {
      s->LeftOut(ERR_IO);
      return;
    }
    s->failed_ = true;
  }
}

void ExportFileSet::Discard() {
  for (Entry& e : files_) {
    RemoveStagedFile(e.temp);
    if (e.fifo >= 0) close(e.fifo);
    e.fifo = -1;
  }
  Clear();
  for (auto f = folders_.rbegin(); f != folders_.rend(); ++f) rmdir(f->c_str());
  folders_.clear();
}

ExportFileSet* CurrentExportFiles(LSXLsiSession* session) {
  return session != nullptr && session->globals != nullptr ? session->globals->export_files : nullptr;
}

std::string StageExportFile(LSXLsiSession* session, const std::string& path) {
  ExportFileSet* set = CurrentExportFiles(session);
  return set != nullptr ? set->Stage(path) : path;
}

bool StageNewExportFile(LSXLsiSession* session, const std::string& path, const std::string& owner,
                        const std::function<bool(const std::string&)>& same, ExportFileSet::Named* out) {
  if (ExportFileSet* set = CurrentExportFiles(session)) return set->StageNew(path, owner, same, out);
  // No export to commit with: a free name, made now so that no other writer takes it.
  const std::string p = Slashed(path);
  for (unsigned n = 0; n < kMaxNameTries; ++n) {
    const std::string candidate = n == 0 ? p : Numbered(p, n);
    struct stat st {};
    if (lstat(candidate.c_str(), &st) == 0) {
      if (S_ISREG(st.st_mode) && same && same(candidate)) {
        out->path = candidate;
        out->write_to.clear();
        return true;
      }
      continue;
    }
    const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    close(fd);
    out->path = candidate;
    out->write_to = candidate;
    return true;
  }
  errno = EEXIST;
  return false;
}

bool IsStorageError(int error) {
  return error == ENOSPC || error == EFBIG || error == EDQUOT || error == EIO;
}

void DropExportFile(LSXLsiSession* session, const std::string& path, int error) {
  ExportFileSet* set = CurrentExportFiles(session);
  if (set == nullptr) return;
  set->Drop(path);
  if (IsStorageError(error)) set->Fail();
}
