// The mixed level of a MIME message: the note's attachments (those its file hotspots show, in record order, then
// the others), and the in-place ending of a run: the parts committed to the note as MIME part items with
// "MIME_Version", "$NoteHasNativeMIME", "$MIMETrack" and "$DQSynchAtt", all or nothing.
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "chunk/lookups.h"
#include "export/mimewriter.h"
#include "media/attachments.h"
#include "media/iconfont.h"
#include "platform/assist/icondraw.h"
#include "platform/ods/ods.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/records/types.h"
#include "platform/store/objects.h"
#include "platform/store/store.h"
#include "platform/names/names.h"
#include "platform/time/timedate.h"
#include "platform/time/timetext.h"
#include "render/outputstage.h"
#include "richtext/cdlist.h"
#include "richtext/rtitemi.h"
#include "session/attachment.h"
#include "session/itemtext.h"
#include "session/log.h"
#include "session/lsxsessi.h"
#include "session/property.h"
#include "session/stagedfile.h"
#include "session/nocase.h"

namespace {

// Turns a note's attachments into MIME parts and, for an in-place run, commits the gathered parts
// to the note. WriteMimeAttachments walks the hotspots and then the remaining attachments, and
// WriteOne sends each one down the path of the run's mode: queued in run->placed, encoded straight
// into the stream, or built as text or JSON. CommitMimeInPlace must come after the queue is
// filled. It saves the items it will replace, writes the parts and marks, and on an error puts the
// items back and detaches the files recorded in run->attached. Errors collect in the run through
// MimeFail.
constexpr uint16_t kUtf8 = 171;
// Upper limit for a stored part, structure and text together; AppendPart refuses anything larger.
constexpr uint32_t kWorkBufferSize = 65406;
constexpr WORD kPartItemFlags = 3;

// Names are kept in two character sets because lookups in the note need the stored LMBCS form,
// while the message headers need UTF-8.
struct Attachment {
  std::string name;    // A: the attachment's name in the note (LMBCS)
  std::string file;    // D: the file name shown (LMBCS)
  std::string name8;   // A and D in UTF-8
  std::string file8;
  bool hotspot = false;
};

// A stored name as the file name a reader of the message saves the part under: the one visible name a page gives
// the same attachment on disk (no folders, no control characters, no leading dots).
std::string ShownName(const std::string& name8) {
  // The headers need some name even when nothing of the stored one survives the cleaning.
  const std::string shown = SafeFileName(name8);
  return shown.empty() ? std::string("attachment") : shown;
}

std::string Utf8(LSXLsiSession* session, const std::string& lmbcs) {
  // A hotspot name is cut to 255 bytes, so its UTF-8 form fits well. The string is built from the
  // returned length and does not depend on a terminator.
  char out[1024];
  const uint16_t n = TranslateFromLMBCS(session, lmbcs.data(), static_cast<uint16_t>(lmbcs.size()), out, sizeof out,
                                        kUtf8, 0);
  return std::string(out, n);
}

std::string ContentType(const std::string& file) {
  // The name must have something before ".txt"; a file called just ".txt" goes to the general
  // lookup.
  if (file.size() > 4 && NoCaseCmp(file.c_str() + file.size() - 4, ".txt") == 0) return "text/plain";
  return GetMimeTypeForExtension(file.c_str());
}

bool EndsWithImage(const std::string& file) {
  const size_t dot = file.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = file.substr(dot);
  return ext == ".gif" || ext == ".png" || ext == ".jpg" || ext == ".jpeg";
}

// The Content-ID of an attachment: its name when that is a plain token, else the name as one encoded word.
std::string AttachmentId(const std::string& name8) {
  std::string clean = MimeCleanToken(name8);
  // Equal lengths show that the cleaning dropped nothing. "plan.pdf" can stay as it is, while "my
  // plan.pdf" is encoded because of its blank.
  bool plain = !clean.empty() && clean.size() == name8.size();
  for (const unsigned char c : clean)
    if (c > 0x7E || c == ' ' || c == '<' || c == '>' || c == '(' || c == ')') plain = false;
  if (plain) return clean;
  const std::string words = MimeEncodedWords(name8.empty() ? std::string("attachment") : name8);
  // A long name may be encoded as several words on folded lines. The id has to be one unbroken
  // token, so the line breaks and blanks between them are removed.
  std::string one;
  for (const char c : words)
    if (c != '\n' && c != ' ') one += c;
  return one;
}

std::string AttachmentHead(const mimerun_info* run, const Attachment& a) {
  // The id comes from the stored name, while the file name parameter comes from the name shown,
  // which can differ. The empty line at the end separates the headers from the base64 text.
  return "--" + run->mix + "\nContent-Type: " + ContentType(a.file8) + "; " + MimeParameter("name", ShownName(a.name8)) +
         "\nContent-Disposition: attachment; " + MimeParameter("filename", ShownName(a.file8)) +
         "\nContent-Transfer-Encoding: base64\nContent-ID: <" + AttachmentId(a.name8) + ">\n\n";
}

// An attachment travels only when it can be read whole: an object cut short, one whose size or compression is not
// what the "$FILE" records, or another note's object would otherwise be sent under this attachment's name. The
// check reads no more than the first piece. A failure is logged with the document's UNID and the name in UTF-8.
NotesStatus CheckWhole(const mimerun_info* run, const Attachment& a) {
  attachmentref_info found{};
  if (FindAttachment(run->note, a.name.c_str(), &found) != NOERROR) return NOERROR;  // the encoder reports it
  bool reached = false;
  NotesStatus st = NotesExtractFileToCallback(
      run->note, found.item, nullptr, kExtractWhole,
      [](const void*, DWORD, void* context) -> NotesStatus {
        *static_cast<bool*>(context) = true;
        return 1;  // enough: the checks come before the first byte
      },
      &reached);
  // Tested before the status, because the callback stops the extraction with 1 and that deliberate
  // stop may come back as an error.
  if (reached) return NOERROR;
  if (st != NOERROR) {
    char reason[256] = "";
    NotesErrorText(0, static_cast<NotesStatus>(st & 0x3FFF), reason, sizeof reason);
    LogLine(st, "VEXIL: %s: attachment '%s' cannot be read whole, left out: %s", MimeNoteUnid(run->note).c_str(),
            a.name8.c_str(), reason);
  }
  // A file without any bytes may never reach the callback; with no error status it still passes.
  return st;
}

// Base64 of the attachment with "\n" line ends into a string.
NotesStatus EncodeToText(mimerun_info* run, const Attachment& a, std::string* out) {
  char* memory = nullptr;
  size_t size = 0;
  std::FILE* f = open_memstream(&memory, &size);
  if (f == nullptr) return ERR_MEMORY;
  uint32_t count = 0;
  const NotesStatus st = EncodeAttachmentForMIME(run->session, run->note, nullptr, 0, a.name.c_str(),
                                                 &run->item->attachment_key, f, kBase64Lf, &count);
  // The buffer and its size can be relied on only once the stream is closed. The memory then
  // belongs to this function, which copies and frees it.
  std::fclose(f);
  if (memory != nullptr) out->assign(memory, size);
  std::free(memory);
  // The next boundary has to begin on a line of its own.
  if (!out->empty() && out->back() != '\n') *out += '\n';
  return st;
}

void WriteOne(mimerun_info* run, const Attachment& a) {
  // Counted before any of the rules below can leave the attachment out, so the number says how
  // many were met and not how many were written.
  ++run->attachments_met;
  if (run->use_attached_images && EndsWithImage(a.file)) return;
  char handling[64] = "";
  // An option that is present but empty counts as not given, and then the handling words restrict
  // nothing.
  const bool given = GetPropertyValue(run->options.c_str(), "AttachmentHandling=", handling, 63) && handling[0] != '\0';
  const bool place = given && FindTextNoCase(handling, "PLACE") != nullptr;
  const bool disk = given && FindTextNoCase(handling, "DISK") != nullptr;
  if (run->mode == MimeMode::kInPlace) {
    // CommitMimeInPlace creates attachments with this ending itself, so icons from an earlier run
    // must not become parts of their own.
    if (FindTextNoCase(a.name.c_str(), ".icon.gif") != nullptr || FindTextNoCase(a.file.c_str(), ".icon.gif") != nullptr)
      return;
    mimeplacedpart_info p;
    // The commit recognises these entries by flags of 15 together with synch, so a change here
    // must be matched there.
    p.part_type = 2;
    p.flags = 15;
    p.boundary = "\r\n--" + run->mix + "\r\n";
    p.headers = "Content-Type: " + ContentType(a.file8) + "; " + MimeParameter("name", ShownName(a.name8)) +
                "\r\nContent-Disposition: attachment; " + MimeParameter("filename", ShownName(a.file8)) +
                "\r\nContent-Transfer-Encoding: binary\r\nContent-ID: <" + AttachmentId(a.name8) + ">\r\n\r\n";
    // The body is the attachment's stored name and not its content; the commit builds the icon
    // name and the "$DQSynchAtt" entry from it.
    p.body = a.name;
    p.synch = a.hotspot;
    run->placed.push_back(std::move(p));
    return;
  }
  if (run->mode == MimeMode::kStream) {
    const std::string& target = run->target;
    // The target counts as a message when its name contains one of these endings or the run writes
    // a mail file. This matters only for hotspot attachments.
    const bool message = FindTextNoCase(target.c_str(), ".mht") != nullptr ||
                         FindTextNoCase(target.c_str(), ".eml") != nullptr ||
                         FindTextNoCase(target.c_str(), ".mbox") != nullptr || run->mail_file;
    if (given) {
      // Into the caller's stream without a folder of files, what would go to disk travels in the message too.
      const bool write = run->no_files ? (place || disk)
                         : a.hotspot  ? ((place && message) || (disk && !message))
                                      : (place || disk);
      if (!write) return;
    }
  } else if (run->text == nullptr && run->collection == nullptr) {
    return;  // a buffer without a callback carries no attachment parts
  }
  if (run->mode == MimeMode::kStream && !run->json) {
    // Straight into the file: the text of a large attachment is never held whole in memory (its copies grew the
    // process by several times the file's size).
    if (const NotesStatus whole = CheckWhole(run, a); whole != NOERROR) {
      MimeFail(run, whole);
      return;
    }
    MimeHandOver(run);
    MimePut(run, AttachmentHead(run, a));
    if (run->stream == nullptr) return;
    const NotesStatus st = EncodeAttachmentForMIME(run->session, run->note, nullptr, 0, a.name.c_str(),
                                                   &run->item->attachment_key, run->stream, kBase64Lf, nullptr);
    if (st != NOERROR) MimeFail(run, st);
    else if (std::ferror(run->stream)) MimeFail(run, ERR_FILE_OPEN);
    return;
  }
  std::string data;
  // The whole text is made before anything is put, so a failed encoding leaves no partial part.
  NotesStatus st = CheckWhole(run, a);
  if (st == NOERROR) st = EncodeToText(run, a, &data);
  if (st != NOERROR) {
    MimeFail(run, st);
    return;
  }
  if (run->json) {
    std::string o = MimeJsonObjectStart(run) + " \"contentType\":\"" + MimeJson(ContentType(a.file8)) + "; " +
                    MimeJson(MimeParameter("name", ShownName(a.name8))) + "\",\n \"contentID\":\"" +
                    MimeJson("<" + AttachmentId(a.name8) + ">") + "\",\n \"contentDisposition\":\"attachment; " +
                    MimeJson(MimeParameter("filename", ShownName(a.file8))) +
                    "\",\n \"contentTransferEncoding\":\"base64\",\n \"data\":\"";
    std::string crlf;
    for (const char c : data) {
      // The encoder ends lines with "\n" and the JSON data carries "\r\n": "QUJD\n" becomes
      // "QUJD\r\n" before it is escaped.
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    o += MimeJson(crlf) + "\",\n \"boundary\":\"" + MimeJson(run->mix) + "\"\n }";
    MimePut(run, o);
    MimeHandOver(run);
    return;
  }
  MimeHandOver(run);
  MimePut(run, AttachmentHead(run, a));
  // The head is handed over separately, so the data, which can be large, is not added to the same
  // pending text.
  MimeHandOver(run);
  MimePut(run, data);
  MimeHandOver(run);
}

// ---- in-place commit ----

struct SavedItem {
  // Kept with the value so that the item can be appended again with the flags it had.
  WORD flags = 0;
  NotesItemType type = 0;
  std::string value;  // without the type word
};

std::vector<SavedItem> SaveItems(NOTEHANDLE note, const char* name) {
  std::vector<SavedItem> saved;
  NotesBlockRef item{}, value{};
  NotesItemType type = 0;
  DWORD length = 0;
  // Walks all items of this name in order, since a rich text or MIME field can consist of several;
  // with none the result is empty.
  for (NotesStatus st = NotesGetItemInfo(note, name, &item, &type, &value, &length); st == NOERROR;
       st = NotesGetNextItemInfo(note, item, name, &item, &type, &value, &length)) {
    SavedItem s;
    s.type = type;
    NotesQueryItem(item, nullptr, 0, nullptr, &s.flags, nullptr, nullptr, nullptr);
    const auto* base = static_cast<const uint8_t*>(NotesLockHandle(value.pool));
    // The length includes the two-byte type word: a text item "1.0" reports 5, and the three bytes
    // after the word are kept. Copying happens under the lock, because the address is valid only
    // until the unlock.
    if (base != nullptr && length >= 2) s.value.assign(reinterpret_cast<const char*>(base + value.block + 2), length - 2);
    if (base != nullptr) NotesUnlockHandle(value.pool);
    saved.push_back(std::move(s));
  }
  return saved;
}

void RestoreItems(NOTEHANDLE note, const char* name, const std::vector<SavedItem>& saved) {
  // Removes every item of the name first, those the run added included. When nothing was saved,
  // the note ends without the item, as before the run.
  while (NotesDeleteItem(note, name) == NOERROR) {
  }
  for (const SavedItem& s : saved)
    NotesAppendItem(note, s.flags, name, s.type, s.value.data(), static_cast<DWORD>(s.value.size()));
}

void DetachByName(NOTEHANDLE note, const std::string& name) {
  NotesBlockRef item{}, value{};
  NotesItemType type = 0;
  DWORD length = 0;
  for (NotesStatus st = NotesGetItemInfo(note, "$FILE", &item, &type, &value, &length); st == NOERROR;
       st = NotesGetNextItemInfo(note, item, "$FILE", &item, &type, &value, &length)) {
    const auto* base = static_cast<const uint8_t*>(NotesLockHandle(value.pool));
    bool match = false;
    // Two checks guard the read: the value must hold the fixed structure before the name's length
    // is taken from it, and then the name as well. The comparison is exact, byte for byte.
    if (base != nullptr && length >= 2 + sizeof(FILEOBJECT)) {
      const uint8_t* v = base + value.block + 2;
      const uint16_t n = le::U16(v, offsetof(FILEOBJECT, FileNameLength));
      match = length >= 2 + sizeof(FILEOBJECT) + n &&
              std::string(reinterpret_cast<const char*>(v + sizeof(FILEOBJECT)), n) == name;
    }
    if (base != nullptr) NotesUnlockHandle(value.pool);
    if (match) {
      // The search ends here because the item that the loop would continue from is gone.
      NotesDetachFile(note, item);
      return;
    }
  }
}

std::string TrackText(mimerun_info* run) {
  std::string track = [&] {
    bool present = false;
    char value[4096] = "";
    present = GetPropertyValue(run->mime_options.c_str(), "MimeTrack=", value, 4095) != 0;
    return present ? std::string(value) : std::string();
  }();
  // A MimeTrack option with text replaces the generated one completely; an empty one is ignored.
  if (!track.empty()) return MimeCleanToken(track);
  const char* product = run->session->product_name[0] != '\0' ? run->session->product_name : kZeltoProductName;
  TIMEDATE now{};
  NotesCurrentTime(&now);
  char time[96] = "";
  uint16_t n = 0;
  INTLFORMAT intl{};
  NotesGetIntlSettings(&intl);
  intl.Flags |= kIntlClock24Hour;
  const TFMT format{kTfmtDateFull, kTfmtTimeFull, kTfmtZoneNever, kTfmtShowTime};
  // On failure n is 0 and the time is empty, and then the " at ..." ending is left out.
  if (NotesTimeToText(&intl, &format, &now, time, 81, &n) != NOERROR) n = 0;
  time[n] = '\0';
  std::string timeText = time;
  if (!timeText.empty()) {
    char hundredths[8];
    // Ticks are hundredths of a second, so 1234567 ticks add ".67".
    std::snprintf(hundredths, sizeof hundredths, ".%02lu", static_cast<unsigned long>(NotesTimeTicks(&now) % 100));
    timeText += hundredths;
  }
  char user[4096] = "";
  char canonical[4096] = "";
  char abbreviated[4096] = "";
  // All three steps must succeed for the user to be named; the abbreviated name is what appears in
  // the text.
  const bool named = NotesGetUserName(user, sizeof user) == NOERROR &&
                     NotesCanonicalizeName(0, user, nullptr, canonical, sizeof canonical, nullptr) == NOERROR &&
                     NotesAbbreviateName(0, canonical, nullptr, abbreviated, sizeof abbreviated, nullptr) == NOERROR;
  const std::string at = timeText.empty() ? std::string() : " at " + timeText;
  // Without a user name the text stops at the product and the time, and the ProcName option is not
  // looked at.
  if (!named) return std::string("Itemized by ") + product + at;
  char proc[4096] = "";
  if (GetPropertyValue(run->mime_options.c_str(), "ProcName=", proc, 4095) && proc[0] != '\0')
    return std::string("Itemized by ") + product + " in '" + MimeCleanToken(proc) + "' on " + abbreviated + at;
  return std::string("Itemized by ") + product + " on " + abbreviated + at;
}

NotesStatus AppendPart(mimerun_info* run, const mimeplacedpart_info& p) {
  MIME_PART part{};
  part.Version = 2;
  part.Flags = p.flags;
  part.PartType = p.part_type;
  const size_t total = p.boundary.size() + p.headers.size() + p.body.size();
  const uint16_t ods = NotesOdsLength(ODS_MIME_PART);
  // Checked before the lengths are narrowed to 16 bits. Each length is no larger than the total,
  // so none of them can be cut below.
  if (total > 0xFFFF || ods + total > kWorkBufferSize) return ERR_MEMORY;
  part.ByteCount = static_cast<uint16_t>(total);
  // The body's length has no field: it is what remains of ByteCount. A boundary of 8, headers of
  // 200 and a body of 12 give 220, and 220 - 8 - 200 is 12.
  part.BoundaryLength = static_cast<uint16_t>(p.boundary.size());
  part.HeadersLength = static_cast<uint16_t>(p.headers.size());
  // The structure is written in its stored form into the first ods bytes, and the three texts
  // follow directly in the order that the lengths describe.
  std::string value(ods, '\0');
  void* stored = value.data();
  NotesStatus st = NotesOdsWrite(ODS_MIME_PART, &part, &stored, 1);
  if (st != NOERROR) return st;
  value += p.boundary + p.headers + p.body;
  return NotesAppendItem(run->note, kPartItemFlags, run->target.c_str(), TYPE_MIME_PART, value.data(),
                         static_cast<DWORD>(value.size()));
}

}  // namespace

NotesStatus MimeAttachData(mimerun_info* run, const std::string& name, const std::string& data) {
  // Attached from memory, in the database of the note it goes into: a conversion into the note writes no file.
  DBHANDLE db = NULLHANDLE;
  NotesStatus st = NotesGetNoteHeader(run->note, kNoteFieldDatabase, &db);
  // The size is passed on as 32 bits, so larger data is refused instead of being cut.
  if (st == NOERROR && data.size() > 0xFFFFFFFFu) st = ERR_MEMORY;
  if (st == NOERROR)
    st = CreateAttachmentBFB(db, run->note, name.c_str(), data.data(), static_cast<uint32_t>(data.size()));
  // The name is recorded only after success, because the undo in CommitMimeInPlace detaches every
  // name on this list.
  if (st == NOERROR) run->attached.push_back({name});
  else MimeFail(run, st);
  return st;
}

void WriteMimeAttachments(mimerun_info* run) {
  run->attachments_met = 0;
  ZeltoRTItem* item = run->item;
  // Source 1: the file hotspots of the item.
  for (cdrecord_info* n = item->state->loaded->first; n != nullptr; n = n->next) {
    if (n->signature != SIG_CD_HOTSPOTBEGIN || n->length < 12) continue;
    const uint16_t type = le::U16(n->data, 4), dataLength = le::U16(n->data, 10);
    // Byte 4 holds the hotspot type and byte 10 the length of the names that follow the 12-byte
    // head. A record whose names would reach past its end is skipped.
    if ((type != 4 && type != 10) || dataLength == 0 || 12u + dataLength > n->length) continue;
    const char* p = reinterpret_cast<const char*>(n->data) + 12;
    Attachment a;
    a.hotspot = true;
    a.name.assign(p, strnlen(p, std::min<size_t>(dataLength, 255)));
    // The two names are each ended by a zero byte: "A1.doc" and "Plan.doc" make 16 bytes, so the
    // second starts at 7 with 9 bytes left. With one name only, 7 is not below 7 and the same name
    // serves for both.
    if (a.name.size() + 1 < dataLength) {
      const char* q = p + a.name.size() + 1;
      a.file.assign(q, strnlen(q, std::min<size_t>(dataLength - a.name.size() - 1, 255)));
    }
    if (a.file.empty()) a.file = a.name;
    // Marked before WriteOne decides, so an attachment that is left out there does not come back
    // in the second pass.
    for (attachchain_info* e = item->state->attachments; e != nullptr; e = e->next)
      if (a.name == e->name) e->referenced = 1;
    a.name8 = Utf8(run->session, a.name);
    a.file8 = Utf8(run->session, a.file);
    WriteOne(run, a);
  }
  // Source 2: the note's other attachments.
  for (attachchain_info* e = item->state->attachments; e != nullptr; e = e->next) {
    if (e->referenced) continue;
    Attachment a;
    a.name = e->name;
    a.file = e->name;
    a.name8 = Utf8(run->session, a.name);
    a.file8 = a.name8;
    WriteOne(run, a);
  }
}

void CommitMimeInPlace(mimerun_info* run) {
  NOTEHANDLE note = run->note;
  const char* target = run->target.c_str();
  // What the run changes, kept so that a failure leaves the note's items as they were.
  static const char* const kMarks[] = {"MIME_Version", "$NoteHasNativeMIME", "$MIMETrack", "$DQSynchAtt"};
  std::vector<std::vector<SavedItem>> saved;
  // Taken before the first change and even when the run has already failed, because the undo below
  // uses these copies in that case too.
  for (const char* name : kMarks) saved.push_back(SaveItems(note, name));
  const std::vector<SavedItem> targetSaved = SaveItems(note, target);
  NotesStatus st = run->status;
  std::vector<std::string> iconNames;
  if (st == NOERROR) {
    NotesDeleteItem(note, "MIME_Version");
    st = NotesSetItemText(note, "MIME_Version", "1.0", 3);
  }
  if (st == NOERROR && run->journal_cache == 0) {
    // Old parts of the target go before new ones are appended; a run with journal_cache set keeps
    // them.
    while (NotesDeleteItem(note, target) == NOERROR) {
    }
  }
  // Parts are stored in the order in which they were queued, and the first failure stops the loop.
  for (size_t i = 0; st == NOERROR && i < run->placed.size(); ++i) st = AppendPart(run, run->placed[i]);
  // The icons of the attachments placed, and the names the hotspots show.
  for (const mimeplacedpart_info& p : run->placed) {
    if (st != NOERROR) break;
    if (p.flags != 15 || !p.synch) continue;
    const std::string& name = p.body;
    const size_t dot = name.rfind('.');
    // A name without an extension gets neither an icon nor an entry in "$DQSynchAtt".
    if (dot == std::string::npos) continue;
    std::string gif(65342, '\0');
    uint32_t length = static_cast<uint32_t>(gif.size());
    char font[kIconFontSize] = "";
    uint32_t points = 12;
    GetIconCaptionFont(run->session, name.c_str(), run->mime_options.c_str(), 1, font, &points);
    const std::string caption = Utf8(run->session, name);
    // "Plan.doc" gets an icon attached as "Plan.doc.icon.gif". A failure here does not fail the
    // run, and only icons that were really attached are noted for the undo.
    if (AnnotateGifToBuffer(nullptr, caption.c_str(), gif.data(), &length, 1, points, name.c_str() + dot, nullptr, font,
                            nullptr, nullptr) == NOERROR &&
        CreateAttachmentBFB(run->item->db, note, (name + ".icon.gif").c_str(), gif.data(), length) == NOERROR)
      iconNames.push_back(name + ".icon.gif");
    NotesStatus synch = NotesAppendTextListEntry(note, "$DQSynchAtt", name.c_str(), static_cast<WORD>(name.size()), 1);
    // Appending fails while the list does not exist yet, so the first name creates it.
    if (synch != NOERROR) NotesCreateTextList(note, "$DQSynchAtt", name.c_str(), static_cast<WORD>(name.size()));
  }
  if (st == NOERROR) st = NotesSetItemText(note, "$NoteHasNativeMIME", "1", 1);
  if (st == NOERROR) {
    const std::string track = TrackText(run);
    st = NotesSetItemText(note, "$MIMETrack", track.c_str(), static_cast<WORD>(std::min<size_t>(track.size(), 0xFFFF)));
  }
  // The save comes last so that an error in any earlier step can still be undone before the note
  // is written.
  if (st == NOERROR && !run->convert_first) {
    // A run that does not convert first saves the note unless OverrideSave=YES.
    char override[16] = "";
    if (!(GetPropertyValue(run->mime_options.c_str(), "OverrideSave=", override, 10) &&
          NoCaseCmp(override, "YES") == 0))
      st = NotesUpdateNote(note, 0x0001);
  } else if (st == NOERROR) {
    char force[16] = "";
    // A run that converts first leaves saving to others unless ForceSave=YES. A failed save is
    // then also logged and shown to the host before the undo.
    if (GetPropertyValue(run->mime_options.c_str(), "ForceSave=", force, 10) && NoCaseCmp(force, "YES") == 0) {
      st = NotesUpdateNote(note, 0x0001);
      if (st != NOERROR) {
        char message[1024] = "";
        NotesErrorText(0, static_cast<NotesStatus>(st & 0x3FFF), message, sizeof message);
        LogLine(0, "Error: %s", message);
        ReportHostMessage(message);
      }
    }
  }
  if (st == NOERROR) return;
  // Undo: the note's items as they were.
  MimeFail(run, st);
  // The target's new parts are replaced by the saved items, and the four marks follow in the same
  // way. The names in saved and kMarks match by position.
  RestoreItems(note, target, targetSaved);
  for (size_t i = 0; i < saved.size(); ++i) RestoreItems(note, kMarks[i], saved[i]);
  // Files attached during the run, before the commit began, are removed too, and the icons made
  // above after them.
  for (const mimeattached_info& a : run->attached) DetachByName(note, a.name);
  for (const std::string& name : iconNames) DetachByName(note, name);
}
