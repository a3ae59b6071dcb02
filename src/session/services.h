// What the session and the shared services use of neighbouring subsystems: the archive object (images,
// attachments and zip archives) and the output side of the render context (renderer core). Declarations only:
// the subsystems that own these types define them and these functions.
#pragma once

#include <cstdint>

#include "platform/api.h"
#include "session/lsxsessi.h"

struct cdrecord_info;
struct zipentry_info;  // one archive entry: its data buffer and data length

// ---- archive (zipstorage) ----
const char* GetZipStorageName(zipstorage* archive);
// 0; 257 file cannot be opened; 263 memory short; 269 file status unreadable.
NotesStatus ZipLoadFromFile(zipstorage* archive, const char* path);
int ZipOpenReader(zipstorage* archive);                      // 0 or -1
zipentry_info* ZipListEntries(zipstorage* archive, int unused);
int ZipCloseReader(zipstorage* archive);
// Closes the archive's reader and deletes the archive (its buffer and name go back to the session's pool). Defined
// by the archive code; a session only calls it when the archive code is linked in.
void DeleteSessionArchive(zipstorage* archive) __attribute__((weak));

// "$FILE" lookup without regard to case; copies the stored spelling. 257 without a name.
NotesStatus GetAttachmentName(NOTEHANDLE note, const char* name, uint16_t length, char* buffer);
// Image-segment readers over a record list (payload from byte 10, its length the word at byte 6).
uint16_t GetImageSegmentWindow(uint16_t wanted, cdrecord_info** node, uint32_t* position, const uint8_t** window,
                               uint8_t* scratch);
uint16_t ReadImageSegmentBlock(cdrecord_info** node, uint32_t* position, uint8_t block[64]);

// ---- editing engine ----
// Installs the editing engine behind ZeltoRTChunk::AlterRichText (editing/register.h). Called when a session is
// made, so that the engine is in place whenever a chunk can exist (a static initialiser would not run when the
// library is linked as a static archive).
void RegisterEditingEngine();

// ---- HTML import ----
// Installs the HTML import's entry points and tree walkers (import/importentry.cpp) behind the insertion workers.
// Called when a session is made, for the same reason as RegisterEditingEngine.
void RegisterHtmlImport();

// ---- link matching ----
// Frees the key table's handle slots and its tracked buffers and deletes it. Defined by the link-matching code.
void DeleteSessionLinkMatch(LSXLsiSession* session, linkmatch_info* table) __attribute__((weak));

// ---- render context output ----
// Translates LMBCS text into the session's output character set; length: in the destination's capacity
// (65,342 when null), out the translated length.
void TranslateTextToOutputCharset(LSXLsiSession* session, const char* text, uint32_t textLength, char* destination,
                                  uint16_t* length);
NotesStatus TranslateOutputBuffer(render_info* context, int unused);
NotesStatus EncodeOutputBuffer(render_info* context, int unused);
NotesStatus FlushOutputBuffer(render_info* context, int final);

// ---- style sheets ----
// The style-sheet parser of the import (CSS text into a sheet, made when *sheet is null; 0), installed by the import
// when the library is loaded, so that the export drivers below it can read the style sheets their options name.
// Null while no parser is installed: the sheet is then left as it is.
struct csssheet_info;
using StyleSheetParserFn = uint16_t (*)(csssheet_info** sheet, const char* text, uint32_t length);
void SetStyleSheetParser(StyleSheetParserFn parser);
StyleSheetParserFn GetStyleSheetParser();
