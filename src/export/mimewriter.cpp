// The MIME message writer: ZeltoRTItem::SaveAsMimeInternal (options, destination and line end, the frame, header
// fields, the multipart levels and the text parts) and the public MIME methods of the item.
//
// A run writes its message to a stream (LF line ends; a file the run opens by name stores CR LF), into the caller's
// buffer (CR LF; full buffers go to the text callback), or back into the note as MIME part items (CR LF). The JSON
// form describes the same parts as objects of one content array.
#include "export/mimewriter.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "chunk/rtchunki.h"
#include "export/icalendar.h"
#include "export/itemexport.h"
#include "export/outfile.h"
#include "media/attachments.h"
#include "media/cachefile.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/store/objects.h"
#include "platform/store/store.h"
#include "platform/text/charset.h"
#include "render/outputstage.h"
#include "richtext/cdlist.h"
#include "richtext/rtitemi.h"
#include "session/escape.h"
#include "session/base64.h"
#include "session/charsetnames.h"
#include "session/itemtext.h"
#include "session/jsonescape.h"
#include "session/log.h"
#include "session/lsxsessi.h"
#include "session/property.h"
#include "session/nocase.h"

namespace {

// Room of one part item: the work buffer less the 12 bytes every value keeps for itself.
constexpr uint32_t kPartRoom = 65394;
constexpr uint16_t kUtf8 = 171;
constexpr const char* kActOnText = "ActOnText";

std::string Option(const std::string& options, const char* name, bool* present = nullptr) {
  std::string value(4096, '\0');
  const int found = GetPropertyValue(options.c_str(), name, value.data(), 4095);
  if (present != nullptr) *present = found != 0;
  if (!found) return std::string();
  value.resize(std::strlen(value.c_str()));
  return value;
}
bool OptionIs(const std::string& options, const char* name, const char* word) {
  return NoCaseCmp(Option(options, name).c_str(), word) == 0;
}
bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }
// An option that becomes (part of) a header: absent when it would carry a line break.
std::string HeaderOption(const std::string& options, const char* name, bool* present) {
  std::string v = Option(options, name, present);
  if (*present && HasLineBreak(v)) {
    *present = false;
    return std::string();
  }
  return v;
}

bool Contains(const std::string& text, const char* part) { return FindTextNoCase(text.c_str(), part) != nullptr; }

// Why a charset= cannot name the set of a part.
enum class CharsetFault { kNone, kUnknown, kNotAscii };

// A charset= (or the renderer's Charset=, CharsetNum=) that names a set no part can be written in becomes
// charset='utf-8': a name nobody knows (a reader could not decode the part), or a set that does not write ASCII
// as ASCII (UTF-16, UTF-32, UTF-7, EBCDIC), since the markup, the line ends and the transfer encodings of a part
// are ASCII bytes and a reader would decode them as other characters. Returns the name replaced ("" when there
// was none) and why.
std::string UseWritableCharset(std::string* options, CharsetFault* fault) {
  *fault = CharsetFault::kNone;
  bool numbered = false;
  const std::string number = Option(*options, "CharsetNum=", &numbered);
  bool present = false;
  std::string name = Option(*options, "charset=", &present);
  if (numbered) {
    const uint16_t id = static_cast<uint16_t>(std::atoi(number.c_str()));
    if (!CharsetKeepsAscii(id == 0 ? CSID_ISO_8859_1 : id)) {
      *fault = CharsetFault::kNotAscii;
      name = number;
    }
  } else if (present && !name.empty()) {
    const uint16_t id = CharsetIdOfName(name.c_str(), 0);
    if (id == 0) *fault = CharsetFault::kUnknown;
    else if (!CharsetKeepsAscii(id)) *fault = CharsetFault::kNotAscii;
  }
  if (*fault == CharsetFault::kNone) return std::string();
  std::vector<char> text(options->begin(), options->end());
  text.push_back('\0');
  while (RemoveProperty(text.data(), "CharsetNum=") != 0) {
  }
  while (RemoveProperty(text.data(), "charset=") != 0) {
  }
  *options = text.data();
  *options += " charset='utf-8' ";
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
  return name.substr(0, 64);
}

// The conversion options with the renderer's set replaced by the one a part's header declares.
std::string RenderedIn(const std::string& options, const std::string& charset) {
  std::vector<char> text(options.begin(), options.end());
  text.push_back('\0');
  while (RemoveProperty(text.data(), "CharsetNum=") != 0) {
  }
  while (RemoveProperty(text.data(), "Charset=") != 0) {
  }
  return std::string(text.data()) + " Charset='" + charset + "' ";
}

std::string UnidOf(NOTEHANDLE note) {
  ORIGINATORID oid{};
  if (NotesGetNoteHeader(note, kNoteFieldOriginatorId, &oid) != NOERROR) return std::string(32, '0');
  char text[40];
  std::snprintf(text, sizeof text, "%08lX%08lX%08lX%08lX", static_cast<unsigned long>(oid.File.Innards[1]),
                static_cast<unsigned long>(oid.File.Innards[0]), static_cast<unsigned long>(oid.Note.Innards[1]),
                static_cast<unsigned long>(oid.Note.Innards[0]));
  return text;
}

bool HasItem(NOTEHANDLE note, const char* name) {
  return note != NULLHANDLE && NotesGetItemInfo(note, name, nullptr, nullptr, nullptr, nullptr) == NOERROR;
}

// The text of an item of the note (list entries joined by ","), LMBCS, and whether the item exists.
std::string ItemText(NOTEHANDLE note, const char* name, bool* present) {
  *present = HasItem(note, name);
  if (!*present) return std::string();
  std::string buffer(16384, '\0');
  const WORD n = NotesItemToText(note, name, buffer.data(), static_cast<WORD>(buffer.size()), ',');
  buffer.resize(n);
  return buffer;
}

std::string ToUtf8(LSXLsiSession* session, const std::string& lmbcs) {
  if (lmbcs.empty()) return std::string();
  std::string out(lmbcs.size() * 3 + 16 < 65000 ? lmbcs.size() * 3 + 16 : 65000, '\0');
  const uint16_t n = TranslateFromLMBCS(session, lmbcs.data(), static_cast<uint16_t>(lmbcs.size() > 65000 ? 65000 : lmbcs.size()),
                                        out.data(), static_cast<uint16_t>(out.size()), kUtf8, 0);
  out.resize(n);
  return out;
}

