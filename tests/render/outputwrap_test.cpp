// Wrapping of the render output in the flush step: quoted-printable lines, HTML lines, line ends per target, and
// translation into the output character set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "render/output.h"
#include "render/outputstage.h"
#include "render/outputwrap.h"
#include "session/lsxsessi.h"
#include "testkit/renderharness.h"
#include "testkit/shell.h"

namespace {

std::vector<std::string> Lines(const std::string& text, const std::string& end) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t next; (next = text.find(end, at)) != std::string::npos; at = next + end.size())
    out.push_back(text.substr(at, next - at));
  out.push_back(text.substr(at));
  return out;
}

std::string Python(const std::string& script, const std::string& input, const std::string& dir) {
  const std::string path = dir + "/python-in";
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(input.data(), 1, input.size(), f);
  std::fclose(f);
  FILE* p = testkit::Popen(("python3 -c '" + script + "' < " + path).c_str(), "r");
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

// Document-like text: words, long words, blanks and tabs at line ends, equals signs, "From ", Latin-1 bytes,
// tags and line feeds.
std::string Sample(unsigned seed, size_t size) {
  std::mt19937 rng(seed);
  const std::vector<std::string> parts = {"word", " ", " ", "=", "From ", "\t", "\xE9\xFC", "<p>", "</p>", "\n",
                                          "  \n", std::string(90, 'L'), "a=b", "x ", "=\n", "<br>", ";"};
  std::string out;
  while (out.size() < size) out += parts[rng() % parts.size()];
  return out;
}

class OutputWrapTest : public testkit::RenderHarness {
 protected:
  void Put(const std::string& text) {
    ClearOutput();
    ASSERT_EQ(RenderOutputAppend(ri, text.data(), static_cast<uint32_t>(text.size())), 0);
  }
};

TEST_F(OutputWrapTest, QuotedPrintableLinesOf76DecodeToTheInput) {
  for (unsigned seed : {1u}) {
    SCOPED_TRACE(seed);
    ASSERT_EQ(Prepare("ContentTransferEncoding=quoted-printable MaxLineLength=76 Translation=No", "HTML", 1), 0);
    ri->settings.export_flags |= kExportQuotedPrintable;
    ri->settings.option_flags6 |= kOptRenderBegin;  // no part files: the text stays in the buffer
    EXPECT_EQ(ri->settings.line_length, 76);
    const std::string in = Sample(seed, 30000);
    Put(in);
    ASSERT_EQ(FinishOutput(), 0);
    const std::string out = Output();
    for (const std::string& line : Lines(out, "\r\n")) {
      SCOPED_TRACE(line);
      EXPECT_LE(line.size(), 76u);
      if (!line.empty()) {
        EXPECT_NE(line.back(), ' ');
        EXPECT_NE(line.back(), '\t');
      }
      // Every escape is whole on its line; a "=" at the end is a soft break.
      for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '=' || i + 1 == line.size()) continue;
        ASSERT_LT(i + 2, line.size());
        EXPECT_TRUE(isxdigit(static_cast<unsigned char>(line[i + 1])) && isxdigit(static_cast<unsigned char>(line[i + 2])));
      }
    }
    EXPECT_EQ(out.find('\0'), std::string::npos);
    std::string expected;
    const std::string tab(ri->settings.tab_width == 0 ? 1 : ri->settings.tab_width, ' ');
    for (char c : in) expected += c == '\n' ? std::string("\r\n") : c == '\t' ? tab : std::string(1, c);
    EXPECT_EQ(Python("import quopri,sys; sys.stdout.buffer.write(quopri.decodestring(sys.stdin.buffer.read()))", out,
                     DataDir()),
              expected);
  }
}

// Soft breaks end in LF in a file; the text's own line ends stay CR LF, as quoted-printable text has them.
TEST_F(OutputWrapTest, QuotedPrintableToAFileInThreeFlushes) {
  ASSERT_EQ(Prepare("ContentTransferEncoding=quoted-printable MaxLineLength=76 Translation=No", "HTML", 1), 0);
  ri->settings.export_flags |= kExportQuotedPrintable;
  DeliverToFile();
  const std::string in = Sample(7, 3000);
  // Three flushes: lines stay within 76 across the pieces.
  for (size_t at = 0; at < in.size(); at += 1000) {
    Put(in.substr(at, 1000));
    ASSERT_EQ(RunOutputStage(ri, at + 1000 >= in.size() ? 1 : 0), 0);
  }
  const std::string out = Delivered();
  EXPECT_EQ(out.find("=\r\n"), std::string::npos);
  for (std::string line : Lines(out, "\n")) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    EXPECT_LE(line.size(), 76u) << line;
  }
  std::string expected;
  const std::string tab(ri->settings.tab_width == 0 ? 1 : ri->settings.tab_width, ' ');
  for (char c : in) expected += c == '\n' ? std::string("\r\n") : c == '\t' ? tab : std::string(1, c);
  EXPECT_EQ(Python("import quopri,sys; sys.stdout.buffer.write(quopri.decodestring(sys.stdin.buffer.read()))", out,
                   DataDir()),
            expected);
}

