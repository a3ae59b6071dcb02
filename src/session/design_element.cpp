// Creating design elements through the session. The element builder is not part of this build yet: the call answers
// 257 in the session's own error, returns null and says so once in the log.
#include <atomic>

#include "session/log.h"
#include "session/lsxsessi.h"

namespace {
std::atomic<bool> g_logged{false};
}  // namespace

ZeltoRTItem* LSXLsiSession::CreateDesignElement(const char* /*kind*/, const char* /*server*/,
                                                const char* /*database*/, const char* /*name*/,
                                                const char* /*options*/) {
  own_error = 257;
  if (!g_logged.exchange(true))
    NotesLogText("Vexil: CreateDesignElement is not available in this build (status 257)", NOERROR);
  return nullptr;
}
