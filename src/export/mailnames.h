// Mail names: display names and addresses out of mailbox texts, abbreviated names, names escaped for HTML or turned
// into tokens, the mail server's internet domain, and recipients written with their internet addresses from the
// directory (groups expanded into their members), alone or as the list of a note's item.
#pragma once

#include <cstdint>

#include "platform/api.h"

class LSXLsiSession;

// Longest name or address these functions handle (a work copy is cut to it).
constexpr uint16_t kMailNameMax = 256;
// Room a recipient needs beyond its own length before it is written.
constexpr uint32_t kRecipientSlack = 15;
// Room a group needs left in the output to write its next member.
constexpr uint32_t kGroupMemberRoom = 64;
// Nesting of groups within groups that a recipient expands; deeper groups fail the expansion with ERR_TOO_LARGE.
constexpr int kMaxGroupDepth = 16;

// Takes the display name (displayMode != 0) or the bare address (displayMode 0) out of a mailbox text such as
// "\"Doe, John\" <jd@x.com>", in place. 1 when the text was replaced; 0 when nothing was taken out or the text is
// null, empty or kMailNameMax characters or longer (the text is then unchanged). A bare address stays as it is in
// address mode (0) and becomes its local part in display mode.
int SplitNameAddress(char* text, int displayMode);

// The abbreviated form of a canonical name ("CN=Ann Lee/O=Acme" -> "Ann Lee/Acme"), cut to size-1 characters,
// into output, or over the name when output is null. The length; 0 on failure or for a size of 0.
uint16_t AbbreviateName(char* name, char* output, uint16_t size);

// Writes one recipient at the start of output (outputSize bytes, always terminated): a ',' when *written is set,
// else a blank (nothing with noSeparator), then its internet address in UTF-8 as the directory's "$Users" view
// gives it, or the name as given. A name of the platform's own form is looked up in the session's name cache
// (LSXLsiSession::SetVQNameSpace) first, and addresses found are cached. With expandGroups a group is written as
// its members' addresses (members of member groups too; a group that holds itself adds nothing more).
// written (may be null) is set once a recipient is written; when it was given and is still 0 at the end, the
// output is emptied.
// 0 a recipient was written; 725 (ERR_EM_CONTINUE) a group's members were written; 257 no room for the next
// recipient (its length plus kRecipientSlack bytes; what was written before stays); 1028 (ERR_NOT_FOUND) no
// directory or no match (the name as given stays in the output); ERR_TOO_LARGE groups nested deeper than
// kMaxGroupDepth.
NotesStatus ExpandRecipient(LSXLsiSession* session, const char* name, char* output, uint32_t outputSize,
                            int expandGroups, int noSeparator, int* written);

// As AbbreviateName, then cut at the first '/': the common name alone ("CN=Ann Lee/O=Acme" -> "Ann Lee").
uint16_t AbbreviateNameCommon(char* name, char* output, uint16_t size);

// Escapes '<', '>' and the double quote as "&lt;", "&gt;" and "&quot;" in place (an ampersand stays as it is).
// capacity: the bytes the text's buffer holds. 0; 263 (ERR_MEMORY, the text unchanged) when the escaped text and
// its terminator would not fit; ERR_BAD_ARGUMENT for a null text.
NotesStatus EscapeAngleQuotes(char* text, size_t capacity);

// Turns a name into a token in place: of its first kMailNameMax characters, letters, digits, '_' and '-' stay, a
// blank becomes '_', everything else is dropped ("John (Sales) Doe" -> "John_Sales_Doe"). Returns text.
char* NameToToken(char* text);

// The internet domain of the mail server (notes.ini "MailServer" when "KitType" is 1, else "ServerName") from the
// directory's "($ServersLookup)" item "SMTPFullHostDomain", cut to size-1 bytes. 1 when a domain was copied; 0
// when no server is named, the lookup failed or the item is empty; 1028 (ERR_NOT_FOUND) when the directory has no
// entry for the server.
NotesStatus GetMailServerDomain(char* output, uint16_t size);

// Writes every entry of the note's text-list item as one recipient list into output (outputSize bytes, always
// terminated) and returns its length. displayMode: display names joined by ", "; otherwise each recipient as
// ExpandRecipient writes it (a blank before the first, a ',' before the others), with expandGroups through the
// directory (a recipient the directory cannot give stays as stored). An entry that does not fit (its length plus
// kRecipientSlack) ends the list quietly. written (may be null) is cleared first and set once a recipient is
// written.
uint32_t FormatAddressHeader(LSXLsiSession* session, NOTEHANDLE note, const char* itemName, char* output,
                             uint32_t outputSize, int expandGroups, int displayMode, int* written);

// The database's title (its "$TITLE" up to the first ',') into output (size bytes, always terminated). 0; a
// platform status (output emptied) when the database cannot be read.
NotesStatus GetDatabaseTitle(DBHANDLE db, char* output, uint16_t size);
