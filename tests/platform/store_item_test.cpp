// Items of open notes: item text of every type, text and number items, text-list items, lists in memory
// handles, item blocks, copies and scans.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/host.h"
#include "platform/records/le.h"
#include "platform/time/timetext.h"
#include "testkit/cdbuilder.h"
#include "testkit/fixture.h"
#include "testkit/storebuilder.h"

namespace {

using testkit::TestDb;

// Writes items into open notes and reads them back as text, numbers, list entries, raw value
// blocks and snapshots. Values built by hand, some of them damaged, go in beside ones made by the
// API, so the readers also meet lengths that do not fit. Several tests save the note and read it
// through a second handle to compare what was stored. Those that handle memory blocks take the
// live handle count first and compare it at the end, which works only once their notes are closed;
// that is why the note builders sit in an inner scope.
class StoreItem : public testkit::ZeltoTest {};

// Returned as a string so that a test can append raw bytes behind the well-formed records.
// Building it from the iterator range keeps embedded zero bytes.
std::string Records(std::string_view description) {
  std::vector<uint8_t> r = testkit::BuildCdRecords(description);
  return std::string(r.begin(), r.end());
}

std::string ItemToText(NOTEHANDLE note, const char* name, char separator, WORD size = 512) {
  // Filled with 'Z' so that a missing terminator shows up in the check below. Size 0 still
  // allocates one byte, which keeps data() usable.
  std::vector<char> buffer(size ? size : 1, 'Z');
  WORD n = NotesItemToText(note, name, buffer.data(), size, separator);
  if (size > 0) {
    EXPECT_EQ(buffer[n], '\0');
  }
  // Built from the returned length, so a wrong count shows up even when the terminator is in
  // place.
  return std::string(buffer.data(), n);
}

TEST_F(StoreItem, ItemToTextOfEveryType) {
  TestDb db("totext.nsf");
  const TIMEDATE when = testkit::MakeTimedate(4500000, 2461024);
  std::string damaged = Records("P T'intact'");
  // The 7 bytes are the 4 of the header plus "abc". The literals stay apart because a, b and c are
  // hex digits and would otherwise extend the \x00 escape. The conversion is expected to keep the
  // text before the damaged record and drop the rest.
  damaged += std::string("\x85\xFF\x40\x00", 4) + "abc";  // a text record claiming 64 bytes with 7 left
  std::string bidi = Records("P T'left'");
  // The length 0x0D is 13: 8 bytes of header and 5 of text. The zero byte after "right" pads the
  // odd length and must not appear in the result.
  bidi += std::string("\xE4\xFF\x0D\x00\0\0\0\0", 8) + "right" + '\0';  // a right-to-left run
  // The note is read while open and unsaved. "EmptyList" is just a zero count; "BadList" claims 5
  // entries but ends after one length word, and is expected to read as empty text.
  auto b = db.Note();
  b.Text("Text", "Hello")
      .TextList("List", {"a", "b", "c"})
      .Raw("EmptyList", TYPE_TEXT_LIST, std::string(2, '\0'))
      .Raw("BadList", TYPE_TEXT_LIST, std::string("\x05\x00\x01\x00", 4))
      .Number("Num", 42.5)
      .NumberList("Nums", {1, 2.5})
      .Number("Round", 100000)
      .NumberList("Wide", {1e20, 0.1, 1e-16})
      .Time("When", when)
      .RichText("Body", Records("P T'Hello' T' there' P T'World'"))
      .RichText("Damaged", damaged)
      .RichText("Bidi", bidi)
      .Raw("Odd", 0x7777, "xyz");
  NOTEHANDLE n = b.handle();
  char timeText[100];
  // The expected time text comes from the platform's own conversion, so the case does not depend
  // on how times are formatted.
  ASSERT_EQ(NotesTimeToText(nullptr, nullptr, &when, timeText, sizeof timeText, nullptr), NOERROR);
  struct Case {
    const char* name;
    // Goes between list entries, between numbers and between rich text paragraphs, but not between
    // runs of one paragraph: "Hello" and " there" join directly, while "World" follows a
    // separator.
    char separator;
    std::string expected;
  } cases[] = {
      {"Text", ';', "Hello"},
      {"text", ';', "Hello"},
      {"List", ';', "a;b;c"},
      {"List", ',', "a,b,c"},
      {"List", '`', "a`b`c"},
      {"EmptyList", ';', ""},
      {"BadList", ';', ""},
      {"Num", ';', "42.5"},
      {"Nums", ';', "1;2.5"},
      {"Round", ';', "100000"},
      {"Wide", ';', "1E+20;0.1;1E-16"},
      {"When", ';', timeText},
      {"Body", ';', "Hello there;World"},
      {"Damaged", ';', "intact"},
      {"Bidi", ';', "leftright"},
      {"Odd", ';', ""},
      {"Missing", ';', ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ItemToText(n, c.name, c.separator), c.expected) << c.name;
  // The size includes the terminator: 4 bytes hold "a;b", and 1 byte holds only the terminator.
  EXPECT_EQ(ItemToText(n, "List", ';', 4), "a;b");
  EXPECT_EQ(ItemToText(n, "List", ';', 1), "");
  EXPECT_EQ(NotesItemToText(n, "List", nullptr, 0, ';'), 0u);

  char buffer[64];
  // Unlike NotesItemToText, this call gives only the first entry of a list and nothing for rich
  // text, though it does convert a number.
  EXPECT_EQ(NotesGetItemText(n, "List", buffer, sizeof buffer), 1u);
  EXPECT_STREQ(buffer, "a");
  EXPECT_EQ(NotesGetItemText(n, "Num", buffer, sizeof buffer), 4u);
  EXPECT_STREQ(buffer, "42.5");
  EXPECT_EQ(NotesGetItemText(n, "Body", buffer, sizeof buffer), 0u);
  EXPECT_EQ(NotesGetItemText(n, "Text", buffer, 3), 2u);
  EXPECT_STREQ(buffer, "He");
}

TEST_F(StoreItem, TextAndNumberItemsReplaceEveryValueOfTheirName) {
  TestDb db("set.nsf");
  auto b = db.Note();
  b.Text("Subject", "one", 0).Text("Subject", "two", 0).Text("Other", "x");
  NOTEHANDLE n = b.handle();
  // Replaces both "Subject" values, since names match without regard to case, and the item takes
  // the spelling of this call. Length 0xFFFF means up to the terminator, so "ignored" is left out.
  ASSERT_EQ(NotesSetItemText(n, "subject", "three\0ignored", 0xFFFF), NOERROR);
  ASSERT_EQ(NotesSetItemTextNonSummary(n, "Plain", "abc", 2), NOERROR);
  ASSERT_EQ(NotesSetItemNumber(n, "$DrovantixHandle", static_cast<double>(n)), NOERROR);
  ASSERT_EQ(NotesSetItemNumber(n, "$DrovantixHandle", 17.25), NOERROR);
  std::vector<testkit::ItemSnapshot> items = testkit::ReadItems(n);
  // "Other", "subject", "Plain" and one "$DrovantixHandle" remain. Replaced items move to the end,
  // which is why "Other" now comes first.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].name, "Other");
  EXPECT_EQ(items[1].name, "subject");
  EXPECT_EQ(items[1].value, "three");
  EXPECT_EQ(items[1].flags, kItemSummary);
  EXPECT_EQ(items[2].value, "ab");
  EXPECT_EQ(items[2].flags, 0);
  EXPECT_EQ(items[3].type, TYPE_NUMBER);
  double d = 0;
  EXPECT_TRUE(NotesGetItemNumber(n, "$drovantixhandle", &d));
  EXPECT_EQ(d, 17.25);
  // A text item is not converted to a number; the call reports false just as it does for a missing
  // item.
  EXPECT_FALSE(NotesGetItemNumber(n, "Other", &d));
  EXPECT_FALSE(NotesGetItemNumber(n, "Missing", &d));
  // The 20 bytes are 4 of list header and two 8-byte numbers, without a type word because the type
  // is passed separately. Reading the item as a number gives the first one.
  ASSERT_EQ(NotesAppendItem(n, 0, "Range", TYPE_NUMBER_RANGE, testkit::NumberListValue({9, 8}).data(), 20), NOERROR);
  EXPECT_TRUE(NotesGetItemNumber(n, "Range", &d));
  EXPECT_EQ(d, 9);

  // Names: empty, overlong and null names are refused.
  EXPECT_EQ(NotesSetItemText(n, "", "x", 1), ERR_BAD_NAME);
  // The limit lies between these two calls: 256 characters are refused, 255 accepted.
  EXPECT_EQ(NotesAppendItem(n, 0, std::string(256, 'n').c_str(), TYPE_TEXT, "x", 1), ERR_BAD_NAME);
  EXPECT_EQ(NotesAppendItem(n, 0, std::string(255, 'n').c_str(), TYPE_TEXT, "x", 1), NOERROR);
  EXPECT_EQ(NotesDeleteItem(n, nullptr), ERR_BAD_NAME);
  EXPECT_EQ(NotesSetItemText(n, "X", nullptr, 3), ERR_BAD_ARGUMENT);
}

TEST_F(StoreItem, TextListItems) {
  TestDb db("lists.nsf");
  auto b = db.Note();
  b.Text("Single", "first").Number("Num", 1);
  NOTEHANDLE n = b.handle();
  ASSERT_EQ(NotesCreateTextList(n, "$DrovantixFlds", "Body", 4), NOERROR);
  ASSERT_EQ(NotesAppendTextListEntry(n, "$DrovantixFlds", "Notes", 5, 0), NOERROR);
  ASSERT_EQ(NotesAppendTextListEntry(n, "$DrovantixFlds", "Body", 4, 0), NOERROR);   // duplicate: skipped
  ASSERT_EQ(NotesAppendTextListEntry(n, "$DrovantixFlds", "body", 4, 0), NOERROR);   // bytes differ: added
  ASSERT_EQ(NotesAppendTextListEntry(n, "$DrovantixFlds", "Body", 4, 1), NOERROR);   // duplicates allowed
  ASSERT_EQ(NotesAppendTextListEntry(n, "Single", "second", 6, 0), NOERROR);         // text becomes a list
  ASSERT_EQ(NotesAppendTextListEntry(n, "$DQSynchAtt", "a.txt", 5, 0), NOERROR);     // created when absent
  EXPECT_EQ(NotesAppendTextListEntry(n, "Num", "x", 1, 0), ERR_BAD_ARGUMENT);
  NOTEID id = b.SaveOpen();
  NOTEHANDLE again = NULLHANDLE;
  // Opened from the saved id, so the entries below come from the store and not from the handle
  // that wrote them.
  ASSERT_EQ(NotesOpenNote(db.handle(), id, 0, &again), NOERROR);
  struct Case {
    const char* name;
    // An empty list stands for a count of 0, expected both for an item that is not text and for
    // one that does not exist.
    std::vector<std::string> entries;
  } cases[] = {
      {"$DrovantixFlds", {"Body", "Notes", "body", "Body"}},
      {"Single", {"first", "second"}},
      {"$DQSynchAtt", {"a.txt"}},
      {"Num", {}},
      {"Missing", {}},
  };
  for (const Case& c : cases) {
    // Stops the test on a wrong count, before entries are read by index.
    ASSERT_EQ(NotesCountTextListEntries(again, c.name), c.entries.size()) << c.name;
    for (size_t i = 0; i < c.entries.size(); ++i) {
      char buffer[256];
      EXPECT_EQ(NotesGetTextListEntry(again, c.name, static_cast<WORD>(i), buffer, sizeof buffer), c.entries[i].size());
      EXPECT_EQ(std::string(buffer), c.entries[i]) << c.name << " " << i;
    }
  }
  char small[3];
  // Three bytes leave room for two characters, so "Notes" is cut to "No" and the returned length
  // is that of the cut text.
  EXPECT_EQ(NotesGetTextListEntry(again, "$DrovantixFlds", 1, small, sizeof small), 2u);
  EXPECT_STREQ(small, "No");
  // The entries are numbered 0 to 3, so index 4 is just past the end and gives length 0.
  EXPECT_EQ(NotesGetTextListEntry(again, "$DrovantixFlds", 4, small, sizeof small), 0u);
  ASSERT_EQ(NotesSetItemText(again, "Plain", "only", 0xFFFF), NOERROR);
  EXPECT_EQ(NotesCountTextListEntries(again, "Plain"), 1u);
  NotesCloseNote(again);
}

TEST_F(StoreItem, TextListsInMemoryHandlesFillUpAndRefuse) {
  const uint32_t live = HostLiveMemoryHandles();
  // Runs the same steps on a list without and with a leading type word; the word adds 2 bytes to
  // the sizes and changes nothing else.
  for (BOOL prefix : {0, 1}) {
    SCOPED_TRACE(prefix);
    DHANDLE h = NULLHANDLE;
    void* list = nullptr;
    WORD size = 0;
    // Reserves 12 bytes for entries. They pay for the length words as well as the text, as the
    // calls below show. The block comes back locked, hence the unlock before entries are added.
    ASSERT_EQ(NotesAllocTextList(0, 12, prefix, &h, &list, &size), NOERROR);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(size, prefix ? 4 : 2);
    if (prefix) {
      EXPECT_EQ(le::U16(list), TYPE_TEXT_LIST);
    }
    NotesUnlockHandle(h);
    ASSERT_EQ(NotesAddTextListEntry(h, prefix, &size, 0, "beta", 4), NOERROR);
    ASSERT_EQ(NotesAddTextListEntry(h, prefix, &size, 0, "al", 2), NOERROR);     // inserted before
    EXPECT_EQ(NotesAddTextListEntry(h, prefix, &size, 5, "x", 1), ERR_BAD_ARGUMENT);
    // "beta" and "al" have used 2 * 2 + 6 = 10 of the 12 bytes and this entry needs 2 + 7. The
    // empty entry after it needs only its length word and fills the block exactly.
    EXPECT_EQ(NotesAddTextListEntry(h, prefix, &size, 2, "toolong", 7), ERR_LIST_FULL);
    ASSERT_EQ(NotesAddTextListEntry(h, prefix, &size, 2, "", 0), NOERROR);
    // Type word if present, entry count, three length words and 6 bytes of text: 14 or 16 in all.
    // The refused calls must not have changed the size.
    EXPECT_EQ(size, (prefix ? 2 : 0) + 2 + 3 * 2 + 6);
    // The lock is held while entries are read, because NotesGetListText hands out pointers to text
    // rather than filling a buffer.
    const void* p = NotesLockHandle(h);
    const char* texts[] = {"al", "beta", ""};
    for (WORD i = 0; i < 3; ++i) {
      char* text = nullptr;
      WORD len = 0;
      ASSERT_EQ(NotesGetListText(p, prefix, i, &text, &len), NOERROR);
      EXPECT_EQ(std::string(text, len), texts[i]);
    }
    char* text = nullptr;
    WORD len = 0;
    EXPECT_EQ(NotesGetListText(p, prefix, 3, &text, &len), ERR_BAD_ARGUMENT);
    NotesUnlockHandle(h);
    NotesFreeHandle(h);
  }
  DHANDLE h = NULLHANDLE;
  EXPECT_EQ(NotesAllocTextList(10, 65530, 1, &h, nullptr, nullptr), ERR_TOO_LARGE);
  // h is still null after the refused allocation, so this call has no list to work on.
  EXPECT_EQ(NotesAddTextListEntry(h, 0, nullptr, 0, "x", 1), ERR_INVALID_HANDLE);
  EXPECT_EQ(HostLiveMemoryHandles(), live);
}

// Scan callback that notes each item as name/flags/type/length. The type is read from the first
// two bytes of the value, and the length includes them.
NotesStatus Collect(WORD, WORD flags, const char* name, WORD nameLength, const void* value, DWORD valueLength,
                    void* context) {
  auto* seen = static_cast<std::vector<std::string>*>(context);
  seen->push_back(std::string(name, nameLength) + "/" + std::to_string(flags) + "/" +
                  std::to_string(le::U16(value)) + "/" + std::to_string(valueLength));
  // A status other than NOERROR ends the scan, and the scan returns it to its caller; 263 here
  // only has to be recognisable.
  return seen->size() == 3 ? 263 : NOERROR;
}

// A value block filled in place: the note takes the value's bytes only (a larger block gives its tail back), the
// append hooks count it as any append, and a refused append frees it. Saved and opened again, the values read
// the same.
TEST_F(StoreItem, ValueBlocksFilledInPlace) {
  TestDb db("valueblocks.nsf");
  const uint32_t live = HostLiveMemoryHandles();
  struct Case {
    const char* name;
    DWORD size;
    // 2 bytes of type word plus the 7 of "inplace". The block may be far larger than this.
    DWORD length;
    uint32_t fail;  // the append fails through HostFailItemAppend(1, ERR_STORE)
  } cases[] = {{"Exact", 9, 9, 0}, {"Larger", 65408, 9, 0}, {"Failed", 65408, 9, 1}};
  NOTEID id = 0;
  {
    auto a = db.Note();
    int watched = 0;
    // The watcher receives a pointer to a local variable, so it has to be removed before this
    // scope ends.
    HostWatchItemAppend([](void* n) { ++*static_cast<int*>(n); }, &watched);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      DHANDLE block = NULLHANDLE;
      void* bytes = nullptr;
      ASSERT_EQ(PlatformAllocValueBlock(c.size, &block, &bytes), NOERROR);
      le::PutU16(bytes, 0, TYPE_TEXT);
      std::memcpy(static_cast<uint8_t*>(bytes) + 2, "inplace", 7);
      NotesUnlockHandle(block);
      // Set before each append; a count of 0 lets the append through. It is cleared again right
      // after, so the failure cannot reach a later one.
      HostFailItemAppend(c.fail, ERR_STORE);
      EXPECT_EQ(NotesAppendItemFromBlock(a.handle(), 0, c.name, block, c.length), c.fail ? ERR_STORE : NOERROR);
      HostFailItemAppend(0, 0);
      // The handle is looked up after the append: it has shrunk to the bytes in use, or has size 0
      // because the refused block was freed.
      EXPECT_EQ(NotesHandleSize(block), c.fail ? 0u : c.length);
    }
    HostWatchItemAppend(nullptr, nullptr);
    EXPECT_EQ(watched, 3);
    DHANDLE none = NULLHANDLE;
    void* bytes = nullptr;
    // One byte over 64 MiB is refused, and the handle stays null, so there is nothing to free.
    EXPECT_EQ(PlatformAllocValueBlock(64u * 1024 * 1024 + 1, &none, &bytes), ERR_TOO_LARGE);
    EXPECT_EQ(none, NULLHANDLE);
    id = a.Save();
    ASSERT_NE(id, 0u);
  }
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db.handle(), id, 0, &note), NOERROR);
  char text[32];
  for (const char* name : {"Exact", "Larger"}) {
    EXPECT_EQ(NotesGetItemText(note, name, text, sizeof text), 7u);
    EXPECT_STREQ(text, "inplace");
  }
  EXPECT_EQ(NotesGetItemInfo(note, "Failed", nullptr, nullptr, nullptr, nullptr), ERR_ITEM_NOT_FOUND);
  NotesCloseNote(note);
  EXPECT_EQ(HostLiveMemoryHandles(), live);
}

