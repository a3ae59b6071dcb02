// Helpers of the editing engine on a run's alter_info and the records of the item being edited: the location of
// the cell whose span covers a table cell, and the removal of the OLE objects and file attachments that a range of
// records names. (The saved paragraph definition and the highest definition id are the run's: richtext/editrun.h.)
#pragma once

#include <cstdint>

#include "editing/alterinfo.h"
#include "platform/api.h"

class ZeltoRTChunk;

// For the table cell at record recordNumber (counted from 1 over the values of the chunk's item as stored):
// ai->n3, ai->n4 = its row and column (from 1); ai->n1, ai->n2 = row and column of the cell whose span covers it,
// or 0 and 0. The scan stops at the first table end after the record. Uses ai->record_counter (the caller saves
// and restores it). Returns 0, a platform status, or 257 with ai->writer.extended_error 20026 when a further value
// of the item is not rich text.
NotesStatus LocateTableCell(uint32_t recordNumber, alter_info* ai);

// The per-record routine of LocateTableCell (context: a tablecellscan_info).
struct tablecellscan_info {
  alter_info* ai;
  uint32_t target;  // the record whose cell is looked at
};
NotesStatus TableCellScanCallback(const uint8_t* record, uint16_t signature, uint32_t length, void* context);

// Removes from the note of the chunk's item the OLE objects and file attachments that the records numbered
// ai->range_first to ai->range_last name (range_first 0: every record). Sets the chunk's status to 0. Returns 0,
// a platform status, or 257 with own error 20026 as LocateTableCell.
NotesStatus RemoveRangeObjects(ZeltoRTChunk* chunk, alter_info* ai);

// The per-record routine of RemoveRangeObjects and of the item copy (context: the alter_info, which needs the
// session, the writer's item whose note is changed, the record counter and the range). A CDOLEBEGIN removes its
// OLE object; a file hotspot (types 4 and 10) detaches the "$FILE" attachment of its name, when the note has one.
// Other records, and hotspots of other types, change nothing. Returns 0, or the status of the platform call.
NotesStatus ItemScanRecordCallback(const uint8_t* record, uint16_t signature, uint32_t length, void* context);

// The work of ItemScanRecordCallback on one record, without its counter and range: a CDOLEBEGIN removes its OLE
// object, a file hotspot detaches the "$FILE" attachment of its name. Returns 0 or the platform call's status.
NotesStatus RemoveRecordObject(const uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai);
