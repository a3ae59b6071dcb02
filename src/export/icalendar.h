// The iCalendar writer: a calendar note (appointment, task or journal entry) as a VCALENDAR object with its time
// zone, dates, title, attendees, categories, plain and HTML descriptions, location and unique id, and, on a stream,
// its attachments and the images and link icons of its rich text as ATTACH properties.
//
// Every content line ends with CR LF, in a buffer and on a stream alike, and is folded at 75 octets (never inside a
// UTF-8 character). TEXT values are escaped; parameter values lose what would end them.
#pragma once

#include <cstdint>
#include <cstdio>

#include "export/icszones.h"
#include "platform/api.h"

class LSXLsiSession;
class ZeltoRTItem;

// One time zone as its VTIMEZONE block writes it; records form a list, allocated from the session's pool.
struct timezone_ics_info {
  char zone_id[32];          // TZID: the text after the last '=' of "StartTimeZone", at most 31 bytes of UTF-8
  char standard_text[256];   // the lines of the STANDARD sub-block, LF-ended
  char daylight_text[256];   // the lines of the DAYLIGHT sub-block, LF-ended; empty without daylight saving time
  int32_t written;           // set once the block has been written
  timezone_ics_info* next;
};

// Kinds of component.
constexpr int kIcsNone = 0;
constexpr int kIcsEvent = 1;
constexpr int kIcsTodo = 2;
constexpr int kIcsJournal = 3;

// BuildIcsTimeZone (export/icszones.h) reads the note's "StartTimeZone": Z= standard offset, DO= daylight flag,
// DL= six numbers (start month, week and weekday, end month, week and weekday); the last setting names the zone.
// Week 5 (or more) is the month's last such weekday.
// Fills the record from a zone text as BuildIcsTimeZone reads the note's (UTF-8; at most 200 bytes are read; a
// character the id's cut would split is left out); false,
// the record untouched, for a text without '='.
bool FillIcsTimeZone(const char* zoneText, timezone_ics_info* zone);
// The first record of the list whose zone id is the note's; null when none is.
timezone_ics_info* FindIcsTimeZone(NOTEHANDLE note, timezone_ics_info* list);

// One ATTACH property (base64) per file attachment of the note, to the stream. 0, or the first failing status.
NotesStatus WriteIcsAttachments(LSXLsiSession* session, NOTEHANDLE note, std::FILE* stream);
// ATTACH properties for the images of the item's rich text, the icons of its attachment hotspots (with
// attachmentIcons) and one built-in icon per kind of link, to the stream. 0, or the first failing status.
NotesStatus WriteIcsBodyObjects(ZeltoRTItem* item, std::FILE* stream, int attachmentIcons);

// Writes one component of the item's note. With *header set, the VCALENDAR header comes first and *header is
// cleared; with end, "END:VCALENDAR" follows. Into the caller's buffer (capacity bytes, terminated) when one is
// given without a stream; to the stream otherwise (attachments and body objects only then, and only with
// attachments); with neither, into the session's shared text (when the object fits it). zones: a list that keeps
// each zone's VTIMEZONE block to one per output (null: the note's own zone, for this call). *written (may be null)
// gets the object's length.
// 0; 263 (ERR_MEMORY) when the object does not fit the caller's buffer even without its descriptions (the buffer is
// then emptied); the status of a failing stream write; else the status of the last attendee lookup that failed.
NotesStatus WriteICalendar(ZeltoRTItem* item, char* buffer, uint32_t capacity, std::FILE* stream, int kind,
                           const char* options, int* header, int attachments, timezone_ics_info* zones, int end,
                           uint32_t* written);

// The kind of component of the note by its "Form" (else the database's title): "Task" / "TaskNotice" 2,
// "Appointment" / "Notice" 1, "JournalEntry" 3, anything else 0.
int IcsKindOfNote(DBHANDLE db, NOTEHANDLE note);
