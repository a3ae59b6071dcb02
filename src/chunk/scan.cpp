/*
 * Walks an item's loaded records once, from the first, and returns the instance number of the
 * first element whose name, label, text or font matches. Two counters run side by side: the record
 * number, which is tested against the window, and the element count, which is the result. Elements
 * outside the window are still counted, so the result is a position in the whole list. A
 * CDBEGIN/CDEND pair counts as one element together with the records inside it. The chunk supplies
 * the list, the charset and the search options, and counting starts at 1, which leaves 0 free to
 * mean no match.
 */
#include "chunk/scan.h"

#include <cstring>

#include "chunk/chunkdef.h"
#include "chunk/rtchunki.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/records/recordkinds.h"
#include "richtext/cdlist.h"
#include "richtext/itemcopy.h"
#include "richtext/rtitemi.h"
#include "richtext/textsearch.h"

namespace {

// Leaves out untouched when the two bytes do not lie inside the record, so callers must test the
// result or preset the value.
bool Read16(const cdrecord_info* n, uint32_t off, uint16_t* out) {
  if (n->data == nullptr || !le::Fits(n->length, off, 2)) return false;
  *out = le::U16(n->data, off);
  return true;
}

// The signature a CDBEGIN or CDEND names, 0 when the record is too short.
uint16_t BracketOf(const cdrecord_info* n) {
  uint16_t named = 0;
  return Read16(n, offsetof(CDBEGIN, Signature), &named) ? named : 0;
}

// With bounds 5 and 9, the inside mode accepts records 5 to 9 and the after mode accepts 10
// onward, ignoring low. Any other mode accepts nothing.
bool InWindow(int mode, uint32_t low, uint32_t high, uint32_t number) {
  if (mode == kScanInsideWindow) return number >= low && number <= high;
  return mode == kScanAfterWindow && number > high;
}

// Does not load anything: an item whose records are not loaded yields null, which both scans
// answer with 0.
const cdlist_info* LoadedList(ZeltoRTChunk* chunk) {
  if (chunk == nullptr || chunk->item == nullptr || chunk->item->state == nullptr) return nullptr;
  return chunk->item->state->loaded;
}

NotesCharsetInfo Lmbcs(ZeltoRTChunk* chunk) {
  return chunk->session != nullptr && chunk->session->globals != nullptr ? chunk->session->globals->lmbcs_charset
                                                                        : NotesCharsetInfo{};
}

// The identifier of a CDIDNAME when it lies wholly inside the record.
bool IdOf(const cdrecord_info* n, const char** text, uint16_t* length) {
  uint16_t idLength = 0;
  if (!Read16(n, offsetof(CDIDNAME, IdLength), &idLength)) return false;
  // The length comes from the record itself, so it is checked against the record's size before a
  // pointer is handed out. That pointer aims into the record and the text has no terminator.
  if (!le::Fits(n->length, sizeof(CDIDNAME), idLength)) return false;
  *text = reinterpret_cast<const char*>(n->data) + sizeof(CDIDNAME);
  *length = idLength;
  return true;
}

// A button's label: the bytes after its fixed part, without trailing zero bytes.
bool LabelOf(const cdrecord_info* n, const char** text, uint16_t* length) {
  // A label made only of zero bytes still succeeds, with length 0. This test also keeps the
  // subtraction below from wrapping.
  if (n->data == nullptr || n->length < sizeof(CDBUTTON)) return false;
  uint32_t size = n->length - static_cast<uint32_t>(sizeof(CDBUTTON));
  const char* label = reinterpret_cast<const char*>(n->data) + sizeof(CDBUTTON);
  while (size > 0 && label[size - 1] == '\0') --size;
  *text = label;
  *length = static_cast<uint16_t>(size > 0xFFFF ? 0xFFFF : size);
  return true;
}

}  // namespace

