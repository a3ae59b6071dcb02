// Item copy and record helpers: copies between notes and databases (links resolved, attachments carried), link
// tables over several items, detaching by name ending, the check text, qualifier modes and the row comparators.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "chunk/rtchunki.h"
#include "platform/records/enumcd.h"
#include "platform/store/objects.h"
#include "richtext/itemcopy.h"
#include "richtext/rt_fixture.h"
#include "richtext/rtitemi.h"
#include "testkit/cdbuilder.h"
#include "testkit/storebuilder.h"

namespace itemcopy_test {
namespace {

using Record = RecordCopy;

// Each entry pairs a record's signature with its bytes, header included, which is why the tests
// below read fields at offsets from 4 upwards. A failed enumeration is only an EXPECT, so the
// records collected up to that point are still returned.
std::vector<Record> Split(const std::vector<uint8_t>& records) {
  std::vector<Record> out;
  EXPECT_EQ(NotesEnumCdRecords(records.data(), static_cast<uint32_t>(records.size()), CollectRecord, &out), NOERROR);
  return out;
}

// Every byte of the link is the seed, so a memcmp against Link(n) tells exactly which table entry
// a lookup returned.
NOTELINK Link(uint8_t seed) {
  NOTELINK l;
  std::memset(&l, seed, sizeof l);
  return l;
}

// Builds a link table value: a two-byte count, then the links back to back. The count is passed
// separately from the links so that a test can state one the value does not hold.
std::string LinksValue(std::vector<NOTELINK> links, uint16_t statedCount) {
  std::string v(2, '\0');
  le::PutU16(v.data(), 0, statedCount);
  for (const NOTELINK& l : links) v.append(reinterpret_cast<const char*>(&l), sizeof l);
  return v;
}

std::string Bytes(const testkit::CdBuilder& b) {
  std::vector<uint8_t> r = b.Records();
  return std::string(r.begin(), r.end());
}

// Copies the bytes in the host's order; it is only used with 0 here, so that order makes no
// difference.
std::string U16(uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); }

class ItemCopy : public RichTextStoreTest {
 protected:
  // Wraps one named item of a note that the test already has open. The caller deletes the wrapper,
  // but the note stays with its builder: tests go on using the note handle after the delete, hence
  // the borrowed mark.
  ZeltoRTItem* Item(NOTEHANDLE note, const char* name) {
    auto* item = new ZeltoRTItem(session_);
    item->note = note;
    NotesGetNoteHeader(note, kNoteFieldDatabase, &item->db);
    item->item_name = strdup(name);
    item->state->borrowed_handles = 1;
    item->connected = 1;
    return item;
  }
};

// Indexes 0 and 1 of the source's link table exist and 7 does not, so one body covers a link that
// resolves, one that cannot, and a resource record. The paragraph, table and hotspot records
// around them must come through byte for byte.
TEST_F(ItemCopy, CopyToAnotherDatabaseResolvesLinksAndCarriesTheAttachment) {
  const NOTELINK a = Link(0xA1), b = Link(0xB2);
  testkit::CdBuilder body;
  body.PabDefinition(1).PabReference(1).Text("Hello");
  body.TableBegin().Cell(0, 0).Text("cell").TableEnd();
  body.HotspotBegin(kHotspotFile, 0, std::string("report.pdf") + '\0').Text("report.pdf").HotspotEnd();
  // Index 1 resolves to b and index 7 has no entry. The resource record's data starts with its own
  // two-byte index, here 0 and so a, followed by the anchor text.
  body.Link(1).Link(7).Href(2, U16(0) + "anchor").Text("end");
  const std::vector<Record> source = Split(body.Records());

  std::string bytes(30000, '\0');
  // 13 is odd, so the pattern runs through all 256 byte values before it repeats, and a lost or
  // shifted piece of the file shows up in the final comparison.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + 1);
  const std::string file = WriteFile("report.bin", bytes);
  testkit::NoteBuilder sb(db_);
  sb.Raw("$Links", TYPE_COMPOSITE, LinksValue({a, b}, 2)).RichText("Body", Bytes(body));
  ASSERT_EQ(NotesAttachFile(sb.handle(), "$FILE", 5, file.c_str(), "report.pdf", 0), NOERROR);
  ASSERT_NE(sb.SaveOpen(), 0u);

  testkit::TestDb other("other.nsf");
  testkit::NoteBuilder db2(other.handle());
  ZeltoRTItem* src = Item(sb.handle(), "Body");
  ZeltoRTItem* dst = Item(db2.handle(), "Body");
  // The attachment goes from note to note through memory: nothing is made in the temporary folder.
  const std::string spill = PathIn("spill");
  std::filesystem::create_directory(spill);
  {
    ScopedTmpDir scope(spill);
    ASSERT_EQ(CopyRichTextItem(src, dst, 0, 0), NOERROR);
  }
  EXPECT_TRUE(std::filesystem::is_empty(spill));
  NOTEID copied = db2.SaveOpen();
  ASSERT_NE(copied, 0u);
  delete src;
  delete dst;

  // The copy is checked on a freshly opened note, so what counts is what was stored, not what the
  // destination handle still held in memory.
  NOTEHANDLE reread = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(other.handle(), copied, 0, &reread), NOERROR);
  const std::vector<Record> copy = ItemRecords(reread, "Body");
  // Every record as it was, except the two links: the resolvable CDLINK2 becomes a CDLINKEXPORT2, the other one is
  // gone, and the resource record holds its link inline.
  ASSERT_EQ(copy.size(), source.size() - 1);
  // j counts records in the copy and falls one behind i once the dropped link has been skipped.
  size_t j = 0;
  for (size_t i = 0; i < source.size(); ++i) {
    const Record& s = source[i];
    if (s.first == SIG_CD_LINK2 && le::U16(s.second.data(), 4) == 7) continue;
    const Record& c = copy[j++];
    if (s.first == SIG_CD_LINK2) {
      EXPECT_EQ(c.first, SIG_CD_LINKEXPORT2);
      // The old record starts with 4 header bytes and a 2-byte index, 6 in all; the new one has 4
      // header bytes and the 40-byte link, 44. Whatever followed the index must follow the link
      // unchanged.
      ASSERT_EQ(c.second.size(), s.second.size() - 6 + 44);
      EXPECT_EQ(std::memcmp(c.second.data() + 4, &b, sizeof b), 0);
      EXPECT_EQ(c.second.substr(44), s.second.substr(6));
    } else if (s.first == SIG_CD_HREF) {
      EXPECT_EQ(c.first, SIG_CD_HREF);
      // 26 fixed bytes, the 40-byte link in place of the two-byte index, then the 6 letters of
      // "anchor", which therefore start at 26 + 40 = 66.
      ASSERT_EQ(c.second.size(), 26u + 40 + 6);
      EXPECT_EQ(le::U32(c.second.data(), 4) & kHrefNoteLinkInline, kHrefNoteLinkInline);
      EXPECT_EQ(std::memcmp(c.second.data() + 26, &a, sizeof a), 0);
      EXPECT_EQ(c.second.substr(66), "anchor");
    } else {
      EXPECT_EQ(c, s) << "record " << i;
    }
  }
  NotesBlockRef item{};
  NotesBlockRef value{};
  DWORD length = 0;
  ASSERT_EQ(NotesGetItemInfo(reread, "$FILE", &item, nullptr, &value, &length), NOERROR);
  const std::string out = PathIn("extracted.bin");
  ASSERT_EQ(NotesExtractFile(reread, item, out.c_str(), nullptr), NOERROR);
  EXPECT_EQ(ReadFile(out), bytes);
  NotesCloseNote(reread);
}

