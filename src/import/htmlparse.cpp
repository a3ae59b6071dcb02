#include "import/htmlparse.h"
#include "import/charrefs.h"

#include <strings.h>
#include <tidy/tidy.h>
#include <tidy/tidybuffio.h>

#include <setjmp.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/records/cdrecords.h"
#include "platform/text/charset.h"
#include "richtext/cdlist.h"
#include "session/base64.h"
#include "session/log.h"
#include "session/nocase.h"

struct htmlinput_info {
  int kind = 0;  // 1 buffer, 2 file, 3 records
  // buffer
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  uint32_t position = 0;
  // file
  FILE* file = nullptr;
  long file_start = 0;
  // records
  const cdlist_info* list = nullptr;
  cdrecord_info* first = nullptr;
  cdrecord_info* record = nullptr;
  std::string run;               // characters of the current record
  uint64_t taken = 0;            // bytes read from the source (not counting those pushed back and read again)
  uint32_t run_position = 0;
  // bytes given back by the parser
  std::vector<uint8_t> pushed;
  bool ended = false;
  // the edits made as the markup is read, the next one and the byte it is at (none: kNoEdit)
  uint64_t offset = 0;  // bytes read from the source since the start (of a file or records)
  std::vector<markupedit_info> edits;
  size_t next_edit = 0;
  uint64_t edit_at = UINT64_MAX;
};

namespace {

const uint8_t* RecordText(const cdrecord_info* r, uint32_t* length) {
  *length = 0;
  if (r->data == nullptr) return nullptr;
  if (r->signature == SIG_CD_TEXT || r->signature == SIG_CD_BIDI_TEXT) {
    if (r->extra != nullptr) {
      const auto* view = static_cast<const cdtextview_info*>(r->extra);
      *length = view->length;
      return reinterpret_cast<const uint8_t*>(view->text);
    }
    if (r->length <= 8) return nullptr;
    *length = r->length - 8;
    return r->data + 8;
  }
  if (r->signature == SIG_CD_FILESEGMENT) {
    if (r->length <= 18) return nullptr;
    *length = r->length - 18;
    return r->data + 18;
  }
  return nullptr;
}

bool IsTextRecord(const cdrecord_info* r) {
  uint32_t n = 0;
  return RecordText(r, &n) != nullptr && n > 0;
}

// Loads the record's characters into the run (LMBCS text runs translated to UTF-8).
void LoadRun(htmlinput_info* in, const cdrecord_info* r) {
  in->run.clear();
  in->run_position = 0;
  if (r->signature == SIG_CD_PARAGRAPH) {
    in->run = " ";
    return;
  }
  uint32_t n = 0;
  const uint8_t* text = RecordText(r, &n);
  if (text == nullptr) return;
  if (r->signature == SIG_CD_FILESEGMENT) {
    in->run.assign(reinterpret_cast<const char*>(text), n);
    return;
  }
  // Text runs are shorter than 64 KB; translate in pieces of whole characters all the same.
  uint32_t done = 0;
  const NotesCharsetInfo lmbcs = NotesGetLmbcsCharset();
  while (done < n) {
    uint16_t piece = static_cast<uint16_t>(n - done > 16000 ? 16000 : n - done);
    if (piece < n - done) {
      uint16_t bytes = 0;
      if (NotesCharBytes(lmbcs, text + done, piece, 0xFFFF, &bytes) == 0 && bytes > 0 && bytes <= piece) piece = bytes;
    }
    std::string out(static_cast<size_t>(piece) * 3 + 8, '\0');
    uint16_t outLength = static_cast<uint16_t>(out.size() > 65535 ? 65535 : out.size());
    if (NotesTranslateCharset(text + done, piece, out.data(), &outLength, kTranslateLmbcsToUtf8, lmbcs) != 0 &&
        outLength == 0) {
      in->run.append(reinterpret_cast<const char*>(text + done), piece);
    } else {
      in->run.append(out.data(), outLength);
    }
    done += piece;
  }
}

int ReadRecords(htmlinput_info* in) {
  for (;;) {
    if (in->record == nullptr) return -1;
    if (in->run_position < in->run.size()) return static_cast<uint8_t>(in->run[in->run_position++]);
    cdrecord_info* next = NextRecordNode(in->list, in->record);
    while (next != nullptr && next->signature != SIG_CD_PARAGRAPH && !IsTextRecord(next))
      next = NextRecordNode(in->list, next);
    in->record = next;
    if (next == nullptr) return -1;
    LoadRun(in, next);
  }
}

}  // namespace

htmlinput_info* OpenBufferInput(const char* buffer, uint32_t length) {
  if (buffer == nullptr) return nullptr;
  auto* in = new (std::nothrow) htmlinput_info;
  if (in == nullptr) return nullptr;
  in->kind = 1;
  in->data = reinterpret_cast<const uint8_t*>(buffer);
  in->length = length != 0 ? length : static_cast<uint32_t>(std::strlen(buffer));
  return in;
}

htmlinput_info* OpenFileInput(FILE* file) {
  if (file == nullptr) return nullptr;
  auto* in = new (std::nothrow) htmlinput_info;
  if (in == nullptr) return nullptr;
  in->kind = 2;
  in->file = file;
  in->file_start = std::ftell(file);
  if (in->file_start < 0) in->file_start = 0;
  return in;
}

htmlinput_info* OpenRichTextInput(const cdlist_info* records) {
  if (records == nullptr) return nullptr;
  auto* in = new (std::nothrow) htmlinput_info;
  if (in == nullptr) return nullptr;
  in->kind = 3;
  in->list = records;
  cdrecord_info* r = records->current != nullptr ? NextRecordNode(records, records->current) : records->first;
  while (r != nullptr && r->signature != SIG_CD_PARAGRAPH && !IsTextRecord(r)) r = NextRecordNode(records, r);
  in->first = r;
  RewindHtmlInput(in);
  return in;
}

void CloseHtmlInput(htmlinput_info* input) { delete input; }

namespace {

constexpr uint64_t kNoEdit = UINT64_MAX;

// What the pre-scan puts before the blanks that open a text area's text (a character of private use, which the
// parser keeps), and that character as the parser hands it back: the first after a line end the pre-scan passed
// over, the second where a line end that a reference writes (browsers drop it too) is still to be dropped.
constexpr const char* kTextAreaStartMark = "&#57344;";
constexpr const char* kTextAreaStartCharacter = "\xEE\x80\x80";
constexpr const char* kTextAreaReferenceMark = "&#57345;";
constexpr const char* kTextAreaReferenceCharacter = "\xEE\x80\x81";

// The place of the next byte read from the source (pushed-back bytes aside), counted from its start.
uint64_t SourceOffset(const htmlinput_info* in) { return in->kind == 1 ? in->position : in->offset; }

void FirstEdit(htmlinput_info* in) {
  in->next_edit = 0;
  in->edit_at = in->edits.empty() ? kNoEdit : in->edits.front().at;
}

}  // namespace

void SetHtmlInputEdits(htmlinput_info* in, std::vector<markupedit_info> edits) {
  if (in == nullptr) return;
  in->edits = std::move(edits);
  RewindHtmlInput(in);
}

std::string EditedMarkup(const std::string& bytes, const std::vector<markupedit_info>& edits) {
  std::string out;
  out.reserve(bytes.size() + edits.size() * 4);
  size_t from = 0;
  for (const markupedit_info& e : edits) {
    if (e.at < from || e.at > bytes.size()) continue;
    out.append(bytes, from, static_cast<size_t>(e.at) - from);
    out += e.insert;
    from = std::min(bytes.size(), static_cast<size_t>(e.at) + e.skip);
  }
  out.append(bytes, from, std::string::npos);
  return out;
}

void RewindHtmlInput(htmlinput_info* in) {
  if (in == nullptr) return;
  in->pushed.clear();
  in->ended = false;
  in->offset = 0;
  FirstEdit(in);
  switch (in->kind) {
    case 1:
      in->position = 0;
      break;
    case 2:
      std::fseek(in->file, in->file_start, SEEK_SET);
      break;
    case 3:
      in->record = in->first;
      in->run.clear();
      in->run_position = 0;
      if (in->record != nullptr) LoadRun(in, in->record);
      break;
    default:
      break;
  }
}

namespace {

int ReadSourceByte(htmlinput_info* in);

}  // namespace

int ReadHtmlInput(htmlinput_info* in) {
  if (!in->pushed.empty()) {
    int c = in->pushed.back();
    in->pushed.pop_back();
    return c;
  }
  // An edit at this byte: the bytes it passes over are read and dropped, what it puts in their place is read next.
  while (in->edit_at != kNoEdit && SourceOffset(in) >= in->edit_at) {
    const markupedit_info& e = in->edits[in->next_edit++];
    in->edit_at = in->next_edit < in->edits.size() ? in->edits[in->next_edit].at : kNoEdit;
    if (e.at < SourceOffset(in)) continue;  // within the bytes an edit before it passed over
    for (uint32_t i = 0; i < e.skip && ReadSourceByte(in) >= 0; ++i) {
    }
    if (!e.insert.empty()) {
      for (size_t i = e.insert.size(); i-- > 1;) in->pushed.push_back(static_cast<uint8_t>(e.insert[i]));
      return static_cast<uint8_t>(e.insert[0]);
    }
  }
  return ReadSourceByte(in);
}

namespace {

int ReadSourceByte(htmlinput_info* in) {
  int c = -1;
  switch (in->kind) {
    case 1:
      if (in->position < in->length) c = in->data[in->position++];
      break;
    case 2: {
      int f = std::fgetc(in->file);
      c = f == EOF ? -1 : f;
      break;
    }
    case 3:
      c = ReadRecords(in);
      break;
    default:
      break;
  }
  if (c < 0) {
    in->ended = true;
  } else {
    ++in->taken;
    ++in->offset;
  }
  return c;
}

}  // namespace

namespace {

bool IsNameChar(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '-' ||
         c == '_' || c == '.';
}

// Skips input up to and including the text `end` (ASCII, at most 15 characters, case ignored). false at the end.
bool SkipPast(htmlinput_info* in, const char* end) {
  const size_t n = std::strlen(end);
  char window[16] = {0};
  size_t filled = 0;
  const int last = FoldAsciiCase(static_cast<unsigned char>(end[n - 1]));
  for (int c; (c = ReadHtmlInput(in)) >= 0;) {
    if (filled == n) std::memmove(window, window + 1, n - 1);
    else ++filled;
    window[filled - 1] = static_cast<char>(c);
    if (filled == n && FoldAsciiCase(static_cast<unsigned char>(c)) == last && NoCaseCmpN(window, end, n) == 0)
      return true;
  }
  return false;
}

// Skips a comment's content and end, from just after its "<!--", as browsers end a comment: at the first "-->" or
// "--!>", or at once at a ">" or "->" right after the start. *odd tells that the end was no plain "-->" after the
// content. false at the end of the input.
bool SkipComment(htmlinput_info* in, bool* odd) {
  *odd = false;
  int c = ReadHtmlInput(in);
  if (c == '-') {
    c = ReadHtmlInput(in);
    if (c == '>') {
      *odd = true;
      return true;
    }
    if (c == '-') {
      c = ReadHtmlInput(in);
      if (c == '>') return true;  // "<!---->"
      if (c == '!') {
        c = ReadHtmlInput(in);
        if (c == '>') {
          *odd = true;
          return true;
        }
      }
    }
  } else if (c == '>') {
    *odd = true;
    return true;
  }
  uint32_t dashes = 0;
  bool bang = false;
  for (; c >= 0; c = ReadHtmlInput(in)) {
    if (c == '>' && (dashes >= 2 || bang)) {
      *odd = dashes < 2;
      return true;
    }
    if (c == '!' && dashes >= 2) {
      bang = true;
      dashes = 0;
      continue;
    }
    bang = false;
    dashes = c == '-' ? dashes + 1 : 0;
  }
  return false;
}

}  // namespace

