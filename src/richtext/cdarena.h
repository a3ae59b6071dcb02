// Lists that own their arena chunks (internal to the library, not installed).
//
// While the loader reads a large item, the nodes and side records it makes are carved out of arena chunks of the
// list's own (no other block shares them). FreeRecordNodes then gives those chunks back at once, without reading
// every node again, as long as nothing has changed what the list holds since it was read: no block of its chunks
// freed or lent, no node linked in or out through the list functions, its head and last node as they were, and no
// node owning memory of the general heap. Otherwise the list is freed node by node, as any other.
#pragma once

#include "richtext/cdlist.h"

// Opens the carving of `list`'s blocks into chunks of its own on the calling thread; false (nothing done) when the
// thread is carving for a list already.
bool BeginListChunks(cdlist_info* list);
// Closes it: from now on the list owns the chunks carved since BeginListChunks (its head and last node as they are
// now).
void EndListChunks(cdlist_info* list);
// A node of the list being read owns memory of the general heap (a record copy, a converted text): the list is
// freed node by node.
void NoteListHeapMemory();

// BeginListChunks .. EndListChunks over a scope, when `own` holds.
class ListChunksScope {
 public:
  ListChunksScope(cdlist_info* list, bool own) : list_(own && BeginListChunks(list) ? list : nullptr) {}
  ~ListChunksScope() {
    if (list_ != nullptr) EndListChunks(list_);
  }
  ListChunksScope(const ListChunksScope&) = delete;
  ListChunksScope& operator=(const ListChunksScope&) = delete;

 private:
  cdlist_info* list_;
};
