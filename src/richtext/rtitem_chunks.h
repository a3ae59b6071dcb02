// The ties between an item and the chunks defined on it.
#pragma once

class ZeltoRTItem;

// Destroys the item's default chunk and every other chunk of the item's session whose item is this item.
void DestroyItemChunks(ZeltoRTItem* item);
// Detaches the item's default chunk (its item becomes none, its parsed definition, definition texts and event-return
// strings are released; it stays with the item) and destroys every other chunk of the session on this item.
void DetachItemChunks(ZeltoRTItem* item);