bool PlainAscii(const std::string& text) {
  for (const unsigned char c : text)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

// ---- rendering a part's body ----

// The conversion options of a run that saves no file (mimerun_info::no_files): where the renderer would save the
// attachments of file hotspots to disk (AttachmentHandling=DISK, or a name of an .mht file), it names them instead,
// as in a mail file; where it would save pictures to disk (ImageHandling=DISK) without a folder named for them
// (ImageDirectory=), they travel as the message's parts, as by default. The parts of the message carry them.
std::string WithoutFilesOnDisk(const mimerun_info* run, const std::string& options) {
  bool given = false;
  const std::string handling = Option(options, "AttachmentHandling=", &given);
  const bool disk = given ? Contains(handling, "DISK") && !Contains(handling, "IGNORE")
                          : Contains(run->target, ".mht");
  const bool imagesOnDisk = Contains(Option(options, "ImageHandling="), "DISK") &&
                            Option(options, "ImageDirectory=").empty();
  if (!disk && !imagesOnDisk) return options;
  std::vector<char> text(options.begin(), options.end());
  text.push_back('\0');
  if (imagesOnDisk) {
    while (RemoveProperty(text.data(), "ImageHandling=") != 0) {
    }
  }
  if (!disk) return std::string(text.data());
  while (RemoveProperty(text.data(), "AttachmentHandling=") != 0) {
  }
  return std::string(text.data()) + " AttachmentHandling='NAME' ";
}

// The renderer writes into a memory stream, so that a body never spills into the note and every mode gets the same
// text.
NotesStatus RenderBody(mimerun_info* run, ZeltoRTChunk* chunk, const char* kind, const std::string& given,
                       uint16_t mode, std::string* out) {
  out->clear();
  if (chunk == nullptr) return ERR_ITEM_NOT_FOUND;
  const std::string options = run->no_files ? WithoutFilesOnDisk(run, given) : given;
  char* memory = nullptr;
  size_t size = 0;
  std::FILE* f = open_memstream(&memory, &size);
  if (f == nullptr) return ERR_MEMORY;
  char spill[64] = "";
  uint32_t room = 0;
  chunk->GenerateHTMLToMime(0, 1, kind, options.c_str(),
                            static_cast<uint16_t>(options.size() > 0xFFFF ? 0xFFFF : options.size()), nullptr, &room,
                            mode, spill, f, run->target.c_str(), run->collection, nullptr, run->link,
                            run->link_icons, &run->collapse, nullptr, run->originator, run->document);
  const NotesStatus st = chunk->status;
  std::fclose(f);
  if (memory != nullptr) out->assign(memory, size);
  std::free(memory);
  return st;
}

// The line length the renderer wraps a part's HTML to: "MaxLineLength=" (zero: none; below 20: 72), else 512.
long HtmlLineLength(const std::string& options) {
  bool present = false;
  const std::string word = Option(options, "MaxLineLength=", &present);
  if (!present) return 512;
  if (NoCaseCmp(word.c_str(), "zero") == 0) return 0;
  const long long n = std::strtoll(word.c_str(), nullptr, 10);
  return n < 20 ? 72 : static_cast<long>(static_cast<uint16_t>(n));
}

bool IsBreakNeighbour(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '<' || c == '>' || c == '\0'; }

// Whether the wrapping cut a line inside a word: a long line whose end has a word character on either side. A
// reader of the message sees a blank there, and one that stores the text keeps it.
bool CutInsideAWord(const std::string& html, long lineLength) {
  if (lineLength <= 0) return false;
  size_t start = 0;
  for (size_t at = html.find('\n'); at != std::string::npos; at = html.find('\n', start)) {
    size_t end = at;
    if (end > start && html[end - 1] == '\r') --end;
    const bool longLine = static_cast<long>(end - start) >= lineLength / 2;
    if (longLine && end > start && at + 1 < html.size() && !IsBreakNeighbour(html[end - 1]) &&
        !IsBreakNeighbour(html[at + 1]))
      return true;
    start = at + 1;
  }
  return false;
}

// The HTML part's body and header. A part the wrapping would cut inside a word (a word, an address or a run of
// characters without blanks longer than a line) is written quoted-printable instead: its soft line ends read back
// as nothing, so the text stays as it is. A part whose header names an encoding is written as it says.
NotesStatus RenderHtmlPart(mimerun_info* run, ZeltoRTChunk* chunk, const char* kind, const std::string& options,
                           uint16_t mode, std::string* html, std::string* header) {
  int32_t icons[4];
  std::memcpy(icons, run->link_icons, sizeof icons);
  const int32_t collapse = run->collapse;
  const NotesStatus st = RenderBody(run, chunk, kind, options, mode, html);
  if (st != NOERROR || run->json || run->envelope != 0 || Contains(*header, "Content-Transfer-Encoding") ||
      !CutInsideAWord(*html, HtmlLineLength(options)))
    return st;
  std::memcpy(run->link_icons, icons, sizeof icons);
  run->collapse = collapse;
  std::string encoded;
  const NotesStatus again =
      RenderBody(run, chunk, kind, options + " ContentTransferEncoding='quoted-printable' ", mode, &encoded);
  if (again != NOERROR) return again;
  *html = std::move(encoded);
  *header += "\nContent-Transfer-Encoding: quoted-printable";
  return NOERROR;
}

// ---- the header block ----

void WriteHeaderLine(mimerun_info* run, const std::string& line) {
  if (line.empty()) return;
  MimePut(run, line + "\n");
  const size_t colon = line.find(':');
  if (colon != std::string::npos) run->header_names.push_back(line.substr(0, colon));
}

// Whether the stored message the run writes out has a field of the name in its own header.
bool StoredField(const mimerun_info* run, const char* name) {
  for (const std::string& f : run->stored_fields)
    if (NoCaseCmp(f.c_str(), name) == 0) return true;
  return false;
}

void WriteHeaders(mimerun_info* run) {
  const std::string& mo = run->mime_options;
  bool present = false;
  if (!run->json) {
    const std::string from = HeaderOption(mo, "ExpFrom=", &present);
    if (present) {
      if (!from.empty()) WriteHeaderLine(run, "From: " + from);
    } else if (StoredField(run, "From")) {
      // A stored message keeps its sender.
    } else {
      // A name alone is no address: the generator's name stands as an empty group.
      std::string product = run->session->product_name[0] != '\0' ? run->session->product_name : kZeltoProductName;
      std::string quoted;
      for (const char c : product)
        if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20) quoted += c;
      WriteHeaderLine(run, "From: \"Generated by " + quoted + "\":;");
    }
    const std::string version = HeaderOption(mo, "ExpMimeVer=", &present);
    if (present || !StoredField(run, "MIME-Version"))
      WriteHeaderLine(run, present ? version : std::string("MIME-Version: 1.0"));
  }
  // The envelope's container: in buffer mode among the header fields, the preamble after the header block.
  if (run->envelope != 0 && run->mode == MimeMode::kBuffer && !run->json) {
    std::string container = "Content-type: multipart/mixed; \n\tboundary=\"" + run->mix + "\"";
    if (run->envelope == 1) container += "; \n type=\"message/rfc822\"";
    WriteHeaderLine(run, container);
  }
  if (!run->json) {
    std::string subject = HeaderOption(mo, "ExpSubject=", &present);
    if (present) {
      if (!subject.empty()) WriteHeaderLine(run, "Subject: " + MimeEncodedWords(subject));
    } else {
      bool has = false;
      std::string text = ItemText(run->note, "Subject", &has);
      if (!has) text = ItemText(run->note, "Title", &has);
      if (has && text.empty()) {
        WriteHeaderLine(run, "Subject: <Not successfully retrieved>");
      } else if (has) {
        WriteHeaderLine(run, "Subject: " + MimeEncodedWords(ToUtf8(run->session, text)));
      } else if (StoredField(run, "Subject")) {
        // A stored message keeps its subject when the note names none.
      } else {
        WriteHeaderLine(run, "Subject: Export of " + MimeEncodedWords(ToUtf8(run->session, run->item->item_name != nullptr ? run->item->item_name : "")) +
                                 " from " + run->unid);
      }
    }
    bool hasId = false;
    const std::string id = ItemText(run->note, "$MessageID", &hasId);
    // Only a message id: "<" local "@" domain ">" in printable ASCII without blanks.
    const bool shaped = id.size() >= 5 && id.front() == '<' && id.back() == '>' && id.find('@') != std::string::npos &&
                        PlainAscii(id) && id.find(' ') == std::string::npos &&
                        id.find('<', 1) == std::string::npos && id.find('>') == id.size() - 1;
    if (hasId && shaped) WriteHeaderLine(run, "Message-ID: " + id);
    const std::string date = HeaderOption(mo, "ExpDate=", &present);
    if (present && !date.empty() && PlainAscii(date)) WriteHeaderLine(run, "Date: " + date);
  }
  if (run->envelope != 0 && !run->json) {
    MimePut(run, "X-MS-Journal-Report: \nKeywords: \n");
  }
  if (run->envelope != 0 && run->mode == MimeMode::kBuffer && !run->json) {
    MimePut(run, "\nThis is a multipart message in MIME format.\n");
    if (run->part_number == 0) {
      MimePut(run, "\n--" + run->mix + "\n");
      MimePut(run, "Content-type: multipart/related;\n\ttype=\"multipart/alternative\";\n\tboundary=\"" + run->rel +
                       "\"\n\n");
    }
  }
  MimeHandOver(run);
}

// ---- the body structure ----

// The JSON object of a container level.
void JsonContainer(mimerun_info* run, const std::string& type, const std::string& boundary) {
  std::string o = MimeJsonObjectStart(run) + " \"contentType\":\"" + MimeJson(type) + "\"";
  if (run->mode == MimeMode::kBuffer) o += ",\n \"contentDisposition\":\"inline\"";
  if (!boundary.empty()) o += ",\n \"boundary\":\"" + MimeJson(boundary) + "\"";
  o += "\n }";
  MimePut(run, o);
}

