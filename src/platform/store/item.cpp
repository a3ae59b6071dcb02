// Items of open notes: lookup, append, delete, copy, text and number values, text lists, and item text.

#include <atomic>
#include "platform/core/memory.h"
#include "platform/store/store_internal.h"
#include "platform/time/timetext.h"

namespace store {

namespace {

// Counted in bytes without the terminator: a name of 255 bytes passes CheckName, one of 256 is
// refused.
constexpr size_t kMaxItemName = 255;
// A value block handed over with at least this many bytes beyond its value is shrunk to the value.
constexpr uint32_t kTrimBlockFrom = 4096;

// Folds A to Z and leaves other bytes as they are, whatever the locale, so letters outside ASCII
// match only byte for byte.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Refuses null, empty and overlong names. strnlen stops after 256 bytes, enough to tell 255 from
// more, so a very long string is not walked to its end.
NotesStatus CheckName(const char* name) {
  if (name == nullptr || *name == '\0') return ERR_BAD_NAME;
  if (strnlen(name, kMaxItemName + 1) > kMaxItemName) return ERR_BAD_NAME;
  return NOERROR;
}

// Writes s into buffer (at most size-1 bytes, always terminated); the length written.
WORD PutText(const std::string& s, char* buffer, WORD size) {
  // A size of 0 has to leave here: size - 1 would be -1, a huge count once cast to size_t, and
  // there would be no byte for the terminator.
  if (buffer == nullptr || size == 0) return 0;
  // The cut counts bytes: "abcdefg" into a buffer of 5 writes "abcd" and the terminator, and 4 is
  // returned.
  size_t n = s.size() < static_cast<size_t>(size - 1) ? s.size() : static_cast<size_t>(size - 1);
  std::memcpy(buffer, s.data(), n);
  buffer[n] = '\0';
  return static_cast<WORD>(n);
}

// Lays a list out as a count word, one length word per entry, then the texts end to end without
// terminators. {"ab", "c"} becomes the words 2, 2, 1 and "abc", 9 bytes in all. Count and lengths
// are stored in 16 bits, so a caller has to keep the count within 0xFFFF; the two functions that
// add entries check this first.
std::string BuildTextList(const std::vector<std::string>& entries) {
  std::string v(2 + 2 * entries.size(), '\0');
  le::PutU16(v.data(), 0, static_cast<uint16_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) le::PutU16(v.data(), 2 + 2 * i, static_cast<uint16_t>(entries[i].size()));
  for (const std::string& e : entries) v += e;
  return v;
}

// Numbers and times as the time module writes them by default.
std::string NumberText(double d) { return zelto_platform::timetext::NumberText(d); }
std::string TimeText(const TIMEDATE& t) { return zelto_platform::timetext::TimeText(t); }

}  // namespace

// Appends the plain text of a rich-text value (size bytes at p): the text of its text records (left-to-right and
// right-to-left runs alike); a new paragraph after text of this value adds separator.
void AppendRichTextPlain(const uint8_t* p, size_t size, char separator, std::string* out) {
  // Marks where this value's text begins in out, so that text already there from before does not
  // bring a separator in front of the first paragraph.
  const size_t start = out->size();
  size_t pos = 0;
  // The padding after an odd last record can put pos one past size. The first test catches that
  // before size - pos would wrap round to a huge number.
  while (pos <= size && size - pos >= 2) {
    uint16_t sig = le::U16(p + pos);
    size_t length = 0, header = 0;
    // The high byte of the signature tells how the record's length is stored: 0x00 means four
    // bytes follow, 0xFF two bytes, and anything else is itself the length. For 0x0281 the length
    // is 2 and the signature becomes 0x81, a paragraph.
    uint8_t high = static_cast<uint8_t>(sig >> 8);
    if (high == 0x00) {
      uint32_t l;
      if (!le::ReadU32(p, size, pos + 2, &l)) break;
      length = l;
      header = 6;
    } else if (high == 0xFF) {
      uint16_t l;
      if (!le::ReadU16(p, size, pos + 2, &l)) break;
      length = l;
      header = 4;
    } else {
      length = high;
      header = 2;
      sig = static_cast<uint16_t>(sig & 0xFF);
    }
    // The length includes the header, so a smaller one is damage; a length of 0 would also leave
    // pos in place and loop forever. The walk ends here, and the text gathered so far stays in
    // out.
    if (length < header || !le::Fits(size, pos, length)) break;
    // The text starts 8 bytes into the record: a record of length 12 adds 4 bytes.
    if ((sig == 0xFF85 || sig == 0xFFE4) && length >= 8) {
      out->append(reinterpret_cast<const char*>(p) + pos + 8, length - 8);
    } else if (sig == 0x81 && out->size() > start) {
      *out += separator;
    }
    // Records start at even offsets, so one of length 13 moves pos by 14.
    pos += length + (length & 1);
  }
}

namespace {

std::string RichTextPlain(const std::string& v, char separator) {
  std::string out;
  AppendRichTextPlain(reinterpret_cast<const uint8_t*>(v.data()), v.size(), separator, &out);
  return out;
}

// Any value as text, list entries joined by separator.
std::string ValueText(NotesItemType type, const std::string& v, char separator) {
  std::string out;
  auto sep = [&](size_t i) {
    if (i) out += separator;
  };
  switch (type) {
    case TYPE_TEXT:
      return v;
    case TYPE_TEXT_LIST: {
      std::vector<std::string> entries;
      // The result is not checked: a damaged list leaves entries empty and gives empty text.
      ParseTextList(v, &entries);
      for (size_t i = 0; i < entries.size(); ++i) {
        sep(i);
        out += entries[i];
      }
      return out;
    }
    case TYPE_NUMBER:
      if (v.size() >= 8) return NumberText(le::Load<double>(v.data()));
      return out;
    case TYPE_TIME:
      if (v.size() >= 8) return TimeText(le::Load<TIMEDATE>(v.data()));
      return out;
    case TYPE_NUMBER_RANGE:
    case TYPE_TIME_RANGE: {
      if (v.size() < 4) return out;
      // A range value holds two count words, then the single values of 8 bytes, then the pairs of
      // 16 bytes. With 2 singles and 1 pair it needs 4 + 16 + 16 = 36 bytes and gives three parts,
      // the last written as "low - high".
      size_t count = le::U16(v.data()), ranges = le::U16(v.data(), 2);
      size_t step = 8;
      // Checked once for the whole value, so the loads in both loops below need no check of their
      // own.
      if (!le::Fits(v.size(), 4, count * step + ranges * 2 * step)) return out;
      size_t pos = 4, i = 0;
      for (; i < count; ++i, pos += step) {
        sep(i);
        out += type == TYPE_NUMBER_RANGE ? NumberText(le::Load<double>(v.data(), pos))
                                         : TimeText(le::Load<TIMEDATE>(v.data(), pos));
      }
      // i runs on from the single values, so the first pair gets a separator exactly when a single
      // value came before it.
      for (size_t r = 0; r < ranges; ++r, pos += 2 * step, ++i) {
        sep(i);
        if (type == TYPE_NUMBER_RANGE) {
          out += NumberText(le::Load<double>(v.data(), pos)) + " - " + NumberText(le::Load<double>(v.data(), pos + 8));
        } else {
          out += TimeText(le::Load<TIMEDATE>(v.data(), pos)) + " - " + TimeText(le::Load<TIMEDATE>(v.data(), pos + 8));
        }
      }
      return out;
    }
    case TYPE_COMPOSITE:
      return RichTextPlain(v, separator);
    default:
      return out;
  }
}

// Replaces the value block of an item in place; the old block is kept until the note closes.
NotesStatus ReplaceValue(Note* note, Item* item, NotesItemType type, const std::string& v) {
  // The new block is made before the item is touched, so a failure leaves the item with its old
  // value.
  DHANDLE h = NULLHANDLE;
  NotesStatus st = MakeValue(type, v.data(), static_cast<uint32_t>(v.size()), &h);
  if (st != NOERROR) return st;
  // FreeValues frees both the retired blocks and the items' own, so the old handle moves to the
  // list and item->value is overwritten at once; a handle in both places would be freed twice.
  note->retired.push_back(item->value);
  item->value = h;
  item->row = 0;  // the value is no longer the stored one
  TouchItemName(note, item->name);
  item->type = type;
  // An item's length counts the type word in front of the bytes: a value of 10 bytes gives 12.
  item->length = static_cast<uint32_t>(v.size() + 2);
  return NOERROR;
}

// Test hook: the nth NotesAppendItem from now fails with the status (0: none).
std::atomic<uint32_t> g_failAppendAt{0};
std::atomic<NotesStatus> g_failAppendStatus{0};
std::atomic<HostItemAppendWatcher> g_appendWatcher{nullptr};
std::atomic<void*> g_appendWatcherContext{nullptr};

// Copies the bytes into a new block and hands it to AddItem, which owns it from then on and frees
// it when it fails; so nothing is freed here.
NotesStatus AppendBytes(Note* note, WORD flags, const char* name, NotesItemType type, const void* data,
                        uint32_t length) {
  DHANDLE h = NULLHANDLE;
  NotesStatus st = MakeValue(type, data, length, &h);
  if (st != NOERROR) return st;
  return AddItem(note, flags, name, type, h, length + 2);
}

// Removes the live items of the name and appends one text item, so several items of one name
// become one. The new item goes to the end of the note and gets a new slot; references to the old
// ones then name deleted items.
NotesStatus SetText(NOTEHANDLE handle, const char* name, const char* text, WORD length, WORD flags) {
  NotesStatus st = CheckName(name);
  if (st != NOERROR) return st;
  // Null text is accepted just with length 0, as an empty value. This also keeps a null pointer
  // with length 0xFFFF away from strnlen below.
  if (text == nullptr && length != 0) return ERR_BAD_ARGUMENT;
  // The length 0xFFFF stands for terminated text, which is measured up to 65534 bytes; the rest of
  // a longer text is dropped.
  size_t n = length == 0xFFFF ? strnlen(text, 0xFFFE) : length;
  // The hook runs before the mutex is taken and may alter the note, so the note is looked up after
  // it.
  BeforeItemChange(handle, name);
  Guard lock(Mutex());
  Note* note = FindNoteAsIs(handle);
  if (note == nullptr) return ERR_INVALID_HANDLE;
  DeleteItems(note, name);
  return AppendBytes(note, flags, name, TYPE_TEXT, text, static_cast<uint32_t>(n));
}

// The note and its first item of the name (*index -1 when none), that item's value in memory.
Note* NoteAndItem(NOTEHANDLE handle, const char* name, long* index) {
  Note* note = FindNoteAsIs(handle);
  // FindItem takes a null name as a match for the first live item; the callers here want a named
  // one, so null is refused.
  if (note == nullptr || name == nullptr) return nullptr;
  *index = FindItem(*note, name);
  if (*index >= 0) MakeResident(note, &note->items[*index]);
  return note;
}

// The answers of NotesGetItemInfo and NotesGetNextItemInfo for item i of the note (none when i < 0).
NotesStatus ItemInfo(NOTEHANDLE note, Note& n, long i, NotesBlockRef* item, NotesItemType* type,
                     NotesBlockRef* value, DWORD* valueLength) {
  if (i < 0) return ERR_ITEM_NOT_FOUND;
  Item& it = n.items[i];
  // Type and length come from the item record, so a caller that does not ask for the value causes
  // no read of a released one. The read comes before the outputs are written, so they stay
  // untouched when it fails.
  if (value != nullptr) {
    const NotesStatus st = MakeResident(&n, &it);
    if (st != NOERROR) return st;
  }
  // The reference is the item's slot number. It stays right while slots keep their places, which
  // ends when DropDeletedSlots closes the gaps.
  if (item) *item = NotesBlockRef{note, static_cast<uint32_t>(i)};
  if (type) *type = it.type;
  if (value) *value = NotesBlockRef{it.value, 0};
  if (valueLength) *valueLength = it.length;
  return NOERROR;
}

}  // namespace

// Gives back a block that is already locked: the caller writes through *p and then unlocks. toFill
// is for callers that write the whole block themselves, as MakeValue does. When the lock fails the
// block is freed and *handle cleared, so there is nothing left to release.
NotesStatus AllocLockedHandle(uint32_t size, DHANDLE* handle, uint8_t** p, bool toFill) {
  NotesStatus st = toFill ? zelto_platform::AllocMemoryToFill(zelto_platform::MemKind::Handle, size, handle)
                          : NotesAllocHandle(kMemBlockType, size, handle);
  if (st != NOERROR) return st;
  *p = static_cast<uint8_t*>(NotesLockHandle(*handle));
  if (*p == nullptr) {
    NotesFreeHandle(*handle);
    *handle = NULLHANDLE;
    return ERR_MEMORY;
  }
  return NOERROR;
}

// Builds a value block, the type word followed by the bytes, and leaves it unlocked. On success
// the caller owns the handle; on failure *handle is NULLHANDLE.
NotesStatus MakeValue(NotesItemType type, const void* data, uint32_t length, DHANDLE* handle) {
  *handle = NULLHANDLE;
  // Tested by subtracting from the limit, since length + 2 could wrap: 0xFFFFFFFF + 2 is 1 in 32
  // bits and would pass.
  if (length > kMaxValueLength - 2) return ERR_TOO_LARGE;
  if (length != 0 && data == nullptr) return ERR_BAD_ARGUMENT;
  DHANDLE h = NULLHANDLE;
  uint8_t* p = nullptr;
  NotesStatus st = AllocLockedHandle(length + 2, &h, &p, true);
  if (st != NOERROR) return st;
  le::PutU16(p, 0, type);
  // data may be null for an empty value, and memcpy must not be given a null pointer even for zero
  // bytes.
  if (length != 0) std::memcpy(p + 2, data, length);
  NotesUnlockHandle(h);
  *handle = h;
  return NOERROR;
}

// Copies the value without its type word. It does not fetch a released value from its row, so
// MakeResident has to come first for such an item. False, with out empty, means the length has no
// room for the type word, the block is smaller than the length, or it cannot be locked.
bool ReadValue(const Item& item, std::string* out) {
  out->clear();
  if (item.length < 2 || NotesHandleSize(item.value) < item.length) return false;
  const char* p = static_cast<const char*>(NotesLockHandle(item.value));
  if (p == nullptr) return false;
  out->assign(p + 2, item.length - 2);
  NotesUnlockHandle(item.value);
  return true;
}

// Ignores ASCII case and needs both names to end together: "Form" equals "FORM" but not "Forms",
// where b still has an "s" after the loop. b must not be null.
bool SameName(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size(); ++i) {
    if (b[i] == '\0' || LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return b[i] == '\0';
}

// The key of nameStamps and of the name_fold column. It has to fold just as SameName compares, or
// a name that finds an item would miss its stamp.
std::string FoldName(const std::string& name) {
  std::string f = name;
  for (char& c : f) c = LowerAscii(c);
  return f;
}

// Gives the slot of the first live item from start on, or -1. A null name matches whatever live
// item comes first, which lets callers walk through the items of a note.
long FindItem(const Note& note, const char* name, size_t start) {
  for (size_t i = start; i < note.items.size(); ++i) {
    const Item& item = note.items[i];
    if (item.deleted) continue;
    if (name == nullptr || SameName(item.name, name)) return static_cast<long>(i);
  }
  return -1;
}

namespace {

// Bytes of deleted items' blocks a note keeps before it frees those nobody holds: an item written again and again
// (rich text after each edit) leaves its old values behind, which would otherwise stay until the note is saved.
constexpr uint64_t kDeletedBytesKept = 16u << 20;

// Item references carry a 16-bit slot (a test may ask for fewer).
constexpr size_t kItemSlots = 0xFFFF;
std::atomic<size_t> g_itemSlots{kItemSlots};

// The slots of deleted items whose blocks are gone (or could be freed) leave the note, the live items keeping their
// order: for a note that would otherwise have no slot left for a new item (item references carry a 16-bit slot).
// References to items taken before then no longer hold.
void DropDeletedSlots(Note* note) {
  // Comes first, since a slot is dropped below only when its block is gone.
  FreeDeletedValues(note);
  std::vector<Item>& items = note->items;
  size_t kept = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    // A deleted item whose block is still locked keeps its slot: the handle stored there is what
    // frees the block later.
    if (items[i].deleted && items[i].value == NULLHANDLE) {
      // note->released counts the items whose bytes are just in their rows. One that leaves the
      // note has to leave the count too, or a save would go on looking for released items that are
      // no longer there.
      if (items[i].released && note->released > 0) note->released -= 1;
      continue;
    }
    // An item is not moved onto itself, as that may leave its strings in an unspecified state.
    if (kept != i) items[kept] = std::move(items[i]);
    ++kept;
  }
  items.resize(kept);
}

}  // namespace

// The first stamp is 1, which leaves 0 free for PlatformItemStamp to report a missing note or
// name. One counter serves the whole process, so a later change gets a higher stamp even in
// another note. Relaxed order is enough because the stamp guards no other data.
uint64_t NextItemStamp() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

void TouchItemName(Note* note, const std::string& name) { note->nameStamps[FoldName(name)] = NextItemStamp(); }

// Marks the item and leaves its slot and block in place, so that references to later items keep
// their numbers. The bytes are counted for AddItem, which clears up past the limit; a released
// item has no block and adds nothing.
void DeleteItem(Note* note, Item* item) {
  item->deleted = true;
  TouchItemName(note, item->name);
  if (item->value != NULLHANDLE) note->deletedBytes += item->length;
}

// Frees the blocks of deleted items that nobody holds locked, then sets deletedBytes to what
// remains. With deleted values of 10 and 6 bytes, the second one locked, the count ends at 6 and a
// later call tries that block again.
void FreeDeletedValues(Note* note) {
  uint64_t kept = 0;
  for (Item& item : note->items) {
    if (!item.deleted || item.value == NULLHANDLE) continue;
    uint32_t locks = 0, touches = 0;
    if (zelto_platform::MemoryUse(item.value, &locks, &touches) != NOERROR || locks != 0) {
      kept += item.length;
      continue;
    }
    NotesFreeHandle(item.value);
    item.value = NULLHANDLE;
  }
  note->deletedBytes = kept;
}

// Takes over the value block in either case: the item owns it on success, and it is freed on
// failure, so callers must not free it. length includes the type word. Item pointers and slot
// numbers taken before the call may not hold afterwards, as the vector can grow or be compacted.
NotesStatus AddItem(Note* note, WORD flags, const char* name, NotesItemType type, DHANDLE value, uint32_t length) {
  NotesStatus st = CheckName(name);
  if (st == NOERROR && note->deletedBytes > kDeletedBytesKept) FreeDeletedValues(note);
  const size_t slots = g_itemSlots.load(std::memory_order_relaxed);
  // Deleted slots are dropped just when the note is full, as this renumbers items. The second test
  // refuses the item when that freed no slot.
  if (st == NOERROR && note->items.size() >= slots) DropDeletedSlots(note);
  if (st == NOERROR && note->items.size() >= slots) st = ERR_TOO_LARGE;
  if (st != NOERROR) {
    NotesFreeHandle(value);
    return st;
  }
  Item item;
  item.name = name;
  item.flags = flags;
  item.type = type;
  item.value = value;
  item.length = length;
  // Stamped before the move below, which leaves item.name without a dependable content.
  TouchItemName(note, item.name);
  note->items.push_back(std::move(item));
  return NOERROR;
}

// Removes the live items of the name, not just the first, and returns how many. When none matches,
// the name's stamp stays as it was.
size_t DeleteItems(Note* note, const char* name) {
  size_t n = 0;
  for (Item& item : note->items) {
    if (!item.deleted && SameName(item.name, name)) {
      DeleteItem(note, &item);
      ++n;
    }
  }
  return n;
}

// Reads the layout that BuildTextList writes. Bytes after the last entry are accepted, which
// NotesAddTextListEntry relies on when it parses a block with unused room. On damage it returns
// false with entries empty, not half filled.
bool ParseTextList(const std::string& value, std::vector<std::string>* entries) {
  entries->clear();
  if (value.size() < 2) return false;
  size_t count = le::U16(value.data());
  // The whole table of lengths has to fit before one of them is read: a count of 3 needs 2 + 6
  // bytes.
  if (!le::Fits(value.size(), 2, 2 * count)) return false;
  size_t pos = 2 + 2 * count;
  for (size_t i = 0; i < count; ++i) {
    size_t len = le::U16(value.data(), 2 + 2 * i);
    if (!le::Fits(value.size(), pos, len)) {
      entries->clear();
      return false;
    }
    entries->push_back(value.substr(pos, len));
    pos += len;
  }
  return true;
}

// True for text and for a well-formed list, even an empty one, which gives empty text. False tells
// NotesGetItemText to try the value as a number or time.
bool FirstText(NotesItemType type, const std::string& value, std::string* text) {
  text->clear();
  if (type == TYPE_TEXT) {
    *text = value;
    return true;
  }
  if (type == TYPE_TEXT_LIST) {
    std::vector<std::string> entries;
    if (!ParseTextList(value, &entries)) return false;
    if (!entries.empty()) *text = entries[0];
    return true;
  }
  return false;
}

std::string ItemValueText(NotesItemType type, const std::string& value, char separator) {
  return ValueText(type, value, separator);
}

std::atomic<PlatformItemReadHook> g_item_read_hook{nullptr};

// Loads the pointer once, so a hook cleared between the test and the call is not called through
// null. The acquire pairs with the release in PlatformSetItemReadHook. Callers run this before
// they take the mutex.
void BeforeItemRead(NOTEHANDLE note, const char* name) {
  if (PlatformItemReadHook hook = g_item_read_hook.load(std::memory_order_acquire)) hook(note, name);
}

// Changes run the same hook as reads, with the same arguments, so a hook cannot tell the two
// apart.
void BeforeItemChange(NOTEHANDLE note, const char* name) { BeforeItemRead(note, name); }

}  // namespace store

