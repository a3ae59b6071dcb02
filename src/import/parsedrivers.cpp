// The parse and conversion drivers of the HTML import.
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "chunk/rtchunki.h"
#include "editing/alterinfo.h"
#include "import/cleanup.h"
#include "import/htmlimport.h"
#include "import/structstate.h"
#include "import/treequery.h"
#include "platform/api.h"
#include "platform/store/store.h"
#include "platform/text/charset.h"
#include "richtext/cdwriter.h"
#include "richtext/rtitemi.h"
#include "session/charsetnames.h"
#include "session/cnumbers.h"
#include "session/colors.h"
#include "session/log.h"
#include "session/lsxsessi.h"
#include "session/nocase.h"
#include "session/property.h"

namespace {

const htmlimport_walkers* g_walkers = nullptr;
constexpr const char* kLabel = "htmlimport";
constexpr uint32_t kOptionsCopySize = 2048;
constexpr uint32_t kOptionsSpare = 200;

// A whole word of the list: at its start or after a character that is no letter, digit or underscore, and followed
// by no letter or digit.
bool HasWord(const char* words, const char* word) {
  if (words == nullptr) return false;
  const size_t n = std::strlen(word);
  for (const char* m = FindTextNoCase(words, word); m != nullptr; m = FindTextNoCase(m + 1, word)) {
    const auto before = m == words ? ' ' : static_cast<unsigned char>(m[-1]);
    const auto after = static_cast<unsigned char>(m[n]);
    if (!AsciiAlnum(before) && before != '_' && !AsciiAlnum(after)) return true;
  }
  return false;
}

// The value of a setting (empty when absent).
std::string Setting(const char* text, const char* name) {
  if (text == nullptr) return {};
  char buffer[4096];
  if (!GetPropertyValue(text, name, buffer, sizeof buffer - 1)) return {};
  return buffer;
}

ZeltoRTItem* TargetItem(alter_info* ai) {
  if (ai == nullptr || ai->chunk == nullptr) return nullptr;
  return ai->chunk->item;
}

void ReportPanic() {
  NotesLogText("Panic - HTML tree has lost its integrity", 0);
  ReportHostMessage("Panic - HTML tree has lost its integrity");
}

void ReleaseDoclink(htmlimport_info* info) {
  if (info->doclink_text != nullptr) TrackedFree(info->session, __LINE__, kLabel, info->doclink_text);
  info->doclink_text = nullptr;
}

// The doclink text of a text parse: notes.ini, else DoclinkText=, else "Link"; quotes taken off, cut to 64.
NotesStatus SetDoclinkText(const char* words, htmlimport_info* info) {
  char text[257] = {0};
  NotesIniGetText("VamoLinksDocLinkText", text, sizeof text);
  std::string value = text;
  if (value.empty()) {
    value = Setting(words, "DoclinkText=");
    if (value.empty() && (words == nullptr || FindTextNoCase(words, "DoclinkText=") == nullptr)) value = "Link";
  }
  if (value.size() > 1 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  if (value.size() > 64) value.resize(64);
  ReleaseDoclink(info);
  if (!value.empty() && value != "Link") {
    if (info->session == nullptr) return 0;
    info->doclink_text = TrackedStrDup(info->session, __LINE__, kLabel, value.c_str(), 0);
    if (info->doclink_text == nullptr) return 263;
  }
  return 0;
}

void MarkRemoteImages(alter_info* ai, htmlnode_info* body) {
  ZeltoRTItem* item = TargetItem(ai);
  if (item == nullptr || item->note == 0 || !HasRemoteImages(body)) return;
  char ok[5] = {0};
  NotesGetItemText(item->note, "$DelayedImagesOK", ok, sizeof ok);
  if (ok[0] != '\0') NotesDeleteItem(item->note, "$DelayedImages");
  else NotesSetItemNumber(item->note, "$DelayedImages", 17);
}

htmlnode_info* BodyOrRoot(htmlnode_info* root) {
  htmlnode_info* body = DocumentBody(root);
  return body != nullptr ? body : root;
}

// What the parser leaves after the html element (text, even a second body, after a stray </html>) is shown by a
// browser at the end of the body: it is moved behind the body, where the walk from the body goes on to it.
void KeepContentAfterTheDocument(htmlnode_info* root) {
  htmlnode_info* body = DocumentBody(root);
  htmlnode_info* html = body != nullptr ? body->parent : nullptr;
  if (html == nullptr || html->parent != root || html->element == nullptr) return;
  while (htmlnode_info* after = html->next) {
    UnlinkNode(after);
    AppendChildNode(html, after);
  }
}

// What the parser leaves in the html element between the head and the body (a drawing opened before any content,
// holding text) is shown by a browser at the start of the body: it is moved there, in its order. A page that opens
// its html element and then ends a head it never started ("<html></head><title>") gets its head from that end tag:
// it is the page's head all the same, and is walked as one.
void KeepContentBeforeTheBody(htmldoc_info* doc) {
  htmlnode_info* body = DocumentBody(doc->root);
  htmlnode_info* html = body != nullptr ? body->parent : nullptr;
  if (html == nullptr || html->parent != doc->root || html->element == nullptr) return;
  htmlnode_info* first = body->first_child;
  for (htmlnode_info* c = html->first_child; c != nullptr && c != body;) {
    htmlnode_info* next = c->next;
    const bool head = c->element != nullptr && c->tag == kTagHead;
    if (head && c->type == kHtmlEndTag) c->type = kHtmlStartTag;
    if (!head && !IsBlankTextNode(doc, c) && c->type != kHtmlComment) {
      UnlinkNode(c);
      if (first != nullptr) InsertNodeBefore(first, c);
      else AppendChildNode(body, c);
    }
    c = next;
  }
}

void ReportTooDeep(htmlimport_info* info) {
  if (GetDebugLevel() == 0) return;
  char line[512];
  std::snprintf(line, sizeof line, "%s: HTML import aborted due to unsupported deeply nested tables",
                info->session != nullptr ? info->session->product_name : "");
  NotesLogText("%s", 0, line);
  ReportHostMessage(line);
}

enum DriverKind { kDriverFile, kDriverRichText, kDriverBuffer };

// Parse, checks and passes of the three HTML drivers.
NotesStatus HtmlParseSequence(htmlinput_info* input, const htmlparseoptions_info& options, DriverKind kind,
                              int checks, htmlimport_info* info, alter_info* ai) {
  htmldoc_info* doc = nullptr;
  NotesStatus status = ParseHtmlToDom(input, options, &doc);
  if (status == kHtmlTooDeep) {
    ReportTooDeep(info);
    return status;
  }
  if (status != 0) return status;
  info->lexer = doc;
  info->document = doc->root;
  if (!CheckTreeIntegrity(doc->root)) {
    ReportPanic();
    return 257;
  }
  KeepContentBeforeTheBody(doc);
  KeepContentAfterTheDocument(doc->root);
  htmlnode_info* body = BodyOrRoot(doc->root);
  if (kind == kDriverBuffer && checks) MarkRemoteImages(ai, body);
  if ((kind != kDriverBuffer || checks) && TableNestingExceeds(body, 9, 0)) {
    ReportTooDeep(info);
    return kHtmlTooDeep;
  }
  // The parser's emphasis, list, Word 2000 and presentational clean-up ran inside the parse; ours follow.
  if (kind == kDriverBuffer) UnwrapParagraphDivs(doc, doc->root);
  if (kind == kDriverBuffer) {
    htmlnode_info* html = FindFirstElement(doc->root, "html");
    info->word2000_document = html != nullptr && FindAttribute(html, "xmlns:o") != nullptr ? 1 : 0;
  }
  if (options.word2000 && kind != kDriverRichText) CleanWordMarkup(doc);
  UnwrapTableSections(doc, doc->root);
  ReadOldListsAsLists(doc, doc->root);
  MendTableRows(doc, doc->root);
  CleanTableCellBlanks(doc, doc->root);
  DropRepeatedEmptyAnchors(doc, doc->root);
  if (kind == kDriverFile) {
    ClampRowSpans(doc, doc->root);
    UnwrapFormInputs(doc, doc->root);
  }
  if (options.clean) CleanImportedTree(doc);
  if (!CheckTreeIntegrity(doc->root)) {
    ReportPanic();
    return 257;
  }
  return 0;
}

NotesStatus Fail(htmlimport_info* info, NotesStatus status) {
  ReleaseHtmlParse(info);
  ReleaseDoclink(info);
  return status;
}

// The file of a file driver, open for reading: null (the file status) for what cannot be opened, a folder, and an
// empty file (read as an empty text is).
FILE* OpenHtmlFile(const char* path) {
  FILE* file = path != nullptr ? std::fopen(path, "rb") : nullptr;
  if (file == nullptr) return nullptr;
  struct stat st {};
  if (fstat(fileno(file), &st) != 0 || S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && st.st_size == 0)) {
    std::fclose(file);
    return nullptr;
  }
  return file;
}

htmlparseoptions_info WordsFor(const char* words, int html) {
  htmlparseoptions_info o;
  ReadParseWords(words, html, &o);
  return o;
}

}  // namespace

