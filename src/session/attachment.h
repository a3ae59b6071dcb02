// Attachments of a note as MIME text: the lookup by name, base64 text of the file's bytes into a caller's buffer, a
// standard-library file or a named session cache, and a plain text copy into a file.
//
// Stored (uncompressed) attachments are read as one object and laid out in whole lines; compressed ones are streamed
// through the platform's extraction into a streaming encoder that keeps its state between pieces. A compressed
// attachment whose recorded stored size is not below its file size is repaired on the way: extracted to a private
// temporary file first and encoded from there.
//
// Line layouts by kind (see base64.h for the kinds):
//   kind 0: 76 characters, CR LF;  kind 2: a blank, then 68 (stored) or 72 (streamed) characters, LF;
//   kind 3: 76 (stored) or 68 (streamed) characters, then the escaped line end \r\n, every line JSON-escaped;
//   other kinds: 76 characters, LF.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/api.h"
#include "session/base64.h"

class LSXLsiSession;

// One found "$FILE" attachment.
struct attachmentref_info {
  NotesBlockRef item;
  uint32_t object_id;
  uint16_t compression;  // 0: stored without compression
  uint32_t file_size;
};

// Finds the first "$FILE" item whose attachment name equals name (same length, ASCII letters without regard to
// case). 0; 1028 when none has the name (or no name is given); a platform status that ended the item walk.
NotesStatus FindAttachment(NOTEHANDLE note, const char* name, attachmentref_info* found);

// A new attachment of the note made from bytes in memory, so that no file is written on the way: an object of the
// note's database holding the bytes and a "$FILE" item naming it under `name` (the note is not saved; its save
// binds the object to it, as for an attached file). 0; ERR_BAD_ARGUMENT for no name or no bytes with a length; a
// platform status, and then nothing was added.
NotesStatus AttachFromMemory(NOTEHANDLE note, const char* name, const void* data, uint32_t length);

// The attachment of the "$FILE" item `item` through the callback (NotesExtractFileToCallback), read whole: when the
// object gives other than the number of bytes the item records as the file's size (an object cut short or a size
// that was changed), the answer is ERR_BAD_DATA, after the bytes there were delivered; an object whose compression
// is not the one the item records, or that belongs to another note, gives ERR_BAD_DATA before any byte.
NotesStatus ExtractWholeToCallback(NOTEHANDLE note, NotesBlockRef item, const void* key,
                                   NotesStatus (*callback)(const void* data, DWORD count, void* context),
                                   void* context);
// NotesExtractFile, read whole as ExtractWholeToCallback reads it; a file that is not the whole attachment is
// removed.
NotesStatus ExtractWholeFile(NOTEHANDLE note, NotesBlockRef item, const char* path);

// Whether the file at `path` (not followed when a symbolic link) holds exactly the bytes of the attachment.
bool FileHoldsAttachment(NOTEHANDLE note, NotesBlockRef item, const char* path);

// State of one attachment encoding.
struct base64stream_info {
  LSXLsiSession* session;     // the destination cache's session; null for a buffer or a file
  char cache_name[16];
  uint32_t column;            // characters of the current line so far
  uint32_t bit_count;         // bits waiting in the accumulator (0, 2 or 4 between pieces)
  uint32_t accumulator;
  char line_text[kBase64LineBuffer];  // the unfinished line
  uint32_t line_length;       // bytes in line_text (a leading blank included)
  uint32_t output_count;      // characters written
  char* output_buffer;
  uint32_t output_capacity;
  FILE* output_file;
  Base64LineKind line_kind;
  const char* line_end;
  uint16_t line_end_length;
  uint32_t chars_per_line;    // of the stored path
  uint32_t bytes_per_line;
  uint32_t cache_pending;     // bytes gathered in the session's shared text for the cache
  NotesStatus status;         // 263 once a line did not fit the output buffer
};

// Base64 text of the named attachment into the file (when given) or the buffer (capacity bytes, kept terminated).
// *count gets the characters produced. 0; 1028 no such attachment; 263 the text does not fit the buffer (nothing
// is written when that is known beforehand); a platform status of the lookup or the extraction.
NotesStatus EncodeAttachmentForMIME(LSXLsiSession* session, NOTEHANDLE note, char* output, uint32_t capacity,
                                    const char* name, const void* key, FILE* file, Base64LineKind kind,
                                    uint32_t* count);
// The same, streamed into the named cache of the session ("n/a" for null; cut to 15 characters).
NotesStatus EncodeAttachmentToOutput(LSXLsiSession* session, NOTEHANDLE note, const char* cacheName,
                                     const char* name, const void* key, Base64LineKind kind, uint32_t* count);

// Whole lines of the stored path (count a multiple of the line's input bytes), and the last line.
NotesStatus Base64EncodeLines(const uint8_t* data, uint32_t count, base64stream_info* state);
NotesStatus Base64EncodeTail(const uint8_t* data, uint32_t count, base64stream_info* state);
// Extraction callback of the streamed path: encodes one piece (context: a base64stream_info).
NotesStatus Base64StreamCallback(const void* data, DWORD count, void* context);
// Ends a stream: the waiting bits with their padding, and the unfinished line.
void Base64FinishStream(base64stream_info* state);

// Copies a text attachment into the file, CR LF within a piece written as LF. 0 also without a file.
NotesStatus ReadAttachmentStream(NOTEHANDLE note, const char* name, const void* key, FILE* file);
// Extraction callback of ReadAttachmentStream (context: the FILE).
NotesStatus WriteTextAttachmentPiece(const void* data, DWORD count, void* context);
