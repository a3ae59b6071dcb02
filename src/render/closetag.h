// The pending close-tag stack of a render context. Every element a writer opens is closed through it: closing up
// to a tag pops and writes every tag above it first, and two guards keep a paragraph or list close from reaching
// through an open table cell, row or table.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/api.h"
#include "render/renderinfo.h"

constexpr size_t kCloseTagSize = 20;  // 19 characters and the terminator

// The block tags the close rules look for, as bits (ASCII case folded: "</TD>" is a cell close too), and the
// inline tags a text run closes (exactly as written).
enum : uint32_t {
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
  kCloseFont = 1u << 10,
  kCloseStrong = 1u << 11,
  kCloseB = 1u << 12,
  kCloseEm = 1u << 13,
  kCloseI = 1u << 14,
  kCloseU = 1u << 15,
  kCloseS = 1u << 16,
  kCloseStrike = 1u << 17,
  kCloseSup = 1u << 18,
  kCloseSub = 1u << 19,
  kCloseSpan = 1u << 20,
};
constexpr uint32_t kCloseInlineKinds = kCloseFont | kCloseStrong | kCloseB | kCloseEm | kCloseI | kCloseU | kCloseS |
                                       kCloseStrike | kCloseSup | kCloseSub;
// The kinds whose bit on a node means the node holds exactly that tag.
constexpr uint32_t kCloseExactKinds = kCloseInlineKinds | kCloseSpan;

// The first eight bytes of a tag as they lie in memory (zero after its end), as one number.
constexpr uint64_t CloseTagHead(std::string_view tag) {
  uint64_t w = 0;
  for (size_t i = 0; i < tag.size() && i < 8; ++i) {
    const int at = 8 * static_cast<int>(i);
    const int shift = std::endian::native == std::endian::little ? at : 56 - at;
    w |= static_cast<uint64_t>(static_cast<unsigned char>(tag[i])) << shift;
  }
  return w;
}

// The kind of a tag of at most eight bytes, given its head: the inline tags as they are, then the block tags with
// ASCII capitals folded, all eight bytes at once.
[[gnu::always_inline]] constexpr uint32_t CloseTagKindOfHead(uint64_t head) {
  switch (head) {
    case CloseTagHead("</font>"): return kCloseFont;
    case CloseTagHead("</b>"): return kCloseB;
    case CloseTagHead("</em>"): return kCloseEm;
    case CloseTagHead("</i>"): return kCloseI;
    case CloseTagHead("</u>"): return kCloseU;
    case CloseTagHead("</s>"): return kCloseS;
    case CloseTagHead("</sup>"): return kCloseSup;
    case CloseTagHead("</sub>"): return kCloseSub;
    case CloseTagHead("</span>"): return kCloseSpan;
    default: break;
  }
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  const uint64_t low7 = head & ~kHigh;
  const uint64_t atLeastA = low7 + (0x80 - 'A') * kOnes, pastZ = low7 + (0x80 - 'Z' - 1) * kOnes;
  const uint64_t capital = atLeastA & ~pastZ & ~head & kHigh;
  switch (head | (capital >> 2)) {
    case CloseTagHead("</td>"): return kCloseTd;
    case CloseTagHead("</th>"): return kCloseTh;
    case CloseTagHead("</tr>"): return kCloseTr;
    case CloseTagHead("</table>"): return kCloseTable;
    case CloseTagHead("</li>"): return kCloseLi;
    case CloseTagHead("</div>"): return kCloseDiv;
    case CloseTagHead("</p>"): return kCloseP;
    case CloseTagHead("</ul>"): return kCloseUl;
    case CloseTagHead("</ol>"): return kCloseOl;
    case CloseTagHead("</body>"): return kCloseBody;
    default: return 0;
  }
}

struct closetag_info {
  char tag[kCloseTagSize];  // zero after the tag
  uint64_t head;       // CloseTagHead(tag)
  uint16_t value;      // 0: none; collapsible sections keep their number with their "</div>"
  uint8_t length;      // of tag
  uint32_t kind;       // of tag
  uint32_t kinds;      // of tag and of every tag under it on the stack
  closetag_info* next;
};