void JsonPart(mimerun_info* run, const std::string& header, const std::string& data, const std::string& boundary) {
  // The header text "Content-type: a; b" as the content type "a; b"; a second line names the transfer encoding.
  std::string type = header, encoding;
  const size_t colon = type.find(':');
  if (colon != std::string::npos && NoCaseCmpN(type.c_str(), "content-", 8) == 0) type = type.substr(colon + 1);
  const size_t nl = type.find('\n');
  if (nl != std::string::npos) {
    std::string rest = type.substr(nl + 1);
    type = type.substr(0, nl);
    const size_t c2 = rest.find(':');
    if (c2 != std::string::npos) encoding = rest.substr(c2 + 1);
  }
  auto trim = [](std::string& s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.erase(0, 1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
  };
  trim(type);
  trim(encoding);
  std::string o = MimeJsonObjectStart(run) + " \"contentType\":\"" + MimeJson(type) + "\",\n";
  if (!encoding.empty()) o += " \"contentTransferEncoding\":\"" + MimeJson(encoding) + "\",\n";
  o += " \"contentDisposition\":\"inline\",\n \"data\":\"" + MimeJson(data) + "\",\n \"boundary\":\"" +
       MimeJson(boundary) + "\"\n }";
  MimePut(run, o);
}

// In place: one part item, kept for the commit at the end of the run.
void Place(mimerun_info* run, uint8_t type, const std::string& boundary, const std::string& headers,
           const std::string& body, uint32_t extraFlags = 0) {
  mimeplacedpart_info p;
  p.part_type = type;
  p.flags = (boundary.empty() ? 0u : 1u) | (headers.empty() ? 0u : 2u) | extraFlags;
  p.boundary = boundary;
  p.headers = headers;
  p.body = body;
  // A body the part item cannot hold goes into a file attachment that the part names.
  if (p.boundary.size() + p.headers.size() + p.body.size() + 20 > kPartRoom) {
    char name[64];
    std::snprintf(name, sizeof name, "mime%u_%s", static_cast<unsigned>(run->placed.size() + 1),
                  run->unid.substr(24).c_str());
    if (MimeAttachData(run, name, p.body) != NOERROR) return;
    p.body = name;
    p.flags |= 4;
  }
  run->placed.push_back(std::move(p));
}

// The CR LF form of a text whose lines end with "\n".
std::string CrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 40 + 2);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

// The delimiter that opens a text part: the innermost open level.
const std::string& InnerBoundary(const mimerun_info* run) {
  static const std::string none;
  if (run->alternative) return run->alt;
  if (run->related) return run->rel;
  if (run->mixed) return run->mix;
  return none;
}

void DecideLevels(mimerun_info* run) {
  ZeltoRTItem* item = run->item;
  const bool forceMixed = run->mixed_forced;
  run->mixed = forceMixed || (item->state->attachments != nullptr);
  run->related = run->alternative = run->images_seen = false;
  if (run->envelope == 0 && !run->plain_header.empty()) {
    run->alternative = true;
  } else if (run->calendar_kind != 0) {
    if (NotesIniGetNumber("VexilInviteHandling") >= 0) run->alternative = true;
  }
  if (HasItem(run->note, "$BackgroundBody")) run->related = run->images_seen = true;
  if (run->envelope == 0) {
    for (const cdrecord_info* n = item->state->loaded->first; n != nullptr && !(run->related && run->mixed);
         n = n->next) {
      const uint8_t* d = static_cast<const uint8_t*>(n->data);
      switch (n->signature) {
        case SIG_CD_IMAGEHEADER:
          run->related = run->images_seen = true;
          break;
        case SIG_CD_HOTSPOTBEGIN:
          if (d != nullptr && n->length >= 12) {
            const uint16_t type = le::U16(d, 4);
            const uint16_t dataLength = le::U16(d, 10);
            if ((type == 4 || type == 10) && dataLength != 0) {
              run->mixed = true;
              run->mixed_forced = false;
            }
          }
          break;
        case SIG_CD_LINKEXPORT2:
        case SIG_CD_LINK2:
          run->related = run->alternative = true;
          break;
        case SIG_CD_HREF:
        case SIG_CD_HREF2:
        case SIG_CD_TABLECELL_HREF:
        case SIG_CD_TABLECELL_HREF2:
          if (d != nullptr && n->length >= 26) {
            const uint16_t type = le::U16(d, 8), cls = le::U16(d, 10);
            if (type == 2) {
              run->related = run->mixed = run->alternative = true;
              run->mixed_forced = false;
            } else if (cls == 19 && type == 3 && le::U16(d, 14) == 0 && le::U16(d, 16) == 0 && le::U16(d, 12) != 0) {
              run->related = run->alternative = true;
            }
          }
          break;
        default:
          break;
      }
    }
  }
  // A collection's single file refers to its navigation bar by "cid:": the message carries it as a related part.
  if (run->collection != nullptr && run->envelope == 0) {
    const std::string capsule = Option(run->options, "Capsule=");
    if (NoCaseCmp(capsule.c_str(), "Yes") == 0 || std::atoi(capsule.c_str()) == 1) run->related = true;
  }
  if (run->envelope != 0) {
    run->mixed = true;
    run->related = run->alternative = false;
    run->convert_first = false;
  } else {
    if (run->mode == MimeMode::kBuffer || run->to_file) {
      if (!run->convert_first) run->related = true;
      else run->alternative = true;
    }
    if (run->mixed) run->related = true;
    if (run->related) run->alternative = true;
  }
}

void OpenLevels(mimerun_info* run) {
  const bool parts = run->mode == MimeMode::kInPlace;
  // The top-level content type.
  if (!run->json && !parts && !(run->envelope != 0 && run->mode == MimeMode::kBuffer)) {
    std::string level;
    if (run->mixed) {
      level = "multipart/mixed; \n\tboundary=\"" + run->mix + "\"";
      if (run->envelope == 0) level += "; \n type=\"text/html\"";
      else if (run->envelope == 1) level += "; \n type=\"message/rfc822\"";
    } else if (run->related) {
      level = "multipart/related; \n\tboundary=\"" + run->rel + "\"; \n type=\"text/html\"";
    } else {
      level = "multipart/alternative; \n\tboundary=\"" + run->alt + "\"";
    }
    MimePut(run, "Content-type: " + level + "\n\n");
    MimeHandOver(run);
  }
  if (run->mixed) {
    if (run->envelope == 0) run->related = true;
    if (run->json) {
      if (run->envelope != 0) JsonContainer(run, "multipart/mixed; boundary=\"" + run->mix + "\"", std::string());
      else JsonContainer(run, "multipart/mixed; boundary=\"" + run->mix + "\"", std::string());
    } else if (parts) {
      Place(run, 1, std::string(), "Content-type: multipart/mixed;\r\n\tboundary=\"" + run->mix + "\"\r\n\r\n",
            "\r\n");
    } else if (run->envelope == 0 && run->part_number <= 0) {
      MimePut(run, "--" + run->mix + "\nContent-type: multipart/related;\n\ttype=\"multipart/alternative\";\n"
                   "\tboundary=\"" + run->rel + "\"\n\n");
    }
  }
  if (run->related) {
    if (run->json) {
      JsonContainer(run, "multipart/related; boundary=\"" + run->rel + "\"", std::string());
    } else if (parts) {
      Place(run, 1, run->mixed ? "--" + run->mix + "\r\n" : std::string(),
            "Content-type: multipart/related; boundary=\"" + run->rel + "\"\r\n\r\n", "\r\n");
    }
  }
  if (run->alternative) {
    if (run->json) {
      JsonContainer(run, "multipart/alternative; boundary=\"" + run->alt + "\"", std::string());
    } else if (parts) {
      Place(run, 1, run->mixed || run->related ? "--" + run->rel + "\r\n" : std::string(),
            "Content-type: multipart/alternative; \r\n\tboundary=\"" + run->alt + "\"\r\n", "\r\n");
    } else if (run->related && run->part_number <= 0) {
      // Inside the related level (its delimiter is left out when the related level is not open).
      MimePut(run, "--" + run->rel + "\nContent-Type: multipart/alternative; \n\tboundary=\"" + run->alt + "\"\n\n");
    }
  }
  MimeHandOver(run);
}

