// The native copy of an item stored as MIME: of all its stored parts only the body of the HTML body part is written,
// to a stream as HTML (a base64 or quoted-printable body decoded, NUL bytes as blanks, CR LF as LF) or to the
// session's "ActOnText" cache in its stored form (NUL bytes as blanks; a binary body as base64 text).
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "export/mimewriter.h"
#include "media/attachments.h"
#include "platform/ods/ods.h"
#include "platform/records/types.h"
#include "platform/store/store.h"
#include "richtext/rtitemi.h"
#include "session/attachment.h"
#include "session/base64.h"
#include "session/lsxsessi.h"
#include "session/nocase.h"
#include "session/property.h"

namespace {

constexpr const char* kActOnText = "ActOnText";
constexpr uint32_t kPartFlagInObject = 0x4;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string DecodeQuotedPrintable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=') {
      out += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '\n') {  // soft line break
      ++i;
    } else if (i + 2 < text.size() && text[i + 1] == '\r' && text[i + 2] == '\n') {
      i += 2;
    } else if (i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += '=';
    }
  }
  return out;
}

// NUL as a blank; for a stream CR LF as LF.
std::string Normalised(const std::string& text, bool stream) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (stream && c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += c == '\0' ? ' ' : c;
  }
  return out;
}

enum class Encoding { kNone, kBase64, kQuotedPrintable, kBinary };

Encoding EncodingOf(const std::string& headers) {
  const size_t at = headers.find("Content-Transfer-Encoding:");
  if (at == std::string::npos) return Encoding::kNone;
  const std::string rest = headers.substr(at);
  const size_t eol = rest.find('\n');
  const std::string value = eol == std::string::npos ? rest : rest.substr(0, eol);
  if (value.find("base64") != std::string::npos) return Encoding::kBase64;
  if (value.find("binary") != std::string::npos) return Encoding::kBinary;
  if (FindNoCase(value, "quoted-printable") != std::string::npos) return Encoding::kQuotedPrintable;
  return Encoding::kNone;
}

// Hands a copy of every value of the items of the name, in order, to fn(type, copy); stops at the first status fn
// answers other than NOERROR and answers it, or ERR_MEMORY when a value cannot be locked.
template <typename Fn>
NotesStatus ForEachItemValue(NOTEHANDLE note, const char* itemName, Fn&& fn) {
  NotesBlockRef item{}, value{};
  NotesItemType type = 0;
  DWORD length = 0;
  for (NotesStatus st = NotesGetItemInfo(note, itemName, &item, &type, &value, &length); st == NOERROR;
       st = NotesGetNextItemInfo(note, item, itemName, &item, &type, &value, &length)) {
    const auto* base = static_cast<const uint8_t*>(NotesLockHandle(value.pool));
    if (base == nullptr) return ERR_MEMORY;
    const std::string copy(reinterpret_cast<const char*>(base + value.block), length);
    NotesUnlockHandle(value.pool);
    if (const NotesStatus answer = fn(type, copy); answer != NOERROR) return answer;
  }
  return NOERROR;
}

// The part header of a stored MIME part value (two bytes of type, the header, then boundary, headers and body), when
// the value holds one whose three lengths fit it.
bool ReadPartHeader(const uint8_t* value, size_t length, MIME_PART* part) {
  const uint16_t ods = NotesOdsLength(ODS_MIME_PART);
  if (value == nullptr || length < 2u + ods) return false;
  const void* stored = value + 2;
  if (NotesOdsReadBounded(&stored, length - 2, ODS_MIME_PART, part, 1) != NOERROR) return false;
  const size_t room = length - 2 - ods;
  return part->ByteCount <= room &&
         static_cast<uint32_t>(part->BoundaryLength) + part->HeadersLength <= part->ByteCount;
}

NotesStatus WalkItems(LSXLsiSession* session, NOTEHANDLE note, const char* itemName, std::FILE* stream) {
  // A value that cannot be read is stepped over, as a part that is not an HTML body is.
  ForEachItemValue(note, itemName, [&](NotesItemType, const std::string& copy) {
    WriteMimePartValue(session, note, reinterpret_cast<const uint8_t*>(copy.data()),
                       static_cast<uint32_t>(copy.size()), stream);
    return NOERROR;
  });
  return NOERROR;
}

}  // namespace