// A tag to look for on the stack or to push: its length, head and kind, so that most nodes are told apart by one
// comparison of numbers. Made inline, a literal tag's key is worked out by the compiler.
struct closetag_key {
  const char* tag;
  uint64_t head;
  size_t length;
// GCC follows the loops past the end of a short literal tag on paths that cannot be taken and warns of them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
  [[gnu::always_inline]] explicit closetag_key(const char* t) : tag(t), head(0), length(0) {
    char first[8] = {};
    size_t k = 0;
    for (; k < sizeof first && t[k] != '\0'; ++k) first[k] = t[k];
    length = k;
    if (k == sizeof first && t[k] != '\0') length += std::strlen(t + k);
    std::memcpy(&head, first, sizeof head);
  }
  constexpr closetag_key(const char* t, uint64_t h, size_t n) : tag(t), head(h), length(n) {}
};

// The kind of a key's tag (0: none of the kinds).
[[gnu::always_inline]] constexpr uint32_t CloseTagKindOfKey(const closetag_key& k) {
  if (k.length <= 8) return CloseTagKindOfHead(k.head);
  if (k.length == 9 && k.tag[8] == '>') {
    constexpr uint64_t kStrong = CloseTagHead("</strong"), kStrike = CloseTagHead("</strike");
    if (k.head == kStrong) return kCloseStrong;
    if (k.head == kStrike) return kCloseStrike;
  }
  return 0;
}

// Whether the node holds the key's tag (strcmp's equality on the node's tag, which keeps 19 characters).
inline bool NodeHolds(const closetag_info* n, const closetag_key& k) {
  return n->head == k.head && n->length == k.length &&
         (k.length <= 8 || std::memcmp(n->tag + 8, k.tag + 8, k.length - 8) == 0);
}
#pragma GCC diagnostic pop

// A literal tag's key and kind, worked out when compiled (the calls that take a tag's text leave that to the
// optimiser, which may give up in a long writer).
struct closetag_literal {
  closetag_key key;
  uint32_t kind;
};
template <size_t N>
consteval closetag_literal CloseTagLiteral(const char (&t)[N]) {
  const closetag_key key(t, CloseTagHead(std::string_view(t, N - 1)), N - 1);
  return {key, CloseTagKindOfKey(key)};
}

// The bit of a close tag (0: none of them).
inline uint32_t CloseTagKind(const char* tag) { return tag == nullptr ? 0 : CloseTagKindOfKey(closetag_key(tag)); }

