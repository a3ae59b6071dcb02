// Declaration texts (a style attribute, a rule's block) split into name and value pairs.
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "session/cssmodel.h"
#include "session/nocase.h"

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Half-open byte offsets into the split text, usable only next to that text: in "color: red;" the
// name runs from 0 to 5 and the value from 7 to 10.
struct Piece {
  uint32_t name, name_end, value, value_end;
};

// The declarations of a declaration text in order, duplicates included.
std::vector<Piece> SplitDeclarations(const char* text, uint32_t length) {
  std::vector<Piece> pieces;
  uint32_t at = 0;
  while (at < length) {
    // One piece, up to a semicolon outside quotes and parentheses (an address in url(...) may hold one).
    uint32_t end = at;
    char quote = 0;
    uint32_t depth = 0;
    for (; end < length; ++end) {
      const char c = text[end];
      if (c == '\0') break;
      // Inside quotes only the same mark counts, so an apostrophe between double quotes changes
      // nothing. A quote or parenthesis left open makes the rest of the text one piece.
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')') {
        // A stray closing parenthesis is ignored, as the unsigned depth would wrap below 0 and
        // hide the semicolons after it.
        if (depth > 0) --depth;
      } else if (c == ';' && depth == 0) {
        break;
      }
    }
    uint32_t n = at;
    while (n < end && IsSpace(text[n])) ++n;
    // The first colon separates name and value; later ones, as in "background: url(a:b)", stay in
    // the value.
    const void* colonAt = std::memchr(text + n, ':', end - n);
    if (n == end) {
      // an empty piece (";;" or a trailing blank) is passed over
    } else if (colonAt == nullptr) {
      break;
    } else {
      const uint32_t colon = static_cast<uint32_t>(static_cast<const char*>(colonAt) - text);
      uint32_t nameEnd = colon;
      while (nameEnd > n && IsSpace(text[nameEnd - 1])) --nameEnd;
      uint32_t v = colon + 1;
      while (v < end && IsSpace(text[v])) ++v;
      uint32_t vEnd = end;
      while (vEnd > v && IsSpace(text[vEnd - 1])) --vEnd;
      // A piece without a name, such as ": red", is dropped, while an empty value is kept with v
      // equal to vEnd.
      if (nameEnd > n) pieces.push_back({n, nameEnd, v, vEnd});
    }
    if (end >= length || text[end] == '\0') break;
    at = end + 1;
  }
  return pieces;
}

}  // namespace

cssdeclarations_info* ParseCssDeclarations(const char* text, uint32_t length) {
  if (text == nullptr || length == 0) return nullptr;
  const std::vector<Piece> pieces = SplitDeclarations(text, length);
  if (pieces.empty()) return nullptr;
  size_t bytes = 0;
  // Two terminators per piece: "color: red" takes 5 + 3 + 2 = 10 bytes. Duplicates are counted
  // too, since they are copied before they are dropped.
  for (const Piece& p : pieces) bytes += (p.name_end - p.name) + (p.value_end - p.value) + 2;
  auto* d = static_cast<cssdeclarations_info*>(std::calloc(1, sizeof(cssdeclarations_info)));
  if (d == nullptr) return nullptr;
  d->items = static_cast<cssdeclaration_info*>(std::calloc(pieces.size(), sizeof(cssdeclaration_info)));
  d->storage = static_cast<char*>(std::malloc(bytes));
  if (d->items == nullptr || d->storage == nullptr) {
    // The zeroed struct holds null for whichever allocation failed, so the common release function
    // copes with the half-built result.
    FreeCssDeclarations(d);
    return nullptr;
  }
  char* out = d->storage;
  uint32_t count = 0;
  std::vector<cssdeclaration_info> sorted(pieces.size());
  for (const Piece& p : pieces) {
    cssdeclaration_info& item = sorted[count++];
    item.name = out;
    std::memcpy(out, text + p.name, p.name_end - p.name);
    out += p.name_end - p.name;
    *out++ = '\0';
    item.value = out;
    std::memcpy(out, text + p.value, p.value_end - p.value);
    out += p.value_end - p.value;
    *out++ = '\0';
  }
  // Sorted by name, the first declaration of a name kept.
  std::stable_sort(sorted.begin(), sorted.end(), [](const cssdeclaration_info& a, const cssdeclaration_info& b) {
    return NoCaseCmp(a.name, b.name) < 0;
  });
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // Equal names are neighbours now, and the stable sort left them in text order, so
    // "color:red;COLOR:blue" keeps red.
    if (kept > 0 && NoCaseCmp(d->items[kept - 1].name, sorted[i].name) == 0) continue;
    d->items[kept++] = sorted[i];
  }
  d->count = kept;
  return d;
}

// Each match overwrites value, so the last one stands; without a match value is left untouched.
bool LastCssDeclaration(const char* text, const char* name, std::string& value) {
  if (text == nullptr || name == nullptr) return false;
  const size_t nameLength = std::strlen(name);
  bool found = false;
  for (const Piece& p : SplitDeclarations(text, static_cast<uint32_t>(std::strlen(text)))) {
    if (p.name_end - p.name != nameLength || NoCaseCmpN(text + p.name, name, nameLength) != 0) continue;
    if (p.value_end == p.value) continue;  // an empty value is no declaration
    value.assign(text + p.value, p.value_end - p.value);
    found = true;
  }
  return found;
}

// The names and values of the items point into storage, so they all end here together.
void FreeCssDeclarations(cssdeclarations_info* d) {
  if (d == nullptr) return;
  std::free(d->items);
  std::free(d->storage);
  std::free(d);
}

// Binary search, which relies on the order and the unique names made by ParseCssDeclarations with
// the same comparison. The result points into d and ends with it.
const cssdeclaration_info* FindCssDeclaration(const cssdeclarations_info* d, const char* name) {
  if (d == nullptr || name == nullptr) return nullptr;
  uint32_t lo = 0, hi = d->count;
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    const int c = NoCaseCmp(d->items[mid].name, name);
    if (c == 0) return &d->items[mid];
    if (c < 0) lo = mid + 1;
    else hi = mid;
  }
  return nullptr;
}
