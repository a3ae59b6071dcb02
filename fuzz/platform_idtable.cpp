// ID tables driven by a sequence of operations from outside bytes, against a plain ordered set: every answer of
// insert, delete, membership, count and scan matches the set's; a failed call changes nothing; a table of another
// id size is refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>

#include "platform/core/memory.h"
#include "platform/idtable/idtable.h"

namespace {

[[noreturn]] void Fail() { std::abort(); }

NOTEID IdAt(const uint8_t* data, size_t size, size_t at) {
  NOTEID id = 0;
  for (size_t i = 0; i < 4 && at + i < size; ++i) id |= static_cast<NOTEID>(data[at + i]) << (8 * i);
  return id;
}

// The table's ids by a whole scan.
std::set<NOTEID> Scanned(DHANDLE table) {
  std::set<NOTEID> ids;
  NOTEID id = 0;
  NOTEID last = 0;
  for (BOOL more = NotesScanIdTable(table, 1, &id); more; more = NotesScanIdTable(table, 0, &id)) {
    if (!ids.empty() && id <= last) Fail();  // ascending, each once
    ids.insert(id);
    last = id;
    if (ids.size() > 70000) Fail();
  }
  return ids;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  DHANDLE other = NULLHANDLE;
  if (NotesCreateIdTable(static_cast<WORD>(data[0] == 4 ? 8 : data[0]), &other) == 0) Fail();
  DHANDLE table = NULLHANDLE;
  if (NotesCreateIdTable(4, &table) != 0 || table == NULLHANDLE) Fail();
  std::set<NOTEID> model;
  for (size_t at = 1; at < size; at += 5) {
    // A small range of ids makes repeats likely; the high bit of the operation byte gives any id.
    const uint8_t op = data[at];
    NOTEID id = IdAt(data, size, at + 1);
    if (!(op & 0x80)) id &= 0x3F;
    switch (op & 3) {
      case 0: {
        BOOL inserted = 0;
        if (NotesInsertId(table, id, &inserted) != 0) Fail();
        if ((inserted != 0) != model.insert(id).second) Fail();
        break;
      }
      case 1: {
        BOOL deleted = 0;
        if (NotesDeleteId(table, id, &deleted) != 0) Fail();
        if ((deleted != 0) != (model.erase(id) == 1)) Fail();
        break;
      }
      case 2:
        if ((NotesIsIdInTable(table, id) != 0) != (model.count(id) == 1)) Fail();
        break;
      default:
        if (NotesCountIds(table) != model.size()) Fail();
        break;
    }
  }
  if (Scanned(table) != model) Fail();
  // Calls on a handle that is no ID table answer nothing and change nothing.
  const DHANDLE wrong = table + 1000;
  if (NotesCountIds(wrong) != 0 || NotesIsIdInTable(wrong, 1) != 0) Fail();
  NOTEID id = 0;
  if (NotesScanIdTable(wrong, 1, &id) != 0) Fail();
  BOOL flag = 1;
  if (NotesInsertId(wrong, 7, &flag) == 0 || NotesDeleteId(wrong, 7, &flag) == 0) Fail();
  if (Scanned(table) != model || NotesCountIds(table) != model.size()) Fail();
  NotesFreeHandle(table);
  return 0;
}