NotesStatus WriteMimePartValue(LSXLsiSession* session, NOTEHANDLE note, const uint8_t* value, uint32_t length,
                               std::FILE* stream) {
  const uint16_t ods = NotesOdsLength(ODS_MIME_PART);
  MIME_PART part{};
  if (!ReadPartHeader(value, length, &part)) return NOERROR;
  if (part.PartType != kMimePartBody) return NOERROR;
  const char* text = reinterpret_cast<const char*>(value) + 2 + ods;
  const std::string headers(text + part.BoundaryLength, part.HeadersLength);
  const size_t html = FindNoCase(headers, "/html");
  if (html == std::string::npos || html + 6 > headers.size()) return NOERROR;
  const Encoding encoding = EncodingOf(Normalised(headers, false));
  std::string body(text + part.BoundaryLength + part.HeadersLength,
                   part.ByteCount - part.BoundaryLength - part.HeadersLength);
  if (part.Flags & kPartFlagInObject) {
    // The body is the name of the attachment that holds the part's bytes.
    const size_t nul = body.find('\0');
    if (nul != std::string::npos) body.resize(nul);
    if (body.size() >= 256) body.resize(131);
    if (stream != nullptr) {
      ReadAttachmentStream(note, body.c_str(), nullptr, stream);
      return NOERROR;
    }
    session->CopyToCachedStuff(static_cast<uint32_t>(body.size()), kActOnText, body.c_str(),
                               encoding == Encoding::kBinary ? 2 : 1);
    return NOERROR;
  }
  if (stream != nullptr) {
    std::string out;
    if (encoding == Encoding::kBase64) {
      out.assign(body.size(), '\0');
      out.resize(Base64Decode(body.data(), reinterpret_cast<uint8_t*>(out.data()), static_cast<uint32_t>(body.size()),
                              static_cast<uint32_t>(out.size())));
    } else if (encoding == Encoding::kQuotedPrintable) {
      out = DecodeQuotedPrintable(body);
    } else {
      out = body;
    }
    out = Normalised(out, true);
    if (!out.empty()) std::fwrite(out.data(), 1, out.size(), stream);
    return NOERROR;
  }
  if (encoding == Encoding::kBinary) {
    Base64EncodeToCache(session, reinterpret_cast<const uint8_t*>(body.data()), static_cast<uint32_t>(body.size()),
                        kActOnText, 0, 1);
    return NOERROR;
  }
  const std::string out = Normalised(body, false);
  if (!out.empty()) session->CopyToCachedStuff(static_cast<uint32_t>(out.size()), kActOnText, out.data(), 0);
  return NOERROR;
}

NotesStatus WriteNativeMimeToFile(LSXLsiSession* session, NOTEHANDLE note, const char* itemName, std::FILE* stream) {
  return WalkItems(session, note, itemName, stream);
}

NotesStatus WriteNativeMimeToCache(LSXLsiSession* session, NOTEHANDLE note, const char* itemName) {
  return WalkItems(session, note, itemName, nullptr);
}

// ---- the stored message of an item that holds no records ----

