// The native copy of an item stored as MIME: of all its stored parts only the body of the HTML body part is written,
// to a stream as HTML (a base64 or quoted-printable body decoded, NUL bytes as blanks, CR LF as LF) or to the
// session's "ActOnText" cache in its stored form (NUL bytes as blanks; a binary body as base64 text).
#include <strings.h>

#include <cstring>
#include <string>

#include "export/mimewriter.h"
#include "platform/ods/ods.h"
#include "platform/records/types.h"
#include "platform/store/store.h"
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

NotesStatus WalkItems(LSXLsiSession* session, NOTEHANDLE note, const char* itemName, std::FILE* stream) {
  NotesBlockRef item{}, value{};
  NotesItemType type = 0;
  DWORD length = 0;
  for (NotesStatus st = NotesGetItemInfo(note, itemName, &item, &type, &value, &length); st == NOERROR;
       st = NotesGetNextItemInfo(note, item, itemName, &item, &type, &value, &length)) {
    const auto* base = static_cast<const uint8_t*>(NotesLockHandle(value.pool));
    if (base == nullptr) break;
    const std::string copy(reinterpret_cast<const char*>(base + value.block), length);
    NotesUnlockHandle(value.pool);
    WriteMimePartValue(session, note, reinterpret_cast<const uint8_t*>(copy.data()), length, stream);
  }
  return NOERROR;
}

}  // namespace

NotesStatus WriteMimePartValue(LSXLsiSession* session, NOTEHANDLE note, const uint8_t* value, uint32_t length,
                               std::FILE* stream) {
  const uint16_t ods = NotesOdsLength(ODS_MIME_PART);
  if (value == nullptr || length < 2u + ods) return NOERROR;
  MIME_PART part{};
  const void* stored = value + 2;
  if (NotesOdsReadBounded(&stored, length - 2, ODS_MIME_PART, &part, 1) != NOERROR) return NOERROR;
  // The three lengths must fit the value.
  const uint32_t room = length - 2 - ods;
  if (part.ByteCount > room || static_cast<uint32_t>(part.BoundaryLength) + part.HeadersLength > part.ByteCount)
    return NOERROR;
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
