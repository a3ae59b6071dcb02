// The document frame records on the rendered item, once per font, the opening and closing tags of its runs.
#include <gtest/gtest.h>

#include <string>

#include "platform/records/cdrecords.h"
#include "richtext/rtitemi.h"
#include "walk_fixture.h"

using testkit::CdBuilder;
using testkit::Font;

namespace {

int InternalMappings(ZeltoRTItem* item) {
  int n = 0;
  for (const _StyleMapping_Info* m = item->state->internal_mappings; m != nullptr; m = m->next) ++n;
  return n;
}

TEST_F(RenderWalkTest, FrameRecordsTheTagsOfEveryFont) {
  const FONTID plain = Font(kFaceSwiss, 10), bold = Font(kFaceRoman, 14, kFontBold),
               effect = Font(kFaceSwiss, 18, kFontItalic);
  CdBuilder b;
  b.Text("one", plain).Text("two", bold).Text("three", plain).Paragraph();
  // A text effect gives the font of the next run.
  b.Struct(0xFFC3, CDTEXT{{0, 0}, effect}).Text("four", plain);
  ZeltoRTItem* item = LoadItem(b.Records());
  const auto r = RenderItem(item, "Generation=Document ForceFontFace=No ForceFontColor=No", "XHTML 1.0", kXhtmlStart,
                            kWalkRenderAndFinish);
  ASSERT_EQ(r.status, 0);
  const _StyleMapping_Info* m = item->GetStyleMappingByFontID(FontIdToU32(bold), 1);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(std::string(m->text).rfind("<span", 0), 0u) << m->text;
  EXPECT_NE(std::string(m->text).find("<b>"), std::string::npos) << m->text;
  EXPECT_STREQ(m->short_text, "</b></span>");
  const _StyleMapping_Info* e = item->GetStyleMappingByFontID(FontIdToU32(effect), 1);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->short_text, "</i></span>");
  EXPECT_NE(item->GetStyleMappingByFontID(FontIdToU32(plain), 1), nullptr);
  // The rendering itself is unchanged by the pass, and a second render adds no mapping.
  EXPECT_NE(r.text.find("<b>two</b>"), std::string::npos) << r.text;
  const int count = InternalMappings(item);
  RenderItem(item, "Generation=Document ForceFontFace=No ForceFontColor=No", "XHTML 1.0", kXhtmlStart,
             kWalkRenderAndFinish);
  EXPECT_EQ(InternalMappings(item), count);
}

}  // namespace
