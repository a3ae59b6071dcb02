#include "editing/tablecheck.h"

#include <cstring>
#include <vector>

#include "platform/records/cdrecords.h"
#include "platform/records/recordkinds.h"
#include "richtext/loader.h"

namespace {

constexpr uint32_t kCellLength = sizeof(CDTABLECELL);

struct OpenTable {
  cdrecord_info* begin;
  cdrecord_info* last_cell;  // the last cell record of this table seen so far, or null
};

// The last node of the value that holds `node` (by the record numbers of the list's segments), or null when the
// list does not tell.
cdrecord_info* LastOfItsValue(const cdlist_info* list, cdrecord_info* node) {
  if (node == nullptr || node->number == 0) return nullptr;
  for (const cdsegment_info* s = list->first_segment; s != nullptr; s = s->next) {
    if (s->first_record == 0 || node->number < s->first_record || node->number > s->last_record) continue;
    cdrecord_info* n = node;
    while (n->next != nullptr && n->next->number != 0 && n->next->number <= s->last_record) n = n->next;
    return n;
  }
  return nullptr;
}

// A cell record follows the table begin before the list ends (at any depth: a cell of the table itself comes
// before any nested one).
bool HasCell(const cdrecord_info* begin) {
  for (const cdrecord_info* n = begin->next; n != nullptr; n = n->next)
    if (IsTableCellRecord(n->signature)) return true;
  return false;
}

cdrecord_info* LastNode(cdlist_info* list) {
  cdrecord_info* n = list->first;
  while (n != nullptr && n->next != nullptr) n = n->next;
  return n;
}

// A cell record of the full length holding the bytes of the cut one, in its place.
bool CompleteCell(cdlist_info* list, cdrecord_info* cut) {
  uint8_t record[kCellLength] = {};
  std::memcpy(record, cut->data, cut->length < kCellLength ? cut->length : kCellLength);
  record[0] = static_cast<uint8_t>(cut->signature);
  record[1] = static_cast<uint8_t>(kCellLength);
  cdrecord_info* whole = NewArenaRecordNode(record, cut->signature, kCellLength);
  if (whole == nullptr) return false;
  whole->number = cut->number;
  InsertRecordNodeBefore(cut, whole);
  if (list->first == cut) list->first = whole;
  if (list->current == cut) list->current = whole;
  RemoveRecordNode(cut);
  return true;
}

bool CloseTable(cdlist_info* list, const OpenTable& open, std::vector<cdrecord_info*>* added) {
  CDTABLEEND end{};
  const uint16_t signature = open.begin->signature == SIG_CD_NESTEDTABLEBEGIN ? SIG_CD_NESTEDTABLEEND : SIG_CD_TABLEEND;
  end.Header.Signature = static_cast<uint8_t>(signature);
  end.Header.Length = static_cast<uint8_t>(sizeof end);
  cdrecord_info* node = NewArenaRecordNode(&end, signature, sizeof end);
  if (node == nullptr) return false;
  cdrecord_info* after = LastOfItsValue(list, open.last_cell != nullptr ? open.last_cell : open.begin);
  if (after == nullptr) after = LastNode(list);
  // An outer table closes after the inner ones closed at the same place.
  auto ours = [added](const cdrecord_info* n) {
    for (const cdrecord_info* a : *added)
      if (a == n) return true;
    return false;
  };
  while (after->next != nullptr && ours(after->next)) after = after->next;
  InsertRecordNodeAfter(after, node);
  added->push_back(node);
  return true;
}

}  // namespace

NotesStatus CheckTableStructure(cdlist_info* list, int repair, uint16_t* ownError) {
  if (list == nullptr) return 0;
  std::vector<OpenTable> open;
  std::vector<cdrecord_info*> cut;
  for (cdrecord_info* n = list->first; n != nullptr; n = n->next) {
    if (IsTableBeginRecord(n->signature)) {
      open.push_back(OpenTable{n, nullptr});
    } else if (IsTableEndRecord(n->signature)) {
      if (!open.empty()) open.pop_back();
    } else if (IsTableCellRecord(n->signature)) {
      if (n->length < kCellLength || n->data == nullptr) cut.push_back(n);
      if (!open.empty()) open.back().last_cell = n;
    }
  }
  if (open.empty() && cut.empty()) return 0;
  if (ownError != nullptr) *ownError = kLoadDamagedError;
  if (!repair) return ERR_BAD_DATA;
  // Innermost tables first, so that an outer table closes after the inner ones. A table of which no cell could be
  // read is no table: its begin goes.
  std::vector<cdrecord_info*> added;
  for (auto t = open.rbegin(); t != open.rend(); ++t) {
    if (t->last_cell == nullptr && !HasCell(t->begin)) {
      if (list->first == t->begin) list->first = t->begin->next;
      if (list->current == t->begin) list->current = t->begin->previous;
      RemoveRecordNode(t->begin);
      continue;
    }
    for (cdrecord_info* c : cut)
      if (t->last_cell == c) t->last_cell = nullptr;  // replaced below; its value is found from the begin then
    if (!CloseTable(list, *t, &added)) return ERR_MEMORY;
  }
  for (cdrecord_info* c : cut)
    if (c->data != nullptr && !CompleteCell(list, c)) return ERR_MEMORY;
  return 0;
}
