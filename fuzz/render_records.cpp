// The renderer on outside records: the values are stored as the note's rich text, loaded, and rendered to XHTML.
// Input: byte 0 flags (bit 0 a full document, else a fragment; bit 1 paragraphs as p; bit 2 automatic links;
// bit 3 inline styles; bit 4 standard font tags; bit 5 hidden paragraphs respected; bit 6 preserved tabs; bit 7 a
// second flag byte follows: bit 0 sections in CSS, bit 1 tabbed tables in CSS, bit 2 data images of any size,
// bit 3 CSS borders, bit 4 XML entities, bit 5 UTF-8 output, bit 6 everything expanded, bit 7 script), then
// values as chunks of [u16 length][bytes] (each without its type word).
//
// Oracle: whatever the records and switches, the output is UTF-8 and well-formed XML by the XML parser (libxml2,
// in process, with the XHTML entities declared), and by a check of its own: every element closed in order,
// attribute values quoted, no raw "<" in text, and every "&" begins a character reference. A broken oracle
// aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <libxml/parser.h>

#include "fuzz_store.h"
#include "render/output.h"
#include "render/context.h"
#include "render/pabregistry.h"
#include "render/walker.h"
#include "richtext/loader.h"
#include "richtext/rtitemi.h"

namespace {

fuzzkit::NoteStore& TheStore() {
  static fuzzkit::NoteStore store("render");
  return store;
}

bool NameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == ':' || c == '.';
}

// "" when well formed, else what is wrong.
std::string CheckWellFormed(const std::string& x) {
  std::vector<std::string> open;
  size_t i = 0;
  auto reference = [&](size_t at) -> size_t {  // length of the reference at x[at] == '&', 0 when none
    size_t j = at + 1;
    if (j < x.size() && x[j] == '#') {
      ++j;
      const bool hex = j < x.size() && x[j] == 'x';
      if (hex) ++j;
      const size_t s = j;
      while (j < x.size() && (hex ? std::isxdigit(static_cast<unsigned char>(x[j])) : std::isdigit(static_cast<unsigned char>(x[j])))) ++j;
      return j > s && j < x.size() && x[j] == ';' ? j + 1 - at : 0;
    }
    const size_t s = j;
    while (j < x.size() && std::isalnum(static_cast<unsigned char>(x[j]))) ++j;
    return j > s && j < x.size() && x[j] == ';' ? j + 1 - at : 0;
  };
  while (i < x.size()) {
    const char c = x[i];
    if (c == '&') {
      const size_t n = reference(i);
      if (n == 0) return "bare & at " + std::to_string(i);
      i += n;
      continue;
    }
    if (c != '<') {
      if (c == '>') return "bare > at " + std::to_string(i);
      ++i;
      continue;
    }
    if (x.compare(i, 9, "<!DOCTYPE") == 0) {
      const size_t e = x.find('>', i);
      if (e == std::string::npos) return "open doctype";
      i = e + 1;
      continue;
    }
    if (x.compare(i, 4, "<!--") == 0) {
      const size_t e = x.find("-->", i + 4);
      if (e == std::string::npos) return "open comment";
      i = e + 3;
      continue;
    }
    const bool closing = i + 1 < x.size() && x[i + 1] == '/';
    size_t j = i + (closing ? 2 : 1);
    const size_t nameStart = j;
    while (j < x.size() && NameChar(x[j])) ++j;
    const std::string name = x.substr(nameStart, j - nameStart);
    if (name.empty()) return "raw < at " + std::to_string(i);
    if (closing) {
      if (j >= x.size() || x[j] != '>') return "bad close tag " + name;
      if (open.empty() || open.back() != name) return "misnested </" + name + "> at " + std::to_string(i);
      open.pop_back();
      i = j + 1;
      continue;
    }
    // Attributes.
    for (;;) {
      while (j < x.size() && x[j] == ' ') ++j;
      if (j >= x.size()) return "open tag " + name;
      if (x[j] == '>') {
        open.push_back(name);
        ++j;
        break;
      }
      if (x[j] == '/' && j + 1 < x.size() && x[j + 1] == '>') {
        j += 2;
        break;
      }
      const size_t a = j;
      while (j < x.size() && NameChar(x[j])) ++j;
      if (j == a || j >= x.size() || x[j] != '=') return "bad attribute in " + name + " at " + std::to_string(j);
      ++j;
      if (j >= x.size() || (x[j] != '"' && x[j] != '\'')) return "unquoted value in " + name;
      const char q = x[j++];
      while (j < x.size() && x[j] != q) {
        if (x[j] == '<') return "< in attribute of " + name;
        if (x[j] == '&') {
          const size_t n = reference(j);
          if (n == 0) return "bare & in attribute of " + name;
          j += n;
          continue;
        }
        ++j;
      }
      if (j >= x.size()) return "open attribute value in " + name;
      ++j;
      if (j < x.size() && x[j] != ' ' && x[j] != '>' && x[j] != '/') return "no blank after attribute in " + name;
    }
    i = j;
  }
  if (!open.empty()) return "unclosed <" + open.back() + ">";
  return {};
}

