// The engine side of wiki matching: at every text run of the chunk that is a delimited span (the run's wiki
// delimiters; str2, when given, a tag that must follow the opening delimiter with one separator character), the
// span becomes a URL link (http:, https:, file:, mailto:; google: and vexil: with the search and help addresses of
// the notes.ini settings WikiSearchAddress and WikiHelpAddress, the query percent-encoded but for RFC 3986's
// unreserved characters, left as text while unset), a file hotspot for an attachment the note has ("attach:" and a
// path, the name after its last "/" or "\"), or a link to the first document of the view str1 (default "$VQWL")
// of the session's open database keyed by its title (up to "#anchor"; "|text" gives the shown text of URL links
// and file hotspots). Titles without a document, attachments the note does not have, and search and help spans
// without their address stay text. A colour or effect bracket around a span is held back like link matching's, so
// a span inside one is resolved too.
#pragma once

#include "editing/executor.h"

// Lists the wiki matching's worker in the executor's table.
void ListWikiWorker(executorworkers_info* table);
