// Helpers of the HTML import tests: a parse into an import record, element lookup by id, a parsed sheet.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "import/cssparse.h"
#include "import/htmlimport.h"
#include "import/htmlprint.h"
#include "import/treequery.h"
#include "testkit/fixture.h"

namespace htmltest {

// Parses HTML or CSS for a test and frees the result when the helper goes out of scope. The
// constructor runs the parse and the lookups then read the record it filled, so node pointers and
// the session must not be used past their owner's life. Copying is deleted because two owners
// would free one record twice.
struct Parsed {
  LSXLsiSession* session = nullptr;
  htmlimport_info* info = nullptr;
  NotesStatus status = 0;
  Parsed(LSXLsiSession* s, const std::string& html, const char* words = "indent", int checks = 1,
         uint32_t length = 0)
      : session(s) {
    info = NewHtmlImportInfo(s);
    // A length of 0 stands for the whole string. The status is only stored, so a test has to check
    // it itself.
    status = ParseHtmlBuffer(html.data(), length != 0 ? length : static_cast<uint32_t>(html.size()), words, checks,
                             info, nullptr);
  }
  Parsed(const Parsed&) = delete;
  ~Parsed() { FreeHtmlImportInfo(info); }
  htmldoc_info* doc() const { return info->lexer; }
  htmlnode_info* root() const { return info->document; }
  // The element whose id attribute is the text.
  htmlnode_info* Id(const char* id) const {
    // With duplicate ids the first node in walk order wins; the comparison is case-sensitive.
    for (htmlnode_info* n = root(); n != nullptr; n = NextNodeInTree(n, nullptr)) {
      const char* v = GetAttributeValue(n, "id");
      if (v != nullptr && std::strcmp(v, id) == 0) return n;
    }
    return nullptr;
  }
  std::string Body() const {
    std::string out;
    htmlnode_info* body = FindFirstElement(root(), "body");
    // A missing or empty body gives an empty string.
    if (body != nullptr && body->first_child != nullptr) PrintHtmlTree(doc(), body->first_child, 0, out);
    return out;
  }
  std::string Text(const htmlnode_info* n) const { return std::string(NodeTextData(doc(), n), NodeTextLength(n)); }
};

struct ParsedSheet {
  csssheet_info* sheet = nullptr;
  explicit ParsedSheet(const std::string& css) { ParseStyleSheet(&sheet, css.data(), static_cast<uint32_t>(css.size())); }
  ParsedSheet(const ParsedSheet&) = delete;
  ~ParsedSheet() { FreeCssSheet(sheet); }
};

}  // namespace htmltest
