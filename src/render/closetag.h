// The pending close-tag stack of a render context. Every element a writer opens is closed through it: closing up
// to a tag pops and writes every tag above it first, and two guards keep a paragraph or list close from reaching
// through an open table cell, row or table.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/api.h"
#include "render/renderinfo.h"

constexpr size_t kCloseTagSize = 20;  // 19 characters and the terminator

// The block tags the close rules look for, as bits (ASCII case folded: "</TD>" is a cell close too).
enum : uint16_t {
  kCloseTd = 1u << 0,
  kCloseTh = 1u << 1,
  kCloseTr = 1u << 2,
  kCloseTable = 1u << 3,
  kCloseLi = 1u << 4,
  kCloseDiv = 1u << 5,
  kCloseP = 1u << 6,
  kCloseUl = 1u << 7,
  kCloseOl = 1u << 8,
  kCloseBody = 1u << 9,
};
// The bit of a close tag (0: none of them).
uint16_t CloseTagKind(const char* tag);

struct closetag_info {
  char tag[kCloseTagSize];  // zero after the tag
  uint16_t value;      // 0: none; collapsible sections keep their number with their "</div>"
  uint8_t length;      // of tag
  uint16_t kind;       // CloseTagKind(tag)
  closetag_info* next;
};

// A tag to look for on the stack: its length and its first eight bytes as they lie in a node (zero after the
// end), so that most nodes are told apart by one comparison of numbers.
struct closetag_key {
  uint64_t head;
  size_t length;
  const char* rest;  // the bytes after the eighth (null for a tag of at most eight)
// GCC follows the loop past the end of a short literal tag on a path that cannot be taken and warns of it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
  explicit closetag_key(const char* t) : head(0), length(0), rest(nullptr) {
    char first[8] = {};
    size_t k = 0;
    for (; k < sizeof first && t[k] != '\0'; ++k) first[k] = t[k];
    length = k;
    if (k == sizeof first && t[k] != '\0') {
      rest = t + k;
      length += std::strlen(rest);
    }
    std::memcpy(&head, first, sizeof head);
  }
#pragma GCC diagnostic pop
};

// Whether the node holds the key's tag (strcmp's equality on the node's tag, which keeps 19 characters).
inline bool NodeHolds(const closetag_info* n, const closetag_key& k) {
  uint64_t head;
  std::memcpy(&head, n->tag, sizeof head);
  return head == k.head && n->length == k.length &&
         (k.rest == nullptr || std::memcmp(n->tag + 8, k.rest, k.length - 8) == 0);
}

// Whether two tags are equal (strcmp's equality). Tags are short and most differ within the first three
// characters: a plain loop beats the library call.
inline bool SameTag(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// Pushes a close tag (cut to 19 characters) with its value. 0, or 263 when the node could not be allocated (the
// stack is then unchanged).
NotesStatus PushPendingCloseTag(render_info* ri, const char* tag, uint16_t value = 0);
// Output form: pops down to and including target (null: one node; not pending and !requirePresent: every node),
// writing each tag at the end of the output when write is set; with "AddNewlines=" on, block tags get CR LF after
// them. 1 when a node was popped, else 0. A tag the output cannot take stays out of the output; the node is still
// popped and the sink's status records the failure.
int EmitPendingCloseTags(render_info* ri, const char* target, int write, int requirePresent, int tableGuard,
                         int listGuard);
// Buffer form: the tags are appended to the terminated text at destination (no line ends); the caller advances.
int EmitPendingCloseTagsTo(render_info* ri, const char* target, int write, int requirePresent, char* destination,
                           int tableGuard, int listGuard);
// Pops every node above the stop node (by identity), appending its tag to the terminated destination text.
void DrainPendingCloseTags(render_info* ri, closetag_info* stop, char* destination);
// 1 when tag is pending (topOnly: on top of the stack).
inline int HasPendingCloseTag(const render_info* ri, const char* tag, int topOnly) {
  if (ri == nullptr || tag == nullptr) return 0;
  const auto* top = static_cast<const closetag_info*>(ri->run.pending_close_tags);
  if (top == nullptr) return 0;
  const closetag_key key(tag);
  if (topOnly) return NodeHolds(top, key) ? 1 : 0;
  for (const closetag_info* n = top; n != nullptr; n = n->next)
    if (NodeHolds(n, key)) return 1;
  return 0;
}
uint16_t GetPendingCloseTagValue(const render_info* ri, const char* tag, int topOnly);
// 1 when the nearest node holding tag or one of the others (null others ignored) holds tag.
int IsPendingCloseTagBefore(const render_info* ri, const char* tag, const char* other1, const char* other2 = nullptr,
                            const char* other3 = nullptr);
// The top node, to hand to DrainPendingCloseTags later.
inline closetag_info* PendingCloseTagTop(const render_info* ri) {
  return static_cast<closetag_info*>(ri->run.pending_close_tags);
}
// Frees every node unwritten (the reset and cleanup).
void DiscardPendingCloseTags(render_info* ri);
