// Font specs: parse, apply, match and describe.
#include "richtext/fontspec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/records/le.h"
#include "richtext/fonttable.h"
#include "richtext/rtitemi.h"
#include "session/colors.h"
#include "session/property.h"

namespace {

// A longer font text is cut to its first 99 characters. The buffers that hold a font text or a
// name taken from one add one more byte for the terminator.
constexpr size_t kFontTextMax = 99;

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsHexDigit(char c) { return IsDigit(c) || (Upper(c) >= 'A' && Upper(c) <= 'F'); }

// Offset of the first occurrence of word in text without regard to ASCII case, or -1 (also for an empty word).
long FindNoCase(const char* text, const char* word) {
  if (word[0] == '\0') return -1;
  const char* at = FindTextNoCase(text, word);
  return at != nullptr ? static_cast<long>(at - text) : -1;
}

// The first occurrence counts only when no letter stands before it (and, for a whole word, after it).
long FindWordAt(const char* text, const char* word, bool wholeWord) {
  // Just one occurrence is looked at. In "XBOLD BOLD" the first hit follows a letter, so the
  // result is -1 and the second word is not tried.
  long pos = FindNoCase(text, word);
  if (pos < 0) return -1;
  if (pos > 0 && IsLetter(text[pos - 1])) return -1;
  // The index reaches the terminator at the furthest, because the match lies inside the text. Only
  // letters count as neighbours: "+BOLD" and "BOLD," pass, while "BOLDFACE" fails for a whole
  // word.
  if (wholeWord && IsLetter(text[pos + static_cast<long>(std::strlen(word))])) return -1;
  return pos;
}

// ---- numbers of a font text ----

// Decimal number at p (digits only); *end past it.
uint32_t ReadDecimal(const char* p, const char** end) {
  uint32_t v = 0;
  while (IsDigit(*p)) {
    // Once the value has reached 100000, further digits are passed over but not added, so the
    // number cannot overflow. "1234567" gives 123456, and the largest possible result is 999999.
    if (v < 100000) v = v * 10 + static_cast<uint32_t>(*p - '0');
    ++p;
  }
  *end = p;
  return v;
}

// ---- parsing ----

// A text of three or six hexadecimal digits and nothing else ("120", "ABCDEF").
bool IsBareHexNumber(const char* text) {
  const size_t n = std::strlen(text);
  if (n != 3 && n != 6) return false;
  for (size_t i = 0; i < n; ++i)
    if (!IsHexDigit(text[i])) return false;
  return true;
}

// One style word and the attribute bits it stands for. Without wholeWord, letters may follow the
// word, so "ITALICS" counts as ITALIC.
struct AttributeKeyword {
  const char* word;
  bool wholeWord;
  uint8_t bits;
  bool scriptAdd;  // "+" also puts 0x80 into the removal bits
};

// The rows that are not whole words also accept the longer forms DescribeFontID writes, such as
// "Strikethrough", "Shadowed" and "Embossed". The order of the rows does not matter, since
// ParseOne tests them all and ORs their bits.
constexpr AttributeKeyword kAttributeKeywords[] = {
    {"BOLD", true, 0x01, false},        {"ITALIC", false, 0x02, false},   {"UNDERLINE", false, 0x04, false},
    {"STRIKE", false, 0x08, false},     {"SUPERSCRIPT", true, 0x10, true}, {"SUBSCRIPT", true, 0x20, true},
    {"EMBOSS", false, 0x90, false},     {"EXTRUDE", false, 0xA0, false},  {"SHADOW", false, 0x80, false},
};

// One colour-flag word. bits go into effects_add or effects_remove, and clearedOnRemove is what a
// "-" takes out of color_value.Flags.
struct EffectKeyword {
  const char* word;
  uint16_t bits;
  uint16_t clearedOnRemove;
};

// SYSTEMCOLOR is 0x0008 together with the RGB flag 0x0001. Its removal takes only 0x0008 out of
// color_value.Flags, so an RGB flag there survives.
constexpr EffectKeyword kEffectKeywords[] = {
    {"HIGHLIGHTYELLOW", 0x8000, 0x8000},
    {"HIGHLIGHTPINK", 0x4000, 0x4000},
    {"HIGHLIGHTBLUE", 0x2000, 0x2000},
    {"SYSTEMCOLOR", 0x0009, 0x0008},
};

// Fills one spec and its flags from one text. Both must arrive zeroed, as ParseFontString leaves
// them, because many bits are OR-ed in and a part that is not found is not written. The steps run
// from face to numbers, colour name, keywords and PLAIN, and later ones rely on or override
// earlier ones.
void ParseOne(const char* input, ZeltoRTItem* item, fontspec_info* s, fontspecflags_info* f) {
  char text[kFontTextMax + 1];
  std::strncpy(text, input, kFontTextMax);
  // strncpy writes no terminator when the input has 99 characters or more.
  text[kFontTextMax] = '\0';

  // Generic families, case-sensitive.
  if (std::strstr(text, "sans-serif") != nullptr) {
    // Tested before "serif", which is contained in "sans-serif" and would otherwise give face 0
    // instead of 1.
    s->face = 1;
    f->face = 1;
  } else if (std::strstr(text, "serif") != nullptr || std::strstr(text, "cursive") != nullptr ||
             std::strstr(text, "fantasy") != nullptr) {
    s->face = 0;
    f->face = 1;
  } else if (std::strstr(text, "monospace") != nullptr) {
    s->face = 4;
    f->face = 1;
  }

  // The comparisons with "RGB" and "COLOR" below are case-sensitive and need capitals. The generic
  // families above are matched in lower case, so their test has to come before this line.
  for (char* p = text; *p != '\0'; ++p) *p = Upper(*p);

  // Face names of the item's table: the longest found wins; an equal length does not replace an earlier one.
  if (item != nullptr && item->state != nullptr) {
    const rtitem_info* st = item->state;
    size_t best = 0;
    uint16_t count = st->face_count < kFaceTableSize ? st->face_count : kFaceTableSize;
    for (uint16_t i = 0; i < count; ++i) {
      size_t n = strnlen(st->faces[i].name, sizeof st->faces[i].name);
      if (n == 0 || n <= best) continue;
      // A stored name may fill its field without a terminator, so it is copied into a buffer one
      // byte longer before it is searched for.
      char name[sizeof st->faces[i].name + 1];
      std::memcpy(name, st->faces[i].name, n);
      name[n] = '\0';
      if (FindNoCase(text, name) >= 0) {
        best = n;
        // A face from the item's table replaces a generic family found above.
        s->face = st->faces[i].face;
        f->face = 1;
      }
    }
  }

  // Numbers: sizes, and palette indexes after COLOR; runs after RGB, "," and "#" are skipped.
  bool colorByNumber = false;
  // Walks over the runs of digits. In "COLOR5 14" the 5 follows COLOR and becomes the palette
  // index, then 14 becomes the point size. When several numbers qualify as a size, the last one
  // stays.
  for (size_t i = 0; text[i] != '\0';) {
    if (!IsDigit(text[i])) {
      ++i;
      continue;
    }
    const char* end = nullptr;
    uint32_t v = ReadDecimal(text + i, &end);
    bool skip = (i >= 3 && std::memcmp(text + i - 3, "RGB", 3) == 0) ||
                (i >= 1 && (text[i - 1] == ',' || text[i - 1] == '#'));
    if (!skip) {
      if (i >= 5 && std::memcmp(text + i - 5, "COLOR", 5) == 0) {
        s->color = static_cast<uint8_t>(v);
        f->color = 1;
        colorByNumber = true;
      } else if (v >= 1 && v <= 200) {
        s->size = static_cast<uint8_t>(v);
        f->size = 1;
      }
    }
    // Goes on behind the whole run, so the tail of "120" is not read again as 20.
    i = static_cast<size_t>(end - text);
  }

  // A bare number is a point size, never a colour: hexadecimal colour values need their "#" in a font text.
  if (!colorByNumber && !IsBareHexNumber(text)) {
    uint16_t index = 0;
    uint32_t value = 0;
    // A colour name supplies both the palette index and the rgb value. A COLOR number leaves rgb
    // at 0, which ApplyFontSpecToTextRun takes as a palette colour alone when the index is not 0.
    if (ParseColorName(text, &index, &value, nullptr) == 0) {
      s->color = static_cast<uint8_t>(index);
      s->rgb = value;
      f->color = 1;
    }
  }

  // Attribute keywords: the character before the first occurrence decides set, add ("+") or remove ("-").
  s->attributes = 0;
  for (const AttributeKeyword& k : kAttributeKeywords) {
    long pos = FindWordAt(text, k.word, k.wholeWord);
    if (pos < 0) continue;
    // "BOLD ITALIC" gives attributes 0x03, "+BOLD" gives attributes_add 0x01 and "-BOLD" gives
    // attributes_remove 0x01. The three groups have separate flags, so one text can mix them.
    char prefix = pos > 0 ? text[pos - 1] : '\0';
    if (prefix == '+') {
      s->attributes_add |= k.bits;
      if (k.scriptAdd) {
        s->attributes_remove |= 0x80;
      }
      f->attributes_add = 1;
    } else if (prefix == '-') {
      s->attributes_remove |= k.bits;
      f->attributes_remove = 1;
    } else {
      s->attributes |= k.bits;
      f->attributes = 1;
    }
  }

  for (const EffectKeyword& k : kEffectKeywords) {
    long pos = FindWordAt(text, k.word, false);
    if (pos < 0) continue;
    char prefix = pos > 0 ? text[pos - 1] : '\0';
    if (prefix == '-') {
      s->effects_remove |= k.bits;
      s->color_value.Flags = static_cast<uint16_t>(s->color_value.Flags & ~k.clearedOnRemove);
      f->effects_remove = 1;
    } else {
      // The bits are recorded in both places whether or not a "+" is given. The flag set below
      // tells the callers which reading is meant: effects_set for a bare word, effects_add for one
      // with "+".
      s->effects_add |= k.bits;
      s->color_value.Flags |= k.bits;
      if (prefix == '+') {
        f->effects_add = 1;
      } else {
        f->effects_set = 1;
      }
    }
  }

  // Has to follow the keyword loops, because it wipes what they collected: "BOLD PLAIN" ends with
  // attributes 0 and the flag set. Added attributes are left alone, so "PLAIN +BOLD" ends as bold
  // only.
  if (FindWordAt(text, "PLAIN", true) >= 0) {
    s->attributes = 0;
    f->attributes = 1;
    s->color_value.Flags = static_cast<uint16_t>(s->color_value.Flags & ~kRunHighlightMask);
    f->effects_set = 1;
    // 0xE000 is the three highlight bits together. ApplyFontSpecToTextRun only ORs in the effects
    // that are set, so an existing highlight goes away through this removal.
    s->effects_remove |= 0xE000;
    f->effects_remove = 1;
  }
}

// The three effects share bit 0x80 and are told apart by the script bits beside it. Shadow has
// neither of them, emboss also has 0x10 and extrude also has 0x20, hence the wider mask 0xB0 for
// shadow.
bool HasShadow(uint8_t a) { return (a & 0xB0) == 0x80; }
bool HasEmboss(uint8_t a) { return (a & 0x90) == 0x90; }
bool HasExtrude(uint8_t a) { return (a & 0xA0) == 0xA0; }

// Keeps a removal from destroying a different effect or script setting that shares its bits.
uint8_t AdjustRemoval(uint8_t current, uint8_t mask) {
  // "Plain" here means a script bit without 0x80, so a real subscript or superscript and not part
  // of extrude or emboss.
  bool subPlain = (current & 0xA0) == 0x20;
  bool superPlain = (current & 0x90) == 0x10;
  bool askEmboss = (mask & 0x90) == 0x90;
  bool askExtrude = (mask & 0xA0) == 0xA0;
  bool askShadow = (mask & 0xB0) == 0x80;
  bool askSuperAlone = (mask & 0x90) == 0x10;
  bool askSubAlone = (mask & 0xA0) == 0x20;
  uint8_t keep = 0;
  // The first case that applies decides which bits of the mask are spared. Removing extrude (0xA0)
  // from a subscript run (0x20) keeps 0xA0 and so removes nothing; without this the subscript
  // would be lost.
  if (subPlain && askExtrude) {
    keep = 0xA0;
  } else if (superPlain && askEmboss) {
    keep = 0x90;
  } else if (HasShadow(current) && askEmboss) {
    keep = 0x90;
  } else if (HasShadow(current) && askExtrude) {
    keep = 0xA0;
  } else if (HasEmboss(current) && askSuperAlone) {
    keep = 0x10;
  } else if (HasEmboss(current) && askShadow) {
    keep = 0x80;
  } else if (HasEmboss(current) && askExtrude) {
    keep = 0xA0;
  } else if (HasExtrude(current) && askSubAlone) {
    keep = 0x20;
  } else if (HasExtrude(current) && askShadow) {
    keep = 0x80;
  } else if (HasExtrude(current) && askEmboss) {
    keep = 0x90;
  }
  // Unrelated bits of the mask still take effect. With attributes 0x81 and mask 0x91, 0x90 is
  // spared and 0x01 returned, so bold goes and the shadow stays.
  return static_cast<uint8_t>(mask & ~keep);
}

uint32_t RunRgb(const COLOR_VALUE& c) { return ColorValueToRGB(c); }

// Appends text to out within its capacity.
void Append(char* out, size_t outSize, const char* text) {
  size_t used = std::strlen(out);
  // Nothing is written when only the terminator's byte is left. Otherwise a text that is too long
  // is cut and out stays terminated; out must hold a terminated text on entry.
  if (used + 1 >= outSize) return;
  std::snprintf(out + used, outSize - used, "%s", text);
}

}  // namespace

