// Small helpers shared by the table, list and section conversions of the HTML import: element tests on the parsed
// tree, a CSS lookup with both sheets, and the records they link at the import's cursor.
#pragma once

#include <strings.h>

#include <cstdint>
#include <string>

#include "import/csscascade.h"
#include "import/htmlimport.h"
#include "import/treequery.h"
#include "platform/records/le.h"
#include "richtext/cdlist.h"
#include "session/nocase.h"

namespace structimport {

constexpr uint16_t kSigParagraph = 0x81;
constexpr uint16_t kSigPabReference = 0x83;
constexpr uint16_t kSigPabDefinition = 0xFF82;

// A start tag of the name (case ignored).
inline bool Is(const htmlnode_info* n, const char* name) {
  return n != nullptr && n->element != nullptr && (n->type == kHtmlStartTag || n->type == kHtmlStartEndTag) &&
         NoCaseCmp(n->element, name) == 0;
}
inline bool IsCell(const htmlnode_info* n) { return Is(n, "td") || Is(n, "th"); }
// The first element among n and its following siblings.
inline htmlnode_info* FirstElement(htmlnode_info* n) {
  for (; n != nullptr; n = n->next)
    if (n->element != nullptr) return n;
  return nullptr;
}
inline htmlnode_info* FirstChildElement(htmlnode_info* n) {
  return n != nullptr ? FirstElement(n->first_child) : nullptr;
}
inline const char* Attr(const htmlnode_info* n, const char* name) { return GetAttributeValue(n, name); }

// A CSS property of the element (inline style, then the sheets, unless sheets is false); false when absent.
inline bool Css(htmlimport_info* info, htmlnode_info* element, const char* name, std::string& out,
                bool sheets = true) {
  out.clear();
  if (element == nullptr) return false;
  int owned = 0;
  const char* v = GetCssProperty(element, name, &owned, sheets ? info->style_sheet : nullptr,
                                 sheets ? info->style_sheet2 : nullptr);
  if (v == nullptr) return false;
  out = v;
  if (owned) FreeCssValue(v);
  return true;
}

// Keeps the first failing status of a record operation (it ends the import).
inline void Keep(htmlimport_info* info, NotesStatus s) {
  if (s != 0 && info->status == 0) info->status = s;
}

// The node after which the next record goes (the newest record when the cursor stands at the end).
inline cdrecord_info* InsertPoint(htmlimport_info* info) {
  if (info->records.insertion != nullptr) return info->records.insertion;
  cdrecord_info* t = info->records.tail;
  while (t != nullptr && t->next != nullptr) t = t->next;
  info->records.tail = t;
  return t;
}

inline NotesStatus Append(htmlimport_info* info, const void* record, uint16_t signature, uint32_t length) {
  return AppendRecordNode(record, signature, length, &info->records);
}
inline NotesStatus AppendParagraph(htmlimport_info* info) {
  const uint8_t r[2] = {kSigParagraph, 2};
  return Append(info, r, kSigParagraph, 2);
}
inline NotesStatus AppendReference(htmlimport_info* info, uint16_t id) {
  uint8_t r[4] = {kSigPabReference, 4, 0, 0};
  le::PutU16(r, 2, id);
  return Append(info, r, kSigPabReference, 4);
}

}  // namespace structimport
