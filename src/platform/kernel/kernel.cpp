// The host's module name, process and thread ids, temporary files and the path form.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kernel/kernel.h"

namespace {

// Copies all of text or nothing: the terminator needs a byte too, so "/tmp/" (5 characters) fits a
// size of 6, while a size of 5 gives an empty string and 0.
WORD CopyOut(const std::string& text, char* buffer, WORD size) {
  if (buffer == nullptr || size == 0) return 0;
  if (text.size() >= size) {
    buffer[0] = '\0';
    return 0;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<WORD>(text.size());
}

// Reads TMPDIR anew on each call. An empty value counts as unset, which also keeps out.back()
// valid.
std::string TempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  std::string out = dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
  if (out.back() != '/') out += '/';
  return out;
}

bool HasSlash(const char* s) { return s != nullptr && std::strchr(s, '/') != nullptr; }

}  // namespace

extern "C" {

PLATFORM_API WORD KernelGetModuleFileName(char* buffer, WORD size) {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  const char* image = std::getenv("ZELTO_PROCESS_IMAGE");
  if (image != nullptr && image[0] != '\0') return CopyOut(image, buffer, size);
  char link[4096];
  // readlink writes no terminator, so the string below is built from the count n.
  const ssize_t n = ::readlink("/proc/self/exe", link, sizeof link - 1);
  if (n <= 0) return 0;
  return CopyOut(std::string(link, static_cast<size_t>(n)), buffer, size);
}

PLATFORM_API DWORD KernelGetProcessId(void) { return static_cast<DWORD>(::getpid()); }

PLATFORM_API DWORD KernelGetThreadId(void) { return static_cast<DWORD>(::gettid()); }

PLATFORM_API WORD KernelGetTempPath(char* buffer, WORD size) { return CopyOut(TempDirectory(), buffer, size); }

PLATFORM_API NotesStatus KernelCreateTempFile(const char* directory, const char* prefix, const char* suffix,
                                              char* path, WORD size, int* fd) {
  // The outputs are reset before the other checks, so a failed call leaves -1 in *fd and, given a
  // usable buffer, an empty path.
  if (fd != nullptr) *fd = -1;
  if (path == nullptr || size == 0) return ERR_BAD_ARGUMENT;
  path[0] = '\0';
  // A slash would let the name lead into a directory other than the chosen one.
  if (HasSlash(prefix) || HasSlash(suffix)) return ERR_BAD_NAME;
  std::string name = directory != nullptr && directory[0] != '\0' ? directory : TempDirectory();
  if (name.back() != '/') name += '/';
  name += prefix != nullptr ? prefix : "";
  name += "XXXXXX";
  const size_t suffixLength = suffix != nullptr ? std::strlen(suffix) : 0;
  if (suffixLength > 0) name += suffix;
  // Checked before the file is made, so a buffer that is too small leaves no file behind.
  if (name.size() >= size) return ERR_BUFFER_SMALL;
  // Replaces the six X in name itself, finding them by the suffix length: with suffix ".txt" (4),
  // "/tmp/abXXXXXX.txt" keeps its last four characters. The copy below thus holds the real path.
  const int made = ::mkostemps(name.data(), static_cast<int>(suffixLength), O_CLOEXEC);
  if (made < 0) return ERR_IO;
  ::fchmod(made, 0600);
  if (fd != nullptr) *fd = made;
  else ::close(made);
  std::memcpy(path, name.c_str(), name.size() + 1);
  return NOERROR;
}

PLATFORM_API NotesStatus KernelCreateTempDirectory(const char* prefix, char* path, WORD size) {
  if (path == nullptr || size == 0) return ERR_BAD_ARGUMENT;
  path[0] = '\0';
  if (HasSlash(prefix)) return ERR_BAD_NAME;
  std::string name = TempDirectory() + (prefix != nullptr ? prefix : "") + "XXXXXX";
  if (name.size() >= size) return ERR_BUFFER_SMALL;
  // Fills in the X in place, as for the file above.
  if (::mkdtemp(name.data()) == nullptr) return ERR_IO;
  std::memcpy(path, name.c_str(), name.size() + 1);
  return NOERROR;
}

PLATFORM_API NotesStatus KernelPortablePath(const char* path, char* out, WORD size) {
  if (path == nullptr || out == nullptr || size == 0) return ERR_BAD_ARGUMENT;
  // path and out must be different buffers: this write comes before path is read.
  out[0] = '\0';
  std::string result;
  const char* rest = path;
  static const char kTemp[] = "c:/temp/";
  size_t i = 0;
  // Compares without changing path, folding case and slashes. "C:\Temp\a\b" matches all 8
  // characters, so rest becomes "a\b" and the result "/tmp/a/b" when TMPDIR is unset.
  for (; i < sizeof kTemp - 1 && path[i] != '\0'; ++i) {
    char c = path[i] == '\\' ? '/' : path[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kTemp[i]) break;
  }
  // Only a full match counts: "c:\temp" without the final separator stops at 7 and becomes just
  // "c:/temp".
  if (i == sizeof kTemp - 1) {
    result = TempDirectory();
    rest = path + i;
  }
  for (; *rest != '\0'; ++rest) result += *rest == '\\' ? '/' : *rest;
  if (result.size() >= size) return ERR_BUFFER_SMALL;
  std::memcpy(out, result.c_str(), result.size() + 1);
  return NOERROR;
}

}  // extern "C"
