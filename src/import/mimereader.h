// Folder import/: the HTML and MIME import.
//
// The reader of native MIME bodies. A note whose body is stored as native MIME holds one item of type MIME_PART per
// part of the message, all under the body field's name, in message order: the platform's MIME_PART header, then the
// part's boundary line, its header text and its body (a body too large for the item lies in a file attachment that
// the body area names). The reader finds the part that carries the text, undoes its transfer encoding and
// character set and hands back HTML text; it collects the inline pictures by their Content-ID and attaches the
// inline application parts to the note.
//
// Decoded text (the HTML the import then parses):
// - in UTF-8 mode (no charset parameter, or one naming an ASCII or a UTF-8 set) a byte of 0x80 or more that does not
//   belong to a whole UTF-8 sequence becomes a character reference ("&copy;" for 0xA9, "&#128;" where HTML names
//   none); whole sequences pass;
// - quoted-printable: soft breaks vanish, an escaped CR LF and a raw line end become nothing (a raw one a blank),
//   an escaped 0xA0 "&nbsp;", a TAB three blanks;
// - base64 and unencoded: a line end becomes a blank, and in a plain-text part a line break "<br />" (a blank where
//   the text is too short to make room for one); the markup characters of a plain-text part are escaped;
// - other character sets are translated to UTF-8, and the charset hint then says so ("CharEncoding='utf8' ").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/api.h"
#include "session/stagedfile.h"  // SafeFileName

class LSXLsiSession;

constexpr NotesStatus kMimeUnsupportedImage = 14409;  // a picture of a kind the import cannot show
constexpr NotesStatus kMimeNoPart = 1028;             // not a MIME item, or no part of the asked type
constexpr NotesStatus kMimeNestedTooDeep = 14409;     // parts nested deeper than kMimeDepthLimit multiparts
constexpr int kMimeDepthLimit = 64;
constexpr NotesStatus kMimeNotThisPart = 546;         // the walks' "this part is not one of mine"
constexpr uint32_t kMimeInlineLimit = 65342;          // bodies at least this long are not taken from the item

// One inline picture of a message. Plain heap; FreeInlineImages releases a list.
struct inlineimage_info {
  uint8_t* data;
  uint32_t length;
  uint16_t kind;               // 1 GIF, 2 JPEG, 3 PNG
  uint32_t from_attachment;    // the bytes were read from a note attachment
  char* content_id;            // the Content-ID between its angle brackets, or null
  char* attachment_name;       // or null
  char* alternate_name;        // or null
  char* file_name;             // the part's file name (filename=, else name=), or null
  // The note attachment (LMBCS) a link of this import attached the bytes as, empty until then; a later link to
  // the picture names that attachment instead of attaching it again.
  mutable char attached_name[256];
  inlineimage_info* next;
};
void FreeInlineImages(inlineimage_info* list);

// The charset hint of this thread's last decode: "Charset='<name>'" (name cut at 20 characters, the apostrophe only
// when shorter), "CharEncoding='utf8' " after a translation, or empty. The MIME conversion uses it as its option
// text when the caller gave none.
const std::string& MimeCharsetHint();

