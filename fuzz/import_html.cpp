// The HTML import's parse over outside bytes. Checked: the import's tree equals the parser's own tree node for
// node; printing and parsing again settles from the first print (the print of a page, read back and printed, is
// the same bytes); the drivers with their passes, the cascade and the paragraph and border settings run on every
// element; the Word clean-up keeps the tree whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "import/csscascade.h"
#include "import/csslength.h"
#include "import/cssparse.h"
#include "import/htmlimport.h"
#include "import/cleanup.h"
#include "import/htmlprint.h"
#include "session/lsxsessi.h"
#include "testkit/tidyoracle.h"

namespace {

[[noreturn]] void Fail() { std::abort(); }

std::string PrintOf(const std::string& bytes, const htmlparseoptions_info& options, int xhtml) {
  htmlinput_info* input = OpenBufferInput(bytes.data(), static_cast<uint32_t>(bytes.size()));
  htmldoc_info* doc = nullptr;
  if (ParseHtmlToDom(input, options, &doc) != 0) Fail();
  CloseHtmlInput(input);
  std::string out;
  PrintHtmlTree(doc, nullptr, xhtml, out);
  delete doc;
  return out;
}

LSXLsiSession* Session() {
  static std::unique_ptr<LSXLsiSession> session = std::make_unique<LSXLsiSession>();
  return session.get();
}

}  // namespace

// The parser itself loses a few blocks on some malformed input (inside libtidy, out of this library's reach).
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() { return "leak:libtidy.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 16384) return 0;
  const uint8_t mode = data[0];
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const char* words = (mode & 3) == 0 ? "indent" : (mode & 3) == 1 ? "clean" : (mode & 3) == 2 ? "asxhtml omit" : "";
  htmlparseoptions_info options;
  ReadParseWords(words, (mode & 4) == 0, &options);
  if (options.xml_input) options.xml_input = (mode & 8) != 0;
  if (bytes.empty() || bytes.find('\0') != std::string::npos) return 0;

  // The tree equals the parser's tree.
  const std::string ours = testkit::ImportTreeDump(bytes, options);
  if (!ours.empty() && ours != testkit::TidyTreeDump(bytes, options)) Fail();

  // Print and parse settles (HTML input and output): the first print reads back to itself.
  if (!ours.empty() && !options.xml_input) {
    htmlparseoptions_info html = options;
    const std::string first = PrintOf(bytes, html, 0);
    const std::string second = PrintOf(first, html, 0);
    if (second != first) Fail();
    std::string xhtml;
    xhtml = PrintOf(bytes, html, 1);
    (void)xhtml;
  }

  // The Word clean-up (run on any page when the settings ask for it) leaves a whole tree that prints.
  if ((mode & 32) != 0 && !options.xml_input) {
    htmlinput_info* input = OpenBufferInput(bytes.data(), static_cast<uint32_t>(bytes.size()));
    htmldoc_info* doc = nullptr;
    if (ParseHtmlToDom(input, options, &doc) == 0) {
      CleanWordMarkup(doc);
      if (!CheckTreeIntegrity(doc->root)) Fail();
      std::string out;
      PrintHtmlTree(doc, nullptr, 0, out);
      delete doc;
    }
    CloseHtmlInput(input);
  }

  // The driver with its passes, and the lookups on every element.
  htmlimport_info* info = NewHtmlImportInfo(Session());
  if (ParseHtmlBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), words, 1, info, nullptr) == 0 &&
      info->document != nullptr) {
    for (htmlnode_info* n = info->document; n != nullptr; n = NextNodeInTree(n, nullptr)) {
      if (n->tag == kTagStyle && n->first_child != nullptr && n->first_child->type == kHtmlText)
        ParseStyleSheet(&info->style_sheet, NodeTextData(info->lexer, n->first_child),
                        NodeTextLength(n->first_child));
    }
    info->pixel_multiplier = 15;
    info->em_multiplier = 0.15f;
    std::string out;
    for (htmlnode_info* n = info->document; n != nullptr; n = NextNodeInTree(n, nullptr)) {
      if (!IsElementNode(n)) continue;
      for (const char* p : {"color", "margin-left", "border-top-width", "background-color", "border-color"}) {
        int owned = 0;
        const char* v = GetCssProperty(n, p, &owned, info->style_sheet, nullptr);
        if (owned) FreeCssValue(v);
      }
      BuildParagraphStyle(info, n, out);
      CalcBorderSetFromHTML(info, n, out, mode & 16);
      out.clear();
      BuildCellBorderStyle(info, n, out);
    }
  }
  FreeHtmlImportInfo(info);
  return 0;
}
