// notes.ini from outside bytes, read as the add-in reads it: every value comes out terminated within the buffer it
// is given (exact-size heap buffers), a number is read from any text; a setting written is read back as written
// and leaves every other setting as it was, and a write that is refused (a name or value that could not be read
// back as one setting) leaves the file's bytes as they were.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "addin/addin_internal.h"
#include "fuzz_input.h"
#include "platform/api.h"
#include "platform/host.h"
#include "testkit/scratchdir.h"

namespace {

[[noreturn]] void Fail() { std::abort(); }

// The settings the add-in reads.
const char* const kAddInNames[] = {"DrovantixDebug",         "DrovantixEnabled",       "DrovantixXPagesEnabled",
                                   "DrovantixClassicEnabled", "DrovantixPseudoClass",   "DrovantixSemaphoreWait",
                                   "DrovantixAutoUpdateUsers", "DrovantixProperties",   "DrovantixEditor",
                                   "DrovantixAutoLinks",     "DrovantixWikiLinks",     "DrovantixWebAttachments"};

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The value of name through a heap buffer of exactly `size` bytes.
std::string Read(const std::string& name, uint16_t size) {
  std::unique_ptr<char[]> out(new char[size]);
  std::memset(out.get(), 'x', size);
  const uint16_t n = NotesIniGetText(name.c_str(), out.get(), size);
  if (n >= size || out[n] != '\0' || std::strlen(out.get()) != n) Fail();
  return std::string(out.get(), n);
}

// The names of the lines of a file (up to their NUL), as a reader of settings would find them.
std::vector<std::string> Names(const std::string& file) {
  std::vector<std::string> names;
  std::istringstream in(file);
  std::string line;
  while (std::getline(in, line) && names.size() < 64) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string name = line.substr(0, eq);
    while (!name.empty() && (name[0] == ' ' || name[0] == '\t')) name.erase(0, 1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    name = name.c_str();
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static testkit::ScratchDir* scratch = new testkit::ScratchDir("fuzz-ini");
  if (scratch->dir.empty() || size > 16384) return 0;
  static const std::string path = scratch->dir + "/fuzzed.ini";
  size_t at = 0;
  const uint8_t* bytes = nullptr;
  size_t n = 0;
  std::string file, name, value;
  if (fuzzkit::NextChunk(data, size, &at, &bytes, &n)) file.assign(reinterpret_cast<const char*>(bytes), n);
  if (fuzzkit::NextChunk(data, size, &at, &bytes, &n)) name.assign(reinterpret_cast<const char*>(bytes), n);
  if (fuzzkit::NextChunk(data, size, &at, &bytes, &n)) value.assign(reinterpret_cast<const char*>(bytes), n);
  name = name.c_str();
  value = value.c_str();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << file;
  }
  HostSetIniPath(path.c_str());
  NotesIniReload();
  const uint16_t small = static_cast<uint16_t>(1 + (size > 0 ? data[size - 1] : 0) % 40);
  std::vector<std::string> names = Names(file);
  for (const char* addin : kAddInNames) names.emplace_back(addin);
  std::vector<std::string> before;
  for (const std::string& each : names) {
    const std::string whole = Read(each, 0xFFFF);
    const std::string cut = Read(each, small);
    if (whole.compare(0, cut.size(), cut) != 0) Fail();
    NotesIniGetNumber(each.c_str());
    before.push_back(whole);
  }
  // What the add-in makes of them.
  AutoUpdateAllowed("CN=Ann Lee/O=Acme");
  AutoUpdateAllowed(value.c_str());
  // One setting written.
  const std::string bytesBefore = FileBytes(path);
  const NotesStatus st = NotesIniSetText(name.c_str(), value.c_str());
  if (st != 0) {
    if (FileBytes(path) != bytesBefore) Fail();
  } else {
    if (Read(name, 0xFFFF) != value) Fail();
    for (size_t i = 0; i < names.size(); ++i)
      if (!SameName(names[i], name) && Read(names[i], 0xFFFF) != before[i]) Fail();
  }
  HostSetIniPath((scratch->dir + "/notes.ini").c_str());
  return 0;
}
