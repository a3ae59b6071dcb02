// The chunk's hook table: the calls a chunk makes, by design, to the folders above it. Every chunk operation is
// handed to the editing engine as an action code (chunk/alteraction.h), and GenerateHTMLForDesignInPlace renders
// through the export. The editing engine fills `alter_engine` when a session is made (RegisterEditingEngine), the
// export fills `design_in_place` when it is linked in. An entry left null makes the operation answer 257
// (kAlterNoEngine) and change nothing.
#pragma once

#include <cstdint>

#include "chunk/alteraction.h"

class ZeltoRTChunk;

struct chunkhooks_info {
  // The engine ZeltoRTChunk::AlterRichText hands its runs to.
  AlterRichTextInternalFn alter_engine;
  // Renders the design element's rich text of the chunk's item as HTML in place.
  NotesStatus (*design_in_place)(ZeltoRTChunk* chunk, const char* options, uint16_t length);
};

// Process-wide; filled once by the folders above.
extern chunkhooks_info chunk_hooks;
