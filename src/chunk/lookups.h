// Small lookups shared by the renderers, the exporters and the editing engine: the MIME type of a file extension,
// a quote character for an option value, JavaScript reserved words, the title of a database's default form, and
// blank text.
#pragma once

#include <cstdint>

#include "platform/api.h"

// The MIME type of the extension of `path` (the text after its last "." when that "." is not the last character,
// else the whole text), compared without regard to case; "application/octet-stream" when unknown or null.
const char* GetMimeTypeForExtension(const char* path);


// 1 when name is not a JavaScript reserved word (case-sensitive), 0 when it is or when name is null.
int IsNotJavaScriptReservedWord(const char* name);

// The first value of "$TITLE" of the database's default form into buffer (at least 64 bytes), cut at the first
// ",". 257 without a database or buffer; the platform's status when there is no default form.
NotesStatus GetDefaultFormTitle(DBHANDLE db, char* buffer);

// 1 when each of the first `length` bytes is a blank or a tab (also for length 0), else 0.
int IsBlankText(const char* text, uint16_t length);

// GetZipEntryData (the data of a read zip entry) lives with the archive code in media/zipstorage.h.

// The tables in their order (for checks of their order): rows counted without the closing null row.
struct mimetype_row {
  const char* extension;
  const char* type;
};
const mimetype_row* MimeTypeTable(uint16_t* count);
const char* const* ReservedWordTable(uint16_t* count);