// A text part: head, body, end; the in-place form keeps it as an item.
void WriteTextPart(mimerun_info* run, const std::string& header, const std::string& body) {
  const std::string& boundary = run->envelope != 0 ? run->mix : InnerBoundary(run);
  if (run->json) {
    JsonPart(run, header, body, boundary);
  } else if (run->mode == MimeMode::kInPlace) {
    Place(run, 2, boundary.empty() ? std::string() : "\r\n--" + boundary + "\r\n", CrLf(header) + "\r\n\r\n",
          "\r\n" + CrLf(body));
  } else {
    if (!boundary.empty()) MimePut(run, "\n--" + boundary + "\n");
    MimePut(run, header + "\n\n");
    MimeHandOver(run);
    MimePut(run, body);
  }
  MimeHandOver(run);
}

// The text of a session cache as a stream would receive it.
std::string CacheText(mimerun_info* run, const char* name) {
  char* memory = nullptr;
  size_t size = 0;
  std::FILE* f = open_memstream(&memory, &size);
  if (f == nullptr) return std::string();
  WriteCacheToFile(run->session, run->note, f, name);
  std::fclose(f);
  std::string out(memory != nullptr ? memory : "", size);
  std::free(memory);
  return out;
}

// Whether the text is a message a message/rfc822 part can hold: it opens with a header block (fields "Name: value",
// folded lines) that ends at an empty line or with the text.
bool IsMessageText(const std::string& text) {
  size_t at = 0;
  int fields = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return fields > 0;
    if (line.front() == ' ' || line.front() == '\t') {
      if (fields == 0) return false;
    } else {
      const size_t colon = line.find(':');
      if (colon == 0 || colon == std::string_view::npos) return false;
      for (size_t i = 0; i < colon; ++i)
        if (static_cast<unsigned char>(line[i]) <= ' ' || static_cast<unsigned char>(line[i]) > '~') return false;
      ++fields;
    }
    at = end + 1;
  }
  return fields > 0;
}

// The header of an envelope's message part: a message travels as it is, so the part declares the encoding its bytes
// need (7bit, 8bit or binary) in place of one that would say they are encoded.
std::string EnvelopeMessageHeader(const std::string& header, const std::string& message) {
  std::string out;
  size_t at = 0;
  while (at < header.size()) {
    size_t end = header.find('\n', at);
    if (end == std::string::npos) end = header.size();
    const std::string line = header.substr(at, end - at);
    if (NoCaseCmpN(line.c_str(), "Content-Transfer-Encoding:", 26) != 0) out += (out.empty() ? "" : "\n") + line;
    at = end + 1;
  }
  bool eight = false, binary = false;
  for (const unsigned char c : message) {
    if (c >= 0x80) eight = true;
    if (c == '\0') binary = true;
  }
  if (binary) out += "\nContent-Transfer-Encoding: binary";
  else if (eight) out += "\nContent-Transfer-Encoding: 8bit";
  return out;
}

void WriteTextParts(mimerun_info* run) {
  ZeltoRTItem* item = run->item;
  // An envelope's journal report: its header and the session's "JournalHeader" cache (or the cache UseHeaderCache=
  // names).
  if (run->envelope != 0 && !run->plain_header.empty() && !run->json && run->mode != MimeMode::kBuffer) {
    const std::string journal =
        CacheText(run, run->header_cache.empty() ? "JournalHeader" : run->header_cache.c_str());
    if (run->mode == MimeMode::kInPlace && !run->header_file.empty()) {
      Place(run, 2, "\r\n--" + run->mix + "\r\n", CrLf(run->plain_header) + "\r\n\r\n", run->header_file, 4);
    } else if (run->mode == MimeMode::kInPlace) {
      Place(run, 2, "\r\n--" + run->mix + "\r\n", CrLf(run->plain_header) + "\r\n\r\n", CrLf(journal));
    } else {
      MimePut(run, "\n--" + run->mix + "\n" + run->plain_header + "\n\n");
      MimePut(run, journal);
      MimePut(run, "\n");
    }
  }
  // The plain-text part: not to a stream, not for a single part, not in an envelope.
  if (run->envelope == 0 && run->mode != MimeMode::kStream && run->part_number <= 0 && !run->plain_header.empty()) {
    std::string text;
    const std::string field = Option(run->mime_options, "AltMimeField=");
    ZeltoRTItem* other = nullptr;
    ZeltoRTChunk* chunk = item->default_chunk;
    if (!field.empty() && NoCaseCmp(field.substr(0, 32).c_str(), item->item_name != nullptr ? item->item_name : "") != 0 &&
        HasItem(item->note, field.substr(0, 32).c_str())) {
      other = new ZeltoRTItem(run->session);
      other->ConnectBackendInternal(item, field.substr(0, 32).c_str());
      chunk = other->default_chunk != nullptr ? other->default_chunk : other->DefineChunk("Everything");
    }
    if (GetDebugLevel() >= 3) LogLine(0, "About to GenerateHTMLToMime(Plain Text) at %d", 1);
    const std::string& options = run->plain_options.empty() ? run->options : run->plain_options;
    const NotesStatus st = RenderBody(run, chunk, "Plain Text", options, other != nullptr ? 1 : 2, &text);
    if (st != NOERROR && GetDebugLevel() >= 3) LogLine(0, "Failed to GenerateHTMLToMime(Plain Text) at %d", 1);
    delete other;
    WriteTextPart(run, run->plain_header, text);
  }
  // The HTML part.
  if (run->mode == MimeMode::kBuffer || !OptionIs(run->mime_options, "SkipHTML=", "Yes")) {
    std::string html;
    bool placed = false;
    if (GetDebugLevel() >= 3) LogLine(0, "convert_first=%s at %d", run->convert_first ? "True" : "False", 2);
    if (run->convert_first) {
      if (GetDebugLevel() >= 3) LogLine(0, "About to GenerateHTMLToMime(%s) at %d", run->kind_text.c_str(), 2);
      const NotesStatus st =
          RenderHtmlPart(run, item->default_chunk, run->kind_text.c_str(), run->options, 2, &html, &run->html_header);
      if (st != NOERROR) {
        if (GetDebugLevel() >= 3) LogLine(0, "Failed to GenerateHTMLToMime(%s) at %d", run->kind_text.c_str(), 2);
        MimeFail(run, st);
      }
    } else if (!run->cached_file.empty() && run->mode == MimeMode::kStream) {
      // The text the caller left in the session's output cache.
      html = CacheText(run, kActOnText) + "\n";
    } else if (!run->attached_file.empty() && (run->mode == MimeMode::kInPlace || run->envelope != 0)) {
      // An attachment of the note is the body: in place the part names it; a stream holds its bytes (the message
      // an envelope wraps); a buffer writes no body.
      if (run->mode == MimeMode::kInPlace) {
        const std::string& boundary = run->envelope != 0 ? run->mix : InnerBoundary(run);
        Place(run, 2, boundary.empty() ? std::string() : "\r\n--" + boundary + "\r\n",
              CrLf(run->html_header) + "\r\n\r\n", run->attached_file, 4);
        placed = true;
      } else if (run->mode == MimeMode::kStream) {
        char* bytes = nullptr;
        uint32_t size = 0;
        const NotesStatus st = ReadAttachmentToBuffer(run->note, run->attached_file.c_str(), &bytes, &size, 0);
        if (st == NOERROR && bytes != nullptr) html.assign(bytes, size);
        std::free(bytes);
        if (st != NOERROR) MimeFail(run, st);
      }
    } else if (run->mode != MimeMode::kBuffer) {
      RenderBody(run, item->default_chunk, "Plain Text", run->mime_options, 3, &html);
      std::memset(run->link_icons, 0, sizeof run->link_icons);
      run->collapse = 0;
    }
    // The part of an envelope in a stream is the message it wraps: a text that is no message is not written as one.
    if (!placed && run->envelope != 0 && run->mode == MimeMode::kStream) {
      if (run->status == NOERROR && !IsMessageText(html)) {
        LogLine(0, "Export to MIME: the body of the envelope of '%s' is no message", run->target.c_str());
        MimeFail(run, ERR_BAD_ARGUMENT);
      }
      if (run->status != NOERROR) return;
      if (html.back() != '\n') html += '\n';
      WriteTextPart(run, EnvelopeMessageHeader(run->html_header, html), html);
    } else if (!placed) {
      WriteTextPart(run, run->html_header, html);
    }
  }
  if (HasItem(run->note, "$Background")) run->related = run->images_seen = true;
  // The calendar part of an appointment.
  if (run->calendar_kind == 1 && !run->calendar_header.empty()) {
    std::string ics(65536, '\0');
    uint32_t written = 0;
    int header = 1;
    const NotesStatus st = WriteICalendar(item, ics.data(), static_cast<uint32_t>(ics.size()), nullptr, 1,
                                          run->mime_options.c_str(), &header, 0, nullptr, 1, &written);
    ics.resize(st == NOERROR ? std::strlen(ics.c_str()) : 0);
    if (st != NOERROR) MimeFail(run, st);
    else WriteTextPart(run, run->calendar_header, ics);
  }
  // Closing the alternative level.
  if (run->alternative && !run->json) {
    if (run->mode == MimeMode::kInPlace) Place(run, 3, "\r\n\r\n--" + run->alt + "--\r\n\r\n\r\n", std::string(), std::string());
    else MimePut(run, "\n--" + run->alt + "--\n\n");
    MimeHandOver(run);
  }
}

