// Installs the editing engine behind ZeltoRTChunk::AlterRichText. Called when a session is made, so that the engine
// is in place whenever a chunk can exist (a static initialiser would not run when the library is linked as a static
// archive). Leaves an engine that is already installed (for example a test double) in place.
#pragma once

void RegisterEditingEngine();
