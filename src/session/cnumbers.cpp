// Numbers in text as the "C" locale has them (see cnumbers.h).
#include "session/cnumbers.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace {

// The "C" locale as an object of its own (glibc hands out its built-in one: nothing is allocated).
locale_t ClassicLocale() {
  static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return classic;
}

// The calling thread reads and writes with the "C" locale while this lives; its own locale comes back after.
class ClassicForThisThread {
 public:
  ClassicForThisThread() : previous_(ClassicLocale() != nullptr ? uselocale(ClassicLocale()) : nullptr) {}
  ~ClassicForThisThread() {
    if (previous_ != nullptr) uselocale(previous_);
  }
  ClassicForThisThread(const ClassicForThisThread&) = delete;
  ClassicForThisThread& operator=(const ClassicForThisThread&) = delete;

 private:
  locale_t previous_;
};

}  // namespace

int FormatCV(char* buffer, size_t size, const char* format, va_list args) {
  ClassicForThisThread classic;
  return std::vsnprintf(buffer, size, format, args);
}

int FormatC(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = FormatCV(buffer, size, format, args);
  va_end(args);
  return n;
}

int PrintC(std::FILE* file, const char* format, ...) {
  ClassicForThisThread classic;
  va_list args;
  va_start(args, format);
  const int n = std::vfprintf(file, format, args);
  va_end(args);
  return n;
}

double ReadDoubleC(const char* text, char** end) {
  if (ClassicLocale() == nullptr) return std::strtod(text, end);
  return strtod_l(text, end, ClassicLocale());
}
