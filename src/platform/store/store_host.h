// Host-side API of the note store: what a host process or a test uses around the library. The library itself
// never calls these.
#pragma once

#include "platform/api.h"
#include "platform/records/types.h"

extern "C" {

// Creates a new, empty database file at path (relative to the data directory, or absolute), with its title and
// replica id (null: a fresh one). Missing parent folders are created. ERR_DB_EXISTS when a file is already there.
PLATFORM_API NotesStatus PlatformCreateDatabase(const char* path, const char* title, const TIMEDATE* replicaId);

// Test hook: called at named points inside the store's write transactions, with the transaction open:
// "update:note-written" (note row written, items not yet), "update:items-written" (all rows written, before the
// commit), "delete:rows-deleted". Null removes the hook. A test kills its child process from here.
using PlatformStoreHook = void (*)(const char* point, void* context);
PLATFORM_API void PlatformSetStoreHook(PlatformStoreHook hook, void* context);

// Number of database and note handles open in this process.
PLATFORM_API uint32_t PlatformOpenStoreHandles(void);

}  // extern "C"
