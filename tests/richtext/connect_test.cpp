// Connecting item objects to items of notes: owned and borrowed handles, missing and converted items, the blank and
// file-resource values, and whole-item copies onto other notes.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/records/enumcd.h"
#include "platform/store/objects.h"
#include "richtext/connect.h"
#include "richtext/dbaccess.h"
#include "richtext/rt_fixture.h"
#include "richtext/rtitemi.h"
#include "testkit/cdbuilder.h"
#include "testkit/storebuilder.h"

namespace connect_test {
namespace {

using Record = RecordCopy;

class Connect : public RichTextStoreTest {
 protected:
  ZeltoRTItem* NewItem() { return new ZeltoRTItem(session_); }
  bool HasMessage(const std::string& text) const {
    for (const std::string& m : Messages())
      if (m == text) return true;
    return false;
  }
  // The blank value's records: definition of 82 bytes with id 1, reference to 1, an empty text run.
  static void ExpectBlank(const std::vector<Record>& r, const std::string& text = "") {
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].first, SIG_CD_PABDEFINITION);
    EXPECT_EQ(r[0].second.size(), 82u);
    EXPECT_EQ(le::U16(r[0].second.data(), 4), 1);
    EXPECT_EQ(le::U16(r[0].second.data(), offsetof(CDPABDEFINITION, LeftMargin)), 1440);
    EXPECT_EQ(le::U16(r[0].second.data(), offsetof(CDPABDEFINITION, Flags2)), 0x0494);
    EXPECT_EQ(le::U16(r[0].second.data(), kPabExtRightPercent), 100);
    EXPECT_EQ(r[1].first, SIG_CD_PABREFERENCE);
    EXPECT_EQ(le::U16(r[1].second.data(), 2), 1);
    EXPECT_EQ(r[2].first, SIG_CD_TEXT);
    EXPECT_EQ(r[2].second.substr(8), text);
  }
};

TEST_F(Connect, ConnectOpensOwnedHandlesAndCreatesTheBlankValue) {
  const NOTEID id = testkit::NoteBuilder(db_).Text("Subject", "s").Save();
  ZeltoRTItem* item = NewItem();
  EXPECT_EQ(item->Connect("", "rt.nsf", id, "Body", 0, nullptr), NOERROR);
  EXPECT_EQ(item->connected, 0);
  EXPECT_EQ(PlatformOpenStoreHandles(), 3u);  // the fixture's database, the item's database and note
  // A second connect closes what the first one opened.
  EXPECT_EQ(item->Connect("", "rt.nsf", id, "Body", 1, nullptr), NOERROR);
  EXPECT_EQ(item->connected, 1);
  EXPECT_EQ(PlatformOpenStoreHandles(), 3u);
  ASSERT_EQ(NotesUpdateNote(item->note, 0), NOERROR);
  NOTEHANDLE reread = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db_, id, 0, &reread), NOERROR);
  ExpectBlank(ItemRecords(reread, "Body"));
  NotesCloseNote(reread);

  const std::string longName(257, 'n');
  EXPECT_EQ(item->Connect("", "rt.nsf", id, longName.c_str(), 0, nullptr), ERR_FILE_OPEN);
  EXPECT_EQ(item->own_error, kConnectNameError);
  EXPECT_EQ(item->connected, 0);
  // An empty path: the open's status, with its message.
  EXPECT_EQ(item->Connect("", "", id, "Body", 0, nullptr), ERR_NOT_FOUND);
  EXPECT_TRUE(HasMessage("VEXIL: Invalid database name"));
  // CopyItem checks its names for presence only.
  EXPECT_EQ(item->CopyItem("", "", id, "Body", 0), kConnectNameError);
  // A connect after a failed one does not report the old status.
  EXPECT_EQ(item->Connect("", "", id, "Body", 0, nullptr), ERR_NOT_FOUND);
  {
    testkit::NoteBuilder nb(db_);
    EXPECT_EQ(item->ConnectBackend(nb.handle(), "Body", 1), NOERROR);
    EXPECT_EQ(item->connected, 1);
    delete item;
  }
  EXPECT_EQ(PlatformOpenStoreHandles(), 1u);
}

