// The renderer on outside records: the values are stored as the note's rich text, loaded, and rendered to XHTML.
// Input: byte 0 flags (bit 0 a full document, else a fragment; bit 1 paragraphs as p; bit 2 automatic links;
// bit 3 inline styles; bit 4 standard font tags; bit 5 hidden paragraphs respected; bit 6 preserved tabs), then
// values as chunks of [u16 length][bytes] (each without its type word).
//
// Oracle: whatever the records, the output is well-formed XML: every element closed in order, attribute values
// quoted, no raw "<" in text, and every "&" begins a character reference (named ones from the XHTML entity set).
// A broken oracle aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_store.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzzkit::NoteStore& store = TheStore();
  if (store.note == NULLHANDLE) return 0;
  const uint8_t flags = data[0];
  fuzzkit::StoreBody(store.note, data, size, 1, TYPE_COMPOSITE);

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
  ri->settings.flush_size = 0;  // everything stays in the buffer
  ri->run.rt_item = &item;
  ri->run.current_node = item.state->loaded->first;
  cdrecord_info* last = ri->run.current_node;
  while (last != nullptr && last->next != nullptr) last = last->next;
  ri->run.end_node = last;
  CollectPABNodes(ri, ri->run.current_node);
  const NotesStatus status = PrXMLStr(ri, 0, 0, kWalkRenderAndFinish);
  std::string out(buffer.data());
  ri->settings.output_buffer = nullptr;
  ReleaseRenderContext(store.session, &owned);
  // A run stopped by a full buffer leaves its document open by design.
  if (status == ERR_MEMORY) return 0;
  if (!document) out += "</div>";
  const std::string fault = CheckWellFormed(out);
  if (!fault.empty()) {
    std::fprintf(stderr, "render_records: %s (status %u, options %s)\n%s\n", fault.c_str(), status, options.c_str(),
                 out.substr(0, 4000).c_str());
    std::abort();
  }
  return 0;
}