// "#rrggbb" is seven characters, which with the terminator makes the 8 bytes passed as the size.
void FormatPaletteColorHex(uint16_t index, char* out) { FormatNotesColor(index, out, 8, kColorStyleHex); }

namespace {

// A word of a font text that is no part of a face name: a number or size ("12", "12pt"), a prefixed style word,
// a "#" value, a style or effect keyword, a colour word or form, or a generic family.
bool IsFontWordNotFace(const char* word) {
  if (word[0] == '+' || word[0] == '-' || word[0] == '#') return true;
  for (const char* p = word; *p != '\0'; ++p)
    if (IsDigit(*p)) return true;
  static const char* const kWholeWords[] = {"BOLD", "SUPERSCRIPT", "SUBSCRIPT", "PLAIN", "SYSTEMCOLOR", "RGB",
                                            "RGBA", "COLOR", "SANS-SERIF", "SERIF", "CURSIVE", "FANTASY",
                                            "MONOSPACE", "TRANSPARENT"};
  // A match at offset 0 with equal length means the whole word is equal, so "BOLDFACE" can still
  // be part of a face name.
  for (const char* w : kWholeWords)
    if (FindNoCase(word, w) == 0 && std::strlen(word) == std::strlen(w)) return true;
  static const char* const kWordStarts[] = {"ITALIC", "UNDERLINE", "STRIKE", "EMBOSS", "EXTRUDE", "SHADOW",
                                            "HIGHLIGHT", "RGB("};
  for (const char* w : kWordStarts)
    if (FindNoCase(word, w) == 0) return true;
  uint16_t index = 0;
  uint32_t value = 0;
  // Words with a digit have already returned, so the hexadecimal test catches words of letters
  // alone, such as "ABC". The index and value from ParseColorName are not used.
  return IsBareHexNumber(word) || ParseColorName(word, &index, &value, nullptr) == 0;
}

// The face a font text names: the longest canonical face name in it, else its words that are no other part of a
// font text, joined by blanks. Empty when there are none.
void FaceNameOfFontText(const char* text, char* out, size_t outSize) {
  out[0] = '\0';
  size_t best = 0;
  for (const char* name : kCanonicalFaceNames) {
    const size_t n = std::strlen(name);
    // A canonical name is looked for anywhere in the text, and only a strictly longer one replaces
    // the one already held.
    if (n > best && FindNoCase(text, name) >= 0) {
      best = n;
      std::snprintf(out, outSize, "%s", name);
    }
  }
  if (best != 0) return;
  char copy[kFontTextMax + 1];
  // strtok_r writes terminators into the text it splits, so it works on a copy.
  std::snprintf(copy, sizeof copy, "%s", text);
  size_t used = 0;
  char* save = nullptr;
  for (char* word = strtok_r(copy, " ,;\t", &save); word != nullptr; word = strtok_r(nullptr, " ,;\t", &save)) {
    if (IsFontWordNotFace(word)) continue;
    const int written = std::snprintf(out + used, outSize - used, "%s%s", used != 0 ? " " : "", word);
    // snprintf returns the length it wanted to write, so a result that reaches the room left means
    // the word was cut. Stopping here keeps used below outSize, and the subtraction above cannot
    // wrap.
    if (written < 0 || static_cast<size_t>(written) >= outSize - used) break;
    used += static_cast<size_t>(written);
  }
}

}  // namespace

