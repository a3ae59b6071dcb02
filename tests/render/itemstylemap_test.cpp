// The item's renderer style mappings: markup of the item's own around text runs of a font, around paragraphs of a
// style name or definition (with a group around list paragraphs), and before buttons. Nothing in the library fills
// the item's renderer list, so each test puts its mappings on the connected item; the records are saved in a note
// and rendered through the chunk's render road.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

#include "chunk/rtchunki.h"
#include "platform/records/cdrecords.h"
#include "render/render.h"
#include "testkit/validator.h"
#include "walk_fixture.h"

using testkit::CdBuilder;
using testkit::Font;

namespace itemstylemap_test {
namespace {

// The markup without the runs' own span elements.
std::string WithoutSpans(const std::string& html) {
  return std::regex_replace(html, std::regex("<span[^>]*>|</span>"), "");
}

struct Mapping {
  uint16_t flags = 0;
  const char* open = "";
  const char* close = "";
  const char* font = nullptr;        // font text of the font criterion
  const char* style_name = "";
  uint16_t wanted_lists = 0;         // with flag 2: the definition must be one of these list kinds
  const char* group_open = "";
  const char* group_close = "";
};

class ItemStyleMapTest : public RenderWalkTest {
 protected:
  ZeltoRTItem* Item(const CdBuilder& b) { return LoadItem(b.Records()); }

  void Add(ZeltoRTItem* item, const Mapping& m) {
    auto* node = static_cast<_StyleMapping_Info*>(std::calloc(1, sizeof(_StyleMapping_Info)));
    ASSERT_NE(node, nullptr);
    node->flags = m.flags;
    std::snprintf(node->text, sizeof node->text, "%s", m.open);
    std::snprintf(node->short_text, sizeof node->short_text, "%s", m.close);
    std::snprintf(node->style_name, sizeof node->style_name, "%s", m.style_name);
    std::snprintf(node->group_text, sizeof node->group_text, "%s", m.group_open);
    std::snprintf(node->group_short_text, sizeof node->group_short_text, "%s", m.group_close);
    if (m.font != nullptr) {
      fontspec_info spec[2];
      fontspecflags_info flags[2];
      ASSERT_EQ(ParseFontString(m.font, nullptr, item, spec, flags), 0);
      node->font_spec = spec[0];
      node->font_spec_flags = flags[0];
    }
    if (m.wanted_lists != 0) {
      node->pab_wanted_lists = m.wanted_lists;
      node->pab_given.given[kPabGivenStyle] = 1;
    }
    _StyleMapping_Info** tail = &item->state->renderer_mappings;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = node;
  }