void WriteMixedClosing(mimerun_info* run) {
  if (run->json) {
    MimePut(run, "\n]}\n");
    return;
  }
  if (!run->mixed || run->part_number > 0) return;
  if (run->mode == MimeMode::kInPlace) Place(run, 3, "\r\n--" + run->mix + "--\r\n\r\n\r\n", std::string(), std::string());
  else MimePut(run, "--" + run->mix + "--\n\n");
  MimeHandOver(run);
}

// The HTML part is encoded as its header says: a transfer encoding the renderer writes (quoted-printable, base64)
// goes into the conversion options of the part unless they name one themselves.
void EncodeHtmlPartAs(mimerun_info* run, const std::string& encoding) {
  if (run->json || run->envelope != 0) return;
  if (NoCaseCmp(encoding.c_str(), "quoted-printable") != 0 && NoCaseCmp(encoding.c_str(), "base64") != 0) return;
  bool named = false;
  Option(run->options, "ContentTransferEncoding=", &named);
  if (!named) run->options += " ContentTransferEncoding='" + encoding + "' ";
}

// The character set a part header built here names: charset= as the header writes it, us-ascii without it.
std::string DeclaredCharset(const std::string& mimeOptions, bool* present) {
  const std::string charset = MimeCleanToken(HeaderOption(mimeOptions, "charset=", present)).substr(0, 64);
  return charset.empty() ? std::string("us-ascii") : charset;
}

// The header of the HTML part; the part is rendered in the set it names (the renderer writes every character
// outside ASCII as a reference unless that set is UTF-8).
std::string BuildHtmlHeader(mimerun_info* run) {
  const std::string& mo = run->mime_options;
  bool present = false;
  const std::string charset = DeclaredCharset(mo, &present);
  run->options = RenderedIn(run->options, charset);
  const std::string base = run->envelope != 0 ? "Content-type: message/rfc822; charset=\"" : "Content-type: text/html; charset=\"";
  bool cte = false;
  std::string encoding = HeaderOption(mo, "ContentTransferEncoding=", &cte);
  encoding = MimeCleanToken(encoding).substr(0, 64);
  if (OptionIs(mo, "QuotedPrintable=", "Yes")) {
    EncodeHtmlPartAs(run, "quoted-printable");
    return base + charset + "\"\nContent-Transfer-Encoding: quoted-printable";
  }
  if (cte && !encoding.empty()) {
    if (NoCaseCmp(encoding.c_str(), "Yes") == 0) encoding = "quoted-printable";
    EncodeHtmlPartAs(run, encoding);
    return base + charset + "\"\nContent-Transfer-Encoding: " + encoding;
  }
  if (present && NoCaseCmp(charset.c_str(), "us-ascii") != 0) {
    run->mime_options += " ContentTransferEncoding='quoted-printable' ";
    run->options += " ContentTransferEncoding='quoted-printable' ";
    return base + charset + "\"\nContent-Transfer-Encoding: quoted-printable";
  }
  return base + "us-ascii\"";
}

// The header of the calendar part, whose text is UTF-8 whatever charset= says (the calendar writer writes nothing
// else).
std::string BuildCalendarHeader(mimerun_info* run) {
  const std::string& mo = run->mime_options;
  const std::string charset = "utf-8";
  const char* method = run->calendar_kind == 1 ? "REQUEST" : "PUBLISH";
  const std::string type = std::string("Content-Type: text/calendar; method=\"") + method + "\"; charset=\"" + charset + "\"";
  if (OptionIs(mo, "QuotedPrintable=", "Yes")) return type + "\nContent-Transfer-Encoding: quoted-printable";
  return type;
}

std::string BuildPlainHeader(mimerun_info* run, const char* given) {
  if (given != nullptr && given[0] != '\0') return HasLineBreak(given) ? std::string() : std::string(given);
  const std::string& mo = run->mime_options;
  const std::string field = Option(mo, "AltMimeField=");
  if (field.empty() || NoCaseCmp(field.substr(0, 32).c_str(), run->item->item_name != nullptr ? run->item->item_name : "") == 0)
    return std::string();
  bool present = false;
  const std::string altHeader = HeaderOption(mo, "AltMimeHeader=", &present);
  if (present) return altHeader;
  // The part is rendered in the set its header names, and its header names the transfer encoding the renderer
  // gives it (the HTML part's, when its header asked for one).
  bool hasCharset = false;
  const std::string charset = DeclaredCharset(mo, &hasCharset);
  run->plain_options = RenderedIn(run->options, charset);
  if (OptionIs(mo, "QuotedPrintable=", "Yes")) {
    std::vector<char> text(run->plain_options.begin(), run->plain_options.end());
    text.push_back('\0');
    while (RemoveProperty(text.data(), "ContentTransferEncoding=") != 0) {
    }
    run->plain_options = std::string(text.data()) + " ContentTransferEncoding='quoted-printable' ";
    return "Content-type: text/plain; charset=\"" + charset + "\"\nContent-Transfer-Encoding: quoted-printable";
  }
  std::string header = "Content-type: text/plain; charset=\"" + charset + "\"";
  const std::string encoding = MimeCleanToken(Option(run->options, "ContentTransferEncoding=")).substr(0, 64);
  if (!run->json &&
      (NoCaseCmp(encoding.c_str(), "quoted-printable") == 0 || NoCaseCmp(encoding.c_str(), "base64") == 0))
    header += "\nContent-Transfer-Encoding: " + encoding;
  return header;
}

// The body of a run that renders the item's records: its levels, text parts, pictures and attachments.
void WriteRenderedBody(mimerun_info* runp) {
  mimerun_info& run = *runp;
  ZeltoRTChunk* default_chunk = run.item->default_chunk;
  const std::string& mo = run.mime_options;
  DecideLevels(&run);
  const bool levels = run.related || run.mixed || run.alternative || run.images_seen ||
                      OptionIs(mo, "MultiPart=", "Yes") || !Option(mo, "AltMimeField=").empty();
  if (levels) {
    if (!run.related && !run.mixed && !run.alternative) run.alternative = true;
    OpenLevels(&run);
  } else if (run.mode != MimeMode::kInPlace && !run.json) {
    // A single part: its header ends the header block.
  }
  if (!levels && run.mode != MimeMode::kInPlace && !run.json) {
    std::string html;
    const NotesStatus st =
        RenderHtmlPart(&run, default_chunk, run.kind_text.c_str(), run.options, 2, &html, &run.html_header);
    if (st != NOERROR) MimeFail(&run, st);
    MimePut(&run, run.html_header + "\n\n");
    MimePut(&run, html);
    MimeHandOver(&run);
  } else if (!levels && run.mode == MimeMode::kInPlace) {
    std::string html;
    const NotesStatus st =
        RenderHtmlPart(&run, default_chunk, run.kind_text.c_str(), run.options, 2, &html, &run.html_header);
    if (st != NOERROR) MimeFail(&run, st);
    Place(&run, 2, std::string(), CrLf(run.html_header) + "\r\n\r\n", CrLf(html));
  } else {
    WriteTextParts(&run);
    if (run.related) WriteMimeInlineParts(&run);
    if (run.mixed && !run.mixed_forced) WriteMimeAttachments(&run);
    WriteMixedClosing(&run);
  }
  if (!levels && run.json) WriteMixedClosing(&run);
}

}  // namespace

