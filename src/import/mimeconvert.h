// Folder import/: the HTML and MIME import.
//
// The item conversions from MIME and HTML (ZeltoRTItem::ConvertFromMIMEBackend and ConvertFromHTMLBackend, in
// mimeconvert.cpp) and the entries of the rich-text item's hook table that the import fills.
#pragma once

#include <cstdint>

#include "platform/api.h"

class ZeltoRTItem;
struct inlineimage_info;

// Fills the import's entries of the rich-text item's hook table (the MIME conversion the connects call) where they
// are empty. Every session that is made calls it, through RegisterHtmlImport.
void RegisterMimeImport();

// The inline picture a "cid:" source names (by its Content-ID, attachment or alternate name; case ignored), or
// null.
const inlineimage_info* FindInlineImage(const inlineimage_info* images, const char* source);
// The first inline picture with a file of its own (read from an attachment of the note, or its part names a file)
// one of whose names (attachment, alternate, file name) is the name exactly, letter case counting; null for an
// empty or missing name.
const inlineimage_info* FindInlineImageByName(const inlineimage_info* images, const char* name);
