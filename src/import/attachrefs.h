// Folder import/: the HTML and MIME import. It may use editing/ and what lies below it.
//
// The attachment-reference rewrite: a walk over a parsed HTML tree that works on the references the tree holds to
// the file attachments of the item's note. Its mode is the action code of the run (alter_info::action); the
// operands are the run's action_target, action_string and action_changed:
// - 1 collect: text references ("((name))", "(See attached file: 'name')", "(Attached file: 'name')") become
//   attachment links placed right after the shortened text node, and every attachment link ("/$File/name" or the
//   OpenAttachment form) appends an entry to the list whose head action_target points at (attachchain_info**);
// - 3 add: a download link to the entry action_target points at (attachchain_info*) is appended to the body, and
//   the entry counts as referenced;
// - 4 used: the entries of the target item's attachment chain that the links name are marked referenced;
// - 5 rename: links to the attachment named action_target (const char*) name action_string (const char*) instead;
// - 6 cid: pictures whose source is "cid:" are written into the folder action_target (const char*) from the list
//   action_string (const inlineimage_info*) and point at their files; action_changed is set when a reference
//   changed.
// Names from the document are single path components: files are created exclusively inside the folder and nothing
// already there is replaced. Link addresses are percent-encoded segment by segment.
#pragma once

#include <cstdint>
#include <string>

#include "platform/api.h"

struct alter_info;
struct htmlimport_info;
struct htmlnode_info;

constexpr uint16_t kRewriteCollect = 1;
constexpr uint16_t kRewriteAddLink = 3;
constexpr uint16_t kRewriteMarkUsed = 4;
constexpr uint16_t kRewriteRename = 5;
constexpr uint16_t kRewriteCidToDisk = 6;

// The walk over node and its following siblings (depth: 1 for the root). 0, or 263 when an entry could not be
// allocated (the rest of the tree is then left as it was).
NotesStatus RewriteAttachmentReferences(alter_info* ai, htmlimport_info* info, htmlnode_info* node, int depth);

// One segment of a URL path: every byte but letters, digits and -._~!$&'()*+,;=:@ as "%HH".
std::string PercentEncodeSegment(const std::string& text);
// "%HH" escapes undone (others kept as written).
std::string PercentDecode(const std::string& text);