std::string MimeNoteUnid(NOTEHANDLE note) { return UnidOf(note); }

// ---- output ----

void MimeFail(mimerun_info* run, NotesStatus status) {
  if (run->status == NOERROR && status != NOERROR) run->status = status;
}

void MimeHandOver(mimerun_info* run) {
  if (run->mode != MimeMode::kBuffer || run->used == 0) return;
  if (run->text == nullptr && run->collection == nullptr) return;
  LSXLsiSession* session = run->session;
  std::snprintf(session->scratch3, sizeof session->scratch3, "%s", "Event Restart");
  for (uint32_t done = 0; done < run->used;) {
    const uint16_t piece = static_cast<uint16_t>(run->used - done > 0xFFF0 ? 0xFFF0 : run->used - done);
    if (run->collection != nullptr && run->text != nullptr)
      reinterpret_cast<uint16_t (*)(ZeltoCollection*, const char*, uint16_t)>(run->text)(run->collection,
                                                                                         run->buffer + done, piece);
    else if (run->collection != nullptr)
      RaiseCollectionText(run->collection, run->buffer + done, piece);
    else
      run->text(run->item->default_chunk, run->buffer + done, piece);
    done += piece;
  }
  session->scratch3[0] = '\0';
  std::memset(run->buffer, 0, run->used);
  run->used = 0;
}

void MimePut(mimerun_info* run, const std::string& text) {
  if (text.empty() || run->full) return;
  switch (run->mode) {
    case MimeMode::kStream: {
      if (run->stream == nullptr) return;
      if (std::fwrite(text.data(), 1, text.size(), run->stream) != text.size()) MimeFail(run, ERR_FILE_OPEN);
      return;
    }
    case MimeMode::kInPlace:
      return;  // in place, parts are items
    case MimeMode::kBuffer:
      break;
  }
  const std::string out = CrLf(text);
  const bool callback = run->text != nullptr || run->collection != nullptr;
  if (!callback && run->used + out.size() + 1 > run->capacity) {
    // No one takes full buffers: the message does not fit.
    run->full = true;
    MimeFail(run, ERR_MEMORY);
    return;
  }
  for (size_t done = 0; done < out.size();) {
    if (run->used + 1 >= run->capacity) MimeHandOver(run);
    if (run->used + 1 >= run->capacity) {  // a buffer too small for a byte
      run->full = true;
      MimeFail(run, ERR_MEMORY);
      return;
    }
    const size_t n = std::min<size_t>(out.size() - done, run->capacity - 1 - run->used);
    std::memcpy(run->buffer + run->used, out.data() + done, n);
    run->used += static_cast<uint32_t>(n);
    run->buffer[run->used] = '\0';
    done += n;
  }
}

