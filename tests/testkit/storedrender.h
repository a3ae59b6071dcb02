// Rendering an item stored in a note as a user meets it: the item connected from the store, its whole content
// rendered through the exported RenderChunkText, and the document checked by the validator of its document type
// (xmllint --valid for XHTML 1.0, onsgmls for HTML 4.01) and for being UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/api.h"
#include "platform/records/types.h"
#include "testkit/validator.h"

class LSXLsiSession;

namespace testkit {

struct StoredRender {
  NotesStatus status = 0;
  std::string text;              // the rendered document
  ValidationResult validation;   // of the document type ("valid" also for plain text)
  bool utf8 = false;             // the text is well-formed UTF-8
};

// Connects item `itemName` of note `noteId` in the database (path relative to the data directory), renders its
// "Everything" chunk with the document type and options, and validates the result (a fragment as the body of a
// document of its type).
StoredRender RenderStoredItem(LSXLsiSession* session, const std::string& database, NOTEID noteId,
                              const char* itemName, const char* doctype, const std::string& options);

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool IsUtf8(std::string_view text);

// The LMBCS form of UTF-8 text, as the platform stores it.
std::string LmbcsOf(std::string_view utf8);

}  // namespace testkit
