// Folder import/: the HTML and MIME import. It may use editing/ and what lies below it.
//
// File hotspots of the HTML import's links (see html_links.h).
#include "import/html_links.h"

NotesStatus ConvertUploadFileLink(alter_info*, htmlimport_info*, const anchorlink_info&) { return 0; }
NotesStatus ConvertOpenAttachmentLink(alter_info*, htmlimport_info*, const anchorlink_info&) { return 0; }
NotesStatus ConvertNoteFileLink(alter_info*, htmlimport_info*, const anchorlink_info&) { return 0; }
NotesStatus ConvertImageViewFileLink(alter_info*, htmlimport_info*, const anchorlink_info&) { return 0; }
