// Row exports (CSV, JSON in its flavours, XML and RSS) of one saved document whose item names and values come from
// the input: texts, text lists, numbers, times and raw values of those types.
//
// Oracle: an export that reports success (status 0, no cut-off) gives an output its reader takes. JSON: a strict
// checker of the grammar (strings without raw control characters, valid escapes, nothing after the value). XML and
// RSS: the XML parser (libxml2) reads a well-formed document. CSV: fields by the quoting rules, and every row as
// wide as the title line.
//
// Input: byte 0 selects the options (its bit 0 is spare); then pairs of chunks [u16 length][bytes]: an item name, and a value whose first
// byte chooses its type (0 text, 1 text list of "\n"-separated entries, 2 number, 3 time, 4 time list, 5 number
// list; the rest of the value is its text or raw stored bytes).
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <libxml/parser.h>

#include "collection/collection.h"
#include "collection/rowrun.h"
#include "fuzz_store.h"

namespace {

fuzzkit::NoteStore& TheStore() {
  static fuzzkit::NoteStore store("rowexport");
  return store;
}

// A strict reader of one JSON text.
class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : s_(text) {}
  bool Document() {
    if (!Value(0)) return false;
    Blanks();
    return i_ == s_.size();
  }

 private:
  bool At(char c) const { return i_ < s_.size() && s_[i_] == c; }
  bool Digit() const { return i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_])) != 0; }
  void Blanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool Word(const char* w) {
    const size_t n = std::strlen(w);
    if (s_.compare(i_, n, w) != 0) return false;
    i_ += n;
    return true;
  }
  bool String() {
    if (!At('"')) return false;
    for (++i_; i_ < s_.size(); ++i_) {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') continue;
      if (++i_ >= s_.size()) return false;
      if (s_[i_] == 'u') {
        for (int k = 0; k < 4; ++k)
          if (++i_ >= s_.size() || std::isxdigit(static_cast<unsigned char>(s_[i_])) == 0) return false;
      } else if (std::strchr("\"\\/bfnrt", s_[i_]) == nullptr || s_[i_] == '\0') {
        return false;
      }
    }
    return false;
  }
  bool Number() {
    if (At('-')) ++i_;
    if (!Digit()) return false;
    if (At('0')) ++i_;
    else
      while (Digit()) ++i_;
    if (At('.')) {
      ++i_;
      if (!Digit()) return false;
      while (Digit()) ++i_;
    }
    if (At('e') || At('E')) {
      ++i_;
      if (At('+') || At('-')) ++i_;
      if (!Digit()) return false;
      while (Digit()) ++i_;
    }
    return true;
  }
  bool Members(int depth, char close, bool keys) {
    ++i_;
    Blanks();
    if (At(close)) {
      ++i_;
      return true;
    }
    for (;;) {
      Blanks();
      if (keys) {
        if (!String()) return false;
        Blanks();
        if (!At(':')) return false;
        ++i_;
      }
      if (!Value(depth + 1)) return false;
      Blanks();
      if (At(',')) {
        ++i_;
        continue;
      }
      if (!At(close)) return false;
      ++i_;
      return true;
    }
  }
  bool Value(int depth) {
    if (depth > 64) return false;
    Blanks();
    if (At('{')) return Members(depth, '}', true);
    if (At('[')) return Members(depth, ']', false);
    if (At('"')) return String();
    if (At('t')) return Word("true");
    if (At('f')) return Word("false");
    if (At('n')) return Word("null");
    return Number();
  }

  const std::string& s_;
  size_t i_ = 0;
};

// The field counts of the CSV rows (quoted fields may hold separators, quotation marks doubled, and line ends);
// empty when a quoted field is not closed or its closing mark is followed by anything but a separator or a line end.
std::vector<size_t> CsvWidths(const std::string& text, const std::string& separator) {
  std::vector<size_t> widths;
  size_t i = 0, fields = 1;
  bool any = false;
  while (i < text.size()) {
    if (text[i] == '"') {
      any = true;
      for (++i;; ++i) {
        if (i >= text.size()) return {};
        if (text[i] != '"') continue;
        if (i + 1 < text.size() && text[i + 1] == '"') {
          ++i;
          continue;
        }
        ++i;
        break;
      }
      if (i < text.size() && text.compare(i, separator.size(), separator) != 0 && text[i] != '\n' &&
          text[i] != '\r')
        return {};
      continue;
    }
    if (text.compare(i, separator.size(), separator) == 0) {
      ++fields;
      any = true;
      i += separator.size();
      continue;
    }
    if (text[i] == '\r' || text[i] == '\n') {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      ++i;
      widths.push_back(fields);
      fields = 1;
      any = false;
      continue;
    }
    any = true;
    ++i;
  }
  if (any) widths.push_back(fields);
  return widths;
}

void IgnoreXmlError(void*, const char*, ...) {}

bool XmlReads(const std::string& text) {
  xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "rows.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) return false;
  xmlFreeDoc(doc);
  return true;
}

