// One rich-text value (type word and records) through the walk that gathers named image resources: no read outside
// the value, and every name found is non-empty, at most 131 characters, without "|" or a zero byte, and made of
// the value's bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "export/bookparts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The exact bytes, so that a read past the value is caught.
  std::vector<uint8_t> value(data, data + size);
  const std::vector<std::string> names =
      ImageResourceNamesOfValue(nullptr, value.empty() ? nullptr : value.data(), static_cast<uint32_t>(value.size()));
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (const std::string& name : names) {
    if (name.empty() || name.size() > 131 || name.find('|') != std::string::npos ||
        name.find('\0') != std::string::npos || bytes.find(name) == std::string::npos)
      std::abort();
  }
  return 0;
}
