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
// "#" and the id the anchor writer gives an anchor of this name (its LMBCS name made an id token) behind the
// prefix, for a link into a page this system writes: the same note's page, a chapter of a book, a page of a
// collection. A name kept in its address form ("my%20anchor", "%C3%9Cber") is read back (UTF-8) first.
std::string AnchorFragment(const std::string& anchor, const char* prefix = "");
// An address as an href of the current document: with a prefix, a same-file reference ("#name", percent escapes
// read) leads to the id the name got in this document; any other address, and every address without a prefix,
// is given back unchanged.
std::string DocumentAddress(const render_info* ri, const std::string& address);
// Whether an anchor of this id may be written: true the first time the run meets it. HTML compares ids without
// regard to case, so "Top" after "top" is the same id, and a second mark of it would make the page invalid.
bool ClaimAnchorId(render_info* ri, const std::string& id);
// Frees the ids ClaimAnchorId kept.
void ReleaseAnchorIds(render_info* ri);
