#include "export/outfile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// A text-mode file: the real file and whether the last byte written was a CR.
struct TextFile {
  std::FILE* file;
  bool after_cr;
};

ssize_t WriteText(void* cookie, const char* data, size_t size) {
  auto* t = static_cast<TextFile*>(cookie);
  size_t from = 0;
  for (size_t i = 0; i < size; ++i) {
    const bool bare = data[i] == '\n' && !(i == 0 ? t->after_cr : data[i - 1] == '\r');
    if (!bare) continue;
    if (i > from && std::fwrite(data + from, 1, i - from, t->file) != i - from) return -1;
    if (std::fwrite("\r\n", 1, 2, t->file) != 2) return -1;
    from = i + 1;
  }
  if (size > from && std::fwrite(data + from, 1, size - from, t->file) != size - from) return -1;
  if (size > 0) t->after_cr = data[size - 1] == '\r';
  return static_cast<ssize_t>(size);
}

int CloseText(void* cookie) {
  auto* t = static_cast<TextFile*>(cookie);
  const int rc = std::fclose(t->file);
  delete t;
  return rc;
}

}  // namespace

std::string ExportPath(const char* path) {
  std::string p = path != nullptr ? path : "";
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

std::FILE* OpenExportFile(const char* path, const char* mode) {
  if (path == nullptr || path[0] == '\0' || mode == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  const std::string p = ExportPath(path);
  const bool binary = std::strchr(mode, 'b') != nullptr;
  const char* real = mode[0] == 'a' ? "ab" : "wb";
  std::FILE* f = std::fopen(p.c_str(), binary ? mode : real);
  if (f == nullptr || binary) return f;
  auto* t = new (std::nothrow) TextFile{f, false};
  if (t == nullptr) {
    std::fclose(f);
    errno = ENOMEM;
    return nullptr;
  }
  cookie_io_functions_t io{};
  io.write = &WriteText;
  io.close = &CloseText;
  std::FILE* text = fopencookie(t, "w", io);
  if (text == nullptr) CloseText(t);
  return text;
}
