// Line ends of "AddNewlines=": a document rendered from stored records and left in the caller's buffer reads
// whole as a C string, its lines ending in LF ("NL") or CR LF ("CRLF").
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/records/cdrecords.h"
#include "testkit/validator.h"
#include "walk_fixture.h"

using testkit::CdBuilder;

namespace {

std::vector<std::string> Split(const std::string& text, const std::string& end) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t next; (next = text.find(end, at)) != std::string::npos; at = next + end.size())
    out.push_back(text.substr(at, next - at));
  out.push_back(text.substr(at));
  return out;
}

CdBuilder Document() {
  CdBuilder b;
  b.PabDefinition(1).PabDefinition(2, kPabJustifyLeft, 1440, 0, 1440, kPabFlagBullet);
  for (int i = 0; i < 12; ++i) {
    b.Paragraph().PabReference(1).Text("paragraph " + std::to_string(i) + " with enough words to fill a line of text");
    b.Paragraph().PabReference(2).Text("item " + std::to_string(i));
  }
  return b;
}

TEST_F(RenderWalkTest, AddNewlinesLeavesWholeLinesInTheBuffer) {
  const CdBuilder b = Document();
  const struct {
    const char* option;
    const char* end;
  } cases[] = {{"AddNewlines=NL", "\n"}, {"AddNewlines=Yes", "\n"}, {"AddNewlines=CRLF", "\r\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    // Render() reads the buffer as a C string: the whole document must be there.
    std::string start = kXhtmlStart;  // the caller's own text, with the same line end
    start.replace(start.find('\n'), 1, c.end);
    const auto r = Render(b.Records(), std::string("Generation=Document ") + c.option, "XHTML 1.0", start);
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.text.find("item 11"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("</html>"), std::string::npos) << r.text;
    const std::vector<std::string> lines = Split(r.text, c.end);
    EXPECT_GT(lines.size(), 24u) << r.text;
    for (const std::string& line : lines) {
      EXPECT_LE(line.size(), 72u + 100) << line;  // wrapped at the default 72 (a tag is never split)
      EXPECT_EQ(line.find('\r'), std::string::npos) << line;
      EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
    const auto v = testkit::ValidateXhtml10(r.text);
    EXPECT_TRUE(v.valid) << v.messages << "\n" << r.text;
  }
}

TEST_F(RenderWalkTest, AddNewlinesInPlainText) {
  CdBuilder b;
  b.Text("first").Paragraph().Text("second").Paragraph().Text("third");
  const auto nl = Render(b.Records(), "AddNewlines=NL", "Plain Text");
  EXPECT_EQ(nl.text, "first\nsecond\nthird");
  const auto crlf = Render(b.Records(), "AddNewlines=CRLF", "Plain Text");
  EXPECT_EQ(crlf.text, "first\r\nsecond\r\nthird");
}

}  // namespace
