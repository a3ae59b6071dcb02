// Caption fonts of attachment icons (see iconfont.h).
#include "media/iconfont.h"

#include <cstdlib>
#include <cstring>

#include "platform/api.h"
#include "platform/text/charset.h"
#include "session/lsxsessi.h"
#include "session/property.h"

const char* const kIconFontDefault = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const kIconFontCJK = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
const char* const kIconFontThai = "/usr/share/fonts/truetype/tlwg/Garuda.ttf";

namespace {

constexpr size_t kFontChars = kIconFontSize - 1;

// The option's value, or notes.ini's when the option is absent (at most limit characters). False when neither
// is set.
bool Setting(const char* options, const char* key, const char* iniName, char* buffer, uint16_t limit) {
  if (GetPropertyValue(options, key, buffer, limit)) return true;
  buffer[0] = '\0';
  return NotesIniGetText(iniName, buffer, static_cast<uint16_t>(limit + 1)) > 0;
}

// LMBCS group of the first character longer than one byte; 0 when there is none.
unsigned CaptionGroup(LSXLsiSession* session, const char* caption) {
  NotesCharsetInfo info = session != nullptr && session->globals != nullptr ? session->globals->lmbcs_charset : 0;
  if (info == 0) info = NotesGetLmbcsCharset();
  const auto* p = reinterpret_cast<const uint8_t*>(caption);
  size_t left = std::strlen(caption);
  while (left > 0) {
    uint16_t bytes = 0;
    const auto avail = static_cast<uint16_t>(left > 0xFFFE ? 0xFFFE : left);
    if (NotesCharBytes(info, p, avail, 1, &bytes) != 0 || bytes == 0) return 0;
    if (bytes > 1) return p[0];
    p += bytes;
    left -= bytes;
  }
  return 0;
}

// The caption font of an LMBCS group; null when the group has none of its own.
const char* GroupFont(unsigned group) {
  if (group >= 1 && group <= 5) return kIconFontDefault;
  if (group == 11) return kIconFontThai;
  if (group >= 16 && group <= 19) return kIconFontCJK;
  return nullptr;
}

void CopyFont(char* font, const char* path) {
  const size_t n = strnlen(path, kFontChars);
  std::memmove(font, path, n);
  font[n] = '\0';
}

}  // namespace

int GetIconCaptionFont(LSXLsiSession* session, const char* caption, const char* options, int full, char* font,
                       uint32_t* pointSize) {
  if (font == nullptr || pointSize == nullptr) return 0;
  char value[kIconFontSize];  // a local buffer: the option text may itself lie in a session scratch buffer
  bool chosen = false;
  if (full && Setting(options, "IconFont=", "DrovantixIconFont", value, kFontChars) && value[0] != '\0') {
    CopyFont(font, value);
    chosen = true;
  }
  if (!chosen) {
    const char* path = caption != nullptr ? GroupFont(CaptionGroup(session, caption)) : nullptr;
    if (path == nullptr && full) path = kIconFontDefault;
    if (path != nullptr) CopyFont(font, path);
  }
  if (!full) return 1;
  uint32_t size = 12;
  if (Setting(options, "IconPtSize=", "DrovantixIconPtSize", value, 3)) {
    const long n = std::strtol(value, nullptr, 10);
    if (n > 72) {
      size = 72;
    } else if (n == 0) {
      size = 12;
    } else if (n < 8) {
      size = 8;
    } else {
      size = static_cast<uint32_t>(n);
    }
  }
  *pointSize = size;
  return 1;
}
