// AppendText stores exactly the bytes it is given, on stored items read back: a text that ends before its length
// is refused, a text longer than one run goes whole into several, and UTF-8 reaches the item through the
// platform's translation.
#include <string>
#include <vector>

#include "chunk/rtchunki.h"
#include "platform/text/charset.h"
#include "richtext/rt_fixture.h"
#include "richtext/rtitemi.h"
#include "testkit/cdbuilder.h"

namespace {

class AppendTextTest : public RichTextStoreTest {
 protected:
  NOTEID NewItem() {
    testkit::CdBuilder b;
    b.PabDefinition(1).PabReference(1).Text("first");
    return SaveNote("Body", TYPE_COMPOSITE, {b.Records()});
  }
  ZeltoRTItem* Connect(NOTEID id) {
    auto* item = new ZeltoRTItem(session_);
    EXPECT_EQ(item->Connect("", "rt.nsf", id, "Body", 0, nullptr), 0);
    return item;
  }
  // The bytes of every text run of the stored item, joined.
  std::string StoredText(NOTEID id) {
    std::string text;
    NOTEHANDLE note = Open(id);
    for (const RecordCopy& r : ItemRecords(note, "Body"))
      if (r.first == SIG_CD_TEXT) text += r.second.substr(8);
    NotesCloseNote(note);
    return text;
  }
};

TEST_F(AppendTextTest, ATextThatEndsBeforeItsLengthIsRefusedAndNothingIsStored) {
  const NOTEID id = NewItem();
  const std::vector<Bytes> before = StoredValues(db_, id, "Body");
  ZeltoRTItem* item = Connect(id);
  ZeltoRTChunk* all = item->DefineChunk("Everything");
  const char text[] = "hello\0world 12345";
  EXPECT_EQ(all->AppendText(text, 16, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(all->AppendText(nullptr, 3, nullptr), ERR_BAD_ARGUMENT);
  ASSERT_EQ(item->Save(), 0);
  delete item;
  EXPECT_EQ(StoredValues(db_, id, "Body"), before);
}

TEST_F(AppendTextTest, EveryByteOfALongTextIsStored) {
  // 65,535 bytes of LMBCS: two-byte characters (a group byte and a letter) after an odd ASCII start, so that a
  // run ending in the middle of a character would show.
  std::string text = "x";
  while (text.size() + 2 <= 65535) text += std::string("\x01\x8a", 2);
  text.resize(65535, 'y');
  const NOTEID id = NewItem();
  ZeltoRTItem* item = Connect(id);
  ZeltoRTChunk* all = item->DefineChunk("Everything");
  EXPECT_EQ(all->AppendText(text.data(), static_cast<uint16_t>(text.size()), nullptr), 0);
  ASSERT_EQ(item->Save(), 0);
  delete item;
  EXPECT_EQ(StoredText(id), "first" + text);
  NOTEHANDLE note = Open(id);
  for (const RecordCopy& r : ItemRecords(note, "Body"))
    if (r.first == SIG_CD_TEXT && r.second.size() > 9) EXPECT_NE(r.second.back(), '\x01');  // no cut character
  NotesCloseNote(note);
}

TEST_F(AppendTextTest, Utf8GoesInThroughThePlatformsTranslation) {
  const std::string utf8 = "Grüße, Ελληνικά, Русский, 日本語, עברית, 😀";
  char lmbcs[512];
  uint16_t n = sizeof lmbcs;
  ASSERT_EQ(NotesTranslateText(kTranslateFromNative, utf8.data(), static_cast<uint16_t>(utf8.size()), lmbcs, &n), 0);
  const NOTEID id = NewItem();
  ZeltoRTItem* item = Connect(id);
  ZeltoRTChunk* all = item->DefineChunk("Everything");
  EXPECT_EQ(all->AppendText(lmbcs, n, nullptr), 0);
  ASSERT_EQ(item->Save(), 0);
  delete item;
  const std::string stored = StoredText(id);
  char back[512];
  uint16_t m = sizeof back;
  ASSERT_EQ(NotesTranslateText(kTranslateToNative, stored.data(), static_cast<uint16_t>(stored.size()), back, &m), 0);
  EXPECT_EQ(std::string(back, m), "first" + utf8);
}

}  // namespace
