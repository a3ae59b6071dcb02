// The editing engine's hook table: the calls the engine makes, by design, to the folders above it. The render
// action (2419) and the render preparation (89) hand the chunk's targets to the renderer (render_entry.h); the
// insertions that import HTML (AppendHTML, 2448, and the file import's HTML route) hand their source to the import
// (insert_start_import.h). The renderer fills `render` when the library is loaded, before any session exists; the
// import fills `html_import` when a session is made (RegisterHtmlImport, through the session's hook table). An
// entry left null makes its action end with 257 and leave the item as it was.
#pragma once

#include "editing/insert_start_import.h"
#include "editing/render_entry.h"

struct editinghooks_info {
  renderentry_points render;           // filled by render/
  htmlimport_entrypoints html_import;  // filled by import/
};

// Process-wide; filled once by the folders above.
extern editinghooks_info editing_hooks;
