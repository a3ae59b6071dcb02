#include "testkit/tidyoracle.h"

#include <tidy/tidy.h>
#include <tidy/tidybuffio.h>

#include <cstring>
#include <vector>

#include "import/charrefs.h"
#include "import/htmlprint.h"

namespace testkit {

namespace {

std::string Blanks(const char* text, size_t length) {
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    if (i + 1 < length && static_cast<unsigned char>(text[i]) == 0xC2 && static_cast<unsigned char>(text[i + 1]) == 0xA0) {
      out += ' ';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string TidyTreeDump(const std::string& given, const htmlparseoptions_info& options) {
  // The import hands a "<" or "</" that ends the input to the parser as "&lt;" (libtidy would drop it with the
  // text before it); the oracle reads the same bytes.
  std::string bytes = given;
  const size_t tail = bytes.size() >= 2 && bytes.compare(bytes.size() - 2, 2, "</") == 0 ? 2
                      : !bytes.empty() && bytes.back() == '<'                            ? 1
                                                                                         : 0;
  if (tail != 0) bytes.replace(bytes.size() - tail, 1, "&lt;");
  // The namespaced element names the import declares to the parser, found as it finds them, and the markup as the
  // import hands it to the parser.
  htmlparseoptions_info declared = options;
  if (htmlinput_info* in = OpenBufferInput(bytes.data(), static_cast<uint32_t>(bytes.size()))) {
    markupscan_info scan;
    ScanMarkup(in, kHtmlNestingLimit, &scan);
    declared.inline_tags = InlineTagsOption(scan);
    CloseHtmlInput(in);
    if (!options.xml_input) bytes = EditedMarkup(bytes, scan.edits);
  }
  TidyDoc doc = tidyCreate();
  SetParserOptions(doc, declared);
  TidyBuffer input;
  tidyBufInit(&input);
  tidyBufAppend(&input, const_cast<char*>(bytes.data()), static_cast<uint>(bytes.size()));
  tidyParseBuffer(doc, &input);
  if (!options.xml_input) tidyCleanAndRepair(doc);
  std::string out;
  const bool raw = options.encoding == kEncodingRaw;
  // (each node with its depth and whether it stands in an svg or math element, whose text the import reads with its
  // references, which the parser keeps as written there)
  struct Entry {
    TidyNode node;
    int depth;
    bool drawing;
  };
  std::vector<Entry> stack{{tidyGetRoot(doc), 0, false}};
  while (!stack.empty()) {
    const auto [n, depth, drawing] = stack.back();
    stack.pop_back();
    const int type = tidyNodeGetType(n);
    out += std::to_string(depth) + " " + std::to_string(type);
    const bool named = type == TidyNode_Start || type == TidyNode_StartEnd || type == TidyNode_End ||
                       type == TidyNode_DocType;
    if (named && tidyNodeGetName(n) != nullptr) out += std::string(" ") + tidyNodeGetName(n);
    for (TidyAttr a = tidyAttrFirst(n); a != nullptr; a = tidyAttrNext(a)) {
      if (tidyAttrName(a) == nullptr) continue;
      out += std::string(" ") + tidyAttrName(a);
      if (const char* v = tidyAttrValue(a)) {
        std::string s = raw ? std::string(v) : Blanks(v, std::strlen(v));
        out += "=\"" + s + "\"";
      }
    }
    if (!named) {
      std::string raw_value;
      if (ReadParserNodeValue(doc, n, &raw_value)) {
        if (type == TidyNode_Text && drawing) raw_value = DecodeCharacterReferences(raw_value.data(), raw_value.size());
        std::string s = type == TidyNode_Text && !raw ? Blanks(raw_value.data(), raw_value.size()) : raw_value;
        if (type == TidyNode_ProcIns && tidyNodeGetName(n) != nullptr) s = tidyNodeGetName(n) + s;
        out += " | " + s;
      }
    }
    out += '\n';
    std::vector<TidyNode> children;
    for (TidyNode c = tidyGetChild(n); c != nullptr; c = tidyGetNext(c)) children.push_back(c);
    const char* name = named ? tidyNodeGetName(n) : nullptr;
    const bool inDrawing = drawing || (name != nullptr && (std::strcmp(name, "svg") == 0 || std::strcmp(name, "math") == 0));
    for (size_t i = children.size(); i-- > 0;) stack.push_back({children[i], depth + 1, inDrawing});
  }
  tidyBufFree(&input);
  tidyRelease(doc);
  return out;
}

std::string ImportTreeDump(const std::string& bytes, const htmlparseoptions_info& options) {
  htmlinput_info* input = OpenBufferInput(bytes.data(), static_cast<uint32_t>(bytes.size()));
  if (input == nullptr) return {};
  htmldoc_info* doc = nullptr;
  const NotesStatus status = ParseHtmlToDom(input, options, &doc);
  CloseHtmlInput(input);
  if (status != 0) return {};
  std::string dump = DumpHtmlTree(doc);
  delete doc;
  return dump;
}

}  // namespace testkit
