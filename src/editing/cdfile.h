// The routes of the file import (action 2352) at a target: native images, text and HTML files, an editor filter,
// then CD files. The CD-file append itself and the record font ids are media's (media/cdfile.h).
#pragma once

#include <cstdint>

#include "media/cdfile.h"
#include "platform/api.h"

struct alter_info;

// The text and HTML routes of the file import (action 2352), taken when the options begin with "Zelto" and end in
// ".txt" (the file as text, lines cut at "LineLength=", 132 by default) or ".htm" (the HTML import; 257 when it
// is not linked in). *handled is 0 when neither applies.
NotesStatus ImportTextOrHtmlRoute(alter_info* ai, int* handled);
// The CD-file routes of the file import: the options' or else the path's last extension ".CD" (any case) appends
// the file; any other file gives 1028.
NotesStatus ImportCDFileRoute(alter_info* ai);

// The file import at a chunk (the insertion builders' `import_file` entry): a native image when the item imports
// them and the name is one (media/graphicimport.h), else the text and HTML routes, an editor filter, and the
// CD-file routes, in that order.
NotesStatus InsertImportFileEntry(alter_info* ai);