namespace {

bool IsNamespacedName(const std::string& name) {
  const size_t colon = name.find(':');
  return colon != std::string::npos && colon > 0 && colon + 1 < name.size() &&
         name.find(':', colon + 1) == std::string::npos && name.find('-') == std::string::npos &&
         name.find('.') == std::string::npos;
}

// A name that is not a custom element's (those hold a "-"): when the tag table lacks it, the parser knows no element
// of it either, and browsers show such an element inline.
bool IsUnknownElementName(const std::string& name) {
  return !name.empty() && name.find('-') == std::string::npos;
}

// How the content of an element read as text up to its end tag reaches the parser.
enum class RawText {
  kAsIs,       // script, style and the like: the parser reads their content as text itself
  kReferences, // a text area or a title: text with character references; a "<" in it opens no tag
  kLiteral,    // xmp and plaintext: text as written, "<" and "&" included
};

// Where a character reference stands.
enum class ReferencePlace {
  kText,       // text whose blanks run together
  kKeptText,   // text that keeps its blanks: preformatted text, a text area
  kAttribute,  // an attribute value
  kAddress,    // the value of an attribute that names an address (href, src ...)
};

int ScanReference(htmlinput_info* in, ReferencePlace place, markupscan_info* scan, std::string* name);

// The content of a raw-text element from its first character c up to and including its end tag "</name" (followed
// by a blank, "/" or ">", which is left in *next). false when the input ends first. With `start`, what the content begins with is noted there (line ends read as the
// parser reads them: CR LF and CR as LF). With `scan`, the content's "<" (and "&" where it stands for itself) are
// handed to the parser as the text they are: it would read markup into a text area's or an xmp's text.
bool SkipRawText(htmlinput_info* in, int c, const std::string& name, rawstart_info* start, RawText kind,
                 markupscan_info* scan, int* next) {
  const std::string end = "</" + name;
  const int last = end.back();
  std::string window;
  uint32_t length = 0;  // content read so far, line ends as the parser reads them
  bool afterCr = false;
  const size_t firstEdit = scan != nullptr ? scan->edits.size() : 0;
  uint64_t lastLess = kNoEdit;  // the last "<" read (its edit is dropped when it opens the end tag)
  bool read = false;            // whether c is still to be read (after a reference, c is the character after it)
  int pending = -2;             // a character read ahead, to be looked at next
  for (;;) {
    if (pending != -2) c = pending;
    else if (read) c = ReadHtmlInput(in);
    pending = -2;
    read = true;
    if (c < 0) break;
    if (scan != nullptr && kind != RawText::kAsIs) {
      if (c == '<') {
        lastLess = SourceOffset(in) - 1;
        scan->edits.push_back({lastLess, 1, "&lt;"});
      } else if (c == '&' && kind == RawText::kLiteral) {
        scan->edits.push_back({SourceOffset(in) - 1, 1, "&amp;"});
      } else if (c == '&') {
        std::string reference;
        c = ScanReference(in, name == "textarea" ? ReferencePlace::kKeptText : ReferencePlace::kText, scan,
                          &reference);
        window.clear();  // (no end tag begins within a reference)
        read = false;
        continue;
      }
    }
    window.push_back(static_cast<char>(c));
    if (window.size() > end.size()) window.erase(0, 1);
    int after = -2;  // the character after a name that looks like the end tag's
    if (FoldAsciiCase(static_cast<unsigned char>(c)) == last && window.size() == end.size() &&
        NoCaseCmp(window.c_str(), end.c_str()) == 0 && name != "plaintext" &&  // (plaintext runs to the end)
        ((after = ReadHtmlInput(in)) < 0 || after == ' ' || after == '\t' || after == '\n' || after == '\r' ||
         after == '\f' || after == '/' || after == '>')) {
      *next = after;
      if (scan != nullptr && kind != RawText::kAsIs && lastLess != kNoEdit) {
        // The end tag's "<" is markup.
        for (size_t i = scan->edits.size(); i-- > firstEdit;)
          if (scan->edits[i].at == lastLess) {
            scan->edits.erase(scan->edits.begin() + static_cast<std::ptrdiff_t>(i));
            break;
          }
      }
      if (start != nullptr) {
        // the end tag's first characters were counted as content
        const uint32_t tagged = static_cast<uint32_t>(end.size() - 1);
        start->length = length >= tagged ? length - tagged : 0;
        if (start->length == 0) start->first = 0;
        if (start->rest.size() + 1 > start->length) start->rest.resize(start->length > 0 ? start->length - 1 : 0);
      }
      return true;
    }
    if (after != -2) {
      // "</textareax": the name goes on, and so does the text (c is content; `after` is looked at next)
      window.clear();
      pending = after;
    }
    if (start == nullptr) continue;
    const bool lf = c == '\n';
    if (lf && afterCr) {
      afterCr = false;
      continue;  // CR LF is one line end
    }
    afterCr = c == '\r';
    const char ch = c == '\r' ? '\n' : static_cast<char>(c);
    if (length == 0) start->first = ch;
    else if (start->rest.size() < kRawStartPrefix) start->rest.push_back(ch);
    ++length;
  }
  return false;
}

// The content of an element after its start tag, up to and including the ">" of the end tag that closes it (start
// tags of the same name nest). c is the first character of the content. false when the input ends first. With
// `holdsLink`, whether the content holds the start tag of a link is noted there.
bool SkipElement(htmlinput_info* in, int c, const std::string& name, bool* holdsLink = nullptr) {
  int depth = 1;
  while (c >= 0) {
    if (c != '<') {
      c = ReadHtmlInput(in);
      continue;
    }
    c = ReadHtmlInput(in);
    const bool closing = c == '/';
    if (closing) c = ReadHtmlInput(in);
    std::string read;
    while (c >= 0 && IsNameChar(c) && read.size() <= name.size()) {
      read.push_back(static_cast<char>(FoldAsciiCase(static_cast<unsigned char>(c))));
      c = ReadHtmlInput(in);
    }
    if (holdsLink != nullptr && !closing && read == "a" && !IsNameChar(c)) *holdsLink = true;
    if (read != name || IsNameChar(c)) continue;
    depth += closing ? -1 : 1;
    if (depth == 0) return c == '>' || SkipPast(in, ">");
  }
  return false;
}

// Whether the attributes of a start tag (as written after its name) mark the element hidden: a hidden attribute
// of any value but "until-found" (what "find in page" reveals is shown).
bool MarkedHidden(const std::string& a) {
  size_t i = 0;
  const size_t n = a.size();
  auto blank = [&](size_t k) { return a[k] == ' ' || a[k] == '\t' || a[k] == '\n' || a[k] == '\r' || a[k] == '\f'; };
  while (i < n) {
    while (i < n && (blank(i) || a[i] == '/')) ++i;
    const size_t from = i;
    while (i < n && !blank(i) && a[i] != '=' && a[i] != '/' && a[i] != '>') ++i;
    const std::string attribute = a.substr(from, i - from);
    while (i < n && blank(i)) ++i;
    std::string value;
    if (i < n && a[i] == '=') {
      ++i;
      while (i < n && blank(i)) ++i;
      if (i < n && (a[i] == '"' || a[i] == '\'')) {
        const size_t end = a.find(a[i], i + 1);
        value = a.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
        i = end == std::string::npos ? n : end + 1;
      } else {
        const size_t start = i;
        while (i < n && !blank(i) && a[i] != '>') ++i;
        value = a.substr(start, i - start);
      }
    }
    if (attribute.empty() && i == from) ++i;
    if (NoCaseCmp(attribute.c_str(), "hidden") == 0) return NoCaseCmp(value.c_str(), "until-found") != 0;
  }
  return false;
}

}  // namespace

namespace {

// Where an end tag of a form or a p closes one as browsers read it: the forms, paragraphs, tables and cells open,
// as far as they matter for that. Browsers close a form or a p at its end tag only when it is open inside the table
// cell (or outside any table) the tag stands in; a form opened between a table's rows is closed again at once, and
// a p is closed by the start of a block (and by the end of the block around it).
class EndTagScope {
 public:
  // After a start tag (names in lower case).
  void Start(const std::string& name) {
    if (ClosesParagraph(name)) CloseParagraph();
    if (name == "table") {
      Push('T');
    } else if (name == "td" || name == "th" || name == "caption") {
      if (!InTable()) return;
      PopToTable();
      Push('C');
    } else if (name == "tr" || name == "tbody" || name == "thead" || name == "tfoot") {
      if (InTable()) PopToTable();
    } else if (name == "form") {
      if (open_.empty() || open_.back() != 'T') Push('F');
    } else if (name == "p") {
      Push('P');
    }
  }
  // After an end tag other than a form's or a p's.
  void End(const std::string& name) {
    if (name == "table") {
      if (!InTable()) return;
      PopToTable();
      open_.pop_back();
    } else if (name == "td" || name == "th" || name == "caption") {
      for (size_t i = open_.size(); i-- > 0 && open_[i] != 'T';)
        if (open_[i] == 'C') {
          open_.resize(i);
          return;
        }
    } else if (name == "tr" || name == "tbody" || name == "thead" || name == "tfoot") {
      if (InTable()) PopToTable();
    } else if (ClosesParagraph(name)) {
      CloseParagraph();
    }
  }
  // Whether the innermost table open holds no cell or caption open (what starts here stands in the table itself).
  bool DirectlyInTable() const {
    for (size_t i = open_.size(); i-- > 0;) {
      if (open_[i] == 'T') return true;
      if (open_[i] == 'C') return false;
    }
    return false;
  }
  // Whether a p is open where the next tag stands (a block start ends it).
  bool ParagraphOpen() const {
    for (size_t i = open_.size(); i-- > 0;) {
      if (open_[i] == 'P') return true;
      if (open_[i] == 'T' || open_[i] == 'C') return false;
    }
    return false;
  }
  // Whether a form is open (browsers then ignore the start tag of another one).
  bool FormOpen() const { return std::find(open_.begin(), open_.end(), 'F') != open_.end(); }
  // A form's or a p's end tag (kind 'F' or 'P'): false when it closes none (browsers pass a form's over, and read
  // a p's as an empty paragraph).
  bool EndOf(char kind) {
    for (size_t i = open_.size(); i-- > 0;) {
      if (open_[i] == kind) {
        open_.resize(i);
        return true;
      }
      if (open_[i] == 'T' || open_[i] == 'C') return false;
    }
    return false;
  }

  // Whether the start of this element ends a p open around it.
  static bool ClosesParagraph(const std::string& n) {
    static const char* const kBlocks[] = {"address", "article", "aside", "blockquote", "center", "details",
                                          "dialog", "dir", "div", "dl", "dd", "dt", "fieldset", "figcaption",
                                          "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6", "header",
                                          "hgroup", "hr", "li", "listing", "main", "menu", "nav", "ol", "p", "pre",
                                          "section", "table", "ul", "xmp"};
    for (const char* b : kBlocks)
      if (n == b) return true;
    return false;
  }
 private:
  void CloseParagraph() { EndOf('P'); }
  // Markup that leaves more open than this (forms never closed, tables nested far deeper than pages nest them) is
  // no page's: what it opens beyond is not followed, so that each tag costs a bounded look.
  static constexpr size_t kFollowed = 256;
  void Push(char kind) {
    if (open_.size() < kFollowed) open_.push_back(kind);
  }
  bool InTable() const { return std::find(open_.begin(), open_.end(), 'T') != open_.end(); }
  void PopToTable() {
    while (!open_.empty() && open_.back() != 'T') open_.pop_back();
  }
  std::vector<char> open_;
};

// Whether an a start tag names an href, and a name or an id, read from its attributes one character at a time
// (quoted values passed over by the caller).
class AnchorAttributes {
 public:
  void Quote() {
    EndToken();
    value_next_ = false;
  }
  void Character(int c) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '/') {
      EndToken();
    } else if (c == '=') {
      EndToken();
      value_next_ = true;
    } else {
      if (token_.empty()) {
        in_value_ = value_next_;
        value_next_ = false;
      }
      if (token_.size() < 8) token_.push_back(static_cast<char>(c));
    }
  }
  // A named anchor: a name or an id, and no href.
  bool NamedAnchor() {
    EndToken();
    return named_ && !href_;
  }

 private:
  void EndToken() {
    if (!token_.empty() && !in_value_) {
      if (NoCaseCmp(token_.c_str(), "href") == 0) href_ = true;
      if (NoCaseCmp(token_.c_str(), "name") == 0 || NoCaseCmp(token_.c_str(), "id") == 0) named_ = true;
    }
    token_.clear();
    in_value_ = false;
  }
  std::string token_;
  bool value_next_ = false;
  bool in_value_ = false;
  bool href_ = false;
  bool named_ = false;
};

// The attribute whose value a start tag's character belongs to, read one character at a time: whether it names an
// address (a link's, a picture's, a form's ...).
class AttributeBeingRead {
 public:
  // A character outside quotes.
  void Outside(int c) {
    const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
    if (state_ == kValue) {
      if (blank) state_ = kBetween;
    } else if (blank) {
      if (state_ == kName) state_ = kAfterName;
    } else if (c == '/' && state_ != kBeforeValue) {
      state_ = kBetween;
    } else if (c == '=' && (state_ == kName || state_ == kAfterName)) {
      state_ = kBeforeValue;
    } else if (state_ == kBeforeValue) {
      Value();
    } else {
      if (state_ != kName) name_.clear();
      state_ = kName;
      if (name_.size() < 16) name_.push_back(static_cast<char>(FoldAsciiCase(static_cast<unsigned char>(c))));
    }
  }
  void Quote() { Value(); }
  void Unquote() { state_ = kBetween; }
  bool InAddress() const { return state_ == kValue && address_; }

 private:
  void Value() {
    address_ = state_ == kBeforeValue && IsAddressName(name_);
    state_ = kValue;
  }
  static bool IsAddressName(const std::string& n) {
    for (const char* a : {"href", "src", "action", "formaction", "background", "cite", "longdesc", "usemap", "data",
                          "poster", "codebase", "lowsrc", "dynsrc"})
      if (n == a) return true;
    return false;
  }
  enum { kBetween, kName, kAfterName, kBeforeValue, kValue } state_ = kBetween;
  std::string name_;
  bool address_ = false;
};

}  // namespace