TEST_F(StoreItem, BlocksCopiesQueriesAndScans) {
  TestDb db("blocks.nsf");
  const uint32_t live = HostLiveMemoryHandles();
  {
    auto a = db.Note();
    auto b = db.Note();
    a.Text("Subject", "s", kItemSummary).RichText("Body", "rt");

    // The store takes an item block in every case.
    DHANDLE block = NULLHANDLE;
    ASSERT_EQ(NotesAllocHandle(kMemBlockType, 10, &block), NOERROR);
    uint8_t* p = static_cast<uint8_t*>(NotesLockHandle(block));
    le::PutU16(p, 0, TYPE_TEXT);
    std::memcpy(p + 2, "fromblk", 7);
    NotesUnlockHandle(block);
    ASSERT_EQ(NotesAppendItemFromBlock(a.handle(), 0, "Blocked", block, 9), NOERROR);
    DHANDLE refused = NULLHANDLE;
    ASSERT_EQ(NotesAllocHandle(kMemBlockType, 4, &refused), NOERROR);
    // The length claims 5 bytes of a 4-byte block. The store has taken the block even so, and the
    // caller must not free it again.
    EXPECT_EQ(NotesAppendItemFromBlock(a.handle(), 0, "Refused", refused, 5), ERR_BAD_ARGUMENT);
    EXPECT_EQ(NotesHandleSize(refused), 0u) << "freed by the store";
    char text[32];
    EXPECT_EQ(NotesGetItemText(a.handle(), "Blocked", text, sizeof text), 7u);
    EXPECT_STREQ(text, "fromblk");

    // Copies keep name, flags, type and bytes, also into the same note.
    NotesBlockRef item{};
    ASSERT_EQ(NotesGetItemInfo(a.handle(), "Subject", &item, nullptr, nullptr, nullptr), NOERROR);
    ASSERT_EQ(NotesCopyItemToNote(item, b.handle()), NOERROR);
    // The copy is added beside the original instead of replacing it, which makes four items with
    // "Body" and "Blocked".
    ASSERT_EQ(NotesCopyItemToNote(item, a.handle()), NOERROR);
    EXPECT_EQ(testkit::ReadItems(b.handle())[0], testkit::ReadItems(a.handle())[0]);
    EXPECT_EQ(testkit::ReadItems(a.handle()).size(), 4u);

    char name[5];
    WORD nameLength = 0, flags = 0;
    NotesItemType type = 0;
    DWORD length = 0;
    ASSERT_EQ(NotesGetItemInfo(a.handle(), "Blocked", &item, nullptr, nullptr, nullptr), NOERROR);
    // The 5-byte buffer takes four characters and the terminator, while nameLength still reports
    // the full 7.
    ASSERT_EQ(NotesQueryItem(item, name, sizeof name, &nameLength, &flags, &type, nullptr, &length), NOERROR);
    EXPECT_STREQ(name, "Bloc");
    EXPECT_EQ(nameLength, 7);
    EXPECT_EQ(type, TYPE_TEXT);
    EXPECT_EQ(length, 9u);
    EXPECT_EQ(NotesGetItemInfo(a.handle(), "Missing", nullptr, nullptr, nullptr, nullptr), ERR_ITEM_NOT_FOUND);
    EXPECT_EQ(NotesGetItemInfo(a.handle(), "body", nullptr, nullptr, nullptr, nullptr), NOERROR);
    // The position to continue from belongs to the other note, which is refused.
    EXPECT_EQ(NotesGetNextItemInfo(a.handle(), NotesBlockRef{b.handle(), 0}, nullptr, &item, nullptr, nullptr,
                                   nullptr),
              ERR_BAD_ARGUMENT);

    std::vector<std::string> seen;
    // The note has four items, but Collect stops at the third, so the copied "Subject" is not
    // seen. "Subject/4/1280/3" reads as summary flag 4, type word 1280, and 2 + 1 bytes.
    EXPECT_EQ(NotesScanItems(a.handle(), &Collect, &seen), 263);
    EXPECT_EQ(seen, (std::vector<std::string>{"Subject/4/1280/3", "Body/0/1/4", "Blocked/0/1280/9"}));
  }
  EXPECT_EQ(HostLiveMemoryHandles(), live) << "closing a note frees every value block";
}

}  // namespace