TEST_F(ItemCopy, OleObjectCarriedWithoutAFileInAFolder) {
  std::string bytes(5000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 11 + 5);
  const std::string file = WriteFile("ole.bin", bytes);
  std::string ole(14, '\0');  // CDOLEBEGIN after its header: version, flags, format, then the name's length
  // The name's length sits at offset 8, after version (2), flags (4) and format (2). It is 8
  // because "EXT12345" has eight characters; the two lengths behind it stay 0.
  le::PutU16(ole.data(), 8, 8);
  ole += "EXT12345";
  testkit::CdBuilder body;
  body.Text("before").Record(SIG_CD_OLEBEGIN, ole).Record(SIG_CD_OLEEND, {0, 0}).Text("after");
  testkit::NoteBuilder sb(db_);
  sb.RichText("Body", Bytes(body));
  uint8_t clsid[16] = {1, 2, 3};
  // The object is attached under the same name that the record holds, and the copy is later
  // extracted by that name.
  ASSERT_EQ(NotesAttachOleObject(sb.handle(), file.c_str(), "EXT12345", "A sheet", "Body", clsid, 3, 0x7), NOERROR);
  ASSERT_NE(sb.SaveOpen(), 0u);

  testkit::TestDb other("other.nsf");
  testkit::NoteBuilder db2(other.handle());
  ZeltoRTItem* src = Item(sb.handle(), "Body");
  ZeltoRTItem* dst = Item(db2.handle(), "Body");
  const std::string spill = PathIn("spill");
  std::filesystem::create_directory(spill);
  {
    ScopedTmpDir scope(spill);
    ASSERT_EQ(CopyRichTextItem(src, dst, 0, 0), NOERROR);
  }
  EXPECT_TRUE(std::filesystem::is_empty(spill));
  delete src;
  delete dst;
  const std::string out = PathIn("ole.out");
  // Read straight from the destination note, which has not been saved: the object must be there as
  // soon as the copy returns.
  ASSERT_EQ(NotesExtractOleObject(db2.handle(), "EXT12345", out.c_str()), NOERROR);
  EXPECT_EQ(ReadFile(out), bytes);
}