namespace {

// A character reference at the "&" just read: the edit that reads it as browsers do (charrefs.h) noted; the
// character after its name is returned, the name left in `name`. A control character written as a reference is
// left out of text and of an attribute's value (browsers show nothing for it), and written as its escapes
// ("%01") in an address, as browsers send it; a tab so written is a blank in text whose blanks run together (the
// parser would keep it as a tab), and a form feed so written a blank in any text (rich text has no such character).
int ScanReference(htmlinput_info* in, ReferencePlace place, markupscan_info* scan, std::string* name) {
  const uint64_t amp = SourceOffset(in) - 1;
  const bool inAttribute = place == ReferencePlace::kAttribute || place == ReferencePlace::kAddress;
  name->clear();
  int c = ReadHtmlInput(in);
  if (c == '#') {
    // A numeric reference: read as browsers read it when it lacks its ";" or names a character they read
    // otherwise (0, a surrogate, past U+10FFFF, 0x80-0x9F), which the parser keeps as written or reads otherwise.
    uint32_t length = 2;
    ReferenceDigits digits;
    c = ReadHtmlInput(in);
    digits.hex = c == 'x' || c == 'X';
    if (digits.hex) {
      ++length;
      c = ReadHtmlInput(in);
    }
    while (digits.Add(c)) c = ReadHtmlInput(in);
    if (digits.count == 0) return c;  // no reference: "&#" is text (the parser keeps it so)
    const uint64_t number = digits.number;
    const uint32_t code = NumericReferenceCharacter(number);
    const uint32_t written = length + digits.count + (c == ';' ? 1 : 0);
    if (IsUnshownControl(code) && place == ReferencePlace::kAddress) {
      // (A C1 control as its two UTF-8 bytes.)
      char escapes[16];
      if (code < 0x80) std::snprintf(escapes, sizeof escapes, "%%%02X", code);
      else std::snprintf(escapes, sizeof escapes, "%%%02X%%%02X", 0xC0 | (code >> 6), 0x80 | (code & 0x3F));
      scan->edits.push_back({amp, written, escapes});
    } else if (IsUnshownControl(code)) {
      scan->edits.push_back({amp, written, std::string()});
    } else if (!inAttribute && (code == '\f' || (place == ReferencePlace::kText && code == '\t'))) {
      scan->edits.push_back({amp, written, " "});
    } else if (c != ';' || (code != number && !(number >= 0xD800 && number <= 0xDFFF))) {
      // (The parser reads a surrogate with its ";" as browsers do.)
      scan->edits.push_back({amp, written, "&#" + std::to_string(code) + ";"});
    }
    return c;
  }
  while (c >= 0 && name->size() < 32 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
    name->push_back(static_cast<char>(c));
    c = ReadHtmlInput(in);
  }
  if (place == ReferencePlace::kText && c == ';' && *name == "Tab") {
    scan->edits.push_back({amp, 5, " "});
    return c;
  }
  uint32_t skip = 0;
  std::string out;
  if (ReadReferenceAsBrowsers(*name, c, inAttribute, &skip, &out)) scan->edits.push_back({amp, skip, std::move(out)});
  return c;
}

}  // namespace

// Whether a document type (as written after "<!", in lower case) puts the page in the standards' mode, or in the
// mode close to it: the short one of today's HTML, a strict or XHTML type, or one naming its definition's address.
// The types of older HTML without that address leave the page in the quirks mode (as no document type does).
bool StandardsModeType(const std::string& type) {
  std::string rest = type.substr(std::min<size_t>(type.size(), 7));  // after "doctype"
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t' || rest.front() == '\n' || rest.front() == '\r'))
    rest.erase(0, 1);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\n' || rest.back() == '\r'))
    rest.pop_back();
  if (type.compare(0, 7, "doctype") != 0) return false;
  return rest == "html" || rest.find("strict") != std::string::npos || rest.find("xhtml") != std::string::npos ||
         rest.find("http://www.w3.org/tr/") != std::string::npos;
}

// The longest start tag of a link that is copied where the link goes on inside a block.
constexpr size_t kCopiedTagMax = 4096;

namespace {

// The elements a link started inside another link does not reach across (the parsing rules' special elements):
// browsers end the outer link before the first of them that stands between the two, go on with a copy of it
// inside each of them, and end the other elements in between where they move these out of them, or at the inner
// link.
bool IsSpecialElement(const std::string& n) {
  static const char* const kSpecial[] = {
      "address", "applet",   "area",     "article", "aside",   "base",     "basefont", "bgsound",    "blockquote",
      "body",    "br",       "button",   "caption", "center",  "col",      "colgroup", "dd",         "details",
      "dir",     "div",      "dl",       "dt",      "embed",   "fieldset", "figcaption", "figure",   "footer",
      "form",    "frame",    "frameset", "h1",      "h2",      "h3",       "h4",       "h5",         "h6",
      "head",    "header",   "hgroup",   "hr",      "html",    "iframe",   "img",      "input",      "keygen",
      "li",      "link",     "listing",  "main",    "marquee", "menu",     "meta",     "nav",        "noembed",
      "noframes", "noscript", "object",  "ol",      "p",       "param",    "plaintext", "pre",       "script",
      "search",  "section",  "select",   "source",  "style",   "summary",  "table",    "tbody",      "td",
      "template", "textarea", "tfoot",   "th",      "thead",   "title",    "tr",       "track",      "ul",
      "wbr",     "xmp"};
  for (const char* s : kSpecial)
    if (n == s) return true;
  return false;
}

// Elements that keep what starts inside them from the formatting open around them (a link inside one is no part
// of a link outside it), and the elements that bound where an open p is ended by a block's start.
bool IsFormattingBoundary(const std::string& n) {
  return n == "table" || n == "td" || n == "th" || n == "caption" || n == "object" || n == "applet" ||
         n == "marquee" || n == "template" || n == "html";
}

// A block whose end tag may be left out (p, li, dt, dd), open: where its start tag begins and ends, and the depth of
// the elements open at its start.
struct OptionalBlock {
  std::string name;
  uint64_t at = 0;
  uint64_t end = 0;
  size_t depth = 0;
};

bool IsOptionalBlock(const std::string& n) { return n == "p" || n == "li" || n == "dt" || n == "dd"; }

// The formatting elements browsers begin again where a block ended them.
bool IsFormattingElement(const std::string& n) {
  static const char* const kFormatting[] = {"a",     "b",      "big", "code", "em", "font", "i",
                                            "nobr",  "s",      "small", "strike", "strong", "tt", "u"};
  for (const char* f : kFormatting)
    if (n == f) return true;
  return false;
}

}  // namespace
// The longest attribute text looked at for a hidden mark.
constexpr size_t kHiddenLookMax = 1024;

