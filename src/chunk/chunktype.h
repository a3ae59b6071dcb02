// How an element of each chunk kind shows in a CD record stream: one chunktype_info per kind (1 to 46), read by
// the element matchers (match.h), the clause walk and the editing engine (end and content signatures).
#pragma once

#include <cstdint>

#include "chunk/chunkdef.h"

constexpr int kChunkTypeCount = 46;  // kinds 1 to 46; kind 0 (Everything) has no entry

// Signature lists hold their entries from the front; unused slots are 0 and end the list.
struct chunktype_info {
  int16_t kind;                 // ChunkKind
  uint16_t begin[4];            // records that begin an element
  uint16_t wrapped[4];          // begun signatures of a CDBEGIN that begins an element
  uint16_t instance_byte;       // Row 2, Column 3: byte of the cell record with the row or column index; else 0
  uint16_t type_position;       // type test: u16 at this byte of the begin record must be one of the values
  uint16_t type_count;          // 0 to 3; 0 = no type test
  uint16_t type_values[3];
  uint32_t reject_position;     // reject test: u32 at this byte shares no bit with any of the masks
  uint16_t reject_count;
  uint32_t reject_masks[3];
  uint32_t accept_position;     // accept test: u32 at this byte shares a bit with at least one mask
  uint16_t accept_count;
  uint32_t accept_masks[3];
  const char* begin_text[2];    // the element begins only at a text starting with one of them (or none)
  const char* end_text[2];      // the element ends at a text ending with one of them (or none)
  uint16_t end[7];              // records (or begun signatures of a CDEND) that end an element
  uint16_t content[8];          // the element's own structural records (not "inside" it)
  uint32_t single;              // the begin record is the whole element
  uint32_t reopen;              // the record that ends one element may begin the next one
};

// Entry k-1 describes kind k. A constant table: it is complete before any code runs.
extern const chunktype_info chunk_type_table[kChunkTypeCount];

// Returns the table; kept for callers that initialise their services at load. The table needs no work.
const chunktype_info* InitChunkTypeTable();

// The entry of a kind, or null for kind 0 and kinds outside 1 to 46. (Inline: the matchers ask for every record.)
inline const chunktype_info* GetChunkType(int kind) {
  if (kind < 1 || kind > kChunkTypeCount) return nullptr;
  return &chunk_type_table[kind - 1];
}

// 1 when the value equals one of the first count entries (compared as signed 16-bit words), else 0; 0 for no list.
int IsValueInList(const uint16_t* list, int count, uint16_t value);

// 1 when the signature is in a 0-terminated signature list of `size` slots (0 itself is never in a list).
template <int N>
inline int IsSignatureIn(const uint16_t (&list)[N], uint16_t signature) {
  if (signature == 0) return 0;
  for (int i = 0; i < N && list[i] != 0; ++i)
    if (list[i] == signature) return 1;
  return 0;
}

// Kinds that share the paragraph rules: Paragraph, ParagraphList, TextParagraph, BulletList, NumberList,
// PreSectionParagraph, PreTableParagraph, PreRTFieldParagraph.
inline bool IsParagraphFamilyKind(int kind) {
  switch (kind) {
    case CHUNK_PARAGRAPH:
    case CHUNK_PARAGRAPHLIST:
    case CHUNK_TEXTPARAGRAPH:
    case CHUNK_BULLETLIST:
    case CHUNK_NUMBERLIST:
    case CHUNK_PRESECTIONPARAGRAPH:
    case CHUNK_PRETABLEPARAGRAPH:
    case CHUNK_PRERTFIELDPARAGRAPH:
      return true;
    default:
      return false;
  }
}
