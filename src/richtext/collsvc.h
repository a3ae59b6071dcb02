// What the rich-text item needs of the document collections: the design-collection refresh after a design element
// is saved, and the view-to-ID-table reader of link matching (defined with the collections).
#pragma once

#include "platform/api.h"
#include "richtext/gather.h"

class LSXLsiSession;

// Opens the database's design collection, refreshes it and closes it. Returns 0 or the first failing status.
NotesStatus RefreshDesignCollection(DBHANDLE db);
