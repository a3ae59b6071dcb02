// Host-side API of the platform core: what the host process (or a test) sets up around the library.
// The library itself never calls these; the example program, the test host and the tests do.
// Other platform modules put their own host hooks in their own headers.
#pragma once

#include "platform/api.h"

extern "C" {

// ---- notes.ini and the data directory ----
// notes.ini is found through the environment variable ZELTO_INI, else ./notes.ini. HostSetIniPath overrides both
// (null returns to the environment) and reloads at once. The data directory is notes.ini's "Directory=" setting,
// else the folder that holds notes.ini. Paths are copied into buffer (always terminated); the result is the length,
// 0 when the buffer is too small.
PLATFORM_API NotesStatus HostSetIniPath(const char* path);
PLATFORM_API uint16_t HostGetIniPath(char* buffer, uint16_t size);
PLATFORM_API uint16_t HostGetDataDirectory(char* buffer, uint16_t size);

// ---- host message routine ----
// The routine that NotesGetMessageHandler(3) hands out; null removes it.
PLATFORM_API void HostSetMessageRoutine(NotesMessageRoutine routine);

// ---- log ----
// Every log line (without the date and time prefix, with the status text appended) is also passed to the sink,
// in the order written. Null removes the sink. The sink is called under the log's lock: it must not log.
using HostLogSink = void (*)(const char* line, void* context);
PLATFORM_API void HostSetLogSink(HostLogSink sink, void* context);
// Echo of every log line to stderr: 1 on, 0 off, -1 back to notes.ini "LogToStderr=" (the default).
PLATFORM_API void HostSetLogEcho(int mode);
// Path of the log file now in use (notes.ini "LogFile=", default log.txt in the data directory).
PLATFORM_API uint16_t HostGetLogPath(char* buffer, uint16_t size);

// ---- add-ins and the Extension Manager ----
// Loads the add-in libraries that notes.ini "HostAddins=" lists (separated by "," or ";"; blanks around a name are
// dropped), in that order, and calls each one's exported MainEntryPoint once, logging its status. A name with a
// "/" is a path (a relative one is taken from the folder of notes.ini), a bare name is searched for as the dynamic
// loader does. A library's constructor is its attach. Libraries already loaded are not loaded again. loaded (may
// be null) receives the number of libraries loaded by this call. The first failure is returned
// (ERR_FILE_OPEN: the library cannot be loaded; ERR_NOT_FOUND: it has no MainEntryPoint, and it is unloaded);
// the others are loaded all the same. A non-zero status of MainEntryPoint is logged, not returned: the add-in
// stays loaded with whatever it registered.
PLATFORM_API NotesStatus HostLoadAddins(uint32_t* loaded);
// Unloads the loaded add-ins in the reverse order (a library's destructor is its detach). Handlers an add-in left
// registered are deregistered after it is unloaded, with a log line. Call it when no other thread of the host
// makes note operations any more.
PLATFORM_API NotesStatus HostUnloadAddins(void);
// Number of hook registrations now in force.
PLATFORM_API uint32_t HostHookRegistrations(void);
// Test hook: the nth NotesRegisterHook call from now (1: the next one) fails with status, registering nothing.
// A status of 0 clears the hook.
PLATFORM_API void HostFailRegistration(uint32_t nth, NotesStatus status);

// ---- the user and the task ----
// The user the calling thread's operations run for: NotesGetUserName answers it, and the Extension Manager's
// event records carry it. Null or "" returns the thread to notes.ini "UserName=". ERR_BAD_ARGUMENT for a name of
// kMaxHostUserName bytes or more.
constexpr uint16_t kMaxHostUserName = 256;
PLATFORM_API NotesStatus HostSetEffectiveUser(const char* name);
// Asks the host task to stop (1) or lets it go on (0): NotesTaskShouldStop answers it, in every thread.
PLATFORM_API void HostRequestTaskStop(BOOL stop);

// ---- picture sizes of addresses ----
// The routine GetImageSizeFromURL (platform/assist/imagesize.h) asks for the pixel size of the picture at an address:
// it returns non-zero and fills both sides when it can tell them. Null removes it; without one every size stays 0
// (the library fetches nothing itself). The routine is called on the importing thread and must not call back into
// the library.
using HostImageSizeReader = int (*)(const char* url, uint32_t* width, uint32_t* height, void* context);
PLATFORM_API void HostSetImageSizeReader(HostImageSizeReader reader, void* context);

// ---- test hooks ----
// The next `count` platform memory allocations (NotesAllocHandle, NotesAllocMemoryBlock, NotesReallocHandle) fail
// with ERR_MEMORY; 0 clears the hook.
PLATFORM_API void HostFailNextAllocations(uint32_t count);
// From now on those allocations fail with ERR_MEMORY where the memory handles and blocks alive would come to more
// than `bytes`, as when the process runs out of memory; 0 lifts the limit.
PLATFORM_API void HostLimitMemory(uint64_t bytes);
// Bytes of the memory handles and blocks alive.
PLATFORM_API uint64_t HostLiveMemoryBytes(void);
// Number of memory handles and memory blocks that are allocated and not yet freed.
PLATFORM_API uint32_t HostLiveMemoryHandles(void);
// Bytes of kept memory (PlatformFreeHandlesTogether) the process holds for its next use.
PLATFORM_API uint64_t HostKeptMemory(void);

}  // extern "C"