int ScanMarkup(htmlinput_info* in, uint32_t limit, markupscan_info* scan) {
  if (in == nullptr) return 0;
  in->edits.clear();
  FirstEdit(in);
  std::vector<std::string> open;
  EndTagScope scopes;
  // The a elements open, each an end tag closes the last: whether it is a named anchor, and the end of its start
  // tag. A named anchor no end tag closes is left open.
  std::vector<std::pair<bool, uint64_t>> anchors;
  // For the a open last: the depth of the elements open at its start, and its start tag as written (empty when too
  // long to be copied).
  size_t anchorDepth = 0;
  std::string anchorTag;
  uint64_t anchorFirstText = kNoEdit;  // where its first text stands (none yet: kNoEdit)
  // Where each run of text in it begins (a run ends at a tag).
  std::vector<uint64_t> anchorTexts;
  bool textRun = false;
  // Where the start tag of each element open begins and ends (as `open`).
  std::vector<std::pair<uint64_t, uint64_t>> openTags;
  // The last character of text before the markup read ('>' after a tag, 0 at the start), and a p end tag that
  // closes none, waiting for text after it (it then becomes a line break).
  int lastShown = 0;
  bool pendingBreak = false;
  uint64_t breakAt = 0;
  uint32_t breakSkip = 0;
  auto textAfterBreak = [&]() {
    if (pendingBreak) scan->edits.push_back({breakAt, breakSkip, "<br>"});
    pendingBreak = false;
  };
  auto isBlank = [](int b) { return b == ' ' || b == '\t' || b == '\n' || b == '\r' || b == '\f'; };
  // The main elements open, each true when it is read as a section: a page's second main element, and any after it,
  // is read as the block it shows as (the parser discards it and finds the page in error).
  std::vector<bool> mains;
  bool mainSeen = false;
  // List items that stand in no list, each as the depth of the elements open at its start: browsers show such an
  // item as a list item where it stands, and what follows its end tag after it; the parser makes a list of its
  // own around it that goes on past that end (taking the text after it in as another item). A list is put around
  // each such item, closed at the item's end tag.
  std::vector<size_t> strayItems;
  // A block start tag right after text, while nothing but blanks has followed it: an empty block there ends the line
  // in browsers (the parser drops the empty element, and the words around it run together).
  uint64_t emptyBlockAt = kNoEdit;
  std::string emptyBlock;
  uint32_t emptyBlockDepth = 0;  // elements open inside it (an empty list item, an empty summary ...)
  // After such an empty block: where a line break goes when text or an inline element follows it.
  uint64_t breakAfterEmpty = kNoEdit;
  // Blocks read as lines of the element they stand in (a div in a heading, a summary or preformatted text, a legend
  // in a legend: the parser moves them out, or drops them, and runs their words into the words around them), each
  // as the depth of the elements open at its start and its name.
  std::vector<std::pair<size_t, std::string>> linedBlocks;
  // The tables open, each with whether it holds a cell or a caption yet: the parser drops a table that holds none
  // (also the text written in its own place, which browsers show before it), and the words on both sides of it run
  // together; browsers show such a table as a block of its own.
  std::vector<bool> tablesHoldCells;
  // For each, where a line break goes when it holds none: before it when it ends a paragraph that holds text.
  std::vector<uint64_t> tableBreaksBefore;
  bool standardsMode = false;
  // Whether text stands in the line since the last block boundary (a block's start or end, a line break).
  bool lineHasText = false;  // (no document type: the page is read in the quirks mode)
  // The last byte of text before the markup read (blanks too; '>' after a tag).
  int lastByte = 0;
  // After an empty button or list box between texts (the parser drops it): where a blank goes, as for a break.
  uint64_t blankAfterEmpty = kNoEdit;
  auto textAfterEmpty = [&]() {
    if (breakAfterEmpty != kNoEdit && scan != nullptr) scan->edits.push_back({breakAfterEmpty, 0, "<br>"});
    if (blankAfterEmpty != kNoEdit && scan != nullptr) scan->edits.push_back({blankAfterEmpty, 0, " "});
    breakAfterEmpty = kNoEdit;
    blankAfterEmpty = kNoEdit;
  };
  // A paragraph the page hides, open: it is read as the inline element it then is (its end tag too), so that the
  // parser breaks no line around it.
  bool hiddenParagraph = false;
  auto isHeading = [](const std::string& n) { return n.size() == 2 && n[0] == 'h' && n[1] >= '1' && n[1] <= '6'; };
  auto linedIn = [&isHeading](const std::string& holder, const std::string& block, uint16_t flags) {
    // (In a heading every block but a table, and but preformatted text, whose line ends would not be kept.)
    if (isHeading(holder))
      return (flags & (kTagShownBlock | kTagParagraphBlock)) != 0 && !isHeading(block) && block != "table" &&
             block != "caption" && block != "pre" && block != "listing" && block != "xmp" && block != "plaintext" &&
             (flags & kTagVoid) == 0;
    // (In preformatted text every block but a table: its line ends are kept there.)
    if (holder == "pre" || holder == "listing")
      return (flags & (kTagShownBlock | kTagParagraphBlock)) != 0 && block != "table" && block != "caption";
    return holder == "legend" && (block == "legend" || block == "div");
  };
  // The summaries and legends open, each as the depth of the elements open at its start and whether a block started
  // in it: the parser moves such a block out after it, and its last words run into the words after it.
  std::vector<std::pair<size_t, bool>> titles;
  // Whether the text read is preformatted (its blanks and line ends kept).
  auto preformatted = [&open]() {
    for (const std::string& o : open)
      if (o == "pre" || o == "listing") return true;
    return false;
  };
  auto inList = [&open]() {
    for (const std::string& o : open)
      if (o == "ul" || o == "ol" || o == "menu" || o == "dir") return true;
    return false;
  };
  // Preformatted text with a table started in it, and a heading with a table or preformatted text started in it:
  // the start tag that begins the holder again after the block, the block's index in `open`, and whether the
  // holder is preformatted text. Browsers keep the block in the holder (a table's cells in preformatted text, and
  // the text after the block, keep their line ends; the words after it are the heading's); the parser ends the
  // holder before the block.
  struct Suspended {
    std::string again;
    size_t index;
    bool preformatted;
  };
  std::vector<Suspended> suspended;
  // The start tags of the preformatted text and headings open, each with its index in `open`.
  std::vector<std::pair<size_t, std::string>> holderTags;
  // Whether text read now stands in a cell of a table in preformatted text (not in preformatted text of its own).
  auto inPreTable = [&]() {
    if (suspended.empty() || !suspended.back().preformatted || scopes.DirectlyInTable() ||
        open.size() <= suspended.back().index)
      return false;
    for (size_t j = open.size(); j-- > suspended.back().index;)
      if (open[j] == "pre" || open[j] == "listing") return false;
    return true;
  };
  // A line end read at `at` in such a cell (`crBefore`: right after a CR) is a line break.
  auto lineEndInPreTable = [&](uint64_t at, int byte, bool crBefore) {
    if (byte == '\r') scan->edits.push_back({at, 1, "<br>"});
    else if (byte == '\n') scan->edits.push_back({at, 1, crBefore ? "" : "<br>"});
  };
  // The blocks open whose end tag may be left out (open does not hold them).
  std::vector<OptionalBlock> optionalBlocks;
  auto forgetClosedOptional = [&]() {
    while (!optionalBlocks.empty() && optionalBlocks.back().depth > open.size()) optionalBlocks.pop_back();
  };
  // The form open (its index in `open`), and the first of the formatting elements open in the paragraph its start
  // ends (browsers begin them again inside the form). A form's end tag ends only the form: what is still open in it
  // (such elements, and those begun in it) goes on inside it, and the form ends with the outermost of them.
  size_t formIndex = SIZE_MAX;
  size_t formCarried = SIZE_MAX;
  size_t formEndsWith = SIZE_MAX;  // the index of that element, the form's end tag having come
  // Elements a link started in a link ended early (their end tags, still to come, close nothing), by name.
  std::vector<std::string> closedEarly;
  // Takes the element open at index i out of `open` (a link started in a link ended it), with what follows it.
  auto forgetOpen = [&](size_t i) {
    open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
    openTags.erase(openTags.begin() + static_cast<std::ptrdiff_t>(i));
    auto shift = [i](size_t& depth) {
      if (depth > i) --depth;
    };
    for (OptionalBlock& b : optionalBlocks) shift(b.depth);
    for (auto& t : holderTags) shift(t.first);
    for (auto& t : suspended) shift(t.index);
    for (size_t* d : {&formIndex, &formCarried, &formEndsWith})
      if (*d != SIZE_MAX) shift(*d);
    for (size_t& d : strayItems) shift(d);
    linedBlocks.erase(std::remove_if(linedBlocks.begin(), linedBlocks.end(),
                                     [i](const std::pair<size_t, std::string>& b) { return b.first == i; }),
                      linedBlocks.end());
    for (auto& b : linedBlocks) shift(b.first);
    titles.erase(std::remove_if(titles.begin(), titles.end(),
                                [i](const std::pair<size_t, bool>& t) { return t.first == i; }),
                 titles.end());
    for (auto& t : titles) shift(t.first);
  };
  // Edits that go in before the others at the same place (a link's end before the list put around an item).
  std::vector<markupedit_info> leading;
  auto putFirst = [&](uint64_t at, std::string insert) { leading.push_back({at, 0, std::move(insert)}); };
  // A link started inside the link open (anchorDepth) where blocks stand between the two, at the inner start tag:
  // browsers end the outer link before the first of those blocks and go on with a copy of it inside each, up to
  // the inner link; a block of the parsing rules' special elements is moved out of the blocks of other kinds around
  // it (these end where it starts), and the blocks of other kinds after the last special one end at the inner link.
  // The parser drops the inner start tag instead (its words take the outer link's address, and run into the words
  // after the blocks). A link that opens with a block opens at an a inside it: that a is part of it.
  auto linkStartedInLink = [&](uint64_t tagAt) {
    struct Held {
      std::string name;
      uint64_t at;
      uint64_t end;
      bool listed;  // held in `open`
    };
    std::vector<Held> held;
    for (size_t i = anchorDepth + 1; i < open.size(); ++i)
      held.push_back({open[i], openTags[i].first, openTags[i].second, true});
    for (const OptionalBlock& b : optionalBlocks)
      if (b.depth > anchorDepth) held.push_back({b.name, b.at, b.end, false});
    std::stable_sort(held.begin(), held.end(), [](const Held& a, const Held& b) { return a.at < b.at; });
    std::vector<Held> blocks;
    for (const Held& h : held) {
      // (Inside a table cell, a caption or an object the outer link is out of reach: the links nest.)
      if (IsFormattingBoundary(h.name)) return;
      if (!h.listed || h.name == "button" ||
          (HtmlTagFlags(HtmlTagForName(h.name.c_str()), h.name.c_str()) & (kTagShownBlock | kTagParagraphBlock)) != 0)
        blocks.push_back(h);
    }
    if (blocks.empty() || anchorFirstText == kNoEdit || anchorFirstText > blocks.front().at) return;
    std::vector<std::string> ended;  // blocks of other kinds waiting for the next special one, outermost first
    // Their end tags (in the order they close), taken out of what is open.
    auto endBlocks = [&]() {
      std::string tags;
      for (size_t k = ended.size(); k-- > 0;) {
        std::string closed = ended[k];
        if (closed == "main" && !mains.empty()) {
          if (mains.back()) closed = "section";
          mains.pop_back();
        }
        tags += "</" + closed + ">";
        closedEarly.push_back(ended[k]);
        for (size_t i = open.size(); i-- > anchorDepth + 1;)
          if (open[i] == ended[k]) {
            forgetOpen(i);
            break;
          }
      }
      ended.clear();
      return tags;
    };
    // (Whether text stands in the link between two places.)
    auto textBetween = [&](uint64_t from, uint64_t to) {
      auto t = std::lower_bound(anchorTexts.begin(), anchorTexts.end(), from);
      return t != anchorTexts.end() && *t < to;
    };
    putFirst(blocks.front().at, "</a>");
    bool copied = false;  // whether a copy of the link is open
    for (size_t k = 0; k < blocks.size(); ++k) {
      const Held& b = blocks[k];
      if (k > 0) {
        const std::string ends = IsSpecialElement(b.name) ? endBlocks() : std::string();
        if (copied || !ends.empty()) putFirst(b.at, (copied ? "</a>" : "") + ends);
      }
      // (A copy where the block holds text of its own before the next block, or before the inner link.)
      copied = textBetween(b.end, k + 1 < blocks.size() ? blocks[k + 1].at : tagAt);
      if (copied) scan->edits.push_back({b.end, 0, anchorTag + ">"});
      if (!IsSpecialElement(b.name)) ended.push_back(b.name);
    }
    const std::string ends = endBlocks();
    if (copied || !ends.empty()) scan->edits.push_back({tagAt, 0, (copied ? "</a>" : "") + ends});
    anchors.clear();
  };
  int result = 0;
  int c = ReadHtmlInput(in);
  while (c >= 0 && result == 0) {
    if (c != '<') {
      if (scan != nullptr && (c == '\n' || c == '\r') && inPreTable())
        lineEndInPreTable(SourceOffset(in) - 1, c, lastByte == '\r');
      lastByte = c;
      if (!isBlank(c)) {
        lastShown = c;
        lineHasText = true;
        if (!anchors.empty() && anchorFirstText == kNoEdit) anchorFirstText = SourceOffset(in);
        if (!anchors.empty() && !textRun) anchorTexts.push_back(SourceOffset(in) - 1);
        textRun = true;
        textAfterBreak();
        textAfterEmpty();
        emptyBlockAt = kNoEdit;
      }
      if (c == '&' && scan != nullptr) {
        std::string name;
        c = ScanReference(in, preformatted() ? ReferencePlace::kKeptText : ReferencePlace::kText, scan, &name);
        continue;
      }
      // In a buffer, the text up to the next "<" (or "&") is passed over in one step.
      if (in->kind == 1 && in->pushed.empty() && in->position < in->length) {
        const void* lt = std::memchr(in->data + in->position, '<', in->length - in->position);
        uint32_t to = lt != nullptr ? static_cast<uint32_t>(static_cast<const uint8_t*>(lt) - in->data) : in->length;
        const uint32_t from = in->position;
        if (const void* amp = scan != nullptr ? std::memchr(in->data + from, '&', to - from) : nullptr)
          to = static_cast<uint32_t>(static_cast<const uint8_t*>(amp) - in->data);
        if (scan != nullptr && inPreTable())
          for (uint32_t k = from; k < to; ++k)
            if (in->data[k] == '\n' || in->data[k] == '\r')
              lineEndInPreTable(k, in->data[k], (k > from ? in->data[k - 1] : lastByte) == '\r');
        uint32_t first = from;
        while (first < to && isBlank(in->data[first])) ++first;
        if (first < to) {
          lineHasText = true;
          if (!anchors.empty() && anchorFirstText == kNoEdit) anchorFirstText = first;
          if (!anchors.empty() && !textRun) anchorTexts.push_back(first);
          textRun = true;
          textAfterBreak();
          textAfterEmpty();
          emptyBlockAt = kNoEdit;
          uint32_t end = to;
          while (isBlank(in->data[end - 1])) --end;
          lastShown = in->data[end - 1];
        }
        if (to > from) lastByte = in->data[to - 1];
        in->taken += to - from;
        in->position = to;
      }
      c = ReadHtmlInput(in);
      continue;
    }
    const uint64_t tagAt = SourceOffset(in) - 1;  // the "<" (c is the last byte read)
    textRun = false;
    const int shownBefore = lastShown;
    const int byteBefore = lastByte;
    lastShown = '>';
    lastByte = '>';
    c = ReadHtmlInput(in);
    if (c == '!') {
      int d = ReadHtmlInput(in);
      if (d == '-') {
        int e = ReadHtmlInput(in);
        if (e == '-') {
          bool bang = false;
          if (!SkipComment(in, &bang)) break;
          const uint64_t after = SourceOffset(in);
          if (bang) {
            // An empty comment closed at once ("<!-->", "<!--->") or one closed by "--!>": a comment to browsers,
            // to the parser a comment that swallows the page after it.
            if (scan != nullptr) scan->edits.push_back({tagAt, static_cast<uint32_t>(after - tagAt), std::string()});
            c = ReadHtmlInput(in);
            continue;
          }
          // The parser drops a line end right after a comment: outside preformatted text (where the printer writes
          // it back) the words on both sides would run together; the line end is read as the blank it shows as. In
          // preformatted text a conversion (which shows no comment) leaves the comment out, and the line end stays.
          c = ReadHtmlInput(in);
          if (scan != nullptr && (c == '\n' || c == '\r')) {
            if (!preformatted()) scan->edits.push_back({after, 1, " "});
            else if (scan->shown_only) scan->edits.push_back({tagAt, static_cast<uint32_t>(after - tagAt), ""});
          }
          continue;
        }
        if (e != '>' && !SkipPast(in, ">")) break;
        // "<!-" and what follows it up to ">" are a comment to browsers.
        if (scan != nullptr) scan->edits.push_back({tagAt, static_cast<uint32_t>(SourceOffset(in) - tagAt), ""});
      } else if (d == 'd' || d == 'D') {
        // A document type: whether the page is read in the standards' mode (a table then ends a paragraph).
        std::string type(1, static_cast<char>(FoldAsciiCase(static_cast<unsigned char>(d))));
        for (c = ReadHtmlInput(in); c >= 0 && c != '>'; c = ReadHtmlInput(in))
          if (type.size() < 512) type.push_back(static_cast<char>(FoldAsciiCase(static_cast<unsigned char>(c))));
        if (c < 0) break;
        standardsMode = StandardsModeType(type);
      } else if (d == '>' || (d >= 0 && d != '[')) {
        // "<!>" and "<!" with what follows up to ">" (a marked section aside): a comment to browsers; the parser
        // would read the text after it into it.
        if (d != '>' && !SkipPast(in, ">")) break;
        if (scan != nullptr) scan->edits.push_back({tagAt, static_cast<uint32_t>(SourceOffset(in) - tagAt), ""});
      } else if (d != '>' && !SkipPast(in, ">")) {
        break;
      }
      c = ReadHtmlInput(in);
      continue;
    }
    if (c == '?') {
      if (!SkipPast(in, ">")) break;
      c = ReadHtmlInput(in);
      continue;
    }
    // "<%" and "<#" open no tag in HTML (browsers show them as text): the parser would take what follows, up to
    // "%>" or "#>", for a server script and drop it.
    if ((c == '%' || c == '#') && scan != nullptr) scan->edits.push_back({tagAt, 1, "&lt;"});
    bool closing = false;
    if (c == '/') {
      closing = true;
      c = ReadHtmlInput(in);
      if (c >= 0 && !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
        // "</>" is passed over, and "</" with no name after it up to ">" ("</3>", "</ >") is a comment to
        // browsers; the parser shows them as text.
        if (c != '>' && !SkipPast(in, ">")) break;
        if (scan != nullptr) scan->edits.push_back({tagAt, static_cast<uint32_t>(SourceOffset(in) - tagAt), ""});
        c = ReadHtmlInput(in);
        continue;
      }
    }
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) continue;  // not a tag: c is looked at again
    std::string name;
    bool cut = false;
    while (c >= 0 && IsNameChar(c)) {
      if (name.size() < 64) name.push_back(static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c));
      else cut = true;
      c = ReadHtmlInput(in);
    }
    // Attributes up to the closing ">" (quoted values may hold one).
    const bool isAnchor = !closing && !cut && name == "a";
    // (the start tag as written, of a link or of preformatted text, to be copied where it goes on)
    const bool copied = isAnchor || (!closing && !cut && (name == "pre" || name == "listing" ||
                                                           (name.size() == 2 && name[0] == 'h' && name[1] >= '1' &&
                                                            name[1] <= '6')));
    AnchorAttributes href;
    AttributeBeingRead attribute;
    std::string tagText = copied ? "<" + name : "";
    // (the attributes as written, to tell an element the page hides; not looked at when too long)
    std::string attributes;
    int quote = 0;
    int last = 0;
    while (c >= 0) {
      if (copied && tagText.size() < kCopiedTagMax && c != '>') tagText.push_back(static_cast<char>(c));
      if (!closing && scan != nullptr && attributes.size() <= kHiddenLookMax && (c != '>' || quote != 0))
        attributes.push_back(static_cast<char>(c));
      if (quote != 0) {
        if (c == quote) {
          quote = 0;
          attribute.Unquote();
        } else if (c == '&' && scan != nullptr) {
          std::string name;
          c = ScanReference(in, attribute.InAddress() ? ReferencePlace::kAddress : ReferencePlace::kAttribute, scan,
                            &name);
          if (copied) tagText += name;
          attributes += name;
          continue;
        }
      } else if (c == '"' || c == '\'') {
        quote = c;
        attribute.Quote();
        if (isAnchor) href.Quote();
      } else if (c == '>') {
        break;
      } else if (c == '&' && scan != nullptr) {
        attribute.Outside(c);
        std::string name;
        c = ScanReference(in, attribute.InAddress() ? ReferencePlace::kAddress : ReferencePlace::kAttribute, scan,
                          &name);
        if (copied) tagText += name;
        attributes += name;
        if (isAnchor) href.Character('&');
        for (char n : name)
          if (isAnchor) href.Character(n);
        last = 0;
        continue;
      } else {
        attribute.Outside(c);
        if (isAnchor) href.Character(c);
      }
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') last = c;
      c = ReadHtmlInput(in);
    }
    if (c < 0) break;
    const bool selfClosed = last == '/';
    const uint64_t tagEnd = SourceOffset(in);  // just after the ">"
    bool ignored = false;  // a start tag browsers ignore, passed over
    std::string heldAgain;  // an xmp in a heading: the heading's start tag, begun again after the xmp
    if (scan != nullptr && scan->shown_only && !cut && !closing && !selfClosed &&
        (name == "template" || name == "noembed" || name == "noframes" || name == "iframe")) {
      // What browsers never show (a template's content; the fallbacks for a missing plug-in or frame, which they
      // read as text, and what a frame holds) is left out whole: the parser moves such an element out of the
      // paragraph it stands in, and the line breaks there.
      c = ReadHtmlInput(in);
      int next = -1;
      if (!(name == "template" ? SkipElement(in, c, name)
                               : SkipRawText(in, c, name, nullptr, RawText::kAsIs, nullptr, &next) &&
                                     (next == '>' || SkipPast(in, ">"))))
        break;
      scan->edits.push_back({tagAt, static_cast<uint32_t>(SourceOffset(in) - tagAt), std::string()});
      lastShown = shownBefore;
      lastByte = byteBefore;
      c = ReadHtmlInput(in);
      continue;
    }
    if (scan != nullptr && scan->shown_only && !cut && !closing && !selfClosed && attributes.size() <= kHiddenLookMax &&
        name != "html" && name != "body" && name != "head" && name != "embed" &&
        (HtmlTagFlags(HtmlTagForName(name.c_str()), name.c_str()) & (kTagVoid | kTagOptionalEnd | kTagRawText)) ==
            0 &&
        MarkedHidden(attributes)) {
      // An element the page hides, with all it holds (the parser would move the blocks in it, and break the line
      // around it). Where its end tag is missing, the walker leaves it out.
      c = ReadHtmlInput(in);
      bool holdsLink = false;
      if (!SkipElement(in, c, name, &holdsLink)) break;
      if (holdsLink && anchors.size() == 1 && anchorFirstText != kNoEdit && anchorFirstText <= tagAt) {
        // (A link started in it ends the link open around it, shown or not.)
        scan->edits.push_back({tagAt, 0, "</a>"});
        anchors.clear();
      }
      scan->edits.push_back({tagAt, static_cast<uint32_t>(SourceOffset(in) - tagAt), std::string()});
      lastShown = shownBefore;
      lastByte = byteBefore;
      c = ReadHtmlInput(in);
      continue;
    }
    if (scan != nullptr && !cut) {
      const uint16_t shown = HtmlTagFlags(HtmlTagForName(name.c_str()), name.c_str());
      const bool voidTag = selfClosed || (shown & kTagVoid) != 0;
      // (an element the page hides that is read as an inline one, below)
      const bool pageHides =
          scan->shown_only && !closing && attributes.size() <= kHiddenLookMax && MarkedHidden(attributes);
      // (the block the tag stands in: the innermost element open that is no inline one)
      size_t holder = open.size();
      while (holder > 0 && (HtmlTagFlags(HtmlTagForName(open[holder - 1].c_str()), open[holder - 1].c_str()) &
                            (kTagShownBlock | kTagParagraphBlock)) == 0 &&
             open[holder - 1] != "table" && open[holder - 1] != "td" && open[holder - 1] != "th" &&
             open[holder - 1] != "caption" && open[holder - 1] != "body" && open[holder - 1] != "html")
        --holder;
      const std::string holderName = holder > 0 ? open[holder - 1] : std::string();
      const bool linedStart = !closing && !selfClosed && holder > 0 && linedIn(holderName, name, shown) && !pageHides;
      const bool linedEnd = closing && !linedBlocks.empty() && linedBlocks.back().first == open.size() &&
                            linedBlocks.back().second == name;
      if (!closing && name != "br" && (shown & (kTagShownBlock | kTagParagraphBlock)) == 0) textAfterEmpty();
      // (A line break due after a block read as lines stays due across the tags of such blocks.)
      const uint64_t breakDue = breakAfterEmpty;
      breakAfterEmpty = kNoEdit;
      blankAfterEmpty = kNoEdit;
      const bool box = name == "button" || name == "select";
      // (The end tag of an inline element leaves it due.)
      if (closing && (shown & (kTagShownBlock | kTagParagraphBlock)) == 0 && !box && name != "table" &&
          name != "tr" && name != "td" && name != "th" && name != "caption")
        breakAfterEmpty = breakDue;
      if (linedStart || linedEnd) {
        // (read as line breaks below)
      } else if (emptyBlockAt != kNoEdit && closing && emptyBlockDepth > 0) {
        --emptyBlockDepth;
      } else if (emptyBlockAt != kNoEdit && !closing && !voidTag) {
        ++emptyBlockDepth;
      } else {
        if (closing && emptyBlockAt != kNoEdit && name == emptyBlock)
          (box ? blankAfterEmpty : breakAfterEmpty) = tagEnd;
        emptyBlockAt = kNoEdit;
        if (!closing && !voidTag && ((shown & (kTagShownBlock | kTagParagraphBlock)) != 0 || box) &&
            shownBefore != '>' && shownBefore != 0 && !pageHides) {
          emptyBlockAt = tagAt;
          emptyBlock = name;
          emptyBlockDepth = 0;
        }
      }
      // (A picture written as "image" is an img to browsers.)
      if (!closing && name == "image") scan->edits.push_back({tagAt + 1, 5, "img"});
      if (!closing && box) {
        // A button started in a button ends it, as a list box started in a list box does.
        for (size_t i = open.size(); i-- > 0;) {
          if (open[i] != name) continue;
          for (size_t j = open.size(); j-- > i;) {
            scan->edits.push_back({tagAt, 0, "</" + open[j] + ">"});
            scopes.End(open[j]);
          }
          open.resize(i);
          openTags.resize(i);
          forgetClosedOptional();
          break;
        }
      }
      if ((shown & (kTagShownBlock | kTagParagraphBlock)) != 0 && !closing && hiddenParagraph) {
        // (A block ends the paragraph.)
        scan->edits.push_back({tagAt, 0, "</span>"});
        hiddenParagraph = false;
      }
      if (pageHides && name == "p" && !selfClosed) {
        scan->edits.push_back({tagAt + 1, 1, "span"});
        hiddenParagraph = true;
      } else if (closing && name == "p" && hiddenParagraph) {
        scan->edits.push_back({tagAt + 2, 1, "span"});
        hiddenParagraph = false;
      }
      if (!closing && isHeading(name) && !open.empty() && isHeading(open.back())) {
        // A heading started in a heading ends it first.
        scan->edits.push_back({tagAt, 0, "</" + open.back() + ">"});
        scopes.End(open.back());
        open.pop_back();
        openTags.pop_back();
      }
      // (In preformatted text, a line end already ends the line.)
      const bool lineBefore =
          lineHasText && !(byteBefore == '\n' && (holderName == "pre" || holderName == "listing"));
      if (!linedStart && !closing && !titles.empty() &&
          ((shown & (kTagShownBlock | kTagParagraphBlock)) != 0 || name == "table"))
        titles.back().second = true;
      if (closing && (name == "summary" || name == "legend") && !titles.empty() &&
          titles.back().first == open.size() - 1) {
        // (A line break when text follows the title.)
        if (titles.back().second) breakAfterEmpty = tagEnd;
        titles.pop_back();
      }
      if (linedStart) {
        // A div in a heading, a block in preformatted text (and a legend in a legend) stays in it for browsers, a
        // line of its own; the parser moves it out, or drops it, and runs its words into the words around it. Its
        // lines are kept by line breaks in its place.
        scan->edits.push_back(
            {tagAt, static_cast<uint32_t>(tagEnd - tagAt), lineBefore || breakDue != kNoEdit ? "<br>" : ""});
        linedBlocks.emplace_back(open.size(), name);
        ignored = true;
      } else if (linedEnd) {
        scan->edits.push_back({tagAt, static_cast<uint32_t>(tagEnd - tagAt), std::string()});
        linedBlocks.pop_back();
        // A line break when text follows, after the block's own text (an empty block's place has one before it).
        breakAfterEmpty = lineBefore ? tagEnd : breakDue;
        ignored = true;
      }
      if (!ignored && !closing && (name == "summary" || name == "legend") && !selfClosed)
        titles.emplace_back(open.size(), false);
      const bool preformattedHolder = holderName == "pre" || holderName == "listing";
      if (!ignored && !closing && !selfClosed && !pageHides &&
          ((name == "table" && (preformattedHolder || isHeading(holderName))) ||
           ((name == "pre" || name == "listing" || name == "xmp") && isHeading(holderName)))) {
        // A table in preformatted text or in a heading, preformatted text in a heading: the holder ends before it
        // and begins again after it.
        std::string again = "<" + holderName;
        for (auto t = holderTags.rbegin(); t != holderTags.rend(); ++t)
          if (t->first == holder - 1) {
            again = t->second;
            break;
          }
        scan->edits.push_back({tagAt, 0, "</" + holderName + ">"});
        // (An xmp's text is read up to its end tag below.)
        if (name == "xmp") heldAgain = again + ">";
        else suspended.push_back({again + ">", open.size(), preformattedHolder});
      }
      if (!closing && name == "form" && scopes.DirectlyInTable()) {
        // A form started in a table's own place holds nothing for browsers (its content stands before the table).
        scan->edits.push_back({tagAt, static_cast<uint32_t>(tagEnd - tagAt), std::string()});
        ignored = true;
      } else if (!closing && name == "form" && scopes.FormOpen()) {
        // A form inside a form: browsers ignore its start tag (its end tag then ends the form around it).
        scan->edits.push_back({tagAt, static_cast<uint32_t>(tagEnd - tagAt), std::string()});
        ignored = true;
      }
    }
    if (scan != nullptr && !cut && !ignored && closing && !suspended.empty() && open.size() > suspended.back().index &&
        (suspended.back().preformatted ? name == "pre" || name == "listing" : isHeading(name)) &&
        std::find(open.begin() + static_cast<std::ptrdiff_t>(suspended.back().index), open.end(), name) ==
            open.end()) {
      const size_t block = suspended.back().index;
      if (open[block] == "table") {
        // The end tag of the holder inside a table in it closes nothing (browsers pass it over).
        scan->edits.push_back({tagAt, static_cast<uint32_t>(tagEnd - tagAt), std::string()});
        ignored = true;
      } else {
        // A heading's end tag in preformatted text in it ends both (the heading ended before the text already).
        scan->edits.push_back({tagAt, static_cast<uint32_t>(tagEnd - tagAt), "</" + open[block] + ">"});
        suspended.pop_back();
      }
    }
    if (scan != nullptr && !cut && !ignored && closing && !closedEarly.empty()) {
      // The end tag of an element a link started in a link ended before it: it closes nothing (browsers pass it
      // over).
      const auto early = std::find(closedEarly.begin(), closedEarly.end(), name);
      if (early != closedEarly.end() && std::find(open.begin(), open.end(), name) == open.end()) {
        scan->edits.push_back({tagAt, static_cast<uint32_t>(tagEnd - tagAt), std::string()});
        closedEarly.erase(early);
        ignored = true;
      }
    }
    if (scan != nullptr && !cut && !ignored) {
      if (closing && name == "form") {
        if (!scopes.EndOf('F')) {
          scan->edits.push_back({tagAt, static_cast<uint32_t>(tagEnd - tagAt), std::string()});
        } else if (formIndex < open.size() && open[formIndex] == "form") {
          size_t still = formCarried < formIndex ? formCarried : formIndex + 1 < open.size() ? formIndex + 1 : SIZE_MAX;
          if (still != SIZE_MAX) {
            // (The form ends with the outermost element still open in it.)
            scan->edits.push_back({tagAt, static_cast<uint32_t>(tagEnd - tagAt), std::string()});
            forgetOpen(formIndex);
            formEndsWith = still > formIndex ? still - 1 : still;
            ignored = true;
          }
          formIndex = SIZE_MAX;
          formCarried = SIZE_MAX;
        }
      } else if (closing && name == "p") {
        // Between two texts, the empty paragraph is a line break (the parser drops an empty paragraph).
        // (Inline elements may end between the text and the tag, and start between the tag and the text.)
        if (!scopes.EndOf('P') && lineHasText) {
          pendingBreak = true;
          breakAt = tagAt;
          breakSkip = static_cast<uint32_t>(tagEnd - tagAt);
        }
      } else if (closing) {
        if (!suspended.empty()) {
          // (The holder the block stands in begins again after it.)
          size_t t = open.size();
          while (t-- > 0 && open[t] != name) {
          }
          if (t < open.size() && t == suspended.back().index) {
            scan->edits.push_back({tagEnd, 0, suspended.back().again});
            suspended.pop_back();
          }
        }
        if (name == "table" && !tablesHoldCells.empty()) {
          // (A line break when text follows the table that holds no cell.)
          if (!tablesHoldCells.back()) {
            breakAfterEmpty = tagEnd;
            if (tableBreaksBefore.back() != kNoEdit) scan->edits.push_back({tableBreaksBefore.back(), 0, "<br>"});
          }
          tablesHoldCells.pop_back();
          tableBreaksBefore.pop_back();
        }
        scopes.End(name);
        if (name == "a" && !anchors.empty()) anchors.pop_back();
        if (name == "main" && !mains.empty()) {
          if (mains.back()) scan->edits.push_back({tagAt + 2, 4, "section"});
          mains.pop_back();
        }
      } else {
        if (name == "a" && anchors.size() == 1 && !anchorTag.empty() && anchorDepth < open.size() &&
            open[anchorDepth] == "a")
          linkStartedInLink(tagAt);
        if (name == "table") {
          // A table started in a table's own place (in no cell) ends that table.
          if (scopes.DirectlyInTable() && !tablesHoldCells.empty()) {
            if (!tablesHoldCells.back()) breakAfterEmpty = tagAt;
            tablesHoldCells.pop_back();
            tableBreaksBefore.pop_back();
          }
          if (!selfClosed) {
            tablesHoldCells.push_back(false);
            tableBreaksBefore.push_back(standardsMode && scopes.ParagraphOpen() && shownBefore != '>' &&
                                                shownBefore != 0
                                            ? tagAt
                                            : kNoEdit);
          }
        } else if ((name == "td" || name == "th" || name == "caption") && !tablesHoldCells.empty()) {
          tablesHoldCells.back() = true;
        }
        if (name == "form") {
          formIndex = open.size();
          formCarried = SIZE_MAX;
          // (A form's start ends the paragraph open around it.)
          if (scopes.ParagraphOpen())
            for (size_t k = optionalBlocks.size(); k-- > 0;)
              if (optionalBlocks[k].name == "p") {
                for (size_t j = optionalBlocks[k].depth; j < open.size() && formCarried == SIZE_MAX; ++j)
                  if (IsFormattingElement(open[j])) formCarried = j;
                break;
              }
        }
        scopes.Start(name);
        if (name == "li" && !inList() && (strayItems.empty() || strayItems.back() != open.size())) {
          scan->edits.push_back({tagAt, 0, "<ul>"});
          strayItems.push_back(open.size());
        }
        if (isAnchor && !selfClosed) {
          anchors.emplace_back(href.NamedAnchor(), tagEnd);
          anchorDepth = open.size();
          anchorFirstText = kNoEdit;
          anchorTexts.clear();
          anchorTag = tagText.size() < kCopiedTagMax ? tagText : std::string();
        }
        if (name == "main" && !selfClosed) {
          if (mainSeen) scan->edits.push_back({tagAt + 1, 4, "section"});
          mains.push_back(mainSeen);
          mainSeen = true;
        }
      }
    }
    if (scan != nullptr && !cut && !ignored) {
      // The p, li, dt and dd elements open, as browsers end them.
      if (closing && IsOptionalBlock(name)) {
        for (size_t k = optionalBlocks.size(); k-- > 0;)
          if (optionalBlocks[k].name == name) {
            optionalBlocks.resize(k);
            break;
          }
      } else if (!closing) {
        auto boundedAfter = [&](size_t depth, bool (*bounds)(const std::string&)) {
          for (size_t j = depth; j < open.size(); ++j)
            if (bounds(open[j])) return true;
          return false;
        };
        if (name == "li" || name == "dt" || name == "dd") {
          // An item ends the item open in its list (an element of the special kind in between keeps it open).
          for (size_t k = optionalBlocks.size(); k-- > 0;) {
            const OptionalBlock& b = optionalBlocks[k];
            if (boundedAfter(b.depth, [](const std::string& n) {
                  return IsSpecialElement(n) && n != "address" && n != "div" && n != "p";
                }))
              break;
            if (name == "li" ? b.name == "li" : (b.name == "dt" || b.name == "dd")) {
              optionalBlocks.resize(k);
              break;
            }
            if (b.name != "p") break;
          }
        }
        if (EndTagScope::ClosesParagraph(name)) {
          // A block's start ends the p open around it (unless a table, a cell, a button ... stands between).
          for (size_t k = optionalBlocks.size(); k-- > 0;) {
            if (optionalBlocks[k].name != "p") continue;
            if (!boundedAfter(optionalBlocks[k].depth,
                              [](const std::string& n) { return IsFormattingBoundary(n) || n == "button"; }))
              optionalBlocks.resize(k);
            break;
          }
        }
        if (IsOptionalBlock(name) && !selfClosed) optionalBlocks.push_back({name, tagAt, tagEnd, open.size()});
      }
    }
    if (ignored || name == "br" || name == "table" || name == "tr" || name == "td" || name == "th" ||
        name == "caption" ||
        (HtmlTagFlags(HtmlTagForName(name.c_str()), name.c_str()) & (kTagShownBlock | kTagParagraphBlock)) != 0) {
      lineHasText = false;
      // (A block boundary ends the line already.)
      if (!(pendingBreak && breakAt == tagAt)) pendingBreak = false;
    }
    c = ReadHtmlInput(in);
    if (ignored) continue;
    if (closing) {
      if (scan != nullptr && name == "li" && !strayItems.empty() && strayItems.back() == open.size()) {
        scan->edits.push_back({tagEnd, 0, "</ul>"});
        strayItems.pop_back();
      }
      for (size_t i = open.size(); i-- > 0;) {
        if (open[i] == name) {
          open.resize(i);
          openTags.resize(i);
          break;
        }
      }
      while (!strayItems.empty() && strayItems.back() > open.size()) strayItems.pop_back();
      forgetClosedOptional();
      if (scan != nullptr && formEndsWith != SIZE_MAX && open.size() <= formEndsWith) {
        scan->edits.push_back({tagEnd, 0, "</form>"});
        formEndsWith = SIZE_MAX;
      }
      if (formIndex != SIZE_MAX && open.size() <= formIndex) formIndex = formCarried = SIZE_MAX;
      while (!holderTags.empty() && holderTags.back().first >= open.size()) holderTags.pop_back();
      while (!suspended.empty() && suspended.back().index >= open.size()) suspended.pop_back();
      while (!linedBlocks.empty() && linedBlocks.back().first > open.size()) linedBlocks.pop_back();
      while (!titles.empty() && titles.back().first >= open.size()) titles.pop_back();
      continue;
    }
    const uint16_t tag = HtmlTagForName(name.c_str());
    if (scan != nullptr && !cut && tag == kTagUnknown && (IsNamespacedName(name) || IsUnknownElementName(name)) &&
        scan->namespaced.size() < kMaxNamespacedNames &&
        std::find(scan->namespaced.begin(), scan->namespaced.end(), name) == scan->namespaced.end() &&
        (HtmlTagFlags(tag, name.c_str()) & kTagVoid) == 0)
      scan->namespaced.push_back(name);
    const uint16_t flags = HtmlTagFlags(tag, name.c_str());
    if (scan != nullptr && tag == kTagTextarea && !selfClosed) {
      // Browsers drop the line end that follows a text area's start tag and keep the blanks and line ends after
      // it; the parser drops them all. The first line end is passed over, and a mark the copy of the tree takes
      // out again stands before the rest.
      uint32_t skip = 0;
      if (c == '\r' || c == '\n') {
        skip = 1;
        const bool cr = c == '\r';
        c = ReadHtmlInput(in);
        if (cr && c == '\n') {
          skip = 2;
          c = ReadHtmlInput(in);
        }
      }
      if (isBlank(c) || c == '&')
        scan->edits.push_back({tagEnd, skip, skip == 0 && c == '&' ? kTextAreaReferenceMark : kTextAreaStartMark});
    }
    // (The content of a listing is markup, as a pre's is.)
    if ((flags & kTagRawText) != 0 && tag != kTagListing && !selfClosed) {
      // Content up to the matching end tag is text.
      rawstart_info* start = nullptr;
      if (scan != nullptr && (tag == kTagScript || tag == kTagStyle)) {
        scan->raw_starts.emplace_back();
        start = &scan->raw_starts.back();
      }
      const bool emptyCandidate = emptyBlockAt != kNoEdit && emptyBlockDepth == 0 && name == emptyBlock;
      const RawText kind = tag == kTagTextarea || tag == kTagTitle            ? RawText::kReferences
                           : tag == kTagXmp || tag == kTagPlaintext ? RawText::kLiteral
                                                                    : RawText::kAsIs;
      int next = -1;
      if (!SkipRawText(in, c, name, start, kind, scan, &next)) break;
      // nothing before "</name"
      const bool empty = SourceOffset(in) - (next >= 0 ? 1 : 0) == tagEnd + name.size() + 2;
      emptyBlockAt = kNoEdit;
      c = next;
      if (!heldAgain.empty() && c == '>') scan->edits.push_back({SourceOffset(in), 0, heldAgain});
      if (scan != nullptr && emptyCandidate && empty && c == '>') {
        breakAfterEmpty = SourceOffset(in);
        c = ReadHtmlInput(in);  // (the end tag's ">" is no text)
      }
      continue;
    }
    if (selfClosed || (flags & (kTagVoid | kTagOptionalEnd)) != 0) continue;
    open.push_back(name);
    openTags.emplace_back(tagAt, tagEnd);
    if (scan != nullptr && copied && !isAnchor && tagText.size() < kCopiedTagMax)
      holderTags.emplace_back(open.size() - 1, tagText);
    if (open.size() > limit) result = 1;
  }
  if (scan != nullptr) {
    for (const auto& [named, after] : anchors)
      if (named) scan->edits.push_back({after, 0, "</a>"});
  }
  if (scan != nullptr) scan->edits.insert(scan->edits.begin(), leading.begin(), leading.end());
  if (scan != nullptr)
    std::stable_sort(scan->edits.begin(), scan->edits.end(),
                     [](const markupedit_info& a, const markupedit_info& b) {
                       return a.at != b.at ? a.at < b.at : a.skip < b.skip;  // what is put in first
                     });
  RewindHtmlInput(in);
  return result;
}

