// The log (NotesLogText), the host's message routine and the time constants.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/ini.h"
#include "platform/core/status.h"
#include "platform/host.h"

namespace zelto_platform {
namespace {

// Formats a message, stamps it with the local time and sends it to the log file, to stderr when
// echo is on, and to the host's sink when one is set. The path and echo setting are looked up
// before the log mutex is taken; the mutex then covers all the output, so lines from several
// threads do not mix. The sink runs with that mutex held, so it must not log or change the sink or
// echo mode itself. The message routine is kept apart in an atomic, and the time constants use no
// shared state.
struct LogState {
  std::mutex mutex;
  HostLogSink sink = nullptr;
  void* sinkContext = nullptr;
  int echo = -1;  // -1: notes.ini "LogToStderr"
  // The path last tried, recorded even when the open failed.
  std::string openPath;
  FILE* file = nullptr;
};

LogState& State() {
  static LogState* state = new LogState;
  return *state;
}

std::atomic<NotesMessageRoutine> g_routine{nullptr};

// With the data directory "/w", "LogFile=logs/a.txt" gives "/w/logs/a.txt".
std::string LogPath() {
  std::string name;
  if (IniLookup("LogFile", &name) && !name.empty()) {
    if (name[0] == '/') return name;
    return DataDirectory() + "/" + name;
  }
  return DataDirectory() + "/log.txt";
}

// Formats into a growing buffer; the line is never cut.
std::string Format(const char* format, va_list args) {
  if (format == nullptr) return std::string();
  char small[1024];
  va_list copy;
  // vsnprintf uses up the list it is given, so each pass works on its own copy of args.
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  // n leaves out the NUL: 1023 characters still fit, while 1024 need the second pass with 1025
  // bytes.
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::vector<char> big(static_cast<size_t>(n) + 1);
  va_copy(copy, args);
  std::vsnprintf(big.data(), big.size(), format, copy);
  va_end(copy);
  return std::string(big.data(), static_cast<size_t>(n));
}

}  // namespace
}  // namespace zelto_platform

using namespace zelto_platform;

extern "C" {

PLATFORM_API void NotesLogTextV(const char* format, NotesStatus status, va_list args) {
  std::string text = Format(format, args);
  if (status != NOERROR) {
    text += ": ";
    text += StatusText(status);
  }
  // One call, one line: line breaks inside the text do not start lines of their own in the file.
  std::string fileText = text;
  for (char& c : fileText) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  char stamp[32];
  std::time_t now = std::time(nullptr);
  struct tm tmv;
  localtime_r(&now, &tmv);
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tmv);

  std::string path = LogPath();
  // An unset or non-numeric setting reads as 0, which means no echo.
  long echoSetting = NotesIniGetNumber("LogToStderr");

  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  // The file stays open between calls. It is opened again when the path changes, and tried again
  // on each call after a failed open.
  if (s.file == nullptr || path != s.openPath) {
    if (s.file != nullptr) std::fclose(s.file);
    // "a" puts each write at the end of the file, and "e" closes the descriptor on exec.
    s.file = std::fopen(path.c_str(), "ae");
    s.openPath = path;
  }
  if (s.file != nullptr) {
    std::fprintf(s.file, "%s %s\n", stamp, fileText.c_str());
    std::fflush(s.file);
  }
  // A mode of 0 or 1 from HostSetLogEcho overrides the setting.
  bool echo = s.echo == -1 ? echoSetting > 0 : s.echo == 1;
  if (echo) std::fprintf(stderr, "%s %s\n", stamp, fileText.c_str());
  // The sink gets the text without the time stamp and with its line breaks intact.
  if (s.sink != nullptr) s.sink(text.c_str(), s.sinkContext);
}

// va_start needs a last named parameter whose type default promotion leaves alone, so status
// arrives as unsigned int and is cast back.
PLATFORM_API void NotesLogText(const char* format, unsigned int status, ...) {
  va_list args;
  va_start(args, status);
  NotesLogTextV(format, static_cast<NotesStatus>(status), args);
  va_end(args);
}

PLATFORM_API NotesMessageRoutine NotesGetMessageHandler(uint16_t kind) {
  // Other kinds get null, as does kind 3 while no routine is set.
  return kind == 3 ? g_routine.load() : nullptr;
}

PLATFORM_API void HostSetMessageRoutine(NotesMessageRoutine routine) { g_routine.store(routine); }

PLATFORM_API void HostSetLogSink(HostLogSink sink, void* context) {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.sink = sink;
  s.sinkContext = context;
}

PLATFORM_API void HostSetLogEcho(int mode) {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  // A mode outside -1 to 1 falls back to -1, leaving the choice to the setting.
  s.echo = mode < -1 || mode > 1 ? -1 : mode;
}

PLATFORM_API uint16_t HostGetLogPath(char* buffer, uint16_t size) {
  if (buffer == nullptr || size == 0) return 0;
  std::string path = LogPath();
  // A path that does not fit is not cut: the buffer is left empty and 0 is returned.
  if (path.size() > static_cast<size_t>(size - 1)) {
    buffer[0] = '\0';
    return 0;
  }
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return static_cast<uint16_t>(path.size());
}

PLATFORM_API NotesStatus NotesTimeConstant(WORD type, TIMEDATE* result) {
  if (result == nullptr) return ERR_BAD_ARGUMENT;
  switch (type) {
    case TIMEDATE_MINIMUM:
      result->Innards[0] = 0;
      result->Innards[1] = 0;
      return NOERROR;
    case TIMEDATE_MAXIMUM:
      // 24 * 60 * 60 * 100 - 1 = 8639999.
      result->Innards[0] = 8639999;     // last hundredth of the day
      result->Innards[1] = 0x00FFFFFF;  // last day number, no zone bits
      return NOERROR;
    case TIMEDATE_WILDCARD:
      result->Innards[0] = 0xFFFFFFFF;
      result->Innards[1] = 0xFFFFFFFF;
      return NOERROR;
    default:
      // An unknown type still clears the result, so the caller is not left with old contents.
      result->Innards[0] = 0;
      result->Innards[1] = 0;
      return ERR_BAD_ARGUMENT;
  }
}

}  // extern "C"
