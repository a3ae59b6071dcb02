// File attachments of a note: the "$FILE" items, each naming a stored object with the file's bytes.
//
// Unless an operation says otherwise an attachment "has the name" when its stored name has the same byte length and
// the same bytes, ASCII letters compared without regard to case. Walks over the "$FILE" items end with the
// platform's 546 (ERR_ITEM_NOT_FOUND), which is what an operation that returns the walk's status gives when
// nothing matched.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/api.h"
#include "platform/records/types.h"
#include "richtext/rtitemi.h"  // attachchain_info

class LSXLsiSession;
struct editrun_info;

constexpr uint16_t kCharsetUtf8 = 171;
constexpr uint16_t kStatusNotFoundCopy = 1028;
constexpr uint32_t kMaxUniqueNumber = 999;

// Stored spelling of the first attachment with the name (nameLength 0: strlen) into output (capacity bytes, with
// its terminator). 0; 257 no name or output; 263 the output is too small; else the walk's status.
NotesStatus GetAttachmentName(NOTEHANDLE note, const char* name, uint16_t nameLength, char* output,
                              uint32_t capacity);
// The "$FILE" item and file object of the first attachment with the name (exact rule above; nameLength 0:
// strlen). 0; 257 no name; else the walk's status (546 when none has the name).
NotesStatus FindAttachmentItem(NOTEHANDLE note, const char* name, uint16_t nameLength, NotesBlockRef* item,
                               FILEOBJECT* object);
// The stored names of the note's readable attachments, in item order. 0, or the walk's status when it ended
// otherwise than at the last item.
NotesStatus ListAttachmentNames(NOTEHANDLE note, std::vector<std::string>* names);
// Appends a "$FILE" item for an existing object of the note's database: the file object as given (its name
// length set from name) followed by the name. 0, or the failing platform status.
NotesStatus AppendFileObjectItem(NOTEHANDLE note, const FILEOBJECT& object, const char* name);
// 1 when an attachment has the name (translated from UTF-8 first when translate is set), else 0. With an empty
// name and fillFirst the first attachment's name is copied into name (a 256-byte buffer) and the result is 1.
// A name of 256 bytes or more is cut to 255.
int FindAttachmentByName(NOTEHANDLE note, char* name, int fillFirst, int translate);
// A name no attachment of the note has (without regard to ASCII case): the name itself when it is free, else
// the first free "Att<n><extension>" (n from 0 below limit, names of at most 255 bytes); false when none is.
// The chosen name counts as taken from then on. The names in use are kept between calls for the note asked
// about last (per thread) and brought up to date from the items added since, so that attaching many files
// costs time in proportion to their number.
bool MakeUniqueAttachmentName(NOTEHANDLE note, const std::string& name, const std::string& extension, uint32_t limit,
                              std::string* out);
// Removes the first attachment that matches loosely: a name without a dot matches exactly; "base.ext" matches a
// stored name at least as long that begins with base and ends with ext (both without case). An empty name with
// fillFirst takes the first attachment (its name copied into name, 256 bytes). 1 when one was removed, else 0.
int MatchAttachmentName(NOTEHANDLE note, char* name, int fillFirst);
// FileSize (storedSize 0) or the stored object's size (storedSize 1) of the first attachment with the name.
NotesStatus GetAttachmentSize(DBHANDLE db, NOTEHANDLE note, const char* name, uint32_t* size, int storedSize);
NotesStatus GetAttachmentCompression(DBHANDLE db, NOTEHANDLE note, const char* name, uint16_t* compression);
// Every attachment with the name writes its times and size (a later one overwrites); the walk's final status.
NotesStatus GetAttachmentTimesAndSize(NOTEHANDLE note, const char* name, TIMEDATE* created, TIMEDATE* modified,
                                      uint32_t* size);
// The file's bytes (as the platform's extraction delivers them, never more than its recorded FileSize) into a new
// malloc buffer of FileSize + 1 bytes, terminated after the bytes; *size the byte count. With deleteItem the
// attachment's item is then deleted from the note (not saved). 0; 263 no memory; a platform status.
NotesStatus ReadAttachmentToBuffer(NOTEHANDLE note, const char* name, char** buffer, uint32_t* size,
                                   int deleteItem);
// Name of the first attachment into output (capacity bytes); 263 when it does not fit; 546 no attachment.
NotesStatus GetFirstAttachmentName(NOTEHANDLE note, char* output, uint32_t capacity);
// A new attachment of the note holding the bytes (the note is not saved). 0 or the failing status & 0x3FFF.
NotesStatus CreateAttachmentBFB(DBHANDLE db, NOTEHANDLE note, const char* name, const void* data, uint32_t length);
// Copies the source note's attachment of the name into the target note under a name free there (name,
// name_N.ext or attN.ext for names of 24 bytes or more, N from 2 to 999), saves the target note and gives the
// name used in newName (256 bytes). The bytes are copied before the item is added, so a failure leaves the target
// note as it was. The save is not forced: a target saved by another process since it was opened is not
// overwritten (ERR_NOTE_CONFLICT, the new item stays in the note in memory). 0; 1028 no such attachment or no
// free name; a platform status.
NotesStatus CopyAttachmentUnique(DBHANDLE db, NOTEHANDLE source, NOTEHANDLE target, const char* name,
                                 char* newName);
// The note's real attachments as a list, in item order, and removal of empty placeholder attachments (not saved);
// an empty file named in `keep` (ASCII case aside) is a real one.
NotesStatus ListNoteAttachments(LSXLsiSession* session, NOTEHANDLE note, uint16_t charset, attachchain_info** list,
                                int variants, const std::vector<std::string>* keep = nullptr);
// Frees a list node by node (the nodes are NewAttachmentChainNode's).
void FreeAttachmentList(attachchain_info* list);
int HasRealAttachments(void* unused, NOTEHANDLE note);
NotesStatus RemoveEmptyAttachments(NOTEHANDLE note, int flag);
// Length of an open file (fstat); 0 when it cannot be measured.
uint32_t GetFileLength(int fd);
// The text file as text runs, a paragraph break after each line that ended with a line feed.
NotesStatus AppendTextFile(const char* path, uint16_t lineBufferSize, editrun_info* ai);