int HtmlNestingExceeds(htmlinput_info* in, uint32_t limit) { return ScanMarkup(in, limit, nullptr); }

std::string InlineTagsOption(const markupscan_info& scan) {
  std::string out;
  for (const std::string& name : scan.namespaced) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

namespace {

// A "<" or "</" that ends the input opens no tag: it is text, and is handed to the parser as "&lt;" (given
// raw, the parser drops it together with the text run before it).
[[gnu::noinline]] int ReadParserByte(htmlinput_info* in) {
  int c = ReadHtmlInput(in);
  if (c != '<') return c < 0 ? static_cast<int>(EndOfStream) : c;
  const int next = ReadHtmlInput(in);
  const int after = next == '/' ? ReadHtmlInput(in) : -1;
  if (next >= 0 && (next != '/' || after >= 0)) {
    if (after >= 0) in->pushed.push_back(static_cast<uint8_t>(after));
    in->pushed.push_back(static_cast<uint8_t>(next));
    return c;
  }
  const char* rest = next == '/' ? "lt;/" : "lt;";
  for (size_t i = std::strlen(rest); i-- > 0;) in->pushed.push_back(static_cast<uint8_t>(rest[i]));
  return '&';
}
// The parser asks for every byte: two bytes or more before the end of a buffer, a byte is handed on as it is, and
// the rest of the reading stays out of that path.
int TIDY_CALL GetByte(void* data) {
  auto* in = static_cast<htmlinput_info*>(data);
  if (in->kind == 1 && in->pushed.empty() && in->length - in->position > 2 && in->position != in->edit_at)
    return in->data[in->position++];
  return ReadParserByte(in);
}
void TIDY_CALL UngetByte(void* data, byte b) { static_cast<htmlinput_info*>(data)->pushed.push_back(b); }
[[gnu::noinline]] Bool PeekEnd(htmlinput_info* in) {
  int c = ReadHtmlInput(in);
  if (c < 0) return yes;
  in->pushed.push_back(static_cast<uint8_t>(c));
  return no;
}
Bool TIDY_CALL IsEof(void* data) {
  auto* in = static_cast<htmlinput_info*>(data);
  if (!in->pushed.empty()) return no;
  if (in->kind == 1 && in->position != in->edit_at) return in->position >= in->length ? yes : no;
  return PeekEnd(in);
}
// The parser goes round without end on a few malformed inputs ("<tr><dl></table>": a definition list it cannot
// place takes the same end tag again and again), reporting at every turn. Its messages are counted: past a bound
// no page comes near (every few bytes of markup give a message or two at most), the parse is given up.
struct ParseGuard {
  jmp_buf jump;
  uint64_t messages = 0;
  uint64_t limit = 0;
};
thread_local ParseGuard* t_guard = nullptr;

Bool TIDY_CALL DropMessage(TidyDoc, TidyReportLevel, uint, uint, ctmbstr) {
  if (ParseGuard* guard = t_guard; guard != nullptr && ++guard->messages > guard->limit) longjmp(guard->jump, 1);
  return no;
}

// The parse and its clean-up under the guard; false when the parser was given up. The parser's memory is all in the
// arena its document was made with, released with the arena whether or not the parse ended.
bool GuardedParse(TidyDoc tdoc, TidyInputSource* source, bool clean, uint64_t limit, int* rc) {
  ParseGuard guard;
  guard.limit = limit;
  if (setjmp(guard.jump) != 0) {
    t_guard = nullptr;
    return false;
  }
  t_guard = &guard;
  *rc = tidyParseSource(tdoc, source);
  if (*rc >= 0 && clean) tidyCleanAndRepair(tdoc);
  t_guard = nullptr;
  return true;
}

void SetOption(TidyDoc doc, const char* name, const char* value) {
  TidyOptionId id = tidyOptGetIdForName(name);
  if (id != N_TIDY_OPTIONS) tidyOptSetValue(doc, id, value);
}

const char* EncodingName(uint8_t encoding) {
  switch (encoding) {
    case kEncodingRaw: return "raw";
    case kEncodingAscii: return "ascii";
    case kEncodingLatin1: return "latin1";
    case kEncodingIso2022: return "iso2022";
    case kEncodingMac: return "mac";
    default: return "utf8";
  }
}

// U+00A0 becomes a blank (the parser reads "&nbsp;" as one).
void AppendText(std::string& out, const char* text, size_t length, bool nbspToBlank) {
  if (!nbspToBlank) {
    out.append(text, length);
    return;
  }
  size_t from = 0;
  for (size_t i = 0; i + 1 < length; ++i) {
    if (static_cast<uint8_t>(text[i]) == 0xC2 && static_cast<uint8_t>(text[i + 1]) == 0xA0) {
      out.append(text + from, i - from);
      out.push_back(' ');
      from = i + 2;
      ++i;
    }
  }
  out.append(text + from, length - from);
}

// The character the parser dropped at the start of a script or style element's content ('\n' or '\f'; 0 none),
// found by matching the element with the markup's script and style elements from `next` on.
char DroppedRawStart(TidyDoc tdoc, TidyNode element, const std::vector<rawstart_info>& starts, size_t* next,
                     std::string* scratch) {
  scratch->clear();
  TidyNode child = tidyGetChild(element);
  if (child != nullptr && (tidyNodeGetType(child) != TidyNode_Text || tidyGetNext(child) != nullptr)) return 0;
  if (child != nullptr) ReadParserNodeValue(tdoc, child, scratch);
  const std::string& text = *scratch;
  auto startsWith = [&](size_t from, const std::string& prefix) {
    const size_t n = std::min(prefix.size(), text.size() - std::min(from, text.size()));
    return text.size() >= from && text.compare(from, n, prefix, 0, n) == 0;
  };
  // A few elements of the markup may be missing from the tree (dropped as misplaced): looked for a little ahead.
  for (size_t k = *next; k < starts.size() && k < *next + 8; ++k) {
    const rawstart_info& s = starts[k];
    const bool asIs = text.size() == s.length && (s.length == 0 || (text[0] == s.first && startsWith(1, s.rest)));
    const bool dropped = (s.first == '\n' || s.first == '\f') && text.size() + 1 == s.length && startsWith(0, s.rest);
    if (asIs || dropped) {
      *next = k + 1;
      return asIs ? 0 : s.first;
    }
  }
  return 0;
}

// Copies the parser's tree below tnode into parent (iteratively: depth is bounded by the caller's pre-scan only).
NotesStatus CopyTree(TidyDoc tdoc, TidyNode troot, htmldoc_info* doc, bool nbspToBlank,
                     const std::vector<rawstart_info>& rawStarts, bool clean) {
  std::string scratch;
  size_t nextRawStart = 0;
  // The clean-up writes its style rules into a style element it adds to the head after the whole input is read:
  // the only style element that stands where the input ends (the parser gives a node it makes the place it has
  // reached in the input).
  uint64_t last = 0;
  std::vector<std::pair<htmlnode_info*, uint64_t>> madeStyles;
  auto place = [](TidyNode t) { return (static_cast<uint64_t>(tidyNodeLine(t)) << 32) | tidyNodeColumn(t); };
  doc->root = doc->NewNode(kHtmlRoot, nullptr);
  struct Frame {
    TidyNode next;  // next parser node to copy at this level
    htmlnode_info* parent;
    uint32_t counted;  // nesting depth counted as the pre-scan counts it
    bool drawing;      // inside an svg or math element, whose text the parser keeps with its references as written
  };
  std::vector<Frame> stack;
  stack.push_back({tidyGetChild(troot), doc->root, 0, false});
  NotesStatus status = 0;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == nullptr) {
      top.parent->end = static_cast<uint32_t>(doc->text.size());
      stack.pop_back();
      continue;
    }
    TidyNode t = top.next;
    top.next = tidyGetNext(t);
    const uint8_t type = static_cast<uint8_t>(tidyNodeGetType(t));
    const char* name = tidyNodeGetName(t);
    const bool named = type == kHtmlStartTag || type == kHtmlStartEndTag || type == kHtmlEndTag ||
                       type == kHtmlDocType;
    htmlnode_info* node =
        doc->NewNode(type, named ? name : nullptr, named ? static_cast<uint16_t>(tidyNodeGetId(t)) : 0);
    htmlattr_info** tail = &node->attributes;
    for (TidyAttr a = tidyAttrFirst(t); a != nullptr; a = tidyAttrNext(a)) {
      const char* an = tidyAttrName(a);
      if (an == nullptr) continue;
      const char* av = tidyAttrValue(a);
      htmlattr_info* attr;
      if (av != nullptr && nbspToBlank && std::strstr(av, "\xC2\xA0") != nullptr) {
        scratch.clear();
        AppendText(scratch, av, std::strlen(av), true);
        attr = doc->NewAttribute(an, scratch.c_str());
      } else {
        attr = doc->NewAttribute(an, av);
      }
      *tail = attr;
      tail = &attr->next;
    }
    if ((node->tag == kTagScript || node->tag == kTagStyle) && node->element != nullptr && !rawStarts.empty())
      node->dropped_start = static_cast<uint8_t>(DroppedRawStart(tdoc, t, rawStarts, &nextRawStart, &scratch));
    node->start = static_cast<uint32_t>(doc->text.size());
    if (type == kHtmlText && top.parent->tag == kTagTextarea && top.parent->element != nullptr &&
        top.parent->first_child == nullptr && ReadParserNodeValue(tdoc, t, &scratch)) {
      // A text area's text as browsers read it: the mark the pre-scan put before its first blanks taken out (and
      // the line end a reference right after the start tag writes).
      for (const char* mark : {kTextAreaStartCharacter, kTextAreaStartMark, kTextAreaReferenceCharacter,
                               kTextAreaReferenceMark})
        if (scratch.compare(0, std::strlen(mark), mark) == 0) {
          scratch.erase(0, std::strlen(mark));
          const bool reference = mark == kTextAreaReferenceCharacter || mark == kTextAreaReferenceMark;
          if (reference && !scratch.empty() && scratch[0] == '\n') scratch.erase(0, 1);
          break;
        }
      AppendText(doc->text, scratch.data(), scratch.size(), nbspToBlank);
    } else if (type == kHtmlText) {
      // The parser moves a blank that opens an inline element out before it, in a text made when it reads that
      // element's content: it stands after the element's start in the markup, where a blank of the page between two
      // elements stands before it.
      const TidyNode after = tidyGetNext(t);
      if (after != nullptr && tidyNodeGetType(after) == TidyNode_Start &&
          (tidyNodeLine(t) > tidyNodeLine(after) ||
           (tidyNodeLine(t) == tidyNodeLine(after) && tidyNodeColumn(t) > tidyNodeColumn(after))))
        node->opens_next = 1;
      if (ReadParserNodeValue(tdoc, t, &scratch) && !scratch.empty()) {
        if (top.drawing) scratch = DecodeCharacterReferences(scratch.data(), scratch.size());
        AppendText(doc->text, scratch.data(), scratch.size(), nbspToBlank);
      }
    } else if (!named) {
      if (ReadParserNodeValue(tdoc, t, &scratch)) {
        // A processing instruction keeps its target in front of its content.
        std::string v = type == kHtmlProcIns && name != nullptr ? name : "";
        v += scratch;
        node->value = doc->Keep(v);
      }
    }
    node->end = static_cast<uint32_t>(doc->text.size());
    AppendChildNode(top.parent, node);
    last = std::max(last, place(t));
    if (clean && node->tag == kTagStyle && top.parent->tag == kTagHead && top.parent->element != nullptr)
      madeStyles.emplace_back(node, place(t));
    TidyNode child = tidyGetChild(t);
    if (child != nullptr) {
      uint32_t counted = top.counted;
      if ((node->tag_flags & (kTagVoid | kTagOptionalEnd)) == 0) ++counted;
      if (counted > kHtmlNestingLimit) {
        status = kHtmlTooDeep;
        break;
      }
      const bool drawing = top.drawing || (node->element != nullptr && (NoCaseCmp(node->element, "svg") == 0 ||
                                                                        NoCaseCmp(node->element, "math") == 0));
      stack.push_back({child, node, counted, drawing});
    }
  }
  for (const auto& [style, at] : madeStyles)
    if (at == last) style->parser_rules = 1;
  return status;
}

}  // namespace