uint32_t ScanForNamedChunk(ZeltoRTChunk* chunk, int windowMode, uint32_t low, uint32_t high, const char* name,
                           uint16_t nameLength, uint16_t matchMode, int kind, void* /*extra*/) {
  if (low == 0 || high == 0 || name == nullptr) return 0;
  uint16_t element = 0;
  switch (kind) {
    case CHUNK_TABLE: element = SIG_CD_PRETABLEBEGIN; break;
    case CHUNK_BUTTON: element = SIG_CD_BUTTON; break;
    case CHUNK_LAYER: element = SIG_CD_LAYER; break;
    default: return 0;  // kinds without a name of their own are not searched
  }
  const cdlist_info* list = LoadedList(chunk);
  if (list == nullptr) return 0;
  if (nameLength == 0) nameLength = static_cast<uint16_t>(strnlen(name, 0xFFFF));
  const NotesCharsetInfo charset = Lmbcs(chunk);

  uint32_t count = 0;
  uint32_t number = 0;
  int inPair = 0;           // inside a CDBEGIN/CDEND pair of the element
  bool remembered = false;  // an element was counted and its name record is still to come
  for (const cdrecord_info* n = list->first; n != nullptr; n = n->next) {
    ++number;
    const uint16_t sig = n->signature;
    if (sig == SIG_CD_BEGIN && BracketOf(n) == element) {
      // The bracket itself is counted, so the element's own record inside it must not be: a
      // CDBEGIN for a button followed by its CDBUTTON gives 1, not 2.
      ++inPair;
      ++count;
      remembered = true;
      continue;
    }
    if (sig == SIG_CD_END && BracketOf(n) == element) {
      // An end without a begin must not drive the depth below 0, or later bare elements would go
      // uncounted.
      if (inPair > 0) --inPair;
      remembered = false;
      continue;
    }
    // There is no continue here because a button's own record also carries its label, which is
    // read further down in the same pass.
    if (sig == element && inPair == 0) {
      ++count;
      remembered = true;
    }
    if (!remembered) continue;
    const char* text = nullptr;
    uint16_t length = 0;
    bool named = false;
    if (kind == CHUNK_BUTTON) {
      named = sig == SIG_CD_BUTTON && LabelOf(n, &text, &length);
    } else {
      named = sig == SIG_CD_IDNAME && IdOf(n, &text, &length);
    }
    if (!named) continue;
    // Cleared before the window test, so the first name record settles the element even when it
    // lies outside the window or does not match.
    remembered = false;
    // The number tested is that of the record holding the name or label, not that of the record
    // where the element began.
    if (!InWindow(windowMode, low, high, number)) continue;
    uint16_t matched = 0;
    if (MatchTextByMode(text, length, name, nameLength, matchMode, chunk->text_wildcards, chunk->case_sensitive,
                        chunk->accent_sensitive, chunk->search_word_boundaries, chunk->regular_expression, &matched,
                        charset)) {
      return count;
    }
  }
  return 0;
}

