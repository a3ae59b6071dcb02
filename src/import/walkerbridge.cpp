/*
 * Keeps the walker's current paragraph reference and its id counter in alter_info, and appends
 * empty text runs to the import's records.
 */
#include "import/walkerbridge.h"

#include "editing/alterinfo.h"
#include "import/htmlimport.h"
#include "platform/records/le.h"
#include "richtext/editrun.h"

uint16_t WalkerPabRefId(const alter_info* ai) { return ai != nullptr ? le::U16(ai->current_pab_reference, 2) : 0; }

void SetWalkerPabRefId(alter_info* ai, uint16_t id) {
  if (ai == nullptr) return;
  ai->current_pab_reference[0] = 0x83;
  ai->current_pab_reference[1] = 4;
  le::PutU16(ai->current_pab_reference, 2, id);
}

// The counter is first raised to the base: with base 100 and highest 0 the ids are 101, then 102.
uint16_t NextPabId(alter_info* ai) {
  if (ai == nullptr) return 1;
  if (ai->highest_pab_id < ai->pab_id_base) ai->highest_pab_id = ai->pab_id_base;
  ai->highest_pab_id = static_cast<uint16_t>(ai->highest_pab_id + 1);
  return ai->highest_pab_id;
}

NotesStatus AppendEmptyRun(alter_info* ai, htmlimport_info* info) {
  uint8_t header[8];
  DefaultTextHeader(ai, header);
  return AppendRecordNode(header, kSigText, 8, &info->records);
}
