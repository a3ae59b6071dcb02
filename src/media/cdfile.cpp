// CD-file append and record font ids (see cdfile.h).
#include "media/cdfile.h"

#include <cstring>
#include <vector>

#include "platform/records/cdrecords.h"
#include "platform/records/enumcd.h"
#include "platform/records/le.h"
#include "richtext/cdwriter.h"
#include "richtext/editrun.h"
#include "richtext/fonttable.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"

namespace {

// Feeds the records of a CD file or memory buffer into an edit run, adjusting ids so they fit the
// target. Both append functions share AppendCDRecords, which prepares the run's paragraph state
// and clears the session's face map before the walk starts. The walk hands each record to
// CDFileRecordCallback, which merges font tables into the item, remaps the face of text records,
// shifts paragraph ids and writes the result. The two font id accessors work on a single record
// and do not depend on that state.
constexpr uint16_t kPabIdShift = 125;
constexpr uint8_t kLastStandardFace = 4;
constexpr uint8_t kFirstUnmappedFace = 200;

// Byte offset, from the start of the record, of the 4-byte font id in records with this signature.
struct FontIdPlace {
  uint16_t signature;
  uint16_t offset;
};
constexpr FontIdPlace kFontIdPlaces[] = {
    {0xFF85, 4},  {0xFFE4, 4},  {0xFFC3, 4},  {0xFF8F, 4},  {0xFF76, 7},  {0xFF8E, 37}, {0xFF8A, 18}, {0xFFAB, 12},
    {0xFFAC, 8},  {0xFFED, 8},  {0xFFEA, 14}, {0xFF5C, 48}, {0xA6, 44},   {0xB8, 10},   {0xBA, 10},
};

int FontIdOffset(uint16_t signature) {
  for (const FontIdPlace& p : kFontIdPlaces)
    if (p.signature == signature) return p.offset;
  return -1;
}

// Adds the offset to a 16-bit paragraph id of the record, when the record holds it.
void Shift(std::vector<uint8_t>& r, uint32_t length, size_t at, uint16_t offset) {
  // The sum is kept to 16 bits and wraps. A record too short to hold the id is left as it is.
  if (at + 2 <= length) le::PutU16(r.data(), at, static_cast<uint16_t>(le::U16(r.data(), at) + offset));
}

NotesStatus Write(editrun_info* ai, const uint8_t* record, uint16_t signature, uint32_t length) {
  return WriteRunRecord(ai, record, signature, length);
}

}  // namespace

uint32_t GetRecordFontID(uint16_t signature, const uint8_t* record, uint32_t length) {
  const int at = FontIdOffset(signature);
  // The negative test has to precede the cast: -1 as an unsigned value plus 4 wraps to 3 and would
  // pass the length test. An offset of 37 needs a record of at least 41 bytes. The result 0 can
  // also be a stored id of 0.
  if (record == nullptr || at < 0 || static_cast<uint32_t>(at) + 4 > length) return 0;
  return le::U32(record, static_cast<size_t>(at));
}

void SetRecordFontID(uint16_t signature, uint8_t* record, uint32_t length, uint32_t fontId) {
  const int at = FontIdOffset(signature);
  // A record without a known place for the id, or too short for it, is left unchanged.
  if (record == nullptr || at < 0 || static_cast<uint32_t>(at) + 4 > length) return;
  le::PutU32(record, static_cast<size_t>(at), fontId);
}

