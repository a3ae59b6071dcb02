// A field of /proc/self/status in kB, as the programs that report their memory read it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The value of the field ("VmHWM:", "RssAnon:", ...) in kB; 0 when it cannot be read.
inline long StatusKb(const char* field) {
  std::FILE* in = std::fopen("/proc/self/status", "r");
  if (in == nullptr) return 0;
  char line[256];
  long kb = 0;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, in) != nullptr)
    if (std::strncmp(line, field, n) == 0) {
      kb = std::atol(line + n);
      break;
    }
  std::fclose(in);
  return kb;
}
