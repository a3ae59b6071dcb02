// Services of the operating system that add-ins and the library rely on: the host's module file name, process and
// thread ids, a named mutex shared between processes, the temporary directory and files, and the path form.
#pragma once

#include "platform/api.h"

// ---- the named mutex ----
// One mutex per name in the whole machine (for the user): processes and threads that create the same name share
// it. Ownership is per thread and counted (the owner may wait again; each wait is matched by a release). A thread
// that ends, or a process that dies, while owning the mutex abandons it: the next wait reports kKernelWaitAbandoned
// and owns it, and the waits after that see a free mutex again.
//
// Built from a robust, process-shared pthread mutex in a POSIX shared-memory object "/zelto-mutex.<name>" and two
// companion files in /dev/shm (else /tmp), "zelto-mutex.<name>.lock" and ".guard", all of mode 0600. A process
// with an open handle holds a shared flock on the .lock file; a create that can take it exclusively knows that no
// handle exists anywhere and makes the mutex anew. Creates are serialised by an exclusive flock on the .guard file.
// The kernel drops both locks of a process that dies, so nothing stays stale. The close of the last handle anywhere
// removes the object and both files (also when it comes from a library's destructor at the process's exit).
using KERNELMUTEX = uint32_t;

enum KernelWaitResult : WORD {
  kKernelWaitAcquired = 0,
  kKernelWaitTimeout = 1,
  kKernelWaitAbandoned = 2,
  kKernelWaitFailed = 3,
};

// Waits without a time limit.
constexpr DWORD kKernelInfinite = 0xFFFFFFFFu;

// Test hook: the environment variable ZELTO_MUTEX_SCOPE (a valid name of at most 64 characters), read once per
// process, puts every name of the process into that scope: processes of one scope share their mutexes, and no
// mutex of one scope is one of another. Unset: the machine's one scope.

// Longest mutex name.
constexpr WORD kKernelMaxMutexName = 200;

extern "C" {

// The full file name of the host's main module: environment variable ZELTO_PROCESS_IMAGE when set and not empty,
// else the target of /proc/self/exe. Copied into buffer (always terminated); the length, 0 when it cannot be read
// or does not fit.
PLATFORM_API WORD KernelGetModuleFileName(char* buffer, WORD size);
// getpid() and gettid().
PLATFORM_API DWORD KernelGetProcessId(void);
PLATFORM_API DWORD KernelGetThreadId(void);

// Creates the mutex of that name, or opens it when a handle of it exists anywhere. *created (may be null) is 1 when
// it was newly made and the calling thread took it; that needs initialOwner, and a successful try of the lock, so
// that two creators never both own it. With initialOwner 0 a new mutex is made free and *created is 1 as well.
// When the mutex existed, initialOwner is ignored: the caller waits for it. Names hold only ASCII letters, digits,
// "_", "-" and "." (at most kKernelMaxMutexName); any other name gives ERR_BAD_NAME. ERR_IO when the shared objects
// cannot be made or belong to another user.
PLATFORM_API NotesStatus KernelMutexCreate(const char* name, BOOL initialOwner, BOOL* created, KERNELMUTEX* mutex);
// KernelMutexCreate that waits at most milliseconds (kKernelInfinite: no limit) for another process making its first
// handle of the name or closing its last: ERR_TIMED_OUT, with nothing made, when that process held on longer (a
// process stopped in the middle, say).
PLATFORM_API NotesStatus KernelMutexCreateWithin(const char* name, BOOL initialOwner, BOOL* created,
                                                 KERNELMUTEX* mutex, DWORD milliseconds);
// Waits at most milliseconds (0: only tries; kKernelInfinite: no limit) for the calling thread to own the mutex.
PLATFORM_API KernelWaitResult KernelMutexWait(KERNELMUTEX mutex, DWORD milliseconds);
// Test hook: the number of KernelMutexCreate calls this process made with a valid name.
PLATFORM_API uint32_t KernelMutexCreateCount(void);
// Gives back one ownership. ERR_BAD_ARGUMENT, with nothing changed, when the calling thread does not own the mutex.
PLATFORM_API NotesStatus KernelMutexRelease(KERNELMUTEX mutex);
// Closes the handle. An ownership the calling thread still holds is kept: the mutex stays owned until that thread
// ends, which abandons it.
PLATFORM_API NotesStatus KernelMutexClose(KERNELMUTEX mutex);

// ---- temporary files and paths ----
// The temporary directory with a trailing "/": $TMPDIR when set and not empty, else "/tmp/". The length, 0 when
// it does not fit.
PLATFORM_API WORD KernelGetTempPath(char* buffer, WORD size);
// Creates a new, empty file of mode 0600 that no one else made (mkstemp): directory (null or "": the temporary
// directory) + prefix + six random characters + suffix (may be null). Its path goes into path (at most size-1
// bytes). With fd null the file is closed; else *fd is the open descriptor (read and write, close-on-exec), which
// the caller closes. ERR_BAD_NAME for a prefix or suffix with "/"; ERR_BUFFER_SMALL when the path does not fit;
// ERR_IO when the file cannot be made.
PLATFORM_API NotesStatus KernelCreateTempFile(const char* directory, const char* prefix, const char* suffix,
                                              char* path, WORD size, int* fd);
// Creates a new directory of mode 0700 in the temporary directory: prefix + six random characters.
PLATFORM_API NotesStatus KernelCreateTempDirectory(const char* prefix, char* path, WORD size);
// The path as this system writes it: a leading "c:\temp\" (any case, "\" or "/") becomes the temporary directory,
// and every "\" becomes "/". ERR_BUFFER_SMALL when it does not fit.
PLATFORM_API NotesStatus KernelPortablePath(const char* path, char* out, WORD size);

}  // extern "C"