TEST_F(ItemCopy, SameNoteCopyConvertsLinksButCarriesNoObjectsAndOtherTypesAreRefused) {
  testkit::CdBuilder body;
  // Four records: hotspot begin, hotspot end, link, text. The link is therefore copy[2] below, and
  // its index 0 is the table's single entry.
  body.HotspotBegin(kHotspotFile, 0, std::string("a.txt") + '\0').HotspotEnd().Link(0).Text("x");
  const std::string file = WriteFile("a.txt", "abc");
  testkit::NoteBuilder nb(db_);
  nb.Raw("$Links", TYPE_COMPOSITE, LinksValue({Link(1)}, 1))
      .RichText("Body", Bytes(body))
      .Text("Plain", "just text");
  ASSERT_EQ(NotesAttachFile(nb.handle(), "$FILE", 5, file.c_str(), "a.txt", 0), NOERROR);
  ZeltoRTItem* src = Item(nb.handle(), "Body");
  ZeltoRTItem* dst = Item(nb.handle(), "Body2");
  ASSERT_EQ(CopyRichTextItem(src, dst, 1, 0), NOERROR);
  std::vector<Record> copy = ItemRecords(nb.handle(), "Body2");
  ASSERT_EQ(copy.size(), 4u);
  EXPECT_EQ(copy[2].first, SIG_CD_LINKEXPORT2);
  // The note already holds the file that the hotspot names, so carrying it again would leave two.
  EXPECT_EQ(CountItems(nb.handle(), "$FILE"), 1);

  ZeltoRTItem* plain = Item(nb.handle(), "Plain");
  // The destination already holds the four records of the first copy, so the count afterwards
  // shows that a refused source does not disturb them.
  EXPECT_EQ(CopyRichTextItem(plain, dst, 1, 0), ERR_FILE_OPEN);
  EXPECT_EQ(plain->own_error, kCopyNotRichTextError);
  EXPECT_EQ(ItemRecords(nb.handle(), "Body2").size(), 4u);  // unchanged
  delete plain;
  delete src;
  delete dst;
}

