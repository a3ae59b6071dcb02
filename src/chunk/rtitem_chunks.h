// The ties between an item and the chunks defined on it: the entries of the item's hook table (richtext/hooks.h).
#pragma once

#include <cstdint>

class ZeltoRTItem;

// Destroys the item's default chunk and every other chunk of the item's session whose item is this item.
void DestroyItemChunks(ZeltoRTItem* item);
// Detaches the item's default chunk (its item becomes none, its parsed definition, definition texts and event-return
// strings are released; it stays with the item) and destroys every other chunk of the session on this item.
void DetachItemChunks(ZeltoRTItem* item);
// Makes the default chunk "Everything" on the item anew when there is none or it is no longer on the item.
void EnsureDefaultChunk(ZeltoRTItem* item);
// A width or height that is 0 receives the pixel size of the item's first graphic ("Graphic 1").
void MeasureItemGraphic(ZeltoRTItem* item, uint16_t* width, uint16_t* height);

// Fills the item's hook table with the functions above (done when the chunk class is loaded, and again when a session
// is made: RegisterEditingEngine).
void InstallItemChunkHooks();
