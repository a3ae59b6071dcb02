// The chunk's text, font and paragraph changes and the text test: each hands one action to the editing engine.
#include <cstring>

#include "chunk/rtchunki.h"
#include "session/lsxsessi.h"

namespace {

// Turns each text, font, paragraph or highlight request into one AlterRichText call, whose first
// number selects the action, and returns the chunk's status afterwards. The two tests, FontInUse
// and ContainsText, instead prime a session slot before the call and read the answer from it, so
// nothing may touch that slot in between. A null search, replacement or highlight text is refused
// with 20017, while null font or paragraph settings return 0 without reaching the engine.
constexpr NotesStatus kRefused = 20017;
constexpr uint32_t kScopeText = 1, kScopeNonText = 2, kScopeFormula = 4, kScopeHideWhen = 8, kScopeURL = 16,
                   kScopeEverything = 31;

char* Mutable(const char* text) { return const_cast<char*>(text); }

// The replace scope of a scope text (case-sensitive words); no text or an empty one means TEXT.
uint32_t ScopeFlags(const char* scope) {
  if (scope == nullptr || scope[0] == '\0') return kScopeText;
  uint32_t flags = std::strstr(scope, "EVERYTHING") != nullptr ? kScopeEverything : 0;
  if (std::strstr(scope, "NONTEXT")) flags |= kScopeNonText;
  if (std::strstr(scope, "FORMULA")) flags |= kScopeFormula;
  if (std::strstr(scope, "HIDEWHEN")) flags |= kScopeHideWhen;
  if (std::strstr(scope, "URL")) flags |= kScopeURL;
  // "TEXT" also sits inside "NONTEXT", so the character before the first hit decides: "NONTEXT
  // URL" gives 2 + 16 = 18, "TEXT NONTEXT" gives 1 + 2 = 3.
  if (const char* text = std::strstr(scope, "TEXT"))
    if (text == scope || text[-1] != 'N') flags |= kScopeText;
  // A scope that holds none of the words gives 0, not the TEXT default; lower-case "text" does
  // that.
  return flags;
}

}  // namespace

NotesStatus ZeltoRTChunk::ReplaceTextQuick(const char* find, uint16_t findLength, const char* replacement,
                                           uint16_t replacementLength, const char* scope) {
  if (find == nullptr || replacement == nullptr) return kRefused;
  AlterRichText(2392, replacementLength, findLength, ScopeFlags(scope), 0, replacement, Mutable(find), nullptr,
                nullptr);
  return status;
}

NotesStatus ZeltoRTChunk::ChangeFont(const char* font, const char* options, int n) {
  if (font == nullptr) return 0;
  AlterRichText(2363, static_cast<uint32_t>(n), 0, 0, 0, font, Mutable(options), nullptr, nullptr);
  return status;
}

NotesStatus ZeltoRTChunk::ChangeParagraph(const char* settings, const char* options, int n) {
  if (settings == nullptr) return 0;
  AlterRichText(2364, static_cast<uint32_t>(n), 0, 0, 0, settings, Mutable(options), nullptr, nullptr);
  return status;
}

NotesStatus ZeltoRTChunk::Highlight(int n) {
  AlterRichText(2372, static_cast<uint32_t>(n), 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return status;
}

NotesStatus ZeltoRTChunk::HighlightText(const char* text, uint16_t length) {
  if (text == nullptr) return kRefused;
  // A character count; the text is measured when it is 0, and never read past its end.
  const size_t bytes = length == 0 ? std::strlen(text) : strnlen(text, length);
  // The length is held to 16 bits, so a text of 70000 bytes is passed as 65535.
  AlterRichText(2373, 0, static_cast<uint32_t>(bytes > 0xFFFF ? 0xFFFF : bytes), 0, 0, nullptr, Mutable(text),
                nullptr, nullptr);
  return status;
}

int ZeltoRTChunk::FontInUse(const char* font) {
  if (font == nullptr) return 0;
  // Starting from "0" means a run that writes no answer counts as not in use.
  std::strcpy(session->scratch1, "0");
  AlterRichText(2368, 0, 0, 0, 0, font, nullptr, nullptr, nullptr);
  return std::strcmp(session->scratch1, "1") == 0 ? 1 : 0;
}

int ZeltoRTChunk::ContainsText() {
  sessionglobals_info* g = session->globals;
  if (g == nullptr) return 0;
  // Cleared first, or matches counted by an earlier run would make an empty chunk look filled.
  g->match_count = 0;
  AlterRichText(2305, 2305, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return g->match_count > 0 ? 1 : 0;
}
