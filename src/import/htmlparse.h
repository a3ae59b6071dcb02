// The HTML parser under the import: input streams (a buffer of given length, a file, the text records of an item),
// the nesting pre-scan, and one libtidy parse with `tidyCleanAndRepair` copied into our document tree.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "import/htmldom.h"
#include "platform/api.h"

struct cdlist_info;

constexpr NotesStatus kHtmlTooDeep = 14409;  // nested too deeply (tables past 9 levels, elements past 512)
constexpr NotesStatus kHtmlNotParsed = 257;  // the parser did not come to the end of the page

// Input character encodings ("char-encoding").
enum HtmlEncoding : uint8_t { kEncodingUtf8 = 0, kEncodingRaw, kEncodingAscii, kEncodingLatin1, kEncodingIso2022,
                              kEncodingMac };

// The parser settings of one parse. Every parse starts from these defaults: nothing carries over between parses.
struct htmlparseoptions_info {
  uint8_t xml_input = 0;       // "input-xml"
  uint8_t xhtml_output = 0;    // "output-xhtml"
  uint8_t xml_output = 0;      // "output-xml"
  uint8_t indent = 0;          // "indent" (auto)
  uint8_t omit_end_tags = 0;   // "omit-optional-tags" (the words' "omit")
  uint8_t upper_tags = 0;      // "uppercase-tags"
  uint8_t clean = 0;           // "clean"
  uint8_t numeric = 0;         // "numeric-entities"
  uint8_t write_back = 0;      // "write-back"
  uint8_t errors_only = 0;     // "markup" off
  uint8_t quiet = 1;           // "quiet"
  uint8_t word2000 = 0;        // Word 2000 clean-up (ours, after the parse: CleanWordMarkup), on every document
  uint8_t encoding = kEncodingUtf8;
  uint32_t wrap = 68;
  // The tree is read for its content (a conversion): what browsers never show (a template, the fallbacks for a
  // missing plug-in or frame, what a frame holds, what the page hides) is left out of it. Off for a tree that is
  // printed back.
  uint8_t shown_only = 0;
  // "new-inline-tags": the namespaced element names ("o:p") the markup uses, filled from the pre-scan. Such an
  // element is an ordinary element in HTML, not a parse error; names with a hyphen (custom elements) are the
  // parser's own "custom-tags".
  std::string inline_tags;
};

// An input stream of the parser. Reading twice (the pre-scan, then the parse) starts again at the beginning.
struct htmlinput_info;
// The bytes buffer[0..length) (length 0: up to the terminating zero); a zero byte inside the length is read.
htmlinput_info* OpenBufferInput(const char* buffer, uint32_t length);
// The open file from its current position (not closed by the stream).
htmlinput_info* OpenFileInput(FILE* file);
// The text records of a record list from the record after its current one (the first when none): text runs
// translated from LMBCS to UTF-8, a file segment's bytes, one blank for each CDPARAGRAPH.
htmlinput_info* OpenRichTextInput(const cdlist_info* records);
void CloseHtmlInput(htmlinput_info* input);
// Next byte, or -1 at the end.
int ReadHtmlInput(htmlinput_info* input);
void RewindHtmlInput(htmlinput_info* input);

// 1 when the markup read from the input nests elements deeper than `limit` (elements that take no content or whose
// end tag may be left out do not count); the stream is rewound afterwards.
int HtmlNestingExceeds(htmlinput_info* input, uint32_t limit);

// How the content of a script or style element begins in the markup (line ends as the parser reads them): the
// parser drops a line end right after such a start tag in some places and keeps it in others, and the printer
// writes back what it dropped.
constexpr size_t kRawStartPrefix = 64;
struct rawstart_info {
  char first = 0;        // first character of the content (0: empty)
  std::string rest;      // the characters after it, at most kRawStartPrefix
  uint32_t length = 0;   // length of the whole content
};
constexpr size_t kMaxNamespacedNames = 256;
// A change the parse makes to the markup as it reads it: at byte `at` of the input (as the pre-scan counts bytes),
// `skip` bytes are passed over and `insert` is read in their place.
struct markupedit_info {
  uint64_t at = 0;
  uint32_t skip = 0;
  std::string insert;
};
struct markupscan_info {
  std::vector<std::string> namespaced;    // names with a prefix ("o:p"), and the other names the tag table lacks
                                          // ("foo"; custom elements aside), lower case, each once
  std::vector<rawstart_info> raw_starts;  // script and style elements in document order
  // In input order. Markup the parser would take otherwise than browsers do, put as browsers read it:
  // - an end tag of a form where browsers have no form to close (none open, or only outside the table or cell the
  //   tag stands in) is passed over, as browsers pass it over (the parser takes such a tag for a misplaced form and
  //   counts the whole page in error);
  // - a named anchor (an a with a name or an id and no href) that no end tag closes is closed right after its
  //   start tag: browsers close it at the next a and show nothing of it, while the parser, reading on inside it,
  //   merges the paragraphs after it and drops the links in them;
  // - an end tag of a p where no p is open, between two texts, is a line break: browsers read it as an empty
  //   paragraph, which the parser leaves out.
  std::vector<markupedit_info> edits;
  bool shown_only = false;  // htmlparseoptions_info::shown_only
};
// HtmlNestingExceeds, noting on the way what the parse needs to know of the markup.
int ScanMarkup(htmlinput_info* input, uint32_t limit, markupscan_info* scan);
// The names for htmlparseoptions_info::inline_tags.
std::string InlineTagsOption(const markupscan_info& scan);
// The input read from its start with the edits (in input order) made as it is read; the pre-scan then reads the
// input again without them.
void SetHtmlInputEdits(htmlinput_info* input, std::vector<markupedit_info> edits);
// The bytes with the edits made, as the parse reads them.
std::string EditedMarkup(const std::string& bytes, const std::vector<markupedit_info>& edits);

// Sets a parser document's options for a parse with these settings (the parse below uses it; so can a check that
// runs the parser itself on the same input).
void SetParserOptions(const void* tidyDoc, const htmlparseoptions_info& options);

// The content of one of the parser's nodes (a text, comment, processing instruction ...), as the parser keeps it;
// false for nodes without one. (The parser's own value reader overruns its buffer on a processing instruction
// without data such as "<?x?>": such content is read as empty.)
bool ReadParserNodeValue(const void* tidyDoc, const void* tidyNode, std::string* out);

// Parses the input with libtidy (`tidyCleanAndRepair` included) and copies the tree into a new document (*doc,
// owned by the caller). 0; kHtmlTooDeep when the input nests deeper than kHtmlNestingLimit (the parser does not
// see it); kHtmlNotParsed when the parser goes round without end (past a bound on its messages); 263 no memory.
// The parser's messages are discarded, its counts kept in the document.
NotesStatus ParseHtmlToDom(htmlinput_info* input, const htmlparseoptions_info& options, htmldoc_info** doc);
