// Small helpers of the tests that check outputs with outside tools: a shell command's standard output, and text
// searches over it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace testkit {

// Outside tools the tests run (fixture makers, validators, readers) run in the "C" locale, whatever LANG or LC_* the
// test was started with: their output must not depend on the machine's language (and ImageMagick crashes under some,
// Turkish among them). The test program itself keeps the caller's environment, as a user's program would.
inline std::string InFixedLocale(const std::string& command) { return "LC_ALL=C; export LC_ALL; " + command; }
inline FILE* Popen(const std::string& command, const char* mode) { return ::popen(InFixedLocale(command).c_str(), mode); }
inline int System(const std::string& command) { return std::system(InFixedLocale(command).c_str()); }

// What the command writes to its standard output ("" when it cannot be started).
inline std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = Popen(command, "r");
  if (p == nullptr) return out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  pclose(p);
  return out;
}

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The lines of a text, without their "\n".
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', start)) {
    out.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

}  // namespace testkit
