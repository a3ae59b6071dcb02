// The builder families of the insertion workers.
#include "editing/insert_start_builders.h"

#include "editing/alterinfo.h"
#include "editing/insert_start.h"
#include "editing/cdfile.h"
#include "editing/merge.h"
#include "builders/attachment.h"
#include "builders/fieldevents.h"
#include "builders/graphic.h"
#include "builders/hotspot.h"
#include "builders/layer.h"
#include "builders/links.h"
#include "builders/section.h"
#include "builders/table.h"
#include "media/graphicimport.h"

namespace {

// The builders the library has. The builders below the engine take the run's writers' part (richtext/editrun.h).
const insertbuilders_info kBuiltInBuilders = [] {
  insertbuilders_info b{};
  b.hotspot = [](alter_info* ai) { return InsertHotspotEntry(ai); };
  b.field_events = [](alter_info* ai) { return InsertFieldEventsEntry(ai); };
  b.link = [](alter_info* ai) { return InsertLinkEntry(ai); };
  b.import_file = &InsertImportFileEntry;
  b.wrap_link_open = [](alter_info* ai) { return InsertWrapLinkOpenEntry(ai); };
  b.wrap_link_close = [](alter_info* ai) { return InsertWrapLinkCloseEntry(ai); };
  b.resource_graphic = [](alter_info* ai) { return InsertResourceGraphicEntry(ai); };
  b.url_image = [](alter_info* ai) { return InsertURLImageEntry(ai); };
  b.layer = [](alter_info* ai) { return InsertLayerEntry(ai); };
  b.attachment = [](alter_info* ai) { return InsertAttachmentEntry(ai); };
  b.merge = &InsertMergeEntry;
  b.table = [](alter_info* ai) { return InsertTableEntry(ai); };
  b.wrap_section_open = [](alter_info* ai) { return InsertWrapSectionOpenEntry(ai); };
  b.wrap_section_close = [](alter_info* ai) { return InsertWrapSectionCloseEntry(ai); };
  return b;
}();

// The run's entry (a run made without the driver has the library's).
InsertBuilderFn Entry(const alter_info* ai, InsertBuilderFn insertbuilders_info::*member) {
  return (ai->builders != nullptr ? ai->builders : &kBuiltInBuilders)->*member;
}

// The paragraph record and an empty run in the writer's default font, so that an element inserted at the item's
// first record does not become its first record.
NotesStatus FirstRecordPrefix(alter_info* ai) {
  if (ai->record_counter != 1) return 0;
  NotesStatus status = WriteParagraphRecord(ai);
  return status != 0 ? status : WriteTextRun("", 0, nullptr, &ai->writer);
}

NotesStatus Call(alter_info* ai, InsertBuilderFn builder, bool prefix) {
  if (builder == nullptr) return kAlterFailed;
  NotesStatus status = prefix ? FirstRecordPrefix(ai) : 0;
  if (status == 0) status = builder(ai);
  if (status == 0) MarkItemModified(ai);
  return status;
}

// A merge walks the other source with the run's counter and node: both are kept across it.
NotesStatus CallMerge(alter_info* ai) {
  InsertBuilderFn merge = Entry(ai, &insertbuilders_info::merge);
  if (merge == nullptr) return kAlterFailed;
  const uint32_t counter = ai->record_counter;
  cdrecord_info* node = ai->current_node;
  NotesStatus status = merge(ai);
  ai->record_counter = counter;
  ai->current_node = node;
  if (status == 0) MarkItemModified(ai);
  return status;
}

}  // namespace

const insertbuilders_info& LibraryInsertBuilders() { return kBuiltInBuilders; }

NotesStatus InsertWithBuilder(alter_info* ai, bool atStart, bool* handled) {
  *handled = true;
  // The appending families act at the start in insert mode and at the end in append mode.
  const bool mine = atStart == InsertMode(ai);
  switch (ai->action) {
    case 2359: case 2443: return mine ? Call(ai, Entry(ai, &insertbuilders_info::table), atStart) : 0;
    case 2442: return mine ? Call(ai, Entry(ai, &insertbuilders_info::layer), atStart) : 0;
    case 2438: return mine ? Call(ai, Entry(ai, &insertbuilders_info::url_image), atStart) : 0;
    case 2424: return mine ? Call(ai, Entry(ai, &insertbuilders_info::resource_graphic), atStart) : 0;
    case 2411: return mine ? Call(ai, Entry(ai, &insertbuilders_info::field_events), atStart) : 0;
    case 2423: return mine ? Call(ai, Entry(ai, &insertbuilders_info::hotspot), false) : 0;
    case 2353: return mine ? Call(ai, Entry(ai, &insertbuilders_info::link), false) : 0;
    case 2352: return mine ? Call(ai, Entry(ai, &insertbuilders_info::import_file), false) : 0;
    case 2812: return mine ? Call(ai, Entry(ai, &insertbuilders_info::attachment), false) : 0;
    case 2356: case 2357: case 2358: case 2808: case 2809: return mine ? CallMerge(ai) : 0;
    case 2355: return (mine && (atStart || !ai->found)) ? CallMerge(ai) : 0;
    case 2396: return atStart ? CallMerge(ai) : 0;
    case 2404:
      return Call(ai,
                  Entry(ai, atStart ? &insertbuilders_info::wrap_section_open : &insertbuilders_info::wrap_section_close),
                  false);
    case 2387: case 2388:
      return Call(ai, Entry(ai, atStart ? &insertbuilders_info::wrap_link_open : &insertbuilders_info::wrap_link_close),
                  false);
    default:
      *handled = false;
      return 0;
  }
}
