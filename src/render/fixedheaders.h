// The fixed style sheet and script functions behind tabbed, caption and click tables and collapsible sections.
#pragma once

#include "platform/api.h"
#include "render/renderinfo.h"

// Appends, once per render, the style and script texts for the kinds of element the record stream holds and the
// options enable (or the caller's replacement texts). 0, or 263 when the output buffer cannot take them.
NotesStatus WriteFixedHeaderScripts(render_info* ri);
