// The element builders' hook table: the calls a builder makes, by design, to the folders above it. The graphic
// builder copies an image resource in line through the engine's merge (the records of the resource's "$ImageData"
// item written at the run's output position); the editing engine fills `merge_into_run` when it is registered
// (RegisterEditingEngine, at session start), and an empty one answers 257 (not built). The link builders let an
// HTML import running in the run write a link's text; the import fills `write_link_text` when its body walker's
// entries are made.
#pragma once

#include <cstdint>

#include "platform/api.h"

struct editrun_info;

struct buildershooks_info {
  // The engine's MergeRichText for the run (an alter_info) and its chunk: copies the source of the run's action
  // (2424: the image resource its merge fields name) at the output position. pabBase as MergeRichText's.
  NotesStatus (*merge_into_run)(editrun_info* ai, uint16_t pabBase);
  // The text of a link while an HTML import runs in the run: the import writes it as it writes its own text (the
  // text node it recorded for the link, with the fonts of its elements; else the text in the link's font text).
  // Answers 1 with *status set when it wrote the text, 0 when no import is running (the builder writes the text).
  int (*write_link_text)(editrun_info* ai, const char* text, uint32_t length, NotesStatus* status);
};

// Process-wide; filled once by the editing engine.
extern buildershooks_info builders_hooks;