uint8_t AddFontTextFace(ZeltoRTItem* item, const char* text) {
  if (item == nullptr || item->state == nullptr || !item->connected || text == nullptr || text[0] == '\0') return 0;
  fontspec_info spec[2];
  fontspecflags_info flags[2];
  // The text is parsed first only to see whether it already yields a face, either a generic family
  // or one in the item's table. In that case nothing is added.
  if (ParseFontString(text, nullptr, item, spec, flags) != 0 || flags[0].face != 0) return 0;
  char name[kFontTextMax + 1];
  FaceNameOfFontText(text, name, sizeof name);
  if (name[0] == '\0') return 0;
  return item->DefineFont(name);
}

NotesStatus ParseFontString(const char* first, const char* second, ZeltoRTItem* item, fontspec_info spec[2],
                            fontspecflags_info flags[2]) {
  // Both entries are cleared before the null check, so the caller finds empty specs after 0x404
  // too. The arrays must have two elements even when there is no second text.
  std::memset(spec, 0, 2 * sizeof(fontspec_info));
  std::memset(flags, 0, 2 * sizeof(fontspecflags_info));
  if (first == nullptr) return 0x404;
  if (first[0] != '\0') ParseOne(first, item, &spec[0], &flags[0]);
  if (second != nullptr && second[0] != '\0') ParseOne(second, item, &spec[1], &flags[1]);
  return 0;
}

