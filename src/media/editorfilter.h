// Editor import and export filters: finding a filter in notes.ini ("EDITIMP%d" / "EDITEXP%d", 1-99), running an
// import filter into a CD file (and for the JPEG and GIF filters rebuilding it around the image file's own bytes),
// and running an export filter on a CD file. Modules come from the platform's filter registry only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/api.h"
#include "richtext/editrun.h"

class LSXLsiSession;
class ZeltoRTItem;
struct editrun_info;

// Capacity of the module name and entry text buffers of FindEditorFilter.
constexpr uint32_t kEditorFilterFieldSize = 256;
// Capacity of the produced-name buffers (the filter block's name field: at most 99 characters).
constexpr uint32_t kEditorFilterNameSize = 100;

// 1 when a filter is registered for the name's extension (isKey 0: from its last ".", upper-cased in name itself)
// or for name as a key (isKey 1): the third field of the first matching notes.ini value in module and the fourth
// in entry (each kEditorFilterFieldSize bytes; a longer field does not match). 0 otherwise (also for a name
// without "." or an extension of nothing but the dot).
int FindEditorFilter(LSXLsiSession* session, char* name, char* module, char* entry, int import, int isKey);

// Runs the import module on the file: the produced CD file's name in cdName (kEditorFilterNameSize bytes). With
// rebuild (and `rebuilt` given), a module named like "IJPEG" or "IGIF" has its CD file rebuilt with the image's
// own bytes in memory: the CD file's bytes go into *rebuilt, the filter's file is removed and cdName emptied; when
// the rebuild does not apply or fails, *rebuilt is empty and the module's file stays named in cdName. 0; the load
// status; the module's status when it fails (its text shown to the user); 1028 for an initial name over 99
// characters.
NotesStatus RunImportFilter(void* context, const char* path, const char* module, const char* entry, char* cdName,
                            uint16_t rebuild, const char* initialName, std::string* rebuilt = nullptr);

// Writes newName as the CD file of the image: the filter file's type word and CDGRAPHIC (version 2), a
// CDIMAGEHEADER of the type (1 GIF, 2 JPEG) with the size of the filter's bitmap header, then the image file's
// bytes in CDIMAGESEGMENTs. 1028 when a file cannot be opened or created, the image is empty, or the filter's file
// does not begin with a CDGRAPHIC and a bitmap header (a partial new file is removed).
NotesStatus RebuildFilterCDFile(const char* path, const char* filterFile, const char* newName, uint16_t type);

// Runs the export module on the CD file to make target: the produced name in nameBuffer (kEditorFilterNameSize
// bytes). 0; else the load or module status, shown to the user as "VEXIL: " and its text and logged with the
// file names.
NotesStatus RunExportFilter(LSXLsiSession* session, const char* target, const char* module, const char* entry,
                            char* nameBuffer, const char* cdName);

// The item's rich text as a CD file: the data type word 1, the note's "$Fonts" value when it has one, then each
// value of the item in order, all without their type words. 0; 257 when "$Fonts" or a value of the item is not
// rich text (the item's own error becomes 20026 for the item); 1028 when the file cannot be created or written; the
// status of a failing item lookup. A failed file is removed.
NotesStatus WriteItemToCDFile(ZeltoRTItem* item, const char* path);

// The editor-filter route of the file import (action 2352): str2 as a filter name, else the path's extension. The
// produced CD file is appended at the output and removed. *handled is set when a filter was found (the status is
// then the route's); 257 while the CD-file append is not available.
NotesStatus ImportWithEditorFilter(editrun_info* ai, int* handled);
