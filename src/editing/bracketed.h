// Text runs as a whole: a CDTEXT (or a right-to-left CDBIDI_TEXT, whose pieces and brackets keep that kind) with its
// optional CDTEXTEFFECT, colour bracket (CDBEGIN naming the text record's kind, a colour record, CDEND) and
// language records. AlterBracketedText gathers the run from the run's current node and rewrites
// it with a changed font, with found text highlighted or replaced, reads its font description, or tests it against
// a font; a run it does not change is written as it was. The executor hands it every text record, every CDBEGIN naming
// one and every CDTEXTEFFECT of the text actions and drops that record from its own emission.
#pragma once

#include <cstdint>

#include "platform/api.h"

struct alter_info;
struct cdrecord_info;

// Status: 0; 257 when the run holds no text record (a CDBEGIN naming CDTEXT without CDTEXT before its end); or the
// status of a failing write. Sets the run's skip-through record number to the run's last record.
NotesStatus AlterBracketedText(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai);

// The records of one text run as gathered from a node.
struct textrun_parts {
  cdrecord_info* begin;
  cdrecord_info* effect;
  cdrecord_info* color;
  cdrecord_info* text;
  cdrecord_info* language;        // the last language record of the run
  cdrecord_info* language_begin;  // the run's language begin (0x6F) and end (0x6E) records, kept with each piece
  cdrecord_info* language_end;
  cdrecord_info* end;
  cdrecord_info* stop;  // the last node that belongs to the run
};

// Gathers the run from node forwards: it stops at the first CDEND, at the text record when no CDBEGIN came before
// it, or before a record that does not belong to a text run.
void GatherTextRun(cdrecord_info* node, textrun_parts* parts);
