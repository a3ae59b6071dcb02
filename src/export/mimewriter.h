// The MIME message writer of the item exports: one run of ZeltoRTItem::SaveAsMimeInternal and its stages (the frame
// and header fields, the body structure and text parts, the inline pictures and icons, the attachments and the
// in-place MIME part items), and the native copy of an item stored as MIME.
//
// One run record holds everything a run takes; the stages write through it, so that a run has one line end, one
// destination and one place where its status is kept, and releases what it took on every path.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/api.h"
#include "richtext/exporttypes.h"

class LSXLsiSession;
class ZeltoRTItem;
struct cdrecord_info;

constexpr uint16_t kMimeExportError = 20014;

// The navigation bar of a collection's single file: a JPEG of 95 x 24 pixels as 2,176 base64 characters (no line
// breaks), the same picture the message carries as its "_a_capsulenavbar" part.
const char* CapsuleBarBase64();

// Where the message goes.
enum class MimeMode { kStream, kBuffer, kInPlace };

// One MIME part item of the in-place mode, kept until the run commits it to the note.
struct mimeplacedpart_info {
  uint8_t part_type = 2;       // 1 prolog, 2 body, 3 epilog
  uint32_t flags = 0;          // 1 boundary, 2 headers, 4 body names an attachment, 8 shared object
  std::string boundary;
  std::string headers;
  std::string body;
  bool synch = false;          // an attachment a hotspot shows: listed in "$DQSynchAtt"
};

// A file attached to the note by the run (spilled bodies, pictures, icons): removed again when the run fails.
struct mimeattached_info {
  std::string name;
};

struct mimerun_info {
  ZeltoRTItem* item = nullptr;
  LSXLsiSession* session = nullptr;
  NOTEHANDLE note = NULLHANDLE;  // the evaluation note

  MimeMode mode = MimeMode::kStream;
  bool json = false;
  std::string target;           // argument 1 after its defaults
  std::string mime_options;     // working copy of the MIME options
  std::string options;          // the conversion options
  std::string kind_text;        // output kind of the HTML part
  int part_number = -1;
  bool to_file = false;
  bool convert_first = true;
  bool mail_file = false;
  uint16_t envelope = 0;
  uint16_t journal_cache = 0;
  bool attachment_links = false;
  bool use_attached_images = false;
  uint32_t data_images = 0;
  int calendar_kind = 0;
  const char* eol = "\n";

  // Body sources of a run that does not render its HTML part (an envelope, or argument 11 off): an attachment of the
  // note (UseAttachedFile=, or the file AttachedFile= attached), the session's "ActOnText" cache (UseCachedFile=),
  // and for an envelope's journal report an attachment (UseHeaderFile=) or a cache name (UseHeaderCache=).
  std::string attached_file;
  std::string cached_file;
  std::string header_file;
  std::string header_cache;

  // Destinations.
  std::FILE* stream = nullptr;
  bool own_stream = false;      // opened by the run: closed at its end
  // Not into a file of the run's own (the caller's stream, standard output, a buffer, the note) and no folder named
  // by the options (AttachmentDirectory=, BasePathname=): no attachment is saved to disk.
  bool no_files = false;
  char* buffer = nullptr;
  uint32_t capacity = 0;
  uint32_t used = 0;
  TextOutputCallback text = nullptr;
  ZeltoCollection* collection = nullptr;
  QueryLinkDataCallback link = nullptr;
  const ORIGINATORID* originator = nullptr;
  uint16_t document = 0;

  // Content types and boundaries.
  std::string html_header;
  std::string plain_header;
  std::string plain_options;    // the conversion options of a plain-text part whose header is built here ("": the
                                // run's options)
  std::string calendar_header;
  std::string unid;             // 32 upper-case hexadecimal digits of the evaluation note (of the current note
                                // while the inline parts follow a collection's markers)
  DBHANDLE marker_db = NULLHANDLE;  // the database a collection's marker named, while its note is current
  std::string mix, rel, alt;

  // Body flags.
  bool mixed = false, mixed_forced = false, related = false, alternative = false, images_seen = false;
  bool first_object = true;     // JSON: the next object of the content array is the first

  // Renderer feedback.
  int32_t link_icons[4] = {0, 0, 0, 0};
  int32_t collapse = 0;