NotesStatus ApplyFontSpec(FONTID* font, uint32_t* color, uint16_t* colorFlags, const fontspec_info* spec,
                          const fontspecflags_info* flags) {
  if (font == nullptr || spec == nullptr || flags == nullptr) return 0;
  if (flags->face) font->Face = spec->face;
  if (flags->size) font->PointSize = spec->size;
  if (flags->color) {
    font->Color = spec->color;
    if (color != nullptr) *color = spec->rgb;
  }
  // The highlights replace the caller's flags and are not OR-ed in. The mask drops the RGB and
  // system colour bits.
  if (flags->effects_set && colorFlags != nullptr) {
    *colorFlags = static_cast<uint16_t>(spec->color_value.Flags & kRunHighlightMask);
  }
  // Exact attributes come first, then additions, then removals. "BOLD +ITALIC" on a font with 0x04
  // gives 0x01 and then 0x03.
  if (flags->attributes) font->Attrib = spec->attributes;
  if (flags->attributes_add) font->Attrib |= spec->attributes_add;
  if (flags->attributes_remove) font->Attrib = static_cast<uint8_t>(font->Attrib & ~spec->attributes_remove);
  return 0;
}

NotesStatus ApplyFontSpecToTextRun(FONTID* font, COLOR_VALUE* run, uint32_t* needsColor, uint32_t* hasEffect,
                                   fontspec_info* spec, const fontspecflags_info* flags) {
  // The outputs are set before the null check, so they are defined even when nothing is applied.
  if (needsColor != nullptr) *needsColor = 0;
  if (hasEffect != nullptr) *hasEffect = 0;
  if (font == nullptr || spec == nullptr || flags == nullptr) return 0;
  if (flags->face) font->Face = spec->face;
  if (flags->size) font->PointSize = spec->size;

  if (run != nullptr) {
    if (flags->effects_set) {
      run->Flags |= static_cast<uint16_t>(spec->color_value.Flags & kRunHighlightMask);
      // 0x0009 is the system colour flag together with the RGB flag; the two are set as a pair.
      if (spec->color_value.Flags & kRunColorSystem) run->Flags |= 0x0009;
    }
    if (flags->effects_add) {
      run->Flags |= static_cast<uint16_t>(spec->effects_add & kRunHighlightMask);
      if (spec->effects_add & kRunColorSystem) run->Flags |= 0x0009;
    }
    if (flags->effects_remove) {
      run->Flags = static_cast<uint16_t>(run->Flags & ~(spec->effects_remove & kRunHighlightMask));
      if (spec->effects_remove & kRunColorSystem) run->Flags = static_cast<uint16_t>(run->Flags & ~kRunColorSystem);
    }
  }

  // Comes after the effects because the branches below test the system colour bit as those steps
  // left it.
  if (flags->color) {
    font->Color = spec->color;
    if (run != nullptr) {
      bool systemWanted = ((spec->effects_add | spec->color_value.Flags) & kRunColorSystem) != 0;
      if (spec->color != 0 && spec->rgb == 0) {
        // a palette colour alone: the FONTID carries it
      } else if (spec->color == 0 && spec->rgb == 0 && !(run->Flags & kRunColorSystem)) {
        // Index 0 with rgb 0 needs no RGB value in the run, so the flag is dropped and index 0 in
        // the FONTID remains.
        run->Flags = static_cast<uint16_t>(run->Flags & ~kRunColorRGB);
      } else {
        if (spec->rgb != 0 || systemWanted) {
          run->Flags = static_cast<uint16_t>((run->Flags | kRunColorRGB) & ~kRunColorNone);
        }
        if (!systemWanted) run->Flags = static_cast<uint16_t>(run->Flags & ~kRunColorSystem);
        // rgb holds red in its lowest byte: 0x000080FF gives red 0xFF, green 0x80 and blue 0x00.
        run->Red = static_cast<uint8_t>(spec->rgb);
        run->Green = static_cast<uint8_t>(spec->rgb >> 8);
        run->Blue = static_cast<uint8_t>(spec->rgb >> 16);
        run->Spare = 0;
      }
    }
  }

  uint32_t needs = 0;
  if (run != nullptr) {
    // With a run value, a single flag still set means the value has to be kept. Without one, the
    // answer is worked out from the spec's own bits less the removed ones.
    needs = run->Flags != 0 ? 1 : 0;
  } else {
    uint16_t wanted = static_cast<uint16_t>((spec->color_value.Flags | spec->effects_add) & ~spec->effects_remove);
    needs = wanted != 0 ? 1 : 0;
    if (spec->rgb != 0) {
      needs = 1;
      spec->color_value.Flags = kRunColorRGB;
      spec->color_value.Red = static_cast<uint8_t>(spec->rgb);
      spec->color_value.Green = static_cast<uint8_t>(spec->rgb >> 8);
      spec->color_value.Blue = static_cast<uint8_t>(spec->rgb >> 16);
      spec->color_value.Spare = 0;
    }
  }
  if (needsColor != nullptr) *needsColor = needs;

  if (flags->attributes) font->Attrib = spec->attributes;
  if (flags->attributes_add) font->Attrib |= spec->attributes_add;
  if (flags->attributes_remove) {
    // The mask depends on the attributes as they stand after the exact and added ones were
    // applied, so this step must stay last.
    uint8_t mask = AdjustRemoval(font->Attrib, spec->attributes_remove);
    font->Attrib = static_cast<uint8_t>(font->Attrib & ~mask);
  }
  if (hasEffect != nullptr) *hasEffect = (font->Attrib & kFontAttrEffect) ? 1 : 0;
  return 0;
}

