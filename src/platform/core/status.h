// Platform-internal: the table of status texts behind NotesErrorText.
#pragma once

#include "platform/api.h"

namespace zelto_platform {

// Adds or replaces the text of an error number (masked with 0x3FFF) for module 0. Other platform modules call this
// for numbers of their own that are not in the core table; text must live for the whole process.
void RegisterStatusText(NotesStatus error, const char* text);

// Text of an error number for module 0; "Unknown error" when the number has none. Never null.
const char* StatusText(NotesStatus error);

// Texts of a loaded module (filter modules): called by NotesErrorText for a non-zero module. The provider returns
// the text or null when the module has none for that number.
using ModuleTextProvider = const char* (*)(uint32_t module, NotesStatus error);
void SetModuleTextProvider(ModuleTextProvider provider);

}  // namespace zelto_platform
