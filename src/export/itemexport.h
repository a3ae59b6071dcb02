// Pieces of the item export drivers that the other item exports share.
#pragma once

#include <cstdint>

#include "platform/api.h"

class LSXLsiSession;
class ZeltoRTChunk;
class ZeltoRTItem;

// The text callback that appends each piece to the session's "ActOnText" cache (the default of the item exports).
uint16_t ActOnTextCallback(ZeltoRTChunk* chunk, const char* text, uint16_t length);
// The text callback that appends each piece as text to the session's receiving chunk.
uint16_t AppendHtmlToItemCallback(ZeltoRTChunk* chunk, const char* text, uint16_t length);
// The item's record list, committed or loaded, and its default chunk; false (last status 263, own error 20014) when
// there is no list, false also when no default chunk can be made.
bool ReadyRecords(ZeltoRTItem* item);

// An item connected to a message stored as MIME parts holds no records to render. The exports that render records
// render instead the message converted into rich text, in an in-memory copy of the item's note that is closed
// unsaved: the note itself, its items and its attachments stay as they are.
class StoredMessageItem {
 public:
  // Converts when the item (its records ready) is such an item; otherwise nothing is done.
  explicit StoredMessageItem(ZeltoRTItem* item);
  ~StoredMessageItem();
  StoredMessageItem(const StoredMessageItem&) = delete;
  StoredMessageItem& operator=(const StoredMessageItem&) = delete;
  // Whether the item holds a stored message.
  bool stored() const { return stored_; }
  // The item to render: the converted message, or the item itself when it holds records.
  ZeltoRTItem* item() const { return view_ != nullptr ? view_ : item_; }
  // 0, or why the stored message could not be converted (nothing is to be written then).
  NotesStatus status() const { return status_; }

 private:
  ZeltoRTItem* item_;
  ZeltoRTItem* view_ = nullptr;
  NOTEHANDLE copy_ = NULLHANDLE;
  bool stored_ = false;
  NotesStatus status_ = 0;
};
// Whether the item (its records ready) is connected to a message stored as MIME parts.
bool HoldsStoredMessage(const ZeltoRTItem* item);