namespace {

// The values of the name (type word dropped), in item order.
std::vector<std::string> ValuesOf(NOTEHANDLE note, const char* name) {
  std::vector<std::string> out;
  NotesBlockRef ref{}, value{};
  DWORD length = 0;
  // ref is both the place the search resumes from and the place the next hit is written to, so the
  // loop ends at the first status that is not NOERROR.
  for (NotesStatus st = NotesGetItemInfo(note, name, &ref, nullptr, &value, &length); st == NOERROR;
       st = NotesGetNextItemInfo(note, ref, name, &ref, nullptr, &value, &length)) {
    const char* p = static_cast<const char*>(NotesLockHandle(value.pool));
    // The value starts at an offset within the locked block. The text is copied out before the
    // unlock, since the pointer is good only while the lock is held.
    out.emplace_back(p + value.block + 2, length - 2);
    NotesUnlockHandle(value.pool);
  }
  return out;
}

}  // namespace

// An item deleted and written again, value by value, again and again in one open note (rich text written back after
// every edit), never runs out of slots: once the note would have no slot left, the slots of the deleted values go.
// The live items keep their order, the values read back as last written, a value a reader holds locked keeps its
// bytes, and the save stores the last write.
TEST_F(StoreItem, AnItemWrittenAgainAndAgainNeverRunsOutOfSlots) {
  TestDb db("slots.nsf");
  auto b = db.Note();
  b.Text("Subject", "s");
  NOTEHANDLE n = b.handle();
  auto write = [n](int round) {
    // The status is not checked because round 0 has no "Body" to delete yet.
    NotesDeleteItem(n, "Body");
    for (int i = 0; i < 3; ++i) {
      const std::string v = "r" + std::to_string(round) + "v" + std::to_string(i);
      ASSERT_EQ(NotesAppendItem(n, 0, "Body", TYPE_COMPOSITE, v.data(), static_cast<DWORD>(v.size())), NOERROR);
      if (round == 0 && i == 0) ASSERT_EQ(NotesSetItemText(n, "Between", "x", 1), NOERROR);  // amid the values
    }
  };
  // An ASSERT inside the lambda only leaves the lambda; this wrapper makes the failure end the
  // test.
  ASSERT_NO_FATAL_FAILURE(write(0));
  NotesBlockRef ref{}, value{};
  ASSERT_EQ(NotesGetItemInfo(n, "Body", &ref, nullptr, &value, nullptr), NOERROR);
  // Stays locked through all the rounds below, although round 1 already deletes this value. The
  // bytes are compared before the unlock.
  const char* held = static_cast<const char*>(NotesLockHandle(value.pool));
  ASSERT_NE(held, nullptr);
  const uint32_t handles = HostLiveMemoryHandles();
  // 65535 / 3 + 1000 = 22845 rounds, which is 68535 appended values against 65535 slots.
  constexpr int kRounds = 0xFFFF / 3 + 1000;  // three new slots a round: past the limit
  for (int round = 1; round <= kRounds; ++round) ASSERT_NO_FATAL_FAILURE(write(round)) << round;
  EXPECT_EQ(std::string(held + value.block + 2, 4), "r0v0");
  NotesUnlockHandle(value.pool);
  EXPECT_LT(HostLiveMemoryHandles(), handles + 0xFFFF) << "the deleted values are freed";
  const std::string last = "r" + std::to_string(kRounds);
  auto expectLast = [&](NOTEHANDLE note) {
    EXPECT_EQ(ValuesOf(note, "Body"), (std::vector<std::string>{last + "v0", last + "v1", last + "v2"}));
    std::vector<std::string> names;
    for (const testkit::ItemSnapshot& item : testkit::ReadItems(note)) names.push_back(item.name);
    // "Between" was written after the first "Body" value, but each rewrite puts "Body" at the end,
    // so it now stands before all three.
    EXPECT_EQ(names, (std::vector<std::string>{"Subject", "Between", "Body", "Body", "Body"}));
  };
  expectLast(n);
  ASSERT_EQ(NotesUpdateNote(n, 0), NOERROR);
  NOTEID id = 0;
  // The id is read after the save, when the new note has one to reopen it by.
  NotesGetNoteHeader(n, kNoteFieldId, &id);
  NOTEHANDLE again = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db.handle(), id, 0, &again), NOERROR);
  expectLast(again);
  NotesCloseNote(again);
}
