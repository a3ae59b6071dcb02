// Declaration texts (style attributes, rule blocks) split and looked up. Checked: every name and value is a piece
// of the input; a direct lookup gives the first declaration of the name; derived values are bounded.
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "import/csscascade.h"
#include "session/cssmodel.h"

namespace {

[[noreturn]] void Fail() { std::abort(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  cssdeclarations_info* d = ParseCssDeclarations(input.data(), static_cast<uint32_t>(input.size()));
  if (d == nullptr) return 0;
  const std::string upToZero(input.c_str());
  for (uint32_t i = 0; i < d->count; ++i) {
    if (upToZero.find(d->items[i].name) == std::string::npos) Fail();
    if (upToZero.find(d->items[i].value) == std::string::npos) Fail();
    if (i > 0 && strcasecmp(d->items[i - 1].name, d->items[i].name) >= 0) Fail();  // sorted, each name once
    int owned = 0;
    const char* v = LookupCssDeclaration(d, d->items[i].name, &owned);
    if (v != d->items[i].value || owned) Fail();
  }
  static const char* const kNames[] = {
      "margin-top", "margin-left", "padding-bottom", "border-width", "border-style", "border-color", "border-top",
      "border-left-width", "border-bottom-style", "border-right-color", "background-color", "background-image",
      "background-repeat", "background-position", "margin-foo", "border-foo-bar", "x"};
  for (const char* name : kNames) {
    int owned = 0;
    const char* v = LookupCssDeclaration(d, name, &owned);
    if (v != nullptr && owned && std::strlen(v) > 131) Fail();
    if (owned) FreeCssValue(v);
  }
  FreeCssDeclarations(d);
  return 0;
}