using namespace store;

extern "C" {

PLATFORM_API void PlatformSetItemReadHook(PlatformItemReadHook hook) {
  store::g_item_read_hook.store(hook, std::memory_order_release);
}

PLATFORM_API NotesStatus NotesGetItemInfo(NOTEHANDLE note, const char* name, NotesBlockRef* item,
                                          NotesItemType* type, NotesBlockRef* value, DWORD* valueLength) {
  store::BeforeItemRead(note, name);
  Guard lock(Mutex());
  Note* n = FindNoteAsIs(note);
  if (n == nullptr) return ERR_INVALID_HANDLE;
  // With a null name this answers for the first live item of the note.
  return ItemInfo(note, *n, FindItem(*n, name), item, type, value, valueLength);
}

PLATFORM_API NotesStatus NotesGetNextItemInfo(NOTEHANDLE note, NotesBlockRef previous, const char* name,
                                              NotesBlockRef* item, NotesItemType* type, NotesBlockRef* value,
                                              DWORD* valueLength) {
  Guard lock(Mutex());
  Note* n = FindNoteAsIs(note);
  if (n == nullptr) return ERR_INVALID_HANDLE;
  // The previous item has to be of this note and in a present slot, but it may be deleted: a
  // caller can delete an item and still go on from its reference.
  if (previous.pool != note || previous.block >= n->items.size()) return ERR_BAD_ARGUMENT;
  return ItemInfo(note, *n, FindItem(*n, name, previous.block + 1), item, type, value, valueLength);
}

PLATFORM_API NotesStatus NotesQueryItem(NotesBlockRef item, char* name, WORD nameSize, WORD* nameLength,
                                        WORD* itemFlags, NotesItemType* type, NotesBlockRef* value,
                                        DWORD* valueLength) {
  // Cleared before the first check, so the caller has a terminated string on failure as well.
  if (name != nullptr && nameSize > 0) name[0] = '\0';
  Guard lock(Mutex());
  Note* n = FindNoteAsIs(item.pool);
  if (n == nullptr) return ERR_INVALID_HANDLE;
  if (item.block >= n->items.size() || n->items[item.block].deleted) return ERR_ITEM_NOT_FOUND;
  Item& it = n->items[item.block];
  if (value != nullptr) {
    const NotesStatus st = MakeResident(n, &it);
    if (st != NOERROR) return st;
  }
  if (name != nullptr && nameSize > 0) PutText(it.name, name, nameSize);
  // The full length of the name, even when the buffer held less of it.
  if (nameLength) *nameLength = static_cast<WORD>(it.name.size());
  if (itemFlags) *itemFlags = it.flags;
  if (type) *type = it.type;
  if (value) *value = NotesBlockRef{it.value, 0};
  if (valueLength) *valueLength = it.length;
  return NOERROR;
}

PLATFORM_API NotesStatus NotesAppendItem(NOTEHANDLE note, WORD itemFlags, const char* name, NotesItemType type,
                                         const void* value, DWORD valueLength) {
  // Called without the mutex and before the checks, so the watcher also hears of appends that then
  // fail.
  if (HostItemAppendWatcher watch = g_appendWatcher.load()) watch(g_appendWatcherContext.load());
  NotesStatus st = CheckName(name);
  if (st != NOERROR) return st;
  BeforeItemChange(note, name);
  Guard lock(Mutex());
  Note* n = FindNoteAsIs(note);
  if (n == nullptr) return ERR_INVALID_HANDLE;
  // Counts down under the mutex. With 3 set, two appends pass and the third finds the old value 1
  // and fails, leaving 0, which is off. The test for 0 keeps the counter from wrapping.
  if (g_failAppendAt.load() != 0 && g_failAppendAt.fetch_sub(1) == 1) return g_failAppendStatus.load();
  return AppendBytes(n, itemFlags, name, type, value, valueLength);
}

// Gives the stamp of the name's last change through this handle, or the note's openStamp when the
// name has not been touched. Case is ignored, as in FindItem.
PLATFORM_API uint64_t PlatformItemStamp(NOTEHANDLE note, const char* name) {
  if (name == nullptr) return 0;
  Guard lock(Mutex());
  const Note* n = FindNoteAsIs(note);
  if (n == nullptr) return 0;
  const auto at = n->nameStamps.find(FoldName(name));
  return at != n->nameStamps.end() ? at->second : n->openStamp;
}

PLATFORM_API void PlatformSetNoteItemSlots(DWORD slots) {
  // 0 or a number above 0xFFFF restores the full limit.
  store::g_itemSlots.store(slots == 0 || slots > kItemSlots ? kItemSlots : slots, std::memory_order_relaxed);
}

PLATFORM_API void HostFailItemAppend(uint32_t nth, NotesStatus status) {
  // The status is stored before the counter, so an append that reaches the count finds it in
  // place.
  g_failAppendStatus.store(status);
  g_failAppendAt.store(nth);
}

PLATFORM_API void HostWatchItemAppend(HostItemAppendWatcher watcher, void* context) {
  // Stored before the watcher, so a watcher newly seen by an append has its context.
  g_appendWatcherContext.store(context);
  g_appendWatcher.store(watcher);
}

// Takes over the block: it goes into the new item or is freed, whatever the error, so the caller
// must not use it afterwards. The block starts with its type word, and valueLength counts that
// word. A null name skips the hook and is refused by AddItem, which frees the block too.
PLATFORM_API NotesStatus NotesAppendItemFromBlock(NOTEHANDLE note, WORD itemFlags, const char* name,
                                                  DHANDLE block, DWORD valueLength) {
  if (HostItemAppendWatcher watch = g_appendWatcher.load()) watch(g_appendWatcherContext.load());
  if (name != nullptr) BeforeItemChange(note, name);
  Guard lock(Mutex());
  Note* n = FindNoteAsIs(note);
  uint32_t size = NotesHandleSize(block);
  NotesStatus st = NOERROR;
  if (n == nullptr) st = ERR_INVALID_HANDLE;
  else if (valueLength < 2 || valueLength > size) st = ERR_BAD_ARGUMENT;
  else if (valueLength > kMaxValueLength) st = ERR_TOO_LARGE;
  else if (g_failAppendAt.load() != 0 && g_failAppendAt.fetch_sub(1) == 1) st = g_failAppendStatus.load();
  if (st != NOERROR) {
    NotesFreeHandle(block);
    return st;
  }
  const uint8_t* p = static_cast<const uint8_t*>(NotesLockHandle(block));
  if (p == nullptr) {
    NotesFreeHandle(block);
    return ERR_INVALID_HANDLE;
  }
  // Read while the block is locked, as p holds just until the unlock.
  NotesItemType type = le::U16(p);
  NotesUnlockHandle(block);
  // The item keeps only its value's bytes: a block written through a larger buffer gives its tail back (in place,
  // nothing is copied). A block that cannot shrink stays as it is.
  if (size - valueLength >= kTrimBlockFrom) NotesReallocHandle(block, valueLength);
  // No 2 is added here, unlike in AppendBytes, because valueLength already covers the type word.
  return AddItem(n, itemFlags, name, type, block, valueLength);
}

// Hands out a locked block that the caller fills, type word first, and can then unlock and pass to
// NotesAppendItemFromBlock without another copy. On failure both outputs are null.
PLATFORM_API NotesStatus PlatformAllocValueBlock(DWORD size, DHANDLE* block, void** bytes) {
  if (block == nullptr || bytes == nullptr) return ERR_BAD_ARGUMENT;
  *block = NULLHANDLE;
  *bytes = nullptr;
  // size includes the type word, so it is held against the full limit, where MakeValue takes 2 off
  // for its bare bytes.
  if (size > kMaxValueLength) return ERR_TOO_LARGE;
  // Blocks written one after the other as the caller frees the ones it read from (a write-back) mostly take their
  // place in the heap: their pages are present, and making them present first would only walk them.
  NotesStatus st = zelto_platform::AllocMemoryToFill(zelto_platform::MemKind::Handle, size, block, false);
  if (st != NOERROR) return st;
  *bytes = NotesLockHandle(*block);
  if (*bytes == nullptr) {
    NotesFreeHandle(*block);
    *block = NULLHANDLE;
    return ERR_MEMORY;
  }
  return NOERROR;
}

PLATFORM_API NotesStatus NotesDeleteItem(NOTEHANDLE note, const char* name) {
  if (name == nullptr) return ERR_BAD_NAME;
  BeforeItemChange(note, name);
  Guard lock(Mutex());
  Note* n = FindNoteAsIs(note);
  if (n == nullptr) return ERR_INVALID_HANDLE;
  return DeleteItems(n, name) == 0 ? ERR_ITEM_NOT_FOUND : NOERROR;
}

PLATFORM_API NotesStatus NotesDeleteItemByBlock(NOTEHANDLE note, NotesBlockRef item) {
  // The hook needs the item's name, yet must run without the mutex. So the name is copied under a
  // first lock, the hook runs, and the second lock looks up and checks note and item afresh, since
  // either may have changed in between.
  std::string name;
  {
    Guard lock(Mutex());
    Note* n = FindNoteAsIs(note);
    if (n != nullptr && item.pool == note && item.block < n->items.size()) name = n->items[item.block].name;
  }
  if (!name.empty()) BeforeItemChange(note, name.c_str());
  Guard lock(Mutex());
  Note* n = FindNoteAsIs(note);
  if (n == nullptr) return ERR_INVALID_HANDLE;
  if (item.pool != note || item.block >= n->items.size() || n->items[item.block].deleted) return ERR_ITEM_NOT_FOUND;
  DeleteItem(n, &n->items[item.block]);
  return NOERROR;
}

PLATFORM_API NotesStatus NotesCopyItemToNote(NotesBlockRef item, NOTEHANDLE destination) {
  std::string name;
  {
    Guard lock(Mutex());
    Note* n = FindNoteAsIs(item.pool);
    if (n != nullptr && item.block < n->items.size()) name = n->items[item.block].name;
  }
  // The hook hears of the destination, the note about to change. Name and item are looked up in
  // two steps, as in NotesDeleteItemByBlock.
  if (!name.empty()) BeforeItemChange(destination, name.c_str());
  Guard lock(Mutex());
  Note* src = FindNote(item.pool);
  Note* dst = FindNote(destination);
  if (src == nullptr || dst == nullptr) return ERR_INVALID_HANDLE;
  if (item.block >= src->items.size() || src->items[item.block].deleted) return ERR_ITEM_NOT_FOUND;
  Item copy = src->items[item.block];  // copied before dst may grow (src and dst may be the same note)
  std::string v;
  if (!ReadValue(copy, &v)) return ERR_BAD_DATA;
  // Appends beside items of the same name already in the destination; none is replaced. ReadValue
  // left the type word out, and AppendBytes puts it back.
  return AppendBytes(dst, copy.flags, copy.name.c_str(), copy.type, v.data(), static_cast<uint32_t>(v.size()));
}

// Gives the text, the first entry of a list, or a number or time written out, and 0 for other
// types. The result is the length after cutting to the buffer, so 0 also stands for empty text or
// a missing item.
PLATFORM_API WORD NotesGetItemText(NOTEHANDLE note, const char* name, char* buffer, WORD size) {
  store::BeforeItemRead(note, name);
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  Guard lock(Mutex());
  long i = -1;
  Note* n = NoteAndItem(note, name, &i);
  if (n == nullptr || i < 0) return 0;
  std::string v, text;
  const Item& it = n->items[i];
  if (!ReadValue(it, &v)) return 0;
  if (!FirstText(it.type, v, &text)) {
    if (it.type != TYPE_NUMBER && it.type != TYPE_TIME) return 0;
    text = ValueText(it.type, v, ';');
  }
  return PutText(text, buffer, size);
}

// Unlike NotesGetItemText, joins the entries of lists and ranges with separator and takes the
// plain text of rich text.
PLATFORM_API WORD NotesItemToText(NOTEHANDLE note, const char* name, char* buffer, WORD size, char separator) {
  store::BeforeItemRead(note, name);
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  Guard lock(Mutex());
  long i = -1;
  Note* n = NoteAndItem(note, name, &i);
  if (n == nullptr || i < 0) return 0;
  std::string v;
  if (!ReadValue(n->items[i], &v)) return 0;
  return PutText(ValueText(n->items[i].type, v, separator), buffer, size);
}

PLATFORM_API NotesStatus NotesSetItemText(NOTEHANDLE note, const char* name, const char* text, WORD length) {
  return SetText(note, name, text, length, kItemSummary);
}

// Without kItemSummary the item is left out when LoadNote reads a note with summaryOnly set.
PLATFORM_API NotesStatus NotesSetItemTextNonSummary(NOTEHANDLE note, const char* name, const char* text,
                                                    WORD length) {
  return SetText(note, name, text, length, 0);
}

PLATFORM_API NotesStatus NotesSetItemNumber(NOTEHANDLE note, const char* name, double number) {
  NotesStatus st = CheckName(name);
  if (st != NOERROR) return st;
  BeforeItemChange(note, name);
  Guard lock(Mutex());
  Note* n = FindNoteAsIs(note);
  if (n == nullptr) return ERR_INVALID_HANDLE;
  DeleteItems(n, name);
  uint8_t bytes[8];
  le::Store(bytes, 0, number);
  return AppendBytes(n, kItemSummary, name, TYPE_NUMBER, bytes, sizeof bytes);
}

PLATFORM_API BOOL NotesGetItemNumber(NOTEHANDLE note, const char* name, double* number) {
  Guard lock(Mutex());
  long i = -1;
  Note* n = NoteAndItem(note, name, &i);
  if (n == nullptr || i < 0) return 0;
  std::string v;
  const Item& it = n->items[i];
  if (!ReadValue(it, &v)) return 0;
  size_t at = 0;
  // A plain number starts at byte 0 of the value. In a range the first single number lies behind
  // the two count words, hence 4 + 8 = 12 bytes at least; a range that holds just pairs gives 0.
  if (it.type == TYPE_NUMBER && v.size() >= 8) {
    at = 0;
  } else if (it.type == TYPE_NUMBER_RANGE && v.size() >= 12 && le::U16(v.data()) >= 1) {
    at = 4;
  } else {
    return 0;
  }
  if (number) *number = le::Load<double>(v.data(), at);
  return 1;
}

// Passes each live item to the routine, its value led by the type word as in a block. A status
// other than NOERROR ends the scan and is returned. The mutex stays held while the routine runs.
PLATFORM_API NotesStatus NotesScanItems(NOTEHANDLE note, NotesItemScanRoutine routine, void* context) {
  store::BeforeItemRead(note, nullptr);
  if (routine == nullptr) return ERR_BAD_ARGUMENT;
  Guard lock(Mutex());
  if (FindNote(note) == nullptr) return ERR_INVALID_HANDLE;
  // The size is read again for each slot, so items the routine appends are visited too.
  for (size_t i = 0;; ++i) {
    Note* n = FindNote(note);  // the routine may change or close the note
    if (n == nullptr || i >= n->items.size()) break;
    if (n->items[i].deleted) continue;
    // A copy, so the name handed to the routine stays in place even when the routine appends items
    // and the vector moves.
    Item it = n->items[i];
    std::string v;
    if (!ReadValue(it, &v)) return ERR_BAD_DATA;
    std::string value(2, '\0');
    le::PutU16(value.data(), 0, it.type);
    value += v;
    NotesStatus st = routine(0, it.flags, it.name.data(), static_cast<WORD>(it.name.size()), value.data(),
                             static_cast<DWORD>(value.size()), context);
    if (st != NOERROR) return st;
  }
  return NOERROR;
}

PLATFORM_API NotesStatus NotesCreateTextList(NOTEHANDLE note, const char* name, const char* text, WORD length) {
  NotesStatus st = CheckName(name);
  if (st != NOERROR) return st;
  if (text == nullptr && length != 0) return ERR_BAD_ARGUMENT;
  BeforeItemChange(note, name);
  Guard lock(Mutex());
  Note* n = FindNoteAsIs(note);
  if (n == nullptr) return ERR_INVALID_HANDLE;
  DeleteItems(n, name);
  // Makes one entry even from empty text: count 1 and length 0, 4 bytes. The length is used as
  // given; 0xFFFF does not mean terminated text here, unlike in SetText.
  std::string v = BuildTextList({std::string(text ? text : "", length)});
  return AppendBytes(n, kItemSummary, name, TYPE_TEXT_LIST, v.data(), static_cast<uint32_t>(v.size()));
}

// Adds to the first live item of the name. No item gives a new list of one, a text item becomes a
// list with its text in front ("a" plus "b" gives "a", "b"), and other types are refused.
PLATFORM_API NotesStatus NotesAppendTextListEntry(NOTEHANDLE note, const char* name, const char* text, WORD length,
                                                  BOOL allowDuplicates) {
  NotesStatus st = CheckName(name);
  if (st != NOERROR) return st;
  if (text == nullptr && length != 0) return ERR_BAD_ARGUMENT;
  const std::string entry(text ? text : "", length);
  BeforeItemChange(note, name);
  Guard lock(Mutex());
  Note* n = FindNote(note);
  if (n == nullptr) return ERR_INVALID_HANDLE;
  long i = FindItem(*n, name);
  if (i < 0) {
    std::string v = BuildTextList({entry});
    return AppendBytes(n, kItemSummary, name, TYPE_TEXT_LIST, v.data(), static_cast<uint32_t>(v.size()));
  }
  Item& it = n->items[i];
  std::string v;
  if (!ReadValue(it, &v)) return ERR_BAD_DATA;
  std::vector<std::string> entries;
  if (it.type == TYPE_TEXT) {
    entries.push_back(v);
  } else if (it.type != TYPE_TEXT_LIST || !ParseTextList(v, &entries)) {
    return ERR_BAD_ARGUMENT;
  }
  if (!allowDuplicates) {
    for (const std::string& e : entries) {
      // Compared byte for byte, so "Red" and "red" both stay. An entry already there counts as
      // success and leaves value and stamp unchanged.
      if (e == entry) return NOERROR;
    }
  }
  if (entries.size() >= 0xFFFF) return ERR_LIST_FULL;
  entries.push_back(entry);
  // The item keeps its slot and flags, so references to it still hold, unlike after SetText.
  return ReplaceValue(n, &it, TYPE_TEXT_LIST, BuildTextList(entries));
}

PLATFORM_API WORD NotesCountTextListEntries(NOTEHANDLE note, const char* name) {
  Guard lock(Mutex());
  long i = -1;
  Note* n = NoteAndItem(note, name, &i);
  if (n == nullptr || i < 0) return 0;
  const Item& it = n->items[i];
  // A text item counts as a list of one, even when its text is empty, which agrees with
  // NotesGetTextListEntry.
  if (it.type == TYPE_TEXT) return 1;
  if (it.type != TYPE_TEXT_LIST) return 0;
  std::string v;
  std::vector<std::string> entries;
  if (!ReadValue(it, &v) || !ParseTextList(v, &entries)) return 0;
  return static_cast<WORD>(entries.size());
}

PLATFORM_API WORD NotesGetTextListEntry(NOTEHANDLE note, const char* name, WORD index, char* buffer, WORD size) {
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  Guard lock(Mutex());
  long i = -1;
  Note* n = NoteAndItem(note, name, &i);
  if (n == nullptr || i < 0) return 0;
  const Item& it = n->items[i];
  std::string v;
  if (!ReadValue(it, &v)) return 0;
  std::vector<std::string> entries;
  if (it.type == TYPE_TEXT) entries.push_back(v);
  else if (it.type != TYPE_TEXT_LIST || !ParseTextList(v, &entries)) return 0;
  // index counts from 0. The result 0 stands for a missing entry as well as an empty one.
  if (index >= entries.size()) return 0;
  return PutText(entries[index], buffer, size);
}

// ---- text lists in memory handles ----

PLATFORM_API NotesStatus NotesAllocTextList(WORD entries, WORD textSize, BOOL prefix, DHANDLE* handle, void** list,
                                            WORD* listSize) {
  if (handle == nullptr) return ERR_BAD_ARGUMENT;
  *handle = NULLHANDLE;
  if (list) *list = nullptr;
  const uint32_t head = prefix ? 2u : 0u;
  // For 3 entries, 100 bytes of text and a prefix, used is 2 + 2 + 6 = 10 and the block has 110
  // bytes. *listSize reports the 10, without the room for text.
  const uint32_t used = head + 2 + 2u * entries;
  const uint32_t size = used + textSize;
  if (size > 0xFFFF) return ERR_TOO_LARGE;
  DHANDLE h = NULLHANDLE;
  uint8_t* p = nullptr;
  NotesStatus st = AllocLockedHandle(size, &h, &p);
  if (st != NOERROR) return st;
  std::memset(p, 0, size);
  if (prefix) le::PutU16(p, 0, TYPE_TEXT_LIST);
  // With the rest zeroed, the length words are 0, so the block is at once a valid list of that
  // many empty entries.
  le::PutU16(p, head, entries);
  // A caller that takes the pointer gets the block still locked and has to unlock it; otherwise it
  // is unlocked here. The pointer is to the start of the block, prefix included.
  if (list) *list = p;
  else NotesUnlockHandle(h);
  if (listSize) *listSize = static_cast<WORD>(used);
  *handle = h;
  return NOERROR;
}

// Parses the list, inserts the text at position entry and writes the list back over itself. entry
// may equal the count, which appends. The block does not grow, and on failure its bytes stay as
// they were.
PLATFORM_API NotesStatus NotesAddTextListEntry(DHANDLE handle, BOOL prefix, WORD* listSize, WORD entry,
                                               const char* text, WORD length) {
  if (text == nullptr && length != 0) return ERR_BAD_ARGUMENT;
  const uint32_t capacity = NotesHandleSize(handle);
  uint8_t* p = static_cast<uint8_t*>(NotesLockHandle(handle));
  if (p == nullptr) return ERR_INVALID_HANDLE;
  const size_t head = prefix ? 2 : 0;
  NotesStatus st = NOERROR;
  std::string all(reinterpret_cast<const char*>(p), capacity);
  std::vector<std::string> entries;
  // The size test comes first, because substr throws when head lies beyond the string.
  if (capacity < head + 2 || !ParseTextList(all.substr(head), &entries)) st = ERR_BAD_DATA;
  else if (entry > entries.size()) st = ERR_BAD_ARGUMENT;
  else {
    size_t used = head + 2;
    for (const std::string& e : entries) used += 2 + e.size();
    // A new entry costs its length word and its text. A prefixed list of "ab" uses 8 bytes; adding
    // "xyz" needs 13.
    if (entries.size() >= 0xFFFF || used + 2 + length > capacity || used + 2 + length > 0xFFFF) st = ERR_LIST_FULL;
  }
  if (st == NOERROR) {
    entries.insert(entries.begin() + entry, std::string(text ? text : "", length));
    std::string v = BuildTextList(entries);
    std::memcpy(p + head, v.data(), v.size());
    if (listSize) *listSize = static_cast<WORD>(head + v.size());
  }
  NotesUnlockHandle(handle);
  return st;
}

// Points *text into the caller's list without copying; the text has no terminator, so *length is
// needed to read it. No size is passed in, so the list has to be complete.
PLATFORM_API NotesStatus NotesGetListText(const void* list, BOOL prefix, WORD index, char** text, WORD* length) {
  if (list == nullptr) return ERR_BAD_ARGUMENT;
  const uint8_t* p = static_cast<const uint8_t*>(list) + (prefix ? 2 : 0);
  WORD count = le::U16(p);
  if (index >= count) return ERR_BAD_ARGUMENT;
  // The texts start behind the length words. For entry 2 of 3 that is offset 8 plus the lengths of
  // entries 0 and 1.
  size_t offset = 2 + 2u * count;
  for (WORD i = 0; i < index; ++i) offset += le::U16(p, 2 + 2u * i);
  if (text) *text = reinterpret_cast<char*>(const_cast<uint8_t*>(p + offset));
  if (length) *length = le::U16(p, 2 + 2u * index);
  return NOERROR;
}

}  // extern "C"
