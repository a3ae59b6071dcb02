// The related level of a MIME message: the pictures and icons the HTML part refers to by "cid:" URLs (the page
// background, the built-in link icons, the item's graphics, the icons of attachment hotspots and named image
// resources), each as a base64 part under the Content-ID the renderer used, and the level's closing delimiter.
#include <strings.h>

#include <cstring>
#include <string>

#include "chunk/rtchunki.h"
#include "export/bookparts.h"
#include "export/chunkdoc.h"
#include "export/mimewriter.h"
#include "media/iconfont.h"
#include "media/imagechain.h"
#include "platform/assist/icondraw.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/store/store.h"
#include "render/graphic.h"
#include "render/hooks.h"
#include "render/hotspot.h"
#include "render/walker.h"
#include "session/log.h"
#include "richtext/cdlist.h"
#include "richtext/rtitemi.h"
#include "session/base64.h"
#include "session/itemtext.h"
#include "session/nocase.h"
#include "session/property.h"

namespace {

constexpr uint16_t kUtf8 = 171;

std::string Option(const std::string& options, const char* name, bool* present = nullptr) {
  char value[4096] = "";
  const int found = GetPropertyValue(options.c_str(), name, value, 4095);
  if (present != nullptr) *present = found != 0;
  return found ? std::string(value) : std::string();
}
// An in-place part body of this many encoded bytes or more goes into a file attachment.
constexpr size_t kInPlaceBodyLimit = 32704;

// The capsule navigation bar: a JPEG of 95 x 24 pixels.
const char kCapsuleBar[] =
    "/9j//gB7Y2Fwc3VsZSBuYXZpZ2F0aW9uIGJhciAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAg"
    "ICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgIP/gABBKRklGAAEBAQBgAGAAAP/bAEMA"
    "BgQFBgUEBgYFBgcHBggKEAoKCQkKFA4PDBAXFBgYFxQWFhodJR8aGyMcFhYgLCAjJicpKikZHy0wLSgwJSgpKP/bAEMBBwcHCggK"
    "EwoKEygaFhooKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKP/AABEIABgAXwMBIgACEQED"
    "EQH/xAAfAAABBQEBAQEBAQAAAAAAAAAAAQIDBAUGBwgJCgv/xAC1EAACAQMDAgQDBQUEBAAAAX0BAgMABBEFEiExQQYTUWEHInEU"
    "MoGRoQgjQrHBFVLR8CQzYnKCCQoWFxgZGiUmJygpKjQ1Njc4OTpDREVGR0hJSlNUVVZXWFlaY2RlZmdoaWpzdHV2d3h5eoOEhYaH"
    "iImKkpOUlZaXmJmaoqOkpaanqKmqsrO0tba3uLm6wsPExcbHyMnK0tPU1dbX2Nna4eLj5OXm5+jp6vHy8/T19vf4+fr/xAAfAQAD"
    "AQEBAQEBAQEBAAAAAAAAAQIDBAUGBwgJCgv/xAC1EQACAQIEBAMEBwUEBAABAncAAQIDEQQFITEGEkFRB2FxEyIygQgUQpGhscEJ"
    "IzNS8BVictEKFiQ04SXxFxgZGiYnKCkqNTY3ODk6Q0RFRkdISUpTVFVWV1hZWmNkZWZnaGlqc3R1dnd4eXqCg4SFhoeIiYqSk5SV"
    "lpeYmZqio6Slpqeoqaqys7S1tre4ubrCw8TFxsfIycrS09TV1tfY2dri4+Tl5ufo6ery8/T19vf4+fr/2gAMAwEAAhEDEQA/APpT"
    "W9YXTtsaJ5k7DIB4CjsT689q4281HWbi5kli1u8tkY5EMUNuVT2G6Nm/Mmp9baRtWujLnd5hAyMcDp+mK8V+J1/4hM7W19D9n0tt"
    "m0QEvHI2CeZMAk5B+UgfdBx3PoUqMbHLOo2z1lNS1d4kkj8T6g8cihkdYrQhgehB8nkUv9o6x/0Mupf9+bX/AOM1h6XIsXgzSnYg"
    "EWkG3nvsX+mawvEWqapDaxHR4o5ZTIofdyQM+noehOeB+YHCN7WRPNLudz/aOsf9DLqX/fm1/wDjNH9o6x/0Mupf9+bX/wCM1wmv"
    "6rq0VjA2lwxPcF180bt23kcDOMgngnjA546g1/VdWisYG0uGJ7guvmjdu28jgZxkE8E8YHPHULkXZBzS7nd/2jrH/Qy6l/35tf8A"
    "4zR/aOsf9DLqX/fm1/8AjNcJr+q6tFYwNpcMT3BdfNG7dt5HAzjIJ4J4wOeOoNf1XVorGBtLhie4Lr5o3btvI4GcZBPBPGBzx1By"
    "Lsg5pdzu/wC0dY/6GXUv+/Nr/wDGaG1HV0Tc/ie/RSwUForQDJIAH+p6kkD8a5qO/YxqZNqvgbgrZAPscDP5VD4/ZX+H14yEEFYj"
    "wc8+Ymf1pxhFvYOaXc7fTtU1e0uPMn1a4vUwR5VxFCFz6/IinP412uj6nHqULsqGORDhkJzjPQ5r53+F1/4hmjWGSHztIRAscs5K"
    "bAGxhGwd+BnjoMAZXofYfCzSDWIxHnaVYPgZ4x+nOKmtSjZtF05u9mbPiDRWvXFxbFRMBhlPG7HTn17c+3TFcTqNhqE80tjL4avr"
    "6EnBJEJifHP8bjoR3HUcdqKKxp1pJW7Gk6abuY2peHvE8sNva2Phy6hsrdAkaNdW5OAABn96egGP/wBdUP8AhEvFv/QAuP8AwJt/"
    "/jlFFJ15PoHsYh/wiXi3/oAXH/gTb/8Axyj/AIRLxb/0ALj/AMCbf/45RRS9u+wexiH/AAiXi3/oAXH/AIE2/wD8co/4RLxb/wBA"
    "C4/8Cbf/AOOUUUe3fYPYxD/hEvFv/QAuP/Am3/8AjlaVj4e8QtZSWOreGLm5tGZXC/abc8hgwBBlwRkA4+uc5ooprESXQPYxNvS7"
    "HUpJhaDQb6xjjXahkEQjGOAoKue3Ttx9K7nQdJ/s5HaVled+CV6KPQHr/kelFFFWrJqwQglqf//Z";
// The section collapse icon: a GIF of 16 x 16 pixels.
const char kCollapseIcon[] = "R0lGODlhEAAQAIAAAP///1paWiH5BAEAAAAALAAAAAAQABAAAAIYhI+py+0PU5i0rmovDm6/3E0RwI3miTYFADs=";

// Base64 lines of 76 characters ended by "\n".
std::string Base64Lines(const uint8_t* data, size_t count) {
  if (count == 0) return std::string();
  const uint64_t n = Base64ExactLength(data, static_cast<uint32_t>(count), kBase64Lf, 1);
  std::string out(n + 1, '\0');
  const uint32_t w = Base64EncodeBuffer(out.data(), static_cast<uint32_t>(out.size()), data,
                                        static_cast<uint32_t>(count), nullptr, kBase64Lf, 1);
  out.resize(w);
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out;
}

std::string CrLfLines(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 70 + 2);
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Whether part N of a single-part buffer run takes this inline part.
bool Selected(const mimerun_info* run, int running, bool always) {
  if (run->mode != MimeMode::kBuffer || run->part_number <= 0) return true;
  return always || run->part_number - 3 == running;
}

// Lines of 76 characters from a base64 text.
std::string Lines(const std::string& base64) {
  std::string out;
  for (size_t i = 0; i < base64.size(); i += 76) out += base64.substr(i, 76) + "\n";
  return out;
}

// One inline part: content type, Content-ID (without its brackets), base64 text in "\n"-ended lines. Each part
// takes the next running number (the first is 2); a single-part buffer run N writes the parts numbered N - 3, and
// the ones that go with every part (always).
void WriteInline(mimerun_info* run, const std::string& type, const std::string& id, const std::string& data,
                 bool isImage, bool always = true) {
  const int number = ++run->running;
  if (!Selected(run, number, always)) return;
  const std::string cid = "<" + MimeCleanToken(id) + ">";
  if (run->json) {
    std::string o = MimeJsonObjectStart(run) + " \"contentType\":\"" + MimeJson(type) + "\",\n \"contentID\":\"" +
                    MimeJson(cid) + "\",\n \"contentDisposition\":\"inline\",\n \"contentTransferEncoding\":\"base64\",\n"
                    " \"data\":\"" + MimeJson(CrLfLines(data)) + "\",\n \"boundary\":\"" + MimeJson(run->rel) + "\"\n }";
    MimePut(run, o);
  } else if (run->mode == MimeMode::kInPlace) {
    mimeplacedpart_info p;
    p.part_type = 2;
    p.flags = 3;
    p.boundary = "\r\n--" + run->rel + "\r\n";
    p.headers = "Content-Type: " + type + "\r\nContent-ID: " + cid + "\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    p.body = CrLfLines(data);
    if (p.body.size() >= kInPlaceBodyLimit) {
      // Too large for a part item: the data goes into a file attachment the part names.
      char name[64];
      std::snprintf(name, sizeof name, "mime%u_%s", static_cast<unsigned>(run->placed.size() + 1),
                    run->unid.substr(24).c_str());
      if (MimeAttachData(run, name, p.body) != NOERROR) return;  // left out: the run's status says why
      p.body = name;
      p.flags |= 4;
    }
    run->placed.push_back(std::move(p));
  } else {
    MimePut(run, "--" + run->rel + "\nContent-Type: " + type + "\nContent-Transfer-Encoding: base64\nContent-ID: " +
                     cid + "\n\n");
    MimeHandOver(run);
    MimePut(run, data);
    MimeHandOver(run);
  }
  if (isImage) ++run->images_written;
}

// "$$BackgroundUsed": "type;base64" as the renderer left it.
void WriteBackground(mimerun_info* run) {
  NotesBlockRef item{}, value{};
  NotesItemType t = 0;
  DWORD length = 0;
  if (NotesGetItemInfo(run->note, "$$BackgroundUsed", &item, &t, &value, &length) != NOERROR) return;
  std::string text(length + 1 < 0x10000 ? 0x10000 : length + 1, '\0');
  const WORD n = NotesGetItemText(run->note, "$$BackgroundUsed", text.data(), static_cast<WORD>(0xFFFF));
  text.resize(n);
  const size_t semi = text.find(';');
  if (semi == std::string::npos) return;
  const std::string type = text.substr(0, semi);
  static const char* const kTypes[] = {"image/gif", "image/jpeg", "image/png", "image/jpg"};
  bool known = false;
  for (const char* k : kTypes) known = known || NoCaseCmp(type.c_str(), k) == 0;
  if (!known) return;  // not a picture type: no header is made of it
  std::string data;
  for (size_t i = semi + 1; i < text.size(); ++i)
    if (Base64CharValue(text[i]) != -1) data += text[i];
  WriteInline(run, type, "_background_image", Lines(data), true);
}

void WriteLinkIcons(mimerun_info* run) {
  // Order: doclink, view link, database link, anchor link (the renderer's flags are database, view, doc, anchor).
  static const int kOrder[4] = {2, 1, 0, 3};
  static const char* const kIds[4] = {"_a_dblink", "_a_viewlink", "_a_doclink", "_an_anchorlink"};
  for (const int i : kOrder) {
    if (run->link_icons[i] == 0) continue;
    const char* base64 = nullptr;
    size_t length = 0;
    if (!BuiltInLinkIcon(i, nullptr, &base64, &length) || base64 == nullptr) continue;
    WriteInline(run, "image/gif", kIds[i], Lines(std::string(base64, length)), false);
  }
}

// The item's graphics and attachment-hotspot icons (pass 0) and its image resources (pass 1).
struct WalkState {
  NOTEHANDLE opened = NULLHANDLE;  // the note a collection's database marker opened
  bool in_hotspot = false;
  std::string hotspot_file;     // the attached file's name, UTF-8
  std::string hotspot_lmbcs;
  uint32_t icon_number = 0;
};

std::string ImageKind(uint16_t type) { return type == 1 ? "gif" : type == 3 ? "png" : "jpeg"; }

void Graphic(mimerun_info* run, cdrecord_info* node, WalkState* w, int pass) {
  ZeltoRTItem* item = run->item;
  if (w->in_hotspot) {
    char handling[64] = "";
    GetPropertyValue(run->options.c_str(), "AttachmentHandling=", handling, 63);
    if (run->mail_file || FindTextNoCase(handling, "NAME") != nullptr || FindTextNoCase(handling, "REF") != nullptr)
      return;
  }
  cdrecord_info* header = nullptr;
  const cdrecord_info* alt = nullptr;
  bool resource = false;
  for (cdrecord_info* n = node->next; n != nullptr; n = n->next) {
    // The next picture (an attachment's icon after this one) is not this picture's part.
    if (n->signature == SIG_CD_END || n->signature == SIG_CD_TEXT || n->signature == SIG_CD_BIDI_TEXT ||
        n->signature == SIG_CD_GRAPHIC)
      break;
    if (n->signature == SIG_CD_IMAGEHEADER) {
      if (header == nullptr) header = n;
    }
    else if (n->signature == SIG_CD_ALTTEXT) alt = n;
    else if ((n->signature == SIG_CD_HREF || n->signature == SIG_CD_HREF2) && n->length >= 26 &&
             le::U16(n->data, 10) == 19 && le::U16(n->data, 8) == 3)
      resource = true;
  }
  (void)item;
  uint16_t type = 1;
  if (header != nullptr || !w->in_hotspot) {
    if (header == nullptr) return;
    if (resource) return;  // written with the image resources
    const uint32_t size = base64detail::DeclaredImageSize(header);
    if (size == 0) return;
    if (run->data_images != 0 && size <= run->data_images) return;  // the renderer put it into the HTML
    if (alt != nullptr && alt->length >= 8) {
      const std::string text(reinterpret_cast<const char*>(alt->data) + 8, alt->length - 8);
      if (text.size() >= 12 && text.size() <= 14 &&
          (text.rfind("Notes doclink", 0) == 0 || text.rfind("Notes viewlink", 0) == 0 ||
           text.rfind("Notes dblink", 0) == 0))
        return;
    }
    if (header->length >= 8) type = le::U16(header->data, 6);
  }
  std::string id;
  if (w->in_hotspot) {
    id = "ATTIMG_" + std::to_string(++w->icon_number);
  } else {
    const auto* pos = static_cast<const cdgraphicpos_info*>(node->extra);
    if (pos == nullptr) return;
    char b[96];
    std::snprintf(b, sizeof b, "_%d_%.6d%.6X%s", type == 1 ? 1 : type == 3 ? 3 : 2, pos->segment,
                  static_cast<unsigned>(pos->offset), run->unid.substr(16).c_str());
    id = b;
    if (run->json) id += "@local";
    for (char& c : id) c = static_cast<char>(ToUpperAscii(c));
  }
  w->in_hotspot = false;
  if (pass != 0) return;
  if (run->mode == MimeMode::kBuffer && run->part_number > 0) return;  // graphics only with the whole message
  if (id.rfind("ATTIMG_", 0) == 0) {
    if (!run->attachment_links) return;
    const std::string& file = w->hotspot_file;
    const size_t dot = file.rfind('.');
    if (dot == std::string::npos) return;
    char font[kIconFontSize] = "";
    uint32_t points = 12;
    if (!GetIconCaptionFont(run->session, w->hotspot_lmbcs.c_str(), run->mime_options.c_str(), 1, font, &points)) {
      std::strcpy(font, "");
      points = 12;
    }
    std::string gif(65342, '\0');
    uint32_t length = static_cast<uint32_t>(gif.size());
    const NotesStatus st = AnnotateGifToBuffer(nullptr, file.c_str(), gif.data(), &length, 1, points,
                                               file.c_str() + dot, nullptr, font, nullptr, nullptr);
    if (st != NOERROR) return;  // a failed drawing leaves its part out
    WriteInline(run, "image/gif", id, Base64Lines(reinterpret_cast<const uint8_t*>(gif.data()), length), true);
    return;
  }
  // A picture whose segments fall short of its header is no whole picture: the message is not written with it.
  if (ImageSegmentsFallShort(header)) {
    LogLine(ERR_BAD_DATA, "VEXIL: %s: a picture cannot be read whole (its segments fall short of its header)",
            run->unid.c_str());
    MimeFail(run, ERR_BAD_DATA);
    return;
  }
  const uint64_t exact = Base64ImageExactLength(header, kBase64Lf, 1);
  if (exact == 0 || exact > 0x7FFFFFF0u) return;
  std::string data(exact + 1, '\0');
  const uint32_t w2 = Base64EncodeImageChain(data.data(), static_cast<uint32_t>(data.size()), header, nullptr,
                                             kBase64Lf, 1, nullptr);
  data.resize(w2);
  if (data.empty()) return;
  if (data.back() != '\n') data += '\n';
  WriteInline(run, "image/" + ImageKind(type), id, data, true);
}

// The name a computed resource reference gives for the current note, in the renderer's form (its cid: URL uses the
// same text); the stored formula bytes up to their first zero when the formula cannot run.
std::string ComputedName(mimerun_info* run, const uint8_t* formula, uint16_t length) {
  std::string text = ImageResourceFormulaName(run->note, formula, length);
  const size_t z = text.find('\0');
  if (z != std::string::npos) text.resize(z);
  if (!text.empty()) return text;
  return std::string(reinterpret_cast<const char*>(formula), strnlen(reinterpret_cast<const char*>(formula), length));
}

// The database that holds a resource of the replica id (r0, r1): the item's own (own stays false), or one opened
// here for the caller to close; NULLHANDLE when it cannot be opened.
DBHANDLE ResourceDatabase(mimerun_info* run, uint32_t r0, uint32_t r1, bool* own) {
  *own = false;
  std::string path;
  if (r0 == 0 && r1 == 0) {
    path = Option(run->mime_options, "ResourcePath=");
    if (path.empty() && run->note != NULLHANDLE) {
      char source[256] = "";
      NotesGetItemText(run->note, "$SourceDbPath", source, sizeof source);
      path = source;
    }
    if (path.empty()) return run->marker_db != NULLHANDLE ? run->marker_db : run->item->db;
  } else if (r0 == 0xE00) {
    char server[256] = "", file[256] = "";
    NotesIniGetText("MailServer", server, sizeof server);
    NotesIniGetText("MailFile", file, sizeof file);
    if (file[0] == '\0') return NULLHANDLE;
    path = std::string(server[0] != '\0' ? std::string(server) + "!!" : std::string()) + file;
  } else if (r0 == 0xE01) {
    path = "names.nsf";
  } else if (r0 == 0xE02) {
    path = "Headline.nsf";
  } else if (r0 == 0xE03) {
    path = "bookmark.nsf";
  } else {
    uint8_t id[8];
    le::PutU32(id, 0, r0);
    le::PutU32(id, 4, r1);
    char located[256] = "";
    if (LocateReplicaPath(run->session, id, located) == NOERROR && located[0] != '\0') {
      path = located;
    } else {
      char name[32];
      std::snprintf(name, sizeof name, "__%08X%08X.nsf", static_cast<unsigned>(r1), static_cast<unsigned>(r0));
      path = name;
    }
  }
  // A server and path ("server!!path") is opened by its path.
  const size_t bang = path.find("!!");
  if (bang != std::string::npos) path = path.substr(bang + 2);
  DBHANDLE db = NULLHANDLE;
  const NotesStatus st = NotesOpenDatabase(path.c_str(), &db);
  if (st != NOERROR) {
    if (GetDebugLevel() >= 1) LogLine(st, "Failed to open remote database '%s' to resolve image resource", path.c_str());
    return NULLHANDLE;
  }
  *own = true;
  return db;
}

void Resource(mimerun_info* run, cdrecord_info* node) {
  const uint8_t* d = node->data;
  if (node->length < 26) return;
  const uint32_t flags = le::U32(d, 4);
  const uint16_t length1 = le::U16(d, 12), server = le::U16(d, 14), file = le::U16(d, 16);
  const uint32_t at = 26u + server + file + 8u;
  if (length1 == 0 || at + length1 > node->length) return;
  const uint8_t* replica = d + 26 + server + file;
  uint32_t r0 = le::U32(replica, 0), r1 = le::U32(replica, 4);
  std::string name = (flags & 1) != 0 ? ComputedName(run, d + at, length1)
                                      : std::string(reinterpret_cast<const char*>(d + at), length1);
  const size_t nul = name.find('\0');
  if (nul != std::string::npos) name.resize(nul);
  const size_t bar = name.find('|');
  if (bar != std::string::npos) name.resize(bar);
  std::string plain = name;
  for (char& c : name)
    if (c == '\\' || c == '/') c = '_';
  name = MimeCleanToken(name).substr(0, 131);
  if (name.empty()) return;
  for (const std::string& done : run->written_resources)
    if (done == name) return;
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(FoldAsciiCase(c));
  if (lower.find(".bmp") != std::string::npos || lower.find(".svg") != std::string::npos) return;
  std::string kind = "gif";
  if (lower.find(".jpg") != std::string::npos || lower.find(".jpeg") != std::string::npos) kind = "jpeg";
  else if (lower.find(".png") != std::string::npos) kind = "png";
  bool own = false;
  DBHANDLE db = ResourceDatabase(run, r0, r1, &own);
  if (db == NULLHANDLE) return;
  base64detail::ImageResource res;
  NotesStatus opened = base64detail::OpenImageResource(run->session, db, plain.c_str(), &res);
  if (opened != NOERROR && own && r0 == 0 && r1 == 0) {
    // Not in the database the options or the note name: the item's own database, as the renderer tries too.
    base64detail::CloseImageResource(run->session, &res);
    NotesCloseDatabase(db);
    own = false;
    db = run->item->db;
    opened = base64detail::OpenImageResource(run->session, db, plain.c_str(), &res);
  }
  if (opened != NOERROR) {
    base64detail::CloseImageResource(run->session, &res);
    if (own) NotesCloseDatabase(db);
    return;
  }
  std::string data;
  const uint64_t exact = Base64ImageExactLength(res.header, kBase64Lf, 1);
  if (exact != 0 && exact < 0x7FFFFFF0u) {
    data.assign(exact + 1, '\0');
    data.resize(Base64EncodeImageChain(data.data(), static_cast<uint32_t>(data.size()), res.header, nullptr,
                                       kBase64Lf, 1, nullptr));
  }
  base64detail::CloseImageResource(run->session, &res);
  if (own) NotesCloseDatabase(db);
  if (data.empty()) return;
  if (data.back() != '\n') data += '\n';
  run->written_resources.push_back(name);
  WriteInline(run, "image/" + kind, name, data, true);
}

// A text run of a collection's combined rich text that marks where a document begins ("[<!--$hDB=...-->]": its
// database and UNID) or the note of what follows ("[<!--$hNote=...-->]"): the current note, its UNID text and the
// database of its image resources follow it, as the renderer's do, so that Content-IDs match the HTML's cid: URLs.
// Only markers naming handles the collection holds open for the export count.
void Marker(mimerun_info* run, const cdrecord_info* n, WalkState* w, NOTEHANDLE evaluation) {
  if (run->collection == nullptr || n->length <= 12) return;
  const char* text = reinterpret_cast<const char*>(n->data) + 8;
  const size_t length = n->length - 8;
  if (text[0] != '[' || text[length - 1] != ']') return;
  std::string markup(text + 1, length - 2);
  for (char& c : markup)
    if (c == '\0') c = ' ';
  const richtextmarker_info m = ReadRichTextMarker(markup);
  if (m.kind == 0 || !MarkerHandleHeld(run->collection, m.kind, m.handle)) return;
  if (m.kind == kMarkerNote) {
    NOTEID id = 0;
    if (NotesGetNoteHeader(m.handle, kNoteFieldId, &id) != NOERROR) return;
    if (w->opened != NULLHANDLE && w->opened != m.handle) NotesCloseNote(w->opened);
    w->opened = NULLHANDLE;
    run->note = m.handle;
    run->unid = MimeNoteUnid(m.handle);
    return;
  }
  if (w->opened != NULLHANDLE) NotesCloseNote(w->opened);
  w->opened = NULLHANDLE;
  UNIVERSALNOTEID unid = m.unid;
  NOTEHANDLE note = NULLHANDLE;
  if (NotesOpenNoteByUnid(m.handle, &unid, 0, &note) == NOERROR) {
    w->opened = note;
    run->note = note;
  } else {
    run->note = evaluation;
  }
  run->unid = m.unid_text;
  run->marker_db = m.handle;
}

void Walk(mimerun_info* run, int pass) {
  WalkState w;
  // Each pass starts on the evaluation note and ends there again.
  const NOTEHANDLE evaluation = run->note;
  const std::string unid = run->unid;
  for (cdrecord_info* n = run->item->state->loaded->first; n != nullptr; n = n->next) {
    switch (n->signature) {
      case SIG_CD_TEXT:
        Marker(run, n, &w, evaluation);
        break;
      case SIG_CD_HOTSPOTBEGIN: {
        if (n->length < 12) break;
        const uint16_t type = le::U16(n->data, 4), dataLength = le::U16(n->data, 10);
        if ((type != 4 && type != 10) || dataLength == 0 || 12u + dataLength > n->length) break;
        w.in_hotspot = true;
        const char* p = reinterpret_cast<const char*>(n->data) + 12;
        const std::string attachment(p, strnlen(p, std::min<size_t>(dataLength, 255)));
        std::string shown;
        if (attachment.size() + 1 < dataLength) {
          const char* q = p + attachment.size() + 1;
          shown.assign(q, strnlen(q, std::min<size_t>(dataLength - attachment.size() - 1, 255)));
        }
        if (shown.empty()) shown = attachment;
        w.hotspot_lmbcs = shown;
        char out[1024];
        const uint16_t k = TranslateFromLMBCS(run->session, shown.data(), static_cast<uint16_t>(shown.size()), out,
                                              sizeof out, kUtf8, 0);
        w.hotspot_file.assign(out, k);
        for (attachchain_info* e = run->item->state->attachments; e != nullptr; e = e->next)
          if (attachment == e->name) e->referenced = 1;
        break;
      }
      case SIG_CD_HOTSPOTEND:
        w.in_hotspot = false;
        break;
      case SIG_CD_BAR:
        if (run->collapse != 0) {
          run->collapse = 0;
          WriteInline(run, "image/gif", "_a_collapse", Lines(kCollapseIcon), false, false);
        }
        break;
      case SIG_CD_GRAPHIC:
        Graphic(run, n, &w, pass);
        break;
      case SIG_CD_HREF:
      case SIG_CD_HREF2:
      case SIG_CD_TABLECELL_HREF:
      case SIG_CD_TABLECELL_HREF2:
        if (pass == 1 && n->length >= 26 && le::U16(n->data, 10) == 19 && le::U16(n->data, 8) == 3 &&
            le::U16(n->data, 12) != 0)
          Resource(run, n);
        break;
      default:
        break;
    }
  }
  if (w.opened != NULLHANDLE) NotesCloseNote(w.opened);
  run->note = evaluation;
  run->unid = unid;
  run->marker_db = NULLHANDLE;
}

}  // namespace

