/*
 * Checks the style and script text written into the document head for tabbed tables, sections,
 * click tables and caption tables. A block needs both its option flag and the run flag saying that
 * the document has such elements, so the tests set the two separately. Later tests cover
 * replacement texts given as options, a configured colour, and the validity of the complete head.
 */
#include "render/fixedheaders.h"

#include <cstring>
#include <string>

#include "render_fixture.h"
#include "testkit/validator.h"

namespace {

class FixedHeadersTest : public RenderTest {
 protected:
  // Moves the write position back to the start of the buffer, so a test can call it twice. The
  // option pointer is borrowed for the call and cleared afterwards.
  std::string Write(const char* options) {
    context->settings.option_text = const_cast<char*>(options);
    context->run.streams.pos3 = output.data();
    EXPECT_EQ(WriteFixedHeaderScripts(context.get()), 0);
    context->settings.option_text = nullptr;
    return Output();
  }
  void EnableAll() {
    context->settings.option_flags2 |= kOptTabbedTablesInCSS | kOptSectionsInCSS;
    context->settings.option_flags5 |= kOptOnClickTablesInCSS | kOptCaptionTablesInCSS;
  }
  static size_t Count(const std::string& s, const std::string& what) {
    size_t n = 0;
    // Advances by one character, so overlapping matches count too.
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
  }
};

TEST_F(FixedHeadersTest, NothingWithoutSuchElements) {
  // The options alone must write nothing, because no has_ flag is set.
  EnableAll();
  EXPECT_EQ(Write(""), "");
}

TEST_F(FixedHeadersTest, PseudoScriptWritesTheStyleOnly) {
  EnableAll();
  context->run.has_tabbed_tables = 1;
  context->settings.option_flags6 |= kOptPseudoJavaScript;
  const std::string out = Write("");
  EXPECT_NE(out.find("<style type=\"text/css\">"), std::string::npos);
  EXPECT_EQ(out.find("<script"), std::string::npos);
}

TEST_F(FixedHeadersTest, OneScriptElementForTabsAndSections) {
  EnableAll();
  context->run.has_tabbed_tables = 1;
  context->run.has_sections = 1;
  const std::string out = Write("");
  // The tag is matched without its closing bracket, so attributes on it do not matter.
  EXPECT_EQ(Count(out, "<script"), 1u);
  EXPECT_LT(out.find("function switchTab"), out.find("function expandCollapseSection"));
  EXPECT_EQ(Count(out, "//-->\n</script>\n"), 1u);
}

TEST_F(FixedHeadersTest, OverridesTakeTheirBlocksPlace) {
  EnableAll();
  context->run.has_tabbed_tables = 1;
  context->run.has_sections = 1;
  context->run.has_caption_tables = 1;
  const std::string out = Write("SectionCSSHeader=SECTIONTEXT");
  EXPECT_NE(out.find("SECTIONTEXT"), std::string::npos);
  EXPECT_EQ(out.find("expandCollapseSection"), std::string::npos);
  // SECTIONTEXT holds no script tag, so the one counted comes from the blocks that were not
  // replaced.
  EXPECT_EQ(Count(out, "<script"), 1u);
  const std::string both = Write("TabbedCSSHeader=TABTEXT CaptionCSSHeader=CAPTEXT");
  EXPECT_LT(both.find("TABTEXT"), both.find("CAPTEXT"));
}

TEST_F(FixedHeadersTest, SelectedTabColourIsUsed) {
  EnableAll();
  context->run.has_tabbed_tables = 1;
  char red[] = "red";
  context->settings.css_colors[5] = red;
  const std::string out = Write("");
  // The colour is a local array, so the pointer to it is cleared before the array goes out of
  // scope.
  context->settings.css_colors[5] = nullptr;
  EXPECT_NE(out.find("document.getElementById('t'+tbl+'link'+i).style.color='red';"), std::string::npos);
}

TEST_F(FixedHeadersTest, HeadWithEveryBlockPassesBothValidators) {
  EnableAll();
  context->run.has_tabbed_tables = context->run.has_sections = 1;
  context->run.has_click_tables = context->run.has_caption_tables = 1;
  const std::string head = Write("");
  const auto xhtml = testkit::ValidateXhtml10(testkit::XhtmlDocument(head, "<p>x</p>"));
  EXPECT_TRUE(xhtml.valid) << xhtml.messages;
  const auto html = testkit::ValidateHtml401(testkit::Html401Document(head, "<p>x</p>"));
  EXPECT_TRUE(html.valid) << html.messages;
  // The validators do reject what is invalid.
  EXPECT_FALSE(testkit::ValidateXhtml10(testkit::XhtmlDocument("", "<p><br></p>")).valid);
  // Blink is no element of HTML 4.01, and the unclosed br above is not well-formed XML.
  EXPECT_FALSE(testkit::ValidateHtml401(testkit::Html401Document("", "<p><blink>x</blink></p>")).valid);
}

}  // namespace