// Adds one item to the note from a value chunk.
void AddItem(NOTEHANDLE note, const std::string& name, const uint8_t* value, size_t length) {
  if (length == 0) return;
  const uint8_t kind = value[0] % 6;
  const std::string rest(reinterpret_cast<const char*>(value) + 1, length - 1);
  std::string stored;
  NotesItemType type = TYPE_TEXT;
  switch (kind) {
    case 0:
      stored = rest;
      break;
    case 1: {
      type = TYPE_TEXT_LIST;
      std::vector<std::string> entries;
      for (size_t from = 0;;) {
        const size_t nl = rest.find('\n', from);
        entries.push_back(rest.substr(from, nl == std::string::npos ? std::string::npos : nl - from));
        if (nl == std::string::npos || entries.size() >= 50) break;
        from = nl + 1;
      }
      const auto count = static_cast<uint16_t>(entries.size());
      stored.assign(reinterpret_cast<const char*>(&count), 2);
      for (const std::string& e : entries) {
        const auto n = static_cast<uint16_t>(e.size());
        stored.append(reinterpret_cast<const char*>(&n), 2);
      }
      for (const std::string& e : entries) stored += e;
      break;
    }
    default:
      type = kind == 2 ? TYPE_NUMBER : kind == 3 ? TYPE_TIME : kind == 4 ? TYPE_TIME_RANGE : TYPE_NUMBER_RANGE;
      stored = rest;
      break;
  }
  NotesAppendItem(note, kItemSummary, name.c_str(), type, stored.data(), static_cast<DWORD>(stored.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzzkit::NoteStore& store = TheStore();
  if (store.db == NULLHANDLE) return 0;
  static const bool xmlReady = [] {
    xmlInitParser();
    xmlSetGenericErrorFunc(nullptr, &IgnoreXmlError);
    return true;
  }();
  (void)xmlReady;
  const uint8_t flags = data[0];

  NOTEHANDLE note = NULLHANDLE;
  if (NotesCreateNote(store.db, &note) != NOERROR) return 0;
  size_t at = 1;
  const uint8_t* bytes = nullptr;
  size_t length = 0;
  for (int items = 0; items < 40 && fuzzkit::NextChunk(data, size, &at, &bytes, &length); ++items) {
    std::string name(reinterpret_cast<const char*>(bytes), length);
    name = name.c_str();
    if (!fuzzkit::NextChunk(data, size, &at, &bytes, &length)) break;
    if (name.empty() || name.size() > 200) continue;
    AddItem(note, name, bytes, length);
  }
  NOTEID id = 0;
  if (NotesUpdateNote(note, 0) != NOERROR) {
    NotesCloseNote(note);
    return 0;
  }
  NotesGetNoteHeader(note, kNoteFieldId, &id);

  {
    ZeltoCollection collection(store.session);
    if (collection.AddDocBackend(note) == 1) {
      // The columns: every item (the names as the item pre-pass finds them).
      const std::string fields = "*";
      std::vector<char> buffer(kRowBufferSize + 1, '\0');
      auto done = [&] {
        return collection.status == 0 && collection.own_error != kRowBufferLimitError;
      };
      auto fail = [&](const char* what, const std::string& text) {
        // ROWEXPORT_CRASH names a file that receives the input.
        if (const char* keep = std::getenv("ROWEXPORT_CRASH"))
          if (FILE* f = std::fopen(keep, "wb")) {
            std::fwrite(data, 1, size, f);
            std::fclose(f);
          }
        std::fprintf(stderr, "%s output not read back (%zu bytes):\n", what, text.size());
        for (const char ch : text) {
          const auto c = static_cast<unsigned char>(ch);
          if (c >= 0x20 && c < 0x7F) std::fputc(c, stderr);
          else std::fprintf(stderr, c == '\n' ? "\\n\n" : "\\x%02x", c);
        }
        std::fputc('\n', stderr);
        std::abort();
      };

      static const char* const kCsv[] = {"FieldTitles=Yes", "FieldTitles=Yes Charset=UTF-8",
                                          "FieldTitles=Yes Separator=tab IncludeUNID=Yes", "FieldTitles=Yes AllItems=No"};
      const char* csv = kCsv[(flags >> 1) & 3];
      buffer[0] = '\0';
      collection.GenerateCSV("", fields.c_str(), "", csv, 0, buffer.data(), nullptr, nullptr);
      if (done()) {
        const std::string text(buffer.data(), strnlen(buffer.data(), buffer.size()));
        const std::vector<size_t> widths = CsvWidths(text, std::strstr(csv, "tab") ? "\t" : ",");
        if (widths.empty() && !text.empty()) fail("CSV", text);
        for (size_t w : widths)
          if (w != widths[0]) fail("CSV", text);
      }

      static const char* const kJson[] = {"",
                                           "PrettyPrint=Yes ObjectName=x",
                                           "JSONFormat=Cloudant",
                                           "JSONFormat=Duderu",
                                           "JSONFormat=Duderu Single=No",
                                           "JSONFormat=Salesforce SalesforceIDItem=Form",
                                           "JSONFormat=MongoDB",
                                           "Watson=Yes"};
      const char* json = kJson[(flags >> 3) & 7];
      buffer[0] = '\0';
      collection.GenerateJSON("", fields.c_str(), "", json, 0, buffer.data(), nullptr, nullptr);
      if (done()) {
        const std::string text = buffer.data();
        if (!JsonReader(text).Document()) fail("JSON", text);
      }

      static const char* const kXml[] = {"", "XMLFormat=RSS", "UseCDATA=No SeparateListEntries=No",
                                          "DuderuMetadata=Yes Charset=ISO-8859-1"};
      const char* xml = kXml[(flags >> 6) & 3];
      buffer[0] = '\0';
      collection.GenerateXML("", fields.c_str(), "", xml, 0, buffer.data(), nullptr, nullptr);
      if (done()) {
        const std::string text = buffer.data();
        if (!XmlReads(text)) fail("XML", text);
      }
    }
  }
  NotesCloseNote(note);
  if (id != 0) NotesDeleteNote(store.db, id, 0);
  return 0;
}
