#include "render/closetag.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "render/output.h"
#include "session/lsxsessi.h"
#include "session/nocase.h"

namespace {

constexpr const char* kLabel = "closetag";

closetag_info*& Top(render_info* ri) { return reinterpret_cast<closetag_info*&>(ri->run.pending_close_tags); }

// Whether a pending node's tag is one of the kinds.
bool Pending(const closetag_info* top, uint16_t kinds) {
  for (const closetag_info* n = top; n != nullptr; n = n->next)
    if (n->kind & kinds) return true;
  return false;
}

closetag_info*& Spares(render_info* ri) { return reinterpret_cast<closetag_info*&>(ri->run.spare_close_tags); }

// A popped node is kept for the next push (tags come and go with every run and paragraph): the spares never
// outnumber the most tags that were pending at once. They are freed with the pending tags.
void FreeNode(render_info* ri, closetag_info* node) {
  node->next = Spares(ri);
  Spares(ri) = node;
}

void FreeSpares(render_info* ri) {
  while (closetag_info* n = Spares(ri)) {
    Spares(ri) = n->next;
    TrackedFree(ri->run.session, __LINE__, kLabel, n);
  }
}

bool AddNewlines(const render_info* ri) {
  return (ri->settings.option_flags1 & (kOptAddNewlinesCRLF | kOptAddNewlinesNL)) != 0;
}

constexpr uint16_t kCellOrTable = kCloseTd | kCloseTh | kCloseTr | kCloseTable;

// Steps 1 to 4: whether the close may go on.
bool MayClose(const render_info* ri, const char* target, int requirePresent, int tableGuard, int listGuard) {
  const closetag_info* top = static_cast<const closetag_info*>(ri->run.pending_close_tags);
  if (top == nullptr) return false;
  if (requirePresent && (target == nullptr || !HasPendingCloseTag(ri, target, 0))) return false;
  if (target == nullptr) return true;
  if (!tableGuard && !listGuard) return true;
  const uint16_t kind = CloseTagKind(target);
  if (tableGuard) {
    if (kind & (kCloseTd | kCloseTh)) {
      if (!Pending(top, kCloseTr | kCloseTable)) return false;
    } else if (kind == kCloseTr) {
      if (!Pending(top, kCloseTable)) return false;
    } else if (kind & (kCloseLi | kCloseDiv | kCloseP)) {
      if (!Pending(top, kCellOrTable)) return false;
    }
  }
  if (listGuard && (kind & (kCloseLi | kCloseUl | kCloseOl | kCloseDiv | kCloseP))) {
    // The target's kind is one of these names: a node of the same kind holds the target (case folded).
    for (const closetag_info* n = top; n != nullptr; n = n->next) {
      if (n->kind == kind) break;
      if (n->kind & kCellOrTable) return false;
    }
  }
  return true;
}

int PopLoop(render_info* ri, const char* target, int write, char* destination) {
  int popped = 0;
  const closetag_key key(target != nullptr ? target : "");
  for (;;) {
    closetag_info* node = Top(ri);
    if (node == nullptr) break;
    Top(ri) = node->next;
    if (write) {
      if (destination != nullptr) {
        std::strcat(destination, node->tag);
      } else {
        RenderOutputAppend(ri, node->tag, node->length);
        if (AddNewlines(ri) &&
            (node->kind & (kCloseTable | kCloseTr | kCloseBody | kCloseUl | kCloseOl | kCloseDiv | kCloseP)))
          RenderOutputAppend(ri, (ri->settings.option_flags1 & kOptAddNewlinesCRLF) ? "\r\n" : "\n");
      }
    }
    const bool stop = target == nullptr || NodeHolds(node, key);
    FreeNode(ri, node);
    popped = 1;
    if (stop) break;
  }
  return popped;
}

}  // namespace

namespace {

// Up to eight bytes of text as one number, the first in the lowest byte (zero past the end).
constexpr uint64_t TagWord(std::string_view text) {
  uint64_t w = 0;
  for (size_t i = 0; i < text.size() && i < 8; ++i)
    w |= static_cast<uint64_t>(static_cast<unsigned char>(text[i])) << (8 * i);
  return w;
}

// The kind of a close tag of at most eight bytes given as its TagWord: ASCII capitals are folded, all eight bytes
// at once.
uint16_t KindOfWord(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  const uint64_t low7 = w & ~kHigh;
  const uint64_t atLeastA = low7 + (0x80 - 'A') * kOnes, pastZ = low7 + (0x80 - 'Z' - 1) * kOnes;
  const uint64_t capital = atLeastA & ~pastZ & ~w & kHigh;
  switch (w | (capital >> 2)) {
    case TagWord("</td>"): return kCloseTd;
    case TagWord("</th>"): return kCloseTh;
    case TagWord("</tr>"): return kCloseTr;
    case TagWord("</table>"): return kCloseTable;
    case TagWord("</li>"): return kCloseLi;
    case TagWord("</div>"): return kCloseDiv;
    case TagWord("</p>"): return kCloseP;
    case TagWord("</ul>"): return kCloseUl;
    case TagWord("</ol>"): return kCloseOl;
    case TagWord("</body>"): return kCloseBody;
    default: return 0;
  }
}

}  // namespace