uint32_t ScanForTextChunk(ZeltoRTChunk* chunk, int windowMode, uint32_t low, uint32_t high, const char* text,
                          uint16_t textLength, uint16_t matchMode, const fontspec_info* spec,
                          const fontspecflags_info* mask) {
  if (static_cast<uint16_t>(low) == 0 || static_cast<uint16_t>(high) == 0) return 0;
  const cdlist_info* list = LoadedList(chunk);
  if (list == nullptr) return 0;
  if (text != nullptr && textLength == 0) textLength = static_cast<uint16_t>(strnlen(text, 0xFFFF));
  const NotesCharsetInfo charset = Lmbcs(chunk);
  fontspecflags_info none{};

  uint32_t count = 0;
  uint32_t number = 0;
  int inPair = 0;
  // A colour holds until the next text bracket begins or ends, while an effect font serves only
  // the record directly after it. That is why the branches below clear the two at different
  // points.
  bool hasColor = false;
  COLOR_VALUE pairColor{};
  bool hasEffect = false;
  FONTID effectFont{};
  for (const cdrecord_info* n = list->first; n != nullptr; n = n->next) {
    ++number;
    const uint16_t sig = n->signature;
    // Right-to-left runs (CDBIDI_TEXT, their effect records and brackets) are text runs like CDTEXT ones: the
    // chunk definitions count both kinds as one series, and so does the scan.
    if (sig == SIG_CD_BEGIN && IsTextRunRecord(BracketOf(n))) {
      ++inPair;
      ++count;
      hasColor = false;
      hasEffect = false;
      continue;
    }
    if (sig == SIG_CD_END && IsTextRunRecord(BracketOf(n))) {
      if (inPair > 0) --inPair;
      hasColor = false;
      hasEffect = false;
      continue;
    }
    if (IsTextEffectRecord(sig)) {
      // An effect record that is too short also cancels any earlier effect still waiting.
      hasEffect = n->data != nullptr && n->length >= sizeof(CDTEXTEFFECT);
      if (hasEffect) std::memcpy(&effectFont, n->data + offsetof(CDTEXTEFFECT, FontID), sizeof effectFont);
      continue;
    }
    if (sig == SIG_CD_COLOR && inPair > 0) {
      hasColor = n->data != nullptr && n->length >= sizeof(CDCOLOR);
      if (hasColor) std::memcpy(&pairColor, n->data + offsetof(CDCOLOR, Color), sizeof pairColor);
      hasEffect = false;
      continue;
    }
    if (!IsTextRunRecord(sig)) {
      hasEffect = false;
      continue;
    }
    // Runs inside a bracket share its number. A bare run, a bracket with two runs and another bare
    // run are numbered 1, 2, 2 and 3.
    if (inPair == 0) ++count;
    const bool useEffect = hasEffect;
    // Used up before the window test, so a run that is skipped cannot pass its effect font on to
    // the next one.
    hasEffect = false;
    if (!InWindow(windowMode, low, high, number)) continue;
    // Right-to-left runs are read with the CDTEXT layout too, both for the font and for where the
    // text starts.
    if (n->data == nullptr || n->length < sizeof(CDTEXT)) continue;
    FONTID font{};
    if (useEffect) {
      font = effectFont;
    } else {
      std::memcpy(&font, n->data + offsetof(CDTEXT, FontID), sizeof font);
    }
    if (spec != nullptr &&
        !MatchFontSpecWithColor(font, hasColor ? &pairColor : nullptr, spec, mask != nullptr ? mask : &none)) {
      continue;
    }
    // Without a text condition the window and font tests alone decide.
    if (matchMode < 1 || matchMode > 4 || text == nullptr) return count;
    const char* run = reinterpret_cast<const char*>(n->data) + sizeof(CDTEXT);
    const uint32_t runLength32 = n->length - static_cast<uint32_t>(sizeof(CDTEXT));
    const uint16_t runLength = static_cast<uint16_t>(runLength32 > 0xFFFF ? 0xFFFF : runLength32);
    bool passes = false;
    // Looking for "ab" at the end of "abcab": the first hit covers 0 to 2 and fails, the search
    // resumes at 1, and the next hit covers 3 to 5, which is the run's length, so it passes.
    for (uint16_t from = 0; from <= runLength && !passes;) {
      uint16_t matched = 0;
      int32_t at = FindWildcardText(run + from, static_cast<uint16_t>(runLength - from), text, textLength,
                                    chunk->text_wildcards, chunk->case_sensitive, chunk->accent_sensitive,
                                    chunk->search_word_boundaries, chunk->regular_expression, &matched, charset);
      if (at < 0) break;
      const uint32_t start = from + static_cast<uint32_t>(at);
      const uint32_t end = start + matched;
      switch (matchMode) {
        case 1: passes = start == 0 && end == runLength; break;
        case 2: passes = start == 0; break;
        case 3: passes = end == runLength; break;
        default: passes = true; break;
      }
      if (matchMode != 3 || passes) break;  // only an end match looks further along the run
      from = static_cast<uint16_t>(start + 1);
      // In a run of 65535 bytes a hit at the very end makes the 16-bit from wrap to 0. Leaving
      // here stops the search from starting over.
      if (start + 1 > runLength) break;
    }
    if (passes) return count;
  }
  return 0;
}
