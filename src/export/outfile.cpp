#include "export/outfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "session/stagedfile.h"

namespace {

constexpr size_t kExportBuffer = 1u << 16;

// An export file being written: its temporary file, the name it is to get, and how the writing went.
struct ExportFile {
  std::FILE* file;
  std::string temp;
  std::string path;
  bool text;
  bool after_cr;  // text mode: the last byte written was a CR
  bool failed;    // a write failed
  bool keep;      // the export asked for the file to be kept
  bool in_place;  // a special file written in place: never renamed over or removed
  ExportFileSet* set;  // the export's files, which take the whole file (null: named when closed)
  int error;           // errno of the first failed write or close
  std::unique_ptr<char[]> buffer;  // the file's own buffer (null: the library's default)
};

std::mutex open_files_lock;
std::unordered_map<std::FILE*, ExportFile*>& OpenFiles() {
  static auto* files = new std::unordered_map<std::FILE*, ExportFile*>;
  return *files;
}

bool Put(ExportFile* f, const char* data, size_t size) {
  if (size != 0 && std::fwrite(data, 1, size, f->file) != size) {
    if (!f->failed) f->error = errno;
    f->failed = true;
  }
  return !f->failed;
}

ssize_t Write(void* cookie, const char* data, size_t size) {
  auto* f = static_cast<ExportFile*>(cookie);
  if (f->failed) return -1;
  if (!f->text) return Put(f, data, size) ? static_cast<ssize_t>(size) : -1;
  size_t from = 0;
  for (size_t i = 0; i < size; ++i) {
    const bool bare = data[i] == '\n' && !(i == 0 ? f->after_cr : data[i - 1] == '\r');
    if (!bare) continue;
    if (!Put(f, data + from, i - from) || !Put(f, "\r\n", 2)) return -1;
    from = i + 1;
  }
  if (!Put(f, data + from, size - from)) return -1;
  if (size > 0) f->after_cr = data[size - 1] == '\r';
  return static_cast<ssize_t>(size);
}

int Close(void* cookie) {
  auto* f = static_cast<ExportFile*>(cookie);
  {
    // Closed by std::fclose alone: the file is no longer known by its stream.
    std::lock_guard<std::mutex> hold(open_files_lock);
    for (auto at = OpenFiles().begin(); at != OpenFiles().end(); ++at)
      if (at->second == f) {
        OpenFiles().erase(at);
        break;
      }
  }
  const bool closed = std::fclose(f->file) == 0;
  if (!closed && f->error == 0) f->error = errno;
  if (f->temp.empty()) {  // a log, or a special file: written in place
    const bool whole = closed && !(f->in_place && f->failed);
    delete f;
    return whole ? 0 : EOF;
  }
  bool kept = f->keep && closed && !f->failed;
  if (kept && f->set != nullptr) {
    f->set->Adopt(f->temp, f->path);
  } else if (kept) {
    kept = CommitStagedFile(f->temp, f->path);
  } else {
    RemoveStagedFile(f->temp);
    // The filesystem refused the bytes: the export this file belongs to cannot be whole.
    if (f->set != nullptr && IsStorageError(f->error)) f->set->Fail();
  }
  delete f;
  return kept ? 0 : EOF;
}

// The bytes of the file at `path` (when there is one) copied to the start of the temporary file.
bool CopyExisting(const std::string& path, int to) {
  const int from = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) return errno == ENOENT;
  const bool ok = CopyFileBytes(from, to);
  close(from);
  return ok;
}

// The stream an export writes through; null (the file closed) when it cannot be made.
std::FILE* Wrap(std::FILE* real, const std::string& temp, const std::string& path, bool text, bool inPlace = false,
               ExportFileSet* set = nullptr) {
  auto* f = new (std::nothrow) ExportFile{real, temp, path, text, false, false, false, inPlace, set, 0, nullptr};
  if (f == nullptr) {
    std::fclose(real);
    errno = ENOMEM;
    return nullptr;
  }
  // Large writes in few calls: an export of many megabytes (a message with its attachments) otherwise makes a
  // system call every 4 KB. A log keeps the default.
  if (!temp.empty() || inPlace) f->buffer.reset(new (std::nothrow) char[kExportBuffer]);
  if (f->buffer != nullptr) std::setvbuf(real, f->buffer.get(), _IOFBF, kExportBuffer);
  cookie_io_functions_t io{};
  io.write = &Write;
  io.close = &Close;
  std::FILE* stream = fopencookie(f, "w", io);
  if (stream == nullptr) {
    std::fclose(real);
    delete f;
    errno = ENOMEM;
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(open_files_lock);
  OpenFiles()[stream] = f;
  return stream;
}

}  // namespace

std::string ExportPath(const char* path) {
  std::string p = path != nullptr ? path : "";
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

std::FILE* OpenExportFile(const char* path, const char* mode, ExportFileSet* set) {
  if (path == nullptr || path[0] == '\0' || mode == nullptr || (mode[0] != 'w' && mode[0] != 'a')) {
    errno = EINVAL;
    return nullptr;
  }
  const std::string p = ExportPath(path);
  const bool text = std::strchr(mode, 'b') == nullptr;
  if (IsSpecialFile(p)) {
    // A device or a FIFO takes the bytes as they come; it is never replaced.
    // Opened without waiting: a FIFO nobody reads fails at once.
    const int fd = OpenSpecialFile(p, mode[0] == 'a' ? O_APPEND : 0);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (fstat(fd, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      std::FILE* real = fdopen(fd, "ab");
      if (real == nullptr) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return nullptr;
      }
      return Wrap(real, "", p, text, true);
    }
    close(fd);  // replaced by a plain file meanwhile: staged as any
  }
  std::string temp;
  const int fd = CreateStagedFile(p, &temp);
  if (fd < 0) return nullptr;
  if (mode[0] == 'a' && !CopyExisting(p, fd)) {
    const int saved = errno != 0 ? errno : EIO;
    close(fd);
    RemoveStagedFile(temp);
    errno = saved;
    return nullptr;
  }
  std::FILE* real = fdopen(fd, "ab");
  if (real == nullptr) {
    const int saved = errno;
    close(fd);
    RemoveStagedFile(temp);
    errno = saved;
    return nullptr;
  }
  std::FILE* stream = Wrap(real, temp, p, text, false, set);
  if (stream == nullptr) RemoveStagedFile(temp);
  else if (set != nullptr) set->Claim(p);
  return stream;
}

std::FILE* OpenExportLog(const char* path) {
  if (path == nullptr || path[0] == '\0') {
    errno = EINVAL;
    return nullptr;
  }
  const std::string p = ExportPath(path);
  std::FILE* real = std::fopen(p.c_str(), "wbe");
  return real != nullptr ? Wrap(real, "", p, true) : nullptr;
}

bool CloseExportFile(std::FILE* file, bool keep) {
  if (file == nullptr) return false;
  {
    std::lock_guard<std::mutex> hold(open_files_lock);
    auto found = OpenFiles().find(file);
    if (found != OpenFiles().end()) {
      found->second->keep = keep;
      OpenFiles().erase(found);
    }
  }
  return std::fclose(file) == 0 && keep;
}
