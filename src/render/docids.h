// Ids of the documents of a collection's single file. Every document of that file keeps the ids it would have
// alone, behind a prefix of its own that the collection markers start, so that the anchors, maps and table
// headers two documents share stay apart, and a document's links to its own anchors stay with it. Outside the
// single file the prefix is empty and every id and address is written as it always was.
#pragma once

#include <cstddef>
#include <string>

#include "render/renderinfo.h"

// The current document's prefix ("" when there is none).
const char* DocumentIdPrefix(const render_info* ri);
// The next document of the single file begins (unid: the document, or null for a part that is no document).
void BeginDocumentIds(render_info* ri, const UNIVERSALNOTEID* unid);
// True when the prefix belongs to this document.
bool IsCurrentIdDocument(const render_info* ri, const UNIVERSALNOTEID& unid);
// An author's name as an id of the current document: the prefix and the name made a valid id token.
std::string DocumentElementId(const render_info* ri, const char* name, size_t length);
// An address as an href of the current document: with a prefix, a same-file reference ("#name", percent escapes
// read) leads to the id the name got in this document; any other address, and every address without a prefix,
// is given back unchanged.
std::string DocumentAddress(const render_info* ri, const std::string& address);
