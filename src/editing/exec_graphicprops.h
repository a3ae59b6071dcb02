// The engine's graphic and attachment actions, listed as per-code workers of the property family: the reads of
// a graphic's size, unit, ratio, format, extension, storage kind, position, file name, data length, digest and
// alternative text, the size and pixel-flag writes, the reads of an attachment's name, size, times, compression and
// digest, and the copies of images and attachment icons into the archive of an EPUB export.
//
// A graphic is a CDGRAPHIC followed by the records of its image (image header and segments, a bitmap, a storage
// link to an attachment, or an image resource link). A file hotspot is a hotspot begin of type 4 or 10 whose data
// holds the attachment's stored name, a zero byte and, when longer, the original file name.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

class LSXLsiSession;
struct executorworkers_info;

// Lists the workers of codes 12, 29 to 32, 39, 40, 50 to 53, 56, 65 to 67, 70, 73, 76, 78, 79, 85, 86 and 90 to
// 94 in the executor's table.
void ListGraphicPropertyWorkers(executorworkers_info* table);

struct zipstorage;
struct cdrecord_info;

// The picture of a graphic as one archive entry, as action 73 writes it: the data of the image segments that
// follow the CDIMAGEHEADER node `header` of a loaded record list, under entryName reduced to a safe relative path
// (no "..", no absolute or drive part). 0 written; 1 nothing to write (an image resource, no segments); -1 for a
// missing archive, node or name; else the first failing ZipAddEntry status.
int AddImageHeaderToZip(zipstorage* zip, const char* entryName, cdrecord_info* header);

// The file name under which a book holds the picture of an attachment, and by which its chapter shows it: the
// stored name (LMBCS) as UTF-8, its last path component without control characters, blanks at either end dropped,
// the other blanks, the characters a book's file names may not hold (" * : < > ? \\ |, private use, non-characters)
// and "#" (which readers take for a fragment) as "_"; the display name's
// extension added when the stored name has none or another; then that extension replaced by ".gif" (".gif" added
// to a name without one or with ".gif" already). Empty when nothing of the name is left.
std::string AttachmentPictureName(LSXLsiSession* session, const char* stored, size_t storedLength, const char* display,
                                  size_t displayLength);

// The pictures of the attachments of one book chapter (sessionglobals_info::epub_pictures while the chapter is
// written): each attachment (its stored name) with its picture's file name.
struct bookpictures_info {
  std::vector<std::pair<std::string, std::string>> pictures;
};
// The picture name of an attachment in the chapter being written: AttachmentPictureName, unique among the
// chapter's pictures after case folding and normalisation ("<stem>-<n>.gif" when another attachment's picture
// already has that name in some case or form), and the same name for the same attachment every time it is asked
// (the archive writer asks first, the chapter's renderer after it). Without a chapter under way,
// AttachmentPictureName.
std::string BookAttachmentPicture(LSXLsiSession* session, const char* stored, size_t storedLength, const char* display,
                                  size_t displayLength);
// The chapter's pictures, announced to the session while the object lives (both the attachments' archive entries
// and the chapter's rendering are made within it).
class BookPicturesScope {
 public:
  explicit BookPicturesScope(LSXLsiSession* session);
  ~BookPicturesScope();
  BookPicturesScope(const BookPicturesScope&) = delete;
  BookPicturesScope& operator=(const BookPicturesScope&) = delete;

 private:
  LSXLsiSession* session_;
  bookpictures_info pictures_;
};
