// Graphics kept as attachments: a graphic's records moved out of the rich text into a file attachment of the note
// (the text keeps a short graphic whose CDSTORAGELINK names the attachment) and back, and the pixel size of an
// image from its records.
//
// The stored-records object: a 16-bit segment count (1 to 1,000), one 16-bit length per segment, then the segments;
// each segment is a 16-bit marker 1 followed by whole records, each padded to an even length, and holds at most
// 63,358 bytes unless a single record is longer. All numbers are little-endian.
#pragma once

#include <cstdint>

#include "editing/alterinfo.h"
#include "editing/executor.h"

constexpr uint32_t kStoredSegmentLimit = 63358;  // bytes of a segment (marker included) before a new one begins
constexpr uint32_t kStoredSegmentsMax = 1000;
constexpr uint16_t kStoredHostType = 0x0800;     // FILEOBJECT.HostType of stored rich-text records

// Stores the records from first to last (nodes of the walked list, in order) in a new attachment "Graphic" (or the
// first free "Graphic0" to "Graphic999") of the run's note, and writes to the run's output the CDGRAPHIC (and a
// CDBEGIN met in the range), a CDSTORAGELINK naming the attachment, the range's bitmap header (else a minimal one
// of the image header's size, 100 x 100 without one) and a CDEND met in the range. The note is not saved.
// 0; 263 an argument missing; 1028 every name taken; 257 a range too large for the object's segment table; else
// the failing platform status & 0x3FFF. On a failure nothing stays behind in the note (the object is freed, an
// appended item removed), and the run's output is to be discarded by the failing run.
NotesStatus StoreGraphicAsAttachment(alter_info* ai, cdrecord_info* first, cdrecord_info* last);

// Writes the records stored in the attachment of that name (looked up in the run's note) to the run's output and
// then removes the attachment (not saved). 0; 1028 no attachment of that name; 257 a damaged object (a segment
// count of 0 or above 1,000, a segment table that does not add up to the object, a record shorter than its header,
// longer than 0x10000 or than what is left of its segment): the attachment is kept; 263 out of memory; else the
// status of the reading, the writing or the removal. node and flag have no effect.
NotesStatus InsertCDRecordsFromAttachment(alter_info* ai, const char* name, cdrecord_info* node, int flag);

// Pixel width and height of the image whose records begin at node: the first non-zero sizes of a CDIMAGEHEADER,
// CDBITMAPHEADER, a resized CDGRAPHIC's destination, or (while the image type is unknown) a GIF's logical screen or
// a JPEG's frame header in a CDIMAGESEGMENT. An output holding 0 starts as 100, another value is kept. 0; 1028 an
// output missing.
NotesStatus GetImageDataDimensions(cdrecord_info* node, uint16_t* width, uint16_t* height);

// The executor worker of the graphic storage write (property code 68; str1 "storage" or "inline").
NotesStatus GraphicStorageWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                                 execframe_info* frame);

// Lists GraphicStorageWorker for code 68 in the executor's table.
void ListGraphicStorageWorker(executorworkers_info* table);
