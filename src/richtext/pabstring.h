// Paragraph style texts: ZeltoRTItem::ParseParagraphString turns one or two style texts (a "set" text and a "match"
// text) into paragraph definitions, flag masks, list-style words, shifts and the "given" rows that
// MatchParagraphDefinition and ApplyParagraphProperties (builders/pabdef.h) read.
//
// A style text holds settings "Name=value" (names in any case, values quoted with ' " | ~ or ended by a blank) and
// flag keywords, plain or with a "+" (add to the set mask) or "-" (add to the clear mask) in front. Lengths are in
// inches and stored in twips (x 1,440, cut toward zero, held to the range of their 16-bit field); a value that is
// not a number counts as 0. Values are read into a bounded buffer of the parser's own, never into a caller's.
//
// The paragraph-change request of an editing run (pabrequest_info) bundles every output of the parser; the engine
// clears it, fills it with ParseParagraphRequest and hands it to MatchParagraphRequest / ApplyParagraphRequest.
#pragma once

#include <cstdint>

#include "richtext/pabdef.h"
#include "platform/api.h"

class ZeltoRTItem;

constexpr NotesStatus kPabStringNoText = 1028;  // the first style text is missing
constexpr int kPabStringMaxTabs = 20;

// Indexes of the six 16-bit masks.
constexpr int kPabMaskSet = 0, kPabMaskClear = 1, kPabMaskSet2 = 2, kPabMaskClear2 = 3, kPabMaskSet3 = 4,
              kPabMaskClear3 = 5;

// Everything the parser fills, as an editing run keeps it. Index 0 of each pair belongs to the first (set) text,
// index 1 to the second (match) text.
struct pabrequest_info {
  int32_t apply;                 // the relative switch handed to ApplyParagraphProperties
  _CDPABDEFEXT definitions[2];
  uint16_t masks[6];             // set/clear of the flags, the second flags and the third (extended) flags
  uint32_t list_set[2];          // list styles to apply (set text) or to require (match text)
  uint32_t list_clear[2];        // list styles to remove or to exclude
  int32_t shift_left, shift_right, shift_left_percent, shift_right_percent;
  pabgiven_info given[2];
};

// The parser itself, for callers that hold the item (ZeltoRTItem::ParseParagraphString forwards here). Any output
// pointer may be null (that output is then not written). Returns 1028 when text1 is null (nothing filled), else 0.
NotesStatus ParseParagraphStyleTexts(const char* text1, const char* text2, _CDPABDEFEXT definitions[2],
                                     uint16_t* setFlags, uint16_t* clearFlags, uint16_t* setFlags2,
                                     uint16_t* clearFlags2, uint16_t* setFlags3, uint16_t* clearFlags3,
                                     uint32_t listSet[2], uint32_t listClear[2], int32_t* shiftLeft,
                                     int32_t* shiftRight, int32_t* shiftLeftPercent, int32_t* shiftRightPercent,
                                     pabgiven_info given[2]);

// Zeroes the request.
void ClearParagraphRequest(pabrequest_info* request);

// Parses the two texts into the request (its masks start from their present values). The item may be null.
NotesStatus ParseParagraphRequest(ZeltoRTItem* item, const char* text1, const char* text2, pabrequest_info* request);

// 1 when a stored paragraph definition (record bytes, at most the first 90 are read) meets the match half of the
// request. A request whose match text gave nothing matches every definition.
int MatchParagraphRequest(const pabrequest_info* request, const uint8_t* definition, uint32_t length);

// Applies the set half of the request to a 90-byte definition buffer (ApplyParagraphProperties, with the request's
// relative switch and not imported). The buffer's length word may grow to 82 or 90.
void ApplyParagraphRequest(pabrequest_info* request, uint8_t definition[kPabDefinitionMax]);
