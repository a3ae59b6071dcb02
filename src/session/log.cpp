// The debug level, log helpers, the host's message routine and directory creation.
#include "session/log.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/inichange.h"
#include "session/stagedfile.h"

uint16_t DebugLevel = 0;

namespace {
constexpr size_t kMaxDirectoryPath = 256;
constexpr uint16_t kStatusMessageRoutine = 3;
constexpr uint16_t kStatusMessageKind = 6;

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A folder made here is told to the running export (NoteFolderMade), which removes it when it fails.
bool MakeOne(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) != 0) return false;
  NoteFolderMade(path);
  return true;
}

bool CreateOne(const std::string& path) { return MakeOne(path) || IsDirectory(path); }
}  // namespace

// Read again when notes.ini was loaded again in this process (a setting written, another file) or a second has
// passed (a change another program made), not at every call: reading a setting looks at the file, and the entry
// points ask once per item.
uint16_t GetDebugLevel() {
  thread_local uint16_t cached = 0;
  thread_local uint64_t generation = ~uint64_t{0};
  thread_local std::chrono::steady_clock::time_point readAt;
  const auto now = std::chrono::steady_clock::now();
  if (generation != PlatformIniGenerationLoaded() || now - readAt > std::chrono::seconds(1)) {
    cached = static_cast<uint16_t>(NotesIniGetNumber("DrovantixDebug"));
    generation = PlatformIniGenerationLoaded();
    readAt = now;
  }
  return cached;
}

uint16_t RefreshDebugLevel() {
  DebugLevel = GetDebugLevel();
  return DebugLevel;
}

uint16_t ReportHostMessage(const char* text) {
  if (text == nullptr) return 0;
  NotesMessageRoutine routine = NotesGetMessageHandler(kStatusMessageRoutine);
  if (routine == nullptr) return 0;
  return routine(text, kStatusMessageKind);
}

std::string StatusReason(NotesStatus status) {
  const NotesStatus number = static_cast<NotesStatus>(status & 0x3FFF);
  char text[256] = "";
  NotesErrorText(0, number, text, sizeof text);
  if (std::strcmp(text, "Unknown error") == 0) return "status " + std::to_string(number);
  return text;
}

void LogLine(NotesStatus status, const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (status == NOERROR) {
    NotesLogTextV(format, NOERROR, args);
  } else {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string line(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(line.data(), line.size() + 1, format, args);
    // A line that ends with the status's text already gets it once: the platform's text there gives way to the
    // reason when they differ, and nothing is appended.
    char text[256] = "";
    NotesErrorText(0, static_cast<NotesStatus>(status & 0x3FFF), text, sizeof text);
    const std::string reason = StatusReason(status);
    for (const std::string& tail : {": " + reason, ": " + std::string(text)})
      if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0) {
        line.resize(line.size() - tail.size());
        break;
      }
    line += ": " + reason;
    NotesLogText("%s", NOERROR, line.c_str());
  }
  va_end(args);
}

void LogTraceAbove(uint16_t above, const char* format, ...) {
  if (DebugLevel <= above) return;
  va_list args;
  va_start(args, format);
  NotesLogTextV(format, NOERROR, args);
  va_end(args);
}

void LogAndReport(NotesStatus status, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  NotesLogText("%s", status, text);
  ReportHostMessage(text);
}

int MakeDirectoryPath(const char* path) {
  if (path == nullptr || *path == '\0') return 0;
  std::string p = path;
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  if (IsDirectory(p) || MakeOne(p)) return 1;
  if (p.size() > kMaxDirectoryPath) {
    NotesLogText("Failed to create directory '%s' as it exceeded length allowed", NOERROR, p.c_str());
    return 0;
  }
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '/') continue;
    if (i == 0) continue;  // the root of an absolute path
    std::string prefix = p.substr(0, i);
    if (prefix.back() == '/') continue;  // doubled separator
    if (!IsDirectory(prefix) && !CreateOne(prefix)) {
      NotesLogText("Failed to create directory '%s' with error code %d", NOERROR, prefix.c_str(), -1);
      return 0;
    }
  }
  if (!CreateOne(p)) {
    NotesLogText("Directory '%s' inaccessible", NOERROR, p.c_str());
    return 0;
  }
  return 1;
}
