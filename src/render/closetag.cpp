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

bool Same(const char* a, const char* b) { return SameTag(a, b); }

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
    const bool stop = target == nullptr || Same(node->tag, target);
    FreeNode(ri, node);
    popped = 1;
    if (stop) break;
  }
  return popped;
}

}  // namespace

uint16_t CloseTagKind(const char* tag) {
  if (tag == nullptr || tag[0] != '<' || tag[1] != '/') return 0;
  // The name between "</" and ">", at most five letters, folded.
  char name[6];
  size_t k = 0;
  for (const char* p = tag + 2; *p != '>'; ++p) {
    if (*p == '\0' || k == 5) return 0;
    name[k++] = static_cast<char>(FoldAsciiCase(static_cast<unsigned char>(*p)));
  }
  if (tag[2 + k + 1] != '\0') return 0;
  const std::string_view n(name, k);
  if (n == "td") return kCloseTd;
  if (n == "th") return kCloseTh;
  if (n == "tr") return kCloseTr;
  if (n == "table") return kCloseTable;
  if (n == "li") return kCloseLi;
  if (n == "div") return kCloseDiv;
  if (n == "p") return kCloseP;
  if (n == "ul") return kCloseUl;
  if (n == "ol") return kCloseOl;
  if (n == "body") return kCloseBody;
  return 0;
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
  node->kind = CloseTagKind(node->tag);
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
  if (topOnly) return top != nullptr && Same(top->tag, tag) ? top->value : 0;
  for (const closetag_info* n = top; n != nullptr; n = n->next)
    if (Same(n->tag, tag) && n->value != 0) return n->value;
  return 0;
}

int IsPendingCloseTagBefore(const render_info* ri, const char* tag, const char* other1, const char* other2,
                            const char* other3) {
  if (ri == nullptr || tag == nullptr) return 0;
  for (const closetag_info* n = static_cast<const closetag_info*>(ri->run.pending_close_tags); n != nullptr;
       n = n->next) {
    if (Same(n->tag, tag)) return 1;
    for (const char* o : {other1, other2, other3})
      if (o != nullptr && Same(n->tag, o)) return 0;
  }
  return 0;
}

void DiscardPendingCloseTags(render_info* ri) {
  if (ri == nullptr) return;
  DrainPendingCloseTags(ri, nullptr, nullptr);
  FreeSpares(ri);
}
