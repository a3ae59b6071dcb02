// JSON string escaping (RFC 8259, full: the quotation mark, the backslash and every control character, plus the
// solidus, which is written "\/") and MIME header encoded words.
//
// Every writer into a caller's buffer takes its capacity in bytes (terminator included). When the result would not
// fit, the text is left unchanged and the status is 263.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/api.h"

constexpr NotesStatus kEscapeNoRoom = 263;
// Bytes pending before WriteJSONEscapedToFile hands them to the file.
constexpr size_t kJsonFilePending = 500;

// Length of the escaped form of length bytes.
size_t JSONEscapedLength(const char* text, size_t length);
// Escapes a terminated text in its buffer of capacity bytes. 0, or 263 (text unchanged) when it does not fit.
NotesStatus EscapeJSONInPlace(char* text, size_t capacity);
// The same, with the working copy limited to room bytes (and the buffer to room bytes); 263 also when the working
// copy cannot be allocated.
NotesStatus EscapeJSONWithScratch(char* text, uint32_t room);
// Writes the escaped form of a terminated text to the file through a 512-byte buffer, handing more than 500
// pending bytes over at a time. Nothing without a file.
void WriteJSONEscapedToFile(const char* text, FILE* file);
// The same for length bytes (NULs included).
void WriteJSONEscapedBytesToFile(const char* text, size_t length, FILE* file);

// Writes the header text into output (capacity bytes): unchanged when encode is 0 and the text holds no control
// character; otherwise as one encoded word "=?UTF-8?B?" + base64 of all its bytes + "?=". With json != 0 the result
// is JSON-escaped. 0; 257 without an output buffer; 263 (output left unchanged) when the result does not fit. No
// text gives an empty output.
NotesStatus EncodeMIMEHeaderWord(const char* text, char* output, size_t capacity, int32_t encode, int32_t json);