uint16_t CloseTagKind(const char* tag) {
  if (tag == nullptr) return 0;
  size_t k = 0;
  while (k < 9 && tag[k] != '\0') ++k;
  return k > 8 ? 0 : KindOfWord(TagWord(std::string_view(tag, k)));
}

NotesStatus PushPendingCloseTag(render_info* ri, const char* tag, uint16_t value) {
  if (ri == nullptr || tag == nullptr) return ERR_MEMORY;
  closetag_info* node = Spares(ri);
  if (node != nullptr) {
    Spares(ri) = node->next;
  } else {
    node = static_cast<closetag_info*>(TrackedAlloc(ri->run.session, __LINE__, kLabel, sizeof(closetag_info), 1));
    if (node == nullptr) return ERR_MEMORY;
  }
  // strncpy's result (the tag cut to 19 characters, the rest of the field zero) without the library call.
  size_t k = 0;
  for (; k < kCloseTagSize - 1 && tag[k] != '\0'; ++k) node->tag[k] = tag[k];
  node->length = static_cast<uint8_t>(k);
  for (; k < kCloseTagSize; ++k) node->tag[k] = '\0';
  node->value = value;
  node->kind = node->length <= 8 ? KindOfWord(TagWord(std::string_view(node->tag, node->length))) : 0;
  node->next = Top(ri);
  Top(ri) = node;
  return NOERROR;
}

int EmitPendingCloseTags(render_info* ri, const char* target, int write, int requirePresent, int tableGuard,
                         int listGuard) {
  if (ri == nullptr || !MayClose(ri, target, requirePresent, tableGuard, listGuard)) return 0;
  return PopLoop(ri, target, write, nullptr);
}

int EmitPendingCloseTagsTo(render_info* ri, const char* target, int write, int requirePresent, char* destination,
                           int tableGuard, int listGuard) {
  if (ri == nullptr || !MayClose(ri, target, requirePresent, tableGuard, listGuard)) return 0;
  if (write && destination == nullptr) write = 0;
  static char discard[1];
  return PopLoop(ri, target, write, write ? destination : discard);
}

void DrainPendingCloseTags(render_info* ri, closetag_info* stop, char* destination) {
  if (ri == nullptr) return;
  while (Top(ri) != nullptr && Top(ri) != stop) {
    closetag_info* node = Top(ri);
    Top(ri) = node->next;
    if (destination != nullptr) std::strcat(destination, node->tag);
    FreeNode(ri, node);
  }
}

uint16_t GetPendingCloseTagValue(const render_info* ri, const char* tag, int topOnly) {
  if (ri == nullptr || tag == nullptr) return 0;
  const closetag_info* top = static_cast<const closetag_info*>(ri->run.pending_close_tags);
  const closetag_key key(tag);
  if (topOnly) return top != nullptr && NodeHolds(top, key) ? top->value : 0;
  for (const closetag_info* n = top; n != nullptr; n = n->next)
    if (NodeHolds(n, key) && n->value != 0) return n->value;
  return 0;
}

int IsPendingCloseTagBefore(const render_info* ri, const char* tag, const char* other1, const char* other2,
                            const char* other3) {
  if (ri == nullptr || tag == nullptr) return 0;
  const closetag_info* top = static_cast<const closetag_info*>(ri->run.pending_close_tags);
  if (top == nullptr) return 0;
  const closetag_key key(tag);
  // The others given (null ones are left out) as keys.
  const char* given[3] = {other1, other2, other3};
  closetag_key others[3] = {closetag_key(""), closetag_key(""), closetag_key("")};
  int count = 0;
  for (const char* o : given)
    if (o != nullptr) others[count++] = closetag_key(o);
  for (const closetag_info* n = top; n != nullptr; n = n->next) {
    if (NodeHolds(n, key)) return 1;
    for (int i = 0; i < count; ++i)
      if (NodeHolds(n, others[i])) return 0;
  }
  return 0;
}

void DiscardPendingCloseTags(render_info* ri) {
  if (ri == nullptr) return;
  DrainPendingCloseTags(ri, nullptr, nullptr);
  FreeSpares(ri);
}
