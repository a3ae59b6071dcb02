// Document links, URL links and pop-up hotspots.
#pragma once

#include "platform/api.h"

struct editrun_info;

// Text forms of link ids: 16 hexadecimal digits of a replica ID (the last eight give its first word), 32 of a
// UNID (read as the words of digits 9-16, 1-8, 25-32, 17-24). The text must have that many characters; false on a
// character that is not hexadecimal.
bool ParseReplica(const char* text, uint8_t out[8]);
bool ParseUnid(const char* text, uint8_t out[16]);

// A link to the note noteId of the operation's database (the session's open database and replica information)
// under the operation's view (the view originator of link matching): hotspot, link export and the text in the
// run's link font. With options ("Anchor=", "ID=", "Class=", "Style=", "Title=", "Other=", "Name="; a title "$1" is
// the link text, "$2" the comment; a class "WikiLink$3" ends in str2) it is bracketed, carries a CDRESOURCE and a
// CDIDNAME. The note's failing look-up is returned; 0x404 when a record would be too long.
NotesStatus BuildLinkHotspot(const char* text, const char* comment, NOTEID noteId, const char* options,
                             editrun_info* ai);

// The link the chunk's link text describes (kind and six text slots). 0x404 without slot 1; 257 when slot 1 is
// neither a URL nor a replica ID of 16 hexadecimal digits, or slot 2 or 3 holds a character that is not
// hexadecimal (nothing written then). The hotspot stays open for EndHotspot.
NotesStatus BuildClickHereLink(const char* text, uint16_t textLength, editrun_info* ai, uint32_t unused, int wrap);
NotesStatus BuildClickHereLinkAndEnd(const char* text, uint16_t textLength, editrun_info* ai, uint32_t unused);

// A URL link (lengths 0 are measured); the hotspot stays open. 0x404 when the URL's records would be too long.
NotesStatus BuildURLLink(const char* text, uint16_t textLength, const char* url, uint16_t urlLength, editrun_info* ai,
                         int noText);
NotesStatus BuildURLLinkAndEnd(const char* text, uint16_t textLength, const char* url, uint16_t urlLength,
                               editrun_info* ai);

// A pop-up hotspot ("Hotspot=" "Mouseover" gives type 22; "Style=" "Highlight" or "None"); stays open.
NotesStatus BuildPopupHotspot(const char* text, const char* popup, const char* options, editrun_info* ai, int noText);
NotesStatus BuildPopupHotspotAndEnd(const char* text, const char* popup, const char* options, editrun_info* ai);

// The 2-byte end record under the signature, then a CDEND naming it; the CDEND's status.
NotesStatus EndHotspot(editrun_info* ai, uint16_t signature, int unused);
NotesStatus EndHotspotAfterBuilder(editrun_info* ai, uint16_t signature, int unused);

// Insertion entries: 2353 (the link and its end), 2387/2388 at the start (the wrapping link) and at the end.
NotesStatus InsertLinkEntry(editrun_info* ai);
NotesStatus InsertWrapLinkOpenEntry(editrun_info* ai);
NotesStatus InsertWrapLinkCloseEntry(editrun_info* ai);
