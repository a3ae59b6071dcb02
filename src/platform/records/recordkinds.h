// Record-kind predicates: which kind of rich-text record a signature names, written once for every walker of
// record lists (the chunk matchers and clause walk, the editing engine, the writer, the renderers).
//
// Every predicate takes the signature as a record list holds it: the low byte for byte-form records (0xA3 for a
// table begin), the whole word for word-form and long-form records (0xFF85 for a text run). Nested tables have
// their own begin, cell and end records; a predicate that names a table record accepts both forms.
#pragma once

#include <cstdint>

#include "platform/records/cdrecords.h"

constexpr uint16_t SIG_CD_BIDI_TEXTEFFECT = 0xFFE5;  // a text effect in front of a CDBIDI_TEXT run

// ---- tables ----
constexpr bool IsTableBeginRecord(uint16_t s) { return s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN; }
constexpr bool IsTableCellRecord(uint16_t s) { return s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL; }
constexpr bool IsTableEndRecord(uint16_t s) { return s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND; }
// A table begin, cell or end (either form).
constexpr bool IsTableStructureRecord(uint16_t s) {
  return IsTableBeginRecord(s) || IsTableCellRecord(s) || IsTableEndRecord(s);
}

// ---- hotspots ----
// Any of the four records that open a hotspot (CDHOTSPOTBEGIN, CDV4HOTSPOTBEGIN, CDV5HOTSPOTBEGIN and the V6
// continuation).
constexpr bool IsHotspotBeginRecord(uint16_t s) {
  return s == SIG_CD_HOTSPOTBEGIN || s == SIG_CD_V4HOTSPOTBEGIN || s == SIG_CD_V5HOTSPOTBEGIN ||
         s == SIG_CD_V6HOTSPOTBEGIN_CONTINUATION;
}
// Any of the three records that close a hotspot (CDHOTSPOTEND, CDV4HOTSPOTEND, CDV5HOTSPOTEND).
constexpr bool IsHotspotEndRecord(uint16_t s) {
  return s == SIG_CD_HOTSPOTEND || s == SIG_CD_V4HOTSPOTEND || s == SIG_CD_V5HOTSPOTEND;
}
// The pre-V5 hotspot pair that carries a hotspot's type, flags and data: CDHOTSPOTBEGIN and CDV4HOTSPOTBEGIN.
constexpr bool IsClassicHotspotBeginRecord(uint16_t s) {
  return s == SIG_CD_HOTSPOTBEGIN || s == SIG_CD_V4HOTSPOTBEGIN;
}
constexpr bool IsClassicHotspotEndRecord(uint16_t s) { return s == SIG_CD_HOTSPOTEND || s == SIG_CD_V4HOTSPOTEND; }

// ---- links ----
// The records that share the resource-link layout: CDHREF, CDHREF2 and their table-cell forms.
constexpr bool IsResourceLinkRecord(uint16_t s) {
  return s == SIG_CD_HREF || s == SIG_CD_HREF2 || s == SIG_CD_TABLECELL_HREF || s == SIG_CD_TABLECELL_HREF2;
}

// ---- text ----
constexpr bool IsTextRunRecord(uint16_t s) { return s == SIG_CD_TEXT || s == SIG_CD_BIDI_TEXT; }
constexpr bool IsTextEffectRecord(uint16_t s) { return s == SIG_CD_TEXTEFFECT || s == SIG_CD_BIDI_TEXTEFFECT; }

// ---- paragraphs ----
// Records that carry a paragraph's format: its definition, a reference to one, the hide formula, the form reference.
constexpr bool IsParagraphFormatRecord(uint16_t s) {
  return s == SIG_CD_PABDEFINITION || s == SIG_CD_PABREFERENCE || s == SIG_CD_PABHIDE || s == SIG_CD_PABFORMREF;
}

// ---- brackets ----
constexpr bool IsBracketRecord(uint16_t s) { return s == SIG_CD_BEGIN || s == SIG_CD_END; }
// The signature a CDBEGIN or CDEND brackets (the word at byte 4); 0 for another record or one too short for it.
inline uint16_t BracketedRecordSignature(uint16_t signature, const void* record, uint32_t length) {
  uint16_t v = 0;
  if (!IsBracketRecord(signature) || record == nullptr) return 0;
  if (!le::ReadU16(static_cast<const uint8_t*>(record), length, 4, &v)) return 0;
  return v;
}