bool ReadParserNodeValue(const void* tidyDoc, const void* tidyNode, std::string* out) {
  constexpr uint32_t kKeptValueBuffer = 4096;
  TidyDoc doc = static_cast<TidyDoc>(tidyDoc);
  TidyNode node = static_cast<TidyNode>(tidyNode);
  out->clear();
  const TidyNodeType type = tidyNodeGetType(node);
  if (type == TidyNode_ProcIns) {
    // Printed first (the printer reads the content safely): "<?" target, data, "?>" or ">".
    TidyBuffer printed;
    tidyBufInit(&printed);
    tidyNodeGetText(doc, node, &printed);
    std::string text(printed.bp != nullptr ? reinterpret_cast<const char*>(printed.bp) : "", printed.size);
    tidyBufFree(&printed);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    const char* target = tidyNodeGetName(node);
    const size_t head = 2 + (target != nullptr ? std::strlen(target) : 0);
    const std::string data = text.size() > head ? text.substr(head) : std::string();
    if (data.empty() || data == ">" || data == "?>") return true;
  }
  // One buffer per thread, kept between calls (a value is read for every text of a document).
  struct Buffer {
    TidyBuffer b;
    Buffer() { tidyBufInit(&b); }
    ~Buffer() { tidyBufFree(&b); }
  };
  // The parser clears the whole allocation on every read: a buffer grown by one long text is given back at once,
  // so that the reads of the short texts after it stay short.
  thread_local Buffer value;
  value.b.size = 0;
  value.b.next = 0;
  const bool has = tidyNodeGetValue(doc, node, &value.b) == yes;
  if (has && value.b.bp != nullptr) out->assign(reinterpret_cast<const char*>(value.b.bp), value.b.size);
  if (value.b.allocated > kKeptValueBuffer) {
    tidyBufFree(&value.b);
    tidyBufInit(&value.b);
  }
  return has;
}

