// Pages kept in tests/pages (their sources and licences: tests/pages/README.md), read by tests that need the same
// bytes on every machine, whatever versions of packages it has.
#pragma once

#include <cstdlib>
#include <string>

namespace testkit {

// The path of a kept page: below ZELTO_SOURCE_DIR (CTest sets it), else next to this header.
inline std::string KeptPage(const char* name) {
  const char* source = std::getenv("ZELTO_SOURCE_DIR");
  std::string dir;
  if (source != nullptr && *source != '\0') {
    dir = std::string(source) + "/tests/pages/";
  } else {
    dir = __FILE__;
    const size_t slash = dir.rfind('/');
    dir = (slash == std::string::npos ? std::string(".") : dir.substr(0, slash)) + "/../pages/";
  }
  return dir + name;
}

}  // namespace testkit
