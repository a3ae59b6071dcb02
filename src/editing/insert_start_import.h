// The HTML and MIME import as the insertion workers use it: the three import entry points, the `html_import` part
// of the engine's hook table (editing/hooks.h) that the import fills when a session is made. Until they are
// filled, the insertions that import HTML end with 257 and leave the item as it was.
#pragma once

#include <cstdint>

#include "platform/api.h"
#include "richtext/editrun.h"

struct alter_info;
struct cdlist_info;
struct cdsegment_info;

// Statuses of the import the workers look at.
constexpr NotesStatus kImportTablesTooDeep = 14409;  // tables nested too deeply (also kept as the chunk's error)

// Modes of ImportHtmlText.
constexpr uint16_t kImportParseAndConvert = 0;
constexpr uint16_t kImportConvertKeptParse = 2;

struct htmlimport_entrypoints {
  // (file path, import options, run) -> status; the file's content written through the run's writer.
  NotesStatus (*import_file)(const char* path, const char* options, alter_info* ai);
  // (HTML text, length or 0 to measure it, options, run, kept parse or null, mode) -> status.
  NotesStatus (*import_text)(const char* html, uint32_t length, const char* options, alter_info* ai,
                             const void* keptParse, uint16_t mode);
  // (record list holding HTML as text, its current segment, options, run) -> status.
  NotesStatus (*import_rich_text)(cdlist_info* list, cdsegment_info* segment, const char* options, alter_info* ai);
};

// AppendHTML (action 2448) at a target: N1 chooses the source (1 a file, 3 HTML text, 4 the item's own HTML
// text); str1 is the source and str2 the import options.
NotesStatus InsertHtml(alter_info* ai);
