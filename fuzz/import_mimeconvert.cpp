// A message built from the input (an HTML text and attachment parts: names in plain, RFC 2231 and encoded-word
// forms, bodies base64, quoted-printable or as they are, parts attached, inline or undeclared), stored as native
// MIME part items of a saved note (bodies in objects when the first byte asks), then the road a user takes: the
// note opened, its body connected (which converts it to rich text), saved, reopened and rendered. Oracle: a
// conversion that answers 0 leaves every attachment part a file of the note with the part's bytes (under the part's
// name where that is a plain name no other part has), and no other file; one that fails leaves the stored parts and
// the note's files as they were. Inputs whose first byte asks for it are stored as a message of their own text (no
// oracle but the sanitizers).
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fuzz_store.h"
#include "import/mimereader.h"
#include "media/attachments.h"
#include "render/render.h"
#include "richtext/dbaccess.h"
#include "richtext/rtitemi.h"
#include "session/base64.h"
#include "testkit/mimestore.h"
#include "testkit/storebuilder.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail = std::string()) {
  std::fprintf(stderr, "MIME conversion: %s %s\n", what, detail.c_str());
  std::abort();
}

fuzzkit::NoteStore& Store() {
  static fuzzkit::NoteStore store("mimeconvert");
  return store;
}

std::string Base64Lines(const std::string& bytes) {
  std::string out(Base64EncodedLength(static_cast<uint32_t>(bytes.size()), 0, 1) + 1, '\0');
  out.resize(Base64EncodeBuffer(out.data(), static_cast<uint32_t>(out.size()),
                                reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                                nullptr, 0, 1));
  return out;
}

std::string QuotedPrintable(const std::string& bytes) {
  std::string out;
  size_t line = 0;
  for (const unsigned char c : bytes) {
    char b[4];
    if (c >= 33 && c <= 126 && c != '=') {
      b[0] = static_cast<char>(c);
      b[1] = '\0';
    } else {
      std::snprintf(b, sizeof b, "=%02X", c);
    }
    if (line + std::strlen(b) > 72) {
      out += "=\r\n";
      line = 0;
    }
    out += b;
    line += std::strlen(b);
  }
  return out;
}

std::string Percent(const std::string& bytes) {
  std::string out;
  for (const unsigned char c : bytes) {
    char b[4];
    if (std::isalnum(c) != 0 || c == '.' || c == '-' || c == '_') out += static_cast<char>(c);
    else std::snprintf(b, sizeof b, "%%%02X", c), out += b;
  }
  return out;
}

