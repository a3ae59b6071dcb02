// Pieces the book exports share: the pictures of an item written into the archive as its chapter refers to them,
// the gathering of the named image resources an item refers to, and the resources written beside the chapters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/api.h"
#include "richtext/exporttypes.h"

class LSXLsiSession;
class ZeltoRTItem;
struct zipstorage;

// A picture written into a book: its entry name and media type.
struct BookPicture {
  std::string entry;
  const char* media_type;
};

// The name a computed image-resource reference gives for the note: the compiled formula's result as text (a text
// list joined with ";", numbers with "%g", times as text), as the renderer names it; empty when it cannot run.
std::string ImageResourceFormulaName(NOTEHANDLE note, const uint8_t* formula, uint32_t length);

// The media type of an image by its first bytes ("image/gif", "image/png", "image/jpeg"), or null.
const char* ImageMediaTypeOf(const uint8_t* bytes, size_t length);

// Writes every JPEG, GIF and PNG graphic of the item into the archive through ZeltoRTChunk::AddImageToZip, named
// folder + UNID + "-" + the item's name (as an archive name part) + the graphic's offset with "." as "_" + ".jpg",
// ".gif" or ".png": the name the chapter's picture refers to; a graphic without bytes to write is given a
// placeholder (AddPlaceholderPicture) under that name. Each picture written is appended to *written and,
// when images is given, as an embedded-image record with the database index to the list. 0, or the first status
// of a write that failed.
NotesStatus AddItemGraphicsToZip(ZeltoRTItem* item, zipstorage* zip, const std::string& folder,
                                 const std::string& unid, _Image_Offset_Info** images, uint16_t dbIndex,
                                 std::vector<BookPicture>* written);

// Why a picture of the item's loaded records cannot go into a book whole, or empty when every one can: a graphic
// still kept in an attachment of its note (ConvertBitmaps could not bring it back inline: the object is damaged or
// gone), or an image whose segments fall short of what its header records (ImageSegmentsFallShort). The text
// reads as a reason: "a picture kept in the attachment 'Graphic' cannot be read".
std::string PictureNotWhole(const ZeltoRTItem* item);

// Appends one resource record (flag 1, the name cut at its "|", the database index) per named image resource the
// item's rich text refers to, unless the list holds that name (without regard to case) for that index. Every value
// of the item's name is walked; a value that is not rich text ends the gathering with 257 and own error 20026 on the
// item; a damaged record ends the walk of its value. 0, 257 or 263.
NotesStatus CollectImageOffsets(ZeltoRTItem* item, _Image_Offset_Info** head, uint16_t dbIndex);
// The record callback of the gathering; context is a gathering state of bookparts.cpp.
NotesStatus CollectImageOffsetsCallback(const uint8_t* record, uint16_t signature, uint32_t length, void* context);
// The records of one item value (its type word first) walked by the gathering, for the fuzz target: the names
// found, in order.
std::vector<std::string> ImageResourceNamesOfValue(LSXLsiSession* session, const uint8_t* value, uint32_t length);
void FreeImageOffsets(_Image_Offset_Info* head);

// The entry name of an image resource inside a book: prefix + "imageres/" (+ "db" + n + "/" when dbNumber is not
// 0) + the name as an archive name part; chapters refer to it as "../imageres/...".
std::string ImageResourceEntry(const std::string& prefix, uint16_t dbNumber, const std::string& name);
// Writes the named image resource of the database into the archive under entry (ZipAddImageResource) and gives its
// media type from its bytes. 0; 1028 when the resource cannot be opened or holds no image of a known kind; else the
// archive's status.
// The media type of the named image resource of the database by its bytes, or null.
const char* ImageResourceMediaType(LSXLsiSession* session, DBHANDLE db, const std::string& name);
int AddImageResourceEntry(LSXLsiSession* session, zipstorage* zip, const std::string& entry, DBHANDLE db,
                          const std::string& name, const char** mediaType);
// Writes a 1 x 1 white picture under entry, of the kind its extension names (".jpg"/".jpeg", ".png", else GIF),
// for a picture a chapter shows whose bytes cannot be had (an image header without its segments, a resource that
// is gone): the chapter's reference then leads to a picture of the book. Gives its media type; 0 or the archive's
// status.
int AddPlaceholderPicture(zipstorage* zip, const std::string& entry, const char** mediaType);

// UTF-8 text without what XML cannot hold: control characters other than tab, CR and LF, U+FFFE, U+FFFF and
// surrogate halves are dropped.
std::string XmlCharsOnly(const std::string& utf8);
// LMBCS text as UTF-8 that XML can hold (XmlCharsOnly).
std::string BookUtf8(LSXLsiSession* session, const std::string& lmbcs);
// At most max bytes of UTF-8 text, never ending inside a character.
std::string CutUtf8Text(const std::string& text, size_t max);
// The current user's abbreviated name as UTF-8, or empty when it cannot be found or converted.
std::string BookUserName(LSXLsiSession* session);