// The decoded text of the first part of the item whose type matches (case ignored; null: any body part); when no
// part matches "text/html", the first "text/plain" one. For "text/html" and "text/plain" the text is the message's
// as a whole: every text part in order (a text subtype other than HTML read as plain text), an alternative as the
// version it shows (of the asked type among those with words, the last such; else the last version with words), a
// related as its root and then what the root does not refer to, every other multipart (an unknown subtype read as
// mixed) and a message the message holds as all of their parts; the pictures the import shows stand between them
// where they are, unless a text shows them by their picture source ("src=cid:..."; a second picture of the same
// Content-ID by its bytes). 0 with the text (empty when the note has no such
// item); 1028 the item is not MIME or no part matches; 257 a character set that cannot be loaded; 263 memory;
// 14409 parts nested deeper than kMimeDepthLimit multiparts (no text: the message cannot be read whole).
NotesStatus FindMimeBodyPart(NOTEHANDLE note, const char* itemName, const char* contentType, std::string* text);
// The message's text as FindMimeBodyPart gives it for "text/plain", but with every HTML part it shows read as its
// words without markup (for a message whose HTML the parse refuses). 0 with the text; 1028 no text to show.
NotesStatus FindMimeBodyWords(NOTEHANDLE note, const char* itemName, std::string* text);
// The attachment names that the item's parts keep their bodies in, in part order. With storageOnly, an attachment
// the part names as its own file (filename= or name=, case ignored) is left out: the part carries one of the note's
// files rather than keeping its body aside.
std::vector<std::string> MimeBodyObjects(NOTEHANDLE note, const char* itemName, int storageOnly = 0);
// The file names the item's parts give (filename=, else name=), in LMBCS, in part order.
std::vector<std::string> MimePartFileNames(NOTEHANDLE note, const char* itemName, LSXLsiSession* session);
// One part value (the item value after its type word): 0 and the text; 1028 not a body part of the type.
NotesStatus DecodeMimePart(NOTEHANDLE note, const uint8_t* value, uint32_t length, const char* contentType,
                           std::string* text);

// The inline GIF, JPEG and PNG pictures of the item's parts, in order. *status: 0; 14409 when a picture of
// another kind stopped the walk (the message "<product>: Rendering skipped due to ..." logged and shown); or the
// platform status of the walk. With skipOtherKinds a picture of another kind is passed over instead (the caller
// carries it as a file). With a folder the folder is made.
inlineimage_info* ExtractInlineImages(NOTEHANDLE note, const char* itemName, const char* folder, NotesStatus* status,
                                      LSXLsiSession* session, int skipOtherKinds = 0);
// The inline application parts of the item's parts become attachments of the note (or, with a folder, files in
// it; an attachment when the file cannot be made, unless attachOnFailure is 0). Each name is made one safe file
// name ("file001" when the part names none). `written` (may be null) receives the names used. 0, or the platform
// status of the walk.
NotesStatus ExtractAttachments(NOTEHANDLE note, const char* itemName, const char* folder, LSXLsiSession* session,
                               std::string* written, int attachOnFailure = 1);

// The attachment parts of the item's message carried over as attachments of the note, for the conversion of the
// message into rich text. An attachment part is a body part the message attaches as a file (Content-Disposition
// "attachment"), one that names a file (filename= or name=), or one that is neither text nor a picture the import
// shows (an application, audio or video part, a picture of another kind); a message the message holds
// (message/rfc822) is carried whole, as one file of its text, and its attachment parts as well. Each becomes an
// attachment under its decoded name made one safe file name ("file001", "file002" ... when the part names none,
// "file003.eml" for a message; a name another file of the note has is made unique), holding the bytes its transfer
// encoding gives, also when there are none. A part whose body is one of the note's files (the object it names is the
// file it names) is carried by that file, and so is a part whose file the note holds with the same bytes. `carried`
// receives the names of the note's files that carry the parts, `attached` those of the attachments made. 0; or the
// status of the first part that could not be carried over (its body in an object the note does not hold, an
// attachment that cannot be made), after the attachments made were removed again.
NotesStatus CarryAttachmentParts(NOTEHANDLE note, const char* itemName, LSXLsiSession* session,
                                 std::vector<std::string>* carried, std::vector<std::string>* attached);
// Removes the note's attachment of exactly this name (ASCII case aside); true when there was one.
bool DetachAttachmentNamed(NOTEHANDLE note, const std::string& name);

// Creates folder/name exclusively (never replacing or following anything there) and writes the bytes. 0; 260
// when a file of the name exists; another nonzero status when it cannot be written (nothing is left behind).
NotesStatus WriteNewFile(const std::string& folder, const std::string& name, const void* data, uint32_t length);
