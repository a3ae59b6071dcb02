// Executor workers of the actions 2644 to 2828 (besides the graphic repair and check, and wiki matching, which
// have their own files): the ComplexText and OnlyAttachments reads, the bitmap conversion, the attachment-icon
// refresh and rename, the encoded value of an image or attachment, the reset of graphic sizes and the structural
// fix-up of tables.
//
// - ComplexText (2644) answers 1 at the first record that is more than plain text in the run's reference font
//   (face and size of the first 8- to 13-point run; right-to-left runs are text runs here), plain paragraphs (left
//   and first-line margins of 1,440, no bullet or number) or a paragraph break; else 0.
// - OnlyAttachments (2647) answers 1 at the first record that is not paragraph structure, an empty text run (of
//   either kind) or part of a file hotspot (from a hotspot begin of type 4 or 10 to its end, followed by the action
//   itself).
// - ConvertBitmaps (2807) turns each stored bitmap into GIF image records; a bitmap whose conversion fails is kept
//   whole (logged "Unable to convert bitmap graphic").
// - RefreshAttachmentIcon (2814) and RenameAttachment (2815) redraw the icon of each file hotspot from its display
//   name (2815 first sets the display name to str2, at most 130 characters).
// - GetEncodedValue (2825) leaves in the session's shared text the first image's data (raw or base64) or the base64
//   of the first file hotspot's attachment, only when it stays below the capacity N1 (nothing is encoded past it).
// - ResetGraphicDimensions (2827) sets each graphic to its image's natural pixel size, keeping the proportion of a
//   single given width or height.
// - Fixup (2828) removes tables without cells, cells outside tables, table ends without a begin and stray table
//   label records, counting each removal in the session's result count.
#pragma once

#include "editing/executor.h"

NotesStatus PerformActions2644(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                               execframe_info* frame);

// Lists PerformActions2644 for each of its codes in the executor's table.
void ListActions2644(executorworkers_info* table);
