// Placeholders for the conversion-option methods of the session until the conversion options are built: they set
// the session's own error to 257, leave the render context as it is and say so once in the log.
#include <atomic>

#include "session/log.h"
#include "session/lsxsessi.h"

namespace {
std::atomic<bool> g_logged{false};

void NotBuilt(LSXLsiSession* session, const char* method) {
  session->own_error = 257;
  if (!g_logged.exchange(true))
    NotesLogText("Vexil: %s is not available in this build (status 257)", NOERROR, method);
}
}  // namespace

void LSXLsiSession::PreprocessXMLProperties(void* /*context*/, int32_t /*unused*/, int32_t /*mime*/,
                                            const char* /*doctype*/, const char* /*options*/,
                                            uint16_t /*unusedLength*/, int32_t /*toFile*/,
                                            const char* /*fileName*/) {
  NotBuilt(this, "PreprocessXMLProperties");
}

void LSXLsiSession::ResetXMLProperties(render_info* /*context*/) { NotBuilt(this, "ResetXMLProperties"); }

void LSXLsiSession::CleanupXMLProperties(render_info* /*context*/) { NotBuilt(this, "CleanupXMLProperties"); }
