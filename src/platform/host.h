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

// ---- test hooks ----
// The next `count` platform memory allocations (NotesAllocHandle, NotesAllocMemoryBlock, NotesReallocHandle) fail
// with ERR_MEMORY; 0 clears the hook.
PLATFORM_API void HostFailNextAllocations(uint32_t count);
// Number of memory handles and memory blocks that are allocated and not yet freed.
PLATFORM_API uint32_t HostLiveMemoryHandles(void);

}  // extern "C"
