// Rich text of hostile texts (line ends, delimiter-like lines, encoded-word-like text, header-like lines, any bytes),
// paragraphs and pictures, with a hostile subject, saved in a note, connected and written as a MIME message to a
// stream (with or without a charset, quoted-printable, a forced attachment level). Oracle, for a message written
// with status 0: the header block holds only the writer's own fields, every line is at most 998 bytes, every
// boundary the message declares is closed, and the message read back by the library's own MIME reader (stored as
// native MIME parts) gives an HTML text that holds every marker word the texts carried.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_store.h"
#include "import/mimereader.h"
#include "platform/records/cdrecords.h"
#include "richtext/rtitemi.h"
#include "testkit/cdbuilder.h"
#include "testkit/mimestore.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail = std::string()) {
  std::fprintf(stderr, "MIME writer: %s\n%s\n", what, detail.substr(0, 4000).c_str());
  std::abort();
}

fuzzkit::NoteStore& Store() {
  static fuzzkit::NoteStore store("mimewriter");
  return store;
}

// A 1 x 1 PNG.
const std::string kPng(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9c\x63\xf8\xcf"
    "\xc0\xf0\x1f\0\x05\0\x01\xff\x89\x99=\x1d\0\0\0\0IEND\xae\x42\x60\x82",
    69);

// Texts a hostile author (or a damaged item) may hold, mixed into the input's own bytes.
const char* const kHostile[] = {"\r\n--=_alt1 ", "\n--", "=?UTF-8?B?QUJD?=", "\r\nBcc: x@example.com\r\n",
                                "Content-Type: text/plain\n\n", "=\r\n", "=3D", "\xe6\x97\xa5\xe6\x9c\xac",
                                "<script>", "&amp;", ".\r\n.\r\n", "\x00", "From ", "\t", "\x1b$B"};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
    at = end + 1;
  }
  return out;
}

// The structure of the message: own header fields only, short lines, every declared boundary closed.
void CheckStructure(const std::string& message) {
  const std::vector<std::string> lines = Lines(message);
  size_t i = 0;
  for (; i < lines.size() && !lines[i].empty(); ++i) {
    const std::string& l = lines[i];
    if (l[0] == ' ' || l[0] == '\t') continue;
    bool own = false;
    for (const char* field : {"From:", "MIME-Version:", "Subject:", "Message-ID:", "Date:", "Content-type:",
                              "Content-Transfer-Encoding:", "X-MS-Journal-Report:", "Keywords:"})
      own = own || l.compare(0, std::strlen(field), field) == 0;
    if (!own) Fail("a header line the writer does not write", message);
  }
  if (i == lines.size()) Fail("no end of the header block", message);
  for (const std::string& l : lines)
    if (l.size() > 998) Fail("a line longer than 998 bytes", message);
  for (size_t at = message.find("boundary=\""); at != std::string::npos; at = message.find("boundary=\"", at + 1)) {
    const size_t end = message.find('"', at + 10);
    if (end == std::string::npos) Fail("a boundary without its end", message);
    const std::string close = "--" + message.substr(at + 10, end - at - 10) + "--";
    bool closed = false;
    for (const std::string& l : lines) closed = closed || l == close;
    if (!closed) Fail("a boundary that is never closed", close + "\n" + message);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 60000) return 0;
  fuzzkit::NoteStore& store = Store();
  if (store.db == NULLHANDLE) return 0;
  const uint8_t flags = data[0];

  // The rich text: each chunk a text with a marker word, hostile pieces and the chunk's bytes.
  testkit::CdBuilder body;
  std::vector<std::string> markers;
  std::string subject = "fuzz";
  size_t at = 1;
  const uint8_t* bytes = nullptr;
  size_t n = 0;
  if (fuzzkit::NextChunk(data, size, &at, &bytes, &n))
    subject.assign(reinterpret_cast<const char*>(bytes), std::min<size_t>(n, 300));
  for (int k = 0; markers.size() < 40 && fuzzkit::NextChunk(data, size, &at, &bytes, &n); ++k) {
    if (n == 0) continue;
    const uint8_t control = bytes[0];
    std::string text(reinterpret_cast<const char*>(bytes) + 1, std::min<size_t>(n - 1, 3000));
    if (control & 1) text.insert(text.size() / 2, kHostile[(control >> 1) % (sizeof kHostile / sizeof *kHostile)]);
    char marker[32];
    std::snprintf(marker, sizeof marker, "Mk%dqZ", k);
    markers.push_back(marker);
    body.Text(std::string(" ") + marker + " " + text + " ");
    if (control & 0x20) body.Paragraph();
    if (control & 0x40) body.Graphic(kImagePNG, 1, 1, kPng);
  }
  const std::vector<uint8_t> records = body.Records();

  NOTEHANDLE note = NULLHANDLE;
  if (NotesCreateNote(store.db, &note) != 0) return 0;
  NotesSetItemText(note, "Form", "Memo", 4);
  NotesSetItemText(note, "Subject", subject.data(), static_cast<WORD>(subject.size()));
  const NOTEID id = fuzzkit::SaveWithBody(note, records);
  if (id == 0) return 0;

  static const char* const kOptions[] = {"", "charset=utf-8", "QuotedPrintable=Yes", "charset=iso-8859-1",
                                         "ContentTransferEncoding=base64", "AttachmentLinks=Yes"};
  const char* options = kOptions[(flags >> 1) % (sizeof kOptions / sizeof *kOptions)];
  std::string message;
  NotesStatus status = 0;
  {
    NOTEHANDLE opened = NULLHANDLE;
    if (NotesOpenNote(store.db, id, 0, &opened) != 0) Fail("the saved note does not open");
    ZeltoRTItem item(store.session);
    if (item.ConnectBackend(opened, "Body", 0) == 0) {
      status = fuzzkit::WrittenToMemory(
          [&](std::FILE* f) {
            return item.ConvertToMIME("out.eml", nullptr, nullptr, "HTML", options, 0, "", 0, nullptr,
                                      (flags & 1) != 0 ? 1 : 0, f);
          },
          &message);
    } else {
      status = 1;
    }
    item.note = NULLHANDLE;
    NotesCloseNote(opened);
  }
  NotesDeleteNote(store.db, id, 0);
  if (status != 0) return 0;

  CheckStructure(message);
  // Read back: the HTML part's text holds every marker.
  NOTEHANDLE reader = NULLHANDLE;
  if (NotesCreateNote(store.db, &reader) != 0) return 0;
  std::string html;
  if (testkit::StoreMimeMessage(reader, "Body", message, 1u << 20) == 0) Fail("the message does not store", message);
  const NotesStatus st = FindMimeBodyPart(reader, "Body", "text/html", &html);
  NotesCloseNote(reader);
  if (st != 0) Fail("no HTML part", message);
  for (const std::string& m : markers)
    if (html.find(m) == std::string::npos) Fail("a text is missing from the message", m + "\n" + message);
  return 0;
}
