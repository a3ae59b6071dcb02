// Item copies that fully happen or leave the target as it was, without orphaned or lost attachments; MIME bodies
// that spill into attachments commit after commit; connects that keep the item's own note and detach the items
// that borrowed a note being closed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "chunk/rtchunki.h"
#include "platform/host.h"
#include "platform/records/enumcd.h"
#include "platform/store/objects.h"
#include "richtext/hooks.h"
#include "richtext/itemcopy.h"
#include "richtext/rt_fixture.h"
#include "richtext/loader.h"
#include "richtext/rtitemi.h"
#include "richtext/writeback.h"
#include "testkit/cdbuilder.h"
#include "testkit/storebuilder.h"

namespace integrity_objects_test {
namespace {

std::string RecordText(const testkit::CdBuilder& b) {
  std::vector<uint8_t> r = b.Records();
  return std::string(r.begin(), r.end());
}

// A body whose file hotspots name the attachments, one paragraph each.
std::string BodyNaming(std::initializer_list<const char*> attachments, const char* text) {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text(text);
  // The file name is passed with its closing zero byte, and the same name is the visible text, so
  // each attachment gets one hotspot that refers to it. An empty list leaves just the opening
  // text.
  for (const char* name : attachments)
    b.Paragraph().HotspotBegin(kHotspotFile, 0, std::string(name) + '\0').Text(name).HotspotEnd();
  return RecordText(b);
}

// The attachment names of the note, sorted.
std::multiset<std::string> Attachments(NOTEHANDLE note) {
  // A multiset keeps duplicates: an attachment stored twice under one name makes the comparisons
  // in the tests fail, where a plain set would hide it.
  std::multiset<std::string> names;
  NotesBlockRef item{}, value{};
  DWORD length = 0;
  // The block of the item just read is both the starting point of the next search and the place
  // its result goes, so the loop visits the items named $FILE one after another until a status
  // other than NOERROR ends it.
  for (NotesStatus st = NotesGetItemInfo(note, "$FILE", &item, nullptr, &value, &length); st == NOERROR;
       st = NotesGetNextItemInfo(note, item, "$FILE", &item, nullptr, &value, &length)) {
    auto* base = static_cast<const uint8_t*>(NotesLockHandle(value.pool)) + value.block;
    // The value starts with a two-byte type word, then the FILEOBJECT, then the name. Hence the
    // extra 2 in both offsets; the name is taken by its stored length, not up to a zero byte.
    const size_t n = le::U16(base, 2 + offsetof(FILEOBJECT, FileNameLength));
    names.insert(std::string(reinterpret_cast<const char*>(base) + 2 + sizeof(FILEOBJECT), n));
    NotesUnlockHandle(value.pool);
  }
  return names;
}

// Builds notes with real attachments and copies items between them. The tests compare the item's
// records and the attachment list separately, because a copy can get one right and the other
// wrong.
class CopyIntegrity : public RichTextStoreTest {
 protected:
  void Attach(NOTEHANDLE note, const char* name) {
    const std::string file = WriteFile(std::string("src-") + name, std::string("bytes of ") + name);
    // A failed ASSERT in a helper returns from the helper, not from the test that called it; the
    // test is marked failed but runs on.
    ASSERT_EQ(NotesAttachFile(note, "$FILE", 5, file.c_str(), name, 0), NOERROR);
  }
  // Copies `source` of the note into `target` of the target note with replace, in a private TMPDIR that must be
  // empty afterwards.
  NotesStatus CopyItemTo(NOTEHANDLE source, const char* sourceName, NOTEHANDLE target, const char* targetName) {
    auto* item = new ZeltoRTItem(session_);
    // ASSERT cannot be used in a function that returns a value, so a failed connect is recorded
    // here and the copy is still tried. The copy's status goes back to the caller, since one test
    // expects it to fail.
    EXPECT_EQ(item->ConnectBackend(source, sourceName, 0), 0);
    const std::string tmp = PathIn("copy-tmp");
    std::filesystem::create_directories(tmp);
    NotesStatus st = 0;
    {
      ScopedTmpDir scope(tmp);
      st = item->CopyBackend(target, targetName, 1);
    }
    EXPECT_TRUE(std::filesystem::is_empty(tmp));  // nothing is made in the temporary folder
    delete item;
    return st;
  }
};

TEST_F(CopyIntegrity, CopyWithinOneNoteKeepsWhatOtherItemsStillUse) {
  // "Body2" used a.txt (which "Body" uses too) and b.txt (used by nothing else).
  testkit::NoteBuilder nb(db_);
  nb.RichText("Body", BodyNaming({"a.txt"}, "source")).RichText("Body2", BodyNaming({"a.txt", "b.txt"}, "old"));
  Attach(nb.handle(), "a.txt");
  Attach(nb.handle(), "b.txt");
  const NOTEID id = nb.SaveOpen();
  ASSERT_NE(id, 0u);
  // Source and target lie in the same note. After the copy nothing names b.txt, so it must go,
  // while a.txt is still named by "Body" and must stay, once.
  ASSERT_EQ(CopyItemTo(nb.handle(), "Body", nb.handle(), "Body2"), 0);
  ASSERT_EQ(NotesUpdateNote(nb.handle(), kUpdateForce), 0);

  NOTEHANDLE note = Open(id);
  EXPECT_EQ(ItemRecords(note, "Body2"), ItemRecords(note, "Body"));
  EXPECT_EQ(Attachments(note), (std::multiset<std::string>{"a.txt"}));
  NotesCloseNote(note);
}

TEST_F(CopyIntegrity, CopyOntoAnExistingItemOfAnotherNoteLeavesNoOrphan) {
  testkit::NoteBuilder sb(db_);
  sb.RichText("Body", BodyNaming({"new.txt"}, "source"));
  Attach(sb.handle(), "new.txt");
  ASSERT_NE(sb.SaveOpen(), 0u);
  testkit::NoteBuilder tb(db_);
  // "Other" is not part of the copy. Its kept.txt shows that the clean-up removes what the
  // replaced item alone used (old.txt) and not every attachment the source lacks.
  tb.RichText("Body", BodyNaming({"old.txt"}, "target")).RichText("Other", BodyNaming({"kept.txt"}, "other"));
  Attach(tb.handle(), "old.txt");
  Attach(tb.handle(), "kept.txt");
  const NOTEID target = tb.SaveOpen();
  ASSERT_NE(target, 0u);

  ASSERT_EQ(CopyItemTo(sb.handle(), "Body", tb.handle(), "Body"), 0);
  ASSERT_EQ(NotesUpdateNote(tb.handle(), kUpdateForce), 0);
  NOTEHANDLE note = Open(target);
  EXPECT_EQ(ItemRecords(note, "Body"), ItemRecords(sb.handle(), "Body"));
  EXPECT_EQ(Attachments(note), (std::multiset<std::string>{"kept.txt", "new.txt"}));
  NotesCloseNote(note);
}

TEST_F(CopyIntegrity, CopyFailingInTheMiddleLeavesTheTargetAsItWas) {
  // The link record needs a platform memory block: the test hook makes that allocation fail halfway through.
  NOTELINK link;
  std::memset(&link, 0x5A, sizeof link);
  std::string links(2, '\0');
  // The value of $Links is a 16-bit count, here 1, followed by that many NOTELINK structures.
  // Link(0) in the body refers to the first of them.
  le::PutU16(links.data(), 0, 1);
  links.append(reinterpret_cast<const char*>(&link), sizeof link);
  testkit::CdBuilder body;
  body.PabDefinition(1).PabReference(1).Text("before");
  // The file hotspot stands before the link and more text follows it, so the record that fails is
  // neither the first nor the last of the copy.
  body.Paragraph().HotspotBegin(kHotspotFile, 0, std::string("new.txt") + '\0').Text("new.txt").HotspotEnd();
  body.Paragraph().Link(0).Text("after");
  testkit::NoteBuilder sb(db_);
  sb.Raw("$Links", TYPE_COMPOSITE, links).RichText("Body", RecordText(body));
  Attach(sb.handle(), "new.txt");
  ASSERT_NE(sb.SaveOpen(), 0u);

  testkit::NoteBuilder tb(db_);
  tb.RichText("Body", BodyNaming({"old.txt"}, "target"));
  Attach(tb.handle(), "old.txt");
  ASSERT_NE(tb.SaveOpen(), 0u);
  // Taken from the open note, and compared with the same handle after the failure without saving:
  // the note in memory must be unchanged, not just the stored one.
  const std::vector<testkit::ItemSnapshot> before = testkit::ReadItems(tb.handle());

  HostFailNextAllocations(1);
  EXPECT_NE(CopyItemTo(sb.handle(), "Body", tb.handle(), "Body"), 0);
  // Disarms the hook, so that a failure not used up by the copy cannot hit the allocations of the
  // checks below.
  HostFailNextAllocations(0);
  EXPECT_EQ(testkit::ReadItems(tb.handle()), before);
  EXPECT_EQ(Attachments(tb.handle()), (std::multiset<std::string>{"old.txt"}));
}

// ---- MIME bodies spilled into attachments ----

Bytes MimePart(const std::string& headers, const std::string& body) {
  const std::string boundary = "--XYZ\r\n";
  Bytes v(kMimePartHeaderSize);
  le::PutU16(v.data(), 0, 2);
  le::PutU32(v.data(), 2, 0x0002);
  v[6] = 2;
  // The length at offset 8 covers boundary, headers and body together; the body's own length is
  // what remains. For the HTML part below that is 7 + 25 + 10 = 42, with 7 at offset 10 and 25 at
  // offset 12. The fields have 16 bits, so the three strings together must stay below 64 KB.
  le::PutU16(v.data(), 8, static_cast<uint16_t>(boundary.size() + headers.size() + body.size()));
  le::PutU16(v.data(), 10, static_cast<uint16_t>(boundary.size()));
  le::PutU16(v.data(), 12, static_cast<uint16_t>(headers.size()));
  for (const std::string* part : {&boundary, &headers, &body}) v.insert(v.end(), part->begin(), part->end());
  return v;
}

// Prints the std::string behind the document pointer.
class DocumentPrinter : public HtmlPartPrinter {
 public:
  int32_t OutputEncoding() const override { return 0; }
  // The cast is unchecked: whatever is set as the list's html_document must point to a std::string
  // while this printer is installed.
  NotesStatus Print(void* document, void*, htmlsink_info* sink) override {
    for (char ch : *static_cast<std::string*>(document)) PutBufferOutputChar(ch, sink);
    return 0;
  }
};

TEST_F(CopyIntegrity, TwoCommitsOfAMimeItemLeaveOnlyTheAttachmentItsBodyNames) {
  DocumentPrinter printer;
  HtmlPartPrinter* const saved = richtext_hooks.html_part_printer;
  richtext_hooks.html_part_printer = &printer;
  const std::string tmp = PathIn("mime-tmp");
  std::filesystem::create_directories(tmp);
  ScopedTmpDir scope(tmp);
  const NOTEID id = SaveNote("Body", TYPE_MIME_PART,
                             {MimePart("Content-Type: text/plain\r\n", "plain\r\n"),
                              MimePart("Content-Type: text/html\r\n", "<p>old</p>")},
                             3);
  std::string document;
  for (char round : {'1', '2'}) {
    // The opening 12 bytes, 4,000 lines of 25 and the closing 14 give 100,026 bytes, more than a
    // 16-bit part length can hold. Both rounds give the same size and differ in the digit, so the
    // final comparison tells whether the second round's text was stored.
    document = "<html><body>";
    while (document.size() < 100000) document += std::string("<p>edited in round ") + round + "</p>\n";
    document += "</body></html>";
    // Opening the note afresh makes the second round start from what the first one stored, its
    // attachment included.
    NOTEHANDLE note = Open(id);
    auto* item = new ZeltoRTItem(session_);
    ASSERT_EQ(item->ConnectMimeBackend(note, "Body", 0, nullptr), 0);
    cdlist_info* list = LoadRecordList(item, 0, NULLHANDLE, nullptr);
    ASSERT_NE(list, nullptr);
    list->html_document = &document;  // kept with the list by the operations that edit the MIME body
    // The item takes over the list here; the test does not destroy it. Commit then works from this
    // list with its edited document.
    item->state->loaded = list;
    EXPECT_EQ(item->Commit(), 0);
    EXPECT_EQ(item->Save(), 0);
    // The item goes before the note is closed, because it was connected to this handle and does
    // not own it.
    delete item;
    NotesCloseNote(note);
  }
  richtext_hooks.html_part_printer = saved;
  EXPECT_TRUE(std::filesystem::is_empty(tmp));

  NOTEHANDLE note = Open(id);
  // An attachment left behind by the first commit would appear as a second entry.
  EXPECT_EQ(Attachments(note), (std::multiset<std::string>{"$MIME_PART"}));
  NotesBlockRef item{};
  ASSERT_TRUE(FindAttachmentItem(note, "$MIME_PART", &item));
  const std::string out = PathIn("extracted");
  ASSERT_EQ(NotesExtractFile(note, item, out.c_str(), nullptr), NOERROR);
  EXPECT_EQ(ReadFile(out), document);
  NotesCloseNote(note);
}

// ---- connecting again ----

class ConnectIntegrity : public RichTextStoreTest {
 protected:
  NOTEID TextNote(const char* text) {
    testkit::CdBuilder b;
    b.PabDefinition(1).PabReference(1).Text(text);
    return SaveNote("Body", TYPE_COMPOSITE, {b.Records()});
  }
  static bool StoredHasText(const std::vector<RecordCopy>& records, const std::string& text) {
    for (const RecordCopy& r : records)
      if (r.first == SIG_CD_TEXT && r.second.size() >= 8 && r.second.substr(8) == text) return true;
    return false;
  }
};

TEST_F(ConnectIntegrity, ConnectingToTheItemsOwnNoteKeepsIt) {
  const NOTEID id = TextNote("first");
  auto* item = new ZeltoRTItem(session_);
  ASSERT_EQ(item->Connect("", "rt.nsf", id, "Body", 0, nullptr), 0);
  // The handle passed in is the one the item itself opened. Closing the old note before connecting
  // would leave the item with a dead handle.
  ASSERT_EQ(item->ConnectBackend(item->note, "Body", 0), 0);
  EXPECT_EQ(item->connected, 1);
  ZeltoRTChunk* chunk = item->DefineChunk("Everything");
  ASSERT_NE(chunk, nullptr);
  EXPECT_EQ(chunk->AppendText("NEW", 3, nullptr), 0);
  EXPECT_EQ(item->Save(), 0);
  delete item;  // still the item's own note: closed here
  NOTEHANDLE note = Open(id);
  EXPECT_TRUE(StoredHasText(ItemRecords(note, "Body"), "NEW"));
  NotesCloseNote(note);
}

TEST_F(ConnectIntegrity, ReconnectingDetachesTheItemsThatBorrowedTheOldNote) {
  const NOTEID first = TextNote("first");
  const NOTEID second = TextNote("second");
  auto* owner = new ZeltoRTItem(session_);
  ASSERT_EQ(owner->Connect("", "rt.nsf", first, "Body", 0, nullptr), 0);
  auto* borrower = new ZeltoRTItem(session_);
  // The borrower uses the owner's handle without owning it, so it depends on the owner keeping
  // that note open.
  ASSERT_EQ(borrower->ConnectBackend(owner->note, "Body", 0), 0);
  ASSERT_NE(borrower->default_chunk, nullptr);

  ASSERT_EQ(owner->Connect("", "rt.nsf", second, "Body", 0, nullptr), 0);
  // The borrower lost its note with the first connection: its chunks say so instead of answering success.
  EXPECT_EQ(borrower->connected, 0);
  EXPECT_EQ(borrower->note, NULLHANDLE);
  // The chunk outlives the connection, so callers still holding it get an error status rather than
  // a dangling pointer.
  ZeltoRTChunk* chunk = borrower->default_chunk;
  ASSERT_NE(chunk, nullptr);
  EXPECT_NE(chunk->AppendText("NEW", 3, nullptr), 0);
  EXPECT_EQ(borrower->DefineChunk("Everything"), nullptr);
  delete borrower;
  delete owner;
  // The first note is read again from the store to show that the refused append did not reach it.
  NOTEHANDLE note = Open(first);
  EXPECT_FALSE(StoredHasText(ItemRecords(note, "Body"), "NEW"));
  NotesCloseNote(note);
}

}  // namespace
}  // namespace integrity_objects_test