// Parts without a flag are not compared, so a spec with no flags matches every font. Added
// attributes match when at least one of their bits is set, removed ones only when none is.
int MatchFontSpec(FONTID font, const fontspec_info* spec, const fontspecflags_info* flags) {
  if (spec == nullptr || flags == nullptr) return 0;
  if (flags->face && font.Face != spec->face) return 0;
  if (flags->size && font.PointSize != spec->size) return 0;
  if (flags->color && font.Color != spec->color) return 0;
  if (flags->attributes && font.Attrib != spec->attributes) return 0;
  if (flags->attributes_add && (font.Attrib & spec->attributes_add) == 0) return 0;
  if (flags->attributes_remove && (font.Attrib & spec->attributes_remove) != 0) return 0;
  return 1;
}

int MatchFontSpecWithColor(FONTID font, const COLOR_VALUE* run, const fontspec_info* spec,
                           const fontspecflags_info* flags) {
  if (spec == nullptr || flags == nullptr) return 0;
  if (flags->face && font.Face != spec->face) return 0;
  if (flags->size && font.PointSize != spec->size) return 0;
  if (flags->color) {
    if (font.Color != spec->color) return 0;
    // Equal palette indexes are enough unless the RGB flags of run and spec differ, or the spec
    // has an rgb value and there is no run value to compare it with.
    bool further = (run == nullptr && spec->rgb != 0) ||
                   (run != nullptr && (run->Flags & kRunColorRGB) != (spec->color_value.Flags & kRunColorRGB));
    if (further) {
      if (run == nullptr) return 0;
      if (!((run->Flags & kRunColorRGB) && RunRgb(*run) == (spec->rgb & 0x00FFFFFF))) {
        // When the RGB values differ, the run's colour may still be one of the first 16 palette
        // entries. It then matches if that entry's index is the spec's colour; the first equal
        // entry counts.
        int entry = -1;
        for (int i = 0; i < 16; ++i) {
          if (palette_colors[i] == RunRgb(*run)) {
            entry = i;
            break;
          }
        }
        if (entry < 0 || entry != spec->color) return 0;
      }
    }
  }
  if (flags->attributes && font.Attrib != spec->attributes) return 0;
  if (flags->attributes_add && (font.Attrib & spec->attributes_add) == 0) return 0;
  if (flags->attributes_remove && (font.Attrib & spec->attributes_remove) != 0) return 0;
  if (flags->effects_set) {
    uint16_t want = spec->color_value.Flags & kRunHighlightMask;
    if (run != nullptr ? (run->Flags & kRunHighlightMask) != want : want != 0) return 0;
  }
  if (flags->effects_add) {
    if (run != nullptr ? (run->Flags & spec->effects_add) == 0 : spec->effects_add != 0) return 0;
  }
  if (flags->effects_remove) {
    if (run != nullptr ? (run->Flags & spec->effects_remove) != 0 : spec->effects_remove != 0) return 0;
  }
  return 1;
}

