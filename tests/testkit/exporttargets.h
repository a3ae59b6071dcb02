// What the tests of export targets share: device nodes made in the test's folder, a folder on which writes past a
// size fail (a small filesystem), a folder on which nothing can be made (a read-only filesystem), and a snapshot of a folder's files (hidden ones too) with their MD5 sums.
#pragma once

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <csignal>
#include <string>

#include "testkit/shell.h"

namespace testkit {

// Makes a character device node at `path` like /dev/null (kind 3) or /dev/full (kind 7); false when the process
// may not (not root, or a container without the right).
inline bool MakeDeviceNode(const std::string& path, unsigned kind) {
  return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, kind)) == 0;
}

// True when `path` is still the character device (1, kind).
inline bool IsDeviceNode(const std::string& path, unsigned kind) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, kind);
}

// Every file below the folder, hidden ones too, with its MD5 sum ("<sum>  ./<name>" lines, sorted). Folders are
// not listed: an export may leave a folder it made on its way.
inline std::string Snapshot(const std::string& dir) {
  return Shell("cd '" + dir + "' && find . -mindepth 1 ! -type d -exec md5sum {} + | LC_ALL=C sort");
}

// A folder on which writes past `bytes` fail from Tighten() on: a tmpfs of that size mounted on it when the process
// may mount (root), else a limit of the file size (RLIMIT_FSIZE, with SIGXFSZ ignored so that a write past it fails
// with EFBIG instead of ending the process) between Tighten() and Loosen(). usable() is false when neither can be
// had.
class SmallSpace {
 public:
  SmallSpace(const std::string& dir, size_t bytes) : dir_(dir), bytes_(bytes) {
    mkdir(dir.c_str(), 0755);
    const std::string size = "size=" + std::to_string(bytes);
    mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", 0, size.c_str()) == 0;
    rlimit r{};
    limitable_ = !mounted_ && getrlimit(RLIMIT_FSIZE, &r) == 0 && (r.rlim_max == RLIM_INFINITY || r.rlim_max > bytes);
    if (limitable_) saved_ = r;
  }
  ~SmallSpace() {
    Loosen();
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallSpace(const SmallSpace&) = delete;
  SmallSpace& operator=(const SmallSpace&) = delete;

  bool usable() const { return mounted_ || limitable_; }
  bool mounted() const { return mounted_; }
  // A mounted tmpfs is small from the start; the file-size limit begins here.
  void Tighten() {
    if (!limitable_ || tight_) return;
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit r = saved_;
    r.rlim_cur = bytes_;
    tight_ = setrlimit(RLIMIT_FSIZE, &r) == 0;
  }
  void Loosen() {
    if (!tight_) return;
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
    tight_ = false;
  }

 private:
  std::string dir_;
  size_t bytes_;
  bool mounted_ = false;
  bool limitable_ = false;
  bool tight_ = false;
  rlimit saved_{};
  void (*previous_)(int) = SIG_DFL;
};

// A folder on which no file can be made (EROFS): an empty read-only tmpfs mounted on it, while the object lives.
// usable() is false when the process may not mount (not root).
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(const std::string& dir) : dir_(dir) {
    mkdir(dir.c_str(), 0755);
    mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", MS_RDONLY, "size=16k") == 0;
  }
  ~ReadOnlyFolder() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
  bool usable() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

}  // namespace testkit
