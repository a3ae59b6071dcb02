// Whether notes.ini changed: for the library's parts that keep what they derived from its settings.
#pragma once

#include <cstdint>

#include "platform/api.h"

extern "C" {

// Looks once whether notes.ini changed (rereading it then) and answers the count of its loads in this process:
// while the count stays the same, every setting read before is still what the file says.
PLATFORM_API uint64_t PlatformIniGeneration(void);

}