TEST_F(Connect, BackendConnectsConvertOtherTypesAndRefuseTheWrongOne) {
  const std::string icon = PathIn("icon.bin");
  std::ofstream(icon) << "GIF";
  testkit::NoteBuilder nb(db_);
  nb.TextList("Names", {"a", "b"}).RichText("Body", "").Raw("Mime", TYPE_MIME_PART, std::string(20, '\0'));
  for (const char* name : {"x.icon.gif", "keep.gif"})
    ASSERT_EQ(NotesAttachFile(nb.handle(), "$FILE", 5, icon.c_str(), name, 0), NOERROR);
  ZeltoRTItem* item = NewItem();

  // A text list becomes rich text holding its entries joined by a comma.
  EXPECT_EQ(item->ConnectBackend(nb.handle(), "Names", 0), NOERROR);
  EXPECT_EQ(item->connected, 1);
  EXPECT_EQ(GetItemDataType(nb.handle(), "Names"), TYPE_COMPOSITE);
  ExpectBlank(ItemRecords(nb.handle(), "Names"), "a,b");
  EXPECT_NE(item->default_chunk, nullptr);

  // A stale own error from a failed connect does not spoil the next one.
  const std::string longName(300, 'n');
  EXPECT_EQ(item->ConnectBackend(nb.handle(), longName.c_str(), 0), ERR_FILE_OPEN);
  EXPECT_EQ(item->ConnectBackend(nb.handle(), "Body", 0), NOERROR);
  EXPECT_EQ(item->connected, 1);

  ClearCaptures();
  EXPECT_EQ(item->ConnectMimeBackend(nb.handle(), "Body", 0, nullptr), NOERROR);
  EXPECT_EQ(item->connected, 0);
  EXPECT_TRUE(HasMessage("Cannot connect to item of type 1.  Not MIME!"));
  EXPECT_TRUE(LogHas("Cannot connect to item of type 1.  Not MIME!"));
  EXPECT_EQ(item->default_chunk, nullptr);
  EXPECT_EQ(item->ConnectMimeBackend(nb.handle(), "Mime", 0, nullptr), NOERROR);
  EXPECT_EQ(item->connected, 1);

  // A MIME item: the ".icon.gif" attachments go first; a value that holds no text part stays MIME, and the
  // conversion's status (1028, no such part) is the connect's.
  ClearCaptures();
  EXPECT_EQ(item->ConnectBackend(nb.handle(), "Mime", 0), 1028);
  EXPECT_EQ(item->connected, 0);
  EXPECT_EQ(CountLogContaining("Cannot connect to item of type 25 in note "), 1u);
  EXPECT_EQ(CountLogContaining(".  Not rich text!"), 1u);
  EXPECT_EQ(CountItems(nb.handle(), "$FILE"), 1);

  // A missing item is created only on request.
  EXPECT_EQ(item->ConnectBackend(nb.handle(), "New", 0), NOERROR);
  EXPECT_EQ(item->connected, 0);
  EXPECT_EQ(item->CreateBackend(nb.handle(), "New", 0), NOERROR);
  EXPECT_EQ(item->connected, 1);
  ExpectBlank(ItemRecords(nb.handle(), "New"));
  delete item;
  EXPECT_EQ(PlatformOpenStoreHandles(), 2u);  // borrowed handles stay open: the fixture's database and the note
}