TEST_F(ItemCopy, LinkTablesSpreadOverItemsAndDamagedCounts) {
  testkit::NoteBuilder nb(db_);
  nb.Raw("$Links", TYPE_COMPOSITE, LinksValue({Link(0), Link(1), Link(2)}, 3))
      .Raw("$Links", TYPE_COMPOSITE, LinksValue({Link(3), Link(4)}, 2))
      .Raw("$FormLinks", TYPE_COMPOSITE, LinksValue({Link(0x50), Link(0x51), Link(0x52), Link(0x53), Link(0x54),
                                                     Link(0x55), Link(0x56)},
                                                    7));
  NOTELINK out;
  // Indexes run on across items of the same name: the first holds 0 to 2, the second 3 and 4, so 4
  // is the second item's entry 1.
  ASSERT_EQ(LookupLinkTableEntry(nb.handle(), &out, 4, 1, 1), NOERROR);
  EXPECT_EQ(std::memcmp(&out, &(const NOTELINK&)Link(4), sizeof out), 0);
  ASSERT_EQ(LookupLinkTableEntry(nb.handle(), &out, 6, 1, 1), NOERROR);  // beyond "$Links": "$FormLinks" from 0
  // Index 6 is used as it stands in the second table and not reduced by the five "$Links" entries;
  // a reduced index of 1 would have given Link(0x51).
  NOTELINK expected = Link(0x56);
  EXPECT_EQ(std::memcmp(&out, &expected, sizeof out), 0);
  // Messages must be let through for the texts to be checked. The flag is global and is set back
  // to 1 at the end; the checks in between are all EXPECTs, so a failing one does not skip that.
  suppress_messages_flag = 0;
  // The same index 6 now fails, because the last argument is 0 and "$FormLinks" is not consulted.
  EXPECT_EQ(LookupLinkTableEntry(nb.handle(), &out, 6, 1, 0), ERR_ITEM_NOT_FOUND);
  EXPECT_EQ(Messages().back(), "VEXIL: Inaccessible $Links to reference");
  EXPECT_NE(LookupLinkTableEntry(nb.handle(), &out, 9, 1, 1), NOERROR);
  EXPECT_EQ(Messages().back(), "VEXIL: Inaccessible $Links and $FormLinks to reference");
  // Entry 0 exists, but with the fourth argument 0 the lookup is refused all the same.
  EXPECT_EQ(LookupLinkTableEntry(nb.handle(), &out, 0, 0, 0), ERR_FILE_OPEN);
  EXPECT_EQ(Messages().back(), "VEXIL: Inaccessible $Links reference");

  // A count larger than its value holds is a broken reference, never read past the value.
  testkit::NoteBuilder bad(db_);
  // The value holds 2 + 40 bytes. Entry 0 fits and is still returned; entry 1 lies within the
  // stated 500 but would start at byte 42, where the value ends.
  bad.Raw("$Links", TYPE_COMPOSITE, LinksValue({Link(0)}, 500));
  EXPECT_EQ(LookupLinkTableEntry(bad.handle(), &out, 0, 1, 0), NOERROR);
  EXPECT_EQ(LookupLinkTableEntry(bad.handle(), &out, 1, 1, 0), ERR_FILE_OPEN);
  EXPECT_EQ(Messages().back(), "VEXIL: Broken $Links reference");
  suppress_messages_flag = 1;
}

