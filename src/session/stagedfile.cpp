#include "session/stagedfile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "session/lsxsessi.h"

namespace {

std::string Slashed(const std::string& path) {
  std::string p = path;
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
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

}  // namespace

int CreateStagedFile(const std::string& path, std::string* temp) {
  const std::string p = Slashed(path);
  const size_t slash = p.rfind('/');
  if (p.empty() || slash == p.size() - 1) {
    errno = p.empty() ? ENOENT : EISDIR;
    return -1;
  }
  const std::string folder = slash == std::string::npos ? "" : p.substr(0, slash + 1);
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
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string name = folder + ".zelto-" + RandomPart() + ".part";
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    fchmod(fd, replaces ? st.st_mode & 07777 : 0666 & ~ProcessUmask());
    *temp = std::move(name);
    return fd;
  }
  errno = EEXIST;
  return -1;
}

bool CommitStagedFile(const std::string& temp, const std::string& path) {
  if (rename(temp.c_str(), Slashed(path).c_str()) == 0) return true;
  const int saved = errno;
  unlink(temp.c_str());
  errno = saved;
  return false;
}

ExportFileSet::ExportFileSet(LSXLsiSession* session)
    : session_(session != nullptr && session->globals != nullptr ? session : nullptr), outer_(nullptr) {
  if (session_ != nullptr) {
    outer_ = session_->globals->export_files;
    session_->globals->export_files = this;
  }
}

ExportFileSet::~ExportFileSet() {
  Discard();
  if (session_ != nullptr && session_->globals != nullptr && session_->globals->export_files == this)
    session_->globals->export_files = outer_;
}

std::string ExportFileSet::Stage(const std::string& path) {
  const std::string p = Slashed(path);
  for (const Entry& e : files_)
    if (e.path == p) return e.temp;
  std::string temp;
  const int fd = CreateStagedFile(p, &temp);
  if (fd < 0) return {};
  close(fd);
  files_.push_back({temp, p});
  return temp;
}

NotesStatus ExportFileSet::Commit() {
  if (outer_ != nullptr) {
    // Inside another export: the files are that export's, named when it ends.
    for (Entry& e : files_) {
      bool known = false;
      for (Entry& o : outer_->files_)
        if (o.path == e.path) {
          unlink(o.temp.c_str());
          o.temp = e.temp;
          known = true;
        }
      if (!known) outer_->files_.push_back(std::move(e));
    }
    files_.clear();
    return NOERROR;
  }
  size_t done = 0;
  for (; done < files_.size(); ++done)
    if (!CommitStagedFile(files_[done].temp, files_[done].path)) break;
  if (done == files_.size()) {
    files_.clear();
    return NOERROR;
  }
  for (size_t i = 0; i < done; ++i) unlink(files_[i].path.c_str());
  files_.erase(files_.begin(), files_.begin() + static_cast<std::ptrdiff_t>(done + 1));
  Discard();
  return ERR_IO;
}

void ExportFileSet::Drop(const std::string& path) {
  const std::string p = Slashed(path);
  for (size_t i = 0; i < files_.size(); ++i)
    if (files_[i].path == p) {
      unlink(files_[i].temp.c_str());
      files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
}

void ExportFileSet::Discard() {
  for (const Entry& e : files_) unlink(e.temp.c_str());
  files_.clear();
}

std::string StageExportFile(LSXLsiSession* session, const std::string& path) {
  ExportFileSet* set = session != nullptr && session->globals != nullptr ? session->globals->export_files : nullptr;
  return set != nullptr ? set->Stage(path) : path;
}

void DropExportFile(LSXLsiSession* session, const std::string& path) {
  ExportFileSet* set = session != nullptr && session->globals != nullptr ? session->globals->export_files : nullptr;
  if (set != nullptr) set->Drop(path);
}