bool IsUtf8(const std::string& t) {
  const auto* p = reinterpret_cast<const unsigned char*>(t.data());
  for (size_t i = 0, n = t.size(); i < n;) {
    const unsigned c = p[i];
    size_t more;
    uint32_t cp;
    if (c < 0x80) more = 0, cp = c;
    else if (c >= 0xC2 && c <= 0xDF) more = 1, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) more = 2, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) more = 3, cp = c & 0x07;
    else return false;
    if (i + more >= n && more != 0) return false;
    for (size_t k = 1; k <= more; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if ((more == 2 && cp < 0x800) || (more == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += more + 1;
  }
  return true;
}

// The internal subset that declares the XHTML character entities, so that the parser reads the document without
// its DTD.
struct entity_row {
  const char* name;
  uint32_t code_point;
};
const entity_row kEntities[] = {
#include "render/entities.inc"
};
const std::string& EntityDeclarations() {
  static const std::string text = [] {
    std::string d = "<!DOCTYPE html [\n";
    for (const entity_row& e : kEntities)
      if (std::strcmp(e.name, "lt") != 0 && std::strcmp(e.name, "gt") != 0 && std::strcmp(e.name, "amp") != 0 &&
          std::strcmp(e.name, "quot") != 0 && std::strcmp(e.name, "apos") != 0)
        d += "<!ENTITY " + std::string(e.name) + " \"&#" + std::to_string(e.code_point) + ";\">\n";
    return d + "]>\n";
  }();
  return text;
}

void IgnoreXmlError(void*, const char*, ...) {}

// "" when the XML parser reads the document (its doctype replaced by the entity declarations), else its message.
std::string ParseXml(const std::string& document) {
  std::string text = document;
  if (text.compare(0, 9, "<!DOCTYPE") == 0) text.erase(0, text.find('>') + 1);
  text = EntityDeclarations() + text;
  xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "render.xhtml", "UTF-8",
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc != nullptr) {
    xmlFreeDoc(doc);
    return {};
  }
  const xmlError* e = xmlGetLastError();
  return e != nullptr && e->message != nullptr ? std::string(e->message) + " line " + std::to_string(e->line)
                                               : "not well formed";
}

NotesStatus AppendText(void* context, const char* text, uint32_t length) {
  static_cast<std::string*>(context)->append(text, length);
  return NOERROR;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzzkit::NoteStore& store = TheStore();
  if (store.note == NULLHANDLE) return 0;
  const uint8_t flags = data[0];
  const uint8_t more = (flags & 0x80) && size > 1 ? data[1] : 0;
  fuzzkit::StoreBody(store.note, data, size, (flags & 0x80) && size > 1 ? 2 : 1, TYPE_COMPOSITE);
  static const bool xmlReady = [] {
    xmlInitParser();
    xmlSetGenericErrorFunc(nullptr, &IgnoreXmlError);
    return true;
  }();
  (void)xmlReady;

  ZeltoRTItem item(store.session);
  item.db = store.db;
  item.note = store.note;
  item.item_name = ::strdup("Body");
  item.state->borrowed_handles = 1;
  item.state->loaded = LoadRecordList(&item, 0, NULLHANDLE, nullptr);
  if (item.state->loaded == nullptr) return 0;

  std::string options = (flags & 1) ? "Generation=Document" : "Generation=Fragment";
  if (flags & 2) options += " UsePTags=Yes";
  if (flags & 4) options += " MakeURLHotspots=Yes";
  options += (flags & 8) ? " MoveStylesInline=Yes" : " MoveStylesInline=No";
  if (flags & 16) options += " StandardFontTags=Yes";
  if (flags & 32) options += " RespectHiddenFormulas=Yes";
  if (flags & 64) options += " PreserveTabs=Yes";
  if (more & 1) options += " SectionsInCSS=Yes";
  if (more & 2) options += " TabbedTablesInCSS=Yes";
  if (more & 4) options += " DataImages=Max";
  if (more & 8) options += " CSSBorders=Yes";
  if (more & 16) options += " UseXMLEntities=Yes";
  if (more & 32) options += " CharsetNum=171";
  if (more & 64) options += " ExpandAll=Yes";
  if (more & 128) options += " UseJavaScript=Yes";
  options += " SkipPassthru=Yes";  // passthrough HTML reaches the output raw by design: the oracle reads it as text
  render_info* owned = nullptr;
  render_info* ri = nullptr;
  if (AcquireRenderContext(store.session, &owned, 0, "XHTML 1.0", options.c_str(), 0, nullptr, &ri) != 0) return 0;
  std::vector<char> buffer(kRenderOutputSize, '\0');
  const std::string start = "<html><head><title>t</title>";
  const bool document = (flags & 1) != 0;
  std::string prefix = document ? start : "<div>";
  std::memcpy(buffer.data(), prefix.data(), prefix.size());
  ri->settings.output_buffer = buffer.data();
  ri->run.streams.pos3 = buffer.data() + prefix.size();
  // The output streams into a string: no size limit.
  std::string out;
  ri->settings.flush_size = 16351;
  ri->settings.text_target = &AppendText;
  ri->settings.text_target_context = &out;
  ri->run.rt_item = &item;
  ri->run.current_node = item.state->loaded->first;
  cdrecord_info* last = ri->run.current_node;
  while (last != nullptr && last->next != nullptr) last = last->next;
  ri->run.end_node = last;
  CollectPABNodes(ri, ri->run.current_node);
  const NotesStatus status = PrXMLStr(ri, 0, 0, kWalkRenderAndFinish);
  out.append(buffer.data(), std::strlen(buffer.data()));
  ri->settings.text_target = nullptr;
  ri->settings.output_buffer = nullptr;
  ReleaseRenderContext(store.session, &owned);
  // A run stopped by a full buffer leaves its document open by design.
  if (status == ERR_MEMORY) return 0;
  if (!document) out += "</div>";
  std::string fault = CheckWellFormed(out);
  if (fault.empty() && !IsUtf8(out)) fault = "not UTF-8";
  if (fault.empty()) fault = ParseXml(out);
  if (!fault.empty()) {
    std::fprintf(stderr, "render_records: %s (status %u, options %s)\n%s\n", fault.c_str(), status, options.c_str(),
                 out.substr(0, 4000).c_str());
    std::abort();
  }
  return 0;
}
