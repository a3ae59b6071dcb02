// Links of the HTML import: the a element turned into named anchors, anchor links, Notes document/view/database
// links, file hotspots and URL links, and the link text the link builders write while an import runs.
#pragma once

#include <cstdint>
#include <string>

#include "import/htmldom.h"
#include "platform/api.h"

struct alter_info;
struct editrun_info;
struct htmlimport_info;
struct inlineimage_info;

// An a element as the link conversion prepared it, for the file-hotspot conversions.
struct anchorlink_info {
  htmlnode_info* element;
  std::string href;        // clipboard prefix cut, editor paths rewritten
  std::string title;       // the title attribute ("" when absent)
  std::string note_unid;   // the UNID of the item's note, 32 upper-case hexadecimal digits ("" without a note)
  size_t key_at;           // the file link from an upload note: where its key marker begins in href
};

// One a element into link records at the import's cursor. 0, or the status of the record write or builder call
// that failed (263 when a needed copy could not be made).
NotesStatus ConvertAnchor(alter_info* ai, htmlimport_info* info, htmlnode_info* element);

// A named anchor (CDANCHOR with the name, UTF-8, in LMBCS) and an empty text run at the import's cursor.
NotesStatus WriteImportNamedAnchor(alter_info* ai, htmlimport_info* info, const char* name);

// The walker's entry of a (see htmlbodyentries_info::anchor).
int AnchorLinkEntry(alter_info* ai, htmlimport_info* info, htmlnode_info* element, int depth);

// The link builders' text hook while an import runs (buildershooks_info::write_link_text).
int WriteImportLinkText(editrun_info* run, const char* text, uint32_t length, NotesStatus* status);

// The scheme of an address as a browser reads it (ASCII blanks and control characters left out, lower case), or
// "" for an address without one (relative, "#name", "//host/..."). A picture is read only from an address of
// http, https, ftp, mailto, news or notes (or one without a scheme); a link keeps every address but those that run
// a script when followed: javascript, vbscript and the like, and data of a page, drawing or script type.
std::string AddressScheme(const char* address);
bool IsAllowedLinkAddress(const char* address);
bool IsKeptLinkAddress(const char* address);
// True with *address set to where the href (a link's, an area's, a picture's) leads from the page's own address
// (its file, the site of BasePathname=, its base element). False, *address untouched, for a page under a
// database's path and for "#name" (an anchor of the note itself).
bool ResolveImportAddress(htmlimport_info* info, const char* href, std::string* address);

// ---- file hotspots (html_attachlinks.cpp) ----
// A file an editor stored in an upload note ("/$File/", "/0/" or "/$DQIV/" key).
NotesStatus ConvertUploadFileLink(alter_info* ai, htmlimport_info* info, const anchorlink_info& link);
// An attachment of the item's note: the editor's OpenAttachment form and the "$File/" form.
NotesStatus ConvertOpenAttachmentLink(alter_info* ai, htmlimport_info* info, const anchorlink_info& link);
NotesStatus ConvertNoteFileLink(alter_info* ai, htmlimport_info* info, const anchorlink_info& link);
// A file of a note the image view finds.
NotesStatus ConvertImageViewFileLink(alter_info* ai, htmlimport_info* info, const anchorlink_info& link);

// Shared with the file hotspots: the database and note of the item the run writes (null handles without them).
DBHANDLE ImportItemDatabase(alter_info* ai);
NOTEHANDLE ImportItemNote(alter_info* ai);
// The inline pictures of the MIME message whose HTML the run imports (null when it imports no message).
const inlineimage_info* ImportInlineImages(alter_info* ai);
