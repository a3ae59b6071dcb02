// Pictures that refer to their image instead of carrying it: a graphic naming an image resource (or, in the
// cell-background mode, the background image records of a table cell) and a graphic whose image is fetched from a
// URL when the document is shown.
//
// Each builder assembles all its records first, in blocks sized from their parts; when one of them would be longer
// than the record writer takes, nothing is written and the builder answers 0x404.
#pragma once

#include "platform/api.h"

struct editrun_info;

// A graphic referring to the image resource `name` (type and class of the resource; only class 19 is built: any
// other class answers 0x404 and writes nothing). A suffix of the name from its last "?" (else its last "!") is
// not part of the resource name; the caller's text is not changed. Options: "MakeInLine=", "ImageType=",
// "ImageWidth="/"GraphicWidth=", "ImageHeight="/"GraphicHeight=", "WrapText=", "AltText=", the border keys (with
// "Border" anywhere), "Caption=", "CaptionPosition=", "CaptionFont=", "FilePath=", "ReplicaID=" (exactly 16
// hexadecimal digits, else none), and "ImageHTMLID=", "...Class=", "...Style=", "...Title=", "...Other=",
// "...Name=" whose values run from the quote character after the equals sign to its next occurrence.
//
// cellBackground non-zero writes the background image records of a table cell instead: the resource record
// (0xFF5A; "BackgroundStorage=" names an image stored in an item of the note) and the cell background record
// with the repeat mode of "Repeat=". The arguments after ai are then not used.
//
// width/height (pixels, 0 = not given), the alternate text, the wrap word, the horizontal and vertical space and
// the border width may each be null.
//
// "MakeInLine=Yes" copies the image's own records in through the merge engine, which this library does not hold
// yet: it answers 257 and writes nothing. Otherwise the status of the last record written, the first failing
// write's status, or 0x404.
NotesStatus BuildGraphic(uint16_t resourceType, uint16_t resourceClass, const char* name, const char* options,
                         uint32_t cellBackground, editrun_info* ai, uint16_t width = 0, uint16_t height = 0,
                         const char* altText = nullptr, const char* wrap = nullptr, const char* hspace = nullptr,
                         const char* vspace = nullptr, const char* borderWidth = nullptr);

// A graphic whose image is the URL (kind 2 stores it as a URL link, any other kind as storage type 1), preceded by
// an empty text run. Options: "WrapText=", "LoadType=", "ImageWidth=", "ImageHeight=", "AltText=", "Caption=",
// "CaptionPosition=", "CaptionFont=", the "ImageHTML" keys and the border keys ("Border", case-sensitive). 0x404
// when the URL or another record would be too long (nothing written then).
NotesStatus BuildURLImage(uint16_t kind, const char* url, const char* options, editrun_info* ai);

// Insertion entries: 2424 BuildGraphic(N1, N2, str1, str2) and 2438 BuildURLImage(N1, str1, str2).
NotesStatus InsertResourceGraphicEntry(editrun_info* ai);
NotesStatus InsertURLImageEntry(editrun_info* ai);