// Whether two tags are equal (strcmp's equality). Tags are short and most differ within the first three
// characters: a plain loop beats the library call.
inline bool SameTag(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// The forms of the calls below with the tag's key and its kind (0 may stand for any key's kind).
NotesStatus PushPendingCloseTagKey(render_info* ri, const closetag_key& key, uint32_t kind, uint16_t value);
int EmitPendingCloseTagsKey(render_info* ri, const closetag_key* target, uint32_t kind, int write, int requirePresent,
                            char* destination, int tableGuard, int listGuard);

// Pushes a close tag (cut to 19 characters) with its value. 0, or 263 when the node could not be allocated (the
// stack is then unchanged).
[[gnu::always_inline]] inline NotesStatus PushPendingCloseTag(render_info* ri, const char* tag, uint16_t value = 0) {
  if (ri == nullptr || tag == nullptr) return ERR_MEMORY;
  const closetag_key key(tag);
  return PushPendingCloseTagKey(ri, key, CloseTagKindOfKey(key), value);
}
// Output form: pops down to and including target (null: one node; not pending and !requirePresent: every node),
// writing each tag at the end of the output when write is set; with "AddNewlines=" on, block tags get CR LF after
// them. 1 when a node was popped, else 0. A tag the output cannot take stays out of the output; the node is still
// popped and the sink's status records the failure.
[[gnu::always_inline]] inline int EmitPendingCloseTags(render_info* ri, const char* target, int write,
                                                      int requirePresent, int tableGuard, int listGuard) {
  if (ri == nullptr) return 0;
  if (target == nullptr)
    return EmitPendingCloseTagsKey(ri, nullptr, 0, write, requirePresent, nullptr, tableGuard, listGuard);
  const closetag_key key(target);
  const uint32_t kind = CloseTagKindOfKey(key);
  return EmitPendingCloseTagsKey(ri, &key, kind, write, requirePresent, nullptr, tableGuard, listGuard);
}
// EmitPendingCloseTags(ri, tag, 1, 1, 0, 0) for a tag on top of the stack: pops the top node and writes its tag
// when the node holds the key (1), else leaves the stack as it is (0).
int EmitTopPendingCloseTag(render_info* ri, const closetag_key& key);
// Buffer form: the tags are appended to the terminated text at destination (no line ends); the caller advances.
int EmitPendingCloseTagsTo(render_info* ri, const char* target, int write, int requirePresent, char* destination,
                           int tableGuard, int listGuard);
// Pops every node above the stop node (by identity), appending its tag to the terminated destination text.
void DrainPendingCloseTags(render_info* ri, closetag_info* stop, char* destination);
// 1 when tag is pending (topOnly: on top of the stack).
// The form with the tag's key and kind.
[[gnu::always_inline]] inline int HasPendingCloseTagKey(const render_info* ri, const closetag_key& key, uint32_t kind,
                                                       int topOnly) {
  const auto* top = static_cast<const closetag_info*>(ri->run.pending_close_tags);
  if (top == nullptr) return 0;
  if (topOnly) return NodeHolds(top, key) ? 1 : 0;
  // A tag of a kind: pending only where the kind is; for the exact kinds, pending where it is.
  if (kind != 0 && (top->kinds & kind) == 0) return 0;
  if (kind & kCloseExactKinds) return 1;
  for (const closetag_info* n = top; n != nullptr; n = n->next)
    if (NodeHolds(n, key)) return 1;
  return 0;
}
[[gnu::always_inline]] inline int HasPendingCloseTag(const render_info* ri, const char* tag, int topOnly) {
  if (ri == nullptr || tag == nullptr) return 0;
  const closetag_key key(tag);
  return HasPendingCloseTagKey(ri, key, CloseTagKindOfKey(key), topOnly);
}
uint16_t GetPendingCloseTagValue(const render_info* ri, const char* tag, int topOnly);
// 1 when the nearest node holding tag or one of the others (null others ignored) holds tag.
[[gnu::always_inline]] inline int IsPendingCloseTagBefore(const render_info* ri, const char* tag,
                                                         const char* other1, const char* other2 = nullptr,
                                                         const char* other3 = nullptr) {
  if (ri == nullptr || tag == nullptr) return 0;
  const closetag_key key(tag);
  const closetag_key k1(other1 != nullptr ? other1 : tag), k2(other2 != nullptr ? other2 : tag),
      k3(other3 != nullptr ? other3 : tag);
  // A null other stands in as the tag itself, which the first test of each node has already answered.
  for (const closetag_info* n = static_cast<const closetag_info*>(ri->run.pending_close_tags); n != nullptr;
       n = n->next) {
    if (NodeHolds(n, key)) return 1;
    if (NodeHolds(n, k1) || NodeHolds(n, k2) || NodeHolds(n, k3)) return 0;
  }
  return 0;
}
// The calls above for a literal tag (no guards).
[[gnu::always_inline]] inline int HasPendingCloseTag(const render_info* ri, const closetag_literal& t, int topOnly) {
  return HasPendingCloseTagKey(ri, t.key, t.kind, topOnly);
}
[[gnu::always_inline]] inline int EmitPendingCloseTags(render_info* ri, const closetag_literal& t, int write,
                                                      int requirePresent) {
  return EmitPendingCloseTagsKey(ri, &t.key, t.kind, write, requirePresent, nullptr, 0, 0);
}
[[gnu::always_inline]] inline NotesStatus PushPendingCloseTag(render_info* ri, const closetag_literal& t,
                                                             uint16_t value = 0) {
  return PushPendingCloseTagKey(ri, t.key, t.kind, value);
}
// The tags of text runs.
inline constexpr closetag_literal kTagSpan = CloseTagLiteral("</span>"), kTagFont = CloseTagLiteral("</font>"),
                                  kTagB = CloseTagLiteral("</b>"), kTagStrong = CloseTagLiteral("</strong>"),
                                  kTagI = CloseTagLiteral("</i>"), kTagEm = CloseTagLiteral("</em>"),
                                  kTagU = CloseTagLiteral("</u>"), kTagS = CloseTagLiteral("</s>"),
                                  kTagStrike = CloseTagLiteral("</strike>"), kTagSup = CloseTagLiteral("</sup>"),
                                  kTagSub = CloseTagLiteral("</sub>");
// The top node, to hand to DrainPendingCloseTags later.
inline closetag_info* PendingCloseTagTop(const render_info* ri) {
  return static_cast<closetag_info*>(ri->run.pending_close_tags);
}
// Frees every node unwritten (the reset and cleanup).
void DiscardPendingCloseTags(render_info* ri);
