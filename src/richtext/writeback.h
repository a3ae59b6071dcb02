// Record write-back: an in-memory record list becomes item values of its note again.
//
// Rich text: the records are packed into a 65,406-byte block and appended as values of type 1 (the stored value
// starts with that data-type word, then the records, each odd one followed by a zero pad byte). A value is closed
// before its records would grow beyond 49,022 bytes unless it holds no more than 2 bytes, so a larger record becomes
// a value of its own; records that total 2 bytes or less write nothing. MIME items
// edited in place: every part is written again as it was, except HTML parts whose document was edited; those are
// printed again from the list's HTML document by the registered HTML part printer into a 63,358-byte block, and a
// body too large for the block spills into a temporary file that is attached to the note as "$FILE" named
// "$MIME_PART" (then "$MIME_PART_1", ...), the part's body then naming the attachment.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/api.h"
#include "richtext/cdlist.h"

class ZeltoRTItem;

// Limits of the write-back.
constexpr uint32_t kValueBlockSize = 65406;     // block that holds one rich-text value
constexpr uint32_t kValueSoftLimit = 49022;     // 65,406 - 16,384: a value is closed before growing beyond this
constexpr uint32_t kMimePartBlockSize = 63358;  // block that holds one reprinted MIME part
constexpr uint32_t kMimePartHeaderSize = 20;    // the stored MIME part header structure
constexpr uint16_t kMimePartBodyInFile = 0x0004 | 0x0008;  // part flags set when the body spilled into a file
constexpr NotesStatus kStatusRecordTooLong = 265;

// Output sink of the HTML part printer. Every printed character, after encoding, goes to PutBufferOutputChar.
struct htmlsink_info {
  int32_t encoding;         // output character encoding of the printer
  int32_t state;            // escape-sequence state of the encoder, 0 at start
  FILE* file;               // when set, every character goes here
  uint8_t* buffer;          // receives characters while no file is set
  uint32_t capacity;
  uint32_t length;
  char spill_name[256];     // attachment name of the spilled body
  char* spill_bytes;        // the spilled text once `file` (the spill, in memory) is closed; the caller frees it
  size_t spill_size;
  const char* insertion;    // text the printer writes once at the start of the body element's content, then clears
  uint32_t spill_index;     // 0: the spill is named "$MIME_PART", n: "$MIME_PART_n"
  NotesStatus error;        // 0, or the status of a spill that could not be made (the rest of the output is lost)
};

// Sets file := null, buffer, capacity and length := 0 and returns the sink; null (nothing changed) when any argument
// is null or 0.
htmlsink_info* InitBufferOutput(htmlsink_info* sink, uint8_t* buffer, uint32_t capacity);
// Lowest output routine of the printer: to the file, else into the buffer; a full buffer spills into memory (a
// stream in file, whose bytes are in spill_bytes and spill_size once it is closed): no file is written.
void PutBufferOutputChar(int character, htmlsink_info* sink);

// The printer that prints an HTML document (or its nodes from a first node on, following next links) into a
// sink. The HTML import puts it in the item's hook table (richtext/hooks.h); without one, HTML parts are written
// back unchanged.
class HtmlPartPrinter {
 public:
  virtual ~HtmlPartPrinter() = default;
  virtual int32_t OutputEncoding() const = 0;
  // Prints every node from firstNode on (the whole document when firstNode is null) through PutBufferOutputChar,
  // writing sink->insertion once at the start of the body element's content. Returns 0 or a status.
  virtual NotesStatus Print(void* document, void* firstNode, htmlsink_info* sink) = 0;
};

// Writes the list into the list's note as values of the list's item name. A null list returns 0.
// Rich text: stops at the first failed append and returns its status (earlier values stay appended); a record
// that does not fit one block is refused with 265 before anything more is written; a failed block allocation
// returns its status. MIME in place (the item's container mode 3): stops at the first failed append, shows the
// platform's text of it to the user, frees the list's nodes and segments and returns the status.
// The list itself is not freed otherwise.
NotesStatus WriteRecordListToItem(cdlist_info* list, ZeltoRTItem* item);
// As WriteRecordListToItem for a list that is freed right after (a commit): rich-text nodes are freed as their
// records are written; the list's header, segments and any nodes not yet written stay for the caller's
// FreeRecordList.
NotesStatus WriteRecordListToItemAndFree(cdlist_info* list, ZeltoRTItem* item);