void SetHtmlImportWalkers(const htmlimport_walkers* walkers) { g_walkers = walkers; }
const htmlimport_walkers* GetHtmlImportWalkers() { return g_walkers; }

int EncodingForName(const char* value) {
  if (value == nullptr) return -1;
  struct Row {
    const char* prefix;
    HtmlEncoding encoding;
  };
  static constexpr Row kRows[] = {{"raw", kEncodingRaw},          {"ascii", kEncodingAscii},
                                  {"us-ascii", kEncodingAscii},   {"iso-8859-1", kEncodingLatin1},
                                  {"iso88591", kEncodingLatin1},  {"latin1", kEncodingLatin1},
                                  {"windows-1252", kEncodingLatin1}, {"utf8", kEncodingUtf8},
                                  {"utf-8", kEncodingUtf8},       {"iso2022", kEncodingIso2022},
                                  {"mac", kEncodingMac}};
  for (const Row& r : kRows) {
    const size_t n = std::strlen(r.prefix);
    if (NoCaseCmpN(value, r.prefix, n) != 0) continue;
    // ISO-8859-10 to ISO-8859-16 begin with the Latin-1 name but are other sets.
    if (r.encoding == kEncodingLatin1 && std::isdigit(static_cast<unsigned char>(value[n]))) return -1;
    return r.encoding;
  }
  return -1;
}