  std::string Rendered(ZeltoRTItem* item, const std::string& options = "") {
    ZeltoRTChunk* chunk = item->DefineChunk("Everything");
    EXPECT_NE(chunk, nullptr);
    std::string html;
    EXPECT_EQ(RenderChunkText(chunk, "XHTML 1.0", ("Generation=Fragment " + options).c_str(), &html), 0);
    return html;
  }
  // The same item as a whole document, checked by the validator.
  void ExpectValid(ZeltoRTItem* item) {
    ZeltoRTChunk* chunk = item->DefineChunk("Everything");
    std::string html;
    ASSERT_EQ(RenderChunkText(chunk, "XHTML 1.0", "Generation=Document", &html), 0);
    const auto v = testkit::ValidateXhtml10(html);
    EXPECT_TRUE(v.valid) << v.messages << "\n" << html;
  }
};

CdBuilder& Para(CdBuilder& b, uint16_t id, const std::string& text, FONTID font = Font()) {
  return b.Paragraph().PabReference(id).Text(text, font);
}

const FONTID kBold = Font(kFaceSwiss, 10, 0x01);

// Whether an item has renderer mappings is asked anew by every render: a mapping added after a render is used by
// the next one, and one cleared is not.
TEST_F(ItemStyleMapTest, MappingsAddedOrClearedBetweenRendersCount) {
  CdBuilder b;
  Def(b, 1);
  b.Paragraph().PabReference(1).Text("plain ").Text("strong", kBold);
  ZeltoRTItem* item = Item(b);
  EXPECT_EQ(Rendered(item).find("<em class=\"m\">"), std::string::npos);
  Add(item, {kStyleMappingRenderer, "<em class=\"m\">", "</em>", "+BOLD"});
  const std::string mapped = Rendered(item);
  EXPECT_NE(mapped.find("<em class=\"m\">"), std::string::npos) << mapped;
  item->ClearStyleMappings(0);
  EXPECT_EQ(Rendered(item).find("<em class=\"m\">"), std::string::npos);
}

TEST_F(ItemStyleMapTest, RunMappingsOpenAndCloseWithTheFont) {
  CdBuilder b;
  Def(b, 1);
  b.Paragraph().PabReference(1).Text("plain ").Text("strong", kBold).Text(" tail");
  ZeltoRTItem* item = Item(b);
  Add(item, {kStyleMappingRenderer, "<em class=\"m\">", "</em>", "+BOLD"});
  // A paragraph mapping with a font criterion stays away from runs.
  Add(item, {kStyleMappingRenderer | kStyleMappingByParagraph, "<q>", "</q>", "+BOLD", "", kListAny});
  const std::string html = Rendered(item);
  const size_t open = html.find("<em class=\"m\">");
  ASSERT_NE(open, std::string::npos) << html;
  EXPECT_LT(html.find("plain"), open) << html;
  const size_t close = html.find("</em>", open);
  ASSERT_NE(close, std::string::npos) << html;
  EXPECT_LT(html.find("strong", open), close) << html;
  EXPECT_GT(html.find(" tail"), close) << html;
  EXPECT_EQ(Count(html, "<em class=\"m\">"), 1u) << html;
  EXPECT_EQ(html.find("<q>"), std::string::npos) << html;
  ExpectValid(item);
}

TEST_F(ItemStyleMapTest, AtMostTenRunMappingsAreOpen) {
  CdBuilder b;
  Def(b, 1);
  Para(b, 1, "bold", kBold);
  ZeltoRTItem* item = Item(b);
  for (int i = 0; i < 11; ++i) Add(item, {kStyleMappingRenderer, "<span class=\"k\">", "</span>", "+BOLD"});
  const std::string html = Rendered(item);
  EXPECT_EQ(Count(html, "<span class=\"k\">"), 10u) << html;
  EXPECT_EQ(Count(html, "<span"), Count(html, "</span>")) << html;
}

TEST_F(ItemStyleMapTest, ParagraphMappingsWithAGroupAroundListParagraphs) {
  CdBuilder b;
  Def(b, 1);
  Def(b, 2, kPabFlagBullet);
  Para(b, 2, "one");
  Para(b, 2, "two");
  Para(b, 2, "three");
  Para(b, 1, "plain");
  ZeltoRTItem* item = Item(b);
  Add(item, {kStyleMappingByParagraph, "<p class=\"item\">", "</p>", nullptr, "", kListBullet,
             "<div class=\"group\">", "</div>"});
  const std::string html = WithoutSpans(Rendered(item));
  // The mapping stands in for the list; the plain paragraph after the group gets its own element.
  EXPECT_EQ(html,
            "<div class=\"group\"><p class=\"item\">one</p><p class=\"item\">two</p><p class=\"item\">three</p>"
            "</div><div align='left'>plain</div>");
  ExpectValid(item);
}

TEST_F(ItemStyleMapTest, ParagraphMappingsByStyleName) {
  CDSTYLENAME quote{};
  quote.PABID = 2;
  std::strcpy(quote.StyleName, "Quote");
  CdBuilder b;
  Def(b, 1);
  Def(b, 2);
  b.Struct(SIG_CD_STYLENAME, quote);
  Para(b, 1, "unstyled");
  Para(b, 2, "quoted");
  struct Case {
    const char* name;  // the mapping's style name ("" takes paragraphs without a style name)
    const char* mapped;
    const char* unmapped;
  };
  const Case cases[] = {{"Quote", "quoted", "unstyled"}, {"", "unstyled", "quoted"}, {"quote", nullptr, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZeltoRTItem* item = Item(b);
    Add(item, {kStyleMappingByStyleName, "<blockquote>", "</blockquote>", nullptr, c.name});
    const std::string html = WithoutSpans(Rendered(item));
    if (c.mapped == nullptr) {
      EXPECT_EQ(html.find("<blockquote>"), std::string::npos) << html;  // names compare with case
      continue;
    }
    EXPECT_NE(html.find(std::string("<blockquote>") + c.mapped + "</blockquote>"), std::string::npos) << html;
    EXPECT_EQ(Count(html, "<blockquote>"), 1u) << html;
    EXPECT_NE(html.find(c.unmapped), std::string::npos) << html;
  }
}

TEST_F(ItemStyleMapTest, ParagraphMappingCanKeepFontTagsOut) {
  CdBuilder b;
  Def(b, 1);
  Para(b, 1, "big", Font(kFaceSwiss, 18, 0x01));
  for (uint16_t extra : {uint16_t{0}, kStyleMappingNoFontTags}) {
    SCOPED_TRACE(extra);
    ZeltoRTItem* item = Item(b);
    // No criteria: the mapping takes every paragraph.
    Add(item, {static_cast<uint16_t>(kStyleMappingByParagraph | extra), "<h2>", "</h2>"});
    const std::string html = Rendered(item);
    EXPECT_NE(html.find("<h2>"), std::string::npos) << html;
    const bool fontTags = html.find("<b>") != std::string::npos || html.find("font-size") != std::string::npos;
    EXPECT_EQ(fontTags, extra == 0) << html;
  }
}

TEST_F(ItemStyleMapTest, ButtonLabelsBringRunMappingsUpToDate) {
  CdBuilder b;
  Def(b, 1);
  b.Paragraph().PabReference(1).Text("before ", kBold);
  b.HotspotBegin(3, 0, "", SIG_CD_V4HOTSPOTBEGIN).Button("Go", 0, Font()).HotspotEnd(SIG_CD_V4HOTSPOTEND);
  b.Text(" after", kBold);
  ZeltoRTItem* item = Item(b);
  Add(item, {kStyleMappingRenderer, "<em class=\"m\">", "</em>", "+BOLD"});
  const std::string html = Rendered(item);
  const size_t button = html.find(">Go<");
  ASSERT_NE(button, std::string::npos) << html;
  // The bold mapping closes before the plain button and opens again for the bold text after it.
  EXPECT_NE(html.rfind("</em>", button), std::string::npos) << html;
  EXPECT_EQ(Count(html, "<em class=\"m\">"), 2u) << html;
  EXPECT_GT(html.rfind("<em class=\"m\">"), button) << html;
}

}  // namespace
}  // namespace itemstylemap_test
