// The documents of the renderer's cases, each rendered whole in an XHTML 1.0 and an HTML 4.01 Transitional frame
// from records saved in a note, and checked by both validators.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/records/cdrecords.h"
#include "testkit/validator.h"
#include "walk_fixture.h"

using testkit::CdBuilder;
using testkit::Font;

namespace {

// Builds small record documents, each paired with a name and an option string, and renders every
// one twice: once as XHTML 1.0 and once as HTML. Cases returns the whole list by value, and the
// one test walks it, passing the same record bytes to both renders and each output to the
// validator of its document type. Only the return status and validity are checked, so a new
// document needs just an entry in the list.
struct Case {
  const char* name;
  CdBuilder records;
  std::string options;
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  // Adds a document holding a single text record with no explicit font. The builder is local to
  // each call, so no records leak from one case into the next.
  auto text = [&](const char* name, const std::string& t, const std::string& options) {
    CdBuilder b;
    b.Text(t);
    cases.push_back({name, b, options});
  };
  text("url", " http://host/a?b=1&c=2, x", "MakeURLHotspots=Yes");
  text("parenthesis", "(http://host/x)", "MakeURLHotspots=Yes");
  text("short url", "http://ab", "MakeURLHotspots=Yes");
  // The address is 12 + 600 = 612 characters long, and the space before "end" is what ends it.
  text("long url", "http://host/" + std::string(600, 'a') + " end", "MakeURLHotspots=Yes");
  text("tabs", "\tab\tc", "PreserveTabs=Yes");
  text("escapes", "a<b>&\"c", "");
  // This case and the next two send the same single byte; only the options differ.
  text("eacute named", "\x82", "");
  text("eacute numeric", "\x82", "UseXMLEntities=Yes");
  text("eacute raw", "\x82", "UseXMLEntities=Yes CharsetNum=171");
  text("markup escaped", "[<b>bold</b>]", "");
  {
    CdBuilder b;
    b.Text("one", Font(kFaceSwiss, 14)).Text(" two", Font(kFaceSwiss, 14));
    cases.push_back({"two runs one span", b, "ForceFontFace=No ForceFontColor=No"});
  }
  const struct {
    const char* name;
    FONTID font;
    const char* options;
  } fonts[] = {{"points", Font(kFaceSwiss, 10), ""},
               {"percent", Font(kFaceSwiss, 10), "RelativePtSize=P"},
               {"em", Font(kFaceSwiss, 10), "RelativePtSize=E"},
               {"superscript", Font(kFaceSwiss, 10, kFontSuper), ""},
               {"bold italic underline", Font(kFaceRoman, 12, kFontBold | kFontItalic | kFontUnderline), ""},
               {"font elements", Font(kFaceSwiss, 24, kFontBold), "StandardFontTags=Yes"}};
  for (const auto& f : fonts) {
    CdBuilder b;
    // Six runs in Swiss 12 precede the one run in the tested font, so that font is the exception
    // in the document and not its prevailing one.
    for (int i = 0; i < 6; ++i) b.Text("x", Font(kFaceSwiss, 12)).Paragraph();
    b.Text("y", f.font);
    cases.push_back({f.name, b, f.options});
  }
  {
    CdBuilder b;
    b.HorizontalRule(2880, 30);
    cases.push_back({"rule", b, ""});
  }
  {
    CdBuilder b;
    b.Text("a").Paragraph().Paragraph().Text("b");
    cases.push_back({"paragraph breaks", b, ""});
  }
  {
    CdBuilder b;
    b.Text("plain");
    cases.push_back({"default font", b, "ForceFontFace=No ForceFontSize=No ForceFontColor=No"});
  }
  {
    CdBuilder b;
    b.PabDefinition(1).PabDefinition(2, kPabJustifyLeft, 1440, 0, 1440, kPabFlagBullet);
    // Even i takes definition 1 and odd i the bulleted definition 2, so p1 and p3 are list items
    // with the plain p2 between them. The list therefore has to close and open again.
    for (int i = 0; i < 4; ++i) b.Paragraph().PabReference(i % 2 ? 2 : 1).Text("p" + std::to_string(i), Font(kFaceSwiss, 14));
    cases.push_back({"lists and item looks", b, "AddNewlines=CRLF"});
  }
  {
    CdBuilder b;
    b.PabDefinition(1, kPabJustifyRight).Paragraph().PabReference(1).Text("right").Paragraph().PabReference(1)
        .Text("again");
    cases.push_back({"right aligned", b, "MoveStylesInline=Yes"});
  }
  return cases;
}

TEST_F(RenderWalkTest, CaseDocumentsPassBothValidators) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> records = c.records.Records();
    // The space after "Document" separates the fixed option from the case's own; with empty
    // options it is merely a trailing space.
    const auto x = Render(records, "Generation=Document " + c.options, "XHTML 1.0", kXhtmlStart);
    EXPECT_EQ(x.status, 0);
    const auto vx = testkit::ValidateXhtml10(x.text);
    EXPECT_TRUE(vx.valid) << vx.messages << "\n" << x.text.substr(0, 3000);
    const auto h = Render(records, "Generation=Document " + c.options, "HTML", kHtmlStart);
    EXPECT_EQ(h.status, 0);
    const auto vh = testkit::ValidateHtml401(h.text);
    EXPECT_TRUE(vh.valid) << vh.messages << "\n" << h.text.substr(0, 3000);
  }
}

}  // namespace