namespace {

bool IsSpaceByte(uint8_t b) { return b == ' ' || b == '\t' || b == '\n' || b == '\f' || b == '\r'; }

uint8_t LowerByte(uint8_t b) { return b >= 'A' && b <= 'Z' ? static_cast<uint8_t>(b + 32) : b; }

bool StartsAt(const uint8_t* d, size_t n, size_t at, const char* lower) {
  const size_t k = std::strlen(lower);
  if (at + k > n) return false;
  for (size_t i = 0; i < k; ++i)
    if (LowerByte(d[at + i]) != static_cast<uint8_t>(lower[i])) return false;
  return true;
}

// One attribute of a tag at d[*at] on (blanks and "/" before it passed over): its name in lower case and its
// value. false at the tag's end or the end of the bytes.
bool NextAttribute(const uint8_t* d, size_t n, size_t* at, std::string* name, std::string* value) {
  size_t i = *at;
  while (i < n && (IsSpaceByte(d[i]) || d[i] == '/')) ++i;
  name->clear();
  value->clear();
  if (i >= n || d[i] == '>') {
    *at = i;
    return false;
  }
  do {
    name->push_back(static_cast<char>(LowerByte(d[i])));
    ++i;
  } while (i < n && d[i] != '=' && d[i] != '/' && d[i] != '>' && !IsSpaceByte(d[i]));
  while (i < n && IsSpaceByte(d[i])) ++i;
  if (i >= n || d[i] != '=') {
    *at = i;
    return true;
  }
  ++i;
  while (i < n && IsSpaceByte(d[i])) ++i;
  if (i < n && (d[i] == '"' || d[i] == '\'')) {
    const uint8_t quote = d[i++];
    while (i < n && d[i] != quote) value->push_back(static_cast<char>(LowerByte(d[i++])));
    if (i < n) ++i;
  } else {
    while (i < n && d[i] != '>' && !IsSpaceByte(d[i])) value->push_back(static_cast<char>(LowerByte(d[i++])));
  }
  *at = i;
  return true;
}

// The character set named by a meta element's content ("text/html; charset=koi8-r"), or "".
std::string CharsetOfContent(const std::string& content) {
  for (size_t at = content.find("charset"); at != std::string::npos; at = content.find("charset", at + 1)) {
    size_t i = at + 7;
    while (i < content.size() && IsSpaceByte(static_cast<uint8_t>(content[i]))) ++i;
    if (i >= content.size() || content[i] != '=') continue;
    ++i;
    while (i < content.size() && IsSpaceByte(static_cast<uint8_t>(content[i]))) ++i;
    if (i >= content.size()) return {};
    if (content[i] == '"' || content[i] == '\'') {
      const size_t end = content.find(content[i], i + 1);
      return end == std::string::npos ? std::string() : content.substr(i + 1, end - i - 1);
    }
    size_t end = i;
    while (end < content.size() && content[end] != ';' && !IsSpaceByte(static_cast<uint8_t>(content[end]))) ++end;
    return content.substr(i, end - i);
  }
  return {};
}

// The character set a page names for itself in a meta element, or "". Names browsers read as another set are given
// as that set: Latin-1 and ASCII as windows-1252 (whose letters they are), UTF-16 as UTF-8 (a page that could name
// it is no UTF-16). Browsers look for it in the page's first 1024 bytes before they read the page (`whole` false);
// when none is named there, the first meta element they then meet as they read the page names it, and they read
// the page again in that set (`whole`: the whole page, where the content of an element that holds text only, as a
// script, is no markup).
std::string DeclaredCharset(const uint8_t* d, size_t n, bool whole) {
  if (!whole) n = std::min<size_t>(n, 1024);
  for (size_t i = 0; i < n;) {
    if (d[i] != '<') {
      ++i;
      continue;
    }
    if (StartsAt(d, n, i, "<!--")) {
      const uint8_t* end = nullptr;
      for (size_t j = i + 2; j + 3 <= n && end == nullptr; ++j)
        if (d[j] == '-' && d[j + 1] == '-' && d[j + 2] == '>') end = d + j + 3;
      if (end == nullptr) return {};
      i = static_cast<size_t>(end - d);
      continue;
    }
    if (StartsAt(d, n, i, "<meta") && i + 5 < n && (IsSpaceByte(d[i + 5]) || d[i + 5] == '/')) {
      size_t at = i + 5;
      std::string name, value, charset, content;
      bool pragma = false, seenCharset = false, seenContent = false, seenEquiv = false;
      while (NextAttribute(d, n, &at, &name, &value)) {
        if (name == "http-equiv" && !seenEquiv) {
          seenEquiv = true;
          pragma = value == "content-type";
        } else if (name == "content" && !seenContent) {
          seenContent = true;
          content = value;
        } else if (name == "charset" && !seenCharset) {
          seenCharset = true;
          charset = value;
        }
      }
      i = at + 1;
      std::string found = seenCharset ? charset : pragma ? CharsetOfContent(content) : std::string();
      while (!found.empty() && IsSpaceByte(static_cast<uint8_t>(found.back()))) found.pop_back();
      while (!found.empty() && IsSpaceByte(static_cast<uint8_t>(found.front()))) found.erase(0, 1);
      if (found.empty()) continue;
      for (const char* latin : {"ascii", "us-ascii", "iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "l1",
                                "cp819", "ibm819", "iso-ir-100", "csisolatin1", "cp1252", "x-cp1252",
                                "x-user-defined"})
        if (found == latin) return "windows-1252";
      if (found.rfind("utf-16", 0) == 0 || found == "utf-8" || found == "utf8" || found == "unicode-1-1-utf-8")
        return "utf-8";
      return found;
    }
    if (i + 1 < n && (d[i + 1] == '!' || d[i + 1] == '?' ||
                      (d[i + 1] == '/' && i + 2 < n && !AsciiAlpha(d[i + 2])))) {
      while (i < n && d[i] != '>') ++i;
      continue;
    }
    const size_t nameAt = d[i + 1 < n ? i + 1 : i] == '/' ? i + 2 : i + 1;
    if (nameAt < n && AsciiAlpha(d[nameAt])) {
      size_t at = nameAt;
      std::string tag;
      while (at < n && !IsSpaceByte(d[at]) && d[at] != '>' && d[at] != '/')
        tag.push_back(static_cast<char>(LowerByte(d[at++])));
      std::string name, value;
      while (NextAttribute(d, n, &at, &name, &value)) {
      }
      i = at + 1;
      if (whole && d[nameAt - 1] != '/') {
        if (tag == "plaintext") return {};
        for (const char* text : {"script", "style", "title", "textarea", "xmp", "iframe", "noembed", "noframes",
                                 "noscript"}) {
          if (tag != text) continue;
          // Up to the element's end tag.
          const std::string end = std::string("</") + text;
          while (i < n && !(StartsAt(d, n, i, end.c_str()) &&
                            (i + end.size() >= n || IsSpaceByte(d[i + end.size()]) || d[i + end.size()] == '>' ||
                             d[i + end.size()] == '/')))
            ++i;
          break;
        }
      }
      continue;
    }
    ++i;
  }
  return {};
}

// The UTF-8 sequences of more than one byte the bytes hold, whole and broken (a byte that starts or continues none).
struct Utf8Tally {
  uint64_t whole = 0;
  uint64_t broken = 0;
};

void TallyUtf8(const uint8_t* d, size_t n, Utf8Tally* tally) {
  for (size_t i = 0; i < n;) {
    const uint8_t b = d[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t k = 0;
    uint32_t min = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      k = 1;
      min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      k = 2;
      min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      k = 3;
      min = 0x10000;
    }
    uint32_t code = b & (0x3F >> k);
    bool ok = k > 0;
    for (size_t j = 1; ok && j <= k; ++j) {
      ok = i + j < n && (d[i + j] & 0xC0) == 0x80;
      if (ok) code = (code << 6) | (d[i + j] & 0x3F);
    }
    if (ok && code >= min && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
      ++tally->whole;
      i += k + 1;
    } else {
      ++tally->broken;
      ++i;
    }
  }
}

// Whether text of these sequences is no UTF-8 at all: bytes beyond ASCII of which not one sequence is whole. (A
// page of UTF-8 with a damaged letter here and there is still UTF-8.)
bool NoUtf8(const Utf8Tally& t) { return t.broken > 0 && t.whole == 0; }

}  // namespace

