// The peak resident memory of a piece of work, read from the kernel: its high-water mark of the process is set back
// to the present resident size before the work, and read after it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace testkit {

// A field of /proc/self/status in kB ("VmHWM:", "VmRSS:"); 0 when it cannot be read.
inline long ProcStatusKb(const char* field) {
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

// Measures what `work` adds to the peak resident size, in kB; -1 when the kernel's mark cannot be set back.
template <typename Work>
long PeakMemoryGrowthKb(Work&& work) {
  std::FILE* refs = std::fopen("/proc/self/clear_refs", "w");
  if (refs == nullptr) return -1;
  const bool reset = std::fputs("5", refs) >= 0;
  if (std::fclose(refs) != 0 || !reset) return -1;
  const long before = ProcStatusKb("VmRSS:");
  work();
  const long peak = ProcStatusKb("VmHWM:");
  return peak > before ? peak - before : 0;
}

}  // namespace testkit