void SetParserOptions(const void* tidyDoc, const htmlparseoptions_info& o) {
  TidyDoc doc = static_cast<TidyDoc>(tidyDoc);
  tidySetReportFilter(doc, DropMessage);
  SetOption(doc, "quiet", "yes");
  SetOption(doc, "show-warnings", "yes");
  SetOption(doc, "tidy-mark", "no");
  SetOption(doc, "force-output", "yes");
  SetOption(doc, "new-empty-tags", "v:imagedata, w:wrap");
  SetOption(doc, "write-back", o.write_back ? "yes" : "no");
  SetOption(doc, "markup", o.errors_only ? "no" : "yes");
  SetOption(doc, "indent", o.indent ? "auto" : "no");
  SetOption(doc, "input-xml", o.xml_input ? "yes" : "no");
  SetOption(doc, "output-xhtml", o.xhtml_output ? "yes" : "no");
  SetOption(doc, "output-xml", o.xml_output ? "yes" : "no");
  SetOption(doc, "omit-optional-tags", o.omit_end_tags ? "yes" : "no");
  SetOption(doc, "uppercase-tags", o.upper_tags ? "yes" : "no");
  SetOption(doc, "clean", o.clean ? "yes" : "no");
  // The clean-up would also fold a span that is the only child of a span into it, adding up their attributes (a
  // class name or attribute twice): spans the parser starts again in a block are folded into the span the page
  // wrote there, one more name with every parse of a print. Nested spans are kept as they are.
  SetOption(doc, "merge-spans", "no");
  SetOption(doc, "numeric-entities", o.numeric ? "yes" : "no");
  // Our own Word 2000 clean-up runs after the parse, on every document (the parser's acts only on pages it
  // recognises as Word's).
  SetOption(doc, "word-2000", "no");
  // Custom elements ("<x-card>") are elements of today's HTML, not errors. Taken as inline elements, as the
  // namespaced ones below: their content is kept where it stands (a block inside one is lifted out of it, the
  // element repeated inside the block), and the words around them stay apart.
  SetOption(doc, "custom-tags", "inline");
  // A block of today's HTML the parser does not know yet.
  SetOption(doc, "new-blocklevel-tags", "search");
  if (!o.inline_tags.empty()) SetOption(doc, "new-inline-tags", o.inline_tags.c_str());
  SetOption(doc, "wrap", std::to_string(o.wrap).c_str());
  SetOption(doc, "input-encoding", EncodingName(o.encoding));
  SetOption(doc, "output-encoding", o.encoding == kEncodingRaw ? "raw" : "utf8");
}

namespace {

// ---- the parser's memory ----
// One parse's allocations: carved from large chunks, blocks reused by size class once freed, and everything given
// back at once when the parse ends. Every block a chunk serves is reused: the parser allocates and frees some
// kilobytes for each message it raises, and a page raising a message every few bytes must cost no more than one
// that raises none. The parser frees its whole tree one node at a time on release, and a third of
// what it allocates while parsing; with the general allocator that freeing costs as much as a good part of the
// parse, and grows faster than the document.
class ParserArena {
 public:
  ParserArena() { base_.vtbl = &kVtbl; }
  ~ParserArena() {
    for (void* c : chunks_) std::free(c);
    for (void* b : large_) std::free(b);
  }
  ParserArena(const ParserArena&) = delete;
  ParserArena& operator=(const ParserArena&) = delete;
  TidyAllocator* allocator() { return &base_; }

 private:
  // Every block is preceded by its header: the room it has and, for a block of the general allocator, its place
  // in large_ plus one (0 for a block of a chunk).
  struct Header {
    size_t room;
    size_t large;
  };
  static constexpr size_t kAlign = 16;
  static constexpr size_t kSmallClasses = 64;       // sizes of 16 to 1,024 bytes, by steps of 16
  static constexpr size_t kSmallest = kAlign * kSmallClasses;
  static constexpr size_t kClasses = kSmallClasses + 6;  // then 2, 4, 8, 16, 32 and 64 kB
  static constexpr size_t kLargest = 64 * 1024;     // above: a block of the general allocator
  static constexpr size_t kChunk = 4 * 1024 * 1024;
  static_assert(sizeof(Header) == kAlign, "a block's header keeps it aligned");

  static ParserArena* Of(TidyAllocator* a) { return reinterpret_cast<ParserArena*>(a); }
  static Header* HeaderOf(void* block) { return static_cast<Header*>(block) - 1; }