std::string PageCharset(const uint8_t* page, size_t length, bool noUtf8) {
  if (length >= 3 && page[0] == 0xEF && page[1] == 0xBB && page[2] == 0xBF) return {};
  if (length >= 2 && ((page[0] == 0xFE && page[1] == 0xFF) || (page[0] == 0xFF && page[1] == 0xFE))) return {};
  std::string named = DeclaredCharset(page, length, false);
  if (named.empty() && length > 1024) named = DeclaredCharset(page, length, true);
  if (named == "utf-8") return {};
  if (!named.empty()) return named;
  // A page that names no set and is no UTF-8: the set browsers read such a page in.
  return noUtf8 ? std::string("windows-1252") : std::string();
}

bool BytesAreNoUtf8(const uint8_t* data, size_t length) {
  Utf8Tally tally;
  TallyUtf8(data, length, &tally);
  return NoUtf8(tally);
}

void ReadParseWords(const char* words, int html, htmlparseoptions_info* o) {
  *o = htmlparseoptions_info{};
  o->write_back = 1;
  if (html) {
    o->indent = HasWord(words, "indent");
    o->xml_input = HasWord(words, "xml");
    o->xhtml_output = HasWord(words, "asxml") || HasWord(words, "asxhtml");
    o->omit_end_tags = HasWord(words, "omit");
    o->upper_tags = HasWord(words, "upper");
    o->clean = HasWord(words, "clean");
  } else {
    o->indent = 0;
    o->xml_input = 1;
    o->xhtml_output = 1;
  }
  std::string enc = Setting(words, "CharEncoding=");
  if (!enc.empty()) {
    int e = EncodingForName(enc.c_str());
    if (e >= 0) o->encoding = static_cast<uint8_t>(e);
  }
  o->numeric = HasWord(words, "numeric");
  if (HasWord(words, "change")) o->write_back = 1;
  o->errors_only = HasWord(words, "errors");
  if (HasWord(words, "quiet")) o->quiet = 1;
  if (HasWord(words, "raw")) o->encoding = kEncodingRaw;
  std::string wrap = Setting(words, "Wrap=");
  if (!wrap.empty()) {
    long n = std::strtol(wrap.c_str(), nullptr, 10);
    if (n >= 0 && n < 100000) o->wrap = static_cast<uint32_t>(n);
  }
}

