// The formula engine's view of an open note of the store.
#include <cstring>
#include <vector>

#include "platform/formula/engine.h"
#include "platform/records/types.h"
#include "platform/store/store.h"

namespace zelto::formula {

namespace {

// Keeps at most one item value locked at a time. The view FindItem hands out points into that
// locked block, so it ends with the next FindItem call or with this object.
class NoteItemSource : public ItemSource {
 public:
  explicit NoteItemSource(NOTEHANDLE note) : note_(note) {}
  ~NoteItemSource() override { Release(); }

  bool FindItem(std::string_view name, uint16_t* type, std::string_view* value) override {
    Release();
    // A string_view need not end in a NUL, which the C call needs.
    std::string n(name);
    NotesItemType t = 0;
    NotesBlockRef ref{};
    DWORD len = 0;
    // Whatever status the lookup fails with, the item counts as missing.
    if (NotesGetItemInfo(note_, n.c_str(), nullptr, &t, &ref, &len) != NOERROR) return false;
    *type = t;
    *value = std::string_view();
    // The item exists but its block can't be read in full, so it is reported with its type and an
    // empty value. The sum is done in 64 bits so that block + len can't wrap and pass the check.
    if (ref.pool == NULLHANDLE || len < 2 || NotesHandleSize(ref.pool) < static_cast<uint64_t>(ref.block) + len)
      return true;
    auto* p = static_cast<const char*>(NotesLockHandle(ref.pool));
    if (p == nullptr) return true;
    // Recorded only after the lock succeeded, so Release never unlocks a handle that wasn't locked
    // here.
    locked_ = ref.pool;
    // The value block starts with the type word; the length counts it.
    *value = std::string_view(p + ref.block + 2, len - 2);
    return true;
  }

  // Does not touch locked_, so a view from FindItem survives this call. The buffer is as large as
  // a WORD size can express.
  bool ItemText(std::string_view name, std::string* text) override {
    std::string n(name);
    std::vector<char> buf(65535);
    WORD len = NotesItemToText(note_, n.c_str(), buf.data(), static_cast<WORD>(buf.size()), ';');
    text->assign(buf.data(), len);
    return true;
  }

  bool Info(NoteInfo* info) override {
    NOTEID id = 0;
    ORIGINATORID oid{};
    TIMEDATE modified{};
    DBHANDLE db = NULLHANDLE;
    // Only this read decides the result; the later ones leave their zeroed variables in place when
    // they fail.
    if (NotesGetNoteHeader(note_, kNoteFieldId, &id) != NOERROR) return false;
    NotesGetNoteHeader(note_, kNoteFieldOriginatorId, &oid);
    NotesGetNoteHeader(note_, kNoteFieldModified, &modified);
    NotesGetNoteHeader(note_, kNoteFieldDatabase, &db);
    info->note_id = id;
    std::memcpy(info->unid, &oid, sizeof info->unid);
    info->created.w[0] = oid.Note.Innards[0];
    info->created.w[1] = oid.Note.Innards[1];
    info->modified.w[0] = modified.Innards[0];
    info->modified.w[1] = modified.Innards[1];
    info->server.clear();
    info->db_path.clear();
    char path[kMaxPath] = {0};
    if (db != NULLHANDLE && NotesGetDatabasePath(db, path, nullptr) == NOERROR) info->db_path = path;
    return true;
  }

 private:
  void Release() {
    if (locked_ != NULLHANDLE) NotesUnlockHandle(locked_);
    locked_ = NULLHANDLE;
  }

  NOTEHANDLE note_;
  DHANDLE locked_ = NULLHANDLE;
};

}  // namespace

// Null has two meanings: with NOERROR there is no note, with another status the handle was
// refused. Reading the note id serves as the test of the handle.
std::unique_ptr<ItemSource> OpenNoteSource(NOTEHANDLE note, NotesStatus* status) {
  *status = NOERROR;
  if (note == NULLHANDLE) return nullptr;
  NOTEID id = 0;
  NotesStatus st = NotesGetNoteHeader(note, kNoteFieldId, &id);
  if (st != NOERROR) {
    *status = st;
    return nullptr;
  }
  return std::make_unique<NoteItemSource>(note);
}

}  // namespace zelto::formula
