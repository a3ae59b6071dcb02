#include "platform/text/collation.h"

#include <unicode/ucol.h>
#include <unicode/uvernum.h>

#include <string>

#include "platform/kernel/loadlib.h"
#include "platform/text/lmbcs.h"

namespace zelto_platform::collation {

namespace {

// ICU is loaded when the first text is collated (it maps some 30 MB of data and relocates thousands of its own
// symbols, which every program start would otherwise pay). Its functions carry the version in their names.
#define ZELTO_ICU_FUNCTIONS(X) X(ucol_open) X(ucol_setStrength) X(ucol_setAttribute) X(ucol_getSortKey)
#define ZELTO_ICU_NAME_OF(name) #name
#define ZELTO_ICU_NAME(name) ZELTO_ICU_NAME_OF(name),
struct IcuFunctions {
  ZELTO_ICU_FUNCTIONS(ZELTO_LOADED_POINTER)
};

// The collator and the function that makes sort keys, made once; null when ICU or its data is missing. Sort keys
// only read the collator, which ICU allows from many threads at once.
struct Collation {
  const UCollator* collator = nullptr;
  decltype(&::ucol_getSortKey) sort_key = nullptr;
};
const Collation& Collator() {
  static const Collation collation = [] {
    static const char* const names[] = {ZELTO_ICU_FUNCTIONS(ZELTO_ICU_NAME)};
    const IcuFunctions* icu = LoadFunctions<IcuFunctions>("libicui18n.so." U_ICU_VERSION_SHORT, names);
    if (icu == nullptr) return Collation{};
    UErrorCode err = U_ZERO_ERROR;
    UCollator* c = icu->ucol_open("", &err);
    if (U_FAILURE(err)) return Collation{};
    icu->ucol_setStrength(c, UCOL_SECONDARY);
    icu->ucol_setAttribute(c, UCOL_NORMALIZATION_MODE, UCOL_ON, &err);  // decomposed and composed forms alike
    return Collation{c, icu->ucol_getSortKey};
  }();
  return collation;
}

// The text as UTF-16; damaged characters become U+FFFD.
void ToUtf16(std::string_view lmbcs, std::u16string* out) {
  out->clear();
  const auto* p = reinterpret_cast<const uint8_t*>(lmbcs.data());
  size_t i = 0;
  while (i < lmbcs.size()) {
    if (p[i] >= 0x20 && p[i] < 0x80) {
      out->push_back(p[i++]);
      continue;
    }
    char32_t cp;
    size_t n = lmbcs::DecodeChar(p + i, lmbcs.size() - i, &cp);
    if (n == 0) n = 1;
    i += n;
    if (cp == lmbcs::kInvalid || cp > 0x10FFFF) cp = 0xFFFD;
    if (cp >= 0x10000) {
      out->push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      // A surrogate unit written as a character of its own is joined with its partner by ICU when they follow
      // each other; a lone one counts as damaged.
      out->push_back(static_cast<char16_t>(cp));
    }
  }
}

}  // namespace

void AppendKey(std::string_view lmbcs, std::string* out) {
  thread_local std::u16string text;
  ToUtf16(lmbcs, &text);
  const Collation& collation = Collator();
  const UCollator* c = collation.collator;
  if (c == nullptr) {  // no collation data: the text's own bytes, zero bytes moved up, still prefix-free
    for (char ch : lmbcs) *out += ch == '\0' ? '\1' : ch;
    *out += '\0';
    return;
  }
  const size_t start = out->size();
  size_t room = text.size() * 4 + 16;
  for (;;) {
    out->resize(start + room);
    const int32_t need = collation.sort_key(c, reinterpret_cast<const UChar*>(text.data()),
                                            static_cast<int32_t>(text.size()),
                                            reinterpret_cast<uint8_t*>(out->data() + start),
                                            static_cast<int32_t>(room));
    if (need <= 0) {  // cannot happen with sound input; keep the key well formed
      out->resize(start);
      *out += '\0';
      return;
    }
    if (static_cast<size_t>(need) <= room) {
      out->resize(start + static_cast<size_t>(need));  // the key's closing zero included
      return;
    }
    room = static_cast<size_t>(need);
  }
}

std::string Key(std::string_view lmbcs) {
  std::string key;
  AppendKey(lmbcs, &key);
  return key;
}

}  // namespace zelto_platform::collation
