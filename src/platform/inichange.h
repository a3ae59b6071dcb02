// Whether notes.ini changed: for the library's parts that keep what they derived from its settings.
#pragma once

#include <cstdint>

#include "platform/api.h"

extern "C" {

// Looks once whether notes.ini changed (rereading it then) and answers the count of its loads in this process:
// while the count stays the same, every setting read before is still what the file says.
PLATFORM_API uint64_t PlatformIniGeneration(void);
// The same count without looking at the file: it moves with the loads this process made (a setting written, a
// reload, a change PlatformIniGeneration or a setting's read saw), not with changes to the file not yet seen.
PLATFORM_API uint64_t PlatformIniGenerationLoaded(void);

}