  // Counters.
  int running = 1;               // running number of the inline parts (the first takes 2)
  uint16_t attachments_met = 0;
  uint16_t images_written = 0;

  NotesStatus status = NOERROR;  // the run's first failure
  bool full = false;             // buffer mode: the caller's buffer could not take a piece

  std::vector<mimeplacedpart_info> placed;    // in-place parts, in order
  std::vector<std::string> written_resources; // image resources written (by name)
  std::vector<mimeattached_info> attached;    // files the run attached to the note
  std::vector<std::string> header_names;      // the fields of the header block written, by name
  std::vector<std::string> stored_fields;     // a stored message written out: the fields of its own header
};

// ---- output (mimewriter.cpp) ----
// Text in the run's form: "\n" is written as the run's line end (CR LF in buffer mode). To a stream, to the buffer
// (handed to the text callback when it fills; 263 when there is no callback and the text does not fit).
void MimePut(mimerun_info* run, const std::string& text);
// Hands the buffer's text to the run's text callback (collection or chunk), when there is one and the buffer holds
// text.
void MimeHandOver(mimerun_info* run);
// Records the first failure of the run.
void MimeFail(mimerun_info* run, NotesStatus status);
// JSON string text (full escaping, "/" as "\/").
std::string MimeJson(const std::string& text);
// The 32 upper-case hexadecimal digits of an open note's UNID (32 zeros when it has none).
std::string MimeNoteUnid(NOTEHANDLE note);
// Opens one JSON object of the content array: ",\n" before it unless it is the first.
std::string MimeJsonObjectStart(mimerun_info* run);

// ---- pictures and icons (mimeimages.cpp) ----
// The related level's parts (built-in icons, background, graphics, attachment icons, image resources) and its
// closing delimiter.
void WriteMimeInlineParts(mimerun_info* run);

// ---- attachments and the end of the run (mimeattach.cpp) ----
void WriteMimeAttachments(mimerun_info* run);
// The in-place parts and the note's MIME items committed to the note; on failure the note's items as they were.
void CommitMimeInPlace(mimerun_info* run);
// A file attached to the note by the run (data into a private temporary file, attached under the name, removed).
NotesStatus MimeAttachData(mimerun_info* run, const std::string& name, const std::string& data);

// ---- names and header values ----
// A header parameter value: name="value" when the value is plain printable ASCII without quotes, backslashes or
// "=?", else the RFC 2231 form name*=UTF-8''percent-encoded.
std::string MimeParameter(const char* name, const std::string& value);
// An unstructured header value: the text itself when printable ASCII, else encoded words of at most 75 characters
// (split between UTF-8 characters), joined by a folded line break ("\n ").
std::string MimeEncodedWords(const std::string& utf8);
// The text with its CR, LF and other control characters removed (for Content-IDs and types).
std::string MimeCleanToken(const std::string& text);

// ---- native MIME copy (mimenative.cpp) ----
// One stored MIME part value (value points at its type word, length counts it): the body of a text/html body part
// to the stream (decoded from base64 or quoted-printable, NUL as a blank, CR LF as LF) or, without a stream, to the
// session's "ActOnText" cache as stored (NUL as a blank). Lengths that do not fit the value make it skipped. 0.
NotesStatus WriteMimePartValue(LSXLsiSession* session, NOTEHANDLE note, const uint8_t* value, uint32_t length,
                               std::FILE* stream);
// Every item of the name, in order. 0.
NotesStatus WriteNativeMimeToFile(LSXLsiSession* session, NOTEHANDLE note, const char* itemName, std::FILE* stream);
NotesStatus WriteNativeMimeToCache(LSXLsiSession* session, NOTEHANDLE note, const char* itemName);
// The message an item stored as MIME parts holds, for a run that has no records to render: after the header block
// (stream and buffer mode) the stored parts in order, the top one without the fields the header block wrote; a
// body kept in an attachment read from it, a binary one as base64. In the JSON form one object a part; in place a
// copy of the parts under the run's target. A part that cannot be read fails the run.
void WriteStoredMimeMessage(mimerun_info* run);
// The names of the header fields of the stored message's top part (none when it cannot be read).
std::vector<std::string> StoredMimeTopFields(NOTEHANDLE note, const char* itemName);