NotesStatus CDFileRecordCallback(const uint8_t* record, uint16_t signature, uint32_t length, void* context) {
  auto* ai = static_cast<editrun_info*>(context);
  if (ai == nullptr || record == nullptr) return ERR_BAD_ARGUMENT;
  if (signature == kSigFontTable) {
    // The writer's item takes precedence over the run chunk's. The font table is merged into it
    // and not written out as a record.
    ZeltoRTItem* item = ai->writer.item != nullptr ? ai->writer.item : RunChunkOf(ai).item;
    if (item == nullptr) return ERR_BAD_ARGUMENT;
    return item->MergeWithCDFONTTABLE(record, signature, length);
  }
  const fontremap_info* map = SessionFontRemap(ai->session);
  if (signature == SIG_CD_TEXT && map != nullptr && map->changed_position != 0) {
    // The length is tested first, so the face byte, the first byte of the font id, is read only
    // when present. Faces 0 to 4 keep their number.
    if (length < sizeof(CDTEXT) || record[offsetof(CDTEXT, FontID)] <= kLastStandardFace)
      return Write(ai, record, signature, length);
    const uint8_t face = record[offsetof(CDTEXT, FontID)];
    // Limits the count to the size of the map's arrays.
    const uint16_t count = map->changed_position < kFontRemapSize ? map->changed_position : kFontRemapSize;
    for (uint16_t i = 0; i < count; ++i) {
      // With an entry 7 to 12, text in face 7 is written with face 12. An entry 7 to 210 is passed
      // over and the search continues; if no other entry fits, the record goes out unchanged.
      if (map->old_ids[i] != face || map->new_ids[i] >= kFirstUnmappedFace) continue;
      std::vector<uint8_t> copy(record, record + length);
      copy[offsetof(CDTEXT, FontID)] = map->new_ids[i];
      return Write(ai, copy.data(), signature, length);
    }
    return Write(ai, record, signature, length);
  }
  const uint16_t offset = ai->pab_id_base;
  if (offset == 0) return Write(ai, record, signature, length);
  // The record is const, so the ids are changed in a copy of it.
  std::vector<uint8_t> copy(record, record + length);
  switch (signature) {
    case 0xBC:  // CDPABFORMREF
      // This record holds two paragraph ids, and both must move by the same amount to keep
      // pointing at the shifted definitions. With a base of 125, ids 3 and 4 become 128 and 129.
      Shift(copy, length, 2, offset);
      Shift(copy, length, 4, offset);
      break;
    case SIG_CD_PABREFERENCE: Shift(copy, length, 2, offset); break;
    case 0xA6: Shift(copy, length, 6, offset); break;         // CDSTYLENAME
    case 0xFF82:                                               // CDPABDEFINITION
    case 0xFFBB: Shift(copy, length, 4, offset); break;        // CDPABHIDE
    default: return Write(ai, record, signature, length);
  }
  return Write(ai, copy.data(), signature, length);
}

namespace {

// The append of a CD file's records, read by `walk` (the file's or the memory's).
template <class Walk>
NotesStatus AppendCDRecords(editrun_info* ai, Walk walk) {
  if (ai == nullptr) return ERR_BAD_ARGUMENT;
  const sessionglobals_info* g = ai->session != nullptr ? ai->session->globals : nullptr;
  // With a result_pabid of 10 the offset is 135; without session globals it is 125. The sum is cut
  // to 16 bits.
  const uint16_t offset = static_cast<uint16_t>((g != nullptr ? g->result_pabid : 0) + kPabIdShift);
  // The paragraph in force is the default definition (id 1); it is not written.
  InitCurrentPABDefinition(offset, 0, ai);
  // Offset 4 is also where the callback shifts the id of a paragraph definition record.
  le::PutU16(ai->current_pab, 4, 1);
  // A face map left by an earlier merge must not remap this file's text.
  if (fontremap_info* map = SessionFontRemap(ai->session)) map->changed_position = 0;
  NotesStatus status = walk();
  // The failure is noted in the run and, where the run chunk has a place for it, there too; the
  // walk's own status is still what the caller gets.
  if (status != 0) {
    ai->own_error = kErrorCDFileAppend;
    if (uint16_t* own = RunChunkOf(ai).own_error) *own = kErrorCDFileAppend;
  }
  return status;
}

}  // namespace

NotesStatus AppendCDFile(const char* path, editrun_info* ai) {
  return AppendCDRecords(ai, [&] {
    // A null path is rejected inside the walk, so it is recorded as an append error like any other
    // failure.
    return path != nullptr ? NotesEnumCdFile(path, CDFileRecordCallback, ai) : ERR_BAD_ARGUMENT;
  });
}

NotesStatus AppendCDBytes(const void* bytes, uint32_t length, editrun_info* ai) {
  return AppendCDRecords(ai, [&]() -> NotesStatus {
    if (bytes == nullptr) return ERR_BAD_ARGUMENT;
    // Also covers an empty buffer.
    if (length < 2) return ERR_BAD_DATA;  // not even the type word
    return NotesEnumCdBuffer(bytes, length, CDFileRecordCallback, ai);
  });
}
