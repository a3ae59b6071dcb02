// Inside the platform: how the note store raises Extension Manager events, and the host's per-thread user.
#pragma once

#include <vector>

#include "platform/em/em.h"

namespace em {

// True when some handler is registered for the event (a cheap test before building a record).
bool Wanted(WORD eid);
// Calls the handlers registered for the event at that notification (EM_BEFORE or EM_AFTER), skipping those whose
// recursion id is on this thread's stack. Before: the first answer other than ERR_EM_CONTINUE, else
// ERR_EM_CONTINUE. After: ERR_EM_CONTINUE. The caller holds no platform lock.
NotesStatus Raise(WORD eid, WORD notification, NotesStatus status, const EMArgs& args);

// The registrations whose handler lies in the loaded module whose base address is given (dladdr's dli_fbase).
std::vector<HEMREGISTRATION> RegistrationsIn(const void* moduleBase);

// The user set for the calling thread with HostSetEffectiveUser, or null.
const char* EffectiveUser();

}  // namespace em