const char* CapsuleBarBase64() { return kCapsuleBar; }

void WriteMimeInlineParts(mimerun_info* run) {
  run->running = 1;
  // The collection export's capsule bar and table-of-contents icon.
  if (run->collection != nullptr) {
    const std::string capsule = Option(run->options, "Capsule=");
    if (run->json ? NoCaseCmp(capsule.c_str(), "Yes") == 0 : NoCaseCmp(capsule.c_str(), "No") != 0)
      WriteInline(run, "image/jpeg", "_a_capsulenavbar", Lines(kCapsuleBar), false, false);
    bool threadmap = false, toc = false;
    const std::string map = Option(run->options, "Threadmap=", &threadmap);
    const std::string include = Option(run->options, "IncludeTOC=", &toc);
    if (threadmap && NoCaseCmp(map.c_str(), "No") != 0 && (!toc || NoCaseCmp(include.c_str(), "No") != 0)) {
      size_t length = 0;
      const uint8_t* gif = TocIconGif(&length);
      WriteInline(run, "image/gif", "_a_tocicon", Base64Lines(gif, length), false, false);
    }
  }
  const bool pass0 = (run->mixed && !run->mixed_forced) || run->images_seen;
  if (pass0 && run->convert_first) Walk(run, 0);
  WriteBackground(run);
  if (run->convert_first) WriteLinkIcons(run);
  if (run->convert_first) Walk(run, 1);
  // Closing the related level.
  if (run->json) return;
  if (run->mode == MimeMode::kInPlace) {
    mimeplacedpart_info p;
    p.part_type = 3;
    p.flags = 1;
    p.boundary = "\r\n--" + run->rel + "--\r\n\r\n\r\n";
    run->placed.push_back(std::move(p));
  } else if (run->part_number <= 0) {
    MimePut(run, "--" + run->rel + "--\n\n");
    MimeHandOver(run);
  }
}