TEST_F(OutputWrapTest, HtmlBreaksBetweenTagsAndKeepsTheText) {
  ASSERT_EQ(Prepare("MaxLineLength=40", "HTML"), 0);
  EXPECT_EQ(ri->settings.line_length, 40);
  std::string in;
  for (int i = 0; i < 20; ++i) in += "<p>para " + std::to_string(i) + "</p><p>second text</p>";
  Put(in);
  ASSERT_EQ(FinishOutput(), 0);
  const std::vector<std::string> lines = Lines(Output(), "\r\n");
  ASSERT_GT(lines.size(), 10u);
  std::string joined;
  for (const std::string& line : lines) {
    joined += line;
    EXPECT_LE(line.size(), 40u) << line;
    EXPECT_EQ(line.back(), '>') << line;  // every break falls between two tags
  }
  EXPECT_EQ(joined, in);
}

TEST_F(OutputWrapTest, LongWordsAndMultibyteCharactersAreNotSplitBadly) {
  ASSERT_EQ(Prepare("MaxLineLength=30", "HTML"), 0);
  // LMBCS: group 0x14 characters are three bytes each; a cut falls before a whole character.
  std::string in;
  for (int i = 0; i < 40; ++i) in += "\x14\x30\x42";
  in += " tail";
  Put(in);
  ASSERT_EQ(FinishOutput(), 0);
  std::string joined;
  for (const std::string& line : Lines(Output(), "\r\n")) {
    EXPECT_EQ(line.size() % 3 == 0 || line.find("tail") != std::string::npos, true) << line.size();
    joined += line;
  }
  EXPECT_EQ(joined, in);
}

TEST_F(OutputWrapTest, TranslationIntoTheOutputCharacterSet) {
  struct Case {
    const char* options;
    std::string expected;
  };
  // LMBCS 0x82 is e acute (group 1 in one byte); 0x14 0x20 0xAC the euro sign.
  const Case cases[] = {
      {"Translation=Yes CharsetNum=171", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"Translation=Yes CharsetNum=32", "caf\xE9 ?"},
      {"Translation=No", "caf\x82 \x14\x20\xAC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ASSERT_EQ(Prepare(c.options, "HTML"), 0);
    Put("caf\x82 \x14\x20\xAC");
    ASSERT_EQ(FinishOutput(), 0);
    EXPECT_EQ(Output(), c.expected);
  }
}

TEST_F(OutputWrapTest, WrappedTextReachesTheCallersFileInTheNativeCharacterSet) {
  ASSERT_EQ(Prepare("MaxLineLength=20", "HTML"), 0);
  DeliverToFile();
  Put("<p>caf\x82</p><p>second paragraph</p>");
  ASSERT_EQ(FinishOutput(), 0);
  EXPECT_EQ(Delivered(), "<p>caf\xC3\xA9</p>\n<p>second paragraph\n</p>");
}

}  // namespace

namespace {

// Odd widths and texts without any break: every width ends, keeps the text, and quoted-printable lines keep
// their limit.
TEST(OutputWrap, AnyWidthKeepsTheTextAndEnds) {
  const std::vector<std::string> texts = {std::string(3000, 'x'), std::string(500, ' '), std::string(400, '<'),
                                          std::string(300, '>') + "<br><br>", Sample(11, 4000),
                                          std::string("a\nb\n\n\nc")};
  for (uint32_t width : {1u, 2u, 3u, 5u, 20u, 76u, 100u, 600u}) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(std::to_string(width) + " " + text.substr(0, 20));
      outputwrap_info p;
      p.line_length = width;
      std::string out;
      WrapOutputText(p, text.data(), static_cast<uint32_t>(text.size()), out);
      std::string joined;
      for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n') ++i;
        else joined += out[i];
      }
      EXPECT_EQ(joined, text);
      // Quoted-printable text of the same bytes: lines within the limit (at least four: "=XX" and a soft break).
      if (width < 4) continue;
      p.quoted_printable = true;
      std::string qp;
      for (char c : text)
        qp += c == '<' ? std::string("=3C") : c == '=' ? std::string("=3D") : c == '\n' ? std::string("\r\n")
                                                                            : std::string(1, c);
      std::string wrapped;
      WrapOutputText(p, qp.data(), static_cast<uint32_t>(qp.size()), wrapped);
      for (const std::string& line : Lines(wrapped, "\r\n"))
        EXPECT_LE(line.size(), std::max<size_t>(width, 4)) << line;
    }
  }
}

}  // namespace
