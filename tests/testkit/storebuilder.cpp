/*
 * Writes notes into the embedded store and reads their items back for comparison. TestDb owns a
 * database handle and hands it to each NoteBuilder, which owns one open note. The typed methods
 * encode their value with the free functions and pass it to Raw, the one place where items are
 * appended; RichTextValues first splits its records and goes through RichText. Errors are recorded
 * without stopping the test, so a chain of calls runs on after one. A builder must not be used
 * after Save, which gives up its note.
 */
#include "testkit/storebuilder.h"

#include <cstring>
#include <ostream>

#include "platform/records/le.h"

namespace testkit {

namespace {
// A string_view need not end in a null byte; the copy gives Raw a c_str() that does.
std::string Name(std::string_view name) { return std::string(name); }
}  // namespace

// The count, then one 16-bit length per entry, then the texts end to end without separators. "ab"
// and "c" take 2 + 2 * 2 = 6 bytes of header and 3 of text, 9 in all. Counts and lengths are cut
// to 16 bits.
std::string TextListValue(const std::vector<std::string>& entries) {
  std::string v(2 + 2 * entries.size(), '\0');
  le::PutU16(v.data(), 0, static_cast<uint16_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) le::PutU16(v.data(), 2 + 2 * i, static_cast<uint16_t>(entries[i].size()));
  for (const std::string& e : entries) v += e;
  return v;
}

std::string TextListValue(std::initializer_list<std::string_view> entries) {
  std::vector<std::string> v;
  for (std::string_view e : entries) v.emplace_back(e);
  return TextListValue(v);
}

std::string NumberValue(double number) {
  std::string v(8, '\0');
  le::Store(v.data(), 0, number);
  return v;
}

// The header is 4 bytes: the count in the first two, zeros in the other two. Two numbers therefore
// give 4 + 2 * 8 = 20 bytes.
std::string NumberListValue(std::initializer_list<double> numbers) {
  std::string v(4, '\0');
  le::PutU16(v.data(), 0, static_cast<uint16_t>(numbers.size()));
  for (double d : numbers) v += NumberValue(d);
  return v;
}

std::string TimeValue(const TIMEDATE& time) { return std::string(reinterpret_cast<const char*>(&time), sizeof time); }

// Unlike the number list, the ids follow the 2-byte count directly.
std::string NoteRefValue(std::initializer_list<UNIVERSALNOTEID> unids) {
  std::string v(2, '\0');
  le::PutU16(v.data(), 0, static_cast<uint16_t>(unids.size()));
  for (const UNIVERSALNOTEID& u : unids) v.append(reinterpret_cast<const char*>(&u), sizeof u);
  return v;
}

// Walks the items of that name until a call returns something other than NOERROR, so a name the
// note does not have gives an empty vector.
std::vector<std::vector<uint8_t>> ReadItemValues(NOTEHANDLE note, const char* name) {
  std::vector<std::vector<uint8_t>> out;
  NotesBlockRef item{}, value{};
  NotesItemType type = 0;
  DWORD length = 0;
  NotesStatus status = NotesGetItemInfo(note, name, &item, &type, &value, &length);
  while (status == NOERROR) {
    auto* base = static_cast<uint8_t*>(NotesLockHandle(value.pool));
    if (base == nullptr) break;
    // The bytes are copied while the pool is locked, since base is only good until the unlock. The
    // length counts the type word, which stays in the copy.
    out.emplace_back(base + value.block, base + value.block + length);
    NotesUnlockHandle(value.pool);
    NotesBlockRef previous = item;
    status = NotesGetNextItemInfo(note, previous, name, &item, &type, &value, &length);
  }
  return out;
}

// Passing a null name makes the walk take in the items of all names. Each pass needs two sources:
// NotesQueryItem for the name and flags, the walk itself for type and value.
std::vector<ItemSnapshot> ReadItems(NOTEHANDLE note) {
  std::vector<ItemSnapshot> out;
  NotesBlockRef item{}, value{};
  NotesItemType type = 0;
  DWORD length = 0;
  NotesStatus st = NotesGetItemInfo(note, nullptr, &item, &type, &value, &length);
  while (st == NOERROR) {
    ItemSnapshot s;
    char name[256];
    WORD flags = 0;
    if (NotesQueryItem(item, name, sizeof name, nullptr, &flags, nullptr, nullptr, nullptr) != NOERROR) {
      ADD_FAILURE() << "NotesQueryItem failed";
      break;
    }
    s.name = name;
    s.flags = flags;
    s.type = type;
    const char* p = static_cast<const char*>(NotesLockHandle(value.pool));
    if (p == nullptr || length < 2) {
      ADD_FAILURE() << "item value cannot be locked";
      break;
    }
    EXPECT_EQ(le::U16(p + value.block), type) << "the value starts with its type word";
    // The length includes the 2-byte type word, so a 10-byte value leaves 8 bytes in the snapshot.
    s.value.assign(p + value.block + 2, length - 2);
    NotesUnlockHandle(value.pool);
    out.push_back(std::move(s));
    st = NotesGetNextItemInfo(note, item, nullptr, &item, &type, &value, &length);
  }
  // The walk is expected to end with ERR_ITEM_NOT_FOUND; another status means the list may be
  // incomplete, and the test is failed.
  if (st != NOERROR && st != ERR_ITEM_NOT_FOUND) ADD_FAILURE() << "item walk ended with status " << st;
  return out;
}

// Lets GoogleTest print a readable snapshot when a comparison fails; the value appears only as its
// size, as it may be binary.
std::ostream& operator<<(std::ostream& os, const ItemSnapshot& item) {
  return os << "{" << item.name << ", flags " << item.flags << ", type " << item.type << ", " << item.value.size()
            << " bytes}";
}

// When creation fails, db_ stays NULLHANDLE and nothing is opened.
TestDb::TestDb(const std::string& path, const std::string& title, const TIMEDATE* replicaId) : path_(path) {
  NotesStatus st = PlatformCreateDatabase(path.c_str(), title.c_str(), replicaId);
  if (st != NOERROR) {
    ADD_FAILURE() << "PlatformCreateDatabase(" << path << ") = " << st;
    return;
  }
  Reopen();
}

TestDb::~TestDb() { Close(); }

// Resetting the handle makes a second Close, or the destructor after one, do nothing.
void TestDb::Close() {
  if (db_ != NULLHANDLE) NotesCloseDatabase(db_);
  db_ = NULLHANDLE;
}

// Closes first, so that a handle still open is not lost when db_ is overwritten.
void TestDb::Reopen() {
  Close();
  NotesStatus st = NotesOpenDatabase(path_.c_str(), &db_);
  if (st != NOERROR) ADD_FAILURE() << "NotesOpenDatabase(" << path_ << ") = " << st;
}

NoteBuilder TestDb::Note() { return NoteBuilder(db_); }

NOTEID TestDb::Design(uint16_t noteClass, std::string_view title, const char* flags) {
  NoteBuilder b(db_);
  b.Class(noteClass).Text("$TITLE", title);
  if (flags != nullptr) b.Text("$Flags", flags);
  return b.Save();
}

NoteBuilder::NoteBuilder(DBHANDLE db) {
  NotesStatus st = NotesCreateNote(db, &note_);
  if (st != NOERROR) ADD_FAILURE() << "NotesCreateNote = " << st;
}

NoteBuilder::~NoteBuilder() {
  if (note_ != NULLHANDLE) NotesCloseNote(note_);
}

// The source gives up its handle, so that only one of the two destructors closes the note.
NoteBuilder::NoteBuilder(NoteBuilder&& other) noexcept : note_(other.note_) { other.note_ = NULLHANDLE; }

NoteBuilder& NoteBuilder::Class(uint16_t noteClass) {
  EXPECT_EQ(NotesSetNoteHeader(note_, kNoteFieldClass, &noteClass), NOERROR);
  return *this;
}

// The value comes without a type word, which is why the type is a separate argument. Appending
// never replaces: a second call with the same name adds another item.
NoteBuilder& NoteBuilder::Raw(std::string_view name, NotesItemType type, std::string_view value, uint16_t flags) {
  NotesStatus st = NotesAppendItem(note_, flags, Name(name).c_str(), type, value.data(),
                                   static_cast<DWORD>(value.size()));
  if (st != NOERROR) ADD_FAILURE() << "NotesAppendItem(" << name << ") = " << st;
  return *this;
}

NoteBuilder& NoteBuilder::Text(std::string_view name, std::string_view text, uint16_t flags) {
  return Raw(name, TYPE_TEXT, text, flags);
}

NoteBuilder& NoteBuilder::TextList(std::string_view name, std::initializer_list<std::string_view> entries,
                                   uint16_t flags) {
  return Raw(name, TYPE_TEXT_LIST, TextListValue(entries), flags);
}

NoteBuilder& NoteBuilder::Number(std::string_view name, double number, uint16_t flags) {
  return Raw(name, TYPE_NUMBER, NumberValue(number), flags);
}

NoteBuilder& NoteBuilder::NumberList(std::string_view name, std::initializer_list<double> numbers, uint16_t flags) {
  return Raw(name, TYPE_NUMBER_RANGE, NumberListValue(numbers), flags);
}

NoteBuilder& NoteBuilder::Time(std::string_view name, const TIMEDATE& time, uint16_t flags) {
  return Raw(name, TYPE_TIME, TimeValue(time), flags);
}

NoteBuilder& NoteBuilder::RichText(std::string_view name, std::string_view records, uint16_t flags) {
  return Raw(name, TYPE_COMPOSITE, records, flags);
}

// Walks the records by their header lengths and cuts only between two of them. With valueSize 100
// and records of 60, 30 and 20 bytes, the third would bring the value to 110, so the first value
// takes 90 bytes and the second starts with the 20-byte record.
NoteBuilder& NoteBuilder::RichTextValues(std::string_view name, std::string_view records, size_t valueSize,
                                         uint16_t flags) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(records.data());
  size_t start = 0, at = 0;
  while (at + 2 <= records.size()) {
    // the record's length: a long header (high byte 0), a word header (0xFF) or a byte header (the high byte)
    const uint8_t high = bytes[at + 1];
    size_t length = high == 0x00   ? (at + 6 <= records.size() ? le::U32(bytes, at + 2) : 0)
                    : high == 0xFF ? (at + 4 <= records.size() ? le::U16(bytes, at + 2) : 0)
                                   : high;
    // A length below 2 (0 stands for a cut-off header) would not move the walk past the record's
    // signature, and one past the end cannot be followed. The walk stops there, and the rest goes
    // unsplit into the last value.
    if (length < 2 || at + length > records.size()) break;
    // Records start on even offsets: one of 7 bytes takes 8. The last may lack its pad byte,
    // leaving `at` one past the end, which the code below allows for by using only `start`.
    length += length & 1u;
    // The test on `start` keeps an empty value from being written when a single record is longer
    // than valueSize.
    if (at > start && at + length - start > valueSize) {
      RichText(name, records.substr(start, at - start), flags);
      start = at;
    }
    at += length;
  }
  if (records.size() > start) RichText(name, records.substr(start), flags);
  return *this;
}

// The id is read from the note's header only after the update has succeeded.
NOTEID NoteBuilder::SaveOpen() {
  NotesStatus st = NotesUpdateNote(note_, 0);
  if (st != NOERROR) {
    ADD_FAILURE() << "NotesUpdateNote = " << st;
    return 0;
  }
  NOTEID id = 0;
  NotesGetNoteHeader(note_, kNoteFieldId, &id);
  return id;
}

NOTEID NoteBuilder::Save() {
  NOTEID id = SaveOpen();
  NotesCloseNote(note_);
  // Keeps the destructor from closing the note a second time.
  note_ = NULLHANDLE;
  return id;
}

}  // namespace testkit
