// Editor filter modules: converters between files and CD files, found by name in the platform's registry.
//
// A module name resolves only in the registry: the built-in import filters "_IGIF", "_IJPEG", "_IPNG" and "_IBMP",
// and the modules a host registers (HostRegisterFilterModule). Nothing is ever loaded from a path. There is no
// built-in export filter.
//
// The built-in import filters read the image file given as the path (GIF, JPEG, PNG or BMP, each only its own
// kind), decode it within bounds and write a CD file: the data type word 1, a CDGRAPHIC, a bitmap header, for
// palette images a colour table, and the rows in bitmap segments (the bitmap form of the graphic converter, see
// image/graphicconv.h). They write a new file of their own in the temporary directory ($TMPDIR, else /tmp) and put
// its name in the information block's name field; the caller removes it after use.
#pragma once

#include <cstdint>

#include "platform/api.h"

// Information block of an import: a 100-byte file-name field (the caller's CD file name in, the produced file's
// name out) followed by a 32-bit word the caller sets to kFilterImportWord. An export block is 736 bytes long and
// begins with the same name field.
constexpr uint32_t kFilterNameField = 100;
constexpr uint32_t kFilterImportWord = 0x0A000001;
constexpr uint32_t kFilterImportBlock = kFilterNameField + 4;
constexpr uint32_t kFilterExportBlock = 736;

// The registrations of the built-in import filters, in the form of a notes.ini "EDITIMPn=" value (name, flags,
// module, entry text, extensions). They apply when no notes.ini value names the extension or the module.
constexpr const char* kFilterBuiltInImports[] = {"GIF Image,0,_IGIF,,.GIF", "JPEG Image,0,_IJPEG,,.JPG,.JPEG,.JPE",
                                                 "PNG Image,0,_IPNG,,.PNG", "BMP Image,0,_IBMP,,.BMP,.DIB"};

// The status of a module name that is not in the registry.
constexpr NotesStatus ERR_FILTER_NOT_FOUND = 3060;

// Statuses of the built-in import filters (their texts come from NotesErrorText with the module handle).
constexpr NotesStatus kFilterUnreadable = 1;   // the file cannot be read
constexpr NotesStatus kFilterWrongImage = 2;   // not an image of the filter's kind, or damaged
constexpr NotesStatus kFilterTooLarge = 3;     // larger than the filter's bounds
constexpr NotesStatus kFilterWriteFailed = 4;  // the CD file cannot be written
constexpr NotesStatus kFilterBadBlock = 5;     // no information block, or its name field is not terminated

extern "C" {

// The entry routine of a module: (information block, flags, module handle, entry text, file path) -> status.
typedef NotesStatus (*NotesFilterEntry)(void* info, uint16_t flags, uint32_t module, const char* entryText,
                                        const char* path);
// A module's message texts: the text of one of its statuses, or null.
typedef const char* (*NotesFilterTexts)(NotesStatus status);

// Loads the module of that name (case-insensitive): its handle and entry routine. ERR_FILTER_NOT_FOUND for a name
// the registry does not hold; ERR_BAD_ARGUMENT for null arguments.
PLATFORM_API NotesStatus NotesLoadLibrary(const char* name, uint32_t reserved, uint32_t* module,
                                          NotesFilterEntry* entry);
// Unloads a loaded module. ERR_INVALID_HANDLE for a handle that is not loaded.
PLATFORM_API NotesStatus NotesFreeLibrary(uint32_t module);

// Host API: adds or replaces a module in the registry (texts may be null); a null entry removes it. The built-in
// names cannot be replaced (ERR_BAD_NAME).
PLATFORM_API NotesStatus HostRegisterFilterModule(const char* name, NotesFilterEntry entry, NotesFilterTexts texts);

}  // extern "C"
