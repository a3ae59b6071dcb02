// The export's hook table: the calls the exports make, by design, to the collections above them. The collection
// code fills `item_json` when the library is loaded and `collection_next_entry` when a collection is made. An entry
// left null: the item JSON answers 257 (no collections in the program), the thread map lists no entries.
#pragma once

#include <cstdint>

#include "platform/api.h"
#include "platform/records/types.h"

class LSXLsiSession;

// One entry of a collection as the thread map reads it.
struct threadmapentry_info {
  int32_t document;          // 1 for a document entry
  const char* title;         // the entry's title (null: none)
  UNIVERSALNOTEID unid;      // the note UNID of its link key
  uint16_t indent;           // view indent level
};

struct exporthooks_info {
  // The JSON of an open note's items ("*": all of them) as a pool text of the session (null when there is none);
  // *status gets a failure (263: no memory).
  char* (*item_json)(LSXLsiSession* session, NOTEHANDLE note, const char* itemNames, const char* options,
                     NotesStatus* status);
  // The collection's entries in order: the entry after `cursor` (the first for a null cursor) into *entry, and its
  // cursor; null at the end.
  const void* (*collection_next_entry)(void* collection, const void* cursor, threadmapentry_info* entry);
};

// Process-wide; filled by the collection code.
extern exporthooks_info export_hooks;
