// ID tables on the core's memory handles: the set is an object attached to a handle of kind IdTable.
#include "platform/idtable/idtable.h"

#include <mutex>
#include <set>

#include "platform/core/memory.h"

namespace {

// The lock guards every other member. The scan position is kept as an id and not as an iterator,
// so inserts and deletes between two scan steps cannot invalidate it. There is one position per
// table, shared by all callers that scan it.
struct IdTable {
  std::mutex lock;
  std::set<NOTEID> ids;
  bool scanning = false;
  NOTEID last = 0;  // id the scan gave last
};

void DestroyTable(void* p) { delete static_cast<IdTable*>(p); }

// The kind is checked before the cast, since the attached object is an untyped pointer. Callers
// lock only after this returns, so the handle must stay alive for the whole call.
IdTable* Find(DHANDLE handle) {
  zelto_platform::MemKind kind;
  if (zelto_platform::MemoryKind(handle, &kind) != NOERROR || kind != zelto_platform::MemKind::IdTable)
    return nullptr;
  return static_cast<IdTable*>(zelto_platform::AttachedObject(handle));
}

}  // namespace

extern "C" {

PLATFORM_API NotesStatus NotesCreateIdTable(WORD idSize, DHANDLE* table) {
  if (table == nullptr) return ERR_BAD_ARGUMENT;
  *table = NULLHANDLE;
  if (idSize != sizeof(NOTEID)) return ERR_BAD_ARGUMENT;
  DHANDLE h = NULLHANDLE;
  // The small block only provides a handle; the ids live in the attached object.
  NotesStatus st = zelto_platform::AllocMemory(zelto_platform::MemKind::IdTable, 4, &h);
  if (st != NOERROR) return st;
  auto* t = new (std::nothrow) IdTable();
  if (t == nullptr) {
    NotesFreeHandle(h);
    return ERR_MEMORY;
  }
  st = zelto_platform::AttachToMemory(h, t, DestroyTable);
  if (st != NOERROR) {
    // The handle has not taken over the table when attaching fails, so both are released
    // separately here.
    delete t;
    NotesFreeHandle(h);
    return st;
  }
  *table = h;
  return NOERROR;
}

PLATFORM_API NotesStatus NotesInsertId(DHANDLE table, NOTEID id, BOOL* inserted) {
  if (inserted) *inserted = 0;
  IdTable* t = Find(table);
  if (t == nullptr) return ERR_INVALID_HANDLE;
  std::lock_guard<std::mutex> g(t->lock);
  try {
    // Ids usually come in ascending order: the end is tried first.
    const size_t before = t->ids.size();
    // The hinted insert does not report whether the id was new, so the size is compared: 7 put
    // into {3, 7} leaves it at 2 and gives 0.
    t->ids.emplace_hint(t->ids.end(), id);
    bool added = t->ids.size() != before;
    if (inserted) *inserted = added ? 1 : 0;
  } catch (const std::bad_alloc&) {
    // No exception for lack of memory may leave through the C interface.
    return ERR_MEMORY;
  }
  return NOERROR;
}

PLATFORM_API NotesStatus NotesDeleteId(DHANDLE table, NOTEID id, BOOL* deleted) {
  if (deleted) *deleted = 0;
  IdTable* t = Find(table);
  if (t == nullptr) return ERR_INVALID_HANDLE;
  std::lock_guard<std::mutex> g(t->lock);
  bool removed = t->ids.erase(id) != 0;
  if (deleted) *deleted = removed ? 1 : 0;
  return NOERROR;
}

PLATFORM_API BOOL NotesScanIdTable(DHANDLE table, BOOL first, NOTEID* id) {
  if (id == nullptr) return 0;
  IdTable* t = Find(table);
  if (t == nullptr) return 0;
  std::lock_guard<std::mutex> g(t->lock);
  std::set<NOTEID>::iterator it;
  if (first) {
    it = t->ids.begin();
  } else {
    if (!t->scanning) return 0;
    // Works even if the last id has been deleted since: after 5 was given from {3, 5, 9} and
    // removed, 9 follows. Ids inserted below the last one are not visited.
    it = t->ids.upper_bound(t->last);
  }
  if (it == t->ids.end()) {
    // Ends the scan for good: later calls give 0 until one passes first again, even if larger ids
    // are added.
    t->scanning = false;
    return 0;
  }
  t->scanning = true;
  t->last = *it;
  *id = *it;
  return 1;
}

PLATFORM_API DWORD NotesCountIds(DHANDLE table) {
  IdTable* t = Find(table);
  if (t == nullptr) return 0;
  std::lock_guard<std::mutex> g(t->lock);
  return static_cast<DWORD>(t->ids.size());
}

PLATFORM_API BOOL NotesIsIdInTable(DHANDLE table, NOTEID id) {
  IdTable* t = Find(table);
  if (t == nullptr) return 0;
  std::lock_guard<std::mutex> g(t->lock);
  return t->ids.count(id) != 0 ? 1 : 0;
}

}  // extern "C"
