#include "render/closetag.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <initializer_list>

#include "render/output.h"
#include "session/lsxsessi.h"
#include "session/nocase.h"

namespace {

constexpr const char* kLabel = "closetag";

closetag_info*& Top(render_info* ri) { return reinterpret_cast<closetag_info*&>(ri->run.pending_close_tags); }

bool Same(const char* a, const char* b) { return SameTag(a, b); }

bool AnyNoCase(const char* tag, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (EqualsNoCase(tag, n)) return true;
  return false;
}

bool Pending(const closetag_info* top, std::initializer_list<const char*> names) {
  for (const closetag_info* n = top; n != nullptr; n = n->next)
    if (AnyNoCase(n->tag, names)) return true;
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

// Steps 1 to 4: whether the close may go on.
bool MayClose(const render_info* ri, const char* target, int requirePresent, int tableGuard, int listGuard) {
  const closetag_info* top = static_cast<const closetag_info*>(ri->run.pending_close_tags);
  if (top == nullptr) return false;
  if (requirePresent && (target == nullptr || !HasPendingCloseTag(ri, target, 0))) return false;
  if (target == nullptr) return true;
  if (tableGuard) {
    if (AnyNoCase(target, {"</td>", "</th>"})) {
      if (!Pending(top, {"</tr>", "</table>"})) return false;
    } else if (EqualsNoCase(target, "</tr>")) {
      if (!Pending(top, {"</table>"})) return false;
    } else if (AnyNoCase(target, {"</li>", "</div>", "</p>"})) {
      if (!Pending(top, {"</td>", "</th>", "</tr>", "</table>"})) return false;
    }
  }
  if (listGuard && AnyNoCase(target, {"</li>", "</ul>", "</ol>", "</div>", "</p>"})) {
    for (const closetag_info* n = top; n != nullptr; n = n->next) {
      if (EqualsNoCase(n->tag, target)) break;
      if (AnyNoCase(n->tag, {"</td>", "</th>", "</tr>", "</table>"})) return false;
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
        RenderOutputAppend(ri, node->tag);
        if (AddNewlines(ri) &&
            AnyNoCase(node->tag, {"</table>", "</tr>", "</body>", "</ul>", "</ol>", "</div>", "</p>"}))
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
  for (; k < kCloseTagSize; ++k) node->tag[k] = '\0';
  node->value = value;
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