htmlimport_info* NewHtmlImportInfo(LSXLsiSession* session) {
  auto* info = static_cast<htmlimport_info*>(std::calloc(1, sizeof(htmlimport_info)));
  if (info == nullptr) return nullptr;
  info->session = session;
  info->charset_id = 171;
  return info;
}

void ReleaseHtmlParse(htmlimport_info* info) {
  if (info == nullptr) return;
  delete info->lexer;
  info->lexer = nullptr;
  info->document = nullptr;
  info->read_as_utf8 = 0;
}

void ClearHtmlImportInfo(htmlimport_info* info) {
  if (info == nullptr) return;
  ReleaseHtmlParse(info);
  ReleaseDoclink(info);
  FreeCssSheet(info->style_sheet);
  FreeCssSheet(info->style_sheet2);
  std::free(info->level_cells);
  std::free(info->options);
  FreeStructState(info);
  LSXLsiSession* session = info->session;
  std::memset(info, 0, sizeof *info);
  info->session = session;
  info->charset_id = 171;
}

void FreeHtmlImportInfo(htmlimport_info* info) {
  if (info == nullptr) return;
  ClearHtmlImportInfo(info);
  std::free(info);
}

NotesStatus ParseXmlFile(const char* path, const char* words, htmlimport_info* info) {
  if (info == nullptr) return 257;
  FILE* file = OpenHtmlFile(path);
  if (file == nullptr) return 259;
  htmlinput_info* input = OpenFileInput(file);
  htmldoc_info* doc = nullptr;
  ReleaseHtmlParse(info);
  NotesStatus status = ParseHtmlToDom(input, WordsFor(words, 0), &doc);
  CloseHtmlInput(input);
  const bool unread = std::ferror(file) != 0;
  std::fclose(file);
  if (status == 0 && unread) {
    delete doc;
    return 259;
  }
  if (status != 0) return status == kHtmlTooDeep ? status : 0;
  info->lexer = doc;
  info->document = doc->root;
  return 0;
}

NotesStatus ParseXmlBuffer(const char* buffer, uint32_t length, const char* words, htmlimport_info* info) {
  if (info == nullptr) return 257;
  if (buffer == nullptr) return 259;
  htmlinput_info* input = OpenBufferInput(buffer, length);
  htmldoc_info* doc = nullptr;
  ReleaseHtmlParse(info);
  NotesStatus status = ParseHtmlToDom(input, WordsFor(words, 0), &doc);
  CloseHtmlInput(input);
  if (status != 0) return status == kHtmlTooDeep ? status : 0;
  info->lexer = doc;
  info->document = doc->root;
  return 0;
}

NotesStatus ParseHtmlFile(const char* path, const char* words, htmlimport_info* info) {
  if (info == nullptr) return 257;
  ReleaseHtmlParse(info);
  FILE* file = OpenHtmlFile(path);
  if (file == nullptr) return 259;
  htmlparseoptions_info options = WordsFor(words, 1);
  options.word2000 = NotesIniGetNumber("DrovantixCleanupMS") > 0;
  options.shown_only = 1;
  // A page no one names a set for is read in the one it names itself, as browsers read it (into UTF-8 first when
  // the parser has no reader for that set).
  std::string utf8;
  if (Setting(words, "CharEncoding=").empty() && !HasWord(words, "raw")) {
    std::string bytes;
    std::vector<char> buffer(65536);
    for (size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0;) bytes.append(buffer.data(), got);
    const auto* page = reinterpret_cast<const uint8_t*>(bytes.data());
    const std::string charset = PageCharset(page, bytes.size(), BytesAreNoUtf8(page, bytes.size()));
    if (!charset.empty()) {
      const int e = EncodingForName(charset.c_str());
      const uint16_t csid = e >= 0 ? 0 : CharsetIdOfName(charset.c_str(), 0);
      if (e >= 0) {
        options.encoding = static_cast<uint8_t>(e);
      } else if (csid != 0 && csid != CSID_UTF8 && csid != CSID_ASCII) {
        if (std::ferror(file) == 0 && CharsetTextToUtf8(csid, bytes.data(), bytes.size(), &utf8) == 0) {
          options.encoding = kEncodingUtf8;
          info->read_as_utf8 = 1;
        } else {
          utf8.clear();
        }
      }
    }
    if (std::ferror(file) != 0 || std::fseek(file, 0, SEEK_SET) != 0) {
      std::fclose(file);
      return 259;
    }
  }
  htmlinput_info* input = utf8.empty() ? OpenFileInput(file)
                                       : OpenBufferInput(utf8.data(), static_cast<uint32_t>(utf8.size()));
  NotesStatus status = input == nullptr ? 263 : HtmlParseSequence(input, options, kDriverFile, 1, info, nullptr);
  CloseHtmlInput(input);
  // A file that failed while being read is one that could not be read.
  if (status == 0 && std::ferror(file) != 0) status = 259;
  std::fclose(file);
  return status != 0 ? Fail(info, status) : 0;
}

