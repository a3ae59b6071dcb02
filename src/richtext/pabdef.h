// Paragraph definitions: match a definition against requested criteria, change it as requested, compare two
// definitions, and describe one as a paragraph style text.
//
// A definition is handled as _CDPABDEFEXT, the platform's CDPABDEFINITION followed by its extension words (at most
// 90 bytes). Stored definitions are loaded with LoadParagraphDefinition, which copies at most the record's own
// length; a tab count above 20 in a stored record is taken as 20 everywhere here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/api.h"
#include "platform/records/cdrecords.h"
#include "session/export.h"

class LSXLsiSession;

constexpr uint16_t kPabDefinitionMax = 90;   // a definition with the extended flags
constexpr uint16_t kPabDefinitionExt = 82;   // a definition with the margin extension words
constexpr uint16_t kPabDefinitionBase = 70;  // the platform's CDPABDEFINITION

#pragma pack(push, 1)
struct _CDPABDEFEXT {
  CDPABDEFINITION pab;          // signature 0xFF82, length 70, 82 or 90, ...
  int16_t left_offset;          // 70
  int16_t left_percent;         // 72
  int16_t first_offset;         // 74
  int16_t first_percent;        // 76
  int16_t right_offset;         // 78
  int16_t right_percent;        // 80
  uint32_t more_flags;          // 82: bit 0x1, the next word is in use
  uint32_t extended_flags;      // 86
};
#pragma pack(pop)
static_assert(sizeof(_CDPABDEFEXT) == 90);
static_assert(offsetof(_CDPABDEFEXT, left_offset) == 70 && offsetof(_CDPABDEFEXT, right_percent) == 80);
static_assert(offsetof(_CDPABDEFEXT, more_flags) == 82 && offsetof(_CDPABDEFEXT, extended_flags) == 86);

// Which parts of a parsed paragraph style were given (each 1 or 0), by the kPabGiven* index.
struct pabgiven_info {
  uint32_t given[21];
};
constexpr int kPabGivenLeft = 0, kPabGivenRight = 1, kPabGivenFirst = 2, kPabGivenBefore = 3, kPabGivenAfter = 4,
              kPabGivenLine = 5, kPabGivenTabs = 6, kPabGivenInterval = 7, kPabGivenJustify = 8,
              kPabGivenAllFlags = 9, kPabGivenSet = 10, kPabGivenClear = 11, kPabGivenLeftExt = 12,
              kPabGivenRightExt = 13, kPabGivenFirstExt = 14, kPabGivenLeftShift = 15, kPabGivenRightShift = 16,
              kPabGivenLeftPercentShift = 17, kPabGivenRightPercentShift = 18, kPabGivenStyle = 19,
              kPabGivenRemoveStyles = 20;

// First flag word.
constexpr uint16_t kPabBulleted = 0x0400;
constexpr uint16_t kPabHideFormula = 0x0800;
constexpr uint16_t kPabNumbered = 0x1000;
constexpr uint16_t kPabAlwaysSet = 0x0100;
// Second flag word.
constexpr uint16_t kPab2LeftOffset = 0x0004, kPab2LeftPercent = 0x0008, kPab2FirstOffset = 0x0010,
                   kPab2FirstPercent = 0x0020, kPab2RightOffset = 0x0040, kPab2RightPercent = 0x0080,
                   kPab2ListBits = 0x3802;  // kPab2MoreFlags (0x8000) is the platform's

// List-style masks of the criteria and changes.
constexpr uint16_t kListAny = 0x0001, kListBullet = 0x0002, kListNumbered = 0x0004, kListChecked = 0x0008,
                   kListCircle = 0x0010, kListSquare = 0x0020, kListUnchecked = 0x0040, kListLowerAlpha = 0x0080,
                   kListLowerRoman = 0x0100, kListUpperAlpha = 0x0200, kListUpperRoman = 0x0400,
                   kListSpecific = 0x07FE;

// A zeroed definition filled with at most min(length, the record's length word, 90) bytes of a stored record.
ZELTO_API void LoadParagraphDefinition(const void* record, uint32_t length, _CDPABDEFEXT* out);

// The tab count, at most 20.
ZELTO_API uint16_t ParagraphTabCount(const _CDPABDEFEXT* d);

// 1 when the definition has one of the list styles of the mask (kListAny: any list).
ZELTO_API int HasListStyle(const _CDPABDEFEXT* d, uint16_t mask);

// 1 when the candidate meets every given criterion of the request, else 0.
ZELTO_API int MatchParagraphDefinition(const _CDPABDEFEXT* candidate, const _CDPABDEFEXT* request,
                                       uint16_t requiredStyles, uint16_t excludedStyles, const pabgiven_info* given);

// Changes p as requested. The request and the given flags may be changed on the way (absolute margins given with
// the relative flag also set the matching extension words of the request).
ZELTO_API void ApplyParagraphProperties(_CDPABDEFEXT* p, _CDPABDEFEXT* r, uint16_t setFlags, uint16_t clearFlags,
                                        uint16_t setFlags2, uint16_t clearFlags2, uint16_t setExtended,
                                        uint16_t clearExtended, uint16_t applyStyle, uint16_t removeStyles,
                                        int16_t leftShift, int16_t rightShift, int16_t leftPercentShift,
                                        int16_t rightPercentShift, pabgiven_info* given, int relative, int imported);

// 1 when the two stored definitions (a of lengthA bytes, b of lengthB) format alike: equal apart from their
// lengths, ids and unused tab positions, and neither has a hide formula. With requireEqualLength, definitions of
// different lengths never compare equal.
ZELTO_API int CompareParagraphDefinitions(LSXLsiSession* session, const void* a, uint32_t lengthA, const void* b,
                                          uint32_t lengthB, int requireEqualLength);

// Writes the definition as a paragraph style text into out (capacity outSize, always terminated).
ZELTO_API void DescribeParagraphDefinition(const _CDPABDEFEXT* d, char* out, size_t outSize);
