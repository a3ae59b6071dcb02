// Helpers shared by the files of the chunk's operations.
#pragma once

#include <cstdint>

#include "platform/api.h"

class LSXLsiSession;

// Compiles a formula into the session's shared text at offset (length word set); 0 or the compiler's status
// (1028 for an empty result, 263 when it does not fit).
NotesStatus StageCompiledFormula(LSXLsiSession* session, const char* text, uint32_t length, uint32_t offset);
