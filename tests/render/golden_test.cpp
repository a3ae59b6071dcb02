// A varied document (font faces of the item's font table, sizes, attributes, palette and rgb colours, bullets and
// numbered lists, alignment, links, entities, tabs, a language span, a rule) saved in a note and rendered under
// several option sets; the output must stay byte for byte what tests/render/golden/varied.html holds.
// ZELTO_UPDATE_GOLDEN=1 in the environment writes the file instead of comparing (only after checking that a
// change of the output is intended).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/records/cdrecords.h"
#include "walk_fixture.h"

using testkit::CdBuilder;
using testkit::Font;

namespace {

// Renders one document that mixes many record kinds under seven option sets and compares the
// joined output with a stored file. VariedDocument supplies the body and TextProperties the
// language item; SavedItem stores both in a note and registers the extra font faces. The document
// refers to those faces, definitions and property by number, so the numbers must agree across the
// three. Any change to the document, the sets or their order changes the expected file.
std::vector<uint8_t> VariedDocument() {
  CdBuilder b;
  b.PabDefinition(1);
  b.PabDefinition(2, kPabJustifyLeft, 1440, 0, 1440, kPabFlagBullet);
  b.PabDefinition(3, kPabJustifyLeft, 2160, 0, 1800, kPabFlagNumbered);
  b.PabDefinition(4, kPabJustifyCenter);
  b.PabDefinition(5, kPabJustifyRight, 720, 360, 720);
  b.Paragraph().PabReference(1);
  b.Text("Plain start, ").Text("bold", Font(kFaceSwiss, 10, kFontBold)).Text(" and ");
  b.Text("italic underline", Font(kFaceRoman, 12, kFontItalic | kFontUnderline, 2));
  b.Text(" then strike", Font(kFaceSwiss, 9, kFontStrike, 4)).Text(" x", Font(kFaceSwiss, 10, kFontSuper));
  b.Text("2", Font(kFaceSwiss, 10, kFontSub, 6)).Text(" mono", Font(kFaceMonospace, 11, 0, 1));
  b.Paragraph().PabReference(4).Text("Centred in Verdana", Font(5, 18, kFontBold | kFontItalic, 3));
  b.Text(" and Courier", Font(6, 8)).Text(" and quoted face", Font(7, 14, 0, 9));
  // The colour record stands directly before the run it is meant for; the next run has none before
  // it.
  b.Paragraph().PabReference(1).TextColor(0x12, 0x34, 0xAB).Text("rgb text", Font(kFaceSwiss, 10, 0, 0));
  b.Text(" next run", Font(kFaceSwiss, 10, kFontBold));
  // A hex escape swallows every hex digit that follows it, so each one here is followed by a
  // space, a 't' or another escape. A letter from a to f right after one would become part of it.
  b.Paragraph().PabReference(1).Text("Entities: a<b>&\"c' \x82t\x82 \x85 caf\x82 \x1f\x20 nbsp\xff end");
  b.Text("  two  spaces\tand\ttabs   three");
  // The two records around the French text carry 7 in their first byte, the property id that
  // TextProperties ties to "fr-ca". " hello" comes after the second record, outside the span.
  b.Paragraph().PabReference(1).Record(0x6F, {7, 0, 0, 0}).Text("bonjour le monde").Record(0x6E, {7, 0, 0, 0});
  b.Text(" hello");
  for (int i = 0; i < 3; ++i) {
    b.Paragraph().PabReference(2).Text("bullet " + std::to_string(i) + " ", Font(kFaceSwiss, 12));
    b.Text("bold part", Font(kFaceSwiss, 12, kFontBold, 2));
  }
  for (int i = 0; i < 3; ++i) b.Paragraph().PabReference(3).Text("numbered " + std::to_string(i), Font(kFaceRoman, 10));
  // Returns to the bulleted definition after the numbered items, so the renderer has to leave one
  // kind of list and start the other again.
  b.Paragraph().PabReference(2).Text("bullet again");
  b.Paragraph().PabReference(5).Text("Right aligned with a link to ");
  b.UrlHotspot("http://host/a?b=1&c=\"2\"").Text("the host", Font(kFaceSwiss, 10, kFontUnderline, 4)).HotspotEnd();
  // The address contains an ampersand and is followed by a comma. Only the option set with
  // MakeURLHotspots=Yes asks for it to become a link; elsewhere it is ordinary text.
  b.Text(" and a bare http://example.com/x?y=1&z=2, done.");
  b.Paragraph().PabReference(1).Anchor("place").Text("After the anchor");
  b.HorizontalRule(2880, 30);
  b.Paragraph().PabReference(1).Text("Last paragraph", Font(kFaceSwiss, 24, kFontBold | kFontUnderline, 5));
  return b.Records();
}

// The "$TextProperties" value naming language tag "fr-ca" for property id 7.
std::string TextProperties() {
  CdBuilder b;
  CDTEXTPROPERTIESHEADER h{};
  // Must match the number of property records that follow, here one.
  h.Entries = 1;
  b.Struct(0xFF70, h);
  CDTEXTPROPERTY p{};
  p.PropertyId = 7;
  // Copies at most one byte less than the array holds; the structure starts zeroed, so the tag
  // always stays terminated.
  std::strncpy(p.LanguageTag, "fr-ca", sizeof p.LanguageTag - 1);
  b.Struct(0xFF80, p);
  const std::vector<uint8_t> r = b.Records();
  // Built from a byte range because the records contain zero bytes, which a C string copy would
  // stop at.
  return std::string(r.begin(), r.end());
}

// Next to this source file (the build compiles it by its full path).
std::string GoldenPath() {
  std::string dir = __FILE__;
  const size_t slash = dir.rfind('/');
  // Cuts the file name off: a path "/src/render/golden_test.cpp" gives "/src/render". A bare file
  // name has no slash and falls back to the current directory.
  dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
  return dir + "/golden/varied.html";
}

class GoldenRenderTest : public RenderWalkTest {
 protected:
  // Saves a new note with the document and its properties, then registers the faces. They must be
  // added in this order, because the document's runs already name them as 5, 6 and 7.
  ZeltoRTItem* SavedItem() {
    const std::vector<uint8_t> body = VariedDocument();
    const NOTEID id = db_->Note()
                          .RichText("Body", std::string_view(reinterpret_cast<const char*>(body.data()), body.size()))
                          .Raw("$TextProperties", TYPE_COMPOSITE, TextProperties())
                          .Save();
    ZeltoRTItem* item = ConnectBody(id);
    // Faces 5 to 7 of the document.
    EXPECT_EQ(item->AddToFontTable("Verdana", 0), 5);
    EXPECT_EQ(item->AddToFontTable("Courier New", 0), 6);
    // Quotes and angle brackets in the face name make the renderer cope with characters that have
    // a meaning in markup and styles.
    EXPECT_EQ(item->AddToFontTable("Trebuchet \"MS\" <x>", 0), 7);
    return item;
  }
};

TEST_F(GoldenRenderTest, VariedDocumentRendersAsBefore) {
  const struct {
    const char* doctype;
    const char* options;
  } sets[] = {
      {"XHTML 1.0", "Generation=Document"},
      {"HTML", "Generation=Document"},
      {"XHTML 1.0", "Generation=Fragment RelativePtSize=P StandardFontTags=Yes"},
      {"XHTML 1.0", "Generation=Document AddNewlines=CRLF MoveStylesInline=Yes UseXMLEntities=Yes MakeURLHotspots=Yes"},
      {"XHTML 1.0", "Generation=Document ForceFontFace=No ForceFontSize=No ForceFontColor=No PreserveTabs=Yes"},
      {"HTML", "Generation=Fragment RelativePtSize=E AddNewlines=NL PreserveSpaces=Yes UsePTags=Yes"},
      {"XHTML 1.0", "Generation=Document HybridFontTags=Yes SuppressFonts=Yes ConsolidatePABIDS=Yes"},
  };
  std::string all;
  for (const auto& s : sets) {
    // Each set gets an item from a newly saved note, so nothing one render leaves in an item can
    // reach the next.
    ZeltoRTItem* item = SavedItem();
    const auto r = RenderItem(item, s.options, s.doctype, kXhtmlStart, kWalkRenderAndFinish);
    EXPECT_EQ(r.status, 0) << s.options;
    // A heading line with the document type and options goes before each output, which shows in
    // the stored file which set a difference belongs to.
    all += "==== " + std::string(s.doctype) + " | " + s.options + "\n" + r.text + "\n";
  }
  const std::string path = GoldenPath();
  // The variable only has to exist: even an empty value or 0 writes the file. The stream is a
  // temporary that closes at the end of its statement, and the skip then leaves the test before
  // any comparison.
  if (std::getenv("ZELTO_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(path, std::ios::binary) << all;
    GTEST_SKIP() << "wrote " << path;
  }
  // Binary mode keeps the CRLF pairs of the AddNewlines=CRLF set exactly as written.
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.good()) << path;
  std::stringstream golden;
  golden << in.rdbuf();
  const std::string want = golden.str();
  if (all != want) {
    // Ends at the first differing byte, or at the shorter length when one text is the beginning of
    // the other.
    size_t at = 0;
    while (at < all.size() && at < want.size() && all[at] == want[at]) ++at;
    // Starts the excerpt up to 200 bytes before the difference: 1000 gives 800, while 150 gives 0
    // instead of wrapping below zero. As the start never passes the end of either text, both
    // substr calls stay in range.
    const size_t from = at > 200 ? at - 200 : 0;
    FAIL() << "output differs at byte " << at << " of " << want.size() << "\nwant: " << want.substr(from, 400)
           << "\ngot:  " << all.substr(from, 400);
  }
}

}  // namespace