NotesStatus DescribeFontID(FONTID font, const uint8_t* colorRecord, ZeltoRTItem* item, char* out, size_t outSize,
                           uint16_t propertyId) {
  if (out == nullptr || outSize == 0) return 0;
  out[0] = '\0';
  bool all = propertyId == kFontPropertyFont;
  // The flags word follows the record's two-byte header. Without a record the run counts as having
  // no highlights.
  uint16_t runFlags = colorRecord != nullptr ? le::U16(colorRecord, 2) : 0;
  if (all || propertyId == kFontPropertyAttributes) {
    uint8_t a = font.Attrib;
    if (a == 0 && (runFlags & kRunHighlightMask) == 0) {
      Append(out, outSize, "Plain ");
    } else {
      if (a & 0x01) Append(out, outSize, "Bold ");
      if (a & 0x02) Append(out, outSize, "Italic ");
      if (a & 0x04) Append(out, outSize, "Underline ");
      if (a & 0x08) Append(out, outSize, "Strikethrough ");
      if (a & 0x10) Append(out, outSize, "Superscript ");
      if (a & 0x20) Append(out, outSize, "Subscript ");
      if (runFlags & kRunHighlightYellow) Append(out, outSize, "HighlightYellow ");
      if (runFlags & kRunHighlightPink) Append(out, outSize, "HighlightPink ");
      if (runFlags & kRunHighlightBlue) Append(out, outSize, "HighlightBlue ");
      if (HasShadow(a)) Append(out, outSize, "Shadowed ");
      if (HasEmboss(a)) Append(out, outSize, "Embossed ");
      if (HasExtrude(a)) Append(out, outSize, "Extruded ");
    }
  }
  if (all || propertyId == kFontPropertyColor) {
    char hex[8];
    FormatPaletteColorHex(font.Color, hex);
    Append(out, outSize, hex);
    Append(out, outSize, " ");
  }
  if (all || propertyId == kFontPropertyPointSize) {
    char size[16];
    std::snprintf(size, sizeof size, "%dpt ", font.PointSize);
    Append(out, outSize, size);
  }
  if (all || propertyId == kFontPropertyFace) {
    // Stays empty when there is no item or the id is unknown. The whole text then ends after the
    // point size.
    char name[40] = {0};
    if (item != nullptr) item->FindFaceByID(font.Face, name);
    Append(out, outSize, name);
  }
  size_t n = std::strlen(out);
  // Each part before the face name ends in a blank, which is left over when no name follows. A
  // full text has the form "Bold #rrggbb 12pt Arial".
  if (n > 0 && out[n - 1] == ' ') out[n - 1] = '\0';
  return 0;
}
