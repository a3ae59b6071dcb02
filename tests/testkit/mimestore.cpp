#include "testkit/mimestore.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/attachments.h"
#include "platform/ods/ods.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/records/types.h"
#include "platform/store/store.h"
#include "session/nocase.h"

namespace testkit {
namespace {

struct Writer {
  NOTEHANDLE note;
  std::string item;
  size_t limit;
  int max_depth;
  int count = 0;
  bool failed = false;

  void Part(uint8_t type, const std::string& boundary, const std::string& headers, std::string body) {
    uint32_t flags = (boundary.empty() ? 0u : 1u) | (headers.empty() ? 0u : 2u);
    if (body.size() > limit || boundary.size() + headers.size() + body.size() > 65000) {
      char name[64];
      std::snprintf(name, sizeof name, "mime%d_%08X", count + 1, static_cast<unsigned>(reinterpret_cast<uintptr_t>(this) & 0xFFFFFFF));
      DBHANDLE db = NULLHANDLE;
      NotesGetNoteHeader(note, kNoteFieldDatabase, &db);
      if (CreateAttachmentBFB(db, note, name, body.data(), static_cast<uint32_t>(body.size())) != 0) failed = true;
      body = name;
      flags |= 4;
    }
    MIME_PART part{};
    part.Version = 2;
    part.Flags = flags;
    part.PartType = type;
    part.ByteCount = static_cast<uint16_t>(boundary.size() + headers.size() + body.size());
    part.BoundaryLength = static_cast<uint16_t>(boundary.size());
    part.HeadersLength = static_cast<uint16_t>(headers.size());
    std::string value(NotesOdsLength(ODS_MIME_PART), '\0');
    void* out = value.data();
    NotesOdsWrite(ODS_MIME_PART, &part, &out, 1);
    value += boundary + headers + body;
    if (NotesAppendItem(note, 0, item.c_str(), TYPE_MIME_PART, value.data(), static_cast<DWORD>(value.size())) != 0)
      failed = true;
    ++count;
  }
};

size_t FindNoCase(const std::string& text, const char* what, size_t from = 0) {
  const size_t m = std::strlen(what);
  for (size_t i = from; i + m <= text.size(); ++i)
    if (SameBytesNoCase(text.c_str() + i, what, m)) return i;
  return std::string::npos;
}

// The Content-Type field of the header text (unfolded), or "".
std::string ContentType(const std::string& headers) {
  size_t line = 0;
  while (line < headers.size()) {
    if (StartsNoCase(std::string_view(headers).substr(line), "Content-Type:")) {
      std::string v;
      size_t at = line + 13;
      for (;;) {
        const size_t eol = headers.find("\r\n", at);
        const size_t end = eol == std::string::npos ? headers.size() : eol;
        v += headers.substr(at, end - at);
        if (eol == std::string::npos || eol + 2 >= headers.size() || (headers[eol + 2] != ' ' && headers[eol + 2] != '\t'))
          break;
        at = eol + 2;
      }
      return v;
    }
    const size_t eol = headers.find("\r\n", line);
    if (eol == std::string::npos) break;
    line = eol + 2;
  }
  return std::string();
}

// The boundary parameter, also in its RFC 2231 form (boundary*=charset'language'value with percent escapes).
std::string Boundary(const std::string& type) {
  size_t at = FindNoCase(type, "boundary=");
  const size_t extended = FindNoCase(type, "boundary*=");
  if (at == std::string::npos && extended == std::string::npos) return std::string();
  at = at != std::string::npos ? at + 9 : extended + 10;
  std::string b;
  if (at < type.size() && type[at] == '"') {
    const size_t end = type.find('"', at + 1);
    b = type.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
  } else {
    while (at < type.size() && type[at] != ';' && type[at] != ' ' && type[at] != '\t') b += type[at++];
  }
  if (extended == std::string::npos || FindNoCase(type, "boundary=") != std::string::npos) return b;
  const size_t first = b.find('\''), second = first == std::string::npos ? first : b.find('\'', first + 1);
  if (second != std::string::npos) b = b.substr(second + 1);
  std::string decoded;
  for (size_t i = 0; i < b.size(); ++i) {
    if (b[i] == '%' && i + 2 < b.size() && std::isxdigit(static_cast<unsigned char>(b[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(b[i + 2]))) {
      decoded += static_cast<char>(std::stoi(b.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += b[i];
    }
  }
  return decoded;
}

bool IsType(const std::string& type, const char* prefix) {
  size_t i = 0;
  while (i < type.size() && (type[i] == ' ' || type[i] == '\t')) ++i;
  return StartsNoCase(std::string_view(type).substr(i), prefix);
}

// One entity and the entities inside it. In a multipart/digest (`digest`) an entity without a type is a message.
void Entity(Writer* w, const std::string& lead, const std::string& text, int depth, bool digest = false) {
  size_t split = text.find("\r\n\r\n");
  std::string headers, body;
  if (text.compare(0, 2, "\r\n") == 0) {
    headers = "\r\n";
    body = text.substr(2);
  } else if (split == std::string::npos) {
    headers = text;
  } else {
    headers = text.substr(0, split + 4);
    body = text.substr(split + 4);
  }
  const std::string type = ContentType(headers);
  const std::string boundary = IsType(type, "multipart/") ? Boundary(type) : std::string();
  if (!boundary.empty() && depth < w->max_depth) {
    const std::string dash = "--" + boundary;
    // Delimiter lines: "--boundary" at the start of the body or after CR LF.
    std::vector<size_t> at;  // positions of the "--" of each delimiter
    for (size_t p = 0; p + dash.size() <= body.size();) {
      const size_t f = body.find(dash, p);
      if (f == std::string::npos) break;
      // (the boundary whole: "--b_alt" is no delimiter of "b")
      const size_t after = f + dash.size();
      const bool whole = after >= body.size() || body.compare(after, 2, "--") == 0 || body[after] == '\r' ||
                         body[after] == '\n' || body[after] == ' ' || body[after] == '\t';
      if (whole && (f == 0 || (f >= 2 && body.compare(f - 2, 2, "\r\n") == 0))) at.push_back(f);
      p = f + dash.size();
    }
    if (!at.empty()) {
      auto lineStart = [&](size_t f) { return f >= 2 ? f - 2 : f; };  // the CR LF before belongs to the delimiter
      w->Part(1, lead, headers, body.substr(0, lineStart(at[0])));
      for (size_t k = 0; k < at.size(); ++k) {
        const size_t f = at[k];
        const size_t eol = body.find("\r\n", f);
        const size_t lineEnd = eol == std::string::npos ? body.size() : eol + 2;
        const bool close = body.compare(f + dash.size(), 2, "--") == 0;
        const std::string delimiter = body.substr(lineStart(f), lineEnd - lineStart(f));
        const size_t next = k + 1 < at.size() ? lineStart(at[k + 1]) : body.size();
        const std::string content = body.substr(lineEnd, next > lineEnd ? next - lineEnd : 0);
        if (close) {
          w->Part(3, delimiter, std::string(), body.substr(lineEnd));
          return;
        }
        Entity(w, delimiter, content, depth + 1, IsType(type, "multipart/digest"));
      }
      return;
    }
  }
  if ((IsType(type, "message/rfc822") || (digest && type.empty())) && depth < w->max_depth && !body.empty()) {
    w->Part(1, lead, headers, std::string());
    Entity(w, std::string(), body, depth + 1);
    return;
  }
  w->Part(2, lead, headers, body);
}

}  // namespace

std::string CrLfMessage(const std::string& message) {
  std::string out;
  out.reserve(message.size() + message.size() / 30);
  for (size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '\n' && (i == 0 || message[i - 1] != '\r')) out += '\r';
    out += message[i];
  }
  return out;
}

int StoreMimeMessage(NOTEHANDLE note, const std::string& item, const std::string& message, size_t inlineLimit,
                     int maxDepth) {
  Writer w{note, item, inlineLimit, maxDepth};
  Entity(&w, std::string(), CrLfMessage(message), 0);
  return w.failed ? 0 : w.count;
}

std::string ReadMimeMessage(NOTEHANDLE note, const std::string& item) {
  std::string out;
  NotesBlockRef ref{}, value{};
  NotesItemType type = 0;
  DWORD length = 0;
  for (NotesStatus st = NotesGetItemInfo(note, item.c_str(), &ref, &type, &value, &length); st == 0;
       st = NotesGetNextItemInfo(note, ref, item.c_str(), &ref, &type, &value, &length)) {
    if (type != TYPE_MIME_PART) continue;
    const auto* base = static_cast<const uint8_t*>(NotesLockHandle(value.pool));
    const uint8_t* v = base + value.block + 2;
    const uint32_t flags = le::U32(v, 2);
    const uint16_t count = le::U16(v, 8), boundary = le::U16(v, 10), headers = le::U16(v, 12);
    const std::string text(reinterpret_cast<const char*>(v + 20), count);
    NotesUnlockHandle(value.pool);
    out += text.substr(0, boundary + headers);
    std::string body = text.substr(boundary + headers);
    if (flags & 4) {
      char* bytes = nullptr;
      uint32_t size = 0;
      if (ReadAttachmentToBuffer(note, body.c_str(), &bytes, &size, 0) == 0) body.assign(bytes, size);
      std::free(bytes);
    }
    out += body;
  }
  return out;
}

}  // namespace testkit