TEST_F(ItemCopy, DetachBySuffixAndCheckText) {
  const std::string file = WriteFile("f", "data");
  testkit::NoteBuilder nb(db_);
  for (const char* name : {"photo.icon.gif", ".icon.gif", "photo.gif", "X.ICON.GIF"})
    ASSERT_EQ(NotesAttachFile(nb.handle(), "$FILE", 5, file.c_str(), name, 0), NOERROR);
  // An empty ending matches no file rather than every file; the list checked below would be empty
  // otherwise.
  EXPECT_EQ(DetachFilesBySuffix(nb.handle(), ""), ERR_NOT_FOUND);
  EXPECT_EQ(DetachFilesBySuffix(nb.handle(), ".icon.gif"), NOERROR);
  std::vector<std::string> left;
  NotesBlockRef item{}, value{};
  DWORD length = 0;
  for (NotesStatus st = NotesGetItemInfo(nb.handle(), "$FILE", &item, nullptr, &value, &length); st == NOERROR;
       st = NotesGetNextItemInfo(nb.handle(), item, "$FILE", &item, nullptr, &value, &length)) {
    // The value is a two-byte type word, the FILEOBJECT and then the file name without a
    // terminator, so the name's length is what remains of the value's length.
    const char* p = static_cast<const char*>(NotesLockHandle(value.pool));
    left.emplace_back(p + 2 + sizeof(FILEOBJECT), length - 2 - sizeof(FILEOBJECT));
    NotesUnlockHandle(value.pool);
  }
  // Case is ignored, so "X.ICON.GIF" went. A name that consists of the ending alone is kept, as
  // ".icon.gif" shows.
  EXPECT_EQ(left, (std::vector<std::string>{".icon.gif", "photo.gif"}));

  nb.Raw("Small", TYPE_COMPOSITE, "ab").Raw("Big", TYPE_COMPOSITE, std::string(1234565, 'x'));
  char out[32];
  ASSERT_EQ(CalculateItemCRC(nb.handle(), "Small", out, 0, 5), NOERROR);
  EXPECT_STREQ(out, "0019600488");  // sum 1+97+98, weighted 97*2+98*3
  // Six digits of the length come first, then two sums of four digits: 6 + 4 + 4 = 14. The length
  // counts the type word, 1234565 + 2 = 1234567, and only its last six digits fit.
  ASSERT_EQ(CalculateItemCRC(nb.handle(), "Big", out, 6, 4), NOERROR);
  EXPECT_EQ(std::string(out, 6), "234567");
  EXPECT_EQ(std::strlen(out), 14u);
  // A missing item still fills the buffer with zeros to the full width, 2 + 1 + 1 digits. When no
  // digits are asked for, as in the next call, the missing item is not an error.
  EXPECT_EQ(CalculateItemCRC(nb.handle(), "None", out, 2, 1), ERR_ITEM_NOT_FOUND);
  EXPECT_STREQ(out, "0000");
  ASSERT_EQ(CalculateItemCRC(nb.handle(), "None", out, 0, 0), NOERROR);
  EXPECT_STREQ(out, "");
}

// Modes 1 to 4 ask for an equal text, a beginning, an ending and a text found anywhere. Mode 0 and
// the unlisted mode 9 accept a text that does not match. An empty pattern fails as an equal text
// but passes as a beginning, and "a*" shows that wildcards work in mode 1.
TEST(ItemHelpers, MatchTextByModeTable) {
  struct Case {
    const char* text;
    const char* pattern;
    uint16_t mode;
    int result;
  } cases[] = {{"abc", "zzz", 0, 1},  {"abc", "abc", 1, 1},    {"abcd", "abc", 1, 0}, {"abcd", "ab", 2, 1},
               {"xabc", "ab", 2, 0},  {"xabc", "bc", 3, 1},    {"xabcx", "bc", 3, 0}, {"xabcx", "bc", 4, 1},
               {"xabcx", "q", 4, 0},  {"abc", "", 1, 0},       {"abc", "", 2, 1},     {"abc", "a*", 1, 1},
               {"abc", "q", 9, 1}};
  for (const Case& c : cases) {
    uint16_t matched = 0;
    EXPECT_EQ(MatchTextByMode(c.text, static_cast<uint16_t>(std::strlen(c.text)), c.pattern,
                              static_cast<uint16_t>(std::strlen(c.pattern)), c.mode, 1, 0, 1, 0, 0, &matched,
                              NotesGetLmbcsCharset()),
              c.result)
        << c.text << " " << c.pattern << " " << c.mode;
  }
}

