// Connecting item objects to rich-text items of notes, creating blank and file-resource values, and copying whole
// items (the ZeltoRTItem methods Connect ... CreateFileResourceRichTextItemFromBuffer, declared in rtitemi.h).
#pragma once

#include <cstdint>

#include "platform/api.h"

class ZeltoRTItem;

// Limits.
constexpr uint16_t kItemNameMax = 256;            // database paths, item names and server names: 1 to 256 characters
constexpr uint16_t kConnectNameError = 20012;     // own error of a missing, empty or too long name
constexpr uint32_t kValueBlockBytes = 65406;      // block of a blank or file-resource value
constexpr uint32_t kFileResourceMax = 64382;      // largest file a file resource holds
constexpr uint32_t kFileSegmentPiece = 10240;     // bytes per CDFILESEGMENT
constexpr NotesStatus kMimeTablesTooDeep = 14409; // the MIME conversion refused too deeply nested tables
constexpr uint16_t kItemTextTakeOver = 64830;     // bytes of a non-rich-text item taken over as text

// Builds a blank rich-text value (paragraph definition, paragraph reference, one text run with the item's default
// font holding `text`, which may be empty) into block, which holds capacity bytes. Returns the value's length
// (type word included), 0 when it does not fit.
uint32_t BuildBlankRichTextValue(const ZeltoRTItem* item, const char* text, uint32_t textLength, uint8_t* block,
                                 uint32_t capacity);

// Total length (type word included) of a file-resource value of `size` data bytes with that extension.
uint64_t FileResourceValueLength(uint32_t extensionLength, uint64_t size);

// Closes what an earlier connect of the item owned, drops its cached records and clears its last results (the
// start of every connect).
void RestartItemConnect(ZeltoRTItem* item);
