// An export's output cache emptied into an open file: text segments without their carriage returns, whole-copy
// segments replaced by the attachment they name (kind 1: its bytes; kind 2: its base64 text in lines of 76
// characters ended by a line feed).
#pragma once

#include <cstdio>

#include "platform/api.h"

class LSXLsiSession;

// Writes every segment of the named cache, in order, into the file; the segments are left as they are. The first
// failure is the result (masked with 0x3FFF), later segments are still written: 257 when the file took fewer
// bytes than offered, else the status of an attachment (1028 for one the note does not have). 0 for an unknown
// cache name.
NotesStatus WriteCacheToFile(LSXLsiSession* session, NOTEHANDLE note, FILE* file, const char* cacheName);