// A name a reader takes as it is, with no form to decode and nothing a safe file name would change.
bool PlainName(const std::string& name) {
  if (name.empty() || name.size() > 60 || name.front() == '.' || name.front() == ' ' || name.back() == ' ' ||
      name.back() == '.')
    return false;
  for (const unsigned char c : name)
    if (std::isalnum(c) == 0 && c != '.' && c != '-' && c != '_' && c != ' ') return false;
  return true;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct Part {
  std::string name;   // as the part gives it, "" for none
  std::string bytes;  // what the body decodes to
};

// The files of the note: name -> bytes.
std::vector<std::pair<std::string, std::string>> Files(NOTEHANDLE note) {
  std::vector<std::string> names;
  ListAttachmentNames(note, &names);
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& n : names) {
    char* bytes = nullptr;
    uint32_t size = 0;
    std::string data;
    if (ReadAttachmentToBuffer(note, n.c_str(), &bytes, &size, 0) == 0)
      data.assign(bytes != nullptr ? bytes : "", size);
    std::free(bytes);
    out.emplace_back(n, data);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 200000) return 0;
  fuzzkit::NoteStore& store = Store();
  if (store.db == NULLHANDLE) return 0;
  const uint8_t flags = data[0];
  const bool raw = (flags & 1) != 0;
  const size_t inlineLimit = (flags & 2) ? 40 : 60000;

  std::string message;
  std::vector<Part> parts;
  if (raw) {
    message.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  } else {
    size_t at = 1;
    const uint8_t* bytes = nullptr;
    size_t n = 0;
    std::string html = "<p>text</p>";
    if (fuzzkit::NextChunk(data, size, &at, &bytes, &n)) html.assign(reinterpret_cast<const char*>(bytes), n);
    message = "From: a@example.com\r\nSubject: fuzz\r\nMIME-Version: 1.0\r\n"
              "Content-Type: multipart/mixed; boundary=\"=_fz.b0\"\r\n\r\n--=_fz.b0\r\n"
              "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
              Base64Lines(html) + "\r\n";
    const uint8_t* nameBytes = nullptr;
    size_t nameLength = 0;
    while (parts.size() < 12 && fuzzkit::NextChunk(data, size, &at, &nameBytes, &nameLength) &&
           fuzzkit::NextChunk(data, size, &at, &bytes, &n)) {
      const uint8_t control = nameLength > 0 ? nameBytes[0] : 0;
      Part p;
      // Names of letters in several scripts and the characters names from mail get wrong (path separators,
      // quotes, parameter syntax), always valid UTF-8.
      static const char* const kLetters[] = {"a", "B", "z", "0", "9", ".", "-", "_", " ", "/", "\\", ":", "\"", "'",
                                             ";", "*", "%", "(", "\xc3\xa9", "\xc3\x9f", "\xce\xb1", "\xd0\x96",
                                             "\xe6\x97\xa5", "\xe3\x83\xa1", "\xf0\x9f\x98\x80", "..", "x.pdf"};
      for (size_t i = 1; i < nameLength && i < 80; ++i)
        p.name += kLetters[nameBytes[i] % (sizeof kLetters / sizeof *kLetters)];
      p.bytes.assign(reinterpret_cast<const char*>(bytes), n);
      std::string headers;
      // The type and disposition: an application part in any of the three forms, or another type attached.
      static const char* const kTypes[] = {"application/octet-stream", "application/pdf", "text/plain; charset=utf-8",
                                           "audio/basic"};
      const char* type = kTypes[control & 3];
      const int disposition = (control >> 2) % 3;  // 0 attachment, 1 inline, 2 none
      if ((control & 3) >= 2 && disposition != 0) type = "application/zip";
      std::string parameter;
      if (!p.name.empty()) {
        switch ((control >> 4) & 3) {
          case 0: {  // quoted, when the name can be
            bool quotable = true;
            for (const unsigned char c : p.name)
              if (c < 0x20 || c == '"' || c == '\\' || c == 0x7F) quotable = false;
            parameter = quotable ? "filename=\"" + p.name + "\"" : "filename*=UTF-8''" + Percent(p.name);
            break;
          }
          case 1:
            parameter = "filename*=UTF-8''" + Percent(p.name);
            break;
          case 2: {
            std::string word(Base64EncodedLength(static_cast<uint32_t>(p.name.size()), 0, 0) + 1, '\0');
            word.resize(Base64EncodeBuffer(word.data(), static_cast<uint32_t>(word.size()),
                                           reinterpret_cast<const uint8_t*>(p.name.data()),
                                           static_cast<uint32_t>(p.name.size()), nullptr, 0, 0));
            parameter = "filename=\"=?UTF-8?B?" + word + "?=\"";
            break;
          }
          default:
            parameter = "filename*0*=UTF-8''" + Percent(p.name.substr(0, p.name.size() / 2)) + ";\r\n filename*1*=" +
                        Percent(p.name.substr(p.name.size() / 2));
            break;
        }
      }
      if (disposition == 2 && !parameter.empty()) {
        // Without a disposition the name goes with the type.
        parameter = parameter.compare(0, 9, "filename=") == 0 ? "name=" + parameter.substr(9) : std::string();
        if (parameter.empty()) p.name.clear();
      }
      headers = "Content-Type: " + std::string(type);
      if (disposition == 2 && !parameter.empty()) headers += "; " + parameter;
      if (disposition != 2)
        headers += std::string("\r\nContent-Disposition: ") + (disposition == 0 ? "attachment" : "inline") +
                   (parameter.empty() ? "" : "; " + parameter);
      // A name the reader decodes to nothing usable counts as none.
      bool printable = true;
      for (const unsigned char c : p.name)
        if (c < 0x20 || c == 0x7F) printable = false;
      if (!printable) p.name.clear();
      std::string body;
      const bool plain = p.bytes.find_first_of("\r\n", 0) == std::string::npos && (control & 0x40) != 0;
      if (plain) {
        headers += "\r\nContent-Transfer-Encoding: 8bit";
        body = p.bytes;
      } else if (control & 0x80) {
        headers += "\r\nContent-Transfer-Encoding: quoted-printable";
        body = QuotedPrintable(p.bytes);
      } else {
        headers += "\r\nContent-Transfer-Encoding: base64";
        body = Base64Lines(p.bytes);
      }
      message += "--=_fz.b0\r\n" + headers + "\r\n\r\n" + body + "\r\n";
      parts.push_back(std::move(p));
    }
    message += "--=_fz.b0--\r\n";
  }

  // The stored note.
  NOTEHANDLE note = NULLHANDLE;
  if (NotesCreateNote(store.db, &note) != 0) return 0;
  NotesSetItemText(note, "Form", "Memo", 4);
  if (testkit::StoreMimeMessage(note, "Body", message, inlineLimit) == 0 || NotesUpdateNote(note, 0) != 0) {
    NotesCloseNote(note);
    return 0;
  }
  NOTEID id = 0;
  NotesGetNoteHeader(note, kNoteFieldId, &id);
  const auto storedValues = testkit::ReadItemValues(note, "Body");
  const auto storedFiles = Files(note);
  NotesCloseNote(note);

  // Opened, connected (converted), saved.
  NotesStatus status = 0;
  {
    NOTEHANDLE opened = NULLHANDLE;
    if (NotesOpenNote(store.db, id, 0, &opened) != 0) Fail("the saved note does not open");
    ZeltoRTItem item(store.session);
    status = item.ConnectBackend(opened, "Body", 0);
    if (status == 0 && item.connected) {
      if (NotesUpdateNote(opened, 0) != 0) Fail("the converted note does not save");
    }
    item.note = NULLHANDLE;
    NotesCloseNote(opened);
  }

  // Reopened and rendered.
  NOTEHANDLE reopened = NULLHANDLE;
  if (NotesOpenNote(store.db, id, 0, &reopened) != 0) Fail("the note does not reopen");
  const auto files = Files(reopened);
  const bool converted = GetItemDataType(reopened, "Body") == TYPE_COMPOSITE;
  if (converted) {
    ZeltoRTItem item(store.session);
    if (item.ConnectBackend(reopened, "Body", 0) == 0 && item.default_chunk != nullptr) {
      std::string html;
      RenderChunkText(item.default_chunk, "HTML", "", &html);
    }
    item.note = NULLHANDLE;
  }
  if (status == 0 && !converted) Fail("a conversion that answered 0 left no rich text");
  if (!converted) {
    // Nothing changed: the parts and the files as stored.
    if (testkit::ReadItemValues(reopened, "Body") != storedValues) Fail("a failed conversion changed the parts");
    if (files != storedFiles) Fail("a failed conversion changed the files");
  } else if (!raw) {
    // Every part a file with its bytes; no other file.
    std::vector<std::pair<std::string, std::string>> left = files;
    std::map<std::string, int> names;  // safe names, ASCII case aside
    for (const Part& p : parts) ++names[Lower(SafeFileName(p.name))];
    std::vector<std::pair<std::string, std::string>> distinct;  // a part whose name and bytes another has is one file
    for (const Part& p : parts) {
      const std::string safe = Lower(SafeFileName(p.name));
      const std::pair<std::string, std::string> key{safe, p.bytes};
      if (!safe.empty() && std::find(distinct.begin(), distinct.end(), key) != distinct.end()) continue;
      distinct.push_back(key);
      auto it = std::find_if(left.begin(), left.end(), [&](const auto& f) {
        return f.second == p.bytes && (!PlainName(p.name) || names[safe] != 1 ||
                                       strcasecmp(f.first.c_str(), p.name.c_str()) == 0);
      });
      if (it == left.end()) {
        std::string detail = p.name + " (" + std::to_string(p.bytes.size()) + " bytes) among";
        for (const auto& f : files) detail += " '" + f.first + "' (" + std::to_string(f.second.size()) + ")";
        Fail("an attachment part is no file of the note", detail + "\n" + message.substr(0, 3000));
      }
      left.erase(it);
    }
    if (!left.empty()) Fail("a file no part carries", left.front().first);
  }
  NotesCloseNote(reopened);
  NotesDeleteNote(store.db, id, 0);
  return 0;
}