std::string MimeJson(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (const unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char b[8];
          std::snprintf(b, sizeof b, "\\u%04x", c);
          out += b;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

std::string MimeJsonObjectStart(mimerun_info* run) {
  std::string s = run->first_object ? "" : ",\n";
  run->first_object = false;
  return s + " {\n";
}

std::string MimeCleanToken(const std::string& text) {
  std::string out;
  for (const unsigned char c : text)
    if (c >= 0x20 && c != 0x7F && c != '"' && c != '\\') out += static_cast<char>(c);
  return out;
}

std::string MimeEncodedWords(const std::string& utf8) {
  // Plain text stays as it is, unless a reader would take part of it for an encoded word and decode it.
  if (PlainAscii(utf8) && utf8.size() <= 900 && utf8.find("=?") == std::string::npos) return utf8;
  // Encoded words of at most 75 characters: 45 bytes give 60 base64 characters.
  std::string out;
  size_t at = 0;
  while (at < utf8.size()) {
    size_t end = std::min(utf8.size(), at + 45);
    while (end > at + 1 && end < utf8.size() && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
    char word[80];
    const uint32_t n = Base64EncodeBuffer(word, sizeof word, reinterpret_cast<const uint8_t*>(utf8.data() + at),
                                          static_cast<uint32_t>(end - at), nullptr, kBase64CrLf, 0);
    if (!out.empty()) out += "\n ";
    out += "=?UTF-8?B?" + std::string(word, n) + "?=";
    at = end;
  }
  return out;
}

std::string MimeParameter(const char* name, const std::string& value) {
  bool plain = PlainAscii(value) && value.size() <= 200;
  for (const char c : value)
    if (c == '"' || c == '\\') plain = false;
  // Text shaped like an encoded word would be decoded by readers that decode inside quotes.
  if (value.find("=?") != std::string::npos) plain = false;
  if (plain) return std::string(name) + "=\"" + value + "\"";
  std::string out = std::string(name) + "*=UTF-8''";
  PercentEncode(out, value, "!#$&+-.^_`|~");
  return out;
}

// ---- the run ----

void ZeltoRTItem::SaveAsMimeInternal(const char* a1, const char* htmlType, const char* plainType, const char* kind,
                                     const char* mimeOptions, uint16_t mimeLength, const char* options,
                                     uint16_t optionsLength, char* buffer, uint32_t* bufferLength,
                                     int32_t convertFirst, int32_t toFile, ZeltoCollection* collection,
                                     TextOutputCallback text, QueryLinkDataCallback link,
                                     const ORIGINATORID* originator, uint16_t document, uint16_t forceMixed,
                                     std::FILE* stream, uint16_t* attachments, uint16_t* images) {
  RefreshDebugLevel();
  // Attachments and pictures written beside a file take their names with it, only when all went well.
  ExportFileSet files(session);
  mimerun_info run;
  run.item = this;
  run.session = session;
  run.to_file = toFile != 0;
  run.convert_first = convertFirst != 0;
  run.collection = collection;
  run.text = text;
  run.link = link;
  run.originator = originator;
  run.document = document;
  run.mixed_forced = forceMixed != 0;
  run.mime_options = mimeOptions != nullptr ? std::string(mimeOptions, strnlen(mimeOptions, mimeLength != 0 ? mimeLength : 0xFFFF)) : "";
  run.options = options != nullptr ? std::string(options, strnlen(options, optionsLength != 0 ? optionsLength : 0xFFFF)) : "";
  {
    CharsetFault fault = CharsetFault::kNone, inOptions = CharsetFault::kNone;
    std::string replaced = UseWritableCharset(&run.mime_options, &fault);
    const std::string replacedInOptions = UseWritableCharset(&run.options, &inOptions);
    if (fault == CharsetFault::kNone) {
      fault = inOptions;
      replaced = replacedInOptions;
    }
    if (fault == CharsetFault::kUnknown)
      LogLine(0, "VEXIL: MIME export: the character set '%s' is not known, the parts are written in UTF-8",
              replaced.c_str());
    else if (fault == CharsetFault::kNotAscii)
      LogLine(0,
              "VEXIL: MIME export: the character set '%s' does not write ASCII as ASCII, the parts are written in "
              "UTF-8",
              replaced.c_str());
  }
  run.kind_text = kind != nullptr && kind[0] != '\0' ? kind : "HTML";
  const std::string& mo = run.mime_options;
  run.attachment_links = OptionIs(mo, "AttachmentLinks=", "Yes");

  // Part number and the output name.
  std::string name = a1 != nullptr ? a1 : "";
  if (buffer != nullptr && a1 != nullptr) {
    run.part_number = std::atoi(name.c_str());
    if (run.part_number < 0) run.part_number = 0;
    name = item_name != nullptr ? item_name : "";
  }
  if (buffer != nullptr) {
    run.buffer = buffer;
    run.capacity = bufferLength != nullptr ? *bufferLength : 0;
    if (a1 == nullptr || a1[0] == '\0') run.part_number = 0;
  }
  if (name.empty()) name = buffer != nullptr ? "0" : toFile ? "export.mht" : (item_name != nullptr ? item_name : "");
  if (name.empty()) {
    last_status = ERR_ITEM_NOT_FOUND;
    own_error = kMimeExportError;
    return;
  }
  run.target = name;
  run.mail_file = Contains(name, ".eml") || Contains(name, ".mbox") || Contains(Option(mo, "Extension="), ".eml") ||
                  Contains(Option(mo, "Extension="), ".mbox");
  {
    char b[16];
    run.envelope = GetPropertyWordInRange(mo.c_str(), "Envelope=", b, 0, 2, 0);
    if (run.envelope == 0) run.journal_cache = GetPropertyWordInRange(mo.c_str(), "CacheJournalHeader=", b, 0, 2, 0);
  }
  run.use_attached_images = OptionIs(mo, "UseAttachedImages=", "Yes");

  // The evaluation note.
  const std::string evalHandle = Option(run.options, "EvalHandle=");
  if (!evalHandle.empty()) eval_note = static_cast<NOTEHANDLE>(std::strtoul(evalHandle.c_str(), nullptr, 0));
  if (eval_note == NULLHANDLE) eval_note = note;
  run.note = eval_note;
  run.calendar_kind = IcsKindOfNote(db, eval_note);

  run.json = OptionIs(mo, "JSON=", "Yes");
  if (run.json) run.envelope = 0;  // the envelope's texts are MIME text, not JSON
  const char* prefix[3] = {"=_mix2 ", "=_rel0 ", "=_alt1 "};
  const char* envPrefix[3] = {"=_mixenv ", "=_relenv ", "=_altenv "};
  run.unid = UnidOf(eval_note);
  const std::string tail = run.unid.substr(16) + "_";
  run.mix = std::string(run.envelope ? envPrefix[0] : prefix[0]) + tail;
  run.rel = std::string(run.envelope ? envPrefix[1] : prefix[1]) + tail;
  run.alt = std::string(run.envelope ? envPrefix[2] : prefix[2]) + tail;
  run.html_header = htmlType != nullptr && htmlType[0] != '\0' && !HasLineBreak(htmlType) ? htmlType : BuildHtmlHeader(&run);
  if (run.calendar_kind != 0) run.calendar_header = BuildCalendarHeader(&run);
  run.plain_header = BuildPlainHeader(&run, plainType);

  // The records and the attachments.
  if (!ReadyRecords(this)) {
    last_status = ERR_MEMORY;
    own_error = kMimeExportError;
    return;
  }
  // An item stored as MIME parts and connected as it is stored holds none of its text as records: written over itself
  // it already is the message it would become, and it is left as it is rather than replaced by an empty one.
  const bool storedParts = state->loaded->data_type == TYPE_MIME_PART || state->container_mode == kContainerMimeInPlace;
  if (storedParts && buffer == nullptr && toFile == 0 && stream == nullptr && item_name != nullptr &&
      NoCaseCmp(name.c_str(), item_name) == 0) {
    last_status = NOERROR;
    own_error = 0;
    return;
  }
  // Platform bitmaps become pictures a mail reader shows, as CVTB= asks (every kind when it is empty); a run with
  // MIME options may keep them with CVTB=No, which without MIME options converts every kind. Stored MIME parts have
  // no bitmaps (and the conversion would write its empty record list over them).
  if (!storedParts) {
    std::string cvtb = Option(run.options, "CVTB=");
    const bool no = NoCaseCmp(cvtb.c_str(), "No") == 0;
    if (no) cvtb.clear();
    if (!(mimeOptions != nullptr && no) && default_chunk != nullptr) {
      default_chunk->ConvertBitmaps(cvtb.c_str());
      if (!ReadyRecords(this)) {
        last_status = ERR_MEMORY;
        own_error = kMimeExportError;
        return;
      }
    }
  }
  FreeAttachmentChain(state);
  ListNoteAttachments(session, eval_note, kUtf8, &state->attachments, 0);
  {
    const std::string di = Option(run.options, "DataImages=");
    if (NoCaseCmp(di.c_str(), "Yes") == 0) run.data_images = 8192;
    else if (NoCaseCmpN(di.c_str(), "Max", 3) == 0) run.data_images = 0xFFFFFFFFu;
    else if (!di.empty() && std::atol(di.c_str()) > 0) run.data_images = std::max<uint32_t>(256, std::atol(di.c_str()));
  }
  if (text != nullptr && collection == nullptr && default_chunk != nullptr && default_chunk->state != nullptr)
    default_chunk->state->text_callback = text;

  // The destination.
  if (stream != nullptr) {
    run.mode = MimeMode::kStream;
    run.stream = stream;
  } else if (buffer != nullptr) {
    run.mode = MimeMode::kBuffer;
  } else if (toFile) {
    run.mode = MimeMode::kStream;
    if (NoCaseCmpN(name.c_str(), "<stdout>.", 9) == 0) {
      run.stream = stdout;
    } else {
      run.stream = OpenExportFile(name.c_str(), "w", &files);
      if (run.stream == nullptr) {
        char message[400];
        std::snprintf(message, sizeof message, "VEXIL: Export to MIME filename '%s' invalid", name.c_str());
        ReportHostMessage(message);
        own_error = ERR_ITEM_NOT_FOUND;
        last_status = ERR_FILE_OPEN;  // nothing was written: no caller may take it for success
        FreeAttachmentChain(state);
        return;
      }
      run.own_stream = true;
    }
  } else {
    run.mode = MimeMode::kInPlace;
    run.json = false;  // JSON has no place in the note
  }
  // A message into the caller's stream, buffer or callback, or into the note, writes no file the caller did not
  // name: attachments are saved to disk only beside the run's own file, or into a folder the options name.
  run.no_files = !run.own_stream && Option(run.options, "AttachmentDirectory=").empty() &&
                 Option(run.options, "BasePathname=").empty();
  run.eol = run.mode == MimeMode::kStream ? "\n" : "\r\n";
  if (run.mode == MimeMode::kInPlace) {
    if (HasItem(eval_note, name.c_str()) && !OptionIs(mo, "Overwrite=", "Yes")) {
      last_status = ERR_ITEM_EXISTS;
      own_error = kMimeExportError;
      FreeAttachmentChain(state);
      return;
    }
  }
  // Body sources.
  {
    const bool sources = run.mode != MimeMode::kBuffer || run.envelope != 0;
    bool given = false;
    std::string value = HeaderOption(mo, "UseAttachedFile=", &given);
    if (given && sources) {
      // Only an attachment the note has can be a part's body.
      std::vector<std::string> names;
      ListAttachmentNames(eval_note, &names);
      for (const std::string& n : names)
        if (n == value) run.attached_file = value;
      if (run.envelope == 2) {
        const std::string header = HeaderOption(mo, "UseHeaderFile=", &given);
        for (const std::string& n : names)
          if (given && n == header) run.header_file = header;
      }
    } else if (value = HeaderOption(mo, "UseCachedFile=", &given); given && sources) {
      run.cached_file = value.empty() ? kActOnText : value;
      if (run.envelope == 2) run.header_cache = HeaderOption(mo, "UseHeaderCache=", &given);
    } else if (value = HeaderOption(mo, "AttachedFile=", &given);
               given && !value.empty() && run.mode != MimeMode::kBuffer) {
      // The caller's file joins the note as an attachment named after its last path component.
      const size_t cut = value.find_last_of("\\/");
      const std::string fileName = cut == std::string::npos ? value : value.substr(cut + 1);
      const NotesStatus st = fileName.empty() ? ERR_FILE_OPEN
                                              : NotesAttachFile(eval_note, "$FILE", 5, value.c_str(),
                                                                fileName.c_str(), 0x900);
      if (st == NOERROR) {
        run.attached_file = fileName;
        run.attached.push_back({fileName});
      } else {
        MimeFail(&run, st);
      }
    }
    // An attachment that is a body is not written again among the attachments.
    for (attachchain_info* e = state->attachments; e != nullptr; e = e->next)
      if ((!run.attached_file.empty() && run.attached_file == e->name) ||
          (!run.header_file.empty() && run.header_file == e->name))
        e->referenced = 1;
  }
  if (run.mode == MimeMode::kBuffer && run.capacity < 2) {
    last_status = ERR_MEMORY;
    own_error = kMimeExportError;
    FreeAttachmentChain(state);
    return;
  }
  if (run.buffer != nullptr) run.buffer[0] = '\0';
  last_status = NOERROR;
  own_error = 0;

  if (run.json) {
    MimePut(&run, "{\n \"type\":\"multipart\",\n\"content\": [\n");
    run.first_object = true;
  }
  // An item stored as MIME parts and connected as it is stored holds no records to render: the message it holds is
  // the body (unless the run takes its body from a file or a cache).
  const bool storedMessage = storedParts && run.envelope == 0 && run.attached_file.empty() && run.cached_file.empty();
  if (storedMessage) run.stored_fields = StoredMimeTopFields(note, item_name);
  if (run.mode != MimeMode::kInPlace) WriteHeaders(&run);

  if (storedMessage) {
    WriteStoredMimeMessage(&run);
    if (run.json) WriteMixedClosing(&run);
  } else {
    WriteRenderedBody(&run);
  }

  if (run.mode == MimeMode::kInPlace) CommitMimeInPlace(&run);
  MimeHandOver(&run);
  if (run.stream != nullptr && std::fflush(run.stream) != 0) MimeFail(&run, ERR_FILE_OPEN);
  // A file of its own gets its name only with a whole message; a failed one is removed.
  if (run.own_stream && !CloseExportFile(run.stream, run.status == NOERROR) && run.status == NOERROR)
    MimeFail(&run, ERR_FILE_OPEN);
  run.stream = nullptr;
  if (run.status == NOERROR) MimeFail(&run, files.Commit());
  else files.Discard();
  if (run.status != NOERROR) {
    last_status = run.status;
    own_error = kMimeExportError;
  }
  FreeAttachmentChain(state);
  if (collection == nullptr && default_chunk != nullptr) {
    delete default_chunk;
    default_chunk = nullptr;
  }
  if (bufferLength != nullptr && buffer != nullptr) *bufferLength = run.used;
  if (attachments != nullptr) *attachments = run.attachments_met;
  if (images != nullptr) *images = run.images_written;
}

void ZeltoRTItem::SaveAsMimeInternal(const char* a1, const char* htmlType, const char* plainType, const char* kind,
                                     const char* mimeOptions, uint16_t mimeLength, const char* options,
                                     uint16_t optionsLength, char* buffer, uint32_t* bufferLength,
                                     int32_t convertFirst, int32_t toFile, ZeltoCollection* collection,
                                     TextOutputCallback text, QueryLinkDataCallback link,
                                     const ORIGINATORID* originator, uint16_t document) {
  SaveAsMimeInternal(a1, htmlType, plainType, kind, mimeOptions, mimeLength, options, optionsLength, buffer,
                     bufferLength, convertFirst, toFile, collection, text, link, originator, document, 0, nullptr,
                     nullptr, nullptr);
}

void ZeltoRTItem::SaveAsMimeInternal(const char* a1, const char* htmlType, const char* plainType, const char* kind,
                                     const char* mimeOptions, uint16_t mimeLength, const char* options,
                                     uint16_t optionsLength, char* buffer, uint32_t* bufferLength,
                                     int32_t convertFirst, int32_t toFile, ZeltoCollection* collection,
                                     TextOutputCallback text, QueryLinkDataCallback link,
                                     const ORIGINATORID* originator, uint16_t document, uint16_t* attachments,
                                     uint16_t* images) {
  SaveAsMimeInternal(a1, htmlType, plainType, kind, mimeOptions, mimeLength, options, optionsLength, buffer,
                     bufferLength, convertFirst, toFile, collection, text, link, originator, document, 0, nullptr,
                     attachments, images);
}

// ---- public methods ----

NotesStatus ZeltoRTItem::ConvertToMIME(const char* a1, const char* htmlType, const char* plainType, const char* kind,
                                       const char* mimeOptions, uint16_t mimeLength, const char* options,
                                       uint16_t optionsLength, QueryLinkDataCallback link, uint16_t forceMixed,
                                       std::FILE* stream) {
  SaveAsMimeInternal(a1, htmlType, plainType, kind, mimeOptions, mimeLength, options, optionsLength, nullptr, nullptr,
                     1, stream != nullptr, nullptr, nullptr, link, nullptr, 0, forceMixed, stream, nullptr, nullptr);
  return last_status != NOERROR ? last_status : own_error != 0 ? ERR_FILE_OPEN : NOERROR;
}

NotesStatus ZeltoRTItem::ConvertToMIME(const char* a1, const char* htmlType, const char* plainType, const char* kind,
                                       const char* mimeOptions, uint16_t mimeLength, const char* options,
                                       uint16_t optionsLength, QueryLinkDataCallback link) {
  SaveAsMimeInternal(a1, htmlType, plainType, kind, mimeOptions, mimeLength, options, optionsLength, nullptr, nullptr,
                     1, 0, nullptr, nullptr, link, nullptr, 0);
  return last_status != NOERROR ? last_status : own_error != 0 ? ERR_FILE_OPEN : NOERROR;
}

NotesStatus ZeltoRTItem::ExportToMIME(const char* a1, const char* htmlType, const char* plainType, const char* kind,
                                      const char* mimeOptions, uint16_t mimeLength, const char* options,
                                      uint16_t optionsLength, QueryLinkDataCallback link) {
  SaveAsMimeInternal(a1, htmlType, plainType, kind, mimeOptions, mimeLength, options, optionsLength, nullptr, nullptr,
                     1, 1, nullptr, nullptr, link, nullptr, 0, 0, nullptr, nullptr, nullptr);
  return last_status != NOERROR ? last_status : own_error != 0 ? ERR_FILE_OPEN : NOERROR;
}

NotesStatus ZeltoRTItem::GenerateMIMEForRTItem(uint16_t part, const char* htmlType, const char* plainType,
                                               const char* kind, const char* mimeOptions, uint16_t mimeLength,
                                               const char* options, uint16_t optionsLength, char* buffer,
                                               uint32_t* bufferLength, ZeltoCollection* collection,
                                               TextOutputCallback text, QueryLinkDataCallback link, std::FILE*,
                                               uint16_t* attachments, uint16_t* images) {
  if (buffer == nullptr || bufferLength == nullptr) return last_status = ERR_FILE_OPEN;
  if (text == nullptr && collection == nullptr) {
    if (part == 0) session->CleanUpCachedStuff(kActOnText);
    text = &ActOnTextCallback;
  }
  char target[16];
  std::snprintf(target, sizeof target, "%d", part);
  SaveAsMimeInternal(target, htmlType, plainType, kind, mimeOptions, mimeLength, options, optionsLength, buffer,
                     bufferLength, 1, 0, collection, text, link, nullptr, 0, attachments, images);
  return last_status != NOERROR ? last_status : own_error != 0 ? ERR_FILE_OPEN : NOERROR;
}

NotesStatus ZeltoRTItem::GenerateMIMEForRTItem(uint16_t part, const char* htmlType, const char* plainType,
                                               const char* kind, const char* mimeOptions, uint16_t mimeLength,
                                               const char* options, uint16_t optionsLength, char* buffer,
                                               uint32_t* bufferLength, TextOutputCallback text,
                                               QueryLinkDataCallback link, std::FILE* stream, uint16_t* attachments,
                                               uint16_t* images) {
  if (!((buffer != nullptr && bufferLength != nullptr) || stream != nullptr)) return last_status = ERR_FILE_OPEN;
  if (stream == nullptr)
    return GenerateMIMEForRTItem(part, htmlType, plainType, kind, mimeOptions, mimeLength, options, optionsLength,
                                 buffer, bufferLength, nullptr, text, link, nullptr, attachments, images);
  char target[16];
  std::snprintf(target, sizeof target, "%d", part);
  SaveAsMimeInternal(buffer != nullptr ? target : nullptr, htmlType, plainType, kind, mimeOptions, mimeLength, options,
                     optionsLength, nullptr, nullptr, 1, 1, nullptr, text, link, nullptr, 0, 0, stream, attachments,
                     images);
  return last_status != NOERROR ? last_status : own_error != 0 ? ERR_FILE_OPEN : NOERROR;
}

NotesStatus ZeltoRTItem::GenerateMIMEForRTItem(uint16_t part, const char* htmlType, const char* plainType,
                                               const char* kind, const char* mimeOptions, uint16_t mimeLength,
                                               const char* options, uint16_t optionsLength, char* buffer,
                                               uint32_t* bufferLength, TextOutputCallback text,
                                               QueryLinkDataCallback link, uint16_t* attachments, uint16_t* images) {
  return GenerateMIMEForRTItem(part, htmlType, plainType, kind, mimeOptions, mimeLength, options, optionsLength, buffer,
                               bufferLength, nullptr, text, link, nullptr, attachments, images);
}
