// Folder collection/: document collections and their bulk export: documents gathered by view, formula, search or ID
// table, titled, categorised, sorted and exported together. It may use export/ and what lies below it.
//
// What the archive exports of a collection (HTML pages, the single file, EPUB 3 books) share inside the library:
// the test hook that makes one document's rendering fail, and the option and naming helpers.
#pragma once

#include <cstdint>
#include <string>

class LSXLsiSession;

// Test hook: called before each document is rendered with its number (from 1; in a row export, before each of
// its rich-text columns, with the number of documents taken up so far); a non-zero answer makes that document's
// rendering fail: 1 throws a C++ exception inside it, 2 makes its item fail to be made (the form rendering fails
// with status 546; a row export's column cannot be taken up). Null in production.
extern int (*g_collection_render_fault)(uint32_t documentNumber);

namespace archives {

// The value of an option (the text after "name=", quotes removed), or empty; found says whether it is there.
std::string Option(LSXLsiSession* session, const std::string& options, const char* name, bool* found = nullptr);
// The extension of a path: from its last "." to its end (empty without one).
std::string Extension(const std::string& path);
// The last component of a path ("/" and "\" both count).
std::string LastComponent(const std::string& path);
// A file name of the disk (UTF-8) as the name of an attachment in a note, which is in the platform's set (LMBCS).
std::string AttachmentNameOf(const std::string& fileName);

}  // namespace archives