NotesStatus ParseHtmlRichText(cdlist_info* records, const char* words, htmlimport_info* info) {
  if (info == nullptr) return 257;
  ReleaseHtmlParse(info);
  if (records == nullptr) return 259;
  htmlparseoptions_info options = WordsFor(words, 1);
  options.shown_only = 1;
  const char* opts = info->options != nullptr ? info->options : words;
  char yes[16] = {0};
  if (opts != nullptr && GetPropertyValue(opts, "MarkPassthruHTML=", yes, 10) && NoCaseCmp(yes, "Yes") == 0) {
    std::string start = Setting(opts, "PassthruHTMLStart=");
    std::string end = Setting(opts, "PassthruHTMLEnd=");
    if (start.empty() || end.empty() || info->session == nullptr) return 263;
    info->passthru_start = TrackedStrDup(info->session, __LINE__, kLabel, start.c_str(), 0);
    info->passthru_end = TrackedStrDup(info->session, __LINE__, kLabel, end.c_str(), 0);
    NotesStatus s = info->passthru_start != nullptr && info->passthru_end != nullptr
                        ? EscapePassthruRuns(records, info)
                        : 263;
    if (info->passthru_start != nullptr) TrackedFree(info->session, __LINE__, kLabel, info->passthru_start);
    if (info->passthru_end != nullptr) TrackedFree(info->session, __LINE__, kLabel, info->passthru_end);
    info->passthru_start = info->passthru_end = nullptr;
    if (s != 0) return s;
  }
  htmlinput_info* input = OpenRichTextInput(records);
  NotesStatus status = input == nullptr ? 263 : HtmlParseSequence(input, options, kDriverRichText, 1, info, nullptr);
  CloseHtmlInput(input);
  return status != 0 ? Fail(info, status) : 0;
}

NotesStatus ParseHtmlBuffer(const char* buffer, uint32_t length, const char* words, int checks,
                            htmlimport_info* info, alter_info* ai) {
  if (info == nullptr) return 257;
  ReleaseHtmlParse(info);
  if (buffer == nullptr) return 259;
  htmlparseoptions_info options = WordsFor(words, 1);
  // (A parse for a conversion names where it writes; the attachment rewrites print the tree back.)
  options.shown_only = ai != nullptr ? 1 : 0;
  // Without CharEncoding=: Charset= of the words, else of the MIME part decoded last; UTF-8 otherwise. Text in a
  // set the parser has no reader for is read into UTF-8 first, when the character-set converter knows the set.
  std::string enc = Setting(words, "CharEncoding=");
  std::string charset = enc;
  bool named = !enc.empty();
  if (enc.empty()) {
    charset = Setting(words, "Charset=");
    named = !charset.empty();
    if (charset.empty() && info->session != nullptr && info->session->globals != nullptr)
      charset = Setting(info->session->globals->mime_part_parameters, "Charset=");
    // A page no one names a set for is read in the one it names itself, as browsers read it.
    if (charset.empty() && !HasWord(words, "raw")) {
      const auto* d = reinterpret_cast<const uint8_t*>(buffer);
      const size_t n = length != 0 ? length : std::strlen(buffer);
      charset = PageCharset(d, n, BytesAreNoUtf8(d, n));
    }
    int e = EncodingForName(charset.c_str());
    options.encoding = static_cast<uint8_t>(e >= 0 ? e : kEncodingUtf8);
    if (HasWord(words, "raw")) options.encoding = kEncodingRaw;
  }
  std::string utf8;
  if (options.encoding != kEncodingRaw && !charset.empty() && EncodingForName(charset.c_str()) < 0) {
    const uint16_t csid = CharsetIdOfName(charset.c_str(), 0);
    if (csid != 0 && csid != CSID_UTF8 && csid != CSID_ASCII) {
      const size_t n = length != 0 ? length : std::strlen(buffer);
      if (CharsetTextToUtf8(csid, buffer, n, &utf8) == 0) {
        buffer = utf8.c_str();
        length = static_cast<uint32_t>(utf8.size());
        options.encoding = kEncodingUtf8;
        info->read_as_utf8 = 1;
      }
    } else if (csid == 0 && named) {
      LogLine(0, "VEXIL: HTML in an unknown character set '%s' is read as UTF-8", charset.c_str());
    }
  }
  options.word2000 = NotesIniGetNumber("VAMOCleanupMS") > 0;
  NotesStatus status = SetDoclinkText(words, info);
  if (status != 0) return status;
  htmlinput_info* input = OpenBufferInput(buffer, length);
  status = input == nullptr ? 263 : HtmlParseSequence(input, options, kDriverBuffer, checks, info, ai);
  CloseHtmlInput(input);
  return status != 0 ? Fail(info, status) : 0;
}

