// The session's hook table: the calls the session makes, by design, to the folders above it. A session that is
// made starts the editing engine (its workers and the hook tables of the folders between, so that the engine is in
// place whenever a chunk can exist) and then the HTML import (its entry points behind the engine's insertions); a
// session that ends hands its zip archive to the archive code, its link-match key table to the link matching and
// the render contexts it keeps to the renderer. The base64 encoders hand an image's text to a render context's
// output through the renderer's output stage. The export drivers, beside the import and not above
// it, read the style sheets their options name through the import's parser kept here. The editing engine,
// import/, media/, chunk/ and render/ fill their entries when the library is loaded, before any session exists.
// An entry left null is skipped (the piece is not in the library; what it would free was never made; a style
// sheet is then left as it is).
#pragma once

#include <cstdint>

class LSXLsiSession;
struct csssheet_info;
struct linkmatch_info;
struct render_info;
struct zipstorage;

struct sessionhooks_info {
  // At the end of every session's construction (editing/: RegisterEditingEngine).
  void (*start_engine)();
  // After start_engine (import/: RegisterHtmlImport).
  void (*start_import)();
  // Closes the archive's reader and deletes the archive (media/).
  void (*delete_archive)(zipstorage* archive);
  // Frees the key table's handle slots and its tracked buffers and deletes it (chunk/).
  void (*delete_link_match)(LSXLsiSession* session, linkmatch_info* table);
  // Frees the render contexts the session keeps (by "CacheContext=" and for repeated conversions) and what their
  // conversion options own (render/: LSXLsiSession::CleanupXMLProperties of null).
  void (*cleanup_kept_render)(LSXLsiSession* session);
  // The import's style-sheet parser: CSS text into a sheet (made when *sheet is null); 0 (import/).
  uint16_t (*parse_style_sheet)(csssheet_info** sheet, const char* text, uint32_t length);
  // A render context's output stage (render/): its flush size (0: none), and the hand-over of encoded text to its
  // output (appended to the render output buffer, then translated, encoded and flushed as the renderer does for its
  // own text). The image encoder passes its text on only when both are there.
  uint32_t (*render_flush_size)(render_info* context);
  void (*render_pass)(render_info* context, const char* text, uint32_t length);
};

// Process-wide; filled once by the folders above.
extern sessionhooks_info session_hooks;
