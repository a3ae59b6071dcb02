// The entry points of the HTML import (installed as the insertion workers' import entry points, the editing
// engine's hook table, when a session is made). Each converts into the run's target and returns a status: 0 done; 259 nothing to read (the run's own
// error becomes 20029); 257 the parser found errors; 263 memory; 1028 an archive entry that is missing; 14409
// tables nested too deeply; or the status of the first record that could not be written (the item is then left as
// it was).
#pragma once

#include <cstdint>

#include "platform/api.h"

struct alter_info;
struct cdlist_info;
struct htmlimport_info;

// An HTML file (an entry of the session's open archive when there is one).
NotesStatus ImportHtmlFile(const char* path, const char* options, alter_info* ai);
// An HTML text of `length` bytes (0: up to its NUL). Mode 0 parses and converts; mode 1 only parses into `kept`
// (which keeps the tree for a later mode 2); mode 2 converts `kept` with the settings of this call's options.
NotesStatus ImportHtmlText(const char* html, uint32_t length, const char* options, alter_info* ai,
                           htmlimport_info* kept, uint16_t mode);
// The HTML that the source records hold as text.
NotesStatus ImportHtmlFromRichText(cdlist_info* source, cdlist_info* target, const char* options, alter_info* ai);

// The import's settings as an import of that kind (0 file, 1 text, 2 rich text) reads them from the options,
// without converting anything (what the conversion then works with). 0, or the status that would end the import.
NotesStatus ReadHtmlImportSettings(const char* options, int kind, const char* path, alter_info* ai,
                                   htmlimport_info* info);

// Fills the editing engine's hook table with the entry points above when it holds none, and the import's tree
// walkers. Every session that is made calls it, through the session's hook table (filled when the library is loaded).
void RegisterHtmlImport();