namespace {

// Room of one part item of the in-place copy (as the writer's own parts have it).
constexpr uint32_t kStoredPartRoom = 65394;

struct StoredPart {
  uint8_t type = 0;
  uint32_t flags = 0;
  std::string boundary;
  std::string headers;
  std::string body;  // or, with flag 4, the name of the attachment that holds it
};

std::string ObjectNameOf(const StoredPart& part) {
  std::string name = part.body.substr(0, strnlen(part.body.c_str(), part.body.size()));
  if (name.size() >= 256) name.resize(131);
  return name;
}

// Every part item of the name in order; ERR_BAD_DATA when one is not a readable MIME part.
NotesStatus ReadStoredParts(NOTEHANDLE note, const char* itemName, std::vector<StoredPart>* parts) {
  const uint16_t ods = NotesOdsLength(ODS_MIME_PART);
  return ForEachItemValue(note, itemName, [&](NotesItemType type, const std::string& copy) -> NotesStatus {
    MIME_PART header{};
    if (type != TYPE_MIME_PART ||
        !ReadPartHeader(reinterpret_cast<const uint8_t*>(copy.data()), copy.size(), &header))
      return ERR_BAD_DATA;
    StoredPart part;
    part.type = header.PartType;
    part.flags = header.Flags;
    const size_t at = 2 + ods;
    part.boundary = copy.substr(at, header.BoundaryLength);
    part.headers = copy.substr(at + header.BoundaryLength, header.HeadersLength);
    part.body = copy.substr(at + header.BoundaryLength + header.HeadersLength,
                            header.ByteCount - header.BoundaryLength - header.HeadersLength);
    parts->push_back(std::move(part));
    return NOERROR;
  });
}

std::string LfOnly(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

// The header fields of a header text (LF line ends), each with its continuation lines; the blank line that ends the
// text is not among them.
std::vector<std::string> HeaderFields(const std::string& headers) {
  std::vector<std::string> fields;
  size_t at = 0;
  while (at < headers.size()) {
    size_t end = headers.find('\n', at);
    end = end == std::string::npos ? headers.size() : end + 1;
    const std::string line = headers.substr(at, end - at);
    at = end;
    if (line == "\n") break;
    if ((line[0] == ' ' || line[0] == '\t') && !fields.empty()) fields.back() += line;
    else fields.push_back(line);
  }
  for (std::string& f : fields)
    if (f.empty() || f.back() != '\n') f += '\n';
  return fields;
}

std::string FieldName(const std::string& field) {
  std::string name = field.substr(0, field.find(':'));
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
  return name;
}

// The value of a field, unfolded and trimmed.
std::string FieldValue(const std::string& field) {
  const size_t colon = field.find(':');
  if (colon == std::string::npos) return std::string();
  std::string value;
  for (size_t i = colon + 1; i < field.size(); ++i)
    if (field[i] != '\r' && field[i] != '\n') value += field[i] == '\t' ? ' ' : field[i];
  const size_t first = value.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return value.substr(first, value.find_last_not_of(' ') - first + 1);
}

std::string ValueOf(const std::vector<std::string>& fields, const char* name) {
  for (const std::string& f : fields)
    if (NoCaseCmp(FieldName(f).c_str(), name) == 0) return FieldValue(f);
  return std::string();
}

// The part's body bytes: its own, or those of the attachment it names.
NotesStatus BodyBytes(NOTEHANDLE note, const StoredPart& part, std::string* bytes) {
  if (!(part.flags & kPartFlagInObject)) {
    *bytes = part.body;
    return NOERROR;
  }
  char* data = nullptr;
  uint32_t size = 0;
  const NotesStatus st = ReadAttachmentToBuffer(note, ObjectNameOf(part).c_str(), &data, &size, 0);
  if (st == NOERROR) bytes->assign(data != nullptr ? data : "", data != nullptr ? size : 0);
  std::free(data);
  return st;
}

std::string Base64Lines(const std::string& bytes) {
  std::string out(Base64EncodedLength(static_cast<uint32_t>(bytes.size()), 1, 1) + 1, '\0');
  out.resize(Base64EncodeBuffer(out.data(), static_cast<uint32_t>(out.size()),
                                reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                                nullptr, kBase64Lf, 1));
  return out;
}

// A copy of the parts under the run's target name, kept for the commit of the in-place run. A body kept in an
// attachment gets its own copy (in the part when it fits, else in an attachment of its own): the attachments of one
// item's bodies go with it when it is converted.
void PlaceStoredParts(mimerun_info* run, NOTEHANDLE source, const std::vector<StoredPart>& parts) {
  for (const StoredPart& part : parts) {
    mimeplacedpart_info p;
    p.part_type = part.type;
    p.flags = part.flags;
    p.boundary = part.boundary;
    p.headers = part.headers;
    p.body = part.body;
    if (part.flags & kPartFlagInObject) {
      std::string bytes;
      const NotesStatus st = BodyBytes(source, part, &bytes);
      if (st != NOERROR) {
        MimeFail(run, st);
        return;
      }
      if (p.boundary.size() + p.headers.size() + bytes.size() + 20 <= kStoredPartRoom) {
        p.body = bytes;
        p.flags &= ~kPartFlagInObject;
      } else {
        char base[64];
        std::snprintf(base, sizeof base, "mime%u_%s", static_cast<unsigned>(run->placed.size() + 1),
                      run->unid.substr(24).c_str());
        std::string name;
        if (!MakeUniqueAttachmentName(run->note, base, std::string(), kMaxUniqueNumber, &name)) {
          MimeFail(run, ERR_ITEM_EXISTS);
          return;
        }
        if (MimeAttachData(run, name, bytes) != NOERROR) return;
        p.body = name;
      }
    }
    run->placed.push_back(std::move(p));
  }
}

}  // namespace

std::vector<std::string> StoredMimeTopFields(NOTEHANDLE note, const char* itemName) {
  std::vector<StoredPart> parts;
  std::vector<std::string> names;
  if (ReadStoredParts(note, itemName, &parts) != NOERROR || parts.empty()) return names;
  for (const std::string& f : HeaderFields(LfOnly(parts.front().headers))) names.push_back(FieldName(f));
  return names;
}

void WriteStoredMimeMessage(mimerun_info* run) {
  ZeltoRTItem* item = run->item;
  std::vector<StoredPart> parts;
  const NotesStatus st = ReadStoredParts(item->note, item->item_name, &parts);
  if (st != NOERROR) {
    MimeFail(run, st);
    return;
  }
  if (run->mode == MimeMode::kInPlace) {
    PlaceStoredParts(run, item->note, parts);
    return;
  }
  // The message has no rendered parts to pick one of.
  if (run->mode == MimeMode::kBuffer && run->part_number > 0) {
    MimeFail(run, ERR_NOT_FOUND);
    return;
  }
  bool top = true;
  for (const StoredPart& part : parts) {
    const std::vector<std::string> fields = HeaderFields(LfOnly(part.headers));
    std::string bytes;
    const NotesStatus read = BodyBytes(item->note, part, &bytes);
    if (read != NOERROR) {
      MimeFail(run, read);
      return;
    }
    const bool binary = EncodingOf(part.headers) == Encoding::kBinary;
    if (run->json) {
      // One object a part that holds a body; the levels by their content types.
      const std::string type = ValueOf(fields, "Content-Type");
      if (part.type != kMimePartBody && type.empty()) continue;
      std::string o = MimeJsonObjectStart(run) + " \"contentType\":\"" +
                      MimeJson(type.empty() ? std::string("text/plain") : type) + "\"";
      if (part.type == kMimePartBody) {
        const std::string encoding = binary ? std::string("base64") : ValueOf(fields, "Content-Transfer-Encoding");
        if (!encoding.empty()) o += ",\n \"contentTransferEncoding\":\"" + MimeJson(encoding) + "\"";
        const std::string disposition = ValueOf(fields, "Content-Disposition");
        if (!disposition.empty()) o += ",\n \"contentDisposition\":\"" + MimeJson(disposition) + "\"";
        const std::string id = ValueOf(fields, "Content-ID");
        if (!id.empty()) o += ",\n \"contentID\":\"" + MimeJson(id) + "\"";
        o += ",\n \"data\":\"" + MimeJson(binary ? Base64Lines(bytes) : LfOnly(bytes)) + "\"";
      }
      MimePut(run, o + "\n }");
      MimeHandOver(run);
      continue;
    }
    // The top part's fields follow the header block, which has its own of some names; a binary body goes as base64.
    std::string headers = LfOnly(part.headers);
    if (top || binary) {
      headers.clear();
      for (const std::string& f : fields) {
        const std::string name = FieldName(f);
        bool written = false;
        for (const std::string& n : run->header_names)
          if (top && NoCaseCmp(n.c_str(), name.c_str()) == 0) written = true;
        if (written) continue;
        if (binary && NoCaseCmp(name.c_str(), "Content-Transfer-Encoding") == 0) headers += name + ": base64\n";
        else headers += f;
      }
      headers += "\n";
    }
    MimePut(run, LfOnly(part.boundary) + headers);
    MimePut(run, binary ? Base64Lines(bytes) : LfOnly(bytes));
    MimeHandOver(run);
    top = false;
  }
}