  // The room a request of n bytes gets (a multiple of 16 up to 1 kB, a power of two above) and its class.
  static size_t RoomFor(size_t n) {
    size_t room = n == 0 ? kAlign : (n + kAlign - 1) / kAlign * kAlign;
    if (room < n || room <= kSmallest || room > kLargest) return room;
    size_t power = kSmallest * 2;
    while (power < room) power *= 2;
    return power;
  }
  static size_t ClassOf(size_t room) {
    if (room <= kSmallest) return room / kAlign - 1;
    size_t c = kSmallClasses;
    for (size_t power = kSmallest * 2; power < room; power *= 2) ++c;
    return c;
  }

  void* Allocate(size_t n) {
    const size_t room = RoomFor(n);
    if (room < n) return nullptr;
    if (room > kLargest) {
      auto* h = static_cast<Header*>(std::malloc(sizeof(Header) + room));
      if (h == nullptr) return nullptr;
      h->room = room;
      try {
        large_.push_back(h);
      } catch (const std::bad_alloc&) {
        std::free(h);
        return nullptr;
      }
      h->large = large_.size();
      return h + 1;
    }
    const size_t c = ClassOf(room);
    if (c < kClasses && free_[c] != nullptr) {
      void* block = free_[c];
      free_[c] = *static_cast<void**>(block);
      return block;
    }
    const size_t need = sizeof(Header) + room;
    if (left_ < need) {
      char* chunk = static_cast<char*>(std::malloc(kChunk));
      if (chunk == nullptr) return nullptr;
      try {
        chunks_.push_back(chunk);
      } catch (const std::bad_alloc&) {
        std::free(chunk);
        return nullptr;
      }
      next_ = chunk;
      left_ = kChunk;
    }
    auto* h = reinterpret_cast<Header*>(next_);
    next_ += need;
    left_ -= need;
    h->room = room;
    h->large = 0;
    return h + 1;
  }

  void Release(void* block) {
    if (block == nullptr) return;
    Header* h = HeaderOf(block);
    if (h->large != 0) {
      large_[h->large - 1] = nullptr;
      std::free(h);
      return;
    }
    const size_t c = ClassOf(h->room);
    if (c >= kClasses) return;
    *static_cast<void**>(block) = free_[c];
    free_[c] = block;
  }

  void* Resize(void* block, size_t n) {
    if (block == nullptr) return Allocate(n);
    Header* h = HeaderOf(block);
    if (n <= h->room) return block;
    void* grown = Allocate(n);
    if (grown == nullptr) return nullptr;
    std::memcpy(grown, block, h->room);
    Release(block);
    return grown;
  }

  static void* TIDY_CALL AllocCall(TidyAllocator* a, size_t n) { return Of(a)->Allocate(n); }
  static void* TIDY_CALL ReallocCall(TidyAllocator* a, void* b, size_t n) { return Of(a)->Resize(b, n); }
  static void TIDY_CALL FreeCall(TidyAllocator* a, void* b) { Of(a)->Release(b); }
  static void TIDY_CALL PanicCall(TidyAllocator*, ctmbstr) { std::abort(); }
  static constexpr TidyAllocatorVtbl kVtbl = {AllocCall, ReallocCall, FreeCall, PanicCall};

  TidyAllocator base_;  // first: the parser hands it back as the allocator
  void* free_[kClasses] = {};
  std::vector<void*> chunks_;
  std::vector<void*> large_;
  char* next_ = nullptr;
  size_t left_ = 0;
};


// Long data: addresses (a picture's bytes as megabytes of base64) in quoted attribute values of markup given as a
// buffer are set aside before the parse, a short mark in their place, and put back into the tree after it: the
// parser would read each of their characters on its way. Only values the parser keeps exactly as written are set
// aside: "data:" and then letters, digits and + / = : ; , . _ - only (no blank, entity or quote).
constexpr size_t kSetAsideMinimum = 8192;
constexpr char kSetAsideMark[] = "data:zeltoparsekept-";
constexpr NotesStatus kParseAgainWhole = 0xFFFF;  // internal: the set-aside parse is dropped, the markup parsed whole

struct setaside_info {
  std::string text;                                   // the markup with the marks
  std::vector<std::pair<size_t, size_t>> values;      // offset and length of each value in the original
};

struct KeptCharacters {
  bool kept[256] = {};
  KeptCharacters() {
    for (int c = 0; c < 256; ++c)
      kept[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
                c == '=' || c == ':' || c == ';' || c == ',' || c == '.' || c == '_' || c == '-';
  }
};

// The length of a value the parser keeps exactly as written, read from just after its opening quote up to that
// quote (the runs of base64 characters a block at a time); npos when it is no such value or the quote never comes.
size_t KeptValueLength(const uint8_t* v, size_t available, uint8_t quote) {
  static const KeptCharacters table;
  if (available < 5 || NoCaseCmpN(reinterpret_cast<const char*>(v), "data:", 5) != 0) return std::string::npos;
  for (size_t i = 5;; ++i) {
    i += Base64AlphabetSpan(reinterpret_cast<const char*>(v + i), available - i);
    if (i >= available) return std::string::npos;
    if (v[i] == quote) return i;
    if (!table.kept[v[i]]) return std::string::npos;
  }
}

bool StartsNoCaseAt(const uint8_t* d, size_t n, size_t at, const char* text) {
  const size_t k = std::strlen(text);
  return at + k <= n && NoCaseCmpN(reinterpret_cast<const char*>(d + at), text, k) == 0;
}

// The values to set aside, found by a scan of the markup's tags (comments and the content of script and style
// elements passed over); false when there are none or the text already holds the mark.
bool SetAsideLongValues(const uint8_t* d, size_t n, setaside_info* out) {
  if (n < kSetAsideMinimum) return false;
  size_t i = 0;
  while (i < n) {
    if (d[i] != '<') {
      const void* next = std::memchr(d + i, '<', n - i);
      if (next == nullptr) break;
      i = static_cast<size_t>(static_cast<const uint8_t*>(next) - d);
      continue;
    }
    if (StartsNoCaseAt(d, n, i, "<!--") || StartsNoCaseAt(d, n, i, "<![CDATA[")) {
      const bool comment = d[i + 2] == '-';
      const uint8_t* end = static_cast<const uint8_t*>(memmem(d + i, n - i, comment ? "-->" : "]]>", 3));
      if (end == nullptr) break;
      i = static_cast<size_t>(end - d) + 3;
      continue;
    }
    const bool letter = i + 1 < n && ((d[i + 1] >= 'a' && d[i + 1] <= 'z') || (d[i + 1] >= 'A' && d[i + 1] <= 'Z'));
    if (!letter) {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < n && ((d[j] >= 'a' && d[j] <= 'z') || (d[j] >= 'A' && d[j] <= 'Z') || (d[j] >= '0' && d[j] <= '9'))) ++j;
    const std::string name(reinterpret_cast<const char*>(d + i + 1), j - i - 1);
    while (j < n && d[j] != '>') {
      if (d[j] == '"' || d[j] == '\'') {
        const size_t kept = KeptValueLength(d + j + 1, n - j - 1, d[j]);
        size_t end = j + 1 + kept;
        if (kept == std::string::npos) {
          const void* close = std::memchr(d + j + 1, d[j], n - j - 1);
          if (close == nullptr) return !out->values.empty();
          end = static_cast<size_t>(static_cast<const uint8_t*>(close) - d);
        } else if (kept >= kSetAsideMinimum) {
          out->values.emplace_back(j + 1, kept);
        }
        j = end + 1;
        continue;
      }
      ++j;
    }
    i = j + 1;
    // Elements whose content is text: a tag written inside one is none.
    for (const char* raw : {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes"}) {
      if (NoCaseCmp(name.c_str(), raw) != 0) continue;
      const std::string close = std::string("</") + raw;
      while (i < n && !StartsNoCaseAt(d, n, i, close.c_str())) ++i;
    }
  }
  if (out->values.empty()) return false;
  // The mark in what the parser reads already (the values set aside never reach it).
  auto holdsMark = [&](size_t at, size_t length) {
    return memmem(d + at, length, kSetAsideMark + 5, sizeof kSetAsideMark - 6) != nullptr;
  };
  size_t from = 0;
  for (size_t k = 0; k < out->values.size(); ++k) {
    if (holdsMark(from, out->values[k].first - from)) return false;
    from = out->values[k].first + out->values[k].second;
  }
  if (holdsMark(from, n - from)) return false;
  from = 0;
  for (size_t k = 0; k < out->values.size(); ++k) {
    out->text.append(reinterpret_cast<const char*>(d + from), out->values[k].first - from);
    out->text += kSetAsideMark + std::to_string(k);
    from = out->values[k].first + out->values[k].second;
  }
  out->text.append(reinterpret_cast<const char*>(d + from), n - from);
  return true;
}

// The values set aside back in the tree's attributes, in place of their marks. False unless each mark was found in
// an attribute exactly once (markup the scan read otherwise than the parser did: the caller parses it whole).
bool PutBackValues(htmldoc_info* doc, const uint8_t* original, const setaside_info& aside) {
  const size_t markLength = sizeof kSetAsideMark - 1;
  std::vector<uint8_t> seen(aside.values.size(), 0);
  for (htmlnode_info* n = doc->root; n != nullptr; n = NextNodeInTree(n, nullptr)) {
    if (n->type == kHtmlText && memmem(doc->text.data() + n->start, NodeTextLength(n), kSetAsideMark + 5,
                                       markLength - 5) != nullptr)
      return false;
    for (htmlattr_info* a = n->attributes; a != nullptr; a = a->next) {
      if (a->value == nullptr || std::strstr(a->value, kSetAsideMark + 5) == nullptr) continue;
      char* end = nullptr;
      const unsigned long k = std::strncmp(a->value, kSetAsideMark, markLength) == 0
                                  ? std::strtoul(a->value + markLength, &end, 10)
                                  : aside.values.size();
      if (end == nullptr || end == a->value + markLength || *end != '\0' || k >= aside.values.size() || seen[k]++)
        return false;
      a->value = doc->Keep(reinterpret_cast<const char*>(original + aside.values[k].first), aside.values[k].second);
    }
  }
  for (uint8_t s : seen)
    if (s != 1) return false;
  return true;
}

}  // namespace

namespace {

NotesStatus ParseWithSetAside(htmlinput_info* input, const htmlparseoptions_info& o, htmldoc_info** out,
                              bool setAside);

}  // namespace

NotesStatus ParseHtmlToDom(htmlinput_info* input, const htmlparseoptions_info& o, htmldoc_info** out) {
  NotesStatus status = ParseWithSetAside(input, o, out, true);
  if (status == kParseAgainWhole) status = ParseWithSetAside(input, o, out, false);
  return status;
}

namespace {

NotesStatus ParseWithSetAside(htmlinput_info* input, const htmlparseoptions_info& o, htmldoc_info** out,
                              bool setAside) {
  if (out == nullptr) return 257;
  *out = nullptr;
  if (input == nullptr) return 259;
  setaside_info aside;
  htmlinput_info* original = input;
  std::unique_ptr<htmlinput_info, void (*)(htmlinput_info*)> marked(nullptr, CloseHtmlInput);
  if (setAside && input->kind == 1 && !o.xml_input && SetAsideLongValues(input->data, input->length, &aside)) {
    marked.reset(OpenBufferInput(aside.text.data(), static_cast<uint32_t>(aside.text.size())));
    if (marked == nullptr) return 263;
    input = marked.get();
  }
  markupscan_info scan;
  scan.shown_only = o.shown_only != 0;
  const uint64_t takenBefore = input->taken;  // a second parse of the same input scans it again
  if (ScanMarkup(input, kHtmlNestingLimit, &scan)) return kHtmlTooDeep;
  const uint64_t pageBytes = input->taken - takenBefore;
  // XML is read as it stands.
  if (!o.xml_input) SetHtmlInputEdits(input, std::move(scan.edits));
  htmlparseoptions_info options = o;
  options.inline_tags = InlineTagsOption(scan);
  ParserArena arena;
  TidyDoc tdoc = tidyCreateWithAllocator(arena.allocator());
  if (tdoc == nullptr) return 263;
  SetParserOptions(tdoc, options);

  TidyInputSource source;
  tidyInitSource(&source, input, GetByte, UngetByte, IsEof);
  RewindHtmlInput(input);
  int rc = -1;
  if (!GuardedParse(tdoc, &source, !o.xml_input, 10000 + 2 * pageBytes, &rc)) {
    LogLine(0, "HTML import: the parser did not come to the end of the page; nothing is imported");
    return kHtmlNotParsed;  // the arena releases the parser's document
  }

  auto* doc = new (std::nothrow) htmldoc_info;
  if (doc == nullptr) {
    tidyRelease(tdoc);
    return 263;
  }
  doc->xml = o.xml_input;
  doc->xhtml = o.xhtml_output || o.xml_output;
  doc->errors = tidyErrorCount(tdoc);
  doc->warnings = tidyWarningCount(tdoc);
  NotesStatus status = 0;
  try {
    if (!o.xml_input) {
      // A print is read back with these: in UTF-8 (raw bytes stay raw), the markup's own names found again by the
      // scan.
      auto again = std::make_shared<htmlparseoptions_info>(o);
      if (again->encoding != kEncodingRaw) again->encoding = kEncodingUtf8;
      again->inline_tags.clear();
      doc->parsed_with = std::move(again);
    }
    status = CopyTree(tdoc, tidyGetRoot(tdoc), doc, o.encoding != kEncodingRaw, scan.raw_starts,
                      o.clean != 0 && !o.xml_input);
  } catch (const std::bad_alloc&) {
    status = 263;
  }
  tidyRelease(tdoc);
  if (status == 0 && !aside.values.empty()) {
    try {
      if (!PutBackValues(doc, original->data, aside)) status = kParseAgainWhole;
    } catch (const std::bad_alloc&) {
      status = 263;
    }
  }
  if (status != 0) {
    delete doc;
    return status;
  }
  *out = doc;
  return 0;
}

}  // namespace
