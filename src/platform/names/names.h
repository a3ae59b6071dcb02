// Names: canonical and abbreviated forms of hierarchical names, the user's name, and lookups in the directory.
//
// A canonical name labels its components: "CN=Ann Lee/OU=Sales/O=Acme" (C= for a two-letter country at the end
// of a name of three or more components); its abbreviated form drops the CN=, OU=, O= and C= labels: "Ann
// Lee/Sales/Acme". A name of one component ("Ann Lee") is flat and stays as it is in both directions.
//
// The directory is the database "directory.nsf" in the data directory. A lookup searches, for each name, the
// name-space views of the directory ("$Users", "($ServersLookup)", ...) by their first sorted column, without
// regard to case; the first matching document of each (name space, name) gives the items asked for. The result is
// a memory handle (freed with NotesFreeHandle) read with the NotesLookup... accessors below; its layout is this
// platform's own:
//   u32 0x504B4C5A, u32 total length, u16 name spaces, u16 names, u16 items, u16 0,
//   name spaces x names u32 offsets of match blocks (0: no match), in name-space-major order;
//   match block: u32 block length, u32 matching documents, u16 items, u16 0, then per item requested:
//   u16 type word (0: the document has no such item), u32 value length, the value (without its type word).
#pragma once

#include "platform/api.h"

constexpr WORD kMaxUserName = 256;

extern "C" {

// flags: 0; templ (may be null): for Canonicalize, the canonical name whose components complete a flat name.
// out receives at most outSize-1 bytes and a NUL; ERR_BUFFER_SMALL (out empty) when the result does not fit.
// outLength (may be null) receives the length.
PLATFORM_API NotesStatus NotesAbbreviateName(DWORD flags, const char* name, const char* templ, char* out,
                                             WORD outSize, WORD* outLength);
PLATFORM_API NotesStatus NotesCanonicalizeName(DWORD flags, const char* name, const char* templ, char* out,
                                               WORD outSize, WORD* outLength);
// The calling thread's user (HostSetEffectiveUser), else notes.ini "UserName"; ERR_NOT_FOUND (out empty) when
// neither is set, ERR_BUFFER_SMALL (out empty) when the thread's user does not fit.
PLATFORM_API NotesStatus NotesGetUserName(char* out, WORD size);

// directory: null or empty for "directory.nsf". nameSpaces, names and items are lists of NUL-terminated texts
// one after another (counts given). ERR_DB_NOT_FOUND when there is no directory.
PLATFORM_API NotesStatus NotesLookupNames(const char* directory, WORD nameSpaceCount, const char* nameSpaces,
                                          WORD nameCount, const char* names, WORD itemCount, const char* items,
                                          DHANDLE* result);
// The first match of a name (index from 0) in a name space: *match points at its block in the locked result.
// ERR_NOT_FOUND when the name matched nothing there; ERR_BAD_DATA for a damaged buffer.
PLATFORM_API NotesStatus NotesLookupFirstMatch(const void* lookup, WORD nameSpace, WORD name, DWORD* matches,
                                               const void** match);
// Item (index from 0 in the items asked for) of a match as text: a text item, the first entry of a text list, a
// number as text. Returns the length (0 when absent); at most size-1 bytes, always terminated.
PLATFORM_API WORD NotesLookupGetItemText(const void* match, WORD item, char* buffer, WORD size);
// Entries of a text-list item (a text item counts 1, an absent item 0), and one entry (index from 0).
PLATFORM_API WORD NotesLookupCountListEntries(const void* match, WORD item);
PLATFORM_API WORD NotesLookupGetListEntry(const void* match, WORD item, WORD entry, char* buffer, WORD size);

}  // extern "C"
