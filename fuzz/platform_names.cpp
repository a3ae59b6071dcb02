// User names from outside text, in their canonical and abbreviated forms: nothing is written past the buffer it is
// given (exact-size heap buffers), a result that does not fit leaves the buffer empty with ERR_BUFFER_SMALL; a
// canonical name stays canonical (canonicalising it again changes nothing), and a name without labels comes back
// from its canonical form by abbreviation, whose canonical form is the canonical name again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_input.h"
#include "platform/names/names.h"

namespace {

[[noreturn]] void Fail() { std::abort(); }

using Form = NotesStatus (*)(DWORD, const char*, const char*, char*, WORD, WORD*);

// The form of name into a heap buffer of exactly `size` bytes; "" and *status when it fails.
std::string Formed(Form form, const std::string& name, const char* templ, WORD size, NotesStatus* status) {
  std::unique_ptr<char[]> out(new char[size]);
  std::memset(out.get(), 'x', size);
  WORD length = 0xFFFF;
  *status = form(0, name.c_str(), templ, out.get(), size, &length);
  if (*status == ERR_BUFFER_SMALL) {
    if (out[0] != '\0' || length != 0) Fail();
    return std::string();
  }
  if (*status != 0) return std::string();
  if (length >= size || out[length] != '\0' || std::strlen(out.get()) != length) Fail();
  return std::string(out.get(), length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  size_t at = 0;
  const uint8_t* bytes = nullptr;
  size_t n = 0;
  std::string name, templ;
  if (fuzzkit::NextChunk(data, size, &at, &bytes, &n)) name.assign(reinterpret_cast<const char*>(bytes), n);
  if (fuzzkit::NextChunk(data, size, &at, &bytes, &n)) templ.assign(reinterpret_cast<const char*>(bytes), n);
  name = name.c_str();  // texts end at their NUL
  templ = templ.c_str();
  const WORD small = static_cast<WORD>(size > 0 ? 1 + data[size - 1] % 64 : 1);
  NotesStatus st = 0;
  for (const char* t : {static_cast<const char*>(nullptr), templ.c_str()}) {
    Formed(NotesCanonicalizeName, name, t, small, &st);
    Formed(NotesAbbreviateName, name, t, small, &st);
    const std::string canonical = Formed(NotesCanonicalizeName, name, t, 0xFFFF, &st);
    if (st != 0) continue;
    // Canonical stays canonical.
    if (Formed(NotesCanonicalizeName, canonical, t, 0xFFFF, &st) != canonical || st != 0) Fail();
    // A name without labels: canonical and abbreviated forms lead to each other.
    if (t == nullptr && name.find('=') == std::string::npos) {
      const std::string abbreviated = Formed(NotesAbbreviateName, canonical, nullptr, 0xFFFF, &st);
      if (st != 0 || abbreviated != name) Fail();
      if (Formed(NotesCanonicalizeName, abbreviated, nullptr, 0xFFFF, &st) != canonical || st != 0) Fail();
    }
  }
  return 0;
}