TEST(ItemHelpers, RowComparatorsKeepDocumentOrderOfEqualKeysAndFixedRowsOnTop) {
  char k10[] = "10", k9[] = "9", kabc[] = "abc", kb[] = "b", kb2[] = "B";
  auto sorted = [](std::vector<chunksortkey_info> rows, int (*cmp)(const void*, const void*)) {
    // qsort gives no promise about equal elements, so the comparators themselves must fall back on
    // the row number.
    std::qsort(rows.data(), rows.size(), sizeof rows[0], cmp);
    std::vector<uint32_t> order;
    for (const auto& r : rows) order.push_back(r.row);
    return order;
  };
  // A key that is not a number sorts below 9, so "abc" comes first ascending and last descending.
  std::vector<chunksortkey_info> numbers = {{1, k10, 2, 0}, {2, k9, 1, 0}, {3, kabc, 3, 0}};
  EXPECT_EQ(sorted(numbers, CompareSortKeysNumeric), (std::vector<uint32_t>{3, 2, 1}));
  EXPECT_EQ(sorted(numbers, CompareSortKeysNumericDescending), (std::vector<uint32_t>{1, 2, 3}));
  sort_collation_flags = 0;
  // "b" and "B" count as equal here, so row 1 stays before row 3 in both directions; descending is
  // not simply the reverse. Row 4 is the fixed one. Its "9" would lead an ascending sort anyway,
  // so it is the descending case that proves the flag.
  std::vector<chunksortkey_info> texts = {{1, kb, 1, 0}, {2, kabc, 3, 0}, {3, kb2, 1, 0}, {4, k9, 1, 1}};
  EXPECT_EQ(sorted(texts, CompareSortKeysText), (std::vector<uint32_t>{4, 2, 1, 3}));
  EXPECT_EQ(sorted(texts, CompareSortKeysTextDescending), (std::vector<uint32_t>{4, 1, 3, 2}));
}

TEST_F(ItemCopy, InconsistentLinkRecordsAreDroppedAndTheRestCopied) {
  testkit::NoteBuilder nb(db_);
  testkit::CdBuilder body;
  body.Text("before");
  // A resource record whose server-hint length runs past the record, one whose anchor does, and a CDLINK2 that
  // ends before its index.
  body.Href(2, U16(0) + "a", 0, 0, "srv");
  body.Text("after");
  std::vector<uint8_t> records = body.Records();
  // Offsets()[1] is where the second record, the resource record, starts; the patches below are
  // relative to it. Each copy gets one damaged length, so each check is exercised alone.
  const size_t href = body.Offsets()[1];
  std::vector<uint8_t> bad1 = records, bad2 = records;
  le::PutU16(bad1.data() + href, 14, 200);  // server hint beyond the record
  le::PutU16(bad2.data() + href, 12, 300);  // anchor beyond the record
  const std::vector<uint8_t> shortLink = {0x91, 0xFF, 4, 0};
  // Five bytes and a zero pad: the pad would read as index 0, an entry that exists.
  const std::vector<uint8_t> oddLink = {0x91, 0xFF, 5, 0, 0, 0};
  using Value = const std::vector<uint8_t>*;
  // The values are passed by address so that the loop can tell which one it has. The first two
  // already contain both texts, while the bare link records need the texts put around them.
  for (Value value : std::initializer_list<Value>{&bad1, &bad2, &shortLink, &oddLink}) {
    std::string v(value->begin(), value->end());
    if (value == &shortLink || value == &oddLink)
      v = Bytes(testkit::CdBuilder().Text("before")) + v + Bytes(testkit::CdBuilder().Text("after"));
    // Index 0 has a valid entry on each pass, so a record can only be dropped for its own damage
    // and not for a missing link.
    nb.Raw("$Links", TYPE_COMPOSITE, LinksValue({Link(1)}, 1));
    nb.RichText("Src", v);
    ZeltoRTItem* src = Item(nb.handle(), "Src");
    ZeltoRTItem* dst = Item(nb.handle(), "Dst");
    ASSERT_EQ(CopyRichTextItem(src, dst, 1, 0), NOERROR);
    std::vector<Record> copy = ItemRecords(nb.handle(), "Dst");
    ASSERT_EQ(copy.size(), 2u);
    // A text record has 4 header bytes and a 4-byte font before its characters, hence 8.
    EXPECT_EQ(copy[0].second.substr(8), "before");
    EXPECT_EQ(copy[1].second.substr(8), "after");
    delete src;
    delete dst;
    // The source and the table go before the next pass adds its own. "Dst" is left in place, yet
    // two records are expected again, so a later copy must not add to the earlier result.
    NotesDeleteItem(nb.handle(), "Src");
    NotesDeleteItem(nb.handle(), "$Links");
  }
}

}  // namespace
}  // namespace itemcopy_test
