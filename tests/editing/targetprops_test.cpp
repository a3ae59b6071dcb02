// The target-property actions on saved items: a target described as option text (fields, URL links, graphics)
// and the settings of graphics, URL links and layers changed from option text.
#include <string>

#include "engine_fixture.h"

namespace {

using enginetest::Bytes;
using enginetest::DumpRecords;
using enginetest::StoredRecord;

// The setter takes the target kind as one of these codes, the second argument of AlterRichText,
// while the getter takes it as a word such as "Graphic" or "URLLink".
constexpr uint32_t kGraphicKind = 15;
constexpr uint32_t kLayerKind = 29;
constexpr uint32_t kURLLinkKind = 31;

class TargetPropsTest : public enginetest::EngineTest {
 protected:
  // The 24-byte fixed part is zero but for its first byte, the text length, so a caption here must
  // stay below 256 characters. The text follows without a terminating zero.
  static void Caption(testkit::CdBuilder& b, const std::string& text) {
    std::string fixed(24, '\0');
    fixed[0] = static_cast<char>(text.size());
    b.Record(SIG_CD_CAPTION, fixed + text);
  }
  // Stored bytes include the 4-byte record header, which shifts the builder's offsets: the length
  // written at 0 is read at 4, and the text written at 24 starts at 28.
  static std::string CaptionText(const StoredRecord& r) {
    return std::string(reinterpret_cast<const char*>(r.bytes.data()) + 28, le::U16(r.bytes.data(), 4));
  }
  // Runs the property setter on the whole item.
  NotesStatus Set(uint32_t kind, const char* options) {
    ZeltoRTChunk* c = Define("Everything");
    c->AlterRichText(2437, kind, 0, 0, 0, options, nullptr, nullptr, nullptr);
    return c->status;
  }
};

TEST_F(TargetPropsTest, FieldAndLinkTargetsAreDescribed) {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("a").Field("Subject").Field("Other");
  // The explicit length of 10 keeps the zero after the nine characters of the URL in the record; a
  // plain literal would stop before it.
  b.HotspotBegin(11, 0x1000, std::string("http://x/\0", 10), SIG_CD_V4HOTSPOTBEGIN);
  std::string target(8, '\0');
  // Length of "_blank", which follows the 8-byte fixed part.
  target[0] = 6;
  b.Record(SIG_CD_TARGET, target + "_blank").Text("link").HotspotEnd(SIG_CD_V4HOTSPOTEND).Text("b");
  MakeItem(b.Records());
  EXPECT_STREQ(Define("Everything")->GetTargetProperties("Field", nullptr), "Fieldname=Subject");
  // "Fieldname=" is 10 characters and "Subject" 7, so the session's length covers the returned
  // text without its terminating zero.
  EXPECT_EQ(session_->text_length, 17);
  // The kind matches in lower case and with a trailing character, and a named property answers its
  // bare value. Of the two fields the first one answers.
  EXPECT_STREQ(Define("Everything")->GetTargetProperties("fieldX", "Fieldname"), "Subject");
  EXPECT_STREQ(Define("Everything")->GetTargetProperties("URLLink", nullptr), "Target=_blank");
  EXPECT_STREQ(Define("Everything")->GetTargetProperties("URLLink", "Target"), "_blank");
  EXPECT_STREQ(Define("Everything")->GetTargetProperties("Field", "Nothing"), "");
}

TEST_F(TargetPropsTest, GraphicCaptionChangesInPlaceOrIsRebuilt) {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("a").Begin(SIG_CD_GRAPHIC);
  b.Graphic(1, 10, 10, "GIF8");
  Caption(b, "Old");
  b.End(SIG_CD_GRAPHIC).Text("b");
  MakeItem(b.Records());
  struct Case {
    const char* options;
    std::string caption;
    uint8_t position;
  };
  // Both cases run on the same item: "New" has the three characters of "Old" and fits in place,
  // while the twelve of "A longer one" then need a larger record.
  for (const Case& k : {Case{"Caption=New CaptionPosition=Center", "New", 1},
                        Case{"Caption='A longer one' CaptionPosition=bottom", "A longer one", 0}}) {
    SCOPED_TRACE(k.options);
    EXPECT_EQ(Set(kGraphicKind, k.options), 0);
    auto recs = Saved();
    auto captions = Only(recs, SIG_CD_CAPTION);
    ASSERT_EQ(captions.size(), 1u) << DumpRecords(recs);
    EXPECT_EQ(CaptionText(captions[0]), k.caption);
    EXPECT_EQ(captions[0].bytes.size(), 28 + k.caption.size());
    EXPECT_EQ(captions[0].bytes[6], k.position);
    EXPECT_EQ(Only(recs, SIG_CD_BEGIN).size(), 1u);  // the bracket in place is kept, no second one
  }
  EXPECT_STREQ(Define("Everything")->GetTargetProperties("Graphic", "Caption"), "A longer one");
}

TEST_F(TargetPropsTest, LinkTargetsAndLayerRepeat) {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("a");
  b.HotspotBegin(11, 0x1000, std::string("http://x/\0", 10), SIG_CD_V4HOTSPOTBEGIN);
  b.Text("link").HotspotEnd(SIG_CD_V4HOTSPOTEND);
  b.Record(SIG_CD_BACKGROUNDPROPS, std::string(42, '\0')).Text("b");
  MakeItem(b.Records());
  EXPECT_EQ(Set(kURLLinkKind, "Target=_top Title=Home"), 0);
  auto recs = Saved();
  const std::string dump = DumpRecords(recs);
  // The link was built as begin, text, end. The setter must put its new records inside that pair,
  // here one before the text and one after it.
  EXPECT_NE(dump.find("FFAD FFF2 FF85'link' FF7A 00AE"), std::string::npos) << dump;
  EXPECT_STREQ(Define("Everything")->GetTargetProperties("URLLink", "Target"), "_top");
  // A target of another length: rebuilt.
  EXPECT_EQ(Set(kURLLinkKind, "Target=frame2"), 0);
  EXPECT_STREQ(Define("Everything")->GetTargetProperties("URLLink", "Target"), "frame2");
  EXPECT_EQ(Only(Saved(), SIG_CD_TARGET).size(), 1u);

  struct Case {
    const char* value;
    uint8_t repeat;
  };
  // Each run must replace the repeat left by the run before, not merge with it: "Vertical" after
  // "centered" has to leave 2, where combining the bits of 6 and 2 would leave 6.
  for (const Case& k : {Case{"once", 1}, Case{"centered", 6}, Case{"Vertical", 2}, Case{"tile", 4}}) {
    EXPECT_EQ(Set(kLayerKind, (std::string("BackgroundRepeat=") + k.value).c_str()), 0);
    auto back = Only(Saved(), SIG_CD_BACKGROUNDPROPS);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].bytes[2], k.repeat) << k.value;
  }
}

}  // namespace