namespace {

void SetUnitFactors(htmlimport_info* info) {
  info->pixel_multiplier = 15.0f;
  info->em_multiplier = 0.15f;
  info->inches_per_cm = 1.0f / 2.54f;
  info->inches_per_mm = 1.0f / 25.4f;
  info->inches_per_point = 1.0f / 72.0f;
}

bool YesSetting(const char* text, const char* name) {
  char v[16] = {0};
  return text != nullptr && GetPropertyValue(text, name, v, 10) && NoCaseCmp(v, "Yes") == 0;
}

void SetCharset(htmlimport_info* info) {
  std::string name = Setting(info->options, "charset=");
  char meta[33] = {0};
  if (name.empty() && info->document != nullptr && GetMetaCharset(info->document, meta)) name = meta;
  info->charset_id = name.empty() || info->read_as_utf8 ? 171 : CharsetToCSID(name.c_str(), 171);
}

NotesStatus CountsResult(const htmlimport_info* info) {
  if (info->lexer != nullptr && info->lexer->errors != 0) return 2;
  if (info->lexer != nullptr && info->lexer->warnings != 0) return 1;
  return info->status;
}

bool ErrorsOnly(const htmlimport_info* info) {
  return info->options != nullptr && FindWholeIdentifier(info->options, "errors") != nullptr;
}

// A conversion step on a parse: run when the parse counted no errors (and errors-only mode is off); the result by
// the parser's counts, else the step's status. A step that is not built converts nothing: 257 whatever the counts.
template <typename Step>
NotesStatus RunConversion(htmlimport_info* info, bool built, Step step) {
  if (info->lexer == nullptr) return 257;
  if (ErrorsOnly(info) || info->lexer->errors != 0) return CountsResult(info);
  if (!built) {
    info->status = 257;
    return 257;
  }
  info->status = 0;
  step();
  // A step that failed reports its failure, whatever warnings the parse counted.
  if (info->status != 0) return info->status;
  return CountsResult(info);
}

}  // namespace

NotesStatus ConvertHtmlDocument(const char* words, alter_info* ai, htmlimport_info* info) {
  if (info == nullptr) return 257;
  bool ownOptions = false;
  if (info->options == nullptr) {
    // Sized from the words and room for appended settings.
    const size_t wordsLength = words != nullptr ? std::strlen(words) : 0;
    const size_t size = wordsLength + kOptionsSpare > kOptionsCopySize ? wordsLength + kOptionsSpare + 1
                                                                        : kOptionsCopySize;
    info->options = static_cast<char*>(std::calloc(1, size));
    if (info->options == nullptr) return 263;
    info->options_size = static_cast<uint32_t>(size);
    if (words != nullptr && std::strchr(words, '=') != nullptr) std::memcpy(info->options, words, wordsLength);
    ownOptions = true;
  }
  SetUnitFactors(info);
  info->suppress_black_background = YesSetting(info->options, "SuppressBlackBackground=");
  info->retrieve_url_images = YesSetting(info->options, "RetrieveURLImages=");
  SetCharset(info);
  const htmlimport_walkers* w = g_walkers;
  const bool built = w != nullptr && w->convert_body != nullptr && info->document != nullptr;
  const NotesStatus result = RunConversion(info, built, [&] {
    htmlnode_info* root = info->document;
    htmlnode_info* body = BodyOrRoot(root);
    htmlnode_info* head = FindFirstElement(root, "head");
    ZeltoRTItem* item = TargetItem(ai);
    if (item != nullptr && item->state != nullptr && item->state->attachments != nullptr &&
        w->rewrite_attachments != nullptr) {
      ai->action = static_cast<AlterActionCode>(4);  // the rewrite's mode; left so
      w->rewrite_attachments(ai, info, body, 1);
    }
    if (w->convert_head != nullptr) w->convert_head(ai, info, head != nullptr ? head : root, 1);
    const NotesStatus walked = w->convert_body(ai, info, body, 1);
    if (walked != 0 && info->status == 0) info->status = walked;
    uint32_t number = 1;
    for (cdrecord_info* r = info->records.head; r != nullptr; r = r->next) r->number = number++;
    if (item != nullptr) item->auto_merge_text = 0;
    NotesStatus writeStatus = 0;
    if (ai != nullptr) ai->writer.record_target = nullptr;
    for (cdrecord_info* r = info->records.head; r != nullptr;) {
      cdrecord_info* next = r->next;
      // A record the writer refuses ends the writing with its status.
      if (ai != nullptr && writeStatus == 0)
        writeStatus = WriteCDRecord(r->data, r->signature, (r->length + 1) & ~1u, &ai->writer);
      FreeRecordNode(r);
      r = next;
    }
    info->records = cdcursor_info{};
    if (writeStatus != 0) info->status = writeStatus;
    FreeCssSheet(info->style_sheet);
    FreeCssSheet(info->style_sheet2);
    info->style_sheet = info->style_sheet2 = nullptr;
  });
  ReleaseDoclink(info);
  if (ownOptions) {
    std::free(info->options);
    info->options = nullptr;
    info->options_size = 0;
  }
  ReleaseHtmlParse(info);
  return result;
}