TEST_F(Connect, FileResourcesAreSplitIntoSegmentsAndBoundedByTheirBlock) {
  testkit::NoteBuilder nb(db_);
  ZeltoRTItem* item = NewItem();
  ASSERT_EQ(item->CreateBackend(nb.handle(), "$FileData", 0), NOERROR);
  struct Case {
    uint32_t size;
    size_t segments;
    NotesStatus status;
  } cases[] = {{0, 0, NOERROR}, {10240, 1, NOERROR}, {10241, 2, NOERROR}, {64382, 7, NOERROR},
               {64383, 0, ERR_MEMORY}};
  for (const Case& c : cases) {
    std::string data(c.size, '\0');
    for (uint32_t i = 0; i < c.size; ++i) data[i] = static_cast<char>(i * 7 + 3);
    const std::vector<Record> before = ItemRecords(nb.handle(), "$FileData");
    ASSERT_EQ(item->CreateFileResourceRichTextItemFromBuffer("css", data.data(), c.size), c.status) << c.size;
    const std::vector<Record> r = ItemRecords(nb.handle(), "$FileData");
    if (c.status != NOERROR) {
      EXPECT_EQ(r, before);  // unchanged
      continue;
    }
    ASSERT_EQ(r.size(), 1 + c.segments) << c.size;
    EXPECT_EQ(r[0].first, SIG_CD_FILEHEADER);
    EXPECT_EQ(le::U32(r[0].second.data(), 2), 24u + 3 + 1);  // header, extension and its pad
    EXPECT_EQ(le::U16(r[0].second.data(), 6), 3);
    EXPECT_EQ(le::U32(r[0].second.data(), 8), c.size);
    EXPECT_EQ(le::U32(r[0].second.data(), 12), c.segments);
    EXPECT_EQ(r[0].second.substr(24, 4), std::string("css\0", 4));
    std::string joined;
    for (size_t i = 1; i < r.size(); ++i) {
      EXPECT_EQ(r[i].first, SIG_CD_FILESEGMENT);
      const uint16_t n = le::U16(r[i].second.data(), 6);
      EXPECT_EQ(le::U16(r[i].second.data(), 8), (n + 1) & ~1);
      joined += r[i].second.substr(18, n);
    }
    EXPECT_EQ(joined, data);
    double size = -1;
    EXPECT_TRUE(NotesGetItemNumber(nb.handle(), "$FileSize", &size));
    EXPECT_EQ(size, c.size);
  }
  const std::vector<Record> two = [&] {
    std::string data(10241, 'z');
    EXPECT_EQ(item->CreateFileResourceRichTextItemFromBuffer("", data.data(), 10241), NOERROR);
    return ItemRecords(nb.handle(), "$FileData");
  }();
  ASSERT_EQ(two.size(), 3u);
  EXPECT_EQ(two[2].second.size(), 18u + 1);

  const std::string path = PathIn("site.css");
  std::ofstream(path) << "body{}";
  EXPECT_EQ(item->CreateFileResourceRichTextItem("css", path.c_str()), NOERROR);
  EXPECT_EQ(ItemRecords(nb.handle(), "$FileData")[1].second.substr(18), "body{}");
  EXPECT_EQ(item->CreateFileResourceRichTextItem("css", PathIn("none").c_str()), 259);
  EXPECT_EQ(FileResourceValueLength(0, 64382), 2u + 24 + 7 * 18 + 64382 + 7);
  // The largest file with a long extension no longer fits the value's block: refused, the item unchanged.
  {
    const std::vector<Record> before = ItemRecords(nb.handle(), "$FileData");
    const std::string extension(1000, 'x'), data(64382, 'd');
    EXPECT_EQ(item->CreateFileResourceRichTextItemFromBuffer(extension.c_str(), data.data(), 64382), ERR_MEMORY);
    EXPECT_EQ(ItemRecords(nb.handle(), "$FileData"), before);
  }
  delete item;
}

TEST_F(Connect, CopyBackendCopiesOntoAMissingTargetAndLeavesAnExistingOneWithoutReplace) {
  testkit::CdBuilder body;
  body.PabDefinition(1).PabReference(1).Text("copied text");
  const std::vector<uint8_t> records = body.Records();
  testkit::NoteBuilder source(db_);
  source.RichText("Body", std::string(records.begin(), records.end()));
  testkit::TestDb other("other.nsf");
  testkit::NoteBuilder target(other.handle());
  target.RichText("Existing", "");

  ZeltoRTItem* item = NewItem();
  ASSERT_EQ(item->ConnectBackend(source.handle(), "Body", 0), NOERROR);
  EXPECT_EQ(item->CopyBackend(NULLHANDLE, "Copy", 0), ERR_NOT_FOUND);
  EXPECT_EQ(item->CopyBackend(target.handle(), "", 0), ERR_NOT_FOUND);
  ASSERT_EQ(item->CopyBackend(target.handle(), "Copy", 0), NOERROR);
  std::vector<Record> copy = ItemRecords(target.handle(), "Copy");
  ASSERT_EQ(copy.size(), 3u);
  EXPECT_EQ(copy[2].second.substr(8), "copied text");
  ASSERT_EQ(item->CopyBackend(target.handle(), "Existing", 0), NOERROR);
  EXPECT_TRUE(ItemRecords(target.handle(), "Existing").empty());
  ASSERT_EQ(item->CopyBackend(target.handle(), "Existing", 1), NOERROR);
  EXPECT_EQ(ItemRecords(target.handle(), "Existing").size(), 3u);

  // CopyFromBackend replaces this item by the other note's item.
  ZeltoRTItem* back = NewItem();
  ASSERT_EQ(back->CreateBackend(target.handle(), "Back", 0), NOERROR);
  EXPECT_EQ(back->CopyFromBackend(source.handle(), "Missing", 0), ERR_FILE_OPEN);
  ASSERT_EQ(back->CopyFromBackend(source.handle(), "Body", 0), NOERROR);
  EXPECT_EQ(ItemRecords(target.handle(), "Back")[2].second.substr(8), "copied text");
  delete back;
  delete item;
}

}  // namespace
}  // namespace connect_test
