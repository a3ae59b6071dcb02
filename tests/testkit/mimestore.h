// Raw MIME messages stored as native MIME part items, the way the MIME writer's in-place mode stores them: one
// MIME_PART item per entity in message order, each holding the delimiter line that opens it, its header text
// (with the blank line) and its body; a multipart entity's item (part type 1) holds its preamble, the closing
// delimiter its own item (part type 3) with the epilogue; a body too large for an item lies in a file attachment
// that the body area names (flag 4). Joining the items in order (those bodies read from their attachments) gives the
// message back byte for byte (after bare line feeds were made CR LF).
#pragma once

#include <cstddef>
#include <string>

#include "platform/api.h"

namespace testkit {

// Appends the message's part items under `item` to the open note (not saved). Bodies longer than `inlineLimit`
// bytes go into attachments; entities nested deeper than `maxDepth` are stored as one body part each. Returns the
// number of items appended (0 when an append failed).
int StoreMimeMessage(NOTEHANDLE note, const std::string& item, const std::string& message,
                     size_t inlineLimit = 60000, int maxDepth = 40);
// The message text the note's part items of `item` hold.
std::string ReadMimeMessage(NOTEHANDLE note, const std::string& item);
// The message with every bare line feed made CR LF.
std::string CrLfMessage(const std::string& message);

}  // namespace testkit