NotesStatus ConvertAttachmentReferences(const char* options, alter_info* ai, htmlimport_info* info) {
  if (info == nullptr) return 257;
  SetUnitFactors(info);
  std::string pm = Setting(options, "PixelMultiplier=");
  if (!pm.empty()) {
    double v = ReadDoubleC(pm.c_str(), nullptr);
    if (v >= 1 && v <= 99) info->pixel_multiplier = static_cast<float>(v);
  }
  std::string em = Setting(info->options, "EMMultiplier=");
  if (!em.empty()) {
    double v = ReadDoubleC(em.c_str(), nullptr);
    if (v >= 0.05 && v <= 1) info->em_multiplier = static_cast<float>(v);
  }
  info->suppress_black_background = YesSetting(info->options, "SuppressBlackBackground=");
  SetCharset(info);
  const bool built = g_walkers != nullptr && g_walkers->rewrite_attachments != nullptr;
  const NotesStatus result = RunConversion(info, built, [&] {
    info->status = g_walkers->rewrite_attachments(ai, info, info->document, 1);
    FreeCssSheet(info->style_sheet);
    FreeCssSheet(info->style_sheet2);
    info->style_sheet = info->style_sheet2 = nullptr;
  });
  ReleaseDoclink(info);
  return result;
}

NotesStatus ConvertXPageDependencies(htmlimport_info* info) {
  if (info == nullptr) return 257;
  const bool built = g_walkers != nullptr && g_walkers->copy_xpage_dependencies != nullptr;
  const NotesStatus result = RunConversion(info, built, [&] {
    info->status = g_walkers->copy_xpage_dependencies(info, info->document, 1);
  });
  ReleaseDoclink(info);
  ReleaseHtmlParse(info);
  return result;
}

int GetMetaCharset(htmlnode_info* document, char* out) {
  if (out == nullptr) return 0;
  out[0] = '\0';
  htmlnode_info* head = FindFirstElement(document, "head");
  if (head == nullptr) return 0;
  for (htmlnode_info* c = head->first_child; c != nullptr; c = c->next) {
    if (c->tag != kTagMeta) continue;
    const char* name = GetAttributeValue(c, "name");
    const char* content = GetAttributeValue(c, "content");
    if (name == nullptr || content == nullptr || NoCaseCmp(name, "content-type") != 0) continue;
    char value[33] = {0};
    if (GetPropertyValue(content, "charset=", value, 32) && value[0] != '\0') {
      std::memcpy(out, value, std::strlen(value) + 1);
      return 1;
    }
  }
  return 0;
}

int HasRemoteImages(const htmlnode_info* node) {
  for (const htmlnode_info* s = node; s != nullptr; s = s->next) {
    for (const htmlnode_info* n = s; n != nullptr; n = NextNodeInTree(n, s)) {
      if (n->tag != kTagImg || n->element == nullptr) continue;
      const char* src = GetAttributeValue(n, "src");
      if (src != nullptr && (NoCaseCmpN(src, "http:", 5) == 0 || NoCaseCmpN(src, "https:", 6) == 0)) return 1;
    }
  }
  return 0;
}

int TableNestingExceeds(const htmlnode_info* node, int limit, int depth) {
  if (limit == 0) limit = 8;
  if (depth > limit) return 1;
  for (const htmlnode_info* s = node; s != nullptr; s = s->next) {
    if (s->first_child == nullptr) continue;
    const int d = depth + (s->tag == kTagTable && s->element != nullptr ? 1 : 0);
    if (TableNestingExceeds(s->first_child, limit, d)) return 1;
  }
  return 0;
}

int HasOnlyAttributePairs(const htmlnode_info* element, const char* name1, const char* value1, const char* name2,
                          const char* value2, int lenient) {
  if (element == nullptr || name1 == nullptr || name2 == nullptr) return 0;
  if (element->attributes == nullptr) return lenient;
  int matched = 0;
  for (const htmlattr_info* a = element->attributes; a != nullptr; a = a->next) {
    if (a->value == nullptr) return 0;
    const bool one = NoCaseCmp(a->name, name1) == 0 && value1 != nullptr && NoCaseCmp(a->value, value1) == 0;
    const bool two = NoCaseCmp(a->name, name2) == 0 && value2 != nullptr && NoCaseCmp(a->value, value2) == 0;
    if (!one && !two) return 0;
    ++matched;
  }
  return matched == 2 ? 1 : lenient;
}
