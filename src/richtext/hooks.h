// The rich-text item's hook table: the calls the item and an editing run's writers make, by design, to the folders
// above them. The item owns a default chunk ("Everything") and outlives the chunks defined on it, and a run
// (richtext/editrun.h) edits for a chunk, but the chunk class belongs to chunk/; the chunk code fills its entries
// (InstallItemChunkHooks, chunk/rtitem_chunks.h) when it is loaded, before any item can exist. The HTML and
// MIME import fills the entries marked as its own. An entry left null does nothing, unless it says otherwise.
#pragma once

#include <cstdint>

#include "platform/api.h"

class HtmlPartPrinter;
class LSXLsiSession;
class ZeltoRTChunk;
class ZeltoRTItem;
struct runchunk_info;

struct richtexthooks_info {
  // Makes the default chunk "Everything" on the item anew when there is none or it is no longer on the item.
  void (*ensure_default_chunk)(ZeltoRTItem* item);
  // Destroys one chunk (the item's former default chunk).
  void (*delete_chunk)(ZeltoRTChunk* chunk);
  // Destroys the item's default chunk and every other chunk of the item's session on this item.
  void (*destroy_item_chunks)(ZeltoRTItem* item);
  // Detaches the item's default chunk (it stays with the item) and destroys every other chunk on this item.
  void (*detach_item_chunks)(ZeltoRTItem* item);
  // A width or height that is 0 receives the pixel size of the item's first graphic.
  void (*measure_graphic)(ZeltoRTItem* item, uint16_t* width, uint16_t* height);
  // Fills *view with the places of the chunk a run's writers may read and change (RunChunkOf).
  void (*view_chunk)(ZeltoRTChunk* chunk, runchunk_info* view);

  // The entries below belong to the HTML and MIME import, which fills them when a session is made.
  // The MIME conversion: the item's native MIME parts become its rich text. Null: the conversion answers 257 and
  // the item stays MIME, so the connects that need it report the item's type.
  NotesStatus (*convert_from_mime)(ZeltoRTItem* item);
  // The design-dependency scan: with a destination it copies what the source text depends on, without one it
  // reports it. Null: the scan answers 257.
  NotesStatus (*scan_design_dependencies)(LSXLsiSession* session, DBHANDLE source, DBHANDLE destination,
                                          const TIMEDATE* sourceReplicaId, const TIMEDATE* destinationDbId,
                                          const TIMEDATE* destinationReplicaId, const char* text, uint32_t length,
                                          const char* options);
  // ZeltoRTItem::SynchronizeAttachments and ZeltoRTItem::ConvertCIDToDisk (null: 257).
  NotesStatus (*synchronize_attachments)(ZeltoRTItem* item, uint16_t charset, uint32_t* changed);
  NotesStatus (*convert_cid_to_disk)(ZeltoRTItem* item, const char* directory, uint32_t* converted);
  // The printer of the HTML parts the write-back writes (richtext/writeback.h; not owned), put here by the import
  // when the library is loaded. Null: HTML parts are written back unchanged.
  HtmlPartPrinter* html_part_printer;
};

// Process-wide; filled once by the chunk engine and the import.
extern richtexthooks_info richtext_hooks;
