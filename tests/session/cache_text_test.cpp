// Named output caches read through the platform: translated into another character set, tested for multibyte
// characters, and written into a note's items.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text/charset.h"
#include "session/cache.h"
#include "session/session_fixture.h"
#include "testkit/fixture.h"
#include "testkit/storebuilder.h"

namespace {

class CacheTextTest : public SessionTest {
 protected:
  std::string Translate(const char* name, uint32_t size, uint16_t csid) {
    std::vector<char> buffer(size + 4, '#');
    const uint32_t n = session->TranslateFromCachedStuff(size, name, buffer.data(), csid);
    EXPECT_EQ(buffer[size], '#') << "written past the buffer";
    if (n > 0 && n < size) {
      EXPECT_EQ(buffer[n], '\0') << "not terminated when there is room";
    }
    return std::string(buffer.data(), n);
  }
};

// "Grüße" in LMBCS: group 1 (code page 850) characters in one byte each.
const std::string kGruesseLmbcs = "Gr\x81\xE1" "e";

TEST_F(CacheTextTest, TranslatesIntoTheAskedCharacterSet) {
  ASSERT_EQ(session->CopyToCachedStuff(5, "t", kGruesseLmbcs.data(), 0), 5u);
  EXPECT_EQ(Translate("t", 64, CSID_ISO_8859_1), "Gr\xFC\xDF" "e");
  EXPECT_EQ(Translate("t", 64, CSID_UTF8), "Gr\xC3\xBC\xC3\x9F" "e");
  // Short buffers take whole characters only and are never overrun.
  EXPECT_EQ(Translate("t", 4, CSID_UTF8), "Gr\xC3\xBC");
  EXPECT_EQ(Translate("t", 3, CSID_UTF8), "Gr");
  EXPECT_EQ(Translate("t", 5, CSID_ISO_8859_1), "Gr\xFC\xDF" "e");
  EXPECT_EQ(Translate("t", 64, 9999), "");  // a character set that does not load
  EXPECT_EQ(Translate("missing", 64, CSID_UTF8), "");
}

TEST_F(CacheTextTest, TranslationRunsOnAcrossSegments) {
  // 20,000 two-byte UTF-8 characters through 16,351-byte segments: the text comes out whole and in order.
  const std::string text(20000, '\x81');
  ASSERT_EQ(session->CopyToCachedStuff(20000, "ActOnText", text.data(), 0), 20000u);
  std::string expected;
  for (int i = 0; i < 20000; ++i) expected += "\xC3\xBC";
  EXPECT_EQ(Translate("ActOnText", 50000, CSID_UTF8), expected);
  EXPECT_EQ(Translate("ActOnText", 40000, CSID_UTF8), expected);
  EXPECT_EQ(Translate("ActOnText", 39999, CSID_UTF8), expected.substr(0, 39998));
}

TEST_F(CacheTextTest, MultibyteCharactersOfInterest) {
  struct Case {
    std::string text;
    int expected;
  };
  const Case cases[] = {
      {"plain text", 0},
      {kGruesseLmbcs, 0},                // one-byte group 1 characters
      {"a\x01\x07" "b", 0},              // group 1 two-byte bullet: group byte not above 3
      {"a\x14\x20\xAC" "b", 0},          // the Unicode group (20) does not count
      {"a\x10\x82\xA0" "b", 1},          // Japanese
      {"a\x0B\xA1", 1},                  // Thai
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = std::string("m") + std::to_string(n++);
    SCOPED_TRACE(name);
    ASSERT_EQ(session->CopyToCachedStuff(static_cast<uint32_t>(c.text.size()), name.c_str(), c.text.data(), 0),
              c.text.size());
    EXPECT_EQ(session->MultibyteCharactersInCachedStuff(name.c_str(), 0), c.expected);
  }
  // Whole-copy entries count only when asked for.
  ASSERT_EQ(session->CopyToCachedStuff(4, "w", "\x10\x82\xA0" "b", 1), 4u);
  EXPECT_EQ(session->MultibyteCharactersInCachedStuff("w", 0), 0);
  EXPECT_EQ(session->MultibyteCharactersInCachedStuff("w", 1), 1);
  EXPECT_EQ(session->MultibyteCharactersInCachedStuff("missing", 1), 0);
}

TEST_F(CacheTextTest, EachSegmentBecomesOneTextItem) {
  testkit::TestDb db("cache.nsf");
  testkit::NoteBuilder note = db.Note();
  std::string bytes(100000, 'x');
  for (size_t i = 0; i < bytes.size(); i += 997) bytes[i] = 'y';
  ASSERT_EQ(session->CopyToCachedStuff(100000, "out", bytes.data(), 0), 100000u);
  EXPECT_EQ(session->CopyFromCachedStuffToField("out", note.handle(), "Body"), 100000u);

  std::string joined;
  int bodies = 0;
  for (const auto& item : testkit::ReadItems(note.handle())) {
    if (item.name != "Body") continue;
    ++bodies;
    EXPECT_EQ(item.type, 1280);
    EXPECT_EQ(item.flags, 0);
    joined += item.value;
  }
  EXPECT_EQ(bodies, 2);
  EXPECT_EQ(joined, bytes);
  EXPECT_EQ(session->CopyFromCachedStuffToField("missing", note.handle(), "Body"), 0u);
}

}  // namespace
