// Context functions of a compiled formula replaced by fixed answers.
#include "builders/formulacontext.h"

#include <cstring>
#include <string>
#include <strings.h>

#include "platform/formula/formula.h"
#include "session/nocase.h"

namespace {

struct ContextFunction {
  const char* name;
  // One matching bit is enough for "@Yes"; a function with several bits does not need them all.
  uint32_t bits;
};
constexpr ContextFunction kContextFunctions[] = {
    {"@IsNewDoc", 0x02},        {"@IsDocBeingLoaded", 0x04}, {"@IsDocBeingRecalculated", 0x08},
    {"@IsDocBeingMailed", 0x10}, {"@IsDocBeingSaved", 0x20},  {"@IsDocBeingEdited", 0x30},
};

bool At(const std::string& text, size_t at, const char* word) {
  const size_t n = std::strlen(word);
  // The length is checked first, so the comparison never reads past the end of the text.
  return at + n <= text.size() && NoCaseCmpN(text.data() + at, word, n) == 0;
}

}  // namespace

uint16_t RewriteFormulaContext(const char* thisName, uint32_t contextFlags, int /*selection*/, char* buffer,
                               uint16_t length, uint32_t capacity) {
  // The mask covers every low bit but 0x40, so a call with 0x40 alone leaves the formula
  // untouched.
  if ((contextFlags & kFormulaContextMask) == 0 || buffer == nullptr || length == 0) return length;
  DHANDLE textHandle = NULLHANDLE;
  WORD textLength = 0;
  if (NotesDecompileFormula(buffer, length, &textHandle, &textLength) != 0) return length;
  const char* source = static_cast<const char*>(NotesLockHandle(textHandle));
  // Copied by length into an own string, so that the handle can be freed at once, whatever happens
  // later.
  std::string text = source != nullptr ? std::string(source, textLength) : std::string();
  if (source != nullptr) NotesUnlockHandle(textHandle);
  NotesFreeHandle(textHandle);
  if (text.empty()) return length;

  bool replaced = false;
  // The field's own name; scanning goes on after the inserted text, so a name that spells a function is not
  // expanded again.
  if ((contextFlags & 0x80) != 0 && thisName != nullptr && thisName[0] != '\0') {
    // "@ThisName" becomes a text constant and "@ThisValue" the bare name, which the formula reads
    // as a field. With thisName Total, "@ThisName + @ThisValue" becomes "\"Total\" + Total".
    const std::string quoted = "\"" + std::string(thisName) + "\"";
    for (size_t at = 0; at < text.size();) {
      const char* insert = nullptr;
      size_t removed = 0;
      if (At(text, at, "@ThisName")) {
        insert = quoted.c_str();
        removed = 9;
      } else if (At(text, at, "@ThisValue")) {
        insert = thisName;
        removed = 10;
      }
      if (insert == nullptr) {
        ++at;
        continue;
      }
      text.replace(at, removed, insert);
      at += std::strlen(insert);
      replaced = true;
    }
  }
  // The search goes on one character after the "@" just handled, so an inserted "@Yes" or "@No" is
  // not looked at again.
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1)) {
    for (const ContextFunction& f : kContextFunctions) {
      if (!At(text, at, f.name)) continue;
      const char* answer = (contextFlags & f.bits) != 0 ? "@Yes" : "@No";
      text.replace(at, std::strlen(f.name), answer);
      replaced = true;
      break;
    }
  }
  if (!replaced) return length;

  DHANDLE compiled = NULLHANDLE;
  WORD compiledLength = 0;
  if (NotesCompileFormula(text.data(), static_cast<DWORD>(text.size()), &compiled, &compiledLength, nullptr) != 0)
    return length;
  const void* bytes = NotesLockHandle(compiled);
  uint16_t result = length;
  // The answers change the compiled length, which may grow. The buffer is touched only here, once
  // the whole result is known to fit.
  if (bytes != nullptr && compiledLength != 0 && compiledLength <= capacity) {
    std::memcpy(buffer, bytes, compiledLength);
    result = compiledLength;
  }
  if (bytes != nullptr) NotesUnlockHandle(compiled);
  NotesFreeHandle(compiled);
  return result;
}
