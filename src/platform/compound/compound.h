// Compound text: building a rich-text item from text, paragraphs and whole documents.
//
// NotesCompoundBegin starts a record stream for an item of an open note. Text runs go into the current paragraph
// (the first one starts a paragraph with a default paragraph definition); each line end in a text starts a new
// paragraph. NotesCompoundAddNote appends a document rendered through a form: the form's "$Body" with every field
// (and the begin/end records that bracket it) replaced by the document's value of that field — the records of a
// rich-text item, the text of any other item, nothing for an absent one; without a form the records of the
// document's "Body". Paragraph definitions of the appended records are renumbered so that they never clash.
// NotesCompoundEnd replaces the note's items of that name by the stream, cut at record (preferably paragraph)
// boundaries into values of at most kCompoundMaxValue bytes each (type word included), and frees the stream; the
// note is saved by the caller. NotesCompoundDiscard frees the stream without writing.
#pragma once

#include "platform/api.h"

constexpr DWORD kCompoundMaxValue = 49022;

extern "C" {

PLATFORM_API NotesStatus NotesCompoundBegin(NOTEHANDLE note, const char* itemName, DHANDLE* compound);
// style: 0 (the default paragraph); font: a FONTID as a number; text: LMBCS of length bytes; lineEnd: the text
// that starts a new paragraph (null: "\r\n"); flags: 0; charsetInfo: not used.
PLATFORM_API NotesStatus NotesCompoundAddText(DHANDLE compound, DWORD style, DWORD font, const char* text,
                                              DWORD length, const char* lineEnd, DWORD flags, void* charsetInfo);
// A new paragraph holding the text (line ends start further paragraphs).
PLATFORM_API NotesStatus NotesCompoundAddParagraph(DHANDLE compound, DWORD style, DWORD font, const char* text,
                                                   DWORD length, void* charsetInfo);
// form: 0 for the document's "Body" alone. flags: 0.
PLATFORM_API NotesStatus NotesCompoundAddNote(DHANDLE compound, NOTEHANDLE document, NOTEHANDLE form, DWORD flags);
PLATFORM_API NotesStatus NotesCompoundEnd(DHANDLE compound);
PLATFORM_API NotesStatus NotesCompoundDiscard(DHANDLE compound);

}  // extern "C"
