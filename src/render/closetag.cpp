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
bool Pending(const closetag_info* top, uint32_t kinds) { return top != nullptr && (top->kinds & kinds) != 0; }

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

constexpr uint32_t kCellOrTable = kCloseTd | kCloseTh | kCloseTr | kCloseTable;

// Steps 1 to 4: whether the close may go on.
bool MayClose(const render_info* ri, const closetag_key* target, uint32_t kind, int requirePresent, int tableGuard,
              int listGuard) {
  const closetag_info* top = static_cast<const closetag_info*>(ri->run.pending_close_tags);
  if (top == nullptr) return false;
  if (target == nullptr) return !requirePresent;
  if (requirePresent) {
    // A tag of a kind is pending only where its kind is; one of the exact kinds is pending where its kind is.
    if (kind != 0 && (top->kinds & kind) == 0) return false;
    if ((kind & kCloseExactKinds) == 0) {
      const closetag_info* n = top;
      while (n != nullptr && !NodeHolds(n, *target)) n = n->next;
      if (n == nullptr) return false;
    }
  }
  if (!tableGuard && !listGuard) return true;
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

int PopLoop(render_info* ri, const closetag_key* target, int write, char* destination) {
  int popped = 0;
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
    const bool stop = target == nullptr || NodeHolds(node, *target);
    FreeNode(ri, node);
    popped = 1;
    if (stop) break;
  }
  return popped;
}

}  // namespace

NotesStatus PushPendingCloseTagKey(render_info* ri, const closetag_key& key, uint32_t kind, uint16_t value) {
  closetag_info* node = Spares(ri);
  if (node != nullptr) {
    Spares(ri) = node->next;
  } else {
    node = static_cast<closetag_info*>(TrackedAlloc(ri->run.session, __LINE__, kLabel, sizeof(closetag_info), 1));
    if (node == nullptr) return ERR_MEMORY;
  }
  // strncpy's result: the tag cut to 19 characters, the rest of the field zero. A tag of at most eight bytes is
  // its head (which is zero after the tag).
  const size_t k = key.length < kCloseTagSize - 1 ? key.length : kCloseTagSize - 1;
  std::memset(node->tag, 0, kCloseTagSize);
  if (k <= sizeof key.head) std::memcpy(node->tag, &key.head, sizeof key.head);
  else std::memcpy(node->tag, key.tag, k);
  node->length = static_cast<uint8_t>(k);
  node->head = key.head;
  node->kind = kind;
  node->kinds = kind | (Top(ri) != nullptr ? Top(ri)->kinds : 0);
  node->value = value;
  node->next = Top(ri);
  Top(ri) = node;
  return NOERROR;
}

int EmitPendingCloseTagsKey(render_info* ri, const closetag_key* target, uint32_t kind, int write, int requirePresent,
                            char* destination, int tableGuard, int listGuard) {
  if (ri == nullptr || !MayClose(ri, target, kind, requirePresent, tableGuard, listGuard)) return 0;
  return PopLoop(ri, target, write, destination);
}

int EmitTopPendingCloseTag(render_info* ri, const closetag_key& key) {
  closetag_info* top = ri != nullptr ? Top(ri) : nullptr;
  if (top == nullptr || !NodeHolds(top, key)) return 0;
  // PopLoop's work for the one node.
  Top(ri) = top->next;
  RenderOutputAppend(ri, top->tag, top->length);
  if (AddNewlines(ri) && (top->kind & (kCloseTable | kCloseTr | kCloseBody | kCloseUl | kCloseOl | kCloseDiv | kCloseP)))
    RenderOutputAppend(ri, (ri->settings.option_flags1 & kOptAddNewlinesCRLF) ? "\r\n" : "\n");
  FreeNode(ri, top);
  return 1;
}

int EmitPendingCloseTagsTo(render_info* ri, const char* target, int write, int requirePresent, char* destination,
                           int tableGuard, int listGuard) {
  if (ri == nullptr) return 0;
  if (write && destination == nullptr) write = 0;
  static char discard[1];
  if (target == nullptr)
    return EmitPendingCloseTagsKey(ri, nullptr, 0, write, requirePresent, write ? destination : discard, tableGuard,
                                   listGuard);
  const closetag_key key(target);
  return EmitPendingCloseTagsKey(ri, &key, CloseTagKindOfKey(key), write, requirePresent,
                                 write ? destination : discard, tableGuard, listGuard);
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

void DiscardPendingCloseTags(render_info* ri) {
  if (ri == nullptr) return;
  DrainPendingCloseTags(ri, nullptr, nullptr);
  FreeSpares(ri);
}
