// The element builders as the insertion workers call them: one constant table of the library's builders (a plain
// function of the run each: the builder reads the action's numbers and texts from the alter_info). A run takes its
// builders from its alter_info (AlterRichTextWithBuilders, alterinfo.h, names others for one run); an entry left
// null there ends the run with 257 and the item keeps its records. The workers do the rest around the call: insert
// or append mode, the paragraph record and empty run in front of an element inserted at the item's first record,
// the record counter and current node kept across a merge, and the item's modified mark.
#pragma once

#include "platform/api.h"

struct alter_info;

using InsertBuilderFn = NotesStatus (*)(alter_info* ai);

struct insertbuilders_info {
  InsertBuilderFn table;             // 2359, 2443: BuildTable(N1 columns, N2 rows)
  InsertBuilderFn layer;             // 2442: BuildLayer(N1, str1, str2)
  InsertBuilderFn url_image;         // 2438: BuildURLImage(N1, str1, str2)
  InsertBuilderFn resource_graphic;  // 2424: BuildGraphic(N1, N2, str1, str2)
  InsertBuilderFn hotspot;           // 2423: BuildHotspot with the session's hotspot type and run flags
  InsertBuilderFn field_events;      // 2411: AttachFieldEvents(str1, str2, 1, "Add")
  InsertBuilderFn link;              // 2353: BuildClickHereLinkAndEnd(str1, N1)
  InsertBuilderFn import_file;       // 2352: the file import routes
  InsertBuilderFn attachment;        // 2812: AppendFileAttachment
  InsertBuilderFn merge;             // 2355-2358, 2396, 2808, 2809: MergeRichText
  InsertBuilderFn wrap_section_open;   // 2404 at the start: WriteCollapsibleSection
  InsertBuilderFn wrap_section_close;  // 2404 at the end
  InsertBuilderFn wrap_link_open;      // 2387, 2388 at the start: BuildClickHereLink
  InsertBuilderFn wrap_link_close;     // 2387, 2388 at the end: EndHotspot
};

// The library's builders, every entry filled; never changed.
const insertbuilders_info& LibraryInsertBuilders();

// The builder family of an action at a target's start (atStart) or end: 0 when the action is not one of them.
// *handled tells whether it was.
NotesStatus InsertWithBuilder(alter_info* ai, bool atStart, bool* handled);
