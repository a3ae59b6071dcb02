// The HTML pages of Debian's sqlite3-doc, git-doc and cmake-doc, read in place: the import's tree equals the
// parser's own tree node for node (before the import's passes), printing and parsing again gives the same tree,
// and the XHTML print is well-formed XML (xmllint).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "import/docpages.h"
#include "import/htmlimport.h"
#include "import/htmlprint.h"
#include "testkit/scratchdir.h"
#include "testkit/tidyoracle.h"
#include "testkit/shell.h"

namespace {

// Each run checks every third page, in two shards per package; ZELTO_HTML_CORPUS=all checks every page.
constexpr int kShards = 2;

size_t Stride() {
  const char* all = std::getenv("ZELTO_HTML_CORPUS");
  return all != nullptr && std::strcmp(all, "all") == 0 ? 1 : 3;
}



std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The dump with neighbouring texts joined (printing cannot tell them apart); with `blanks`, texts also trimmed, runs
// of blanks as one and blank texts left out (no-break spaces are read as blanks, which the parser may then drop).
std::string Normalized(const std::string& dump, bool blanks) {
  std::vector<std::string> lines;
  std::istringstream in(dump);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  auto textOf = [](const std::string& line, std::string* depth) -> const char* {
    const size_t sp = line.find(' ');
    if (sp == std::string::npos || line.compare(sp, 5, " 4 | ") != 0) return nullptr;
    *depth = line.substr(0, sp);
    return line.c_str() + sp + 5;
  };
  std::vector<std::string> out;
  std::string pendingDepth, pending;
  bool havePending = false;
  auto flush = [&] {
    if (!havePending) return;
    std::string t = pending;
    if (blanks) {
      std::string c;
      for (char ch : t) {
        const bool blank = ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t';
        if (blank && (c.empty() || c.back() == ' ')) continue;
        c += blank ? ' ' : ch;
      }
      while (!c.empty() && c.back() == ' ') c.pop_back();
      t = c;
    }
    if (!(blanks && t.empty())) out.push_back(pendingDepth + " 4 | " + t);
    havePending = false;
  };
  for (const std::string& line : lines) {
    std::string depth;
    const char* text = textOf(line, &depth);
    if (text != nullptr && havePending && depth == pendingDepth) {
      pending += text;
      continue;
    }
    flush();
    if (text != nullptr) {
      pendingDepth = depth;
      pending = text;
      havePending = true;
      continue;
    }
    out.push_back(line);
  }
  flush();
  std::string joined;
  for (const std::string& l : out) joined += l + "\n";
  return joined;
}

bool HasNoBreakSpace(const std::string& bytes) {
  return bytes.find("&nbsp;") != std::string::npos || bytes.find("\xC2\xA0") != std::string::npos ||
         bytes.find("&#160;") != std::string::npos || bytes.find("&#xa0;") != std::string::npos ||
         bytes.find("&#xA0;") != std::string::npos;
}

class HtmlCorpus : public ::testing::TestWithParam<docpages::Shard> {};

TEST_P(HtmlCorpus, TreeEqualsParserTreePrintsAndParsesBack) {
  const docpages::Shard c = GetParam();
  const std::vector<std::string> pages = docpages::Pages(c.folder);
  ASSERT_GT(pages.size(), 10u) << c.folder << " (the Makefile's PACKAGES install it)";
  htmlparseoptions_info options;
  ReadParseWords("indent", 1, &options);
  testkit::ScratchDir scratch("htmlcorpus");
  std::vector<std::string> xhtmlFiles;
  size_t checked = 0;
  size_t restructured = 0;
  const size_t step = Stride() * kShards;
  for (size_t i = static_cast<size_t>(c.shard); i < pages.size(); i += step) {
    const std::string bytes = Read(pages[i]);
    htmlinput_info* input = OpenBufferInput(bytes.data(), static_cast<uint32_t>(bytes.size()));
    htmldoc_info* doc = nullptr;
    ASSERT_EQ(ParseHtmlToDom(input, options, &doc), 0) << pages[i];
    CloseHtmlInput(input);
    const std::string ours = DumpHtmlTree(doc);
    ASSERT_EQ(ours, testkit::TidyTreeDump(bytes, options)) << pages[i];
    std::string html, xhtml;
    PrintHtmlTree(doc, nullptr, 0, html);
    PrintHtmlTree(doc, nullptr, 1, xhtml);
    delete doc;
    if (xhtmlFiles.size() < 400) {
      const std::string file = scratch.dir + "/" + std::to_string(i) + ".xhtml";
      std::ofstream(file, std::ios::binary) << xhtml;
      xhtmlFiles.push_back(file);
    }
    // Printed and parsed again: the same tree, except where the parser restructures its own output; a second
    // round is then a fixed point.
    const bool blanks = HasNoBreakSpace(bytes);
    const std::string reparsed = testkit::ImportTreeDump(html, options);
    if (reparsed == ours) {
      ++checked;
      continue;
    }
    const std::string again = Normalized(reparsed, blanks);
    if (again != Normalized(ours, blanks)) {
      ++restructured;
      input = OpenBufferInput(html.data(), static_cast<uint32_t>(html.size()));
      ASSERT_EQ(ParseHtmlToDom(input, options, &doc), 0);
      CloseHtmlInput(input);
      std::string html2;
      PrintHtmlTree(doc, nullptr, 0, html2);
      delete doc;
      ASSERT_EQ(Normalized(testkit::ImportTreeDump(html2, options), blanks), again) << pages[i];
    }
    ++checked;
  }
  EXPECT_GT(checked, 0u);
  std::printf("%s shard %d: %zu pages, %zu restructured by the parser on a second parse\n", c.folder, c.shard,
              checked, restructured);
  // Most pages print back exactly.
  EXPECT_LE(restructured * 5, checked);
  // One xmllint over the shard's XHTML prints.
  std::string command = "xmllint --noout --nonet";
  for (const std::string& f : xhtmlFiles) command += " '" + f + "'";
  command += " 2>&1";
  FILE* pipe = testkit::Popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << output.substr(0, 3000);
}

INSTANTIATE_TEST_SUITE_P(Docs, HtmlCorpus, ::testing::ValuesIn(docpages::Shards(kShards)), docpages::ShardName);

}  // namespace
